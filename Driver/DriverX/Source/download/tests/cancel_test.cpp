// The progress window's Cancel during a download, pressed as a given telegram
// of the erase or of the programming goes or comes, or a while after it.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include "dl_fixture.h"
#include "driverx/drvlog.h"

using dl_test::DownloadTest;
namespace fs = std::filesystem;

// The server's host call: whether it shuts down.
std::atomic<bool> g_serverEnds{false};
extern "C" __attribute__((visibility("default"))) BOOL Tellmar_Host_ShuttingDown() { return g_serverEnds ? 1 : 0; }

namespace {

constexpr std::array<uint8_t, 4> kType2{0x02, 130, 120, 0};
constexpr std::array<uint8_t, 4> kTerminal{0x0D, 130, 120, 0};

// Where Cancel is pressed: `after` ms of the test's clock after the `nth`
// telegram whose first byte is `first` (and third byte `third`, when not -1)
// went to the module (with `answer`: came from it), in the window whose title
// begins with `window` and that showed then.
struct Press {
    uint8_t first;
    int nth;
    const char* window;
    int third = -1;
    bool serverEnds = false; // the server shuts down there instead
    bool answer = false;
    DWORD after = 0;
};

// The slot's channel, pressing the window's Cancel as a person would: as a
// telegram goes or comes, or once the clock has passed a press's time.
class PressingChannel : public RecordingChannel {
public:
    PressingChannel(devsim::Simulator& sim, std::vector<drvx::CanFrame>& log, const std::vector<Press>& presses,
                    int instance)
        : RecordingChannel(sim, log), presses_(presses), instance_(instance), seen_(presses.size(), 0) {}
    bool Send(const drvx::CanFrame& f) override {
        const bool sent = RecordingChannel::Send(f);
        Saw(f, false);
        return sent;
    }
    bool Receive(drvx::CanFrame& f) override {
        PressDue();
        if (!RecordingChannel::Receive(f)) return false;
        Saw(f, true);
        return true;
    }
    bool WaitReceive(uint32_t ms) override {
        const bool ready = RecordingChannel::WaitReceive(ms);
        PressDue();
        return ready;
    }

private:
    struct Armed {
        size_t press;
        uint32_t due, generation;
    };
    void Saw(const drvx::CanFrame& f, bool answer) {
        const drvx::progress::Snapshot shown = drvx::ProgressOf(instance_);
        for (size_t i = 0; i < presses_.size(); ++i) {
            const Press& p = presses_[i];
            if (p.answer == answer && f.data[0] == p.first && (p.third < 0 || f.data[2] == p.third) &&
                shown.title.find(p.window) != std::string::npos && ++seen_[i] == p.nth)
                armed_.push_back({i, tdx::TickCount() + p.after, shown.generation});
        }
        PressDue();
    }
    void PressDue() {
        for (auto a = armed_.begin(); a != armed_.end();) {
            if (int32_t(tdx::TickCount() - a->due) < 0) {
                ++a;
                continue;
            }
            if (presses_[a->press].serverEnds) g_serverEnds = true;
            else drvx::progress::Cancel(instance_, a->generation);
            a = armed_.erase(a);
        }
    }
    std::vector<Press> presses_;
    int instance_;
    std::vector<int> seen_;
    std::vector<Armed> armed_;
};

class CancelTest : public DownloadTest {
protected:
    void TearDown() override {
        g_serverEnds = false;
        DownloadTest::TearDown();
    }
    // Module 3 of `ident` on slot CAN_0, whose window is cancelled at `presses`.
    S_DRIVERSLOT* PressingSlot(std::array<uint8_t, 4> ident, std::vector<Press> presses) {
        drvx::SetChannelFactory([this, presses](int) {
            auto c = std::make_unique<PressingChannel>(sim_, sent_, presses, 0);
            line_ = c.get();
            return c;
        });
        fs::create_directories(Logs()); // the driver logs where the folder exists
        S_DRIVERSLOT* ctx = Slot(3, ident);
        EXPECT_EQ(ctx->Channel, 0);
        if (ident == kTerminal) {
            dl_test::WriteFile(Dir() + "/CAN_INC/Range_KM.h", "#define USERWARE_CODE_BEGIN 0x00000000\n");
            const uint8_t fwWord[4] = {0x00, 0x00, 0x81, 0x00};
            sim_.WriteMemory(3, 0x810000, fwWord);
        }
        return ctx;
    }
    fs::path Logs() const { return drvx::LogFileName(Dir(), 2000, 1).parent_path(); }
    std::string Log() const {
        std::string all;
        for (const auto& f : fs::directory_iterator(Logs())) all += dl_test::ReadFile(f.path());
        return all;
    }
    std::vector<uint8_t> Flash(size_t size) {
        auto flash = sim_.FlashContents(3);
        return std::vector<uint8_t>(flash.begin() + 0x10000, flash.begin() + 0x10000 + long(size));
    }
    // The starts of windows whose title begins with `title`.
    static int Windows(drvx::ProgressRecorder& progress, const std::string& title) {
        std::vector<uint32_t> generations;
        for (const auto& e : progress.Events())
            if (e.state.title.rfind(title, 0) == 0 &&
                std::find(generations.begin(), generations.end(), e.state.generation) == generations.end())
                generations.push_back(e.state.generation);
        return int(generations.size());
    }
    static bool ToldSuccess(const std::string& log) {
        return log.find("Download Userware: successful") != std::string::npos ||
               log.find("Download Firmware: successful") != std::string::npos;
    }
    int Questions() const {
        int n = 0;
        for (const auto& b : boxes_.Boxes())
            if (b.text.rfind("Wollen Sie das Programmieren bewußt unterbrechen?", 0) == 0) ++n;
        return n;
    }
};

std::vector<uint8_t> Userware(size_t size) {
    auto bytes = dl_test::RandomBytes(size, 7);
    bytes[0] = 0x00, bytes[1] = 0x00, bytes[2] = 0x01, bytes[3] = 0x00;
    return bytes;
}

// A Cancel in the erase window is read after each try of the announce, the
// read that starts the erase and the status poll: the erase ends with 0, and
// nothing is programmed or restarted. The log says the erase was stopped, and
// no box calls it failed. The server's end stops it the same way and names
// itself in the log.
struct EraseCase {
    const char* name;
    std::array<uint8_t, 4> ident;
    DWORD flags;
    Press press;
    const char* stopped = "ATTENTION Erase interrupted by user"; // the log line of a stop
};

void PrintTo(const EraseCase& c, std::ostream* os) { *os << c.name; }

class EraseCancel : public CancelTest, public ::testing::WithParamInterface<EraseCase> {};

TEST_P(EraseCancel, EndsTheDownload) {
    const EraseCase& c = GetParam();
    S_DRIVERSLOT* ctx = PressingSlot(c.ident, {c.press});
    const std::string hex = dl_test::ObjcopyHex(Dir(), Userware(0x600), 0x10000, "u.hex");
    EXPECT_EQ(Run(ctx, hex, c.flags), 0u);
    EXPECT_EQ(LoaderFrames(0x55), 0u); // no program start
    EXPECT_EQ(LoaderFrames(3), 0u);    // no restart
    EXPECT_FALSE(Shown(10090)) << "a Cancel is no time-out";
    // A stopped erase failed at nothing: neither 10118 (userware) nor 10108 (firmware).
    EXPECT_FALSE(Shown(10118));
    EXPECT_FALSE(Shown(10108));
    const std::string log = Log();
    EXPECT_NE(log.find(c.stopped), std::string::npos) << log;
    EXPECT_EQ(log.find("Verify interrupted"), std::string::npos) << log;
    EXPECT_NE(log.find("CAUTION: Download failed"), std::string::npos) << log;
    EXPECT_FALSE(ToldSuccess(log)) << log;
}

// While the erase waits for silence after the answer "erased".
constexpr Press kAfterTheLastReading{.first = 5, .nth = 3, .window = "Lösche", .answer = true, .after = 500};

INSTANTIATE_TEST_SUITE_P(Tries, EraseCancel,
                         ::testing::Values(EraseCase{"Announce", kType2, 7, {2, 1, "Lösche"}},
                                           EraseCase{"StartRead", kType2, 7, {5, 1, "Lösche"}},
                                           EraseCase{"StatusPoll", kType2, 7, {5, 2, "Lösche"}},
                                           EraseCase{"LastStatusPoll", kType2, 7, {5, 3, "Lösche"}},
                                           EraseCase{"AfterTheLastReading", kType2, 7, kAfterTheLastReading},
                                           EraseCase{"TerminalAnnounce", kTerminal, 0x27, {2, 1, "Lösche"}},
                                           EraseCase{"TerminalRead", kTerminal, 0x27, {5, 1, "Lösche"}},
                                           EraseCase{"ServerEnds",
                                                     kType2,
                                                     7,
                                                     {.first = 5, .nth = 2, .window = "Lösche", .serverEnds = true},
                                                     "ATTENTION Erase interrupted: the server ends"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A Cancel while programming asks 10048 (Yes/No, default No): Yes ends the
// download with the log line, No opens the window again and goes on.
constexpr const char* kByUser = "ATTENTION Program interrupted by user";
struct ProgramCase {
    const char* name;
    std::array<uint8_t, 4> ident;
    DWORD flags;
    std::vector<Press> presses;
    std::vector<int> answers;
    DWORD result;
    const char* stopped = kByUser; // the log line of a stop
    size_t blank = 0;              // erased bytes after the userware
};

void PrintTo(const ProgramCase& c, std::ostream* os) { *os << c.name; }

class ProgramCancel : public CancelTest, public ::testing::WithParamInterface<ProgramCase> {};

TEST_P(ProgramCancel, AsksFirst) {
    const ProgramCase& c = GetParam();
    S_DRIVERSLOT* ctx = PressingSlot(c.ident, c.presses);
    for (int a : c.answers) boxes_.QueueAnswer(a);
    drvx::ProgressRecorder progress;
    auto bytes = Userware(0x1800); // 25 chunks
    bytes.resize(bytes.size() + c.blank, 0xFF);
    EXPECT_EQ(Run(ctx, dl_test::ObjcopyHex(Dir(), bytes, 0x10000, "u.hex"), c.flags), c.result);
    ASSERT_EQ(Questions(), int(c.answers.size()));
    ASSERT_EQ(boxes_.Boxes().size(), c.answers.size());
    for (const auto& b : boxes_.Boxes())
        EXPECT_EQ(b.type, tdx::MB_YESNO | tdx::MB_DEFBUTTON2 | tdx::MB_TOPMOST) << b.text;
    EXPECT_EQ(Windows(progress, "Programmieren"), 1 + std::count(c.answers.begin(), c.answers.end(), tdx::IDNO));
    const std::string log = Log();
    if (c.result) {
        EXPECT_EQ(Flash(bytes.size()), bytes);
        EXPECT_EQ(log.find("ATTENTION Program interrupted"), std::string::npos) << log;
        return;
    }
    EXPECT_NE(log.find(c.stopped), std::string::npos) << log;
    EXPECT_NE(log.find("CAUTION: Download failed"), std::string::npos) << log;
    EXPECT_FALSE(ToldSuccess(log)) << log;
    EXPECT_EQ(LoaderFrames(3), 0u); // not restarted
}

constexpr Press kThirdStart{0x55, 3, "Programmieren"};
constexpr Press kFifthStart{0x55, 5, "Programmieren"};
constexpr Press kLastEnd{0x5A, 25, "Programmieren"};
constexpr Press kServerEnds{0x55, 3, "Programmieren", -1, true};
// While the next block waits for silence: the last block, of erased bytes only
// (none of its chunks is sent, so only the window's end reads the Cancel).
constexpr Press kAfterLastChunk{.first = 0x5A, .nth = 25, .window = "Programmieren", .answer = true, .after = 500};
constexpr size_t kBlankBlock = 0x10000 - 0x1800 + 0x10;

INSTANTIATE_TEST_SUITE_P(
    Answers, ProgramCancel,
    ::testing::Values(
        ProgramCase{"Yes", kType2, 7, {kThirdStart}, {tdx::IDYES}, 0},
        ProgramCase{"No", kType2, 7, {kThirdStart}, {tdx::IDNO}, 1},
        ProgramCase{"NoThenYesInTheNewWindow", kType2, 7, {kThirdStart, kFifthStart}, {tdx::IDNO, tdx::IDYES}, 0},
        ProgramCase{"YesAtTheLastChunk", kType2, 7, {kLastEnd}, {tdx::IDYES}, 0},
        ProgramCase{"YesAfterTheLastChunk", kType2, 7, {kAfterLastChunk}, {tdx::IDYES}, 0, kByUser, kBlankBlock},
        // A server that ends stops programming without asking anyone.
        ProgramCase{"ServerEnds", kType2, 7, {kServerEnds}, {}, 0, "ATTENTION Program interrupted: the server ends"},
        ProgramCase{"TerminalYes", kTerminal, 0x27, {kThirdStart}, {tdx::IDYES}, 0},
        ProgramCase{"TerminalNo", kTerminal, 0x27, {kThirdStart}, {tdx::IDNO}, 1},
        ProgramCase{"TerminalYesAtTheLastChunk", kTerminal, 0x27, {kLastEnd}, {tdx::IDYES}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The server's end during the restart after programming: the restart's waits
// end, and the download is not reported successful.
class RestartServerEnd : public CancelTest,
                         public ::testing::WithParamInterface<std::pair<std::array<uint8_t, 4>, DWORD>> {};

TEST_P(RestartServerEnd, StopsTheRestart) {
    const auto& [ident, flags] = GetParam();
    S_DRIVERSLOT* ctx = PressingSlot(ident, {{5, 1, "Neustart", -1, true}});
    EXPECT_EQ(Run(ctx, dl_test::ObjcopyHex(Dir(), Userware(0x300), 0x10000, "u.hex"), flags), 0u);
    // One round of the restart's reads of address 0, not the second (nor the terminal's wait after it).
    size_t wakeReads = 0;
    for (const auto& f : sim_.Frames())
        wakeReads += !f.out && f.frame.data[0] == 5 && f.frame.data[1] == 0x55 && f.frame.data[2] == 0 &&
                     f.frame.data[3] == 0 && f.frame.data[4] == 0 && f.frame.data[5] == 0;
    EXPECT_EQ(wakeReads, 1u);
    const std::string log = Log();
    EXPECT_NE(log.find("ATTENTION Restart interrupted: the server ends"), std::string::npos) << log;
    if (flags == 7) {
        EXPECT_NE(log.find("DownloadRoutine:: Userware restart after programming code failed"), std::string::npos)
            << log;
    }
    EXPECT_FALSE(ToldSuccess(log)) << log;
}

INSTANTIATE_TEST_SUITE_P(Families, RestartServerEnd,
                         ::testing::Values(std::pair{kType2, DWORD(7)}, std::pair{kTerminal, DWORD(0x27)}));

// Boxes that stay open as a person leaves them, until their work's end closes
// them or the person does; then answered as without a button.
class BoxesLeftOpen : public tdx::MessageBoxHandler {
public:
    BoxesLeftOpen() { tdx::SetMessageBoxHandler(this); }
    ~BoxesLeftOpen() override {
        CloseAll();
        tdx::SetMessageBoxHandler(nullptr);
    }
    int Show(const tdx::MessageBoxRequest& request) override {
        std::unique_lock lock(m_);
        shown_.push_back(request.text);
        cv_.notify_all();
        cv_.wait_for(lock, std::chrono::seconds(60),
                     [&] { return all_ || (request.scope && closed_.count(request.scope)); });
        return tdx::DefaultAnswer(request.type);
    }
    void CloseScope(uint64_t scope) override {
        std::lock_guard lock(m_);
        closed_.insert(scope);
        cv_.notify_all();
    }
    void CloseAll() override {
        std::lock_guard lock(m_);
        all_ = true;
        cv_.notify_all();
    }
    // The texts of the boxes shown, once `n` are (a bound that only a hang reaches).
    std::vector<std::string> Shown(size_t n) {
        std::unique_lock lock(m_);
        cv_.wait_for(lock, std::chrono::seconds(60), [&] { return shown_.size() >= n; });
        return shown_;
    }
    bool ScopeClosed() {
        std::lock_guard lock(m_);
        return !closed_.empty();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::set<uint64_t> closed_;
    std::vector<std::string> shown_;
    bool all_ = false;
};

// The box of a download that failed by itself (here an image refused for
// sector 0) is the person's only word of why: it shows also when it comes
// after the download's end, and it stays until the person closes it.
TEST_F(CancelTest, TheBoxOfADownloadThatFailedByItselfStays) {
    BoxesLeftOpen boxes;
    S_DRIVERSLOT* ctx = PressingSlot(kType2, {});
    EXPECT_EQ(Run(ctx, dl_test::ObjcopyHex(Dir(), Userware(0x600), 0x8000, "u.hex"), 7), 0u);
    EXPECT_TRUE(Shown(10145));
    const auto shown = boxes.Shown(1);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].rfind("Unerlaubter Zugriff im Flash, Sektor 0!", 0), 0u) << shown[0];
    EXPECT_FALSE(boxes.ScopeClosed());
    EXPECT_TRUE(drvx::MessageShowing());
    boxes.CloseAll(); // the person closes it
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (drvx::MessageShowing() && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(drvx::MessageShowing());
}

// The 80515 family stops at once, without a question, also when Cancel comes
// with the last piece.
TEST_F(CancelTest, An80515StopsWithoutAQuestionAtItsLastPiece) {
    S_DRIVERSLOT* ctx = PressingSlot({0x03, 110, 120, 0}, {{0, 4, "Programmieren", 7}}); // 4 pieces
    const auto bytes = dl_test::RandomBytes(0x40, 7);
    EXPECT_EQ(Run(ctx, dl_test::ObjcopyHex(Dir(), bytes, 0x8000, "u.hex"), 7), 0u);
    EXPECT_TRUE(boxes_.Boxes().empty());
    size_t restarts = 0;
    for (const auto& f : sim_.Frames())
        restarts += !f.out && f.frame.data[0] == 0 && f.frame.data[1] == 0x17 && f.frame.data[2] == 8;
    EXPECT_EQ(restarts, 1u); // the one after the erase, none after programming
    const std::string log = Log();
    EXPECT_NE(log.find("CAUTION: Download failed"), std::string::npos) << log;
    EXPECT_FALSE(ToldSuccess(log)) << log;
}

} // namespace
