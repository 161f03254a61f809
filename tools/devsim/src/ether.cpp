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

std::string Dotted(uint32_t a) {
    char text[20];
    const auto* b = reinterpret_cast<const uint8_t*>(&a);
    snprintf(text, sizeof text, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
    return text;
}

uint8_t LastByte(uint32_t a) { return reinterpret_cast<const uint8_t*>(&a)[3]; }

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
    snprintf(node, sizeof node, "N%03u", config.node % 1000);
    const std::array<std::string, 12> defaults = {node,        "MODUL",       Dotted(address), "wrex-QZ1",
                                                  "FW2.00-10", "FWB00080000", "FV0001",        "UWB00040000",
                                                  "F9",        "F10",         "SAB80C167",     "F12"};
    for (size_t i = 0; i < 12; ++i)
        if (config.fields[i].empty()) config.fields[i] = defaults[i];
    ModuleConfig core;
    const std::string& uw = config.fields[7];
    core.userwareBase = uw.size() > 3 ? uint32_t(strtoul(uw.c_str() + 3, nullptr, 16)) : 0;
    sim_.AddModule(config.node, core);
    modules_[address] = Module{std::move(config)};
}

void EtherEngine::SetFault(uint32_t address, EtherFault fault, uint32_t lateMs) {
    auto it = modules_.find(address);
    if (it == modules_.end()) return;
    it->second.fault = fault;
    it->second.lateMs = lateMs;
    sim_.SetFault(it->second.config.node, fault == EtherFault::Wrong ? Fault::Wrong : Fault::None);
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
    snprintf(head, sizeof head, "B=N%03d--", LastByte(asker));
    std::string text = head;
    for (const auto& f : it->second.config.fields) text += f + ",";
    return text;
}

void EtherEngine::Queue(const Module& m, Datagram d, uint32_t now) {
    if (m.fault == EtherFault::Silent) return;
    uint32_t due = m.fault == EtherFault::Late ? now + m.lateMs : now;
    pending_.emplace_back(due, std::move(d));
}

void EtherEngine::Serve(uint32_t address, Module& m, uint32_t from, std::span<const uint8_t> data, uint32_t now) {
    if (data[0] == 'B') {
        // "B:N003--IP=..." for one node, "B:????,IP=..." for every module.
        bool any = data.size() >= 6 && memcmp(data.data() + 2, "????", 4) == 0;
        uint32_t asked = 0;
        bool mine = data.size() >= 6 && data[2] == 'N' && Digits(data.data() + 3, asked) && asked == m.config.node;
        if (!any && !mine) {
            ++stats_.ignored;
            return;
        }
        std::string text = InfoAnswer(address, from);
        if (m.fault == EtherFault::WrongPc) {
            char digits[4];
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
    count = std::min(count, (data.size() - 8) / 8);
    Datagram answer{address, from, std::vector<uint8_t>(data.begin(), data.begin() + long(8 + 8 * count))};
    answer.data[1] = '=';
    answer.data[6] = uint8_t(count & 0xFF);
    answer.data[7] = uint8_t(count >> 8);
    for (size_t k = 0; k < count; ++k) {
        Telegram t;
        t.length = 8;
        std::copy_n(answer.data.begin() + long(8 + 8 * k), 8, t.data.begin());
        sim_.ServeTelegram(m.config.node, t, now);
        std::copy_n(t.data.begin(), 8, answer.data.begin() + long(8 + 8 * k));
    }
    ++stats_.batches;
    if (m.fault != EtherFault::Silent) ++stats_.batchAnswers;
    Queue(m, std::move(answer), now);
}

void EtherEngine::OnDatagram(uint32_t to, uint32_t from, std::span<const uint8_t> data, uint32_t now) {
    ++stats_.received;
    if (data.size() < 2 || data[1] != ':') {
        ++stats_.ignored; // answers of other modules, echoes
        return;
    }
    auto it = modules_.find(to);
    if (it != modules_.end()) {
        Serve(to, it->second, from, data, now);
        return;
    }
    // A broadcast: every module hears it.
    for (auto& [address, m] : modules_) Serve(address, m, from, data, now);
}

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
