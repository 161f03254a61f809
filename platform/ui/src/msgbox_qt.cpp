#include "platform/msgbox_qt.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QWindow>

namespace tdx {

namespace {

struct ButtonSpec {
    QMessageBox::StandardButton button;
    int answer;
};

std::vector<ButtonSpec> ButtonsOf(uint32_t type) {
    using B = QMessageBox;
    switch (type & 0xF) {
    case MB_OKCANCEL: return {{B::Ok, IDOK}, {B::Cancel, IDCANCEL}};
    case MB_ABORTRETRYIGNORE: return {{B::Abort, IDABORT}, {B::Retry, IDRETRY}, {B::Ignore, IDIGNORE}};
    case MB_YESNOCANCEL: return {{B::Yes, IDYES}, {B::No, IDNO}, {B::Cancel, IDCANCEL}};
    case MB_YESNO: return {{B::Yes, IDYES}, {B::No, IDNO}};
    case MB_RETRYCANCEL: return {{B::Retry, IDRETRY}, {B::Cancel, IDCANCEL}};
    default: return {{B::Ok, IDOK}};
    }
}

bool OnGuiThread() { return qApp && QThread::currentThread() == qApp->thread(); }

// Marks the boxes of the service (CloseAll closes them) and their scope.
constexpr const char* kServiceBox = "tdxMessageBox";
constexpr const char* kScope = "tdxMessageBoxScope";

// A box for another thread's caller stands for that thread, as a box on a
// thread of its own does: it blocks no window of the program (without a
// parent, a window-modal box blocks none, and a progress window takes its
// close and its Cancel), and it comes to the front, above the program's
// stay-on-top windows (the driver's progress windows).
class ForAnotherThread : public QObject {
public:
    explicit ForAnotherThread(QMessageBox& box) : QObject(&box) {
        box.setWindowModality(Qt::WindowModal);
        box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
        box.installEventFilter(this);
    }
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() != QEvent::Show) return false;
        // Before it is mapped: transient for no window (Qt names the window
        // active at the time, which the box would then block).
        auto* box = static_cast<QWidget*>(o);
        if (QWindow* w = box->windowHandle(); w && w->transientParent()) w->setTransientParent(nullptr);
        QPointer<QWidget> shown(box);
        QTimer::singleShot(0, box, [shown] {
            if (!shown) return;
            shown->raise();
            shown->activateWindow();
        });
        return false;
    }
};

// Closes the service's boxes that `which` picks, as without a button; GUI thread.
template <class F>
void CloseBoxes(F which) {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->property(kServiceBox).toBool() && which(*box))
            box->reject();
}

} // namespace

void RaiseMessageBoxes() {
    QMessageBox* last = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->property(kServiceBox).toBool() && box->isVisible()) {
            box->raise();
            last = box;
        }
    if (last) last->activateWindow();
}

QtMessageBoxHandler::QtMessageBoxHandler() { SetMessageBoxHandler(this); }

QtMessageBoxHandler::~QtMessageBoxHandler() { SetMessageBoxHandler(nullptr); }

// The text with a break opportunity (a zero-width space) every 30 characters
// of a word longer than 60: a long name without blanks (a hostile input
// quoted in a refusal) wraps inside the box instead of running past its
// edge. Shorter words (a registry key, a file name) stay as they are.
static QString Breakable(const QString& text) {
    constexpr int kLong = 60, kPiece = 30;
    QString out;
    out.reserve(text.size() + text.size() / kPiece);
    for (int at = 0; at < text.size();) {
        int end = at;
        while (end < text.size() && !text[end].isSpace()) ++end;
        const int length = end - at;
        for (int k = 0; k < length; ++k) {
            if (length > kLong && k > 0 && k % kPiece == 0) out += QChar(0x200B);
            out += text[at + k];
        }
        for (; end < text.size() && text[end].isSpace(); ++end) out += text[end];
        at = end;
    }
    return out;
}

void QtMessageBoxHandler::Configure(QMessageBox& box, const MessageBoxRequest& request) {
    box.setProperty(kServiceBox, true);
    box.setProperty(kScope, qulonglong(request.scope));
    box.setWindowTitle(QString::fromStdString(request.caption));
    box.setText(Breakable(QString::fromStdString(request.text)));
    switch (request.type & 0xF0) {
    case MB_ICONSTOP: box.setIcon(QMessageBox::Critical); break;
    case MB_ICONQUESTION: box.setIcon(QMessageBox::Question); break;
    case MB_ICONWARNING: box.setIcon(QMessageBox::Warning); break;
    case MB_ICONINFORMATION: box.setIcon(QMessageBox::Information); break;
    default: box.setIcon(QMessageBox::NoIcon); break;
    }
    const auto buttons = ButtonsOf(request.type);
    QMessageBox::StandardButtons set;
    for (const auto& b : buttons) set |= b.button;
    box.setStandardButtons(set);
    const size_t def = (request.type & 0xF00) >> 8;
    box.setDefaultButton(buttons[def < buttons.size() ? def : 0].button);
    if (request.type & (MB_SYSTEMMODAL | MB_TOPMOST)) box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
}

int QtMessageBoxHandler::AnswerOf(const QMessageBox& box, const MessageBoxRequest& request) {
    const auto buttons = ButtonsOf(request.type);
    QAbstractButton* clicked = box.clickedButton();
    for (const auto& b : buttons)
        if (clicked && box.standardButton(clicked) == b.button) return b.answer;
    // Closed without a button (Escape, window close): Cancel where there is one.
    for (const auto& b : buttons)
        if (b.answer == IDCANCEL) return IDCANCEL;
    return buttons.size() == 1 ? buttons.front().answer : DefaultAnswer(request.type);
}

int QtMessageBoxHandler::Exec(QMessageBox& box, const MessageBoxRequest& request) {
    box.exec();
    return AnswerOf(box, request);
}

void QtMessageBoxHandler::Open(QMessageBox* box, const MessageBoxRequest&) {
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->show();
}

int QtMessageBoxHandler::Show(const MessageBoxRequest& request) {
    if (!qApp) return DefaultAnswer(request.type);
    // A box has no parent: a window that closes while the box shows (a
    // driver's progress window) must not take it, and with it the answer, along.
    // Whether the box is still wanted is asked on the GUI thread as it is to
    // show: the program's end or its work's end may have come meanwhile, and
    // their closing is queued behind it.
    if (request.async) {
        // Nobody waits: queue it to the GUI thread and return.
        QMetaObject::invokeMethod(
            qApp,
            [this, request] {
                if (!MessageBoxWanted(request)) return;
                auto* box = new QMessageBox;
                Configure(*box, request);
                new ForAnotherThread(*box);
                Open(box, request);
            },
            Qt::QueuedConnection);
        return DefaultAnswer(request.type);
    }
    auto run = [this, &request](bool forAnotherThread) {
        if (!MessageBoxWanted(request)) return DefaultAnswer(request.type);
        QMessageBox box;
        Configure(box, request);
        if (forAnotherThread) new ForAnotherThread(box);
        return Exec(box, request);
    };
    if (OnGuiThread()) return run(false);
    int answer = DefaultAnswer(request.type);
    QMetaObject::invokeMethod(
        qApp, [&] { answer = run(true); }, Qt::BlockingQueuedConnection);
    return answer;
}

void QtMessageBoxHandler::CloseAll() {
    if (!qApp) return;
    QMetaObject::invokeMethod(
        qApp, [] { CloseBoxes([](const QMessageBox&) { return true; }); }, Qt::QueuedConnection);
}

void QtMessageBoxHandler::CloseScope(uint64_t scope) {
    if (!qApp || scope == 0) return;
    QMetaObject::invokeMethod(
        qApp,
        [scope] {
            CloseBoxes([scope](const QMessageBox& box) { return box.property(kScope).toULongLong() == scope; });
        },
        Qt::QueuedConnection);
}

} // namespace tdx
