/*
 * Shows a small progress window while a ReadConfigEngine works through its steps on timer ticks.
 * OnInitDialog wraps the client calls, builds the engine with this dialog as its view and starts
 * the timer; a tick advances the engine until it reports its end. Cancelling passes a request to
 * the engine and leaves the window open, while End stops the timer and closes the dialog with the
 * given result.
 */
#include "selection/ui/readconfigdlg.h"

#include "platform/msgbox.h"
#include "selection/context.h"

#include <QPushButton>

namespace sel {

// ---- CReadConfigDialog

namespace {

const win::DialogTemplate& ReadConfigTemplate() {
    static const win::DialogTemplate t = [] {
        win::DialogTemplate d;
        d.caption = "Konfiguration einlesen";
        d.cx = 186;
        d.cy = 62;
        d.items = {
            {CReadConfigDialog::IDC_PROGRESS, "Static", "Die Konfiguration wird eingelesen.\nBitte warten...",
             win::WS_CHILD | win::WS_VISIBLE, 7, 7, 172, 26},
            {win::IDCANCEL, "Button", "Abbrechen", win::WS_CHILD | win::WS_VISIBLE | win::WS_TABSTOP, 68, 40, 50, 14},
        };
        return d;
    }();
    return t;
}

} // namespace

// A null calls pointer falls back to the library's own calls, so calls_ can be dereferenced
// without a check in OnInitDialog.
CReadConfigDialog::CReadConfigDialog(QWidget* parent, tellmar::ClientCalls* calls)
    : win::WinDialog(&ReadConfigTemplate(), parent), calls_(calls ? calls : &tellmar::LibraryCalls()) {
    timer_.setTimerType(Qt::CoarseTimer);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { OnTimer(); });
}

CReadConfigDialog::~CReadConfigDialog() {
    timer_.stop();
    engine_.reset(); // before the calls it makes
}

BOOL CReadConfigDialog::OnInitDialog() {
    win::WinDialog::OnInitDialog();
    if (m_params.saveMode) {
        const QString caption = QString::fromStdString(ReadConfigEngine::Text(10062));
        setWindowTitle(caption);
        win::DefSetWindowText(this, caption);
    }
    // Cancel only asks the steps to stop: taken while a call waits.
    if (QWidget* cancel = GetDlgItem(win::IDCANCEL)) win::TakeWhileCallsWait(cancel);
    IReadConfigView& view = *this;
    served_ = std::make_unique<win::ServedCalls>(*calls_);
    engine_ = std::make_unique<ReadConfigEngine>(*served_, view, m_params);
    engine_->Start();
    timer_.start(period_);
    // Without an active timer no step would ever run, so the dialog reports this and closes as
    // cancelled.
    if (!timer_.isActive()) {
        Message(ReadConfigEngine::Text(10063));
        QDialog::done(win::IDCANCEL);
    }
    return TRUE;
}

void CReadConfigDialog::OnCancel() {
    if (engine_) engine_->Cancel();
    // The disabled button shows that the request was taken and keeps it from being pressed again
    // while the engine winds down.
    if (QWidget* button = GetDlgItem(win::IDCANCEL)) button->setEnabled(false);
}

void CReadConfigDialog::OnTimer() {
    if (engine_ && !engine_->Ended()) engine_->Tick();
}

void CReadConfigDialog::Message(const std::string& text) {
    tdx::MessageBox(text, CurrentLibrary().messageCaption, tdx::MB_OK | tdx::MB_ICONINFORMATION);
}

bool CReadConfigDialog::AskYesNo(const std::string& text) {
    return tdx::MessageBox(text, CurrentLibrary().messageCaption, tdx::MB_YESNO | tdx::MB_ICONQUESTION) == tdx::IDYES;
}

void CReadConfigDialog::SetProgressText(const std::string& text) {
    if (QWidget* w = GetDlgItem(IDC_PROGRESS)) win::SetWindowText(w, QString::fromStdString(text));
}

void CReadConfigDialog::End(int result) {
    timer_.stop();
    QDialog::done(result);
}

} // namespace sel
