// The UDP socket layer: receive and send sockets, the receive thread, the
// per-slot receive rings and busy counters, and the shared-memory queues
// (on the frame's queue code, with this driver's layout).
#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <driverx/drvlog.h>
#include <platform/byteorder.h>
#include <platform/clock.h>
#include <platform/settings.h>

#include "ether.h"

namespace eth {

namespace {

// The port a stopped module socket is connected to: no module sends from it.
constexpr uint16_t kDiscardPort = 9;

struct RingEntry {
    sockaddr_in from;
    uint16_t length;
    BYTE data[kRingData];
};

// Writers under wakeLock (the receive thread, a thread on a module socket), one
// reader (the slot thread or the scan).
struct Ring {
    std::atomic<uint16_t> write{0};
    std::atomic<uint16_t> read{0};
    RingEntry entries[kRingEntries];
    std::mutex wakeLock;
    std::condition_variable wake;
};

struct Net {
    // The receive thread never outlives the process's statics.
    ~Net() {
        stop = true;
        if (receiver.joinable()) receiver.join();
        for (drvx::SimQueue* q : queues) SimDestroySharedMemory(q);
    }
    std::atomic<int> receiveSocket{-1};
    std::atomic<int> sendSocket{-1};
    std::atomic<bool> stop{false};
    std::thread receiver;
    std::atomic<bool> running{false};
    std::atomic<bool> dispatching{false}; // a taker holds datagrams not yet in a ring
    std::atomic<bool> callerTakes{false}; // a waiting caller takes from the receive socket, not the thread
    std::atomic<uint32_t> callerWaits{0}; // waits of callers on the receive socket so far
    std::atomic<uint16_t> port{kDefaultPort};
    std::atomic<uint32_t> locals[kMaxSlots] = {};
    std::atomic<int32_t> busy[kMaxSlots][256] = {};
    Ring rings[kMaxSlots];
    DropCounts drops[kMaxSlots];
    std::atomic<uint32_t> refused{0};
    std::atomic<uint32_t> queueDrops{0};
    std::mutex sendLock; // SO_BROADCAST and the send queue's writer side
    // One taker of received datagrams at a time (the receive thread, a waiting
    // caller, a module socket): they go through the queues and rings in the
    // order they came. Also the receive queues' writer side.
    std::mutex takeLock;
    drvx::SimQueue* queues[kQueueCount] = {};
    std::atomic<uint16_t> receiveSequence{0};
    uint16_t sendSequence = 0; // under sendLock
    int sendBroadcast = -1;    // SO_BROADCAST as last set on the send socket, under sendLock
};

Net& N() {
    static Net n;
    return n;
}

constexpr size_t kQueueData = 1500;

// Tick, length and sequence of a queue entry.
void PutEntryTail(BYTE* record, uint32_t tick, uint16_t length, uint16_t sequence) {
    tdx::PutLe32(record + 1504, tick);
    tdx::PutLe16(record + 1508, length);
    tdx::PutLe16(record + 1510, sequence);
}

bool LoopbackOnly() {
    const char* v = getenv("TANDRIX_UDP_LOOPBACK_ONLY");
    return v && *v && strcmp(v, "0") != 0;
}

// A datagram as a queue entry: its bytes, the rest of the data field zero.
const BYTE* DatagramRecord(uint32_t address, const BYTE* data, size_t length, uint16_t sequence) {
    static thread_local BYTE record[kQueueEntryBytes]; // the receive path allocates nothing
    const size_t n = std::min<size_t>(length, kQueueData);
    tdx::PutLe32(record, address);
    memcpy(record + 4, data, n);
    memset(record + 4 + n, 0, kQueueData - n);
    PutEntryTail(record, tdx::TickCount(), uint16_t(n), sequence);
    return record;
}

void LogInto(QueueId id, const BYTE* record) {
    drvx::SimQueue* q = N().queues[id];
    if (q) QueuePutRecord(q, record);
}

void SendSimulated() {
    drvx::SimQueue* q = N().queues[kSendSimulation];
    if (!q) return;
    static thread_local QueueEntry e;
    uint32_t dropped = 0;
    while (QueueGet(q, e, &dropped)) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(N().port);
        to.sin_addr.s_addr = e.address;
        UDPsock_SendTo(e.data, e.length, to);
    }
    N().queueDrops += dropped;
}

// A datagram that reached this process (under takeLock): the receive queues,
// then its slot's ring. Logged first, so that whoever takes it from the ring
// finds it logged.
void TakeDatagram(const sockaddr_in& from, const BYTE* data, size_t length) {
    Net& n = N();
    const BYTE* record = DatagramRecord(from.sin_addr.s_addr, data, length, ++n.receiveSequence);
    LogInto(kReceiveQueue, record);
    LogInto(kReceiveSimulation, record);
    UDPsock_DispatchReceived(from, data, length);
}

// Every datagram waiting on `fd` (under takeLock), up to 8 in one call: how many.
int TakeWaitingLocked(int fd) {
    constexpr unsigned kBatch = 8;
    static thread_local BYTE buffers[kBatch][kReceiveBytes];
    static thread_local sockaddr_in from[kBatch];
    static thread_local iovec parts[kBatch];
    static thread_local mmsghdr messages[kBatch];
    int taken = 0;
    for (;;) {
        for (unsigned i = 0; i < kBatch; ++i) {
            parts[i] = {buffers[i], kReceiveBytes};
            messages[i] = {};
            messages[i].msg_hdr.msg_name = &from[i];
            messages[i].msg_hdr.msg_namelen = sizeof from[i];
            messages[i].msg_hdr.msg_iov = &parts[i];
            messages[i].msg_hdr.msg_iovlen = 1;
        }
        const int got = recvmmsg(fd, messages, kBatch, MSG_DONTWAIT, nullptr);
        if (got <= 0) return taken;
        for (int i = 0; i < got; ++i) TakeDatagram(from[i], buffers[i], messages[i].msg_len);
        taken += got;
        // Fewer than asked: none was left.
        if (unsigned(got) < kBatch) return taken;
    }
}

int TakeWaiting(int fd) {
    std::lock_guard<std::mutex> lock(N().takeLock);
    return TakeWaitingLocked(fd);
}

// Every datagram waiting on the receive socket `fd`. The receive thread
// leaves them to a caller that waits on the socket itself.
void TakeReceived(int fd, bool caller) {
    Net& n = N();
    std::lock_guard<std::mutex> lock(n.takeLock);
    if (!caller && n.callerTakes) return;
    n.dispatching = true;
    TakeWaitingLocked(fd);
    n.dispatching = false;
}

// The time scale shortens real waits as it shortens the clock's sleeps.
double TimeScale() { return tdx::EnvironmentTimeScale(); }

void ReceiveThread() {
    Net& n = N();
    uint32_t callerWaits = n.callerWaits;
    while (!n.stop) {
        // While callers wait on the socket, its datagrams wake them, not this
        // thread: it looks once a millisecond for what no caller took.
        pollfd p{n.receiveSocket.load(), POLLIN, 0};
        const uint32_t waits = n.callerWaits;
        const bool callersWait = waits != callerWaits;
        callerWaits = waits;
        if (p.fd >= 0 && !callersWait && !n.callerTakes) {
            poll(&p, 1, 1);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (p.fd >= 0 && !n.callerTakes) poll(&p, 1, 0);
        }
        // Every waiting datagram at each wake-up.
        if ((p.revents & POLLIN) && !n.stop) TakeReceived(p.fd, false);
        SendSimulated();
    }
}

int OpenUdp() { return socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0); }

const char* BindErrorText(int error) {
    switch (error) {
    case EADDRINUSE:
    case EACCES:
        return "A process on the machine is already bound to the same fully-qualified address and the socket has not "
               "been marked to allow address reuse with SO_REUSEADDR. For example, the IP address and port are bound "
               "in the af_inet case). (See the SO_REUSEADDR socket option under setsockopt.) ";
    case EFAULT:
    case EINVAL:
        return "The name or namelen parameter is not a valid part of the user address space, the namelen parameter "
               "is too small, the name parameter contains an incorrect address format for the associated address "
               "family, or the first two bytes of the memory block specified by name does not match the address "
               "family associated with the socket descriptor s. ";
    case ENOTSOCK:
    case EBADF: return "The descriptor is not a socket. ";
    case EADDRNOTAVAIL: return "The specified address is not a valid address for this machine. ";
    case ENETDOWN: return "The network subsystem has failed. ";
    case ENOBUFS:
    case ENOMEM: return "Not enough buffers available, too many connections. ";
    default: return nullptr;
    }
}

} // namespace

const char* QueueName(QueueId id) {
    static const char* const names[kQueueCount] = {"ETHERNET_RECEIVE_QUEUE", "ETHERNET_RECEIVE_SIMULATION",
                                                   "ETHERNET_SEND_QUEUE", "ETHERNET_SEND_SIMULATION"};
    return names[id];
}

// Size word at 0, write index at 4, read index at 6, 64 entries of 1512 bytes from 8; no mutex.
const drvx::QueueLayout kQueueLayout{kQueueBytes, 0, 4, 6, 8, kQueueEntryBytes, kQueueEntries, nullptr};

void EncodeQueueEntry(const QueueEntry& e, BYTE* record) {
    tdx::PutLe32(record, e.address); // as it lies in memory: network order
    memcpy(record + 4, e.data, kQueueData);
    PutEntryTail(record, e.tick, e.length, e.sequence);
}

bool DecodeQueueEntry(const BYTE* record, QueueEntry& e) {
    e.length = tdx::GetLe16(record + 1508);
    if (e.length > sizeof e.data) return false;
    e.address = tdx::GetLe32(record);
    memcpy(e.data, record + 4, e.length);
    e.tick = tdx::GetLe32(record + 1504);
    e.sequence = tdx::GetLe16(record + 1510);
    return true;
}

namespace {

// Both indices of the mapping inside the ring (an outside program may write anything there).
bool IndicesInRange(drvx::SimQueue* q) {
    const BYTE* base = q->memory.Data();
    return tdx::GetLe16(base + kQueueLayout.writeIndex) < kQueueEntries &&
           tdx::GetLe16(base + kQueueLayout.readIndex) < kQueueEntries;
}

} // namespace

bool QueuePutRecord(drvx::SimQueue* q, const BYTE* record) {
    if (!q) return false;
    if (!IndicesInRange(q)) {
        ++N().queueDrops;
        return false;
    }
    return SimQueuePut(q, record);
}

bool QueuePut(drvx::SimQueue* q, const QueueEntry& e) {
    static thread_local BYTE record[kQueueEntryBytes];
    EncodeQueueEntry(e, record);
    return QueuePutRecord(q, record);
}

bool QueueGet(drvx::SimQueue* q, QueueEntry& e, uint32_t* dropped) {
    if (!q) return false;
    static thread_local BYTE record[kQueueEntryBytes];
    for (;;) {
        if (!IndicesInRange(q)) {
            if (dropped) ++*dropped;
            return false;
        }
        if (!SimQueueGet(q, record)) return false;
        if (DecodeQueueEntry(record, e)) return true;
        if (dropped) ++*dropped; // an entry longer than a datagram
    }
}

uint32_t QueueDrops() { return N().queueDrops; }

uint16_t Port() { return N().port; }

int UDPsock_Startup() {
    Net& n = N();
    auto v = tdx::ReadSettingDword(kSettingsKey, "Port");
    n.port = v && *v > 0 && *v < 65536 ? uint16_t(*v) : kDefaultPort;
    for (int i = 0; i < kQueueCount; ++i) {
        if (n.queues[i]) continue;
        // A name another holder has is no queue of ours.
        n.queues[i] = SimCreateSharedMemory(QueueName(QueueId(i)), kQueueLayout);
        if (!n.queues[i]) continue;
        BYTE* b = n.queues[i]->memory.Data();
        memset(b, 0, kQueueBytes);
        tdx::PutLe32(b + kQueueLayout.sizeField, kQueueBytes);
    }
    if (!n.running) {
        n.stop = false;
        n.receiver = std::thread(ReceiveThread);
        n.running = true;
    }
    return 0;
}

void UDPsock_Cleanup() {
    Net& n = N();
    n.stop = true;
    if (n.receiver.joinable()) n.receiver.join();
    n.running = false;
    for (auto& q : n.queues) {
        SimDestroySharedMemory(q);
        q = nullptr;
    }
}

bool ReceiveThreadRunning() { return N().running; }

bool ReceiveIdle() {
    Net& n = N();
    // The socket first: a datagram the thread takes after this look is one it is dispatching.
    pollfd p{n.receiveSocket.load(), POLLIN, 0};
    if (p.fd >= 0 && poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) return false;
    return !n.dispatching;
}

int SendSocketBroadcast() {
    std::lock_guard<std::mutex> lock(N().sendLock);
    int flag = 0;
    socklen_t len = sizeof flag;
    int s = N().sendSocket;
    return s >= 0 && getsockopt(s, SOL_SOCKET, SO_BROADCAST, &flag, &len) == 0 ? flag : -1;
}

bool SocketsOpen() { return N().receiveSocket >= 0; }

bool UDPsock_OpenReceiveSocket(sockaddr_in* bindAddress) {
    int s = OpenUdp();
    if (s < 0) return false;
    int one = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(N().port);
    if (bindAddress) *bindAddress = a;
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        if (const char* text = BindErrorText(errno)) fprintf(stderr, "%s\n", text);
        // A socket that receives nothing must not report success.
        close(s);
        return false;
    }
    if (fcntl(s, F_SETFL, fcntl(s, F_GETFL) | O_NONBLOCK) != 0) {
        close(s);
        return false;
    }
    N().receiveSocket = s;
    return true;
}

bool UDPsock_OpenSendSocket() {
    int s = OpenUdp();
    if (s < 0) return false;
    std::lock_guard<std::mutex> lock(N().sendLock);
    N().sendSocket = s;
    N().sendBroadcast = -1;
    return true;
}

void UDPsock_CloseSockets() {
    int r = N().receiveSocket.exchange(-1);
    int s = N().sendSocket.exchange(-1);
    if (r >= 0) close(r);
    if (s >= 0) close(s);
}

long UDPsock_SendTo(const void* data, size_t length, const sockaddr_in& to) {
    Net& n = N();
    if (LoopbackOnly() && (ntohl(to.sin_addr.s_addr) >> 24) != 127) {
        ++n.refused;
        Drv_LogPrint("UDP send to %s refused: only loopback in this process",
                     DottedAddress(to.sin_addr.s_addr).c_str());
        errno = EACCES;
        return -1;
    }
    std::lock_guard<std::mutex> lock(n.sendLock);
    int s = n.sendSocket;
    if (s < 0) {
        errno = EBADF;
        return -1;
    }
    int flag = UDPsock_IsBroadcast(to.sin_addr.s_addr) ? 1 : 0;
    if (flag != n.sendBroadcast) {
        if (setsockopt(s, SOL_SOCKET, SO_BROADCAST, &flag, sizeof flag) != 0) {
            int e = errno;
            close(n.sendSocket.exchange(-1));
            n.sendBroadcast = -1;
            errno = e;
            return -1;
        }
        n.sendBroadcast = flag;
    }
    ssize_t sent = sendto(s, data, length, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    if (sent >= 0)
        LogInto(kSendQueue,
                DatagramRecord(to.sin_addr.s_addr, static_cast<const BYTE*>(data), length, ++n.sendSequence));
    return long(sent);
}

void UDPsock_DispatchReceived(const sockaddr_in& from, const BYTE* data, size_t length) {
    Net& n = N();
    uint32_t locals[kMaxSlots];
    for (int i = 0; i < kMaxSlots; ++i) locals[i] = n.locals[i];
    int slot = DispatchSlot(from.sin_addr.s_addr, locals);
    if (slot < 0) return;
    // The module is free again before the frame wakes the slot's reader, whose
    // next send would otherwise wait for an answer that never comes.
    auto& busy = n.busy[slot][LastByte(from.sin_addr.s_addr)];
    int32_t v = busy.load();
    while (v >= 1 && !busy.compare_exchange_weak(v, v - 1)) {}
    Ethernet_RingPut(slot, from, data, length);
}

bool Ethernet_RingPut(int slot, const sockaddr_in& from, const BYTE* data, size_t length) {
    if (slot < 0 || slot >= kMaxSlots) return false;
    Ring& r = N().rings[slot];
    {
        std::lock_guard<std::mutex> lock(r.wakeLock);
        const uint16_t w = r.write.load(std::memory_order_relaxed);
        if (uint16_t((w + 1) % kRingEntries) == r.read.load(std::memory_order_acquire)) {
            ++N().drops[slot].ringFull;
            return false;
        }
        RingEntry& e = r.entries[w];
        e.from = from;
        e.length = uint16_t(std::min(length, kRingData));
        memcpy(e.data, data, e.length);
        r.write.store(uint16_t((w + 1) % kRingEntries), std::memory_order_release);
    }
    r.wake.notify_all();
    return true;
}

bool Ethernet_RingGet(int slot, sockaddr_in& from, BYTE* data, size_t& length) {
    if (slot < 0 || slot >= kMaxSlots) return false;
    Ring& r = N().rings[slot];
    uint16_t rd = r.read.load(std::memory_order_relaxed);
    if (rd == r.write.load(std::memory_order_acquire)) return false;
    const RingEntry& e = r.entries[rd];
    bool taken = e.length != 0;
    if (taken) {
        from = e.from;
        memcpy(data, e.data, e.length);
        length = e.length;
    }
    r.read.store(uint16_t((rd + 1) % kRingEntries), std::memory_order_release);
    return taken;
}

namespace {

// The waiting caller takes from the receive socket itself while no other caller
// does, so that its answer wakes it directly and not through the receive
// thread; what it takes goes where the receive thread would have put it. Ends
// when `done` holds or after `wait`. False when another caller waits on the
// socket or none is open: then the ring is the place to wait.
template <typename Done>
bool WaitOnReceiveSocket(Done done, std::chrono::microseconds wait) {
    Net& n = N();
    const int fd = n.receiveSocket;
    bool none = false;
    if (fd < 0 || !n.callerTakes.compare_exchange_strong(none, true)) return false;
    ++n.callerWaits;
    // Whatever the receive thread took before is in its ring once the lock was free.
    { std::lock_guard<std::mutex> barrier(n.takeLock); }
    const auto end = std::chrono::steady_clock::now() + wait;
    while (!done()) {
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd, POLLIN, 0};
        const timespec t{time_t(left.count() / 1000000000), long(left.count() % 1000000000)};
        const int ready = ppoll(&p, 1, &t, nullptr);
        if (ready > 0 && !(p.revents & POLLIN)) break; // closed under it
        if (ready > 0) TakeReceived(fd, true);
    }
    n.callerTakes = false;
    return true;
}

} // namespace

void WaitRing(int slot, DWORD ms) {
    if (slot < 0 || slot >= kMaxSlots) {
        tdx::SleepMs(ms);
        return;
    }
    // On a clock a test drives, the wait is the clock's.
    if (!dynamic_cast<tdx::SystemClock*>(&tdx::CurrentClock())) {
        tdx::SleepMs(ms);
        return;
    }
    const auto wait = std::chrono::microseconds(int64_t(ms * 1000.0 / TimeScale()));
    Ring& r = N().rings[slot];
    auto holds = [&] { return r.read.load(std::memory_order_acquire) != r.write.load(std::memory_order_acquire); };
    if (WaitOnReceiveSocket(holds, wait)) return;
    std::unique_lock<std::mutex> lock(r.wakeLock);
    r.wake.wait_for(lock, wait, holds);
}

int OpenModuleSocket(uint32_t module) {
    Net& n = N();
    // On a clock a test drives, waits stay the clock's (WaitRing).
    if (n.receiveSocket < 0 || !n.running || !dynamic_cast<tdx::SystemClock*>(&tdx::CurrentClock())) return -1;
    int s = OpenUdp();
    if (s < 0) return -1;
    int one = 1;
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_ANY);
    at.sin_port = htons(n.port);
    sockaddr_in to = at;
    to.sin_addr.s_addr = module;
    if (setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        bind(s, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
        connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        close(s);
        return -1;
    }
    return s;
}

int WaitModuleSocket(int fd, DWORD ms) {
    pollfd p{fd, POLLIN, 0};
    const int64_t ns = int64_t(double(ms) * 1e6 / TimeScale());
    const timespec wait{time_t(ns / 1000000000), long(ns % 1000000000)};
    if (ppoll(&p, 1, &wait, nullptr) <= 0) return 0;
    return TakeWaiting(fd);
}

void StopModuleSocket(int fd) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    if (fd < 0 || getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return;
    // Connected to the discard port of its module, from which nothing comes:
    // the module's datagrams find the receive socket again.
    peer.sin_port = htons(kDiscardPort);
    connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer);
}

void CloseModuleSocket(int fd) {
    if (fd < 0) return;
    StopModuleSocket(fd);
    TakeWaiting(fd);
    close(fd);
}

void ClearRing(int slot) {
    Ring& r = N().rings[slot];
    r.read.store(r.write.load(std::memory_order_acquire), std::memory_order_release);
}

std::atomic<int32_t>& BusyCounter(int slot, uint8_t lastByte) { return N().busy[slot][lastByte]; }

void ClearBusy(int slot) {
    for (auto& b : N().busy[slot]) b = 0;
}

void SetSlotAddress(int slot, uint32_t local) { N().locals[slot] = local; }

DropCounts& Drops(int slot) { return N().drops[slot]; }

uint32_t RefusedSends() { return N().refused; }

} // namespace eth
