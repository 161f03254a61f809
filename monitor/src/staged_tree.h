#pragma once
// The texts of one fill, formatted on the feeding thread and handed to the
// GUI thread in one piece. Items are kept in insertion order; each names its
// parent by index (-1: the top level), so the GUI builds them front to back.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tellview {

// Image numbers (normal / selected) of the tree's image list.
enum : uint8_t {
    IMG_SLOT = 0,
    IMG_SLOT_SEL = 1,
    IMG_DEVICE = 2,
    IMG_DEVICE_SEL = 3,
    IMG_POINT = 4,
    IMG_POINT_SEL = 5,
    IMG_GROUP = 6,
    IMG_GROUP_SEL = 7,
    IMG_LINE = 8,
    IMG_ROOT = 9,
    IMG_COUNT = 10,
};

// The texts of all items live in one buffer, so that a fill of thousands
// of lines costs no allocation per line on the feeding thread.
struct StagedItem {
    uint32_t offset, length; // of the text in StagedTree::texts
    int32_t parent;
    uint8_t image, selected;
};

struct StagedTree {
    std::vector<StagedItem> items;
    std::string texts;

    std::string_view TextOf(const StagedItem& item) const { return {texts.data() + item.offset, item.length}; }
    int32_t Add(int32_t parent, uint8_t image, uint8_t selected, std::string_view text) {
        items.push_back({uint32_t(texts.size()), uint32_t(text.size()), parent, image, selected});
        texts.append(text);
        return int32_t(items.size() - 1);
    }
    // printf-style line; the format always comes from the monitor itself.
    int32_t Addf(int32_t parent, uint8_t image, uint8_t selected, const char* fmt, ...)
        __attribute__((format(printf, 5, 6)));
    // One line per item: two blanks per level, "[normal/selected] text".
    std::string Text() const;
};

} // namespace tellview
