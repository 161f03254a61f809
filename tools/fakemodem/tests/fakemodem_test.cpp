// The fake modem on its pseudo-terminal, driven as a modem's user would.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include <platform/clock.h>

#include "fakemodem/fakemodem.h"

namespace {

namespace fs = std::filesystem;

// One side of a serial line opened raw; reads collect into a text.
class Line {
public:
    // Raw mode stops the terminal from echoing and from translating carriage returns, so the tests
    // can compare exact bytes. Non-blocking reads leave the waiting to poll().
    explicit Line(const std::string& path) {
        fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        termios t{};
        if (fd_ >= 0 && tcgetattr(fd_, &t) == 0) {
            cfmakeraw(&t);
            tcsetattr(fd_, TCSANOW, &t);
        }
    }
    // Takes over the descriptor and closes it in the destructor, so a caller that still needs its
    // own passes a duplicate.
    explicit Line(int fd) : fd_(fd) {}
    ~Line() {
        if (fd_ >= 0) close(fd_);
    }
    int Fd() const { return fd_; }
    // A short write fails the test as well. ASSERT_EQ leaves just this function, so the calling
    // test runs on after a failure.
    void Send(const std::string& s) { ASSERT_EQ(write(fd_, s.data(), s.size()), ssize_t(s.size())); }
    // Reads until `text` has arrived (60 s at most); returns everything read.
    std::string ReadUntil(const std::string& text) {
        // Measured on the real steady clock, because the fixture's manual clock moves only when a
        // test advances it.
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (got_.find(text) == std::string::npos && std::chrono::steady_clock::now() < end) Pull(20);
        std::string all = got_;
        // What follows the match stays for the next read, although it is part of the returned text
        // too. Waiting for "OK" in "\r\nOK\r\n" leaves "\r\n" behind. On a timeout nothing is
        // kept.
        size_t cut = got_.find(text);
        got_ = cut == std::string::npos ? std::string() : got_.substr(cut + text.size());
        return all;
    }
    // Everything that has arrived.
    std::string Drain() {
        // A timeout of 0 takes just what is already there, so the modem must have answered before;
        // the tests call TakeWaiting() first.
        Pull(0);
        std::string all = got_;
        got_.clear();
        return all;
    }
    bool HungUp() {
        // No events are requested because poll() reports POLLHUP regardless.
        pollfd p{fd_, 0, 0};
        return poll(&p, 1, 20) > 0 && (p.revents & POLLHUP);
    }

private:
    // Reads what arrives until the line has been quiet for `ms`.
    void Pull(int ms) {
        pollfd p{fd_, POLLIN, 0};
        while (poll(&p, 1, ms) > 0 && (p.revents & POLLIN)) {
            char buf[256];
            ssize_t n = read(fd_, buf, sizeof(buf));
            if (n <= 0) return;
            got_.append(buf, size_t(n));
        }
    }
    int fd_ = -1;
    std::string got_;
};

// A pseudo-terminal pair standing for the device at the far end.
struct FarDevice {
    FarDevice() {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        grantpt(master);
        unlockpt(master);
        path = ptsname(master);
        // Holding the slave open keeps the master from reporting a hang-up while the modem does
        // not have the device open, and keeps the raw settings made below in force.
        keep = open(path.c_str(), O_RDWR | O_NOCTTY);
        termios t{};
        tcgetattr(keep, &t);
        cfmakeraw(&t);
        tcsetattr(keep, TCSANOW, &t);
        // A dup() of the master shares this flag, so the far side's `Line` in the relay test reads
        // without blocking too.
        fcntl(master, F_SETFL, O_NONBLOCK);
    }
    ~FarDevice() { close(keep); }
    int master = -1;
    int keep = -1;
    std::string path;
};

class FakeModemTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The manual clock is in place before the modem opens and is taken away last in
        // TearDown(), after the modem has closed.
        tdx::SetClock(&clock_);
        // The process id keeps test processes running at the same time from sharing one link.
        dir_ = fs::temp_directory_path() / ("fakemodem-" + std::to_string(getpid()));
        fs::create_directories(dir_);
        link_ = (dir_ / "modem").string();
        ASSERT_TRUE(modem_.Open(link_));
        // Stored with a space, yet the tests reach it as "0711-123456" and "0711123456", so
        // separators must not matter in the lookup.
        modem_.AddNumber("0711 123456", far_.path);
        modem_.SetBusy("555");
        modem_.SetNoAnswer("556");
        modem_.Start();
        user_ = std::make_unique<Line>(link_);
    }
    void TearDown() override {
        user_.reset();
        modem_.Stop();
        modem_.Close();
        fs::remove_all(dir_);
        tdx::SetClock(nullptr);
    }
    // The result may begin with the tail of an earlier answer, such as "\r\n" after "OK"; callers
    // therefore search it instead of comparing it whole.
    std::string Command(const std::string& cmd, const std::string& until) {
        user_->Send(cmd + "\r");
        return user_->ReadUntil(until);
    }

    // Shared by the tests of this fixture, so its time carries over from one to the next; they
    // rely on relative steps alone.
    static tdx::ManualClock clock_;
    fs::path dir_;
    std::string link_;
    FarDevice far_;
    fakemodem::FakeModem modem_;
    std::unique_ptr<Line> user_;
};

tdx::ManualClock FakeModemTest::clock_;

TEST_F(FakeModemTest, CommandModeAnswersEveryCommand) {
    // The order matters, as each setting lasts into the following cases. E0 ends the echo, V0
    // turns OK into "0\r", and Q1 silences the answers. "ATQ0V1E1" is itself not echoed, since E1
    // acts after the line was typed.
    struct Case {
        const char* command;
        const char* answer;
    } cases[] = {
        {"AT", "AT\r\r\nOK\r\n"},
        {"ATZ", "ATZ\r\r\nOK\r\n"},
        {"AT&F", "AT&F\r\r\nOK\r\n"},
        {"ATS0=0 S7=60 X4 L1 M0", "ATS0=0 S7=60 X4 L1 M0\r\r\nOK\r\n"},
        {"ATY", "ATY\r\r\nERROR\r\n"},
        {"ATS7", "ATS7\r\r\nERROR\r\n"},
        {"ATE0", "ATE0\r\r\nOK\r\n"},
        {"AT", "\r\nOK\r\n"},
        {"ATV0", "0\r"},
        {"ATD", "4\r"},
        {"ATQ1", ""},
        {"ATQ0V1E1", "\r\nOK\r\n"},
        {"xyz", "xyz\r"},
    };
    for (const Case& c : cases) {
        user_->Send(std::string(c.command) + "\r");
        modem_.TakeWaiting();
        EXPECT_EQ(user_->Drain(), c.answer) << c.command;
    }
    auto log = modem_.Log();
    ASSERT_EQ(log.size(), 12u); // the line without "AT" is no command
    // The log holds the command without its "AT" prefix.
    EXPECT_EQ(log[3], "S0=0 S7=60 X4 L1 M0");
}

TEST_F(FakeModemTest, DialResultsFollowThePhoneBookAndSwitches) {
    Command("ATE0", "OK");
    // 777 is as unknown as 999, but its trailing semicolon yields OK instead of NO CARRIER. A
    // semicolon with no number is an error.
    struct Case {
        const char* dial;
        const char* result;
    } cases[] = {
        {"ATDT555", "BUSY"}, {"ATDP 556", "NO ANSWER"}, {"ATDT999", "NO CARRIER"},
        {"ATDT;", "ERROR"},  {"ATDT777;", "OK"},
    };
    for (const Case& c : cases) {
        std::string got = Command(c.dial, c.result);
        EXPECT_NE(got.find(c.result), std::string::npos) << c.dial << ": " << got;
    }
    // Comes last because it overrides the phone book: the number dialled next has an entry and
    // would otherwise connect.
    modem_.SetDialTone(false);
    EXPECT_NE(Command("ATDT0711123456", "NO DIALTONE").find("NO DIALTONE"), std::string::npos);
    EXPECT_FALSE(modem_.Connected());
    EXPECT_EQ(modem_.Log().back(), "DT0711123456");
}

TEST_F(FakeModemTest, AConnectedCallRelaysBothWaysUntilTheEscapeAndHangUp) {
    Command("ATE0", "OK");
    std::string got = Command("ATDT0711-123456", "CONNECT");
    ASSERT_NE(got.find("CONNECT"), std::string::npos) << got;
    ASSERT_TRUE(modem_.Connected());
    Line far(dup(far_.master));
    user_->Send("<A+B>");
    EXPECT_EQ(far.ReadUntil("<A+B>"), "<A+B>");
    far.Send("answer");
    // The leading "\r\n" ends the CONNECT line, left over from the read that stopped at "CONNECT".
    EXPECT_EQ(user_->ReadUntil("answer"), "\r\nanswer");
    // "+++" without the guard time before it is data.
    user_->Send("+++x");
    EXPECT_EQ(far.ReadUntil("+++x"), "+++x");
    // With a second of silence before and after, it leaves the data mode.
    clock_.Advance(1000);
    user_->Send("+++");
    // The modem has to take the "+++" before the clock moves, so that the next Advance() counts as
    // the silence after it. Until then no OK may come, as the empty Drain() checks.
    modem_.TakeWaiting();
    EXPECT_EQ(user_->Drain(), "");
    clock_.Advance(1000);
    EXPECT_NE(user_->ReadUntil("OK").find("OK"), std::string::npos);
    EXPECT_TRUE(modem_.Connected());
    // The escape left the call standing, so ATO returns to it; after ATH0 below the same command
    // finds no carrier.
    Command("ATO", "CONNECT");
    clock_.Advance(1000);
    user_->Send("+++");
    modem_.TakeWaiting();
    clock_.Advance(1000);
    user_->ReadUntil("OK");
    Command("ATH0", "OK");
    EXPECT_FALSE(modem_.Connected());
    EXPECT_EQ(modem_.Log().back(), "H0");
    EXPECT_NE(Command("ATO", "NO CARRIER").find("NO CARRIER"), std::string::npos);
}

TEST_F(FakeModemTest, IncomingCallsRingAndAreAnswered) {
    Command("ATE0", "OK");
    EXPECT_NE(Command("ATA", "NO CARRIER").find("NO CARRIER"), std::string::npos);
    modem_.Ring(far_.path);
    EXPECT_NE(user_->ReadUntil("RING").find("RING"), std::string::npos);
    EXPECT_NE(Command("ATA", "CONNECT").find("CONNECT"), std::string::npos);
    EXPECT_TRUE(modem_.Connected());
    // Auto-answer after the second ring.
    clock_.Advance(1000);
    user_->Send("+++");
    modem_.TakeWaiting();
    clock_.Advance(1000);
    user_->ReadUntil("OK");
    Command("ATH", "OK");
    Command("ATS0=2", "OK");
    // This is the first ring, given as a control line, and S0=2 leaves it unanswered. The direct
    // Ring() below is the second and connects without an ATA.
    ASSERT_TRUE(modem_.Control("ring " + far_.path));
    user_->ReadUntil("RING");
    EXPECT_FALSE(modem_.Connected());
    modem_.Ring(far_.path);
    EXPECT_NE(user_->ReadUntil("CONNECT").find("CONNECT"), std::string::npos);
    EXPECT_TRUE(modem_.Connected());
}

TEST_F(FakeModemTest, TheFarEndsHangUpDropsTheTerminalAndMakesAFreshOne) {
    Command("ATE0", "OK");
    Command("ATDT0711123456", "CONNECT");
    // Copied before the hang-up, because DevicePath() names the new terminal afterwards.
    std::string before = modem_.DevicePath();
    ASSERT_TRUE(modem_.Control("hangup"));
    EXPECT_FALSE(modem_.Connected());
    EXPECT_TRUE(user_->HungUp());
    EXPECT_NE(modem_.DevicePath(), before);
    EXPECT_EQ(fs::read_symlink(link_).string(), modem_.DevicePath());
    // The old descriptor stays with the dropped terminal; opening the link again reaches the new
    // one.
    user_ = std::make_unique<Line>(link_);
    EXPECT_NE(Command("AT", "OK").find("OK"), std::string::npos);
}

// Neither Control() nor DialedNumber() needs an opened terminal here. Separators and the leading
// "T" drop out of the number, while '*' and '#' stay.
TEST(FakeModemControl, LinesOutsideTheGrammarAreRefused) {
    fakemodem::FakeModem modem;
    for (const char* line : {"", "book 123", "dialtone maybe", "ring", "jump"})
        EXPECT_FALSE(modem.Control(line)) << line;
    EXPECT_EQ(fakemodem::DialedNumber("T 0711-12 (34), 5;"), "071112345");
    EXPECT_EQ(fakemodem::DialedNumber("*31#0711"), "*31#0711");
}

} // namespace
