// One confirmed service request over a pseudo-terminal to devsim's serial
// front-end: the driver side's CPU per exchange, the family's COM mutex of
// every port call included. Target: at most 10 % of the exchange's line time
// at 115,200 baud (protocol 2.0: 10 + 10 bytes = 1.74 ms, so 174 us).
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

#include <devsim/pty.h>
#include <platform/clock.h>

#include "driverx/serial_line.h"
#include "harness.h"

namespace {

void BM_ServiceRequestOverPseudoTerminal(benchmark::State& state) {
    drvx_test::TempSettings settings;
    devsim::Simulator sim;
    sim.AddModule(3);
    sim.SetParameter(3, 0x05, 3, 500);
    devsim::PtyServer line(sim, 3);
    std::string link = settings.Dir() + "/ttyM3";
    if (!line.Open(link)) {
        state.SkipWithError("no pseudo-terminal");
        return;
    }
    settings.Set("Software\\tandrix\\Tellmar\\ComPorts", tdx::RegValue::String("COM1", link));
    std::atomic<bool> stop{false};
    std::thread server([&] { line.Run(&stop); });

    drvx::SetDescription(nullptr);
    S_DRIVERSLOT& c = drvx::Slot(0);
    c = S_DRIVERSLOT{};
    c.Transport = TRANSPORT_SERIAL;
    c.ComPort = 0;
    c.Baud = 115200;
    c.ComSettings[0] = 8;
    c.AnswerTimeout = 2000;
    c.IntermId = 0x280;
    c.PcModul = 63;
    c.RoutingWord = 63;
    c.Modul = 3;
    c.ProcessorType = 5;
    c.FirmwareVersion = 126;
    drvx::SerialSelectIdentifiers(c, ADRESSMODE_DIRECT, 0, 0); // protocol 2.0: '<' and '!' frames
    auto serial = drvx::MakeSerialLine(c);
    c.Line = serial.get();
    if (!serial->Open(c)) {
        state.SkipWithError("port not opened");
    } else {
        uint64_t failed = 0;
        for (auto _ : state) {
            BYTE t[8] = {0, 63, 3, 0x85, 0, 0, 0, 0};
            if (!serial->Request(c.SendId, c.ReceiveId, 8, t) || t[2] != 3) ++failed;
        }
        state.counters["failed"] = double(failed);
        serial->Close();
    }
    c.Line = nullptr;
    stop = true;
    server.join();
    line.Close();
}
// CPU time is the calling thread's: the driver's side of the exchange.
BENCHMARK(BM_ServiceRequestOverPseudoTerminal)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
