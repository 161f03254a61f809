/*
 * Runs the link, the server core and the slot cycle on one test thread. When the link waits, it
 * sleeps on the fake clock, and that sleep calls Step, which does the slot's work, so the awaited
 * result can arrive before Sleep returns. The tests steer the far side through the control object
 * of the test driver: SetValue plays the module's memory. SetUp must run the base set-up first,
 * because the folders hang below its directory, and installs the clock before it builds the link.
 */
#pragma once
// In-process set-up of the direct link with the server's test plug-ins: a
// project folder with its temp folder, an attribute file for the test
// driver to hand out, and a clock whose every sleep runs one slot cycle
// (and grants a requested hand-over, as the slot thread would).
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <fstream>
#include <string>
#include <vector>

#include <driverx/files/att_layout.h>
#include <platform/clock.h>
#include <platform/msgbox.h>

#include "server_fixture.h"
#include "tellmar_direct/link.h"

namespace tellmar::direct::test {

namespace fs = std::filesystem;

// Segments of the test program; M at 0x4000 (Cnt 100, Size 8).
inline std::vector<drvx::files::AttSignalEntry> TestSegments() {
    // The fourth number is the element count and the fifth the element size, so element i lies at
    // address + i * size: M3 is at 0x4000 + 3 * 8 = 0x4018, the 16408 used by the memory tests.
    return {{"A", 0x1000, 0, 16, 8, 0},
            {"M", 0x4000, 0, 100, 8, 0},
            {"DW", 0x5000, 0, 10, 2, 0},
            {"DL", 0x5100, 0, 10, 4, 0},
            {"DT", 0x5300, 0, 4, 40, 0}};
}

// Orders 1 and 5 also set the last argument of the builder; the default 0 leaves it false. The
// comment address 0x7000 is where SetUp puts the program information.
inline std::vector<uint8_t> TestAttFile(uint8_t byteOrder = 0, const char* processor = "80167") {
    drvx::files::AttHeader h;
    h.fileName = "DEMO.ATT";
    h.processorName = processor;
    h.endianOrder = byteOrder;
    h.comment = 0x7000;
    h.addressingMode = 4;
    const auto segs = TestSegments();
    return drvx::files::BuildAttFile(h, {}, segs, byteOrder == 1 || byteOrder == 5);
}

class CyclingClock : public tdx::Clock {
public:
    std::function<void(uint32_t)> onSleep;
    uint32_t TickCount() override { return tick_; }
    uint32_t TimeOfDayMs() override { return 36000000 + tick_; }
    void Sleep(uint32_t ms) override {
        // Time moves before the callback, so the slot cycle already sees the later tick. Time
        // stands still between sleeps.
        tick_ += ms;
        slept_ += ms;
        if (onSleep) onSleep(ms);
    }
    uint64_t Slept() const { return slept_; }

private:
    uint32_t tick_ = 1000;
    uint64_t slept_ = 0;
};

class LinkFixture : public tlm::test::ServerFixture {
protected:
    void SetUp() override {
        ServerFixture::SetUp();
        root_ = fs::path(regDir_) / "Projekte";
        fs::create_directories(root_ / "Demo");
        fs::create_directories(root_ / "Temp");
        // Needs the Demo folder made above, since opening the file does not create folders.
        WriteProject({});
        tdx::SetClock(&cycling_);
        ctl_ = Control();
        ASSERT_NE(ctl_, nullptr);
        WriteFile(fs::path(regDir_) / "fixture.att", TestAttFile());
        ctl_->attSource = (fs::path(regDir_) / "fixture.att").string();
        // Module M3 answers: online, no error flags, kernel, parameter mode, program information, time.
        SetValue(2, 1, {1, 0});
        SetValue(2, 2, {0, 0});
        SetValue(2, 3, {'K', '2', '.', '7', 0});
        SetValue(2, 4, {3});
        // Hour, minute, second and tenths: 10:20:30.4.
        SetValue(0, 0x7F0004, {10, 20, 30, 4});
        // The name fills bytes 4 to 11, and day, month and year follow at 12 to 14. The bytes left
        // at zero give the zero time and the trailing zeros of the PROGINFO answer.
        std::vector<uint8_t> info(23, 0);
        std::memcpy(info.data() + 4, "DEMOPROG", 8);
        info[12] = 14;
        info[13] = 12;
        info[14] = 26;
        SetValue(1, 0x7000, info);
        cycling_.onSleep = [this](uint32_t) { Step(); };
        link_ = std::make_unique<DirectLink>(Core(), LinkHost{});
    }

    // The link was built on the core, so it goes before the base class takes the server down.
    void TearDown() override {
        link_.reset();
        ServerFixture::TearDown();
    }

    // What a slot thread does between two sleeps.
    void Step() {
        tlm::CServerCore& core = Core();
        S_SLOT* slot = core.FindSlot(core.FindDriver("TestDrv"), "CAN_0");
        // Until the slot is initialised a sleep only moves the clock.
        if (!slot || slot->IsInit != 1) return;
        // 1 asks for the slot and 2 grants it. The granting step runs no cycle, and none runs
        // while the value stays 2, so the holder has the slot to itself.
        if (slot->SemaWantSlotCycle == 1) {
            slot->SemaWantSlotCycle = 2;
            return;
        }
        if (slot->SemaWantSlotCycle == 0) Cycle(slot);
    }

    void SetValue(BYTE mode, DWORD address, std::vector<BYTE> bytes) {
        std::lock_guard lock(ctl_->mutex);
        ctl_->values[TestDrvControl::Key(mode, address)] = std::move(bytes);
    }

    static void WriteFile(const fs::path& p, const std::vector<uint8_t>& bytes) {
        std::ofstream(p, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    // The project with its defaults; `extra` lines replace them by key.
    void WriteProject(const std::map<std::string, std::string>& extra, const std::string& name = "Demo.prj") {
        std::map<std::string, std::string> v = {
            {"temp", "..\\Temp"}, {"Att", "Demo.att"}, {"Driver", "TestDrv.dll"},      {"Device", "TestDev.dll"},
            {"Slot", "CAN_0"},    {"Node", "M3"},      {"DevicePara", "map.map;proj"}, {"Parameter", "300,123k"}};
        // A key outside the defaults lands in the map but is not written to the file.
        for (const auto& [k, val] : extra) v[k] = val;
        std::ofstream f(root_ / "Demo" / name);
        f << "[dir]\ntemp=" << v["temp"] << "\n[target]\nAtt=" << v["Att"] << "\n[Tellmar]\nDriver=" << v["Driver"]
          << "\nDevice=" << v["Device"] << "\n[TestDrv]\nSlot=" << v["Slot"] << "\nNode=" << v["Node"]
          << "\nDevicePara=" << v["DevicePara"] << "\nParameter=" << v["Parameter"] << "\n";
    }

    std::string Project(const std::string& name = "Demo.prj") const { return (root_ / "Demo" / name).string(); }
    fs::path Temp() const { return root_ / "Temp"; }

    int32_t Command(const std::string& text) { return link_->Command(text).result; }
    std::string Query(const std::string& text) { return link_->Query(text).value_or("?"); }
    // A failed ASSERT leaves only this helper; the calling test goes on.
    void Ident() { ASSERT_EQ(Command("IDENT=" + Project()), 1); }

    CyclingClock cycling_;
    TestDrvControl* ctl_ = nullptr;
    fs::path root_;
    std::unique_ptr<DirectLink> link_;
    tdx::MessageBoxRecorder boxes_;
};

} // namespace tellmar::direct::test
