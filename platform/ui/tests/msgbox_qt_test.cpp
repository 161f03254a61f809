// The Qt message-box handler: boxes on the GUI thread, callers of other
// threads wait only for boxes they wait for.
#include "platform/msgbox_qt.h"
#include "platform/ui/blocked_close.h"

#include <QAbstractButton>
#include <QPushButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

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

// Runs `step` on the GUI thread every 10 ms until it answers true (the boxes
// run nested event loops of their own).
void OnGuiThreadUntil(std::function<bool()> step) {
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, step] {
        if (!step()) return;
        timer->stop();
        timer->deleteLater();
    });
    timer->start(10);
}

int BoxesShown() {
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets()) n += qobject_cast<QMessageBox*>(w) && w->isVisible();
    return n;
}

// The window that was active when a box came is deleted while the box shows
// (a driver's progress window at its end): the box stays, and the caller gets
// the answer of the button clicked.
TEST(QtMessageBoxHandlerTest, ABoxOutlivesTheWindowActiveWhenItCame) {
    App();
    tdx::QtMessageBoxHandler handler;
    QPointer<QWidget> owner = new QWidget;
    owner->show();
    QApplication::setActiveWindow(owner);
    QApplication::processEvents();
    bool stayed = false;
    OnGuiThreadUntil([&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return false;
        if (owner) {
            delete owner;
            return false; // clicked at the next step, if the box is still there
        }
        stayed = true;
        box->button(QMessageBox::Yes)->click();
        return true;
    });
    std::atomic<int> result{0};
    std::thread worker([&] { result = tdx::MessageBox("Weiter?", "CAN_VQB3", tdx::MB_YESNO | tdx::MB_DEFBUTTON2); });
    while (result == 0) QApplication::processEvents(QEventLoop::AllEvents, 10);
    worker.join();
    EXPECT_TRUE(stayed);
    EXPECT_EQ(result, tdx::IDYES);
}

// The program's end closes the boxes that show, as closed without a button,
// and answers later ones at once without showing them.
TEST(QtMessageBoxHandlerTest, TheEndClosesTheBoxesAndShowsNoMore) {
    App();
    tdx::QtMessageBoxHandler handler;
    OnGuiThreadUntil([] {
        if (BoxesShown() < 3) return false;
        tdx::EndMessageBoxes();
        return true;
    });
    std::atomic<int> waited{0}, question{0};
    tdx::MessageBoxAsync("Hinweis", "CAN_VQB3");
    std::thread worker([&] { waited = tdx::MessageBox("Lösche", "CAN_VQB3", tdx::MB_OK); });
    std::thread asker([&] { question = tdx::MessageBox("Weiter?", "CAN_VQB3", tdx::MB_YESNO | tdx::MB_DEFBUTTON2); });
    while (waited == 0 || question == 0) QApplication::processEvents(QEventLoop::AllEvents, 10);
    worker.join();
    asker.join();
    EXPECT_EQ(waited, tdx::IDOK);
    EXPECT_EQ(question, tdx::IDNO);
    QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(BoxesShown(), 0);
    // Asked after the end: answered at once, nothing shown.
    EXPECT_EQ(tdx::MessageBox("Noch eine?", "CAN_VQB3", tdx::MB_YESNO | tdx::MB_DEFBUTTON2), tdx::IDNO);
    QApplication::processEvents();
    EXPECT_EQ(BoxesShown(), 0);
    tdx::ResumeMessageBoxes();
}

// A box whose caller took the handler just before the program's end, and
// which reaches the GUI thread after the end's closing: answered at once,
// never shown (nobody would close it, and the end would wait for it).
class EndingOnTheWay : public ScriptedHandler {
public:
    int Show(const tdx::MessageBoxRequest& request) override {
        tdx::EndMessageBoxes();
        return ScriptedHandler::Show(request);
    }
};

TEST(QtMessageBoxHandlerTest, ABoxOnItsWayAsTheProgramEndsIsNotShown) {
    App();
    for (bool async : {false, true}) {
        SCOPED_TRACE(async ? "async" : "waited for");
        EndingOnTheWay handler;
        handler.answer = tdx::IDYES;
        std::atomic<int> result{0};
        std::thread worker([&] {
            if (!async) {
                result = tdx::MessageBox("Weiter?", "CAN_VQB3", tdx::MB_YESNO | tdx::MB_DEFBUTTON2);
                return;
            }
            tdx::MessageBoxAsync("Hinweis", "CAN_VQB3");
            result = -1;
        });
        while (result == 0) QApplication::processEvents(QEventLoop::AllEvents, 10);
        worker.join();
        QApplication::processEvents();
        EXPECT_EQ(handler.execs + handler.opens, 0);
        if (!async) {
            EXPECT_EQ(result, tdx::IDNO);
        }
        tdx::ResumeMessageBoxes();
    }
}

std::vector<QString> BoxTexts() {
    std::vector<QString> texts;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) texts.push_back(box->text());
    std::sort(texts.begin(), texts.end());
    return texts;
}

// The boxes of a piece of work (a download), also one shown for a thread of
// its own that joined it, close as the work ends, as without a button; one of
// it that comes later is answered at once and not shown; other boxes stay.
TEST(QtMessageBoxHandlerTest, TheBoxesOfAnEndedWorkCloseAndNoMoreOfItShow) {
    App();
    tdx::QtMessageBoxHandler handler;
    auto work = std::make_unique<tdx::MessageBoxScope>();
    const uint64_t id = work->Id();
    EXPECT_EQ(tdx::MessageBoxScope::Current(), id);
    tdx::MessageBoxAsync("Hinweis", "CAN_VQB3");
    std::atomic<int> waited{0};
    std::thread own([&] {
        tdx::MessageBoxScope joined(id);
        waited = tdx::MessageBox("Löschen fehlgeschlagen", "CAN_VQB3", tdx::MB_OKCANCEL);
    });
    std::thread([] { tdx::MessageBoxAsync("Andere", "Tellmar"); }).join();
    // The work ends once its boxes show (inside the waited-for box's loop).
    OnGuiThreadUntil([&] {
        if (BoxTexts().size() < 3) return false;
        work.reset();
        return true;
    });
    while (waited == 0) QApplication::processEvents(QEventLoop::AllEvents, 10);
    own.join();
    EXPECT_EQ(tdx::MessageBoxScope::Current(), 0u);
    EXPECT_EQ(waited, tdx::IDCANCEL);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(BoxTexts(), std::vector<QString>{"Andere"});

    std::atomic<int> late{0};
    std::thread after([&] {
        tdx::MessageBoxScope joined(id);
        late = tdx::MessageBox("Noch eine", "CAN_VQB3", tdx::MB_YESNO | tdx::MB_DEFBUTTON2);
        tdx::MessageBoxAsync("Und noch eine", "CAN_VQB3");
    });
    after.join(); // answered without the GUI thread
    EXPECT_EQ(late, tdx::IDNO);
    QApplication::processEvents();
    EXPECT_EQ(BoxTexts(), std::vector<QString>{"Andere"});
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w)) box->reject();
    QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// A long name without blanks (a hostile input quoted in a refusal) wraps
// inside the box: none of its text runs past the box's edge, and the text
// reads as given.
TEST(QtMessageBoxHandlerTest, ALongNameWithoutBlanksWrapsInsideTheBox) {
    App();
    tdx::QtMessageBoxHandler handler;
    const std::string text = "Der Name \"|;äöü" + std::string(295, 'x') + "\" enthält ein \";\".";
    int labelWidth = 0, needed = 0, boxWidth = 0;
    QString shown;
    OnGuiThreadUntil([&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible()) return false;
        if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
            labelWidth = label->width();
            needed = label->minimumSizeHint().width();
            shown = label->text();
        }
        boxWidth = box->width();
        box->reject();
        return true;
    });
    tdx::MessageBox(text, "wrex", tdx::MB_ICONEXCLAMATION);
    EXPECT_GT(labelWidth, 0);
    EXPECT_LE(needed, labelWidth) << "the text needs " << needed << " px, the label has " << labelWidth;
    EXPECT_LE(labelWidth, boxWidth);
    EXPECT_EQ(shown.remove(QChar(0x200B)).toStdString(), text);
}

// A work that ended by itself (a download that failed) leaves its boxes to the
// person: one that showed stays, and one still on its way when the work
// ended shows after it, for a thread that joined it too.
TEST(QtMessageBoxHandlerTest, TheBoxesOfAWorkThatEndedByItselfStay) {
    App();
    tdx::QtMessageBoxHandler handler;
    auto work = std::make_unique<tdx::MessageBoxScope>();
    const uint64_t id = work->Id();
    tdx::MessageBoxAsync("Vorher", "CAN_VQB3");
    QApplication::processEvents();
    std::thread([id] {
        tdx::MessageBoxScope joined(id);
        tdx::MessageBoxAsync("Unerlaubter Zugriff im Flash, Sektor 0!", "CAN_VQB3");
    }).join();
    work->Keep();
    work.reset(); // before the second box reached the GUI thread
    EXPECT_EQ(tdx::MessageBoxScope::Current(), 0u);
    QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(BoxTexts(), (std::vector<QString>{"Unerlaubter Zugriff im Flash, Sektor 0!", "Vorher"}));
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w)) box->reject();
    QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// A box shown for another thread blocks no window of the program, and the
// program's own check of a blocked window says so; one asked on the GUI
// thread blocks the others.
TEST(QtMessageBoxHandlerTest, ABoxForAnotherThreadBlocksNoWindow) {
    App();
    tdx::QtMessageBoxHandler handler;
    QWidget window;
    window.show();
    QApplication::processEvents();
    std::atomic<bool> blockedMeanwhile{true};
    OnGuiThreadUntil([&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return false;
        blockedMeanwhile = tdx::ui::BlockedByModalWindow(&window);
        box->reject();
        return true;
    });
    std::atomic<int> answer{0};
    std::thread worker([&] { answer = tdx::MessageBox("Hinweis", "CAN_VQB3", tdx::MB_OK); });
    while (answer == 0) QApplication::processEvents(QEventLoop::AllEvents, 10);
    worker.join();
    EXPECT_FALSE(blockedMeanwhile);

    bool blockedByOwn = false;
    OnGuiThreadUntil([&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return false;
        blockedByOwn = tdx::ui::BlockedByModalWindow(&window);
        box->reject();
        return true;
    });
    tdx::MessageBox("Frage", "Tellmar", tdx::MB_OK);
    EXPECT_TRUE(blockedByOwn);
}
