/*
 * Gives download tests a driver slot on a simulated CAN bus, plus helpers that make input files
 * and read back results. SetUp installs the driver description, range headers, message hook and
 * fixed time. A test then calls Slot, which adds the module and sets the node name that Run passes
 * to DownloadRoutine, so Slot must come before Run. Afterwards the test checks recorded frames and
 * message numbers, and TearDown removes the hooks.
 */
#pragma once
// The download code against the in-process simulator on a manual clock.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <platform/msgbox.h>

#include "cycle_fixture.h"
#include "driverx/download.h"
#include "driverx/progress.h"

namespace dl_test {

inline const drvx::DriverDescription kDownloadDriver{
    "CAN_VQB3",
    "CAN_VQB3",
    "",
    "CAN_QLX",
    can_vqb3::kSettingsKey,
    {},
    can_vqb3::SlotKinds(),
    drvx::CanDownloadOptions(),
};

// The standard fixes mt19937's sequence, so the same n and seed give the same bytes on each run
// and platform.
inline std::vector<uint8_t> RandomBytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::vector<uint8_t> out(n);
    for (auto& b : out) b = uint8_t(gen() & 0xFF);
    return out;
}

inline void WriteFile(const std::string& path, const std::string& text) {
    // The temporary stream closes at the end of this statement, so the file is complete before
    // anything reads it.
    std::ofstream(path, std::ios::binary) << text;
}
inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}
inline std::string ReadFile(const std::string& path) {
    // A file that can't be opened reads as an empty string, with no failure reported.
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// objcopy's Intel HEX of `bytes` placed at `address`.
inline std::string ObjcopyHex(const std::string& dir, const std::vector<uint8_t>& bytes, uint32_t address,
                              const std::string& name = "objcopy.hex") {
    const std::string bin = dir + "/objcopy.bin", hex = dir + "/" + name;
    WriteBytes(bin, bytes);
    char cmd[1024];
    // A raw binary's .data section starts at 0, so adding 0x10000 makes the HEX records start at
    // 0x10000.
    snprintf(cmd, sizeof cmd, "%s -I binary -O ihex --change-section-address .data+0x%X %s %s", TANDRIX_OBJCOPY,
             unsigned(address), bin.c_str(), hex.c_str());
    // EXPECT, since gtest's ASSERT macros don't compile in a function that returns a value.
    EXPECT_EQ(std::system(cmd), 0);
    return hex;
}

class DownloadTest : public FrameTest {
protected:
    void SetUp() override {
        FrameTest::SetUp();
        drvx::SetDescription(&kDownloadDriver);
        sim_.RecordFrames(true);
        // Range headers with the defaults (the terminal's is left out).
        std::filesystem::create_directories(Dir() + "/CAN_INC");
        // HistoryAndChecksum computes its expected checksum over this same range, 0x10000 with
        // length 0x90000; change both together.
        WriteFile(Dir() + "/CAN_INC/Range167.h",
                  "#define USERWARE_CODE_BEGIN 0x00010000\n#define USERWARE_CODE_LEN 0x00090000\n");
        WriteFile(Dir() + "/CAN_INC/Range515.h", "#define USERWARE_CODE_BEGIN 0x00008000\n");
        WriteFile(Dir() + "/CAN_INC/Range960.h", "#define USERWARE_CODE_BEGIN 0x00010000\n");
        // Both vectors grow together, so a message's index in messages_ also finds its text in
        // texts_.
        drvx::SetDownloadMessageHook([this](int id, const std::string& text) {
            messages_.push_back(id);
            texts_.push_back(text);
        });
        drvx::SetDownloadTimeSource([] {
            std::tm t{};
            t.tm_year = 2026 - 1900;
            // tm_mon counts from 0, so 11 is December; HistoryAndChecksum expects month 12.
            t.tm_mon = 11;
            t.tm_mday = 14;
            t.tm_hour = 20;
            t.tm_min = 15;
            t.tm_sec = 30;
            return t;
        });
    }
    void TearDown() override {
        if (HasFailure()) {
            for (size_t i = 0; i < messages_.size(); ++i) printf("message %d: %s\n", messages_[i], texts_[i].c_str());
            for (const auto& b : boxes_.Boxes()) printf("box: %s\n", b.text.c_str());
            const auto& fr = sim_.Frames();
            // Starts at the last 30 frames: 45 frames start at 15. The test for more than 30 keeps
            // the unsigned subtraction from wrapping.
            for (size_t i = fr.size() > 30 ? fr.size() - 30 : 0; i < fr.size(); ++i) {
                printf("%u %s %03X %u", fr[i].tick, fr[i].out ? "out" : "in", fr[i].frame.id, fr[i].frame.len);
                for (int k = 0; k < fr[i].frame.len && k < 8; ++k) printf(" %02X", fr[i].frame.data[size_t(k)]);
                printf("\n");
            }
        }
        // The hook captures this fixture, so it must go before the fixture is destroyed.
        drvx::SetDownloadMessageHook(nullptr);
        drvx::SetDownloadTimeSource(nullptr);
        FrameTest::TearDown();
    }
    // Slot CAN_0 with module M<node> of the given identity.
    S_DRIVERSLOT* Slot(uint32_t node, std::array<uint8_t, 4> ident, uint32_t userwareBase = 0x10000,
                       const char* param = "125KBAUD") {
        devsim::ModuleConfig mc;
        mc.ident = ident;
        mc.userwareBase = userwareBase;
        sim_.AddModule(node, mc);
        EXPECT_EQ(L7_Drv_InitDriverSlot("CAN_0", param), 1);
        // It is slot 0 on every call; tests that need a second module call drvx::ResetFrame()
        // first.
        S_DRIVERSLOT* c = &drvx::Slot(0);
        c->Modul = node;
        c->SlotName = "CAN_0";
        node_ = "M" + std::to_string(node);
        c->NodeName = node_.c_str();
        return c;
    }
    DWORD Run(S_DRIVERSLOT* c, const std::string& file, DWORD flags) {
        return DownloadRoutine(c, "CAN_0", node_.c_str(), file.c_str(), flags);
    }
    // Frames sent to the module with this first byte on the memory identifiers.
    size_t LoaderFrames(uint8_t first) const {
        size_t n = 0;
        // Counts from the last ClearFrames. A frame with out false goes from the PC to the module.
        for (const auto& f : sim_.Frames())
            if (!f.out && f.frame.id >= 0x300 && f.frame.id < 0x340 && f.frame.data[0] == first) ++n;
        return n;
    }
    bool Shown(int id) const { return std::find(messages_.begin(), messages_.end(), id) != messages_.end(); }
    std::string Dir() const { return settings_.Dir(); }

    std::string node_;
    std::vector<int> messages_;
    std::vector<std::string> texts_;
    tdx::MessageBoxRecorder boxes_;
};

} // namespace dl_test
