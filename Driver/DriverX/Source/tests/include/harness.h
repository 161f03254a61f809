#pragma once
// Plays the server's side of the driver interface: records as the server
// keeps them and a data list built from them.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <platform/clock.h>
#include <platform/settings.h>

#include "driverx/driver.h"
#include "driverx/exports.h"
#include "driverx/frame.h"

namespace drvx_test {

// A file's bytes (none when it cannot be read).
inline std::vector<uint8_t> FileBytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Point {
    std::unique_ptr<S_DATAPOINT> dp = std::make_unique<S_DATAPOINT>();
    std::vector<BYTE> read, write;
};

// Whether Driver_CheckDataPoint answers for a point of the slot as its send
// went (`sent`): the driver declines what it never sends, and only that. The
// server asks at a registration and again after a read went unanswered.
inline ::testing::AssertionResult CheckedAsSent(const S_SLOT* slot, const S_DATAPOINT* dp, bool sent) {
    const bool carried = drvx::PointCarried(drvx::CurrentDriver(), slot, dp) != 0;
    if (carried == sent) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "Driver_CheckDataPoint answers " << carried << " for a point "
                                         << (sent ? "sent" : "never sent");
}

// A slot record with its devices and points (zero-filled like the server's).
class Harness {
public:
    explicit Harness(const char* slotName) : slot_(std::make_unique<S_SLOT>()) {
        snprintf(slot_->Name, sizeof(slot_->Name), "%s", slotName);
    }
    S_SLOT* Slot() { return slot_.get(); }
    S_DEVICE* Device(const char* node) {
        for (auto& d : devices_)
            if (strcmp(d->Node, node) == 0) return d.get();
        devices_.push_back(std::make_unique<S_DEVICE>());
        snprintf(devices_.back()->Node, sizeof(devices_.back()->Node), "%s", node);
        devices_.back()->Slot = slot_.get();
        return devices_.back().get();
    }
    // A point with buffers of exactly its size (so that a write past them shows).
    S_DATAPOINT* AddPoint(const char* node, BYTE mode, DWORD address, LONG type, LONG count = 1,
                          WORD access = ACCESS_RD_WR_CONFIRMED) {
        points_.push_back(std::make_unique<Point>());
        Point& p = *points_.back();
        S_DATAPOINT* dp = p.dp.get();
        dp->AddressMode = mode;
        dp->Address = address;
        dp->Node = dp->Device = Device(node);
        dp->OnlineDataType = dp->TargetDataType = type;
        dp->Count = count;
        dp->Access = access;
        dp->SizeDataBuffer = Drv_GetDataBufferSize(type, type, count);
        // Buffers as the server makes them: whole 4-byte units.
        p.read.assign((size_t(dp->SizeDataBuffer) + 3) / 4 * 4, 0);
        p.write.assign((size_t(dp->SizeDataBuffer) + 3) / 4 * 4, 0);
        dp->DataBufferRead = p.read.data();
        dp->DataBufferWrite = p.write.data();
        dp->Self = dp;
        return dp;
    }
    // Buffers of `size` bytes for a point, as the server cuts those of a
    // point whose count asks for more than it gives.
    void Cut(S_DATAPOINT* dp, LONG size) {
        for (auto& p : points_) {
            if (p->dp.get() != dp) continue;
            p->read.assign((size_t(size) + 3) / 4 * 4, 0);
            p->write.assign((size_t(size) + 3) / 4 * 4, 0);
            dp->DataBufferRead = p->read.data();
            dp->DataBufferWrite = p->write.data();
            dp->SizeDataBuffer = size;
        }
    }
    // The slot's restart entry for a node, as the server appends it.
    S_DATAPOINT* Restart(const char* node) {
        S_DATAPOINT* dp = AddPoint(node, ADRESSMODE_DIRECT, 0xFF0000, DATATYPE_ERRORTELEGRAMM, 1, ACCESS_RD);
        dp->SizeDataBuffer = 4;
        points_.back()->read.assign(4, 0);
        dp->DataBufferRead = points_.back()->read.data();
        dp->DataBufferWrite = nullptr;
        return dp;
    }
    static void SetValue(S_DATAPOINT* dp, uint32_t v) {
        memcpy(dp->DataBufferWrite, &v, std::min<size_t>(4, size_t(dp->SizeDataBuffer)));
    }
    static uint32_t Value(const S_DATAPOINT* dp) {
        uint32_t v = 0;
        memcpy(&v, dp->DataBufferRead, std::min<size_t>(4, size_t(dp->SizeDataBuffer)));
        return v;
    }

private:
    std::unique_ptr<S_SLOT> slot_;
    std::vector<std::unique_ptr<S_DEVICE>> devices_;
    std::vector<std::unique_ptr<Point>> points_;
};

// A temporary settings store and install tree for one test.
class TempSettings {
public:
    TempSettings() {
        char dir[] = "/tmp/driverx-test-XXXXXX";
        if (mkdtemp(dir)) dir_ = dir;
        setenv("TANDRIX_REGISTRY_DIR", dir_.c_str(), 1);
        setenv("TANDRIX_RUNTIME_DIR", (dir_ + "/run").c_str(), 1);
        std::filesystem::create_directories(dir_ + "/run");
        std::filesystem::permissions(dir_ + "/run", std::filesystem::perms::owner_all);
        tdx::SettingsStore::ResetInstance();
        Set("Software\\tandrix", tdx::RegValue::String("Path", dir_));
    }
    ~TempSettings() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
        unsetenv("TANDRIX_REGISTRY_DIR");
        unsetenv("TANDRIX_RUNTIME_DIR");
        tdx::SettingsStore::ResetInstance();
    }
    const std::string& Dir() const { return dir_; }
    void Set(const char* key, const tdx::RegValue& v) {
        tdx::SettingsStore::Instance().Write(tdx::Hive::CurrentUser, key, v);
    }

private:
    std::string dir_;
};

} // namespace drvx_test
