// The short module telegram, the gateway telegrams and the radio entries,
// byte for byte against a pseudo-terminal peer that the test plays.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <poll.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include <driverx/com_port.h>
#include <platform/named_objects.h>
#include <driverx/route.h>

#include "fuzz.h"
#include "radio.h"
#include "rs232_fixture.h"
#include "telegrams.h"

namespace {

using drvx_test::Harness;
using rs232_test::Rs232Test;
using namespace std::chrono_literals;

// Strings of one character rather than chars, so that they join the digits with + and can be
// compared with the wire as text.
const std::string kStx(1, '\x02'), kEtx(1, '\x03'), kNak(1, '\x15');

// COM1 open on the first peer; the clock moves only while the driver sleeps in it.
class LineTest : public Rs232Test {
protected:
    void SetUp() override {
        Rs232Test::SetUp();
        ASSERT_TRUE(Com_Open(0, 9600, 8, 0, 0));
        // Switched off only after the open. That call runs on the test's own thread, outside
        // Drive, so a sleep inside it would have nobody to move the clock on.
        clock_.SetAutoAdvance(false);
    }
    // Runs `call` on a thread of its own. Each answer goes out once `after`
    // characters have arrived from the driver; the manual clock advances
    // while the driver waits. Returns the call's result; `wire` gets what the driver sent.
    struct Answer {
        // Counted from the start of the run, not from the previous answer. Four requests of 13
        // characters are answered at 13, 26, 39 and 52. The entries must stand in ascending order,
        // because only the next unused one is looked at.
        size_t after;
        std::string text;
    };
    // An empty `answers` plays a silent module. An entry whose count is never reached is never
    // sent, and the call then has to end by its own time-out.
    BOOL Run(const std::function<BOOL()>& call, std::vector<Answer> answers, std::string* wire = nullptr) {
        std::string got;
        size_t next = 0;
        // The callback sends at most one answer each time it is called, so two answers that are
        // due together still go out in separate rounds.
        BOOL result = Drive(call, [&] {
            // What the driver wrote before it went to sleep is there: a read
            // of the master waits for the terminal's pending input work.
            char b[256];
            // Empties the terminal completely: the loop ends at the first read that gives 0 or an
            // error. This relies on a master that does not block when nothing is there.
            for (ssize_t r; (r = read(peers_[0].Master(), b, sizeof b)) > 0;) got.append(b, size_t(r));
            if (next < answers.size() && got.size() >= answers[next].after) {
                const std::string& text = answers[next++].text;
                // Characters that the driver has not yet fetched are still in the queue, so the
                // wait below looks for growth by the answer's length and not for the bare length.
                // A count of 0xFFFF is taken as no count and skips the wait.
                const WORD before = Com_GetInQueue(0);
                peers_[0].Write(text);
                // Handed on: the driver's port holds the answer before the driver looks again.
                const auto until = std::chrono::steady_clock::now() + 10s;
                // Real time, because the manual clock stands still here. The limit of 10 s keeps a
                // lost character from hanging the test; an empty answer ends the wait at once.
                while (before != 0xFFFF && Com_GetInQueue(0) < before + text.size() &&
                       std::chrono::steady_clock::now() < until)
                    std::this_thread::sleep_for(100us);
            }
        });
        // Replaces the old content instead of adding to it, so one string can serve several runs
        // in a test.
        if (wire) *wire = got;
        return result;
    }
};

using ShortTelegram = LineTest;

// Each row is one exchange: a request goes out, one prepared answer comes back, and the result,
// the wire, the telegram buffer and the clock time spent are compared.
TEST_F(ShortTelegram, RequestsAnswersAndFailuresOnTheWire) {
    // In the telegram, byte 0 is the index, byte 1 the code and bytes 2 to 5 the value, lowest
    // byte first. 44 33 22 11 therefore goes out as the digits 11223344, and the answer digits
    // 0A0B0C0D come back as 0D 0C 0B 0A.
    struct Case {
        const char* what;
        BYTE request[6];
        std::string wire;   // the request as sent
        std::string answer; // what the module sends back ("" none)
        BOOL result;
        // A failure does not always leave the request as it was: the answer for another index
        // overwrites byte 0 with 02, while a NAK, a time-out or a bad digit changes nothing.
        BYTE after[6]; // the telegram afterwards
        // Also decides which time is expected below: a NAK at the end goes with a time-out that
        // ran its full length, all other rows must be settled earlier.
        bool nakAfter; // the driver gave up with a NAK
    } cases[] = {
        {"read: the 2-byte form",
         {0x00, 0x98, 0x44, 0x33, 0x22, 0x11},
         kStx + "0098" + kEtx,
         "Z009811223344Y",
         1,
         {0x00, 0x98, 0x44, 0x33, 0x22, 0x11},
         false},
        {"write: the 6-byte form, value most significant first",
         {0x01, 0x17, 0x44, 0x33, 0x22, 0x11},
         kStx + "011711223344" + kEtx,
         kStx + "01170A0B0C0D" + kEtx,
         1,
         {0x01, 0x17, 0x0D, 0x0C, 0x0B, 0x0A},
         false},
        {"an answer for another index fails, decoded all the same",
         {0x01, 0x17, 0x44, 0x33, 0x22, 0x11},
         kStx + "011711223344" + kEtx,
         "Z021711223344Y",
         0,
         {0x02, 0x17, 0x44, 0x33, 0x22, 0x11},
         false},
        {"the late ACK to an earlier NAK before the answer is passed over",
         {0x01, 0x85, 0, 0, 0, 0},
         kStx + "0185" + kEtx,
         "\x06" + kStx + "018511223344" + kEtx,
         1,
         {0x01, 0x85, 0x44, 0x33, 0x22, 0x11},
         false},
        {"a NAK fails at once",
         {0x01, 0x85, 0, 0, 0, 0},
         kStx + "0185" + kEtx,
         kNak,
         0,
         {0x01, 0x85, 0, 0, 0, 0},
         false},
        {"thirteen characters, then silence: drained, NAK, failed",
         {0x01, 0x85, 0, 0, 0, 0},
         kStx + "0185" + kEtx,
         kStx + "018511223344",
         0,
         {0x01, 0x85, 0, 0, 0, 0},
         true},
        {"fifteen characters: no answer of 14 comes to an end",
         {0x01, 0x85, 0, 0, 0, 0},
         kStx + "0185" + kEtx,
         kStx + "018511223344" + kEtx + "X",
         0,
         {0x01, 0x85, 0, 0, 0, 0},
         true},
        {"fourteen characters with a value that is no hex number",
         {0x01, 0x85, 0, 0, 0, 0},
         kStx + "0185" + kEtx,
         kStx + "01851122334G" + kEtx,
         0,
         {0x01, 0x85, 0, 0, 0, 0},
         false},
        {"garbage beyond any answer",
         {0x01, 0x85, 0, 0, 0, 0},
         kStx + "0185" + kEtx,
         std::string(40, 'G'),
         0,
         {0x01, 0x85, 0, 0, 0, 0},
         false},
    };
    for (Case& k : cases) {
        SCOPED_TRACE(k.what);
        BYTE t[6];
        // The exchange writes its answer into the buffer it was given, so it works on a copy and
        // the table's row stays intact.
        memcpy(t, k.request, 6);
        std::string wire;
        uint32_t start = tdx::TickCount();
        // The answer is released once the whole request has arrived: 6 characters in the short
        // form, 14 in the form with a value.
        BOOL r =
            Run([&] { return rs232::Serial_ExchangeShortTelegramDefault(0, t); }, {{k.wire.size(), k.answer}}, &wire);
        EXPECT_EQ(r, k.result);
        EXPECT_EQ(wire, k.wire + (k.nakAfter ? kNak : "")) << "nothing but the request (and the NAK)";
        EXPECT_EQ(std::vector<BYTE>(t, t + 6), std::vector<BYTE>(k.after, k.after + 6));
        // Ticks of the manual clock, so a slow machine does not lengthen the time measured here.
        uint32_t spent = tdx::TickCount() - start;
        if (k.nakAfter) {
            EXPECT_GE(spent, 500u);
        } else {
            EXPECT_LT(spent, 500u) << "decided before the time-out";
        }
    }
}

// Random and mutated answers on the line: taken only when fourteen characters
// carry the request's index and code and a value of hex digits.
TEST_F(ShortTelegram, RandomAnswersAreTakenOnlyWhenTheyAnswerTheRequest) {
    // Two framings of a valid answer, a refusal, and a valid answer behind an ACK. Mutations that
    // start from these come much closer to the accepting paths than pure noise would.
    const std::string seeds[] = {kStx + "018511223344" + kEtx, "Z018511223344Y", kNak,
                                 "\x06" + kStx + "0185AABBCCDD" + kEtx};
    tellmar::testing::Mutator m(73, {kStx, kEtx, kNak, "\x06", "0185", "0", "F", "G"});
    for (size_t i = 0, n = tellmar::testing::FuzzRuns(300); i < n; ++i) {
        // Cut to 40 characters, which is still well above the fourteen of a valid answer, so
        // overlong input is covered as well.
        const std::string answer = m.Next(seeds).substr(0, 40);
        BYTE t[6] = {0x01, 0x85, 0, 0, 0, 0};
        const BOOL r = Run([&] { return rs232::Serial_ExchangeShortTelegramDefault(0, t); }, {{6, answer}});
        // A refused answer only has to let the call come back. The checks below concern accepted
        // ones.
        if (!r) continue;
        EXPECT_EQ(t[0], 0x01) << answer;
        EXPECT_EQ(t[1], 0x85) << answer;
        // The value's digits are in the answer as they were decoded.
        char digits[9];
        // The value is stored lowest byte first, so it is printed from t[5] down to t[2]. From
        // Z018511223344Y the bytes are 44 33 22 11 and the text is 11223344.
        std::snprintf(digits, sizeof digits, "%02X%02X%02X%02X", t[5], t[4], t[3], t[2]);
        std::string upper = answer;
        // The print above gives capital letters, but an accepted answer may carry lower-case
        // digits; both sides must use the same case for the search.
        for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
        // Looks for index, code and value as one unbroken run. A value put together from separate
        // places in the answer would not be found.
        EXPECT_NE(upper.find(std::string("0185") + digits), std::string::npos) << answer;
    }
}

TEST_F(ShortTelegram, RetriesMakeAtMostRetriesPlusOneExchanges) {
    BYTE t[6] = {0x03, 0x85, 0, 0, 0, 0};
    std::string wire;
    // Nobody answers, so each exchange runs into its time-out and closes with a NAK. Two retries
    // make three exchanges of 7 characters, 21 in all.
    EXPECT_EQ(Run([&] { return rs232::Serial_ExchangeShortTelegramRetry(0, t, 2); }, {}, &wire), 0);
    std::string one = kStx + "0385" + kEtx + kNak;
    EXPECT_EQ(wire, one + one + one);
    // A module that answers the second time.
    BYTE u[6] = {0x03, 0x85, 0, 0, 0, 0};
    // Twelve lies above the 7 characters of the first exchange with its NAK and below the 13 that
    // include the second request. The answer can therefore not reach the first exchange, and the
    // second one takes it without using the last retry.
    EXPECT_EQ(Run([&] { return rs232::Serial_ExchangeShortTelegramRetry(0, u, 2); },
                  {{12, kStx + "038500000007" + kEtx}}, &wire),
              1);
    // The answer's digits 00000007 end with the lowest byte, which is stored first.
    EXPECT_EQ(u[2], 7);
    EXPECT_EQ(wire, one + kStx + "0385" + kEtx);
}

// No call holds the family's serial mutex from a request to its answer: a
// call on another port gets its turn while the exchange waits for the module.
TEST_F(ShortTelegram, AnotherPortsCallGetsItsTurnBetweenRequestAndAnswer) {
    BYTE t[6] = {0x03, 0x85, 0, 0, 0, 0};
    const std::string request = kStx + "0385" + kEtx;
    std::string got;
    // Set by the second thread and polled by others, hence atomic.
    std::atomic<bool> otherDone{false};
    bool doneBeforeAnswer = false, answered = false;
    std::thread other;
    // Uses Drive directly instead of Run, because the callback has to start the other call and
    // wait for it before it releases the answer.
    const BOOL result = Drive([&] { return rs232::Serial_ExchangeShortTelegram(0, t, 500); },
                              [&] {
                                  char b[64];
                                  for (ssize_t r; (r = read(peers_[0].Master(), b, sizeof b)) > 0;)
                                      got.append(b, size_t(r));
                                  // Nothing happens until the request is out completely, and the
                                  // thread is started only once: assigning to `other` while it is
                                  // still joinable would end the process.
                                  if (answered || got.size() < request.size()) return;
                                  other = std::thread([&] {
                                      BYTE x[4];
                                      Com_ReadAvailable(1, sizeof x, x); // COM2, not open: -1 after its turn
                                      otherDone = true;
                                  });
                                  const auto until = std::chrono::steady_clock::now() + 5s;
                                  // The answer is held back during this wait, so the exchange is
                                  // still open. The limit of 5 s of real time turns a blocked call
                                  // into a failed check instead of a hang.
                                  while (!otherDone && std::chrono::steady_clock::now() < until)
                                      std::this_thread::sleep_for(1ms);
                                  // Noted before the answer goes out. Afterwards the other call
                                  // could also get its turn simply because the exchange had ended.
                                  doneBeforeAnswer = otherDone;
                                  peers_[0].Write(kStx + "038500000009" + kEtx);
                                  answered = true;
                              });
    // If the other call did not get through in time, it may still be sleeping in the manual clock,
    // which nobody moves once Drive has returned. Small steps of 5 ms let it finish, so that the
    // join below can return.
    for (auto until = std::chrono::steady_clock::now() + 10s; !otherDone && std::chrono::steady_clock::now() < until;)
        if (clock_.WaitBlocked(1, 1ms)) clock_.Advance(5);
    // Not joinable if the request never came, because the thread was then never started.
    if (other.joinable()) other.join();
    EXPECT_TRUE(doneBeforeAnswer);
    EXPECT_EQ(got.substr(0, request.size()), request);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(t[2], 9);
}

// A clock whose 2-second sleep (a port's settling wait) lasts until the test
// releases it; every other sleep passes at once.
class HeldSettlingClock : public tdx::ManualClock {
public:
    // With auto-advance on, the base class's Sleep moves the clock itself, so threads under this
    // clock need no Drive.
    HeldSettlingClock() { SetAutoAdvance(true); }
    // Recognises the settling wait by its length of exactly 2000 ms. It first reports that the
    // wait was reached, then blocks until the release. The lock ends with the inner block, so it
    // is not held during the base class's Sleep, which then lets the 2000 ms pass on the clock.
    void Sleep(uint32_t ms) override {
        if (ms == 2000) {
            std::unique_lock lock(mutex_);
            settling_ = true;
            changed_.notify_all();
            // The condition is a flag that stays set, so a release that comes before the wait is
            // not lost, and later sleeps of 2000 ms pass without being held.
            changed_.wait(lock, [&] { return released_; });
        }
        tdx::ManualClock::Sleep(ms);
    }
    // Gives true at once if the wait was reached earlier, since the flag is not reset; false means
    // that `cap` ran out in real time.
    bool WaitSettling(std::chrono::milliseconds cap) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, cap, [&] { return settling_; });
    }
    void Release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    // Guards the two flags below.
    std::mutex mutex_;
    std::condition_variable changed_;
    bool settling_ = false;
    bool released_ = false;
};

using PortOpening = Rs232Test;

// Opening and closing take no turn of the family's serial mutex: while one
// slot's port settles, another port's exchange completes and a third port closes.
TEST_F(PortOpening, AnotherPortsExchangeAndCloseGoOnWhileAPortSettles) {
    // Opened under the fixture's clock, before the held one is installed; otherwise a settling
    // wait of this port would block the test's own thread, which is the one that has to release
    // it.
    ASSERT_TRUE(Com_Open(0, 9600, 8, 0, 0));
    HeldSettlingClock held;
    tdx::SetClock(&held);
    // Starts at -1, so that a result which was never stored cannot pass for the expected 1.
    std::atomic<BOOL> opened{-1};
    std::thread opener([&] { opened = Init("COM_2", "9600Baud,8Bits,1Bits,keine,0|0|M0"); });
    // Kept in a variable and checked at the end. A fatal assertion here would leave the function
    // while `opener` is still joinable, and destroying it would end the process.
    const bool settling = held.WaitSettling(10s);

    const std::string request = kStx + "0385" + kEtx, answer = kStx + "038500000009" + kEtx;
    std::atomic<bool> done{false};
    BOOL wrote = 0;
    std::string got;
    std::thread other([&] {
        wrote = Com_Write(0, DWORD(request.size()), reinterpret_cast<const BYTE*>(request.data()));
        // Collects the answer piece by piece, since one read may give only a part of it. A failed
        // write skips the loop, a negative count ends it, and 5 s of real time limit it.
        for (auto until = std::chrono::steady_clock::now() + 5s;
             wrote && got.size() < answer.size() && std::chrono::steady_clock::now() < until;) {
            BYTE b[32];
            const LONG n = Com_ReadAvailable(0, sizeof b, b);
            if (n < 0) break;
            if (n > 0) got.append(reinterpret_cast<const char*>(b), size_t(n));
            else std::this_thread::sleep_for(1ms);
        }
        // Comes after the exchange on the same thread, so `done` shows that both have returned.
        Com_Close(2);
        done = true;
    });
    const std::string sent = peers_[0].Read(request.size(), 5s);
    // Answers only the exact request. After a wrong or incomplete one the reader runs into its
    // limit and the checks below report what arrived.
    if (sent == request) peers_[0].Write(answer);
    for (auto until = std::chrono::steady_clock::now() + 10s; !done && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(1ms);
    // Read before the release; after it, the calls might finish only because the settling wait is
    // over.
    const bool doneWhileSettling = done;
    // The release must come before the joins, because the opener cannot return without it. The
    // fixture's clock goes back in after both threads have ended, so neither of them is left with
    // a clock that dies with this test.
    held.Release();
    other.join();
    opener.join();
    tdx::SetClock(&clock_);

    EXPECT_TRUE(settling) << "the slot's port did not reach its settling wait";
    EXPECT_TRUE(doneWhileSettling);
    EXPECT_EQ(wrote, 1);
    EXPECT_EQ(sent, request);
    EXPECT_EQ(got, answer);
    EXPECT_EQ(opened, 1);
    EXPECT_TRUE(Com_IsOpen(1));

    // Closing goes on while another holder has the mutex: no clock time passes in it.
    tdx::NamedMutex holder;
    ASSERT_TRUE(holder.Create("KOV_AUTOSCAN_RUNNING_COM0"));
    // Taken without waiting, so the test starts from a mutex that was free.
    ASSERT_EQ(holder.Lock(0), tdx::WaitResult::Acquired);
    // The comparison is exact: a close that slept even briefly in the clock would show up as a
    // difference.
    const uint32_t before = tdx::TickCount();
    Com_Close(1);
    EXPECT_EQ(tdx::TickCount() - before, 0u) << "the close waited for the mutex";
    EXPECT_FALSE(Com_IsOpen(1));
    holder.Unlock();
}

using GatewayTelegram = LineTest;

// An answer needs 30 characters, and the twelve digits directly behind the first prompt must all
// be hex. If not, the call fails and the telegram keeps the request's bytes.
TEST_F(GatewayTelegram, AnswersAreTakenOnlyWithAPromptAndTwelveHexDigits) {
    // Fills up with blanks to the 30 characters of a complete answer. The text must not be longer
    // than 30, or the unsigned difference would become a huge count.
    auto pad = [](std::string s) { return s + std::string(30 - s.size(), ' '); };
    struct Case {
        const char* what;
        std::string answer;
        BOOL result;
        BYTE bytes[6]; // bytes 2..7 afterwards
    } cases[] = {
        {"the prompt, then the digits", pad("xx>0A0B0C0D0E0F"), 1, {0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F}},
        {"lower-case digits", pad(">0a0b0c0d0e0f"), 1, {0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F}},
        {"the first prompt counts", pad(">010203040506>0A0B0C0D0E0F"), 1, {1, 2, 3, 4, 5, 6}},
        {"no prompt", pad("0A0B0C0D0E0F"), 0, {0xE1, 0x00, 0, 0, 0, 0}},
        {"the prompt too late for twelve digits", std::string(20, ' ') + ">0A0B0C0D0", 0, {0xE1, 0x00, 0, 0, 0, 0}},
        {"no hex digit behind the prompt", pad(">0A0B0C0D0E0G"), 0, {0xE1, 0x00, 0, 0, 0, 0}},
        {"fewer than 30 characters", ">0A0B0C0D0E0F", 0, {0xE1, 0x00, 0, 0, 0, 0}},
    };
    for (Case& k : cases) {
        SCOPED_TRACE(k.what);
        // Bytes 0 and 1 hold the device number, low byte first: EB 03 is 0x03EB, or 1003. Bytes 2
        // to 7 go onto the wire as twelve digits.
        BYTE t[8] = {0xEB, 0x03, 0xE1, 0x00, 0, 0, 0, 0};
        std::string wire;
        // Thirteen characters are the twelve digits and the CR, so the answer starts only after
        // the complete request.
        EXPECT_EQ(Run([&] { return rs232::Serial_ExchangeGatewayTelegram(0, t); }, {{13, k.answer}}, &wire), k.result);
        EXPECT_EQ(wire, "E10000000000\r") << "bytes 2 to 7 and CR; the device number stays";
        EXPECT_EQ(std::vector<BYTE>(t + 2, t + 8), std::vector<BYTE>(k.bytes, k.bytes + 6));
        EXPECT_EQ(t[0], 0xEB);
    }
}

TEST_F(GatewayTelegram, RandomAnswersGiveBytesOnlyFromTwelveHexDigitsBehindThePrompt) {
    // All three seeds are exactly 30 characters long, so unchanged ones already pass the length
    // check and differ only in what stands behind the first prompt.
    const std::string seeds[] = {"xx>0A0B0C0D0E0F" + std::string(15, ' '), std::string(30, '>'),
                                 ">0a0b0c0d0e0f>0A0B0C0D0E0F1234"};
    tellmar::testing::Mutator m(79, {">", "0", "F", "g", "\r"});
    for (size_t i = 0, n = tellmar::testing::FuzzRuns(300); i < n; ++i) {
        // Up to 64 characters, so that answers longer than the 30 that are evaluated occur too.
        const std::string answer = m.Next(seeds).substr(0, 64);
        BYTE t[8] = {0xEB, 0x03, 0xE1, 0x00, 0, 0, 0, 0};
        const BOOL r = Run([&] { return rs232::Serial_ExchangeGatewayTelegram(0, t); }, {{13, answer}});
        // Checked before refused answers are skipped: the device number must stay the same in
        // either case.
        EXPECT_EQ(t[0], 0xEB);
        if (!r) continue;
        char digits[13];
        std::snprintf(digits, sizeof digits, "%02X%02X%02X%02X%02X%02X", t[2], t[3], t[4], t[5], t[6], t[7]);
        // Digits beyond the thirtieth character must not count, so the expected text is taken from
        // the first 30 only.
        std::string upper = answer.substr(0, 30);
        for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
        EXPECT_EQ(upper.substr(upper.find('>') + 1, 12), digits) << answer;
    }
}

TEST_F(GatewayTelegram, TheWakeUpSendsZeroEveryHalfSecondUntilThePrompt) {
    std::string wire;
    BYTE run = 1;
    uint32_t start = tdx::TickCount();
    // The prompt comes after the second zero and is found behind other characters. Two zeros with
    // 500 ms each make the 1000 ms expected below.
    EXPECT_EQ(Run([&] { return rs232::Serial_WaitGatewayPrompt(0, &run); }, {{2, "junk>"}}, &wire), 1);
    EXPECT_EQ(wire, "00");
    EXPECT_EQ(tdx::TickCount() - start, 1000u);

    start = tdx::TickCount();
    // Without a prompt the call gives up after 30 zeros: 30 x 500 ms = 15,000 ms.
    EXPECT_EQ(Run([&] { return rs232::Serial_WaitGatewayPrompt(0, &run); }, {}, &wire), 0);
    EXPECT_EQ(wire, std::string(30, '0'));
    EXPECT_EQ(tdx::TickCount() - start, 15000u);

    run = 0;
    EXPECT_EQ(Run([&] { return rs232::Serial_WaitGatewayPrompt(0, &run); }, {}, &wire), 0);
    EXPECT_EQ(wire, "") << "a cleared run flag ends the wake-up before it starts";
}

// A time scale shortens the wake-up's pauses, not the time the line has to
// answer: on a clock four times faster every limit is four times as long.
TEST_F(GatewayTelegram, OnAFasterClockTheLineKeepsItsRealTimeToAnswer) {
    // One real millisecond now counts as four on the clock. The silent wake-up's 15,000 ms become
    // 60,000, and at one zero every 500 ms that makes 120 instead of 30.
    clock_.scale = 4;
    std::string wire;
    BYTE run = 1;
    uint32_t start = tdx::TickCount();
    EXPECT_EQ(Run([&] { return rs232::Serial_WaitGatewayPrompt(0, &run); }, {}, &wire), 0);
    EXPECT_EQ(wire, std::string(120, '0')) << "a wake-up every 500 ms of the clock";
    EXPECT_EQ(tdx::TickCount() - start, 60000u);

    BYTE g[8] = {0xEB, 0x03, 0xE1, 0x00, 0, 0, 0, 0};
    start = tdx::TickCount();
    EXPECT_EQ(Run([&] { return rs232::Serial_ExchangeGatewayTelegram(0, g); }, {}), 0);
    // The unscaled limit of 500 ms, multiplied by four; only a lower bound, since the call may
    // notice the end a little later.
    EXPECT_GE(tdx::TickCount() - start, 2000u);

    BYTE t[6] = {0x01, 0x85, 0, 0, 0, 0};
    start = tdx::TickCount();
    EXPECT_EQ(Run([&] { return rs232::Serial_ExchangeShortTelegramDefault(0, t); }, {}, &wire), 0);
    EXPECT_GE(tdx::TickCount() - start, 2000u);
    // An answer after 1,500 ms of the clock, within its real time, is taken.
    const std::string answer = "Z018511223344Y";
    BYTE u[6] = {0x01, 0x85, 0, 0, 0, 0};
    bool sent = false;
    start = tdx::TickCount();
    // Run releases answers by the number of characters received; this one depends on the clock, so
    // the callback is written out.
    EXPECT_EQ(Drive([&] { return rs232::Serial_ExchangeShortTelegramDefault(0, u); },
                    [&] {
                        char b[64];
                        while (read(peers_[0].Master(), b, sizeof b) > 0) {}
                        // By 1,500 ms an unscaled limit of 500 ms would have ended the exchange
                        // three times over, so success proves that the limit was stretched.
                        if (sent || tdx::TickCount() - start < 1500) return;
                        peers_[0].Write(answer);
                        sent = true;
                        const auto until = std::chrono::steady_clock::now() + 10s;
                        while (Com_GetInQueue(0) < answer.size() && std::chrono::steady_clock::now() < until)
                            std::this_thread::sleep_for(100us);
                    }),
              1);
    EXPECT_EQ(u[2], 0x44);
}

// The top bit of an access word marks a read and the next two give the length: 1 byte is 00, 2
// bytes 01, 4 bytes 11. Reading 0x0100 gives 0xE000 + 0x0100, writing 4 bytes to 0x1000 gives
// 0x6000 + 0x1000 = 0x7000. Bit 12 of the address lies below these three bits.
TEST(RadioAccess, AccessWordsDeviceNumbersAndPlacements) {
    EXPECT_EQ(rs232::ReadAccessWord(0x0100), 0xE100);
    EXPECT_EQ(rs232::ReadAccessWord(0x1000), 0x9000) << "no length at 4096 and above";
    EXPECT_EQ(rs232::BlockReadAccessWord(0x0020, 2), 0xA020);
    EXPECT_EQ(rs232::WriteAccessWord(0x1000, 4), 0x7000);
    EXPECT_EQ(rs232::WriteAccessWord(0x0806, 1), 0x0806);

    Harness h("COM_1");
    // An R node's number is raised by 1000, a B node's number is used as it is. R64535 gives
    // 65535, the largest WORD, and R64536 would overflow, so it is refused, as are another letter
    // and a missing number.
    struct {
        const char* node;
        BYTE mode;
        bool ok;
        WORD device;
    } devices[] = {{"R3", ADRESSMODE_DIRECT, true, 1003},      {"B2", ADRESSMODE_BROADCAST, true, 2},
                   {"R64535", ADRESSMODE_DIRECT, true, 65535}, {"R64536", ADRESSMODE_DIRECT, false, 0},
                   {"M3", ADRESSMODE_DIRECT, false, 0},        {"R", ADRESSMODE_DIRECT, false, 0}};
    for (auto& d : devices) {
        WORD n = 0;
        EXPECT_EQ(rs232::RadioDeviceNumber(h.AddPoint(d.node, d.mode, 0, DATATYPE_SHORT), &n), d.ok) << d.node;
        if (d.ok) {
            EXPECT_EQ(n, d.device) << d.node;
        }
    }

    // Each byte is named after its place in the telegram, D4 to D7, so the expected rows show
    // directly where a byte was taken from.
    const BYTE d[4] = {0xD4, 0xD5, 0xD6, 0xD7};
    // A value of n bytes lies in the last n of d4 to d7. At 0x100 and 0x1FF it is stored in that
    // order, at 0x200 and above in reverse: a SHORT gives D6 D7 at 0x100 but D7 D6 at 0x300.
    struct {
        LONG type;
        DWORD address;
        std::vector<BYTE> value;
    } rows[] = {
        {DATATYPE_UCHAR, 0x100, {0xD7}},
        {DATATYPE_SHORT, 0x100, {0xD6, 0xD7}},
        {DATATYPE_SHORT, 0x300, {0xD7, 0xD6}},
        {DATATYPE_3BYTES, 0x100, {0xD5, 0xD6, 0xD7}},
        {DATATYPE_3BYTES, 0x200, {0xD7, 0xD6, 0xD5}},
        {DATATYPE_LONG, 0x1FF, {0xD4, 0xD5, 0xD6, 0xD7}},
        {DATATYPE_FLOAT, 0x1000, {0xD7, 0xD6, 0xD5, 0xD4}},
    };
    for (auto& r : rows) {
        std::vector<BYTE> value(r.value.size() + 1, 0xEE); // one byte more: never written
        // The span leaves out the extra byte, so the 0xEE behind it shows whether anything was
        // written past the value.
        EXPECT_TRUE(rs232::PlaceSingle(r.type, r.address, d, std::span(value).first(r.value.size())));
        EXPECT_EQ(std::vector<BYTE>(value.begin(), value.end() - 1), r.value) << r.type << " " << r.address;
        EXPECT_EQ(value.back(), 0xEE);
        BYTE back[4] = {};
        // Sends the value back through the write direction and reads it again. The values are
        // compared and not the four telegram bytes, because a short type uses only some of them.
        rs232::FillSingle(r.type, r.address, r.value, back);
        std::vector<BYTE> again(r.value.size());
        rs232::PlaceSingle(r.type, r.address, back, again);
        EXPECT_EQ(again, r.value) << "writes mirror reads";
    }
    BYTE ignored[4] = {1, 2, 3, 4};
    EXPECT_FALSE(rs232::PlaceSingle(DATATYPE_N_BYTES + 4, 0x100, d, ignored));
    EXPECT_EQ(ignored[0], 1) << "a type outside the table stores nothing";
    // LONG 0x11223344 to 0x1000: d4..d7 = 11 22 33 44.
    const BYTE value[4] = {0x44, 0x33, 0x22, 0x11};
    BYTE out[4] = {};
    rs232::FillSingle(DATATYPE_LONG, 0x1000, value, out);
    EXPECT_EQ(std::vector<BYTE>(out, out + 4), (std::vector<BYTE>{0x11, 0x22, 0x33, 0x44}));

    // Blocks: bytewise types go d7, d6, d5, d4 from the offset, never past the size.
    std::vector<BYTE> block(6, 0);
    rs232::PlaceBlock(DATATYPE_UCHAR, 0x20, 0, d, block, 6);
    rs232::PlaceBlock(DATATYPE_UCHAR, 0x20, 4, d, block, 6);
    EXPECT_EQ(block, (std::vector<BYTE>{0xD7, 0xD6, 0xD5, 0xD4, 0xD7, 0xD6}));
    std::vector<BYTE> bits(3, 0);
    // Offset 4 would lie beyond the three bytes; for this type it does not decide the place.
    rs232::PlaceBlock(DATATYPE_BIT, 0x20, 4, d, bits, 3);
    EXPECT_EQ(bits, (std::vector<BYTE>{0xD7, 0, 0})) << "a bit value goes to the first byte";
}

class RadioEntries : public LineTest {
protected:
    // Slot COM_1 set up (its port's settling wait passes at once).
    BOOL Open() {
        // Init is called on the test's own thread and not through Drive, so the clock has to
        // advance by itself meanwhile. Afterwards it goes back to manual, which the timing of the
        // line tests depends on.
        clock_.SetAutoAdvance(true);
        BOOL r = Init("COM_1", "9600Baud,8Bits,1Bits,keine,0|0|M0");
        clock_.SetAutoAdvance(false);
        return r;
    }
};

TEST_F(RadioEntries, SingleReadsAndWritesGoThroughTheGateway) {
    ASSERT_EQ(Open(), 1);
    Harness h("COM_1");
    // SHORT at 0x0100 of R3: d6, d7 are its bytes 0 and 1.
    S_DATAPOINT* low = h.AddPoint("R3", ADRESSMODE_DIRECT, 0x0100, DATATYPE_SHORT);
    // Receive marks a read that is still wanted. The pass clears it when the answer has been
    // stored, so the flag shows below whether the entry was served.
    low->Receive = 1;
    S_DATAPOINT* list[] = {low};
    std::string wire;
    // The answer is padded to 30 characters with the prompt in the middle. Of AABB1234 the first
    // two bytes are d4 and d5, which a SHORT does not use. RadioPass's outcome is read from the
    // entries, so the call's own result is a fixed 1.
    Run(
        [&] {
            rs232::RadioPass(&Ctx(0), h.Slot(), list, 1);
            return BOOL(1);
        },
        {{13, std::string(10, ' ') + ">E100AABB1234" + std::string(7, ' ')}}, &wire);
    // The access word E100 for a read at 0x0100, then four data bytes that are zero in a read
    // request.
    EXPECT_EQ(wire, "E10000000000\r");
    EXPECT_EQ(low->Receive, 0);
    EXPECT_EQ(low->CountOfRead, 1);
    EXPECT_EQ(low->DataBufferRead[0], 0x12);
    EXPECT_EQ(low->DataBufferRead[1], 0x34);

    // LONG 0x11223344 to 0x1000 of B2 in address mode 128.
    S_DATAPOINT* w = h.AddPoint("B2", ADRESSMODE_BROADCAST, 0x1000, DATATYPE_LONG);
    Harness::SetValue(w, 0x11223344);
    w->Send = 1;
    list[0] = w;
    // With 17 blanks in front, the prompt and its twelve digits just fill the 30 characters, so
    // the last digit is also the last character.
    Run(
        [&] {
            rs232::RadioPass(&Ctx(0), h.Slot(), list, 1);
            return BOOL(1);
        },
        {{13, std::string(17, ' ') + ">700011223344"}}, &wire);
    // 0x7000 is the word for writing 4 bytes to 0x1000; the value follows with its highest byte
    // first.
    EXPECT_EQ(wire, "700011223344\r");
    EXPECT_EQ(w->Send, 0);

    // No answer: the flags stay for the next cycle.
    low->Receive = 1;
    list[0] = low;
    Run(
        [&] {
            rs232::RadioPass(&Ctx(0), h.Slot(), list, 1);
            return BOOL(1);
        },
        {}, &wire);
    EXPECT_EQ(low->Receive, 1);
}

// The server clears an entry while the radio pass runs: the pass stops at it,
// nothing goes out for it, and the transmit call gives 0.
TEST_F(RadioEntries, AnEntryClearedDuringThePassEndsTheTransmitCallWithZero) {
    ASSERT_EQ(Open(), 1);
    Harness h("COM_1");
    S_DATAPOINT* first = h.AddPoint("R3", ADRESSMODE_DIRECT, 0x0100, DATATYPE_SHORT);
    S_DATAPOINT* second = h.AddPoint("R3", ADRESSMODE_DIRECT, 0x0102, DATATYPE_SHORT);
    // Both entries want a read, so a pass that ignored the clearing would send a second request,
    // and it would show on the wire.
    first->Receive = second->Receive = 1;
    std::vector<S_DATAPOINT*> list{first, second};
    const std::string answer = std::string(10, ' ') + ">E100AABB1234" + std::string(7, ' ');
    std::string wire;
    bool answered = false;
    const BOOL result = Drive([&] { return BOOL(L7_Drv_SlotTransmitData(h.Slot(), list.data(), 2)); },
                              [&] {
                                  char b[256];
                                  for (ssize_t r; (r = read(peers_[0].Master(), b, sizeof b)) > 0;)
                                      wire.append(b, size_t(r));
                                  if (answered || wire.size() < 13) return;
                                  // Set before the answer is written: the driver is still waiting
                                  // for the first entry, so the mark is certain to be there when
                                  // the pass comes to the second.
                                  second->SemaClearDataPoint = 1; // the client went meanwhile
                                  peers_[0].Write(answer);
                                  answered = true;
                                  const auto until = std::chrono::steady_clock::now() + 10s;
                                  while (Com_GetInQueue(0) < answer.size() && std::chrono::steady_clock::now() < until)
                                      std::this_thread::sleep_for(100us);
                              });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(wire, "E10000000000\r") << "nothing for the cleared entry";
    // The first entry's answer was still taken, although the call as a whole reports 0.
    EXPECT_EQ(first->Receive, 0);
    EXPECT_EQ(second->Receive, 1);
}

// A memory answer of an "E" device is taken only for the address its step
// asked: an answer for another address (a later one, or a late answer of an
// earlier step) that comes first is passed over.
TEST_F(RadioEntries, AMemoryAnswerIsTakenOnlyForTheAddressTheStepAsked) {
    ASSERT_EQ(Open(), 1);
    Harness h("COM_1");
    constexpr DWORD kAsked = 0x2000;
    // This local name hides the system's read() inside the test; the reading of the line is done
    // in Run, where the name is not hidden.
    S_DATAPOINT* read = h.AddPoint("E7", ADRESSMODE_DIRECT, kAsked, DATATYPE_SHORT);
    S_DATAPOINT* list[] = {read};
    // The device's answer frame for `address` with the data bytes 'hi', 'lo'.
    auto answer = [](DWORD address, BYTE hi, BYTE lo) {
        BYTE t[8] = {0, 0, BYTE(address >> 24), BYTE(address >> 16), BYTE(address >> 8), BYTE(address), hi, lo};
        BYTE f[32];
        const size_t n = drvx::route::BuildFrame(30, false, 0, t, f, 0);
        return std::string(reinterpret_cast<const char*>(f), n);
    };
    // The asked word covers four addresses. An answer for 0x2003 still lies in it and is taken,
    // one for 0x2004 or 0x1FFE does not and is passed over.
    struct Case {
        const char* what;
        DWORD other;        // the address of the answer that comes first
        bool askedAnswer;   // the answer for the asked address follows
        bool taken = false; // the first answer lies in the asked word [address, address + 4)
    } cases[] = {
        {"the next word's address", kAsked + 4, true}, {"further on", kAsked + 6, true},
        {"far beyond", kAsked + 0x100, true},          {"an earlier step's late answer", kAsked - 2, true},
        {"only the later address", kAsked + 4, false}, {"the last byte of the asked word", kAsked + 3, false, true},
    };
    for (const Case& c : cases) {
        // All cases share one point, so flag, counter and buffer start afresh; otherwise a value
        // taken in the previous case could pass for this one's.
        read->Receive = 1;
        read->CountOfRead = 0;
        std::memset(read->DataBufferRead, 0, 2);
        // DE AD marks the first answer and 12 34 the asked one, so the stored bytes tell which of
        // the two was taken.
        std::string first = answer(c.other, 0xDE, 0xAD);
        // Both frames go out as one text, so the driver finds the asked answer directly behind the
        // one it has to pass over.
        if (c.askedAnswer) first += answer(kAsked, 0x12, 0x34);
        Run(
            [&] {
                rs232::Radio2Pass(&Ctx(0), h.Slot(), list, 1);
                return BOOL(1);
            },
            {{9, first}});
        // With neither answer acceptable, the entry must stay as it was: flag set, nothing
        // counted, buffer zero.
        const bool done = c.askedAnswer || c.taken;
        EXPECT_EQ(read->Receive, done ? 0 : 1) << c.what;
        EXPECT_EQ(read->CountOfRead, done ? 1 : 0) << c.what;
        const std::vector<BYTE> value = c.taken         ? std::vector<BYTE>{0xDE, 0xAD}
                                        : c.askedAnswer ? std::vector<BYTE>{0x12, 0x34}
                                                        : std::vector<BYTE>{0, 0};
        EXPECT_EQ(std::vector<BYTE>(read->DataBufferRead, read->DataBufferRead + 2), value) << c.what;
    }
}

TEST_F(RadioEntries, ABlockReadGoesInPiecesAndGivesUpAfterItsLimit) {
    ASSERT_EQ(Open(), 1);
    Harness h("COM_1");
    S_DATAPOINT* p = h.AddPoint("R3", ADRESSMODE_C_VARIABLE, 0x0020, DATATYPE_UCHAR, 10);
    // Blanks, prompt, 4 digits of access word and 8 of data give the 30 characters the gateway's
    // answer needs.
    auto answer = [](const char* word, const char* data) { return std::string(17, ' ') + ">" + word + data; };
    std::string wire;
    // Pieces of 4, 4 and 2 bytes; an answer for an address outside the point is asked again.
    DWORD n = 0;
    // The data is stored from the last byte back to the first, so 04030201 gives 1, 2, 3, 4. The
    // answer for 0x30 lies outside 0x20 to 0x29, and E024 goes out again. The last piece asks for
    // 2 bytes, hence A028 and not E028, and 00000A09 gives 9 and 10.
    Run([&] { return BOOL(n = rs232::Radio_ReadDataPoint(&Ctx(0), p)); },
        {{13, answer("E020", "04030201")},
         {26, answer("E030", "FFFFFFFF")},
         {39, answer("E024", "08070605")},
         {52, answer("A028", "00000A09")}},
        &wire);
    // The result is 12 although the point has ten bytes: it equals three answers of four data
    // bytes.
    EXPECT_EQ(n, 12u);
    EXPECT_EQ(wire, "E02000000000\rE02400000000\rE02400000000\rA02800000000\r");
    EXPECT_EQ(std::vector<BYTE>(p->DataBufferRead, p->DataBufferRead + 10),
              (std::vector<BYTE>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));

    // Silence: the first piece again and again, then 0 after 10 x 50 + 100 ms.
    uint32_t start = tdx::TickCount();
    Run([&] { return BOOL(n = rs232::Radio_ReadDataPoint(&Ctx(0), p)); }, {}, &wire);
    EXPECT_EQ(n, 0u);
    uint32_t spent = tdx::TickCount() - start;
    EXPECT_GE(spent, 600u);
    EXPECT_LT(spent, 1200u);
    // Without at least one complete request the loop below would have nothing to compare and would
    // pass.
    ASSERT_GE(wire.size(), 13u);
    // Steps through the wire one request at a time. A cut-off request or one for a later piece
    // would differ, so no piece is skipped while the first is unanswered.
    for (size_t i = 0; i < wire.size(); i += 13) EXPECT_EQ(wire.substr(i, 13), "E02000000000\r");
}

} // namespace
