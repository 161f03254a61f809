#include "selection/dragblock.h"

#include <cstring>

namespace sel {

namespace {

void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

uint32_t Get32(std::span<const uint8_t> b, size_t at) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t(b[at + size_t(i)]) << (8 * i);
    return v;
}

} // namespace

std::vector<uint8_t> EncodeDragBlock(bool tree, const DragBlock& block) {
    std::vector<uint8_t> b(block.name.size() + (tree ? 17 : 16), 0);
    Put32(b, 0, block.data);
    Put32(b, 4, tree ? block.handle : 0);
    std::memcpy(b.data() + 12, block.name.data(), block.name.size());
    return b;
}

std::optional<DragBlock> DecodeDragBlock(std::span<const uint8_t> bytes) {
    if (bytes.size() < 13) return std::nullopt;
    const auto* name = reinterpret_cast<const char*>(bytes.data() + 12);
    const void* nul = std::memchr(name, 0, bytes.size() - 12);
    if (!nul) return std::nullopt;
    DragBlock block;
    block.data = Get32(bytes, 0);
    block.handle = Get32(bytes, 4);
    block.name.assign(name, static_cast<const char*>(nul));
    return block;
}

bool ModuleFitsPosition(int position, bool baseModule) {
    if (position < 0 || position >= kRackPositions) return false;
    return (position == 0) == baseModule;
}

} // namespace sel
