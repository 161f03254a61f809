/*
 * Runs the program's main window: it shows the connection, the module and the file fields, and
 * opens the dialogs for scan, transfer, comparison and settings. OnInitDialog creates the polling
 * machine and its timer last, so handlers that can run earlier test machine_. Each tick lets the
 * machine take a step, and ShowView then copies its view model into the controls. Changed settings
 * in s_ go through AfterConnectionChange, which refreshes the dependent controls and restarts the
 * polling. A close asked for while a call or another window is open is remembered in closeAsked_
 * and carried out afterwards.
 */
#include <QApplication>
#include <QContextMenuEvent>
#include <QLabel>
#include <QMenu>
#include <QMetaObject>

#include <filesystem>

#include <platform/clock.h>
#include <platform/msgbox.h>
#include <platform/paths.h>
#include <platform/registry_value.h>
#include <platform/ui/blocked_close.h>
#include <platform/ui/select_language.h>

#include "download/hexfile.h"
#include "download/rules.h"
#include "download/texts.h"
#include "download/ui/dialogs.h"
#include "classlib/ui/served_calls.h"
#include "templates.h"

namespace dlui {

namespace fs = std::filesystem;
using namespace win;

// ---- steps and selection dialogs -------------------------------------------

namespace {

// The ids start at 1, because the dialog takes 0 to mean that no timer runs. The timers belong to
// their owner and may be deleted with it, so the map holds QPointer values, which turn null by
// themselves.
class TimerTicks : public TickSource {
public:
    // The owner is also the context of the connection, so the step is no longer called once the
    // owner is gone. At 500 ms the step runs about twice a second.
    int Start(QObject* owner, std::function<void()> step) override {
        auto* t = new QTimer(owner);
        t->setInterval(500);
        QObject::connect(t, &QTimer::timeout, owner, std::move(step));
        t->start();
        const int id = ++next_;
        timers_[id] = t;
        return id;
    }
    // An id that is unknown or already stopped is ignored. If the owner has deleted the timer
    // before, the pointer is null and the delete does nothing.
    void Stop(int id) override {
        auto it = timers_.find(id);
        if (it == timers_.end()) return;
        delete it->second.data();
        timers_.erase(it);
    }

private:
    int next_ = 0;
    std::map<int, QPointer<QTimer>> timers_;
};

// Null stands for the built-in timers. The pointer is not owned here, so whoever installs a source
// keeps it alive.
TickSource*& InstalledTicks() {
    static TickSource* source = nullptr;
    return source;
}

Selector*& InstalledSelector() {
    static Selector* selector = nullptr;
    return selector;
}

} // namespace

void SetTickSource(TickSource* source) { InstalledTicks() = source; }

// The source is looked up on each call, so it has to stay installed from Start to the matching
// Stop: an id given by one source means nothing to another.
TickSource& Ticks() {
    static TimerTicks timers;
    return InstalledTicks() ? *InstalledTicks() : timers;
}

void SetSelector(Selector* selector) { InstalledSelector() = selector; }

// The library's selector serves until another one is set, and again after SetSelector(nullptr).
Selector& CurrentSelector() {
    static ClientLibrarySelector library;
    return InstalledSelector() ? *InstalledSelector() : library;
}

// ---- wait objects -----------------------------------------------------------

void WindowUi::WaitText(const std::string& text) {
    // An empty text ends the wait: the status object gets StatusTextId as its end text and is then
    // destroyed. With no wait running this does nothing.
    if (text.empty()) {
        if (wait_) wait_->SetEndTextId(s_.StatusTextId);
        wait_.reset();
        return;
    }
    if (!wait_) wait_ = std::make_unique<CStatusProgress>();
    wait_->SetText(QString::fromUtf8(text.c_str()));
}

// With a current ServedCalls the sleep runs on its thread and the windows keep handling events.
// Without one the calling thread simply blocks.
void WindowUi::Pause(uint32_t ms) {
    if (ServedCalls* served = ServedCalls::Current()) served->Run([ms] { tdx::SleepMs(ms); });
    else tdx::SleepMs(ms);
}

// The bar takes its range from the call that creates it. Progress(0, 200) followed by Progress(50,
// 400) still counts against 200 as long as the same bar exists.
void WindowUi::Progress(unsigned pos, unsigned range) {
    if (!wait_) wait_ = std::make_unique<CStatusProgress>();
    if (!wait_->Bar()) wait_->CreateBar(int(range));
    wait_->SetPos(int(pos));
}

// ---- main dialog ------------------------------------------------------------

namespace {
// Set by OnInitDialog, so MainWindow() gives null before that, and null again once the dialog is
// destroyed.
QPointer<CDownloadDialog>& Main() {
    static QPointer<CDownloadDialog> main;
    return main;
}
} // namespace

CDownloadDialog* CDownloadDialog::MainWindow() { return Main().data(); }

CDownloadDialog::CDownloadDialog(dl::CDownloadApp& app, dl::Client& client, QWidget* parent)
    : WinDialog(&MainTemplate(), parent), app_(app), s_(app.s), client_(client), ui_(app.s) {
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
}

// The timer goes first, so no tick can reach a machine that is gone. The main status bar is
// withdrawn only if it is still this dialog's own, since another one may have been set in the
// meantime.
CDownloadDialog::~CDownloadDialog() {
    if (timer_) Ticks().Stop(timer_);
    machine_.reset(); // clears every information handle
    if (MainStatusBar() == statusBar_) SetMainStatusBar(nullptr);
}

// The string is made of pairs of description and pattern, separated by bars and closed by a double
// bar. Binary files are offered for model KM only, which is why the filter is built again after a
// change of connection.
QString CDownloadDialog::UserwareFilter() const {
    QString f = T(dl::T_FILTER_HEX) + "|*.hex;*.h86|" + T(dl::T_FILTER_RES) + "|*.res|";
    if (s_.IsTerminalKM) f += T(dl::T_FILTER_BIN) + "|*.bin|";
    return f + T(dl::T_FILTER_MVL) + "|*.mvl||";
}

BOOL CDownloadDialog::OnInitDialog() {
    WinDialog::OnInitDialog();
    Main() = this;
    setWindowTitle("Download - Upload");
    setWindowIcon(ProgramIcon(128));

    // 1, 2: the two file fields.
    uwFile_ = new CFileNameEdit;
    SubclassDlgItem(uwFile_, IDC_FILE_USERWARE, this);
    uwFile_->SetDefaultExtension(".HEX");
    uwFile_->SetTitle(T(dl::T_CHOOSE_FILE));
    uwFile_->SetFilter(UserwareFilter());
    fwFile_ = new CFileNameEdit;
    SubclassDlgItem(fwFile_, dl::IDC_FILE_FIRMWARE, this);
    fwFile_->SetDefaultExtension(".HEX");
    fwFile_->SetTitle(T(dl::T_CHOOSE_FIRMWARE));
    fwFile_->SetFilter(T(dl::T_FILTER_HEX) + "|*.hex;*.h86||");
    // The texts are set before the signals are connected, so filling the fields does not count as
    // a change by the user.
    uwFile_->setText(QString::fromStdString(s_.UserwareFile));
    fwFile_->setText(QString::fromStdString(s_.FirmwareFile));
    connect(uwFile_, &QLineEdit::textChanged, this, [this] { OnUserwareFileChanged(); });
    connect(fwFile_, &QLineEdit::textChanged, this, [this] { s_.FirmwareFile = fwFile_->text().toStdString(); });

    // 3: the group titles.
    for (int id : {IDC_TITLE_CONNECTION, IDC_TITLE_MODULE, IDC_TITLE_USERWARE, IDC_TITLE_FIRMWARE})
        SubclassDlgItem(new CGradientLabel, id, this);

    // 4: the module number with its spin.
    // The edit takes the up-down control that follows it as its spin partner.
    module_ = new CTEditDouble;
    module_->SubclassDlgItem(dl::IDC_MODULE, this, 0, 2, 0, 0, 63);
    spin_ = dynamic_cast<CTSpinButtonCtrl*>(module_->GetSpinPartner());
    ApplyModuleLimits();
    connect(module_, &QLineEdit::textChanged, this, [this] { OnModuleChanged(); });

    // 5: the compare menu.
    compare_ = new WinMenuButton;
    SubclassDlgItem(compare_, IDC_COMPARE, this);
    compare_->AddItem(IDM_COMPARE_FILES, QString::fromUtf8("&Vergleich zweier Hex-Dateien"));
    compare_->AddItem(dl::IDM_COMPARE_DEVICE, QString::fromUtf8("Vergleich einer Hex-Datei mit dem &Gerät"));

    // 6, 7, 8.
    statusLine_ = new CColorStatusEdit;
    SubclassDlgItem(statusLine_, IDC_STATUS_LINE, this);
    ShowFirmwareControls(!s_.IsTerminal);
    // The first character of Node is the letter and the rest is the number: "M12" shows M here and
    // 12 in the module field. An empty Node gives an empty label.
    SetWindowText(GetDlgItem(IDC_NODE_LETTER), QString::fromStdString(s_.Node.substr(0, 1)));

    // 9: the range header; without it the dialog ends at once.
    if (!ReadRangeHeader()) {
        // Ending is queued so that the initialization can return first. Neither the machine nor
        // the timer nor the status bar exists in this case.
        QMetaObject::invokeMethod(
            this, [this] { QDialog::done(IDCANCEL); }, Qt::QueuedConnection);
        return TRUE;
    }

    // 10: the items of the system menu, here the context menu.
    uint8_t language = 0;
    // The language item is offered only when this call returns false. The byte it may read is not
    // used here.
    languageOffered_ = !Registry_ReadBinary("software\\tandrix\\ScrivoraII", "Language", &language, 1);
    // Without a text for the about item the menu stays empty, the language item included, and
    // contextMenuEvent then shows nothing.
    if (!StringText(IDS_ABOUT_ITEM).isEmpty()) {
        if (languageOffered_) {
            contextMenu_.addAction(T(dl::T_LANGUAGE_MENU), this, [this] { OnCommand(IDM_LANGUAGE, 0); })
                ->setData(int(IDM_LANGUAGE));
            contextMenu_.addSeparator();
        }
        contextMenu_.addAction(StringText(IDS_ABOUT_ITEM), this, [this] { OnCommand(IDM_ABOUT, 0); })
            ->setData(int(IDM_ABOUT));
    }

    // 11: the status bar below the controls.
    statusBar_ = new CStatusBar(this);
    statusBar_->setObjectName("id100");
    statusBar_->setProperty("tdxCtrlId", int(IDC_STATUS_BAR));
    // The window grows by the height of the bar, so the bar gets its own strip and covers none of
    // the controls from the template.
    const int barHeight = statusBar_->sizeHint().height();
    // A fixed size: nothing in the dialog would grow with it.
    resize(width(), height() + barHeight);
    statusBar_->setGeometry(0, height() - barHeight, width(), barHeight);
    // The first part ends 40 pixels before the right edge and -1 lets the second run to the edge:
    // in a window 600 wide the text has 0 to 560 and the icon the rest.
    statusBar_->SetParts({width() - 40, -1});
    statusBar_->SetBorder(1, false);
    statusBar_->SetIcon(1, ProgramIcon(130), 130);
    statusBar_->SetTipText(1, T(dl::T_NO_CONNECTION_TIP));
    statusBar_->show();
    SetMainStatusBar(statusBar_);

    // 12: polling from state 5.
    machine_ = std::make_unique<dl::PollingMachine>(app_, client_, ui_);
    // Started after the machine exists, since the tick works on it. ShowView below needs both the
    // machine and the status bar.
    timer_ = Ticks().Start(this, [this] { OnTimer(); });
    ShowView();
    return TRUE;
}

void CDownloadDialog::resizeEvent(QResizeEvent* e) {
    WinDialog::resizeEvent(e);
    // A resize can arrive before OnInitDialog has made the bar.
    if (!statusBar_) return;
    const int h = statusBar_->height();
    statusBar_->setGeometry(0, height() - h, width(), h);
    statusBar_->SetParts({width() - 40, -1});
}

void CDownloadDialog::contextMenuEvent(QContextMenuEvent* e) {
    if (!contextMenu_.isEmpty()) contextMenu_.exec(e->globalPos());
}

// An id of 0 means success. For any other id the message is shown here, and the caller only has to
// end the dialog.
bool CDownloadDialog::ReadRangeHeader() {
    std::string where;
    const int id = dl::ReadRangeHeader(s_, &where);
    if (id == 0) return true;
    dl::Message(dl::RangeHeaderMessage(id, where), tdx::MB_ICONEXCLAMATION);
    return false;
}

// The ETHERNET driver and terminals other than model KM allow three digits, 0 to 999; the rest
// have two digits, 0 to 63. The range is set before the value, so the value meets the limits that
// belong to it.
void CDownloadDialog::ApplyModuleLimits() {
    const bool wide = tdx::EqualNoCase(s_.Driver, "ETHERNET") || (s_.IsTerminal && !s_.IsTerminalKM);
    module_->SetFormat(wide ? 3 : 2, 0);
    module_->SetRange(0, wide ? 999 : 63);
    // Skips the letter: "M12" gives 12, while "M" alone or an empty Node gives 0.
    const unsigned long value = s_.Node.size() > 1 ? std::strtoul(s_.Node.c_str() + 1, nullptr, 10) : 0;
    // The flag makes OnModuleChanged ignore the signal that SetPos causes; otherwise the displayed
    // value would go to the machine as a new module number.
    showingView_ = true;
    module_->SetPos(double(value));
    showingView_ = false;
}

void CDownloadDialog::ShowFirmwareControls(bool show) {
    for (int id : {int(dl::IDC_FILE_FIRMWARE), int(dl::IDC_FW_DOWNLOAD), int(IDC_FW_FILE_LABEL)}) {
        if (QWidget* w = GetDlgItem(id)) w->setVisible(show);
    }
}

void CDownloadDialog::RestartPolling() {
    if (machine_) machine_->RestartPolling();
}

void CDownloadDialog::OnTimer() {
    // A step whose call is still out is not over: this tick is skipped.
    if (!machine_ || ServedCalls::Busy() || EndIfCloseAsked()) return;
    // The state is read on both sides of the step, because a comparison can end within it. Going
    // from 70 to another state enables the dialog again, and the isEnabled() test covers leaving
    // 60 without passing 70.
    const int before = machine_->State();
    machine_->Tick();
    const int after = machine_->State();
    // A comparison with the module keeps the dialog disabled until it ends.
    if (after == 60 || after == 70) setEnabled(false);
    else if (before == 70 || !isEnabled()) setEnabled(true);
    // The view is brought up to date first, because OnUserwareDownload stays in its modal dialog
    // until that is closed.
    ShowView();
    if (machine_->TakeAutoDownloadRequest()) OnUserwareDownload();
    // The close may have been asked for during Tick, when served calls let the windows' events
    // run.
    if (closeAsked_) EndWhenFree();
}

bool CDownloadDialog::event(QEvent* e) {
    if (e->type() == tdx::ui::BlockedCloseEvent()) {
        OnCloseWhileBlocked();
        return true;
    }
    return WinDialog::event(e);
}

// Remembers the close and clears the way for it. An ordinary modal window on top is closed, a
// transfer past its registration is left to finish, and with no other window open only the queued
// attempt remains.
void CDownloadDialog::OnCloseWhileBlocked() {
    closeAsked_ = true;
    QWidget* over = QApplication::activeModalWidget();
    // A transfer past its registration runs to its end: the close is taken,
    // and the windows say at once that the program ends after it.
    if (auto* transfer = dynamic_cast<CTransferDialog*>(over); transfer && transfer->PastRegistration()) {
        transfer->ShowCloseTaken(dl::T_ENDS_AFTER_TRANSFER);
        // The plain title is saved once, so a second close during the same transfer does not
        // append the text twice.
        if (title_.isEmpty()) title_ = windowTitle();
        setWindowTitle(title_ + QStringLiteral(" - ") + T(dl::T_ENDS_AFTER_TRANSFER));
    } else if (over && over != this) {
        over->close();
    }
    EndWhenFree();
}

// Returns true only when it has sent the cancel command. While a call is out or another modal
// window is open it declines and closeAsked_ stays set, so the next tick tries again. A hidden
// dialog is left alone, which makes a repeat that is still queued after the end harmless.
bool CDownloadDialog::EndIfCloseAsked() {
    if (!closeAsked_ || !isVisible()) return false;
    const QWidget* over = QApplication::activeModalWidget();
    if (ServedCalls::Busy() || (over && over != this)) return false;
    OnCommand(IDCANCEL, 0);
    return true;
}

// The attempt comes from the event queue, because the caller may still be inside a command or a
// tick that has to return first.
void CDownloadDialog::EndWhenFree() {
    QMetaObject::invokeMethod(
        this, [this] { EndIfCloseAsked(); }, Qt::QueuedConnection);
}

void CDownloadDialog::ShowView() {
    const dl::ViewModel& v = machine_->View();
    auto text = [&](int id, const std::string& t) { SetWindowText(GetDlgItem(id), QString::fromUtf8(t.c_str())); };
    text(IDC_CONNECTION, s_.Driver + ", " + s_.Slot + ", " + s_.DriverParameter);
    text(IDC_FW_VERSION, v.firmwareVersion);
    text(IDC_FW_DERIVATIVE, v.derivative);
    text(IDC_SERIAL, v.serial);
    text(IDC_UW_DATE, v.userwareDate);
    text(IDC_UW_LABEL, v.userwareLabel);
    text(IDC_UW_TIME, v.userwareTime);
    for (int id : {int(dl::IDC_DOWNLOAD), int(dl::IDC_MODULE), int(dl::IDC_MODULE_SPIN), int(dl::IDC_UPLOAD),
                   int(dl::IDC_FW_DOWNLOAD), int(dl::IDC_HISTORY), int(dl::IDC_SCAN), int(dl::IDC_FILE_FIRMWARE)}) {
        if (QWidget* w = GetDlgItem(id)) w->setEnabled(v.Enabled(id));
    }
    // Upload for a terminal only for model KM.
    if (s_.IsTerminal && !s_.IsTerminalKM) {
        // This has to follow the loop above, which may just have enabled the button from the view
        // model.
        if (QWidget* w = GetDlgItem(dl::IDC_UPLOAD)) w->setEnabled(false);
    }
    // Ids from 10000 up belong to the coloured status line. Smaller ones clear that line and go to
    // the status bar, but only while no wait is running; 0 leaves the last text in the bar.
    if (v.statusTextId >= 10000) {
        statusLine_->setText(T(v.statusTextId));
        statusLine_->SetColor(v.statusColor);
    } else {
        statusLine_->clear();
        statusLine_->SetColor(0);
        if (v.statusTextId && !ui_.Waiting()) statusBar_->SetText(0, StringText(v.statusTextId));
    }
    // ShowView runs on every tick, so the icon is set only when it really changes.
    if (statusBar_->IconId(1) != v.icon) statusBar_->SetIcon(1, ProgramIcon(v.icon), v.icon);
    statusBar_->SetTipText(1, T(v.toolTipId));
}

// Called for the compare button itself, so the entry follows the current state. The comparison of
// two files needs no device and is left as it is.
void CDownloadDialog::UpdateCompareMenu() {
    for (QAction* a : compare_->Menu()->actions()) {
        if (a->data().toInt() == dl::IDM_COMPARE_DEVICE)
            a->setEnabled(machine_->View().Enabled(dl::IDM_COMPARE_DEVICE));
    }
}

BOOL CDownloadDialog::OnCommand(WPARAM wParam, LPARAM lParam) {
    // A close taken while the command's windows ran ends the dialog after them.
    struct AfterCommand {
        // The destructor runs on every return below, after the command's modal windows have
        // closed. For IDCANCEL the pointer is null, since that command is itself the way out and
        // must not queue another one.
        CDownloadDialog* d;
        ~AfterCommand() {
            if (d && d->closeAsked_) d->EndWhenFree();
        }
    } after{wParam == WPARAM(IDCANCEL) ? nullptr : this};
    switch (int(wParam)) {
    case IDC_CHANGE_CONNECTION: OnChangeConnection(); return TRUE;
    case IDC_CHANGE_DEVICE: OnChangeDevice(); return TRUE;
    case dl::IDC_SCAN: OnScan(); return TRUE;
    case dl::IDC_DOWNLOAD: OnUserwareDownload(); return TRUE;
    case dl::IDC_UPLOAD: OnUpload(); return TRUE;
    case dl::IDC_FW_DOWNLOAD: OnFirmwareDownload(); return TRUE;
    case dl::IDC_HISTORY: OnHistory(); return TRUE;
    case IDC_COMPARE: UpdateCompareMenu(); return TRUE;
    case IDM_COMPARE_FILES: OnCompareFiles(); return TRUE;
    case dl::IDM_COMPARE_DEVICE: OnCompareDevice(); return TRUE;
    case IDM_ABOUT: OnAbout(); return TRUE;
    case IDM_LANGUAGE: OnLanguage(); return TRUE;
    // IDCANCEL also ends up here and is handled by the base class.
    default: return WinDialog::OnCommand(wParam, lParam);
    }
}

// The timer stops before the handles are cleared, so no later tick can use the machine again.
// Setting timer_ to 0 keeps the destructor from stopping it a second time.
void CDownloadDialog::OnCancel() {
    if (timer_) Ticks().Stop(timer_);
    timer_ = 0;
    if (machine_) machine_->ClearHandles();
    WinDialog::OnCancel();
}

void CDownloadDialog::OnModuleChanged() {
    if (showingView_ || !machine_) return;
    // The value as the program reads it ("." for the user's separator); an empty field is 0.
    const double v = module_->GetValue();
    double lo = 0, hi = 0;
    module_->GetRange(&lo, &hi);
    // Written as a negation so that a value that is not a number is refused too. With a limit of
    // 63, typing 75 passes on 7 at the first digit and then ignores 75, so the machine stays at 7.
    if (!(v >= lo && v <= hi)) return; // out of range until the edit is left
    machine_->ChangeModuleNumber((unsigned long)v);
}

// Once the machine exists, the path goes through it and not directly into the settings, and the
// view is redrawn because it may depend on the file.
void CDownloadDialog::OnUserwareFileChanged() {
    if (machine_) machine_->SetUserwareFile(uwFile_->text().toStdString());
    else s_.UserwareFile = uwFile_->text().toStdString();
    if (machine_) ShowView();
}

void CDownloadDialog::AfterConnectionChange(bool networkStarted) {
    ShowFirmwareControls(!s_.IsTerminal);
    uwFile_->SetFilter(UserwareFilter());
    ApplyModuleLimits();
    SetWindowText(GetDlgItem(IDC_NODE_LETTER), QString::fromStdString(s_.Node.substr(0, 1)));
    // The range header is read again for the changed settings. As at the start, the dialog cannot
    // go on without it.
    if (!ReadRangeHeader()) return QDialog::done(IDCANCEL);
    // The polling starts the network again, also after a change that failed.
    if (!networkStarted && machine_) machine_->ConnectionFailed();
    RestartPolling();
    ShowView();
    // Comes after ShowView, which may write to the same part of the status bar.
    if (!networkStarted && statusBar_) statusBar_->SetText(0, StringText(IDS_NOT_CONNECTED));
}

void CDownloadDialog::OnChangeConnection() {
    CSettingsDialog dlg(CSettingsDialog::Network, app_, this);
    if (dlg.DoModal() != IDOK) return;
    const bool started = client_.SetDriverParameter(s_.Driver.c_str(), s_.Slot.c_str(), s_.DriverParameter.c_str());
    // A failed start is reported, but the change is still carried through, so the controls match
    // the settings and the polling can try again.
    if (!started) dl::Message(dl::Text(dl::T_NETWORK_FAILED), tdx::MB_ICONINFORMATION);
    AfterConnectionChange(started);
}

void CDownloadDialog::OnChangeDevice() {
    CSettingsDialog dlg(CSettingsDialog::Device, app_, this);
    if (dlg.DoModal() != IDOK) return;
    AfterConnectionChange();
}

void CDownloadDialog::OnScan() {
    const std::string file = dl::ScanResultPath();
    std::error_code ec;
    // An old result is removed first, so that a file found afterwards comes from this scan.
    fs::remove(file, ec);
    CAutoScanDialog scan(app_, client_, file, this);
    // A scan that was cancelled still leads to the choice if it left a result file. A close asked
    // for during the scan skips the choice.
    if ((scan.DoModal() != IDOK && !fs::exists(file, ec)) || closeAsked_) return;
    CScanResultDialog choice(file, this);
    if (choice.DoModal() != IDOK) return;
    dl::ApplyScanChoice(s_, choice.Choice());
    AfterConnectionChange();
}

void CDownloadDialog::OnUserwareDownload() {
    CUserwareDownloadDialog dlg(app_, client_, this);
    if (dlg.DoModal() == IDOK) machine_->RefreshAfterTransfer();
    showingView_ = true;
    // The transfer dialog may have left another file in the settings, so the field is filled from
    // there, also after a cancel.
    uwFile_->setText(QString::fromStdString(s_.UserwareFile));
    showingView_ = false;
    // The automatic download happens once: the flag is cleared and the program ends, whether or
    // not the transfer succeeded. The cancel is queued because this may have been called from
    // OnTimer, which must finish first.
    if (s_.AutoDownload) {
        s_.AutoDownload = false;
        QMetaObject::invokeMethod(
            this, [this] { OnCommand(IDCANCEL, 0); }, Qt::QueuedConnection);
    }
}

void CDownloadDialog::OnFirmwareDownload() {
    CFirmwareDownloadDialog dlg(app_, client_, machine_->View().derivative, this);
    if (dlg.DoModal() == IDOK) machine_->RefreshAfterTransfer();
}

// Three cases: a module uploads its userware, a terminal of model KM its resources, and other
// terminals get only a message.
void CDownloadDialog::OnUpload() {
    if (!s_.IsTerminal) {
        CUserwareUploadDialog dlg(app_, client_, this);
        const int r = dlg.DoModal();
        std::error_code ec;
        // Success is reported only if the file really exists as well; the error code overload
        // keeps a failing check from throwing.
        if (r == IDOK && dlg.Job() && fs::exists(dlg.Job()->Request().file, ec))
            dl::Message(dl::Text(dl::T_UPLOAD_OK), tdx::MB_ICONINFORMATION);
    } else if (s_.IsTerminalKM) {
        CResourceUploadDialog dlg(app_, client_, this);
        dlg.DoModal();
    } else {
        dl::Message(dl::Text(dl::T_UPLOAD_NOT_POSSIBLE), tdx::MB_ICONINFORMATION);
    }
}

void CDownloadDialog::OnHistory() {
    CHistoryDialog dlg(app_, client_, this);
    dlg.DoModal();
}

namespace {
// The edit is never shown. It serves to build the browse request with the same rules as the file
// fields of the dialog. The callers take an empty result as a cancel.
QString OpenFile(QWidget* owner, const QString& title, const QString& folder, const QString& preset) {
    CFileNameEdit probe;
    probe.SetTitle(title);
    probe.SetFilter(T(dl::T_FILTER_HEX) + "|*.hex;*.h86||");
    probe.SetDefaultExtension(".HEX");
    probe.SetInitialFolder(folder);
    probe.setText(preset);
    BrowseRequest r = probe.MakeRequest();
    return RunBrowse(owner, r);
}
} // namespace

void CDownloadDialog::OnCompareFiles() {
    const QString folder = QString::fromStdString(s_.ProgramFolder);
    const QString first = OpenFile(this, T(dl::T_CHOOSE_FIRST), folder, {});
    if (first.isEmpty()) return;
    const QString second = OpenFile(this, T(dl::T_CHOOSE_SECOND), folder, {});
    if (second.isEmpty()) return;
    switch (dl::CompareTextFiles(first.toStdString(), second.toStdString())) {
    case dl::CompareResult::FirstNotOpened:
        dl::Message(dl::Text(dl::T_FIRST_NOT_OPENED), tdx::MB_ICONINFORMATION);
        break;
    case dl::CompareResult::SecondNotOpened:
        dl::Message(dl::Text(dl::T_SECOND_NOT_OPENED), tdx::MB_ICONINFORMATION);
        break;
    case dl::CompareResult::Identical: dl::Message(dl::Text(dl::T_FILES_EQUAL), tdx::MB_ICONINFORMATION); break;
    case dl::CompareResult::Different: dl::Message(dl::Text(dl::T_FILES_DIFFER), tdx::MB_ICONINFORMATION); break;
    }
}

void CDownloadDialog::OnCompareDevice() {
    const QString preset = QString::fromStdString(s_.UserwareFile);
    const QString file = OpenFile(this, T(dl::T_CHOOSE_FILE_COMPARE), QString::fromStdString(s_.ProgramFolder), preset);
    if (file.isEmpty()) return;
    // This only starts the comparison; the ticks carry it on, and OnTimer disables the dialog
    // meanwhile.
    machine_->StartCompare(file.toStdString());
}

void CDownloadDialog::OnAbout() {
    CAboutDialog dlg(this);
    dlg.DoModal();
}

void CDownloadDialog::OnLanguage() {
    int number = s_.LanguageNumber;
    if (!tdx::ui::SelectLanguage(this, &number)) return;
    app_.ChangeLanguage(number);
    // A result of its own lets the caller tell this end from a cancel. The timer and the handles
    // are left to the destructor.
    QDialog::done(kLanguageChanged);
}

} // namespace dlui
