#pragma once
// Progress windows of the driver: up to four at a time (instances 0..3), one
// per long operation (card start-up, download, archive read-out). The working
// thread starts an instance, moves it and asks whether the user cancelled; the
// core keeps every instance's state and result without a window, so a process
// without QApplication gets the same answers. The window side (driverx_ui)
// plugs in through drvx::progress::Window. Safe to call from any thread.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "driverx/types.h"

// Starts the window of `instance` (range 0..100, result running): 1; 0 for an
// instance outside 0..3. `module` and `owner` are not used. A non-null
// `animation` becomes the animation of this and every later window.
BOOL Progress_Start(LONG instance, void* module, void* owner, const char* title, const char* text,
                    const char* animation);
// Moves the bar; a non-empty text replaces the text line. A position at or
// beyond the range end ends the window with result 1.
void Progress_SetPos(LONG instance, LONG position, const char* text);
void Progress_SetRange(LONG instance, LONG start, LONG end);
// True when the instance's last window ended with Cancel.
BOOL Progress_IsCancelled(LONG instance);

// The save-file question of the download services: `path` gives the start
// folder (and name) and receives the chosen path. 1 when a file was chosen, 2
// when cancelled, when nothing can be shown, or when the chosen path has more
// than 79 characters (the callers' buffer holds 80).
LONG Drv_AskSaveFileName(void* owner, std::string& path, const char* filter, const char* title);
// The same on a buffer of 80 characters (unchanged unless the answer is 1).
LONG Drv_AskSaveFileName(const char* folder, char* name, const char* filter, const char* title);

namespace drvx::progress {

constexpr int kInstances = 4;
constexpr size_t kMaxText = 255;
constexpr int kRunning = -1;
constexpr int kEnded = 1;
constexpr int kCancelled = 2;

// Percentage shown for a position: 64-bit, rounded towards zero, at least 0;
// -1 when the range's end equals its start (no percentage).
int Percent(int32_t start, int32_t end, int32_t position);

// What a window must show, taken by the window side after a Post.
struct Snapshot {
    uint32_t generation = 0; // counts the starts of the instance
    bool started = false;    // a start since the last take: a new window
    bool ended = false;      // the position reached the range end: close with result 1
    std::string title;
    std::string text;
    std::string animation;
    int32_t rangeStart = 0;
    int32_t rangeEnd = 100;
    int32_t position = 0;
};

class Window {
public:
    virtual ~Window() = default;
    // Something changed for `instance`. Called at most once until the window
    // side takes the change (Take), on the caller's thread, with the core's lock
    // held: only queue work here.
    virtual void Post(int instance) = 0;
};

// Installs the window side (nullptr removes it). While one is installed every
// change is posted; instances that still run are posted at installation.
void SetWindow(Window* window);
Window* CurrentWindow();
// How the window side removes itself (its windows and the receiver of its
// posts); RemoveWindow runs it when the host deinitialises all the driver's
// slots, before it frees the library, while the host's GUI thread still serves.
void SetWindowRemover(void (*remove)());
void RemoveWindow();
// Takes the instance's pending change; false when nothing was pending.
bool Take(int instance, Snapshot& out);
// The user cancelled the window of a start. Outside a piece of work it is
// ignored once that start has ended or been followed by another; within one
// (a download, between BeginWork and EndWork), a Cancel that comes as its
// phase ends is taken by the next phase: the one that started meanwhile, or
// the next to start, ends at once as cancelled.
void Cancel(int instance, uint32_t generation);
// The windows of the instance belong to one piece of work from now until EndWork.
void BeginWork(int instance);
void EndWork(int instance);
int Result(int instance);
std::string Animation();
// Number of instances whose change waits for the window side, and the posts
// made so far (for the benchmark and tests).
int PendingCount();
uint64_t PostCount();
// Fresh state for tests (window side kept).
void Reset();

// The question behind Drv_AskSaveFileName (installed by the plug-in; null: 2).
using AskSaveFileNameFn = LONG (*)(std::string& path, const char* filter, const char* title);
void SetAskSaveFileName(AskSaveFileNameFn ask);
constexpr size_t kSaveNameBuffer = 80;

// Sees every change of every instance (under the core's lock) and may cancel
// the instance by answering true. For tests of the callers.
using Observer = bool (*)(void* context, int instance, const Snapshot& state, int result);
void SetObserver(Observer observer, void* context);

// Records every change and presses Cancel on request; answers the save-file
// question with `saveAnswer` (empty: cancelled). Installs itself.
class ProgressRecorder {
public:
    ProgressRecorder();
    ~ProgressRecorder();
    struct Event {
        int instance;
        Snapshot state; // `ended`: the change ended the window
        int result;
    };
    std::vector<Event> Events();
    // Cancel `instance` at the n-th change from now (1 = the next).
    void CancelAfter(int instance, int n);
    std::string saveAnswer;

private:
    static bool Observe(void* self, int instance, const Snapshot& state, int result);
    static LONG Ask(std::string& path, const char* filter, const char* title);
    static ProgressRecorder*& Current();
    std::mutex mutex_;
    std::vector<Event> events_;
    int cancelInstance_ = -1, cancelCountdown_ = 0;
};

} // namespace drvx::progress

namespace drvx {
// The names the download code uses.
using ProgressRecorder = progress::ProgressRecorder;
constexpr int kProgressInstances = progress::kInstances;
// The instance's latest state (range, position, texts).
progress::Snapshot ProgressOf(int instance);
// True when a window side or a recorder is there (someone can press Cancel).
bool ProgressViewPresent();
} // namespace drvx
