#pragma once
// The blocks that the module list and the rack tree exchange while dragging,
// laid out as the two clipboard formats are, and the rule of the rack.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sel {

inline constexpr const char* kListFormat = "DIO01_CBF_LIST";
inline constexpr const char* kTreeFormat = "DIO01_CBF_TREE";
inline constexpr int kRackPositions = 64;

struct DragBlock {
    uint32_t data = 0;   // list: the type's image index; tree: the rack position
    uint32_t handle = 0; // tree: the dragged item; list: 0
    std::string name;    // the module type's name
};

// Zero-filled: the list block has the name's length + 16 bytes, the tree
// block + 17; the word at offset 8 (an image list of the original) stays 0.
std::vector<uint8_t> EncodeDragBlock(bool tree, const DragBlock& block);
// Refuses a block shorter than 13 bytes and a name without a NUL inside it.
std::optional<DragBlock> DecodeDragBlock(std::span<const uint8_t> bytes);

// Position 0 takes only base modules, positions 1..63 only other modules.
bool ModuleFitsPosition(int position, bool baseModule);

} // namespace sel
