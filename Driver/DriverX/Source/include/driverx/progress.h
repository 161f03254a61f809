#pragma once
// The driver's progress windows: four instances (one per slot), each with a
// title, a text line, a range, a position and a cancel state. The working
// thread sets positions and asks for Cancel; a view (the dialog, or a test's
// recorder) shows them. Without a view nothing is shown and nothing is ever
// cancelled.
#include <mutex>
#include <string>
#include <vector>

#include "driverx/types.h"

// Opens instance 0..3 (range 0..100, result "running"); 1, or 0 for another instance.
BOOL Progress_Start(LONG instance, void* module, void* owner, const char* title, const char* text,
                    const char* animation);
// A non-empty text replaces the text line; a position at or beyond the range end closes.
void Progress_SetPos(LONG instance, LONG position, const char* text);
void Progress_SetRange(LONG instance, LONG start, LONG end);
// True when the instance's last window ended with Cancel.
BOOL Progress_IsCancelled(LONG instance);

// The save-file question: 1 when a file was chosen (`path` holds it), 2 when
// cancelled. Without a view the answer is 2.
LONG Drv_AskSaveFileName(void* owner, std::string& path, const char* filter, const char* title);

namespace drvx {

constexpr int kProgressInstances = 4;

struct ProgressState {
    bool open = false;
    int result = -1; // -1 running, 1 ended at the range end, 2 cancelled
    LONG rangeStart = 0, rangeEnd = 100, position = 0;
    std::string title, text, animation = "PROGRESS_AVI";
};

// What shows the windows: the dialog of a GUI host, or a test's recorder.
class ProgressView {
public:
    virtual ~ProgressView() = default;
    // Called after every change of an instance, with its new state.
    virtual void Changed(int instance, const ProgressState& state) = 0;
    virtual LONG AskSaveFileName(std::string& path, const char* filter, const char* title) = 0;
};
// nullptr: headless (never cancelled, the save question answers 2).
void SetProgressView(ProgressView* view);
ProgressState ProgressOf(int instance);
// True when a view shows the windows (a person can press Cancel).
bool ProgressViewPresent();
// Ends the instance's window as if Cancel was pressed.
void ProgressCancel(int instance);

// Records every state and presses Cancel when asked (tests).
class ProgressRecorder : public ProgressView {
public:
    ProgressRecorder();
    ~ProgressRecorder() override;
    void Changed(int instance, const ProgressState& state) override;
    LONG AskSaveFileName(std::string& path, const char* filter, const char* title) override;
    struct Event {
        int instance;
        ProgressState state;
    };
    std::vector<Event> Events();
    // Cancel instance `instance` at the `n`-th change from now (1 = the next).
    void CancelAfter(int instance, int n);
    std::string saveAnswer; // empty: the question is cancelled

private:
    std::mutex mutex_;
    std::vector<Event> events_;
    int cancelInstance_ = -1, cancelCountdown_ = 0;
};

} // namespace drvx
