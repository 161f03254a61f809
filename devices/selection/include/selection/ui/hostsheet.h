#pragma once
// A small property sheet that carries a selection context: the host of the
// library's pages in tests and in the dialog viewer.
#include "classlib/ui/wkit.h"
#include "devcommon/datapointlist.h"
#include "selection/context.h"

namespace sel {

class HostSheet : public win::WinPropertySheet, public ISelectionContext {
public:
    explicit HostSheet(const QString& caption = QStringLiteral("Datenpunktauswahl"), QWidget* parent = nullptr);

    CDataPointList& ResultList() override { return m_list; }
    std::string PresetAddress() const override { return presetAddress; }
    int PresetIndex() const override { return presetIndex; }
    int PresetSecondNumber() const override { return presetSecondNumber; }
    std::string PresetTypeWord() const override { return presetTypeWord; }
    int PresetValue() const override { return presetValue; }
    std::string MapFile() const override { return mapFile; }
    std::string ProjectFolder() const override { return projectFolder; }
    std::string DatpktSetPath() const override { return datpktSetPath; }
    std::string DeviceSettingsFile() const override { return deviceSettingsFile; }
    bool IsMulti() const override { return multi; }
    bool IsInitialised() const override { return initialised; }
    std::string CallerText() const override { return callerText; }
    void LockSheet(bool lock) override;
    void InfoDialogOpened() override { ++infoDialogsOpen; }
    void InfoDialogClosed() override { --infoDialogsOpen; }
    void EndSheetOk() override;
    // Each apply round (OK, Apply) starts with an empty result list; the page code stays.
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    bool IsLocked() const { return m_bLocked; }
    // While a page works, Escape and the close button only stop its add.
    void reject() override;

    std::string presetAddress, presetTypeWord;
    int presetIndex = 0, presetSecondNumber = 0, presetValue = 0;
    std::string mapFile, projectFolder, datpktSetPath, deviceSettingsFile;
    bool multi = false, initialised = false;
    std::string callerText;
    int infoDialogsOpen = 0;

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    void CancelAdds();

    CDataPointList m_list;
    bool m_bLocked = false;
};

} // namespace sel
