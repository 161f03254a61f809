// Blocked identifier ranges: the settings file and the locking at the CAN
// slot initialisation, on the manual clock.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include <platform/msgbox.h>

#include "cycle_fixture.h"
#include "driverx/blocked_ids.h"
#include "driverx/drvlog.h"

namespace fs = std::filesystem;

namespace {

// Checks how blocked identifier ranges are read from the settings file and then locked one
// identifier at a time when a CAN slot is initialised. The fixture puts RecordingLock in place of
// the card's lock call, so each attempt lands in g_calls with its channel, identifier and
// manual-clock tick. A test writes the settings file first, then initialises the slot and compares
// the log. g_calls and g_refuse are shared by the tests, so SetUp resets both.
struct LockCall {
    BYTE channel;
    DWORD id;
    uint32_t tick;
};
std::vector<LockCall> g_calls;
DWORD g_refuse = 0xFFFFFFFF; // this identifier is never locked

BOOL RecordingLock(BYTE channel, DWORD id) {
    // Logged before the verdict, so refused attempts are recorded too; the retry test measures its
    // times from them.
    g_calls.push_back({channel, id, tdx::TickCount()});
    return id != g_refuse;
}

class BlockedIds : public FrameTest {
protected:
    void SetUp() override {
        FrameTest::SetUp();
        g_calls.clear();
        g_refuse = 0xFFFFFFFF;
        can_vqb3::SetLockIdentifierForTest(RecordingLock);
        fs::create_directories(fs::path(settings_.Dir()) / "Driver"); // found without regard to case
    }
    void TearDown() override {
        // The hook is a process-wide setting: left in place, later tests would still lock through
        // the recorder.
        can_vqb3::SetLockIdentifierForTest(nullptr);
        FrameTest::TearDown();
    }
    fs::path File() const { return fs::path(settings_.Dir()) / "Driver" / "canvqb3.SET"; }
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // driver reads it. An existing file is replaced.
    void Write(const std::string& text) { std::ofstream(File()) << text; }
};

} // namespace

// The case without a file has to run first, because the second pass leaves its file behind.
TEST_F(BlockedIds, ReadFromTheSettingsFileWithoutWritingBack) {
    // No file, or a file without "Seite 2": row 1 0x5A0..0x7F0, zeros elsewhere; nothing written.
    for (const char* text : {static_cast<const char*>(nullptr), "[Seite 1]\r\nX=1\r\n"}) {
        if (text) Write(text);
        S_BLOCKEDIDRANGE table[kBlockedIdRanges];
        // Filled with 7 beforehand, so the zeros expected in rows 2 and up prove that the reader
        // wrote them.
        std::fill(std::begin(table), std::end(table), S_BLOCKEDIDRANGE{7, 7});
        ASSERT_EQ(drvx::ReadBlockedIdRanges(drvx::DriverSettingsFile(can_vqb3::kSettingsFile), table), 1);
        EXPECT_EQ(table[0].first, 0x5A0u);
        EXPECT_EQ(table[0].last, 0x7F0u);
        for (int i = 1; i < kBlockedIdRanges; ++i) EXPECT_TRUE(table[i].first == 0 && table[i].last == 0) << i;
        EXPECT_EQ(fs::exists(File()), text != nullptr);
        if (text) {
            std::ifstream in(File());
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), text);
        }
    }

    EXPECT_EQ(drvx::DriverSettingsFile(can_vqb3::kSettingsFile), File().string()); // found without regard to case
    // Keys count rows from 1, the table from 0: IDC_SPERR8 ends up in ranges[7]. The explicit
    // zeros in row 1 must win over the default 0x5A0..0x7F0.
    Write(
        "[Seite "
        "2]\r\nIDC_SPERR1_START=0x0\r\nIDC_SPERR1_ENDE=0x0\r\nIDC_SPERR8_START=0x7A\r\nIDC_SPERR8_ENDE=0x7FF\r\n");
    ASSERT_EQ(can_vqb3::LoadBlockedIdRanges(driver_), 1);
    const auto ranges = can_vqb3::BlockedIdRanges(driver_);
    EXPECT_EQ(ranges[0].first, 0u);
    EXPECT_EQ(ranges[0].last, 0u);
    EXPECT_EQ(ranges[7].first, 0x7Au);
    EXPECT_EQ(ranges[7].last, 0x7FFu);
    // Per instance: another instance has read nothing.
    drvx::Driver other;
    EXPECT_EQ(can_vqb3::BlockedIdRanges(other)[7].first, 0u);

    // A null table: FALSE and the file untouched.
    const auto before = fs::last_write_time(File());
    EXPECT_EQ(drvx::ReadBlockedIdRanges(drvx::DriverSettingsFile(can_vqb3::kSettingsFile), nullptr), 0);
    EXPECT_EQ(fs::last_write_time(File()), before);
}

TEST_F(BlockedIds, SlotInitialisationLocksEveryIdentifierOnce) {
    Write(
        "[Seite 2]\r\nIDC_SPERR1_START=0x5A0\r\nIDC_SPERR1_ENDE=0x5A3\r\n"
        "IDC_SPERR4_START=0x10\r\nIDC_SPERR4_ENDE=0x11\r\n");
    ASSERT_EQ(L7_Drv_InitDriverSlot("CAN_0", "125KBAUD"), 1);
    std::vector<DWORD> ids;
    for (const LockCall& c : g_calls) {
        EXPECT_EQ(c.channel, 0);
        ids.push_back(c.id);
    }
    // Both ends of a range are included: 0x5A0..0x5A3 gives four calls, 0x10..0x11 two. Rows go in
    // table order, not by identifier, and the empty rows between them add no call for identifier
    // 0.
    EXPECT_EQ(ids, (std::vector<DWORD>{0x5A0, 0x5A1, 0x5A2, 0x5A3, 0x10, 0x11}));
    // A serial slot locks nothing.
    g_calls.clear();
    L7_Drv_InitDriverSlot("NONE", "");
    EXPECT_TRUE(g_calls.empty());
}

TEST_F(BlockedIds, LockThatNeverAcceptsEndsTheLockingAfter500ms) {
    // Must exist before the slot is initialised, since the box is raised from there.
    tdx::MessageBoxRecorder boxes;
    Write(
        "[Seite 2]\r\nIDC_SPERR1_START=0x5A0\r\nIDC_SPERR1_ENDE=0x5A3\r\n"
        "IDC_SPERR2_START=0x10\r\nIDC_SPERR2_ENDE=0x11\r\n");
    g_refuse = 0x5A1;
    ASSERT_EQ(L7_Drv_InitDriverSlot("CAN_0", "125KBAUD"), 1); // still succeeds
    // Guards the accesses to g_calls[1] and g_calls[2] below.
    ASSERT_GE(g_calls.size(), 3u);
    EXPECT_EQ(g_calls[0].id, 0x5A0u);
    for (size_t i = 1; i < g_calls.size(); ++i)
        EXPECT_EQ(g_calls[i].id, 0x5A1u) << "no identifier after the refused one";
    // Retried every 10 ms until 500 ms have passed.
    const LockCall& first = g_calls[1];
    const LockCall& last = g_calls.back();
    // Ticks come from the manual clock, so the span is exact: a first refusal at tick t is
    // followed by one at t+10 and the last at t+500.
    EXPECT_EQ(last.tick - first.tick, 500u);
    EXPECT_EQ(g_calls[2].tick - first.tick, 10u);
    // The box comes on a thread of its own.
    for (int i = 0; i < 60000 && boxes.Boxes().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].text, "CAN/VQB-3 Karte konnte nicht gelockt werden!");
}
