// The offline recorder in the slot cycle: a graphical program's archive and
// the archives of both radio kinds, read from the in-process simulator.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include <platform/byteorder.h>

#include "cycle_fixture.h"
#include "devsim/archive.h"

namespace {

namespace fs = std::filesystem;

class OfflineCycle : public FrameTest {
protected:
    void SetUp() override {
        FrameTest::SetUp();
        const char* key = "SOFTWARE\\Tandrix\\ScrivoraII";
        settings_.Set(key, tdx::RegValue::String("ProjectPath", settings_.Dir() + "/Projekte"));
        settings_.Set(key, tdx::RegValue::String("CurrentDevice", "Anlage1"));
        settings_.Set(key, tdx::RegValue::String("ScrivoraProject", "Kessel"));
        fs::create_directories(settings_.Dir() + "/Projekte/Anlage1/scrivora"); // found without case
        fs::create_directories(settings_.Dir() + "/offline");
        ASSERT_EQ(L7_Drv_InitDriverSlot("CAN_0", "125KBAUD"), 1);
    }
};

TEST_F(OfflineCycle, AGraphicalProgramArchiveIsReadIntoValueFiles) {
    sim_.AddModule(3);
    devsim::Archive a;
    a.notation = 2;
    a.logger = "Log";
    a.maxIndex = 100;
    a.actualIndex = 25;
    a.bitNames = {"Pumpe"};
    a.shortNames = {"Vorlauf", "Ruecklauf"};
    for (uint32_t i = 0; i < 25; ++i) a.records.push_back({i, {true}, {int16_t(i), int16_t(2 * i)}, {}, {}});
    sim_.WriteMemory(3, devsim::kArchiveDefaultAddress, a.Build(devsim::kArchiveDefaultAddress));
    sim_.RecordWrites(true);
    Harness h("CAN_0");
    Restart(h, "M3");
    S_DATAPOINT* p = h.AddPoint("M3", ADRESSMODE_GESAMT_SCHREIBER, 0, DATATYPE_CHAR, 200, ACCESS_RD);
    p->Receive = 1;
    Cycle(h, {p});
    EXPECT_EQ(p->Receive, 0);
    EXPECT_EQ(p->CountOfRead, 1);
    const fs::path last = fs::path(settings_.Dir()) / "offline" / "0M3002.OFF";
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p->DataBufferRead)), last.string());
    EXPECT_EQ(fs::file_size(last), 40u + 2 * 25);
    EXPECT_TRUE(fs::exists(fs::path(settings_.Dir()) / "Projekte/Anlage1/scrivora/Kessel.OLT"));
    // The archives were stopped and restarted.
    std::vector<uint8_t> runs;
    for (const auto& w : sim_.Writes())
        if (w.address == devsim::kArchiveDefaultAddress) runs.push_back(w.bytes.at(0));
    EXPECT_EQ(runs, (std::vector<uint8_t>{1, 0}));
}

// A first-kind radio controller's archive, read through the radio service.
TEST_F(OfflineCycle, ARadioControllersArchiveIsReadOverTheBus) {
    sim_.AddRadioController(1005);
    const std::vector<uint8_t> clock = {0, 0, 0x0F, 0xA0}; // minute 4000: the first slot is 1
    sim_.WriteRadioMemory(devsim::Target::Radio1, 1005, 0x1014, clock);
    std::vector<uint8_t> archive(400);
    for (size_t i = 0; i < archive.size(); ++i) archive[i] = uint8_t(i * 7);
    sim_.WriteRadioMemory(devsim::Target::Radio1, 1005, 0x10C0, archive);
    Harness h("CAN_0");
    S_DATAPOINT* p = h.AddPoint("R5", ADRESSMODE_OFFLINE_SCHREIBER, 0x10C0, DATATYPE_CHAR, 200, ACCESS_RD);
    p->Receive = 1;
    Cycle(h, {p});
    EXPECT_EQ(p->Receive, 0);
    EXPECT_EQ(p->Address, 0x10C0u); // the borrowed fields are given back
    EXPECT_EQ(p->Count, 200);
    const fs::path file = fs::path(settings_.Dir()) / "offline" / "0R5000.OFF";
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p->DataBufferRead)), file.string());
    std::ifstream in(file, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(bytes.size(), 40u + 400);
    for (size_t n = 0; n < 400; ++n) ASSERT_EQ(bytes[40 + n], archive[(1 + n) % 400]) << n;
}

// Every archive of a controller is read, also those whose blocks lie past
// the 13 address bits of a single value (a block read names 15).
TEST_F(OfflineCycle, EveryArchiveOfARadioControllerIsRead) {
    sim_.AddRadioController(1005);
    const std::vector<uint8_t> clock = {0, 0, 0x0F, 0xA0}; // minute 4000: the first slot is 1
    sim_.WriteRadioMemory(devsim::Target::Radio1, 1005, 0x1014, clock);
    const struct {
        uint32_t address;
        const char* file;
        int width; // 2: big-endian hundredths, kept as whole units
    } archives[] = {
        {0x10C0, "0R5000.OFF", 1}, {0x2060, "0R5010.OFF", 2}, {0x2CE0, "0R5014.OFF", 1}, {0x2E70, "0R5015.OFF", 1}};
    Harness h("CAN_0");
    for (const auto& a : archives) {
        SCOPED_TRACE(a.file);
        std::vector<uint8_t> archive(400 * size_t(a.width));
        for (size_t slot = 0; slot < 400; ++slot) {
            if (a.width == 1) archive[slot] = uint8_t(slot * 3 + a.address);
            else tdx::PutBe16(&archive[2 * slot], uint16_t(slot % 300 * 100)); // within 16 signed bits
        }
        sim_.WriteRadioMemory(devsim::Target::Radio1, 1005, a.address, archive);
        S_DATAPOINT* p = h.AddPoint("R5", ADRESSMODE_OFFLINE_SCHREIBER, a.address, DATATYPE_CHAR, 200, ACCESS_RD);
        p->Receive = 1;
        Cycle(h, {p});
        EXPECT_EQ(p->Receive, 0);
        const fs::path file = fs::path(settings_.Dir()) / "offline" / a.file;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(p->DataBufferRead)), file.string());
        std::ifstream in(file, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_EQ(bytes.size(), 40u + archive.size());
        for (size_t n = 0; n < 400; ++n) {
            const size_t slot = (1 + n) % 400;
            if (a.width == 1) ASSERT_EQ(bytes[40 + n], archive[slot]) << n;
            else ASSERT_EQ(tdx::GetLe16(&bytes[40 + 2 * n]), slot % 300) << n;
        }
    }
}

// A read-out that does not serve its entry (an archive address the
// controller has none at) leaves the read buffer with the last file name.
TEST_F(OfflineCycle, AReadOutThatServesNothingLeavesTheLastFileName) {
    sim_.AddRadioController(1005);
    Harness h("CAN_0");
    S_DATAPOINT* p = h.AddPoint("R5", ADRESSMODE_OFFLINE_SCHREIBER, 0x1234, DATATYPE_CHAR, 200, ACCESS_RD);
    const char last[] = "/offline/0R5000.OFF";
    memcpy(p->DataBufferRead, last, sizeof last);
    p->Receive = 1;
    Cycle(h, {p});
    EXPECT_NE(p->Receive, 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(p->DataBufferRead), last);
}

// A second-kind radio device's archive, read through the protocol-30 memory service.
TEST_F(OfflineCycle, ARadioDevicesArchiveIsReadOverTheBus) {
    constexpr uint16_t kDevice = 1007;
    constexpr uint32_t kBankA = 0x10000, kBankB = 0x1010000;
    sim_.AddRadioDevice(kDevice);
    std::vector<uint8_t> used(64, 0xFF); // a cleared bit marks a slot that holds data
    used[3] = 0xFC;                      // slots 0 and 1 of bank A
    sim_.WriteRadioMemory(devsim::Target::Radio2, kDevice, kBankA, used);
    sim_.WriteRadioMemory(devsim::Target::Radio2, kDevice, kBankB, std::vector<uint8_t>(64, 0xFF));
    const struct {
        uint32_t stamp;
        int16_t value;
    } slots[] = {{1000, 11}, {1010, -22}};
    for (uint32_t j = 0; j < 2; ++j) {
        std::vector<uint8_t> stamp(4), value(2);
        tdx::PutBe32(stamp.data(), slots[j].stamp);
        tdx::PutBe16(value.data(), uint16_t(slots[j].value));
        sim_.WriteRadioMemory(devsim::Target::Radio2, kDevice, kBankA + 128 + 128 * j, stamp);
        sim_.WriteRadioMemory(devsim::Target::Radio2, kDevice, kBankA + 128 + 128 * j + 73, value); // sensor 0x200
    }
    Harness h("CAN_0");
    S_DATAPOINT* p = h.AddPoint("E7", ADRESSMODE_OFFLINE_SCHREIBER, 0x200, DATATYPE_CHAR, 200, ACCESS_RD);
    p->Receive = 1;
    Cycle(h, {p});
    EXPECT_EQ(p->Receive, 0);
    const fs::path file = fs::path(settings_.Dir()) / "offline" / "0E7512.OFF";
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p->DataBufferRead)), file.string());
    std::ifstream in(file, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(bytes.size(), 40u + 2 * 2);
    EXPECT_EQ(int16_t(tdx::GetLe16(&bytes[40])), 11);
    EXPECT_EQ(int16_t(tdx::GetLe16(&bytes[42])), -22);
}

} // namespace
