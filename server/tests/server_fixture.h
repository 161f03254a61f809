#pragma once
// Test set-up: a temporary settings store whose "Path" names the test
// install tree (Driver/ and device/ with the test plug-ins), a manual clock,
// and helpers to reach the test driver's control block.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include <platform/clock.h>
#include <platform/settings.h>

#include "server_core.h"
#include "testdrv_control.h"

namespace tlm::test {

inline constexpr int kClient = 1;

class ServerFixture : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/tlm-server-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        regDir_ = pattern;
        setenv("TANDRIX_REGISTRY_DIR", regDir_.c_str(), 1);
        tdx::SettingsStore::ResetInstance();
        ASSERT_TRUE(tdx::SettingsStore::Instance().Write(tdx::Hive::CurrentUser, "Software\\tandrix",
                                                         tdx::RegValue::String("Path", TLM_TEST_ROOT)));
        clock_ = std::make_unique<tdx::ManualClock>(5000, 36000000);
        tdx::SetClock(clock_.get());
    }

    void TearDown() override {
        if (clock_) clock_->SetAutoAdvance(true); // lets sleeping threads end
        core_.reset();
        for (void* h : handles_) dlclose(h);
        tdx::SetClock(nullptr);
        clock_.reset();
        std::filesystem::remove_all(regDir_);
        unsetenv("TANDRIX_REGISTRY_DIR");
        tdx::SettingsStore::ResetInstance();
    }

    CServerCore& Core(bool threads = false) {
        if (!core_) {
            ServerOptions options;
            options.startThreads = threads;
            core_ = std::make_unique<CServerCore>(options);
            core_->SetSchedulerTime(36000000);
        }
        return *core_;
    }

    // The control block of a loaded test driver, reset to its defaults once.
    // The test keeps its own reference so that the block outlives the server.
    TestDrvControl* Control(const char* driverName = "TestDrv") {
        S_DRIVER* d = Core().Server_LoadDriver(kClient, driverName);
        if (!d) return nullptr;
        Dl_info info{};
        auto fn = reinterpret_cast<PFN_TestDrv_Control>(dlsym(d->hLib, "TestDrv_Control"));
        if (!fn) return nullptr;
        TestDrvControl* ctl = fn();
        if (dladdr(reinterpret_cast<void*>(fn), &info) && info.dli_fname) {
            if (void* h = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD)) {
                handles_.push_back(h);
                ctl->Reset();
            }
        }
        return ctl;
    }

    // One slot cycle at the next scheduler step.
    void Cycle(S_SLOT* slot, int times = 1) {
        for (int i = 0; i < times; ++i) {
            Core().SetSchedulerTime(Core().SchedulerTime() + slot->CycleTime);
            Core().Slot_RunCycle(slot);
        }
    }

    uint32_t Register(const char* address, WORD access, const char* node = "M1", LONG type = 0, LONG count = 1,
                      const ScaleLimits& limits = {}) {
        std::string addr = address;
        return Core().Server_RegisterDataPoint(kClient, "TestDrv", "CAN_0", "TestDev", node, "map.map;proj",
                                               addr.data(), access, limits, type, count);
    }

    uint16_t LastError() { return Core().Errors().Get(kClient); }

    std::unique_ptr<tdx::ManualClock> clock_;
    std::unique_ptr<CServerCore> core_;
    std::string regDir_;
    std::vector<void*> handles_;
};

inline std::vector<BYTE> Le16(int16_t v) { return {BYTE(v & 0xFF), BYTE((v >> 8) & 0xFF)}; }

} // namespace tlm::test
