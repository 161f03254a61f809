#pragma once
// The message-box service. A GUI program installs a handler that shows a Qt
// box on its GUI thread; headless programs log the box and take its default
// answer; tests install a recorder.
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tdx {

// Button sets and icons (the values callers and peers already use).
enum : uint32_t {
    MB_OK = 0x0,
    MB_OKCANCEL = 0x1,
    MB_ABORTRETRYIGNORE = 0x2,
    MB_YESNOCANCEL = 0x3,
    MB_YESNO = 0x4,
    MB_RETRYCANCEL = 0x5,
    MB_ICONHAND = 0x10,
    MB_ICONERROR = 0x10,
    MB_ICONSTOP = 0x10,
    MB_ICONQUESTION = 0x20,
    MB_ICONEXCLAMATION = 0x30,
    MB_ICONWARNING = 0x30,
    MB_ICONASTERISK = 0x40,
    MB_ICONINFORMATION = 0x40,
    MB_DEFBUTTON1 = 0x000,
    MB_DEFBUTTON2 = 0x100,
    MB_DEFBUTTON3 = 0x200,
    MB_SYSTEMMODAL = 0x1000,
    MB_TASKMODAL = 0x2000,
    MB_SETFOREGROUND = 0x10000,
    MB_TOPMOST = 0x40000,
};
// Answers.
enum : int {
    IDOK = 1,
    IDCANCEL = 2,
    IDABORT = 3,
    IDRETRY = 4,
    IDIGNORE = 5,
    IDYES = 6,
    IDNO = 7,
};

struct MessageBoxRequest {
    std::string text;
    std::string caption;
    uint32_t type = MB_OK;
    bool async = false; // shown on a thread of its own: the caller did not wait
    uint64_t scope = 0; // the work it belongs to (MessageBoxScope); 0 for none
};

// The answer of the default button of a box type.
int DefaultAnswer(uint32_t type);

class MessageBoxHandler {
public:
    virtual ~MessageBoxHandler() = default;
    // Shows the box and returns the answer. Called on the caller's thread;
    // a GUI handler moves the work to its GUI thread itself.
    virtual int Show(const MessageBoxRequest& request) = 0;
    // Closes the boxes it shows, as if closed without a button; from any thread.
    virtual void CloseAll() {}
    // Closes the boxes of scope `scope` it shows, as CloseAll does; from any thread.
    virtual void CloseScope(uint64_t /*scope*/) {}
};

// nullptr restores the headless handler (debug/stderr line + default answer).
void SetMessageBoxHandler(MessageBoxHandler* handler);

// The installed handler; nullptr while the service is headless.
MessageBoxHandler* CurrentMessageBoxHandler();
// The boxes being shown now, on any thread.
int MessageBoxesShowing();

// The program ends: the boxes showing close (as without a button: Cancel
// where there is one, else the default), and later ones are not shown but
// answered at once as without a display. Before the threads that wait for
// boxes are joined. ResumeMessageBoxes undoes it (tests).
void EndMessageBoxes();
void ResumeMessageBoxes();

// Whether a box is still to be shown: not once the program ends, nor once the
// work it belongs to has ended. A handler that shows its boxes on another
// thread asks there, just before it shows one; the closing that follows the
// end (CloseAll, CloseScope) is queued behind it.
bool MessageBoxWanted(const MessageBoxRequest& request);

// The boxes of a piece of work (a download): those raised on the thread while
// the scope lives, or on a thread that joined it. A work that was stopped (by
// a person, or by the program's end) takes them along: as it ends they close,
// as without a button, and later ones are not shown but answered at once. A
// work that ended by itself leaves them to the person (Keep): they stay, and
// one still on its way shows.
class MessageBoxScope {
public:
    MessageBoxScope();                         // a new scope for this thread's boxes
    explicit MessageBoxScope(uint64_t joined); // this thread's boxes belong to `joined` (0: to none)
    ~MessageBoxScope();                        // the thread's scope before; a new scope ends
    MessageBoxScope(const MessageBoxScope&) = delete;
    MessageBoxScope& operator=(const MessageBoxScope&) = delete;
    uint64_t Id() const { return id_; }
    // Its boxes outlive it (a new scope only).
    void Keep() { keep_ = true; }
    // The scope of this thread's boxes; 0 for none.
    static uint64_t Current();

private:
    uint64_t id_ = 0, previous_ = 0;
    bool own_ = false, keep_ = false;
};

// Shows a box and waits for the answer.
int MessageBox(std::string_view text, std::string_view caption, uint32_t type = MB_OK);
// Shows a box without making the caller wait ("on a thread of its own").
void MessageBoxAsync(std::string_view text, std::string_view caption, uint32_t type = MB_OK);

// Records every box and answers from a script (else the default answer).
class MessageBoxRecorder : public MessageBoxHandler {
public:
    MessageBoxRecorder();           // installs itself
    ~MessageBoxRecorder() override; // restores the headless handler
    int Show(const MessageBoxRequest& request) override;
    void QueueAnswer(int answer);
    std::vector<MessageBoxRequest> Boxes() const;
    void Clear();

private:
    mutable std::mutex mutex_;
    std::vector<MessageBoxRequest> boxes_;
    std::vector<int> answers_;
};

} // namespace tdx
