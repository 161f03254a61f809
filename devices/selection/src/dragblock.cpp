/*
 * Packs a dragged item into a flat byte block and unpacks it again, and tells whether a module may
 * go on a rack position.
 */
#include "selection/dragblock.h"

#include "platform/byteorder.h"

#include <cstring>

namespace sel {

std::vector<uint8_t> EncodeDragBlock(bool tree, const DragBlock& block) {
    // Bytes 8 to 11 stay zero, and the zeros left behind the name at offset 12 end it for
    // DecodeDragBlock.
    std::vector<uint8_t> b(block.name.size() + (tree ? 17 : 16), 0);
    tdx::PutLe32(b.data(), block.data);
    tdx::PutLe32(b.data() + 4, tree ? block.handle : 0);
    std::memcpy(b.data() + 12, block.name.data(), block.name.size());
    return b;
}

std::optional<DragBlock> DecodeDragBlock(std::span<const uint8_t> bytes) {
    // The 12 header bytes and at least the name's terminator must be there.
    if (bytes.size() < 13) return std::nullopt;
    const auto* name = reinterpret_cast<const char*>(bytes.data() + 12);
    const void* nul = std::memchr(name, 0, bytes.size() - 12);
    if (!nul) return std::nullopt;
    DragBlock block;
    block.data = tdx::GetLe32(bytes.data());
    block.handle = tdx::GetLe32(bytes.data() + 4);
    block.name.assign(name, static_cast<const char*>(nul));
    return block;
}

bool ModuleFitsPosition(int position, bool baseModule) {
    if (position < 0 || position >= kRackPositions) return false;
    // Position 0 takes only a base module, and a base module fits nowhere else.
    return (position == 0) == baseModule;
}

} // namespace sel
