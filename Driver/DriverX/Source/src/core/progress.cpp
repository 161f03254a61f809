/*
 * Keeps the state of a fixed set of progress displays and passes it from the working code to a
 * window on another thread. Progress_Start opens a phase, Progress_SetPos and Progress_SetRange
 * change it, and each change posts at most one notice, after which the window collects the latest
 * state with Take. Cancel travels the other way, as a result the work polls through
 * Progress_IsCancelled. One mutex guards all shared state. A generation number, raised by each
 * start, tells which phase a Cancel was meant for. An observer can watch the changes and cancel as
 * well.
 */
#include "driverx/progress.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include <tellmar/host_api.h>

namespace drvx::progress {
namespace {

// live tells whether position changes are still accepted, while result outlives the phase so that
// the work can ask later how it ended. The pending flags concern only what the window has yet to
// collect.
struct Instance {
    Snapshot state;            // latest values
    int result = kRunning;     // of the last start
    bool live = false;         // started and not ended
    bool pending = false;      // a post waits for the window side
    bool startPending = false; // the window side has not seen the last start
    bool endPending = false;
    bool work = false;       // its windows are of one piece of work (BeginWork)
    bool lateCancel = false; // a Cancel came as the last phase ended: the next start takes it
};

struct Core {
    std::mutex mutex;
    Instance instances[kInstances];
    std::string animation = "PROGRESS_AVI";
    Window* window = nullptr;
    uint64_t posts = 0;
    Observer observer = nullptr;
    void* observerContext = nullptr;
    AskSaveFileNameFn ask = nullptr;
    void (*remover)() = nullptr;
};

// Built on first use, so it is ready even for callers that run during static initialisation.
Core& TheCore() {
    static Core core;
    return core;
}

bool Valid(int instance) { return instance >= 0 && instance < kInstances; }

// Reads no further than kMaxText bytes, so a text without terminator within that length is cut
// there.
std::string Cut(const char* text) { return std::string(text, strnlen(text, kMaxText)); }

// Caller holds the lock.
void Changed(Core& core, int instance) {
    // The observer and Post both run with the lock held, so neither may call back into a function
    // here that takes it: the mutex is not recursive.
    Instance& in = core.instances[instance];
    if (core.observer) {
        Snapshot s = in.state;
        s.ended = in.result == kEnded && !in.live;
        if (core.observer(core.observerContext, instance, s, in.result) && in.live) {
            in.live = false;
            in.result = kCancelled;
        }
    }
    // While a notice is outstanding no second one is posted. Ten quick position changes cost one
    // Post, and Take then delivers the last of them.
    if (in.pending || !core.window) return;
    in.pending = true;
    ++core.posts;
    core.window->Post(instance);
}

} // namespace

// Gives 25 for position 150 in the range 100 to 300, and also for 250 in the falling range 300 to
// 100. Positions before the start give 0, those past the end more than 100, and an empty range -1.
// The product needs 64 bits.
int Percent(int32_t start, int32_t end, int32_t position) {
    if (end == start) return -1;
    int64_t percent = (int64_t(position) - start) * 100 / (int64_t(end) - start);
    return int(std::clamp<int64_t>(percent, 0, INT32_MAX));
}

void SetWindow(Window* window) {
    Core& core = TheCore();
    std::lock_guard lock(core.mutex);
    core.window = window;
    for (int i = 0; i < kInstances; ++i) {
        Instance& in = core.instances[i];
        // A notice posted to the former window will not be collected by the new one. Clearing the
        // flag lets Changed post again for each display that is running or has an unseen start or
        // end.
        in.pending = false;
        if (window && (in.live || in.startPending || in.endPending)) Changed(core, i);
    }
}

Window* CurrentWindow() {
    Core& core = TheCore();
    std::lock_guard lock(core.mutex);
    return core.window;
}

void SetWindowRemover(void (*remove)()) {
    Core& core = TheCore();
    std::lock_guard lock(core.mutex);
    core.remover = remove;
}

void RemoveWindow() {
    void (*remove)() = nullptr;
    {
        Core& core = TheCore();
        std::lock_guard lock(core.mutex);
        remove = core.remover;
    }
    // Outside the lock: the removal waits for the GUI thread, which may be taking a change.
    if (remove) remove();
}

// Hands out the latest state once per notice and clears the start and end marks. Both can be set
// together when a whole phase ran before the window got to it.
bool Take(int instance, Snapshot& out) {
    if (!Valid(instance)) return false;
    Core& core = TheCore();
    std::lock_guard lock(core.mutex);
    Instance& in = core.instances[instance];
    if (!in.pending) return false;
    in.pending = false;
    out = in.state;
    out.started = in.startPending;
    out.ended = in.endPending;
    in.startPending = false;
    in.endPending = false;
    return true;
}

void Cancel(int instance, uint32_t generation) {
    if (!Valid(instance)) return;
    Core& core = TheCore();
    std::lock_guard lock(core.mutex);
    Instance& in = core.instances[instance];
    // No notice is posted here. The running work finds the result at its next
    // Progress_IsCancelled.
    if (in.state.generation == generation && in.live) {
        in.live = false;
        in.result = kCancelled;
        return;
    }
    if (!in.work) return;
    // Within a piece of work the person's Cancel of a phase that just ended
    // stops the work: the next phase takes it.
    if (in.state.generation == generation) {
        // Without this a click just after the end of a phase would be lost, as the next
        // Progress_Start sets the result back to running.
        in.lateCancel = true;
    } else if (in.state.generation == generation + 1 && in.live) {
        // The next phase had already begun when the Cancel arrived: one for generation 7 still
        // stops generation 8, but not 9.
        in.live = false;
        in.result = kCancelled;
        in.endPending = true;
        Changed(core, instance);
    }
}

void BeginWork(int instance) {
    if (!Valid(instance)) return;
    Core& core = TheCore();
    std::lock_guard lock(core.mutex);
    core.instances[instance].work = true;
    // A Cancel left over from earlier work must not stop the first phase of this one.
    core.instances[instance].lateCancel = false;
}

void EndWork(int instance) {
    if (!Valid(instance)) return;
    Core& core = TheCore();
    std::lock_guard lock(core.mutex);
    core.instances[instance].work = false;
    core.instances[instance].lateCancel = false;
}

int Result(int instance) {
    if (!Valid(instance)) return 0;
    Core& core = TheCore();
    std::lock_guard lock(core.mutex);
    return core.instances[instance].result;
}

std::string Animation() {
    Core& core = TheCore();
    std::lock_guard lock(core.mutex);
    return core.animation;
}

int PendingCount() {
    Core& core = TheCore();
    std::lock_guard lock(core.mutex);
    return int(std::count_if(std::begin(core.instances), std::end(core.instances),
                             [](const Instance& in) { return in.pending; }));
}

uint64_t PostCount() {
    Core& core = TheCore();
    std::lock_guard lock(core.mutex);
    return core.posts;
}

// Puts the displays, generations included, back to their initial state. The window, its remover,
// the observer and the save dialog function stay installed.
void Reset() {
    Core& core = TheCore();
    std::lock_guard lock(core.mutex);
    for (Instance& in : core.instances) in = Instance{};
    core.animation = "PROGRESS_AVI";
    core.posts = 0;
}

void SetAskSaveFileName(AskSaveFileNameFn ask) {
    Core& core = TheCore();
    std::lock_guard lock(core.mutex);
    core.ask = ask;
}

void SetObserver(Observer observer, void* context) {
    Core& core = TheCore();
    std::lock_guard lock(core.mutex);
    core.observer = observer;
    core.observerContext = context;
}

// Takes over the process-wide observer and save dialog function, so only one recorder can be in
// effect at a time. The destructor clears both.
ProgressRecorder::ProgressRecorder() {
    SetObserver(&ProgressRecorder::Observe, this);
    SetAskSaveFileName(&ProgressRecorder::Ask);
    Current() = this;
}

ProgressRecorder::~ProgressRecorder() {
    SetObserver(nullptr, nullptr);
    SetAskSaveFileName(nullptr);
    Current() = nullptr;
}

ProgressRecorder*& ProgressRecorder::Current() {
    static ProgressRecorder* current = nullptr;
    return current;
}

// Runs under the progress lock and then takes the recorder's own, so code holding mutex_ must not
// call into the progress functions. After CancelAfter(i, 3) the third change of display i returns
// true, and later ones do not.
bool ProgressRecorder::Observe(void* self, int instance, const Snapshot& state, int result) {
    auto* r = static_cast<ProgressRecorder*>(self);
    std::lock_guard lock(r->mutex_);
    r->events_.push_back({instance, state, result});
    return instance == r->cancelInstance_ && r->cancelCountdown_ > 0 && --r->cancelCountdown_ == 0;
}

LONG ProgressRecorder::Ask(std::string& path, const char*, const char*) {
    ProgressRecorder* r = Current();
    if (!r || r->saveAnswer.empty()) return 2;
    path = r->saveAnswer;
    return 1;
}

std::vector<ProgressRecorder::Event> ProgressRecorder::Events() {
    std::lock_guard lock(mutex_);
    return events_;
}

void ProgressRecorder::CancelAfter(int instance, int n) {
    std::lock_guard lock(mutex_);
    cancelInstance_ = instance;
    cancelCountdown_ = n;
}

} // namespace drvx::progress

namespace drvx {

progress::Snapshot ProgressOf(int instance) {
    if (instance < 0 || instance >= progress::kInstances) return {};
    progress::Core& core = progress::TheCore();
    std::lock_guard lock(core.mutex);
    return core.instances[instance].state;
}

bool ProgressViewPresent() {
    progress::Core& core = progress::TheCore();
    std::lock_guard lock(core.mutex);
    return core.window != nullptr || core.observer != nullptr;
}

} // namespace drvx

using namespace drvx::progress;

BOOL Progress_Start(LONG instance, void*, void*, const char* title, const char* text, const char* animation) {
    if (!Valid(instance)) return 0;
    Core& core = TheCore();
    std::lock_guard lock(core.mutex);
    // The animation is shared by all displays and kept for later starts that name none.
    if (animation && *animation) core.animation = Cut(animation);
    Instance& in = core.instances[instance];
    Snapshot& s = in.state;
    ++s.generation;
    s.title = title ? Cut(title) : std::string();
    s.text = text ? Cut(text) : std::string();
    s.animation = core.animation;
    s.rangeStart = 0;
    s.rangeEnd = 100;
    s.position = 0;
    in.result = kRunning;
    in.live = true;
    in.startPending = true;
    in.endPending = false;
    if (in.lateCancel) {
        // The person cancelled the phase before: this one ends as cancelled.
        in.lateCancel = false;
        in.live = false;
        in.result = kCancelled;
        in.endPending = true;
    }
    Changed(core, instance);
    return 1;
}

void Progress_SetPos(LONG instance, LONG position, const char* text) {
    if (!Valid(instance)) return;
    Core& core = TheCore();
    std::lock_guard lock(core.mutex);
    Instance& in = core.instances[instance];
    if (!in.live) return;
    if (text && *text) in.state.text = Cut(text);
    in.state.position = std::max(position, 0);
    // Reaching the end of the range finishes the phase, and further positions are ignored until
    // the next start. With the default range that is position 100.
    if (in.state.position >= in.state.rangeEnd) {
        in.live = false;
        in.result = kEnded;
        in.endPending = true;
    }
    Changed(core, instance);
}

void Progress_SetRange(LONG instance, LONG start, LONG end) {
    if (!Valid(instance)) return;
    Core& core = TheCore();
    std::lock_guard lock(core.mutex);
    Instance& in = core.instances[instance];
    if (!in.live) return;
    in.state.rangeStart = start;
    in.state.rangeEnd = end;
    Changed(core, instance);
}

BOOL Progress_IsCancelled(LONG instance) {
    // A server that shuts down ends every long operation at its next step.
    return Result(instance) == kCancelled || tellmar::host::ShuttingDown();
}

// Returns 1 with the chosen path, or 2 with path unchanged when there is no dialog function, it
// declines, or the answer is empty or too long. The function is called outside the lock, so a
// waiting dialog does not hold up progress.
LONG Drv_AskSaveFileName(void*, std::string& path, const char* filter, const char* title) {
    AskSaveFileNameFn ask;
    {
        Core& core = TheCore();
        std::lock_guard lock(core.mutex);
        ask = core.ask;
    }
    std::string answer = path;
    if (!ask || ask(answer, filter ? filter : "", title ? title : "") != 1) return 2;
    if (answer.empty() || answer.size() >= kSaveNameBuffer) return 2; // never cut
    path = answer;
    return 1;
}

LONG Drv_AskSaveFileName(const char* folder, char* name, const char* filter, const char* title) {
    if (!name) return 2;
    std::string path = folder ? folder : "";
    if (Drv_AskSaveFileName(nullptr, path, filter, title) != 1) return 2;
    // The buffer must hold kSaveNameBuffer bytes. The call above accepts only shorter paths, so
    // the terminator fits too.
    memcpy(name, path.c_str(), path.size() + 1);
    return 1;
}
