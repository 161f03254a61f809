// The download behind the handle data point: the loaders into the image of
// 64 blocks, and downloads through the transmit call against devsim's
// terminals on loopback (N3 with firmware 1.00-10 takes "L:" frames).
#include <fstream>

#include <driverx/progress.h>

#include "download.h"
#include "fixture.h"
#include "hex_text.h"
#include "login.h"

namespace fs = std::filesystem;
using drvx::files::HexImage;

namespace ethtest {
namespace {

std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> out(n);
    for (size_t i = 0; i < n; ++i) out[i] = uint8_t(seed + i * 13 + (i >> 7));
    return out;
}

class DownloadRoad : public UdpRoad {
protected:
    void AddModules(devsim::EtherEngine& engine) override {
        // N3: a terminal (processor text given) with firmware 1.00-10; N4: firmware 2.00-10.
        engine.AddModule(Ip("127.0.0.2"), {3, {"", "", "", "wrex-QZ1", "FW1.00-10"}});
        engine.AddModule(Ip("127.0.0.3"), {4, {"", "", "", "wrex-QZ1", "FW2.00-10"}});
    }
    void SetUp() override {
        UdpRoad::SetUp();
        udp_->WithEngine([](devsim::EtherEngine& e) { e.RecordMemoryFrames(true); });
        dir_ = settings_.Dir() / "files";
        fs::create_directories(dir_);
        // The terminals' range header: the HEX loader's defaults, up to the end of the image.
        RangeHeader("#define IEC61000_CODE_LEN 0x00270000\n");
    }
    void RangeHeader(const std::string& text) {
        fs::create_directories(settings_.Dir() / "Include");
        std::ofstream(settings_.Dir() / "Include" / "RangeQZ1.h") << text;
    }
    void TearDown() override {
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
        Point p(node, ADRESSMODE_C_DOWNLOAD, flags, DATATYPE_UCHAR, 1, 256);
        std::vector<uint8_t> text(256, 0);
        memcpy(text.data(), path.c_str(), std::min<size_t>(path.size(), 255));
        p.Write(text.data());
        std::vector<S_DATAPOINT*> list{&p.dp};
        EXPECT_TRUE(eth::L7_Drv_SlotTransmitData(kSlot, list.data(), 1));
        return p.dp.Send == 0;
    }
    std::vector<devsim::MemoryFrameRecord> Frames() {
        std::vector<devsim::MemoryFrameRecord> out;
        udp_->WithEngine([&](devsim::EtherEngine& e) { out = e.MemoryFrames(); });
        return out;
    }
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
    void SetUp() override {
        DownloadRoad::SetUp();
        ctx().ProcessorType = 2;
        ASSERT_TRUE(eth::Download_AllocImage(ctx()));
    }
    void TearDown() override {
        eth::Download_FreeImage(ctx());
        DownloadRoad::TearDown();
    }
    eth::S_ETHERSLOT& ctx() { return eth::Context(0); }
    HexImage& Image() { return *eth::SlotImage(0).image; }
};

TEST_F(LoaderTable, HexFiles) {
    const std::string good = HexText({{0x3F0000, Pattern(16, 1)}});
    std::string noChecksum = HexText({{0x100, Pattern(16, 2)}}, false);
    noChecksum.resize(noChecksum.size() - 3); // the last record ends behind its data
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
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boxes_.Clear();
        Image().Clear();
        EXPECT_EQ(eth::DownloadLoadHexFile(ctx(), Put("case.hex", c.text).c_str()), c.result) << Boxes();
        if (c.message) {
            EXPECT_TRUE(Shown(c.message));
        }
    }
    // A record running past its block goes on in the next one; nothing lands outside the image.
    Image().Clear();
    ASSERT_TRUE(eth::DownloadLoadHexFile(ctx(), Put("across.hex", ":04FFFE0001020304F5\n:00000001FF\n").c_str()));
    EXPECT_EQ(Image().High(0), 0xFFFF);
    EXPECT_EQ(Image().Low(1), 0);
    EXPECT_EQ(Image().Block(1)[1], 4);
}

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
    const std::string path = Put("odd.res", std::string(65537, '\x11'));
    ASSERT_TRUE(eth::DownloadLoadBinFile(ctx(), path.c_str(), true));
    using Marks = std::pair<uint16_t, uint16_t>;
    EXPECT_EQ(Marks(Image().Low(16), Image().High(16)), Marks(0, 0xFFFF));
    EXPECT_EQ(Marks(Image().Low(17), Image().High(17)), Marks(0, 0));
    EXPECT_FALSE(Image().Used(18));
    EXPECT_EQ(eth::SlotImage(0).ftpResource, 16);
}

TEST_F(LoaderTable, TheResourceRangeMustNameBothValues) {
    RangeHeader("#define RESSOURCE_CODE_BEGIN 0x00100000\n");
    EXPECT_FALSE(eth::DownloadLoadBinFile(ctx(), Put("a.res", "abc").c_str(), false));
    EXPECT_TRUE(Shown("Konnte nicht alles aus RangeXXX.h auslesen."));
}

// ---- the routine

TEST(TransferMode, OnlyFirmware0And1Dot00Build10TakesMemoryFrames) {
    struct Case {
        DWORD version;
        bool memory;
    } cases[] = {{0x1000A, true}, {0x0000A, true}, {0x1000B, false}, {0x2000A, false}, {0x1010A, false}};
    for (const Case& c : cases) EXPECT_EQ(eth::MemoryTransferMode(c.version), c.memory) << std::hex << c.version;
}

TEST_F(DownloadRoad, ABlockGoesInFramesOf1448BytesFromItsLowMark) {
    const auto bytes = Pattern(3000, 3);
    ASSERT_TRUE(Download(&n3_, PutHex("block.hex", {{0x20100, bytes}}), 5)) << Boxes();
    const auto frames = Frames();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(std::vector<uint16_t>({frames[0].length, frames[1].length, frames[2].length}),
              std::vector<uint16_t>({1448, 1448, 104}));
    EXPECT_EQ(frames[0].address, 0x20100u);
    // Read back from the terminal: whole, and nothing below the low mark.
    EXPECT_EQ(Memory(0x20100, 3000), bytes);
    EXPECT_EQ(Memory(0x200FF, 1), std::vector<uint8_t>{0});
}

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
    for (DWORD flags : {0x08u, 0x80u, 0x0Cu}) {
        SCOPED_TRACE(flags);
        EXPECT_FALSE(Download(&n3_, path, flags));
    }
    EXPECT_TRUE(Frames().empty());
}

TEST_F(DownloadRoad, AWrongEchoRestartsTheBlockAndTheEleventhEndsTheDownload) {
    const auto bytes = Pattern(2000, 5);
    const std::string path = PutHex("w.hex", {{0x30000, bytes}});
    udp_->WithEngine([&](devsim::EtherEngine& e) { e.SetWrongEchoes(Ip("127.0.0.2"), 1); });
    ASSERT_TRUE(Download(&n3_, path, 5));
    std::vector<uint32_t> addresses;
    for (const auto& f : Frames()) addresses.push_back(f.address);
    EXPECT_EQ(addresses, (std::vector<uint32_t>{0x30000, 0x30000, 0x305A8}));

    udp_->WithEngine([&](devsim::EtherEngine& e) { e.SetWrongEchoes(Ip("127.0.0.2"), 11); });
    EXPECT_FALSE(Download(&n3_, path, 5));
    EXPECT_TRUE(Shown("Es kamen mehrfach falsche Daten beim Download"));
}

TEST_F(DownloadRoad, FirmwareWaitsForTheRebootCounterAfterTheRestart) {
    udp_->WithEngine([&](devsim::EtherEngine& e) {
        const uint8_t counter[2] = {0x34, 0x12};
        e.Core().WriteMemory(3, 0x80000 + 0x674, counter);
        e.SetRestartSilence(Ip("127.0.0.2"), 3000);
    });
    drvx::ProgressRecorder progress;
    ASSERT_TRUE(Download(&n3_, PutHex("fw.hex", {{0, Pattern(100, 7)}}), 7));
    const auto frames = Frames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1].command, 2);
    EXPECT_EQ(Memory(0x80674, 2), (std::vector<uint8_t>{0x35, 0x12}));
    int waits = 0;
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
    int attempts = 0;
    for (const auto& e : progress.Events())
        attempts += e.state.text.find("versuche Modul 'N3' zu finden") != std::string::npos;
    EXPECT_EQ(attempts, 100);
    // Each attempt: ten rounds of 1000 ms, then 100 ms.
    EXPECT_GE(tdx::TickCount() - start, 100u * (10 * 1000 + 100));
    EXPECT_TRUE(Frames().empty());
}

TEST_F(DownloadRoad, MemoryTransferTakesAtMost512KB) {
    // Flags 2: the image is loaded and checked, nothing is sent but the restart.
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> full;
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
    EXPECT_FALSE(Download(&n3_, Put("prog.txt", hex), 5));
    EXPECT_TRUE(Shown("Dateiendung unzulässig"));
    EXPECT_EQ(Frames().size(), 1u);
}

TEST_F(DownloadRoad, Firmware2Dot00Build10GoesByFtpNotByFrames) {
    tdx::SettingsStore::Instance().Write(tdx::Hive::CurrentUser, eth::kSettingsKey, tdx::RegValue::Dword("FtpPort", 9));
    eth::SetLoginAsker([](bool, std::string& pw) {
        pw = "x";
        return 1;
    });
    EXPECT_FALSE(Download(&n4_, PutHex("fw.hex", {{0x20000, Pattern(8, 1)}}), 5));
    eth::SetLoginAsker(nullptr);
    EXPECT_TRUE(Frames().empty());
    EXPECT_TRUE(Shown("Ftp Fehler:"));
}

} // namespace
} // namespace ethtest
