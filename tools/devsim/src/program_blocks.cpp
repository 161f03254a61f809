// The graphical runtime's block service (protocol 2): blocks of bytes in
// 4-byte pieces of service telegrams, 1-KB blocks selected by number, and
// the runtime's commands on a received block.
#include <algorithm>
#include <cstring>

#include <platform/byteorder.h>

#include "devsim/simulator.h"

namespace devsim {

namespace {

constexpr uint8_t kReady = 0xB2, kSelect = 0x32, kPiece = 0x34, kEnd = 0x33, kBusy = 0xB3, kFetch = 0xB4;

} // namespace

// The first byte of the received block picks the command. A reply goes into r.tx, where kBusy
// reports its size and kFetch reads it; commands without a reply leave the earlier r.tx standing.
void Simulator::RunBlockCommand(ProgramRuntime& r) {
    const std::vector<uint8_t> b = std::move(r.rx);
    // The empty r.rx is what lets kEnd recognise a repeated end.
    r.rx.clear();
    if (b.empty()) return;
    switch (b[0]) {
    case 0: r.tx = {r.state, 0}; break;
    case 1:
        if (b.size() >= 2) r.state = b[1];
        break;
    case 2: r.tx = r.attribute; break;
    case 3: r.state = r.stuckIn6 ? 6 : 1; break;
    case 5:
        if (b.size() == 28 && std::memcmp(b.data() + 5, "KOV:", 4) == 0) {
            r.loadHeader = b;
        } else if (b.size() > 5) {
            // Bytes 1 to 4 hold the address, low byte first, and data starts at byte 5: 05 00 10
            // 00 00 AA BB stores AA at 0x1000 and BB at 0x1001.
            uint32_t address = tdx::GetLe32(b.data() + 1);
            for (size_t i = 5; i < b.size(); ++i) r.program[address + uint32_t(i - 5)] = b[i];
        }
        break;
    case 6:
        r.tx.assign(r.kernel.begin(), r.kernel.end());
        // The closing zero counts in the size that kBusy reports.
        r.tx.push_back(0);
        break;
    case 7: r.tx = {uint8_t(r.error), uint8_t(r.error >> 8)}; break;
    case 16: r.tx = {r.paraMode}; break;
    case 18:
        if (b.size() >= 9) std::copy(b.begin() + 1, b.begin() + 9, r.key.begin());
        break;
    case 19: r.tx = {uint8_t(b.size() >= 9 && std::equal(b.begin() + 1, b.begin() + 9, r.key.begin()) ? 1 : 0)}; break;
    default: break;
    }
}

// The answer overwrites the request in t. Select, piece and end echo their value; an unknown code
// returns false and leaves t untouched.
bool Simulator::ServeProgramBlocks(ProgramRuntime& r, uint8_t* t) {
    const uint8_t index = t[0], code = t[1];
    uint32_t value = tdx::GetLe32(t + 2);
    switch (code) {
    case kReady: value = r.neverReady ? 0 : 1; break;
    case kSelect:
        if (index == 1) r.rxBlock = r.txBlock = value & 0xFF;
        else r.tx.clear();
        break;
    case kPiece: {
        // Block 2, index 3 gives 2 * 1024 + 3 * 4 = 2060. Gaps are filled with zeros, so pieces
        // may come in any order.
        size_t offset = size_t(r.rxBlock) * 1024 + size_t(index) * 4;
        if (r.rx.size() < offset + 4) r.rx.resize(offset + 4, 0);
        for (size_t i = 0; i < 4; ++i) r.rx[offset + i] = uint8_t(value >> (8 * i));
        break;
    }
    case kEnd:
        // A repeated end of the same block runs nothing twice.
        if (!r.rx.empty()) {
            // Pieces always bring 4 bytes, so the end telegram gives the true length: 7 bytes
            // arrive as two pieces and are cut from 8 to 7.
            r.rx.resize(value & 0xFFFF);
            r.rxBlock = 0;
            RunBlockCommand(r);
        }
        break;
    case kBusy: value = index == 0 ? (r.neverComplete ? 1 : 0) : uint32_t(r.tx.size()); break;
    case kFetch: {
        size_t offset = size_t(r.txBlock) * 1024 + size_t(index) * 4;
        // Bytes past the end of the reply read as zero.
        value = 0;
        for (size_t i = 0; i < 4; ++i)
            if (offset + i < r.tx.size()) value |= uint32_t(r.tx[offset + i]) << (8 * i);
        break;
    }
    default: return false;
    }
    tdx::PutLe32(t + 2, value);
    return true;
}

void Simulator::EnableProgramRuntime(uint32_t node, std::vector<uint8_t> attribute, std::string kernel) {
    Module* m = Find(node);
    if (!m) return;
    m->runtime.on = true;
    m->runtime.attribute = std::move(attribute);
    m->runtime.kernel = std::move(kernel);
}

void Simulator::SetRuntimeStuckIn6(uint32_t node, bool on) {
    if (Module* m = Find(node)) m->runtime.stuckIn6 = on;
}

void Simulator::SetRuntimeSaveStuck(uint32_t node, bool on) {
    if (Module* m = Find(node)) m->runtime.saveStuck = on;
}

// Null means either an unknown node or a module whose runtime is not enabled.
const ProgramRuntime* Simulator::Runtime(uint32_t node) const {
    auto it = modules_.find(node);
    return it == modules_.end() || !it->second.runtime.on ? nullptr : &it->second.runtime;
}

ProgramRuntime* Simulator::Runtime(uint32_t node) {
    Module* m = Find(node);
    return m && m->runtime.on ? &m->runtime : nullptr;
}

} // namespace devsim
