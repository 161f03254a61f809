// The graphical program of modules below firmware 1.30 / 1.24 over the
// runtime's protocol 2, against the simulator's block service: the program
// load with its load header and progress, and the attribute-file transfer.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dl_fixture.h"
#include "request_gaps.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Drives the program load and the attribute-file fetch through their entry functions and compares
// what the simulated module, the progress hook and the disk hold afterwards. A test sets up module
// 1 in a given firmware and state, fills one data point with a path and a request text, makes the
// call, and then reads the simulator's runtime, its recorded frames and the shown messages. The
// data point keeps raw pointers into buffers owned by the fixture, so these must be filled before
// the call and live through it. The attribute tests build on the load fixture and add a project
// folder found through settings.
const fs::path kFixtures = fs::path(TANDRIX_FIXTURES_DIR) / "att";
// Protocol 1.0 with three modules: the program goes to module 1.
constexpr const char* kNetwork = "125KBAUD|1,11BIT,200,240,3";

using drvx_test::FileBytes;

// Appends the low n bytes of v, lowest first, and drops the higher ones; n may be at most 4. For
// example 4096 in two bytes becomes 00 10.
void PutLe(Bytes& b, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// A program file: 12-byte name, record count, records (address, length, data, 4 skipped bytes).
struct Record {
    uint32_t address;
    Bytes data;
};
// The head takes 14 bytes (blank-padded name and count), and each record adds 10 bytes to its
// data. One record of 8 bytes therefore gives a 32-byte file, and tests that cut or patch a file
// rely on these offsets.
Bytes ProgramFile(const std::vector<Record>& records) {
    Bytes f(12, ' ');
    memcpy(f.data(), "Kessel", 6);
    PutLe(f, uint32_t(records.size()), 2);
    for (const Record& r : records) {
        PutLe(f, r.address, 4);
        PutLe(f, uint32_t(r.data.size()), 2);
        f.insert(f.end(), r.data.begin(), r.data.end());
        // A conspicuous filler: if the load took these four bytes for data, the stored byte counts
        // and contents checked below would no longer match.
        PutLe(f, 0xEEEEEEEE, 4);
    }
    return f;
}

class ScrivoraLoad : public dl_test::DownloadTest {
protected:
    void SetUp() override {
        DownloadTest::SetUp();
        // The hook captures the fixture, and it checks the window and message numbers on each
        // call. A request text that asks for progress must therefore begin with "7,1234".
        drvx::SetProgramProgressHook([this](DWORD value, DWORD window, DWORD message) {
            EXPECT_EQ(window, 7u);
            EXPECT_EQ(message, 1234u);
            progress_.push_back(value);
            // Returning 0 tells the load to stop, and 1 lets it go on.
            return value == cancelAt_ ? 0 : 1;
        });
    }
    void TearDown() override {
        // Removed before the fixture goes, since a later call would reach through a dangling
        // pointer.
        drvx::SetProgramProgressHook(nullptr);
        DownloadTest::TearDown();
    }
    // Module 1 of processor type `type` and firmware `fw` running the graphical runtime.
    S_DRIVERSLOT* Module(uint8_t type, uint8_t fw) {
        S_DRIVERSLOT* c = Slot(1, {type, fw, 120, 0}, 0x10000, kNetwork);
        sim_.EnableProgramRuntime(1);
        sim_.Runtime(1)->state = 1;
        return c;
    }
    // A load request: the program file's path and "<window>,<message>,<load text>".
    BOOL Load(S_DRIVERSLOT* c, const Bytes& program, const std::string& read) {
        const std::string path = Dir() + "/Kessel.MVL";
        dl_test::WriteBytes(path, program);
        Point(path, read);
        return Scrivora_LoadProg(c, "CAN_0", node_.c_str(), &dp_);
    }
    // Both buffers are zeroed first, so the copied texts end in a NUL as long as each is shorter
    // than 512 bytes. The pointers are set anew after assign, which may move the storage. The
    // program path travels in the write buffer and the request text in the read buffer.
    void Point(const std::string& path, const std::string& read) {
        point_.assign(512, 0);
        write_.assign(512, 0);
        memcpy(point_.data(), read.data(), read.size());
        memcpy(write_.data(), path.data(), path.size());
        dp_.DataBufferRead = point_.data();
        dp_.DataBufferWrite = write_.data();
        dp_.SizeDataBuffer = 512;
        dp_.Send = 1;
    }
    // Searches everything recorded since the frames were last cleared, so a match may come from
    // any earlier step of the same test. The length is compared before the data bytes are read.
    bool VoltageTelegram(uint8_t code) const {
        for (const auto& f : sim_.Frames())
            if (!f.out && f.frame.len == 6 && f.frame.data[1] == 23 && f.frame.data[2] == code) return true;
        return false;
    }
    std::vector<DWORD> progress_;
    // Above every progress value the tests expect, so nothing is cancelled unless a test lowers
    // it.
    DWORD cancelAt_ = 1000;
    S_DATAPOINT dp_{};
    Bytes point_, write_;
};

TEST_F(ScrivoraLoad, SendsTheRecordsInPiecesThenTheHeaderAndStartsTheProgram) {
    S_DRIVERSLOT* c = Module(2, 122);
    const Bytes big = dl_test::RandomBytes(1000, 4);
    // The file is 14 + 1010 + 3 × 11 = 1057 bytes long. The first record needs two pieces, 900 and
    // 100 bytes, while the one-byte records lie 16 addresses apart, so each must be stored at its
    // own address.
    const Bytes file = ProgramFile({{0x12000, big}, {0x20000, {0xA1}}, {0x20010, {0xA2}}, {0x20020, {0xA3}}});
    EXPECT_EQ(Load(c, file, "7,1234,Kessel   15.12.26 10:20:30 123456 7==>4096"), 1);

    const auto* r = sim_.Runtime(1);
    ASSERT_EQ(r->program.size(), 1003u);
    for (size_t i = 0; i < big.size(); ++i) ASSERT_EQ(r->program.at(0x12000 + uint32_t(i)), big[i]) << i;
    EXPECT_EQ(r->program.at(0x20000), 0xA1);
    EXPECT_EQ(r->program.at(0x20020), 0xA3);
    // After the leading 5 comes the number behind "==>": 4096 is 0x1000, stored as 00 10 00 00.
    // Then follow the tag, the name in eight characters, the date and time as single bytes, and
    // below them the last two numbers of the text, 28 bytes in all.
    Bytes header{5,   0x00, 0x10, 0,   0,   'K', 'O', 'V', ':', 'K', 'e', 's',
                 's', 'e',  'l',  ' ', ' ', 15,  12,  26,  10,  20,  30};
    PutLe(header, 123456, 4);
    header.push_back(7);
    EXPECT_EQ(r->loadHeader, header);
    EXPECT_EQ(r->state, 1); // started
    // From firmware 1.22 the other modules get the voltage, and lose it at the end.
    EXPECT_TRUE(VoltageTelegram(5));
    EXPECT_TRUE(VoltageTelegram(6));

    // 12 + bytes read × 73 / file length after each piece: heads, data and tails count.
    const size_t length = file.size();
    std::vector<DWORD> expected{1, 4, 5, 6, 7, 8, 9, 10, 11};
    // 906 × 73 / 1057 is 62 in whole numbers, so the first piece gives 74; after the second, 1006
    // bytes give 81.
    expected.push_back(DWORD(12 + (6 + 900) * 73 / length));
    expected.push_back(DWORD(12 + (6 + 1000) * 73 / length));
    // Each round adds the previous tail, a record head and one data byte: 1017, 1028 and 1039
    // bytes read give 82, 82 and 83. The limit leaves out the 14-byte file head, which the count
    // of bytes read does not include. The repeated 82 is why duplicates are removed below.
    for (size_t read = 6 + 1000 + 4 + 6 + 1; read < length - 14; read += 4 + 6 + 1)
        expected.push_back(DWORD(12 + read * 73 / length));
    for (DWORD p : {84, 88, 89, 90, 91, 92, 93, 94, 95, 96, 99}) expected.push_back(p);
    // The window gets a value only when it changed.
    expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
    EXPECT_EQ(progress_, expected);
}

// Old 80515 modules: the address grows as a big-endian 16-bit number, and the
// length in the header has its two low bytes swapped.
TEST_F(ScrivoraLoad, AddressAndLengthOfOldModules) {
    S_DRIVERSLOT* c = Module(3, 120);
    // One byte more than a 900-byte piece, so the last byte travels alone under an address the
    // driver had to advance itself.
    const Bytes data = dl_test::RandomBytes(901, 6);
    EXPECT_EQ(Load(c, ProgramFile({{0x00001240, data}}), "7,1234,Kessel   15.12.26 10:20:30 1 2==>4660"), 1);
    const auto* r = sim_.Runtime(1);
    // The simulator takes the address bytes as a little-endian number.
    EXPECT_EQ(r->program.at(0x00001240), data[0]);
    EXPECT_EQ(r->program.at(0x00009643), data[900]); // bytes 40 12 + 900 = 43 96
    ASSERT_EQ(r->loadHeader.size(), 28u);
    // 4660 is 0x1234 and would normally be stored as 34 12; here the two bytes stand the other way
    // round.
    EXPECT_EQ(Bytes(r->loadHeader.begin() + 1, r->loadHeader.begin() + 5), (Bytes{0x12, 0x34, 0, 0}));
    EXPECT_FALSE(VoltageTelegram(5)); // below firmware 1.22
}

TEST_F(ScrivoraLoad, ReadBufferDecidesProgressAndHeader) {
    // The window and message numbers alone switch progress on, while the header also needs a
    // number other than 0 behind "==>". A date is not needed for it, as the last row shows, and
    // the program is loaded in every row.
    struct Case {
        const char* read;
        bool progress;
        bool header;
    } cases[] = {
        {"", false, false},
        {"7,1234", true, false},
        {"7,1234,Kessel   15.12.26 10:20:30 1 2", true, false},
        {"7,1234,Kessel   15.12.26 10:20:30 1 2==>0", true, false},
        {"7,1234,Kessel==>12", true, true},
    };
    for (const Case& k : cases) {
        // Without this, values from an earlier round would satisfy the progress check of a later
        // one.
        progress_.clear();
        S_DRIVERSLOT* c = Module(2, 120);
        EXPECT_EQ(Load(c, ProgramFile({{0x12000, Bytes(8, 0x11)}}), k.read), 1) << k.read;
        EXPECT_EQ(!progress_.empty(), k.progress) << k.read;
        EXPECT_EQ(!sim_.Runtime(1)->loadHeader.empty(), k.header) << k.read;
        EXPECT_EQ(sim_.Runtime(1)->program.size(), 8u) << k.read;
        drvx::ResetFrame();
    }
}

TEST_F(ScrivoraLoad, EndsEarlyOrLate) {
    // The window answers 0 at the step before the records: nothing is loaded.
    S_DRIVERSLOT* c = Module(2, 120);
    cancelAt_ = 11;
    EXPECT_EQ(Load(c, ProgramFile({{0x12000, Bytes(8, 0x11)}}), "7,1234,Kessel==>12"), 0);
    EXPECT_TRUE(sim_.Runtime(1)->program.empty());
    EXPECT_EQ(progress_.back(), 11u);
    drvx::ResetFrame();

    // A module that stays in state 6 still ends the load with 1 after 15 s.
    cancelAt_ = 1000;
    progress_.clear();
    c = Module(2, 120);
    sim_.SetRuntimeStuckIn6(1, true);
    const DWORD start = tdx::TickCount();
    EXPECT_EQ(Load(c, ProgramFile({{0x12000, Bytes(8, 0x11)}}), "7,1234,Kessel==>12"), 1);
    EXPECT_GE(tdx::TickCount() - start, 15000u);
    EXPECT_EQ(sim_.Runtime(1)->state, 6);
    // An ordinary load goes from 96 straight to 99; the values 97 and 98 show up here while the
    // module stays in state 6.
    EXPECT_EQ(std::vector<DWORD>(progress_.end() - 4, progress_.end()), (std::vector<DWORD>{96, 97, 98, 99}));
}

// A file that is no program is refused by name before the first telegram:
// the module stays in its state and no transfer begins.
TEST_F(ScrivoraLoad, BadFilesAreRefusedByNameBeforeTheModuleHearsOfThem) {
    Bytes past = ProgramFile({{0x12000, Bytes(8, 0x11)}});
    past.resize(past.size() - 2); // the last record's tail is cut
    Bytes counted = ProgramFile({{0x12000, Bytes(8, 0x11)}});
    // Offset 12, right behind the name, is the low byte of the record count.
    counted[12] = 2; // two records named, one there
    Bytes huge = ProgramFile({{0x12000, Bytes(8, 0x11)}});
    // The head and the first record stay valid, so only the size can be the reason for the
    // refusal.
    huge.resize(0x20000, 0x5A);
    enum Kind { kFile, kFifo, kMissing };
    struct Case {
        const char* name;
        Kind kind;
        Bytes file;
        int message;
        const char* why;
    } cases[] = {
        {"empty", kFile, {}, 10119, "0 bytes"},
        {"head only", kFile, Bytes(10, 0), 10119, "no program head"},
        {"no records", kFile, ProgramFile({}), 10119, "no program record"},
        {"tail cut", kFile, past, 10119, "record 1 of 1 runs past"},
        {"count too high", kFile, counted, 10119, "record 2 of 2 runs past"},
        {"128 KB", kFile, huge, 10210, "131072 bytes"},
        {"fifo", kFifo, {}, 10204, "not a regular file"},
        {"missing", kMissing, {}, 10204, "No such file"},
    };
    const std::string path = Dir() + "/Kessel.MVL";
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        S_DRIVERSLOT* c = Module(2, 120);
        // Differs from the state 1 that Module sets and a finished load leaves, so a change by the
        // driver would show.
        sim_.Runtime(1)->state = 5;
        messages_.clear();
        texts_.clear();
        // The previous round's file must go: mkfifo fails on an existing path, and the missing
        // case needs the path free.
        fs::remove(path);
        if (k.kind == kFile) dl_test::WriteBytes(path, k.file);
        if (k.kind == kFifo) {
            // Opening a FIFO for plain reading blocks until a writer comes, so a driver that did
            // this before checking the file type would hang the test.
            ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        }
        Point(path, "7,1234,Kessel==>12");
        sim_.ClearFrames();
        EXPECT_EQ(Scrivora_LoadProg(c, "CAN_0", node_.c_str(), &dp_), 0);
        EXPECT_TRUE(sim_.Frames().empty());
        EXPECT_EQ(sim_.Runtime(1)->state, 5);
        EXPECT_TRUE(sim_.Runtime(1)->program.empty());
        EXPECT_TRUE(sim_.Runtime(1)->loadHeader.empty());
        // Exactly one message is expected; the assertion ends the test here otherwise, before the
        // first text is read.
        ASSERT_EQ(messages_, std::vector<int>{k.message});
        EXPECT_NE(texts_[0].find(path), std::string::npos) << texts_[0];
        EXPECT_NE(texts_[0].find(k.why), std::string::npos) << texts_[0];
        drvx::ResetFrame();
    }
}

// Through the slot cycle: only a load that worked shows the client success.
TEST_F(ScrivoraLoad, TheCycleClearsSendOnlyAfterALoad) {
    Module(2, 120);
    Harness h{"CAN_0"};
    Restart(h, "M1");
    const std::string good = Dir() + "/Kessel.MVL", missing = Dir() + "/missing.MVL";
    dl_test::WriteBytes(good, ProgramFile({{0x12000, Bytes(8, 0x11)}}));
    // The good file comes first, and the 8 bytes checked at the end show that the failed second
    // load left its program in place.
    for (const std::string& path : {good, missing}) {
        S_DATAPOINT* dp = h.AddPoint("M1", ADRESSMODE_SCRIVORA_DIRECT, 1, DATATYPE_N_BYTES + 256);
        memcpy(dp->DataBufferWrite, path.c_str(), path.size() + 1);
        dp->Send = 1;
        Cycle(h, {dp});
        EXPECT_EQ(dp->Send, path == good ? 0 : 1) << path;
    }
    EXPECT_EQ(sim_.Runtime(1)->program.size(), 8u);
}

// The attribute file of modules from firmware 1.01 to 1.29, over protocol 2.
class AttributeTransfer : public ScrivoraLoad {
protected:
    // The three settings together lead to Projekte/Anlage1/Scrivora/Kessel.ATT under the test
    // folder. The base set-up runs first, and the project starts with LE4.ATT in each test.
    void SetUp() override {
        ScrivoraLoad::SetUp();
        const char* key = "SOFTWARE\\Tandrix\\ScrivoraII";
        settings_.Set(key, tdx::RegValue::String("ProjectPath", Dir() + "/Projekte"));
        settings_.Set(key, tdx::RegValue::String("CurrentDevice", "Anlage1"));
        settings_.Set(key, tdx::RegValue::String("ScrivoraProject", "Kessel"));
        folder_ = fs::path(Dir()) / "Projekte/Anlage1/Scrivora";
        fs::create_directories(folder_);
        fs::copy_file(kFixtures / "LE4.ATT", folder_ / "Kessel.ATT");
    }
    // Module 1 (processor type 2) with firmware `fw`, its runtime holding `fixture` in state 1.
    S_DRIVERSLOT* Module(uint8_t fw, const char* fixture) {
        S_DRIVERSLOT* c = Slot(1, {2, fw, 120, 0}, 0x10000, kNetwork);
        EXPECT_TRUE(sim_.LoadRuntime(1, FileBytes(kFixtures / fixture)));
        sim_.Runtime(1)->state = 1;
        return c;
    }
    // Puts known old contents into the destination and the .DLI file first, so a test can tell
    // replaced, deleted and untouched files apart. Unlike a program load, the path goes into the
    // read buffer and Receive marks the request.
    BOOL Fetch(S_DRIVERSLOT* c) {
        std::ofstream(destination_) << "stale";
        std::ofstream(folder_ / "Kessel.DLI") << "old";
        point_.assign(256, 0);
        const std::string path = destination_.string();
        memcpy(point_.data(), path.data(), path.size());
        dp_.DataBufferRead = point_.data();
        dp_.SizeDataBuffer = 256;
        dp_.Receive = 1;
        return Att_CheckFileTransfer(c, "CAN_0", node_.c_str(), &dp_);
    }
    // Counts frames whose second byte is 0xB4; the length test comes first so that shorter frames
    // are not read past their data.
    size_t BlockServiceFrames() const {
        size_t n = 0;
        for (const auto& f : sim_.Frames()) n += !f.out && f.frame.len >= 2 && f.frame.data[1] == 0xB4;
        return n;
    }
    fs::path folder_;
    fs::path destination_ = fs::path(settings_.Dir()) / "fetched.att";
};

TEST_F(AttributeTransfer, FetchesTheFileOverProtocol2) {
    struct Case {
        uint8_t fw;
        const char* module;
        const char* projectAfter; // from 1.24 the project gets the module's file
    } cases[] = {
        {101, "BE4.ATT", "LE4.ATT"},
        {123, "LE2.ATT", "LE4.ATT"},
        {124, "LE2.ATT", "LE2.ATT"},
        {129, "VARU32.ATT", "LE4.ATT"},
    };
    for (const Case& k : cases) {
        sim_.ClearFrames();
        // An earlier round may have replaced the project file, and copy_file without options fails
        // when the target exists, hence the removal before the copy.
        fs::remove(folder_ / "Kessel.ATT");
        fs::copy_file(kFixtures / "LE4.ATT", folder_ / "Kessel.ATT");
        S_DRIVERSLOT* c = Module(k.fw, k.module);
        EXPECT_EQ(Fetch(c), 1) << k.module;
        EXPECT_EQ(dp_.Receive, 0) << k.module;
        EXPECT_EQ(FileBytes(destination_), FileBytes(kFixtures / k.module));
        EXPECT_EQ(FileBytes(folder_ / "Kessel.ATT"), FileBytes(kFixtures / k.projectAfter)) << k.module;
        EXPECT_FALSE(fs::exists(folder_ / "Kessel.DLI")) << k.module;
        EXPECT_EQ(sim_.Runtime(1)->state, 1) << k.module; // restored
        EXPECT_TRUE(VoltageTelegram(5)) << k.module;
        EXPECT_TRUE(VoltageTelegram(6)) << k.module;
        drvx::ResetFrame();
    }
}

TEST_F(AttributeTransfer, FromFirmware124AMatchingProjectFileIsCopied) {
    S_DRIVERSLOT* c = Module(124, "LE4.ATT");
    EXPECT_EQ(Fetch(c), 1);
    EXPECT_EQ(dp_.Receive, 0);
    // Module and project hold the same LE4.ATT, so the result must come from disk without a single
    // block request.
    EXPECT_EQ(BlockServiceFrames(), 0u);
    EXPECT_EQ(FileBytes(destination_), FileBytes(kFixtures / "LE4.ATT"));
}

TEST_F(AttributeTransfer, UploadPiecesGoOutAMillisecondApartAtTheEarliest) {
    // An answer within the millisecond: the pause makes up the rest; a slower answer needs none.
    struct Case {
        uint32_t lateMs, gap;
    } cases[] = {{0, 1}, {3, 3}};
    for (const Case& k : cases) {
        sim_.ClearFrames();
        S_DRIVERSLOT* c = Module(123, "LE2.ATT");
        sim_.SetFault(1, devsim::Fault::Late, k.lateMs);
        EXPECT_EQ(Fetch(c), 1) << k.lateMs;
        // Ticks between neighbouring piece requests (a block select between them starts anew).
        const std::vector<uint32_t> gaps = drvx_test::RequestGaps(sim_, 0xB4);
        // Makes sure that enough pieces were measured, and that the minimum and maximum below are
        // not taken from an empty list.
        ASSERT_GT(gaps.size(), 20u) << k.lateMs;
        EXPECT_EQ(*std::min_element(gaps.begin(), gaps.end()), k.gap) << k.lateMs;
        // With the minimum equal as well, every gap has exactly this length: a 3 ms answer gives
        // 3, not 3 plus a further pause.
        EXPECT_EQ(*std::max_element(gaps.begin(), gaps.end()), k.gap) << k.lateMs;
        drvx::ResetFrame();
    }
}

TEST_F(AttributeTransfer, RefusalsAndFailuresStoreNothing) {
    struct Case {
        const char* what;
        int message;
    } cases[] = {{"protocol 2.x", 10043}, {"empty answer", 10188}, {"no module", 10231}};
    for (const Case& k : cases) {
        messages_.clear();
        S_DRIVERSLOT* c = Module(120, "LE4.ATT");
        if (k.message == 10043) c->ConfiguredProtocol = 20;
        if (k.message == 10188) sim_.Runtime(1)->attribute.clear();
        if (k.message == 10231) {
            // Slot and node name now point to module 2, while the simulated runtime was set up for
            // module 1. node_ keeps this value, so this case has to come last.
            c->Modul = 2;
            node_ = "M2";
        }
        EXPECT_EQ(Fetch(c), 0) << k.what;
        EXPECT_TRUE(Shown(k.message)) << k.what;
        EXPECT_EQ(dp_.Receive, 1) << k.what;
        // Fetch wrote "stale" there beforehand, so a failed transfer must also remove the old
        // destination file.
        EXPECT_FALSE(fs::exists(destination_)) << k.what;
        EXPECT_EQ(sim_.Runtime(1)->state, 1) << k.what;
        drvx::ResetFrame();
    }
}

} // namespace
