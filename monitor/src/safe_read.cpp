#include "safe_read.h"

#include <pthread.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>

namespace tellview {

namespace {

// The own process id, asked once (and again in a child after fork): one
// system call less for every record of a fill.
std::atomic<pid_t> g_pid{0};

pid_t OwnPid() {
    pid_t pid = g_pid.load(std::memory_order_relaxed);
    if (pid == 0) {
        static const int registered = pthread_atfork(nullptr, nullptr, [] { g_pid.store(0); });
        (void)registered;
        pid = getpid();
        g_pid.store(pid, std::memory_order_relaxed);
    }
    return pid;
}

ssize_t ReadChunk(const void* source, void* target, size_t size) {
    iovec local{target, size};
    iovec remote{const_cast<void*>(source), size};
    return process_vm_readv(OwnPid(), &local, 1, &remote, 1, 0);
}

} // namespace

bool ReadOwn(const void* source, void* target, size_t size) {
    if (!source || !target) return false;
    if (size == 0) return true;
    return ReadChunk(source, target, size) == ssize_t(size);
}

bool ReadOwnText(const char* source, size_t maxSize, std::string* out) {
    out->clear();
    if (!source || maxSize == 0) return false;
    static const size_t page = size_t(sysconf(_SC_PAGESIZE));
    char buffer[4096];
    auto at = reinterpret_cast<uintptr_t>(source);
    size_t left = maxSize;
    bool first = true;
    while (left > 0) {
        // Never across a page boundary, so that a readable head is not lost
        // with an unreadable tail.
        size_t chunk = std::min({left, sizeof buffer, page - at % page});
        if (ReadChunk(reinterpret_cast<const void*>(at), buffer, chunk) != ssize_t(chunk)) return !first;
        first = false;
        if (const void* nul = std::memchr(buffer, 0, chunk)) {
            out->append(buffer, static_cast<const char*>(nul) - buffer);
            return true;
        }
        out->append(buffer, chunk);
        at += chunk;
        left -= chunk;
    }
    return true;
}

} // namespace tellview
