// Slots of the serial driver: names, parameter strings, scheduler rules,
// initialisation and re-initialisation, idle release.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <driverx/com_port.h>
#include <driverx/driver.h>
#include <driverx/drvlog.h>
#include <driverx/frame.h>

#include "rs232_fixture.h"

namespace {

using drvx_test::Harness;
using rs232_test::Cycle;
using rs232_test::Peer;
using rs232_test::Restart;
using rs232_test::Rs232Test;

// One parameter string with what it must give: first the values in the slot's context, then the
// flags on the terminal. Stop bits are coded 0 for 1, 1 for 1.5 and 2 for 2; parity is 0 for
// keine, 1 for ungerade, 2 for gerade and 3 for marke.
struct ParamCase {
    const char* slot;
    const char* param;
    DWORD baud;
    BYTE dataBits, stopBits, parity, routing;
    // The number after M counts only with routing on: 1|0|M5 gives 5, while 0|0|M5 gives 63.
    WORD ownModule;
    // The protocol is 20 with routing and 10 without; the port is counted from zero, so COM_2 is
    // 1.
    BYTE protocol, port;
    speed_t speed;        // what the pseudo-terminal shows (B0: a custom rate, not checked there)
    tcflag_t parityFlags; // PARODD / CMSPAR as set
    // Also true for 1.5 stop bits, since termios has the one flag CSTOPB for more than one stop
    // bit.
    bool twoStopBits;
    tcflag_t frame; // data bits, parity and stop bits as asked of the device
};

using SlotParameters = Rs232Test;

// The rows run one after another on the same driver, and COM_1, COM_2 and COM_3 come up more than
// once. Each string must therefore replace what the row before it left, such as the odd parity of
// the 9600 Bd row before the 4800 Bd one.
TEST_F(SlotParameters, StringsGiveTheContextAndTheLineSettings) {
    const ParamCase cases[] = {
        {"COM_2", "19200Baud,7Bits,2Bits,gerade,1|0|M5", 19200, 7, 2, 2, 1, 5, 20, 1, B19200, 0, true,
         CS7 | PARENB | CSTOPB},
        {"COM_2", "19200Baud,7Bits,2Bits,gerade,0|0|M5", 19200, 7, 2, 2, 0, 63, 10, 1, B19200, 0, true,
         CS7 | PARENB | CSTOPB},
        {"COM_1", "38400Baud,8Bits,1Bits,keine,0|0|M0", 38400, 8, 0, 0, 0, 63, 10, 0, B38400, 0, false, CS8},
        {"COM_1", "9600Baud,6Bits,1.5Bits,ungerade,0|0|M0", 9600, 6, 1, 1, 0, 63, 10, 0, B9600, PARODD, true,
         CS6 | PARENB | PARODD | CSTOPB},
        {"COM_3", "57600Baud,5Bits,1Bits,marke,0|0|M0", 57600, 5, 0, 3, 0, 63, 10, 2, B57600, PARODD | CMSPAR, false,
         CS5 | PARENB | PARODD | CMSPAR},
        {"COM_3", "57600Baud,8Bits,1Bits,Marke,0|0|M0", 57600, 8, 0, 3, 0, 63, 10, 2, B57600, PARODD | CMSPAR, false,
         CS8 | PARENB | PARODD | CMSPAR},
        {"COM_4", "115200Baud,8Bits,1Bits,GERADE,1|1|M12", 115200, 8, 0, 2, 1, 12, 20, 3, B115200, 0, false,
         CS8 | PARENB},
        // Unknown words: 8 data bits, stop bits as the defaults left them, no parity.
        {"COM_1", "4800Baud,9Bits,3Bits,seltsam,0|0|M0", 4800, 8, 0, 0, 0, 63, 10, 0, B4800, 0, false, CS8},
        // A rate termios has no constant for.
        {"COM_1", "12345Baud,8Bits,1Bits,keine,0|0|M0", 12345, 8, 0, 0, 0, 63, 10, 0, B0, 0, false, CS8},
        // No ',' at all: the whole string is the routing part.
        {"COM_2", "1|0|M7", 9600, 8, 0, 0, 1, 7, 20, 1, B9600, 0, false, CS8},
    };
    for (const ParamCase& p : cases) {
        SCOPED_TRACE(std::string(p.slot) + " " + p.param);
        ASSERT_EQ(Init(p.slot, p.param), 1);
        // The digit after "COM_" picks the context: '3' - '1' is 2. This works only for the
        // one-digit COM names used in the table.
        const S_DRIVERSLOT& c = Ctx(p.slot[4] - '1');
        EXPECT_EQ(c.Transport, TRANSPORT_SERIAL);
        EXPECT_EQ(c.State, SLOTSTATE_OPEN);
        EXPECT_EQ(c.Baud, p.baud);
        EXPECT_EQ(c.ComSettings[0], p.dataBits);
        EXPECT_EQ(c.ComSettings[2], p.stopBits);
        EXPECT_EQ(c.ComSettings[1], p.parity);
        EXPECT_EQ(c.Routing, p.routing);
        EXPECT_EQ(c.RoutingWord, p.ownModule);
        EXPECT_EQ(c.Protocol, p.protocol);
        EXPECT_EQ(c.ComPort, p.port);
        EXPECT_EQ(c.PcModul, 63u);
        EXPECT_EQ(c.SendBaseId, 0x200u);
        EXPECT_EQ(c.ReceiveBaseId, 0x240u);
        EXPECT_EQ(c.IntermId, 0x280u);
        // The fixture maps COM n to peers_[n - 1], so the port index also finds the far end.
        termios t = peers_[p.port].Settings();
        if (p.speed != B0) {
            EXPECT_EQ(cfgetospeed(&t), p.speed);
        }
        EXPECT_EQ(t.c_cflag & (PARODD | CMSPAR), p.parityFlags);
        EXPECT_EQ((t.c_cflag & CSTOPB) != 0, p.twoStopBits);
        // What the pseudo-terminal cannot show (data bits, the parity enable) as asked of it.
        termios asked{};
        ASSERT_TRUE(Com_RequestedSettings(p.port, &asked));
        // The mask limits the comparison to the frame flags; other control flags the driver sets
        // do not matter here.
        EXPECT_EQ(asked.c_cflag & (CSIZE | PARENB | PARODD | CMSPAR | CSTOPB), p.frame);
    }
}

TEST_F(SlotParameters, TheModemSlotSkipsThePhoneNumberAndTakesItsCycle) {
    rs232_test::g_modem.lineApp = 1;
    ASSERT_EQ(Init("TAPI", ",0|0|M0|250"), 1);
    const S_DRIVERSLOT& c = Ctx(0);
    EXPECT_EQ(c.ModemSlot, 1);
    EXPECT_EQ(c.ComPort, 0xFF) << "no port of the table";
    EXPECT_EQ(Drv_GetSchedulerCycleByBaud(&c), 250u);
    EXPECT_EQ(Drv_GetSizeDataListByBaud(&c), 5u) << "10, halved while the modem path exists";
    EXPECT_EQ(rs232_test::g_modem.phone, "");

    // The parsing alone, without a modem path: a phone number, routing on, a short cycle.
    S_DRIVERSLOT t{};
    // Without this the list size below would be halved to 5, as it is while a modem path exists.
    rs232::DeleteModem();
    // The text before the comma is the phone number; then come routing 1, vpp 0, module 9 and a
    // cycle of 40 ms.
    rs232::ParseTapiParameter(t, "0815,1|0|M9|40", 0);
    EXPECT_EQ(t.Routing, 1);
    EXPECT_EQ(t.RoutingWord, 9);
    // Only the cycle handed out is raised to 100; SlotCycle itself stays at 40, which the last
    // check of this test relies on.
    EXPECT_EQ(rs232::SchedulerCycle(t), 100u) << "at least 100 ms";
    EXPECT_EQ(rs232::ListSize(t), 10u);
    // A missing cycle field keeps the slot's value.
    rs232::ParseTapiParameter(t, ",0|0|M0", 0);
    EXPECT_EQ(t.SlotCycle, 40);
}

// The cycle drops from 500 to 100 ms at 38400 Bd. The list size does not simply grow with the
// speed: 30 at 19200 Bd, 8 at 38400 and 40 at 57600, so each rate needs its own row.
TEST(SchedulerRules, CycleAndListSizeByBaud) {
    struct {
        DWORD baud, cycle, size;
    } cases[] = {{4800, 500, 5},   {9600, 500, 30},   {19200, 500, 30}, {38400, 100, 8},
                 {57600, 100, 40}, {115200, 100, 20}, {230400, 100, 20}};
    for (auto& k : cases) {
        // A zeroed context has neither routing nor a modem, so the speed alone decides.
        S_DRIVERSLOT c{};
        c.Baud = k.baud;
        EXPECT_EQ(rs232::SchedulerCycle(c), k.cycle) << k.baud;
        EXPECT_EQ(rs232::ListSize(c), k.size) << k.baud;
    }
}

// Accepted are NONE and COM_ with one digit from 1 to 4, in either case and with nothing after it.
// COM_10 must not pass as COM_1.
TEST_F(SlotParameters, SlotNamesAcceptedOrRefused) {
    struct {
        const char* slot;
        BOOL result;
    } cases[] = {
        {"COM_1", 1},  {"COM_4", 1}, {"com_2", 1}, {"NONE", 1},  {"COM_0", 0}, {"COM_5", 0}, {"COM_10", 0},
        {"COM_1x", 0}, {"COM1", 0},  {"COM_", 0},  {"CAN_0", 0}, {"CAN", 0},   {"ETH_1", 0}, {"", 0},
    };
    for (auto& k : cases) {
        // Every initialisation checks the name, not only a client's first.
        EXPECT_EQ(Init(k.slot, "9600Baud,8Bits,1Bits,keine,0|0|M0"), k.result) << k.slot;
        EXPECT_EQ(Init(k.slot, "9600Baud,8Bits,1Bits,keine,0|0|M0"), k.result) << k.slot << " again";
        // A null name gives up all slots. COM_1 and NONE share the first context, so without this
        // the NONE row would be refused because COM_1 still held it.
        L7_Drv_DeinitSlot(driver_, nullptr);
    }
    EXPECT_EQ(rs232::Description().name, std::string("RS232"));
}

using SlotInit = Rs232Test;

// The clock advances by itself when the driver sleeps, so a settling wait costs no real time but
// shows in TickCount. That makes the elapsed ticks the sign of whether the port was opened anew.
TEST_F(SlotInit, UnchangedSettingsKeepThePortAndAParityChangeReopensIt) {
    const char* even = "19200Baud,8Bits,1Bits,gerade,0|0|M0";
    uint32_t t0 = tdx::TickCount();
    ASSERT_EQ(Init("COM_1", even), 1);
    uint32_t t1 = tdx::TickCount();
    EXPECT_GE(t1 - t0, 2000u) << "the port settles after it opened";
    // Unchanged port settings (a new vpp flag and module do not count): kept, no settling wait.
    ASSERT_EQ(Init("COM_1", "19200Baud,8Bits,1Bits,gerade,0|1|M4"), 1);
    // Equal ticks mean that the driver did not sleep at all in this call.
    EXPECT_EQ(tdx::TickCount(), t1);
    EXPECT_EQ(Ctx(0).NetworkVpp, 1);
    // Another parity: opened anew.
    ASSERT_EQ(Init("COM_1", "19200Baud,8Bits,1Bits,ungerade,0|1|M4"), 1);
    EXPECT_GE(tdx::TickCount() - t1, 2000u);
    EXPECT_EQ(peers_[0].Settings().c_cflag & PARODD, tcflag_t(PARODD));
}

TEST_F(SlotInit, AFailedOpenFailsWithState2AndTheNextInitialisationTriesAgain) {
    std::string file = settings_.Dir() + "/plain-file";
    std::ofstream(file) << "x";
    // It sits on COM_3's device, which the last case maps to COM_2 as well; it lives to the end of
    // the test, so the port is still held when that case runs.
    drvx::ComPort holder; // another opener holds the port
    std::string error;
    ASSERT_TRUE(holder.Open(peers_[2].Path(), 9600, 8, 0, 0, &error)) << error;
    struct {
        const char* what;
        std::string path;
    } cases[] = {{"missing device", settings_.Dir() + "/no-such-tty"},
                 {"a regular file", file},
                 {"held by another opener", peers_[2].Path()}};
    for (auto& k : cases) {
        // The mapping is looked up again at each initialisation, so changing the setting between
        // calls is enough to move COM_2 to another device.
        MapPort(2, k.path);
        EXPECT_EQ(Init("COM_2", "9600Baud,8Bits,1Bits,keine,0|0|M0"), 0) << k.what;
        EXPECT_EQ(Ctx(1).State, SLOTSTATE_FAILED) << k.what;
    }
    // The same string again, the device there now: opened.
    MapPort(2, peers_[1].Path());
    // The failed attempts used this very string, so a failed slot must not pass for one with
    // unchanged settings.
    EXPECT_EQ(Init("COM_2", "9600Baud,8Bits,1Bits,keine,0|0|M0"), 1);
    EXPECT_EQ(Ctx(1).State, SLOTSTATE_OPEN);
    EXPECT_EQ(peers_[1].ReadError(), EAGAIN) << "the port is held";
}

// Covers both slot kinds without a serial port: the transport, the ports left closed, and the time
// the start takes on the manual clock.
TEST_F(SlotInit, ModemAndNoneSlotsOpenNoPortAndNoneAnswersFromTheSimulatedModule) {
    uint32_t t0 = tdx::TickCount();
    ASSERT_EQ(Init("NONE", ""), 1);
    EXPECT_EQ(tdx::TickCount(), t0) << "no port, no settling wait";
    EXPECT_EQ(Ctx(0).Transport, TRANSPORT_NONE);
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(Com_IsOpen(BYTE(i)));

    Harness h("NONE");
    // Brings M3 into the cache before a data point of it is used.
    Restart(h, "M3");
    S_DATAPOINT* p = h.AddPoint("M3", ADRESSMODE_DIRECT, 0x050003, DATATYPE_LONG);
    Harness::SetValue(p, 1234);
    // Send and Receive are requests: the test sets the flag to 1 and the driver puts it back to 0
    // when the point is done.
    p->Send = 1;
    Cycle(h, {p});
    EXPECT_EQ(p->Send, 0);
    p->Receive = 1;
    Cycle(h, {p});
    EXPECT_EQ(p->Receive, 0);
    EXPECT_EQ(Harness::Value(p), 1234u);

    rs232::DeleteModem();
    // Taken again because the cycles above may have moved the clock.
    t0 = tdx::TickCount();
    ASSERT_EQ(Init("TAPI", ",0|0|M0|250"), 1);
    EXPECT_EQ(tdx::TickCount() - t0, 1000u) << "the modem start-up's own wait, no settling";
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(Com_IsOpen(BYTE(i)));
}

// "NONE" and "COM_1" share the first context: the second name is refused
// while the first holds it, and nothing of the holder changes.
TEST_F(SlotInit, ASlotWhoseContextAnotherNameHoldsIsRefused) {
    // Differs from 9600 Bd, 8 bits and no parity, so a refused call that wrote into the holder's
    // context would show in the comparison.
    const char* com = "19200Baud,7Bits,1Bits,gerade,0|0|M0";
    struct Step {
        const char* op; // "init", "deinit" (a name or "" for all), "fail" (COM_1's device missing)
        const char* slot;
        // What Init must answer; a deinit step does not look at it.
        BOOL result;
    };
    struct {
        const char* what;
        std::vector<Step> steps;
        BYTE transport;        // of context 0 at the end
        const char* refusedBy; // the holder named in the refusal's log line, or null
    } cases[] = {
        {"NONE then COM_1", {{"init", "NONE", 1}, {"init", "COM_1", 0}}, TRANSPORT_NONE, "NONE"},
        {"COM_1 then NONE", {{"init", "COM_1", 1}, {"init", "NONE", 0}}, TRANSPORT_SERIAL, "COM_1"},
        {"the same name twice", {{"init", "NONE", 1}, {"init", "none", 1}}, TRANSPORT_NONE, nullptr},
        {"COM_1 twice", {{"init", "COM_1", 1}, {"init", "COM_1", 1}}, TRANSPORT_SERIAL, nullptr},
        {"COM_1 after NONE gave it up",
         {{"init", "NONE", 1}, {"deinit", "NONE", 0}, {"init", "COM_1", 1}},
         TRANSPORT_SERIAL,
         nullptr},
        {"NONE after all slots gave up",
         {{"init", "COM_1", 1}, {"deinit", "", 0}, {"init", "NONE", 1}},
         TRANSPORT_NONE,
         nullptr},
        {"another name's deinit keeps the holder",
         {{"init", "NONE", 1}, {"deinit", "COM_1", 0}, {"init", "COM_1", 0}},
         TRANSPORT_NONE,
         "NONE"},
        {"a failed COM_1 holds nothing", {{"fail", "COM_1", 0}, {"init", "NONE", 1}}, TRANSPORT_NONE, nullptr},
        {"other contexts are not shared", {{"init", "NONE", 1}, {"init", "COM_2", 1}}, TRANSPORT_NONE, nullptr},
    };
    // Only the folder of the log file name is used, so the year and month given do not matter. It
    // is created up front because directory_iterator throws on a missing folder.
    std::filesystem::path log = drvx::LogFileName(settings_.Dir(), 2000, 1).parent_path();
    std::filesystem::create_directories(log);
    // Joins every file in the folder, so the search does not depend on the file name the driver
    // picks.
    auto logText = [&] {
        std::string all;
        for (const auto& f : std::filesystem::directory_iterator(log)) {
            std::ifstream in(f.path());
            all.append(std::istreambuf_iterator<char>(in), {});
        }
        return all;
    };
    for (auto& k : cases) {
        SCOPED_TRACE(k.what);
        for (const Step& s : k.steps) {
            SCOPED_TRACE(std::string(s.op) + " " + s.slot);
            // A copy by value, taken before the step, since Ctx returns a reference to the live
            // context.
            const S_DRIVERSLOT before = Ctx(0);
            if (std::string(s.op) == "deinit") {
                L7_Drv_DeinitSlot(driver_, *s.slot ? s.slot : nullptr);
                continue;
            }
            // Set anew at each step, so a missing device from a "fail" step does not carry over to
            // a later one.
            MapPort(1, std::string(s.op) == "fail" ? settings_.Dir() + "/no-such-tty" : peers_[0].Path());
            EXPECT_EQ(Init(s.slot, com), s.result);
            // A "fail" step also answers 0 but is no refusal: the name was free and the open
            // failed, so the context may change.
            if (!s.result && std::string(s.op) == "init") {
                // Refused: the holder's context is as it was.
                EXPECT_EQ(Ctx(0).Transport, before.Transport);
                EXPECT_EQ(Ctx(0).State, before.State);
                EXPECT_EQ(Ctx(0).Baud, before.Baud);
                EXPECT_EQ(Ctx(0).ComSettings[1], before.ComSettings[1]);
                EXPECT_EQ(Ctx(0).Line, before.Line);
                // The port is open exactly when COM_1 is the holder; a refused COM_1 must not have
                // opened it, and a refused NONE must not have closed it.
                EXPECT_EQ(Com_IsOpen(0), before.Transport == TRANSPORT_SERIAL);
            }
        }
        EXPECT_EQ(Ctx(0).Transport, k.transport);
        EXPECT_EQ(Ctx(0).State, SLOTSTATE_OPEN);
        if (k.transport == TRANSPORT_SERIAL) {
            EXPECT_EQ(Ctx(0).Baud, 19200u);
            EXPECT_TRUE(Com_IsOpen(0));
            termios t = peers_[0].Settings();
            EXPECT_EQ(cfgetospeed(&t), speed_t(B19200)) << "COM_1's line settings stand";
        }
        std::string text = logText();
        if (k.refusedBy) {
            // Only these two names compete for the context, so the refused one is always the other
            // of the pair.
            std::string refused = k.refusedBy == std::string("NONE") ? "COM_1" : "NONE";
            EXPECT_NE(text.find("slot " + refused + " refused, its context is held by slot " + k.refusedBy),
                      std::string::npos)
                << text;
        } else {
            // Covers the failed COM_1 too: a missing device must not be logged as a held context.
            EXPECT_EQ(text.find("refused"), std::string::npos) << text;
        }
        // The next case searches the same folder, so a refusal left in it would be counted there.
        for (const auto& f : std::filesystem::directory_iterator(log)) std::filesystem::remove(f.path());
        // Ports and contexts are both cleared, so the next case starts with no holder and COM_1
        // closed.
        for (BYTE i = 0; i < 4; ++i) Com_Close(i);
        driver_.Reset();
    }
}

using IdleRelease = Rs232Test;

// The first round has the release switched on, the second off. The port closes only in the first,
// but in both the next transmit goes through opening and settling.
TEST_F(IdleRelease, AnIdlePortIsClosedOnlyWithFreeCommPortAndTheNextTransmitTakesItAgain) {
    Harness h("COM_1");
    for (BYTE free : {1, 0}) {
        SCOPED_TRACE(free ? "FreeCommPort 1" : "FreeCommPort 0");
        SetByte("FreeCommPort", free);
        // The speed changes between the rounds; with an unchanged string the second Init could
        // keep the port of the first round.
        ASSERT_EQ(Init("COM_1", free ? "9600Baud,8Bits,1Bits,keine,0|0|M0" : "19200Baud,8Bits,1Bits,keine,0|0|M0"), 1);
        S_DATAPOINT* none[1] = {};
        L7_Drv_SlotIdle(h.Slot(), 0);
        EXPECT_TRUE(Com_IsOpen(0)) << "not idle long enough";
        // Puts the slot just past 3 seconds without traffic; the idle call before it came too
        // early to release anything.
        clock_.Advance(3001);
        L7_Drv_SlotIdle(h.Slot(), 0);
        // With the setting at 1 the port must be closed, with 0 still open.
        EXPECT_EQ(Com_IsOpen(0), !free);
        if (free) {
            EXPECT_EQ(peers_[0].ReadError(), EIO) << "nobody holds the line";
        }
        // Released either way: the next transmit opens the port again, with its settling wait.
        uint32_t before = tdx::TickCount();
        S_DATAPOINT* p = h.AddPoint("M3", ADRESSMODE_DIRECT, 0x050003, DATATYPE_LONG);
        none[0] = p;
        // The result is not looked at, as nobody answers on this line; what counts is that the
        // call takes the port first.
        L7_Drv_SlotTransmitData(h.Slot(), none, 1);
        // Holds in the second round as well, where the port had stayed open: the slot counts as
        // released and settles again.
        EXPECT_GE(tdx::TickCount() - before, 2000u);
        EXPECT_TRUE(Com_IsOpen(0));
        EXPECT_EQ(peers_[0].ReadError(), EAGAIN);
    }
}

} // namespace
