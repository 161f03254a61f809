// The progress windows' state core. A view shows the state; the state and
// the cancel result are kept here, so a headless server needs no view.
#include "driverx/progress.h"

#include <array>

namespace {

// Guards g_state, g_animation and g_view. It must not be held while a view is called: a view may
// call back into these functions, and locking a std::mutex twice on one thread is undefined.
std::mutex g_mutex;
std::array<drvx::ProgressState, drvx::kProgressInstances> g_state;
// The last non-empty name given to Progress_Start. It is shared by the instances, so a start
// without a name reuses the one another instance set.
std::string g_animation = "PROGRESS_AVI";
drvx::ProgressView* g_view = nullptr;

bool Valid(LONG instance) { return instance >= 0 && instance < drvx::kProgressInstances; }

std::string Cut(const char* text) {
    std::string s = text ? text : "";
    if (s.size() > 255) s.resize(255);
    return s;
}

// Tells the view outside the lock (a view may press Cancel from inside).
void Notify(int instance) {
    drvx::ProgressView* view;
    drvx::ProgressState s;
    {
        std::lock_guard lock(g_mutex);
        view = g_view;
        s = g_state[size_t(instance)];
    }
    if (view) view->Changed(instance, s);
}

} // namespace

BOOL Progress_Start(LONG instance, void*, void*, const char* title, const char* text, const char* animation) {
    if (!Valid(instance)) return 0;
    {
        std::lock_guard lock(g_mutex);
        if (animation && *animation) g_animation = animation;
        auto& s = g_state[size_t(instance)];
        // Drops the position, range and result of the previous run, so a cancel from that run does
        // not carry over into the new one.
        s = drvx::ProgressState{};
        s.open = true;
        s.title = Cut(title);
        s.text = Cut(text);
        s.animation = g_animation;
    }
    Notify(int(instance));
    return 1;
}

void Progress_SetPos(LONG instance, LONG position, const char* text) {
    if (!Valid(instance)) return;
    {
        std::lock_guard lock(g_mutex);
        auto& s = g_state[size_t(instance)];
        if (text && *text) s.text = Cut(text);
        // Positions below 1 count as 0, so -5 is stored as 0. rangeStart plays no part in the test
        // below.
        s.position = position < 1 ? 0 : position;
        // With rangeEnd 100, position 99 leaves the window open and 100 closes it with result 1.
        // The test of open keeps a late position from overwriting the 2 of a cancel.
        if (s.open && s.position >= s.rangeEnd) {
            s.open = false;
            s.result = 1;
        }
    }
    Notify(int(instance));
}

void Progress_SetRange(LONG instance, LONG start, LONG end) {
    if (!Valid(instance)) return;
    {
        std::lock_guard lock(g_mutex);
        // A new range is not compared with the stored position; a window closes by position only
        // at the next Progress_SetPos.
        g_state[size_t(instance)].rangeStart = start;
        g_state[size_t(instance)].rangeEnd = end;
    }
    Notify(int(instance));
}

BOOL Progress_IsCancelled(LONG instance) {
    if (!Valid(instance)) return 0;
    std::lock_guard lock(g_mutex);
    return g_state[size_t(instance)].result == 2;
}

LONG Drv_AskSaveFileName(void*, std::string& path, const char* filter, const char* title) {
    drvx::ProgressView* view;
    {
        std::lock_guard lock(g_mutex);
        view = g_view;
    }
    // Called after the lock is released, as in Notify. Without a view the result is 2 and path
    // stays as it was.
    return view ? view->AskSaveFileName(path, filter, title) : 2;
}

namespace drvx {

void SetProgressView(ProgressView* view) {
    std::lock_guard lock(g_mutex);
    g_view = view;
}

bool ProgressViewPresent() {
    std::lock_guard lock(g_mutex);
    return g_view != nullptr;
}

ProgressState ProgressOf(int instance) {
    std::lock_guard lock(g_mutex);
    return Valid(instance) ? g_state[size_t(instance)] : ProgressState{};
}

// Does not call Notify, so a view can use it from inside Changed without being called again.
void ProgressCancel(int instance) {
    if (!Valid(instance)) return;
    std::lock_guard lock(g_mutex);
    auto& s = g_state[size_t(instance)];
    s.open = false;
    s.result = 2;
}

ProgressRecorder::ProgressRecorder() { SetProgressView(this); }
// Leaves no view registered; a view that was set before this recorder is not put back.
ProgressRecorder::~ProgressRecorder() { SetProgressView(nullptr); }

void ProgressRecorder::Changed(int instance, const ProgressState& state) {
    bool cancel = false;
    {
        std::lock_guard lock(mutex_);
        events_.push_back({instance, state});
        // With n = 3 the first two changes of that instance leave 2 and 1, and the third reaches 0
        // and cancels. The test for > 0 makes it fire once, and an n of 0 or less never fires.
        if (instance == cancelInstance_ && cancelCountdown_ > 0 && --cancelCountdown_ == 0) cancel = true;
    }
    if (cancel) ProgressCancel(instance);
}

LONG ProgressRecorder::AskSaveFileName(std::string& path, const char*, const char*) {
    if (saveAnswer.empty()) return 2;
    path = saveAnswer;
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

} // namespace drvx
