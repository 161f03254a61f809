/*
 * Collects the flash, memory and frame log options of the command line and carries them out on a
 * simulator. Parse stores each option, and Configure puts the userware base into a module's
 * configuration before the module is added. Apply then writes the presets and faults into the
 * existing modules and opens the frame log. Poll, called while the simulator runs, moves recorded
 * frames into that log. Finish does so a last time and saves the flash files.
 */
#include "devsim/flash_options.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

#include <platform/file_util.h>

namespace devsim {

namespace {

// The whole text must be a number that fits 32 bits: "12x" fails, and `out` keeps its value on
// failure.
bool Number(const std::string& text, uint32_t& out, int base) {
    if (text.empty()) return false;
    char* end = nullptr;
    unsigned long v = strtoul(text.c_str(), &end, base);
    if (*end != 0 || v > 0xFFFFFFFFul) return false;
    out = uint32_t(v);
    return true;
}

// "NODE:REST" with NODE 0..63 ("M3" or "3").
bool NodeAnd(const char* value, uint32_t& node, std::string& rest) {
    std::string s = value ? value : "";
    // The first colon separates, so a file name after it may contain further colons.
    const size_t colon = s.find(':');
    if (colon == std::string::npos) return false;
    std::string n = s.substr(0, colon);
    if (!n.empty() && (n[0] == 'M' || n[0] == 'm')) n.erase(0, 1);
    rest = s.substr(colon + 1);
    return Number(n, node, 10) && node < 64;
}

bool PlainNode(const char* value, uint32_t& node) {
    std::string n = value ? value : "";
    if (!n.empty() && (n[0] == 'M' || n[0] == 'm')) n.erase(0, 1);
    return Number(n, node, 10) && node < 64;
}

} // namespace

FlashOptions::~FlashOptions() {
    if (frames_) fclose(frames_);
}

const char* FlashOptions::Usage() {
    return "  --mem NODE:HEXADDR=HEXBYTES\n"
           "                        preset module memory at HEXADDR with HEXBYTES (in memory\n"
           "                        order), e.g. 3:1000=11223344\n"
           "  --flash-in NODE:FILE@HEXADDR\n"
           "                        preset the module's flash (memory) from a file\n"
           "  --flash-out NODE:FILE write the module's flash from address 0 when devsim stops\n"
           "  --frames FILE         log every frame: tick, in/out, identifier, length, data\n"
           "  --userware-base NODE:HEX\n"
           "                        the module's userware base (a word there after a restart)\n"
           "  --erase-error NODE:CODE    fault: an 80515 erase ends with this error code\n"
           "  --erase-timeout NODE       fault: the erase status toggles, then times out\n"
           "  --erase-endless NODE       fault: the erase never finishes\n"
           "  --program-answer NODE:CODE fault: the next program end is answered with CODE\n"
           "  --silent-ends NODE:COUNT   fault: so many program ends go unanswered\n"
           "  --chatty NODE              fault: the module sends telegrams by itself\n";
}

// Returns 1 when the option was taken, 0 when it belongs to someone else and -1 for a bad value,
// which includes a missing one.
int FlashOptions::Parse(const std::string& option, const char* value) {
    uint32_t node = 0;
    std::string rest;
    if (option == "--mem") {
        const size_t eq = std::string(value ? value : "").find('=');
        if (!NodeAnd(value, node, rest) || eq == std::string::npos) return -1;
        const size_t e = rest.find('=');
        uint32_t address;
        if (e == std::string::npos || !Number(rest.substr(0, e), address, 16)) return -1;
        const std::string hex = rest.substr(e + 1);
        // Two digits make one byte, stored in the order written: 1122 gives 0x11 at the address
        // and 0x22 after it.
        if (hex.empty() || hex.size() % 2) return -1;
        Load l{node, address, {}, {}};
        for (size_t i = 0; i < hex.size(); i += 2) {
            uint32_t b;
            if (!Number(hex.substr(i, 2), b, 16)) return -1;
            l.bytes.push_back(uint8_t(b));
        }
        loads_.push_back(std::move(l));
    } else if (option == "--flash-in") {
        if (!NodeAnd(value, node, rest)) return -1;
        // The last '@' separates, so "3:a@b@1000" names file "a@b" and address 0x1000. The file
        // itself is read in Apply.
        const size_t at = rest.rfind('@');
        uint32_t address;
        if (at == std::string::npos || at == 0 || !Number(rest.substr(at + 1), address, 16)) return -1;
        loads_.push_back(Load{node, address, {}, rest.substr(0, at)});
    } else if (option == "--flash-out") {
        if (!NodeAnd(value, node, rest) || rest.empty()) return -1;
        flashOut_[node] = rest;
    } else if (option == "--frames") {
        if (!value || !*value) return -1;
        framesFile_ = value;
        // Leaves early because a frame log names no module; the other options reach the end, where
        // their module is noted for the check against --nodes.
        return 1;
    } else if (option == "--userware-base") {
        uint32_t base;
        if (!NodeAnd(value, node, rest) || !Number(rest, base, 16)) return -1;
        userwareBase_[node] = base;
    } else if (option == "--erase-error" || option == "--program-answer") {
        uint32_t code;
        // Base 0 takes decimal or, with 0x, hexadecimal; the code must fit one byte.
        if (!NodeAnd(value, node, rest) || !Number(rest, code, 0) || code > 255) return -1;
        if (option == "--erase-error") faults_[node].eraseError = uint8_t(code);
        else faults_[node].programAnswer = int(code);
    } else if (option == "--silent-ends") {
        uint32_t count;
        if (!NodeAnd(value, node, rest) || !Number(rest, count, 10)) return -1;
        faults_[node].silentEnds = count;
    } else if (option == "--erase-timeout" || option == "--erase-endless" || option == "--chatty") {
        if (!PlainNode(value, node)) return -1;
        FlashFaults& f = faults_[node];
        if (option == "--erase-timeout") f.eraseTimeout = true;
        else if (option == "--erase-endless") f.eraseNeverEnds = true;
        else f.chatty = true;
    } else {
        return 0;
    }
    nodes_.push_back(node);
    return 1;
}

void FlashOptions::Configure(uint32_t node, ModuleConfig& config) const {
    if (auto it = userwareBase_.find(node); it != userwareBase_.end()) config.userwareBase = it->second;
}

bool FlashOptions::Apply(Simulator& sim, std::string& error) {
    // Presets are written in command line order, so where two overlap the later one stays.
    for (auto& l : loads_) {
        if (!l.file.empty()) {
            const auto text = tdx::ReadRegularFile(l.file, &error);
            if (!text) return false;
            l.bytes.assign(text->begin(), text->end());
        }
        sim.WriteMemory(l.node, l.address, l.bytes);
    }
    for (const auto& [node, f] : faults_) sim.SetFlashFaults(node, f);
    if (!framesFile_.empty()) {
        frames_ = fopen(framesFile_.c_str(), "w");
        if (!frames_) {
            error = "cannot write " + framesFile_;
            return false;
        }
        sim.RecordFrames(true);
    }
    return true;
}

void FlashOptions::Poll(Simulator& sim) {
    if (!frames_) return;
    for (const auto& r : sim.Frames()) {
        fprintf(frames_, "%u %s %X %u", r.tick, r.out ? "out" : "in", r.frame.id, unsigned(r.frame.len));
        for (unsigned i = 0; i < r.frame.len && i < 8; ++i) fprintf(frames_, " %02X", r.frame.data[i]);
        fputc('\n', frames_);
    }
    // Clearing the record keeps a frame from being logged twice, and the flush lets the log be
    // read while devsim runs.
    sim.ClearFrames();
    fflush(frames_);
}

bool FlashOptions::Finish(Simulator& sim, std::string& error) {
    // Frames recorded since the last Poll would otherwise be missing from the log.
    Poll(sim);
    for (const auto& [node, file] : flashOut_) {
        const auto bytes = sim.FlashContents(node);
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        // One check covers both cases: a stream that failed to open also fails here. The first
        // failure ends the loop, and the files after it are not written.
        if (!out.flush()) {
            error = "cannot write " + file;
            return false;
        }
    }
    return true;
}

} // namespace devsim
