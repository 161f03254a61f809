#include "platform/msgbox.h"

#include "platform/debug.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <cstdio>

namespace tdx {

namespace {

class HeadlessHandler : public MessageBoxHandler {
public:
    int Show(const MessageBoxRequest& request) override {
        int answer = DefaultAnswer(request.type);
        std::fprintf(stderr, "[%s] %s\n", request.caption.c_str(), request.text.c_str());
        return answer;
    }
};

HeadlessHandler g_headless;

// The handler in use and the calls running in each handler, so that a
// handler being replaced is not destroyed under a call on another thread.
std::mutex g_mutex;
std::condition_variable g_idle;
MessageBoxHandler* g_handler = nullptr;
std::map<MessageBoxHandler*, int> g_running;
bool g_ending = false;        // the program ends: no box is shown
std::set<uint64_t> g_dropped; // the scopes that ended stopped: their boxes are not shown
uint64_t g_lastScope = 0;
thread_local uint64_t t_scope = 0;

// Under g_mutex.
bool Wanted(const MessageBoxRequest& request) {
    return !g_ending && (request.scope == 0 || g_dropped.count(request.scope) == 0);
}

// The handler for a call, counted as running until Release.
MessageBoxHandler* Take(const MessageBoxRequest& request) {
    std::lock_guard lock(g_mutex);
    MessageBoxHandler* handler = g_handler && Wanted(request) ? g_handler : &g_headless;
    ++g_running[handler];
    return handler;
}

// The installed handler, counted as running until Release; nullptr for none.
MessageBoxHandler* TakeInstalled() {
    std::lock_guard lock(g_mutex);
    if (g_handler) ++g_running[g_handler];
    return g_handler;
}

void Release(MessageBoxHandler* handler) {
    std::lock_guard lock(g_mutex);
    if (--g_running[handler] == 0) {
        g_running.erase(handler);
        g_idle.notify_all();
    }
}

int Dispatch(const MessageBoxRequest& request) {
    MessageBoxHandler* handler = Take(request);
    const int answer = handler->Show(request);
    Release(handler);
    return answer;
}

} // namespace

int DefaultAnswer(uint32_t type) {
    int button = (type & 0xF00) >> 8; // 0, 1, 2 for the first, second, third button
    switch (type & 0xF) {
    case MB_OKCANCEL: return button == 1 ? IDCANCEL : IDOK;
    case MB_ABORTRETRYIGNORE: return button == 1 ? IDRETRY : button == 2 ? IDIGNORE : IDABORT;
    case MB_YESNOCANCEL: return button == 1 ? IDNO : button == 2 ? IDCANCEL : IDYES;
    case MB_YESNO: return button == 1 ? IDNO : IDYES;
    case MB_RETRYCANCEL: return button == 1 ? IDCANCEL : IDRETRY;
    default: return IDOK;
    }
}

void SetMessageBoxHandler(MessageBoxHandler* handler) {
    std::unique_lock lock(g_mutex);
    MessageBoxHandler* old = g_handler;
    g_handler = handler;
    // The old handler may go away after this: wait for its running calls.
    if (old && old != handler) g_idle.wait(lock, [&] { return g_running.find(old) == g_running.end(); });
}

void EndMessageBoxes() {
    MessageBoxHandler* handler = nullptr;
    {
        std::lock_guard lock(g_mutex);
        if (g_ending) return;
        if (g_handler) {
            handler = g_handler;
            ++g_running[handler];
        }
        g_ending = true;
    }
    if (!handler) return;
    handler->CloseAll();
    Release(handler);
}

void ResumeMessageBoxes() {
    std::lock_guard lock(g_mutex);
    g_ending = false;
}

bool MessageBoxWanted(const MessageBoxRequest& request) {
    std::lock_guard lock(g_mutex);
    return Wanted(request);
}

MessageBoxScope::MessageBoxScope() : previous_(t_scope), own_(true) {
    std::lock_guard lock(g_mutex);
    id_ = ++g_lastScope;
    t_scope = id_;
}

MessageBoxScope::MessageBoxScope(uint64_t joined) : id_(joined), previous_(t_scope) { t_scope = joined; }

MessageBoxScope::~MessageBoxScope() {
    t_scope = previous_;
    if (!own_ || keep_) return;
    {
        std::lock_guard lock(g_mutex);
        g_dropped.insert(id_);
    }
    // Its boxes close; one on its way to the screen is no longer wanted there.
    if (MessageBoxHandler* handler = TakeInstalled()) {
        handler->CloseScope(id_);
        Release(handler);
    }
}

uint64_t MessageBoxScope::Current() { return t_scope; }

MessageBoxHandler* CurrentMessageBoxHandler() {
    std::lock_guard lock(g_mutex);
    return g_handler;
}

int MessageBoxesShowing() {
    std::lock_guard lock(g_mutex);
    int n = 0;
    for (const auto& [handler, count] : g_running) n += count;
    return n;
}

int MessageBox(std::string_view text, std::string_view caption, uint32_t type) {
    MessageBoxRequest request{std::string(text), std::string(caption), type, false, t_scope};
    DebugLine("MessageBox [%s] %s", request.caption.c_str(), request.text.c_str());
    return Dispatch(request);
}

void MessageBoxAsync(std::string_view text, std::string_view caption, uint32_t type) {
    // Handlers return at once for async boxes: the GUI handler queues the box.
    MessageBoxRequest request{std::string(text), std::string(caption), type, true, t_scope};
    DebugLine("MessageBox (async) [%s] %s", request.caption.c_str(), request.text.c_str());
    Dispatch(request);
}

MessageBoxRecorder::MessageBoxRecorder() { SetMessageBoxHandler(this); }

MessageBoxRecorder::~MessageBoxRecorder() {
    bool current;
    {
        std::lock_guard lock(g_mutex);
        current = (g_handler == this);
    }
    if (current) SetMessageBoxHandler(nullptr);
}

int MessageBoxRecorder::Show(const MessageBoxRequest& request) {
    std::lock_guard lock(mutex_);
    boxes_.push_back(request);
    if (!answers_.empty()) {
        int answer = answers_.front();
        answers_.erase(answers_.begin());
        return answer;
    }
    return DefaultAnswer(request.type);
}

void MessageBoxRecorder::QueueAnswer(int answer) {
    std::lock_guard lock(mutex_);
    answers_.push_back(answer);
}

std::vector<MessageBoxRequest> MessageBoxRecorder::Boxes() const {
    std::lock_guard lock(mutex_);
    return boxes_;
}

void MessageBoxRecorder::Clear() {
    std::lock_guard lock(mutex_);
    boxes_.clear();
    answers_.clear();
}

} // namespace tdx
