#pragma once
// The CPU-module sheet's pages: their order, the page sets of both sheets,
// the active page codes and where a preset address opens the sheet.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace krax::sheet {

// The member pages in their order of declaration.
enum class Page {
    UserTypenMulti, // CPageUserTypenSingle (1)
    GlobalSingle,
    Page3,
    Page2,
    Page1,
    Page5,
    Page6,
    Page7Multi, // CPage7Single (1)
    Page8,
    UserTypen, // CPageUserTypenSingle (0)
    Page1Single,
    Page2Single,
    Page3Single,
    Page5Single,
    Page6Single,
    Page7Single, // CPage7Single (0)
    Page8Single,
};
inline constexpr int kPageCount = 17;

// The active page code a page writes; nothing for the multi-select pages
// and for CPage7Single (1).
std::optional<int> PageCode(Page page);

// The map file names a ".MAP" map (without regard to case).
bool IsMapFile(std::string_view mapFile);

// The pages of a sheet, in tab order.
std::vector<Page> PageSet(bool multi, bool mapFile);

// Presets of a single-select sheet longer than this are not taken.
inline constexpr size_t kMaxPresetLength = 49;

struct SheetStart {
    // The index of the start page in the page set; nothing: the first page
    // (multi-select sheets, a start page the sheet does not hold).
    std::optional<size_t> start;
    // Each page's preset member; empty for a page that gets none.
    std::array<std::string, kPageCount> presets;
    const std::string& Preset(Page page) const { return presets[size_t(page)]; }
};

// Where the sheet opens and what its pages are given: a single-select sheet
// takes a preset of fewer than 50 characters, a multi-select sheet none.
SheetStart ChooseStart(bool multi, std::string_view mapFile, std::string_view preset);

} // namespace krax::sheet
