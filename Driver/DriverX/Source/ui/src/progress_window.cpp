/*
 * Shows a stay-on-top dialog for each progress instance that is running and keeps it in step with
 * the snapshots of the progress module. Post queues a call to Host::Apply on the Host's thread,
 * which takes the snapshot there and creates, updates or ends the dialog, so the widgets are
 * touched on the application's thread. A generation number ties a dialog to the run that opened
 * it: snapshots of another run are not applied to it, and a cancel names its own run.
 * InstallProgressWindows must run with a QApplication in place, and RemoveProgressWindows unhooks
 * the Host before deleting it on its own thread.
 */
#include "driverx/ui/progress_window.h"

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QThread>
#include <QTimer>
#include <QWindow>
#include <array>
#include <mutex>

#include <platform/msgbox_qt.h>

#include "classlib/ui/wkit.h"
#include "driverx/drvtext.h"
#include "driverx/progress.h"

namespace drvx::ui {
namespace {

using namespace win;

namespace progress = drvx::progress;

constexpr int kIdText = 1101;
constexpr int kIdBar = 1017;
constexpr int kIdAnimation = 1018;
constexpr int kIdPercent = 1019;

// Built at the first call and kept in a static, because each ProgressDialog hands the address of
// this one object to WinDialog.
const win::DialogTemplate& Template110() {
    static const win::DialogTemplate t = [] {
        win::DialogTemplate t;
        t.cx = 220;
        t.cy = 92;
        auto add = [&](int id, const char* cls, const char* caption, DWORD style, int x, int y, int cx, int cy) {
            win::DialogItem item;
            item.id = id;
            item.className = cls;
            item.caption = QString::fromUtf8(caption);
            item.style = WS_CHILD | WS_VISIBLE | style;
            item.x = x;
            item.y = y;
            item.cx = cx;
            item.cy = cy;
            t.items.push_back(item);
        };
        add(kIdAnimation, "SysAnimate32", "", 0, 7, 7, 206, 22);
        add(kIdText, "Static", "", 0, 7, 33, 206, 18);
        add(kIdBar, "msctls_progress32", "", 0, 7, 54, 180, 10);
        add(kIdPercent, "Static", "0", 0, 190, 55, 14, 9);
        // The sign is an item of its own with id -1, as no code looks it up. The number before it
        // spans x 190 to 204 and the sign starts at 205, so a new number leaves it in place.
        add(-1, "Static", "%", 0, 205, 55, 8, 9);
        add(IDCANCEL, "Button", "Abbrechen", WS_TABSTOP, 85, 71, 50, 14);
        return t;
    }();
    return t;
}

// The two animations of the driver, drawn in code: a block that runs along a
// track ("PROGRESS_AVI") and a card with blinking lamps ("ANFANG_AVI").
class Animation : public QWidget {
public:
    explicit Animation(const QString& name) : name_(name) {
        // An unknown name is cleared; then no timer runs and paintEvent draws nothing.
        if (name_ != "PROGRESS_AVI" && name_ != "ANFANG_AVI") name_.clear();
        setProperty("animation", name_); // readable across plug-in copies of this class
        if (!name_.isEmpty()) {
            timer_.setInterval(100);
            QObject::connect(&timer_, &QTimer::timeout, this, [this] {
                // Sixteen frames of 100 ms make a cycle of 1.6 seconds.
                frame_ = (frame_ + 1) % 16;
                update();
            });
            timer_.start();
        }
    }
    const QString& Name() const { return name_; }

protected:
    void paintEvent(QPaintEvent*) override {
        if (name_.isEmpty()) return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRect r = rect().adjusted(1, 1, -1, -1);
        if (name_ == "PROGRESS_AVI") {
            p.setPen(palette().color(QPalette::Mid));
            p.drawRoundedRect(r, 3, 3);
            const int w = r.width() / 5;
            // Frames 0 to 8 run right, 9 to 15 back. With a width of 200 the block is 40 wide and
            // has 160 to travel: frame 4 puts it at 80, frame 8 at 160, frame 12 at 80 again.
            const int x = r.left() + (r.width() - w) * (frame_ < 8 ? frame_ : 16 - frame_) / 8;
            p.fillRect(QRect(x, r.top() + 3, w, r.height() - 6), palette().color(QPalette::Highlight));
        } else {
            const QRect card(r.left() + 4, r.top() + 2, r.height() * 2, r.height() - 4);
            p.setPen(palette().color(QPalette::Dark));
            p.setBrush(QColor(0x2e, 0x7d, 0x32));
            p.drawRect(card);
            for (int i = 0; i < 4; ++i) {
                // Each lamp is lit for two frames in turn; lamp 1, for example, at frames 2, 3, 10
                // and 11.
                const bool on = ((frame_ / 2) % 4) == i;
                p.setBrush(on ? QColor(0xff, 0xd6, 0x00) : QColor(0x55, 0x55, 0x55));
                p.drawEllipse(QPoint(card.right() + 12 + i * 14, r.center().y()), 4, 4);
            }
        }
    }

private:
    QString name_;
    QTimer timer_;
    int frame_ = 0;
};

class ProgressDialog : public win::WinDialog {
public:
    // The texts are stored before Create, so that they are in place when OnInitDialog reads them.
    // Apply and AnimationName need the bar and animation that OnInitDialog makes.
    ProgressDialog(int instance, const progress::Snapshot& s) : WinDialog(&Template110()), instance_(instance) {
        generation_ = s.generation;
        setAttribute(Qt::WA_DeleteOnClose, false);
        setWindowFlag(Qt::WindowStaysOnTopHint);
        setWindowFlag(Qt::WindowContextHelpButtonHint, false);
        setModal(false);
        title_ = QString::fromUtf8(s.title.c_str());
        text_ = QString::fromUtf8(s.text.c_str());
        animation_ = QString::fromLatin1(s.animation.c_str());
        Create(nullptr);
    }

    BOOL OnInitDialog() override {
        WinDialog::OnInitDialog();
        setWindowTitle(title_);
        static_cast<QLabel*>(GetDlgItem(kIdText))->setText(text_);
        bar_ = new QProgressBar(this);
        bar_->setTextVisible(false);
        win::SubclassDlgItem(bar_, kIdBar, this);
        bar_->setRange(0, 100);
        bar_->setValue(0);
        anim_ = new Animation(animation_);
        win::SubclassDlgItem(anim_, kIdAnimation, this);
        win::SetWindowText(GetDlgItem(IDCANCEL), QString::fromUtf8(Drv_FrameString(10173, "Abbrechen")));
        win::SetWindowText(GetDlgItem(kIdPercent), "0");
        return TRUE;
    }

    // An empty text leaves the one shown before. The range is set ahead of the value, because
    // QProgressBar ignores a value outside its current range.
    void Apply(const progress::Snapshot& s) {
        if (!s.text.empty()) static_cast<QLabel*>(GetDlgItem(kIdText))->setText(QString::fromUtf8(s.text.c_str()));
        bar_->setRange(s.rangeStart, s.rangeEnd);
        // With a range of 10 to 50, position 5 shows as 10 and 30 as 30, while 50 does not set a
        // value.
        if (s.position < s.rangeEnd) bar_->setValue(std::max(s.position, s.rangeStart));
        const int percent = progress::Percent(s.rangeStart, s.rangeEnd, s.position);
        // A negative percent empties the label.
        win::SetWindowText(GetDlgItem(kIdPercent), percent < 0 ? QString() : QString::number(percent));
    }

    // Deletion is deferred because this runs inside the dialog's own event handling. Once the
    // dialog is gone, the Host's QPointer reads null and further snapshots of this run are
    // dropped.
    void OnCancel() override {
        progress::Cancel(instance_, generation_);
        WinDialog::OnCancel();
        deleteLater();
    }
    void OnOK() override {} // Enter does not end the window
    uint32_t Generation() const { return generation_; }
    const QString& AnimationName() const { return anim_->Name(); }

private:
    int instance_;
    uint32_t generation_ = 0;
    QString title_, text_, animation_;
    QProgressBar* bar_ = nullptr;
    Animation* anim_ = nullptr;
};

// A box that shows (of the server's end, of an earlier download) stays in
// front of a progress window that comes after it: raised again once the
// window manager has put the window on the screen (it stacks a window as it
// maps it, after the program's own requests).
class BoxesInFront : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* o, QEvent* e) override {
        // Qt sends an expose event also when a window stops being exposed, hence the second test.
        // The cast holds because the filter is installed on a QWindow alone.
        if (e->type() == QEvent::Expose && static_cast<QWindow*>(o)->isExposed()) {
            o->removeEventFilter(this);
            deleteLater();
            tdx::RaiseMessageBoxes();
        }
        // The event goes on to the window, which still has to paint itself.
        return false;
    }
};

class Host : public QObject, public progress::Window {
public:
    // The dialogs have no parent that would delete them. A QPointer whose dialog is already gone
    // gives null, and deleting null does nothing.
    ~Host() override {
        for (auto& w : windows_) delete w.data();
    }
    // Queued even for a caller on the same thread, so Post returns without waiting for the window.
    // With the Host as context, calls still pending are discarded when it is destroyed.
    void Post(int instance) override {
        QMetaObject::invokeMethod(
            this, [this, instance] { Apply(instance); }, Qt::QueuedConnection);
    }
    QWidget* WindowOf(int instance) const { return windows_[instance].data(); }

private:
    void Apply(int instance) {
        progress::Snapshot s;
        if (!progress::Take(instance, s)) return;
        QPointer<ProgressDialog>& w = windows_[instance];
        // A new run replaces the instance's old window, even one that is still open.
        if (s.started) {
            delete w.data();
            w = nullptr;
            if (s.ended) return; // ended before it was shown
            w = new ProgressDialog(instance, s);
            w->show();
            w->raise();
            w->activateWindow();
            // The native window exists only after show. The filter is a child of the dialog, so it
            // goes with it if no expose ever comes.
            if (QWindow* window = w->windowHandle()) window->installEventFilter(new BoxesInFront(w));
        }
        // No window (cancelled, for instance) or one of another run: the snapshot is dropped.
        if (!w || w->Generation() != s.generation) return;
        w->Apply(s);
        if (s.ended) {
            w->hide();
            w->deleteLater();
            // Clearing the slot makes WindowOf return null at once, before the deferred deletion
            // has run.
            w = nullptr;
        }
    }
    std::array<QPointer<ProgressDialog>, progress::kInstances> windows_;
};

std::mutex g_mutex;
Host* g_host = nullptr;

} // namespace

// A second call does nothing. Without a QApplication nothing is installed, and a later call can
// still succeed.
void InstallProgressWindows() {
    std::lock_guard lock(g_mutex);
    if (g_host) return;
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app) return;
    g_host = new Host;
    // Queued calls run on the receiver's thread, so the Host must live on the application's thread
    // before SetWindow makes it known.
    if (g_host->thread() != app->thread()) g_host->moveToThread(app->thread());
    progress::SetWindow(g_host);
    progress::SetWindowRemover(&RemoveProgressWindows);
}

void RemoveProgressWindows() {
    std::lock_guard lock(g_mutex);
    if (!g_host) return;
    // Unhooked first, so that the progress module no longer holds the Host when it is deleted.
    progress::SetWindow(nullptr);
    progress::SetWindowRemover(nullptr);
    Host* host = g_host;
    g_host = nullptr;
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return; // the application and its windows are gone already
    // A blocking queued call to the caller's own thread would deadlock, so there the Host is
    // deleted directly.
    if (QThread::currentThread() == host->thread()) delete host;
    else
        QMetaObject::invokeMethod(
            app, [host] { delete host; }, Qt::BlockingQueuedConnection);
}

QWidget* ProgressWindow(int instance) {
    std::lock_guard lock(g_mutex);
    if (!g_host || instance < 0 || instance >= progress::kInstances) return nullptr;
    return g_host->WindowOf(instance);
}

QString ProgressAnimationOf(const QWidget* window) {
    auto* d = dynamic_cast<const ProgressDialog*>(window);
    return d ? d->AnimationName() : QString();
}

} // namespace drvx::ui
