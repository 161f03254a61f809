// Handle requests against the simulated modules: each flash family's
// telegrams, the refusals, history and checksum, on a manual clock.
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <map>

#include <platform/byteorder.h>

#include "dl_fixture.h"
#include "driverx/drvlog.h"
#include "driverx/files/history.h"

using dl_test::DownloadTest;
namespace fs = std::filesystem;

namespace {

constexpr std::array<uint8_t, 4> kType2{0x02, 130, 120, 0};

// Userware bytes from 0x10000 that begin with their own base word.
std::vector<uint8_t> Userware(size_t size, unsigned seed) {
    auto bytes = dl_test::RandomBytes(size, seed);
    bytes[0] = 0x00;
    bytes[1] = 0x00;
    bytes[2] = 0x01;
    bytes[3] = 0x00;
    return bytes;
}

std::vector<uint8_t> FlashAt(devsim::Simulator& sim, uint32_t node, uint32_t address, size_t size) {
    auto flash = sim.FlashContents(node);
    return std::vector<uint8_t>(flash.begin() + address, flash.begin() + address + size);
}

TEST_F(DownloadTest, UserwareIntoACpuModule) {
    S_DRIVERSLOT* ctx = Slot(3, kType2);
    const auto bytes = Userware(0x1800, 1);
    const std::string hex = dl_test::ObjcopyHex(Dir(), bytes, 0x10000, "user.hex");
    ASSERT_EQ(Run(ctx, hex, 7), 1u);
    EXPECT_EQ(FlashAt(sim_, 3, 0x10000, bytes.size()), bytes);
    EXPECT_EQ(LoaderFrames(2), 1u);     // one erase announce: block 1
    EXPECT_EQ(LoaderFrames(0x55), 25u); // 0x1800 bytes in chunks of 252
    EXPECT_EQ(LoaderFrames(3), 1u);     // restart
    EXPECT_EQ(drvx::DownloadImage(ctx), nullptr);
    EXPECT_EQ(ctx->UserwareBase, 0u);
    EXPECT_TRUE(messages_.empty());

    // Verify: the same file matches, a changed byte does not. The log gives
    // its rate, though the verify took less than a second.
    const fs::path logs = drvx::LogFileName(Dir(), 2000, 1).parent_path();
    fs::create_directories(logs);
    EXPECT_EQ(Run(ctx, hex, 8), 1u);
    std::string log;
    for (const auto& f : fs::directory_iterator(logs)) log += dl_test::ReadFile(f.path());
    const size_t line = log.find("Verify:: successful ");
    ASSERT_NE(line, std::string::npos) << log;
    const std::string noRate = "Verify:: successful    0.0...   0.0 ";
    EXPECT_NE(log.compare(line, noRate.size(), noRate), 0) << log.substr(line, 80);
    const uint8_t changed[1] = {uint8_t(bytes[100] ^ 0xFF)};
    sim_.WriteMemory(3, 0x10000 + 100, changed);
    EXPECT_EQ(Run(ctx, hex, 8), 0u);
    EXPECT_TRUE(Shown(10140));
}

// A verify of a module without userware (erased: every piece differs) runs
// at the bus's rate: a piece read twice alike is what the module holds, so it
// costs two reads and no pauses, and the verify ends with its differences.
TEST_F(DownloadTest, AVerifyOfAnErasedModuleRunsAtTheBusRate) {
    S_DRIVERSLOT* ctx = Slot(3, kType2);
    const auto bytes = Userware(0x1800, 4);
    const std::string hex = dl_test::ObjcopyHex(Dir(), bytes, 0x10000, "user.hex");
    const auto framesToTheModule = [&] {
        size_t n = 0;
        for (const auto& f : sim_.Frames()) n += !f.out;
        return n;
    };
    const uint32_t start = clock_.TickCount();
    EXPECT_EQ(Run(ctx, hex, 8), 0u);
    const uint32_t took = clock_.TickCount() - start;
    EXPECT_TRUE(Shown(10140));
    EXPECT_FALSE(Shown(10064));
    const size_t erased = framesToTheModule();
    // The same verify of a module that holds the image reads each piece once.
    sim_.WriteMemory(3, 0x10000, bytes);
    sim_.ClearFrames();
    EXPECT_EQ(Run(ctx, hex, 8), 1u);
    const size_t matching = framesToTheModule();
    EXPECT_LE(erased, 2 * matching + 16) << "frames to the module: each piece read twice at most";
    // Nine reads with 500 ms between them would take 96 * 4 s.
    EXPECT_LT(took, 20000u) << "ms of the manual clock";
}

TEST_F(DownloadTest, UploadOfABlockMask) {
    S_DRIVERSLOT* ctx = Slot(3, kType2);
    const auto bytes = Userware(0x10000, 2);
    sim_.WriteMemory(3, 0x10000, bytes);
    const std::string hex = Dir() + "/up.hex";
    ASSERT_EQ(Run(ctx, hex, 0x80 | 0x2000), 1u);
    const std::string bin = dl_test::ReadFile(Dir() + "/up.BIN");
    EXPECT_EQ(std::vector<uint8_t>(bin.begin(), bin.end()), bytes);
    EXPECT_EQ(dl_test::ReadFile(hex), dl_test::ReadFile(dl_test::ObjcopyHex(Dir(), bytes, 0x10000)));
}

// An upload on a full disk (a file size limit stands in for it) fails, says
// which file could not be written and why, and leaves the old files whole.
TEST_F(DownloadTest, AnUploadThatCannotBeWrittenSaysWhichFileAndKeepsTheOld) {
    S_DRIVERSLOT* ctx = Slot(3, kType2);
    sim_.WriteMemory(3, 0x10000, Userware(0x10000, 2));
    const std::string hex = Dir() + "/up.hex", bin = Dir() + "/up.BIN";
    dl_test::WriteFile(hex, "old hex");
    dl_test::WriteFile(bin, "old bin");
    DWORD result = 1;
    {
        const auto old = ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        const rlimit full{16, limit.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &full);
        result = Run(ctx, hex, 0x80 | 0x2000);
        ::setrlimit(RLIMIT_FSIZE, &limit);
        ::signal(SIGXFSZ, old);
    }
    EXPECT_EQ(result, 0u);
    ASSERT_EQ(boxes_.Boxes().size(), 1u);
    EXPECT_EQ(boxes_.Boxes()[0].text.rfind("fwrite failed\n" + bin + ": ", 0), 0u) << boxes_.Boxes()[0].text;
    EXPECT_EQ(dl_test::ReadFile(bin), "old bin");
    EXPECT_EQ(dl_test::ReadFile(hex), "old hex");
    for (const auto& e : std::filesystem::directory_iterator(Dir()))
        EXPECT_EQ(e.path().filename().string().find(".tmp."), std::string::npos) << e.path();
}

// Upload 0x200 | 0x400: 0x4000..0xBFFF of block 0 without a question.
TEST_F(DownloadTest, UploadOfSectorsOfBlockZero) {
    S_DRIVERSLOT* ctx = Slot(3, kType2);
    const auto bytes = dl_test::RandomBytes(0x8000, 3);
    sim_.WriteMemory(3, 0x4000, bytes);
    ASSERT_EQ(Run(ctx, Dir() + "/s.hex", 0x80 | 0x200 | 0x400), 1u);
    const std::string bin = dl_test::ReadFile(Dir() + "/s.BIN");
    EXPECT_EQ(std::vector<uint8_t>(bin.begin(), bin.end()), bytes);
    // The HEX file: segment 0x4000 >> 4, offsets from 0.
    const std::string hex = dl_test::ReadFile(Dir() + "/s.hex");
    EXPECT_EQ(hex.substr(0, 26), ":020000020400F8\r\n:10000000") << hex.substr(0, 60);
    EXPECT_EQ(hex.find(":02000002", 1), std::string::npos);
    EXPECT_TRUE(boxes_.Boxes().empty());
}

// Bit 31 with block 2: erases block 2 and restarts, no voltage-off telegram.
TEST_F(DownloadTest, EraseAreasOnly) {
    S_DRIVERSLOT* ctx = Slot(3, kType2);
    sim_.WriteMemory(3, 0x20000, std::vector<uint8_t>(16, 0x12));
    ASSERT_EQ(Run(ctx, "", 0x80000000u | 0x4000), 1u);
    EXPECT_EQ(FlashAt(sim_, 3, 0x20000, 16), std::vector<uint8_t>(16, 0xFF));
    EXPECT_EQ(LoaderFrames(3), 1u);
    for (const auto& f : sim_.Frames())
        EXPECT_FALSE(!f.out && f.frame.len == 6 && f.frame.data[1] == 23 && f.frame.data[2] == 6) << "voltage off";
}

// Erase-only kind 0x100 asks first: No erases nothing, Yes erases block 0.
TEST_F(DownloadTest, EraseOfBlockZeroAsks) {
    S_DRIVERSLOT* ctx = Slot(3, kType2);
    sim_.WriteMemory(3, 0, std::vector<uint8_t>(16, 0x12));
    boxes_.QueueAnswer(tdx::IDNO);
    EXPECT_EQ(Run(ctx, "", 0x100), 1u);
    EXPECT_EQ(LoaderFrames(2), 0u);
    boxes_.QueueAnswer(tdx::IDYES);
    EXPECT_EQ(Run(ctx, "", 0x100), 1u);
    EXPECT_EQ(LoaderFrames(2), 4u); // codes 0, 4, 6, 8
    EXPECT_EQ(FlashAt(sim_, 3, 0, 16), std::vector<uint8_t>(16, 0xFF));
}

struct Refusal {
    const char* name;
    std::array<uint8_t, 4> ident;
    const char* file; // below the test folder; "" for a relative path
    uint32_t address; // where the HEX puts its bytes
    int message;
};

class Refusals : public DownloadTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(Refusals, FailBeforeAnyFlashTelegram) {
    const Refusal& r = GetParam();
    S_DRIVERSLOT* ctx = Slot(3, r.ident, 0x10000, "125KBAUD,1");
    ASSERT_EQ(ctx->NetworkVpp, 1);
    std::string path = *r.file ? Dir() + "/" + r.file : "prog.hex";
    if (*r.file) {
        fs::create_directories(fs::path(path).parent_path());
        const std::string made = dl_test::ObjcopyHex(Dir(), dl_test::RandomBytes(64, 9), r.address);
        fs::rename(made, path);
    }
    EXPECT_EQ(Run(ctx, path, 7), 0u);
    EXPECT_TRUE(Shown(r.message)) << r.message;
    for (uint8_t first : {2, 5, 3, 0x55}) EXPECT_EQ(LoaderFrames(first), 0u);
    // The network voltage went on for the other modules, and off again.
    if (r.message != 10207) {
        bool off = false;
        for (const auto& f : sim_.Frames())
            off = off || (!f.out && f.frame.len == 6 && f.frame.data[1] == 23 && f.frame.data[2] == 6);
        EXPECT_TRUE(off);
    }
    EXPECT_EQ(drvx::DownloadImage(ctx), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Files, Refusals,
                         ::testing::Values(Refusal{"NoDot", kType2, "prog", 0x10000, 10128},
                                           Refusal{"Text", kType2, "prog.txt", 0x10000, 10128},
                                           Refusal{"DotInFolderOnly", kType2, "v1.2/prog", 0x10000, 10128},
                                           Refusal{"Relative", kType2, "", 0x10000, 10130},
                                           Refusal{"BlockZeroOnType2", kType2, "zero.hex", 0x8000, 10145},
                                           Refusal{"Simulation", {0x05, 130, 120, 0}, "p.hex", 0x10000, 10207}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DownloadTest, ProgramEndAnswers) {
    S_DRIVERSLOT* ctx = Slot(3, kType2);
    const auto bytes = Userware(600, 4);
    const std::string hex = dl_test::ObjcopyHex(Dir(), bytes, 0x10000, "a.hex");
    devsim::FlashFaults f;
    f.programAnswer = 5; // the first chunk's data and end again, without a new start
    sim_.SetFlashFaults(3, f);
    ASSERT_EQ(Run(ctx, hex, 7), 1u);
    EXPECT_EQ(LoaderFrames(0x55), 3u);
    EXPECT_EQ(LoaderFrames(0x5A), 4u);
    EXPECT_EQ(FlashAt(sim_, 3, 0x10000, bytes.size()), bytes);

    // Programming over bytes that are not erased.
    sim_.WriteMemory(3, 0x10000, std::vector<uint8_t>(4, 0));
    EXPECT_EQ(Run(ctx, hex, 4), 0u);
    EXPECT_TRUE(Shown(10167));
}

TEST_F(DownloadTest, EraseStatusTimesOut) {
    S_DRIVERSLOT* ctx = Slot(3, kType2);
    devsim::FlashFaults f;
    f.eraseTimeout = true;
    sim_.SetFlashFaults(3, f);
    const std::string hex = dl_test::ObjcopyHex(Dir(), Userware(64, 5), 0x10000, "b.hex");
    EXPECT_EQ(Run(ctx, hex, 7), 0u);
    EXPECT_TRUE(Shown(10182));
    EXPECT_TRUE(Shown(10118));
    EXPECT_EQ(LoaderFrames(0x55), 0u);
}

// Cancel in the erase window: the download fails, but no box calls the erase failed.
TEST_F(DownloadTest, EraseCancelledInItsWindowIsNoFailedErase) {
    S_DRIVERSLOT* ctx = Slot(3, kType2);
    const std::string hex = dl_test::ObjcopyHex(Dir(), Userware(64, 5), 0x10000, "b.hex");
    drvx::ProgressRecorder progress;
    progress.CancelAfter(ctx->Channel, 2); // the window's start and its first sector
    EXPECT_EQ(Run(ctx, hex, 7), 0u);
    EXPECT_FALSE(Shown(10118));
    EXPECT_EQ(LoaderFrames(0x55), 0u);
    // The next erase that fails is told again.
    devsim::FlashFaults f;
    f.eraseTimeout = true;
    sim_.SetFlashFaults(3, f);
    EXPECT_EQ(Run(ctx, hex, 7), 0u);
    EXPECT_TRUE(Shown(10118));
}

// Type 8: an image from 0x7F00 to 0x80FF is cut at 0x8000.
TEST_F(DownloadTest, Type8ChunksStopAt0x8000) {
    S_DRIVERSLOT* ctx = Slot(3, {0x08, 130, 120, 0}, 0);
    const auto bytes = dl_test::RandomBytes(0x200, 6);
    const std::string hex = dl_test::ObjcopyHex(Dir(), bytes, 0x7F00, "t8.hex");
    ASSERT_EQ(Run(ctx, hex, 0x10 | 7), 1u); // direct: taken as type 8
    std::vector<uint32_t> starts;
    for (const auto& fr : sim_.Frames())
        if (!fr.out && fr.frame.data[0] == 0x55 && fr.frame.data[6] == 1)
            starts.push_back(tdx::GetLe32(fr.frame.data.data() + 1) | uint32_t(fr.frame.data[5]) << 24);
    ASSERT_GE(starts.size(), 3u);
    EXPECT_EQ(starts[0], 0x7F00u | 252u << 24);
    EXPECT_EQ(starts[1], 0x7FFCu | 4u << 24);
    EXPECT_EQ(starts[2], 0x8000u | 252u << 24);
    EXPECT_EQ(FlashAt(sim_, 3, 0x7F00, bytes.size()), bytes);
}

// Type 8's programming pauses, and the driver option that drops them: the
// time before each program start and before each data and checksum telegram.
class Type8Pauses : public DownloadTest, public ::testing::WithParamInterface<bool> {
protected:
    void TearDown() override {
        drvx::SetDescription(&dl_test::kDownloadDriver);
        DownloadTest::TearDown();
    }
    drvx::DriverDescription description_ = dl_test::kDownloadDriver;
};

TEST_P(Type8Pauses, FollowTheDriverOption) {
    const bool pauses = GetParam();
    description_.download.programPauses = pauses;
    drvx::SetDescription(&description_);
    S_DRIVERSLOT* ctx = Slot(3, {0x08, 130, 120, 0}, 0);
    const auto bytes = dl_test::RandomBytes(600, 10);
    ASSERT_EQ(Run(ctx, dl_test::ObjcopyHex(Dir(), bytes, 0x4000, "p8.hex"), 0x10 | 7), 1u);
    EXPECT_EQ(FlashAt(sim_, 3, 0x4000, bytes.size()), bytes);
    // The time before each loader telegram of the PC, by its first byte, from the first program start on.
    std::map<uint8_t, std::vector<uint32_t>> gaps;
    uint32_t previous = 0;
    bool programming = false;
    for (const auto& fr : sim_.Frames()) {
        const uint8_t first = fr.frame.data[0];
        const bool loader = !fr.out && fr.frame.len == 8;
        if (loader && first == 0x55 && fr.frame.data[6] == 1) programming = true;
        if (loader && programming && (first == 0x55 || first == 0xAA || first == 0x5A))
            gaps[first].push_back(fr.tick - previous);
        previous = fr.tick;
    }
    ASSERT_EQ(gaps[0x55].size(), 3u); // 600 bytes: chunks of 252, 252 and 96
    ASSERT_EQ(gaps[0x5A].size(), 3u);
    EXPECT_EQ(gaps[0xAA].size(), 42u + 42u + 16u);
    for (uint32_t gap : gaps[0xAA]) EXPECT_EQ(gap, pauses ? 1u : 0u);
    for (uint32_t gap : gaps[0x5A]) EXPECT_EQ(gap, pauses ? 1u : 0u);
    for (size_t i = 1; i < gaps[0x55].size(); ++i) EXPECT_EQ(gaps[0x55][i], pauses ? 10u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Option, Type8Pauses, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Pauses" : "NoPauses"; });

TEST_F(DownloadTest, Userware80515) {
    S_DRIVERSLOT* ctx = Slot(3, {0x03, 109, 120, 0}, 0);
    auto bytes = dl_test::RandomBytes(0x40, 7);
    const std::string hex = dl_test::ObjcopyHex(Dir(), bytes, 0x8000, "u.hex");
    ASSERT_EQ(Run(ctx, hex, 7), 1u);
    EXPECT_EQ(FlashAt(sim_, 3, 0, bytes.size()), bytes);
    bool state1A = false, state9A = false, setBlock10 = false;
    for (const auto& f : sim_.Frames()) {
        if (f.out || f.frame.len != 6) continue;
        state1A = state1A || f.frame.data[1] == 0x1A;
        state9A = state9A || f.frame.data[1] == 0x9A;
        const uint8_t sb[6] = {0, 0x17, 2, 16, 0x00, 0x10};
        setBlock10 = setBlock10 || memcmp(f.frame.data.data(), sb, 6) == 0;
    }
    EXPECT_TRUE(state1A);
    EXPECT_FALSE(state9A);
    EXPECT_TRUE(setBlock10); // the piece at 0x8010
}

// The simulator's channel that refuses the 80515 restart telegram the first
// `refusals` times it is sent, as a line whose queue is full on a busy machine.
class RestartRefusingChannel : public RecordingChannel {
public:
    RestartRefusingChannel(devsim::Simulator& sim, std::vector<drvx::CanFrame>& log, int& refusals)
        : RecordingChannel(sim, log), refusals_(refusals) {}
    bool Send(const drvx::CanFrame& f) override {
        const bool restart = f.len == 6 && f.data[0] == 0 && f.data[1] == 0x17 && f.data[2] == 8;
        if (restart && refusals_ > 0) {
            --refusals_;
            return false;
        }
        return RecordingChannel::Send(f);
    }

private:
    int& refusals_;
};

// A restart telegram of the 80515 (after the erase of a type 3, and after the
// programming) that the line takes only after a while is sent again within
// the restart's 10 s: the download succeeds. A line that takes none for 10 s
// fails it, with a line in the driver's log.
class RestartTelegram : public DownloadTest {
protected:
    // The README's download to an 80515 module (erase, program, restart); its result.
    DWORD Download(int refusals) {
        refusals_ = refusals;
        drvx::SetChannelFactory(
            [this](int) { return std::make_unique<RestartRefusingChannel>(sim_, sent_, refusals_); });
        fs::create_directories(Logs()); // the driver logs where the folder exists
        S_DRIVERSLOT* ctx = Slot(3, {0x03, 109, 120, 0}, 0);
        return Run(ctx, dl_test::ObjcopyHex(Dir(), bytes_, 0x8000, "u.hex"), 7);
    }
    fs::path Logs() const { return drvx::LogFileName(Dir(), 2000, 1).parent_path(); }
    std::string Log() const {
        std::string all;
        for (const auto& f : fs::directory_iterator(Logs())) all += dl_test::ReadFile(f.path());
        return all;
    }
    static constexpr const char* kNotTaken = "Flash80515_Restart:: the line took no restart telegram within 10 s";
    const std::vector<uint8_t> bytes_ = dl_test::RandomBytes(0x20, 9);
    int refusals_ = 0;
};

TEST_F(RestartTelegram, TakenAfterFiveRefusalsTheDownloadSucceeds) {
    EXPECT_EQ(Download(5), 1u) << Log();
    EXPECT_EQ(refusals_, 0);
    EXPECT_EQ(FlashAt(sim_, 3, 0, bytes_.size()), bytes_);
    EXPECT_EQ(Log().find(kNotTaken), std::string::npos) << Log();
}

TEST_F(RestartTelegram, NeverTakenTheDownloadFailsAfterTenSecondsAndSaysWhy) {
    const uint32_t start = clock_.TickCount();
    EXPECT_EQ(Download(1000000), 0u);
    EXPECT_GE(clock_.TickCount() - start, 10000u);
    EXPECT_NE(Log().find(kNotTaken), std::string::npos) << Log();
    EXPECT_NE(Log().find("CAUTION: Download failed"), std::string::npos) << Log();
}

TEST_F(DownloadTest, EraseErrorOf80515) {
    S_DRIVERSLOT* ctx = Slot(3, {0x03, 110, 120, 0}, 0);
    devsim::FlashFaults f;
    f.eraseError = 5;
    sim_.SetFlashFaults(3, f);
    const std::string hex = dl_test::ObjcopyHex(Dir(), dl_test::RandomBytes(16, 8), 0x8000, "e.hex");
    EXPECT_EQ(Run(ctx, hex, 7), 0u);
    ASSERT_TRUE(Shown(10015));
    EXPECT_EQ(texts_[size_t(std::find(messages_.begin(), messages_.end(), 10015) - messages_.begin())],
              "Sektor  2 vom AMD 29F010 ist schreibgeschützt!");
    bool state9A = false;
    for (const auto& fr : sim_.Frames()) state9A = state9A || (!fr.out && fr.frame.data[1] == 0x9A);
    EXPECT_TRUE(state9A);
}

// An 80515 erase that never ends: the erase command goes again every 5 s, and
// the erase fails with 10182 at its 120 s limit, the flash unchanged.
TEST_F(DownloadTest, EndlessEraseOf80515FailsAtItsLimit) {
    S_DRIVERSLOT* ctx = Slot(3, {0x03, 110, 120, 0}, 0);
    const auto before = dl_test::RandomBytes(16, 9);
    sim_.WriteMemory(3, 0x8000, before);
    devsim::FlashFaults f;
    f.eraseNeverEnds = true;
    sim_.SetFlashFaults(3, f);
    const std::string hex = dl_test::ObjcopyHex(Dir(), std::vector<uint8_t>(16, 0x5A), 0x8000, "n.hex");
    EXPECT_EQ(Run(ctx, hex, 7), 0u);
    EXPECT_TRUE(Shown(10182));
    std::vector<uint32_t> erases;
    uint32_t lastState = 0;
    for (const auto& fr : sim_.Frames()) {
        if (fr.out || fr.frame.len != 6 || fr.frame.data[0] != 0) continue;
        if (fr.frame.data[1] == 0x17 && fr.frame.data[2] == 1) erases.push_back(fr.tick);
        if ((fr.frame.data[1] & 0x7F) == 0x1A) lastState = fr.tick;
    }
    ASSERT_GE(erases.size(), 2u);
    for (size_t i = 1; i < erases.size(); ++i) {
        EXPECT_GE(erases[i] - erases[i - 1], 5000u);
        EXPECT_LT(erases[i] - erases[i - 1], 5500u);
    }
    EXPECT_GE(lastState - erases.front(), 119000u);
    EXPECT_LT(lastState - erases.front(), 120500u);
    EXPECT_EQ(FlashAt(sim_, 3, 0, before.size()), before);
}

TEST(BoardRevision, Cases) {
    struct Case {
        const char* board;
        BOOL result;
    };
    for (Case c : {Case{"H3114T-QAD R0155", 0}, Case{"h3107v-k7  r0042", 0}, Case{"H3114T-L16 R0156", 1},
                   Case{"H3114T-L16 R01x5", 1}, Case{"H9999T-L16 R0100", 1}}) {
        EXPECT_EQ(Download_CheckBoardRevision(reinterpret_cast<const BYTE*>(c.board)), c.result) << c.board;
    }
}

TEST_F(DownloadTest, TerminalDirectRequest) {
    S_DRIVERSLOT* ctx = Slot(3, {0x0D, 130, 120, 0}, 0x10000);
    const uint8_t fwWord[4] = {0x00, 0x00, 0x81, 0x00}, flag[1] = {1};
    sim_.WriteMemory(3, 0x810000, fwWord);
    sim_.WriteMemory(3, 0x810000 + 0x9E01, flag);
    const auto bytes = Userware(0x200, 10);
    const std::string hex = dl_test::ObjcopyHex(Dir(), bytes, 0x10000, "km.hex");
    ASSERT_EQ(Run(ctx, hex, 0x27), 1u);
    EXPECT_EQ(FlashAt(sim_, 3, 0x10000, bytes.size()), bytes);
    std::vector<uint32_t> starts;
    for (const auto& fr : sim_.Frames())
        if (!fr.out && fr.frame.data[0] == 0x55 && fr.frame.data[6] == 1)
            starts.push_back(tdx::GetLe32(fr.frame.data.data() + 1));
    ASSERT_FALSE(starts.empty());
    EXPECT_EQ(starts[0], 0x00810000u); // flash base 0x800000 from the byte at firmware base + 0x9E01
    // The last chunk of the block is sent even when it is all 0xFF: 0x200 = 252 + 252 + 8.
    EXPECT_EQ(starts.size(), 3u);
}

TEST_F(DownloadTest, HistoryAndChecksum) {
    S_DRIVERSLOT* ctx = Slot(3, kType2);
    auto bytes = Userware(0x10000, 11);
    // The history tag at 0x1FE00 of the file.
    namespace f = drvx::files;
    drvx::files::DownloadHistory h;
    const auto tagBlock = f::EncodeHistoryBlock(h);
    std::copy(tagBlock.begin(), tagBlock.end(), bytes.begin() + 0xFE00);
    const std::string hex = dl_test::ObjcopyHex(Dir(), bytes, 0x10000, "h.hex");
    S_DOWNLOADIMAGE image(DL_IMAGE_BLOCKS);
    image.Put(0x10000, bytes.data(), bytes.size());
    const DWORD expected = drvx::UserwareChecksum(image, 0x10000, 0x90000);

    // Without a .DDF: the module's history is shifted and entry 0 is today's.
    f::DownloadHistory old;
    old.user[0] = "alice";
    old.date[0] = f::PackHistoryDate(2025, 1, 2);
    const auto oldBlock = f::EncodeHistoryBlock(old);
    sim_.WriteMemory(3, 0x1FE00, std::vector<uint8_t>(oldBlock.begin(), oldBlock.end()));
    ASSERT_EQ(Run(ctx, hex, 7), 1u);
    EXPECT_EQ(sim_.Parameter(3, 0x30, 0x71), expected);
    auto stored = FlashAt(sim_, 3, 0x1FE00, f::kHistoryBlockSize);
    f::DownloadHistory now = f::DecodeHistoryBlock(stored.data());
    EXPECT_EQ(now.user[1], "alice");
    EXPECT_EQ(now.date[1], f::PackHistoryDate(2025, 1, 2));
    EXPECT_EQ(now.date[0], f::PackHistoryDate(2026, 12, 14));
    EXPECT_EQ(now.time[0], f::PackHistoryTime(20, 15, 30));
    // The compare of the same file: the history area is the module's own record.
    EXPECT_EQ(Run(ctx, hex, 8), 1u);
    sim_.WriteMemory(3, 0x10020, std::vector<uint8_t>{uint8_t(bytes[0x20] ^ 0xFF)}); // a code byte still counts
    EXPECT_EQ(Run(ctx, hex, 8), 0u);
    sim_.WriteMemory(3, 0x10020, std::vector<uint8_t>{bytes[0x20]});

    // With a .DDF: its entries are used and the file is deleted.
    f::DownloadHistory file;
    file.user[0] = "bob";
    file.comment[0] = "release";
    ASSERT_TRUE(f::WriteHistoryFile(Dir() + "/h.DDF", file, 8));
    ASSERT_EQ(Run(ctx, hex, 7), 1u);
    stored = FlashAt(sim_, 3, 0x1FE00, f::kHistoryBlockSize);
    now = f::DecodeHistoryBlock(stored.data());
    EXPECT_EQ(now.user[0], "bob");
    EXPECT_EQ(now.comment[0], "release");
    EXPECT_EQ(now.user[1], "");
    EXPECT_FALSE(fs::exists(Dir() + "/h.DDF"));
}

TEST_F(DownloadTest, WithoutTheTagNoHistory) {
    S_DRIVERSLOT* ctx = Slot(3, kType2);
    sim_.SetParameter(3, 0x30, 0x71, 77);
    const std::string hex = dl_test::ObjcopyHex(Dir(), Userware(0x100, 12), 0x10000, "n.hex");
    ASSERT_EQ(Run(ctx, hex, 7), 1u);
    EXPECT_EQ(sim_.Parameter(3, 0x30, 0x71), 77u);
}

TEST_F(DownloadTest, ModuleNotFound) {
    S_DRIVERSLOT* ctx = Slot(3, kType2);
    ctx->Modul = 9; // no such module
    node_ = "M9";
    drvx::ProgressRecorder progress;
    EXPECT_EQ(Run(ctx, Dir() + "/x.hex", 7), 0u);
    EXPECT_TRUE(Shown(10176));
    // 100 tries, each with text 10163 at its position.
    std::vector<int32_t> tries;
    for (const auto& e : progress.Events())
        if (!e.state.ended && e.state.text == "Auf 'CAN_0' versuche Modul 'M9' zu finden")
            tries.push_back(e.state.position);
    ASSERT_EQ(tries.size(), 100u);
    for (size_t i = 0; i < tries.size(); ++i) EXPECT_EQ(tries[i], int32_t(i));

    // Cancel ends the search with 0 and no message.
    messages_.clear();
    progress.CancelAfter(0, 5);
    EXPECT_EQ(Run(ctx, Dir() + "/x.hex", 7), 0u);
    EXPECT_FALSE(Shown(10176));
}

// Module M3 of slot CAN_0 known to `h`, and its handle entry written with a userware file (flags 7).
S_DATAPOINT* WrittenHandle(Harness& h, const std::string& dir) {
    const std::string hex = dl_test::ObjcopyHex(dir, Userware(0x100, 13), 0x10000, "c.hex");
    drvx_test::Restart(h, "M3");
    S_DATAPOINT* d = h.AddPoint("M3", ADRESSMODE_C_DOWNLOAD, 7, DATATYPE_CHAR, 256);
    memcpy(d->DataBufferWrite, hex.c_str(), hex.size() + 1);
    d->Send = 1;
    return d;
}

// The cycle hands a handle entry to the description's download routine.
TEST_F(DownloadTest, HandleEntryThroughTheCycle) {
    Slot(3, kType2);
    Harness h("CAN_0");
    S_DATAPOINT* d = WrittenHandle(h, Dir());
    Cycle(h, {d});
    EXPECT_EQ(d->Send, 0);
    EXPECT_EQ(d->CountOfRead, 1);
    EXPECT_FALSE(L7_Drv_IsModulInformationCached(&drvx::Slot(0), "CAN_0", "M3"));
}

// Another point of the list is being cleared while the handle's download runs
// (a client's clear or logout waits for the slot): the call stops at that
// point, but the download before it is done, so the call does not report the
// list unsent (the server would send the handle's write, the download, again).
TEST_F(DownloadTest, ADownloadDoneBeforeAClearedPointCountsAsSent) {
    std::function<void(size_t)> step;
    drvx::SetChannelFactory([this, &step](int) {
        auto c = std::make_unique<drvx_test::SteppedChannel>(sim_, sent_, step);
        line_ = c.get();
        return c;
    });
    Slot(3, kType2);
    Harness h("CAN_0");
    S_DATAPOINT* d = WrittenHandle(h, Dir());
    S_DATAPOINT* r = h.AddPoint("M3", ADRESSMODE_DIRECT, 0x150005, DATATYPE_LONG);
    r->Receive = 1;
    step = [r](size_t) { r->SemaClearDataPoint = 1; };
    S_DATAPOINT* list[] = {d, r};
    EXPECT_NE(L7_Drv_SlotTransmitData(h.Slot(), list, 2), 0);
    step = nullptr;
    EXPECT_EQ(d->Send, 0);
    EXPECT_EQ(d->CountOfRead, 1);
    EXPECT_EQ(r->Receive, 1); // not asked: the call ended at it
    // With nothing done before it, a point being cleared still ends the call with 0.
    d->Send = 0;
    S_DATAPOINT* alone[] = {r, d};
    EXPECT_EQ(L7_Drv_SlotTransmitData(h.Slot(), alone, 2), 0);
}

} // namespace

namespace {

// Protocol 1.0 with MaxModul 3, mode 2, module 1: modules 0 and 2 get voltage on,
// module 1 the "on for the module being programmed"; on type 8 module 1 gets nothing.
TEST_F(DownloadTest, NetworkVoltage) {
    for (BYTE type : {BYTE(2), BYTE(8)}) {
        sim_.ClearFrames();
        S_DRIVERSLOT* ctx = Slot(1, {type, 130, 120, 0}, 0x10000, "125KBAUD|1,11BIT,200,240,3");
        ctx->ProcessorType = type;
        Download_SetNetworkVpp(ctx, 2);
        std::vector<std::vector<uint8_t>> sent(3);
        for (const auto& f : sim_.Frames())
            if (!f.out && f.frame.id >= 0x200 && f.frame.id < 0x203)
                sent[f.frame.id - 0x200].assign(f.frame.data.begin(), f.frame.data.begin() + f.frame.len);
        const std::vector<uint8_t> on{0, 23, 5, 250, 5, 250}, self{0, 23, 9, 246, 9, 246};
        EXPECT_EQ(sent[0], on);
        EXPECT_EQ(sent[2], on);
        EXPECT_EQ(sent[1], type == 8 ? std::vector<uint8_t>{} : self);
        drvx::ResetFrame();
    }
}

TEST_F(DownloadTest, DispatchOfAnUnknownTypeSendsNothing) {
    S_DRIVERSLOT* ctx = Slot(3, {12, 130, 120, 0});
    ctx->ProcessorType = 12;
    ASSERT_EQ(Download_AllocImage(ctx), 1);
    EXPECT_EQ(Flash_Erase(ctx), 0);
    EXPECT_TRUE(sim_.Frames().empty());
    Download_FreeImage(ctx);
}

TEST_F(DownloadTest, HexListing) {
    std::vector<uint8_t> bytes(20);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i);
    ASSERT_EQ(Flash_WriteHexListing(1, (Dir() + "/v1.2/list.hex").c_str(), bytes.data(), 0x8000, 20), 0); // no folder
    ASSERT_EQ(Flash_WriteHexListing(1, (Dir() + "/list.hex").c_str(), bytes.data(), 0x8000, 20), 1);
    EXPECT_EQ(dl_test::ReadFile(Dir() + "/list.HLS"),
              "\n|00008000|00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F \n|00008010|10 11 12 13 ");
}

} // namespace

namespace {

// Pieces of erased bytes are never sent: a 252-byte chunk of a CPU module, a 16-byte piece of an 80515.
TEST_F(DownloadTest, ErasedPiecesSendNothing) {
    S_DRIVERSLOT* ctx = Slot(3, kType2);
    auto bytes = Userware(0x600, 14); // chunks of 252 from 0x10000: 6 full and one of 24
    std::fill(bytes.begin() + 252, bytes.begin() + 504, 0xFF);
    ASSERT_EQ(Run(ctx, dl_test::ObjcopyHex(Dir(), bytes, 0x10000, "ff.hex"), 7), 1u);
    EXPECT_EQ(LoaderFrames(0x55), 6u);
    EXPECT_EQ(FlashAt(sim_, 3, 0x10000, bytes.size()), bytes);
    drvx::ResetFrame();
    sim_.ClearFrames();

    ctx = Slot(4, {0x03, 109, 120, 0}, 0);
    auto small = dl_test::RandomBytes(0x40, 15);
    std::fill(small.begin() + 0x10, small.begin() + 0x20, 0xFF);
    ASSERT_EQ(Run(ctx, dl_test::ObjcopyHex(Dir(), small, 0x8000, "ff515.hex"), 7), 1u);
    std::vector<unsigned> blocks;
    for (const auto& f : sim_.Frames())
        if (!f.out && f.frame.len == 6 && f.frame.data[1] == 0x17 && f.frame.data[2] == 2)
            blocks.push_back(unsigned(f.frame.data[4] << 8 | f.frame.data[5]));
    EXPECT_EQ(blocks, (std::vector<unsigned>{0x00, 0x20, 0x30}));
    EXPECT_EQ(FlashAt(sim_, 4, 0, small.size()), small);
}

// The terminal: block 0 is erased with code 0 alone, and the checksum of a userware with
// history goes to firmware base + 0x67A.
TEST_F(DownloadTest, TerminalBlockZeroAndItsChecksum) {
    S_DRIVERSLOT* ctx = Slot(3, {0x0D, 130, 120, 0}, 0x10000);
    const uint8_t fwWord[4] = {0x00, 0x00, 0x81, 0x00};
    sim_.WriteMemory(3, 0x810000, fwWord);
    const auto low = dl_test::RandomBytes(0x100, 16);
    ASSERT_EQ(Run(ctx, dl_test::ObjcopyHex(Dir(), low, 0, "low.hex"), 0x27), 1u);
    std::vector<uint8_t> codes;
    for (const auto& f : sim_.Frames())
        if (!f.out && f.frame.id >= 0x300 && f.frame.id < 0x340 && f.frame.data[0] == 2 && f.frame.data[1] == 0x55)
            codes.push_back(f.frame.data[3]);
    EXPECT_EQ(codes, std::vector<uint8_t>{0});
    EXPECT_EQ(FlashAt(sim_, 3, 0, low.size()), low);

    auto bytes = Userware(0x10000, 17);
    const auto tag = drvx::files::EncodeHistoryBlock({});
    std::copy(tag.begin(), tag.end(), bytes.begin() + 0xFE00);
    S_DOWNLOADIMAGE image(DL_IMAGE_BLOCKS);
    image.Put(0x10000, bytes.data(), bytes.size());
    const DWORD expected = drvx::UserwareChecksum(image, 0, 0x80000); // no range header: the defaults
    ASSERT_EQ(Run(ctx, dl_test::ObjcopyHex(Dir(), bytes, 0x10000, "kmh.hex"), 0x27), 1u);
    const auto stored = sim_.ReadMemory(3, 0x810000 + 0x67A, 4);
    EXPECT_EQ(tdx::GetLe32(stored.data()), expected);
    EXPECT_NE(expected, 0u);
}

// The terminal's checksum is a confirmed write: a module slow to answer still
// takes it at the first try, with one write telegram.
TEST_F(DownloadTest, TerminalChecksumWaitsForTheModulesAnswer) {
    S_DRIVERSLOT* ctx = Slot(3, {0x0D, 130, 120, 0}, 0x10000);
    const uint8_t fwWord[4] = {0x00, 0x00, 0x81, 0x00};
    sim_.WriteMemory(3, 0x810000, fwWord);
    auto bytes = Userware(0x10000, 17);
    const auto tag = drvx::files::EncodeHistoryBlock({});
    std::copy(tag.begin(), tag.end(), bytes.begin() + 0xFE00);
    const std::string hex = dl_test::ObjcopyHex(Dir(), bytes, 0x10000, "kmh.hex");
    dl_test::WriteFile(drvx::files::HistoryFileName(hex), ""); // no history read from the module
    sim_.SetFault(3, devsim::Fault::Late, 100);
    sim_.ClearFrames();
    Run(ctx, hex, 0x27);
    size_t writes = 0;
    for (const auto& f : sim_.Frames())
        if (!f.out && f.frame.len == 8 && tdx::GetBe32(f.frame.data.data()) == (0xE0000000u | (0x810000 + 0x67A)))
            ++writes;
    EXPECT_EQ(writes, 1u);
    EXPECT_FALSE(Shown(10129));
}

// A terminal that never answers at its userware base after the restart: the wait ends after
// 20 s of the clock, with 1.
TEST_F(DownloadTest, TerminalRestartWaitEndsAfterTwentySeconds) {
    S_DRIVERSLOT* ctx = Slot(3, {0x0D, 130, 120, 0}, 0x10000);
    L7_Drv_SelectIdentifiers(ctx, ADRESSMODE_C_DOWNLOAD, 0, 0);
    sim_.SetFault(3, devsim::Fault::Silent);
    const uint32_t start = tdx::TickCount();
    EXPECT_EQ(FlashTerminal_Restart(ctx), 1);
    const uint32_t took = tdx::TickCount() - start;
    EXPECT_GE(took, 5000u + 20000u); // the modules' restart, then the terminal's wait
    EXPECT_LT(took, 5000u + 20000u + 5000u);
}

} // namespace

namespace {

// An 80515 userware image with its board identifier at 0xFFE0 and library tag at 0xFFFD.
std::vector<uint8_t> Image80515(const char* board, const char* tag) {
    auto bytes = dl_test::RandomBytes(0x8000, 20);
    memcpy(bytes.data() + 0x7FE0, board, 16);
    memcpy(bytes.data() + 0x7FFD, tag, 3);
    return bytes;
}

TEST_F(DownloadTest, LibraryAndBoardChecksOf80515) {
    // Library 1.0 on firmware 1.20 and newer is refused before anything is erased.
    S_DRIVERSLOT* ctx = Slot(3, {0x03, 130, 120, 0}, 0);
    std::string hex = dl_test::ObjcopyHex(Dir(), Image80515("H3114T-L16 R0100", "1.0"), 0x8000, "old.hex");
    EXPECT_EQ(Run(ctx, hex, 7), 0u);
    EXPECT_TRUE(Shown(10162));
    for (const auto& f : sim_.Frames()) EXPECT_FALSE(!f.out && f.frame.data[1] == 0x17 && f.frame.data[2] == 1);

    // Library 1.2 on a board with a serial EEPROM: its 32 words land at 0xFF00.
    for (BYTE i = 0; i < 32; ++i) sim_.SetParameter(3, 0x30, i, 0x01010101u * i);
    hex = dl_test::ObjcopyHex(Dir(), Image80515("H3114T-K7  R0100", "1.2"), 0x8000, "k7.hex");
    ASSERT_EQ(Run(ctx, hex, 7), 1u);
    const auto words = FlashAt(sim_, 3, 0x7F00, 128);
    for (size_t i = 0; i < 128; ++i) ASSERT_EQ(words[i], uint8_t(i / 4)) << i;
}

} // namespace
