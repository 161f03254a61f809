#pragma once
// The program's windows as views on the engine: the main dialog with its
// polling, the worker dialogs of the transfers, history, scan and choice, the
// two settings dialogs, the about box and the command-line help.
#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>
#include <string>

#include "classlib/ui/commctrls.h"
#include "classlib/ui/listbox.h"
#include "classlib/ui/tedit.h"
#include "classlib/ui/wkit.h"
#include "download/app.h"
#include "classlib/ui/editdouble.h"
#include "download/client.h"
#include "download/machines.h"
#include "download/rules.h"
#include "download/ui/controls.h"

namespace dlui {

// Where the 500 ms steps of the windows come from: a QTimer, or a test's own
// source that fires them by hand.
class TickSource {
public:
    virtual ~TickSource() = default;
    // Starts a periodic step; 0 when no timer could be made.
    virtual int Start(QObject* owner, std::function<void()> step) = 0;
    virtual void Stop(int id) = 0;
};
void SetTickSource(TickSource* source); // nullptr: QTimers at 500 ms
TickSource& Ticks();

// The selection dialogs of the client library (tests put their own here).
class Selector {
public:
    virtual ~Selector() = default;
    virtual int SelectDriverParameter(QWidget* owner, const char* driver, char* slot, int slotSize, char* parameter,
                                      int parameterSize) = 0;
    virtual int SelectDeviceParameter(QWidget* owner, const char* driver, const char* slot, const char* device,
                                      char* node, int nodeSize, char* parameter, int parameterSize) = 0;
};
// The client library libtellmar.so.
class ClientLibrarySelector : public Selector {
public:
    int SelectDriverParameter(QWidget* owner, const char* driver, char* slot, int slotSize, char* parameter,
                              int parameterSize) override;
    int SelectDeviceParameter(QWidget* owner, const char* driver, const char* slot, const char* device, char* node,
                              int nodeSize, char* parameter, int parameterSize) override;
};
void SetSelector(Selector* selector); // nullptr: libtellmar.so
Selector& CurrentSelector();

// The engine's wait objects in the main window's status bar.
class WindowUi : public dl::Ui {
public:
    explicit WindowUi(const dl::DownloadState& s) : s_(s) {}
    void WaitText(const std::string& text) override;
    void Progress(unsigned pos, unsigned range) override;
    // With the program's served calls, the wait runs on their thread.
    void Pause(uint32_t ms) override;
    bool Waiting() const { return wait_ != nullptr; }

private:
    const dl::DownloadState& s_;
    std::unique_ptr<CStatusProgress> wait_;
};

// Control ids of the main dialog.
enum MainId : int {
    IDD_DOWNLOAD = 102,
    IDC_CONNECTION = 1006,
    IDC_CHANGE_CONNECTION = 1007,
    IDC_UW_LABEL = 1009,
    IDC_UW_DATE = 1011,
    IDC_UW_TIME = 1012,
    IDC_COMPARE = 1015,
    IDC_FW_DERIVATIVE = 1018,
    IDC_FW_VERSION = 1020,
    IDC_CHANGE_DEVICE = 1024,
    IDC_SERIAL = 1025,
    IDC_FILE_USERWARE = 1031,
    IDC_FW_FILE_LABEL = 1035,
    IDC_TITLE_CONNECTION = 1036,
    IDC_TITLE_MODULE = 1037,
    IDC_TITLE_USERWARE = 1038,
    IDC_TITLE_FIRMWARE = 1039,
    IDC_STATUS_LINE = 1053,
    IDC_NODE_LETTER = 1056,
    IDC_STATUS_BAR = 100,
    IDM_COMPARE_FILES = 32771,
    IDM_LANGUAGE = 0x20,
    IDM_ABOUT = 0x10,
};

// Control ids of the other dialogs.
enum : int {
    IDC_DL_DATE = 1027,
    IDC_DL_USER = 1029,
    IDC_DL_FILE = 1031,
    IDC_DL_COMMENT = 1032,
    IDC_AREA_IEC_CODE = 1057,
    IDC_AREA_IEC_DATA = 1058,
    IDC_AREA_RESOURCE = 1059,
    IDC_HISTORY_LIST = 1026,
    IDC_SCAN_ANIMATION = 1112,
    IDC_SCAN_TEXT = 1113,
    IDC_FOUND_LIST = 1044,
    IDC_FOUND_INFO = 1118,
    IDC_SETTINGS_LABEL = 1043,
    IDC_SETTINGS_LIST = 1042,
    IDC_SETTINGS_SELECT = 1044,
    IDC_ABOUT_TEXT = 1048,
    IDC_HELP_TEXT = 1047,
};

// Dialog 102: the connection, the module, its userware and firmware.
class CDownloadDialog : public win::WinDialog {
public:
    CDownloadDialog(dl::CDownloadApp& app, dl::Client& client, QWidget* parent = nullptr);
    ~CDownloadDialog() override;

    BOOL OnInitDialog() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    void OnCancel() override;

    // One step of the polling machine (the timer's tick).
    void OnTimer();
    void RestartPolling();
    // Shows the view of the machine in the controls.
    void ShowView();
    // The userware file filter of the device kind.
    QString UserwareFilter() const;

    dl::PollingMachine& Machine() { return *machine_; }
    CStatusBar* StatusBar() const { return statusBar_; }
    CFileNameEdit* UserwareEdit() const { return uwFile_; }
    CFileNameEdit* FirmwareEdit() const { return fwFile_; }
    CTEditDouble* ModuleEdit() const { return module_; }
    CTSpinButtonCtrl* ModuleSpin() const { return spin_; }
    win::WinMenuButton* CompareButton() const { return compare_; }
    // The context menu in place of the system menu ("Sprache...", about).
    QMenu* ContextMenu() { return &contextMenu_; }
    bool LanguageOffered() const { return languageOffered_; }

    // The program's main window while a dialog 102 is open.
    static CDownloadDialog* MainWindow();
    // The window manager closed it while a window over it ran: it ends once that is over.
    bool CloseAsked() const { return closeAsked_; }

protected:
    bool event(QEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    bool ReadRangeHeader();
    void ApplyModuleLimits();
    void ShowFirmwareControls(bool show);
    // After a new connection or device: fields, filter, module number, range
    // header (the dialog ends without it) and the polling from state 5.
    // `networkStarted` false: the new connection's network failed and was reported.
    void AfterConnectionChange(bool networkStarted = true);
    void OnChangeConnection();
    void OnChangeDevice();
    void OnScan();
    void OnUserwareDownload();
    void OnFirmwareDownload();
    void OnUpload();
    void OnHistory();
    void OnCompareFiles();
    void OnCompareDevice();
    void OnAbout();
    void OnLanguage();
    void OnModuleChanged();
    void OnUserwareFileChanged();
    void UpdateCompareMenu();
    // The window manager's close while a window over it blocks it (a transfer, the
    // scan, a box): that window takes it as its own close, as its Abbrechen.
    void OnCloseWhileBlocked();
    // Ends the dialog after such a close once no window is over it and no call
    // is out; false while it has to wait.
    bool EndIfCloseAsked();
    void EndWhenFree();

    dl::CDownloadApp& app_;
    dl::DownloadState& s_;
    dl::Client& client_;
    WindowUi ui_;
    std::unique_ptr<dl::PollingMachine> machine_;
    int timer_ = 0;
    CStatusBar* statusBar_ = nullptr;
    CFileNameEdit* uwFile_ = nullptr;
    CFileNameEdit* fwFile_ = nullptr;
    CTEditDouble* module_ = nullptr;
    CTSpinButtonCtrl* spin_ = nullptr;
    CColorStatusEdit* statusLine_ = nullptr;
    win::WinMenuButton* compare_ = nullptr;
    QMenu contextMenu_;
    bool languageOffered_ = false;
    bool showingView_ = false;
    bool closeAsked_ = false;
    QString title_; // before a close was taken
};

// The worker dialogs of a transfer through the handle data point.
class CTransferDialog : public win::WinDialog {
public:
    CTransferDialog(const win::DialogTemplate* tmpl, dl::CDownloadApp& app, dl::Client& client,
                    QWidget* parent = nullptr);
    ~CTransferDialog() override;
    BOOL OnInitDialog() override;
    void OnCancel() override;
    void OnTimer();
    dl::TransferJob* Job() const { return job_.get(); }
    bool TimerRunning() const { return timer_ != 0; }
    // The transfer runs past its registration: it can no longer be stopped, only waited for.
    bool PastRegistration() const;
    // A close taken while it runs on: the window's title says what it waits for
    // (T_ENDS_AFTER_TRANSFER when the program ends with it).
    void ShowCloseTaken(int text);

protected:
    // Makes the job and starts it: false keeps the dialog open.
    bool StartJob(dl::TransferRequest request);
    virtual void DisableInputs() {}
    dl::CDownloadApp& app_;
    dl::Client& client_;
    WindowUi ui_;
    std::unique_ptr<dl::TransferJob> job_;
    int timer_ = 0;

private:
    static constexpr int kDeferMs = 5;
    bool deferred_ = false; // a step waits for the call that is out
    QString title_;         // before a close was taken
    int shownText_ = 0;     // the close's text in the title
};

// Dialogs 133 and 144: the userware download.
class CUserwareDownloadDialog : public CTransferDialog {
public:
    CUserwareDownloadDialog(dl::CDownloadApp& app, dl::Client& client, QWidget* parent = nullptr);
    BOOL OnInitDialog() override;
    void OnOK() override;
    CFileNameEdit* FileEdit() const { return file_; }

protected:
    void DisableInputs() override;

private:
    CFileNameEdit* file_ = nullptr;
    uint32_t date_ = 0, time_ = 0;
};

// Dialog 135: the firmware download.
class CFirmwareDownloadDialog : public CTransferDialog {
public:
    CFirmwareDownloadDialog(dl::CDownloadApp& app, dl::Client& client, const std::string& derivative,
                            QWidget* parent = nullptr);
    BOOL OnInitDialog() override;
    void OnOK() override;
    CFileNameEdit* FileEdit() const { return file_; }

protected:
    void DisableInputs() override;

private:
    CFileNameEdit* file_ = nullptr;
    std::string derivative_;
};

// Dialog 136: the userware upload of a CPU module.
class CUserwareUploadDialog : public CTransferDialog {
public:
    CUserwareUploadDialog(dl::CDownloadApp& app, dl::Client& client, QWidget* parent = nullptr);
    BOOL OnInitDialog() override;
    void OnOK() override;
    CFileNameEdit* FileEdit() const { return file_; }

protected:
    void DisableInputs() override;

private:
    CFileNameEdit* file_ = nullptr;
};

// Dialog 143: IEC code, IEC data and resource uploads of a terminal.
class CResourceUploadDialog : public CTransferDialog {
public:
    CResourceUploadDialog(dl::CDownloadApp& app, dl::Client& client, QWidget* parent = nullptr);
    BOOL OnInitDialog() override;
    void OnOK() override;
    // The save-as dialogs of the ticked areas (tests put their own here).
    using SaveAsRunner = std::function<QString(QWidget* owner, const BrowseRequest&)>;
    static void SetSaveAsRunner(SaveAsRunner runner);
};

// Dialog 132: the module's userware history.
class CHistoryDialog : public win::WinDialog {
public:
    CHistoryDialog(dl::CDownloadApp& app, dl::Client& client, QWidget* parent = nullptr);
    BOOL OnInitDialog() override;
    win::WinListCtrl* List() const { return list_; }

private:
    dl::CDownloadApp& app_;
    dl::Client& client_;
    win::WinListCtrl* list_ = nullptr;
};

// Dialog 103: the scan's progress.
class CAutoScanDialog : public win::WinDialog {
public:
    CAutoScanDialog(dl::CDownloadApp& app, dl::Client& client, std::string resultFile, QWidget* parent = nullptr);
    ~CAutoScanDialog() override;
    BOOL OnInitDialog() override;
    void OnCancel() override;
    void OnTimer();

private:
    // Ends the dialog; every end stops the scan.
    void End(int r);
    dl::CDownloadApp& app_;
    dl::Client& client_;
    WindowUi ui_;
    std::unique_ptr<dl::ScanJob> job_;
    int timer_ = 0;
};

// Dialog 104: the device choice from the scan result file.
class CScanResultDialog : public win::WinDialog {
public:
    CScanResultDialog(std::string resultFile, QWidget* parent = nullptr);
    BOOL OnInitDialog() override;
    void OnOK() override;
    const dl::ScanChoice& Choice() const { return choice_; }
    win::WinListBox* List() const { return list_; }

private:
    void OnSelectionChanged();
    std::string file_;
    std::vector<dl::ScanDevice> devices_;
    dl::ScanChoice choice_;
    win::WinListBox* list_ = nullptr;
};

// Dialogs 134 and 142: the connection and the device.
class CSettingsDialog : public win::WinDialog {
public:
    enum Kind { Network, Device };
    CSettingsDialog(Kind kind, dl::CDownloadApp& app, QWidget* parent = nullptr);
    BOOL OnInitDialog() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    void OnOK() override;
    win::WinComboBox* List() const { return list_; }
    // The dialog's three texts: library, slot or node, parameter string.
    std::string library, second, parameter;

private:
    Kind kind_;
    dl::CDownloadApp& app_;
    win::WinComboBox* list_ = nullptr;
};
using CNetworkSettingsDialog = CSettingsDialog;
using CDeviceSettingsDialog = CSettingsDialog;

// Dialog 100: "Download Version %s".
class CAboutDialog : public win::WinDialog {
public:
    explicit CAboutDialog(QWidget* parent = nullptr);
    BOOL OnInitDialog() override;
};

// Dialog 138: the command line's help.
class CCommandLineHelpDialog : public win::WinDialog {
public:
    CCommandLineHelpDialog(const std::string& languageCode, QWidget* parent = nullptr);
    BOOL OnInitDialog() override;
    CHelpRichEdit* Text() const { return text_; }

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    std::string code_;
    CHelpRichEdit* text_ = nullptr;
    QSize okMargin_;
    int textGap_ = 0;
};

// Runs the main dialog until it ends with anything but a language change.
int RunMainDialog(dl::CDownloadApp& app, dl::Client& client);

} // namespace dlui
