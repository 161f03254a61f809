#include "selection/ui/readconfigdlg.h"

#include "platform/msgbox.h"
#include "selection/context.h"
#include "tellmar/tellmar.h"

#include <QPushButton>

namespace sel {

// ---- ClientLibraryCalls

int ClientLibraryCalls::SetDriverParameter(const std::string& driver, const std::string& slot,
                                           const std::string& para) {
    Tellmar_Init();
    return Tellmar_SetDriverParameter(driver.c_str(), slot.c_str(), para.c_str());
}

uint32_t ClientLibraryCalls::RegisterDataPoint(const std::string& driver, const std::string& slot,
                                               const std::string& devLib, const std::string& node,
                                               const std::string& devPara, const std::string& address, int access,
                                               int dataType, int count) {
    const DATABUFFER4 zero{};
    return Tellmar_RegisterDataPoint(driver.c_str(), slot.c_str(), devLib.c_str(), node.c_str(), devPara.c_str(),
                                     address.c_str(), uint16_t(access), zero, zero, zero, zero, uint32_t(dataType),
                                     uint32_t(count));
}

int ClientLibraryCalls::ActivateDataPoint(uint32_t handle, int on) { return Tellmar_ActivateDataPoint(handle, on); }
int ClientLibraryCalls::ReadDataPoint(uint32_t handle, void* buffer) { return Tellmar_ReadDataPoint(handle, buffer); }
uint16_t ClientLibraryCalls::GetLastError() { return Tellmar_GetLastError(); }
int ClientLibraryCalls::WriteDataPoint(uint32_t handle, const void* value) {
    return Tellmar_WriteDataPoint(handle, value);
}
uint16_t ClientLibraryCalls::ModeWriteDataPoint(uint32_t handle) { return Tellmar_ModeWriteDataPoint(handle); }
int ClientLibraryCalls::ClearDataPoint(uint32_t handle) { return Tellmar_ClearDataPoint(handle); }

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

CReadConfigDialog::CReadConfigDialog(QWidget* parent, ITellmarCalls* calls)
    : win::WinDialog(&ReadConfigTemplate(), parent), calls_(calls) {
    if (!calls_) {
        ownCalls_ = std::make_unique<ClientLibraryCalls>();
        calls_ = ownCalls_.get();
    }
    timer_.setTimerType(Qt::CoarseTimer);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { OnTimer(); });
}

CReadConfigDialog::~CReadConfigDialog() { timer_.stop(); }

BOOL CReadConfigDialog::OnInitDialog() {
    win::WinDialog::OnInitDialog();
    if (m_params.saveMode) {
        const QString caption = QString::fromStdString(ReadConfigEngine::Text(10062));
        setWindowTitle(caption);
        win::DefSetWindowText(this, caption);
    }
    IReadConfigView& view = *this;
    engine_ = std::make_unique<ReadConfigEngine>(*calls_, view, m_params);
    engine_->Start();
    timer_.start(period_);
    if (!timer_.isActive()) {
        Message(ReadConfigEngine::Text(10063));
        QDialog::done(win::IDCANCEL);
    }
    return TRUE;
}

void CReadConfigDialog::OnCancel() {
    if (engine_) engine_->Cancel();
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
