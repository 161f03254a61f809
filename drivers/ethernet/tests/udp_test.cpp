// The driver against devsim's Ethernet modules over UDP on loopback.
#include "download.h"
#include "fixture.h"
#include "fuzz.h"
#include "harness.h"
#include "memory_bounds.h"

#include <driverx/drvlog.h>
#include <driverx/progress.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>

// The server's exports as the driver finds them in its host: the device
// parameter of the points a test names (no other point has a handle).
namespace {
std::vector<std::pair<const S_DATAPOINT*, std::string>> g_devicePara;
} // namespace

extern "C" __attribute__((visibility("default"))) DWORD Tellmar_Host_HandleOf(const S_DATAPOINT* point) {
    for (size_t i = 0; i < g_devicePara.size(); ++i)
        if (g_devicePara[i].first == point) return DWORD(i + 1);
    return 0;
}

extern "C" __attribute__((visibility("default"))) BOOL Tellmar_Direct_GetDevicePara(DWORD handle, char* buffer) {
    if (handle == 0 || handle > g_devicePara.size()) return 0;
    snprintf(buffer, 256, "%s", g_devicePara[handle - 1].second.c_str());
    return 1;
}

namespace {

using namespace ethtest;

// A device parameter string for a point, for the test's life.
struct DevicePara {
    DevicePara(const S_DATAPOINT* dp, std::string para) { g_devicePara.emplace_back(dp, std::move(para)); }
    ~DevicePara() { g_devicePara.clear(); }
};

TEST_F(UdpRoad, RestartEntryCachesTheNodeThenDirectAndMemoryPointsReadAndWrite) {
    udp_->WithEngine([](devsim::EtherEngine& e) {
        e.Core().SetParameter(3, 0x01, 0x01, 0x40200000); // 2.5f
        e.Core().WriteMemory(3, 0x80000 + 0x94, std::vector<uint8_t>{'H', 'a', 'l', 'l', 'o', 0});
    });
    ASSERT_TRUE(Restart(&n3_));
    EXPECT_EQ(eth::CachedModules(0), 1u);

    Point kp(&n3_, ADRESSMODE_DIRECT, 0x10001, DATATYPE_FLOAT);
    Point text(&n3_, ADRESSMODE_FIRMWARE, 0x94, DATATYPE_STRING, 20);
    Point task(&n3_, ADRESSMODE_USERWARE, 0x124, DATATYPE_ULONG);
    kp.AskRead();
    text.AskRead();
    task.AskRead();
    ASSERT_TRUE(CycleUntilDone({&kp, &text, &task}));
    uint32_t bits = 0;
    memcpy(&bits, kp.read.data(), 4);
    EXPECT_EQ(bits, 0x40200000u);
    EXPECT_STREQ(reinterpret_cast<const char*>(text.read.data()), "Hallo");

    // Writes go down and are read back.
    uint32_t value = 0x41200000, count = 77;
    kp.Write(&value);
    task.Write(&count);
    ASSERT_TRUE(CycleUntilDone({&kp, &task}));
    udp_->WithEngine([](devsim::EtherEngine& e) {
        EXPECT_EQ(e.Core().Parameter(3, 1, 1), 0x41200000u);
        EXPECT_EQ(e.Core().ReadMemory(3, 0x40000 + 0x124, 4), (std::vector<uint8_t>{77, 0, 0, 0}));
    });
    task.AskRead();
    std::fill(task.read.begin(), task.read.end(), 0);
    ASSERT_TRUE(CycleUntilDone({&task}));
    EXPECT_EQ(task.read[0], 77);
}

} // namespace

namespace {

using namespace ethtest;

// The server lists a point written and read in one cycle twice, as one record
// with both flags: its write goes out, then its read, which brings the
// written value; each answer counts once, for its own kind.
TEST_F(UdpRoad, APointWrittenAndReadInOneCycleIsWrittenThenRead) {
    ASSERT_TRUE(Restart(&n3_));
    struct Case {
        const char* what;
        BYTE mode;
        DWORD address;
        LONG type, count;
    } cases[] = {
        {"parameter of two units", ADRESSMODE_DIRECT, 0x10001, DATATYPE_ULONG, 2},
        {"userware memory of two words", ADRESSMODE_USERWARE, 0x124, DATATYPE_ULONG, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Point p(&n3_, c.mode, c.address, c.type, c.count);
        const uint32_t value[2] = {0x11223344, 0x55667788};
        p.Write(value);
        p.dp.Receive = 1;
        ASSERT_TRUE(CycleUntilDone({&p, &p}));
        EXPECT_EQ(0, memcmp(p.read.data(), value, sizeof value)) << "the read came before the write";
    }
    udp_->WithEngine([](devsim::EtherEngine& e) {
        EXPECT_EQ(e.Core().Parameter(3, 1, 1), 0x11223344u);
        EXPECT_EQ(e.Core().Parameter(3, 1, 2), 0x55667788u);
        EXPECT_EQ(e.Core().ReadMemory(3, 0x40000 + 0x124, 8),
                  (std::vector<uint8_t>{0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55}));
    });
}

// A record listed twice takes each answer once: a write of two units that the
// module confirmed only in its first is not confirmed.
TEST_F(UdpRoad, AnAnswerCountsOnceForARecordListedTwice) {
    RawModule m("127.0.0.5", port_);
    ASSERT_TRUE(m.Bound());
    NamedNode n7("N7");
    Cache(7, "127.0.0.5");
    Point p(&n7, ADRESSMODE_DIRECT, 0x050003, DATATYPE_ULONG, 2);
    const uint32_t value[2] = {1, 2};
    p.Write(value);
    auto list = List({&p, &p});
    ASSERT_TRUE(Transmit(kSlot, list.data(), 2));
    ASSERT_TRUE(m.Next());
    std::vector<uint8_t> answer = Bytes("D=N007");
    answer.push_back(1);
    answer.push_back(0);
    const uint8_t t[8] = {0, 0x20, 0x03, 0x05, 1, 0, 0, 0};
    answer.insert(answer.end(), t, t + 8);
    m.SendToDriver(answer);
    Receive(kSlot, list.data(), 2);
    EXPECT_NE(p.dp.Send, 0) << "one unit's answer confirmed the write of two";
}

TEST_F(UdpRoad, DirectReadSendsOneTelegramPerWordAndTakesOnlyItsKeys) {
    RawModule m("127.0.0.5", port_);
    ASSERT_TRUE(m.Bound());
    NamedNode n7("N7");
    Cache(7, "127.0.0.5");
    Point p(&n7, ADRESSMODE_DIRECT, 0x050003, DATATYPE_N_BYTES + 10, 1, 10);
    p.AskRead();
    auto list = List({&p});
    ASSERT_TRUE(Transmit(kSlot, list.data(), 1));
    EXPECT_EQ(p.dp.Receive, 3);
    auto d = m.Next();
    ASSERT_TRUE(d);
    ASSERT_EQ(d->size(), 8u + 3 * 8);
    EXPECT_EQ(std::string(d->begin(), d->begin() + 6), "D:N007");
    EXPECT_EQ((*d)[6], 3);
    for (int k = 0; k < 3; ++k) {
        const uint8_t* t = d->data() + 8 + 8 * k;
        EXPECT_EQ(t[0], 0);
        EXPECT_EQ(t[1], 0x20);
        EXPECT_EQ(t[2], 0x03 + k);
        EXPECT_EQ(t[3], 0x05 | 0x80);
    }
    // Answers for key0 - 1 .. key0 + 3, in another order; only key0 .. key0 + 2 are taken.
    std::vector<uint8_t> answer = Bytes("D=N007");
    answer.push_back(5);
    answer.push_back(0);
    for (int key : {0x0506, 0x0502, 0x0505, 0x0503, 0x0504}) {
        uint8_t t[8] = {0, 0x20, uint8_t(key & 0xFF), uint8_t(key >> 8 | 0x80), uint8_t(key), 0x11, 0x22, 0x33};
        answer.insert(answer.end(), t, t + 8);
    }
    // The same answer from another address is dropped and counted.
    RawModule stranger("127.0.0.9", port_);
    uint32_t wrong = eth::Drops(0).wrongSender;
    stranger.SendToDriver(answer);
    m.SendToDriver(answer);
    // One receive call takes them all.
    Receive(kSlot, list.data(), 1);
    ASSERT_TRUE(p.Done());
    EXPECT_EQ(eth::Drops(0).wrongSender, wrong + 1);
    EXPECT_EQ(p.read, (std::vector<BYTE>{0x03, 0x11, 0x22, 0x33, 0x04, 0x11, 0x22, 0x33, 0x05, 0x11}));
}

// A point read in several telegrams takes its answer whole, counted once: an
// answer that brings only some of its words, or one word twice and another
// not at all, leaves the last whole answer in the read buffer, and the point
// unanswered.
TEST_F(UdpRoad, AnAnswerOfSomeWordsLeavesTheLastWholeAnswer) {
    RawModule m("127.0.0.5", port_);
    ASSERT_TRUE(m.Bound());
    NamedNode n7("N7");
    Cache(7, "127.0.0.5");
    struct Case {
        const char* what;
        BYTE mode;
        DWORD address;
    } cases[] = {
        {"parameter words", ADRESSMODE_DIRECT, 0x050003},
        {"memory words", ADRESSMODE_C_VARIABLE, 0x2000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Point p(&n7, c.mode, c.address, DATATYPE_N_BYTES + 12, 1, 12);
        // One cycle of the point: the module answers its three telegrams' `words` with bytes `tag`.
        auto read = [&](std::vector<size_t> words, uint8_t tag) {
            p.AskRead();
            auto list = List({&p});
            ASSERT_TRUE(Transmit(kSlot, list.data(), 1));
            auto d = m.Next();
            ASSERT_TRUE(d);
            ASSERT_EQ(d->size(), 8u + 3 * 8);
            std::vector<uint8_t> answer(d->begin(), d->begin() + 8);
            answer[1] = '=';
            answer[6] = uint8_t(words.size());
            for (size_t k : words) {
                answer.insert(answer.end(), d->begin() + 8 + 8 * k, d->begin() + 12 + 8 * k);
                answer.insert(answer.end(), 4, tag);
            }
            m.SendToDriver(answer);
            Receive(kSlot, list.data(), 1);
        };
        read({0, 1, 2}, 0xA1);
        ASSERT_TRUE(p.Done());
        EXPECT_EQ(p.read, std::vector<BYTE>(12, 0xA1));
        EXPECT_EQ(p.dp.CountOfRead, 1);
        for (const std::vector<size_t>& cut : {std::vector<size_t>{0, 1}, std::vector<size_t>{0, 1, 1}}) {
            read(cut, 0xB2);
            EXPECT_EQ(p.dp.Receive, 1) << cut.size() << " words";
            EXPECT_EQ(p.read, std::vector<BYTE>(12, 0xA1)) << "words of a cut-short answer reached the read buffer";
            EXPECT_EQ(p.dp.CountOfRead, 1) << "words of a cut-short answer were counted";
        }
        read({0, 1, 2}, 0xC3);
        EXPECT_TRUE(p.Done());
        EXPECT_EQ(p.read, std::vector<BYTE>(12, 0xC3));
        EXPECT_EQ(p.dp.CountOfRead, 2);
    }
}

TEST_F(UdpRoad, MemoryTelegramsAndOneDatagramPerDestination) {
    RawModule a("127.0.0.5", port_), b("127.0.0.6", port_);
    NamedNode n7("N7"), n8("N8");
    Cache(7, "127.0.0.5");
    Cache(8, "127.0.0.6");
    Point read6(&n7, ADRESSMODE_C_VARIABLE, 0x2000, DATATYPE_N_BYTES + 6, 1, 6);
    read6.AskRead();
    Point write3(&n8, ADRESSMODE_C_VARIABLE, 0x1000, DATATYPE_3BYTES, 1, 3);
    const BYTE v[3] = {1, 2, 3};
    write3.Write(v);
    auto list = List({&read6, &write3});
    ASSERT_TRUE(Transmit(kSlot, list.data(), 2));
    auto da = a.Next(), db = b.Next();
    ASSERT_TRUE(da && db);
    // Each node's telegrams went to its own module under its own node number.
    ASSERT_EQ(da->size(), 8u + 16);
    EXPECT_EQ(std::string(da->begin(), da->begin() + 6), "D:N007");
    EXPECT_EQ(tdx::GetBe32(da->data() + 8), 0x80002000u);
    EXPECT_EQ(tdx::GetBe32(da->data() + 16), 0x80002004u);
    EXPECT_EQ(std::vector<uint8_t>(da->begin() + 12, da->begin() + 16), (std::vector<uint8_t>{0xDD, 0xCC, 0xBB, 0xAA}));
    ASSERT_EQ(db->size(), 8u + 16);
    EXPECT_EQ(std::string(db->begin(), db->begin() + 6), "D:N008");
    EXPECT_EQ(tdx::GetBe32(db->data() + 8), 0xC0001000u);
    EXPECT_EQ(tdx::GetBe32(db->data() + 16), 0xA0001002u);
    EXPECT_EQ(std::vector<uint8_t>(db->begin() + 20, db->begin() + 24), (std::vector<uint8_t>{3, 0, 0, 0}));
}

TEST_F(UdpRoad, FullBatchIsSentAtTheLastTelegramAndLongDatagramsAreRefused) {
    RawModule m("127.0.0.5", port_);
    eth::S_ETHERSLOT& ctx = eth::Context(0);
    ctx.NodeNumber = 7;
    ctx.ModuleAddress = m.Address();
    BYTE t[8] = {0x80, 0, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 181; ++i) EXPECT_FALSE(eth::Ethernet_AddToBatch(ctx, t));
    EXPECT_TRUE(eth::Ethernet_AddToBatch(ctx, t));
    auto d = m.Next();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->size(), 1464u);
    EXPECT_EQ((*d)[6] | (*d)[7] << 8, 182);
    EXPECT_FALSE(eth::Ethernet_AddToBatch(ctx, t)); // opens the next batch
    EXPECT_EQ(ctx.batch.count, 1);
    eth::ClearBusy(0);
    ASSERT_TRUE(eth::Ethernet_FlushBatch(ctx));
    EXPECT_EQ(m.Next()->size(), 16u);

    std::vector<BYTE> big(1481, 'x');
    EXPECT_FALSE(eth::Ethernet_SendFrame(ctx, m.Address(), big.data(), big.size()));
    EXPECT_FALSE(m.Next(50));
    ASSERT_TRUE(WaitFor([&] { return !boxes_.Boxes().empty(); }));
    EXPECT_EQ(boxes_.Boxes().back().text, "UDP Ethernet Frame zu lang");
    EXPECT_EQ(boxes_.Boxes().back().caption, "ETHERNET");
}

// A point whose buffer the server cut below its count (40 bytes here): its
// reads and writes ask for 10 words, each within the buffer, whatever the count.
TEST_F(UdpRoad, APointWhoseBufferWasCutMovesNoMoreThanItsBuffer) {
    RawModule m("127.0.0.5", port_);
    ASSERT_TRUE(m.Bound());
    NamedNode n7("N7");
    Cache(7, "127.0.0.5");
    constexpr DWORD kBuffer = 40;
    struct Case {
        const char* what;
        BYTE mode;
        DWORD address;
        LONG count;
        bool read;
    };
    const Case cases[] = {
        {"direct read", ADRESSMODE_DIRECT, 0x010000, 0x1FFFFFFF, true},
        {"direct write", ADRESSMODE_DIRECT, 0x010000, 0x1FFFFFFF, false},
        {"memory read", ADRESSMODE_C_VARIABLE, 0x2000, 100, true},
        {"memory write", ADRESSMODE_C_VARIABLE, 0x2000, 100, false},
    };
    std::vector<BYTE> value(kBuffer);
    for (size_t i = 0; i < value.size(); ++i) value[i] = BYTE(0x40 + i);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Point p(&n7, c.mode, c.address, DATATYPE_LONG, c.count, kBuffer);
        if (c.read) p.AskRead();
        else p.Write(value.data());
        auto list = List({&p});
        ASSERT_TRUE(Transmit(kSlot, list.data(), 1));
        EXPECT_EQ(c.read ? p.dp.Receive : p.dp.Send, kBuffer / 4);
        size_t telegrams = 0;
        std::vector<BYTE> written(kBuffer, 0);
        while (auto d = m.Next(telegrams ? 100 : 2000)) {
            const size_t n = (*d)[6] | (*d)[7] << 8;
            ASSERT_EQ(d->size(), 8 + 8 * n);
            for (size_t k = 0; k < n; ++k, ++telegrams) {
                const uint8_t* t = d->data() + 8 + 8 * k;
                DWORD offset = 0;
                if (c.mode == ADRESSMODE_DIRECT) {
                    EXPECT_EQ(bool(t[3] & 0x80), c.read);
                    offset = ((DWORD(t[3] & 0x7F) << 8 | t[2]) - 0x0100) * 4;
                } else {
                    EXPECT_EQ(t[0] >> 5 == 4, c.read);
                    offset = (tdx::GetBe32(t) & 0x1FFFFFFFu) - c.address;
                }
                ASSERT_LT(offset, kBuffer) << "telegram " << telegrams;
                if (!c.read) memcpy(written.data() + offset, t + 4, std::min<DWORD>(4, kBuffer - offset));
            }
        }
        EXPECT_EQ(telegrams, kBuffer / 4);
        if (!c.read) {
            EXPECT_EQ(written, value);
        }
    }
}

// A parameter point's telegrams name code and index of each unit; a point
// whose last unit would pass index 0xFF, or whose code is past 0x7F, sends
// nothing (its units went to the next code, or to code 0).
TEST_F(UdpRoad, AParameterPointPastIndex0xFFSendsNothing) {
    RawModule m("127.0.0.5", port_);
    ASSERT_TRUE(m.Bound());
    NamedNode n7("N7");
    Cache(7, "127.0.0.5");
    struct Case {
        DWORD address;
        LONG count;
        bool read;
        std::vector<std::pair<int, int>> sent; // code, index
    };
    const Case cases[] = {
        {0x1500FC, 4, false, {{0x15, 0xFC}, {0x15, 0xFD}, {0x15, 0xFE}, {0x15, 0xFF}}},
        {0x1500FD, 4, false, {}},
        {0x1500FD, 4, true, {}},
        {0x7F00FF, 2, true, {}},
        {0x150100, 1, false, {}},
        {0x950005, 1, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.address << (c.read ? " read" : " write"));
        Point p(&n7, ADRESSMODE_DIRECT, c.address, DATATYPE_LONG, c.count);
        std::vector<BYTE> value(size_t(4 * c.count), 0x5A);
        if (c.read) p.AskRead();
        else p.Write(value.data());
        auto list = List({&p});
        ASSERT_TRUE(Transmit(kSlot, list.data(), 1));
        EXPECT_EQ(c.read ? p.dp.Receive : p.dp.Send, c.sent.empty() ? 1 : c.sent.size());
        std::vector<std::pair<int, int>> sent;
        while (auto d = m.Next(sent.empty() && !c.sent.empty() ? 2000 : 100)) {
            const size_t n = (*d)[6] | (*d)[7] << 8;
            ASSERT_EQ(d->size(), 8 + 8 * n);
            for (size_t k = 0; k < n; ++k) {
                const uint8_t* t = d->data() + 8 + 8 * k;
                EXPECT_EQ(bool(t[3] & 0x80), c.read);
                sent.emplace_back(t[3] & 0x7F, t[2]);
            }
        }
        EXPECT_EQ(sent, c.sent);
    }
}

// The memory telegrams of the batch name 29 address bits as the CAN line's
// do: a point reaches the memory it names on the module or sends nothing.
TEST_F(UdpRoad, AMemoryPointReachesTheMemoryItNamesOrNothingGoesOut) {
    ASSERT_TRUE(Restart(&n3_));
    for (const drvx_test::MemoryCase& c : drvx_test::kMemoryCases) {
        SCOPED_TRACE(c.what);
        uint64_t before = 0;
        udp_->WithEngine([&](devsim::EtherEngine& e) {
            e.Core().RecordWrites(true);
            drvx_test::MarkMemory(e.Core(), 3, c);
            before = e.Core().GetStats().received;
        });
        Point p(&n3_, ADRESSMODE_C_VARIABLE, c.address, DATATYPE_LONG, c.count);
        p.dp.DataBufferWrite = p.write.data();
        drvx_test::PrepareMemoryPoint(&p.dp, c);
        if (c.reaches) EXPECT_TRUE(CycleUntilDone({&p}));
        else Cycle(List({&p}));
        udp_->WithEngine([&](devsim::EtherEngine& e) {
            drvx_test::ExpectMemoryOnlyNamed(e.Core(), c, e.Core().GetStats().received - before, &p.dp);
        });
        EXPECT_TRUE(drvx_test::CheckedAsSent(Record(kSlot), &p.dp, c.reaches));
    }
}

TEST_F(UdpRoad, BroadcastFlagFollowsTheDestinationAndSimulatedSendsGoOut) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port_);
    to.sin_addr.s_addr = Ip("127.255.255.255");
    ASSERT_GE(eth::UDPsock_SendTo("B:x", 3, to), 0);
    EXPECT_EQ(eth::SendSocketBroadcast(), 1);
    to.sin_addr.s_addr = Ip("127.0.0.2");
    ASSERT_GE(eth::UDPsock_SendTo("B:x", 3, to), 0);
    EXPECT_EQ(eth::SendSocketBroadcast(), 0);

    // An outside program's entry in the send simulation queue goes out and is logged.
    RawModule m("127.0.0.5", port_);
    std::unique_ptr<drvx::SimQueue, void (*)(drvx::SimQueue*)> sim(
        SimMapSharedMemory(eth::QueueName(eth::kSendSimulation), eth::kQueueLayout), SimUnmapSharedMemory),
        log(SimMapSharedMemory(eth::QueueName(eth::kSendQueue), eth::kQueueLayout), SimUnmapSharedMemory);
    ASSERT_TRUE(sim && log);
    EXPECT_EQ(tdx::GetLe32(sim->memory.Data()), eth::kQueueBytes);
    eth::QueueEntry e;
    e.address = m.Address();
    memcpy(e.data, "X:simulated", 11);
    e.length = 11;
    ASSERT_TRUE(eth::QueuePut(sim.get(), e));
    auto d = m.Next();
    ASSERT_TRUE(d);
    EXPECT_EQ(std::string(d->begin(), d->end()), "X:simulated");
    // Logged once sent (the module may see it a moment before).
    eth::QueueEntry got;
    EXPECT_TRUE(WaitFor([&] {
        while (eth::QueueGet(log.get(), got, nullptr))
            if (got.address == m.Address() && std::string((char*)got.data, got.length) == "X:simulated") return true;
        return false;
    }));
    // The loopback guard refuses other destinations; it is switched on here too, so that
    // a run outside the test runner never sends beyond this machine.
    setenv("TANDRIX_UDP_LOOPBACK_ONLY", "1", 1);
    uint32_t refused = eth::RefusedSends();
    to.sin_addr.s_addr = Ip("192.168.1.2");
    EXPECT_EQ(eth::UDPsock_SendTo("B:x", 3, to), -1);
    EXPECT_EQ(eth::RefusedSends(), refused + 1);
}

TEST_F(UdpRoad, BlockReadRunsChunksAndRepeatsTheWholeTransferAfterATimeOut) {
    RawModule m("127.0.0.5", port_);
    eth::S_ETHERSLOT& ctx = eth::Context(0);
    ctx.NodeNumber = 7;
    ctx.ModuleAddress = m.Address();
    ctx.AnswerTimeout = 5000;
    // The module answers every chunk but the second one it sees.
    std::vector<uint32_t> starts;
    clock_.SetFarEnd([&] {
        auto d = m.Next(0);
        if (!d) return false;
        starts.push_back(tdx::GetBe32(d->data() + 8) & 0x1FFFFFFF);
        if (starts.size() == 2) return true;
        (*d)[1] = '=';
        for (size_t k = 8; k + 8 <= d->size(); k += 8) memset(d->data() + k + 4, 0x5A, 4);
        m.SendToDriver(*d);
        return true;
    });
    std::vector<BYTE> buffer(1000);
    EXPECT_TRUE(eth::L7_MemoryReadRetry(ctx, 0x4000, buffer.data(), 1000, 2));
    EXPECT_EQ(starts, (std::vector<uint32_t>{0x4000, 0x4000 + 728, 0x4000, 0x4000 + 728}));
    EXPECT_EQ(buffer, std::vector<BYTE>(1000, 0x5A));
}

TEST_F(UdpRoad, NodeZeroIsAnsweredInPlaceAndRestartTelegramsForgetNNodes) {
    NamedNode n0("N0");
    Point restart(&n0, 0, 0xFF0000, DATATYPE_ERRORTELEGRAMM, 1, 4);
    restart.AskRead();
    auto list = List({&restart});
    ASSERT_TRUE(Transmit(kSlot, list.data(), 1));
    EXPECT_TRUE(restart.Done());
    EXPECT_EQ(restart.dp.CountOfRead, 1);
    uint64_t heard = 1;
    udp_->WithEngine([&](devsim::EtherEngine& e) { heard = e.Stats().received; });
    EXPECT_EQ(heard, 0u); // no "B:" on the wire

    ASSERT_TRUE(Restart(&n3_));
    const size_t cached = eth::CachedModules(0);
    BYTE mode = 7, check[4] = {};
    DWORD address = 0x1234, flag = 9;
    NamedNode m3("M3");
    EXPECT_TRUE(RestartTelegram(kSlot, &m3, &mode, &address, check, &flag));
    EXPECT_EQ(mode, 7);
    EXPECT_EQ(address, 0x1234u);
    EXPECT_TRUE(RestartTelegram(kSlot, &n3_, &mode, &address, check, &flag));
    EXPECT_EQ(mode, 0);
    EXPECT_EQ(address, 0xFF0000u);
    EXPECT_EQ(flag, 0u);
    EXPECT_EQ(eth::CachedModules(0), cached - 1);
    EXPECT_FALSE(RestartTelegram("nothing", &n3_, &mode, &address, check, &flag));
}

TEST_F(UdpRoad, ModuleInformationCountsOnlyForThisPcAndTheAskedNode) {
    // Slots on .2 and .3 of the same network: the receive thread gives both
    // answers to the first, so they are fed to each slot's ring directly.
    ASSERT_TRUE(Init("<200007F>", "127.0.0.2"));
    ASSERT_TRUE(Init("<300007F>", "127.0.0.3"));
    NamedNode n5("N5");
    for (const char* slot : {"<200007F>", "<300007F>"}) {
        int index = Drv_GetSlotNumber(slot);
        Point restart(&n5, 0, 0xFF0000, DATATYPE_ERRORTELEGRAMM, 1, 4);
        restart.AskRead();
        auto list = List({&restart});
        ASSERT_TRUE(Transmit(slot, list.data(), 1));
        eth::ClearRing(index);
        std::string answer = "B=N002--N005,M,1.2.3.4,wrex-QZ1,FW2.00-10,FWB00080000,FV1,UWB00040000,";
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = Ip("127.0.0.9");
        eth::Ethernet_RingPut(index, from, reinterpret_cast<const BYTE*>(answer.data()), answer.size());
        Receive(slot, list.data(), 1);
        EXPECT_EQ(restart.Done(), index == Drv_GetSlotNumber("<200007F>")) << slot;
        EXPECT_EQ(eth::CachedModules(index), restart.Done() ? 1u : 0u) << slot;
    }
}

// A module information answer is taken from the address the request went to;
// for a broadcast, from any address of the slot's own network only.
TEST_F(UdpRoad, ModuleInformationIsTakenOnlyFromWhereItWasAsked) {
    struct Case {
        const char* node;
        const char* para; // nullptr: no configured address, the request is a broadcast
        const char* sender;
        bool taken;
    } cases[] = {
        {"N5", nullptr, "10.0.0.9", false},
        {"N6", nullptr, "127.1.2.3", true},
        {"N7", "n7.map;proj;127.0.0.7", "127.0.0.9", false},
        {"N8", "n8.map;proj;127.0.0.8", "127.0.0.8", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.node);
        NamedNode node(c.node);
        Point restart(&node, 0, 0xFF0000, DATATYPE_ERRORTELEGRAMM, 1, 4);
        restart.AskRead();
        std::optional<DevicePara> para;
        if (c.para) para.emplace(&restart.dp, c.para);
        auto list = List({&restart});
        const size_t cached = eth::CachedModules(0);
        ASSERT_TRUE(Transmit(kSlot, list.data(), 1));
        eth::ClearRing(0);
        const std::string answer =
            std::string("B=N001--N00") + c.node[1] + ",M,1.2.3.4,wrex-QZ1,FW2.00-10,FWB00080000,FV1,UWB00040000,";
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = Ip(c.sender);
        eth::Ethernet_RingPut(0, from, reinterpret_cast<const BYTE*>(answer.data()), answer.size());
        Receive(kSlot, list.data(), 1);
        EXPECT_EQ(restart.Done(), c.taken);
        EXPECT_EQ(eth::CachedModules(0), cached + (c.taken ? 1 : 0));
    }
}

// The module information request goes to the node's configured address (the
// device parameter of its point): a module that no broadcast reaches is found there.
TEST_F(UdpRoad, ModuleInformationIsAskedAtTheNodesConfiguredAddress) {
    RawModule m("127.0.0.9", port_);
    ASSERT_TRUE(m.Bound());
    NamedNode n9("N9");
    Point p(&n9, ADRESSMODE_C_VARIABLE, 0, DATATYPE_UCHAR);
    DevicePara para(&p.dp, "n9.map;proj;127.0.0.9");
    std::vector<std::string> heard;
    clock_.SetFarEnd([&] {
        auto d = m.Next(0);
        if (!d) return false;
        heard.emplace_back(d->begin(), d->end());
        m.SendToDriver(Bytes("B=N001--N009,M,1.2.3.4,wrex-QZ1,FW2.00-10,FWB00080000,FV1,UWB00040000,"));
        return true;
    });
    eth::S_ETHERSLOT& ctx = eth::Context(0);
    EXPECT_TRUE(eth::Ethernet_GetModulInformation(ctx, 9, &p.dp));
    EXPECT_EQ(ctx.ModuleAddress, Ip("127.0.0.9"));
    EXPECT_EQ(ctx.UserwareBase, 0x40000u);
    // Without a configured address the request is a broadcast, which this module does not hear.
    EXPECT_FALSE(eth::Ethernet_GetModulInformation(ctx, 9, nullptr));
    clock_.SetFarEnd(nullptr);
    EXPECT_EQ(heard, std::vector<std::string>{"B:????,IP=127.0.0.1"});
}

// The server's restart entry of a node that is not cached has no handle: its
// module information request goes to the address its device record holds
// (third part of the device parameter), where the module answers; a node
// whose device names no address is asked by broadcast.
TEST_F(UdpRoad, TheRestartEntryAsksAtTheAddressOfItsDevice) {
    RawModule m("127.0.0.9", port_);
    ASSERT_TRUE(m.Bound());
    NamedNode n9("N9");
    snprintf(n9.DevicePara, sizeof n9.DevicePara, "%s", "n9.map;proj;127.0.0.9");
    Point restart(&n9, 0, 0xFF0000, DATATYPE_ERRORTELEGRAMM, 1, 4);
    restart.AskRead();
    auto list = List({&restart});
    ASSERT_TRUE(Transmit(kSlot, list.data(), 1));
    auto d = m.Next();
    ASSERT_TRUE(d) << "the request went elsewhere";
    EXPECT_EQ(std::string(d->begin(), d->end()), "B:N009--IP=127.0.0.1");
    // The module's answer from the address asked is taken.
    const size_t cached = eth::CachedModules(0);
    const std::string answer = "B=N001--N009,M,1.2.3.4,wrex-QZ1,FW2.00-10,FWB00080000,FV1,UWB00040000,";
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = Ip("127.0.0.9");
    eth::Ethernet_RingPut(0, from, reinterpret_cast<const BYTE*>(answer.data()), answer.size());
    Receive(kSlot, list.data(), 1);
    EXPECT_TRUE(restart.Done());
    EXPECT_EQ(eth::CachedModules(0), cached + 1);

    NamedNode n8("N8");
    Point other(&n8, 0, 0xFF0000, DATATYPE_ERRORTELEGRAMM, 1, 4);
    other.AskRead();
    list = List({&other});
    ASSERT_TRUE(Transmit(kSlot, list.data(), 1));
    EXPECT_FALSE(m.Next(200)) << "a node without an address of its own is asked by broadcast";
}

// The download's module search asks the node at its configured address in the
// first two of every ten attempts, and by broadcast in the others: a module no
// broadcast reaches is asked in every round, however many rounds run.
TEST_F(UdpRoad, TheModuleSearchAsksTheNodesOwnAddressFirstInEveryRoundOfTen) {
    RawModule m("127.0.0.9", port_);
    ASSERT_TRUE(m.Bound());
    NamedNode n9("N9");
    Point p(&n9, ADRESSMODE_C_VARIABLE, 0, DATATYPE_UCHAR);
    DevicePara para(&p.dp, "n9.map;proj;127.0.0.9");
    int heard = 0;
    clock_.SetFarEnd([&] {
        if (!m.Next(0)) return false;
        ++heard;
        return true;
    });
    std::string asked; // per attempt: A at the node's address, - not
    for (int attempt = 1; attempt <= 30; ++attempt) {
        const int before = heard;
        EXPECT_FALSE(eth::Ethernet_FindModul(eth::Context(0), 9, &p.dp, attempt));
        asked += heard == before + 1 ? 'A' : heard == before ? '-' : '?';
    }
    clock_.SetFarEnd(nullptr);
    EXPECT_EQ(asked, "AA--------AA--------AA--------");
}

// The slot's line as the frame sees it: the telegrams of the "D=" answers of
// cached modules one by one, with the node as identifier; nothing else.
TEST_F(UdpRoad, TheLineGivesTheTelegramsOfTheAnswersOneByOne) {
    Cache(7, "127.0.0.5");
    sockaddr_in from{};
    from.sin_family = AF_INET;
    auto put = [&](const char* sender, const std::string& d) {
        from.sin_addr.s_addr = Ip(sender);
        eth::Ethernet_RingPut(0, from, reinterpret_cast<const BYTE*>(d.data()), d.size());
    };
    eth::ClearRing(0);
    const std::string two = std::string("D=N007\x02\x00", 8) + "ABCDEFGH" + "IJKLMNOP";
    put("127.0.0.5", two);
    put("127.0.0.5", "B=N001--N007,M,1.2.3.4,");                     // not asked for
    put("127.0.0.6", std::string("D=N007\x01\x00", 8) + "wrongsdr"); // not N7's module
    put("127.0.0.5", std::string("D=N007\x01\x00", 8) + "QRSTUVWX");
    eth::UdpLine* line = eth::LineOf(drvx::PluginDriver().Slot(0));
    ASSERT_TRUE(line);
    std::string got;
    drvx::LineTelegram t;
    while (line->Receive(t)) {
        EXPECT_EQ(t.id, 7u);
        EXPECT_EQ(t.length, 8);
        got.append(reinterpret_cast<const char*>(t.data), 8);
    }
    EXPECT_EQ(got, "ABCDEFGHIJKLMNOPQRSTUVWX");
}

TEST_F(UdpRoad, MalformedDatagramsAreDroppedOrParsedWithinBounds) {
    ASSERT_TRUE(Restart(&n3_));
    struct Case {
        const char* name;
        std::string data;
        bool request;
    } cases[] = {
        {"too short", "D", false},
        {"no node digits", "D=NABC\x01\x00" + std::string(8, '\0'), false},
        {"count beyond the datagram", std::string("D=N003\x09\x00", 8) + std::string(8, '\0'), false},
        {"count above 182", std::string("D=N003\xFF\xFF", 8) + std::string(16, '\0'), false},
        {"request from a module", std::string("D:N003\x01\x00", 8) + std::string(8, '\0'), true},
        {"unknown kind", std::string("Q=N003\x01\x00", 8) + std::string(8, '\0'), false},
        {"info without commas", "B=N001--N003" + std::string(1400, 'y'), false},
    };
    Point p(&n3_, ADRESSMODE_DIRECT, 0x10001, DATATYPE_LONG);
    p.AskRead();
    auto list = List({&p});
    for (const auto& c : cases) {
        uint32_t before = eth::Drops(0).malformed + eth::Drops(0).requests;
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = Ip("127.0.0.2");
        eth::ClearRing(0);
        eth::Ethernet_RingPut(0, from, reinterpret_cast<const BYTE*>(c.data.data()), c.data.size());
        Receive(kSlot, list.data(), 1);
        if (c.name != std::string("info without commas")) {
            EXPECT_EQ(eth::Drops(0).malformed + eth::Drops(0).requests, before + 1) << c.name;
        }
        EXPECT_EQ(p.dp.Receive, 1) << c.name;
    }
}

// Random and mutated answer frames of the modules (values, module
// information, requests): read within their bytes, and a point takes a value
// only from a datagram of its own module that answers its own key.
TEST_F(UdpRoad, RandomAnswerFramesAreReadWithinTheirBytes) {
    ASSERT_TRUE(Restart(&n3_));
    std::vector<uint8_t> values = Bytes("D=N003");
    values.push_back(2);
    values.push_back(0);
    for (int key : {0x0101, 0x0102}) {
        uint8_t t[8] = {0, 0x20, uint8_t(key & 0xFF), uint8_t(key >> 8 | 0x80), 0x44, 0x33, 0x22, 0x11};
        values.insert(values.end(), t, t + 8);
    }
    const std::string info =
        "B=N001--N003,MODULTEXT,127.0.0.2,wrex-QZ1,FW2.03-10,FWB00080000,FV0017,UWB00040000,n,t,"
        "SAB80C167,twelve,";
    const std::string seeds[] = {std::string(values.begin(), values.end()), info,
                                 std::string("D:N003\x01\x00", 8) + std::string(8, '\0')};
    tellmar::testing::Mutator m(71, {"D=N003", "B=N001", ",", "--", "FW", "UWB", std::string(8, '\xFF')});
    sockaddr_in from{};
    from.sin_family = AF_INET;
    for (size_t i = 0, n = tellmar::testing::FuzzRuns(4000); i < n; ++i) {
        Point p(&n3_, ADRESSMODE_DIRECT, 0x10001, DATATYPE_LONG);
        p.AskRead();
        auto list = List({&p});
        const std::string frame = m.Next(seeds).substr(0, 1500);
        from.sin_addr.s_addr = Ip(m.OneIn(4) ? "127.0.0.9" : "127.0.0.2");
        eth::ClearRing(0);
        eth::Ethernet_RingPut(0, from, reinterpret_cast<const BYTE*>(frame.data()), frame.size());
        Receive(kSlot, list.data(), 1);
        eth::S_ETHERSLOT ctx;
        eth::Ethernet_ParseModuleAnswer(ctx, reinterpret_cast<const BYTE*>(frame.data()), frame.size(),
                                        from.sin_addr.s_addr);
        ASSERT_LT(strnlen(ctx.ProcessorText, sizeof ctx.ProcessorText), sizeof ctx.ProcessorText);
        if (p.dp.Receive == 0) {
            // Taken: from the module, a read answer of its key among the datagram's telegrams.
            EXPECT_EQ(from.sin_addr.s_addr, Ip("127.0.0.2")) << i;
            bool keyed = false;
            for (size_t at = 8; at + 8 <= frame.size(); at += 8)
                keyed = keyed || (frame[at] == 0 && frame[at + 2] == 0x01 && uint8_t(frame[at + 3]) == 0x81);
            EXPECT_TRUE(keyed) << i;
        }
    }
}

TEST_F(UdpRoad, SlotLife) {
    const uint32_t starts = drvx::ProgressOf(0).generation;
    // The same parameter again: ready at once, no progress window.
    EXPECT_TRUE(Init(kSlot, "127.0.0.1"));
    EXPECT_EQ(drvx::ProgressOf(0).generation, starts);
    EXPECT_TRUE(Init("localhost", ""));
    EXPECT_EQ(Drv_GetSlotNumber("LOCALHOST"), Drv_GetSlotNumber(kSlot));

    // Another address starts over: cache and busy counters cleared.
    ASSERT_TRUE(Restart(&n3_));
    eth::BusyCounter(0, 2) = 1;
    EXPECT_TRUE(Init(kSlot, "127.0.0.7"));
    EXPECT_EQ(drvx::ProgressOf(0).generation, starts + 1);
    // The start's progress window is the frame's, with the driver's title; the start ends it.
    EXPECT_EQ(drvx::ProgressOf(0).title, "ETHERNET.DLL V2.80.0");
    EXPECT_EQ(drvx::progress::Result(0), drvx::progress::kEnded);
    EXPECT_EQ(eth::CachedModules(0), 0u);
    EXPECT_EQ(eth::BusyCounter(0, 2), 0);

    // The only slot goes: sockets and thread stop; a new start opens them again.
    Deinit(kSlot);
    EXPECT_FALSE(eth::SocketsOpen());
    EXPECT_FALSE(eth::ReceiveThreadRunning());
    ASSERT_TRUE(Init(kSlot, "127.0.0.1"));
    EXPECT_TRUE(eth::SocketsOpen());
    EXPECT_TRUE(eth::ReceiveThreadRunning());
    ASSERT_TRUE(Restart(&n3_));

    // Four slots at most.
    EXPECT_TRUE(Init("SLOT_B", "127.0.0.1"));
    EXPECT_TRUE(Init("SLOT_C", "127.0.0.1"));
    EXPECT_TRUE(Init("SLOT_D", "127.0.0.1"));
    EXPECT_FALSE(Init("SLOT_E", "127.0.0.1"));
    EXPECT_EQ(drvx::NamedSlotHolder(drvx::PluginDriver(), 3), "SLOT_D");
}

// The socket a transfer keeps for its module is pointed away from the module
// before it closes: what the module sends from then on reaches the receive
// thread, and what came before is taken from the socket. None is lost.
TEST_F(UdpRoad, AStoppedModuleSocketLeavesLaterDatagramsToTheReceiveThread) {
    RawModule m("127.0.0.5", port_);
    ASSERT_TRUE(m.Bound());
    clock_.Reset(nullptr);
    tdx::SetClock(nullptr); // module sockets are made on the real clock only
    eth::ClearRing(0);
    std::vector<std::string> ring;
    auto took = [&](const std::string& text) {
        sockaddr_in from{};
        BYTE data[eth::kRingData];
        size_t length = 0;
        while (eth::Ethernet_RingGet(0, from, data, length))
            ring.emplace_back(reinterpret_cast<const char*>(data), length);
        return std::find(ring.begin(), ring.end(), text) != ring.end();
    };
    const int fd = eth::OpenModuleSocket(m.Address());
    ASSERT_GE(fd, 0);
    m.SendToDriver(Bytes("before"));
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1) << "the module's datagram waits on its own socket";
    eth::StopModuleSocket(fd);
    m.SendToDriver(Bytes("after"));
    EXPECT_TRUE(WaitFor([&] { return took("after"); }));
    EXPECT_EQ(ring, std::vector<std::string>{"after"});
    eth::CloseModuleSocket(fd);
    EXPECT_TRUE(took("before"));
    EXPECT_EQ(ring, (std::vector<std::string>{"after", "before"}));
    tdx::SetClock(&clock_);
    clock_.Reset(udp_.get());
}

// On the real clock a caller that waits takes the datagrams from the receive
// socket itself, beside the receive thread and other callers. Datagrams for
// another slot still reach that slot's ring in the order they came, each one
// logged in the receive queues before its reader can take it.
TEST_F(UdpRoad, DatagramsTakenByAWaitingCallerKeepTheirOrderAndAreLoggedFirst) {
    RawModule m("127.0.0.5", port_);
    ASSERT_TRUE(m.Bound());
    std::unique_ptr<drvx::SimQueue, void (*)(drvx::SimQueue*)> received(
        SimMapSharedMemory(eth::QueueName(eth::kReceiveQueue), eth::kQueueLayout), SimUnmapSharedMemory);
    ASSERT_TRUE(received);
    clock_.Reset(nullptr);
    tdx::SetClock(nullptr); // callers take from the socket on the real clock only
    // 127.x goes to slot 1; slot 0's caller waits for an answer from another network.
    eth::SetSlotAddress(0, Ip("10.0.0.1"));
    eth::SetSlotAddress(1, Ip("127.0.0.1"));
    eth::ClearRing(0);
    eth::ClearRing(1);
    eth::QueueEntry e;
    while (eth::QueueGet(received.get(), e, nullptr)) {}
    std::atomic<bool> done{false};
    std::thread caller([&] {
        while (!done) eth::WaitRing(0, 2);
    });

    constexpr int kCount = 60; // within the 63 entries of a queue
    std::vector<std::string> sent, ring, logged;
    std::vector<uint16_t> sequences;
    for (int i = 0; i < kCount; ++i) {
        sent.push_back("D=N" + std::to_string(100 + i));
        m.SendToDriver(Bytes(sent.back()));
    }
    int unlogged = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (ring.size() < sent.size() && std::chrono::steady_clock::now() < end) {
        sockaddr_in from{};
        BYTE data[eth::kRingData];
        size_t length = 0;
        if (!eth::Ethernet_RingGet(1, from, data, length)) {
            eth::WaitRing(1, 2); // a second caller: waits on the ring or on the socket
            continue;
        }
        ring.emplace_back(reinterpret_cast<const char*>(data), length);
        while (eth::QueueGet(received.get(), e, nullptr)) {
            logged.emplace_back(reinterpret_cast<const char*>(e.data), e.length);
            sequences.push_back(e.sequence);
        }
        unlogged += std::find(logged.begin(), logged.end(), ring.back()) == logged.end();
    }
    done = true;
    caller.join();
    EXPECT_EQ(ring, sent);
    EXPECT_EQ(logged, sent);
    EXPECT_EQ(unlogged, 0) << "taken from the ring before it was logged";
    for (size_t i = 1; i < sequences.size(); ++i) EXPECT_EQ(uint16_t(sequences[i - 1] + 1), sequences[i]);
    sockaddr_in from{};
    BYTE data[eth::kRingData];
    size_t length = 0;
    EXPECT_FALSE(eth::Ethernet_RingGet(0, from, data, length));
    eth::SetSlotAddress(1, 0);
    eth::SetSlotAddress(0, Ip("127.0.0.1"));
    tdx::SetClock(&clock_);
    clock_.Reset(udp_.get());
}

TEST_F(UdpRoad, LogLinesGoIntoTheDriversOwnFolder) {
    const std::filesystem::path folder = settings_.Dir() / "CAN_QLX";
    std::filesystem::create_directory(folder);
    Drv_LogPrint("slot %d started", 0);
    std::string text;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        std::ifstream in(e.path());
        text.assign(std::istreambuf_iterator<char>(in), {});
    }
    EXPECT_NE(text.find(" : slot 0 started\n"), std::string::npos) << text;
}

TEST(Ring, HoldsTwoHundredFiftyFiveFramesOfAtMost1472Bytes) {
    sockaddr_in from{};
    std::vector<BYTE> big(1500, 'z');
    const int slot = 3;
    eth::ClearRing(slot);
    uint32_t full = eth::Drops(slot).ringFull;
    ASSERT_TRUE(eth::Ethernet_RingPut(slot, from, big.data(), big.size()));
    for (int i = 1; i < 255; ++i) ASSERT_TRUE(eth::Ethernet_RingPut(slot, from, big.data(), 10)) << i;
    EXPECT_FALSE(eth::Ethernet_RingPut(slot, from, big.data(), 10));
    EXPECT_EQ(eth::Drops(slot).ringFull, full + 1);
    std::vector<BYTE> out(eth::kRingData);
    size_t length = 0;
    ASSERT_TRUE(eth::Ethernet_RingGet(slot, from, out.data(), length));
    EXPECT_EQ(length, 1472u);
    eth::ClearRing(slot);
}

TEST_F(UdpRoad, QueueIndicesAndLengthsFromTheMappingAreRangeChecked) {
    std::unique_ptr<drvx::SimQueue, void (*)(drvx::SimQueue*)> q(
        SimCreateSharedMemory("ETHERNET_TEST_QUEUE", eth::kQueueLayout), SimDestroySharedMemory);
    ASSERT_TRUE(q);
    BYTE* block = q->memory.Data();
    eth::QueueEntry e;
    e.length = 4;
    for (int i = 0; i < 63; ++i) ASSERT_TRUE(eth::QueuePut(q.get(), e));
    EXPECT_FALSE(eth::QueuePut(q.get(), e)); // full at 63
    EXPECT_EQ(tdx::GetLe32(block), eth::kQueueBytes);
    EXPECT_EQ(tdx::GetLe16(block + 4), 63);
    uint32_t dropped = 0;
    // An entry length above 1500 is dropped and counted; the next entry is taken.
    tdx::PutLe16(block + 8 + 1508, 1501);
    EXPECT_TRUE(eth::QueueGet(q.get(), e, &dropped));
    EXPECT_EQ(dropped, 1u);
    EXPECT_EQ(tdx::GetLe16(block + 6), 2);
    // A read index above 63 is counted and nothing is read or written.
    tdx::PutLe16(block + 6, 64);
    EXPECT_FALSE(eth::QueueGet(q.get(), e, &dropped));
    EXPECT_EQ(dropped, 2u);
    const uint32_t drops = eth::QueueDrops();
    EXPECT_FALSE(eth::QueuePut(q.get(), e));
    EXPECT_EQ(eth::QueueDrops(), drops + 1);
    EXPECT_EQ(tdx::GetLe16(block + 4), 63);
}

TEST(SystemVariables, NumbersMapOntoTheUserwareBase) {
    eth::S_ETHERSLOT ctx;
    ctx.UserwareBase = 0x10000;
    S_DATAPOINT dp{};
    dp.AddressMode = ADRESSMODE_SCRIVORA_VARIABLE;
    dp.Address = 3;
    EXPECT_TRUE(eth::Ethernet_MapSystemVariable(ctx, &dp));
    EXPECT_EQ(dp.AddressMode, ADRESSMODE_C_VARIABLE);
    EXPECT_EQ(dp.Address, 0x10244u);
    dp.AddressMode = ADRESSMODE_SCRIVORA_VARIABLE;
    dp.Address = 9;
    EXPECT_FALSE(eth::Ethernet_MapSystemVariable(ctx, &dp));
    EXPECT_EQ(dp.Address, 9u);
}

// A read longer than one batch holds: its telegrams go out in batches of 8 +
// 8 x n bytes with n (at most 182) in bytes 6 and 7, and the module, which
// serves only the telegrams a batch's length and count both hold, answers
// every one: the value comes whole, each 4 bytes from its own address.
TEST_F(UdpRoad, AReadOfMoreThanOneBatchComesWholeFromTheModule) {
    std::vector<uint8_t> memory(1000);
    for (size_t i = 0; i < memory.size(); ++i) memory[i] = uint8_t(i * 13 + i / 256);
    udp_->WithEngine([&](devsim::EtherEngine& e) { e.Core().WriteMemory(3, 0x2000, memory); });
    ASSERT_TRUE(Restart(&n3_));
    Point p(&n3_, ADRESSMODE_C_VARIABLE, 0x2000, DATATYPE_N_BYTES + 1000, 1, 1000);
    p.AskRead();
    ASSERT_TRUE(CycleUntilDone({&p}));
    EXPECT_EQ(p.read, memory);
}

} // namespace
