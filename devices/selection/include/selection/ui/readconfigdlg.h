#pragma once
// The module configuration dialog: one progress line and Cancel while the
// step engine reads or stores the rack configuration, one step per timer
// period. The client library's calls run on a thread of their own, so that
// the window paints and takes its Cancel while one waits. Ends with IDOK when
// the job is done, IDCANCEL after an error or a cancel.
#include "classlib/ui/served_calls.h"
#include "classlib/ui/wkit.h"
#include "selection/readconfig.h"

#include <QTimer>

#include <memory>

namespace sel {

class CReadConfigDialog : public win::WinDialog, private IReadConfigView {
public:
    enum : int { IDD = 106, IDC_PROGRESS = 1003, kTimerId = 1, kPeriodMs = 500 };

    // calls: null for the client library.
    explicit CReadConfigDialog(QWidget* parent = nullptr, tellmar::ClientCalls* calls = nullptr);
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

    tellmar::ClientCalls* calls_;
    std::unique_ptr<win::ServedCalls> served_;
    std::unique_ptr<ReadConfigEngine> engine_;
    QTimer timer_;
    int period_ = kPeriodMs;
};

} // namespace sel
