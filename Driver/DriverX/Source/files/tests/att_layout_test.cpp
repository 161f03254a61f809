/*
 * Lays out attribute files in memory with BuildAttFile and checks that ReadAttHeader and
 * WalkAttTables give the contents back, for both byte orders and for addresses of 2 and 4 bytes.
 * Walk collects what the callbacks deliver into a Walked, which the tests compare with the entries
 * they put in. Shortened files must end the walk as truncated, and a callback can stop it early.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driverx/files/att_layout.h"

namespace {

using namespace drvx::files;

AttHeader Header(uint8_t addressingMode) {
    AttHeader h;
    h.fileName = "DEMO.ATT";
    h.processorName = "80167 V2.1";
    // Stays 1 whichever order a test uses, since building and reading take the byte order as a
    // separate argument.
    h.endianOrder = 1;
    // Four different bytes, so a read in the wrong order shows up.
    h.mvl = 0x11223344;
    h.targetProgramLen = 0x1000;
    h.maxTask = 7;
    h.comment = 0x00ABCDEF;
    h.commentSize = 0x0203;
    h.addressingMode = addressingMode;
    return h;
}

struct Walked {
    std::vector<std::string> modules;
    std::vector<AttSignal> signals;
    // Strings of their own, so comparing the names does not depend on the life of the file bytes.
    std::vector<std::string> signalNames;
};

AttWalkResult Walk(const std::vector<uint8_t>& file, const AttHeader& h, bool big, Walked& w, size_t stopAfter = 99) {
    AttWalk walk;
    walk.onModule = [&](const AttModule& m) {
        w.modules.emplace_back(m.name);
        return true;
    };
    walk.onSignal = [&](const AttSignal& s) {
        w.signals.push_back(s);
        w.signalNames.emplace_back(s.name);
        // The signal that reaches the limit is still recorded before false stops the walk: with
        // stopAfter 2, two signals are kept. The default lies above the counts used here.
        return w.signals.size() < stopAfter;
    };
    return WalkAttTables(file, h, big, walk);
}

// Both byte orders and both address widths give back what was laid out.
TEST(AttLayout, RoundTripInEveryOrderAndWidth) {
    const AttModuleEntry modules[] = {{"AND", 0x1234}, {"TIMER", 0xBEEF}};
    const AttSignalEntry signals[] = {{"M", 0xA000, 0xB000, 100, 8, 1}, {"DW", 0xC002, 0xD002, 3, 2, 0}};
    for (bool big : {false, true})
        for (uint8_t mode : {2, 4}) {
            SCOPED_TRACE(std::to_string(big) + "/" + std::to_string(mode));
            const AttHeader in = Header(mode);
            const auto file = BuildAttFile(in, modules, signals, big);
            const size_t w = mode == 2 ? 2 : 4;
            // Header, then per module its name with NUL and one address, then 4 closing bytes.
            // Each signal has its name with NUL, two addresses and 8 bytes for cnt, size and sub,
            // and 4 bytes close that table too. This makes 107 bytes for w = 2 and 119 for w = 4.
            EXPECT_EQ(file.size(), 56 + (4 + w) + (6 + w) + 4 + (2 + 2 * w + 8) + (3 + 2 * w + 8) + 4);
            AttHeader out;
            ASSERT_TRUE(ReadAttHeader(file, big, out));
            // Compares just the ten characters that were set, whatever the rest of the field
            // holds.
            EXPECT_EQ(out.processorName.substr(0, 10), "80167 V2.1");
            EXPECT_EQ(out.mvl, in.mvl);
            EXPECT_EQ(out.maxTask, 7);
            EXPECT_EQ(out.comment, 0x00ABCDEFu);
            EXPECT_EQ(out.commentSize, 0x0203);
            EXPECT_EQ(out.addressingMode, mode);
            Walked walked;
            ASSERT_EQ(Walk(file, out, big, walked), AttWalkResult::Complete);
            EXPECT_EQ(walked.modules, (std::vector<std::string>{"AND", "TIMER"}));
            ASSERT_EQ(walked.signals.size(), 2u);
            EXPECT_EQ(walked.signalNames[0], "M");
            EXPECT_EQ(walked.signals[0].ram, 0xA000u);
            EXPECT_EQ(walked.signals[0].rom, 0xB000u);
            EXPECT_EQ(walked.signals[0].cnt, 100u);
            EXPECT_EQ(walked.signals[0].size, 8);
            EXPECT_EQ(walked.signals[0].sub, 1);
            EXPECT_EQ(walked.signals[1].ram, 0xC002u);
        }
}

// Stored bytes in the given order: the same bytes read the other way differ.
TEST(AttLayout, ByteOrderIsTheCallers) {
    const auto file = BuildAttFile(Header(4), {}, {}, true);
    // First byte of mvl, behind 24 bytes of names and the endianOrder byte.
    EXPECT_EQ(file[25], 0x11);
    AttHeader h;
    ASSERT_TRUE(ReadAttHeader(file, false, h));
    EXPECT_EQ(h.mvl, 0x44332211u);
}

// Every cut of a valid file is truncated, never read past its end.
TEST(AttLayout, EveryCutIsTruncated) {
    const AttModuleEntry modules[] = {{"AND", 0x1234}};
    const AttSignalEntry signals[] = {{"M", 0xA000, 0xB000, 100, 8, 1}};
    const auto file = BuildAttFile(Header(4), modules, signals, false);
    AttHeader h;
    ASSERT_TRUE(ReadAttHeader(file, false, h));
    for (size_t n = 0; n < file.size(); ++n) {
        // A copy of its own, so that a read past the cut also leaves the buffer.
        const std::vector<uint8_t> cut(file.begin(), file.begin() + static_cast<long>(n));
        AttHeader hh;
        EXPECT_EQ(ReadAttHeader(cut, false, hh), n >= kAttHeaderSize) << n;
        Walked w;
        // h comes from the whole file, so the walk has a good header even where the cut is shorter
        // than one.
        EXPECT_EQ(Walk(cut, h, false, w), AttWalkResult::Truncated) << n;
    }
}

TEST(AttLayout, NameWithoutNulInsideIsTruncated) {
    AttHeader h = Header(4);
    auto file = BuildAttFile(h, {}, {}, false);
    // Keeps the bare header, so the letters added next stand where the module table begins and run
    // to the end of the data.
    file.resize(56);
    for (char c : std::string("ABCDEFGHIJ")) file.push_back(static_cast<uint8_t>(c));
    Walked w;
    EXPECT_EQ(Walk(file, h, false, w), AttWalkResult::Truncated);
}

TEST(AttLayout, CallbackStopsTheWalk) {
    const AttSignalEntry signals[] = {{"A", 1, 1, 1, 1, 0}, {"B", 2, 2, 1, 1, 0}, {"E", 3, 3, 1, 1, 0}};
    auto file = BuildAttFile(Header(4), {}, signals, false);
    file.resize(file.size() - 4); // no terminator: never reached after the stop
    Walked w;
    EXPECT_EQ(Walk(file, Header(4), false, w, 2), AttWalkResult::Stopped);
    EXPECT_EQ(w.signalNames, (std::vector<std::string>{"A", "B"}));
}

} // namespace
