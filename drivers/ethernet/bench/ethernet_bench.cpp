// The driver against devsim's Ethernet module over UDP on loopback:
// (a) one single-telegram request and answer against a bare UDP echo of the
// same size, (b) 180 single-telegram points of one node per cycle,
// (c) 364 telegrams of multi-telegram points: two full datagrams,
// (d) a 512 KB image in "L:" memory-transfer frames against a bare UDP echo
// of 1464-byte datagrams.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include <devsim/ether.h>
#include <platform/clock.h>
#include <platform/settings.h>
#include <tellmar/device_api.h>
#include <tellmar/records.h>

#include "download.h"
#include "ether.h"

namespace {

uint32_t Ip(const char* dotted) {
    uint32_t a = 0;
    inet_pton(AF_INET, dotted, &a);
    return a;
}

const uint16_t kPort = uint16_t(40000 + getpid() % 20000);
constexpr const char* kSlot = "<100007F>";

struct NamedNode : S_DEVICE {
    explicit NamedNode(const char* name) : S_DEVICE{} { snprintf(Node, sizeof Node, "%s", name); }
};

struct Point {
    S_DATAPOINT dp{};
    std::vector<BYTE> read;
    Point(S_DEVICE* node, BYTE mode, DWORD address, LONG type, DWORD size) : read(size) {
        dp.AddressMode = mode;
        dp.Address = address;
        dp.Node = node;
        dp.OnlineDataType = dp.TargetDataType = type;
        dp.Count = 1;
        dp.Access = ACCESS_RD;
        dp.DataBufferRead = read.data();
        dp.SizeDataBuffer = LONG(size);
    }
};

// Settings, devsim's module N3 on 127.0.0.2 and a started slot, once per process.
struct Road {
    std::filesystem::path dir;
    devsim::Simulator sim;
    devsim::EtherEngine engine{sim};
    std::unique_ptr<devsim::UdpFrontEnd> udp;
    NamedNode n3{"N3"};

    Road() {
        char tmpl[] = "/tmp/eth-bench-XXXXXX";
        dir = mkdtemp(tmpl);
        setenv("TANDRIX_REGISTRY_DIR", dir.c_str(), 1);
        setenv("TANDRIX_RUNTIME_DIR", dir.c_str(), 1);
        setenv("TANDRIX_HOST_ADDRESS", "127.0.0.1", 1);
        tdx::SettingsStore::ResetInstance();
        tdx::SettingsStore::Instance().Write(tdx::Hive::CurrentUser, eth::kSettingsKey,
                                             tdx::RegValue::Dword("Port", kPort));
        engine.AddModule(Ip("127.0.0.2"), {3, {}});
        udp = std::make_unique<devsim::UdpFrontEnd>(engine, kPort, Ip("127.255.255.255"));
        std::string error;
        if (!udp->Open(&error)) fprintf(stderr, "%s\n", error.c_str());
        udp->Start();
        tdx::SystemClock fast(1000); // the 2000 ms of the slot start
        tdx::SetClock(&fast);
        eth::L7_Drv_InitDriverSlot(kSlot, "127.0.0.1");
        tdx::SetClock(nullptr);
        Point restart(&n3, 0, 0xFF0000, DATATYPE_ERRORTELEGRAMM, 4);
        for (int i = 0; i < 50 && eth::CachedModules(0) == 0; ++i) {
            restart.dp.Receive = 1;
            Cycle({&restart});
        }
    }
    static bool Cycle(std::vector<Point*> points) {
        std::vector<S_DATAPOINT*> list;
        for (Point* p : points) list.push_back(&p->dp);
        eth::L7_Drv_SlotTransmitData(kSlot, list.data(), LONG(list.size()));
        eth::L7_Drv_SlotReceiveData(kSlot, list.data(), LONG(list.size()));
        for (Point* p : points)
            if (p->dp.Receive) return false;
        return true;
    }
    uint64_t Batches() {
        uint64_t n = 0;
        udp->WithEngine([&](devsim::EtherEngine& e) { n = e.Stats().batches; });
        return n;
    }
};

Road& R() {
    static Road road;
    return road;
}

void BM_SingleTelegramThroughDriver(benchmark::State& state) {
    Road& r = R();
    Point p(&r.n3, ADRESSMODE_DIRECT, 0x10001, DATATYPE_LONG, 4);
    for (auto _ : state) {
        p.dp.Receive = 1;
        if (!Road::Cycle({&p})) state.SkipWithError("no answer");
    }
}
BENCHMARK(BM_SingleTelegramThroughDriver)->UseRealTime();

// A bare UDP echo of the same 16 bytes on loopback.
void BM_BareUdpEcho(benchmark::State& state) {
    int echo = socket(AF_INET, SOCK_DGRAM, 0), client = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = Ip("127.0.0.4");
    bind(echo, reinterpret_cast<sockaddr*>(&at), sizeof at);
    socklen_t len = sizeof at;
    getsockname(echo, reinterpret_cast<sockaddr*>(&at), &len);
    std::atomic<bool> stop{false};
    std::thread server([&] {
        char b[64];
        while (!stop) {
            pollfd p{echo, POLLIN, 0};
            if (poll(&p, 1, 5) != 1) continue;
            sockaddr_in from{};
            socklen_t fl = sizeof from;
            ssize_t n = recvfrom(echo, b, sizeof b, 0, reinterpret_cast<sockaddr*>(&from), &fl);
            if (n > 0) sendto(echo, b, size_t(n), 0, reinterpret_cast<sockaddr*>(&from), fl);
        }
    });
    char d[16] = "D:N003";
    for (auto _ : state) {
        sendto(client, d, sizeof d, 0, reinterpret_cast<sockaddr*>(&at), sizeof at);
        pollfd p{client, POLLIN, 0};
        poll(&p, 1, 1000);
        recv(client, d, sizeof d, 0);
    }
    stop = true;
    server.join();
    close(echo);
    close(client);
}
BENCHMARK(BM_BareUdpEcho)->UseRealTime();

void BM_Cycle180Points(benchmark::State& state) {
    Road& r = R();
    std::vector<std::unique_ptr<Point>> points;
    std::vector<Point*> list;
    for (DWORD i = 0; i < 180; ++i) {
        points.push_back(std::make_unique<Point>(&r.n3, ADRESSMODE_DIRECT, 0x200000 + i, DATATYPE_LONG, 4));
        list.push_back(points.back().get());
    }
    uint64_t before = r.Batches();
    for (auto _ : state) {
        for (Point* p : list) p->dp.Receive = 1;
        if (!Road::Cycle(list)) state.SkipWithError("not every point answered");
    }
    state.counters["datagrams_per_cycle"] = double(r.Batches() - before) / double(state.iterations());
    state.counters["telegrams/s"] = benchmark::Counter(double(state.iterations()) * 180, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Cycle180Points)->UseRealTime();

void BM_Cycle364TelegramsOfMultiTelegramPoints(benchmark::State& state) {
    Road& r = R();
    std::vector<std::unique_ptr<Point>> points;
    std::vector<Point*> list;
    for (DWORD i = 0; i < 91; ++i) { // 91 points of 16 bytes: 4 telegrams each
        points.push_back(
            std::make_unique<Point>(&r.n3, ADRESSMODE_C_VARIABLE, 0x10000 + 16 * i, DATATYPE_N_BYTES + 16, 16));
        list.push_back(points.back().get());
    }
    // The driver's send queue logs what it sends: emptied first, read after the run.
    std::unique_ptr<drvx::SimQueue, void (*)(drvx::SimQueue*)> sent(
        SimMapSharedMemory(eth::QueueName(eth::kSendQueue), eth::kQueueLayout), SimUnmapSharedMemory);
    eth::QueueEntry e;
    while (sent && eth::QueueGet(sent.get(), e, nullptr)) {}
    uint64_t before = r.Batches();
    for (auto _ : state) {
        for (Point* p : list) p->dp.Receive = 1;
        if (!Road::Cycle(list)) state.SkipWithError("not every point answered");
    }
    state.counters["datagrams_per_cycle"] = double(r.Batches() - before) / double(state.iterations());
    size_t minBytes = SIZE_MAX, maxBytes = 0;
    while (sent && eth::QueueGet(sent.get(), e, nullptr))
        if (e.length >= 2 && e.data[0] == 'D' && e.data[1] == ':') {
            minBytes = std::min<size_t>(minBytes, e.length);
            maxBytes = std::max<size_t>(maxBytes, e.length);
        }
    state.counters["min_datagram_bytes"] = double(minBytes == SIZE_MAX ? 0 : minBytes);
    state.counters["max_datagram_bytes"] = double(maxBytes);
}
BENCHMARK(BM_Cycle364TelegramsOfMultiTelegramPoints)->UseRealTime();

// 512 KB in blocks 1 to 8: 363 frames, each waiting for its echo.
void BM_MemoryTransfer512KB(benchmark::State& state) {
    Road& r = R();
    Point p(&r.n3, ADRESSMODE_C_VARIABLE, 0, DATATYPE_UCHAR, 1);
    eth::S_ETHERSLOT& ctx = eth::Context(0);
    if (!eth::Ethernet_LoadModulInfo(ctx, &p.dp)) state.SkipWithError("no module");
    drvx::files::HexImage image(eth::kImageBlocks);
    std::vector<uint8_t> bytes(0x80000);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 31 + (i >> 9));
    image.Put(0x10000, bytes.data(), bytes.size());
    for (auto _ : state) {
        eth::TransferState done;
        if (!eth::Download_MemoryTransfer(ctx, image, 5, done)) state.SkipWithError("transfer failed");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_MemoryTransfer512KB)->UseRealTime()->Unit(benchmark::kMillisecond);

// The same number of bytes as bare UDP echoes of 1464-byte datagrams.
void BM_BareUdpEcho1464(benchmark::State& state) {
    int echo = socket(AF_INET, SOCK_DGRAM, 0), client = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = Ip("127.0.0.4");
    bind(echo, reinterpret_cast<sockaddr*>(&at), sizeof at);
    socklen_t len = sizeof at;
    getsockname(echo, reinterpret_cast<sockaddr*>(&at), &len);
    std::atomic<bool> stop{false};
    std::thread server([&] {
        char b[1500];
        while (!stop) {
            pollfd p{echo, POLLIN, 0};
            if (poll(&p, 1, 5) != 1) continue;
            sockaddr_in from{};
            socklen_t fl = sizeof from;
            ssize_t n = recvfrom(echo, b, sizeof b, 0, reinterpret_cast<sockaddr*>(&from), &fl);
            if (n > 0) sendto(echo, b, size_t(n), 0, reinterpret_cast<sockaddr*>(&from), fl);
        }
    });
    std::vector<char> d(1464, 'L');
    const size_t frames = (0x80000 + 1447) / 1448;
    for (auto _ : state)
        for (size_t i = 0; i < frames; ++i) {
            sendto(client, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&at), sizeof at);
            pollfd p{client, POLLIN, 0};
            poll(&p, 1, 1000);
            recv(client, d.data(), d.size(), 0);
        }
    state.SetBytesProcessed(int64_t(state.iterations()) * 0x80000);
    stop = true;
    server.join();
    close(echo);
    close(client);
}
BENCHMARK(BM_BareUdpEcho1464)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
