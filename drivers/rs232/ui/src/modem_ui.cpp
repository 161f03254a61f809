/*
 * Shows the modem server's state on the GUI thread as a tray icon and a connection window with a
 * running lamp, and runs the dialogs for locations and lines. Calls from the server become queued
 * functions of one ModemUi object; the window's cancel button and a double-click on the tray icon
 * go back as messages posted to the server. The two telephony dialog hooks queue nothing: they run
 * their dialog at once and refuse to work off the GUI thread. InstallModemUi connects both sides
 * and needs a QApplication for the ModemUi part.
 */
#include "rs232/ui/modem_ui.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QThread>
#include <QTimerEvent>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <initializer_list>
#include <mutex>

#include <classlib/ui/wkit.h>
#include <driverx/drvtext.h>
#include <platform/settings.h>

#include "modem/server.h"
#include "modem_dialog.h"
#include "modem_icons.h"
#include "telephony/lines.h"
#include "uihelp.h"

using namespace win;

namespace rs232 {

namespace {

constexpr int IDC_STATUS = 1024;
constexpr int IDC_ABORT = 1025;
constexpr int kFirstLamp = 1000;
constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;

const DialogTemplate& Template139() {
    static const DialogTemplate t = [] {
        DialogTemplate t;
        t.caption = "Verbindungsaufbau";
        t.cx = 196;
        t.cy = 74;
        // Has to stay the first item: OnInitDialog picks the icon label as the first child, not by
        // its id.
        t.items.push_back(Item(-1, "Static", "", kChild, 8, 8, 20, 20)); // the icon
        // The ids run from 1000 to 1019, below IDC_STATUS. The last lamp starts at 34 + 19 * 8 =
        // 186 and ends at 192, inside the width of 196.
        for (int i = 0; i < 20; ++i)
            t.items.push_back(Item(kFirstLamp + i, "Static", "", kChild, 34 + i * 8, 12, 6, 8));
        t.items.push_back(Item(IDC_STATUS, "Static", "Starte Verbindungsaufbau...", kChild, 8, 34, 180, 10));
        t.items.push_back(Item(IDC_ABORT, "Button", "Abbrechen", kChild | WS_TABSTOP, 73, 52, 50, 14));
        return t;
    }();
    return t;
}

int g_step = 0;          // k, kept from one window to the next
bool g_stepping = false; // no nested steps

class ModemUi;
ModemUi* g_ui = nullptr;
std::mutex g_installMutex;

// Runs on the GUI thread; every call from the server's thread is queued.
class ModemUi : public QObject, public ModemServerUi {
public:
    // Icon and tip are copied before queuing, because the state may be gone when the GUI thread
    // runs the function. The tray icon is made on the first change and reused after that.
    void TrayChanged(CTModemServer&, const TrayState& state) override {
        const int icon = state.icon;
        const QString tip = QString::fromStdString(state.tip);
        Queue([this, icon, tip] {
            if (!tray_) {
                tray_ = new QSystemTrayIcon(this);
                QObject::connect(tray_, &QSystemTrayIcon::activated, this, [](QSystemTrayIcon::ActivationReason r) {
                    if (r == QSystemTrayIcon::DoubleClick) ModemTrayDoubleClicked();
                });
            }
            // Found by tests through the application, whichever copy of the driver made it.
            qApp->setProperty("rs232ModemTray", QVariant::fromValue<QObject*>(tray_.data()));
            tray_->setIcon(ModemIcon(icon));
            tray_->setToolTip(tip);
            tray_->setProperty("iconResource", icon);
            if (QSystemTrayIcon::isSystemTrayAvailable()) tray_->show();
        });
    }
    // The property is cleared before the delete, so that it does not hand out a pointer to a
    // destroyed object.
    void TrayRemoved(CTModemServer&) override {
        Queue([this] {
            qApp->setProperty("rs232ModemTray", QVariant());
            delete tray_.data();
            tray_ = nullptr;
        });
    }
    // Raises the flag at once on the calling thread, ahead of the window itself. A ConnectionText
    // sent right afterwards passes the flag test, is queued behind this function and finds the
    // window created. An existing window is kept.
    void OpenConnectionWindow(CTModemServer&) override {
        windowOpen_ = true;
        Queue([this] {
            if (window_) return;
            window_ = new CDlgModemConnect;
            window_->Create(nullptr);
            window_->show();
            window_->raise();
        });
    }
    // Lowers the flag first, so that later texts are dropped without being queued.
    void CloseConnectionWindow(CTModemServer&) override {
        windowOpen_ = false;
        Queue([this] {
            delete window_.data();
            window_ = nullptr;
        });
    }
    void ConnectionText(CTModemServer&, const std::string& text) override {
        // A text before the window exists is not shown.
        if (!windowOpen_) return;
        const QString t = QString::fromUtf8(text.c_str());
        Queue([this, t] {
            if (window_) window_->SetStatusText(t);
        });
    }
    bool ConnectionWindowOpen(CTModemServer&) override { return windowOpen_; }
    void OpenModemDialog(CTModemServer&) override {
        Queue([] { OpenConnectDialog(); });
    }

    QSystemTrayIcon* Tray() const { return tray_.data(); }
    CDlgModemConnect* Window() const { return window_.data(); }

private:
    template <class F>
    void Queue(F f) {
        // Queued even when called on the GUI thread, so the caller returns before the function has
        // run. Functions start in the order queued, and Qt drops those still pending if this
        // object is destroyed.
        QMetaObject::invokeMethod(this, std::move(f), Qt::QueuedConnection);
    }
    QPointer<QSystemTrayIcon> tray_;
    QPointer<CDlgModemConnect> window_;
    std::atomic<bool> windowOpen_{false};
};

// False without an application object as well, so the dialog hooks then refuse instead of creating
// widgets.
bool OnGuiThread() {
    QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

// The caller waits for the dialog's result, so it has to run on the caller's own thread. The owner
// must come in as a QWidget pointer or null, since the cast from void* checks nothing.
LONG TranslateDialogHook(void* owner, const char*) {
    if (!OnGuiThread()) return LINEERR_OPERATIONFAILED;
    return LONG(ShowTranslateDialog(static_cast<QWidget*>(owner)));
}

LONG ConfigDialogHook(DWORD device, void* owner, const char*) {
    if (!OnGuiThread()) return LINEERR_OPERATIONFAILED;
    return LONG(ShowConfigDialog(device, static_cast<QWidget*>(owner)));
}

// Hands out a borrowed pointer to the shared icon; the caller must not delete it.
LONG IconHook(DWORD, void** icon) {
    *icon = const_cast<QIcon*>(LineIcon());
    return 0;
}

// Static, because SetTelephonyUi is given its address. The order of the hooks has to match the
// fields of TelephonyUi.
const TelephonyUi kTelephonyUi{&TranslateDialogHook, &ConfigDialogHook, &IconHook};

} // namespace

// ---------------------------------------------------------------------------
// The connection window

CDlgModemConnect::CDlgModemConnect() : CTDialog(&Template139()) {
    setWindowFlag(Qt::WindowStaysOnTopHint);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setModal(false);
}

CDlgModemConnect::~CDlgModemConnect() {
    if (timer1_) killTimer(timer1_);
    if (timer2_) killTimer(timer2_);
}

BOOL CDlgModemConnect::OnInitDialog() {
    CTDialog::OnInitDialog();
    for (int i = 0; i < 20; ++i) {
        QWidget* lamp = GetDlgItem(kFirstLamp + i);
        lamp->setAutoFillBackground(true);
        if (auto* l = qobject_cast<QLabel*>(lamp)) l->setFrameStyle(QFrame::Box | QFrame::Plain);
    }
    // The icon (resource 144, drawn).
    auto* icon = static_cast<QLabel*>(ChildrenInOrder(this).front());
    icon->setPixmap(ModemIcon(144).pixmap(icon->size()));
    // One lamp step every 50 ms; the counter has 24 values, so a full sweep takes about 1.2
    // seconds.
    timer1_ = startTimer(50);
    timer2_ = startTimer(500);
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->geometry().center() - QPoint(width() / 2, height() / 2));
    setWindowTitle(Text(10136, "Verbindungsaufbau"));
    for (int i = 0; i < 20; ++i) {
        QPalette p = GetDlgItem(kFirstLamp + i)->palette();
        p.setColor(QPalette::Window, Qt::white);
        GetDlgItem(kFirstLamp + i)->setPalette(p);
    }
    return TRUE;
}

// Maps a step from 0 to 23 to a lamp from 0 to 19. The outer sine lies between -1 and 1 and int()
// cuts towards zero, so the ends are int(10.5) + 9 = 19 and int(-9.5) + 9 = 0, both within the
// row. Step 0 gives lamp 9, step 6 lamp 19, step 19 lamp 0 and step 23 lamp 2.
int CDlgModemConnect::LampOfStep(int k) {
    const double pi = 3.14159265;
    return int(10.0 * std::sin(2.0 * pi * std::sin(double(k) / 23.0)) + 0.5) + 9;
}

int CDlgModemConnect::Counter() { return g_step; }

// Moves the light one step and returns its lamp. The counter is global, so a new window carries on
// where the last one stopped; after 23 it returns to 0. A nested call moves nothing and answers
// with the lamp marked as lit.
int CDlgModemConnect::Step() {
    if (g_stepping) return LitLamp();
    g_stepping = true;
    g_step = g_step < 23 ? g_step + 1 : 0;
    const int lamp = LampOfStep(g_step);
    // Neighbouring steps can land on the same lamp, as steps 18 to 21 do on lamp 0; then no
    // palette is touched. Otherwise all 20 are set again, which leaves exactly one lit.
    if (!lamps_[lamp]) {
        for (int i = 0; i < 20; ++i) {
            lamps_[i] = i == lamp;
            QWidget* w = GetDlgItem(kFirstLamp + i);
            QPalette p = w->palette();
            p.setColor(QPalette::Window, lamps_[i] ? QColor(0, 0, 0xFF) : QColor(Qt::white));
            w->setPalette(p);
            w->update();
        }
    }
    g_stepping = false;
    return lamp;
}

int CDlgModemConnect::LitLamp() const {
    for (int i = 0; i < 20; ++i)
        if (lamps_[i]) return i;
    return -1;
}

void CDlgModemConnect::timerEvent(QTimerEvent* e) {
    if (e->timerId() == timer1_) Step();
}

void CDlgModemConnect::SetStatusText(const QString& text) {
    // Before Create there is no label to write to, so an early text is dropped.
    if (IsCreated()) static_cast<QLabel*>(GetDlgItem(IDC_STATUS))->setText(text);
}

BOOL CDlgModemConnect::OnCommand(WPARAM wParam, LPARAM lParam) {
    if (wParam == IDC_ABORT) {
        OnCancel();
        return TRUE;
    }
    return CTDialog::OnCommand(wParam, lParam);
}

void CDlgModemConnect::OnCancel() {
    // "Abbrechen" asks for the hang-up; the window stays until the server closes it.
    WithModemServer([](CTModemServer& s) { s.Post(kHangUp); });
}

void CDlgModemConnect::paintEvent(QPaintEvent* e) {
    CTDialog::paintEvent(e);
    QPainter p(this);
    const QRect r = rect();
    // A raised edge over the dialog's own painting. The dark lines come last and so win the two
    // corners they share with the light ones.
    p.setPen(palette().color(QPalette::Light));
    p.drawLine(r.topLeft(), r.topRight());
    p.drawLine(r.topLeft(), r.bottomLeft());
    p.setPen(palette().color(QPalette::Dark));
    p.drawLine(r.bottomLeft(), r.bottomRight());
    p.drawLine(r.topRight(), r.bottomRight());
}

// ---------------------------------------------------------------------------
// Installation and test access

void InstallModemUi() {
    // The line and location dialogs are shown by whoever has a GUI thread when they
    // are asked for: a client program's sheet too, whose application may come later.
    SetTelephonyUi(&kTelephonyUi);
    // The hooks above are set on each call, even without an application; the part below succeeds
    // once. Without a QApplication it returns with g_ui still null, so a later call can try again.
    std::lock_guard lock(g_installMutex);
    if (g_ui) return;
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app) return;
    g_ui = new ModemUi;
    // Queued functions run in the thread the object belongs to. The move comes before
    // SetModemServerUi, so that the server's first call already lands on the GUI thread.
    if (g_ui->thread() != app->thread()) g_ui->moveToThread(app->thread());
    SetModemServerUi(g_ui);
}

// Null before installation, before the first TrayChanged has run and after TrayRemoved.
QSystemTrayIcon* ModemTrayIcon() { return g_ui ? g_ui->Tray() : nullptr; }
CDlgModemConnect* ModemConnectWindow() { return g_ui ? g_ui->Window() : nullptr; }

void ModemTrayDoubleClicked() {
    WithModemServer([](CTModemServer& s) { s.Post(kTrayNotify); });
}

// ---------------------------------------------------------------------------
// The telephony dialogs

long ShowTranslateDialog(QWidget* owner) {
    // Edits one location and makes it the current one. Returns 0 when both steps were stored;
    // Cancel and a failed write give the same error.
    std::vector<Location> all = ReadLocations();
    const Location current = CurrentLocation();
    QDialog d(owner);
    d.setWindowTitle("Wählparameter");
    d.setObjectName("translateDialog");
    auto* form = new QFormLayout(&d);
    form->setSizeConstraint(QLayout::SetFixedSize);
    auto* which = new QComboBox(&d);
    which->setObjectName("location");
    // The items stand in the order of the vector, so the combo index is also the index into it, in
    // show and after OK.
    for (const Location& l : all) which->addItem(QString::fromStdString(l.name), uint(l.id));
    auto* name = new QLineEdit(&d);
    auto* country = new QLineEdit(&d);
    auto* area = new QLineEdit(&d);
    auto* outside = new QLineEdit(&d);
    auto* longDistance = new QLineEdit(&d);
    auto* international = new QLineEdit(&d);
    auto* pulse = new QCheckBox("&Impulswahl", &d);
    name->setObjectName("name");
    country->setObjectName("country");
    area->setObjectName("area");
    outside->setObjectName("outside");
    longDistance->setObjectName("longDistance");
    international->setObjectName("international");
    pulse->setObjectName("pulse");
    form->addRow("&Standort:", which);
    form->addRow("&Name:", name);
    form->addRow("&Landeskennzahl:", country);
    form->addRow("&Ortskennzahl:", area);
    form->addRow("&Amtskennziffer:", outside);
    form->addRow("&Fernverbindung:", longDistance);
    form->addRow("I&nternational:", international);
    form->addRow(pulse);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &d);
    buttons->button(QDialogButtonBox::Cancel)->setText("Abbrechen");
    form->addRow(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &d, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &d, &QDialog::reject);
    // Overwrites the fields from entry i. Typed text is not kept in the vector, so picking another
    // location discards unsaved changes.
    auto show = [&](int i) {
        const Location& l = all[size_t(i)];
        name->setText(QString::fromStdString(l.name));
        country->setText(QString::number(l.countryCode));
        area->setText(QString::fromStdString(l.areaCode));
        outside->setText(QString::fromStdString(l.outsideLine));
        longDistance->setText(QString::fromStdString(l.longDistance));
        international->setText(QString::fromStdString(l.international));
        pulse->setChecked(l.pulse);
    };
    int at = 0;
    for (size_t i = 0; i < all.size(); ++i)
        if (all[i].id == current.id) at = int(i);
    which->setCurrentIndex(at);
    // Called by hand, because activated is sent for a choice by the user, not for setCurrentIndex.
    show(at);
    QObject::connect(which, &QComboBox::activated, &d, show);
    PrepareFirstShow(&d);
    if (d.exec() != QDialog::Accepted) return LINEERR_OPERATIONFAILED;
    // A copy of the entry, so that its id and whatever the form does not show are written back
    // unchanged.
    Location l = all[size_t(which->currentIndex())];
    l.name = name->text().toStdString();
    bool ok = false;
    const uint code = country->text().toUInt(&ok);
    // Text that is no number, or 0, keeps the stored country code.
    if (ok && code > 0) l.countryCode = code;
    l.areaCode = area->text().toStdString();
    l.outsideLine = outside->text().toStdString();
    l.longDistance = longDistance->text().toStdString();
    l.international = international->text().toStdString();
    l.pulse = pulse->isChecked();
    // The location is written first, so a failed write does not switch the current id.
    if (!WriteLocation(l) || !SetCurrentLocationId(l.id)) return LINEERR_OPERATIONFAILED;
    return 0;
}

// The device number counts from 0 into the list of lines and also names the registry key the
// values go to. A number past the end is refused before a dialog is built.
long ShowConfigDialog(unsigned long device, QWidget* owner) {
    std::vector<LineDevice> lines = ReadLineDevices();
    if (device >= lines.size()) return LINEERR_BADDEVICEID;
    LineDevice line = lines[device];
    QDialog d(owner);
    d.setWindowTitle(QString("Eigenschaften von %1").arg(QString::fromStdString(line.name)));
    d.setObjectName("configDialog");
    auto* form = new QFormLayout(&d);
    form->setSizeConstraint(QLayout::SetFixedSize);
    auto* name = new QLineEdit(QString::fromStdString(line.name), &d);
    auto* path = new QLineEdit(QString::fromStdString(line.device), &d);
    auto* baud = new QComboBox(&d);
    auto* init = new QLineEdit(QString::fromStdString(line.init), &d);
    name->setObjectName("name");
    path->setObjectName("device");
    baud->setObjectName("baud");
    init->setObjectName("init");
    for (int b : {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200}) baud->addItem(QString::number(b));
    baud->setCurrentText(QString::number(line.baud));
    // Wide enough for a device path or an init string as they come, and for the title.
    const QFontMetrics metrics(d.font());
    // Between 36 and 90 average characters. At 7 pixels each that is 252 to 630: a text of 300
    // pixels asks for 300 + 28 = 328, one of 700 is held at 630.
    const int usual = metrics.averageCharWidth() * 36, widest = metrics.averageCharWidth() * 90;
    int width = std::max(usual, metrics.horizontalAdvance(d.windowTitle()));
    for (QLineEdit* e : {name, path, init})
        width = std::max(width, metrics.horizontalAdvance(e->text()) + 4 * metrics.averageCharWidth());
    for (QWidget* w : std::initializer_list<QWidget*>{name, path, baud, init})
        w->setMinimumWidth(std::min(width, widest));
    form->addRow("&Name:", name);
    form->addRow("&Gerät:", path);
    form->addRow("&Baudrate:", baud);
    form->addRow("&Initialisierung:", init);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &d);
    buttons->button(QDialogButtonBox::Cancel)->setText("Abbrechen");
    form->addRow(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &d, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &d, &QDialog::reject);
    PrepareFirstShow(&d);
    if (d.exec() != QDialog::Accepted) return LINEERR_OPERATIONFAILED;
    auto& store = tdx::SettingsStore::Instance();
    const std::string key = "Software\\tandrix\\Telephony\\Lines\\" + std::to_string(device);
    const auto hive = tdx::Hive::CurrentUser;
    // The first failure ends the chain, so 0 means that all four values were stored.
    const bool written = store.Write(hive, key, tdx::RegValue::String("Name", name->text().toStdString())) &&
                         store.Write(hive, key, tdx::RegValue::String("Device", path->text().toStdString())) &&
                         store.Write(hive, key, tdx::RegValue::Dword("Baud", baud->currentText().toUInt())) &&
                         store.Write(hive, key, tdx::RegValue::String("Init", init->text().toStdString()));
    return written ? 0 : LINEERR_OPERATIONFAILED;
}

} // namespace rs232
