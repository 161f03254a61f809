// Programming over the serial line against the line's own time: devsim on a
// pseudo-terminal paces every character at the slot's 115,200 Bd, and the
// download code programs a 32 KB 80515 image (short module telegrams) or a
// 64 KB CPU-module userware (boot-loader telegrams). The line time is what
// the characters of the exchanges take on the wire, both ways; the target is
// at most 1.25 times that.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <devsim/pty.h>
#include <devsim/simulator.h>
#include <platform/settings.h>

#include <driverx/description.h>
#include <driverx/download.h>
#include <driverx/driver.h>
#include <driverx/drvlog.h>
#include <driverx/files/hex_writer.h>
#include <driverx/frame.h>

#include "rs232.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kRate = 115200;

std::vector<uint8_t> RandomBytes(size_t n) {
    std::mt19937 gen(7);
    std::vector<uint8_t> out(n);
    for (auto& b : out) b = uint8_t(gen() & 0x7F); // never a whole erased piece
    return out;
}

struct Family {
    const char* name;
    std::array<uint8_t, 4> ident;
    uint32_t userwareBase, codeStart, address, size;
};
constexpr Family k80515{"80515", {0x03, 110, 120, 0}, 0, 0x8000, 0x8000, 0x8000};
constexpr Family kCpuModule{"CPU module", {0x02, 130, 120, 0}, 0x10000, 0x10000, 0x10000, 0x10000};

// Settings in a folder of their own; module 3 of `family` on COM1 behind a paced line.
struct Road {
    fs::path dir;
    devsim::Simulator sim;
    devsim::PtyServer pty{sim, 3};
    std::atomic<bool> stop{false};
    std::thread server;
    drvx::Driver driver;
    S_DRIVERSLOT* slot = nullptr;

    void Halt() {
        stop = true;
        if (server.joinable()) server.join();
    }
    explicit Road(const Family& f) {
        char tmpl[] = "/tmp/rs232-download-bench-XXXXXX";
        dir = mkdtemp(tmpl);
        setenv("TANDRIX_REGISTRY_DIR", dir.c_str(), 1);
        tdx::SettingsStore::ResetInstance();
        auto& store = tdx::SettingsStore::Instance();
        store.Write(tdx::Hive::CurrentUser, "Software\\tandrix", tdx::RegValue::String("Path", dir.string()));
        fs::create_directories(dir / "RS232");
        fs::create_directories(dir / "CAN_INC");
        std::ofstream(dir / "CAN_INC" / "Range515.h") << "#define USERWARE_CODE_BEGIN 0x00008000\n";
        std::ofstream(dir / "CAN_INC" / "Range167.h")
            << "#define USERWARE_CODE_BEGIN 0x00010000\n#define USERWARE_CODE_LEN 0x00090000\n";
        devsim::ModuleConfig mc;
        mc.ident = f.ident;
        mc.userwareBase = f.userwareBase;
        sim.AddModule(3, mc);
        sim.WriteMemory(3, f.address, std::vector<uint8_t>(f.size, 0xFF)); // an erased flash
        if (!pty.Open("")) return;
        store.Write(tdx::Hive::CurrentUser, "Software\\tandrix\\Tellmar\\ComPorts",
                    tdx::RegValue::String("COM1", pty.DevicePath()));
        drvx::SetDescription(&rs232::Description());
        drvx::SetDriverIdentity("RS232", "RS232");
        drvx::UseDriver use(driver);
        const std::string parameter = std::to_string(kRate) + "Baud,8Bits,1Bits,keine,0|0|M0";
        if (rs232::InitDriverSlot(driver, "COM_1", parameter.c_str()) != 1) return;
        S_DRIVERSLOT& c = driver.Slot(0);
        c.SlotName = "COM_1";
        c.NodeName = "M3";
        c.Modul = 3;
        c.ProcessorType = BYTE(f.ident[0] & 0x0F);
        c.FirmwareVersion = f.ident[1];
        c.CodeStart = f.codeStart;
        c.AnswerTimeout = WORD(2 * Drv_GetSchedulerCycleByBaud(&c));
        slot = &c;
        pty.SetPacing(devsim::kPaceByLine);
        Serve();
    }
    void Serve() {
        stop = false;
        server = std::thread([this] { pty.Run(&stop); });
    }
    // The characters on the line so far, both ways (read while devsim is halted).
    uint64_t Characters() {
        Halt();
        const uint64_t n = pty.Stats().charsIn + pty.Stats().charsOut;
        Serve();
        return n;
    }
    ~Road() {
        Halt();
        {
            drvx::UseDriver use(driver);
            if (slot) Download_FreeImage(slot);
        }
        drvx::SetDescription(nullptr);
        fs::remove_all(dir);
    }
};

void Program(benchmark::State& state, const Family& f) {
    Road road(f);
    if (!road.slot) {
        state.SkipWithError("no slot");
        return;
    }
    drvx::UseDriver use(road.driver);
    S_DRIVERSLOT& c = *road.slot;
    const auto bytes = RandomBytes(f.size);
    const fs::path hex = road.dir / "image.hex";
    {
        std::ofstream out(hex, std::ios::binary);
        const drvx::files::HexArea area{f.address, bytes};
        drvx::files::WriteHexRecords(std::span(&area, 1), out);
    }
    if (!Download_AllocImage(&c) || !DownloadLoadHexFile(&c, hex.c_str())) {
        state.SkipWithError("no image");
        return;
    }
    // As the download routine: the programming voltage on, the download identifiers.
    L7_Drv_SelectIdentifiers(&c, ADRESSMODE_DIRECT, 0, 0);
    Flash_VppOn(&c);
    L7_Drv_SelectIdentifiers(&c, ADRESSMODE_C_DOWNLOAD, 0, 0);
    int64_t failed = 0;
    uint64_t characters = 0;
    for (auto _ : state) {
        // The erase (the loader's start) is not measured.
        state.PauseTiming();
        if (!Flash_Erase(&c)) ++failed;
        const uint64_t before = road.Characters();
        state.ResumeTiming();
        if (!Flash_Program(&c)) ++failed;
        state.PauseTiming();
        characters += road.Characters() - before;
        state.ResumeTiming();
    }
    const double lineSeconds = double(characters) * 10.0 / kRate / double(state.iterations());
    state.counters["line_s"] = lineSeconds;
    state.counters["to_line"] = benchmark::Counter(lineSeconds * double(state.iterations()),
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["failed"] = double(failed);
    state.counters["flash_equal"] = road.sim.ReadMemory(3, f.address, f.size) == bytes ? 1 : 0;
}

void BM_Program80515(benchmark::State& state) { Program(state, k80515); }
void BM_ProgramCpuModule(benchmark::State& state) { Program(state, kCpuModule); }

BENCHMARK(BM_Program80515)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_ProgramCpuModule)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

} // namespace

BENCHMARK_MAIN();
