// The download behind the handle data point: the loaders into the image of
// 64 blocks, and downloads through the transmit call against devsim's
// terminals on loopback (N3 with firmware 1.00-10 takes "L:" frames).
#include <atomic>
#include <fstream>
#include <iterator>

#include <driverx/download.h>
#include <driverx/files/att_file.h>
#include <driverx/progress.h>

#include "download.h"
#include "fixture.h"
#include "intel_hex.h"
#include "login.h"
#include "mvl_program.h"

namespace fs = std::filesystem;
using drvx::files::HexImage;
using tellmar::testing::HexAreas;
using tellmar::testing::HexText;

// The server's host call: whether it shuts down.
std::atomic<bool> g_serverEnds{false};
// Returns g_serverEnds, which belongs to the whole process: a test that sets it must clear it
// again, or later downloads would end early too.
extern "C" __attribute__((visibility("default"))) BOOL Tellmar_Host_ShuttingDown() { return g_serverEnds ? 1 : 0; }

namespace ethtest {
namespace {

// Base of the download tests. A test puts a file into dir_, sends its path with Download() as a
// client would, then judges the run by what devsim holds: Frames() for what went over the road,
// Memory() for what arrived at N3, and the boxes for what the driver told the user.
class DownloadRoad : public UdpRoad {
protected:
    void AddModules(devsim::EtherEngine& engine) override {
        // N3: a terminal (processor text given) with firmware 1.00-10; N4: firmware 2.00-10.
        engine.AddModule(Ip("127.0.0.2"), {3, {"", "", "", "wrex-QZ1", "FW1.00-10"}});
        // This version is outside the ones that take "L:" frames, so downloads to N4 go by FTP. N4
        // also answers broadcasts, which lets a search for N3 hear the wrong node.
        engine.AddModule(Ip("127.0.0.3"), {4, {"", "", "", "wrex-QZ1", "FW2.00-10"}});
    }
    void SetUp() override {
        UdpRoad::SetUp();
        // Recording has to be on before the first download, since Frames() can only return what
        // was recorded.
        udp_->WithEngine([](devsim::EtherEngine& e) { e.RecordMemoryFrames(true); });
        dir_ = settings_.Dir() / "files";
        fs::create_directories(dir_);
        // The terminals' range header: the HEX loader's defaults, up to the end of the image.
        RangeHeader("#define IEC61000_CODE_LEN 0x00270000\n");
    }
    // Opening the stream truncates the file, so a test or a derived SetUp that calls this again
    // replaces the whole header, defaults included. A define left out of the new text is really
    // gone.
    void RangeHeader(const std::string& text) {
        fs::create_directories(settings_.Dir() / "Include");
        std::ofstream(settings_.Dir() / "Include" / "RangeQZ1.h") << text;
    }
    void TearDown() override {
        // Brings every progress instance to 100 with an empty text while the base fixture still
        // stands, so a download that failed halfway leaves no unfinished progress to the next
        // test.
        for (int i = 0; i < drvx::kProgressInstances; ++i) Progress_SetPos(i, 100, "");
        UdpRoad::TearDown();
    }
    std::string Put(const std::string& name, const std::string& bytes) {
        std::ofstream(dir_ / name, std::ios::binary) << bytes;
        return (dir_ / name).string();
    }
    std::string PutHex(const std::string& name, const HexAreas& areas) { return Put(name, HexText(areas)); }
    // A client writes `path` into the handle data point of node `node` with `flags`: true when it was answered.
    bool Download(S_DEVICE* node, const std::string& path, DWORD flags) {
        // The flags travel as the point's address and the path as its 256-byte value. As the tests
        // show, 1 erases, 4 programs and 2 restarts, so 5 erases and programs, and 7 also restarts
        // the terminal.
        Point p(node, ADRESSMODE_C_DOWNLOAD, flags, DATATYPE_UCHAR, 1, 256);
        std::vector<uint8_t> text(256, 0);
        // At most 255 characters are copied into the zeroed 256 bytes, so the text stays
        // terminated; a longer path would be cut.
        memcpy(text.data(), path.c_str(), std::min<size_t>(path.size(), 255));
        p.Write(text.data());
        std::vector<S_DATAPOINT*> list{&p.dp};
        // The transmit call is expected to succeed for failed downloads too. Only the point's Send
        // tells them apart: it is 0 after a download that went through and stays set after a
        // failure.
        EXPECT_TRUE(Transmit(kSlot, list.data(), 1));
        return p.dp.Send == 0;
    }
    // Returns a copy of the record since SetUp. Nothing clears it between downloads, so a test
    // with two downloads sees the frames of both.
    std::vector<devsim::MemoryFrameRecord> Frames() {
        std::vector<devsim::MemoryFrameRecord> out;
        udp_->WithEngine([&](devsim::EtherEngine& e) { out = e.MemoryFrames(); });
        return out;
    }
    // Reads node 3 only; there is no such look into N4.
    std::vector<uint8_t> Memory(uint32_t address, size_t n) {
        std::vector<uint8_t> out;
        udp_->WithEngine([&](devsim::EtherEngine& e) { out = e.Core().ReadMemory(3, address, n); });
        return out;
    }
    fs::path dir_;
};

// ---- loaders

class LoaderTable : public DownloadRoad {
protected:
    // The loaders are called directly here, with no module identified first, so the processor type
    // is set by hand before the image is allocated.
    void SetUp() override {
        DownloadRoad::SetUp();
        ctx().ProcessorType = 2;
        ASSERT_TRUE(eth::Download_AllocImage(ctx()));
    }
    // The image belongs to the slot, not to the fixture, so it is released before the base class
    // takes the slot's surroundings down.
    void TearDown() override {
        eth::Download_FreeImage(ctx());
        DownloadRoad::TearDown();
    }
    eth::S_ETHERSLOT& ctx() { return eth::Context(0); }
    HexImage& Image() { return *eth::SlotImage(0).image; }
};

// The image has 64 blocks of 64 KB, so an extended address of 0x3F is the last that fits and 0x40
// the first that does not. The record past the end starts at 0x3FFFFE with four bytes: two fit,
// the third would land at 0x400000.
TEST_F(LoaderTable, HexFiles) {
    const std::string good = HexText({{0x3F0000, Pattern(16, 1)}});
    std::string noChecksum = HexText({{0x100, Pattern(16, 2)}}, false);
    noChecksum.resize(noChecksum.size() - 4); // the last record ends behind its data
    struct Case {
        const char* name;
        std::string text;
        BOOL result;
        const char* message; // nullptr: none of the loader's own
    } cases[] = {
        {"type 4 with 0x3F", good, 1, nullptr},
        {"type 4 with 0x40", ":020000040040BA\n:00000001FF\n", 0,
         "Überlauf im erweiterten Speicherbereich : (0x40.0000 von 0x8.0000)"},
        {"no checksum digits in the last record", noChecksum, 0, "Datei wurde abgeschnitten"},
        {"a record past the end of the image", ":02000004003FBB\n:04FFFE0001020304F5\n:00000001FF\n", 0,
         "Überlauf im erweiterten Speicherbereich : (0x40.0000"},
        {"only an end record", ":00000001FF\n", 0, "Hex-Datei 4294967295 ist größer als in RangeXXX.h"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Boxes and image are emptied for each case; otherwise a message or bytes of the case
        // before could satisfy the checks of this one.
        boxes_.Clear();
        Image().Clear();
        EXPECT_EQ(eth::DownloadLoadHexFile(ctx(), Put("case.hex", c.text).c_str()), c.result) << Boxes();
        if (c.message) {
            EXPECT_TRUE(Shown(c.message));
        }
    }
    // A record running past its block goes on in the next one; nothing lands outside the image.
    Image().Clear();
    // Four bytes from 0xFFFE: 1 and 2 fill the last two places of block 0, 3 and 4 go to offsets 0
    // and 1 of block 1. Hence the high mark 0xFFFF, the low mark 0 and the 4 at offset 1.
    ASSERT_TRUE(eth::DownloadLoadHexFile(ctx(), Put("across.hex", ":04FFFE0001020304F5\n:00000001FF\n").c_str()));
    EXPECT_EQ(Image().High(0), 0xFFFF);
    EXPECT_EQ(Image().Low(1), 0);
    EXPECT_EQ(Image().Block(1)[1], 4);
}

// The limit is the header's length value: 0x30000 is 196,608 bytes, the 192 kByte named in the
// message. A file of exactly that size loads, one byte more is refused. The begin value 0x100000
// puts the first byte into block 16.
TEST_F(LoaderTable, ResourceFilesUpToTheirMaximum) {
    RangeHeader("#define RESSOURCE_CODE_BEGIN 0x00100000\n#define RESSOURCE_CODE_LEN 0x00030000\n");
    struct Case {
        size_t size;
        BOOL result;
    } cases[] = {{0x30000, 1}, {0x30001, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        boxes_.Clear();
        Image().Clear();
        const std::string path = Put("case.res", std::string(c.size, '\x5A'));
        EXPECT_EQ(eth::DownloadLoadBinFile(ctx(), path.c_str(), false), c.result);
        if (!c.result) {
            EXPECT_TRUE(
                Shown("Die Ressource-Datei ist zu groß!\nEs können nur Ressourcen bis zu einer Größe von "
                      "192kByte geladen werden."));
        }
    }
    // 65,537 bytes: block 16 whole, block 17 with both marks 0; the FTP start block is 16.
    Image().Clear();
    // One byte more than a block. Both marks are inclusive, so the single byte at offset 0 of
    // block 17 gives 0 and 0, and a block with these marks still counts as used; Used() is what
    // tells it from an empty one.
    const std::string path = Put("odd.res", std::string(65537, '\x11'));
    ASSERT_TRUE(eth::DownloadLoadBinFile(ctx(), path.c_str(), true));
    using Marks = std::pair<uint16_t, uint16_t>;
    EXPECT_EQ(Marks(Image().Low(16), Image().High(16)), Marks(0, 0xFFFF));
    EXPECT_EQ(Marks(Image().Low(17), Image().High(17)), Marks(0, 0));
    EXPECT_FALSE(Image().Used(18));
    EXPECT_EQ(eth::SlotImage(0).ftpResource, 16);
}

TEST_F(LoaderTable, AMissingRangeHeaderShowsItsTextAlone) {
    // SetUp has written a header, so it must be removed before the loader looks for it.
    fs::remove(settings_.Dir() / "Include" / "RangeQZ1.h");
    EXPECT_FALSE(eth::DownloadLoadBinFile(ctx(), Put("a.res", "abc").c_str(), false));
    ASSERT_TRUE(Shown("Konnte RangeXXX.h nicht öffnen!"));
    // The text alone, no folder behind it (the boxes come on threads of their own).
    EXPECT_NE(Boxes().find("[Konnte RangeXXX.h nicht öffnen!]"), std::string::npos) << Boxes();
}

TEST_F(LoaderTable, TheResourceRangeMustNameBothValues) {
    // Replaces the header of SetUp by one with the begin but no length, which the loader must
    // refuse instead of going on with a default.
    RangeHeader("#define RESSOURCE_CODE_BEGIN 0x00100000\n");
    EXPECT_FALSE(eth::DownloadLoadBinFile(ctx(), Put("a.res", "abc").c_str(), false));
    EXPECT_TRUE(Shown("Konnte nicht alles aus RangeXXX.h auslesen."));
}

// ---- the routine

TEST(TransferMode, OnlyFirmware0And1Dot00Build10TakesMemoryFrames) {
    // A version holds the major number from bit 16 up, the minor in the next byte and the build in
    // the lowest: 0x1000A is 1.00-10, 0x1000B is 1.00-11 and 0x1010A is 1.01-10. Build and minor
    // must both match, so neighbours on either side are refused.
    struct Case {
        DWORD version;
        bool memory;
    } cases[] = {{0x1000A, true}, {0x0000A, true}, {0x1000B, false}, {0x2000A, false}, {0x1010A, false}};
    for (const Case& c : cases) EXPECT_EQ(eth::MemoryTransferMode(c.version), c.memory) << std::hex << c.version;
}

TEST_F(DownloadRoad, ABlockGoesInFramesOf1448BytesFromItsLowMark) {
    // 3000 bytes split into 1448 + 1448 + 104. The data starts at 0x20100, so the block's low mark
    // is 0x100 and the first frame starts there and not at 0x20000.
    const auto bytes = Pattern(3000, 3);
    ASSERT_TRUE(Download(&n3_, PutHex("block.hex", {{0x20100, bytes}}), 5)) << Boxes();
    const auto frames = Frames();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(std::vector<uint16_t>({frames[0].length, frames[1].length, frames[2].length}),
              std::vector<uint16_t>({1448, 1448, 104}));
    EXPECT_EQ(frames[0].address, 0x20100u);
    // Read back from the terminal: whole, and nothing below the low mark.
    EXPECT_EQ(Memory(0x20100, 3000), bytes);
    // The byte just below the low mark is still 0, so the unused start of the block was not
    // written.
    EXPECT_EQ(Memory(0x200FF, 1), std::vector<uint8_t>{0});
}

// Cancel pressed while the frames go, in less than the second after which the
// transfer reads it: the download fails and the module is not restarted.
TEST_F(DownloadRoad, ACancelDuringAShortTransferEndsItBeforeTheRestart) {
    bool pressed = false;
    // The hook is called while the download runs. It waits for the first recorded frame, so that
    // the press falls into the transfer and not before it, and presses once only. The cancel
    // carries the current generation of progress instance 0, the one this download shows.
    clock_.SetFarEnd([&] {
        if (!pressed && !Frames().empty()) {
            pressed = true;
            drvx::progress::Cancel(0, drvx::ProgressOf(0).generation);
        }
        return false;
    });
    EXPECT_FALSE(Download(&n3_, PutHex("block.hex", {{0x20100, Pattern(3000, 3)}}), 7)) << Boxes();
    // The hook refers to a local of this test and must be gone before the test returns.
    clock_.SetFarEnd(nullptr);
    EXPECT_TRUE(pressed);
    // Command 1 is a data frame and 2 the restart. Flags 7 ask for a restart, so its absence comes
    // from the cancel.
    for (const auto& f : Frames()) EXPECT_EQ(f.command, 1) << "no restart";
}

// The server's end while the frames go: the download stops as at a Cancel,
// its log line names the server's end, and no restart frame follows.
TEST_F(DownloadRoad, TheServerEndStopsATransferBeforeTheRestart) {
    // The driver's log is read from this folder at the end, so it has to exist before the download
    // starts.
    fs::create_directories(settings_.Dir() / "CAN_QLX");
    clock_.SetFarEnd([&] {
        if (!Frames().empty()) g_serverEnds = true;
        return false;
    });
    EXPECT_FALSE(Download(&n3_, PutHex("block.hex", {{0x20100, Pattern(3000, 3)}}), 7)) << Boxes();
    clock_.SetFarEnd(nullptr);
    // Cleared before the remaining checks. The download above is checked with EXPECT and not
    // ASSERT, so a failure there cannot skip this line and leave the server ending for later
    // tests.
    g_serverEnds = false;
    for (const auto& f : Frames()) EXPECT_EQ(f.command, 1) << "no restart";
    std::string log;
    for (const auto& e : fs::directory_iterator(settings_.Dir() / "CAN_QLX"))
        log += std::string(std::istreambuf_iterator<char>(std::ifstream(e.path()).rdbuf()), {});
    EXPECT_NE(log.find("ATTENTION Download interrupted: the server ends"), std::string::npos) << log;
    EXPECT_NE(log.find("CAUTION: Download failed"), std::string::npos) << log;
}

// On the real clock the transfer takes the terminal's echoes on a socket of its
// own; echoes from another source port reach it through the receive thread.
// Either way every echo is logged as received.
TEST_F(DownloadRoad, OnTheRealClockEchoesComeBesideTheReceiveThreadOrThroughIt) {
    const auto bytes = Pattern(3000, 5);
    HexImage image(eth::kImageBlocks);
    image.Put(0x20100, bytes.data(), bytes.size());
    // A second view of the driver's receive queue, unmapped when the test leaves. Whatever the
    // driver logs as received can be taken out and counted here.
    std::unique_ptr<drvx::SimQueue, void (*)(drvx::SimQueue*)> received(
        SimMapSharedMemory(eth::QueueName(eth::kReceiveQueue), eth::kQueueLayout), SimUnmapSharedMemory);
    ASSERT_TRUE(received);
    // Takes everything out of the queue and counts the echoes from one address: a terminal answers
    // an "L:" frame with its second byte turned into "=". As it empties the queue, each call
    // counts only what came since the call before.
    auto echoesLogged = [&](uint32_t from) {
        int n = 0;
        eth::QueueEntry e;
        while (eth::QueueGet(received.get(), e, nullptr))
            n += e.address == from && e.data[0] == 'L' && e.data[1] == '=';
        return n;
    };
    ASSERT_TRUE(Restart(&n3_));
    Point p(&n3_, ADRESSMODE_C_VARIABLE, 0, DATATYPE_UCHAR);
    eth::S_ETHERSLOT& ctx = eth::Context(0);
    // The module is identified while the simulated clock still runs, so the context holds what the
    // transfers below need before the clocks are changed.
    ASSERT_TRUE(eth::Ethernet_LoadModulInfo(ctx, &p.dp));
    // No address is counted here; the call only throws away what the identification left in the
    // queue.
    echoesLogged(0);
    // The simulated clock lets go of devsim first, then the real clock takes over, and then devsim
    // is started to answer by itself. The end of the test goes back in the reverse order.
    clock_.Reset(nullptr);
    tdx::SetClock(nullptr);
    udp_->Start();

    // devsim answers from the port.
    eth::TransferState state;
    EXPECT_TRUE(eth::Download_MemoryTransfer(ctx, image, 5, state));
    // One echo for each of the three frames of 1448, 1448 and 104 bytes.
    EXPECT_EQ(echoesLogged(Ip("127.0.0.2")), 3);

    // A terminal at 127.0.0.9 echoes from another port.
    RawModule hears("127.0.0.9", port_);
    ASSERT_TRUE(hears.Bound());
    // The terminal listens on the driver's port but answers through this second socket. Its port
    // is left 0, so the system picks a free one and the echoes come from a port the driver did not
    // send to.
    const int speaks = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in driver{};
    driver.sin_family = AF_INET;
    driver.sin_port = htons(port_);
    driver.sin_addr.s_addr = Ip("127.0.0.1");
    sockaddr_in own{};
    own.sin_family = AF_INET;
    own.sin_addr.s_addr = hears.Address(); // any port but the driver's
    ASSERT_EQ(bind(speaks, reinterpret_cast<sockaddr*>(&own), sizeof own), 0);
    // Plays the terminal for the three frames: the frame goes back with only its second byte
    // changed. If a frame does not come within 10 seconds the thread ends, so the join below
    // cannot hang.
    std::thread terminal([&] {
        for (int i = 0; i < 3; ++i) {
            auto d = hears.Next(10000);
            if (!d) return;
            (*d)[1] = '=';
            sendto(speaks, d->data(), d->size(), 0, reinterpret_cast<sockaddr*>(&driver), sizeof driver);
        }
    });
    eth::S_ETHERSLOT other = ctx;
    other.ModuleAddress = hears.Address();
    // An EXPECT, since leaving the test here would destroy a thread that was never joined and end
    // the process.
    EXPECT_TRUE(eth::Download_MemoryTransfer(other, image, 5, state));
    // The thread uses the socket, so it has to finish before the socket is closed.
    terminal.join();
    close(speaks);
    EXPECT_EQ(echoesLogged(hears.Address()), 3);
    udp_->Stop();
    tdx::SetClock(&clock_);
    clock_.Reset(udp_.get());
    EXPECT_EQ(Memory(0x20100, 3000), bytes);
}

// The empty frame carries the block's low mark: block 5 is used from offset 0x10, so its frame
// names 0x50010 and not 0x50000.
TEST_F(DownloadRoad, EraseWithoutProgramSendsOneEmptyFramePerUsedBlock) {
    ASSERT_TRUE(Download(&n3_, PutHex("two.hex", {{0x20000, Pattern(10, 1)}, {0x50010, Pattern(10, 2)}}), 1));
    const auto frames = Frames();
    ASSERT_EQ(frames.size(), 2u);
    using Frame = std::pair<uint32_t, uint16_t>;
    EXPECT_EQ(Frame(frames[0].address, frames[0].length), Frame(0x20000, 0));
    EXPECT_EQ(Frame(frames[1].address, frames[1].length), Frame(0x50010, 0));
}

TEST_F(DownloadRoad, VerifyAndUploadAreNotThereAndFail) {
    const std::string path = PutHex("v.hex", {{0x20000, Pattern(10, 1)}});
    // 0x0C joins an unsupported flag with programming. It must fail before anything goes out,
    // which the empty frame list shows.
    for (DWORD flags : {0x08u, 0x80u, 0x0Cu}) {
        SCOPED_TRACE(flags);
        EXPECT_FALSE(Download(&n3_, path, flags));
    }
    EXPECT_TRUE(Frames().empty());
}

TEST_F(DownloadRoad, AWrongEchoRestartsTheBlockAndTheEleventhEndsTheDownload) {
    const auto bytes = Pattern(2000, 5);
    const std::string path = PutHex("w.hex", {{0x30000, bytes}});
    // 2000 bytes take two frames, at 0x30000 and at 0x30000 + 1448 = 0x305A8. The wrong echo hits
    // the first, so the block starts over and 0x30000 appears twice before 0x305A8.
    udp_->WithEngine([&](devsim::EtherEngine& e) { e.SetWrongEchoes(Ip("127.0.0.2"), 1); });
    ASSERT_TRUE(Download(&n3_, path, 5));
    std::vector<uint32_t> addresses;
    for (const auto& f : Frames()) addresses.push_back(f.address);
    EXPECT_EQ(addresses, (std::vector<uint32_t>{0x30000, 0x30000, 0x305A8}));

    // The single wrong echo set before is used up by now. Eleven in a row leave no good echo
    // between them, so the ten restarts a block may have are spent and the next wrong echo ends
    // the download.
    udp_->WithEngine([&](devsim::EtherEngine& e) { e.SetWrongEchoes(Ip("127.0.0.2"), 11); });
    EXPECT_FALSE(Download(&n3_, path, 5));
    EXPECT_TRUE(Shown("Es kamen mehrfach falsche Daten beim Download"));
}

TEST_F(DownloadRoad, FirmwareWaitsForTheRebootCounterAfterTheRestart) {
    // The counter is stored low byte first: 34 12 is 0x1234. The restart raises it to 0x1235, read
    // back below as 35 12. The silence after the restart means the driver cannot simply read it at
    // once.
    udp_->WithEngine([&](devsim::EtherEngine& e) {
        const uint8_t counter[2] = {0x34, 0x12};
        e.Core().WriteMemory(3, 0x80000 + 0x674, counter);
        e.SetRestartSilence(Ip("127.0.0.2"), 3000);
    });
    // The recorder has to exist before the download, or its progress states would be missed.
    drvx::ProgressRecorder progress;
    ASSERT_TRUE(Download(&n3_, PutHex("fw.hex", {{0, Pattern(100, 7)}}), 7));
    const auto frames = Frames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1].command, 2);
    EXPECT_EQ(Memory(0x80674, 2), (std::vector<uint8_t>{0x35, 0x12}));
    int waits = 0;
    // Counts the states whose text begins with "Warte "; the search at position 0 does not find it
    // further inside a text.
    for (const auto& e : progress.Events()) waits += e.state.text.rfind("Warte ", 0) == 0;
    EXPECT_LE(waits, 1) << "the wait ends with the first read after the restart";
}

TEST_F(DownloadRoad, ATerminalThatNeverAnswersIsSoughtAHundredTimesThenGivenUp) {
    udp_->WithEngine([&](devsim::EtherEngine& e) { e.SetFault(Ip("127.0.0.2"), devsim::EtherFault::Silent); });
    drvx::ProgressRecorder progress;
    const uint32_t start = tdx::TickCount();
    // N4 answers every broadcast, but it is not the node asked for.
    EXPECT_FALSE(Download(&n3_, PutHex("p.hex", {{0x20000, Pattern(8, 1)}}), 5));
    EXPECT_TRUE(Shown("Konnte wrex - Master nicht finden ==> Abbruch des Downloades"));
    // Each attempt shows its own progress text, so counting the texts counts the attempts.
    int attempts = 0;
    for (const auto& e : progress.Events())
        attempts += e.state.text.find("versuche Modul 'N3' zu finden") != std::string::npos;
    EXPECT_EQ(attempts, 100);
    // A hundred attempts of 100 ms: the download gives up after 10 s, not after a whole search each time.
    const uint32_t elapsed = tdx::TickCount() - start;
    EXPECT_GE(elapsed, 100u * 100);
    EXPECT_LE(elapsed, 100u * 100 + 1000);
    EXPECT_TRUE(Frames().empty());
}

// A time scale shortens the driver's own pauses, not the time the module has to
// answer: on a clock ten times faster an answer after 8 s of the clock is taken.
TEST_F(DownloadRoad, OnAFasterClockTheModuleKeepsItsRealTimeToAnswer) {
    // The answer comes after 8000 ms of the clock. At scale 10 this is 0.8 s of real time, and the
    // driver's wait stretches with the scale, so the answer is still taken. At scale 1 it is a
    // full 8 s, longer than the driver waits, and both calls must give up.
    udp_->WithEngine([&](devsim::EtherEngine& e) { e.SetFault(Ip("127.0.0.2"), devsim::EtherFault::Late, 8000); });
    eth::S_ETHERSLOT& ctx = eth::Context(0);
    ctx.NodeNumber = 3;
    // Scale 1 comes last, which also leaves the clock at its normal pace.
    for (uint32_t scale : {10u, 1u}) {
        clock_.SetScale(scale);
        uint32_t start = tdx::TickCount();
        EXPECT_EQ(eth::Ethernet_GetModulInformation(ctx, 3), scale == 10) << scale;
        // A refusal alone could come from giving up too early; the lower bound shows that the full
        // time was waited.
        if (scale == 1) {
            EXPECT_GE(tdx::TickCount() - start, 1000u);
        }
        BYTE counter[2];
        start = tdx::TickCount();
        EXPECT_EQ(eth::Ethernet_MemoryBlock(ctx, 0x80674, counter, 2, true), scale == 10 ? 2u : 0u) << scale;
        if (scale == 1) {
            EXPECT_GE(tdx::TickCount() - start, eth::kAnswerTimeout);
        }
    }
}

TEST_F(DownloadRoad, MemoryTransferTakesAtMost512KB) {
    // Flags 2: the image is loaded and checked, nothing is sent but the restart.
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> full;
    // Eight blocks of 0x10000 bytes are 0x80000, exactly 512 KB. The one byte added later in block
    // 8 is the first beyond the limit.
    for (uint32_t b = 0; b < 8; ++b) full.push_back({b << 16, std::vector<uint8_t>(0x10000, uint8_t(b))});
    EXPECT_TRUE(Download(&n3_, PutHex("full.hex", full), 2));
    full.push_back({0x80000, {1}});
    boxes_.Clear();
    EXPECT_FALSE(Download(&n3_, PutHex("over.hex", full), 2));
    EXPECT_TRUE(Shown("Die Datei ist zu groß um sie auf das Gerät zu laden!"));
}

TEST_F(DownloadRoad, FileKindsByExtension) {
    const std::string hex = HexText({{0x20000, Pattern(8, 1)}});
    EXPECT_TRUE(Download(&n3_, Put("prog.h86", hex), 5));
    EXPECT_EQ(Frames().size(), 1u);
    // The same text as before under another extension: the kind is decided by the name and not by
    // the content. The count stays at 1, so the refused file added no frame.
    EXPECT_FALSE(Download(&n3_, Put("prog.txt", hex), 5));
    EXPECT_TRUE(Shown("Dateiendung unzulässig"));
    EXPECT_EQ(Frames().size(), 1u);
}

TEST_F(DownloadRoad, Firmware2Dot00Build10GoesByFtpNotByFrames) {
    // No FTP server is set up on this port, so the download must fail. What counts is how: the FTP
    // message is shown and no memory frame is recorded.
    tdx::SettingsStore::Instance().Write(tdx::Hive::CurrentUser, eth::kSettingsKey, tdx::RegValue::Dword("FtpPort", 9));
    // Answers the question for the password in place of a dialog. It is taken out again below, so
    // that later tests do not inherit it.
    eth::SetLoginAsker([](bool, std::string& pw) {
        pw = "x";
        return 1;
    });
    EXPECT_FALSE(Download(&n4_, PutHex("fw.hex", {{0x20000, Pattern(8, 1)}}), 5));
    eth::SetLoginAsker(nullptr);
    EXPECT_TRUE(Frames().empty());
    EXPECT_TRUE(Shown("Ftp Fehler:"));
}

// ---- graphical programs

// The terminal N3 (firmware 1.00-10, userware at 0x40000) runs the program's runtime.
class MvlRoad : public DownloadRoad {
protected:
    static constexpr uint32_t kBase = 0x40000;
    void SetUp() override {
        DownloadRoad::SetUp();
        RangeHeader("#define IEC61000_CODE_LEN 0x00020000\n");
        // A fixed time makes the stamped bytes and the report comparable. std::tm counts years
        // from 1900 and months from 0, so 126 and 11 give 14.12.2026 20:15:30.
        drvx::SetDownloadTimeSource([] {
            std::tm t{};
            t.tm_year = 126, t.tm_mon = 11, t.tm_mday = 14, t.tm_hour = 20, t.tm_min = 15, t.tm_sec = 30;
            return t;
        });
        att_ = TerminalAtt();
        // Needs att_, so it comes after the attribute data has been built. The same data is
        // written beside the program below, so runtime and attribute file agree at the start of
        // each test.
        Runtime();
        folder_ = dir_ / "prog";
        fs::create_directories(folder_);
        std::ofstream(folder_ / "Kessel.ATT", std::ios::binary)
            .write(reinterpret_cast<const char*>(att_.data()), std::streamsize(att_.size()));
    }
    void TearDown() override {
        drvx::SetDownloadTimeSource(nullptr);
        DownloadRoad::TearDown();
    }
    // Lays out the runtime anew from att_. The table of refusals calls it for each case to undo
    // what Poke() changed.
    void Runtime() {
        udp_->WithEngine([&](devsim::EtherEngine& e) { EXPECT_TRUE(e.Core().LoadRuntime(3, att_, "0300")); });
    }
    void Poke(uint32_t address, std::vector<uint8_t> bytes) {
        udp_->WithEngine([&](devsim::EtherEngine& e) { e.Core().WriteMemory(3, address, bytes); });
    }
    // A file that cannot be opened gives an empty string, so a missing file shows up as a failed
    // size or text check.
    std::string File(const char* name) {
        std::ifstream in(folder_ / name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    fs::path Mvl() const { return folder_ / "Kessel.MVL"; }
    void PutMvl(const std::string& bytes, const fs::path& path) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
    }
    // The loader alone on slot 0's identified module (FTP mode or not): its result, the image left behind.
    BOOL Load(const fs::path& path, bool ftp) {
        eth::S_ETHERSLOT& ctx = eth::Context(0);
        ctx.NodeNumber = 3;
        EXPECT_TRUE(eth::Ethernet_GetModulInformation(ctx, 3));
        EXPECT_TRUE(eth::Download_AllocImage(ctx));
        eth::EthImage& img = eth::SlotImage(0);
        // -1 stands for no start block. Setting all three first means that any other value
        // afterwards was set by the loader.
        img.ftpResource = img.ftpCode = img.ftpData = -1;
        return eth::DownloadLoadMvlFile(ctx, path.c_str(), ftp);
    }
    std::vector<uint8_t> att_;
    fs::path folder_;
};

TEST_F(MvlRoad, AProgramGoesByMemoryFramesWithItsHeaderAndClosingRecord) {
    const std::string file = MvlFile(Program());
    PutMvl(file, Mvl());
    ASSERT_TRUE(Download(&n3_, Mvl().string(), 4)) << Boxes();

    // The code block whole (0x10000 bytes) and the data block whole, from their starts.
    uint32_t bytes = 0;
    // The program is far smaller, but its two blocks go out whole: 2 × 0x10000 = 0x20000 bytes,
    // the code block first.
    for (const auto& f : Frames()) bytes += f.length;
    EXPECT_EQ(bytes, 0x20000u);
    EXPECT_EQ(Frames().front().address, 0x180000u);
    EXPECT_EQ(Memory(0x180000, 64), kCode);

    // Program header (local mode without the project's settings: "Registry").
    const auto header = Memory(0x18FF00, 26);
    EXPECT_EQ(std::string(header.begin(), header.begin() + 12), "Kov:Registry");
    EXPECT_EQ(std::vector<uint8_t>(header.begin() + 12, header.begin() + 18),
              (std::vector<uint8_t>{14, 12, 26, 20, 15, 30}));
    EXPECT_EQ(tdx::GetLe32(header.data() + 18), file.size());
    auto code = Memory(0x180000, 0x10000);
    // The CRC lies at 0xFF00 + 22 = 0xFF16, inside the range it covers, which ends 42 bytes before
    // the end of the block. It was computed while its place still held 0xFF, so these four bytes
    // are put back before computing it again.
    std::fill(code.begin() + 0xFF16, code.begin() + 0xFF1A, 0xFF); // the CRC's own place, still empty
    EXPECT_EQ(tdx::GetLe32(header.data() + 22), drvx::files::Att_Crc16(code.data(), 0x10000 - 42));

    // Parameters reach the terminal with the data block, not by writes into its RAM.
    EXPECT_EQ(Memory(0x1A8000, 4), (std::vector<uint8_t>{1, 0, 1, 1}));
    // Two 16-bit values, low byte first: D2 04 is 1234 and FB FF is -5, the numbers the report
    // shows in its rows 001 and 002.
    EXPECT_EQ(Memory(0x1A8102, 4), (std::vector<uint8_t>{0xD2, 0x04, 0xFB, 0xFF}));
    EXPECT_NE(Memory(kBase + 576, 1), std::vector<uint8_t>{4}) << "the runtime was told to take parameters";

    // Closing record at the data length (0x100): both CRCs, the kernel tag, the attribute sums, 1.
    const auto closing = Memory(0x1A0100, 40);
    EXPECT_EQ(tdx::GetLe32(closing.data()), drvx::files::Att_Crc16(Memory(0x1A0000, 0x100).data(), 0x100));
    // Unlike the CRC in the header, this one covers the whole code block with the finished header
    // in it, so it can only be computed after the header's own CRC is in place.
    EXPECT_EQ(tdx::GetLe32(closing.data() + 4), drvx::files::Att_Crc16(Memory(0x180000, 0x10000).data(), 0x10000));
    EXPECT_EQ(closing[8], 0);
    // The tag starts at byte 9 and has 24 bytes for 23 characters and the closing zero. The
    // attribute sums follow at 33, 35 and 37, and the final 1 at 39 completes the 40 bytes.
    EXPECT_EQ(strnlen(reinterpret_cast<const char*>(closing.data() + 9), 24), 23u);
    uint16_t sums[3];
    // Computes the three sums anew from the attribute file. The listing goes to another folder, so
    // it cannot stand in for the one expected beside the program.
    ASSERT_EQ(
        Att_DumpFile(&sums[0], &sums[1], &sums[2], "", (folder_ / "Kessel.ATT").c_str(), (dir_ / "check.lst").c_str()),
        1);
    EXPECT_EQ(tdx::GetLe16(closing.data() + 33), sums[0]);
    EXPECT_EQ(tdx::GetLe16(closing.data() + 35), sums[1]);
    EXPECT_EQ(tdx::GetLe16(closing.data() + 37), sums[2]);
    EXPECT_EQ(closing[39], 1);

    // Files beside the program: the download info, the listing and the report; no HEX copy.
    const std::string dli = File("Kessel.DLI");
    // Seven 32-bit values, low byte first. The first is the start of the code, the last, at offset
    // 24, the address of the program header.
    ASSERT_EQ(dli.size(), 28u);
    EXPECT_EQ(tdx::GetLe32(reinterpret_cast<const uint8_t*>(dli.data())), 0x180000u);
    EXPECT_EQ(tdx::GetLe32(reinterpret_cast<const uint8_t*>(dli.data()) + 24), 0x18FF00u);
    EXPECT_TRUE(fs::exists(folder_ / "Kessel.LST"));
    EXPECT_FALSE(fs::exists(folder_ / "Kessel.HEX"));
    EXPECT_FALSE(fs::exists(folder_ / "Kessel.BIN"));
    const std::string par = File("Kessel.Par");
    for (const char* line :
         {"Download von Projekt    = 'Registry' am 14.12.2026 20:15:30 ", "Parameter Target Flash  = 001A0000\n",
          "Parameter Target RAM    = 001A8000\n", "Parameter vor Download  = 00.00.2000 00:00:00 #=0\n",
          "000: 1011---- ------ ---------- -------- --------\n",
          "001: --------   1234     100000 -------- Hallo Welt\n",
          "002: --------     -5 ---------- -------- --------\n"})
        EXPECT_NE(par.find(line), std::string::npos) << line << "\n" << par;
    EXPECT_TRUE(boxes_.Boxes().empty()) << Boxes();
}

TEST_F(MvlRoad, InFtpModeTheBlocksBecomeTheIecStartBlocks) {
    PutMvl(MvlFile(Program()), Mvl());
    ASSERT_EQ(Load(Mvl(), true), 1) << Boxes();
    const eth::EthImage& img = eth::SlotImage(0);
    // A start block is the address divided by 0x10000: 0x180000 gives 0x18 for the code and
    // 0x1A0000 gives 0x1A for the data. A program has no resource, so that one keeps its -1.
    EXPECT_EQ(img.ftpCode, 0x18);
    EXPECT_EQ(img.ftpData, 0x1A);
    EXPECT_EQ(img.ftpResource, -1);
    EXPECT_EQ(img.image->High(0x18), 0xFFFF);
    EXPECT_EQ(img.image->High(0x1A), 0xFFFF);
    eth::Download_FreeImage(eth::Context(0));
}

TEST_F(MvlRoad, RefusalsAndTheSizeLimit) {
    // Writes a download info of 28 bytes as an earlier download would leave it beside the program.
    // i0 is the start of the code and i1 its length; the cases vary these two, while the other
    // values fit the test program.
    auto dli = [&](uint32_t i0, uint32_t i1) {
        std::string d(28, '\0');
        auto* p = reinterpret_cast<uint8_t*>(d.data());
        tdx::PutLe32(p, i0);
        tdx::PutLe32(p + 4, i1);
        tdx::PutLe32(p + 16, 0x1A8000);
        tdx::PutLe32(p + 20, 0x100);
        tdx::PutLe32(p + 24, 0x18FF00);
        std::ofstream(folder_ / "Kessel.DLI", std::ios::binary) << d;
    };
    std::string beyondEnd = MvlFile(Program());
    beyondEnd[12] = 9; // nine segments named, five there
    struct Case {
        const char* name;
        std::string file;
        std::function<void()> arrange;
        // Result and message are checked apart from each other: the parameter below every signal
        // brings its message and the program is loaded all the same.
        BOOL result;
        const char* message; // nullptr: none
        fs::path path = {};  // default: beside its attribute file
    } cases[] = {
        {"0x1FFFF bytes", MvlFile(Program(), 0x1FFFF), [] {}, 1, nullptr},
        {"0x20000 bytes", MvlFile(Program(), 0x20000), [] {}, 0,
         "Größere MVL-Dateien als 128kByte können momentan nicht geladen werden!"},
        {"segments beyond the file's end", beyondEnd, [] {}, 0, "*.MVL Datei unzulässig\n"},
        {"a segment outside both areas", MvlFile(Program(0x300000)), [] {}, 0, "Unzulässige Adresse in der MVL-Datei"},
        {"a parameter below every parameter signal", MvlFile(Program(0x1A7000)), [] {}, 1,
         "Unzulässige zu kleine Parameter-Adresse beim MVL Download"},
        {"download info of another program", MvlFile(Program()), [&] { dli(0x170000, 0x10000); }, 0,
         "Download MvlRam stimmt mit Attributdatei nicht überein"},
        {"a program shorter than its header", MvlFile(Program()), [&] { dli(0x180000, 41); }, 0,
         "Download MvlRam stimmt mit Attributdatei nicht überein"},
        {"attribute file out of date", MvlFile(Program()),
         [&] {
             // Changes six bytes of the runtime in the terminal, so that it no longer agrees with
             // the attribute file beside the program.
             Poke(kBase + 0x2D8, {1, 2, 3, 4, 5, 6});
         },
         0, "Es muß vor dem Download die Attributdatei neu gelesen werden!"},
        {"more parameters than a table takes", MvlFile(Program()),
         [&] {
             // Low byte first this is 0x1001, or 4097 parameters.
             Poke(kBase + 0x406, {0x01, 0x10, 0, 0});
         },
         0, "Konnte die Parameter RAM nicht ermitteln"},
        {"no project settings for a program in TEMP", MvlFile(Program()), [] {}, 0,
         "Download ohne gültige Registry Einträge nicht möglich!", dir_ / "Scrivora" / "TEMP" / "Kessel.MVL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boxes_.Clear();
        // A fresh runtime, then the files of the case before are removed: a successful load writes
        // its own download info, which the next case would be compared with. Only then does the
        // case arrange its own state, or this cleaning would undo it.
        Runtime();
        fs::remove(folder_ / "Kessel.DLI");
        fs::remove(folder_ / "Kessel.Par");
        c.arrange();
        const fs::path path = c.path.empty() ? Mvl() : c.path;
        PutMvl(c.file, path);
        EXPECT_EQ(Load(path, false), c.result) << Boxes();
        if (c.message) {
            EXPECT_TRUE(Shown(c.message)) << Boxes();
        }
        if (!c.result) {
            // A refused program must leave no parameter report. The old one was removed above, so
            // one found here would come from this load.
            EXPECT_FALSE(fs::exists(folder_ / "Kessel.Par"));
        }
        eth::Download_FreeImage(eth::Context(0));
    }
}

// A malformed program through the routine: the file kind is refused and nothing reaches the terminal.
TEST_F(MvlRoad, AMalformedProgramFailsWithNothingSent) {
    std::string file = MvlFile(Program());
    // Ten bytes are cut off the end, so the file stops before the content it announces is
    // complete.
    file.resize(file.size() - 10);
    PutMvl(file, Mvl());
    EXPECT_FALSE(Download(&n3_, Mvl().string(), 5));
    EXPECT_TRUE(Shown("*.MVL Datei unzulässig"));
    // Flags 5 also ask for erasing. No frame at all means the file was checked before the
    // terminal's memory was touched.
    EXPECT_TRUE(Frames().empty());
    EXPECT_FALSE(fs::exists(folder_ / "Kessel.Par"));
}

} // namespace
} // namespace ethtest
