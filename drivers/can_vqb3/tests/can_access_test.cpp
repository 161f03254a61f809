/*
 * Drives the driver's exported CAN calls and its channel back-ends without real hardware. The
 * fixture points the settings store at a private directory and replaces the process clock with a
 * manual one. A test then either installs a channel factory that hands out simulated channels or
 * writes a channel setting, and both must happen before the channel is reset. The tests that talk
 * to a virtual bus channel directly use plain Unix datagram sockets as the other end and need no
 * fixture.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <vector>
#include <unistd.h>

#include <devsim/vbus.h>
#include <platform/clock.h>
#include <platform/msgbox.h>
#include <platform/settings.h>

#include "can_vqb3/can_access.h"
#include "can_vqb3/can_line.h"
#include "driverx/drvlog.h"
#include "driverx/progress.h"
#include "sim_channel.h"

namespace {

// Settings store, clock and channel factory are process-wide, so whatever a test installs there
// has to be undone in TearDown or it reaches the next test.
class CanAccessTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X characters, hence a writable array and not a
        // string literal.
        char dir[] = "/tmp/can-access-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
        setenv("TANDRIX_REGISTRY_DIR", dir_.c_str(), 1);
        tdx::SettingsStore::ResetInstance();
        // With auto-advance a waiting request uses up its time-out although nobody moves the
        // clock; the 100 ms cases below depend on it.
        clock_.SetAutoAdvance(true);
        tdx::SetClock(&clock_);
    }
    void TearDown() override {
        // The channels go first, while the clock is still installed. The clock is a member of the
        // fixture, so the global pointer to it must be withdrawn before the fixture is destroyed.
        can_vqb3::CanAccessShutdown();
        drvx::SetChannelFactory(nullptr);
        tdx::SetClock(nullptr);
        std::filesystem::remove_all(dir_);
        unsetenv("TANDRIX_REGISTRY_DIR");
        tdx::SettingsStore::ResetInstance();
    }
    // The number is the one the CanIf calls use, counted from 0: SetChannel(2, ...) takes effect
    // with a later CanIf_Reset(2, ...).
    void SetChannel(int n, const std::string& value) {
        tdx::SettingsStore::Instance().Write(tdx::Hive::CurrentUser, can_vqb3::kSettingsKey,
                                             tdx::RegValue::String("Channel" + std::to_string(n), value));
    }
    std::string dir_;
    tdx::ManualClock clock_;
};

} // namespace

TEST_F(CanAccessTest, MissingSocketCanInterfaceFailsAtOnceWithAClearMessage) {
    tdx::MessageBoxRecorder boxes;
    SetChannel(1, "tdxnosuchcan7");
    // Only channel 1 was written, so channel 0 still reports its default.
    EXPECT_EQ(drvx::ChannelSetting(0, can_vqb3::kSettingsKey), "can0");
    EXPECT_EQ(CanIf_Reset(1, 0, 125, 1), 0);
    std::string error = can_vqb3::CanAccessLastError(1);
    EXPECT_NE(error.find("CAN interface 'tdxnosuchcan7'"), std::string::npos) << error;
    // The box is shown from another thread, so the test polls in real time; the manual clock would
    // not let that thread run.
    for (int i = 0; i < 200 && boxes.Boxes().empty(); ++i) usleep(1000);
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].text, error);
    EXPECT_EQ(CanIf_Send(1, 0x200, 6, reinterpret_cast<const BYTE*>("abcdef")), 0);
    EXPECT_EQ(CanIf_Reset(2, 0, 125, 1), 0);                              // adapter channel: same back-ends
    for (int i = 0; i < 500 && drvx::MessageShowing(); ++i) usleep(1000); // the box thread is done with the recorder
}

TEST_F(CanAccessTest, ChannelsAboveThreeSelectNothing) {
    BYTE data[8] = {};
    DWORD id;
    WORD time;
    BYTE len;
    // Both ends of the refused range: 4 is its first number and 255 the largest a BYTE holds.
    for (BYTE ch : {BYTE(4), BYTE(255)}) {
        EXPECT_EQ(CanIf_Reset(ch, 0, 125, 1), 0);
        EXPECT_EQ(CanIf_Send(ch, 1, 1, data), 0);
        EXPECT_EQ(CanIf_ReqConfirmed(ch, 1, 2, 6, data), 0);
        EXPECT_EQ(CanIf_GetReceiveQueue(ch, &id, &time, &len, data), 0);
        EXPECT_EQ(CanIf_Close(ch), 0);
    }
    // The last argument is the number of tries; with 0 the request fails. Locking an identifier,
    // in contrast, reports 1 even though channel 0 was never reset here.
    EXPECT_EQ(CanIf_ReqConfirmedRetry(0, 1, 2, 6, data, 0), 0);
    EXPECT_EQ(CanIf_LockIdentifier(0, 0x123), 1);
}

TEST(CanAccessTables, BitTimingAndIdentifierPacking) {
    BYTE rate, b0, b1;
    // 123 is not a known rate: the card gets the marker 0xFF with the register pair 0x44, 0xB7,
    // and the adapter's word below holds the same pair as 0x44B7, first byte high.
    CanCard_BitTiming(123, &rate, &b0, &b1);
    EXPECT_EQ(rate, 0xFF);
    EXPECT_EQ(b0, 0x44);
    EXPECT_EQ(b1, 0xB7);
    CanCard_BitTiming(1000, &rate, &b0, &b1);
    EXPECT_EQ(rate, 0x0B);
    EXPECT_EQ(b1, 0x14);
    EXPECT_EQ(Peak_BitTimingWord(125), 0x031C);
    EXPECT_EQ(Peak_BitTimingWord(123), 0x44B7);
    // The identifier is left-aligned from byte 6 on, and bit 0x80 of byte 5 selects the width.
    // Here 0xFFE0 >> 5 gives 0x7FF; in the extended case 0xFFFFFFF8 >> 3 gives 0x1FFFFFFF.
    BYTE std11[10] = {0, 0, 0, 0, 0, 0x08, 0xFF, 0xE0, 0, 0};
    EXPECT_EQ(CanCard_DecodeIdentifier(std11), 0x7FFu);
    BYTE ext29[10] = {0, 0, 0, 0, 0, 0x88, 0xFF, 0xFF, 0xFF, 0xF8};
    EXPECT_EQ(CanCard_DecodeIdentifier(ext29), 0x1FFFFFFFu);
}

// A frame that waited before the request never counts as its answer; without
// answer the request fails after 100 ms. A request that sleeps a pause right
// after its send takes an answer once the pause is over or when it comes
// later, and has the same time-out.
TEST_F(CanAccessTest, ConfirmedRequestOfCardAndAdapterWithTheSimulatorAnswering) {
    devsim::Simulator sim;
    sim.AddModule(3);
    sim.SetParameter(3, 0x05, 3, 4711);
    // The driver owns the channel; this pointer only serves to inject frames and is valid until
    // the driver lets the channel go.
    drvx_test::SimChannel* line = nullptr;
    drvx::SetChannelFactory([&](int) {
        auto c = std::make_unique<drvx_test::SimChannel>(sim);
        line = c.get();
        return c;
    });
    // Times are milliseconds of the manual clock. The pause counts towards the time-out: with
    // pause 1 and an answer 150 late the request ends after 100, not 101. An answer 3 late is
    // taken at 3, whether or not a pause of 1 came first.
    struct Case {
        DWORD settleMs;
        uint32_t lateMs;
        BOOL answered;
        uint32_t took;
    } cases[] = {{0, 0, 1, 0}, {1, 0, 1, 1}, {0, 3, 1, 3}, {1, 3, 1, 3}, {0, 150, 0, 100}, {1, 150, 0, 100}};
    for (BYTE ch : {BYTE(0), BYTE(2)}) {
        ASSERT_EQ(CanIf_Reset(ch, 0, 125, 1), 1) << int(ch);
        for (const Case& k : cases) {
            SCOPED_TRACE(testing::Message()
                         << "channel " << int(ch) << " pause " << k.settleMs << " late " << k.lateMs);
            clock_.Advance(200); // the late answer of the case before is stale by now
            sim.SetFault(3, devsim::Fault::Late, k.lateMs);
            // This stale frame has the answer's identifier and the request's first two bytes, but
            // the value 1. Were it taken as the answer, the check below would find 1 in place of
            // 4711.
            line->Inject(drvx::CanFrame{0x243, 6, false, {3, 0x85, 1, 0, 0, 0}});
            // Byte 0 is the parameter's index 3 and byte 1 its number 5 with 0x80 added. The
            // answer's value comes back low byte first from byte 2: 4711 is 0x1267, so 0x67, then
            // 0x12.
            BYTE t[8] = {3, 0x85, 0, 0, 0, 0};
            uint32_t before = tdx::TickCount();
            EXPECT_EQ(CanIf_ReqConfirmed(ch, 0x203, 0x243, 6, t, k.settleMs), k.answered);
            EXPECT_EQ(tdx::TickCount() - before, k.took);
            // After a time-out the value bytes still hold the zeros they were sent with.
            EXPECT_EQ(t[2] | t[3] << 8, k.answered ? 4711 : 0);
        }
        can_vqb3::CanAccessShutdown();
    }
}

TEST_F(CanAccessTest, ReceiveRingKeepsAtMost255Frames) {
    devsim::Simulator sim;
    drvx_test::SimChannel* line = nullptr;
    drvx::SetChannelFactory([&](int) {
        auto c = std::make_unique<drvx_test::SimChannel>(sim);
        line = c.get();
        return c;
    });
    ASSERT_EQ(CanIf_Reset(0, 0, 125, 1), 1);
    // Identifiers 0 to 299 number the frames, so the last one read tells which were lost: a full
    // ring keeps the old frames 0 to 254 and drops the 45 newer ones.
    for (int i = 0; i < 300; ++i) line->Inject(drvx::CanFrame{uint32_t(i), 8, false, {}});
    DWORD id;
    WORD time;
    BYTE len, data[8];
    int taken = 0;
    DWORD last = 0;
    while (CanIf_GetReceiveQueue(0, &id, &time, &len, data)) {
        last = id;
        ++taken;
        if (taken == 1) {
            EXPECT_EQ(id, 0u);
        }
    }
    EXPECT_EQ(taken, 255);
    EXPECT_EQ(last, 254u);
    // After the ring was emptied the next frame is stored again.
    line->Inject(drvx::CanFrame{0x555, 2, false, {}});
    ASSERT_EQ(CanIf_GetReceiveQueue(0, &id, &time, &len, data), 1);
    EXPECT_EQ(id, 0x555u);
}

// The clock stands still while the request waits: the request takes the
// answer however long the simulator takes to send it, and its time-out
// cannot pass meanwhile. One datagram per request: no try was repeated.
TEST_F(CanAccessTest, VirtualBusToTheSimulatorProcessCore) {
    std::string path = dir_ + "/bus.sock";
    devsim::Simulator sim;
    sim.AddModule(5);
    sim.SetParameter(5, 0x11, 2, 99);
    devsim::VirtualBusServer bus(sim);
    ASSERT_TRUE(bus.Open(path));
    SetChannel(2, "unix:" + path);
    SetChannel(0, "unix:" + path);
    ASSERT_EQ(CanIf_Reset(2, 0, 125, 1), 1); // adapter channel
    ASSERT_EQ(CanIf_Reset(0, 0, 125, 1), 1); // card channel
    // Switched off only after both resets; from here on time moves only when the test moves it.
    clock_.SetAutoAdvance(false);
    for (BYTE ch : {BYTE(0), BYTE(2)}) {
        SCOPED_TRACE(testing::Message() << "channel " << int(ch));
        BYTE t[8] = {2, 0x91, 0, 0, 0, 0};
        uint32_t before = tdx::TickCount();
        uint64_t heard = bus.Stats().datagrams;
        // The request blocks until it is answered, and this thread has to serve the bus meanwhile,
        // so it runs on a thread of its own. It writes into t, which therefore has to outlive it.
        auto request =
            std::async(std::launch::async, [&t, ch] { return CanIf_ReqConfirmedRetry(ch, 0x205, 0x245, 6, t, 3); });
        auto done = [&] { return request.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; };
        for (int i = 0; i < 1000 && !done(); ++i) bus.RunOnce(10);
        // Without an answer the request would wait forever on the standing clock. Advancing it
        // lets every try time out, so the thread ends and the test fails instead of hanging.
        if (!done()) {
            ADD_FAILURE() << "the request was not answered";
            while (request.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) clock_.Advance(100);
        }
        EXPECT_EQ(request.get(), 1);
        EXPECT_EQ(t[2], 99);
        EXPECT_EQ(tdx::TickCount(), before);
        EXPECT_EQ(bus.Stats().datagrams, heard + 1);
    }
}

TEST(VirtualBusChannel, DropsMalformedDatagramsAndCountsThem) {
    char dir[] = "/tmp/can-vbus-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string path = std::string(dir) + "/peer.sock";
    int peer = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
    ASSERT_EQ(bind(peer, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    auto ch = drvx::MakeVirtualBusChannel(path);
    ASSERT_TRUE(ch->Open(125, nullptr));
    drvx::CanFrame hello{0x100, 1, false, {7}};
    // The channel sends first so that recvfrom yields its address, which the replies below need.
    ASSERT_TRUE(ch->Send(hello));
    sockaddr_un from{};
    socklen_t fromLen = sizeof(from);
    uint8_t buf[64];
    ASSERT_EQ(recvfrom(peer, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&from), &fromLen), 16);
    uint8_t shortOne[3] = {1, 2, 3};
    // Right size, but byte 4, the data length, says 12 where a CAN frame carries at most 8. So
    // this one is refused for its content and the one before for its size.
    uint8_t longLen[16] = {0x43, 0x02, 0, 0, 12};
    uint8_t good[16];
    tellmar::can::EncodeWire(drvx::CanFrame{0x243, 6, false, {1, 2, 3, 4, 5, 6}}, good);
    sendto(peer, shortOne, sizeof(shortOne), 0, reinterpret_cast<sockaddr*>(&from), fromLen);
    sendto(peer, longLen, sizeof(longLen), 0, reinterpret_cast<sockaddr*>(&from), fromLen);
    sendto(peer, good, sizeof(good), 0, reinterpret_cast<sockaddr*>(&from), fromLen);
    // The good datagram was sent last, so receiving it shows that the two bad ones were skipped
    // and did not block the queue.
    ASSERT_TRUE(ch->WaitReceive(2000));
    drvx::CanFrame f;
    ASSERT_TRUE(ch->Receive(f));
    EXPECT_EQ(f.id, 0x243u);
    EXPECT_EQ(f.len, 6);
    EXPECT_EQ(ch->Dropped(), 2u);
    EXPECT_FALSE(ch->Receive(f));
    ch->Close();
    close(peer);
    unlink(path.c_str());
    rmdir(dir);
}

TEST(VirtualBusChannel, FindsARestartedSimulatorOnTheSamePath) {
    char dir[] = "/tmp/can-vbus-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string path = std::string(dir) + "/peer.sock";
    // bind fails while the path exists, so the old socket file has to be unlinked before this is
    // called a second time.
    auto bindPeer = [&] {
        int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
        return fd;
    };
    int peer = bindPeer();
    auto ch = drvx::MakeVirtualBusChannel(path);
    ASSERT_TRUE(ch->Open(125, nullptr));
    drvx::CanFrame hello{0x100, 1, false, {7}};
    ASSERT_TRUE(ch->Send(hello));

    // The peer goes away: sends fail, nothing hangs.
    close(peer);
    unlink(path.c_str());
    EXPECT_FALSE(ch->Send(hello));

    // A new peer on the same path gets the next frame.
    peer = bindPeer();
    // The same channel object is used without a new Open: it has to find the new socket by the
    // path itself, as the old peer's socket no longer exists.
    ASSERT_TRUE(ch->Send(hello));
    uint8_t buf[64];
    // A Unix datagram is in the receiver's queue once the send has returned, so a non-blocking
    // read is enough, and a lost frame fails the test rather than stalling it.
    EXPECT_EQ(recv(peer, buf, sizeof(buf), MSG_DONTWAIT), 16);
    ch->Close();
    close(peer);
    unlink(path.c_str());
    rmdir(dir);
}

// The progress steps of the start-ups: the card and the adapter show them; an
// adapter re-opened quietly (after an idle unload) shows nothing.
TEST_F(CanAccessTest, StartUpProgressStepsOfCardAndAdapter) {
    devsim::Simulator sim;
    drvx::SetChannelFactory([&](int) { return std::make_unique<drvx_test::SimChannel>(sim); });
    struct Step {
        int position;
        const char* text;
    };
    struct Case {
        const char* name;
        std::function<BOOL()> start;
        const char* startText; // nullptr: no window at all
        std::vector<Step> steps;
    } cases[] = {
        {"card",
         [] { return CanIf_Reset(0, 0, 125, 1); },
         "Initialisiere CAN/VQB-3....",
         {{50, "Initialisiere CAN/VQB-3 Slot0,125kBd"}, {100, "Initialisiere CAN/VQB-3 Slot0,125kBd"}}},
        {"adapter",
         [] { return CanIf_Reset(2, 0, 125, 1); },
         "Initialisiere Peak-USB....",
         {{10, "Load DLL"},
          {50, "Open CAN port"},
          {90, "virtual adapter on channel 2"},
          {100, "virtual adapter on channel 2"}}},
        {"adapter quietly", [] { return Peak_Init(2, 0, 125, 1, 1); }, nullptr, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the case before left, so that the recorder sees only this start-up.
        drvx::progress::Reset();
        drvx::ProgressRecorder recorder;
        ASSERT_EQ(c.start(), 1);
        const auto events = recorder.Events();
        if (!c.startText) {
            EXPECT_TRUE(events.empty());
            continue;
        }
        // One event for the opening window and one for each step, so step i is event i + 1. The
        // assertion also guards the indexing below.
        ASSERT_EQ(events.size(), c.steps.size() + 1);
        EXPECT_EQ(events[0].state.title, "CAN_VQB3.DLL V2.80.0");
        EXPECT_EQ(events[0].state.text, c.startText);
        EXPECT_EQ(events[0].state.animation, "ANFANG_AVI");
        for (size_t i = 0; i < c.steps.size(); ++i) {
            EXPECT_EQ(events[i + 1].state.position, c.steps[i].position);
            EXPECT_EQ(events[i + 1].state.text, c.steps[i].text);
        }
        // The end is not an event of its own: the step at position 100 carries it.
        EXPECT_TRUE(events.back().state.ended);
        EXPECT_EQ(events.back().result, drvx::progress::kEnded);
    }
}
