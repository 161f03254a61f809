// The driver against devsim's Ethernet module over UDP on loopback:
// (a) one single-telegram request and answer against a bare UDP echo of the
// same size, (b) 180 single-telegram points of one node per cycle,
// (c) 364 telegrams of multi-telegram points: two full datagrams,
// (d) a 512 KB image in "L:" memory-transfer frames against a bare UDP echo
// of 1464-byte datagrams, (e) 4 MB through the FTP download against a plain
// libcurl upload to the same FTP test server, at loopback speed and behind
// links of 100 and 10 Mbit/s.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <devsim/ether.h>
#include <driverx/exports.h>
#include <platform/clock.h>
#include <platform/settings.h>
#include <tellmar/device_api.h>
#include <tellmar/records.h>

#include "download.h"
#include "ether.h"
#include "ftp_fixture.h"
#include "interleaved.h"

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
    std::unique_ptr<S_SLOT> slot = std::make_unique<S_SLOT>();

    Road() {
        char tmpl[] = "/tmp/eth-bench-XXXXXX";
        dir = mkdtemp(tmpl);
        setenv("TANDRIX_REGISTRY_DIR", dir.c_str(), 1);
        setenv("TANDRIX_RUNTIME_DIR", dir.c_str(), 1);
        setenv("TANDRIX_HOST_ADDRESS", "127.0.0.1", 1);
        tdx::SettingsStore::ResetInstance();
        auto& settings = tdx::SettingsStore::Instance();
        settings.Write(tdx::Hive::CurrentUser, eth::kSettingsKey, tdx::RegValue::Dword("Port", kPort));
        // The driver's application object asks for the install path and the language.
        settings.Write(tdx::Hive::CurrentUser, "Software\\tandrix", tdx::RegValue::String("Path", dir.string()));
        settings.Write(tdx::Hive::CurrentUser, "Software\\tandrix\\Tellmar", tdx::RegValue::Binary("Language", {7}));
        engine.AddModule(Ip("127.0.0.2"), {3, {}});
        udp = std::make_unique<devsim::UdpFrontEnd>(engine, kPort, Ip("127.255.255.255"));
        std::string error;
        if (!udp->Open(&error)) fprintf(stderr, "%s\n", error.c_str());
        udp->Start();
        tdx::SystemClock fast(1000); // the 2000 ms of the slot start
        tdx::SetClock(&fast);
        eth::StartApp();
        snprintf(slot->Name, sizeof slot->Name, "%s", kSlot);
        drvx::InitSlot(drvx::PluginDriver(), kSlot, "127.0.0.1");
        tdx::SetClock(nullptr);
        Point restart(&n3, 0, 0xFF0000, DATATYPE_ERRORTELEGRAMM, 4);
        for (int i = 0; i < 50 && eth::CachedModules(0) == 0; ++i) {
            restart.dp.Receive = 1;
            Cycle({&restart});
        }
    }
    ~Road() {
        udp.reset();
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    bool Cycle(std::vector<Point*> points) {
        std::vector<S_DATAPOINT*> list;
        for (Point* p : points) list.push_back(&p->dp);
        L7_Drv_SlotTransmitData(drvx::PluginDriver(), slot.get(), list.data(), LONG(list.size()));
        L7_Drv_SlotReceiveData(drvx::PluginDriver(), slot.get(), list.data(), LONG(list.size()));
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
        if (!r.Cycle({&p})) state.SkipWithError("no answer");
    }
}
BENCHMARK(BM_SingleTelegramThroughDriver)->UseRealTime();

// A bare UDP echo on a thread of its own at 127.0.0.4.
class UdpEcho {
public:
    UdpEcho() : echo_(socket(AF_INET, SOCK_DGRAM, 0)), client_(socket(AF_INET, SOCK_DGRAM, 0)) {
        at_.sin_family = AF_INET;
        at_.sin_addr.s_addr = Ip("127.0.0.4");
        bind(echo_, reinterpret_cast<sockaddr*>(&at_), sizeof at_);
        socklen_t len = sizeof at_;
        getsockname(echo_, reinterpret_cast<sockaddr*>(&at_), &len);
        server_ = std::thread([this] {
            char b[1500];
            while (!stop_) {
                pollfd p{echo_, POLLIN, 0};
                if (poll(&p, 1, 5) != 1) continue;
                sockaddr_in from{};
                socklen_t fl = sizeof from;
                ssize_t n = recvfrom(echo_, b, sizeof b, 0, reinterpret_cast<sockaddr*>(&from), &fl);
                if (n > 0) sendto(echo_, b, size_t(n), 0, reinterpret_cast<sockaddr*>(&from), fl);
            }
        });
    }
    ~UdpEcho() {
        stop_ = true;
        server_.join();
        close(echo_);
        close(client_);
    }
    // `count` datagrams of `bytes`, each waiting for its echo.
    void Run(size_t count, size_t bytes) {
        std::vector<char> d(bytes, 'L');
        for (size_t i = 0; i < count; ++i) {
            sendto(client_, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&at_), sizeof at_);
            pollfd p{client_, POLLIN, 0};
            poll(&p, 1, 1000);
            recv(client_, d.data(), d.size(), 0);
        }
    }

private:
    int echo_, client_;
    sockaddr_in at_{};
    std::atomic<bool> stop_{false};
    std::thread server_;
};

// A bare UDP echo of the same 16 bytes on loopback.
void BM_BareUdpEcho(benchmark::State& state) {
    UdpEcho echo;
    for (auto _ : state) echo.Run(1, 16);
}
BENCHMARK(BM_BareUdpEcho)->UseRealTime();

// One request through the driver and one bare echo of the same 16 bytes, in
// random turns, so that the ratio of their medians holds on a loaded machine.
void BM_RequestAgainstBareUdpEcho(benchmark::State& state) {
    Road& r = R();
    Point p(&r.n3, ADRESSMODE_DIRECT, 0x10001, DATATYPE_LONG, 4);
    UdpEcho echo;
    tdx_bench::Interleaved turns;
    bool answered = true;
    for (auto _ : state)
        turns.Once(
            [&] {
                p.dp.Receive = 1;
                answered = r.Cycle({&p}) && answered;
            },
            [&] { echo.Run(1, 16); });
    if (!answered) state.SkipWithError("no answer");
    turns.Report(state, "driver", "echo");
}
BENCHMARK(BM_RequestAgainstBareUdpEcho)->UseRealTime();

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
        if (!r.Cycle(list)) state.SkipWithError("not every point answered");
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
        if (!r.Cycle(list)) state.SkipWithError("not every point answered");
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

double Seconds(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// 512 KB in blocks 1 to 8 as "L:" frames, each waiting for its echo (363
// frames), and the same bytes as bare UDP echoes of 1464-byte datagrams, in
// turn in every iteration, so that both meet the same load.
void BM_MemoryTransfer512KBAgainstBareEcho(benchmark::State& state) {
    Road& r = R();
    Point p(&r.n3, ADRESSMODE_C_VARIABLE, 0, DATATYPE_UCHAR, 1);
    eth::S_ETHERSLOT& ctx = eth::Context(0);
    if (!eth::Ethernet_LoadModulInfo(ctx, &p.dp)) state.SkipWithError("no module");
    drvx::files::HexImage image(eth::kImageBlocks);
    std::vector<uint8_t> bytes(0x80000);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 31 + (i >> 9));
    image.Put(0x10000, bytes.data(), bytes.size());
    UdpEcho echo;
    const size_t frames = (bytes.size() + eth::kMemoryFramePayload - 1) / eth::kMemoryFramePayload;
    double transfer = 0, bare = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        eth::TransferState done;
        if (!eth::Download_MemoryTransfer(ctx, image, 5, done)) state.SkipWithError("transfer failed");
        const auto t1 = std::chrono::steady_clock::now();
        echo.Run(frames, 1464);
        transfer += Seconds(t0, t1);
        bare += Seconds(t1, std::chrono::steady_clock::now());
    }
    const double mb = double(state.iterations()) * double(bytes.size()) / 1e6;
    state.counters["transfer_MB/s"] = mb / transfer;
    state.counters["echo_MB/s"] = mb / bare;
    state.counters["percent_of_echo"] = 100.0 * bare / transfer; // target: at least 40
}
BENCHMARK(BM_MemoryTransfer512KBAgainstBareEcho)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

size_t ReadFrom(char* buffer, size_t size, size_t count, void* user) {
    auto* rest = static_cast<std::span<const uint8_t>*>(user);
    const size_t n = std::min(size * count, rest->size());
    memcpy(buffer, rest->data(), n);
    *rest = rest->subspan(n);
    return n;
}

// One upload of `bytes` with libcurl alone: active mode, user "user" with "*".
bool PlainUpload(uint16_t port, const std::vector<uint8_t>& bytes) {
    CURL* curl = curl_easy_init();
    if (!curl) return false;
    const std::string url = "ftp://127.0.0.2:" + std::to_string(port) + "/plain.bin";
    std::span<const uint8_t> rest(bytes);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, ReadFrom);
    curl_easy_setopt(curl, CURLOPT_READDATA, &rest);
    curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, curl_off_t(bytes.size()));
    curl_easy_setopt(curl, CURLOPT_USERNAME, "user");
    curl_easy_setopt(curl, CURLOPT_PASSWORD, "*");
    curl_easy_setopt(curl, CURLOPT_FTPPORT, "-");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    const bool ok = curl_easy_perform(curl) == CURLE_OK;
    curl_easy_cleanup(curl);
    return ok;
}

// The FTP test server taking uploads at `rate` bytes per second (0: as fast as loopback), one per rate.
ethtest::FtpServer& ServerAt(int64_t rate) {
    static std::map<int64_t, std::unique_ptr<ethtest::FtpServer>> servers;
    auto& server = servers[rate];
    if (!server) {
        const std::filesystem::path dir = R().dir / ("ftp-" + std::to_string(rate));
        std::filesystem::create_directories(dir);
        server = std::make_unique<ethtest::FtpServer>(dir, "127.0.0.2", "*", "*", uint64_t(rate));
    }
    return *server;
}

// 4 MB (the whole image as a resource) through Ftp_Download: the login
// check, "Stop.bin", the file with its local copy, "Start.bin"; and the same
// bytes in one plain libcurl upload to the same server, in turn in every
// iteration. The argument is the terminal's link in bytes per second (0: loopback).
void BM_FtpDownload4MBAgainstPlainUpload(benchmark::State& state) {
    Road& r = R();
    ethtest::FtpServer& server = ServerAt(state.range(0));
    if (!server.Port()) {
        state.SkipWithError("no FTP test server");
        return;
    }
    tdx::SettingsStore::Instance().Write(tdx::Hive::CurrentUser, eth::kSettingsKey,
                                         tdx::RegValue::Dword("FtpPort", server.Port()));
    Point p(&r.n3, ADRESSMODE_C_VARIABLE, 0, DATATYPE_UCHAR, 1);
    eth::S_ETHERSLOT& ctx = eth::Context(0);
    if (!eth::Ethernet_LoadModulInfo(ctx, &p.dp)) state.SkipWithError("no module");
    // The terminal has no password: "*" in its probe area.
    r.udp->WithEngine([&](devsim::EtherEngine& e) {
        e.Core().WriteMemory(3, ctx.FirmwareBase + 1636, std::vector<uint8_t>{'*', 0});
    });
    if (!eth::Download_AllocImage(ctx)) state.SkipWithError("no image");
    drvx::files::HexImage& image = *eth::SlotImage(0).image;
    std::vector<uint8_t> bytes(size_t(eth::kImageBlocks) * drvx::files::HexImage::kBlockSize);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7 + (i >> 11));
    image.Put(0, bytes.data(), bytes.size());
    const std::string program = (r.dir / "bench.res").string();
    double driver = 0, plain = 0;
    for (auto _ : state) {
        eth::SlotImage(0).ftpResource = 0;
        const auto t0 = std::chrono::steady_clock::now();
        if (!eth::Ftp_Download(ctx, eth::kFtpResource, program.c_str())) state.SkipWithError("download failed");
        const auto t1 = std::chrono::steady_clock::now();
        if (!PlainUpload(server.Port(), bytes)) state.SkipWithError("plain upload failed");
        driver += Seconds(t0, t1);
        plain += Seconds(t1, std::chrono::steady_clock::now());
    }
    eth::Download_FreeImage(ctx);
    state.counters["driver_ms"] = 1000.0 * driver / double(state.iterations());
    state.counters["plain_ms"] = 1000.0 * plain / double(state.iterations());
    state.counters["times_plain"] = driver / plain; // target: at most 1.3
    // Without the fixed 100 ms after "Benutzer Anmeldung" that the download waits by its rules.
    state.counters["times_plain_without_wait"] = (driver - 0.1 * double(state.iterations())) / plain;
}
BENCHMARK(BM_FtpDownload4MBAgainstPlainUpload)
    ->Arg(0)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_FtpDownload4MBAgainstPlainUpload) // 100 Mbit/s
    ->Arg(12'500'000)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_FtpDownload4MBAgainstPlainUpload) // 10 Mbit/s
    ->Arg(1'250'000)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

} // namespace

BENCHMARK_MAIN();
