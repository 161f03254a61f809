#pragma once
// The program's timer machines: one step per Tick() (500 ms), each tick first
// sets the state to 0 and then runs the step of the old state. Fixed waits go
// through the front-end's Pause, on the clock service.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include <driverx/files/hex_record.h>
#include <platform/clock.h>

#include "download/app.h"
#include "download/client.h"

namespace dl {

// What a front-end shows of a running step.
class Ui {
public:
    virtual ~Ui() = default;
    // The wait object: its text in the status line; "" ends it.
    virtual void WaitText(const std::string&) {}
    // A progress bar of the wait object.
    virtual void Progress(unsigned /*pos*/, unsigned /*range*/) {}
    // Once per write-state poll of a running transfer.
    virtual void TransferPoll(uint32_t /*elapsedMs*/, uint16_t /*writeState*/) {}
    // A fixed wait of a step (on the clock service); a front-end with windows
    // keeps serving them meanwhile.
    virtual void Pause(uint32_t ms) { tdx::SleepMs(ms); }
};

// Shows a message box with the program's caption.
int Message(const std::string& text, uint32_t type);
std::string Format(int textId, unsigned long value);

// Controls whose enabled state the main window follows.
enum ControlId : int {
    IDC_FILE_FIRMWARE = 1032,
    IDC_UPLOAD = 1013,
    IDC_DOWNLOAD = 1014,
    IDC_HISTORY = 1016,
    IDC_FW_DOWNLOAD = 1021,
    IDC_SCAN = 1022,
    IDC_MODULE = 1041,
    IDC_MODULE_SPIN = 1040,
    IDM_COMPARE_DEVICE = 32772,
};

struct ViewModel {
    // firmware version, derivative or label, serial number, userware date, label, time
    std::string firmwareVersion, derivative, serial, userwareDate, userwareLabel, userwareTime;
    bool connected = false, answered = false;
    int icon = 130;
    int toolTipId = 10006;
    std::map<int, bool> enabled;
    int statusTextId = 0;     // 0: empty
    uint32_t statusColor = 0; // RGB as 0x00BBGGRR
    bool Enabled(int id) const {
        auto it = enabled.find(id);
        return it != enabled.end() && it->second;
    }
};

constexpr uint32_t kGreen = 0x008000, kRed = 0x0000FF;

// Reads the module's 32 history values into the state record.
bool ReadDeviceHistory(CDownloadApp& app, Client& client, Ui& ui);

class PollingMachine {
public:
    PollingMachine(CDownloadApp& app, Client& client, Ui& ui);
    ~PollingMachine();
    PollingMachine(const PollingMachine&) = delete;
    PollingMachine& operator=(const PollingMachine&) = delete;

    void Tick();
    int State() const { return state_; }
    void RestartPolling();
    // The network of a changed connection failed to start: no connection
    // until the polling's next start of the network.
    void ConnectionFailed();
    // The module number edit changed: polling starts again only for another node.
    void ChangeModuleNumber(unsigned long value);
    // After a transfer: the next answered pass reads the module again.
    void RefreshAfterTransfer() { answeredBefore_ = -1; }
    // The file field changed.
    void SetUserwareFile(const std::string& file);
    // Comparison with the module (states 50 to 70).
    void StartCompare(const std::string& file);
    // True once when the first answered pass wants the auto download started.
    bool TakeAutoDownloadRequest();
    // Clears every handle (closing).
    void ClearHandles();

    const ViewModel& View() const { return view_; }
    uint8_t ProcessorType() const { return processorType_; }
    bool Connected() const { return connected_; }
    bool Answered() const { return answered_; }
    int AnsweredBefore() const { return answeredBefore_; }
    int CrcChecks() const { return crcChecks_; }
    void CheckUserwareCrc();

private:
    bool ReadModuleInfo();
    void PollingPass();
    void ShowNoConnection();
    void UpdateControls();
    bool CrcConditions() const;
    bool ReadOne(uint32_t handle, uint8_t* buffer);

    CDownloadApp& app_;
    DownloadState& s_;
    Client& client_;
    Ui& ui_;
    int state_ = 5;
    bool connected_ = false, answered_ = false;
    int answeredBefore_ = -1;
    uint8_t processorType_ = 0;
    std::array<uint32_t, 10> info_{};
    ViewModel view_;
    bool autoDownloadRequest_ = false;
    int64_t lastFileTime_ = 0;
    int crcChecks_ = 0;
    std::unique_ptr<drvx::files::HexImage> image_;
    // comparison
    uint32_t compareHandle_ = 0;
    uint32_t compareStart_ = 0;
    uint16_t compareState_ = 1; // the write state the comparison ended with (2: equal, 1: none)
    std::string compareFile_;
};

enum class TransferKind { UserwareDownload, FirmwareDownload, UserwareUpload, AreaUpload, Compare };

struct TransferRequest {
    TransferKind kind = TransferKind::UserwareDownload;
    std::string file;
    std::string userName, comment;             // userware download
    uint32_t historyDate = 0, historyTime = 0; // the dialog's opening time
    std::array<bool, 3> areas{};               // IEC code, IEC data, resource
    std::array<std::string, 3> areaFiles;
};

class TransferJob {
public:
    TransferJob(CDownloadApp& app, Client& client, Ui& ui, TransferRequest request);
    ~TransferJob();
    TransferJob(const TransferJob&) = delete;
    TransferJob& operator=(const TransferJob&) = delete;

    // The OK handler: checks, shows its message and returns false when the
    // dialog stays open; starts the machine otherwise.
    bool Start();
    void Cancel() { cancel_ = true; }
    void Tick();
    int State() const { return state_; }
    bool Running() const { return running_; }
    bool Finished() const { return result_ != 0; }
    int Result() const { return result_; } // IDOK / IDCANCEL
    uint32_t Flags() const { return flags_; }
    const TransferRequest& Request() const { return req_; }

private:
    void End(int result);
    bool PickArea();
    uint32_t TimeoutTextId() const;

    CDownloadApp& app_;
    DownloadState& s_;
    Client& client_;
    Ui& ui_;
    TransferRequest req_;
    int state_ = 0;
    bool running_ = false, cancel_ = false, success_ = false;
    int result_ = 0;
    uint32_t handle_ = 0, start_ = 0, flags_ = 0;
    std::string path_;
    int area_ = -1;
};

// The scan progress dialog's machine: 10 deletes the result file, 20 starts
// the scan, 30 shows its progress until "End of Scan". Every end escapes the
// scan.
class ScanJob {
public:
    ScanJob(CDownloadApp& app, Client& client, Ui& ui, std::string resultFile);
    ~ScanJob();
    ScanJob(const ScanJob&) = delete;
    ScanJob& operator=(const ScanJob&) = delete;

    void Tick();
    void Cancel(); // closing the dialog
    int State() const { return state_; }
    bool Finished() const { return result_ != 0; }
    int Result() const { return result_; } // IDOK when the scan ended
    const std::string& LastText() const { return lastText_; }
    const std::string& ResultFile() const { return file_; }

private:
    void End(int result);

    CDownloadApp& app_;
    Client& client_;
    Ui& ui_;
    std::string file_;
    int state_ = 10;
    int result_ = 0;
    bool started_ = false;
    std::string lastText_;
};

// The scan result file: SCAN.OUT in the user's runtime folder ("" when there is none).
std::string ScanResultPath();

} // namespace dl
