// Queues in named shared memory shared with an outside simulator or monitor.
#include "driverx/sim_queue.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include <platform/byteorder.h>
#include <platform/msgbox.h>

#include "driverx/drvlog.h"
#include "driverx/drvtext.h"
#include "driverx/frame.h"
#include <platform/clock.h>

namespace drvx {

const QueueLayout kSimQueueLayout{kSimQueueSize, 0, 8196, 8198, 8200, kSimRecordSize, 64, "KOV_CANMONITOR_CAN0"};

void EncodeSimRecord(const SimRecord& r, BYTE* out) {
    tdx::PutLe32(out, r.id);
    memcpy(out + 4, r.data, 8);
    tdx::PutLe32(out + 12, r.time);
    out[16] = r.length;
    out[17] = r.kind;
    out[18] = r.classA;
    out[19] = r.classB;
    memcpy(out + 20, r.tail, 4);
}

SimRecord DecodeSimRecord(const BYTE* in) {
    SimRecord r;
    r.id = tdx::GetLe32(in);
    memcpy(r.data, in + 4, 8);
    r.time = tdx::GetLe32(in + 12);
    r.length = in[16];
    r.kind = in[17];
    r.classA = in[18];
    r.classB = in[19];
    memcpy(r.tail, in + 20, 4);
    return r;
}

namespace {

std::mutex g_mutexLock;

// The queue mutexes by name, open for the library's life.
tdx::NamedMutex* QueueMutex(const char* name) {
    static std::map<std::string, std::unique_ptr<tdx::NamedMutex>>* mutexes =
        new std::map<std::string, std::unique_ptr<tdx::NamedMutex>>;
    std::lock_guard<std::mutex> g(g_mutexLock);
    auto& m = (*mutexes)[name];
    if (!m) m = std::make_unique<tdx::NamedMutex>();
    if (!m->IsOpen() && !m->Create(name)) return nullptr;
    return m.get();
}

class QueueTurn {
public:
    explicit QueueTurn(const char* name) : mutex_(name ? QueueMutex(name) : nullptr) {
        held_ = !name || (mutex_ && mutex_->Lock(kQueueMutexWaitMs) == tdx::WaitResult::Acquired);
        if (!held_ && name) Drv_DebugPrint("SimQueue: mutex %s not had in time\n", name);
    }
    ~QueueTurn() {
        if (held_ && mutex_) mutex_->Unlock();
    }
    explicit operator bool() const { return held_; }

private:
    tdx::NamedMutex* mutex_;
    bool held_ = false;
};

// Both indices, when they are inside the ring.
bool Indices(const SimQueue* q, WORD& write, WORD& read) {
    const BYTE* base = q->memory.Data();
    write = tdx::GetLe16(base + q->layout->writeIndex);
    read = tdx::GetLe16(base + q->layout->readIndex);
    return write < q->layout->capacity && read < q->layout->capacity;
}

// The record at the write index of a ring at `base`, under the layout's mutex.
BOOL PutRecord(BYTE* base, const QueueLayout& l, const BYTE* record) {
    QueueTurn turn(l.mutex);
    if (!turn) return 0;
    WORD write = tdx::GetLe16(base + l.writeIndex), read = tdx::GetLe16(base + l.readIndex);
    if (write >= l.capacity || read >= l.capacity || (write + 1) % l.capacity == read) return 0;
    memcpy(base + l.firstRecord + write * l.recordSize, record, l.recordSize);
    tdx::PutLe16(base + l.writeIndex, WORD((write + 1) % l.capacity));
    return 1;
}

// A size word that differs is told once per queue name while the driver is
// loaded (the mirror runs on a slot's thread); the queue is used.
void CheckSizeWord(const std::string& name, const BYTE* base, const QueueLayout& layout) {
    if (layout.sizeField == std::string::npos || tdx::GetLe32(base + layout.sizeField) == DWORD(layout.size)) return;
    static std::set<std::string>* told = new std::set<std::string>;
    bool first;
    {
        std::lock_guard<std::mutex> g(g_mutexLock);
        first = told->insert(name).second;
    }
    if (first)
        tdx::MessageBoxAsync(Drv_FrameString(10185,
                                             "SimMapSharedMemory:: Falsche Strukturgröße ==> Bitte übersetzen "
                                             "Sie erneut mit richtiger ORBEXA.LIB"),
                             "Orbexa", tdx::MB_ICONSTOP | tdx::MB_TOPMOST);
}

int Flock(int fd, int op) {
    int rc;
    do rc = ::flock(fd, op);
    while (rc != 0 && errno == EINTR);
    return rc;
}

// A queue the received-frame mirror keeps open between frames. It is a
// holder only for the moment of a put, as a mapping made for each frame
// would be, so the program that created the queue can let go of it and
// create it afresh at any time; a file nobody else holds is no queue.
class KeptQueue {
public:
    explicit KeptQueue(std::string path) : path_(std::move(path)) {}
    ~KeptQueue() { Close(); }
    KeptQueue(const KeptQueue&) = delete;
    KeptQueue& operator=(const KeptQueue&) = delete;

    void Put(const std::string& name, const BYTE* record) {
        if (fd_ < 0 && !Open()) return;
        // An exclusive lock is had only when nobody holds the file.
        if (Flock(fd_, LOCK_EX | LOCK_NB) == 0) {
            Flock(fd_, LOCK_UN);
            return;
        }
        if (Flock(fd_, LOCK_SH | LOCK_NB) != 0) return; // being created right now
        // While held, the file is neither cleared nor cut; it was made afresh
        // with another size when it is shorter than the mapping now.
        struct stat st {};
        if (::fstat(fd_, &st) == 0 && size_t(st.st_size) >= kSimQueueLayout.size) {
            CheckSizeWord(name, data_, kSimQueueLayout);
            QueueTurn turn("PCI_SimCanQueue");
            if (turn) PutRecord(data_, kSimQueueLayout, record);
        }
        Flock(fd_, LOCK_UN);
    }

private:
    bool Open() {
        struct stat st {};
        if (::stat(path_.c_str(), &st) != 0) return false; // the common case: no such queue
        int fd = ::open(path_.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) return false;
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
            size_t(st.st_size) < kSimQueueLayout.size) {
            ::close(fd);
            return false;
        }
        void* map = ::mmap(nullptr, kSimQueueLayout.size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (map == MAP_FAILED) {
            ::close(fd);
            return false;
        }
        fd_ = fd;
        data_ = static_cast<BYTE*>(map);
        return true;
    }
    void Close() {
        if (data_) ::munmap(data_, kSimQueueLayout.size);
        if (fd_ >= 0) ::close(fd_);
        data_ = nullptr;
        fd_ = -1;
    }
    std::string path_;
    int fd_ = -1;
    BYTE* data_ = nullptr;
};

// The 64 module receive queues and the PC receive queue, by runtime folder.
struct KeptQueues {
    std::mutex lock;
    std::string folder;
    std::vector<std::unique_ptr<KeptQueue>> queues;
    std::vector<std::string> names;
};

} // namespace

} // namespace drvx

using drvx::SimQueue;

SimQueue* SimCreateSharedMemory(const char* name, const drvx::QueueLayout& layout) {
    auto q = std::make_unique<SimQueue>();
    q->layout = &layout;
    q->name = name;
    bool exists = false;
    if (!q->memory.Create(name, layout.size, &exists)) return nullptr;
    if (exists) return nullptr; // another holder has it
    BYTE* base = q->memory.Data();
    if (layout.sizeField != std::string::npos) tdx::PutLe32(base + layout.sizeField, DWORD(layout.size));
    tdx::PutLe16(base + layout.writeIndex, 0);
    tdx::PutLe16(base + layout.readIndex, 0);
    return q.release();
}

void SimDestroySharedMemory(SimQueue* q) { delete q; }

SimQueue* SimMapSharedMemory(const char* name, const drvx::QueueLayout& layout) {
    // No file, no queue: one stat spares the guard file and its lock.
    struct stat st {};
    auto folder = tdx::RuntimeDir();
    if (!folder || ::stat((*folder / tdx::ObjectFileName(name)).c_str(), &st) != 0) return nullptr;
    auto q = std::make_unique<SimQueue>();
    q->layout = &layout;
    q->name = name;
    if (!q->memory.Open(name, layout.size)) return nullptr;
    drvx::CheckSizeWord(q->name, q->memory.Data(), layout);
    return q.release();
}

void SimUnmapSharedMemory(SimQueue* q) { delete q; }

BOOL SimQueueGet(SimQueue* q, BYTE* record) {
    if (!q || !q->memory.IsOpen()) return 0;
    drvx::QueueTurn turn(q->layout->mutex);
    if (!turn) return 0;
    WORD write, read;
    if (!drvx::Indices(q, write, read) || write == read) return 0;
    const drvx::QueueLayout& l = *q->layout;
    memcpy(record, q->memory.Data() + l.firstRecord + read * l.recordSize, l.recordSize);
    tdx::PutLe16(q->memory.Data() + l.readIndex, WORD((read + 1) % l.capacity));
    return 1;
}

BOOL SimQueuePut(SimQueue* q, const BYTE* record) {
    if (!q || !q->memory.IsOpen()) return 0;
    return drvx::PutRecord(q->memory.Data(), *q->layout, record);
}

namespace drvx {

std::string ModuleReceiveQueueName(int modul) { return "CAN_VQB_REVEIVE_QUEUE_" + std::to_string(modul); }
std::string ModuleSendQueueName(int modul) { return "CAN_VQB_SEND_QUEUE_" + std::to_string(modul); }

void ClassifySentFrame(const S_DRIVERSLOT& c, DWORD id, SimRecord& r) {
    DWORD M = c.IntermMaster, I = c.IntermId, N = c.MaxModul, S = c.SendBaseId;
    bool interm = M != 0 ? (id >= I && id - I < 2 * M * M) : (id >= I && id - I < N);
    if (interm) {
        r.classA = r.data[1];
        r.classB = 0;
        tdx::PutLe32(r.tail, M != 0 ? (id - I) / (2 * M) : id - I);
    } else if (id >= S && id - S < 64) {
        r.classA = 'c';
        r.classB = 0;
        tdx::PutLe32(r.tail, id - S);
    } else {
        r.classA = 8;
        r.classB = 39;
        r.tail[0] = 7; // bytes 22 and 23 stay as they were
        r.tail[1] = 39;
    }
}

namespace {

// A queue this driver holds is emptied where it is: destroyed and created
// anew, it would be lost whenever the outside program has it mapped for a
// drain at that moment.
SimQueue* Fresh(SimQueue* q, const char* name) {
    if (q && q->memory.IsOpen()) {
        QueueTurn turn(q->layout->mutex);
        if (turn) {
            const QueueLayout& l = *q->layout;
            BYTE* base = q->memory.Data();
            memset(base, 0, l.size);
            if (l.sizeField != std::string::npos) tdx::PutLe32(base + l.sizeField, DWORD(l.size));
            return q;
        }
    }
    SimDestroySharedMemory(q);
    return SimCreateSharedMemory(name);
}

} // namespace

void PcQueues::Recreate() {
    std::lock_guard<std::mutex> g(lock_);
    send_ = Fresh(send_, kPcSendQueue);
    receive_ = Fresh(receive_, kPcReceiveQueue);
    if (!send_ || !receive_) Drv_DebugPrint("SimQueue: a PC queue is held by another process: not mirrored\n");
}

void PcQueues::Remove() {
    std::lock_guard<std::mutex> g(lock_);
    SimDestroySharedMemory(send_);
    SimDestroySharedMemory(receive_);
    send_ = receive_ = nullptr;
}

void PcQueues::MirrorSent(const S_DRIVERSLOT& ctx, DWORD id, BYTE length, const BYTE* data, BYTE kind,
                          const BYTE* mirror) {
    std::lock_guard<std::mutex> g(lock_);
    if (!send_) return;
    SimRecord r = mirror ? DecodeSimRecord(mirror) : SimRecord{};
    BYTE n = length > 8 ? 8 : length;
    r.id = id;
    if (data) memcpy(r.data, data, n);
    r.time = tdx::TickCount();
    r.length = length;
    r.kind = kind;
    ClassifySentFrame(ctx, id, r);
    BYTE bytes[kSimRecordSize];
    EncodeSimRecord(r, bytes);
    QueueTurn turn("PCI_SimCanQueue");
    if (turn) SimQueuePut(send_, bytes);
}

bool PcQueues::TakeReceived(SimRecord& record) {
    std::lock_guard<std::mutex> g(lock_);
    BYTE bytes[kSimRecordSize];
    if (!receive_ || !SimQueueGet(receive_, bytes)) return false;
    record = DecodeSimRecord(bytes);
    return true;
}

void MirrorReceived(DWORD id, BYTE length, const BYTE* data) {
    SimRecord r;
    r.id = id;
    memcpy(r.data, data, length > 8 ? 8 : length);
    r.time = tdx::TickCount();
    r.length = length;
    BYTE bytes[kSimRecordSize];
    EncodeSimRecord(r, bytes);
    static KeptQueues* kept = new KeptQueues;
    auto folder = tdx::RuntimeDir();
    if (!folder) return;
    std::lock_guard<std::mutex> g(kept->lock);
    if (kept->folder != folder->string()) {
        kept->folder = folder->string();
        kept->queues.clear();
        kept->names.clear();
        for (int n = 0; n <= 64; ++n) {
            kept->names.push_back(n < 64 ? ModuleReceiveQueueName(n) : std::string(kPcReceiveQueue));
            kept->queues.push_back(
                std::make_unique<KeptQueue>((*folder / tdx::ObjectFileName(kept->names.back())).string()));
        }
    }
    for (size_t n = 0; n < kept->queues.size(); ++n) kept->queues[n]->Put(kept->names[n], bytes);
}

void SendSimulatorFrames(S_DRIVERSLOT& c) {
    if (!c.Line) return;
    for (int n = 0; n < 64; ++n) {
        std::unique_ptr<SimQueue, void (*)(SimQueue*)> q(SimMapSharedMemory(ModuleSendQueueName(n).c_str()),
                                                         SimUnmapSharedMemory);
        if (!q) continue;
        BYTE bytes[kSimRecordSize];
        while (SimQueueGet(q.get(), bytes)) {
            SimRecord r = DecodeSimRecord(bytes);
            if (r.length > 8) { // never sent: a frame carries 8 bytes at most
                ++c.CountBadLength;
                continue;
            }
            // Frames go on the bus of a CAN slot only; the queue is drained on any slot.
            if (TraitsOf(&c).canBus && !c.Line->SendMirrored(r.id, r.length, r.data, r.kind, bytes)) break;
            ++c.CountSent;
        }
    }
}

} // namespace drvx
