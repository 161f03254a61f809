// Boot loaders and flash of the simulated modules: the 80515's firmware
// services, and the loader of the CPU modules and the terminal on the memory
// identifiers. Flash bytes live in the module's memory at their addresses
// (the 80515's userware flash from 0x8000), so memory reads see them.
#include <algorithm>

#include <platform/byteorder.h>

#include "devsim/simulator.h"

namespace devsim {

namespace {

// The low four bits hold the type and bit 7 the run flag, so a type survives StopUserware: 0x8D
// and 0x0D both give 13.
uint8_t TypeOf(const ModuleConfig& c) { return c.ident[0] & 0x0F; }
bool Is80515(uint8_t type) { return type == 0 || type == 3 || type == 4; }
bool HasLoader(uint8_t type) { return type == 1 || type == 2 || type == 5 || type == 8 || type == 12 || type == 13; }

uint32_t FlashSize(uint8_t type) {
    switch (type) {
    case 2:
    case 13: return 0x100000;
    case 1:
    case 5: return 0x80000;
    case 8:
    case 12: return 0x18000;
    default: return 0x8000;
    }
}

// Memory range of a sector code.
std::pair<uint32_t, uint32_t> SectorRange(uint8_t type, uint32_t code) {
    // Equal sectors of 16 KB, numbered from 0: code 3 is 0xC000 to 0xFFFF.
    if (type == 8 || type == 12) return {code * 0x4000, 0x4000};
    if (type == 13) return {(code >> 4) * 0x10000, 0x10000};
    // Below 0x10000 the code is the start address divided by 0x1000, and the four sectors are
    // unequal: code 6 is 0x6000 to 0x7FFF. Above it the high digit counts 64 KB sectors, so 0x20
    // starts at 0x20000.
    switch (code) {
    case 0: return {0, 0x4000};
    case 4: return {0x4000, 0x2000};
    case 6: return {0x6000, 0x2000};
    case 8: return {0x8000, 0x8000};
    default: return {(code >> 4) * 0x10000, 0x10000};
    }
}

} // namespace

// The address at which loader telegrams see the first flash byte. ServeLoader subtracts it,
// because the module's memory holds the flash from 0: for type 2, 0x00E04000 becomes 0x4000.
uint32_t Simulator::FlashBaseOf(const Module& m) const {
    switch (TypeOf(m.config)) {
    case 8:
    case 12: return 0;
    case 2: return 0x00E00000;
    case 13: {
        // The base depends on the module's memory: a word at 0x810000 that holds its own address
        // selects where the byte is looked up, and a nonzero byte there selects 0x00800000. A
        // missing byte counts as zero.
        const uint32_t fwBase = ReadWord(m, 0x810000) == 0x810000 ? 0x810000 : 0x90000;
        auto b = m.memory.find(fwBase + 0x9E01);
        return b != m.memory.end() && b->second != 0 ? 0x00800000 : 0x00E00000;
    }
    default: return 0x88000000;
    }
}

// A type 13 module is quiet for a while after a restart. The unsigned difference stays right when
// the tick counter wraps, and the flag keeps a module that was not restarted from being measured
// against a tick nobody set.
bool Simulator::UserwareAnswers(const Module& m, uint32_t now) const {
    return !(TypeOf(m.config) == 13 && m.flash.restarted && now - m.flash.restartTick < kTerminalRestartMs);
}

bool Simulator::BaseWordPresent(const Module& m) const {
    uint32_t base = m.config.userwareBase;
    if (base == 0) return false;
    uint8_t type = TypeOf(m.config);
    uint32_t word = ReadWord(m, base);
    // These types hold the word in the other byte order, so it is turned before the comparison:
    // base 0x00012000 matches when ReadWord gives 0x00200100.
    if (type == 0 || type == 3 || type == 4 || type == 8 || type == 12) word = tdx::Swap32(word);
    return word == base;
}

// Bit 7 of the first identification byte: the userware runs. The boot loader
// stops it; a restart runs it again when the flash holds one (its base word).
void Simulator::StopUserware(Module& m) { m.config.ident[0] &= 0x7F; }

void Simulator::RestartUserware(Module& m, uint32_t now) {
    m.flash.restarted = true;
    m.flash.restartTick = now;
    // Decided by what the memory holds at this moment: after an erase of the base word, or with no
    // base configured, the module comes back with its userware stopped.
    if (BaseWordPresent(m)) m.config.ident[0] |= 0x80;
    else StopUserware(m);
}

void Simulator::SetFlashFaults(uint32_t node, const FlashFaults& faults) {
    // Replaces the whole set of faults, so a caller collects all faults of a module first. An
    // unknown node is ignored.
    if (Module* m = Find(node)) m->flash.faults = faults;
}

std::vector<uint8_t> Simulator::FlashContents(uint32_t node) const {
    auto it = modules_.find(node);
    if (it == modules_.end()) return {};
    const uint8_t type = TypeOf(it->second.config);
    return ReadMemory(node, Is80515(type) ? 0x8000 : 0, FlashSize(type));
}

// Erasing has no timer of its own: the bytes change when this is called after the end tick.
// ServeFlash80515 does not call it and reports the state as the last call left it.
void Simulator::AdvanceFlash(Module& m, uint32_t now) {
    FlashState& f = m.flash;
    if (!f.erasing || f.faults.eraseNeverEnds || f.faults.eraseTimeout) return;
    // The signed difference holds across a wrap of the tick: with an end of 0xFFFFFFF0 and now at
    // 5 it is 21, so the erase is over.
    if (int32_t(now - f.eraseEnd) < 0) return;
    f.erasing = false;
    const uint8_t type = TypeOf(m.config);
    if (Is80515(type)) {
        if (f.faults.eraseError) {
            f.state = 0xFF;
            f.stateCode = f.faults.eraseError;
            return;
        }
        // The 0xFF must be written out, since memory is sparse and programming refuses an address
        // that has no entry.
        for (uint32_t a = 0x8000; a < 0x10000; ++a) m.memory[a] = 0xFF;
        f.state = 1;
        return;
    }
    auto [first, length] = SectorRange(type, f.eraseCode);
    for (uint32_t a = first; a < first + length; ++a) m.memory[a] = 0xFF;
}

void Simulator::NoteOwn80515(Module& m, const uint8_t* t) {
    if (!Is80515(TypeOf(m.config))) return;
    std::copy(t, t + 6, m.flash.lastOwn.begin());
    m.flash.lastOwnValid = true;
}

bool Simulator::TakesFlashCopy(Module& m, const uint8_t* t) {
    const uint8_t type = TypeOf(m.config);
    const uint8_t firmware = m.config.ident[1];
    if (!Is80515(type) || !(type == 0 || (firmware >= 100 && firmware <= 112))) return false;
    FlashState& f = m.flash;
    // The note serves for one comparison. A copy equal to the telegram just noted is refused once;
    // the same bytes arriving again are taken.
    const bool seen = f.lastOwnValid && std::equal(t, t + 6, f.lastOwn.begin());
    f.lastOwnValid = false;
    return !seen;
}

// Turns the request into its answer in place: t[0] is the index, t[1] the service, t[2] to t[5]
// the values. False means the telegram was not handled here.
bool Simulator::ServeFlash80515(Module& m, uint8_t* t, uint32_t now) {
    const uint8_t type = TypeOf(m.config);
    if (!Is80515(type)) return false;
    FlashState& f = m.flash;
    const uint8_t code = t[1];
    const uint8_t stateService = m.config.ident[1] < 110 ? 0x1A : 0x9A;
    if (code == stateService && t[0] == 0) {
        if (f.restarted && f.faults.restartNeverEnds) { // still starting: the error state
            t[2] = 0xFF;
            t[3] = 0xFF;
            return true;
        }
        if (f.erasing) {
            t[2] = 0;
            t[3] = 0;
        } else {
            t[2] = f.state;
            t[3] = f.state == 0xFF ? f.stateCode : 0;
        }
        return true;
    }
    if (code == 0x17 && t[0] == 0) {
        switch (t[2]) {
        // Starts the clock; AdvanceFlash fills the flash with 0xFF once the time is over.
        case 1:
            StopUserware(m);
            f.erasing = true;
            f.eraseEnd = now + kFlashEraseMs;
            f.state = 0;
            return true;
        case 2:
            // The cap matches the 16 bytes that service 0x18 can fill. The address counts from
            // 0x8000, high byte first: 0x12, 0x34 means memory 0x9234. Service 0x98 reads from the
            // same place.
            f.blockLength = std::min<uint8_t>(t[3], 16);
            f.blockAddress = uint16_t(t[4] << 8 | t[5]);
            f.readPointer = f.blockAddress;
            f.block.fill(0xFF);
            t[2] = 1; // address taken
            return true;
        case 7: {
            // The checksum covers both address bytes and the data, modulo 256: address 0x0120 with
            // data 0x10, 0x20 gives 0x20 + 0x01 + 0x30 = 0x51.
            uint8_t sum = uint8_t(f.blockAddress + (f.blockAddress >> 8));
            for (int i = 0; i < f.blockLength; ++i) sum = uint8_t(sum + f.block[size_t(i)]);
            bool ok = sum == t[3];
            for (int i = 0; ok && i < f.blockLength; ++i) {
                auto b = m.memory.find(0x8000u + f.blockAddress + uint32_t(i));
                // Programming can clear bits but not set them: over 0xF0 a 0x30 is accepted and a
                // 0x0F refused. All bytes are checked before the first is written, so a refused
                // block leaves the flash as it was.
                ok = b != m.memory.end() && (b->second & f.block[size_t(i)]) == f.block[size_t(i)];
            }
            if (ok)
                for (int i = 0; i < f.blockLength; ++i)
                    m.memory[0x8000u + f.blockAddress + uint32_t(i)] = f.block[size_t(i)];
            t[2] = ok ? 1 : 0;
            // Changes the answer alone, after the block was handled, and for one programming; -1
            // means no such fault is waiting.
            if (f.faults.endState >= 0) {
                t[2] = uint8_t(f.faults.endState);
                f.faults.endState = -1;
            }
            return true;
        }
        case 8: RestartUserware(m, now); return true;
        case 5:
        case 6:
        case 9: return true;
        default: return false;
        }
    }
    if (code == 0x18 && t[0] < 16) {
        // Four bytes at offset t[0], cut at the end of the block: offset 14 stores two.
        for (int i = 0; i < 4 && t[0] + i < 16; ++i) f.block[size_t(t[0] + i)] = t[2 + i];
        // Taken: the end offset of the group, for a programming that sends without waiting.
        t[2] = 1;
        t[3] = uint8_t(t[0] + 4);
        return true;
    }
    if (code == 0x98 && t[0] == 0) {
        for (uint32_t i = 0; i < 4; ++i) {
            auto b = m.memory.find(0x8000u + uint16_t(f.readPointer + i));
            t[2 + i] = b == m.memory.end() ? 0 : b->second;
        }
        // Moving the pointer on lets repeated requests read the flash in sequence without sending
        // the address again.
        f.readPointer = uint16_t(f.readPointer + 4);
        return true;
    }
    return false;
}

std::optional<std::vector<Simulator::TimedTelegram>> Simulator::ServeLoaderTelegram(uint32_t node, const Telegram& t,
                                                                                    uint32_t now) {
    Module* m = Find(node);
    // No value means the telegram is not for the loader; an empty list means the loader took it
    // and gave no answer, as after a restart.
    if (!m || t.length != 8 || !IsLoaderTelegram(*m, t)) return std::nullopt;
    ++stats_.received;
    ApplyScheduled(now);
    // The loader queues its answers as frames; they are taken back out for the caller.
    const size_t before = pending_.size();
    ServeLoader(*m, node, t, 0, false, now);
    std::vector<TimedTelegram> out;
    for (size_t i = before; i < pending_.size(); ++i)
        out.push_back({pending_[i].due, Telegram{8, pending_[i].frame.data}});
    // Left in the queue, the answers would go out as frames as well.
    pending_.resize(before);
    return out;
}

bool Simulator::IsLoaderTelegram(const Module& m, const Telegram& t) const {
    if (!HasLoader(TypeOf(m.config))) return false;
    const auto& d = t.data;
    if (d[0] == 2 && d[1] == 0x55 && d[2] == 0xAA) return true;
    if (d[0] == 5 && d[1] == 0x55) return true;
    if (d[0] == 3 && d[1] == 0xAA) return true;
    if (d[0] == 0x55 && d[6] == 1) return true;
    // Data and end telegrams count as the loader's while a chunk is open. ServeLoader relies on
    // this function having let the telegram through, as it treats whatever its branches do not
    // match as a program end.
    if (m.flash.chunkOpen && d[0] == 0xAA) return true;
    if (m.flash.chunkOpen && d[0] == 0x5A && d[2] == 1) return true;
    return false;
}

void Simulator::ServeLoader(Module& m, uint32_t, const Telegram& t, uint32_t answerId, bool extended, uint32_t now) {
    // Comes first so that a status read sees an erase that has ended since the last telegram.
    AdvanceFlash(m, now);
    FlashState& f = m.flash;
    const uint8_t type = TypeOf(m.config);
    const auto& d = t.data;
    Telegram a = t;
    auto answer = [&](uint32_t delay) {
        if (m.fault == Fault::Late) delay += m.lateMs;
        pending_.push_back(Pending{now + delay, seq_++, CanFrame{answerId, 8, extended, a.data}});
        ++stats_.answered;
    };
    if (m.fault == Fault::Silent) {
        ++stats_.suppressed;
        return;
    }
    if (f.faults.chatty) {
        // Telegrams of its own for the next two seconds.
        for (uint32_t k = 1; k <= 40; ++k) {
            const CanFrame own{answerId, 8, extended, {0x7E, 0, 0, 0, 0, 0, 0, uint8_t(k)}};
            pending_.push_back(Pending{now + 50 * k, seq_++, own});
        }
    }
    if (d[0] == 2 && d[1] == 0x55) { // erase announce
        StopUserware(m);
        f.announced = d[3];
        if (type == 13) {
            // The terminal erases at once and answers when the sector is erased.
            if ((d[3] & 0x0F) == 0) {
                auto [first, length] = SectorRange(type, d[3]);
                for (uint32_t x = first; x < first + length; ++x) m.memory[x] = 0xFF;
            }
            answer(kFlashEraseMs);
            return;
        }
        answer(0);
        return;
    }
    if (d[0] == 5 && d[1] == 0x55) { // flash read: erase start and status
        // The first read after the announcement starts the erase, and clearing the announcement
        // makes later reads mere polls. Otherwise each poll would push the end further away.
        if (f.announced >= 0 && type != 13) {
            f.erasing = true;
            f.eraseCode = uint32_t(f.announced);
            f.eraseEnd = now + kFlashEraseMs;
            f.announced = -1;
        }
        uint8_t status = 0x80;
        if (f.erasing) {
            // While the erase runs, bit 6 flips from one read to the next; once it is over the
            // status is a steady 0x80.
            f.toggle ^= 0x40;
            status = f.toggle;
            if (f.faults.eraseTimeout && f.toggle == 0) status |= 0x20;
        }
        a.data[6] = status;
        const uint32_t address = tdx::GetLe32(d.data() + 2), base = FlashBaseOf(m);
        auto b = m.memory.find(address - base);
        a.data[7] = b == m.memory.end() ? 0 : b->second;
        answer(0);
        return;
    }
    if (d[0] == 3 && d[1] == 0xAA) { // restart
        RestartUserware(m, now);
        f.chunkOpen = false;
        return;
    }
    if (d[0] == 0x55) { // program start
        f.chunkOpen = true;
        f.chunkAddress = tdx::GetLe32(d.data() + 1);
        f.chunkLength = d[5];
        f.chunk.fill(0xFF);
        a.data[7] = type == 13 ? 0x20 : 0;
        answer(0);
        return;
    }
    if (d[0] == 0xAA) { // program data
        // Data telegrams get no answer, so a lost one shows in the checksum at the program end.
        // Offset 6 fills bytes 6 to 11.
        for (size_t i = 0; i < 6 && d[1] + i < f.chunk.size(); ++i) f.chunk[d[1] + i] = d[2 + i];
        return;
    }
    // program end
    if (f.faults.silentEnds > 0) {
        --f.faults.silentEnds;
        return;
    }
    a.data = {0x5A, 0, 0, 0, 0, 0, 0, 0};
    tdx::PutLe32(a.data.data() + 1, f.chunkAddress);
    a.data[5] = f.chunkLength;
    if (f.faults.programAnswer >= 0) {
        a.data[7] = uint8_t(f.faults.programAnswer);
        f.faults.programAnswer = -1;
        answer(0);
        // The answer 0xAB is an extra one: the chunk is still checked and programmed, and a second
        // answer with the real result follows.
        if (a.data[7] != 0xAB) return;
    }
    uint8_t sum = 0;
    for (size_t i = 0; i < f.chunkLength; ++i) sum = uint8_t(sum + f.chunk[i]);
    const uint32_t at = f.chunkAddress - FlashBaseOf(m);
    bool erased = true;
    for (uint32_t i = 0; i < f.chunkLength && erased; ++i) {
        auto b = m.memory.find(at + i);
        erased = b != m.memory.end() && b->second == 0xFF;
    }
    // The checksum is judged before the flash. Either failure writes nothing and keeps the chunk
    // open; success closes it.
    if (sum != d[1]) {
        a.data[7] = 5;
    } else if (!erased) {
        a.data[7] = 0x55;
    } else {
        for (uint32_t i = 0; i < f.chunkLength; ++i) m.memory[at + i] = f.chunk[i];
        a.data[7] = 0;
        f.chunkOpen = false;
    }
    answer(0);
}

} // namespace devsim
