/*
 * Turns the command line's radio options into devices, memory presets, faults and a write log on a
 * Simulator. Parse only collects what was asked for, so the options may come in any order. Apply
 * then checks that each preset and fault names a device given with --radio, and sets up the
 * simulator. After that, Poll moves the recorded memory writes into the log file, which the object
 * owns and closes when it is destroyed.
 */
#include "devsim/radio_options.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include <platform/file_util.h>

namespace devsim {

namespace {

// The whole text must be a number: a stray character at the end fails, and so does a value above
// 32 bits. On failure out is left untouched.
bool Number(const std::string& text, uint32_t& out, int base) {
    if (text.empty()) return false;
    char* end = nullptr;
    unsigned long v = strtoul(text.c_str(), &end, base);
    if (*end != 0 || v > 0xFFFFFFFFul) return false;
    out = uint32_t(v);
    return true;
}

const char* KindName(Target t) {
    switch (t) {
    case Target::Module: return "M";
    case Target::Radio1: return "R";
    case Target::Radio2: return "E";
    }
    return "?";
}

} // namespace

// The letter may be in either case, and C means the same as E. The number is at most 999 and is
// moved up by 1000, so "R5" is device 1005 and "e999" is 1999. The kind may already be set when
// the number turns out bad, so use the outputs only on true.
bool ParseRadioDevice(const std::string& text, Target& kind, uint16_t& number) {
    if (text.size() < 2) return false;
    char c = char(toupper(static_cast<unsigned char>(text[0])));
    if (c == 'R') kind = Target::Radio1;
    else if (c == 'E' || c == 'C') kind = Target::Radio2;
    else return false;
    uint32_t n;
    if (!Number(text.substr(1), n, 10) || n > 999) return false;
    number = uint16_t(1000 + n);
    return true;
}

RadioOptions::~RadioOptions() {
    if (writes_) fclose(writes_);
}

const char* RadioOptions::Usage() {
    return "  --radio DEV[,DEV...]  radio devices: \"R5\" a controller of the first kind (device\n"
           "                        number 1005, radio protocol 1 on 1F1/1F0), \"E5\" a device\n"
           "                        of the second kind (protocol 30 on 1E1/1E0)\n"
           "  --radio-mem DEV:HEXADDR=HEXBYTES\n"
           "                        preset the device's memory image (bytes in memory order)\n"
           "  --radio-file DEV:FILE@HEXADDR\n"
           "                        preset the device's memory image from a file\n"
           "  --radio-silent DEV    fault: the device never answers\n"
           "  --writes FILE         log every memory write: tick, M/R/E, module or device,\n"
           "                        address, bytes\n";
}

// Returns 1 when the option was taken, 0 when it is not one of these, and -1 when its value is
// bad. A null value counts as empty, which each of these options refuses.
int RadioOptions::Parse(const std::string& option, const char* value) {
    std::string v = value ? value : "";
    if (option == "--radio") {
        size_t pos = 0;
        while (true) {
            size_t comma = v.find(',', pos);
            Device d{};
            // An empty item, as after a trailing comma, is refused too. Devices listed before the
            // bad one stay in devices_.
            if (!ParseRadioDevice(v.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos), d.kind,
                                  d.number))
                return -1;
            devices_.push_back(d);
            if (comma == std::string::npos) break;
            pos = comma + 1;
        }
    } else if (option == "--radio-mem" || option == "--radio-file") {
        size_t colon = v.find(':');
        if (colon == std::string::npos) return -1;
        Load l{};
        if (!ParseRadioDevice(v.substr(0, colon), l.device.kind, l.device.number)) return -1;
        std::string rest = v.substr(colon + 1);
        if (option == "--radio-mem") {
            size_t eq = rest.find('=');
            if (eq == std::string::npos || !Number(rest.substr(0, eq), l.address, 16)) return -1;
            std::string hex = rest.substr(eq + 1);
            if (hex.empty() || hex.size() % 2) return -1;
            // Two digits make one byte, in the order written: 0A1B gives 0x0A at the address and
            // 0x1B after it.
            for (size_t i = 0; i < hex.size(); i += 2) {
                uint32_t b;
                if (!Number(hex.substr(i, 2), b, 16)) return -1;
                l.bytes.push_back(uint8_t(b));
            }
        } else {
            // The last @ separates the address, so the file name may itself contain one. It may
            // contain colons as well, since the device ends at the first.
            size_t at = rest.rfind('@');
            if (at == std::string::npos || at == 0 || !Number(rest.substr(at + 1), l.address, 16)) return -1;
            l.file = rest.substr(0, at);
        }
        loads_.push_back(std::move(l));
    } else if (option == "--radio-silent") {
        Device d{};
        if (!ParseRadioDevice(v, d.kind, d.number)) return -1;
        silent_.push_back(d);
    } else if (option == "--writes") {
        if (v.empty()) return -1;
        writesFile_ = v;
    } else {
        return 0;
    }
    return 1;
}

bool RadioOptions::Known(const Device& d) const {
    for (const auto& k : devices_)
        if (k.kind == d.kind && k.number == d.number) return true;
    return false;
}

bool RadioOptions::Consistent(std::string& error) const {
    auto unknown = [&](const Device& d) {
        // Taking the 1000 off again shows the number as the user typed it.
        error = std::string("radio device ") + KindName(d.kind) + std::to_string(d.number - 1000) +
                " is not simulated (--radio)";
        return false;
    };
    for (const auto& l : loads_)
        if (!Known(l.device)) return unknown(l.device);
    for (const auto& d : silent_)
        if (!Known(d)) return unknown(d);
    return true;
}

bool RadioOptions::Apply(Simulator& sim, std::string& error) {
    if (!Consistent(error)) return false;
    // Devices come first, because the simulator silently ignores memory and faults for a device it
    // doesn't have.
    for (const auto& d : devices_) {
        if (d.kind == Target::Radio1) sim.AddRadioController(d.number);
        else sim.AddRadioDevice(d.number);
    }
    // Presets are written in command-line order, so where two overlap the later one wins.
    for (auto& l : loads_) {
        if (!l.file.empty()) {
            const auto text = tdx::ReadRegularFile(l.file, &error);
            if (!text) return false;
            l.bytes.assign(text->begin(), text->end());
        }
        sim.WriteRadioMemory(l.device.kind, l.device.number, l.address, l.bytes);
    }
    for (const auto& d : silent_) {
        if (d.kind == Target::Radio1) sim.SetRadioFault(d.number, Fault::Silent);
        else sim.SetRadioDeviceFault(d.number, Fault::Silent);
    }
    // Opened last, since "w" empties the file: a failure above leaves an earlier log as it was.
    if (!writesFile_.empty()) {
        writes_ = fopen(writesFile_.c_str(), "w");
        if (!writes_) {
            error = "cannot write " + writesFile_;
            return false;
        }
        sim.RecordWrites(true);
    }
    return true;
}

void RadioOptions::Poll(Simulator& sim) {
    if (!writes_) return;
    // One line per write, such as "5000 R 1005 100 0A 1B": tick, kind and unit in decimal, address
    // and bytes in hex.
    for (const auto& w : sim.Writes()) {
        fprintf(writes_, "%u %s %u %X", w.tick, KindName(w.target), w.unit, w.address);
        for (uint8_t b : w.bytes) fprintf(writes_, " %02X", b);
        fputc('\n', writes_);
    }
    // Clearing keeps a write from being logged twice, and the flush lets the log be followed while
    // the simulator runs.
    sim.ClearWrites();
    fflush(writes_);
}

} // namespace devsim
