/*
 * Lets a test drive the monitor library through plain function pointers, without linking against
 * it. Load fills the table of exports from a file, by default the staged one LibraryFile names.
 * The library's posted work can then be handed to a CoreLoop, whose single thread runs the
 * functions one at a time in the order they were posted. Post and the loop share the queue and the
 * stop flag under one mutex.
 */
#pragma once
// A host for the monitor library in the tests: the library loaded with
// dlopen, its nine exports, and a "core loop" thread that answers the
// posted refill (5054) by running the test's feed.
#include <dlfcn.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include <tellmar/monitor_api.h>

namespace moni_test {

struct MoniExports {
    PFN_Moni_StartDialogThread Start = nullptr;
    PFN_Moni_EndDialogThread End = nullptr;
    PFN_Moni_List_EndInsert EndInsert = nullptr;
    PFN_Moni_List_InsertDriver Driver = nullptr;
    PFN_Moni_List_InsertSlot Slot = nullptr;
    PFN_Moni_List_InsertDevice Device = nullptr;
    PFN_Moni_List_InsertPolldata Point = nullptr;
    PFN_Moni_List_InsertTellmarString String = nullptr;
    PFN_Moni_List_InsertTellmarData Data = nullptr;

    bool Load(const std::string& file, std::string* error) {
        // RTLD_NOW makes unresolved symbols fail here and not at a later call. The handle is not
        // kept, so the library stays loaded and the bound pointers stay valid.
        void* lib = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!lib) {
            *error = dlerror();
            return false;
        }
        auto bind = [lib](auto& fn, const char* name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(lib, name));
            return fn != nullptr;
        };
        // The chain stops at the first missing name, so true means that every pointer is set.
        return bind(Start, "Moni_StartDialogThread") && bind(End, "Moni_EndDialogThread") &&
               bind(EndInsert, "Moni_List_EndInsert") && bind(Driver, "Moni_List_InsertDriver") &&
               bind(Slot, "Moni_List_InsertSlot") && bind(Device, "Moni_List_InsertDevice") &&
               bind(Point, "Moni_List_InsertPolldata") && bind(String, "Moni_List_InsertTellmarString") &&
               bind(Data, "Moni_List_InsertTellmarData");
    }
};

inline std::string LibraryFile() { return std::string(TANDRIX_TEST_STAGE_DIR) + "/Bin/libtellview.so"; }

// The thread that plays the server's core loop.
class CoreLoop {
public:
    CoreLoop() : thread_([this] { Run(); }) {}
    // Work already queued still runs before the join returns. It must not run on the loop's own
    // thread, which cannot join itself.
    ~CoreLoop() {
        {
            std::lock_guard lock(m_);
            stop_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    void Post(std::function<void()> fn) {
        {
            std::lock_guard lock(m_);
            queue_.push_back(std::move(fn));
        }
        cv_.notify_all();
    }

private:
    void Run() {
        for (;;) {
            std::function<void()> fn;
            {
                std::unique_lock lock(m_);
                cv_.wait(lock, [&] { return stop_ || !queue_.empty(); });
                // The stop flag alone does not end the loop: with two functions left, both run
                // first.
                if (queue_.empty()) return;
                fn = std::move(queue_.front());
                queue_.pop_front();
            }
            // Called with the mutex released, so a function may itself call Post without deadlock.
            fn();
        }
    }
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;
    bool stop_ = false;
    // Declared last because the thread starts in the constructor and uses the members above at
    // once.
    std::thread thread_;
};

} // namespace moni_test
