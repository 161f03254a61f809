#pragma once
// The real server with the DLTEST driver and the DLTESTDEV device library in
// the test install tree; this process stays logged in through the client
// library. DLTEST answers from a script file and logs its download entries.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <driverx/files/hex_record.h>
#include <platform/clock.h>
#include <platform/settings.h>

#include "download/client.h"
#include "download/hexfile.h"
#include "test_support.h"
#include "test_util.h"

namespace dltest {

namespace fs = std::filesystem;

inline const std::string kServer = TANDRIX_TEST_STAGE_DIR "/Bin/tellmar";
// Time runs this many times faster in the server, the program and this process.
inline constexpr const char* kTimeScale = "4";

class WithServer : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv("TANDRIX_CLIENT_TIMEOUT_MS", "20000", 1);
        // Steps, pauses, poll times and time-outs shrink alike in every process.
        setenv("TANDRIX_TIME_SCALE", kTimeScale, 1);
        tdx::SetClock(&clock_);
        setenv("DLTEST_SCRIPT", Script().c_str(), 1);
        setenv("DLTEST_LOG", Log().c_str(), 1);
        ASSERT_TRUE(tellmar::testing::UseTestSettings(rt_.Dir(), DLTEST_ROOT));
        auto& store = tdx::SettingsStore::Instance();
        ASSERT_TRUE(store.Write(tdx::Hive::CurrentUser, "Software\\tandrix\\Download",
                                tdx::RegValue::Dword("AutoDownloadWait", 60000)));
        WriteScript("");
        server_ = std::make_unique<tellmar::testing::ChildProcess>(std::vector<std::string>{kServer},
                                                                   rt_.Dir() / "server.out", rt_.Dir() / "server.err");
        ASSERT_TRUE(tellmar::testing::WaitFor([&] { return fs::exists(rt_.Socket()) || server_->Exited(); }));
        ASSERT_FALSE(server_->Exited()) << server_->Err();
        // The server ends with its last client: this process stays logged in.
        ASSERT_NE(dl::TellmarClient().Init(), 0);
    }
    void TearDown() override {
        dl::TellmarClient().DeInit();
        server_.reset();
        unsetenv("TANDRIX_TIME_SCALE");
        tdx::SetClock(nullptr);
        unsetenv("DLTEST_SCRIPT");
        unsetenv("DLTEST_LOG");
        tellmar::testing::DropTestSettings();
    }

    fs::path Script() const { return rt_.Dir() / "dltest.script"; }
    fs::path Log() const { return rt_.Dir() / "dltest.log"; }

    // A CPU module with history and extended information, and `extra` lines.
    // The file is replaced in one step: DLTEST, which reads it again whenever
    // it changes, never sees it half written.
    void WriteScript(const std::string& extra) {
        std::string text =
            "running=1\nderivative=C167CR\nserial=4711\nstruct=0x8000\nfirmware=1.30\n"
            "proc=2\ntag=HistoryV1.0\nmem.00008000=0x8000\ndate=07.03.2005\n"
            "time=14:05:09\nlabel=Demo\n" +
            extra;
        for (int i = 0; i < 8; ++i) {
            char line[160];
            std::snprintf(line, sizeof line,
                          "mem.%08x=117639125\nmem.%08x=591118\nmem.%08x=user%d\nmem.%08x=comment%d\n", 0x1FE10 + 4 * i,
                          0x1FE30 + 4 * i, 0x1FE50 + 20 * i, i, 0x1FEF0 + 20 * i, i);
            text += line;
        }
        const fs::path next = Script().string() + ".new";
        dltest::WriteText(next, text);
        fs::rename(next, Script());
    }

    // A HEX file with the history tag at 0x1FE00 and its CRC over the test range.
    std::string MakeHex(uint32_t* sum) {
        const std::string file = (rt_.Dir() / "user.hex").string();
        const std::string tag = std::string("\x00\xFE\x01\x00HistoryV1.0\x00", 16);
        dltest::WriteText(file, dltest::HexLine(4, 0, std::string("\x00\x01", 2)) +
                                    dltest::HexLine(0, 0x0000, "userware code") + dltest::HexLine(0, 0xFE00, tag) +
                                    dltest::HexLine(1, 0, ""));
        drvx::files::HexImage image(dl::kImageBlocks);
        dl::HexFile_Read(file, image);
        *sum = *dl::UserwareCrcSum(image, 0x10000, 0x20000);
        return file;
    }

    tdx::SystemClock clock_{std::atof(kTimeScale)};
    tellmar::testing::RuntimeFolder rt_;
    std::unique_ptr<tellmar::testing::ChildProcess> server_;
};

} // namespace dltest
