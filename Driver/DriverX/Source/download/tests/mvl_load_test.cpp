// The graphical program's image load against the simulator's runtime: the
// program block and its header, parameters in module RAM and their save,
// the project files, and the refusals.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <platform/byteorder.h>

#include "dl_fixture.h"
#include "driverx/att_check.h"
#include "driverx/files/att_file.h"
#include "driverx/files/hex_record.h"
#include "driverx/files/mvl_file.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

const fs::path kFixtures = fs::path(TANDRIX_FIXTURES_DIR) / "att";
constexpr uint32_t kBase = 0x40000;

using drvx_test::FileBytes;

void PutLe(Bytes& b, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// LE4.ATT: program at 0x60000 (0x10000 bytes), header at 0x6FF00; signals
// B at 0x8000 (16 bits), PW at 0x8100 (4), PL at 0x8200 (4), PT at 0x8300 (2 × 18).
const Bytes kProgram = dl_test::RandomBytes(64, 21);
Bytes ProgramFile(size_t padTo = 0, uint32_t parameterAt = 0x8000) {
    Bytes f(12, ' ');
    memcpy(f.data(), "Kessel", 6);
    struct Rec {
        uint32_t address;
        Bytes data;
    };
    Bytes text(20, 0);
    memcpy(text.data(), "Hallo Welt", 10);
    std::vector<Rec> recs = {{0x60000, kProgram},
                             {parameterAt, {1, 0, 1, 1}},
                             {0x8102, {0xD2, 0x04, 0xFB, 0xFF}}, // PW001 = 1234, PW002 = -5
                             {0x8204, {0xA0, 0x86, 0x01, 0x00}}, // PL001 = 100000
                             {0x8312, text}};                    // PT001
    PutLe(f, uint32_t(recs.size()), 2);
    for (const Rec& r : recs) {
        PutLe(f, r.address, 4);
        PutLe(f, uint32_t(r.data.size()), 2);
        f.insert(f.end(), r.data.begin(), r.data.end());
        PutLe(f, 0, 4);
    }
    if (f.size() < padTo) f.resize(padTo, 0);
    return f;
}

class MvlLoad : public dl_test::DownloadTest {
protected:
    void SetUp() override {
        DownloadTest::SetUp();
        ctx_ = Slot(1, {0x01, 130, 120, 0}, kBase);
        ASSERT_TRUE(sim_.LoadRuntime(1, FileBytes(kFixtures / "LE4.ATT")));
        folder_ = fs::path(Dir()) / "prog";
        fs::create_directories(folder_);
        fs::copy_file(kFixtures / "LE4.ATT", folder_ / "Kessel.ATT");
    }
    void Registry(const std::string& project) {
        const char* key = "SOFTWARE\\Tandrix\\ScrivoraII";
        settings_.Set(key, tdx::RegValue::String("ProjectPath", Dir() + "/Projekte"));
        settings_.Set(key, tdx::RegValue::String("CurrentDevice", "Anlage1"));
        settings_.Set(key, tdx::RegValue::String("ScrivoraProject", project));
        project_ = fs::path(Dir()) / "Projekte/Anlage1/Scrivora";
        fs::create_directories(project_);
        fs::copy_file(kFixtures / "LE4.ATT", project_ / (project + ".ATT"));
    }
    // The loader alone on the identified module, with the slot's image (left for the test to read).
    BOOL Load(const fs::path& path, const Bytes& file) {
        EXPECT_EQ(L7_Drv_GetModulInformation(ctx_, "CAN_0", "M1"), 1);
        fs::create_directories(path.parent_path());
        dl_test::WriteBytes(path.string(), file);
        EXPECT_EQ(Download_AllocImage(ctx_), 1);
        return DownloadLoadMvlFile(ctx_, path.c_str());
    }
    void TearDown() override {
        Download_FreeImage(ctx_);
        DownloadTest::TearDown();
    }
    const BYTE* Image(uint32_t address) { return drvx::DownloadImage(ctx_)->Data() + address; }
    Bytes Module(uint32_t address, size_t n) { return sim_.ReadMemory(1, address, n); }
    fs::path Program() const { return folder_ / "Kessel.MVL"; }

    S_DRIVERSLOT* ctx_ = nullptr;
    fs::path folder_, project_;
};

TEST_F(MvlLoad, LocalProgramWithItsHeaderParametersAndFiles) {
    Registry("Kessel");
    const Bytes file = ProgramFile();
    ASSERT_EQ(Load(Program(), file), 1);

    // Program block and header (local time pinned at 14.12.2026 20:15:30).
    EXPECT_EQ(Bytes(Image(0x60000), Image(0x60000) + 64), kProgram);
    const BYTE* h = Image(0x6FF00);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(h), 12), std::string("Kov:KESSEL\0\0", 12));
    EXPECT_EQ(Bytes(h + 12, h + 18), (Bytes{14, 12, 26, 20, 15, 30}));
    EXPECT_EQ(tdx::GetLe32(h + 18), file.size());
    // The CRC covers the program block's first I1 - 42 bytes, the header in place but its CRC not yet.
    Bytes block(Image(0x60000), Image(0x60000) + 0x10000);
    std::fill(block.begin() + 0xFF16, block.begin() + 0xFF1A, 0xFF);
    EXPECT_EQ(tdx::GetLe32(h + 22), drvx::files::Att_Crc16(block.data(), 0x10000 - 42));
    EXPECT_EQ(drvx::DownloadImage(ctx_)->Low(6), 0);
    EXPECT_EQ(drvx::DownloadImage(ctx_)->High(6), 0xFFFF); // I1 = 0x10000: the whole block

    // Parameters in module RAM, and the save handshake.
    EXPECT_EQ(Module(0x8000, 4), (Bytes{1, 0, 1, 1}));
    EXPECT_EQ(Module(0x8102, 4), (Bytes{0xD2, 0x04, 0xFB, 0xFF}));
    EXPECT_EQ(Module(0x8204, 4), (Bytes{0xA0, 0x86, 0x01, 0x00}));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(Module(0x8312, 18).data())),
              "Hallo Welt"); // 18 of the record's 20 bytes
    EXPECT_EQ(Module(kBase + 576, 1), Bytes{4});
    EXPECT_EQ(Module(kBase + 593, 1), Bytes{0});
    EXPECT_EQ(tdx::GetLe32(Module(kBase + 1084 + 8, 4).data()), 1u);

    // Kernel stamp at the parameter block, offset I5.
    const uint32_t i5 = tdx::GetLe32(Module(kBase + 150, 4).data());
    const BYTE* stamp = Image(0x70000 + i5);
    EXPECT_EQ(tdx::GetLe32(stamp), drvx::files::Att_Crc16(Image(0x70000), i5));
    EXPECT_EQ(tdx::GetLe32(stamp + 4), drvx::files::Att_Crc16(Image(0x60000), 0x10000));
    EXPECT_EQ(stamp[8], 0);
    EXPECT_EQ(strlen(reinterpret_cast<const char*>(stamp + 9)), 23u);
    uint16_t sums[3];
    ASSERT_EQ(
        Att_DumpFile(&sums[0], &sums[1], &sums[2], "", (kFixtures / "LE4.ATT").c_str(), (Dir() + "/le4.lst").c_str()),
        1);
    EXPECT_EQ(tdx::GetLe16(stamp + 33), sums[0]);
    EXPECT_EQ(tdx::GetLe16(stamp + 35), sums[1]);
    EXPECT_EQ(tdx::GetLe16(stamp + 37), sums[2]);
    EXPECT_EQ(stamp[39], 1);

    // Files beside the program.
    const auto dli = FileBytes(folder_ / "Kessel.DLI");
    ASSERT_EQ(dli.size(), 28u);
    EXPECT_EQ(tdx::GetLe32(dli.data()), 0x60000u);
    EXPECT_EQ(tdx::GetLe32(dli.data() + 24), 0x6FF00u);
    EXPECT_TRUE(fs::exists(folder_ / "Kessel.LST"));
    EXPECT_FALSE(fs::exists(folder_ / "Kessel.BIN"));
    const std::string hex = dl_test::ReadFile((folder_ / "Kessel.HEX").string());
    EXPECT_EQ(hex.rfind(":0200000260009C\r\n", 0), 0u); // from the program block at 0x60000
    const std::string par = dl_test::ReadFile((folder_ / "Kessel.Par").string());
    const std::string dashes(58, '-');
    const std::string golden = dashes + "\nParameter Datei         = '" + (folder_ / "Kessel.Par").string() +
                               "'\n"
                               "Download von Projekt    = 'KESSEL  ' am 14.12.2026 20:15:30 " +
                               std::to_string(file.size()) +
                               " Bytes\n"
                               "Parameter Target Flash  = 00070000\n"
                               "Parameter Target RAM    = 00008000\n"
                               "Parameter Target Size   = " +
                               std::to_string(i5) +
                               " Bytes\n"
                               "Parameter vor Download  = 14.12.2026 20:15:30 #=0\n"
                               "Parameter nach Download = 14.12.2026 20:15:30 #=1\n" +
                               dashes + "\nNr.: PBx.0-7       PW         PL       PF PT\n" + dashes +
                               "\n"
                               "000: 1011---- ------ ---------- -------- --------\n"
                               "001: --------   1234     100000 -------- Hallo Welt\n"
                               "002: --------     -5 ---------- -------- --------\n";
    EXPECT_EQ(par, golden);
}

// The loader's module writes are confirmed writes: one block a try, each try
// waiting for the module's answer.
TEST_F(MvlLoad, ModuleWritesAreConfirmedOnceATry) {
    ASSERT_EQ(L7_Drv_GetModulInformation(ctx_, "CAN_0", "M1"), 1);
    auto module = drvx::Layer7Memory(ctx_, "CAN_0", "M1");
    ASSERT_EQ(module->UserwareBase(), kBase);
    auto writes = [&] {
        size_t n = 0;
        for (const auto& f : sim_.Frames())
            if (!f.out && f.frame.len == 8 && tdx::GetBe32(f.frame.data.data()) == (0xA0000000u | (kBase + 576))) ++n;
        return n;
    };
    const BYTE four = 4;
    struct Case {
        devsim::Fault fault;
        int tries;
        bool written;
        size_t sent;
    } cases[] = {{devsim::Fault::None, 10, true, 1},
                 {devsim::Fault::Silent, 10, false, 10},
                 {devsim::Fault::Silent, 5, false, 5}};
    for (const Case& c : cases) {
        sim_.SetFault(1, c.fault);
        sim_.ClearFrames();
        EXPECT_EQ(module->Write(kBase + 576, {&four, 1}, c.tries), c.written) << c.tries;
        EXPECT_EQ(writes(), c.sent) << int(c.fault) << " " << c.tries;
    }
}

TEST_F(MvlLoad, ProgramSizeLimit) {
    for (size_t size : {size_t(131071), size_t(131072)}) {
        messages_.clear();
        EXPECT_EQ(Load(Program(), ProgramFile(size)), size < 131072 ? 1 : 0) << size;
        EXPECT_EQ(Shown(10210), size == 131072) << size;
        Download_FreeImage(ctx_);
    }
}

TEST_F(MvlLoad, Refusals) {
    // The attribute file's header names the program at 0x60000 and its comment at 0x6FF00.
    struct Case {
        const char* what;
        int message;
        uint32_t i0 = 0x60000, i6 = 0x6FF00;
    } cases[] = {{"program begin differs", 10178, 0x50000},
                 {"comment differs", 10178, 0x60000, 0x6FF10},
                 {"parameter RAM differs", 10138},
                 {"parameter beyond", 10191}};
    for (const Case& k : cases) {
        messages_.clear();
        fs::remove(folder_ / "Kessel.DLI");
        Bytes dli(28, 0);
        tdx::PutLe32(dli.data(), k.i0);
        tdx::PutLe32(dli.data() + 4, 0x10000);
        tdx::PutLe32(dli.data() + 16, k.message == 10191 ? 0xFFFF0000 : 0x8000);
        tdx::PutLe32(dli.data() + 20, 0x100);
        tdx::PutLe32(dli.data() + 24, k.i6);
        dl_test::WriteBytes((folder_ / "Kessel.DLI").string(), dli);
        sim_.WriteMemory(1, kBase + 146, Bytes{0, uint8_t(k.message == 10138 ? 0x90 : 0x80), 0, 0});
        EXPECT_EQ(Load(Program(), ProgramFile()), 0) << k.what;
        EXPECT_EQ(messages_, std::vector<int>{k.message}) << k.what;
        Download_FreeImage(ctx_);
    }
}

// A program file that is none is refused by name before any telegram reaches
// the module and before the project's files are touched.
TEST_F(MvlLoad, BadProgramFilesAreRefusedByNameBeforeTheModule) {
    Bytes cut = ProgramFile();
    cut.resize(cut.size() - 30);
    struct Case {
        const char* name;
        bool fifo;
        Bytes file;
        int message;
        const char* why;
    } cases[] = {{"empty", false, {}, 10119, "0 bytes, no program head"},
                 {"record cut", false, cut, 10119, "record 5 of 5 runs past"},
                 {"fifo", true, {}, 10119, "not a regular file"},
                 {"128 KB", false, ProgramFile(131072), 10210, "131072 bytes"}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        messages_.clear();
        texts_.clear();
        fs::remove(Program());
        if (k.fifo) {
            ASSERT_EQ(mkfifo(Program().c_str(), 0600), 0);
        } else {
            dl_test::WriteBytes(Program().string(), k.file);
        }
        ASSERT_EQ(L7_Drv_GetModulInformation(ctx_, "CAN_0", "M1"), 1);
        ASSERT_EQ(Download_AllocImage(ctx_), 1);
        sim_.ClearFrames();
        EXPECT_EQ(DownloadLoadMvlFile(ctx_, Program().c_str()), 0);
        EXPECT_TRUE(sim_.Frames().empty());
        EXPECT_FALSE(fs::exists(folder_ / "Kessel.DLI"));
        ASSERT_EQ(messages_, std::vector<int>{k.message});
        EXPECT_NE(texts_[0].find(Program().string()), std::string::npos) << texts_[0];
        EXPECT_NE(texts_[0].find(k.why), std::string::npos) << texts_[0];
        Download_FreeImage(ctx_);
    }
}

TEST_F(MvlLoad, UnsavedParametersStillPrepareTheImage) {
    sim_.SetRuntimeSaveStuck(1, true);
    EXPECT_EQ(Load(Program(), ProgramFile()), 1);
    EXPECT_TRUE(Shown(10120));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(Image(0x6FF00)), 4), "Kov:");
}

// A parameter no signal covers, or beyond the module's count of its kind,
// is neither written nor reported.
TEST_F(MvlLoad, ParametersOutsideTheSignalsAreSkipped) {
    sim_.WriteMemory(1, kBase + 1030, Bytes{1, 0, 0, 0}); // one PB index only
    for (uint32_t at : {0x8008u, 0x9000u}) {
        EXPECT_EQ(Load(Program(), ProgramFile(0, at)), 1) << at;
        EXPECT_EQ(Module(at, 4), Bytes(4, 0)) << at;
        const std::string par = dl_test::ReadFile((folder_ / "Kessel.Par").string());
        EXPECT_EQ(par.find("1011"), std::string::npos) << par;
        EXPECT_EQ(par.find("000: "), std::string::npos) << par; // element 0 of no kind was sent
        EXPECT_NE(par.find("001: --------   1234"), std::string::npos) << par;
        Download_FreeImage(ctx_);
    }
}

// Project mode: a program in the product's TEMP folder takes the project's
// files; a project name of 12 characters gives the header its 8.3 name.
TEST_F(MvlLoad, ProjectMode) {
    Registry("Kesselanlage");
    fs::create_directories(fs::path(Dir()) / "Projekte/Anlage1/Resource");
    const fs::path temp = fs::path(Dir()) / "Scrivora/Temp/Kessel.MVL";
    fs::copy_file(kFixtures / "LE4.ATT", fs::path(Dir()) / "Kessel.ATT"); // not beside: ignored
    ASSERT_EQ(Load(temp, ProgramFile()), 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(Image(0x6FF04)), 8), "KESSEL~1");
    for (const char* ext : {".DLI", ".Par", ".HEX", ".LST", ".mvl"})
        EXPECT_TRUE(fs::exists(project_ / (std::string("Kesselanlage") + ext))) << ext;
}

// The resource beside a local program, or in the project's Resource folder, goes
// into the image only when the module holds another (bytes 12 to 15 differ).
TEST_F(MvlLoad, ResourceReloadedOnlyWhenTheModulesDiffers) {
    dl_test::WriteFile(Dir() + "/CAN_INC/Range960.h",
                       "#define USERWARE_CODE_BEGIN 0x00010000\n#define RESSOURCE_CODE_BEGIN 0x00050000\n");
    const Bytes resource = dl_test::RandomBytes(100, 31);
    const Bytes held(resource.begin() + 12, resource.begin() + 16);
    struct Case {
        const char* name;
        bool project;
        Bytes module; // at the resource's bytes 12 to 15
        bool reloaded;
    } cases[] = {{"local, same", false, held, false},
                 {"local, another", false, {0, 0, 0, 0}, true},
                 {"project, same", true, held, false},
                 {"project, another", true, {0xFF, 0xFF, 0xFF, 0xFF}, true}};
    Registry("Kessel");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path program = Program(), file = folder_ / "Resource.RES";
        if (c.project) {
            program = fs::path(Dir()) / "Scrivora/Temp/Kessel.MVL";
            file = fs::path(Dir()) / "Projekte/Anlage1/Resource/Resource.res";
        }
        fs::create_directories(file.parent_path());
        dl_test::WriteBytes(file.string(), resource);
        sim_.WriteMemory(1, 0x5000C, c.module);
        ASSERT_EQ(Load(program, ProgramFile()), 1);
        const S_DOWNLOADIMAGE& image = *drvx::DownloadImage(ctx_);
        EXPECT_EQ(image.Used(5), c.reloaded);
        if (c.reloaded) {
            EXPECT_EQ(Bytes(Image(0x50000), Image(0x50000) + resource.size()), resource);
        }
        Download_FreeImage(ctx_);
        fs::remove(file);
    }
}

TEST_F(MvlLoad, HeaderNames) {
    // Without the registry values a local program's header names "Registry".
    ASSERT_EQ(Load(Program(), ProgramFile()), 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(Image(0x6FF04)), 8), "Registry");
    Download_FreeImage(ctx_);
    // A project name of up to 8 characters stands as it is.
    Registry("Kessel2");
    ASSERT_EQ(Load(fs::path(Dir()) / "scrivora\\TEMP/K.MVL", ProgramFile()), 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(Image(0x6FF04)), 8), std::string("Kessel2\0", 8));
}

// Through the download routine with flags 7: the program reaches the module's flash.
TEST_F(MvlLoad, ThroughTheDownloadRoutine) {
    dl_test::WriteBytes(Program().string(), ProgramFile());
    ASSERT_EQ(Run(ctx_, Program().string(), 7), 1u);
    const auto flash = sim_.FlashContents(1);
    EXPECT_EQ(Bytes(flash.begin() + 0x60000, flash.begin() + 0x60040), kProgram);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(flash.data()) + 0x6FF00, 4), "Kov:");
}

TEST(ShortFileName, TheWindowsRuleWithoutCollisions) {
    struct Case {
        const char* name;
        const char* alias;
    } cases[] = {{"Kessel.MVL", "KESSEL.MVL"},     {"Kesselanlage.Mvl", "KESSEL~1.MVL"},
                 {"a b.mvl", "AB~1.MVL"},          {"Kessel.mvlx", "KESSEL~1.MVL"},
                 {"12345678.MVL", "12345678.MVL"}, {"123456789.MVL", "123456~1.MVL"}};
    for (const Case& c : cases) EXPECT_EQ(drvx::files::ShortFileName(c.name), c.alias) << c.name;
}

} // namespace

// On the older processors (types 0, 3 and 4) parameters go with old RAM
// addressing (index 0x13); the runtime's load command always with index 3.
TEST_F(MvlLoad, TheLoadCommandGoesWithIndexThreeParametersWithOldAddressingOnOlderProcessors) {
    ASSERT_EQ(L7_Drv_GetModulInformation(ctx_, "CAN_0", "M1"), 1);
    auto module = drvx::Layer7Memory(ctx_, "CAN_0", "M1");
    ASSERT_EQ(module->UserwareBase(), kBase);
    ctx_->ProcessorType = 3;
    // The head telegram of a memory write: old addressing puts 0 where the length goes.
    auto heads = [&] {
        std::vector<std::pair<BYTE, BYTE>> out; // (byte 0, byte 3) of each head
        for (const auto& f : sim_.Frames())
            for (size_t k : {size_t(0), size_t(2)}) // behind the two-byte prefix of protocol 2.0
                if (!f.out && f.frame.len >= k + 6 && f.frame.data[k + 1] == 0x2E)
                    out.push_back({f.frame.data[k], f.frame.data[k + 3]});
        return out;
    };
    const BYTE four = 4;
    sim_.ClearFrames();
    module->WriteCommand(kBase + 576, {&four, 1}, 1);
    std::vector<std::pair<BYTE, BYTE>> command = heads();
    ASSERT_FALSE(command.empty());
    EXPECT_EQ(command.front().first, 1) << "index 3: the length leads";
    sim_.ClearFrames();
    // Old addressing names 16 bits: the older processors' memory.
    module->Write(576, {&four, 1}, 1);
    std::vector<std::pair<BYTE, BYTE>> parameter = heads();
    ASSERT_FALSE(parameter.empty());
    EXPECT_EQ(parameter.front().first, 0) << "index 0x13: old addressing";
    EXPECT_EQ(parameter.front().second, 1);
}
