/*
 * Shows a modal dialog in which the user picks a node number, a module file, a project folder and,
 * where the current library wants one, an IP address. Input members and the history from the
 * settings file fill the fields when the dialog opens. The browse buttons change just the edit
 * text, while the take-over buttons move that text into the in-memory history. OnOK validates
 * everything on local copies first, then stores the results, saves the history and closes.
 * NodeText and DeviceParaText turn the stored results into the strings for the caller.
 */
#include "selection/ui/seldevicedlg.h"

#include "classlib/ui/commctrls.h"
#include "classlib/ui/tfiledialog.h"
#include "classlib/ui/winctrls.h"
#include "devcommon/devlib.h"
#include "platform/msgbox.h"
#include "selection/context.h"
#include "selection/ui/smallctrls.h"

#include <QComboBox>
#include <QLineEdit>
#include <QRegularExpressionValidator>

#include <filesystem>

namespace wrex {

namespace {

constexpr DWORD kVisibleChild = win::WS_CHILD | win::WS_VISIBLE;
constexpr DWORD kVisibleTabStop = kVisibleChild | win::WS_TABSTOP;

// Both variants are built on the first call and kept as function statics, so the pointer that the
// constructor hands to the base class stays valid for as long as a dialog may use it. The variant
// without an IP address is cut down from the full item list, which keeps the positions of the
// shared controls identical.
const win::DialogTemplate& Template105(bool ipAddress) {
    auto make = [](bool withIp) {
        win::DialogTemplate d;
        d.caption = "Gerät auswählen";
        d.cx = 262;
        d.cy = 120;
        using C = CSelectDevice;
        d.items = {
            win::Item(-1, "Static", "&Nummer des Moduls:", kVisibleChild, 7, 9, 72, 9),
            win::Item(C::IDC_NODE, "Edit", "", kVisibleTabStop | win::WS_BORDER, 82, 7, 40, 13),
            win::Item(C::IDC_NODE_SPIN, "msctls_updown32", "",
                      kVisibleChild | win::UDS_AUTOBUDDY | win::UDS_SETBUDDYINT | win::UDS_ALIGNRIGHT |
                          win::UDS_ARROWKEYS | win::UDS_NOTHOUSANDS,
                      122, 7, 10, 13),
            win::Item(-1, "Static", "&IP-Adresse:", kVisibleChild, 138, 9, 40, 9),
            win::Item(C::IDC_IP, "SysIPAddress32", "", kVisibleTabStop, 180, 7, 75, 13),
            win::Item(-1, "Static", "&Moduldatei:", kVisibleChild, 7, 29, 72, 9),
            win::Item(C::IDC_MAP, "ComboBox", "", kVisibleTabStop | win::CBS_DROPDOWN, 7, 40, 176, 13),
            win::Item(C::IDC_MAP_OPEN, "Button", "...", kVisibleTabStop, 186, 40, 16, 13),
            win::Item(C::IDC_MAP_TAKE, "Button", "Übernehmen", kVisibleTabStop, 205, 40, 50, 13),
            win::Item(-1, "Static", "&Projekt-Gerätepfad:", kVisibleChild, 7, 58, 72, 9),
            win::Item(C::IDC_PROJECT, "ComboBox", "", kVisibleTabStop | win::CBS_DROPDOWN, 7, 69, 176, 13),
            win::Item(C::IDC_PROJECT_OPEN, "Button", "...", kVisibleTabStop, 186, 69, 16, 13),
            win::Item(C::IDC_PROJECT_TAKE, "Button", "Übernehmen", kVisibleTabStop, 205, 69, 50, 13),
            win::Item(C::IDC_INTEL, "Button", "Intel", kVisibleTabStop, 7, 99, 36, 14),
            win::Item(-1, "Static", "/", kVisibleChild, 46, 102, 6, 9),
            win::Item(C::IDC_MOTOROLA, "Button", "Motorola", kVisibleTabStop, 54, 99, 40, 14),
            win::Item(win::IDOK, "Button", "OK", kVisibleTabStop | win::BS_DEFPUSHBUTTON, 149, 99, 50, 14),
            win::Item(win::IDCANCEL, "Button", "A&bbrechen", kVisibleTabStop, 205, 99, 50, 14),
        };
        // Without the IP address: no field and no byte-order buttons.
        if (!withIp)
            std::erase_if(d.items, [](const win::DialogItem& i) {
                // The labels carry the id -1, so they can be told apart only by their caption.
                // Changing the caption "&IP-Adresse:" or "/" in the list above without changing it
                // here would leave an orphaned label in the reduced dialog.
                return i.caption == "&IP-Adresse:" || i.caption == "/" || i.id == C::IDC_IP || i.id == C::IDC_INTEL ||
                       i.id == C::IDC_MOTOROLA;
            });
        return d;
    };
    static const win::DialogTemplate with = make(true), without = make(false);
    return ipAddress ? with : without;
}

// One runner is shared by all instances of the dialog. While it is empty, OnOpenMapFile runs the
// file dialog itself.
CSelectDevice::ChooserRunner& Runner() {
    static CSelectDevice::ChooserRunner runner;
    return runner;
}

// The error_code overload makes a missing or unreadable path answer false; the overload without it
// would throw out of the combo box filling.
bool IsFile(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(devcommon::LocalPath(path), ec);
}

bool IsFolder(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_directory(devcommon::LocalPath(path), ec);
}

std::string SharedText(int id, const char* german) { return sel::CurrentLibrary().SharedText(id, german); }

} // namespace

// The layout is fixed here, once. Later code therefore asks whether the IDC_IP control exists and
// treats a null result as "no IP address".
CSelectDevice::CSelectDevice(QWidget* parent)
    : CAutoProcessDialog(&Template105(sel::CurrentLibrary().deviceIpAddress), parent) {}

void CSelectDevice::SetChooserRunner(ChooserRunner runner) { Runner() = std::move(runner); }

// The history is kept per module: a module named ABC uses device\ABC.set below the install folder.
QString CSelectDevice::SettingsFile() {
    const std::string module = sel::CurrentLibrary().moduleName;
    return QString::fromStdString(devcommon::FileInFolder(devcommon::InstallPath(), "device\\" + module + ".set"));
}

// Yields null for an id that is absent or belongs to another control class. Callers use the result
// untested, so IDC_MAP and IDC_PROJECT have to stay in both template variants.
win::WinComboBox* CSelectDevice::Combo(int id) const { return dynamic_cast<win::WinComboBox*>(GetDlgItem(id)); }

win::WinUpDown* CSelectDevice::Spin() const { return dynamic_cast<win::WinUpDown*>(GetDlgItem(IDC_NODE_SPIN)); }

BOOL CSelectDevice::OnInitDialog() {
    CAutoProcessDialog::OnInitDialog();
    m_bInitialised = 0;
    // The smaller of the general limit and the library's own last node wins, the same library
    // limit that OnNodeChanged applies to typed text.
    Spin()->SetRange(0, std::min(sel::kMaxNode, sel::CurrentLibrary().lastNode));
    Spin()->SetPos(0);
    auto* node = qobject_cast<QLineEdit*>(GetDlgItem(IDC_NODE));
    // The pattern also matches an empty text, so the user can clear the field before typing a new
    // number. The validator has the edit as its parent and is deleted with it.
    node->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), node));
    // A negative preset is shown as 0. The text is set before the signal is connected, so this
    // first value does not run through OnNodeChanged.
    node->setText(QString::number(m_nNodeIn < 0 ? 0 : m_nNodeIn));
    QObject::connect(node, &QLineEdit::textChanged, this, [this] { OnNodeChanged(); });

    // A part that is not a number 0..255 leaves its field blank.
    if (auto* ip = dynamic_cast<win::WinIPAddressCtrl*>(GetDlgItem(IDC_IP))) {
        ip->ClearAddress();
        // Each part is optional and only those with a value are written, which is why the control
        // is cleared beforehand.
        const auto parts = sel::SplitIpAddress(m_strIpAddress.toStdString());
        for (int i = 0; i < 4; ++i)
            if (parts[size_t(i)]) ip->Field(i)->setText(QString::number(*parts[size_t(i)]));
    }
    m_bInitialised = 1;

    // The history has to be loaded before the boxes are filled from it. The preset texts follow
    // last, because FillCombo puts back whatever text the box held before, which is not yet the
    // preset.
    m_history.Load(SettingsFile().toStdString());
    FillCombo(IDC_MAP);
    FillCombo(IDC_PROJECT);
    Combo(IDC_MAP)->setEditText(m_strMapFile);
    Combo(IDC_PROJECT)->setEditText(m_strProjectPath);

    const std::string& caption = sel::CurrentLibrary().versionCaption;
    setWindowTitle(QString::fromStdString(caption.empty() ? sel::CurrentLibrary().moduleName + ".DLL" : caption));
    node->setFocus();
    node->selectAll();
    // By the MFC convention FALSE says that the focus was set here; TRUE would let the dialog move
    // it to the default control.
    return FALSE;
}

// Every id other than IDC_MAP is treated as the project box. The predicate decides by file or by
// folder, so the two histories must not be mixed up. The edit text is saved and put back because
// emptying and refilling a combo box can change it.
void CSelectDevice::FillCombo(int id) {
    const bool map = id == IDC_MAP;
    const auto shown = sel::ShownEntries(map ? m_history.maps : m_history.projects, map ? IsFile : IsFolder);
    win::WinComboBox* combo = Combo(id);
    const QString text = combo->currentText();
    combo->ResetContent();
    for (const std::string& s : shown) combo->AddString(QString::fromStdString(s));
    combo->setEditText(text);
}

// Brings the edit and the up-down control to the same number after each change of the text. Both
// setText and SetPos can change the edit and so raise this signal again; m_bSettingNode stops that
// recursion.
void CSelectDevice::OnNodeChanged() {
    if (!m_bInitialised || m_bSettingNode) return;
    auto* node = qobject_cast<QLineEdit*>(GetDlgItem(IDC_NODE));
    const QString text = node->text();
    // With a lastNode of 126, a text that reads as 300 gives n = 126; as 300 differs from 126, the
    // edit is rewritten to "126". The comparison is between numbers, so leading zeros alone do not
    // cause a rewrite at this point.
    const int n = std::min(sel::NodeFromEdit(text.toStdString()), sel::CurrentLibrary().lastNode);
    // Above 999 the edit shows what the up-down control holds, caret kept.
    if (!text.isEmpty() && text.toLongLong() != n) {
        const int caret = node->cursorPosition();
        m_bSettingNode = true;
        node->setText(QString::number(n));
        node->setCursorPosition(std::min(caret, int(node->text().size())));
        m_bSettingNode = false;
    }
    m_bSettingNode = true;
    // The up-down control writes its position into its buddy edit, which would lose the caret or
    // selection, so both are noted first and restored after SetPos. selectionStart is -1 without a
    // selection, and then only the caret is put back. An empty field skips SetPos, otherwise a
    // number would reappear while the user is still clearing it.
    const int caret = node->cursorPosition();
    const int selStart = node->selectionStart(), selLength = int(node->selectedText().size());
    if (!text.isEmpty()) Spin()->SetPos(n);
    if (selStart >= 0) node->setSelection(selStart, selLength);
    else node->setCursorPosition(caret);
    m_bSettingNode = false;
}

BOOL CSelectDevice::OnCommand(WPARAM wParam, LPARAM lParam) {
    // The low word of wParam holds the control id. Ids not listed here, among them OK and Cancel,
    // go on to the base class.
    switch (int(wParam & 0xFFFF)) {
    case IDC_MAP_OPEN: OnOpenMapFile(); return TRUE;
    case IDC_MAP_TAKE: TakeOverMapFile(); return TRUE;
    case IDC_PROJECT_OPEN: OnOpenProjectPath(); return TRUE;
    case IDC_PROJECT_TAKE: TakeOverProjectPath(); return TRUE;
    case IDC_INTEL:
    case IDC_MOTOROLA: return TRUE;
    default: return CAutoProcessDialog::OnCommand(wParam, lParam);
    }
}

void CSelectDevice::PrepareMapChooser(QFileDialog& dlg) {
    // The Qt dialog is required, since the file type box looked up below is one of its child
    // widgets and a native dialog does not offer it.
    dlg.setOption(QFileDialog::DontUseNativeDialog, true);
    dlg.setOption(QFileDialog::ReadOnly, false);
    dlg.setAcceptMode(QFileDialog::AcceptOpen);
    dlg.setFileMode(QFileDialog::ExistingFile);
    dlg.setObjectName(QStringLiteral("MapFileChooser"));
    dlg.setWindowTitle(QString::fromStdString(SharedText(10012, "Bitte wählen Sie Ihre Moduldatei aus")));
    // The first entry's text names "*.MAP" but its pattern is "*.M66": the
    // dialog filters by the patterns and shows the texts as they stand.
    const QString texts[2] = {QString::fromStdString(SharedText(10008, "Dateien für die C167 CPU (*.MAP)")),
                              QString::fromStdString(SharedText(10000, "Alle Dateien (*.*)"))};
    // Qt filters by the pattern inside the parentheses. Filters and texts are paired by index, so
    // their order must match, and the filters must be set first because they create the entries
    // that are then relabelled.
    dlg.setNameFilters(
        {QStringLiteral("C167 (%1)").arg(QLatin1String(sel::CurrentLibrary().mapPattern)), QStringLiteral("* (*)")});
    if (auto* types = dlg.findChild<QComboBox*>(QStringLiteral("fileTypeCombo")))
        for (int i = 0; i < 2 && i < types->count(); ++i) types->setItemText(i, texts[i]);
}

// Changes only the text of the box, and only after an accepted choice. The file enters the history
// when the user takes it over.
void CSelectDevice::OnOpenMapFile() {
    QFileDialog dlg(this);
    PrepareMapChooser(dlg);
    wrex::StartAtFile(dlg, Combo(IDC_MAP)->currentText());
    const int result = Runner() ? Runner()(dlg) : dlg.exec();
    if (result != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return;
    Combo(IDC_MAP)->setEditText(dlg.selectedFiles().front());
}

// The folder variable goes in as the starting point and comes back as the choice; DoModal writes
// it only when it returns IDOK.
void CSelectDevice::OnOpenProjectPath() {
    QString folder = Combo(IDC_PROJECT)->currentText();
    CFolderDialog chooser(this);
    if (chooser.DoModal(folder) == win::IDOK) Combo(IDC_PROJECT)->setEditText(folder);
}

// The member takes the text even if sel::TakeOver declines it. On success the box is refilled and
// shows entry 0 of the history, so a true result requires a list that is not empty. Nothing
// reaches the disk until OnOK saves the history.
void CSelectDevice::TakeOverMapFile() {
    m_strMapFile = Combo(IDC_MAP)->currentText();
    const auto shown = sel::ShownEntries(m_history.maps, IsFile);
    if (!sel::TakeOver(m_history.maps, m_strMapFile.toStdString(), shown)) return;
    FillCombo(IDC_MAP);
    Combo(IDC_MAP)->setEditText(QString::fromStdString(m_history.maps[0]));
}

// Follows the same steps as TakeOverMapFile, with the project list and the folder test.
void CSelectDevice::TakeOverProjectPath() {
    m_strProjectPath = Combo(IDC_PROJECT)->currentText();
    const auto shown = sel::ShownEntries(m_history.projects, IsFolder);
    if (!sel::TakeOver(m_history.projects, m_strProjectPath.toStdString(), shown)) return;
    FillCombo(IDC_PROJECT);
    Combo(IDC_PROJECT)->setEditText(QString::fromStdString(m_history.projects[0]));
}

// The library's format must take exactly one int: "%03d" turns node 7 into "007". The value is the
// one stored by OnOK.
QString CSelectDevice::NodeText() const { return QString::asprintf(sel::CurrentLibrary().nodeFormat, m_nNodeOut); }

// Joins the parts by position, so an empty part still keeps its separator: no module file and the
// folder "proj" give ";proj". OnOK builds the same string from the fields to measure it, so both
// places have to change together.
QString CSelectDevice::DeviceParaText() const {
    QString text = m_strMapFile + ";" + m_strProjectPath;
    if (sel::CurrentLibrary().deviceIpAddress) text += ";" + m_strIpAddress;
    return text;
}

// All checks work on locals. A failed check shows a message, sets the focus and returns with the
// dialog open and the result members as they were.
void CSelectDevice::OnOK() {
    const int node = int(Spin()->GetPos() & 0xFFFF);
    const QString map = Combo(IDC_MAP)->currentText(), project = Combo(IDC_PROJECT)->currentText();
    QWidget* ipField = GetDlgItem(IDC_IP);
    const QString ip = ipField ? win::GetWindowText(ipField) : QString();
    const char* caption = sel::CurrentLibrary().messageCaption.c_str();
    // ";" separates the parts of the device parameter: a name with one would
    // come back as another file or folder.
    for (auto [text, id] : {std::pair{map, int(IDC_MAP)}, std::pair{project, int(IDC_PROJECT)}})
        if (text.contains(';')) {
            tdx::MessageBox(
                "Der Name \"" + text.toStdString() + "\" enthält ein \";\" und kann nicht übergeben werden.", caption,
                tdx::MB_ICONEXCLAMATION);
            // The module file is tested first. If both names contain a ";", the project path is
            // reported at the next OK.
            Combo(id)->setFocus();
            return;
        }
    // A result that does not fit the caller's buffers would name another file
    // or folder once cut: the user shortens it or cancels.
    const QByteArray nodeText = QString::asprintf(sel::CurrentLibrary().nodeFormat, node).toUtf8();
    QString paraText = map + ";" + project;
    if (ipField) paraText += ";" + ip;
    const QByteArray para = paraText.toUtf8();
    // One unit of the limit is held back, hence ">=" here and the limit minus 1 in the message.
    // With a limit of 4, "126" passes and "1000" is refused with a maximum of 3. A limit of 0 or
    // less switches the check off.
    if (m_nNodeLimit > 0 && nodeText.size() >= m_nNodeLimit) {
        const QString text = QString::asprintf("Die Modulnummer \"%s\" passt nicht in %d Zeichen.",
                                               nodeText.constData(), m_nNodeLimit - 1);
        tdx::MessageBox(text.toStdString(), caption, tdx::MB_ICONEXCLAMATION);
        GetDlgItem(IDC_NODE)->setFocus();
        return;
    }
    // Same rule for the joined parameter: at a limit of 260, 259 bytes fit and 260 do not.
    if (m_nParaLimit > 0 && para.size() >= m_nParaLimit) {
        const QString text =
            QString::asprintf(ipField ? "Moduldatei, Projekt-Gerätepfad und IP-Adresse sind zusammen %d Zeichen lang; "
                                        "es sind höchstens %d Zeichen möglich. Bitte kürzen Sie die Angaben."
                                      : "Moduldatei und Projekt-Gerätepfad sind zusammen %d Zeichen lang; "
                                        "es sind höchstens %d Zeichen möglich. Bitte kürzen Sie die Angaben.",
                              int(para.size()), m_nParaLimit - 1);
        tdx::MessageBox(text.toStdString(), caption, tdx::MB_ICONEXCLAMATION);
        Combo(IDC_MAP)->setFocus();
        return;
    }
    // From here on nothing can refuse the input. The history is written only on this path, so
    // entries taken over before a Cancel are not saved by this dialog.
    m_nNodeOut = node;
    m_strMapFile = map;
    m_strProjectPath = project;
    m_history.Save(SettingsFile().toStdString());
    m_strIpAddress = ip;
    QDialog::done(win::IDOK);
}

} // namespace wrex
