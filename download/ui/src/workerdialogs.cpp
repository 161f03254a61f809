// The worker dialogs of the transfers, the history, the scan and the choice
// of a device, the settings dialogs, the about box and the help.
#include <QCheckBox>
#include <QDateTime>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QStyle>
#include <QTextDocument>
#include <QToolTip>
#include <QMetaObject>
#include <QPainter>
#include <QResizeEvent>

#include <pwd.h>
#include <unistd.h>

#include <filesystem>

#include <driverx/files/history.h>
#include <platform/lang.h>
#include <platform/msgbox.h>
#include <platform/paths.h>
#include <platform/ui/select_language.h>
#include <tellmar/tellmar.h>

#include "download/rules.h"
#include "download/texts.h"
#include "download/ui/dialogs.h"
#include "classlib/ui/served_calls.h"
#include "download/version_info.h"
#include "templates.h"

namespace dlui {

namespace fs = std::filesystem;
using namespace win;

namespace {

// Runs `f` from the event loop, after the handler that asked for it has returned. The handlers
// below use it to end a dialog from within its own OnInitDialog. With `w` as the context, the call
// is dropped if `w` is destroyed first.
void Later(QWidget* w, std::function<void()> f) { QMetaObject::invokeMethod(w, std::move(f), Qt::QueuedConnection); }

// A house edit limited to the history's text length.
CTEdit* HistoryEdit(int id, QWidget* parent, const std::string& text) {
    auto* e = new CTEdit;
    e->SubclassDlgItem(UINT(id), parent);
    e->setMaxLength(int(dl::kHistoryTextMax));
    // Both limits count the UTF-16 units of the QString, not the bytes of the UTF-8 text, so an
    // accented letter of two bytes takes one place. A longer preset text loses its end here
    // without a tooltip.
    e->setText(QString::fromUtf8(text.c_str()).left(int(dl::kHistoryTextMax)));
    // The module keeps 19 characters: a character typed or pasted past them says so.
    QObject::connect(e, &QLineEdit::inputRejected, e, [e] {
        QToolTip::showText(e->mapToGlobal(QPoint(0, e->height())),
                           QString::asprintf(dl::Text(dl::T_HISTORY_TEXT_FULL), int(dl::kHistoryTextMax)), e);
    });
    return e;
}

// Asks the user database for the real user id first and falls back to the USER variable. With
// neither, the result is empty and the name field starts blank. The name is copied into the
// returned string because getpwuid may reuse its buffer.
std::string LoginName() {
    if (const passwd* pw = getpwuid(getuid())) return pw->pw_name;
    const char* u = std::getenv("USER");
    return u ? u : "";
}

} // namespace

// ---- common worker ----------------------------------------------------------

CTransferDialog::CTransferDialog(const DialogTemplate* tmpl, dl::CDownloadApp& app, dl::Client& client, QWidget* parent)
    : WinDialog(tmpl, parent), app_(app), client_(client), ui_(app.s) {
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
}

// The tick's callback holds `this`, so a tick still running must stop before the object goes. A
// `timer_` of 0 means that none is running.
CTransferDialog::~CTransferDialog() {
    if (timer_) Ticks().Stop(timer_);
}

BOOL CTransferDialog::OnInitDialog() {
    WinDialog::OnInitDialog();
    // Abbrechen only asks the transfer to stop: taken while a call is out.
    if (QWidget* cancel = GetDlgItem(IDCANCEL)) TakeWhileCallsWait(cancel);
    return TRUE;
}

// Creates the job and starts it, with three outcomes. If it runs, the inputs are locked, the ticks
// begin and the result is true. If Start refuses but the job has not finished, the job is dropped
// and the dialog stays open for another try. If the job has already finished, or no timer is to be
// had, the dialog ends as cancelled. Callers tell the two kinds of false apart by isVisible().
bool CTransferDialog::StartJob(dl::TransferRequest request) {
    job_ = std::make_unique<dl::TransferJob>(app_, client_, ui_, std::move(request));
    if (!job_->Start()) {
        // Read before the reset, which destroys the job. Without the reset the `job_` test in OnOK
        // would block every further try.
        const bool ended = job_->Finished();
        job_.reset();
        if (ended) QDialog::done(IDCANCEL);
        return false;
    }
    DisableInputs();
    timer_ = Ticks().Start(this, [this] { OnTimer(); });
    // The job advances by ticks alone, so without a timer it would stand still with its inputs
    // locked; the dialog ends instead.
    if (!timer_) {
        dl::Message(dl::Text(dl::T_TIMER_FAILED), tdx::MB_ICONINFORMATION);
        job_.reset();
        QDialog::done(IDCANCEL);
        return false;
    }
    return true;
}

// Advances the job by one step per tick and ends the dialog with the job's result once it has
// finished.
void CTransferDialog::OnTimer() {
    if (!job_) return;
    if (ServedCalls::Busy()) {
        // A call is out (this step's, or another window's): the step runs once
        // it is back, as a timer's message waits for a busy thread.
        if (!deferred_) {
            // One retry at most is pending, however many ticks arrive during the call. The retry
            // comes back through OnTimer, so it waits again if a call is still out.
            deferred_ = true;
            QTimer::singleShot(kDeferMs, this, [this] {
                deferred_ = false;
                // The transfer may have ended while the retry was waiting. `job_` is still set
                // then, and without this test a finished job would be stepped and the dialog ended
                // a second time.
                if (timer_) OnTimer();
            });
        }
        return;
    }
    job_->Tick();
    // From the registration on, the transfer can no longer be cancelled.
    if (job_->State() >= 20 || job_->State() == 30 || job_->Finished()) {
        if (QWidget* c = GetDlgItem(IDCANCEL)) c->setEnabled(false);
    }
    if (job_->Finished()) {
        // Stopped and cleared before the dialog ends: no further tick reaches the finished job,
        // the destructor has nothing left to stop, and PastRegistration() turns false.
        Ticks().Stop(timer_);
        timer_ = 0;
        QDialog::done(job_->Result());
    }
}

// With a transfer running, this passes the wish on to the job and leaves the dialog open; OnTimer
// closes it when the job reports its end. From state 20 on, the title also tells the user that the
// window closes after the transfer. With no transfer running, the dialog is cancelled in the usual
// way.
void CTransferDialog::OnCancel() {
    if (timer_ && job_) {
        if (PastRegistration()) ShowCloseTaken(dl::T_CLOSES_AFTER_TRANSFER);
        job_->Cancel();
        return;
    }
    WinDialog::OnCancel();
}

// True from state 20 until the job has finished; false before a start and after the end.
bool CTransferDialog::PastRegistration() const { return timer_ && job_ && !job_->Finished() && job_->State() >= 20; }

void CTransferDialog::ShowCloseTaken(int text) {
    // The plain title is kept from the first call and each notice is added to that copy, so a
    // second notice replaces the first instead of following it.
    if (title_.isEmpty()) title_ = windowTitle();
    if (shownText_ == dl::T_ENDS_AFTER_TRANSFER) return; // the program's end says more
    shownText_ = text;
    setWindowTitle(title_ + QStringLiteral(" - ") + T(text));
}

// ---- userware download ------------------------------------------------------

CUserwareDownloadDialog::CUserwareDownloadDialog(dl::CDownloadApp& app, dl::Client& client, QWidget* parent)
    : CTransferDialog(&UserwareDownloadTemplate(app.s.IsTerminalKM && app.s.IsImageFileWithoutHistory()), app, client,
                      parent) {}

BOOL CUserwareDownloadDialog::OnInitDialog() {
    CTransferDialog::OnInitDialog();
    const dl::DownloadState& s = app_.s;
    // One reading of the clock serves the packed date, the packed time and the text shown, so they
    // can't differ at a change of second or day. OnOK sends these values: the history gets the
    // moment the dialog opened, not the one at which OK was pressed.
    const QDateTime now = QDateTime::currentDateTime();
    date_ = drvx::files::PackHistoryDate(unsigned(now.date().year()), unsigned(now.date().month()),
                                         unsigned(now.date().day()));
    time_ = drvx::files::PackHistoryTime(unsigned(now.time().hour()), unsigned(now.time().minute()),
                                         unsigned(now.time().second()));
    SetWindowText(GetDlgItem(IDC_DL_DATE), QLocale().toString(now, QLocale::ShortFormat));
    // A name already in the state goes before the login name; both are cut to the history's
    // length.
    HistoryEdit(IDC_DL_USER, this, s.UserName.empty() ? LoginName() : s.UserName);
    HistoryEdit(IDC_DL_COMMENT, this, s.Comment);
    file_ = new CFileNameEdit;
    SubclassDlgItem(file_, IDC_DL_FILE, this);
    file_->SetDefaultExtension(".HEX");
    file_->SetTitle(T(dl::T_CHOOSE_FILE));
    if (CDownloadDialog* main = CDownloadDialog::MainWindow()) file_->SetFilter(main->UserwareFilter());
    file_->setText(QString::fromUtf8(s.UserwareFile.c_str()));
    // An automatic download takes the same path as a press of OK, with the same checks. It is
    // queued so that the dialog has finished its initialisation before the job starts.
    if (s.AutoDownload) Later(this, [this] { OnOK(); });
    return TRUE;
}

void CUserwareDownloadDialog::OnOK() {
    // A second OK, while a job exists, must not replace the running transfer.
    if (job_) return;
    dl::TransferRequest r;
    r.kind = dl::TransferKind::UserwareDownload;
    r.userName = GetWindowText(GetDlgItem(IDC_DL_USER)).toStdString();
    r.comment = GetWindowText(GetDlgItem(IDC_DL_COMMENT)).toStdString();
    r.file = file_->text().toStdString();
    r.historyDate = date_;
    r.historyTime = time_;
    // Noted now because the request is moved away in the next statement and its name can't be
    // relied on afterwards.
    const bool nameMissing = r.userName.empty();
    // A false result with the dialog still visible means that the user can correct the input, so
    // the focus goes to the empty name field or else to the file. If StartJob has ended the
    // dialog, there is nothing to focus.
    if (!StartJob(std::move(r)) && isVisible()) {
        QWidget* field = nameMissing ? GetDlgItem(IDC_DL_USER) : static_cast<QWidget*>(file_);
        field->setFocus();
    }
}

void CUserwareDownloadDialog::DisableInputs() {
    // Cancel is left out on purpose of the locking: it has to stay usable until OnTimer disables
    // it at state 20.
    for (int id : {int(IDOK), int(IDC_DL_USER), int(IDC_DL_COMMENT), int(IDC_DL_FILE)})
        if (QWidget* w = GetDlgItem(id)) w->setEnabled(false);
}

// ---- firmware download ------------------------------------------------------

CFirmwareDownloadDialog::CFirmwareDownloadDialog(dl::CDownloadApp& app, dl::Client& client,
                                                 const std::string& derivative, QWidget* parent)
    : CTransferDialog(&FirmwareDownloadTemplate(), app, client, parent), derivative_(derivative) {}

BOOL CFirmwareDownloadDialog::OnInitDialog() {
    CTransferDialog::OnInitDialog();
    file_ = new CFileNameEdit;
    SubclassDlgItem(file_, IDC_DL_FILE, this);
    file_->SetDefaultExtension(".HEX");
    file_->SetTitle(T(dl::T_CHOOSE_FIRMWARE));
    // Filter strings are pairs of a text and its patterns, parted by a bar; semicolons part the
    // patterns and a double bar ends the list.
    file_->SetFilter(T(dl::T_FILTER_HEX) + "|*.hex;*.h86||");
    // The folder offered depends on the derivative given to the constructor, while the preset file
    // comes from the program's state.
    file_->SetInitialFolder(QString::fromUtf8(dl::FirmwareStartFolder(app_.s, derivative_).c_str()));
    file_->setText(QString::fromUtf8(app_.s.FirmwareFile.c_str()));
    return TRUE;
}

void CFirmwareDownloadDialog::OnOK() {
    if (job_) return;
    dl::TransferRequest r;
    r.kind = dl::TransferKind::FirmwareDownload;
    r.file = file_->text().toStdString();
    // The file is the one input here, so a refused start leads back to it.
    if (!StartJob(std::move(r)) && isVisible()) file_->setFocus();
}

void CFirmwareDownloadDialog::DisableInputs() {
    GetDlgItem(IDOK)->setEnabled(false);
    file_->setEnabled(false);
}

// ---- userware upload --------------------------------------------------------

CUserwareUploadDialog::CUserwareUploadDialog(dl::CDownloadApp& app, dl::Client& client, QWidget* parent)
    : CTransferDialog(&UserwareUploadTemplate(), app, client, parent) {}

BOOL CUserwareUploadDialog::OnInitDialog() {
    CTransferDialog::OnInitDialog();
    file_ = new CFileNameEdit;
    SubclassDlgItem(file_, IDC_DL_FILE, this);
    // The file is written by the transfer, so the field browses for a name to save under. It
    // starts empty, and browsing begins in the program folder.
    file_->SetSaveMode(true);
    file_->SetDefaultExtension(".HEX");
    file_->SetTitle(T(dl::T_CHOOSE_UPLOAD_FILE));
    file_->SetFilter(T(dl::T_FILTER_HEX) + "|*.hex;*.h86||");
    file_->SetInitialFolder(QString::fromUtf8(app_.s.ProgramFolder.c_str()));
    return TRUE;
}

void CUserwareUploadDialog::OnOK() {
    if (job_) return;
    dl::TransferRequest r;
    r.kind = dl::TransferKind::UserwareUpload;
    r.file = file_->text().toStdString();
    if (!StartJob(std::move(r)) && isVisible()) file_->setFocus();
}

void CUserwareUploadDialog::DisableInputs() {
    GetDlgItem(IDOK)->setEnabled(false);
    file_->setEnabled(false);
}

// ---- IEC and resource upload ------------------------------------------------

namespace {
// Holds the one runner shared by all resource upload dialogs, created empty on first use. It is
// returned by reference so that SetSaveAsRunner can assign to it.
CResourceUploadDialog::SaveAsRunner& SaveAs() {
    static CResourceUploadDialog::SaveAsRunner runner;
    return runner;
}
} // namespace

// Replaces the file choice of OnOK with `runner`, for dialogs already open as well. An empty
// runner brings back RunBrowse.
void CResourceUploadDialog::SetSaveAsRunner(SaveAsRunner runner) { SaveAs() = std::move(runner); }

CResourceUploadDialog::CResourceUploadDialog(dl::CDownloadApp& app, dl::Client& client, QWidget* parent)
    : CTransferDialog(&ResourceUploadTemplate(), app, client, parent) {}

BOOL CResourceUploadDialog::OnInitDialog() {
    CTransferDialog::OnInitDialog();
    const dl::DownloadState& s = app_.s;
    // A length of 0 means that the device has nothing to upload in this area, so its box can't be
    // chosen.
    GetDlgItem(IDC_AREA_IEC_CODE)->setEnabled(s.IecCodeLength != 0);
    GetDlgItem(IDC_AREA_IEC_DATA)->setEnabled(s.IecDataLength != 0);
    GetDlgItem(IDC_AREA_RESOURCE)->setEnabled(s.ResourceLength != 0);
    return TRUE;
}

// Asks for a file name for each chosen area in turn, then uploads those that got one in a single
// job.
void CResourceUploadDialog::OnOK() {
    if (job_) return;
    struct Area {
        int id;
        const char* name;
        const char* ext;
        int title, filter;
        const char* patterns;
    } const areas[3] = {
        {IDC_AREA_IEC_CODE, "iec_code.bin", ".BIN", dl::T_SAVE_IEC_CODE, dl::T_FILTER_BINARY, "|*.bin||"},
        {IDC_AREA_IEC_DATA, "iec_data.bin", ".BIN", dl::T_SAVE_IEC_DATA, dl::T_FILTER_BINARY, "|*.bin||"},
        {IDC_AREA_RESOURCE, "resource.res", ".RES", dl::T_SAVE_RESOURCE, dl::T_FILTER_RESOURCE_SAVE, "|*.res;*.bin||"},
    };
    dl::TransferRequest r;
    r.kind = dl::TransferKind::AreaUpload;
    // The index serves both the table above and the arrays of the request, so the table's order is
    // fixed: 0 is the IEC code, 1 the IEC data, 2 the resource.
    for (size_t i = 0; i < 3; ++i) {
        auto* box = static_cast<QCheckBox*>(GetDlgItem(areas[i].id));
        // A box can be checked and disabled at once, so both are tested; otherwise an area of
        // length 0 could get into the request.
        if (!box->isChecked() || !box->isEnabled()) continue;
        BrowseRequest b;
        b.save = true;
        b.title = T(areas[i].title);
        b.filter = T(areas[i].filter) + areas[i].patterns;
        b.defaultExtension = areas[i].ext;
        b.folder = QString::fromUtf8(app_.s.ProgramFolder.c_str());
        b.presetFile = areas[i].name;
        const QString file = SaveAs() ? SaveAs()(this, b) : RunBrowse(this, b);
        // No name leaves out this area only. The box is cleared to show that, and the remaining
        // areas are still asked for.
        if (file.isEmpty()) {
            box->setChecked(false);
            continue;
        }
        r.areas[i] = true;
        r.areaFiles[i] = file.toStdString();
    }
    // With no area left there is nothing to transfer, and the dialog ends as cancelled without a
    // job.
    if (!r.areas[0] && !r.areas[1] && !r.areas[2]) return QDialog::done(IDCANCEL);
    StartJob(std::move(r));
}

// ---- history ----------------------------------------------------------------

CHistoryDialog::CHistoryDialog(dl::CDownloadApp& app, dl::Client& client, QWidget* parent)
    : WinDialog(&HistoryTemplate(), parent), app_(app), client_(client) {
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
}

BOOL CHistoryDialog::OnInitDialog() {
    WinDialog::OnInitDialog();
    list_ = static_cast<WinListCtrl*>(GetDlgItem(IDC_HISTORY_LIST));
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->header()->setStretchLastSection(false);
    // A column is at least as wide as its heading in the font shown.
    const auto column = [this](int n, const QString& heading, int width) {
        // The 16 pixels are room around the heading. In a column of 120, a heading of 110 pixels
        // gives 126, while one of 90 leaves it at 120.
        list_->InsertColumn(n, heading,
                            std::max(width, list_->header()->fontMetrics().horizontalAdvance(heading) + 16));
    };
    column(0, T(dl::T_DATE_TIME), 120);
    column(1, T(dl::T_USER_NAME), 80);
    column(2, T(dl::T_COMMENT), 180);
    WindowUi ui(app_.s);
    // The history is read here in one go, without a job or ticks, and lands in the program's
    // state, from which the rows below are filled.
    if (!dl::ReadDeviceHistory(app_, client_, ui)) {
        dl::Message(dl::Text(dl::T_HISTORY_READ_FAILED), tdx::MB_ICONEXCLAMATION);
        Later(this, [this] { QDialog::done(IDCANCEL); });
        return TRUE;
    }
    const dl::DownloadState& s = app_.s;
    int row = 0;
    for (size_t i = 0; i < 8; ++i) {
        // The date holds the year in its low 16 bits, then the month and the day in a byte each;
        // the time holds hour, minute and second from the lowest byte up. So 0x0F0307E8 is 15
        // March 2024 and 0x001E0A09 is 09:10:30.
        const uint32_t d = s.HistoryDate[i], t = s.HistoryTime[i];
        const QDate date(int(d & 0xFFFF), int((d >> 16) & 0xFF), int(d >> 24));
        const QTime time(int(t & 0xFF), int((t >> 8) & 0xFF), int((t >> 16) & 0xFF));
        // A slot without a real date and time, such as one of all zeros, is passed over. `row`
        // counts apart from `i`, so the list has no gaps.
        if (!date.isValid() || !time.isValid()) continue;
        list_->InsertItem(row, QLocale().toString(QDateTime(date, time), QLocale::ShortFormat));
        list_->SetItemText(row, 1, QString::fromUtf8(s.HistoryUser[i].c_str()));
        list_->SetItemText(row, 2, QString::fromUtf8(s.HistoryComment[i].c_str()));
        ++row;
    }
    return TRUE;
}

// ---- scan -------------------------------------------------------------------

namespace {

// The scan's animation, drawn in code: a beam sweeping over three modules.
class ScanAnimation : public QWidget {
public:
    ScanAnimation() {
        timer_.setInterval(120);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] {
            // 24 frames of 120 ms make one sweep there and back in 2.88 seconds.
            frame_ = (frame_ + 1) % 24;
            update();
        });
        timer_.start();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const QRect r = rect().adjusted(1, 1, -1, -1);
        for (int i = 0; i < 3; ++i) {
            // The modules are 20 pixels wide and spread so that 10 pixels stay free on either
            // side: at a width of 240 they begin at 10, 110 and 210, and the last ends at 230.
            const QRect m(r.left() + 10 + i * (r.width() - 40) / 2, r.top() + 3, 20, r.height() - 6);
            p.setPen(palette().color(QPalette::Dark));
            p.setBrush(QColor(0x2e, 0x7d, 0x32));
            p.drawRect(m);
        }
        // Frames 0 to 12 move the beam to the right and 13 to 23 bring it back. Frame 18 counts as
        // 24 - 18 = 6 and stands in the middle, as frame 6 does.
        const int x = r.left() + (r.width() * (frame_ < 12 ? frame_ : 24 - frame_)) / 12;
        p.fillRect(QRect(x, r.top(), 3, r.height()), QColor(0xff, 0xd6, 0x00));
    }

private:
    QTimer timer_;
    int frame_ = 0;
};

} // namespace

CAutoScanDialog::CAutoScanDialog(dl::CDownloadApp& app, dl::Client& client, std::string resultFile, QWidget* parent)
    : WinDialog(&AutoScanTemplate(), parent), app_(app), client_(client), ui_(app.s) {
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    // Made in the constructor, so OnTimer and End can use the job without a test for null.
    job_ = std::make_unique<dl::ScanJob>(app_, client_, ui_, std::move(resultFile));
}

CAutoScanDialog::~CAutoScanDialog() {
    if (timer_) Ticks().Stop(timer_);
}

BOOL CAutoScanDialog::OnInitDialog() {
    WinDialog::OnInitDialog();
    SubclassDlgItem(new ScanAnimation, IDC_SCAN_ANIMATION, this);
    if (QWidget* cancel = GetDlgItem(IDCANCEL)) TakeWhileCallsWait(cancel);
    timer_ = Ticks().Start(this, [this] { OnTimer(); });
    if (!timer_) {
        dl::Message(dl::Text(dl::T_TIMER_FAILED), tdx::MB_ICONINFORMATION);
        // The dialog is still initialising here, so its end is queued; until then it stays without
        // ticks.
        Later(this, [this] { QDialog::done(IDCANCEL); });
    }
    return TRUE;
}

void CAutoScanDialog::OnTimer() {
    // Nothing needs to be caught up here as in the transfers: the timer goes on and a later tick
    // takes the step.
    if (ServedCalls::Busy()) return; // a step whose call is out is not over
    job_->Tick();
    if (!job_->LastText().empty())
        SetWindowText(GetDlgItem(IDC_SCAN_TEXT), QString::fromUtf8(job_->LastText().c_str()));
    // Comes after the text is set, so the job's last message reaches the window before it ends.
    if (job_->Finished()) End(job_->Result());
}

void CAutoScanDialog::OnCancel() { End(IDCANCEL); }

// The common way out for a finished scan and for Cancel. The timer goes first so that no tick
// steps a job that is being cancelled, and its 0 keeps the destructor from stopping it again.
void CAutoScanDialog::End(int r) {
    if (timer_) Ticks().Stop(timer_);
    timer_ = 0;
    job_->Cancel(); // every end stops the scan
    QDialog::done(r);
}

// ---- device choice ----------------------------------------------------------

CScanResultDialog::CScanResultDialog(std::string resultFile, QWidget* parent)
    : WinDialog(&ScanResultTemplate(), parent), file_(std::move(resultFile)) {
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
}

BOOL CScanResultDialog::OnInitDialog() {
    WinDialog::OnInitDialog();
    list_ = static_cast<WinListBox*>(GetDlgItem(IDC_FOUND_LIST));
    bool missing = false;
    // No list comes back in two cases, told apart by `missing`: with it set, the user reads that
    // there are no devices; otherwise that the file could not be opened, with its name.
    auto devices = dl::ReadScanResult(file_, &missing);
    if (!devices) {
        if (missing) {
            dl::Message(dl::Text(dl::T_NO_DEVICES), tdx::MB_ICONINFORMATION);
        } else {
            char t[1024];
            std::snprintf(t, sizeof t, dl::Text(dl::T_SCANFILE_OPEN), file_.c_str());
            dl::Message(t, tdx::MB_ICONINFORMATION);
        }
        Later(this, [this] { QDialog::done(IDCANCEL); });
        return TRUE;
    }
    devices_ = std::move(*devices);
    list_->ResetContent();
    for (size_t i = 0; i < devices_.size(); ++i) {
        const int at = list_->AddString(QString::fromUtf8(devices_[i].listText.c_str()));
        // Each row carries its index into `devices_`, so the lookup in OnSelectionChanged holds
        // even if the list orders its rows differently.
        list_->SetItemData(at, quintptr(i));
    }
    connect(list_, &QListWidget::itemSelectionChanged, this, [this] { OnSelectionChanged(); });
    // Called once by hand to bring the info text, `choice_` and the OK button into line with the
    // initial selection.
    OnSelectionChanged();
    return TRUE;
}

// Keeps the info text, `choice_` and the OK button in step with the list. Without a selection the
// choice is emptied and OK is disabled, so OnOK can't work with an earlier device.
void CScanResultDialog::OnSelectionChanged() {
    const int sel = list_->GetCurSel();
    if (sel < 0) {
        SetWindowText(GetDlgItem(IDC_FOUND_INFO), {});
        GetDlgItem(IDOK)->setEnabled(false);
        choice_ = {};
        return;
    }
    const dl::ScanDevice& d = devices_[size_t(list_->GetItemData(sel))];
    SetWindowText(GetDlgItem(IDC_FOUND_INFO), QString::fromUtf8(d.info.c_str()));
    choice_ = dl::ChoiceOf(d);
    GetDlgItem(IDOK)->setEnabled(true);
}

void CScanResultDialog::OnOK() {
    // A device that is not accepted leaves the dialog open, so that another can be chosen.
    if (!dl::ChoiceAccepted(choice_)) {
        dl::Message(dl::Text(dl::T_ONLY_C167), tdx::MB_ICONINFORMATION);
        return;
    }
    WinDialog::OnOK();
}

// ---- settings ---------------------------------------------------------------

CSettingsDialog::CSettingsDialog(Kind kind, dl::CDownloadApp& app, QWidget* parent)
    : WinDialog(&SettingsTemplate(kind == Device), parent), kind_(kind), app_(app) {
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    const dl::DownloadState& s = app.s;
    // The dialog works on copies: `second` is the slot for the network and the node for a device.
    // The program's state changes only in OnOK, so Cancel leaves it as it was.
    library = kind == Network ? s.Driver : s.Device;
    second = kind == Network ? s.Slot : s.Node;
    parameter = kind == Network ? s.DriverParameter : s.DeviceParameter;
}

BOOL CSettingsDialog::OnInitDialog() {
    WinDialog::OnInitDialog();
    list_ = static_cast<WinComboBox*>(GetDlgItem(IDC_SETTINGS_LIST));
    list_->ApplyStyle(CBS_DROPDOWNLIST | CBS_SORT);
    const fs::path root = app_.s.InstallPath.empty() ? fs::path() : fs::path(app_.s.InstallPath);
    if (!root.empty()) {
        // Without an install folder, or without this subfolder in it, the list stays empty.
        if (auto dir = tdx::FindNoCase(root, kind_ == Network ? "driver" : "device")) {
            for (const std::string& name : dl::ListLibraries(dir->string()))
                list_->AddString(QString::fromStdString(name));
        }
    }
    list_->SetCurSel(list_->FindStringExact(-1, QString::fromStdString(library)));
    // The search may hit an entry that differs in case. Such a hit is undone, so that the list
    // never shows a library other than the one stored.
    if (list_->GetCurSel() >= 0 && list_->GetLBText(list_->GetCurSel()).toStdString() != library) list_->SetCurSel(-1);
    // Qt sends `activated` for a choice by the user, not for SetCurSel, so the preset above keeps
    // its values. Slot and parameter belong to the driver they were made for: a new choice clears
    // them and locks OK until the selector has supplied others. A device keeps its values.
    connect(list_, &QComboBox::activated, this, [this] {
        if (kind_ != Network) return;
        second.clear();
        parameter.clear();
        GetDlgItem(IDOK)->setEnabled(false);
    });
    return TRUE;
}

BOOL CSettingsDialog::OnCommand(WPARAM wParam, LPARAM lParam) {
    if (int(wParam) != IDC_SETTINGS_SELECT) return WinDialog::OnCommand(wParam, lParam);
    const std::string chosen = list_->currentText().toStdString();
    // The buffers carry the present values in and the chosen ones out. The precisions leave room
    // for the closing zero: 10 characters in 11 bytes, 255 in 256.
    char secondBuf[11] = {};
    char paraBuf[256] = {};
    std::snprintf(secondBuf, sizeof secondBuf, "%.10s", second.c_str());
    std::snprintf(paraBuf, sizeof paraBuf, "%.255s", parameter.c_str());
    const dl::DownloadState& s = app_.s;
    // A device is selected for the driver and slot already in the program's state, so the network
    // settings have to be applied first.
    const int ok = kind_ == Network
                       ? CurrentSelector().SelectDriverParameter(this, chosen.c_str(), secondBuf, sizeof secondBuf,
                                                                 paraBuf, sizeof paraBuf)
                       : CurrentSelector().SelectDeviceParameter(this, s.Driver.c_str(), s.Slot.c_str(), chosen.c_str(),
                                                                 secondBuf, sizeof secondBuf, paraBuf, sizeof paraBuf);
    // A result of 0 keeps the former values and leaves OK as it is.
    if (ok) {
        // The closing zeros are set again in case the library filled a buffer to its last byte;
        // the strings below read up to a zero.
        secondBuf[sizeof secondBuf - 1] = 0;
        paraBuf[sizeof paraBuf - 1] = 0;
        second = secondBuf;
        parameter = paraBuf;
        GetDlgItem(IDOK)->setEnabled(true);
    }
    return TRUE;
}

void CSettingsDialog::OnOK() {
    library = list_->currentText().toStdString();
    if (kind_ == Network) dl::ApplyNetworkSettings(app_.s, library, second, parameter);
    else dl::ApplyDeviceSettings(app_.s, library, second, parameter);
    WinDialog::OnOK();
}

int ClientLibrarySelector::SelectDriverParameter(QWidget* owner, const char* driver, char* slot, int slotSize,
                                                 char* parameter, int parameterSize) {
    return Tellmar_SelectDriverParameter(owner, 0, driver, slot, slotSize, parameter, parameterSize);
}

int ClientLibrarySelector::SelectDeviceParameter(QWidget* owner, const char* driver, const char* slot,
                                                 const char* device, char* node, int nodeSize, char* parameter,
                                                 int parameterSize) {
    return Tellmar_SelectDeviceParameter(owner, 0, driver, slot, device, node, nodeSize, parameter, parameterSize);
}

// ---- about and help ---------------------------------------------------------

CAboutDialog::CAboutDialog(QWidget* parent) : WinDialog(&AboutTemplate(), parent) {
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
}

BOOL CAboutDialog::OnInitDialog() {
    WinDialog::OnInitDialog();
    setWindowIcon(ProgramIcon(128));
    // The program's icon in the space left of the texts.
    auto* icon = new QLabel(this);
    icon->setPixmap(ProgramIcon(128).pixmap(32, 32));
    // The position is in dialog units, which follow the font as the template's controls do, while
    // the size stays at 32 pixels.
    const win::DialogUnits units(font());
    icon->setGeometry(units.X(8), units.Y(10), 32, 32);
    dl::CFileVersionInfo info;
    // If the version can't be loaded, the text is shown with an empty version.
    const std::string version = info.Load() ? info.GetString("ProductVersion") : std::string();
    char t[256];
    std::snprintf(t, sizeof t, dl::Text(dl::T_VERSION), version.c_str());
    SetWindowText(GetDlgItem(IDC_ABOUT_TEXT), QString::fromUtf8(t));
    return TRUE;
}

CCommandLineHelpDialog::CCommandLineHelpDialog(const std::string& languageCode, QWidget* parent)
    : WinDialog(&HelpTemplate(), parent), code_(languageCode) {
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
}

BOOL CCommandLineHelpDialog::OnInitDialog() {
    WinDialog::OnInitDialog();
    setWindowIcon(ProgramIcon(128));
    text_ = new CHelpRichEdit;
    text_->Subclass(IDC_HELP_TEXT, this);
    QFont mono("Monospace");
    // The hint makes Qt choose another typewriter font where "Monospace" is not installed; the
    // columns line up only in a font of fixed width.
    mono.setStyleHint(QFont::TypeWriter);
    text_->setFont(mono);
    const QString help = QString::fromUtf8(dl::HelpText(code_).c_str());
    text_->setPlainText(help);
    // The table's columns stay in their rows: no wrapping, and the window as wide as the widest row.
    text_->setLineWrapMode(QTextEdit::NoWrap);
    int widest = 0;
    for (const QString& line : help.split(QLatin1Char('\n')))
        widest = std::max(widest, QFontMetrics(mono).horizontalAdvance(line));
    setMinimumSize(340, 360);
    win::AllowResize(this);
    QWidget* ok = GetDlgItem(IDOK);
    // Taken from the layout before the resize() below, because resizeEvent places the controls by
    // these distances. The margin runs from the button's top left corner to the window's bottom
    // right: with OK at x 220 in a window 300 wide it is 80, and at a width of 500 the button
    // moves to 420.
    okMargin_ = QSize(width() - ok->x(), height() - ok->y());
    textGap_ = ok->y() - (text_->y() + text_->height());
    // The widest line alone is not enough: the gaps beside the field, its frame, the document's
    // margins and a vertical scroll bar take up width too.
    const int room = widest + 2 * text_->x() + 2 * text_->frameWidth() + 2 * int(text_->document()->documentMargin()) +
                     style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    resize(std::max({width(), 340, room}), std::max(height(), 360));
    return TRUE;
}

// Keeps OK at its distance from the lower right corner and gives the text the space above it.
void CCommandLineHelpDialog::resizeEvent(QResizeEvent* e) {
    WinDialog::resizeEvent(e);
    QWidget* ok = GetDlgItem(IDOK);
    // A resize can arrive before OnInitDialog has created the text field.
    if (!ok || !text_) return;
    ok->move(width() - okMargin_.width(), height() - okMargin_.height());
    // The left gap is repeated on the right. The height is held at 0 or more for a window too low
    // for both controls.
    text_->resize(width() - 2 * text_->x(), std::max(0, ok->y() - textGap_ - text_->y()));
}

// ---- the program's loop -----------------------------------------------------

int RunMainDialog(dl::CDownloadApp& app, dl::Client& client) {
    // Shows the main dialog anew after each change of language and returns its result for any
    // other end.
    for (;;) {
        int r = 0;
        {
            // The client library's calls leave the windows painting while they wait.
            ServedCalls served(client);
            // Dialog and `served` live in the inner block, so both are gone before the language is
            // switched. `served` is declared first and therefore outlives the dialog that uses it.
            CDownloadDialog dlg(app, served);
            r = dlg.DoModal();
        }
        if (r != kLanguageChanged) return r;
        Lang_InitLocalisation("DOWNLOAD", app.s.LanguageCode.c_str(), nullptr);
        // Drops whatever is still queued in this thread for any object, queued calls included, so
        // that nothing left over from the old dialog runs in the new one.
        QCoreApplication::removePostedEvents(nullptr);
    }
}

} // namespace dlui
