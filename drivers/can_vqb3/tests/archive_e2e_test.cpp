// Archives read into offline value files through the whole road: a client
// through libtellmar.so registers an archive point, tellmar with CAN_VQB3
// reads the archive from devsim's module or radio device memory.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <devsim/archive.h>
#include <platform/settings.h>
#include <tellmar/tellmar.h>

#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tellmar::testing::WaitFor;
using Bytes = std::vector<uint8_t>;

const std::string kStage = TANDRIX_TEST_STAGE_DIR;
constexpr const char* kDriver = "CAN_VQB3";
constexpr const char* kSlot = "CAN_0";
// Card half and second half, joined by the bar. ParseCanLine reads the first field as 1000 and
// sets Baud to 1000000.
constexpr const char* kSlotParameter = "1000KBAUD,0,PCI,0|1,11BIT,200,240,64";
constexpr uint8_t kWholeArchive = 6; // address mode: every channel of the archive
constexpr uint32_t kChar = 1;

// A file that cannot be opened gives an empty result and no exception, so a wait may poll a file
// before it exists.
Bytes FileBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string FileText(const fs::path& p) {
    Bytes b = FileBytes(p);
    return std::string(b.begin(), b.end());
}

// The 40-byte header of a value file, written out at its offsets.
Bytes Header(uint32_t type, uint32_t count) {
    // Bytes not written below stay zero and are compared as well: 12 and 13, and 32 to 39 behind
    // the name.
    Bytes h(40, 0);
    // Puts the low byte first whatever the host's byte order: 2005 is 0x07D5 and lands as D5 07 at
    // offsets 14 and 15.
    auto le = [&](size_t at, uint32_t v, int n) {
        for (int i = 0; i < n; ++i) h[at + size_t(i)] = uint8_t(v >> (8 * i));
    };
    le(0, type, 4);
    le(4, count, 4);
    le(8, 1, 2);  // time base: 1 ms (archive time unit 4)
    le(10, 1, 2); // time factor
    le(14, 2005, 2);
    const uint8_t when[6] = {6, 7, 8, 9, 10, 11}; // month, day, hour, minute, second, ms
    memcpy(&h[16], when, 6);
    // Ten characters without the terminator, filling offsets 22 to 31.
    memcpy(&h[22], "Kessel-Log", 10);
    return h;
}

class ArchiveRoad : public ::testing::Test {
protected:
    // Gives each test its own root: the staged folders are only linked in, while the offline files
    // and the project folder are created here. The three settings name the parts of the path where
    // the listing is expected later, Projekte/Anlage1/Scrivora/Kessel.OLT.
    void SetUp() override {
        root_ = road_.Runtime().Dir() / "root";
        fs::create_directories(root_ / "offline");
        for (const char* folder : {"Bin", "DRIVER", "DEVICE"})
            fs::create_directory_symlink(fs::path(kStage) / folder, root_ / folder);
        ASSERT_TRUE(road_.Configure(root_));
        auto& store = tdx::SettingsStore::Instance();
        const char* key = "SOFTWARE\\Tandrix\\ScrivoraII";
        ASSERT_TRUE(store.Write(tdx::Hive::CurrentUser, key,
                                tdx::RegValue::String("ProjectPath", (root_ / "Projekte").string())));
        ASSERT_TRUE(store.Write(tdx::Hive::CurrentUser, key, tdx::RegValue::String("CurrentDevice", "Anlage1")));
        ASSERT_TRUE(store.Write(tdx::Hive::CurrentUser, key, tdx::RegValue::String("ScrivoraProject", "Kessel")));
        fs::create_directories(root_ / "Projekte" / "Anlage1" / "Scrivora");
    }
    void TearDown() override {
        // The client lets go first, while the server it talks to is still running.
        Tellmar_DeInit();
        road_.Stop();
    }

    tellmar::testing::DeviceRoad road_{kStage + "/Bin/"};
    fs::path root_;
};

// The example archive: one BIT and two SHORT channels, 25 of 100 records.
TEST_F(ArchiveRoad, TheArchiveOfModuleM3BecomesValueFilesTheTextsAndTheListing) {
    const devsim::Archive a = devsim::ExampleArchive(1);
    const fs::path image = road_.Log("archive.bin");
    {
        // The stream is a temporary that closes at the end of its statement, so the image is
        // complete on disk before the simulator is told to load it.
        Bytes b = a.Build(devsim::kArchiveDefaultAddress);
        std::ofstream(image, std::ios::binary)
            .write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
    }
    const fs::path writes = road_.Log("writes.txt");
    // Module 3 gets the image at E0019F64. The checks of the listing and of the write log below
    // repeat this address, so all of them have to change together.
    ASSERT_TRUE(road_.StartSimulator(
        {"--nodes", "M3", "--flash-in", "3:" + image.string() + "@E0019F64", "--writes", writes.string()}))
        << road_.Simulator().Err();
    ASSERT_TRUE(road_.StartServer()) << road_.Server().Err();
    ASSERT_EQ(Tellmar_Init(), 1);
    ASSERT_EQ(Tellmar_SetDriverParameter(kDriver, kSlot, kSlotParameter), 1) << Tellmar_GetLastError();

    const DATABUFFER4 zero{};
    // The length of 200 matches the value buffer below, which receives the path of a value file
    // and not archive data.
    uint32_t h = Tellmar_RegisterDataPointDirect(kDriver, kSlot, "wrex_QZ1", "M3", "", kWholeArchive, 0, 1, 255, 255,
                                                 zero, zero, zero, zero, kChar, kChar, 200, zero);
    ASSERT_NE(h, 0u) << Tellmar_GetLastError();
    ASSERT_EQ(Tellmar_SetPollTime(h, 600000), 1); // one read-out
    ASSERT_EQ(Tellmar_ActivateDataPoint(h, 1), 1);
    char value[200] = {};
    int32_t count = 0;
    // A return of 1 is not enough: the wait goes on until count shows that a value has arrived.
    ASSERT_TRUE(WaitFor(
        [&] {
            uint32_t stamp = 0;
            return Tellmar_ReadDataPointTimestamp(h, value, &stamp, &count) == 1 && count > 0;
        },
        30s))
        << road_.Server().Err();
    const fs::path offline = root_ / "offline";
    // One point covers the whole archive, yet its value names a single file, that of the last
    // channel. The length is bounded in case the buffer has no terminator.
    EXPECT_EQ(std::string(value, strnlen(value, sizeof value)), (offline / "0M3002.OFF").string());

    struct {
        const char* file;
        uint32_t type;
        std::vector<int> values;
    } files[] = {{"0M3000.OFF", 4, {}}, {"0M3001.OFF", 8, {}}, {"0M3002.OFF", 8, {}}};
    // The same formulas as in the example archive: record 24 holds 1, 2400 and -24.
    for (int i = 0; i < 25; ++i) {
        files[0].values.push_back(i % 3 == 0);
        files[1].values.push_back(i * 100);
        files[2].values.push_back(-i);
    }
    for (const auto& f : files) {
        SCOPED_TRACE(f.file);
        Bytes expected = Header(f.type, 25);
        for (int v : f.values) {
            expected.push_back(uint8_t(v));
            // Type 8 takes two bytes a value, low byte first, and type 4 takes one. 2400 is 0x0960
            // and becomes 60 09, and -1 becomes FF FF. The files are thus 40 + 25 = 65 and 40 + 50
            // = 90 bytes long.
            if (f.type == 8) expected.push_back(uint8_t(uint16_t(v) >> 8));
        }
        EXPECT_EQ(FileBytes(offline / f.file), expected);
    }
    // All eight entries are expected although three have names of their own; the rest read
    // "unbelegt".
    EXPECT_EQ(FileText(offline / "OFFLINE.TXT"),
              "[OFFLINE_TEXT]\n   Text1=Pumpe\n   Text2=Vorlauf\n   Text3=Ruecklauf\n   Text4=unbelegt\n"
              "   Text5=unbelegt\n   Text6=unbelegt\n   Text7=unbelegt\n   Text8=unbelegt\n");
    // Only selected lines are looked for, so further text in the listing does not fail the test.
    const std::string listing = FileText(root_ / "Projekte" / "Anlage1" / "Scrivora" / "Kessel.OLT");
    for (const char* line :
         {"Current device in tree : Anlage1\n", "Scrivora project       : Kessel\n",
          "name of archive logger : 'Kessel-Log' at address : E0019F64h\n", "nActualIndex           : 25\n",
          "channel : 1 'Vorlauf'\n", "count of real elements : 25\n"})
        EXPECT_NE(listing.find(line), std::string::npos) << line;

    // The archives were stopped for the read-out and started again: the
    // archive's run byte written 1, then 0.
    EXPECT_EQ(Tellmar_ClearDataPoint(h), 1);
    // The simulator is another process, so the log is polled until the final zero shows up;
    // reading it at once could miss the restart.
    EXPECT_TRUE(WaitFor([&] { return FileText(writes).find("E0019F64 00") != std::string::npos; }));
    std::istringstream lines(FileText(writes));
    std::vector<std::string> runs;
    // Keeps the writes to this address in module 3. The address has eight digits and a space
    // follows, so the two digits of the byte start nine characters on.
    for (std::string line; std::getline(lines, line);)
        if (line.find(" M 3 E0019F64 ") != std::string::npos) runs.push_back(line.substr(line.find("E0019F64") + 9, 2));
    // Stops the test here if there are fewer than two, because runs[1] is read next. Later writes
    // are not checked.
    ASSERT_GE(runs.size(), 2u);
    EXPECT_EQ(runs[0], "01");
    EXPECT_EQ(runs[1], "00");
}

// The archives of both radio kinds, read over the bus through tellmar: a
// first-kind controller's ring from its clock, a second-kind device's
// sensor row from its used slots.
TEST_F(ArchiveRoad, RadioArchivesAreReadOverTheBus) {
    std::string ring;
    Bytes archive(400);
    for (size_t i = 0; i < archive.size(); ++i) {
        // Cut to a byte, the pattern repeats only after 256 slots, so neighbouring slots differ
        // and a read-out shifted by one slot is noticed. Slot 37 holds 259 - 256 = 3.
        archive[i] = uint8_t(i * 7);
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02X", archive[i]);
        ring += hex;
    }
    // The archive of hundredths past 13 address bits: slot n holds (n % 300) × 100.
    std::string hundredths;
    for (size_t n = 0; n < 400; ++n) {
        char hex[5];
        // The remainder keeps the largest value at 29900, or 74CC, which fits a signed 16-bit
        // number. Slot 300 starts again at 0000.
        std::snprintf(hex, sizeof hex, "%04X", unsigned(n % 300 * 100));
        hundredths += hex;
    }
    // 128 digits stand for 64 bytes, or 512 slot bits, all set. In bank A the first eight digits
    // are replaced by FFFFFFFC, whose two lowest bits are clear: a clear bit marks a used slot.
    const std::string unused(128, 'F');
    ASSERT_TRUE(road_.StartSimulator(
        {"--nodes", "M3", "--radio", "R5,E7", "--radio-mem",
         "R5:1014=00000FA0", // minute 4000: the first slot is 1
         "--radio-mem", "R5:10C0=" + ring, "--radio-mem", "R5:2060=" + hundredths, "--radio-mem", "R5:2CE0=" + ring,
         // bank A: slots 0 and 1 hold data; bank B: none
         "--radio-mem", "E7:10000=FFFFFFFC" + unused.substr(8), "--radio-mem", "E7:1010000=" + unused, "--radio-mem",
         "E7:10080=000003E8", "--radio-mem", "E7:100C9=000B", "--radio-mem", "E7:10100=000003F2", "--radio-mem",
         "E7:10149=FFEA"}))
        << road_.Simulator().Err();
    ASSERT_TRUE(road_.StartServer()) << road_.Server().Err();
    ASSERT_EQ(Tellmar_Init(), 1);
    ASSERT_EQ(Tellmar_SetDriverParameter(kDriver, kSlot, kSlotParameter), 1) << Tellmar_GetLastError();

    constexpr uint8_t kRadioArchive = 5;
    const DATABUFFER4 zero{};
    // The handle has a default, so the entries give three fields and the loop below fills in the
    // fourth. The file numbers agree with the addresses: from 0x10C0 to 0x2060 are 4000 bytes, ten
    // rings of 400, and from there to 0x2CE0 are 3200 bytes, four of 800. For E7 the number is the
    // address itself, 0x200 being 512.
    struct {
        const char* node;
        uint32_t address;
        const char* file;
        uint32_t handle = 0;
    } points[] = {{"R5", 0x10C0, "0R5000.OFF"},
                  {"R5", 0x2060, "0R5010.OFF"},
                  {"R5", 0x2CE0, "0R5014.OFF"},
                  {"E7", 0x200, "0E7512.OFF"}};
    // All points are active before the first wait, so the server has the four read-outs to do side
    // by side. The reference is needed to keep each handle.
    for (auto& pt : points) {
        pt.handle = Tellmar_RegisterDataPointDirect(kDriver, kSlot, "wrex_QZ1", pt.node, "", kRadioArchive, pt.address,
                                                    1, 255, 255, zero, zero, zero, zero, kChar, kChar, 200, zero);
        ASSERT_NE(pt.handle, 0u) << Tellmar_GetLastError();
        ASSERT_EQ(Tellmar_SetPollTime(pt.handle, 600000), 1); // one read-out
        ASSERT_EQ(Tellmar_ActivateDataPoint(pt.handle, 1), 1);
    }
    const fs::path offline = root_ / "offline";
    for (const auto& pt : points) {
        SCOPED_TRACE(pt.node);
        char value[200] = {};
        int32_t count = 0;
        ASSERT_TRUE(WaitFor(
            [&] {
                uint32_t stamp = 0;
                return Tellmar_ReadDataPointTimestamp(pt.handle, value, &stamp, &count) == 1 && count > 0;
            },
            30s))
            << road_.Server().Err();
        EXPECT_EQ(std::string(value, strnlen(value, sizeof value)), (offline / pt.file).string());
    }
    for (const char* name : {"0R5000.OFF", "0R5014.OFF"}) {
        const Bytes r = FileBytes(offline / name);
        ASSERT_EQ(r.size(), 40u + 400) << name;
        // The file starts with slot 1, as the clock set above demands, and wraps at the end: value
        // 0 comes from slot 1 and value 399 from slot 0.
        for (size_t n = 0; n < 400; ++n) ASSERT_EQ(r[40 + n], archive[(1 + n) % 400]) << name << " " << n;
    }
    const Bytes h = FileBytes(offline / "0R5010.OFF");
    ASSERT_EQ(h.size(), 40u + 800);
    // The file holds whole units, so the factor of 100 is gone. The slot wraps at 400 before its
    // content wraps at 300: value 298 comes from slot 299 and is 299, while value 299 comes from
    // slot 300 and is 0.
    for (size_t n = 0; n < 400; ++n) ASSERT_EQ(h[40 + 2 * n] | h[41 + 2 * n] << 8, int((1 + n) % 400 % 300)) << n;
    const Bytes e = FileBytes(offline / "0E7512.OFF");
    // Two values of two bytes: the unused slots of the row leave nothing in the file.
    ASSERT_EQ(e.size(), 40u + 4);
    // The device memory has the high byte first and the file the low byte: 000B, or 11, becomes 0B
    // 00, and FFEA, or -22, becomes EA FF.
    EXPECT_EQ(Bytes(e.begin() + 40, e.end()), (Bytes{0x0B, 0x00, 0xEA, 0xFF}));
}

} // namespace
