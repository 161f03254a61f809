// A whole userware download of 576 KB (0x10000..0x9FFFF) into a type-2 module
// over the virtual bus, the simulator answering at once; fixed waits run on a
// clock 50 times faster. Programming and verify are measured apart; the CPU
// time is that of the process without the simulator's thread.
#include <benchmark/benchmark.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <random>
#include <thread>

#include <devsim/vbus.h>

#include "can_vqb3/can_access.h"
#include "can_vqb3/can_line.h"
#include "driverx/download.h"
#include "harness.h"

namespace {

// Downloads a random userware image into a simulated module and reports CPU time per frame, frames
// per second and the hex file's load time. The description below makes the driver a CAN driver
// with the download options; Bus installs it, starts the simulator's thread and opens slot CAN_0
// against it. Each iteration loads the file, erases, programs and verifies, in that order, with
// counters read around programming and verify.
const drvx::DriverDescription kDriver{
    "CAN_VQB3",
    "CAN_VQB3",
    "",
    "CAN_QLX",
    can_vqb3::kSettingsKey,
    {},
    can_vqb3::SlotKinds(),
    drvx::CanDownloadOptions(),
};

double CpuSeconds(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

double WallSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The server refers to the simulator and the thread uses both, so the destructor stops and joins
// the thread before the members go.
struct Bus {
    drvx_test::TempSettings settings;
    devsim::Simulator sim;
    devsim::VirtualBusServer server{sim};
    std::atomic<bool> stop{false};
    std::thread thread;
    Bus() {
        drvx::SetDescription(&kDriver);
        devsim::ModuleConfig mc;
        mc.ident = {0x02, 130, 120, 0};
        mc.userwareBase = 0x10000;
        sim.AddModule(3, mc);
        std::string path = settings.Dir() + "/bus.sock";
        // The socket is open before the thread starts and before the slot is initialised, so the
        // driver finds it at its first access.
        server.Open(path);
        settings.Set(can_vqb3::kSettingsKey, tdx::RegValue::String("Channel0", "unix:" + path));
        thread = std::thread([this] { server.Run(&stop); });
        L7_Drv_InitDriverSlot("CAN_0", "1000KBAUD,0,PCI,0|1,11BIT,200,240,64");
    }
    ~Bus() {
        stop = true;
        thread.join();
        can_vqb3::CanAccessShutdown();
        drvx::ResetFrame();
    }
    // Counts both directions as the simulator sees them: frames it took plus frames it answered.
    uint64_t Frames() const { return sim.GetStats().received + sim.GetStats().answered; }
    // CPU seconds of the driver's threads: the process less the simulator's thread.
    double DriverCpuSeconds() {
        clockid_t simulator;
        // Without the thread's clock the figure is the whole process's time, the simulator's share
        // included.
        if (pthread_getcpuclockid(thread.native_handle(), &simulator) != 0) return CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
        return CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - CpuSeconds(simulator);
    }
};

void BM_UserwareDownload576K(benchmark::State& state) {
    tdx::SystemClock fast(50);
    tdx::SetClock(&fast);
    {
        // The inner scope ends the bus while the fast clock is still set; the clock is taken back
        // after it.
        Bus bus;
        const std::string dump = bus.settings.Dir() + "/u.bin", hex = bus.settings.Dir() + "/u.hex";
        {
            // The fixed seed gives the same file in every run. 0x90000 bytes from 0x10000 on end
            // at 0x9FFFF.
            std::mt19937 gen(1);
            std::vector<uint8_t> bytes(0x90000);
            for (auto& b : bytes) b = uint8_t(gen());
            FILE* f = fopen(dump.c_str(), "wb");
            fwrite(bytes.data(), 1, bytes.size(), f);
            fclose(f);
            Download_WriteHexFile(dump.c_str(), hex.c_str(), 0x10000);
        }
        S_DRIVERSLOT* c = &drvx::Slot(0);
        c->Modul = 3;
        c->SlotName = "CAN_0";
        c->NodeName = "M3";
        L7_Drv_GetModulInformation(c, "CAN_0", "M3");
        double load = 0, programCpu = 0, programWall = 0, verifyCpu = 0, verifyWall = 0;
        uint64_t programFrames = 0, verifyFrames = 0, failed = 0;
        for (auto _ : state) {
            double w0 = WallSeconds();
            Download_AllocImage(c);
            if (!DownloadLoadHexFile(c, hex.c_str())) ++failed;
            load += WallSeconds() - w0;
            // Erase and programming run with the download identifiers, the verify further down
            // with those for variables.
            L7_Drv_SelectIdentifiers(c, ADRESSMODE_C_DOWNLOAD, 0, 0);
            if (!Flash_Erase(c)) ++failed;
            // Frames, CPU and wall time are taken after the erase, which therefore stays out of
            // the programming figures.
            uint64_t f0 = bus.Frames();
            double c0 = bus.DriverCpuSeconds();
            w0 = WallSeconds();
            if (!Flash_Program(c)) ++failed;
            programWall += WallSeconds() - w0;
            programCpu += bus.DriverCpuSeconds() - c0;
            programFrames += bus.Frames() - f0;
            L7_Drv_SelectIdentifiers(c, ADRESSMODE_C_VARIABLE, 0, 0);
            f0 = bus.Frames();
            c0 = bus.DriverCpuSeconds();
            w0 = WallSeconds();
            if (!Flash_Verify(c, hex.c_str())) ++failed;
            verifyWall += WallSeconds() - w0;
            verifyCpu += bus.DriverCpuSeconds() - c0;
            verifyFrames += bus.Frames() - f0;
            Download_FreeImage(c);
        }
        // Load time and bus time are divided by the iterations; the frame figures are totals over
        // totals and need no such division. The lower bounds of 1 and 1e-9 keep a run without
        // frames from dividing by zero.
        const double n = double(state.iterations());
        state.counters["program_cpu_us_per_frame"] = programCpu * 1e6 / double(std::max<uint64_t>(programFrames, 1));
        state.counters["program_frames_per_wall_s"] = double(programFrames) / std::max(programWall, 1e-9);
        state.counters["verify_cpu_us_per_frame"] = verifyCpu * 1e6 / double(std::max<uint64_t>(verifyFrames, 1));
        state.counters["verify_frames_per_wall_s"] = double(verifyFrames) / std::max(verifyWall, 1e-9);
        state.counters["hex_load_ms"] = load * 1e3 / n;
        // 1 % of the bus time to program: the program frames at 7,800 frames/s on 1 Mbit/s.
        state.counters["one_percent_bus_ms"] = double(programFrames) / n / 7800.0 * 1e3 / 100.0;
        state.counters["failed"] = double(failed);
    }
    tdx::SetClock(nullptr);
}
BENCHMARK(BM_UserwareDownload576K)->UseRealTime()->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
