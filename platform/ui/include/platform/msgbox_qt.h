#pragma once
// The Qt side of the message-box service: boxes are shown on the GUI thread.
// A caller waits only for a box it waits for (MessageBox); MessageBoxAsync
// queues the box and returns at once, from any thread.
#include "platform/msgbox.h"

class QMessageBox;

namespace tdx {

class QtMessageBoxHandler : public MessageBoxHandler {
public:
    // Construct on the GUI thread, after the QApplication; installs itself.
    QtMessageBoxHandler();
    ~QtMessageBoxHandler() override; // restores the headless handler
    int Show(const MessageBoxRequest& request) override;
    void CloseAll() override;
    void CloseScope(uint64_t scope) override;

    // Builds the Qt box of a request (buttons, icon, default button, caption).
    static void Configure(QMessageBox& box, const MessageBoxRequest& request);
    // The answer (IDOK, IDYES, ...) of the button that closed a configured box.
    static int AnswerOf(const QMessageBox& box, const MessageBoxRequest& request);

protected:
    // Runs a waited-for box on the GUI thread; returns the answer.
    virtual int Exec(QMessageBox& box, const MessageBoxRequest& request);
    // Shows a box nobody waits for; the default opens it and lets it delete itself.
    virtual void Open(QMessageBox* box, const MessageBoxRequest& request);
};

// Brings the service's open boxes to the front again, after a window of the
// program came up above them; GUI thread. Works on the boxes of any copy of
// the service in the process.
void RaiseMessageBoxes();

} // namespace tdx
