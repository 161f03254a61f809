#pragma once
// The graphical input/output page: the terminal's module rack as 64
// positions with a picture of each module. In normal mode the user picks a
// kind, a position and a channel ("9|kind|pp.cc"); in edit mode module types
// are dragged from the type list into the rack and the rack is saved to the
// project's device.cfg. The rack can also be read from the terminal or
// stored there through the module configuration dialog.
#include "selection/rackmodel.h"
#include "selection/ui/bases.h"
#include "selection/ui/pageutil.h"
#include "selection/ui/rack.h"

#include <QPixmap>

#include <cstdint>
#include <map>

class CTEditInt;

namespace win {
class WinMenuButton;
}

namespace wrex {
class CDibStatic;
class CItemDataComboBox;
} // namespace wrex

namespace tellmar {
class ClientCalls;
}

namespace sel {

class CPageHardware : public wrex::CAutoProcessPropertyPage, public wrex::IRackOwner {
public:
    enum : int {
        IDD = 239,
        IDC_CHANNEL_LABEL = 1004,
        IDC_CHANNEL = 1007,
        IDC_TREE = 1043,
        IDC_MENU = 1045,
        IDC_TYPES = 1046,
        IDC_SAVE = 1047,
        IDC_CHANNEL_SPIN = 1048,
        IDC_TYPES_LABEL = 1050,
        IDC_CANCEL_EDIT = 1051,
        IDC_HINT = 1052,
        IDC_PICTURE = 2020,
        IDM_READ = 40001,
        IDM_EDIT = 40002,
        IDM_STORE = 40003,
    };
    // Module images and the state image of a position.
    static constexpr int kImageWidth = 80, kImageHeight = 22, kStateWidth = 20;

    explicit CPageHardware(const QString& title);

    BOOL OnInitDialog() override;
    BOOL OnSetActive() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    // Back to normal mode: its controls shown, the sheet free again.
    virtual void ShowModuleControls();

    // The rack tree's drag and drop.
    bool IsEditingRack() const override { return m_bEditMode != 0; }
    QString PositionName(int position) const override;
    QIcon PositionIcon(int position) const override;
    const wrex::ModuleTypeInfo* FindModuleType(const QString& name) const override;
    void SetModule(int position, const QString& name) override;
    void RemoveModule(int position) override;

    // Handlers.
    // False (with a beep) when the position may not be selected now.
    bool OnSelchangingTree(int position);
    void OnSelchangedTree(int position);
    void OnChangeChannel();
    void OnEditConfiguration();
    void OnButtonSave();
    void OnButtonCancelEdit();

    void FillPositionTree();
    void UpdateModuleView();
    int GetChannelCount(int position, int kind) const;

    wrex::CDragDropTreeCtrl* Tree() const { return m_tree; }
    wrex::CDragDropListCtrl* TypeList() const { return m_typeList; }
    wrex::CDibStatic* Picture() const { return m_picture; }
    ::CTEditInt* ChannelEdit() const { return m_channelEdit; }
    win::WinMenuButton* MenuButton() const { return m_menuButton; }
    const RackModel& Rack() const { return *m_pRack; }
    int ChannelCount() const { return m_nChannelCount; }
    int KindIndex() const { return m_nKind; }
    // The bitmap file shown in the picture ("" when none).
    const QString& PictureFile() const { return m_strPictureFile; }
    // The module image of a type number (null when it did not load).
    QPixmap ModuleImage(int number) const;

protected:
    // Supplied by the derived page.
    uint16_t* m_pChannel = nullptr;
    int* m_pPosition = nullptr;
    RackModel* m_pRack = nullptr;

    int m_nKind = 1;
    int m_bAutoSelect = 1;
    std::string m_strDeviceType, m_strProject, m_strEngineering;
    int m_bEditMode = 0;
    RackFiles Files() const { return RackFiles{m_strProject}; }
    void RefreshTree();
    // Selects and shows the item of a position without asking the handlers.
    void SelectPosition(int position);

private:
    void LoadImages();
    void ShowEditControls(bool edit);
    void ShowPicture(const std::string& code);

    std::map<QString, wrex::ModuleTypeInfo> m_typeInfo;
    std::map<int, QPixmap> m_images; // by type number; 0 is the rack base
    QPixmap m_stateImage;
    win::WinMenuButton* m_menuButton = nullptr;
    wrex::CDragDropListCtrl* m_typeList = nullptr;
    wrex::CDibStatic* m_picture = nullptr;
    wrex::CDragDropTreeCtrl* m_tree = nullptr;
    ::CTEditInt* m_channelEdit = nullptr;
    int m_nChannelCount = 0;
    RackModel::Table m_snapshot;
    QString m_strPictureFile;
    bool m_bInternal = false; // a selection or text set by the page itself
};

class CPageEinAusGrafik : public CPageHardware {
public:
    enum : int { IDC_KIND = 1246, IDC_KIND_LABEL = 1076, kPageCode = 11 };
    CPageEinAusGrafik();

    BOOL OnInitDialog() override;
    BOOL OnSetActive() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    void OnOK() override;
    void ShowModuleControls() override;

    void ReadModules();
    void OnSelchangeKind();
    void OnConfigurationMenu();
    void OnReadConfiguration();
    void OnStoreInDevice();

    // The sheet's preset before the page opens: an empty kind is "Digital
    // Input", the position is held in 0..63 and the channel at 0 or more.
    void SetPreset(const QString& kind, int position, int channel);
    uint16_t m_nChannel = 0;
    int m_nPosition = 0;
    QString m_strKind = QStringLiteral("Digital Input");

    // The client library calls of the module configuration dialog (null: the
    // real library) and its timer period.
    tellmar::ClientCalls* m_pCalls = nullptr;
    int m_nConfigPeriodMs = 500;

private:
    void RunConfigDialog(bool store);
    RackModel m_rack;
    wrex::CItemDataComboBox* m_kind = nullptr;
};

} // namespace sel
