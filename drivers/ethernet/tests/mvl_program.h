#pragma once
// A graphical program for a terminal, as the download tests hand it over: the
// terminal's attribute file and a .MVL file of segments.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <driverx/files/att_file.h>

namespace ethtest {

inline std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> out(n);
    for (size_t i = 0; i < n; ++i) out[i] = uint8_t(seed + i * 13 + (i >> 7));
    return out;
}

// A terminal's attribute file: LE4's tables moved into the terminal's areas,
// the program at 0x180000 (header at 0x18FF00), the parameters in the data
// area from 0x1A8000: B (16 bits), PW (4), PL (4), PT (2 × 18).
inline std::vector<uint8_t> TerminalAtt() {
    std::ifstream in(std::filesystem::path(TANDRIX_FIXTURES_DIR) / "att" / "LE4.ATT", std::ios::binary);
    const std::vector<uint8_t> le4{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    drvx::files::AttFile f;
    if (!drvx::files::ParseAttFile(le4, f)) return {};
    f.header.mvl = 0x180000;
    f.header.targetProgramLen = 0x10000;
    f.header.comment = 0x18FF00;
    for (auto& g : f.signals) {
        g.ram += 0x1A0000;
        g.rom += 0x1A0000;
    }
    return drvx::files::BuildAttFile(f.header, f.modules, f.signals, false);
}

struct Segment {
    uint32_t address;
    std::vector<uint8_t> data;
};
// 12-byte name, segment count, segments (address, length, data, 4 bytes); padded to `padTo`.
inline std::string MvlFile(const std::vector<Segment>& segments, size_t padTo = 0) {
    std::string f = "Kessel      ";
    auto put = [&](uint32_t v, int n) {
        for (int i = 0; i < n; ++i) f += char(v >> (8 * i));
    };
    put(uint32_t(segments.size()), 2);
    for (const Segment& g : segments) {
        put(g.address, 4);
        put(uint32_t(g.data.size()), 2);
        f.append(g.data.begin(), g.data.end());
        put(0, 4);
    }
    if (f.size() < padTo) f.resize(padTo, '\0');
    return f;
}

inline const std::vector<uint8_t> kCode = Pattern(64, 21);
// The code, B001/B003/B004 set, PW001 = 1234, PW002 = -5, PL001 = 100000, PT001 "Hallo Welt";
// a segment of two bytes at `extraAt` when given.
inline std::vector<Segment> Program(uint32_t extraAt = 0) {
    std::vector<uint8_t> text(20, 0);
    std::copy_n("Hallo Welt", 10, text.begin());
    std::vector<Segment> segments = {{0x180000, kCode},
                                     {0x1A8000, {1, 0, 1, 1}},
                                     {0x1A8102, {0xD2, 0x04, 0xFB, 0xFF}},
                                     {0x1A8204, {0xA0, 0x86, 0x01, 0x00}},
                                     {0x1A8312, text}};
    if (extraAt) segments.push_back({extraAt, {7, 7}});
    return segments;
}

} // namespace ethtest
