// The polling and transfer machines against a client double on a manual clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>

#include <driverx/files/history.h>
#include <platform/clock.h>
#include <platform/msgbox.h>
#include <tellmar/client_block.h>

#include "download/hexfile.h"
#include "download/machines.h"
#include "download/terminal_lines.h"
#include "download/texts.h"
#include "fake_client.h"
#include "test_util.h"

namespace {

using namespace dl;
using dltest::FakeClient;
using dltest::HexLine;
using dltest::TempDir;
using dltest::WriteText;
namespace fs = std::filesystem;

// The fake finds values by exact string comparison, so the padding counts: a blank more or less,
// even the one at the end of kTag, makes a read fail as if the module did not know the point.
const char* const kRunning = "0|Userware Running   |07";
const char* const kDerivative = "0|Modul-Derivat      |00";
const char* const kSerial = "0|Seriennummer       |112";
const char* const kStruct = "0|Userware Struktur  |15";
const char* const kFirmware = "0|FIRMWARE Epromstand|00";
const char* const kProcessor = "0|Prozessortyp Nummer|00";
const char* const kTag = "1|Adr=0001fe04            |Text ";
const char* const kDouble = "1|Adr=00008000            |Doppelw.p.";
const char* const kCrc = "0|Userware-CRC       |113";

class RecordingUi : public Ui {
public:
    std::vector<std::string> texts;
    unsigned lastPos = 0, lastRange = 0;
    void WaitText(const std::string& t) override {
        // Empty texts are dropped so that a test can compare the whole list with the messages it
        // expects.
        if (!t.empty()) texts.push_back(t);
    }
    void Progress(unsigned pos, unsigned range) override {
        lastPos = pos;
        lastRange = range;
    }
};

// One client double, one settings object and one message recorder serve all machines built within
// a test. What a machine or a case leaves in them is still there for the next, so loops over cases
// set or clear what they depend on.
class Machines : public ::testing::Test {
protected:
    void SetUp() override {
        // Waits run on this clock, so a timeout of more than an hour can be tested. It has to be
        // in place before a machine reads the time.
        tdx::SetClock(&clock_);
        clock_.SetAutoAdvance(true);
        app_.s.Driver = "DLTEST";
        app_.s.Slot = "CAN_0";
        // Together with the length this covers 0x10000 to 0x2FFFF, the 64 KB blocks 1 and 2. The
        // CRC tests build their files for this range.
        app_.s.UserwareBegin = 0x10000;
        app_.s.UserwareLength = 0x20000;
        ModuleAnswers();
    }
    // The clock is a member of the fixture, so the global pointer has to be taken back before the
    // fixture is destroyed.
    void TearDown() override { tdx::SetClock(nullptr); }

    void ModuleAnswers() { fake_.CpuModuleAnswers(); }

    // Runs ticks until the state is 30 after the first pass.
    void ToPolling(PollingMachine& m) {
        // Three ticks lead from 5 over 10 and 20 to 30; the fourth is the first pass in state 30,
        // which reads the module.
        for (int i = 0; i < 4; ++i) m.Tick();
    }

    // Turns the recorded boxes back into text ids by comparing the first 20 characters with the
    // default texts, so a text may differ after that. Empty default texts are skipped, since an
    // empty beginning would match any box. A box that fits no id is left out of the list; tests
    // that expect silence therefore look at the boxes themselves.
    std::vector<int> MessageIds() const {
        std::vector<int> ids;
        for (const auto& b : rec_.Boxes())
            for (int id = 10000; id < 10100; ++id)
                if (*DefaultText(id) && b.text.rfind(std::string(DefaultText(id)).substr(0, 20), 0) == 0) {
                    // The search ends at the lowest id that fits, so a box gives one id at most.
                    // Two texts with the same first 20 characters would both be reported as the
                    // lower one.
                    ids.push_back(id);
                    break;
                }
        return ids;
    }

    tdx::ManualClock clock_;
    tdx::MessageBoxRecorder rec_;
    FakeClient fake_;
    RecordingUi ui_;
    CDownloadApp app_;
    TempDir dir_;
};

TEST_F(Machines, PollingStatesAndAModuleThatAnswersFromTheFirstTick) {
    PollingMachine m(app_, fake_, ui_);
    std::vector<int> states{m.State()};
    for (int i = 0; i < 3; ++i) {
        m.Tick();
        states.push_back(m.State());
    }
    EXPECT_EQ(states, (std::vector<int>{5, 10, 20, 30}));
    // These points stay registered while the machine polls. The CRC test finds the same number at
    // its end, so whatever is registered for a single check has to be cleared again.
    EXPECT_EQ(fake_.live.size(), 10u);
    m.Tick();
    EXPECT_EQ(m.AnsweredBefore(), 1);
    const ViewModel& v = m.View();
    EXPECT_EQ(v.icon, 131);
    EXPECT_EQ(v.derivative, "C167CR");
    EXPECT_EQ(v.serial, "12345");
    // The fake holds the float 1.3; the view shows it with two decimals.
    EXPECT_EQ(v.firmwareVersion, "1.30");
    EXPECT_EQ(v.userwareLabel, "Demo");
    EXPECT_TRUE(app_.s.ExtendedInfo);
    EXPECT_TRUE(app_.s.HistorySupported);
    EXPECT_TRUE(v.Enabled(IDC_DOWNLOAD));
    EXPECT_TRUE(v.Enabled(IDC_HISTORY));
    EXPECT_TRUE(v.Enabled(IDM_COMPARE_DEVICE));
    // Only the running bit is read while nothing changes.
    const int reads = fake_.reads;
    m.Tick();
    m.Tick();
    // One successful read for each of the two ticks. The fake does not count failed reads, so this
    // number says nothing about those.
    EXPECT_EQ(fake_.reads, reads + 2);
    EXPECT_TRUE(rec_.Boxes().empty());
}

// The module's texts are in the system's code page; UTF-8 ones stay as they are.
TEST_F(Machines, ModuleTextsInTheCodePage) {
    // 0xFC becomes ü and 0x80 becomes the euro sign, as in Windows-1252; in Latin-1 0x80 would be
    // a control character. The derivative on the next line is already UTF-8 and must not be
    // converted a second time.
    fake_.SetText("6|szUserwareLabel    |00", "K\xFChlung \x80");
    fake_.SetText("0|Modul-Derivat      |00", "C167-für");
    PollingMachine m(app_, fake_, ui_);
    ToPolling(m);
    m.Tick();
    EXPECT_EQ(m.View().userwareLabel, "Kühlung €");
    EXPECT_EQ(m.View().derivative, "C167-für");
}

TEST_F(Machines, TheSameModuleNumberDoesNotRestartThePolling) {
    app_.s.Node = "N7";
    PollingMachine m(app_, fake_, ui_);
    ToPolling(m);
    ASSERT_EQ(m.State(), 30);
    const int registered = fake_.registered; // one start: the information points and the double word
    // The node is already N7, so nothing may be registered again, neither here nor on the next
    // tick.
    m.ChangeModuleNumber(7);
    EXPECT_EQ(m.State(), 30);
    m.Tick();
    EXPECT_EQ(fake_.registered, registered);
    m.ChangeModuleNumber(12); // the node keeps its letter
    EXPECT_EQ(app_.s.Node, "N12");
    EXPECT_EQ(m.State(), 5);
    ToPolling(m);
    // The restart registers the full set once more: the counter goes up by the same amount as at
    // the first start.
    EXPECT_EQ(fake_.registered, 2 * registered);
    // Still 1 and not 2, so the restart does not add to the value of the first connection.
    EXPECT_EQ(m.AnsweredBefore(), 1);
}

TEST_F(Machines, ASilentModuleShowsNoConnectionAndIsReadAgainWhenItReturns) {
    PollingMachine m(app_, fake_, ui_);
    ToPolling(m);
    // Only the reads fail now; the points stay registered. That is why a single tick is enough for
    // the values to disappear, and later a single tick for them to come back without a new start.
    fake_.answering = false;
    m.Tick();
    const ViewModel& v = m.View();
    EXPECT_EQ(v.icon, 130);
    EXPECT_EQ(v.toolTipId, T_NO_CONNECTION_TIP);
    EXPECT_EQ(v.statusTextId, 103);
    EXPECT_EQ(v.derivative, "");
    EXPECT_EQ(v.serial, "");
    EXPECT_FALSE(v.Enabled(IDC_DOWNLOAD));
    fake_.answering = true;
    m.Tick();
    EXPECT_EQ(m.View().derivative, "C167CR");
    EXPECT_EQ(m.View().icon, 131);
}

// The processor type may come a server cycle after the other information:
// it is waited for. A module that never gives it shows its other values.
TEST_F(Machines, AProcessorTypeThatComesLateIsWaitedFor) {
    // Three reads fail and the fourth gives the type. The test makes no more ticks than usual, so
    // the repeated reads have to happen inside a tick.
    fake_.late[kProcessor] = 3;
    PollingMachine late(app_, fake_, ui_);
    ToPolling(late);
    EXPECT_EQ(late.ProcessorType(), 2);
    EXPECT_EQ(late.View().serial, "12345");
    EXPECT_TRUE(late.View().Enabled(IDC_DOWNLOAD));
    EXPECT_EQ(late.CrcChecks(), 0); // no file chosen

    fake_.values.erase(kProcessor);
    PollingMachine never(app_, fake_, ui_);
    // The test does not sleep between the ticks, so the 5000 ms measured below are spent waiting
    // inside the machine. After that it goes on without the type: the other values are shown, but
    // the download stays disabled.
    const uint32_t start = tdx::TickCount();
    ToPolling(never);
    EXPECT_GE(tdx::TickCount() - start, 5000u);
    EXPECT_EQ(never.AnsweredBefore(), 1);
    EXPECT_EQ(never.View().derivative, "C167CR");
    EXPECT_EQ(never.View().statusTextId, T_NOT_C167);
    EXPECT_FALSE(never.View().Enabled(IDC_DOWNLOAD));
}

TEST_F(Machines, TerminalProcessorZeroCountsAsTwoAndAnotherTagLeavesHistoryOff) {
    app_.s.Device = "WREX_QZ1";
    // Has to follow the change of Device, because the device kind is worked out here. As a
    // terminal, the device is asked under the other point names set below.
    app_.s.UpdateDeviceKind();
    // Removes the answers under the CPU names. A machine that still asked for those would get
    // nothing, and the checks below would fail.
    fake_.values.clear();
    fake_.values["0|bSwitchUWRunning   |00"] = {1};
    fake_.SetText("0|szFirmwareLabel    |00", "QZ1 FW");
    fake_.SetU32("0|EE FabNumber       |00", 7);
    // A zero here stands for a module without extended information, which the status text at the
    // end reports.
    fake_.SetU32("0|psUserwareModul    |00", 0);
    fake_.SetFloat("0|nVersionOfFirmware |00", 2.0f);
    // The raw value 0 must come out as type 2, the type that allows the download; without that
    // step IDC_DOWNLOAD would stay disabled.
    fake_.values["0|nProcessorType     |00"] = {0};
    // History support depends on the content of the tag and not just on its being readable:
    // HistoryV1.0 turns it on in the first test, HistoryX leaves it off.
    fake_.SetText(kTag, "HistoryX");
    PollingMachine m(app_, fake_, ui_);
    ToPolling(m);
    EXPECT_EQ(m.ProcessorType(), 2);
    EXPECT_FALSE(app_.s.HistorySupported);
    EXPECT_FALSE(m.View().Enabled(IDC_HISTORY));
    EXPECT_TRUE(m.View().Enabled(IDC_DOWNLOAD));
    EXPECT_FALSE(m.View().Enabled(IDM_COMPARE_DEVICE)); // a terminal
    EXPECT_EQ(m.View().statusTextId, T_NO_EXTENDED);
}

TEST_F(Machines, NetworkAndRegistrationFailuresLeaveNoConnection) {
    // Without the network the machine still reaches state 30, but unconnected. The inner blocks
    // end one machine before the next starts, so the two do not mix their points or messages.
    fake_.networkOk = false;
    {
        PollingMachine m(app_, fake_, ui_);
        ToPolling(m);
        EXPECT_FALSE(m.Connected());
        EXPECT_EQ(m.State(), 30);
        EXPECT_EQ(m.View().icon, 130);
    }
    fake_.networkOk = true;
    // One refused point is enough to leave the machine unconnected. The points registered before
    // it must be given back as well, which the empty map at the end shows.
    fake_.refused.insert(kSerial);
    {
        PollingMachine m(app_, fake_, ui_);
        ToPolling(m);
        EXPECT_FALSE(m.Connected());
    }
    // One message for each failure, although each machine ran four ticks: polling on without a
    // connection must not repeat the box.
    EXPECT_EQ(MessageIds(), (std::vector<int>{T_NETWORK_FAILED, T_REGISTER_FAILED}));
    EXPECT_TRUE(fake_.live.empty());
}

TEST_F(Machines, CrcCheckColoursTheStatusAndRepeatsOnceWhenTheFileIsTouched) {
    const std::string file = dir_ / "user.hex";
    // The record of type 4 carries the upper half of the address, 0x0001, so the data record at
    // offset 0 lands at 0x10000, the start of the userware range. The explicit length 2 keeps the
    // leading zero byte in the string.
    WriteText(file, HexLine(4, 0, std::string("\x00\x01", 2)) + HexLine(0, 0, "userware") + HexLine(1, 0, ""));
    drvx::files::HexImage image(kImageBlocks);
    HexFile_Read(file, image);
    // The expected sum comes from the same function as the program's, so this test covers when the
    // check runs and how its result is shown. The last test of the file works the sum out
    // independently.
    const uint32_t sum = *UserwareCrcSum(image, 0x10000, 0x20000);
    fake_.SetU32(kCrc, sum);
    app_.s.UserwareFile = file;
    app_.s.UserwareExtension = ".HEX";
    PollingMachine m(app_, fake_, ui_);
    ToPolling(m);
    EXPECT_EQ(m.CrcChecks(), 1);
    EXPECT_TRUE(app_.s.CrcOk);
    EXPECT_EQ(m.View().statusTextId, T_CRC_OK);
    EXPECT_EQ(m.View().statusColor, kGreen);
    // Neither the file nor its time has changed, so the number of checks stays at 1.
    m.Tick();
    EXPECT_EQ(m.CrcChecks(), 1);

    fake_.SetU32(kCrc, sum + 1);
    // Leaves the access time alone and sets the modification time to 12345 seconds after the
    // epoch, far in the past. The check has to react to a different time, not just to a later one.
    struct timespec times[2] = {{0, UTIME_OMIT}, {12345, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    // Two ticks after the change but one more check: the new time is remembered after the first.
    m.Tick();
    m.Tick();
    EXPECT_EQ(m.CrcChecks(), 2);
    EXPECT_FALSE(app_.s.CrcOk);
    EXPECT_EQ(m.View().statusTextId, T_CRC_BAD);
    EXPECT_EQ(m.View().statusColor, kRed);
    // Only the information points stay registered.
    EXPECT_EQ(fake_.live.size(), 10u);
}

TEST_F(Machines, AutoDownloadIsRequestedOnceWhenTheModuleAnswers) {
    app_.s.AutoDownload = true;
    PollingMachine m(app_, fake_, ui_);
    ToPolling(m);
    EXPECT_TRUE(m.TakeAutoDownloadRequest());
    // The module goes on answering, but once the request has been taken a further pass must not
    // raise it again, or the download would start over and over.
    m.Tick();
    EXPECT_FALSE(m.TakeAutoDownloadRequest());
}

TEST_F(Machines, ComparisonRunsThroughStatesFiftyToSeventy) {
    const std::string file = dir_ / "c.hex";
    WriteText(file, HexLine(1, 0, ""));
    PollingMachine m(app_, fake_, ui_);
    ToPolling(m);
    // The states are noted after each tick. The first tick writes and gives 60, the next two read
    // 1 and stay, the fourth reads 2 and gives 70, the fifth returns to 30, and the sixth shows
    // that it stays there.
    fake_.writeStates = {1, 1, 2};
    m.StartCompare(file);
    std::vector<int> states;
    for (int i = 0; i < 6; ++i) {
        m.Tick();
        states.push_back(m.State());
    }
    EXPECT_EQ(states, (std::vector<int>{60, 60, 60, 70, 30, 30}));
    ASSERT_EQ(fake_.handlePoints.size(), 1u);
    EXPECT_EQ(fake_.handlePoints[0].flags, 0x08u);
    EXPECT_EQ(fake_.handlePoints[0].mode, kAddressModeDownload);
    // The path is expected in absolute form, whatever form StartCompare was given.
    EXPECT_EQ(fake_.handlePoints[0].written, fs::absolute(file).string());
    const std::vector<int> ids = MessageIds();
    EXPECT_NE(std::find(ids.begin(), ids.end(), int(T_COMPARE_EQUAL)), ids.end());
}

// The comparison ends with the verdict: equal only when the driver's service succeeded.
TEST_F(Machines, ComparisonShowsItsVerdict) {
    const std::string file = dir_ / "c.hex";
    WriteText(file, HexLine(1, 0, ""));
    struct Case {
        uint16_t end;
        int shown, notShown;
    } cases[] = {{2, T_COMPARE_EQUAL, T_COMPARE_DIFFERENT}, {0, T_COMPARE_DIFFERENT, T_COMPARE_EQUAL}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.end);
        // Each case must see its own boxes only, since the check below also asks that the opposite
        // verdict is absent.
        rec_.Clear();
        PollingMachine m(app_, fake_, ui_);
        ToPolling(m);
        fake_.writeStates = {1, c.end};
        m.StartCompare(file);
        // Enough for the shorter sequence: 60, 60, 70, 30 and one more tick in 30.
        for (int i = 0; i < 5; ++i) m.Tick();
        const std::vector<int> ids = MessageIds();
        EXPECT_NE(std::find(ids.begin(), ids.end(), c.shown), ids.end());
        EXPECT_EQ(std::find(ids.begin(), ids.end(), c.notShown), ids.end());
    }
}

// Runs a job to its end, one tick per 500 ms of the clock; the ticks it took.
int RunJob(TransferJob& job) {
    int ticks = 0;
    // The limit keeps a job that does not end from hanging the test. It is far above what the
    // longest case needs: 6000000 ms at 500 ms a tick are about 12000 ticks.
    while (!job.Finished() && ticks < 100000) {
        job.Tick();
        ++ticks;
        // The clock moves after the last tick too, so times measured around this function include
        // that step.
        tdx::SleepMs(500);
    }
    return ticks;
}

TEST_F(Machines, TransferFlagsOfEachKind) {
    const std::string hex = dir_ / "u.hex";
    WriteText(hex, HexLine(0, 0, "\x01") + HexLine(1, 0, ""));
    struct Case {
        const char* device;
        TransferKind kind;
        uint32_t begin, length;
        uint32_t flags;
    };
    // The upload flags are 0x80 plus one bit for each block read. Inside the first 64 KB a block
    // is 16 KB and the bits start at 8: 0x4000 to 0xBFFF is blocks 1 and 2, bits 9 and 10, 0x600.
    // Otherwise a block is 64 KB and the bits start at 12: 0x20000 to 0x3FFFF is blocks 2 and 3,
    // bits 14 and 15, 0xC000.
    const Case cases[] = {
        {"CAN_KRAX", TransferKind::UserwareDownload, 0x10000, 0x90000, 0x07},
        {"WREX_KM3", TransferKind::UserwareDownload, 0, 0x80000, 0x27},
        {"CAN_KRAX", TransferKind::FirmwareDownload, 0x10000, 0x90000, 0x27},
        {"CAN_KRAX", TransferKind::UserwareUpload, 0x4000, 0x8000, 0x680},
        {"CAN_KRAX", TransferKind::UserwareUpload, 0x20000, 0x20000, 0xC080},
        {"CAN_KRAX", TransferKind::UserwareUpload, 0, 0x20000, 0x3080},
    };
    for (const Case& c : cases) {
        app_.s.Device = c.device;
        app_.s.UpdateDeviceKind();
        app_.s.UserwareBegin = c.begin;
        app_.s.UserwareLength = c.length;
        TransferRequest r;
        r.kind = c.kind;
        r.file = c.kind == TransferKind::UserwareUpload ? dir_ / "up.hex" : hex;
        // A userware download does not start without a user name.
        r.userName = "test";
        // Plays the driver's part of an upload, which is to create the file. For a download
        // nothing is written, so the source file stays as it is.
        fake_.onWrite = [&](const dltest::Point& p) {
            if (c.kind == TransferKind::UserwareUpload) WriteText(p.written, "image");
        };
        TransferJob job(app_, fake_, ui_, r);
        ASSERT_TRUE(job.Start()) << c.flags;
        RunJob(job);
        EXPECT_EQ(job.Result(), tdx::IDOK) << c.flags;
        ASSERT_FALSE(fake_.handlePoints.empty());
        // The list grows over the cases; the last entry belongs to the job that has just ended.
        EXPECT_EQ(fake_.handlePoints.back().flags, c.flags);
        EXPECT_TRUE(fake_.live.empty());
        // A file left here would let the next upload case succeed even if nothing had been written
        // for it.
        fs::remove(dir_ / "up.hex");
    }
    EXPECT_TRUE(rec_.Boxes().empty());
}

TEST_F(Machines, RefusedMasksStartNothing) {
    // The first range ends at 0x110000, past the first megabyte. The second runs from 0x8000 to
    // 0x13FFF, across the 64 KB border, without starting on a 64 KB block. The third is 0x2000
    // long, half of the smallest block of 0x4000.
    for (auto [begin, length] : {std::pair{0xF0000u, 0x20000u}, {0x8000u, 0xC000u}, {0u, 0x2000u}}) {
        app_.s.UserwareBegin = begin;
        app_.s.UserwareLength = length;
        TransferRequest r;
        r.kind = TransferKind::UserwareUpload;
        r.file = dir_ / "up.hex";
        TransferJob job(app_, fake_, ui_, r);
        EXPECT_FALSE(job.Start());
    }
    // The range is checked before the first point is registered, so a refusal leaves nothing to
    // clean up.
    EXPECT_EQ(fake_.registered, 0);
    EXPECT_EQ(MessageIds(), (std::vector<int>{T_MASK_REFUSED, T_MASK_REFUSED, T_MASK_REFUSED}));
}

TEST_F(Machines, WriteStatesTimeoutAndClearFailure) {
    const std::string hex = dir_ / "u.hex";
    WriteText(hex, HexLine(0, 0, "\x01") + HexLine(1, 0, ""));
    struct Case {
        std::deque<uint16_t> states;
        bool clearFails;
        int result;
        std::vector<int> messages;
        uint16_t error = 7; // of the calls that fail
    };
    // States 1 and 3 keep the job waiting, 2 ends it with success, 0 and 4 end it as cancelled. A
    // single 1 is repeated by the fake until the timeout. A failed clear is reported but does not
    // turn a finished transfer into a failure.
    const Case cases[] = {
        {{1, 3, 3, 1, 2}, false, tdx::IDOK, {}},
        {{1, 4}, false, tdx::IDCANCEL, {}},
        {{0}, false, tdx::IDCANCEL, {}},
        {{1}, false, tdx::IDCANCEL, {T_TIMEOUT_DOWNLOAD}},
        {{2}, true, tdx::IDOK, {T_CLEAR_FAILED}},
        // The server has ended (3): it freed the point, nothing to tell.
        {{1, 0}, true, tdx::IDCANCEL, {}, tellmar::ERR_INIT_NO_SHAREDMEM},
    };
    for (const Case& c : cases) {
        rec_.Clear();
        fake_.writeStates = c.states;
        fake_.clearFails = c.clearFails;
        fake_.lastError = c.error;
        TransferRequest r;
        // A firmware download starts without a user name and reads no history, so the cases see
        // nothing but the write states.
        r.kind = TransferKind::FirmwareDownload;
        r.file = hex;
        TransferJob job(app_, fake_, ui_, r);
        ASSERT_TRUE(job.Start());
        const uint32_t t0 = tdx::TickCount();
        RunJob(job);
        EXPECT_EQ(job.Result(), c.result);
        EXPECT_EQ(MessageIds(), c.messages);
        if (c.messages == std::vector<int>{T_TIMEOUT_DOWNLOAD}) {
            // 6000000 ms are 100 minutes on the manual clock.
            EXPECT_GT(tdx::TickCount() - t0, 6000000u);
        }
        // The fake drops the point even when it reports a failed clear, so this shows that the
        // clear was called, not that it succeeded.
        EXPECT_TRUE(fake_.live.empty());
    }
}

TEST_F(Machines, CancelCountsBeforeStateTenOnly) {
    const std::string hex = dir_ / "u.hex";
    WriteText(hex, HexLine(0, 0, "\x01") + HexLine(1, 0, ""));
    TransferRequest r;
    r.kind = TransferKind::FirmwareDownload;
    r.file = hex;
    {
        TransferJob job(app_, fake_, ui_, r);
        ASSERT_TRUE(job.Start());
        // Cancelled before the first tick, the job must end without having registered a point.
        job.Cancel();
        RunJob(job);
        EXPECT_EQ(job.Result(), tdx::IDCANCEL);
        EXPECT_EQ(fake_.registered, 0);
    }
    {
        fake_.writeStates = {1, 2};
        TransferJob job(app_, fake_, ui_, r);
        ASSERT_TRUE(job.Start());
        job.Tick(); // 5
        job.Tick(); // 10: the handle is written
        // The driver already has the order at this point, so the cancel is ignored and the job
        // follows the write states 1 and 2 to success.
        job.Cancel();
        RunJob(job);
        EXPECT_EQ(job.Result(), tdx::IDOK);
    }
}

// The terminal's lines of a transfer, polled every 500 ms of the clock: a
// state that comes within the second of the line before is shown all the
// same, and the last line names the last state.
TEST_F(Machines, TerminalLinesEndWithTheLastWriteState) {
    // The lambda below holds this request by reference, so the change of kind further down applies
    // to its later runs.
    TransferRequest r;
    r.kind = TransferKind::FirmwareDownload;
    r.file = dir_ / "u.hex";
    r.userName = "test";
    WriteText(r.file, HexLine(0, 0, "\x01") + HexLine(1, 0, ""));
    // What the terminal prints of the transfer, to its end.
    const auto printed = [&](std::deque<uint16_t> states, bool tty) {
        // The stream sets the buffer and its size when it is flushed or closed. The text may
        // therefore be read only after fclose, and the buffer has to be freed by the caller.
        char* text = nullptr;
        size_t size = 0;
        FILE* out = open_memstream(&text, &size);
        EXPECT_NE(out, nullptr);
        {
            // Lives in an inner block so that it is gone before the stream it prints to is closed.
            TerminalLines lines(out, tty, "write state");
            struct LinesUi : Ui {
                TerminalLines& lines;
                explicit LinesUi(TerminalLines& l) : lines(l) {}
                void WaitText(const std::string& t) override { lines.WaitText(t); }
                void Progress(unsigned pos, unsigned range) override { lines.Progress(pos, range); }
                void TransferPoll(uint32_t ms, uint16_t state) override { lines.TransferPoll(ms, state); }
            } ui(lines);
            fake_.writeStates = states;
            TransferJob job(app_, fake_, ui, r);
            EXPECT_TRUE(job.Start());
            RunJob(job);
            EXPECT_EQ(job.Result(), states.back() == 2 ? tdx::IDOK : tdx::IDCANCEL);
            // Ends the line still open on a terminal, where a line begins with a carriage return
            // and has no newline; this gives the single newline at the end of the expected text.
            lines.EndLine();
            EXPECT_EQ(lines.LastState(), states.back());
        }
        std::fclose(out);
        std::string all(text, size);
        std::free(text);
        return all;
    };
    // The times fit polls at 500, 1000, 1500 ms and so on, cut to whole seconds. {1, 1, 2} gives 0
    // s, 1 s, and 1 s again because the state has changed. In the second case the polls at 1500
    // and 2500 ms repeat both second and state and print nothing.
    struct Case {
        std::deque<uint16_t> states;
        bool tty;
        std::string printed;
    } const cases[] = {
        {{1, 1, 2}, false, "0 s, write state 1\n1 s, write state 1\n1 s, write state 2\n"},
        {{1, 1, 1, 1, 1, 4}, false, "0 s, write state 1\n1 s, write state 1\n2 s, write state 1\n3 s, write state 4\n"},
        {{1, 1, 1, 2}, true, "\r0 s, write state 1   \r1 s, write state 1   \r2 s, write state 2   \n"},
    };
    for (const Case& c : cases) EXPECT_EQ(printed(c.states, c.tty), c.printed);

    // A userware download sets its running text before and after the
    // history; the terminal prints it once.
    r.kind = TransferKind::UserwareDownload;
    // The count runs from 0 to 32, which is eight entries of four values: 33 lines in a file, or
    // one line on a terminal that is overwritten 32 times and then ended.
    const auto history = [](bool tty) {
        std::string lines = "Historie wird gelesen...\n";
        for (int i = 0; i <= 32; ++i) lines += (tty ? "\r" : "") + std::to_string(i) + "/32" + (tty ? "" : "\n");
        return tty ? lines + "\n" : lines;
    };
    const struct HistoryCase {
        bool history, tty;
        std::string printed;
    } historyCases[] = {
        {false, false, "Download wird durchgeführt...\n0 s, write state 1\n1 s, write state 2\n"},
        {true, false, "Download wird durchgeführt...\n" + history(false) + "0 s, write state 1\n1 s, write state 2\n"},
        {true, true,
         "Download wird durchgeführt...\n" + history(true) + "\r0 s, write state 1   \r1 s, write state 2   \n"},
    };
    // The base has to match the addresses that EmptyHistory fills; the first date is expected 0x10
    // above it.
    app_.s.HistoryBase = 0x1FE00;
    fake_.EmptyHistory();
    for (const HistoryCase& c : historyCases) {
        app_.s.HistorySupported = c.history;
        EXPECT_EQ(printed({1, 2}, c.tty), c.printed);
    }
}

TEST_F(Machines, UploadWithoutAFileIsAFailure) {
    TransferRequest r;
    r.kind = TransferKind::UserwareUpload;
    r.file = dir_ / "none.hex";
    TransferJob job(app_, fake_, ui_, r);
    // The fake's write state is 2, success, but no callback creates the file. The job must look
    // for the file itself and not rely on the state alone.
    ASSERT_TRUE(job.Start());
    RunJob(job);
    EXPECT_EQ(job.Result(), tdx::IDCANCEL);
    EXPECT_EQ(MessageIds(), std::vector<int>{T_UPLOAD_NO_FILE});
}

TEST_F(Machines, AreaUploadsRunInOrderWithTheirPauses) {
    app_.s.IecCodeBegin = 0xA0000;
    app_.s.IecCodeLength = 0x10000;
    app_.s.IecDataBegin = 0xC0000;
    app_.s.IecDataLength = 0x10000;
    app_.s.ResourceBegin = 0xD0000;
    app_.s.ResourceLength = 0x20000;
    struct Write {
        uint32_t flags, tick;
    };
    for (bool secondFails : {false, true}) {
        std::vector<Write> writes;
        fake_.handlePoints.clear();
        // Notes flags and time of each write and creates the area's file, except for the second
        // write of the second round. The missing file has to stop the job there, so that the third
        // area is not started.
        fake_.onWrite = [&](const dltest::Point& p) {
            writes.push_back({p.flags, tdx::TickCount()});
            if (!(secondFails && writes.size() == 2)) WriteText(p.written, "area");
        };
        TransferRequest r;
        r.kind = TransferKind::AreaUpload;
        r.areas = {true, true, true};
        r.areaFiles = {dir_ / "iec_code.bin", dir_ / "iec_data.bin", dir_ / "resource.res"};
        TransferJob job(app_, fake_, ui_, r);
        ASSERT_TRUE(job.Start());
        RunJob(job);
        if (!secondFails) {
            ASSERT_EQ(writes.size(), 3u);
            // Same rule as for the userware upload, one bit from 12 on for each 64 KB block:
            // 0xA0000 is block 10, bit 22. The resource area from 0xD0000 covers blocks 13 and 14,
            // bits 25 and 26, which gives 0x6000000 plus 0x80.
            EXPECT_EQ(writes[0].flags, 0x400080u);
            EXPECT_EQ(writes[1].flags, 0x1000080u);
            EXPECT_EQ(writes[2].flags, 0x6000080u);
            // ticks 20, 30 (clear, 2000 ms, 2000 ms), 5 and 10, 500 ms apart
            EXPECT_EQ(writes[1].tick - writes[0].tick, 4 * 500u + 4000u);
            EXPECT_EQ(job.Result(), tdx::IDOK);
        } else {
            EXPECT_EQ(writes.size(), 2u);
            EXPECT_EQ(job.Result(), tdx::IDCANCEL);
        }
        EXPECT_TRUE(fake_.live.empty());
        // Without this the files of the first round would still be there in the second, and the
        // write that creates none would pass as a success.
        for (auto& f : r.areaFiles) fs::remove(f);
        rec_.Clear();
    }
}

TEST_F(Machines, UserwareDownloadWritesTheHistoryFileBesideTheFile) {
    // The name has two dots on purpose: only the last extension may be replaced, which gives
    // prog.rev2.DDF.
    const std::string hex = dir_ / "prog.rev2.hex";
    WriteText(hex, HexLine(0, 0, "\x01") + HexLine(1, 0, ""));
    app_.s.HistorySupported = true;
    app_.s.ExtendedInfo = false;
    app_.s.HistoryBase = 0x1FE00;
    // Each of the module's entries gets its own year, user and comment, so the checks below can
    // tell which entry ended up where.
    for (int i = 0; i < 8; ++i) {
        char a[64];
        std::snprintf(a, sizeof a, "1|Adr=%08x       |Datum", 0x1FE10 + 4 * i);
        fake_.SetU32(a, drvx::files::PackHistoryDate(2000 + unsigned(i), 1, 1));
        std::snprintf(a, sizeof a, "1|Adr=%08x       |Zeit", 0x1FE30 + 4 * i);
        fake_.SetU32(a, 0);
        std::snprintf(a, sizeof a, "1|Adr=%08x       |Text", 0x1FE50 + 20 * i);
        fake_.SetText(a, "user" + std::to_string(i));
        std::snprintf(a, sizeof a, "1|Adr=%08x       |Text", 0x1FEF0 + 20 * i);
        fake_.SetText(a, "c" + std::to_string(i));
    }
    // The module keeps its texts in its code page.
    fake_.SetText("1|Adr=0001fe64       |Text", "M\xFCller \x80");
    // This address is 0x1FEF0 + 20, the comment of entry 1. The last letter is written as \x65
    // because a plain e after \xDF would be read as a further hex digit of that escape.
    fake_.SetText("1|Adr=0001ff04       |Text", "Gr\xF6\xDF\x65"); // "Größe"
    std::string seenAtWrite;
    // Reads the history file at the moment of the write, which shows that it is complete before
    // the transfer begins. Looking afterwards would not show the order.
    fake_.onWrite = [&](const dltest::Point&) { seenAtWrite = dltest::ReadText(dir_ / "prog.rev2.DDF"); };
    TransferRequest r;
    r.kind = TransferKind::UserwareDownload;
    r.file = hex;
    r.userName = "test";
    r.comment = "new";
    r.historyDate = drvx::files::PackHistoryDate(2005, 3, 7);
    r.historyTime = drvx::files::PackHistoryTime(14, 5, 9);
    TransferJob job(app_, fake_, ui_, r);
    ASSERT_TRUE(job.Start());
    RunJob(job);
    EXPECT_EQ(job.Result(), tdx::IDOK);
    // Eight entries of four values have been read.
    EXPECT_EQ(ui_.lastPos, 32u);
    EXPECT_EQ(ui_.lastRange, 32u);
    drvx::files::DownloadHistory h;
    ASSERT_TRUE(drvx::files::ReadHistoryFile(dir_ / "prog.rev2.DDF", h)); // stays: no extended information
    EXPECT_EQ(h.user[0], "test");
    // Day, month and year from the top byte down: 7 * 2^24 + 3 * 2^16 + 2005 = 117639125.
    EXPECT_EQ(h.date[0], 117639125u);
    // Second, minute and hour in the same way: 9 * 65536 + 5 * 256 + 14 = 591118.
    EXPECT_EQ(h.time[0], 591118u);
    // The new download takes place 0 and the module's entries move down by one. Its entry 1 is
    // therefore found at 2 and its entry 6 at 7, while entry 7 drops out, so the file still has
    // eight.
    EXPECT_EQ(h.user[1], "user0");
    EXPECT_EQ(h.user[2], "Müller €");
    EXPECT_EQ(h.comment[2], "Größe");
    EXPECT_EQ(h.user[7], "user6");
    EXPECT_FALSE(fs::exists(dir_ / "prog.rev2.DDF.lock"));
    EXPECT_EQ(h.date[7], drvx::files::PackHistoryDate(2006, 1, 1));
    // The eighth section was already in the file when the driver received its order.
    EXPECT_NE(seenAtWrite.find("[Download History 8]"), std::string::npos);
    EXPECT_TRUE(fake_.live.empty());

    // With extended information the file goes again after the transfer.
    app_.s.ExtendedInfo = true;
    TransferJob again(app_, fake_, ui_, r);
    ASSERT_TRUE(again.Start());
    RunJob(again);
    EXPECT_FALSE(fs::exists(dir_ / "prog.rev2.DDF"));

    // Without history support: no reads, and only the first section.
    app_.s.HistorySupported = false;
    app_.s.ExtendedInfo = false;
    const int registered = fake_.registered;
    TransferJob plain(app_, fake_, ui_, r);
    ASSERT_TRUE(plain.Start());
    RunJob(plain);
    EXPECT_EQ(plain.Result(), tdx::IDOK);
    EXPECT_EQ(fake_.registered, registered + 1); // the handle point only
    EXPECT_NE(seenAtWrite.find("[Download History 1]"), std::string::npos) << seenAtWrite;
    EXPECT_EQ(seenAtWrite.find("[Download History 2]"), std::string::npos) << seenAtWrite;
}

TEST_F(Machines, UserwareDownloadChecksAndFilesWithoutHistory) {
    const std::string bin = dir_ / "IEC_DATA.BIN";
    WriteText(bin, "data");
    // The folder name has a dot and the file name has none. A search for the extension over the
    // whole path would cut at the folder and give dir.DDF.
    WriteText(dir_ / "dir.v2/prog", "x");
    // The fake holds no history values in this test, so a download that tried to read them would
    // fail. The .BIN case passes because it does not try.
    app_.s.HistorySupported = true;
    struct Case {
        std::string file, user;
        int message;
    };
    const Case cases[] = {
        {bin, "", T_NAME_REQUIRED},
        {"", "u", T_FILE_REQUIRED},
        {dir_ / "missing.hex", "u", T_FILE_NOT_OPENED},
    };
    for (const Case& c : cases) {
        rec_.Clear();
        TransferRequest r;
        r.file = c.file;
        r.userName = c.user;
        TransferJob job(app_, fake_, ui_, r);
        EXPECT_FALSE(job.Start()) << c.file;
        EXPECT_EQ(MessageIds(), std::vector<int>{c.message}) << c.file;
    }
    // The three refusals come before the first registration. The count of 1 after the next job is
    // therefore that job's handle point alone.
    EXPECT_EQ(fake_.registered, 0);

    // A .BIN file: no history read, no history file.
    TransferRequest r;
    r.file = bin;
    r.userName = "u";
    TransferJob job(app_, fake_, ui_, r);
    ASSERT_TRUE(job.Start());
    RunJob(job);
    EXPECT_EQ(job.Result(), tdx::IDOK);
    EXPECT_EQ(fake_.registered, 1);
    EXPECT_FALSE(fs::exists(dir_ / "IEC_DATA.DDF"));

    // A file without an extension goes to the driver; its history file is the path with ".DDF" appended.
    app_.s.HistorySupported = false;
    app_.s.ExtendedInfo = false;
    r.file = dir_ / "dir.v2/prog";
    TransferJob plain(app_, fake_, ui_, r);
    ASSERT_TRUE(plain.Start());
    RunJob(plain);
    EXPECT_TRUE(fs::exists(dir_ / "dir.v2/prog.DDF"));
    EXPECT_FALSE(fs::exists(dir_ / "dir.DDF"));
}

TEST_F(Machines, HistoryReadFailureStopsTheDownload) {
    const std::string hex = dir_ / "p.hex";
    WriteText(hex, HexLine(0, 0, "\x01") + HexLine(1, 0, ""));
    app_.s.HistorySupported = true;
    // The base is set but the fake has no values there, so the history reads fail until the job
    // gives up.
    app_.s.HistoryBase = 0x1FE00;
    TransferRequest r;
    r.file = hex;
    r.userName = "u";
    TransferJob job(app_, fake_, ui_, r);
    ASSERT_TRUE(job.Start());
    const uint32_t t0 = tdx::TickCount();
    RunJob(job);
    EXPECT_EQ(job.Result(), tdx::IDCANCEL);
    // The job must keep trying for at least 10 seconds before it reports the failure. The download
    // itself is then not started, and no history file is left behind.
    EXPECT_GE(tdx::TickCount() - t0, 10000u);
    EXPECT_EQ(MessageIds(), std::vector<int>{T_HISTORY_READ_FAILED_DL});
    EXPECT_TRUE(fake_.live.empty());
    EXPECT_FALSE(fs::exists(dir_ / "p.DDF"));
}

TEST_F(Machines, ScanStatesAndTheEscapeOnEveryEnd) {
    const std::string file = dir_ / "SCAN.OUT";
    // An old result must not pass for the new one, so the first tick has to delete it, before the
    // scan starts.
    WriteText(file, "stale");
    fake_.progress = {"Scanning M1", "Scanning M2"};
    {
        ScanJob job(app_, fake_, ui_, file);
        std::vector<int> states;
        while (!job.Finished()) {
            job.Tick();
            states.push_back(job.State());
            if (states.size() == 1) {
                EXPECT_FALSE(fs::exists(file));
            }
        }
        // The first tick deletes the file and gives 20, the second starts the scan and gives 30,
        // the next two show one text each, and the fifth reads the end text and finishes with 0.
        // That end text is not shown to the user.
        EXPECT_EQ(states, (std::vector<int>{20, 30, 30, 30, 0}));
        EXPECT_EQ(job.Result(), tdx::IDOK);
        EXPECT_EQ(fake_.scanFile, file);
        EXPECT_EQ(ui_.texts, (std::vector<std::string>{"Scanning M1", "Scanning M2"}));
    }
    EXPECT_EQ(fake_.escapes, 1);
    {
        fake_.progress = {"Scanning"};
        ScanJob job(app_, fake_, ui_, file);
        job.Tick();
        job.Tick();
        job.Tick();
        // Cancelled in the middle of the scan, the job has its result at once, without a further
        // tick.
        job.Cancel();
        EXPECT_EQ(job.Result(), tdx::IDCANCEL);
    }
    EXPECT_EQ(fake_.escapes, 2);
    fake_.scanStarts = false;
    {
        ScanJob job(app_, fake_, ui_, file);
        // The second tick asks for the start and is refused. The escape is still sent, so the
        // count below goes up for this end as well.
        job.Tick();
        job.Tick();
        EXPECT_EQ(job.Result(), tdx::IDCANCEL);
    }
    EXPECT_EQ(fake_.escapes, 3);
    EXPECT_EQ(MessageIds(), std::vector<int>{T_SCAN_NOT_STARTED});
}

TEST(ScanFilePlace, TheRuntimeFolder) {
    dltest::TempDir dir;
    fs::permissions(dir.Path(), fs::perms::owner_all, fs::perm_options::replace);
    setenv("TANDRIX_RUNTIME_DIR", dir.Path().c_str(), 1);
    EXPECT_EQ(ScanResultPath(), (dir.Path() / "SCAN.OUT").string());
    // The environment belongs to the whole process, so the variable would otherwise carry over
    // into the tests that run later.
    unsetenv("TANDRIX_RUNTIME_DIR");
}

// The CRC check against a sum worked out here by the rule of the check:
// CRC-16/KERMIT, bit by bit, over the first 65535 bytes of each 64 KB block
// of the userware range of an image erased to 0xFF, summed in 32 bits. The
// module holding that sum is green; the sum of whole blocks, or of one block
// more, is red.
TEST_F(Machines, CrcCheckComparesTheSumOfTheBlocksOfTheUserwareRange) {
    // Works from the lowest bit up, starting at 0; 0x8408 is the polynomial 0x1021 with its bits
    // reversed.
    auto kermit = [](const std::vector<uint8_t>& bytes, size_t from, size_t count) {
        uint16_t crc = 0;
        for (size_t i = from; i < from + count; ++i) {
            crc ^= bytes[i];
            for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? uint16_t((crc >> 1) ^ 0x8408) : uint16_t(crc >> 1);
        }
        return crc;
    };
    // 0x2189 is the known check value of this CRC for the digits 1 to 9. It proves the helper
    // before the program is measured against it.
    ASSERT_EQ(kermit({'1', '2', '3', '4', '5', '6', '7', '8', '9'}, 0, 9), 0x2189);

    // Bytes in blocks 1 and 2 (the range 0x10000 + 0x20000), the last byte of
    // block 1, and a byte of block 3 behind the range.
    struct Piece {
        uint32_t at;
        std::string bytes;
    };
    // The piece at 0x1FFFE puts 0x12 on the last byte that is summed and 0x34 on 0x1FFFF, the one
    // left out. The piece at 0x30000 lies just behind the range and must not count.
    const Piece pieces[] = {
        {0x10000, "userware"}, {0x1FFFE, std::string("\x12\x34", 2)}, {0x20100, "second block"}, {0x30000, "behind"}};
    std::string hex;
    std::vector<uint8_t> memory(0x40000, 0xFF);
    for (const Piece& p : pieces) {
        // Each piece gets its own record for the upper address half: 0x1FFFE becomes 0x0001 and
        // offset 0xFFFE, and its two bytes end exactly at the 64 KB border.
        hex += HexLine(4, 0, std::string{char(0), char(p.at >> 16)}) + HexLine(0, p.at & 0xFFFF, p.bytes);
        std::copy(p.bytes.begin(), p.bytes.end(), memory.begin() + p.at);
    }
    const std::string file = dir_ / "range.hex";
    WriteText(file, hex + HexLine(1, 0, ""));

    const uint32_t sum = uint32_t(kermit(memory, 0x10000, 0xFFFF)) + kermit(memory, 0x20000, 0xFFFF);
    const uint32_t wholeBlocks = uint32_t(kermit(memory, 0x10000, 0x10000)) + kermit(memory, 0x20000, 0x10000);
    const uint32_t oneMore = sum + kermit(memory, 0x30000, 0xFFFF);
    // If the two sums were equal, the red case for whole blocks could not tell the two ways of
    // counting apart.
    ASSERT_NE(sum, wholeBlocks);
    struct Case {
        const char* what;
        uint32_t inModule;
        bool ok;
    } cases[] = {
        {"the range's sum", sum, true}, {"whole blocks", wholeBlocks, false}, {"one block more", oneMore, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake_.SetU32(kCrc, c.inModule);
        app_.s.UserwareFile = file;
        app_.s.UserwareExtension = ".HEX";
        // Starts with the opposite of the expected result, so a check that leaves the setting
        // untouched fails the test.
        app_.s.CrcOk = !c.ok;
        // A new machine for each case, since one that has checked a file does not check it again
        // while its time stays the same.
        PollingMachine m(app_, fake_, ui_);
        ToPolling(m);
        ASSERT_EQ(m.CrcChecks(), 1);
        EXPECT_EQ(app_.s.CrcOk, c.ok);
        EXPECT_EQ(m.View().statusTextId, c.ok ? T_CRC_OK : T_CRC_BAD);
    }
}

} // namespace
