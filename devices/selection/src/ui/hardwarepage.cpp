/*
 * Implements the property page on which the user picks one channel of a module in a rack, and the
 * mode for rearranging that rack. CPageHardware works only through m_pChannel, m_pPosition and
 * m_pRack, which CPageEinAusGrafik points at its own members in its constructor. The derived
 * OnInitDialog reads the rack and the channel kind first, then the base builds tree, channel edit,
 * type list and images from them. Afterwards a change of position or kind runs through
 * UpdateModuleView, which writes the result back and refreshes the controls. m_bInternal marks
 * changes made by code, so that signal handlers ignore them.
 */
#include "selection/ui/hardwarepage.h"

#include "classlib/ui/commctrls.h"
#include "classlib/ui/dib.h"
#include "devcommon/datapointlist.h"
#include "platform/msgbox.h"
#include "selection/datapoints.h"
#include "selection/ui/dibstatic.h"
#include "selection/ui/readconfigdlg.h"
#include "selection/ui/smallctrls.h"

#include <QApplication>
#include <QFileInfo>
#include <QLineEdit>
#include <QPainter>

#include <algorithm>

namespace sel {

namespace {

using win::Item;

// ShowEditControls switches this list and kNormalOnly in opposite directions, so an ID may stand
// in only one of them. The tree is in neither and stays visible in both modes; the kind box and
// its label are handled by CPageEinAusGrafik itself.
constexpr int kEditOnly[] = {CPageHardware::IDC_TYPES_LABEL, CPageHardware::IDC_TYPES, CPageHardware::IDC_SAVE,
                             CPageHardware::IDC_CANCEL_EDIT, CPageHardware::IDC_HINT};
constexpr int kNormalOnly[] = {CPageHardware::IDC_CHANNEL, CPageHardware::IDC_CHANNEL_LABEL,
                               CPageHardware::IDC_CHANNEL_SPIN, CPageHardware::IDC_MENU, CPageHardware::IDC_PICTURE};

// The template is built on the first call and lives until the program ends, so the page may keep
// its address. Controls of the two modes overlap on purpose: IDC_MENU and IDC_SAVE both start at
// 183, 191, and one of them has to be hidden.
const win::DialogTemplate& Template239() {
    static const win::DialogTemplate t = [] {
        using namespace style;
        using P = CPageEinAusGrafik;
        win::DialogTemplate d;
        d.caption = "Ein-/Ausgänge";
        d.cx = 330;
        d.cy = 214;
        d.items = {
            Item(-1, "Static", "Konfiguration:", kStatic, 7, 7, 120, 8),
            Item(P::IDC_TREE, "SysTreeView32", "", kFrame | win::WS_TABSTOP, 7, 17, 168, 190),
            Item(P::IDC_KIND_LABEL, "Static", "Typ:", kStatic, 183, 9, 40, 8),
            Item(P::IDC_KIND, "ComboBox", "", kButton | win::CBS_DROPDOWNLIST | wrex::CBS_SORT, 226, 7, 97, 90),
            Item(P::IDC_CHANNEL_LABEL, "Static", "Nr.:", kStatic, 183, 27, 42, 8),
            Item(P::IDC_CHANNEL, "Edit", "0", kEdit, 226, 25, 36, 12),
            Item(P::IDC_CHANNEL_SPIN, "msctls_updown32", "", kUpDown, 262, 25, 10, 12),
            Item(P::IDC_PICTURE, "Static", "", kFrame, 183, 43, 140, 140),
            Item(P::IDC_MENU, "Button", "Konfiguration", kButton, 183, 191, 70, 14),
            Item(P::IDC_TYPES_LABEL, "Static", "Verfügbare Modultypen:", kHiddenStatic, 183, 7, 140, 8),
            Item(P::IDC_TYPES, "SysListView32", "", kHiddenStatic | win::WS_BORDER | win::WS_TABSTOP, 183, 17, 140,
                 110),
            Item(P::IDC_HINT, "Static",
                 "Ziehen Sie die verwendeten Moduletypen an die gewünschte Position in der Konfiguration. Um Module "
                 "aus der Konfiguration zu entfernen ziehen Sie diese aus der Konfiguration heraus.",
                 kHiddenStatic, 183, 131, 140, 56),
            Item(P::IDC_SAVE, "Button", "Speichern", kHiddenButton, 183, 191, 60, 14),
            Item(P::IDC_CANCEL_EDIT, "Button", "Abbrechen", kHiddenButton, 249, 191, 60, 14),
        };
        return d;
    }();
    return t;
}

void ShowWarning(const std::string& text) {
    tdx::MessageBox(text, CurrentLibrary().messageCaption, tdx::MB_ICONEXCLAMATION);
}

// The text, then the files it looked for (none for a name that is no plain file name).
void BitmapMissing(const std::string& name, const std::vector<std::string>& tried) {
    // A library text without the %s marker passes through unchanged, and the message then lacks
    // the bitmap name.
    QString text = LibText(10045, "Konnte Bitmap '%s.bmp' nicht laden!");
    text.replace(QStringLiteral("%s"), Q(name));
    std::string files;
    for (const std::string& f : tried) files += (files.empty() ? "" : ", ") + f;
    ShowWarning(files.empty() ? S(text) : S(text) + " (" + files + ")");
}

// A module image from a bitmap file: its first 80 x 22 pixels, white transparent.
QPixmap LoadImage(const std::string& file) {
    CDib dib;
    // A null pixmap is the failure result throughout; LoadFirst takes it as the sign to try the
    // next file.
    if (file.empty() || !dib.LoadFile(Q(file))) return {};
    const QPixmap full = dib.CreateDdb();
    if (full.isNull()) return {};
    QPixmap image(CPageHardware::kImageWidth, CPageHardware::kImageHeight);
    // A bitmap smaller than the target leaves the rest white, which the mask below turns
    // transparent.
    image.fill(Qt::white);
    {
        // The inner block ends the painter before setMask, because a pixmap's mask must not be
        // changed while it is being painted on.
        QPainter p(&image);
        p.drawPixmap(0, 0, full, 0, 0, CPageHardware::kImageWidth, CPageHardware::kImageHeight);
    }
    // The mask matches pure white anywhere in the picture, not just around its edge, so white
    // details inside a module image become transparent too.
    image.setMask(image.createMaskFromColor(Qt::white, Qt::MaskInColor));
    return image;
}

// The order of the candidates is the priority: the first file that yields an image wins, and one
// that is missing or unreadable just passes the turn on. The result is null when none can be
// loaded, including for an empty list.
QPixmap LoadFirst(const std::vector<std::string>& candidates) {
    for (const std::string& file : candidates)
        if (QPixmap image = LoadImage(file); !image.isNull()) return image;
    return {};
}

// The state image of a position: a slot of the rack.
QPixmap StateImage() {
    QPixmap image(CPageHardware::kStateWidth, CPageHardware::kImageHeight);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setPen(QColor(90, 90, 90));
    p.setBrush(QColor(190, 190, 190));
    p.drawRect(4, 3, 11, 15);
    p.setBrush(QColor(60, 60, 60));
    p.drawRect(7, 7, 5, 7);
    // The painter has to be finished before the mask is set, as in LoadImage.
    p.end();
    image.setMask(image.createMaskFromColor(Qt::white, Qt::MaskInColor));
    return image;
}

} // namespace

// ---- CPageHardware

CPageHardware::CPageHardware(const QString& title) : CAutoProcessPropertyPage(&Template239(), title) {}

// Positions run from 0 to kRackPositions - 1; anything outside, or a page without a rack, gives an
// empty string instead of an access past the module list.
QString CPageHardware::PositionName(int position) const {
    if (!m_pRack || position < 0 || position >= kRackPositions) return {};
    return Q(m_pRack->Modules()[size_t(position)]);
}

// The key is the module type's number, with 0 reserved for the base image. Bitmaps that could not
// be loaded have no entry, so callers must expect a null pixmap.
QPixmap CPageHardware::ModuleImage(int number) const {
    const auto it = m_images.find(number);
    return it == m_images.end() ? QPixmap() : it->second;
}

// Joins two images side by side: the slot at x = 0 and the module from x = kStateWidth on. A
// position whose code FindType does not know gets image 0, the base image; if that is absent as
// well, only the slot is drawn.
QIcon CPageHardware::PositionIcon(int position) const {
    if (!m_pRack || position < 0 || position >= kRackPositions) return {};
    const ModuleType* type = m_pRack->FindType(m_pRack->Modules()[size_t(position)]);
    QPixmap icon(kStateWidth + kImageWidth, kImageHeight);
    icon.fill(Qt::transparent);
    QPainter p(&icon);
    p.drawPixmap(0, 0, m_stateImage);
    const QPixmap module = ModuleImage(type ? type->number : 0);
    if (!module.isNull()) p.drawPixmap(kStateWidth, 0, module);
    p.end();
    return QIcon(icon);
}

// The pointer leads into m_typeInfo and is valid only until OnInitDialog clears and refills that
// map; do not store it beyond that.
const wrex::ModuleTypeInfo* CPageHardware::FindModuleType(const QString& name) const {
    const auto it = m_typeInfo.find(name);
    return it == m_typeInfo.end() ? nullptr : &it->second;
}

// Changes the rack in memory only. The file follows in OnButtonSave, while OnButtonCancelEdit puts
// back the snapshot taken when editing began.
void CPageHardware::SetModule(int position, const QString& name) {
    if (m_pRack) m_pRack->SetModule(position, S(name));
}

void CPageHardware::RemoveModule(int position) {
    if (m_pRack) m_pRack->RemoveModule(position);
}

BOOL CPageHardware::OnInitDialog() {
    // A derived class must have set all three pointers by now. This test comes before the first
    // control is created, because later code dereferences them without asking again.
    if (!m_pChannel || !m_pPosition || !m_pRack) return FALSE;
    m_tree = new wrex::CDragDropTreeCtrl;
    win::SubclassDlgItem(m_tree, IDC_TREE, this);
    m_picture = new wrex::CDibStatic;
    m_picture->SubclassDlgItem(IDC_PICTURE, this);
    m_channelEdit = new CTEditInt;
    m_channelEdit->SetTextLookup(&CurrentLibraryText);
    // The edit starts from the preset channel; the range that fits the selected module is set
    // later by UpdateModuleView.
    m_channelEdit->SubclassDlgItem(IDC_CHANNEL, this, *m_pChannel, 0, 0);
    m_typeList = new wrex::CDragDropListCtrl;
    win::SubclassDlgItem(m_typeList, IDC_TYPES, this);
    m_typeList->setGridSize(QSize(100, 56));
    m_typeList->setIconSize(QSize(kImageWidth, kImageHeight));
    m_menuButton = new win::WinMenuButton;
    win::SubclassDlgItem(m_menuButton, IDC_MENU, this);
    m_menuButton->AddItem(IDM_READ, QStringLiteral("Einlesen"));
    m_menuButton->AddItem(IDM_EDIT, QStringLiteral("Bearbeiten"));
    m_menuButton->AddItem(IDM_STORE, QStringLiteral("Im Gerät speichern"));

    // The types have to be loaded before the next steps, since m_typeInfo, LoadImages and the type
    // list below are all filled from them.
    m_pRack->LoadTypes(Files(), S(LibText(10048, "Nr.")));
    m_typeInfo.clear();
    for (const auto& [code, type] : m_pRack->Types()) m_typeInfo[Q(code)] = {type.number, type.master};
    LoadImages();
    m_stateImage = StateImage();
    m_tree->setIconSize(QSize(kStateWidth + kImageWidth, kImageHeight));

    CAutoProcessPropertyPage::OnInitDialog();
    FillPositionTree();
    for (const std::string& code : m_pRack->TypeOrder()) {
        // The result is used without a test, here and in LoadImages, so each code in TypeOrder
        // must be one that FindType knows.
        const ModuleType* type = m_pRack->FindType(code);
        const QPixmap image = ModuleImage(type->number);
        m_typeList->AddModuleType(Q(code), type->number, image.isNull() ? QIcon() : QIcon(image));
    }
    m_typeList->SortItems();

    // Connected only after FillPositionTree has made the first selection, so that start-up cannot
    // run into the refusal and its beep. The first display comes from the explicit
    // UpdateModuleView call at the end.
    QObject::connect(m_tree, &QTreeWidget::currentItemChanged, this,
                     [this](QTreeWidgetItem* now, QTreeWidgetItem* before) {
                         if (m_bInternal || !now) return;
                         const int position = now->data(0, Qt::UserRole).toInt();
                         if (!OnSelchangingTree(position)) {
                             // Going back to the former item emits currentItemChanged once more.
                             // Without the flag that change would be checked like a click of the
                             // user.
                             m_bInternal = true;
                             m_tree->setCurrentItem(before);
                             m_bInternal = false;
                             return;
                         }
                         OnSelchangedTree(position);
                     });
    // Both signals may report the same input; that does no harm, since OnChangeChannel stores a
    // value only if it differs from the current one.
    QObject::connect(m_channelEdit, &QLineEdit::textChanged, this, [this] { OnChangeChannel(); });
    QObject::connect(m_channelEdit, &QLineEdit::editingFinished, this, [this] { OnChangeChannel(); });
    UpdateModuleView();
    return TRUE;
}

// Fills m_images with the base image under 0 and each type's image under its number. Each bitmap
// that cannot be loaded brings up its own message, but the loop carries on, so one missing file
// does not cost the other images. Without any types it stops before the base bitmap and thus shows
// no message.
void CPageHardware::LoadImages() {
    m_images.clear();
    if (m_pRack->Types().empty()) return;
    const RackFiles files = Files();
    const auto baseFiles = BaseBitmapCandidates(files, m_strEngineering, m_strDeviceType);
    QPixmap base = LoadFirst(baseFiles);
    if (base.isNull()) BitmapMissing("Base", baseFiles);
    else m_images[0] = base;
    for (const std::string& code : m_pRack->TypeOrder()) {
        const ModuleType* type = m_pRack->FindType(code);
        const auto typeFiles = TypeBitmapCandidates(files, m_strEngineering, m_strDeviceType, code);
        QPixmap image = LoadFirst(typeFiles);
        if (image.isNull()) BitmapMissing(type->written, typeFiles);
        else m_images[type->number] = image;
    }
}

BOOL CPageHardware::OnSetActive() { return CAutoProcessPropertyPage::OnSetActive(); }

BOOL CPageHardware::OnCommand(WPARAM wParam, LPARAM lParam) {
    // The low word of wParam holds the control or menu ID; the high word can carry a notification
    // code and is masked off.
    switch (int(wParam & 0xFFFF)) {
    case IDC_SAVE: OnButtonSave(); return TRUE;
    case IDC_CANCEL_EDIT: OnButtonCancelEdit(); return TRUE;
    default: return CAutoProcessPropertyPage::OnCommand(wParam, lParam);
    }
}

void CPageHardware::FillPositionTree() {
    m_bInternal = true;
    m_tree->SetOwner(this);
    // The preset position is clamped for the selection only; *m_pPosition itself is rewritten
    // later, in UpdateModuleView.
    SelectPosition(ClampPosition(*m_pPosition));
    m_bInternal = false;
    m_tree->viewport()->update();
}

void CPageHardware::SelectPosition(int position) {
    QTreeWidgetItem* item = m_tree->PositionItem(position);
    if (!item) return;
    // The old flag is restored rather than cleared, because a caller such as FillPositionTree may
    // have set it already and still needs it after this call.
    const bool internal = m_bInternal;
    m_bInternal = true;
    m_tree->setCurrentItem(item);
    item->setSelected(true);
    m_tree->scrollToItem(item);
    m_bInternal = internal;
}

// Needed when the rack changes as a whole, as after a cancelled edit or a configuration read from
// the device.
void CPageHardware::RefreshTree() {
    m_tree->FitColumn();
    m_tree->viewport()->update();
    m_tree->update();
}

// Without a rack the count is 0, which OnSelchangingTree treats as a position that cannot be
// chosen.
int CPageHardware::GetChannelCount(int position, int kind) const {
    return m_pRack ? m_pRack->ChannelCount(position, kind) : 0;
}

// Shows the first candidate file that exists and remembers it in m_strPictureFile, which stays
// empty if nothing was loaded. With three candidates of which only the second exists, the first is
// skipped, the second loaded and the third never looked at. An empty code has no candidates, so
// the picture is cleared.
void CPageHardware::ShowPicture(const std::string& code) {
    m_strPictureFile.clear();
    const std::vector<std::string> candidates =
        code.empty() ? std::vector<std::string>{}
                     : PictureCandidates(Files(), m_strEngineering, m_strDeviceType, code, m_nKind);
    for (size_t i = 0; i < candidates.size(); ++i) {
        // The last candidate is loaded without looking for it first.
        if (i + 1 < candidates.size() && !QFileInfo::exists(Q(candidates[i]))) continue;
        if (m_picture->LoadFile(Q(candidates[i]))) m_strPictureFile = Q(candidates[i]);
        // The search ends here even if the load failed; later candidates are a substitute for
        // files that do not exist, not for ones that do not load.
        return;
    }
    m_picture->Clear();
}

void CPageHardware::UpdateModuleView() {
    if (!m_pRack || !m_tree) return;
    const int before = *m_pPosition;
    // The rack decides which position, channel and count fit the wanted kind. It may answer with a
    // position other than the one passed in, so its answer replaces the shared values before any
    // control is touched.
    const RackModel::View v = m_pRack->UpdateView(*m_pPosition, *m_pChannel, m_nKind, m_bAutoSelect != 0);
    *m_pPosition = v.position;
    m_nChannelCount = v.count;
    *m_pChannel = uint16_t(v.channel);
    // SelectPosition sets m_bInternal, so moving the tree from here does not call this method
    // again through the selection handler.
    if (v.positionChanged || v.position != before) SelectPosition(v.position);
    ShowPicture(m_pRack->Modules()[size_t(v.position)]);

    // Setting range and text makes the edit emit textChanged; the flag keeps OnChangeChannel from
    // storing such intermediate values.
    m_bInternal = true;
    // A module with 8 channels gets the range 0 to 7. With exactly one channel there is nothing to
    // choose, so the edit shows 0 and is disabled; with none it is disabled and its text stays as
    // it was.
    if (v.count > 1) {
        m_channelEdit->setEnabled(true);
        m_channelEdit->SetRange(0, v.count - 1);
        if (auto* spin = dynamic_cast<win::WinUpDown*>(GetDlgItem(IDC_CHANNEL_SPIN))) spin->SetRange(0, v.count - 1);
        SetItemText(this, IDC_CHANNEL_LABEL, Q(v.label));
        m_channelEdit->SetPos(v.channel);
    } else {
        if (v.count == 1) m_channelEdit->SetPos(0);
        m_channelEdit->setEnabled(false);
    }
    m_bInternal = false;
}

// Outside edit mode a position can be chosen only if it holds a module with at least one channel
// of the current kind. On false the caller sets the tree back to the former item.
bool CPageHardware::OnSelchangingTree(int position) {
    if (m_bEditMode) return true;
    if (!m_pRack->Modules()[size_t(ClampPosition(position))].empty() && GetChannelCount(position, m_nKind) > 0)
        return true;
    QApplication::beep();
    return false;
}

// In edit mode *m_pPosition is left alone, which is why save and cancel can return to the position
// that was selected before.
void CPageHardware::OnSelchangedTree(int position) {
    if (m_bEditMode) return;
    *m_pPosition = position;
    UpdateModuleView();
}

// Stores a typed channel only within the current module. With 8 channels, typing 9 leaves
// *m_pChannel at its last valid value. A disabled edit is ignored, as its text is no choice of the
// user.
void CPageHardware::OnChangeChannel() {
    if (m_bInternal || !m_channelEdit->isEnabled()) return;
    const int value = m_channelEdit->GetPos();
    // Only a channel of the module; the edit itself refuses others when it is left.
    if (value != *m_pChannel && value >= 0 && value < m_nChannelCount) *m_pChannel = uint16_t(value);
}

void CPageHardware::ShowEditControls(bool edit) {
    for (int id : kEditOnly) ShowItem(this, id, edit);
    for (int id : kNormalOnly) ShowItem(this, id, !edit);
}

void CPageHardware::OnEditConfiguration() {
    // The copy must be taken before the first change, as OnButtonCancelEdit has no other source
    // for the old rack.
    m_snapshot = m_pRack->Modules();
    ShowEditControls(true);
    if (ISelectionContext* ctx = SelectionContextOf(this)) ctx->LockSheet(true);
    m_bEditMode = 1;
}

void CPageHardware::OnButtonSave() {
    // Writing comes first: if it fails, edit mode, sheet lock and snapshot are all still in place,
    // so the user can try again or cancel.
    if (!m_pRack->WriteModules(Files())) {
        // The page stays in edit mode with the user's rack.
        ShowWarning("Die Datei \"" + Files().DeviceCfg() + "\" konnte nicht geschrieben werden!");
        return;
    }
    ShowModuleControls();
    SelectPosition(*m_pPosition); // the tree may have moved while editing
    // The selected module may have been replaced or removed during editing, so channel count,
    // range and picture have to be worked out anew.
    UpdateModuleView();
}

void CPageHardware::OnButtonCancelEdit() {
    m_pRack->Modules() = m_snapshot;
    RefreshTree();
    ShowModuleControls();
    // No UpdateModuleView is needed: the rack is again the one the view was built from, and tree
    // clicks in edit mode did not change the stored position.
    SelectPosition(*m_pPosition);
}

// The common way out of edit mode for save and cancel; it undoes what OnEditConfiguration switched
// on, including the sheet lock.
void CPageHardware::ShowModuleControls() {
    ShowEditControls(false);
    if (ISelectionContext* ctx = SelectionContextOf(this)) ctx->LockSheet(false);
    m_bEditMode = 0;
}

// ---- CPageEinAusGrafik

CPageEinAusGrafik::CPageEinAusGrafik() : CPageHardware(LibText(10039, "Ein-/Ausgänge")) {
    // Set in the constructor body because the base class is constructed before these members. Page
    // and members live equally long, so the pointers stay valid as long as the page does.
    m_pChannel = &m_nChannel;
    m_pPosition = &m_nPosition;
    m_pRack = &m_rack;
}

// Has to be called before the dialog is initialised, since OnInitDialog looks up m_strKind in the
// box and the base then selects the position. The channel is limited to what 16 bits hold: -1
// becomes 0 and 70000 becomes 65535.
void CPageEinAusGrafik::SetPreset(const QString& kind, int position, int channel) {
    m_strKind = kind.isEmpty() ? QStringLiteral("Digital Input") : kind;
    m_nPosition = ClampPosition(position);
    m_nChannel = uint16_t(std::clamp(channel, 0, 0xFFFF));
}

void CPageEinAusGrafik::ReadModules() { m_rack.ReadModules(Files()); }

// Folders, device type, rack and m_nKind must be ready before the base OnInitDialog, which
// searches bitmaps with them and ends with UpdateModuleView.
BOOL CPageEinAusGrafik::OnInitDialog() {
    ISelectionContext* ctx = SelectionContextOf(this);
    m_strProject = ctx ? ctx->ProjectFolder() : std::string();
    m_strDeviceType = DeviceType(Files());
    m_strEngineering = EngineeringFolder();
    ReadModules();

    m_kind = new wrex::CItemDataComboBox;
    m_kind->SubclassDlgItem(IDC_KIND, this);
    // The item data is the index in kChannelKinds. The box sorts its texts, so a row number says
    // nothing about the kind.
    for (size_t i = 0; i < kChannelKinds.size(); ++i)
        m_kind->AddItem(QString::fromLatin1(kChannelKinds[i].text), DWORD(i));
    // A preset text that is not in the box gives index -1, hence no selection, and m_nKind becomes
    // -1.
    m_kind->setCurrentIndex(m_kind->findText(m_strKind));
    QString text;
    DWORD kind = 0;
    m_nKind = m_kind->GetSelection(text, kind) == wrex::CItemDataComboBox::CB_ERR ? -1 : int(kind);
    QObject::connect(m_kind, &QComboBox::activated, this, [this] { OnSelchangeKind(); });
    return CPageHardware::OnInitDialog();
}

BOOL CPageEinAusGrafik::OnSetActive() {
    // OnOK adds its address only while the result list carries this code, so it is set again each
    // time the page comes to the front.
    SetPageCode(this, kPageCode);
    return CPageHardware::OnSetActive();
}

BOOL CPageEinAusGrafik::OnCommand(WPARAM wParam, LPARAM lParam) {
    switch (int(wParam & 0xFFFF)) {
    case IDC_MENU: OnConfigurationMenu(); return TRUE;
    case IDM_READ: OnReadConfiguration(); return TRUE;
    case IDM_EDIT:
        ShowItem(this, IDC_KIND, false);
        ShowItem(this, IDC_KIND_LABEL, false);
        OnEditConfiguration();
        return TRUE;
    case IDM_STORE: OnStoreInDevice(); return TRUE;
    default: return CPageHardware::OnCommand(wParam, lParam);
    }
}

// Brings back the kind box and label that the IDM_EDIT command hid; the base class knows nothing
// of them.
void CPageEinAusGrafik::ShowModuleControls() {
    CPageHardware::ShowModuleControls();
    ShowItem(this, IDC_KIND, true);
    ShowItem(this, IDC_KIND_LABEL, true);
}

void CPageEinAusGrafik::OnSelchangeKind() {
    QString text;
    DWORD kind = 0;
    if (m_kind->GetSelection(text, kind) == wrex::CItemDataComboBox::CB_ERR) return;
    m_strKind = text;
    m_nKind = int(kind);
    UpdateModuleView();
}

// Editing works on the rack in memory and stays enabled, while reading and storing also need a
// project folder and a device with these commands.
void CPageEinAusGrafik::OnConfigurationMenu() {
    const bool commands = !m_strProject.empty() && HasDeviceCommands(Files());
    for (QAction* a : MenuButton()->Menu()->actions()) {
        const int id = a->data().toInt();
        a->setEnabled(id == IDM_EDIT || commands);
    }
}

// Serves both directions: with store set, the current rack is passed along as the wanted state.
// The dialog is modal, so the parameters have to be complete before DoModal.
void CPageEinAusGrafik::RunConfigDialog(bool store) {
    ISelectionContext* ctx = SelectionContextOf(this);
    CReadConfigDialog dlg(this, m_pCalls);
    const Connection c = ReadConnection(Files());
    ReadConfigParams& p = dlg.m_params;
    p.driver = c.driver;
    p.slot = c.slot;
    p.networkPara = c.para;
    p.deviceLibrary = "wrex_QZ1.DLL";
    p.node = ctx ? ctx->CallerText() : std::string();
    p.devicePara.clear();
    p.deviceFolder = m_strProject;
    p.saveMode = store;
    if (store) p.wanted = m_rack.Modules();
    dlg.SetPeriod(m_nConfigPeriodMs);
    // After storing, the rack in memory is unchanged and nothing needs a refresh. Only a confirmed
    // read goes on to load the modules again and rebuild the view.
    if (dlg.DoModal() != win::IDOK || store) return;
    ReadModules();
    RefreshTree();
    UpdateModuleView();
}

void CPageEinAusGrafik::OnReadConfiguration() { RunConfigDialog(false); }

void CPageEinAusGrafik::OnStoreInDevice() { RunConfigDialog(true); }

void CPageEinAusGrafik::OnOK() {
    CPageHardware::OnOK();
    ISelectionContext* ctx = SelectionContextOf(this);
    // Nothing is added if another page's code is in the list or the selected position has no
    // channel of the current kind.
    if (!ctx || ctx->ResultList().m_nPageCode != kPageCode || ChannelCount() < 1) return;
    ctx->ResultList().Append(IoAddress(S(m_strKind), m_nPosition, m_nChannel), -1);
}

} // namespace sel
