#pragma once
// This library's catalogue texts, bound once for the test program: a
// CAN_VQB2 section, and a frame section under CAN_VQB3's name to tell the
// two numberings apart. Ids of the frame's texts lie one below here, so
// several frame ids name other texts in this section.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <driverx/drvtext.h>
#include <platform/lang.h>
#include <platform/settings.h>
#include <test_support.h>

namespace vqb2_test {

inline void BindCatalogue() {
    namespace fs = std::filesystem;
    static bool bound = false;
    if (bound) return;
    bound = true;
    static tellmar::testing::RuntimeFolder texts; // kept: the catalogue is read at its first use
    const fs::path bin = texts.Dir() / "Bin";
    fs::create_directories(bin / "lang");
    fs::copy_file(fs::path(TANDRIX_TEST_STAGE_DIR) / "Bin" / "libkovlingo.so", bin / "libkovlingo.so");
    std::ofstream(bin / "lang" / "en.txt")
        << "[CAN_VQB2]\r\n10084=vqb2 no modules\r\n10044=vqb2 no NYSK500\r\n"
        << "10129=vqb2 no such file\r\n10130=vqb2 other text\r\n"
        << "10181=vqb2 flash time-out\r\n10182=vqb2 card start-up\r\n"
        // Texts of the shared code under this library's ids, and what the frame's ids name here.
        << "10000=vqb2 read firmware\r\n10018=vqb2 archive firmware\r\n10019=vqb2 write firmware\r\n"
        << "10003=vqb2 receive firmware\r\n10004=vqb2 other firmware\r\n"
        << "10035=vqb2 offline data\r\n10036=vqb2 other title\r\n"
        << "10059=vqb2 no attribute settings\r\n10060=vqb2 other settings\r\n"
        << "10101=vqb2 %Xh single request %Xh\r\n10102=vqb2 read send firmware\r\n"
        << "10112=vqb2 please wait\r\n10113=vqb2 module missing\r\n"
        << "10121=vqb2 %Xh request %Xh\r\n10122=vqb2 other %Xh %Xh\r\n"
        << "10172=vqb2 cancel\r\n10173=vqb2 other button\r\n"
        << "10197=vqb2 single master\r\n10198=vqb2 protocol 1.0\r\n10199=vqb2 COM start\r\n"
        << "10216=vqb2 file not opened\r\n10217=vqb2 other file\r\n"
        << "10224=vqb2 copying\r\n10225=vqb2 no NYSK530\r\n"
        << "[CAN_VQB3]\r\n10085=frame no modules\r\n10045=frame no NYSK500\r\n";
    ASSERT_TRUE(tellmar::testing::UseTestSettings(texts.Dir() / "reg", texts.Dir().string()));
    tdx::SettingsStore::Instance().Write(tdx::Hive::CurrentUser, "Software\\tandrix\\Tellmar",
                                         tdx::RegValue::Binary("Language", {9}));
    int host = 0;
    ASSERT_EQ(Lang_InitLocalisation("TELLMAR", "en", &host), 1);
    Drv_InitLocalisation("CAN_VQB2");
    tellmar::testing::DropTestSettings();
}

} // namespace vqb2_test
