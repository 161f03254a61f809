#pragma once
// The device selection dialog: node, IP address, map file and project folder
// of the device, with a history of eight map files and eight project folders
// in the library's settings file.
#include "selection/seldevice.h"
#include "selection/ui/bases.h"

#include <QFileDialog>

#include <functional>

namespace win {
class WinComboBox;
class WinIPAddressCtrl;
class WinUpDown;
} // namespace win

namespace wrex {

class CSelectDevice : public CAutoProcessDialog {
public:
    enum : int {
        IDD = 105,
        IDC_NODE = 1191,
        IDC_NODE_SPIN = 1021,
        IDC_IP = 1242,
        IDC_MAP = 1042,
        IDC_MAP_OPEN = 1045,
        IDC_MAP_TAKE = 1044,
        IDC_PROJECT = 1227,
        IDC_PROJECT_OPEN = 1228,
        IDC_PROJECT_TAKE = 1229,
        IDC_INTEL = 1257,
        IDC_MOTOROLA = 1258,
    };

    explicit CSelectDevice(QWidget* parent = nullptr);

    // In: set before DoModal. Out: after IDOK.
    int m_nNodeIn = -1;
    int m_nNodeOut = 0;
    QString m_strMapFile, m_strProjectPath, m_strIpAddress;
    // The caller's buffer sizes of the node and the device parameter texts
    // (0: no limit). A result that does not fit keeps the dialog open.
    int m_nNodeLimit = 0, m_nParaLimit = 0;

    BOOL OnInitDialog() override;
    // Refuses a map file or project folder with ";" (it could not travel in
    // the device parameter) and a result longer than the caller's buffers.
    void OnOK() override;
    // The results as the library's export writes them: the node of the chosen
    // number, and map file, project folder (and IP address) joined by ";".
    QString NodeText() const;
    QString DeviceParaText() const;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

    void TakeOverMapFile();
    void TakeOverProjectPath();
    void OnOpenMapFile();
    void OnOpenProjectPath();

    // The settings file of the history: <install>\device\<module>.set.
    static QString SettingsFile();
    const sel::DeviceHistory& History() const { return m_history; }

    // The map file chooser, made ready to run (tests look at it).
    static void PrepareMapChooser(QFileDialog& dlg);
    // Runs a chooser dialog (tests put their own here); the default executes it.
    using ChooserRunner = std::function<int(QFileDialog& dlg)>;
    static void SetChooserRunner(ChooserRunner runner);

private:
    win::WinComboBox* Combo(int id) const;
    win::WinUpDown* Spin() const;
    void OnNodeChanged();
    void FillCombo(int id);

    sel::DeviceHistory m_history;
    int m_bInitialised = 0;
    bool m_bSettingNode = false;
};

} // namespace wrex
