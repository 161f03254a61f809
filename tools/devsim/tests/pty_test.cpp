// The serial line front-end: the routing gateway, the radio gateway, line
// pacing and the line faults, seen from the driver's end of the pseudo-terminal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include <platform/clock.h>

#include "devsim/pty.h"
#include "devsim/simulator.h"

namespace {

namespace route = drvx::route;
using devsim::LineFault;
using devsim::PtyServer;
using devsim::Simulator;
using Bytes = std::string;

// The frame of a request as the driver builds it.
Bytes Request(uint8_t protocol, uint16_t modul, std::array<uint8_t, 8> telegram) {
    uint8_t frame[32];
    size_t n = route::BuildFrame(protocol, true, modul, telegram.data(), frame, 63);
    return Bytes(reinterpret_cast<char*>(frame), n);
}

// The frame of the answer a module gives.
Bytes AnswerFrame(uint8_t protocol, uint16_t modul, std::array<uint8_t, 8> telegram) {
    uint8_t frame[32];
    size_t n = route::BuildFrame(protocol, false, modul, telegram.data(), frame, 63);
    return Bytes(reinterpret_cast<char*>(frame), n);
}

class PtyLine : public ::testing::Test {
protected:
    void SetUp() override {
        tdx::SetClock(&clock_);
        ASSERT_TRUE(pty_.Open("")) << "no pseudo-terminal";
        pty_.SetMicroClock([this] { return micros_; });
        driver_ = open(pty_.DevicePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(driver_, 0);
        termios t{};
        tcgetattr(driver_, &t);
        cfmakeraw(&t);
        tcsetattr(driver_, TCSANOW, &t);
    }
    void TearDown() override {
        if (driver_ >= 0) close(driver_);
        pty_.Close();
        tdx::SetClock(nullptr);
    }
    void Send(const Bytes& b) { ASSERT_EQ(write(driver_, b.data(), b.size()), ssize_t(b.size())); }
    // Serves once (the clocks stand still) and returns what reached the driver.
    Bytes Serve() {
        pty_.RunOnce(0);
        Bytes out;
        char b[256];
        for (ssize_t r; (r = read(driver_, b, sizeof b)) > 0;) out.append(b, size_t(r));
        return out;
    }
    Bytes Exchange(const Bytes& request) {
        Send(request);
        return Serve();
    }

    tdx::ManualClock clock_;
    uint64_t micros_ = 1'000'000;
    Simulator sim_;
    PtyServer pty_{sim_, 3};
    int driver_ = -1;
};

// The identification a module gives for service 255, index 0, as protocol 1.0 answers it.
Bytes IdentAnswer10(std::array<uint8_t, 4> ident) {
    return AnswerFrame(10, 0, {0x00, 0xFF, ident[0], ident[1], ident[2], ident[3], 0, 0});
}

TEST_F(PtyLine, ARoutingGatewayAnswersTheIdentificationAndRoutesToTheModulesBehindIt) {
    sim_.AddModule(5);
    devsim::ModuleConfig m7;
    m7.ident = {0x15, 130, 120, 0};
    sim_.AddModule(7, m7);
    pty_.SetRoutingGateway({0x15, 124, 99, 0});

    // The broadcast identification, unrouted: the gateway itself.
    EXPECT_EQ(Exchange("\x02"
                       "00FF\x03"),
              IdentAnswer10({0x15, 124, 99, 0}));
    // Routed (protocol 2.1): each module behind it by its number; no answer for a number nobody has.
    const std::array<uint8_t, 8> ident = {0x00, 0x3F, 0x00, 0xFF, 0, 0, 0, 0};
    EXPECT_EQ(Exchange(Request(21, 5, ident)), AnswerFrame(21, 5, {0x00, 0x3F, 0x00, 0xFF, 0x15, 126, 120, 0}));
    EXPECT_EQ(Exchange(Request(21, 7, ident)), AnswerFrame(21, 7, {0x00, 0x3F, 0x00, 0xFF, 0x15, 130, 120, 0}));
    EXPECT_EQ(Exchange(Request(21, 6, ident)), "");
    // Unrouted frames no longer reach the module the line would have without a gateway (M3).
    sim_.AddModule(3);
    sim_.SetParameter(3, 0x05, 3, 500);
    EXPECT_EQ(Exchange("\x02"
                       "0385\x03"),
              AnswerFrame(10, 0, {0x03, 0x85, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(Exchange(Request(11, 3, {0x03, 0x85, 0, 0, 0, 0, 0, 0})),
              AnswerFrame(11, 3, {0x03, 0x85, 0xF4, 0x01, 0, 0, 0, 0}));
}

class RadioGateway : public PtyLine {
protected:
    void SetUp() override {
        PtyLine::SetUp();
        pty_.SetRadioGateway(1003);
        sim_.SetRadioRegister(1003, 0x0075, {0, 0, 0x03, 0xEB});
    }
};

TEST_F(RadioGateway, WakesWithItsPromptOnceTheLineIsQuietAfterZero) {
    Send("0");
    EXPECT_EQ(Serve(), "");
    clock_.Advance(99);
    EXPECT_EQ(Serve(), "") << "still within the quiet time";
    Send("0"); // the next wake-up keeps it waiting
    EXPECT_EQ(Serve(), "");
    clock_.Advance(100);
    EXPECT_EQ(Serve(), ">");
    clock_.Advance(500);
    EXPECT_EQ(Serve(), "") << "one prompt per wake-up";
    // Other characters followed by quiet are no wake-up.
    Send("0A");
    clock_.Advance(600);
    EXPECT_EQ(Serve(), "");
}

TEST_F(RadioGateway, AnswersTelegramsInThirtyCharactersAndDropsWhatIsNoTelegram) {
    // Read of the device number register: echo, then '>' and bytes 2..7 of the answer.
    Bytes answer = Exchange("E07500000000\r");
    EXPECT_EQ(answer, "E07500000000\r\n>E075000003EB\r\n>");
    EXPECT_EQ(answer.size(), 30u);
    // A write of two bytes at 0x0100, read back.
    EXPECT_EQ(Exchange("210000001234\r"), "210000001234\r\n>210000001234\r\n>");
    EXPECT_EQ(Exchange("E10000000000\r"), "E10000000000\r\n>E10000001234\r\n>");
    EXPECT_EQ(sim_.RadioRegister(1003, 0x0100), (std::array<uint8_t, 4>{0, 0, 0x12, 0x34}));
    // Lower-case digits are digits; too few, too many, a stray character or a module frame are dropped.
    EXPECT_EQ(Exchange("e10000000000\r").size(), 30u);
    for (const Bytes& bad : {Bytes("E1000000000\r"), Bytes("E1000000000000\r"), Bytes("E10000X00000\r"),
                             Request(20, 3, {0, 0x3F, 0x03, 0x85, 0, 0, 0, 0})})
        EXPECT_EQ(Exchange(bad), "") << bad;
    // A request left unfinished is forgotten after its time.
    Send("E1000000");
    Serve();
    clock_.Advance(500);
    EXPECT_EQ(Exchange("0000\r"), "");
}

// A radio device of the second kind on the line: protocol-3.0 requests with
// module number 0 reach it; the answers carry the request's number.
TEST_F(PtyLine, TheRadioDeviceOnTheLineTakesTheRequestsOfModuleNumberZero) {
    sim_.AddRadioDevice(1005);
    sim_.WriteRadioMemory(devsim::Target::Radio2, 1005, 0x2000, std::vector<uint8_t>{0x12, 0x34});
    pty_.SetLineRadioDevice(1005);
    // Byte 0 of a protocol-3.0 telegram is not sent.
    const Bytes read = Request(30, 0, {0x00, 0x00, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00});
    EXPECT_EQ(Exchange(read), AnswerFrame(30, 0, {0x00, 0x00, 0x00, 0x00, 0x20, 0x00, 0x12, 0x34}));
    const Bytes write = Request(30, 0, {0x00, 0x20, 0x00, 0x00, 0x10, 0x00, 0xAB, 0xCD});
    EXPECT_EQ(Exchange(write), AnswerFrame(30, 0, {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0xAB, 0xCD}));
    EXPECT_EQ(sim_.ReadRadioMemory(devsim::Target::Radio2, 1005, 0x1000, 2), (std::vector<uint8_t>{0xAB, 0xCD}));
    EXPECT_EQ(sim_.ReadRadioMemory(devsim::Target::Radio2, 0, 0x1000, 2), (std::vector<uint8_t>{0, 0}));
}

TEST_F(PtyLine, PacingLetsCharactersTravelAtTheLineRate) {
    sim_.AddModule(3);
    sim_.SetParameter(3, 0x05, 3, 500);
    pty_.SetPacing(9600); // 1042 us a character
    ASSERT_EQ(pty_.CharacterMicros(), 1042u);
    const Bytes request = Request(20, 3, {0, 0x3F, 0x03, 0x85, 0, 0, 0, 0}); // 10 characters
    const Bytes answer = AnswerFrame(20, 3, {0, 0x3F, 0x03, 0x85, 0xF4, 0x01, 0, 0});
    Send(request);
    EXPECT_EQ(Serve(), "");
    micros_ += 10 * 1042 - 1;
    EXPECT_EQ(Serve(), "") << "the request has not arrived yet";
    micros_ += 1;
    EXPECT_EQ(Serve(), "") << "arrived: the answer's first character is on its way";
    micros_ += 1042;
    EXPECT_EQ(Serve(), answer.substr(0, 1));
    micros_ += 5 * 1042;
    EXPECT_EQ(Serve(), answer.substr(1, 5));
    micros_ += 10 * 1042;
    EXPECT_EQ(Serve(), answer.substr(6));

    // At the rate the driver set on its end.
    pty_.SetPacing(devsim::kPaceByLine);
    termios t{};
    tcgetattr(driver_, &t);
    cfsetospeed(&t, B115200);
    cfsetispeed(&t, B115200);
    tcsetattr(driver_, TCSANOW, &t);
    EXPECT_EQ(pty_.CharacterMicros(), 87u);
    Send(request);
    Serve();
    micros_ += 10 * 87;
    Serve();
    micros_ += answer.size() * 87;
    EXPECT_EQ(Serve(), answer);
    pty_.SetPacing(0);
    EXPECT_EQ(Exchange(request), answer);
}

TEST_F(PtyLine, LineFaultsSpoilTheAnswersTheyAreSetFor) {
    sim_.AddModule(3);
    sim_.SetParameter(3, 0x05, 3, 500);
    const Bytes byteCoded = AnswerFrame(20, 3, {0, 0x3F, 0x03, 0x85, 0xF4, 0x01, 0, 0});
    const Bytes routedAscii = AnswerFrame(11, 3, {0x03, 0x85, 0xF4, 0x01, 0, 0, 0, 0});
    Bytes wrongSum = byteCoded;
    wrongSum.back() = char(wrongSum.back() ^ 0x5A);
    Bytes wrongDigit = routedAscii;
    wrongDigit[wrongDigit.size() - 2] = wrongDigit[wrongDigit.size() - 2] == '0' ? '1' : '0';
    struct {
        LineFault fault;
        Bytes byteCoded, routedAscii;
    } cases[] = {
        {LineFault::Nak, "\x15", "\x15"},
        {LineFault::Cut, byteCoded.substr(0, byteCoded.size() / 2), routedAscii.substr(0, routedAscii.size() / 2)},
        {LineFault::Checksum, wrongSum, wrongDigit},
        {LineFault::Noise, Bytes("\xFF\x00z\x7F\x55", 5) + byteCoded, Bytes("\xFF\x00z\x7F\x55", 5) + routedAscii},
    };
    for (const auto& c : cases) {
        pty_.SetLineFault(c.fault);
        EXPECT_EQ(Exchange(Request(20, 3, {0, 0x3F, 0x03, 0x85, 0, 0, 0, 0})), c.byteCoded) << int(c.fault);
        EXPECT_EQ(Exchange(Request(11, 3, {0x03, 0x85, 0, 0, 0, 0, 0, 0})), c.routedAscii) << int(c.fault);
    }
    // Every second answer only; off again.
    pty_.SetLineFault(LineFault::Nak, 2);
    EXPECT_EQ(Exchange(Request(20, 3, {0, 0x3F, 0x03, 0x85, 0, 0, 0, 0})), byteCoded);
    EXPECT_EQ(Exchange(Request(20, 3, {0, 0x3F, 0x03, 0x85, 0, 0, 0, 0})), "\x15");
    pty_.SetLineFault(LineFault::None);
    EXPECT_EQ(Exchange(Request(20, 3, {0, 0x3F, 0x03, 0x85, 0, 0, 0, 0})), byteCoded);
    EXPECT_EQ(pty_.Stats().spoilt, 9u);
}

} // namespace
