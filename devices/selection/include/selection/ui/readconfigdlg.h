#pragma once
// The module configuration dialog: one progress line and Cancel while the
// step engine reads or stores the rack configuration, one step per timer
// period. Ends with IDOK when the job is done, IDCANCEL after an error or a
// cancel.
#include "classlib/ui/wkit.h"
#include "selection/readconfig.h"

#include <QTimer>

#include <memory>

namespace sel {

// The calls of the client library libtellmar.so. The first connect logs the
// process in (Tellmar_Init), which does nothing when it already is.
class ClientLibraryCalls : public ITellmarCalls {
public:
    int SetDriverParameter(const std::string& driver, const std::string& slot, const std::string& para) override;
    uint32_t RegisterDataPoint(const std::string& driver, const std::string& slot, const std::string& devLib,
                               const std::string& node, const std::string& devPara, const std::string& address,
                               int access, int dataType, int count) override;
    int ActivateDataPoint(uint32_t handle, int on) override;
    int ReadDataPoint(uint32_t handle, void* buffer) override;
    uint16_t GetLastError() override;
    int WriteDataPoint(uint32_t handle, const void* value) override;
    uint16_t ModeWriteDataPoint(uint32_t handle) override;
    int ClearDataPoint(uint32_t handle) override;
};

class CReadConfigDialog : public win::WinDialog, private IReadConfigView {
public:
    enum : int { IDD = 106, IDC_PROGRESS = 1003, kTimerId = 1, kPeriodMs = 500 };

    // calls: null for the client library.
    explicit CReadConfigDialog(QWidget* parent = nullptr, ITellmarCalls* calls = nullptr);
    ~CReadConfigDialog() override;

    // Filled by the caller before DoModal.
    ReadConfigParams m_params;

    BOOL OnInitDialog() override;
    void OnCancel() override;
    // One timer period.
    void OnTimer();

    // The timer period (tests shorten it).
    void SetPeriod(int ms) { period_ = ms; }
    const ReadConfigEngine* Engine() const { return engine_.get(); }

private:
    void Message(const std::string& text) override;
    bool AskYesNo(const std::string& text) override;
    void SetProgressText(const std::string& text) override;
    void End(int result) override;

    std::unique_ptr<ITellmarCalls> ownCalls_;
    ITellmarCalls* calls_;
    std::unique_ptr<ReadConfigEngine> engine_;
    QTimer timer_;
    int period_ = kPeriodMs;
};

} // namespace sel
