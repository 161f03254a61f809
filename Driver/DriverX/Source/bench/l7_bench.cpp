// Frames per second through layer 7 and the virtual bus with the simulator answering.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <benchmark/benchmark.h>

#include "bus_fixture.h"
#include "interleaved.h"

namespace {

struct Bus : drvx_bench::Bus {
    Bus()
        : drvx_bench::Bus(
              {},
              [](devsim::Simulator& sim) {
                  sim.AddModule(3);
                  sim.SetParameter(3, 0x05, 3, 1);
              },
              "1000KBAUD,0,PCI,0|1,11BIT,200,240,64") {}
};

using drvx_bench::ProcessCpuSeconds;

// One confirmed parameter request and its answer per iteration.
void BM_ServiceRequestOverVirtualBus(benchmark::State& state) {
    Bus bus;
    S_DRIVERSLOT* c = &drvx::Slot(0);
    c->Modul = 3;
    L7_Drv_SelectIdentifiers(c, ADRESSMODE_DIRECT, 0, 0);
    uint64_t frames = 0, failed = 0;
    double cpu0 = ProcessCpuSeconds();
    for (auto _ : state) {
        DWORD value = 0;
        if (L7_RequestService(c, 0x85, 3, &value, 1, 0)) frames += 2;
        else ++failed;
    }
    double cpu = ProcessCpuSeconds() - cpu0;
    state.counters["frames_per_s"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
    state.counters["cpu_us_per_frame_all_threads"] = frames ? cpu * 1e6 / double(frames) : 0;
    state.counters["failed"] = double(failed);
}
BENCHMARK(BM_ServiceRequestOverVirtualBus)->UseRealTime()->MinTime(2.0);

// The floor of the virtual bus: a bare datagram of the same 16 bytes to a
// thread that waits as the simulator does (poll, then read) and sends it back.
class BarePingPong {
public:
    BarePingPong() {
        socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, fds_);
        echo_ = std::thread([this] {
            char b[64];
            while (!stop_) {
                pollfd p{fds_[1], POLLIN, 0};
                if (poll(&p, 1, 50) != 1) continue;
                ssize_t n = recv(fds_[1], b, sizeof b, 0);
                if (n > 0) send(fds_[1], b, size_t(n), 0);
            }
        });
    }
    ~BarePingPong() {
        stop_ = true;
        echo_.join();
        close(fds_[0]);
        close(fds_[1]);
    }
    void Once() {
        char b[16] = {};
        send(fds_[0], b, sizeof b, 0);
        pollfd p{fds_[0], POLLIN, 0};
        poll(&p, 1, 1000);
        benchmark::DoNotOptimize(recv(fds_[0], b, sizeof b, 0));
    }

private:
    int fds_[2] = {-1, -1};
    std::atomic<bool> stop_{false};
    std::thread echo_;
};

// One service as above and one bare ping-pong, in random turns: the ratio of
// their medians, and the frames per second each median stands for.
void BM_ServiceRequestAgainstBarePingPong(benchmark::State& state) {
    Bus bus;
    S_DRIVERSLOT* c = &drvx::Slot(0);
    c->Modul = 3;
    L7_Drv_SelectIdentifiers(c, ADRESSMODE_DIRECT, 0, 0);
    BarePingPong bare;
    tdx_bench::Interleaved turns;
    uint64_t failed = 0;
    for (auto _ : state)
        turns.Once(
            [&] {
                DWORD value = 0;
                if (!L7_RequestService(c, 0x85, 3, &value, 1, 0)) ++failed;
            },
            [&] { bare.Once(); });
    turns.Report(state, "service", "bare");
    state.counters["service_frames_per_s"] = 2e6 / state.counters["service_median_us"];
    state.counters["bare_frames_per_s"] = 2e6 / state.counters["bare_median_us"];
    state.counters["failed"] = double(failed);
}
BENCHMARK(BM_ServiceRequestAgainstBarePingPong)->UseRealTime()->MinTime(2.0);

// A slot cycle of 30 single-unit reads: sent without waiting, collected in the receive call.
void BM_SlotCycle30Reads(benchmark::State& state) {
    Bus bus;
    drvx_test::Harness h("CAN_0");
    S_DATAPOINT* r = h.Restart("M3");
    r->Receive = 1;
    L7_Drv_SlotTransmitData(h.Slot(), &r, 1);
    L7_Drv_SlotReceiveData(h.Slot(), &r, 1);
    std::vector<S_DATAPOINT*> list;
    for (int i = 0; i < 30; ++i)
        list.push_back(h.AddPoint("M3", ADRESSMODE_DIRECT, 0x050000 + DWORD(i), DATATYPE_LONG));
    uint64_t frames = 0, missing = 0;
    double cpu0 = ProcessCpuSeconds();
    for (auto _ : state) {
        for (auto* p : list) p->Receive = 1;
        L7_Drv_SlotTransmitData(h.Slot(), list.data(), LONG(list.size()));
        L7_Drv_SlotReceiveData(h.Slot(), list.data(), LONG(list.size()));
        for (auto* p : list) {
            if (p->Receive) ++missing;
            else frames += 2;
        }
    }
    double cpu = ProcessCpuSeconds() - cpu0;
    state.counters["frames_per_s"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
    state.counters["cpu_us_per_frame_all_threads"] = frames ? cpu * 1e6 / double(frames) : 0;
    state.counters["unanswered"] = double(missing);
}
BENCHMARK(BM_SlotCycle30Reads)->UseRealTime()->MinTime(2.0);

// The upload of a 4,096-byte attribute file by protocol 2 (command 2, then
// 1,024 pieces in 4 blocks), each piece a confirmed service request. Argument
// 1: the simulator runs in a child process, as the module or devsim does in
// production, so that the process's CPU time is the driver's alone.
void BM_Protocol2Upload4096(benchmark::State& state) {
    bool apart = state.range(0) != 0;
    std::vector<uint8_t> file(4096);
    for (size_t i = 0; i < file.size(); ++i) file[i] = uint8_t(i);
    drvx_bench::Bus bus(
        {},
        [&](devsim::Simulator& sim) {
            sim.AddModule(3);
            sim.SetParameter(3, 0x05, 3, 1);
            sim.EnableProgramRuntime(3, file);
        },
        "1000KBAUD,0,PCI,0|1,11BIT,200,240,64", apart);
    drvx_test::Harness h("CAN_0");
    S_DATAPOINT* r = h.Restart("M3");
    r->Receive = 1;
    L7_Drv_SlotTransmitData(h.Slot(), &r, 1);
    L7_Drv_SlotReceiveData(h.Slot(), &r, 1);
    S_DATAPOINT* dp = h.AddPoint("M3", ADRESSMODE_SCRIVORA_VARIABLE, 1, DATATYPE_UCHAR);
    S_DRIVERSLOT* c = &drvx::Slot(0);
    L7_Drv_PrepareListEntry(h.Slot(), &dp, c);
    std::vector<BYTE> buffer(4096);
    const BYTE request[1] = {2};
    uint64_t frames = 0, failed = 0;
    double cpu0 = ProcessCpuSeconds();
    for (auto _ : state) {
        DWORD sent = c->CountSent;
        if (!Protocol2_SendBlock(c, request, request) ||
            Protocol2_ReceiveData(c, buffer.data(), DWORD(buffer.size()), 0, 0) != buffer.size())
            ++failed;
        frames += 2ull * (c->CountSent - sent);
    }
    double cpu = ProcessCpuSeconds() - cpu0;
    state.counters["frames_per_s"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
    state.counters[apart ? "cpu_us_per_frame_driver" : "cpu_us_per_frame_all_threads"] =
        frames ? cpu * 1e6 / double(frames) : 0;
    state.counters["failed"] = double(failed);
}
BENCHMARK(BM_Protocol2Upload4096)->ArgName("apart")->Arg(0)->Arg(1)->UseRealTime()->MinTime(2.0);

// The floor under the upload: the process CPU of one bare 1 ms sleep, the
// pause each upload piece (two frames) takes on this machine.
void BM_MillisecondSleep(benchmark::State& state) {
    double cpu0 = ProcessCpuSeconds();
    uint64_t sleeps = 0;
    for (auto _ : state) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ++sleeps;
    }
    double cpu = ProcessCpuSeconds() - cpu0;
    state.counters["cpu_us_per_sleep"] = sleeps ? cpu * 1e6 / double(sleeps) : 0;
}
BENCHMARK(BM_MillisecondSleep)->UseRealTime()->MinTime(2.0);

// A first-kind radio read of 64 bytes: 16 pieces requested, their answers taken from the queue.
void BM_Radio1Read64(benchmark::State& state) {
    Bus bus;
    bus.sim.AddRadioController(1005);
    std::vector<uint8_t> image(64);
    for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i);
    bus.sim.WriteRadioMemory(devsim::Target::Radio1, 1005, 0x400, image);
    drvx_test::Harness h("CAN_0");
    S_DATAPOINT* dp = h.AddPoint("R5", ADRESSMODE_C_VARIABLE, 0x400, DATATYPE_CHAR, 64);
    S_DRIVERSLOT* c = &drvx::Slot(0);
    L7_Drv_PrepareListEntry(h.Slot(), &dp, c);
    uint64_t frames = 0, failed = 0;
    double cpu0 = ProcessCpuSeconds();
    for (auto _ : state) {
        DWORD sent = c->CountSent, received = c->CountReceived;
        if (CanId_ReadDataPointBlocks(c, dp) != 64) ++failed;
        frames += (c->CountSent - sent) + (c->CountReceived - received);
    }
    double cpu = ProcessCpuSeconds() - cpu0;
    state.counters["frames_per_s"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
    state.counters["cpu_us_per_frame_all_threads"] = frames ? cpu * 1e6 / double(frames) : 0;
    state.counters["failed"] = double(failed);
}
BENCHMARK(BM_Radio1Read64)->UseRealTime()->MinTime(2.0);

} // namespace

BENCHMARK_MAIN();
