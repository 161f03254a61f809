// Downloads over the serial line: the shared download code in its serial
// build against devsim's module on a pseudo-terminal, on the manual clock.
#include <sys/inotify.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include <devsim/pty.h>
#include <devsim/simulator.h>

#include <driverx/download.h>
#include <driverx/files/hex_writer.h>
#include <driverx/progress.h>

#include "download.h"
#include "rs232_fixture.h"

namespace {

using rs232_test::g_modem;
using rs232_test::Rs232Test;
namespace fs = std::filesystem;

// The standard fixes the output of `std::mt19937`, so a given seed yields the same bytes on each
// run and a failure can be repeated. Tests pick different seeds to get images that differ.
std::vector<uint8_t> RandomBytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::vector<uint8_t> out(n);
    for (auto& b : out) b = uint8_t(gen() & 0xFF);
    return out;
}

// A short request on the wire: STX, the hex digits, ETX.
std::string Wire(const std::string& digits) { return "\x02" + digits + "\x03"; }

// Module 3 of devsim on a pseudo-terminal at COM1, served between the driver's steps.
class SerialDownload : public Rs232Test {
protected:
    // The base fixture comes first because the settings folder and `MapPort` belong to it. The
    // pseudo-terminal must be open before COM1 is mapped, since its device path is asked for only
    // then. The two folders have to exist before the driver logs and before the range header is
    // written.
    void SetUp() override {
        Rs232Test::SetUp();
        std::string error;
        ASSERT_TRUE(pty_.Open("", &error)) << error;
        MapPort(1, pty_.DevicePath());
        // From here each request on the line lands in `wire_`. Nothing empties it between steps,
        // so a test that counts frames clears it just before the call it measures.
        pty_.SetRequestLog(&wire_);
        drvx::SetDriverIdentity("RS232", "RS232");
        fs::create_directories(settings_.Dir() + "/RS232");
        fs::create_directories(settings_.Dir() + "/CAN_INC");
        // The userware start named here, 0x8000, matches the `CodeStart` that `Module` sets and
        // the address at which the 80515 tests place their HEX files.
        std::ofstream(settings_.Dir() + "/CAN_INC/Range515.h") << "#define USERWARE_CODE_BEGIN 0x00008000\n";
        // The hook captures `this` and appends to a member of this fixture, so it must be taken
        // out again in `TearDown`, before the fixture is destroyed.
        drvx::SetDownloadMessageHook([this](int id, const std::string& text) { messages_.push_back({id, text}); });
    }
    void TearDown() override {
        if (HasFailure()) {
            for (auto& [id, text] : messages_) printf("message %d: %s\n", id, text.c_str());
            for (const auto& b : boxes_.Boxes()) printf("box: %s\n", b.text.c_str());
            // Only the last 40 requests are printed. The comparison guards the unsigned
            // subtraction: 100 requests start at 60, while 30 start at 0 instead of wrapping to a
            // huge index.
            size_t from = wire_.size() > 40 ? wire_.size() - 40 : 0;
            for (size_t i = from; i < wire_.size(); ++i)
                printf("%u %s\n", wire_[i].tick, Printable(wire_[i].frame).c_str());
        }
        drvx::SetDownloadMessageHook(nullptr);
        // The identity is set through a free function, not on the fixture, so it would outlast
        // this test; tests that run later in the same process get the CAN names back.
        drvx::SetDriverIdentity("CAN_VQB3", "CAN_QLX");
        Rs232Test::TearDown();
    }
    // STX (2) and ETX (3) become visible brackets. Loader telegrams begin with a real '<', so in
    // the printout the two kinds are told apart by what follows the bracket.
    static std::string Printable(const std::string& s) {
        std::string out;
        for (char c : s) out += (c == 2 ? '<' : c == 3 ? '>' : c);
        return out;
    }
    // Module 3 with the identity bytes `ident` and slot COM_1 set up with `parameter`.
    S_DRIVERSLOT& Module(std::array<uint8_t, 4> ident, const char* parameter = "115200Baud,8Bits,1Bits,keine,0|0|M0",
                         uint32_t userwareBase = 0) {
        devsim::ModuleConfig mc;
        // Two of these bytes are used again below: the low half of the first becomes the processor
        // type (0x12 gives 2, 0x0D gives 13) and the second the firmware version. Slot and
        // simulated module therefore agree on what the module is.
        mc.ident = ident;
        mc.userwareBase = userwareBase;
        sim_.AddModule(3, mc);
        sim_.WriteMemory(3, 0x8000, std::vector<uint8_t>(0x8000, 0xFF)); // an erased flash
        // `Init` is called directly and not through `Drive`, so the clock has to advance by itself
        // during it. Afterwards it is manual again, which lets the tests measure exact spans with
        // `tdx::TickCount`.
        clock_.SetAutoAdvance(true);
        EXPECT_EQ(Init("COM_1", parameter), 1);
        clock_.SetAutoAdvance(false);
        // No slot cycle runs here to identify the module, so the fields the download code reads
        // are filled in by hand. This must follow `Init`, which sets up the slot. The reference
        // stays on slot 0, which a further call of `Module` initialises again.
        S_DRIVERSLOT& c = Ctx(0);
        c.SlotName = "COM_1";
        c.NodeName = "M3";
        c.Modul = 3;
        c.ProcessorType = BYTE(ident[0] & 0x0F);
        c.FirmwareVersion = ident[1];
        c.CodeStart = 0x8000;
        c.AnswerTimeout = WORD(2 * Drv_GetSchedulerCycleByBaud(&c)); // as the slot cycle sets it
        return c;
    }
    // `Drive` runs the driver call and invokes the second function between its steps. That
    // function serves the pseudo-terminal; without it the simulated module would never answer and
    // each exchange would run into its timeout.
    BOOL Run(const std::function<BOOL()>& call) {
        return Drive(call, [this] { pty_.RunOnce(0); });
    }
    // `Drive` carries a BOOL, so the routine's result is cast on the way in and back again here.
    // Going through `Run` also means the line is served; a test that must change the module
    // halfway calls `Drive` itself.
    DWORD Download(S_DRIVERSLOT& c, const std::string& file, DWORD flags, const char* slot = "COM_1") {
        return DWORD(Run([&] { return BOOL(DownloadRoutine(&c, slot, "M3", file.c_str(), flags)); }));
    }
    // An Intel HEX file of `bytes` at `address` in the test's folder.
    std::string HexFile(const std::vector<uint8_t>& bytes, uint32_t address, const char* name = "u.hex") {
        const std::string path = settings_.Dir() + "/" + name;
        // Opening truncates, so a second call with the same name replaces the earlier file. Tests
        // that need two files at once pass different names. Binary mode keeps the line ends
        // exactly as the writer produces them.
        std::ofstream out(path, std::ios::binary);
        const drvx::files::HexArea area{address, bytes};
        EXPECT_EQ(drvx::files::WriteHexRecords(std::span(&area, 1), out), drvx::files::HexWriteError::None);
        return path;
    }
    // Compares the complete frame including STX and ETX, and counts repeats too. An expected count
    // of 1 therefore also proves that the request was not sent a second time.
    size_t WireCount(const std::string& frame) const {
        return size_t(std::count_if(wire_.begin(), wire_.end(), [&](const auto& r) { return r.frame == frame; }));
    }
    bool Shown(int id) const {
        return std::any_of(messages_.begin(), messages_.end(), [&](const auto& m) { return m.first == id; });
    }
    // Returns the first text shown under this id, or an empty string if there was none, so
    // comparing it with the expected text also checks that the message appeared at all.
    std::string TextOf(int id) const {
        for (auto& [i, t] : messages_)
            if (i == id) return t;
        return {};
    }
    std::string LogText() const {
        std::string all;
        // With the error code the iterator does not throw when the folder cannot be opened; the
        // result is then simply empty. Directory order is unspecified, so search for a text within
        // the result and do not rely on the order of entries from different files.
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(settings_.Dir() + "/RS232", ec)) {
            std::ifstream in(e.path());
            all.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        return all;
    }

    // `sim_` must be declared before `pty_`, which is constructed from it. Tests that need a fresh
    // simulator assign a new value to `sim_`; the object itself stays, so the server goes on
    // serving it without being reopened.
    devsim::Simulator sim_;
    devsim::PtyServer pty_{sim_, 3};
    std::vector<devsim::PtyRequest> wire_;
    std::vector<std::pair<int, std::string>> messages_;
};

// A "TAPI" slot without a call: nothing is opened or sent; the text once as a box and in the log.
TEST_F(SerialDownload, AModemSlotWithoutACallIsRefusedBeforeAnything) {
    // Both spellings must be refused, so the slot name is matched without regard to case. The name
    // under test goes to `DownloadRoutine`, while `Init` gets "TAPI" both times.
    for (const char* slot : {"TAPI", "tapi"}) {
        SCOPED_TRACE(slot);
        g_modem = {};
        // `DownloadRoutine` is called directly further down, with nobody serving the line, because
        // no request is expected. The clock therefore has to move on its own until the end of the
        // round.
        clock_.SetAutoAdvance(true);
        ASSERT_EQ(Init("TAPI", ",0|0|M0"), 1);
        S_DRIVERSLOT& c = Ctx(0);
        const std::string file = HexFile(RandomBytes(32, 1), 0x8000);
        // The watch is added after `HexFile` has written the file, so the test's own opening is
        // not reported. Nonblocking mode makes the later `read` return -1 at once when there was
        // no event, which is why the check accepts any result up to 0.
        int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(inotify_add_watch(watch, file.c_str(), IN_OPEN), 0);
        // The count is taken anew in each round, so the second spelling also has to bring exactly
        // one more box.
        const size_t boxesBefore = boxes_.Boxes().size();
        EXPECT_EQ(DownloadRoutine(&c, slot, "M3", file.c_str(), 7), 0u);
        char events[4096];
        EXPECT_LE(read(watch, events, sizeof events), 0) << "a file was opened";
        close(watch);
        EXPECT_EQ(drvx::DownloadImage(&c), nullptr);
        auto boxes = Boxes(boxesBefore + 1);
        ASSERT_EQ(boxes.size(), boxesBefore + 1);
        EXPECT_EQ(boxes.back(), "Bitte stellen Sie zuerst eine Verbindung via TAPI her");
        clock_.SetAutoAdvance(false);
        rs232::DeleteModem();
    }
    // `wire_` is not cleared in the loop, so this covers both spellings.
    EXPECT_TRUE(wire_.empty());
    EXPECT_NE(LogText().find("Bitte stellen Sie zuerst eine Verbindung via TAPI her"), std::string::npos);
}

TEST_F(SerialDownload, TheStatusQueryFollowsTheFirmwareVersion) {
    // The two cases sit on either side of the limit: firmware 109 must use the long form of the
    // status query and 110 the short one. Each case also names the other form, which must not
    // appear.
    struct Case {
        uint8_t firmware;
        const char* status;
        const char* other;
    } cases[] = {{109,
                  "001A"
                  "00000000",
                  "009A"},
                 {110, "009A",
                  "001A"
                  "00000000"}};
    for (const Case& k : cases) {
        SCOPED_TRACE(int(k.firmware));
        S_DRIVERSLOT& c = Module({0x03, k.firmware, 120, 0});
        // `Module` has already run `Init`. Clearing the log here makes `front()` the first request
        // of the erase itself.
        wire_.clear();
        EXPECT_EQ(Run([&] { return Flash80515_Erase(&c); }), 1);
        ASSERT_FALSE(wire_.empty());
        EXPECT_EQ(wire_.front().frame, Wire("0017"
                                            "00000001"));
        // Only that status service (0x9A, a read, in the 2-byte form).
        EXPECT_GE(WireCount(Wire(k.status)), 1u);
        EXPECT_EQ(WireCount(Wire(k.other)), 0u);
        // The next round adds module 3 again, so it needs a simulator that does not hold one yet.
        sim_ = devsim::Simulator();
    }
}

TEST_F(SerialDownload, EachEraseErrorCodeShowsItsText) {
    S_DRIVERSLOT& c = Module({0x03, 110, 120, 0});
    // Codes 3 to 10 share id 10015 and name the sector as code minus 3: 3 gives sector 0, 5 gives
    // sector 2 and 10 gives sector 7. Code 13 stands for those without a text of their own and
    // gets the "unknown" message.
    struct Case {
        uint8_t code;
        int id;
        const char* text;
    } cases[] = {
        {1, 10239, "Kein oder falsches Flash / falscher Hersteller!"},
        {2, 10175, "Kein oder falsches AMD 29F010 Flash"},
        {3, 10015, "Sektor  0 vom AMD 29F010 ist schreibgeschützt!"},
        {5, 10015, "Sektor  2 vom AMD 29F010 ist schreibgeschützt!"},
        {10, 10015, "Sektor  7 vom AMD 29F010 ist schreibgeschützt!"},
        {11, 10085, "Polling Bit AMD 29F010 defekt, bitte Flash tauschen!"},
        {12, 10174, "AMD 29F010 nicht zu 0xFF gesetzt! Bitte tauschen Sie das Flash!"},
        {13, 10146, "Unbekannte Fehlermeldung Löschen des Flags!"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(int(k.code));
        devsim::FlashFaults f;
        f.eraseError = k.code;
        sim_.SetFlashFaults(3, f);
        // Without this the count of one below would include the messages of the earlier codes.
        messages_.clear();
        EXPECT_EQ(Run([&] { return Flash80515_Erase(&c); }), 0);
        ASSERT_EQ(messages_.size(), 1u);
        EXPECT_EQ(messages_[0].first, k.id);
        EXPECT_EQ(messages_[0].second, k.text);
        // The same text must reach the progress entry of the slot's channel as well as the message
        // hook.
        EXPECT_EQ(drvx::ProgressOf(c.Channel).text, k.text);
    }
    EXPECT_NE(LogText().find("Sektor  2 vom AMD 29F010 ist schreibgeschützt!"), std::string::npos);
}

// The block: address, four groups, the end with the sum; any end state but 0xFF counts as written.
TEST_F(SerialDownload, ABlockEndsWithItsSumAndOnlyTheErrorStateFailsIt) {
    S_DRIVERSLOT& c = Module({0x03, 110, 120, 0});
    std::vector<uint8_t> bytes(16);
    // The bytes are 0x01, 0x11, ... 0xF1, all different, so a swapped group or byte order shows up
    // in the frames below.
    for (size_t i = 0; i < 16; ++i) bytes[i] = uint8_t(0x10 * i + 1);
    // The bytes add up to 0x790, with the address 0x7B1. Only the low byte goes out, so the end
    // request is 0017 0000B107.
    unsigned sum = 0x20 + 0x01; // address 0x0120: low + high byte
    for (uint8_t b : bytes) sum += b;
    char end[16];
    snprintf(end, sizeof end,
             "0017"
             "0000%02X07",
             sum & 0xFF);
    struct Case {
        int state;
        BOOL result;
    } cases[] = {{-1, 1}, {0x00, 1}, {0x05, 1}, {0xFF, 0}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.state);
        devsim::FlashFaults f;
        f.endState = k.state;
        sim_.SetFlashFaults(3, f);
        wire_.clear();
        // The address is an offset from `CodeStart`: 0x0120 is found in the flash at 0x8120, where
        // the last check of this test reads it.
        EXPECT_EQ(Run([&] { return Flash80515_ProgramBlock(&c, 0x0120, 16, bytes.data()); }), k.result);
        // One start, four data requests of four bytes each, and one end. In the start the address
        // goes low byte first (20 01), then the length 0x10. In the data the byte order is
        // reversed: bytes 01 11 21 31 appear as 31211101, and the leading 0C of the last group is
        // its offset 12.
        ASSERT_EQ(wire_.size(), 6u);
        EXPECT_EQ(wire_[0].frame, Wire("0017"
                                       "20011002"));
        EXPECT_EQ(wire_[1].frame, Wire("0018"
                                       "31211101"));
        EXPECT_EQ(wire_[4].frame, Wire("0C18"
                                       "F1E1D1C1"));
        EXPECT_EQ(wire_[5].frame, Wire(end));
    }
    EXPECT_EQ(sim_.ReadMemory(3, 0x8120, 16), bytes);
}

TEST_F(SerialDownload, AVerifyCountsTheDifferingBytes) {
    S_DRIVERSLOT& c = Module({0x03, 110, 120, 0});
    const auto image = RandomBytes(16, 2);
    auto flash = image;
    flash[1] ^= 0x01;
    flash[14] ^= 0x80;
    sim_.WriteMemory(3, 0x8040, flash);
    // The counter starts at 5 on purpose. Two bytes differ, and 7 is expected, so the routine adds
    // to the caller's count and does not reset it. A caller summing over several blocks must set
    // it to zero once, before the first.
    DWORD differences = 5;
    EXPECT_EQ(Run([&] { return Flash80515_VerifyBlock(&c, 0x0040, 16, image.data(), &differences); }), 1);
    EXPECT_EQ(differences, 7u);
    // One start and four reads of four bytes; unlike programming, a verify has no closing request.
    // The read uses 0x98, the data code 0x18 with 0x80 added, and carries no data bytes.
    ASSERT_EQ(wire_.size(), 5u);
    EXPECT_EQ(wire_[0].frame, Wire("0017"
                                   "40001002"));
    EXPECT_EQ(wire_[1].frame, Wire("0098"));
    // A module that stops answering: the block fails.
    sim_.SetFault(3, devsim::Fault::Silent);
    EXPECT_EQ(Run([&] { return Flash80515_VerifyBlock(&c, 0x0040, 16, image.data(), &differences); }), 0);
}

TEST_F(SerialDownload, ARestartThatNeverEndsTimesOutAfterTenSeconds) {
    S_DRIVERSLOT& c = Module({0x03, 110, 120, 0});
    // `tdx::TickCount` follows the test's clock, so the spans here are simulated milliseconds and
    // not real waiting time.
    DWORD start = tdx::TickCount();
    EXPECT_EQ(Run([&] { return Flash80515_Restart(&c); }), 1);
    EXPECT_LT(tdx::TickCount() - start, 1000u);
    EXPECT_EQ(wire_.front().frame, Wire("0017"
                                        "00000008"));

    devsim::FlashFaults f;
    f.restartNeverEnds = true;
    sim_.SetFlashFaults(3, f);
    start = tdx::TickCount();
    EXPECT_EQ(Run([&] { return Flash80515_Restart(&c); }), 0);
    const DWORD spent = tdx::TickCount() - start;
    // The failure may come only after 12000 ms and must come by 12700 ms: the ten-second limit is
    // not the whole duration of the call, which takes 2000 ms more.
    EXPECT_GE(spent, 10000u + 2000u);
    EXPECT_LE(spent, 10700u + 2000u);
    EXPECT_EQ(TextOf(10173), "Zeitüberwachung beim Rücksetzen des Moduls!");
    EXPECT_EQ(drvx::ProgressOf(c.Channel).text, "Zeitüberwachung beim Rücksetzen des Moduls!");
}

// A module that never ends its erase: the loop ends at the limit, or at Cancel.
TEST_F(SerialDownload, AnEraseWithoutEndStopsAtTheLimitOrAtCancel) {
    S_DRIVERSLOT& c = Module({0x03, 110, 120, 0});
    devsim::FlashFaults f;
    f.eraseNeverEnds = true;
    sim_.SetFlashFaults(3, f);
    DWORD start = tdx::TickCount();
    EXPECT_EQ(Run([&] { return Flash80515_Erase(&c); }), 0);
    // The limit is 120 s. With the command repeated every 5 s that makes at least 120 / 5 = 24
    // erase requests, the number checked below.
    EXPECT_GE(tdx::TickCount() - start, 120000u);
    EXPECT_LE(tdx::TickCount() - start, 125000u);
    EXPECT_EQ(TextOf(10182), "Zeitüberschreitung Flash-Eprom!");
    // The erase command again every 5 s.
    EXPECT_GE(WireCount(Wire("0017"
                             "00000001")),
              24u);

    drvx::ProgressRecorder recorder;
    // The recorder is created only after the first run, so that run is ended by the limit alone.
    // The fault is still set, so the second erase can end early only through the cancel.
    recorder.CancelAfter(c.Channel, 5);
    messages_.clear();
    start = tdx::TickCount();
    EXPECT_EQ(Run([&] { return Flash80515_Erase(&c); }), 0);
    EXPECT_LT(tdx::TickCount() - start, 5000u);
    // A cancel is the user's own doing: the call returns 0 as on a failure, but no message is
    // shown and only the log tells of it.
    EXPECT_TRUE(messages_.empty());
    EXPECT_NE(LogText().find("ATTENTION Erase interrupted by user"), std::string::npos);
}

// A whole userware download: erase, restart, program; devsim's flash equals the image.
TEST_F(SerialDownload, UserwareIntoAn80515OverTheLine) {
    S_DRIVERSLOT& c = Module({0x03, 110, 120, 0});
    const auto bytes = RandomBytes(0x100, 3);
    const std::string file = HexFile(bytes, 0x8000);
    EXPECT_EQ(Download(c, file, 7), 1u);
    EXPECT_EQ(sim_.ReadMemory(3, 0x8000, bytes.size()), bytes);
    EXPECT_TRUE(messages_.empty());
}

// NAKs instead of answers: the exchanges are repeated and the image arrives whole, nothing past it written;
// a silent module ends the download without an endless wait.
TEST_F(SerialDownload, RefusedAnswersAreRepeatedAndSilenceEnds) {
    S_DRIVERSLOT& c = Module({0x03, 110, 120, 0});
    const auto bytes = RandomBytes(0x60, 4);
    const std::string file = HexFile(bytes, 0x8000);
    // A block takes six exchanges: a NAK every seventh answer lets blocks through.
    pty_.SetLineFault(devsim::LineFault::Nak, 7);
    EXPECT_EQ(Download(c, file, 7), 1u);
    EXPECT_EQ(sim_.ReadMemory(3, 0x8000, bytes.size()), bytes);
    // The image of 0x60 bytes ends at 0x805F. The 0xA0 bytes after it, up to 0x80FF, must still be
    // erased, so a repeated exchange has not shifted or doubled any data.
    EXPECT_EQ(sim_.ReadMemory(3, 0x8060, 0xA0), std::vector<uint8_t>(0xA0, 0xFF));
    // The NAKs are switched off first, so the second download fails through silence alone.
    pty_.SetLineFault(devsim::LineFault::None);
    sim_.SetFault(3, devsim::Fault::Silent);
    const DWORD start = tdx::TickCount();
    EXPECT_EQ(Download(c, file, 7), 0u);
    EXPECT_LT(tdx::TickCount() - start, 60000u);
}

} // namespace

namespace {

// The 32 configuration words of a board that keeps them, one confirmed request each; a wrong answer ends with 10198.
TEST_F(SerialDownload, TheConfigurationWordsComeOneRequestEach) {
    S_DRIVERSLOT& c = Module({0x03, 120, 120, 0});
    // Each word carries its own index in the low byte, so a word stored in the wrong place is
    // noticed. They are expected low byte first: word 5 is 05 03 02 01.
    for (uint8_t i = 0; i < 32; ++i) sim_.SetParameter(3, 0x30, i, 0x01020300u + i);
    // These are the last 32 bytes below 0x10000: the board's name starts at 0xFFE0 and "1.2" fills
    // 0xFFFD to 0xFFFF. The lengths passed to `memcpy` leave out the terminating zeros of the
    // literals.
    std::vector<uint8_t> tail(32, 0xFF);
    memcpy(tail.data(), "H3114T-K7  R0160", 16);
    memcpy(tail.data() + 29, "1.2", 3);
    const std::string tailFile = HexFile(tail, 0xFFE0, "tail.hex");
    const std::string headFile = HexFile(RandomBytes(16, 5), 0x8000, "head.hex");
    // One file of both pieces.
    std::string head, rest;
    {
        std::ifstream a(headFile), b(tailFile);
        // HEX text contains no zero byte, so with that delimiter `getline` reads the whole file in
        // one go.
        std::getline(a, head, '\0');
        std::getline(b, rest, '\0');
    }
    const std::string file = settings_.Dir() + "/words.hex";
    // The first piece loses its end record, because a HEX file ends there and the second piece
    // would not be read. The second keeps its own. The temporary stream is closed at the end of
    // the statement, so the file is complete before the download opens it.
    std::ofstream(file) << head.substr(0, head.rfind(":00000001FF")) << rest;
    EXPECT_EQ(Download(c, file, 7), 1u);
    for (uint8_t i = 0; i < 32; ++i) {
        char request[8];
        snprintf(request, sizeof request, "%02XB0", i);
        EXPECT_EQ(WireCount(Wire(request)), 1u) << int(i);
    }
    std::vector<uint8_t> words;
    for (uint8_t i = 0; i < 32; ++i) words.insert(words.end(), {i, 0x03, 0x02, 0x01});
    EXPECT_EQ(sim_.ReadMemory(3, 0xFF00, 128), words);

    // The module answers the sixth word for another index (it turns wrong once the fifth was asked).
    wire_.clear();
    messages_.clear();
    bool wrong = false;
    // `Drive` is used directly because the serving function also has to watch the log and switch
    // the module to wrong answers in the middle of the download.
    const BOOL result = Drive([&] { return BOOL(DownloadRoutine(&c, "COM_1", "M3", file.c_str(), 7)); },
                              [&] {
                                  if (!wrong && WireCount(Wire("04B0")) > 0) {
                                      sim_.SetFault(3, devsim::Fault::Wrong);
                                      wrong = true;
                                  }
                                  pty_.RunOnce(0);
                              });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(TextOf(10198), "SEEPROM-Werte aus dem Modul konnten nicht gelesen werden!");
    // The seventh word is never asked for: the download gives up at the wrong answer instead of
    // going through the remaining indexes.
    EXPECT_EQ(WireCount(Wire("06B0")), 0u);
}

// A slot whose VPP flag is set switches the network's programming voltage around the download.
TEST_F(SerialDownload, TheNetworkVoltageFollowsTheSlotsFlag) {
    const std::string on = Wire(
                          "0017"
                          "FA05FA05"),
                      self = Wire(
                          "0017"
                          "F609F609"),
                      off = Wire(
                          "0017"
                          "00000006");
    const auto bytes = RandomBytes(16, 6);
    // A plain download may send the same frames for reasons of its own, so its counts are the
    // baseline. The slot without the flag must therefore come first in the list.
    size_t plainOn = 0, plainOff = 0;
    for (const char* parameter : {"115200Baud,8Bits,1Bits,keine,0|0|M0", "115200Baud,8Bits,1Bits,keine,0|1|M0"}) {
        SCOPED_TRACE(parameter);
        sim_ = devsim::Simulator();
        S_DRIVERSLOT& c = Module({0x03, 110, 120, 0}, parameter);
        wire_.clear();
        EXPECT_EQ(Download(c, HexFile(bytes, 0x8000), 7), 1u);
        if (c.NetworkVpp == 0) {
            plainOn = WireCount(on);
            plainOff = WireCount(off);
            EXPECT_EQ(WireCount(self), 0u);
        } else {
            // Every other module of the 64 on, the module itself by its own telegram, then all off.
            EXPECT_EQ(WireCount(on), plainOn + 63);
            EXPECT_EQ(WireCount(self), 1u);
            EXPECT_EQ(WireCount(off), plainOff + 64);
        }
    }
}

// Protocol 2 in short telegrams: ready query, pages, data, length, completion query.
TEST_F(SerialDownload, AProtocol2BlockGoesInShortTelegrams) {
    S_DRIVERSLOT& c = Module({0x03, 110, 120, 0});
    sim_.EnableProgramRuntime(3);
    // Position 0 of a frame is STX and 1 to 2 hold the first byte, so the service code is the two
    // digits at position 3.
    auto count = [&](const char* code) {
        return size_t(
            std::count_if(wire_.begin(), wire_.end(), [&](const auto& r) { return r.frame.compare(3, 2, code) == 0; }));
    };
    // A page holds 1024 bytes and a data telegram 4. For 1025 bytes that gives 2 pages and 256 + 1
    // = 257 data telegrams, and the length telegram carries 0x401. One byte still needs one of
    // each.
    struct Case {
        size_t length;
        size_t pages, data;
        const char* end;
    } cases[] = {{1025, 2, 257,
                  "0033"
                  "00000401"},
                 {1, 1, 1,
                  "0033"
                  "00000001"}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.length);
        std::vector<uint8_t> block(k.length, 0x11);
        block[0] = 5;
        wire_.clear();
        // The last argument points at the final byte of the block, not behind it.
        EXPECT_EQ(Run([&] { return Protocol2_Exchange(&c, 0, block.data(), block.data() + block.size() - 1); }), 1);
        ASSERT_GE(wire_.size(), 3u);
        EXPECT_EQ(wire_.front().frame, Wire("00B2"));
        EXPECT_EQ(count("32"), k.pages);
        EXPECT_EQ(wire_[1].frame, Wire("0132"
                                       "00000000"));
        EXPECT_EQ(count("34"), k.data);
        EXPECT_EQ(WireCount(Wire(k.end)), 1u);
        EXPECT_EQ(wire_.back().frame, Wire("00B3"));
        // The first data byte, 5, stands last in its telegram, as the order is reversed. After
        // telegram FF the counter returns to 00; that last telegram holds the single remaining
        // byte 0x11, filled up with zeros, which tells it apart from the first one.
        if (k.length == 1025) {
            EXPECT_EQ(WireCount(Wire("0132"
                                     "00000001")),
                      1u); // before byte 1024
            // The data telegrams count 0, 1, ... 255, 0.
            EXPECT_EQ(WireCount(Wire("0034"
                                     "11111105")),
                      1u);
            EXPECT_EQ(WireCount(Wire("FF34"
                                     "11111111")),
                      1u);
            EXPECT_EQ(WireCount(Wire("0034"
                                     "00000011")),
                      1u);
        }
    }

    // A module that never reports readiness: 0 after 10 s.
    sim_.Runtime(3)->neverReady = true;
    wire_.clear();
    const DWORD start = tdx::TickCount();
    BYTE one = 1;
    // Both pointers on the same byte describe a block of length one. No data telegram may go out,
    // because the ready query was never satisfied.
    EXPECT_EQ(Run([&] { return Protocol2_Exchange(&c, 0, &one, &one); }), 0);
    EXPECT_GE(tdx::TickCount() - start, 10000u);
    EXPECT_LE(tdx::TickCount() - start, 10600u);
    EXPECT_EQ(count("34"), 0u);
}

} // namespace

namespace {

// Frames of the loader telegrams ('<' and eight bytes) whose first byte is `first`.
std::vector<uint32_t> LoaderTicks(const std::vector<devsim::PtyRequest>& wire, uint8_t first) {
    // The result serves two purposes: its size counts the telegrams of a kind, and its ticks give
    // the time between them. The leading '<' keeps short telegrams out, as those begin with STX.
    std::vector<uint32_t> out;
    for (const auto& r : wire)
        if (r.frame.size() == 10 && r.frame[0] == '<' && uint8_t(r.frame[1]) == first) out.push_back(r.tick);
    return out;
}

// The CPU modules' programming over the line has none of the CAN build's pauses.
TEST_F(SerialDownload, CpuModuleProgrammingWithoutPauses) {
    const auto bytes = RandomBytes(0x200, 7);
    // A copy of the serial driver's description that differs only in the pauses. The first run
    // uses the driver's own settings, so the difference between the two spans comes from the
    // pauses alone.
    drvx::DriverDescription paused = rs232::Description();
    paused.download.programPauses = true;
    DWORD spans[2] = {};
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        if (run == 1) drvx::SetDescription(&paused);
        sim_ = devsim::Simulator();
        S_DRIVERSLOT& c = Module({0x08, 130, 120, 0});
        wire_.clear();
        ASSERT_EQ(Download(c, HexFile(bytes, 0x7F00, "t8.hex"), 0x10 | 7), 1u); // direct: taken as type 8
        EXPECT_EQ(sim_.ReadMemory(3, 0x7F00, bytes.size()), bytes);
        const auto starts = LoaderTicks(wire_, 0x55), ends = LoaderTicks(wire_, 0x5A);
        ASSERT_FALSE(starts.empty());
        ASSERT_FALSE(ends.empty());
        // The 512 bytes go as two halves of 256. Each is a chunk of 252 bytes in 42 telegrams of
        // six bytes, then a chunk of 4 bytes in one: 86 data telegrams and four starts.
        EXPECT_EQ(LoaderTicks(wire_, 0xAA).size(), 2 * 42 + 2 * 1u);
        spans[run] = ends.back() - starts.front();
    }
    // The CAN build pauses 10 ms before each of the three later starts and 1 ms before each of 86 data telegrams.
    EXPECT_GE(spans[1] - spans[0], 3 * 10 + 86u);
}

// The terminal over the line: the CPU modules' telegrams at the flash base its firmware names
// (0x800000 with the byte at 0x9E01 set), its sectors erased at once, and the closing chunk of
// a block sent even when erased.
TEST_F(SerialDownload, TerminalProgrammingAtItsOwnFlashBase) {
    S_DRIVERSLOT& c = Module({0x0D, 130, 120, 0});
    std::ofstream(settings_.Dir() + "/CAN_INC/Range_KM.h") << "#define USERWARE_CODE_BEGIN 0x00010000\n";
    // The four bytes are 0x00810000, low byte first. The flag byte lies 0x9E01 above that base, at
    // 0x819E01.
    sim_.WriteMemory(3, 0x810000, std::vector<uint8_t>{0x00, 0x00, 0x81, 0x00}); // the firmware base
    sim_.WriteMemory(3, 0x819E01, std::vector<uint8_t>{0x01});
    auto bytes = RandomBytes(0x200, 9);
    // 0x1F8 is 504, two full chunks of 252 bytes, so exactly the last 8 bytes of the block are
    // erased data.
    std::fill(bytes.begin() + 0x1F8, bytes.end(), 0xFF); // the block's last chunk: erased
    // The area starts as zeros, so 0xFF in the last chunk afterwards can come only from an erase
    // or a write.
    sim_.WriteMemory(3, 0x10000, std::vector<uint8_t>(0x200, 0x00));
    ASSERT_EQ(Download(c, HexFile(bytes, 0x10000, "km.hex"), 0x20 | 7), 1u);
    EXPECT_EQ(sim_.ReadMemory(3, 0x10000, bytes.size()), bytes);
    // Starts at 0x810000, 0x8100FC and 0x8101F8, each with its length.
    std::vector<std::string> starts;
    // Five bytes are cut out after the type byte: the address, low byte first, and the chunk
    // length. FC 00 81 00 FC is thus 252 bytes at 0x8100FC. Userware address 0x10000 appears as
    // 0x810000, moved up by the flash base.
    for (const auto& r : wire_)
        if (r.frame.size() == 10 && r.frame[0] == '<' && uint8_t(r.frame[1]) == 0x55 && r.frame[7] == 1)
            starts.push_back(r.frame.substr(2, 5));
    // The strings are built with an explicit length because they contain zero bytes, at which a
    // plain literal would be cut off.
    EXPECT_EQ(starts,
              (std::vector<std::string>{std::string("\x00\x00\x81\x00\xFC", 5), std::string("\xFC\x00\x81\x00\xFC", 5),
                                        std::string("\xF8\x01\x81\x00\x08", 5)}));
    EXPECT_TRUE(messages_.empty());
}

// The sixth and every later unanswered end telegram reconnects a modem slot; a COM slot does not.
TEST_F(SerialDownload, AModemSlotReconnectsAfterTheSixthUnansweredEnd) {
    const auto bytes = RandomBytes(0x40, 8);
    int channel = open(pty_.DevicePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(channel, 0);
    termios t{};
    tcgetattr(channel, &t);
    // Raw mode stops the terminal layer from echoing, translating or holding back bytes, which
    // would damage the binary loader telegrams.
    cfmakeraw(&t);
    tcsetattr(channel, TCSANOW, &t);
    for (const char* slot : {"COM_1", "TAPI"}) {
        SCOPED_TRACE(slot);
        sim_ = devsim::Simulator();
        S_DRIVERSLOT& c = Module({0x12, 126, 120, 0});
        if (std::string(slot) == "TAPI") {
            g_modem = {};
            g_modem.channel = channel;
            g_modem.connected = true;
            clock_.SetAutoAdvance(true);
            // `Module` has set up slot 0 as COM_1; this initialises it again as the modem slot.
            // The name and the answer timeout are therefore set once more.
            ASSERT_EQ(Init("TAPI", ",0|0|M0"), 1);
            clock_.SetAutoAdvance(false);
            c.SlotName = "TAPI";
            c.AnswerTimeout = WORD(2 * Drv_GetSchedulerCycleByBaud(&c));
        }
        devsim::FlashFaults f;
        f.silentEnds = 100;
        sim_.SetFlashFaults(3, f);
        wire_.clear();
        messages_.clear();
        EXPECT_EQ(Download(c, HexFile(bytes, 0x10000), 4, slot), 0u);
        EXPECT_EQ(TextOf(10065), "Echtzeitverletzung: konnte den Zwischenspeicher nicht laden.");
        EXPECT_EQ(LoaderTicks(wire_, 0x5A).size(), 1u);
        // The reconnects show as telegrams beginning with 0x05: six on the modem slot and none on
        // the COM slot, though both end with the same message.
        EXPECT_EQ(LoaderTicks(wire_, 0x05).size(), std::string(slot) == "TAPI" ? 6u : 0u);
    }
    // The modem was given this descriptor, so it is deleted before the descriptor is closed.
    rs232::DeleteModem();
    close(channel);
}

} // namespace

namespace {

// Protocol-30 memory access over the line: module number 0, confirmed reads and writes, no pause after unconfirmed writes.
TEST_F(SerialDownload, MemoryByIdentifierCarriesModuleNumberZero) {
    // This test has a line of its own on COM2 with its own log. Its calls go through `Drive` with
    // `serve`, because `Run` would serve only the fixture's line.
    devsim::PtyServer line(sim_, 3, true);
    std::string error;
    ASSERT_TRUE(line.Open("", &error)) << error;
    MapPort(2, line.DevicePath());
    std::vector<devsim::PtyRequest> wire;
    line.SetRequestLog(&wire);
    sim_.AddModule(3);
    sim_.AddRadioDevice(0);
    clock_.SetAutoAdvance(true);
    ASSERT_EQ(Init("COM_2", "115200Baud,8Bits,1Bits,keine,0|0|M0"), 1);
    clock_.SetAutoAdvance(false);
    S_DRIVERSLOT& c = Ctx(1);
    c.AnswerTimeout = 200;
    auto serve = [&] { line.RunOnce(0); };

    const BYTE value[4] = {0x12, 0x34, 0x56, 0x78};
    BYTE read[4] = {};
    // The first argument chooses write (0) or read (1) and the second whether the access is
    // confirmed. A confirmed access returns 1 here, while the unconfirmed write at the end returns
    // its number of requests.
    EXPECT_EQ(Drive(
                  [&] {
                      return BOOL(CanId_AccessModuleMemory(0, 1, ADRESSMODE_DIRECT, 0x1000, 1, DATATYPE_LONG,
                                                           DATATYPE_LONG, 0, "E7", value, {}, &c));
                  },
                  serve),
              1);
    EXPECT_EQ(sim_.ReadRadioMemory(devsim::Target::Radio2, 0, 0x1000, 4), std::vector<uint8_t>(value, value + 4));
    EXPECT_EQ(Drive(
                  [&] {
                      return BOOL(CanId_AccessModuleMemory(1, 1, ADRESSMODE_DIRECT, 0x1000, 1, DATATYPE_LONG,
                                                           DATATYPE_LONG, 0, "E7", {}, read, &c));
                  },
                  serve),
              1);
    EXPECT_EQ(std::vector<uint8_t>(read, read + 4), std::vector<uint8_t>(value, value + 4));
    for (const auto& r : wire) {
        ASSERT_EQ(r.frame[0], '#');
        EXPECT_EQ(uint8_t(r.frame[1]) & 0x0F, 0)
            << "byte 1: the module number's high bits (and the write's length flags)";
    }

    // Unconfirmed: (bytes + 1) / 2 requests, all at the same tick.
    wire.clear();
    const BYTE five[5] = {1, 2, 3, 4, 5};
    EXPECT_EQ(Drive(
                  [&] {
                      return BOOL(CanId_AccessModuleMemory(0, 0, ADRESSMODE_DIRECT, 0x2000, 1, DATATYPE_N_BYTES + 5,
                                                           DATATYPE_N_BYTES + 5, 0, "E7", five, {}, &c));
                  },
                  serve),
              3);
    // Two data bytes fit into a request, so five bytes need (5 + 1) / 2 = 3. The high half of byte
    // 1 gives the length: 0x20 for the full requests and 0x10 for the last, which carries one
    // byte.
    ASSERT_EQ(wire.size(), 3u);
    EXPECT_EQ(wire.front().tick, wire.back().tick);
    EXPECT_EQ(uint8_t(wire[0].frame[1]), 0x20);
    EXPECT_EQ(uint8_t(wire[2].frame[1]), 0x10);
}

} // namespace

namespace {

const fs::path kAttFixtures = fs::path(TANDRIX_FIXTURES_DIR) / "att";

using drvx_test::FileBytes;

// The attribute file over the line: refused for a module below 1.30 behind a routing gateway,
// fetched by protocol 2 in short telegrams from a newer module on a direct line.
class SerialAttributeFetch : public SerialDownload {
protected:
    void SetUp() override {
        SerialDownload::SetUp();
        const char* key = "SOFTWARE\\Tandrix\\ScrivoraII";
        // The three settings together name the project's file: ProjectPath, CurrentDevice and the
        // project name lead to Projekte/Anlage1/Scrivora/Kessel.ATT. It starts as LE4.ATT, while
        // the module holds LE2.ATT, so a replacement can be recognised.
        settings_.Set(key, tdx::RegValue::String("ProjectPath", settings_.Dir() + "/Projekte"));
        settings_.Set(key, tdx::RegValue::String("CurrentDevice", "Anlage1"));
        settings_.Set(key, tdx::RegValue::String("ScrivoraProject", "Kessel"));
        folder_ = fs::path(settings_.Dir()) / "Projekte/Anlage1/Scrivora";
        fs::create_directories(folder_);
        fs::copy_file(kAttFixtures / "LE4.ATT", folder_ / "Kessel.ATT");
    }
    // Module 3 (a CPU module) with firmware `fw` whose runtime holds `att` in state 1.
    S_DRIVERSLOT& RuntimeModule(uint8_t fw, const char* att, const char* parameter) {
        S_DRIVERSLOT& c = Module({0x02, fw, 120, 0}, parameter, 0x10000);
        // `Module` sets `CodeStart` to 0x8000 for an 80515; this module's userware begins at
        // 0x10000, so the value is replaced afterwards.
        c.CodeStart = 0x10000;
        EXPECT_TRUE(sim_.LoadRuntime(3, FileBytes(kAttFixtures / att)));
        sim_.Runtime(3)->state = 1;
        return c;
    }
    BOOL Fetch(S_DRIVERSLOT& c) {
        // An old file lies at the destination, so a test can tell whether it was removed or
        // replaced.
        std::ofstream(destination_) << "stale";
        // The path is handed over in the data point's read buffer. Filling it with zeros first
        // ends the path, which must stay shorter than 256 bytes. The buffer is a member, so the
        // pointer in `dp_` stays valid after this function returns.
        point_.assign(256, 0);
        const std::string path = destination_.string();
        memcpy(point_.data(), path.data(), path.size());
        dp_.DataBufferRead = point_.data();
        dp_.SizeDataBuffer = 256;
        dp_.Receive = 1;
        return Run([&] { return Att_CheckFileTransfer(&c, "COM_1", "M3", &dp_); });
    }
    fs::path folder_;
    fs::path destination_ = fs::path(settings_.Dir()) / "fetched.att";
    std::vector<BYTE> point_;
    S_DATAPOINT dp_{};
};

TEST_F(SerialAttributeFetch, AModuleBelow130BehindARoutingGatewayIsRefused) {
    pty_.SetRoutingGateway({0x15, 126, 120, 0});
    S_DRIVERSLOT& c = RuntimeModule(123, "LE2.ATT", "115200Baud,8Bits,1Bits,keine,1|0|M63");
    ASSERT_EQ(c.Routing, 1);
    EXPECT_EQ(Fetch(c), 0);
    EXPECT_EQ(TextOf(10025), "Scrivora Module FW < 1.30 können nicht via RS232 geroutet werden!");
    EXPECT_FALSE(fs::exists(destination_)) << "the old file goes first";
    // The request flag stays set after a refusal; the successful fetch in the next test clears it
    // to 0.
    EXPECT_EQ(dp_.Receive, 1);
    EXPECT_EQ(FileBytes(folder_ / "Kessel.ATT"), FileBytes(kAttFixtures / "LE4.ATT"));
    EXPECT_EQ(sim_.Runtime(3)->state, 1);
}

TEST_F(SerialAttributeFetch, ANewerModuleOnADirectLineSendsItsFile) {
    // The slot's VPP flag is set: the fetch still leaves the network's programming voltage alone.
    S_DRIVERSLOT& c = RuntimeModule(124, "LE2.ATT", "115200Baud,8Bits,1Bits,keine,0|1|M0");
    ASSERT_NE(c.NetworkVpp, 0);
    // A leftover beside the project's ATT file, which a successful fetch has to delete.
    std::ofstream(folder_ / "Kessel.DLI") << "old";
    EXPECT_EQ(Fetch(c), 1);
    EXPECT_TRUE(messages_.empty());
    EXPECT_EQ(dp_.Receive, 0);
    EXPECT_EQ(FileBytes(destination_), FileBytes(kAttFixtures / "LE2.ATT"));
    EXPECT_EQ(FileBytes(folder_ / "Kessel.ATT"), FileBytes(kAttFixtures / "LE2.ATT"));
    EXPECT_FALSE(fs::exists(folder_ / "Kessel.DLI"));
    // Commands in short telegrams: to state 4 for the transfer, back to state 1 after it.
    auto first =
        std::find_if(wire_.begin(), wire_.end(), [&](const auto& r) { return r.frame == Wire("003400000401"); });
    auto last =
        std::find_if(wire_.rbegin(), wire_.rend(), [&](const auto& r) { return r.frame == Wire("003400000101"); });
    ASSERT_NE(first, wire_.end());
    ASSERT_NE(last, wire_.rend());
    // Subtracting from `rend()` turns the reverse iterator into a forward index: with 10 frames
    // and the match at index 7, `rend() - last` is 8, less 1 gives 7. The payloads are reversed
    // too: 00000401 holds the bytes 01 04, the command and then state 4.
    EXPECT_LT(first - wire_.begin(), wire_.rend() - last - 1);
    EXPECT_EQ(sim_.Runtime(3)->state, 1);
    EXPECT_EQ(WireCount(Wire("0017"
                             "FA05FA05")),
              0u);
    EXPECT_EQ(WireCount(Wire("0017"
                             "F609F609")),
              0u);
}

} // namespace
