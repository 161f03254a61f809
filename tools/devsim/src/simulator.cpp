/*
 * Plays the modules on the bus: it works incoming frames on each module's parameters and memory
 * and queues the answers with a due time. OnFrame picks the protocol by identifier and length and
 * passes module telegrams to ServeModule, which turns a telegram into its answer in place and
 * returns the delay, or nothing when no answer goes out. Answers wait in pending_ until TakeDue
 * releases them. Delayed memory changes wait in scheduled_ and take effect when a later frame or
 * telegram arrives. The caller supplies the time, as a tick count that may wrap.
 */
#include "devsim/simulator.h"

#include <algorithm>

#include <platform/byteorder.h>

namespace devsim {

namespace {

// Expects the low four bits of ident[0], as the callers mask them.
bool BigEndianModule(uint8_t processorType) {
    switch (processorType) {
    case 0:
    case 3:
    case 4:
    case 8:
    case 12: return true;
    default: return false;
    }
}

using tdx::GetBe32;
using tdx::GetLe32;
using tdx::PutBe32;
using tdx::PutLe32;
using tdx::Swap32;

} // namespace

Simulator::Simulator(Plan plan) : plan_(plan) {}

void Simulator::AddModule(uint32_t node, ModuleConfig config) {
    Module m;
    m.config = config;
    // Replaces a module already at this node, with its parameters and memory. It must be in the
    // map before WriteMemory below, which looks it up by node.
    modules_[node] = std::move(m);
    // The userware begins with its own base address, in the module's byte order.
    if (config.userwareBase != 0) {
        uint8_t word[4];
        uint32_t base = config.userwareBase;
        // Swapping first makes the little-endian store come out most significant byte first:
        // 0x00012000 lies in memory as 00 01 20 00.
        if (BigEndianModule(config.ident[0] & 0x0F)) base = Swap32(base);
        PutLe32(word, base);
        WriteMemory(node, config.userwareBase, word);
    }
}

bool Simulator::HasModule(uint32_t node) const { return modules_.count(node) != 0; }

Simulator::Module* Simulator::Find(uint32_t node) {
    auto it = modules_.find(node);
    return it == modules_.end() ? nullptr : &it->second;
}

void Simulator::SetFault(uint32_t node, Fault fault, uint32_t lateMs) {
    if (Module* m = Find(node)) {
        m->fault = fault;
        m->lateMs = lateMs;
    }
}

// The next n telegrams with this service that reach the parameter handling are still answered; the
// one after sets Fault::Silent. From then on the module answers nothing until SetFault changes it.
// With n = 0 the first is already lost.
void Simulator::SetSilentAfter(uint32_t node, uint8_t code, uint32_t n) {
    if (Module* m = Find(node)) {
        m->silentCode = code & 0x7F;
        m->silentAfter = n;
    }
}

void Simulator::SetParameter(uint32_t node, uint8_t code, uint8_t index, uint32_t value) {
    // Bit 7 of the code only tells a read from a write, so it is left out of the key: code 0x83
    // with index 5 is stored under 0x0305.
    if (Module* m = Find(node)) m->params[uint16_t((code & 0x7F) << 8 | index)] = value;
}

// Empty means there is no such module; a parameter not yet set reads as 0, as it does over the
// bus.
std::optional<uint32_t> Simulator::Parameter(uint32_t node, uint8_t code, uint8_t index) const {
    auto it = modules_.find(node);
    if (it == modules_.end()) return std::nullopt;
    auto p = it->second.params.find(uint16_t((code & 0x7F) << 8 | index));
    if (p == it->second.params.end()) return 0u;
    return p->second;
}

void Simulator::WriteMemory(uint32_t node, uint32_t address, std::span<const uint8_t> bytes) {
    Module* m = Find(node);
    if (!m) return;
    m->memory.Write(address, bytes);
}

std::vector<uint8_t> Simulator::ReadMemory(uint32_t node, uint32_t address, size_t length) const {
    std::vector<uint8_t> out(length, 0);
    auto it = modules_.find(node);
    if (it != modules_.end()) it->second.memory.Read(address, out);
    return out;
}

// Pairs with PutLe32 in ServeMemory: together they put the four bytes into the answer in memory
// order, whatever the module's own byte order. Bytes not yet written read as zero.
uint32_t Simulator::ReadWord(const Module& m, uint32_t address) const {
    uint8_t w[4] = {0, 0, 0, 0};
    for (uint32_t i = 0; i < 4; ++i) {
        auto b = m.memory.find(address + i);
        if (b != m.memory.end()) w[i] = b->second;
    }
    return GetLe32(w);
}

// Works on six bytes, [index, code, value 2..5 least significant first], and writes the answer
// over them. Old memory access and program blocks get the first look; what they leave is a
// parameter read or write.
bool Simulator::ServeService(Module& m, uint8_t* t) {
    if (ServeOldMemory(m, t)) return true;
    if (m.runtime.on && ServeProgramBlocks(m.runtime, t)) return true;
    uint8_t index = t[0];
    uint8_t code = t[1];
    uint8_t service = code & 0x7F;
    bool read = (code & 0x80) != 0;
    uint16_t key = uint16_t(service << 8 | index);
    uint32_t value = GetLe32(t + 2);
    // Runs before the answer is built, and ServeModule looks at the fault afterwards, so the
    // telegram that uses up the count is itself left unanswered.
    if (int(service) == m.silentCode) {
        if (m.silentAfter == 0) m.fault = Fault::Silent;
        else --m.silentAfter;
    }
    if (service == 0x7F && read && index == 0) {
        for (int i = 0; i < 4; ++i) t[2 + i] = m.config.ident[i];
    } else if (service == 0x7F && read && index == 15) {
        // After a restart the base reads as 0 until BaseWordPresent finds the base word again.
        uint32_t base = m.flash.restarted && !BaseWordPresent(m) ? 0 : m.config.userwareBase;
        if (BigEndianModule(m.config.ident[0] & 0x0F)) base = Swap32(base);
        PutLe32(t + 2, base);
    } else if (read) {
        auto p = m.params.find(key);
        PutLe32(t + 2, p == m.params.end() ? 0u : p->second);
    } else {
        // The telegram is left as it came, so the answer to a write echoes it.
        m.params[key] = value;
    }
    if (m.fault == Fault::Wrong) t[0] = uint8_t(index + 1);
    return true;
}

// The first four bytes are a command, most significant first: the top three bits give the kind,
// the other 29 the address. So 0x80001000 reads four bytes at 0x1000. Data bytes follow in memory
// order.
bool Simulator::ServeMemory(Module& m, std::array<uint8_t, 8>& t, uint32_t node, uint32_t now) {
    uint32_t command = GetBe32(t.data());
    uint32_t kind = command >> 29;
    uint32_t address = command & 0x1FFFFFFFu;
    // With bit 28 set, the address means the range from 0xE0000000, which 29 bits can't express:
    // 0x1000ED00 stands for 0xE000ED00.
    if (address & 0x10000000u) address = (address & 0x0FFFFFFFu) | 0xE0000000u;
    switch (kind) {
    case 4: { // read 4 bytes
        PutLe32(t.data() + 4, ReadWord(m, address));
        break;
    }
    case 5:
    case 6:
    case 7: { // write 1, 2 or 4 bytes
        uint32_t n = kind == 5 ? 1 : kind == 6 ? 2 : 4;
        for (uint32_t i = 0; i < n; ++i) m.memory[address + i] = t[4 + i];
        NoteWrite(Target::Module, node, address, std::span<const uint8_t>(t.data() + 4, n), now);
        uint32_t box = m.config.userwareBase + kMailboxToModule;
        // The mailbox byte may lie anywhere inside the write: if the write starts two bytes below
        // it, the value is t[6]. A nonzero value is noted as taken, and the byte is cleared after
        // the delay. Writing zero triggers nothing.
        if (m.mailbox && address <= box && box < address + n && t[4 + (box - address)] != 0) {
            m.mailboxTaken.push_back(t[4 + (box - address)]);
            scheduled_.push_back(ScheduledWrite{node, box, {0}, now + m.mailboxDelayMs});
        }
        // Must follow the store above, because it reads the trigger byte back from memory.
        if (m.runtime.on) SaveParameters(m, node, address, n, now);
        break;
    }
    default: return false;
    }
    if (m.fault == Fault::Wrong) {
        // An answer for a unit far outside any block the PC asked for.
        uint32_t moved = (command & 0xE0000000u) | ((command + 0x100000u) & 0x1FFFFFFFu);
        PutBe32(t.data(), moved);
    }
    return true;
}

// Acts when the write just stored covers the save byte and left it nonzero. 300 ticks later the
// save counter, eight bytes into the stamp that LoadRuntime writes, is one higher and the save
// byte is zero again. With saveStuck set neither happens.
void Simulator::SaveParameters(Module& m, uint32_t node, uint32_t address, uint32_t length, uint32_t now) {
    const uint32_t save = m.config.userwareBase + 593, count = m.config.userwareBase + 1084 + 8;
    if (save < address || save >= address + length || m.memory[save] == 0 || m.runtime.saveStuck) return;
    const bool big = BigEndianModule(m.config.ident[0] & 0x0F);
    uint8_t c[4];
    for (uint32_t i = 0; i < 4; ++i) c[i] = m.memory[count + i];
    // The counter is kept in the module's byte order, so it is decoded, raised and encoded the
    // same way.
    uint32_t value = (big ? GetBe32(c) : GetLe32(c)) + 1;
    big ? PutBe32(c, value) : PutLe32(c, value);
    scheduled_.push_back(ScheduledWrite{node, count, {c, c + 4}, now + 300});
    scheduled_.push_back(ScheduledWrite{node, save, {0}, now + 300});
}

void Simulator::ScheduleMemoryWrite(uint32_t node, uint32_t address, std::vector<uint8_t> bytes, uint32_t due) {
    scheduled_.push_back(ScheduledWrite{node, address, std::move(bytes), due});
}

void Simulator::EnableMailbox(uint32_t node, uint32_t delayMs) {
    if (Module* m = Find(node)) {
        m->mailbox = true;
        m->mailboxDelayMs = delayMs;
    }
}

std::vector<uint8_t> Simulator::MailboxTaken(uint32_t node) const {
    auto it = modules_.find(node);
    return it == modules_.end() ? std::vector<uint8_t>{} : it->second.mailboxTaken;
}

void Simulator::ApplyScheduled(uint32_t now) {
    // The signed difference keeps working when the tick count wraps: due 0xFFFFFFF0 at now 0x10
    // gives -32, so it is due. Times must lie less than 2^31 ticks apart.
    auto due = [now](const ScheduledWrite& w) { return int32_t(w.due - now) <= 0; };
    for (const auto& w : scheduled_)
        if (due(w)) WriteMemory(w.node, w.address, w.bytes);
    scheduled_.erase(std::remove_if(scheduled_.begin(), scheduled_.end(), due), scheduled_.end());
}

// Used by the radios, whose handlers build the answer frame themselves. A silent device has still
// carried out the request by now; only its answer is dropped and counted.
void Simulator::Emit(Fault fault, uint32_t lateMs, CanFrame answer, uint32_t now) {
    if (fault == Fault::Silent) {
        ++stats_.suppressed;
        return;
    }
    uint32_t due = fault == Fault::Late ? now + lateMs : now;
    pending_.push_back(Pending{due, seq_++, answer});
    ++stats_.answered;
}

// Entry for a telegram that is already matched to a node, without a CAN frame. The answer stands
// in t and the result is its delay; nothing is queued in pending_.
std::optional<uint32_t> Simulator::ServeTelegram(uint32_t node, Telegram& t, uint32_t now) {
    ++stats_.received;
    ApplyScheduled(now);
    if (!HasModule(node)) {
        ++stats_.ignored;
        return std::nullopt;
    }
    return ServeModule(node, t, now);
}

std::optional<uint32_t> Simulator::ServeModule(uint32_t node, Telegram& t, uint32_t now) {
    Module* m = Find(node);
    if (!m) return std::nullopt;
    AdvanceFlash(*m, now);
    bool ok = false;
    // Services still go through while UserwareAnswers is false; only telegrams starting at 0x80 or
    // above are dropped.
    if (t.length == 8 && t.data[0] >= 0x80 && !UserwareAnswers(*m, now)) return std::nullopt;
    if (t.length == 6) ok = ServeFlash80515(*m, t.data.data(), now) || ServeService(*m, t.data.data());
    else if (t.length == 8)
        ok = t.data[0] >= 0x80 ? ServeMemory(*m, t.data, node, now) : ServeService(*m, t.data.data() + 2);
    if (!ok) return std::nullopt;
    // Checked only after serving, so a silent module still stores what was written to it.
    if (m->fault == Fault::Silent) {
        ++stats_.suppressed;
        return std::nullopt;
    }
    ++stats_.answered;
    return m->fault == Fault::Late ? m->lateMs : 0u;
}

// Queues nothing without a delay. The telegram is taken by reference on purpose: callers run
// ServeModule on the same t within the argument list, and its changes must show here.
void Simulator::Answer(uint32_t id, bool extended, const Telegram& t, std::optional<uint32_t> delay, uint32_t now) {
    if (delay) pending_.push_back(Pending{now + *delay, seq_++, CanFrame{id, t.length, extended, t.data}});
}

void Simulator::OnFrame(const CanFrame& f, uint32_t now) {
    ++stats_.received;
    if (recordFrames_) frames_.push_back(FrameRecord{now, false, f});
    // Changes that have fallen due go in first, so a PC polling a flag or counter sees them in
    // this very answer.
    ApplyScheduled(now);
    const Plan& p = plan_;
    bool handled = false;

    if (f.id == kRadio1RequestId && f.len == 8) {
        ServeRadio(f, now);
        return;
    }
    if (f.id == kRadio2RequestId && f.len == 8) {
        ServeRadio2(f, now);
        return;
    }

    // Memory access row of protocol 1.0 / older firmware: 0x300 + n -> 0x340 + n.
    if (f.len == 8 && f.id >= 0x300 && f.id < 0x340 && HasModule(f.id - 0x300)) {
        uint32_t node = f.id - 0x300;
        Telegram t{8, f.data};
        Module& m = *Find(node);
        if (IsLoaderTelegram(m, t)) {
            ServeLoader(m, node, t, 0x340 + node, f.extended, now);
        } else if (t.data[0] >= 0x80) {
            Answer(0x340 + node, f.extended, t, ServeModule(node, t, now), now);
        } else {
            // A service on the memory identifiers: its six bytes without prefix.
            Telegram six{6, t.data};
            auto delay = ServeModule(node, six, now);
            // Only six bytes come back; the last two of the eight-byte answer repeat the request.
            for (int i = 0; i < 6; ++i) t.data[size_t(i)] = six.data[size_t(i)];
            Answer(0x340 + node, f.extended, t, delay, now);
        }
        handled = true;
    }
    // Protocol 1.0 parameter services.
    if (!handled && f.len == 6 && f.id >= p.sendBaseId && f.id < p.sendBaseId + p.maxModul &&
        HasModule(f.id - p.sendBaseId)) {
        uint32_t node = f.id - p.sendBaseId;
        NoteOwn80515(*Find(node), f.data.data());
        Telegram t{6, f.data};
        Answer(p.receiveBaseId + node, f.extended, t, ServeModule(node, t, now), now);
        handled = true;
    }
    // The copies of flash telegrams for old 80515 modules.
    if (!handled && f.len == 6 && f.id == kFlashCopyId) {
        // One copy can reach several modules, and each answers under its own identifier. The frame
        // counts as handled even if none takes it.
        for (auto& [node, m] : modules_) {
            if (!TakesFlashCopy(m, f.data.data())) continue;
            Telegram t{6, f.data};
            Answer(p.receiveBaseId + node, f.extended, t, ServeModule(node, t, now), now);
        }
        handled = true;
    }
    // Protocol 2.0: services [0, P, index, code, value] or memory telegrams.
    if (!handled && f.len == 8 && f.id >= p.intermId) {
        uint32_t off = f.id - p.intermId;
        uint32_t node = 0, pc = 0;
        bool ours = false;
        if (p.intermMaster > 0) {
            uint32_t M = p.intermMaster;
            uint32_t q = off / M;
            // Identifiers come in blocks of M, and odd blocks are requests. With M = 8, offset 43
            // is block 5: node 2, PC 3. The answer goes to offset 2 * 8 * 3 + 2 = 50, in the even
            // block 6, so it isn't taken for a request.
            if (q % 2 == 1) {
                node = (q - 1) / 2;
                pc = off % M;
                ours = true;
            }
        } else if (off < 64) {
            node = off;
            pc = f.data[1];
            // Memory and loader telegrams carry no PC number here.
            ours = f.data[0] < 0x80 && !(HasModule(node) && IsLoaderTelegram(*Find(node), Telegram{8, f.data}));
            if (!ours) {
                // With no PC number to go by, the answer goes to the fixed number 63.
                pc = 63;
                ours = true;
            }
        }
        // A frame for a node that isn't simulated stays unhandled and is counted as ignored below.
        if (ours && HasModule(node)) {
            uint32_t answerId = p.intermMaster > 0 ? p.intermId + 2 * p.intermMaster * pc + node : p.intermId + pc;
            Telegram t{8, f.data};
            if (IsLoaderTelegram(*Find(node), t)) ServeLoader(*Find(node), node, t, answerId, f.extended, now);
            else Answer(answerId, f.extended, t, ServeModule(node, t, now), now);
            handled = true;
        }
    }
    if (!handled) ++stats_.ignored;
}

size_t Simulator::TakeDue(uint32_t now, std::vector<CanFrame>& out) {
    if (pending_.empty()) return 0;
    // Orders by due time, across a wrap of the tick count, and by order of queueing for equal
    // times. The loop below can therefore stop at the first answer that isn't due.
    std::stable_sort(pending_.begin(), pending_.end(), [](const Pending& a, const Pending& b) {
        return a.due != b.due ? int32_t(a.due - b.due) < 0 : a.seq < b.seq;
    });
    size_t n = 0;
    while (n < pending_.size() && int32_t(pending_[n].due - now) <= 0) {
        // Appends to out without clearing it; the return value counts only the frames added now.
        out.push_back(pending_[n].frame);
        if (recordFrames_) frames_.push_back(FrameRecord{now, true, pending_[n].frame});
        ++n;
    }
    pending_.erase(pending_.begin(), pending_.begin() + long(n));
    return n;
}

// Looks at answers only, not at scheduled memory writes. Empty when no answer is waiting.
std::optional<uint32_t> Simulator::NextDue() const {
    std::optional<uint32_t> best;
    for (const auto& p : pending_)
        if (!best || int32_t(p.due - *best) < 0) best = p.due;
    return best;
}

} // namespace devsim
