// The Qt message-box handler: boxes on the GUI thread, callers of other
// threads wait only for boxes they wait for.
#include "platform/msgbox_qt.h"

#include <QAbstractButton>
#include <QPushButton>
#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

QApplication* App() {
    static int argc = 1;
    static char name[] = "msgbox_qt_test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return app;
}

// Answers waited-for boxes from a script and records where boxes ran.
class ScriptedHandler : public tdx::QtMessageBoxHandler {
public:
    int answer = tdx::IDOK;
    std::atomic<int> execs{0}, opens{0};
    std::atomic<bool> onGuiThread{true};
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString caption;

protected:
    int Exec(QMessageBox& box, const tdx::MessageBoxRequest&) override {
        onGuiThread = onGuiThread && QThread::currentThread() == qApp->thread();
        defaultButton = box.standardButton(box.defaultButton());
        icon = box.icon();
        caption = box.windowTitle();
        ++execs;
        return answer;
    }
    void Open(QMessageBox* box, const tdx::MessageBoxRequest&) override {
        onGuiThread = onGuiThread && QThread::currentThread() == qApp->thread();
        ++opens;
        delete box;
    }
};

} // namespace

TEST(QtMessageBoxHandlerTest, WaitedForBoxFromAWorkerRunsOnTheGuiThread) {
    App();
    ScriptedHandler handler;
    handler.answer = tdx::IDNO;
    std::atomic<int> result{0};
    std::thread worker([&] {
        result = tdx::MessageBox("Weiter?", "Tellmar", tdx::MB_YESNO | tdx::MB_ICONQUESTION | tdx::MB_DEFBUTTON2);
    });
    while (result == 0) QApplication::processEvents(QEventLoop::AllEvents, 10);
    worker.join();
    EXPECT_EQ(result, tdx::IDNO);
    EXPECT_EQ(handler.execs, 1);
    EXPECT_TRUE(handler.onGuiThread);
    EXPECT_EQ(handler.defaultButton, QMessageBox::No);
    EXPECT_EQ(handler.icon, QMessageBox::Question);
    EXPECT_EQ(handler.caption, "Tellmar");
}

TEST(QtMessageBoxHandlerTest, AsyncBoxDoesNotMakeTheCallerWait) {
    App();
    ScriptedHandler handler;
    std::thread worker([] { tdx::MessageBoxAsync("Verbindung unterbrochen", "Wrex_QZ1", tdx::MB_OK); });
    worker.join(); // returned without the GUI thread having run
    EXPECT_EQ(handler.opens, 0);
    QApplication::processEvents();
    EXPECT_EQ(handler.opens, 1);
    EXPECT_EQ(handler.execs, 0);
    EXPECT_TRUE(handler.onGuiThread);
}

TEST(QtMessageBoxHandlerTest, RealBoxAnswersWithTheClickedButton) {
    App();
    tdx::QtMessageBoxHandler handler;
    QTimer::singleShot(0, [] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        box->button(QMessageBox::Retry)->click();
    });
    EXPECT_EQ(tdx::MessageBox("Lesefehler", "Load Bitmap", tdx::MB_RETRYCANCEL | tdx::MB_ICONSTOP), tdx::IDRETRY);
    QTimer::singleShot(0, [] {
        if (QWidget* box = QApplication::activeModalWidget()) box->close(); // closed without a button
    });
    EXPECT_EQ(tdx::MessageBox("Abbrechen?", "Tellmar", tdx::MB_YESNOCANCEL), tdx::IDCANCEL);
}
