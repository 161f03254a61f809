// Modules on Ethernet: "B:" module information requests and "D:" batches of
// telegrams, served by the simulator core's telegram service.
#include "devsim/ether.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace devsim {

namespace {

// Reads the octets in memory order, so the address has to be in network byte order.
std::string Dotted(uint32_t a) {
    char text[20];
    const auto* b = reinterpret_cast<const uint8_t*>(&a);
    snprintf(text, sizeof text, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
    return text;
}

uint8_t LastByte(uint32_t a) { return reinterpret_cast<const uint8_t*>(&a)[3]; }

// Reads exactly three ASCII digits, "003" giving 3. The caller must have checked that three bytes
// are there; on false, out may hold a partial number.
bool Digits(const uint8_t* p, uint32_t& out) {
    out = 0;
    for (int i = 0; i < 3; ++i) {
        if (p[i] < '0' || p[i] > '9') return false;
        out = out * 10 + uint32_t(p[i] - '0');
    }
    return true;
}

} // namespace

void EtherEngine::AddModule(uint32_t address, EtherModuleConfig config) {
    char node[8];
    // The modulo keeps the name at three digits, the width the request parser reads.
    snprintf(node, sizeof node, "N%03u", config.node % 1000);
    const std::array<std::string, 12> defaults = {node,        "MODUL",       Dotted(address), "wrex-QZ1",
                                                  "FW2.00-10", "FWB00080000", "FV0001",        "UWB00040000",
                                                  "F9",        "F10",         "SAB80C167",     "F12"};
    for (size_t i = 0; i < 12; ++i)
        if (config.fields[i].empty()) config.fields[i] = defaults[i];
    ModuleConfig core;
    const std::string& uw = config.fields[7];
    // The hex number starts after a three-character prefix: "UWB00040000" gives 0x40000. This has
    // to happen before config is moved into modules_ below, as uw refers into it.
    core.userwareBase = uw.size() > 3 ? uint32_t(strtoul(uw.c_str() + 3, nullptr, 16)) : 0;
    sim_.AddModule(config.node, core);
    modules_[address] = Module{std::move(config)};
}

void EtherEngine::SetFault(uint32_t address, EtherFault fault, uint32_t lateMs) {
    auto it = modules_.find(address);
    if (it == modules_.end()) return;
    it->second.fault = fault;
    it->second.lateMs = lateMs;
    // Only Wrong is acted out by the simulator core; the other faults are applied here when
    // answers are made or queued. Setting any of those therefore also clears an earlier Wrong in
    // the core.
    sim_.SetFault(it->second.config.node, fault == EtherFault::Wrong ? Fault::Wrong : Fault::None);
}

void EtherEngine::SetWrongEchoes(uint32_t address, uint32_t count) {
    if (auto it = modules_.find(address); it != modules_.end()) it->second.wrongEchoes = count;
}

void EtherEngine::SetRestartSilence(uint32_t address, uint32_t ms) {
    if (auto it = modules_.find(address); it != modules_.end()) it->second.config.restartSilenceMs = ms;
}

// Parsed from the text field on each call, "FWB00080000" giving 0x80000; an unknown address or a
// field of three characters or fewer gives 0. The restart counter is located relative to this
// base.
uint32_t EtherEngine::FirmwareBase(uint32_t address) const {
    auto it = modules_.find(address);
    if (it == modules_.end()) return 0;
    const std::string& f = it->second.config.fields[5];
    return f.size() > 3 ? uint32_t(strtoul(f.c_str() + 3, nullptr, 16)) : 0;
}

std::vector<uint32_t> EtherEngine::Addresses() const {
    std::vector<uint32_t> out;
    for (const auto& [a, m] : modules_) out.push_back(a);
    return out;
}

std::optional<uint32_t> EtherEngine::NodeAt(uint32_t address) const {
    auto it = modules_.find(address);
    if (it == modules_.end()) return std::nullopt;
    return it->second.config.node;
}

std::string EtherEngine::InfoAnswer(uint32_t address, uint32_t asker) const {
    auto it = modules_.find(address);
    if (it == modules_.end()) return {};
    char head[16];
    // The digits name the asker, by the last octet of its address, not the answering module. They
    // sit at offsets 3 to 5, where the WrongPc fault overwrites them.
    snprintf(head, sizeof head, "B=N%03d--", LastByte(asker));
    std::string text = head;
    for (const auto& f : it->second.config.fields) text += f + ",";
    return text;
}

// Every answer passes through here, so silence and delay are applied in one place. Nothing is sent
// yet: the datagram waits in pending_ until TakeDue finds it due.
void EtherEngine::Queue(const Module& m, Datagram d, uint32_t now) {
    if (m.fault == EtherFault::Silent) return;
    // The signed difference survives a wrap of the millisecond clock: with silentUntil 0x10 and
    // now 0xFFFFFFF0 it is -32, so the module is still silent.
    if (m.restarting && int32_t(now - m.silentUntil) < 0) return;
    uint32_t due = m.fault == EtherFault::Late ? now + m.lateMs : now;
    pending_.emplace_back(due, std::move(d));
}

// "L:" memory-transfer frames: command 1 writes the data and is echoed as
// "L=" with the same digits, address and data; commands 2 and 3 restart the
// terminal: silent for a while, then its reboot counter is one higher.
void EtherEngine::ServeMemoryFrame(uint32_t address, Module& m, uint32_t from, std::span<const uint8_t> data,
                                   uint32_t now) {
    if (data.size() < 16 || data[2] != 'N') {
        ++stats_.malformed;
        return;
    }
    uint32_t digits = 0;
    // Here the digits must match the sender's last octet, whereas in "B:" and "D:" requests they
    // carry the module's node number.
    if (!Digits(data.data() + 3, digits) || digits != LastByte(from)) {
        ++stats_.ignored;
        return;
    }
    // A restarting terminal hears nothing.
    if (m.restarting && int32_t(now - m.silentUntil) < 0) return;
    const uint32_t node = m.config.node;
    const uint8_t command = data[8];
    const uint32_t at = uint32_t(data[12] | data[13] << 8 | data[14] << 16 | uint32_t(data[15]) << 24);
    const size_t length = size_t(data[10] | data[11] << 8);
    // Recorded before the command and length are checked, so rejected frames appear in the record
    // too.
    if (recordMemoryFrames_) memoryFrames_.push_back(MemoryFrameRecord{command, at, uint16_t(length)});
    if (command == 2 || command == 3) {
        ++stats_.restarts;
        const uint32_t counter = FirmwareBase(address) + 0x674;
        std::vector<uint8_t> value = sim_.ReadMemory(node, counter, 2);
        // The counter is a little-endian 16-bit value and wraps from 0xFFFF to 0.
        const uint16_t next = uint16_t((value[0] | value[1] << 8) + 1);
        m.restarting = true;
        m.silentUntil = now + m.config.restartSilenceMs;
        // The new count is scheduled for the end of the silence, so the counter keeps its old
        // value until the restart is over. The restart command itself gets no echo.
        sim_.ScheduleMemoryWrite(node, counter, {uint8_t(next & 0xFF), uint8_t(next >> 8)}, m.silentUntil);
        return;
    }
    // The length field may not claim more data than arrived; surplus bytes behind it are accepted
    // but neither written nor echoed.
    if (command != 1 || 16 + length > data.size()) {
        ++stats_.malformed;
        return;
    }
    sim_.WriteMemory(node, at, data.subspan(16, length));
    ++stats_.memoryFrames;
    stats_.memoryBytes += length;
    Datagram echo{address, from, std::vector<uint8_t>(data.begin(), data.begin() + long(16 + length))};
    echo.data[1] = '=';
    if (m.wrongEchoes > 0) {
        --m.wrongEchoes;
        // Memory already holds the correct data; only the echo is falsified. Without data to
        // alter, the lowest address bit is flipped instead.
        if (length > 0) echo.data[16] ^= 0xFF;
        else echo.data[12] ^= 0x01;
    }
    Queue(m, std::move(echo), now);
}

void EtherEngine::Serve(uint32_t address, Module& m, uint32_t from, std::span<const uint8_t> data, uint32_t now) {
    if (data[0] == 'L') {
        ServeMemoryFrame(address, m, from, data, now);
        return;
    }
    if (data[0] == 'B') {
        // "B:N003--IP=..." for one node, "B:????,IP=..." for every module.
        bool any = data.size() >= 6 && memcmp(data.data() + 2, "????", 4) == 0;
        uint32_t asked = 0;
        // The size test comes first because Digits reads up to offset 5 without a check of its
        // own.
        bool mine = data.size() >= 6 && data[2] == 'N' && Digits(data.data() + 3, asked) && asked == m.config.node;
        if (!any && !mine) {
            ++stats_.ignored;
            return;
        }
        std::string text = InfoAnswer(address, from);
        if (m.fault == EtherFault::WrongPc) {
            char digits[4];
            // One more than the asker's own number, so an asker ending in 7 sees "008".
            snprintf(digits, sizeof digits, "%03d", (LastByte(from) + 1) % 1000);
            memcpy(text.data() + 3, digits, 3);
        }
        ++stats_.infoAnswers;
        Queue(m, Datagram{address, from, {text.begin(), text.end()}}, now);
        return;
    }
    if (data[0] != 'D' || data.size() < 8 || data[2] != 'N') {
        ++stats_.malformed;
        return;
    }
    uint32_t node = 0;
    if (!Digits(data.data() + 3, node)) {
        ++stats_.malformed;
        return;
    }
    if (node != m.config.node) {
        ++stats_.ignored;
        return;
    }
    size_t count = size_t(data[6] | data[7] << 8);
    // The claimed count is cut to the whole telegrams present: a 40-byte datagram holds (40 - 8) /
    // 8 = 4, even if its header says 10. The answer then carries the reduced count.
    count = std::min(count, (data.size() - 8) / 8);
    Datagram answer{address, from, std::vector<uint8_t>(data.begin(), data.begin() + long(8 + 8 * count))};
    answer.data[1] = '=';
    answer.data[6] = uint8_t(count & 0xFF);
    answer.data[7] = uint8_t(count >> 8);
    for (size_t k = 0; k < count; ++k) {
        Telegram t;
        t.length = 8;
        std::copy_n(answer.data.begin() + long(8 + 8 * k), 8, t.data.begin());
        // The telegram is answered in place, and its eight bytes go back to the slot they came
        // from, so answers keep the order of the requests. A Silent module still carries them out;
        // only the reply is withheld.
        sim_.ServeTelegram(m.config.node, t, now);
        std::copy_n(t.data.begin(), 8, answer.data.begin() + long(8 + 8 * k));
    }
    ++stats_.batches;
    if (m.fault != EtherFault::Silent) ++stats_.batchAnswers;
    Queue(m, std::move(answer), now);
}

void EtherEngine::OnDatagram(uint32_t to, uint32_t from, std::span<const uint8_t> data, uint32_t now) {
    ++stats_.received;
    // Requests have ':' as second byte and answers '=', so a module never reacts to an answer. The
    // length test also lets Serve read data[0] unchecked.
    if (data.size() < 2 || data[1] != ':') {
        ++stats_.ignored; // answers of other modules, echoes
        return;
    }
    auto it = modules_.find(to);
    if (it != modules_.end()) {
        Serve(to, it->second, from, data, now);
        return;
    }
    // A broadcast: every module hears it (memory transfers go to one module only).
    if (data[0] == 'L') return;
    for (auto& [address, m] : modules_) Serve(address, m, from, data, now);
}

// Moves out what is due and keeps the rest. The whole list is scanned because a delayed answer may
// stand ahead of one already due; due answers leave in the order they were queued.
size_t EtherEngine::TakeDue(uint32_t now, std::vector<Datagram>& out) {
    size_t n = 0;
    for (auto it = pending_.begin(); it != pending_.end();) {
        if (int32_t(it->first - now) <= 0) {
            out.push_back(std::move(it->second));
            it = pending_.erase(it);
            ++n;
        } else {
            ++it;
        }
    }
    return n;
}

std::optional<uint32_t> EtherEngine::NextDue() const {
    std::optional<uint32_t> best;
    for (const auto& [due, d] : pending_)
        if (!best || int32_t(due - *best) < 0) best = due;
    return best;
}

} // namespace devsim
