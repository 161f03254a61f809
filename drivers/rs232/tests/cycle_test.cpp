// The slot cycle on the serial line: confirmed services, the modem slot's
// budget result, routing switched off, entries this driver leaves unanswered.
#include <algorithm>
#include <array>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <devsim/pty.h>
#include <devsim/simulator.h>

#include <driverx/com_port.h>
#include <driverx/drvtext.h>

#include "address_bounds.h"
#include "memory_bounds.h"
#include "rs232_fixture.h"

// The server's host call, as the driver finds it in its host: set while a test's server shuts down.
std::atomic<bool> g_hostShuttingDown{false};
extern "C" __attribute__((visibility("default"))) BOOL Tellmar_Host_ShuttingDown() {
    return g_hostShuttingDown.load() ? 1 : 0;
}

namespace {

using drvx_test::Harness;
using rs232_test::g_modem;
using rs232_test::Rs232Test;
using namespace std::chrono_literals;

// Module 3 of devsim on a pseudo-terminal, served between the driver's steps.
class CycleRules : public Rs232Test {
protected:
    void SetUp() override {
        Rs232Test::SetUp();
        sim_.AddModule(3);
        for (BYTE i = 3; i <= 5; ++i) sim_.SetParameter(3, 0x05, i, 500u + i);
        std::string error;
        ASSERT_TRUE(pty_.Open("", &error)) << error;
        MapPort(1, pty_.DevicePath());
    }
    // Sets up a slot; the settling wait passes at once.
    BOOL Setup(const char* slot, const char* parameter) {
        clock_.SetAutoAdvance(true);
        BOOL r = Init(slot, parameter);
        clock_.SetAutoAdvance(false);
        return r;
    }
    LONG Transmit(Harness& h, std::vector<S_DATAPOINT*> list) {
        return Drive([&] { return L7_Drv_SlotTransmitData(h.Slot(), list.data(), LONG(list.size())); }, Serve());
    }
    LONG Receive(Harness& h, std::vector<S_DATAPOINT*> list) {
        return Drive([&] { return L7_Drv_SlotReceiveData(h.Slot(), list.data(), LONG(list.size())); }, Serve());
    }
    std::function<void()> Serve() {
        return [this] { pty_.RunOnce(0); };
    }
    void Restart(Harness& h, const char* node) {
        S_DATAPOINT* r = h.Restart(node);
        r->Receive = 1;
        Transmit(h, {r});
        Receive(h, {r});
        ASSERT_EQ(r->Receive, 0) << node;
    }

    // The modem double's data channel: the simulator's line, raw.
    int ModemChannelOnTheLine() {
        int channel = open(pty_.DevicePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (channel < 0) return channel;
        termios t{};
        tcgetattr(channel, &t);
        cfmakeraw(&t);
        tcsetattr(channel, TCSANOW, &t);
        g_modem.channel = channel;
        return channel;
    }

    devsim::Simulator sim_;
    devsim::PtyServer pty_{sim_, 3};
};

TEST_F(CycleRules, AServiceOnAComSlotIsAnsweredWithinTheTransmitCall) {
    ASSERT_EQ(Setup("COM_1", "38400Baud,8Bits,1Bits,keine,0|0|M0"), 1);
    Harness h("COM_1");
    Restart(h, "M3");
    S_DATAPOINT* p = h.AddPoint("M3", ADRESSMODE_DIRECT, 0x050003, DATATYPE_LONG);
    p->Receive = 1;
    EXPECT_EQ(Transmit(h, {p}), 1);
    EXPECT_EQ(p->Receive, 0) << "confirmed: no receive call needed";
    EXPECT_EQ(Harness::Value(p), 503u);
}

TEST_F(CycleRules, OnAModemSlotServicesAreSentOnceAndTheResultIsTheBudgetBeyond100) {
    // The modem's data channel is the simulator's line.
    int channel = ModemChannelOnTheLine();
    ASSERT_GE(channel, 0);
    ASSERT_EQ(Setup("TAPI", ",0|0|M0|250"), 1);
    Harness h("TAPI");
    Restart(h, "M3");
    // 250 ms / 5 entries = 50 ms a send; three sends: 150, less 100.
    std::vector<S_DATAPOINT*> list;
    for (DWORD i = 3; i <= 5; ++i) {
        list.push_back(h.AddPoint("M3", ADRESSMODE_DIRECT, 0x050000 + i, DATATYPE_LONG));
        list.back()->Receive = 1;
    }
    EXPECT_EQ(Transmit(h, list), 50);
    for (auto* p : list) EXPECT_EQ(p->Receive, 1) << "answers come with the receive call";
    EXPECT_EQ(Receive(h, list), 1);
    for (DWORD i = 0; i < 3; ++i) {
        EXPECT_EQ(list[i]->Receive, 0);
        EXPECT_EQ(Harness::Value(list[i]), 503u + i);
    }
    rs232::DeleteModem();
    close(channel);
}

// Without a call an attribute-file read and a program variable wait for a
// later cycle; not a character goes on the line for them.
TEST_F(CycleRules, OnAModemSlotWithoutACallAttributeFilesAndProgramVariablesWait) {
    int channel = ModemChannelOnTheLine();
    ASSERT_GE(channel, 0);
    g_modem.connected = false;
    ASSERT_EQ(Setup("TAPI", ",0|0|M0|250"), 1);
    Harness h("TAPI");
    S_DATAPOINT* attribute = h.AddPoint("M3", ADRESSMODE_SCRIVORA_DIRECT, 0, DATATYPE_STRING, 80);
    S_DATAPOINT* variable = h.AddPoint("M3", ADRESSMODE_SCRIVORA_VARIABLE, 0x0010, DATATYPE_SHORT);
    attribute->Receive = variable->Receive = 1;
    const uint64_t before = pty_.Stats().charsIn;
    Transmit(h, {attribute, variable});
    Receive(h, {attribute, variable});
    EXPECT_EQ(attribute->Receive, 1);
    EXPECT_EQ(variable->Receive, 1);
    EXPECT_EQ(pty_.Stats().charsIn, before);
    rs232::DeleteModem();
    close(channel);
}

TEST_F(CycleRules, ARoutedSlotWhoseModuleDoesNotAnswerTheIdentificationLosesItsRouting) {
    MapPort(1, peers_[0].Path()); // a line nobody answers on
    ASSERT_EQ(Setup("COM_1", "9600Baud,8Bits,1Bits,keine,1|0|M5"), 1);
    S_DRIVERSLOT& c = Ctx(0);
    ASSERT_EQ(c.Routing, 1);
    c.AnswerTimeout = 100;
    DWORD version = 0;
    BYTE type = 0;
    EXPECT_EQ(Drive([&] { return L7_Drv_GetFirmwareVersion(&c, &version, &type); }, [] {}), 0);
    EXPECT_EQ(c.Routing, 0);
    auto boxes = Boxes(1);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].rfind("Sie haben via RS232 Rooting auf ein falsch adressiertes Modul zugegriffen\n", 0), 0u);
    // Setting the slot up again brings the routing back.
    ASSERT_EQ(Setup("COM_1", "9600Baud,8Bits,1Bits,keine,1|0|M5"), 1);
    EXPECT_EQ(c.Routing, 1);
}

TEST_F(CycleRules, DownloadsDeviceFilesAndMemoryNodesStayUnanswered) {
    clock_.SetAutoAdvance(true);
    ASSERT_EQ(Init("NONE", ""), 1);
    Harness h("NONE");
    S_DATAPOINT* download = h.AddPoint("M3", ADRESSMODE_C_DOWNLOAD, 0x04, DATATYPE_STRING, 80);
    snprintf(reinterpret_cast<char*>(download->DataBufferWrite), 80, "%s", "/tmp/none.hex");
    download->Send = 1;
    S_DATAPOINT* attribute = h.AddPoint("M3", ADRESSMODE_SCRIVORA_DIRECT, 0, DATATYPE_STRING, 80);
    attribute->Receive = 1;
    S_DATAPOINT* memory = h.AddPoint("E1", ADRESSMODE_DIRECT, 0xA006, DATATYPE_SHORT);
    memory->Receive = 1;
    std::vector<S_DATAPOINT*> list{download, attribute, memory};
    EXPECT_EQ(L7_Drv_SlotTransmitData(h.Slot(), list.data(), 3), 1);
    EXPECT_EQ(L7_Drv_SlotReceiveData(h.Slot(), list.data(), 3), 1);
    EXPECT_EQ(download->Send, 1);
    EXPECT_EQ(attribute->Receive, 1);
    EXPECT_EQ(memory->Receive, 1);
}

// Modules behind a routing gateway: each entry reaches its own module in routed frames.
TEST_F(CycleRules, ModulesBehindARoutingGatewayAnswerTheirOwnEntries) {
    pty_.SetRoutingGateway({0x15, 126, 120, 0});
    sim_.AddModule(5);
    sim_.AddModule(7);
    sim_.SetParameter(5, 0x05, 3, 500);
    sim_.SetParameter(7, 0x05, 3, 700);
    ASSERT_EQ(Setup("COM_1", "38400Baud,8Bits,1Bits,keine,1|0|M63"), 1);
    Harness h("COM_1");
    Restart(h, "M5");
    Restart(h, "M7");
    // Their userware bases came from the modules themselves, through the gateway.
    for (DWORD m : {5u, 7u}) EXPECT_NE(driver_.Tables(0).modules.Find(m).value().UserwareBase, 0u) << m;
    S_DATAPOINT* m5 = h.AddPoint("M5", ADRESSMODE_DIRECT, 0x050003, DATATYPE_LONG);
    S_DATAPOINT* m7 = h.AddPoint("M7", ADRESSMODE_DIRECT, 0x050003, DATATYPE_LONG);
    m5->Receive = m7->Receive = 1;
    EXPECT_EQ(Transmit(h, {m5, m7}), 1);
    EXPECT_EQ(m5->Receive, 0);
    EXPECT_EQ(m7->Receive, 0);
    EXPECT_EQ(Harness::Value(m5), 500u);
    EXPECT_EQ(Harness::Value(m7), 700u);
}

// A module on the line that answers with another index than it was asked
// (parameter 3's value under index 4): no entry takes an answer to another
// request, so index 4 never shows index 3's value; back to right answers,
// each entry has its own.
TEST_F(CycleRules, AnAnswerIsTakenOnlyForTheRequestItAnswers) {
    ASSERT_EQ(Setup("COM_1", "38400Baud,8Bits,1Bits,keine,0|0|M0"), 1);
    Harness h("COM_1");
    Restart(h, "M3");
    S_DATAPOINT* i3 = h.AddPoint("M3", ADRESSMODE_DIRECT, 0x050003, DATATYPE_LONG);
    S_DATAPOINT* i4 = h.AddPoint("M3", ADRESSMODE_DIRECT, 0x050004, DATATYPE_LONG);
    sim_.SetFault(3, devsim::Fault::Wrong);
    for (int round = 0; round < 2; ++round) {
        i3->Receive = i4->Receive = 1;
        Transmit(h, {i3, i4});
        EXPECT_EQ(i3->Receive, 1) << round;
        EXPECT_EQ(i4->Receive, 1) << round << ": index 4 took the answer to index 3";
        EXPECT_EQ(Harness::Value(i4), 0u) << round;
    }
    sim_.SetFault(3, devsim::Fault::None);
    i3->Receive = i4->Receive = 1;
    Transmit(h, {i3, i4});
    EXPECT_EQ(i3->Receive, 0);
    EXPECT_EQ(i4->Receive, 0);
    EXPECT_EQ(Harness::Value(i3), 503u);
    EXPECT_EQ(Harness::Value(i4), 504u);
}

// Behind a routing gateway module 5 answers beyond its request's time: its
// answer reaches the line while module 7's request waits, before module 7's
// own. Module 7 takes its own value, never module 5's.
TEST_F(CycleRules, ALateAnswerOfAnotherModuleBehindTheGatewayIsNotTaken) {
    pty_.SetRoutingGateway({0x15, 126, 120, 0});
    sim_.AddModule(5);
    sim_.AddModule(7);
    sim_.SetParameter(5, 0x05, 3, 500);
    sim_.SetParameter(7, 0x05, 3, 700);
    ASSERT_EQ(Setup("COM_1", "38400Baud,8Bits,1Bits,keine,1|0|M63"), 1);
    Harness h("COM_1");
    Restart(h, "M5");
    Restart(h, "M7");
    S_DATAPOINT* m5 = h.AddPoint("M5", ADRESSMODE_DIRECT, 0x050003, DATATYPE_LONG);
    S_DATAPOINT* m7 = h.AddPoint("M7", ADRESSMODE_DIRECT, 0x050003, DATATYPE_LONG);
    // The clock moves in small steps, so that answers come while a request waits.
    auto transmit = [&](S_DATAPOINT* p) {
        S_DATAPOINT* list[1] = {p};
        Drive([&] { return L7_Drv_SlotTransmitData(h.Slot(), list, 1); }, Serve(), 5);
    };
    // Module 5's three tries go 100 ms apart and end unanswered; its first
    // answer comes 20 ms after module 7's request, module 7's own 60 ms after it.
    sim_.SetFault(5, devsim::Fault::Late, 320);
    m5->Receive = 1;
    transmit(m5);
    sim_.SetFault(7, devsim::Fault::Late, 60);
    m7->Receive = 1;
    transmit(m7);
    EXPECT_EQ(m5->Receive, 1) << "module 5 answered too late";
    EXPECT_EQ(m7->Receive, 0);
    EXPECT_EQ(Harness::Value(m7), 700u) << "module 7 took module 5's late answer";
}

// Every second answer spoilt on the line: the spoilt one fails or is
// dropped, the confirmed service asks again and takes the next good answer.
TEST_F(CycleRules, SpoiltAnswersAreDroppedAndTheNextGoodOneIsTaken) {
    const char* direct = "38400Baud,8Bits,1Bits,keine,0|0|M0";
    const char* routed = "38400Baud,8Bits,1Bits,keine,1|0|M63";
    struct {
        const char* what;
        devsim::LineFault fault;
        const char* parameter;
        const char* node;
    } cases[] = {
        {"NAK, protocol 1.0", devsim::LineFault::Nak, direct, "M3"},
        {"cut, protocol 1.0", devsim::LineFault::Cut, direct, "M3"},
        {"noise before the answer, protocol 1.0", devsim::LineFault::Noise, direct, "M3"},
        {"wrong checksum, routed", devsim::LineFault::Checksum, routed, "M5"},
        {"cut, routed", devsim::LineFault::Cut, routed, "M5"},
        {"NAK, routed", devsim::LineFault::Nak, routed, "M5"},
    };
    sim_.AddModule(5);
    for (auto& k : cases) {
        SCOPED_TRACE(k.what);
        const bool isRouted = k.parameter == routed;
        const DWORD module = isRouted ? 5 : 3;
        if (isRouted) pty_.SetRoutingGateway({0x15, 126, 120, 0});
        pty_.SetLineFault(devsim::LineFault::None);
        ASSERT_EQ(Setup("COM_1", k.parameter), 1);
        Harness h("COM_1");
        Restart(h, k.node);
        S_DATAPOINT* p = h.AddPoint(k.node, ADRESSMODE_DIRECT, 0x050003, DATATYPE_LONG);
        const uint64_t spoiltBefore = pty_.Stats().spoilt;
        pty_.SetLineFault(k.fault, 2);
        for (DWORD round = 0; round < 3; ++round) {
            sim_.SetParameter(module, 0x05, 3, 600 + round);
            p->Receive = 1;
            Transmit(h, {p});
            EXPECT_EQ(p->Receive, 0) << round;
            EXPECT_EQ(Harness::Value(p), 600 + round) << round;
        }
        EXPECT_GE(pty_.Stats().spoilt - spoiltBefore, 1u) << "the fault came on the line";
        pty_.SetLineFault(devsim::LineFault::None);
        for (BYTE i = 0; i < 4; ++i) Com_Close(i);
        driver_.Reset();
    }
}

// Confirmed memory writes on the line go piece by piece: each piece of four
// bytes goes out whatever comes back, and only a write whose every piece was
// confirmed succeeds.
TEST_F(CycleRules, AConfirmedMemoryWriteSendsEachPieceAndNeedsEveryConfirmation) {
    ASSERT_EQ(Setup("COM_1", "38400Baud,8Bits,1Bits,keine,0|0|M0"), 1);
    Harness h("COM_1");
    Restart(h, "M3");
    // The context as a transmit call prepares it for the module's memory entry.
    S_DRIVERSLOT& c = Ctx(0);
    const S_MODULINFO known = driver_.Tables(0).modules.Find(3).value();
    c.Modul = 3;
    c.ProcessorType = known.ProcessorType;
    c.FirmwareVersion = known.FirmwareVersion;
    c.AnswerTimeout = WORD(2 * Drv_GetSchedulerCycleByBaud(&c));
    L7_Drv_SelectIdentifiers(&c, ADRESSMODE_C_VARIABLE, 0x2000, 0);
    std::vector<devsim::PtyRequest> sent;
    pty_.SetRequestLog(&sent);
    const std::vector<BYTE> data = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    auto write = [&] {
        sent.clear();
        const DWORD start = tdx::TickCount();
        const BOOL r = Drive(
            [&] { return L7_MemoryWriteConfirmed(&c, 0x2000, ACCESS_RD, DATATYPE_UCHAR, DWORD(data.size()), data); },
            Serve());
        EXPECT_EQ(sent.size(), 3u) << "pieces of 4, 4 and 2 bytes";
        EXPECT_LT(tdx::TickCount() - start, 100000u) << "no piece waits for the limit of the whole write";
        return r;
    };
    EXPECT_EQ(write(), 1);
    EXPECT_EQ(sim_.ReadMemory(3, 0x2000, data.size()), data);

    struct {
        const char* what;
        devsim::Fault fault;
        const char* box; // null: none
    } cases[] = {
        {"no answer", devsim::Fault::Silent, nullptr},
        {"answers of another piece", devsim::Fault::Wrong, "L7_MemoryWriteConfirmed:: Received wrong telegram"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        sim_.SetFault(3, k.fault);
        EXPECT_EQ(write(), 0);
        if (k.box) {
            const auto boxes = Boxes(1);
            ASSERT_FALSE(boxes.empty());
            EXPECT_EQ(boxes[0], k.box);
        }
        boxes_.Clear();
    }
    pty_.SetRequestLog(nullptr);
}

// The PC's own module number has no userware: its base is not asked for.
TEST_F(CycleRules, TheUserwareBaseOfThePcsOwnModuleNumberIsZeroWithoutAsking) {
    ASSERT_EQ(Setup("COM_1", "38400Baud,8Bits,1Bits,keine,0|0|M0"), 1);
    Harness h("COM_1");
    Restart(h, "M3");
    S_DRIVERSLOT& c = Ctx(0);
    ASSERT_EQ(c.PcModul, 63u);
    std::vector<devsim::PtyRequest> sent;
    pty_.SetRequestLog(&sent);
    for (DWORD module : {63u, 3u}) {
        sent.clear();
        c.Modul = module;
        c.FirmwareVersion = 126;
        c.ProcessorType = 5;
        c.UserwareBase = 0;
        const DWORD base = Drive([&] { return BOOL(L7_Drv_GetUserwareBase(&c)); }, Serve());
        if (module == 63) {
            EXPECT_EQ(base, 0u);
            EXPECT_TRUE(sent.empty()) << "nothing went on the line";
        } else {
            EXPECT_EQ(base, 0x40000u);
            EXPECT_FALSE(sent.empty());
        }
    }
    pty_.SetRequestLog(nullptr);
}

// A module not yet ready is told with this driver's own text id. This is the
// only test of the program that starts the driver's texts.
TEST_F(CycleRules, AModuleNotYetReadyIsToldUnderTheDriversTextId) {
    namespace fs = std::filesystem;
    const fs::path bin = fs::path(settings_.Dir()) / "Bin";
    fs::create_directories(bin / "lang");
    fs::copy_file(fs::path(TANDRIX_TEST_STAGE_DIR) / "Bin" / "libkovlingo.so", bin / "libkovlingo.so");
    std::ofstream(bin / "lang" / "en.txt") << "[RS232]\r\n10244=Module not ready\r\n10202=Frame's text\r\n";
    SetByte("Language", 9);
    Drv_InitLocalisation("RS232");

    sim_.AddModule(3, {{0x15, 100, 120, 0}}); // firmware 1.00
    ASSERT_EQ(Setup("COM_1", "38400Baud,8Bits,1Bits,keine,0|0|M0"), 1);
    Harness h("COM_1");
    S_DATAPOINT* attribute = h.AddPoint("M3", ADRESSMODE_SCRIVORA_DIRECT, 0, DATATYPE_STRING, 80);
    snprintf(reinterpret_cast<char*>(attribute->DataBufferRead), 80, "%s",
             (fs::path(settings_.Dir()) / "m3.att").c_str());
    attribute->Receive = 1;
    Transmit(h, {attribute});
    const auto boxes = Boxes(1);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "Module not ready");
}

// A regulator's recorder behind the radio gateway: the frame's read-out, in pieces of four bytes.
class GatewayRecorder : public CycleRules {
protected:
    void SetUp() override {
        CycleRules::SetUp();
        pty_.SetRadioGateway(1005);
        std::filesystem::create_directories(settings_.Dir() + "/offline");
    }
};

TEST_F(GatewayRecorder, ARegulatorsArchiveIsReadThroughTheGatewayIntoItsFile) {
    const std::vector<uint8_t> clock = {0, 0, 0x0F, 0xA0}; // minute 4000: the first slot is 1
    sim_.WriteRadioMemory(devsim::Target::Radio1, 1005, 0x1014, clock);
    std::vector<uint8_t> archive(400);
    for (size_t i = 0; i < archive.size(); ++i) archive[i] = uint8_t(i * 7);
    sim_.WriteRadioMemory(devsim::Target::Radio1, 1005, 0x10C0, archive);
    ASSERT_EQ(Setup("COM_1", "38400Baud,8Bits,1Bits,keine,0|0|M0"), 1);
    Harness h("COM_1");
    S_DATAPOINT* p = h.AddPoint("R5", ADRESSMODE_OFFLINE_SCHREIBER, 0x10C0, DATATYPE_CHAR, 200, ACCESS_RD);
    p->Receive = 1;
    EXPECT_EQ(Transmit(h, {p}), 1);
    EXPECT_EQ(p->Receive, 0);
    EXPECT_EQ(p->CountOfRead, 1);
    EXPECT_EQ(p->Address, 0x10C0u); // the borrowed fields are given back
    const std::filesystem::path file = std::filesystem::path(settings_.Dir()) / "offline" / "0R5000.OFF";
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p->DataBufferRead)), file.string());
    std::ifstream in(file, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(bytes.size(), 40u + 400);
    for (size_t n = 0; n < 400; ++n) ASSERT_EQ(bytes[40 + n], archive[(1 + n) % 400]) << n;
}

// A regulator's point whose buffer the server cut below its count (12 bytes
// of 2^31-1 longs): written and read in pieces as a point of 12 bytes is,
// and nothing beyond the buffer is written.
TEST_F(GatewayRecorder, APointWhoseBufferWasCutMovesNoMoreThanItsBuffer) {
    constexpr LONG kBuffer = 12;
    const std::vector<uint8_t> marker = {0xEE, 0xEF, 0xF0, 0xF1};
    sim_.WriteRadioMemory(devsim::Target::Radio1, 1005, 0x300 + kBuffer, marker);
    ASSERT_EQ(Setup("COM_1", "38400Baud,8Bits,1Bits,keine,0|0|M0"), 1);
    Harness h("COM_1");
    const std::vector<uint8_t> value = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    // Writes and reads the point back: the gateway requests each took.
    auto writeAndRead = [&](S_DATAPOINT* dp) {
        std::copy(value.begin(), value.end(), dp->DataBufferWrite);
        dp->Send = 1;
        uint64_t before = pty_.Stats().requests;
        EXPECT_EQ(Transmit(h, {dp}), 1);
        EXPECT_EQ(dp->Send, 0);
        const uint64_t written = pty_.Stats().requests - before;
        dp->Receive = 1;
        before = pty_.Stats().requests;
        EXPECT_EQ(Transmit(h, {dp}), 1);
        EXPECT_EQ(dp->Receive, 0);
        EXPECT_EQ(std::vector<uint8_t>(dp->DataBufferRead, dp->DataBufferRead + kBuffer), value);
        return std::make_pair(written, pty_.Stats().requests - before);
    };
    const auto honest = writeAndRead(h.AddPoint("R5", ADRESSMODE_C_VARIABLE, 0x300, DATATYPE_LONG, kBuffer / 4));
    S_DATAPOINT* cut = h.AddPoint("R5", ADRESSMODE_C_VARIABLE, 0x300, DATATYPE_LONG, 0x7FFFFFFF);
    h.Cut(cut, kBuffer);
    EXPECT_EQ(writeAndRead(cut), honest);
    EXPECT_EQ(sim_.ReadRadioMemory(devsim::Target::Radio1, 1005, 0x300 + kBuffer, 4), marker);
}

// A server that shuts down ends a regulator's block at its next piece: no
// further request goes to the gateway, and the point stays unanswered.
TEST_F(GatewayRecorder, AShutdownEndsABlockAtItsNextPiece) {
    ASSERT_EQ(Setup("COM_1", "38400Baud,8Bits,1Bits,keine,0|0|M0"), 1);
    Harness h("COM_1");
    S_DATAPOINT* dp = h.AddPoint("R5", ADRESSMODE_C_VARIABLE, 0x300, DATATYPE_LONG, 8);
    dp->Receive = 1;
    const uint64_t before = pty_.Stats().requests;
    Drive([&] { return L7_Drv_SlotTransmitData(h.Slot(), &dp, 1); },
          [&] {
              pty_.RunOnce(0);
              if (pty_.Stats().requests - before >= 2) g_hostShuttingDown = true;
          });
    g_hostShuttingDown = false;
    const uint64_t requests = pty_.Stats().requests - before;
    EXPECT_GE(requests, 2u);
    EXPECT_LE(requests, 3u) << "the block went on after the shutdown began";
    EXPECT_EQ(dp->Receive, 1);
}

// A block cut short after four pieces (the regulator falls silent, or the
// server shuts down) leaves the last whole answer in the read buffer; the
// next whole block brings the new one.
TEST_F(GatewayRecorder, ABlockCutShortLeavesTheLastWholeAnswer) {
    ASSERT_EQ(Setup("COM_1", "38400Baud,8Bits,1Bits,keine,0|0|M0"), 1);
    Harness h("COM_1");
    auto fill = [&](uint8_t tag) {
        std::vector<uint8_t> memory(32);
        for (size_t i = 0; i < memory.size(); ++i) memory[i] = uint8_t(tag | (i & 0x0F));
        sim_.WriteRadioMemory(devsim::Target::Radio1, 1005, 0x300, memory);
    };
    auto value = [](const S_DATAPOINT* dp) {
        return std::vector<uint8_t>(dp->DataBufferRead, dp->DataBufferRead + 32);
    };
    for (bool shutdown : {false, true}) {
        SCOPED_TRACE(shutdown ? "shutdown" : "silent");
        S_DATAPOINT* dp = h.AddPoint("R5", ADRESSMODE_C_VARIABLE, 0x300, DATATYPE_LONG, 8);
        fill(0xA0);
        dp->Receive = 1;
        EXPECT_EQ(Transmit(h, {dp}), 1);
        ASSERT_EQ(dp->Receive, 0);
        const std::vector<uint8_t> a = value(dp);
        fill(0xB0);
        dp->Receive = 1;
        const uint64_t before = pty_.Stats().requests;
        Drive([&] { return L7_Drv_SlotTransmitData(h.Slot(), &dp, 1); },
              [&] {
                  pty_.RunOnce(0);
                  if (pty_.Stats().requests - before < 4) return;
                  if (shutdown) g_hostShuttingDown = true;
                  else sim_.SetRadioFault(1005, devsim::Fault::Silent);
              });
        g_hostShuttingDown = false;
        sim_.SetRadioFault(1005, devsim::Fault::None);
        EXPECT_EQ(dp->Receive, 1);
        EXPECT_EQ(value(dp), a) << "pieces of a cut-short block reached the read buffer";
        EXPECT_EQ(Transmit(h, {dp}), 1);
        EXPECT_EQ(dp->Receive, 0);
        for (uint8_t b : value(dp)) EXPECT_EQ(b & 0xF0, 0xB0);
    }
}

// A regulator that has fallen silent: a piece left unanswered after its
// three tries ends the block for the cycle, and the point stays unanswered;
// its tries went on for the block's limit of size x 50 + 100 ms before.
TEST_F(GatewayRecorder, ABlockOnASilentDeviceEndsAfterAPiecesThreeTries) {
    ASSERT_EQ(Setup("COM_1", "38400Baud,8Bits,1Bits,keine,0|0|M0"), 1);
    Harness h("COM_1");
    for (bool silent : {false, true}) {
        SCOPED_TRACE(silent ? "silent" : "answering");
        sim_.SetRadioFault(1005, silent ? devsim::Fault::Silent : devsim::Fault::None);
        S_DATAPOINT* dp = h.AddPoint("R5", ADRESSMODE_C_VARIABLE, 0x300, DATATYPE_LONG, 64);
        dp->Receive = 1;
        const uint64_t before = pty_.Stats().requests;
        EXPECT_EQ(Transmit(h, {dp}), 1);
        EXPECT_EQ(pty_.Stats().requests - before, silent ? 3u : 64u);
        EXPECT_EQ(dp->Receive, silent ? 1 : 0);
    }
}

// Reads through the gateway name 13 address bits too: an archive whose block
// runs past them (the ninth, 0x1ED0 to 0x205F) is not read at all, where its
// pieces past 0x1FFF went out cut onto the registers from address 0 on.
TEST_F(GatewayRecorder, AnArchivePastTheAddressBitsIsNotAskedFor) {
    const std::vector<uint8_t> clock = {0, 0, 0x0F, 0xA0};
    sim_.WriteRadioMemory(devsim::Target::Radio1, 1005, 0x1014, clock);
    ASSERT_EQ(Setup("COM_1", "38400Baud,8Bits,1Bits,keine,0|0|M0"), 1);
    Harness h("COM_1");
    S_DATAPOINT* p = h.AddPoint("R5", ADRESSMODE_OFFLINE_SCHREIBER, 0x1ED0, DATATYPE_CHAR, 200, ACCESS_RD);
    p->Receive = 1;
    const uint64_t before = pty_.Stats().requests;
    Transmit(h, {p});
    EXPECT_EQ(pty_.Stats().requests - before, 1u) << "only the clock is asked for";
    EXPECT_NE(p->Receive, 0);
}

// A write names 13 address bits: a regulator's block that would pass them is
// not written at all, where its last pieces went to the registers from address
// 0 on.
TEST_F(GatewayRecorder, ABlockWritePastTheAddressBitsSendsNothing) {
    const std::array<uint8_t, 4> marker = {0xEE, 0xEF, 0xF0, 0xF1};
    // The registers below the memory, where a wrapped write lands.
    sim_.SetRadioRegister(1005, 0x0000, marker);
    sim_.SetRadioRegister(1005, 0x0004, marker);
    ASSERT_EQ(Setup("COM_1", "38400Baud,8Bits,1Bits,keine,0|0|M0"), 1);
    Harness h("COM_1");
    struct Case {
        DWORD address;
        bool written;
    } cases[] = {{0x1FF0, true}, {0x1FF4, false}, {0x1FF8, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        S_DATAPOINT* dp = h.AddPoint("R5", ADRESSMODE_C_VARIABLE, c.address, DATATYPE_LONG, 4);
        std::fill(dp->DataBufferWrite, dp->DataBufferWrite + 16, 0x5A);
        dp->Send = 1;
        const uint64_t before = pty_.Stats().requests;
        EXPECT_EQ(Transmit(h, {dp}), 1);
        EXPECT_EQ(dp->Send, c.written ? 0 : 1);
        EXPECT_EQ(pty_.Stats().requests - before, c.written ? 4u : 0u);
        EXPECT_EQ(sim_.RadioRegister(1005, 0x0000), marker);
        EXPECT_EQ(sim_.RadioRegister(1005, 0x0004), marker);
    }
}

// The table of addresses at and past the bounds of their telegrams: through
// the gateway reads name 13 address bits as writes do.
template <typename Fixture>
void RunAddressCases(Fixture& f, drvx_test::Device device, const char* node) {
    for (const drvx_test::AddressCase& c : drvx_test::kAddressCases) {
        if (c.device != device) continue;
        SCOPED_TRACE(c.what);
        drvx_test::MarkCase(f.sim_, 1005, c);
        S_DATAPOINT* dp = drvx_test::CasePoint(f.h_, c, node);
        const uint64_t before = f.pty_.Stats().requests;
        f.Transmit(f.h_, {dp});
        f.Receive(f.h_, {dp});
        drvx_test::ExpectOnlyNamed(f.sim_, 1005, c, c.onGateway, size_t(f.pty_.Stats().requests - before), dp);
        EXPECT_TRUE(drvx_test::CheckedAsSent(f.h_.Slot(), dp, c.onGateway));
    }
}

class AddressBounds : public CycleRules {
public:
    using CycleRules::pty_;
    using CycleRules::Receive;
    using CycleRules::sim_;
    using CycleRules::Transmit;
    Harness h_{"COM_1"};
};

TEST_F(AddressBounds, AParameterPointReachesTheParametersItNamesOrNothingGoesOut) {
    ASSERT_EQ(Setup("COM_1", "38400Baud,8Bits,1Bits,keine,0|0|M0"), 1);
    Restart(h_, "M3");
    RunAddressCases(*this, drvx_test::Device::Module, "M3");
}

TEST_F(AddressBounds, ARadioPointReachesTheRegistersItNamesOrNothingGoesOut) {
    pty_.SetRadioGateway(1005);
    sim_.RecordWrites(true);
    ASSERT_EQ(Setup("COM_1", "38400Baud,8Bits,1Bits,keine,0|0|M0"), 1);
    RunAddressCases(*this, drvx_test::Device::Radio, "R5");
}

TEST_F(AddressBounds, AMemoryPointReachesTheMemoryItNamesOrNothingGoesOut) {
    sim_.RecordWrites(true);
    ASSERT_EQ(Setup("COM_1", "38400Baud,8Bits,1Bits,keine,0|0|M0"), 1);
    Restart(h_, "M3");
    for (const drvx_test::MemoryCase& c : drvx_test::kMemoryCases) {
        SCOPED_TRACE(c.what);
        drvx_test::MarkMemory(sim_, 3, c);
        S_DATAPOINT* dp = h_.AddPoint("M3", ADRESSMODE_C_VARIABLE, c.address, DATATYPE_LONG, c.count);
        drvx_test::PrepareMemoryPoint(dp, c);
        const uint64_t before = pty_.Stats().requests;
        Transmit(h_, {dp});
        Receive(h_, {dp});
        drvx_test::ExpectMemoryOnlyNamed(sim_, c, pty_.Stats().requests - before, dp);
        EXPECT_TRUE(drvx_test::CheckedAsSent(h_.Slot(), dp, c.reaches));
    }
}

// The indexed old memory format names 16 address bits, on the line as on CAN:
// an older module's point past them sends nothing and never reaches its low 16 bits.
TEST_F(AddressBounds, AnOldRamPointReachesTheMemoryItNamesOrNothingGoesOut) {
    devsim::ModuleConfig config;
    config.ident = {0x00, 120, 1, 0};
    sim_.AddModule(3, config);
    ASSERT_EQ(Setup("COM_1", "38400Baud,8Bits,1Bits,keine,0|0|M0"), 1);
    Restart(h_, "M3");
    for (const drvx_test::MemoryCase& c : drvx_test::kOldRamCases) {
        SCOPED_TRACE(c.what);
        for (LONG u = 0; u < c.count; ++u)
            for (DWORD a : {c.address + 4 * DWORD(u), (c.address + 4 * DWORD(u)) & 0xFFFFu})
                sim_.WriteMemory(3, a, drvx_test::MemoryMarker(a));
        S_DATAPOINT* dp = h_.AddPoint("M3", ADRESSMODE_C_VARIABLE, c.address, DATATYPE_LONG, c.count,
                                      WORD(ACCESS_RD_WR_CONFIRMED | ACCESS_OLD_RAM_ADDRESSING));
        drvx_test::PrepareMemoryPoint(dp, c);
        const uint64_t before = pty_.Stats().requests;
        Transmit(h_, {dp});
        Receive(h_, {dp});
        drvx_test::ExpectOldRamOnlyNamed(sim_, 3, c, pty_.Stats().requests - before, dp);
        EXPECT_TRUE(drvx_test::CheckedAsSent(h_.Slot(), dp, c.reaches));
    }
}

// A block read waits for a module on the line in real time: on a clock four
// times faster a silent module's read gives up after four times the clock's time.
TEST_F(CycleRules, ABlockReadOnAFasterClockGivesTheModuleItsRealTime) {
    ASSERT_EQ(Setup("COM_1", "38400Baud,8Bits,1Bits,keine,0|0|M0"), 1);
    S_DRIVERSLOT& c = Ctx(0);
    c.Modul = 4;
    c.ProcessorType = 5;
    c.FirmwareVersion = 126;
    L7_Drv_SelectIdentifiers(&c, ADRESSMODE_DIRECT, 0x1000, 0);
    BYTE block[16] = {};
    auto spent = [&] {
        const uint32_t start = tdx::TickCount();
        EXPECT_EQ(Drive([&] { return L7_MemoryReadBlock(&c, 0x1000, 0x03, DATATYPE_UCHAR, 16, block, nullptr, 0); },
                        [] {}), // the simulator is not served: nobody answers
                  0);
        return tdx::TickCount() - start;
    };
    const uint32_t plain = spent();
    clock_.scale = 4;
    const uint32_t faster = spent();
    EXPECT_GE(faster, 4 * plain - 8) << plain;
}

// A radio device of the second kind on the line itself: protocol-30 frames,
// module number 0, served by devsim's device 0.
class RadioDevices : public Rs232Test {
protected:
    void SetUp() override {
        Rs232Test::SetUp();
        sim_.AddRadioDevice(0);
        std::string error;
        ASSERT_TRUE(pty_.Open("", &error)) << error;
        MapPort(1, pty_.DevicePath());
        pty_.SetRequestLog(&wire_);
        clock_.SetAutoAdvance(true);
        ASSERT_EQ(Init("COM_1", "38400Baud,8Bits,1Bits,keine,0|0|M0"), 1);
        clock_.SetAutoAdvance(false);
    }
    LONG Transmit(Harness& h, std::vector<S_DATAPOINT*> list) {
        return Drive([&] { return L7_Drv_SlotTransmitData(h.Slot(), list.data(), LONG(list.size())); },
                     [this] { pty_.RunOnce(0); });
    }
    std::vector<uint8_t> Memory(uint32_t address, size_t n) const {
        return sim_.ReadRadioMemory(devsim::Target::Radio2, 0, address, n);
    }
    // The restart entry the server appends for `node`, with the driver's restart telegram.
    S_DATAPOINT* RestartEntry(Harness& h, const char* node) {
        S_DATAPOINT* r = h.Restart(node);
        BYTE mode = 0xFF;
        DWORD address = 0, flag = 1;
        BYTE check[4];
        EXPECT_EQ(L7_Drv_GetRestartTelegram(h.Slot(), h.Device(node), &mode, &address, check, &flag), 1);
        r->AddressMode = mode;
        r->Address = address;
        r->Receive = 1;
        return r;
    }

    devsim::Simulator sim_;
    devsim::PtyServer pty_{sim_, 3, true};
    std::vector<devsim::PtyRequest> wire_;
};

// Reads, writes and the restart entry of "E" and "C" nodes are each answered
// within the transmit call, in steps of two bytes with module number 0.
TEST_F(RadioDevices, EntriesOfEAndCNodesAreReadAndWrittenWithinTheTransmitCall) {
    sim_.WriteRadioMemory(devsim::Target::Radio2, 0, 0x2000, std::vector<uint8_t>{0x12, 0x34});
    std::vector<uint8_t> block(10);
    for (size_t i = 0; i < block.size(); ++i) block[i] = uint8_t(0xA0 + i);
    sim_.WriteRadioMemory(devsim::Target::Radio2, 0, 0x3000, block);
    sim_.WriteRadioMemory(devsim::Target::Radio2, 0, 0xA006, std::vector<uint8_t>{0x01, 0x1E, 0x05, 0x00});
    Harness h("COM_1");

    S_DATAPOINT* write = h.AddPoint("E7", ADRESSMODE_DIRECT, 0x1000, DATATYPE_LONG);
    Harness::SetValue(write, 0x11223344);
    write->Send = 1;
    S_DATAPOINT* writeC = h.AddPoint("C2", ADRESSMODE_BROADCAST, 0x1100, DATATYPE_UCHAR);
    writeC->DataBufferWrite[0] = 0x5A;
    writeC->Send = 1;
    S_DATAPOINT* single = h.AddPoint("E7", ADRESSMODE_DIRECT, 0x2000, DATATYPE_SHORT);
    single->Receive = 1;
    S_DATAPOINT* many = h.AddPoint("E7", ADRESSMODE_C_VARIABLE, 0x3000, DATATYPE_UCHAR, 10);
    many->Receive = 1;
    S_DATAPOINT* restart = RestartEntry(h, "E7");
    EXPECT_EQ(restart->Address, 0xA006u);

    const std::vector<S_DATAPOINT*> list{write, writeC, single, many, restart};
    EXPECT_EQ(Transmit(h, list), 1);
    EXPECT_EQ(write->Send, 0);
    EXPECT_EQ(writeC->Send, 0);
    EXPECT_EQ(Memory(0x1000, 4), (std::vector<uint8_t>{0x44, 0x33, 0x22, 0x11})) << "the value's bytes in order";
    EXPECT_EQ(Memory(0x1100, 2), (std::vector<uint8_t>{0x5A, 0x00})) << "one byte, nothing beyond it";
    for (S_DATAPOINT* r : {single, many, restart}) {
        EXPECT_EQ(r->Receive, 0) << r->Address;
        EXPECT_EQ(r->CountOfRead, 1) << r->Address;
    }
    EXPECT_EQ(std::vector<uint8_t>(single->DataBufferRead, single->DataBufferRead + 2),
              (std::vector<uint8_t>{0x12, 0x34}));
    EXPECT_EQ(std::vector<uint8_t>(many->DataBufferRead, many->DataBufferRead + 10), block);
    EXPECT_EQ(std::vector<uint8_t>(restart->DataBufferRead, restart->DataBufferRead + 4),
              (std::vector<uint8_t>{0x01, 0x1E, 0x05, 0x00}));
    // Steps of two bytes: 2 + 1 writes, 1 + 5 + 2 reads.
    EXPECT_EQ(wire_.size(), 11u);
    for (const auto& r : wire_) {
        ASSERT_EQ(r.frame.size(), 9u);
        EXPECT_EQ(r.frame[0], '#');
        EXPECT_EQ(uint8_t(r.frame[1]) & 0x0F, 0) << "module number 0, whatever the node's number";
    }
}

// The server lists a point written and read in one cycle twice, as one record
// with both flags: its write goes out, and its read then brings the written value.
TEST_F(RadioDevices, APointWrittenAndReadInOneCycleIsWrittenThenRead) {
    sim_.WriteRadioMemory(devsim::Target::Radio2, 0, 0x2000, std::vector<uint8_t>{0x12, 0x34, 0x56, 0x78});
    Harness h("COM_1");
    S_DATAPOINT* dp = h.AddPoint("E5", ADRESSMODE_DIRECT, 0x2000, DATATYPE_LONG);
    Harness::SetValue(dp, 0x0A0B0C0D);
    dp->Send = dp->Receive = 1;
    EXPECT_EQ(Transmit(h, {dp, dp}), 1);
    EXPECT_EQ(dp->Send, 0) << "the write did not go out";
    EXPECT_EQ(dp->Receive, 0);
    EXPECT_EQ(Memory(0x2000, 4), (std::vector<uint8_t>{0x0D, 0x0C, 0x0B, 0x0A}));
    EXPECT_EQ(Harness::Value(dp), 0x0A0B0C0Du) << "the read came before the write";
}

// A device that does not answer leaves its entries pending; the next cycle
// after it is back serves them.
TEST_F(RadioDevices, EntriesOfASilentDeviceStayPendingForTheNextCycle) {
    sim_.WriteRadioMemory(devsim::Target::Radio2, 0, 0x2000, std::vector<uint8_t>{0x12, 0x34});
    sim_.SetRadioDeviceFault(0, devsim::Fault::Silent);
    Harness h("COM_1");
    S_DATAPOINT* write = h.AddPoint("E7", ADRESSMODE_DIRECT, 0x1000, DATATYPE_SHORT);
    Harness::SetValue(write, 0x2211);
    write->Send = 1;
    S_DATAPOINT* read = h.AddPoint("E7", ADRESSMODE_DIRECT, 0x2000, DATATYPE_SHORT);
    read->Receive = 1;
    EXPECT_EQ(Transmit(h, {write, read}), 1);
    EXPECT_EQ(write->Send, 1);
    EXPECT_EQ(read->Receive, 1);
    EXPECT_EQ(read->CountOfRead, 0);

    sim_.SetRadioDeviceFault(0, devsim::Fault::None);
    EXPECT_EQ(Transmit(h, {write, read}), 1);
    EXPECT_EQ(write->Send, 0);
    EXPECT_EQ(read->Receive, 0);
    EXPECT_EQ(Memory(0x1000, 2), (std::vector<uint8_t>{0x11, 0x22}));
    EXPECT_EQ(Harness::Value(read), 0x3412u);
}

// On a modem slot the same accesses go through the modem's data channel.
TEST_F(RadioDevices, OnAModemSlotTheEntriesGoThroughTheModemsChannel) {
    sim_.WriteRadioMemory(devsim::Target::Radio2, 0, 0x2000, std::vector<uint8_t>{0x12, 0x34});
    const int channel = open(pty_.DevicePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(channel, 0);
    termios t{};
    tcgetattr(channel, &t);
    cfmakeraw(&t);
    tcsetattr(channel, TCSANOW, &t);
    g_modem.channel = channel;
    g_modem.connected = true;
    clock_.SetAutoAdvance(true);
    ASSERT_EQ(Init("TAPI", ",0|0|M0|250"), 1);
    clock_.SetAutoAdvance(false);
    ASSERT_FALSE(Com_IsOpen(0)) << "the COM slot's port gave way to the modem";
    Harness h("TAPI");
    S_DATAPOINT* write = h.AddPoint("E7", ADRESSMODE_DIRECT, 0x1000, DATATYPE_SHORT);
    Harness::SetValue(write, 0x2211);
    write->Send = 1;
    S_DATAPOINT* read = h.AddPoint("C7", ADRESSMODE_DIRECT, 0x2000, DATATYPE_SHORT);
    read->Receive = 1;
    EXPECT_EQ(Transmit(h, {write, read}), 1);
    EXPECT_EQ(write->Send, 0);
    EXPECT_EQ(read->Receive, 0);
    EXPECT_EQ(Memory(0x1000, 2), (std::vector<uint8_t>{0x11, 0x22}));
    EXPECT_EQ(Harness::Value(read), 0x3412u);
    rs232::DeleteModem();
    close(channel);
}

} // namespace
