/*
 * Hands out window ids between kFirstId and kLastId from one pool that all generators of the
 * process share. Two maps hold each attached id in both directions, and every method works on them
 * under the pool's mutex. When the last living generator goes, the maps are emptied and the
 * numbering starts again.
 */
#include "classlib/ui/idpool.h"

#include <map>
#include <mutex>
#include <random>

namespace {

struct Pool {
    std::mutex mutex;
    std::map<UINT, CTCustomIdGenerator::WindowHandle> byId;
    std::map<CTCustomIdGenerator::WindowHandle, UINT> byWindow;
    UINT next = CTCustomIdGenerator::kFirstId;
    int living = 0;
    std::minstd_rand random{40960};
};

Pool& ThePool() {
    static Pool pool;
    return pool;
}

} // namespace

CTCustomIdGenerator::CTCustomIdGenerator() {
    Pool& p = ThePool();
    std::lock_guard lock(p.mutex);
    ++p.living;
}

CTCustomIdGenerator::~CTCustomIdGenerator() {
    Pool& p = ThePool();
    std::lock_guard lock(p.mutex);
    if (--p.living == 0) {
        p.byId.clear();
        p.byWindow.clear();
        p.next = kFirstId;
    }
}

UINT CTCustomIdGenerator::AttachID(WindowHandle window) {
    Pool& p = ThePool();
    std::lock_guard lock(p.mutex);
    constexpr UINT range = kLastId - kFirstId + 1;
    for (UINT tried = 0; tried < range; ++tried) {
        UINT id = p.next;
        // Moves on before the test, so a released id is not handed out again until the numbering
        // has come round to it.
        p.next = p.next == kLastId ? kFirstId : p.next + 1;
        if (p.byId.count(id)) continue;
        p.byId[id] = window;
        p.byWindow[window] = id;
        return id;
    }
    return kFirstId + UINT(p.random() % (kLastId - kFirstId));
}

UINT CTCustomIdGenerator::GetID(WindowHandle window) const {
    Pool& p = ThePool();
    std::lock_guard lock(p.mutex);
    auto it = p.byWindow.find(window);
    // 0 means that the window has no id.
    return it == p.byWindow.end() ? 0 : it->second;
}

BOOL CTCustomIdGenerator::ReleaseID(WindowHandle window) {
    Pool& p = ThePool();
    std::lock_guard lock(p.mutex);
    auto it = p.byWindow.find(window);
    if (it == p.byWindow.end()) return FALSE;
    auto id = p.byId.find(it->second);
    p.byWindow.erase(it);
    if (id == p.byId.end() || id->second != window) return FALSE;
    p.byId.erase(id);
    return TRUE;
}
