// The search of the module program's C sources for special telegrams.
#include "classlib/ui/ddx.h"
#include "classlib/ui/tfiledialog.h"
#include "devcommon/devlib.h"
#include "krax_direct/entries.h"
#include "krax_direct/search.h"
#include "krax_direct/ui/pages.h"
#include "krax_direct/ui/sortlistctrl.h"
#include "pagehelp.h"
#include "platform/msgbox.h"
#include "selection/ui/smallctrls.h"

#include <QKeyEvent>
#include <QLineEdit>

#include <algorithm>

namespace krax::direct {

using namespace ui;
using win::Item;

namespace {

// The dialog constructor hands the base class the address of this object, so it has to outlive the
// dialogs built from it. The function-local static gives that: it is filled on the first call and
// the same object is returned after that.
const win::DialogTemplate& Template206() {
    static const win::DialogTemplate t = [] {
        using namespace style;
        win::DialogTemplate d;
        d.caption = "Dateiauswahl";
        d.cx = 250;
        d.cy = 160;
        // OK starts disabled. The handler that OnInitDialog connects to the prefix edit enables it
        // when text is entered and disables it again when the edit is emptied.
        d.items = {
            Item(-1, "Static", "Bitte wählen Sie die zu durchsuchenden Dateien aus!", kStatic, 7, 5, 200, 8),
            Item(IDC_FILE_LIST, "ListBox", "", kMultiList, 7, 16, 205, 100),
            Item(IDC_OPEN, "Button", "Open\\AutoLoad", kButton, 220, 16, 20, 16),
            Item(IDC_DELETE_FILES, "Button", "DELETE\\AutoLoad", kButton, 220, 36, 20, 16),
            Item(-1, "Static", "Präfix #&define:", kStatic, 7, 125, 60, 8),
            Item(IDC_PREFIX, "Edit", "", kEdit, 70, 123, 80, 12),
            Item(win::IDOK, "Button", "OK", kButton | win::BS_DEFPUSHBUTTON | win::WS_DISABLED, 136, 141, 50, 14),
            Item(win::IDCANCEL, "Button", "Abbrechen", kButton, 193, 141, 50, 14),
        };
        return d;
    }();
    return t;
}

// Built once and shared, like Template206(). The delete button starts disabled because no row is
// selected yet; UpdateDeleteButton() switches it from then on.
const win::DialogTemplate& Template218() {
    static const win::DialogTemplate t = [] {
        using namespace style;
        win::DialogTemplate d;
        d.caption = "Suchergebnis";
        d.cx = 340;
        d.cy = 200;
        d.items = {
            Item(-1, "Static", "Ergebnis der Suche", kStatic, 7, 5, 200, 8),
            Item(IDC_RESULTS, "SysListView32", "", kEdit | win::LVS_REPORT | win::LVS_SHOWSELALWAYS, 7, 15, 326, 120),
            Item(-1, "Static", "&Datentyp:", kStatic, 7, 144, 40, 8),
            Item(IDC_TYPE_LIST, "ComboBox", "", kDropList, 50, 142, 80, 100),
            Item(-1, "Static", "&Zugriff:", kStatic, 140, 144, 35, 8),
            Item(IDC_ACCESS_LIST, "ComboBox", "", kDropList, 180, 142, 80, 80),
            Item(-1, "Static", "&Nummer:", kStatic, 7, 162, 40, 8),
            Item(IDC_NUMBER, "Edit", "0", kEdit, 50, 160, 40, 12),
            Item(IDC_NUMBER_SPIN, "msctls_updown32", "", kUpDown, 90, 160, 10, 12),
            Item(-1, "Static", "&Index:", kStatic, 140, 162, 35, 8),
            Item(IDC_INDEX, "Edit", "0", kEdit, 180, 160, 40, 12),
            Item(IDC_INDEX_SPIN, "msctls_updown32", "", kUpDown, 220, 160, 10, 12),
            Item(IDC_DELETE_FILES, "Button", "DELETE\\AutoLoad", kButton | win::WS_DISABLED, 270, 142, 20, 16),
            Item(win::IDOK, "Button", "OK", kButton | win::BS_DEFPUSHBUTTON, 226, 181, 50, 14),
            Item(win::IDCANCEL, "Button", "Abbrechen", kButton, 283, 181, 50, 14),
        };
        return d;
    }();
    return t;
}

// The one chooser shared by all instances of the dialog. It is empty until SetFileChooser() fills
// it, and while it is empty OnOpen() runs the real file dialog.
CDateiauswahlDialog::FileChooser& Chooser() {
    static CDateiauswahlDialog::FileChooser chooser;
    return chooser;
}

// A shorter word stands before the longer one that begins with it, because SelectBeginning() takes
// the first match: "Byte" has to find "Byte" and not "Byte pos.", and "Wort" not "Wort pos.". The
// chosen word is also the text of the row's cell and goes on to DefinitionEntry(), so a changed
// spelling reaches the entries too.
const char* const kSearchTypeWords[] = {"Byte",       "Byte pos.",  "Bit",        "Datum", "Wort", "Wort pos.",
                                        "Doppelwort", "Doppelw.p.", "Gleitkomma", "Text",  "Zeit"};
// "Read" has to stay ahead of "Read/Write" for the same reason.
const char* const kSearchAccessWords[] = {"Read", "Write", "Read/Write", "Code", "Old"};

// The first item that begins with the text, the first item when none does.
void SelectBeginning(win::WinComboBox* combo, const QString& text) {
    const int found = combo->FindString(-1, text);
    combo->SetCurSel(found >= 0 ? found : 0);
}

} // namespace

// ---- CDateiauswahlDialog

CDateiauswahlDialog::CDateiauswahlDialog(QWidget* parent) : CAutoProcessDialog(&Template206(), parent) {}

// The chooser stays in force for later dialogs as well. Passing an empty function brings the real
// file dialog back.
void CDateiauswahlDialog::SetFileChooser(FileChooser chooser) { Chooser() = std::move(chooser); }

// OnOK() depends on this exchange: its UpdateData(TRUE) brings the typed prefix into m_strPrefix,
// from where it is handed to the result dialog.
void CDateiauswahlDialog::DoDataExchange(win::CDataExchange* pDX) { win::DDX_Text(pDX, IDC_PREFIX, m_strPrefix); }

// The order matters: the checked list takes over its item first and the positions are recorded
// afterwards. resizeEvent() looks for m_pFiles among the recorded widgets, so a recording made
// earlier would not contain it and the list would not grow.
BOOL CDateiauswahlDialog::OnInitDialog() {
    RegisterButtonBitmaps();
    CAutoProcessDialog::OnInitDialog();
    m_pFiles = new sel::CProjektCheckListBox(nullptr, style::kMultiList);
    win::SubclassDlgItem(m_pFiles, IDC_FILE_LIST, this);
    m_pFiles->ApplyStyle(style::kMultiList);
    m_pFiles->Fill(m_strMapFile);
    // Twice the visible width leaves room to scroll sideways to the end of long paths.
    m_pFiles->SetHorizontalExtent(2 * m_pFiles->width());
    // The template's size is the smallest; the list takes what the window grows by.
    m_initialSize = size();
    setMinimumSize(m_initialSize);
    // These rectangles are the fixed base of each later layout. Growth is added to them and not to
    // the current geometry, so repeated resizing does not add up.
    for (QWidget* w : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        m_placed.push_back({w, w->geometry()});
    win::AllowResize(this);
    if (auto* prefix = dynamic_cast<QLineEdit*>(GetDlgItem(IDC_PREFIX)))
        QObject::connect(prefix, &QLineEdit::textChanged, this,
                         [this](const QString& text) { EnableItem(this, win::IDOK, !text.isEmpty()); });
    return TRUE;
}

// Computes the layout anew from the recorded rectangles. When the window is 30 wider and 20 higher
// than at the start, the list grows by 30 and 20, the two file buttons move 30 right, OK and
// Cancel move 30 right and 20 down, and the prefix row moves 20 down.
void CDateiauswahlDialog::resizeEvent(QResizeEvent* e) {
    CAutoProcessDialog::resizeEvent(e);
    // A resize event can arrive before OnInitDialog() has recorded anything; the size is still
    // empty then and there is nothing to lay out.
    if (m_initialSize.isEmpty()) return;
    const int dx = std::max(0, width() - m_initialSize.width());
    const int dy = std::max(0, height() - m_initialSize.height());
    // The recorded bottom of the list separates the controls above it from those below, which have
    // to give way when it grows.
    QRect list;
    for (const auto& [w, r] : m_placed)
        if (w == m_pFiles) list = r;
    for (const auto& [w, r] : m_placed) {
        if (!w) continue;
        // A widget that fits none of the cases, such as the label above the list, keeps its place.
        const int id = win::GetDlgCtrlID(w);
        if (w == m_pFiles) w->setGeometry(r.adjusted(0, 0, dx, dy));
        else if (id == IDC_OPEN || id == IDC_DELETE_FILES) w->move(r.topLeft() + QPoint(dx, 0));
        else if (id == win::IDOK || id == win::IDCANCEL) w->move(r.topLeft() + QPoint(dx, dy));
        else if (r.top() > list.bottom()) w->move(r.topLeft() + QPoint(0, dy)); // the prefix
    }
}

BOOL CDateiauswahlDialog::OnCommand(WPARAM wParam, LPARAM lParam) {
    switch (int(wParam)) {
    case IDC_OPEN: OnOpen(); return TRUE;
    case IDC_DELETE_FILES: m_pFiles->RemoveSelected(); return TRUE;
    default: return CAutoProcessDialog::OnCommand(wParam, lParam);
    }
}

// Prepares the file dialog, lets the user or the installed chooser pick files, and adds them to
// the list. A cancelled choice leaves the list as it was.
void CDateiauswahlDialog::OnOpen() {
    const QString filter = LibText(10010, "C-Dateien (*.C)CPP-Dateien (*.CPP)H-Dateien (*.H)Alle Dateien (*.*)");
    CTFileDialog dialog(TRUE, {}, {}, OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT | OFN_ALLOWMULTISELECT, nullptr, this);
    dialog.SetFilter(filter);
    // In the folder of the listed file the user picked (else the first), else the map file's.
    QString shown = m_strMapFile;
    if (m_pFiles->GetCount() > 0) {
        const std::vector<int> selected = m_pFiles->GetSelItems();
        // The count check above guarantees that row 0 exists when nothing is selected.
        shown = m_pFiles->GetText(selected.empty() ? 0 : selected.front());
    }
    wrex::StartAtFile(dialog, shown);
    QStringList paths;
    bool chosen;
    // A chooser replaces only the exec() call. It still gets the dialog with its filter and start
    // folder set, and its return value counts as the user's OK or Cancel.
    if (Chooser()) {
        chosen = Chooser()(dialog, &paths);
    } else {
        chosen = dialog.exec() == QDialog::Accepted;
        if (chosen) dialog.GetPathNames(&paths);
    }
    if (chosen) m_pFiles->AddChecked(paths);
}

// Saves the ticks, closes this dialog and runs the result dialog from within the same call. With
// no file ticked it ends after the close, without a search.
void CDateiauswahlDialog::OnOK() {
    if (!UpdateData(TRUE)) return;
    m_pFiles->SaveChecks();
    QStringList files;
    m_pFiles->GetCheckedItems(files);
    // The ticked files are fetched before this call, and the dialog is closed before the result
    // dialog opens, so the two are not on screen together.
    QDialog::done(win::IDOK);
    if (files.isEmpty()) return;
    CSuchergebnisDialog result;
    // The page travels along because the result dialog's OnOK() adds the entries to that page's
    // list.
    result.m_pOwnerPage = m_pOwnerPage;
    result.m_files = files;
    result.m_strPrefix = m_strPrefix;
    result.DoModal();
}

// ---- CSuchergebnisDialog

CSuchergebnisDialog::CSuchergebnisDialog(QWidget* parent) : CAutoProcessDialog(&Template218(), parent) {}

// Fills the controls, runs the search and sets the start values before it connects any signal, so
// the setup is not taken for input by the user.
BOOL CSuchergebnisDialog::OnInitDialog() {
    RegisterButtonBitmaps();
    auto* type = dynamic_cast<win::WinComboBox*>(GetDlgItem(IDC_TYPE_LIST));
    auto* access = dynamic_cast<win::WinComboBox*>(GetDlgItem(IDC_ACCESS_LIST));
    for (const char* w : kSearchTypeWords) type->AddString(w);
    for (const char* w : kSearchAccessWords) access->AddString(w);
    CAutoProcessDialog::OnInitDialog();
    auto* number = new wrex::CNumEdit;
    number->SubclassDlgItem(IDC_NUMBER, this);
    number->SetRange(0, 255);
    auto* index = new wrex::CNumEdit;
    index->SubclassDlgItem(IDC_INDEX, this);
    // Only a start value: OnSelchangeType() at the end of this method sets the range that fits the
    // data type.
    index->SetRange(0, 0);
    m_pResults = new CSortListCtrl;
    m_pResults->SubclassDlgItem(IDC_RESULTS, this);

    struct Column {
        int id;
        const char* german;
        int align;
    };
    // The order of the columns is a contract. The search below, Apply(), ShowRow() and OnOK()
    // address the cells by number: 0 name, 1 value, 2 number, 3 index, 4 data type, 5 access, 6
    // file, 7 line.
    const Column columns[] = {{10027, "Name", CSortListCtrl::Left},       {10029, "Typ", CSortListCtrl::Centre},
                              {10037, "Nr.", CSortListCtrl::Centre},      {10040, "Id.", CSortListCtrl::Centre},
                              {10001, "Datentyp", CSortListCtrl::Centre}, {10005, "Zugriff", CSortListCtrl::Centre},
                              {10009, "Datei", CSortListCtrl::Centre},    {10013, "Z.", CSortListCtrl::Centre}};
    for (const Column& c : columns) m_pResults->AddColumn(LibText(c.id, c.german), c.align, 100);

    // The search.
    std::vector<std::string> files;
    for (const QString& f : m_files) files.push_back(S(f));
    // Rows are added as the lines are found.
    SearchDefinitions(
        files, S(m_strPrefix),
        [](const std::string& path) {
            // A path too long for the buffer is cut off and still terminated. The library text
            // serves as the format, so a translation may hold no conversion but the one %s.
            char text[1024];
            std::snprintf(text, sizeof text, LibraryText(10017, "Die Datei '%s' konnte nicht geöffnet werden!").c_str(),
                          path.c_str());
            tdx::MessageBox(text, sel::CurrentLibrary().messageCaption, tdx::MB_OK);
        },
        [this](std::string_view line, const std::string& fileName, unsigned lineNumber) {
            const std::string text(line);
            // The start values of a row equal those the controls get below, so a row nobody edits
            // and the untouched controls agree.
            m_pResults->AddRow({Q(text), Q(DefinitionValue(text)), "0", "0", "Doppelwort", "Read/Write", Q(fileName),
                                QString::number(lineNumber)},
                               -1);
        });
    m_pResults->SetColumnWidths({5, 1, 1, 1, 2, 2, 2, 1});

    SelectBeginning(type, "Doppelwort");
    SelectBeginning(access, "Read/Write");
    // While this flag is set Apply() returns at once, which keeps values set by the program from
    // being written into the selected rows.
    m_bShowing = true;
    number->SetPos(0);
    index->SetPos(0);
    m_bShowing = false;

    // The combo boxes emit activated only for a choice by the user, but textChanged also fires
    // when the program sets a number. Changes to the edits therefore need the m_bShowing guard.
    QObject::connect(type, &QComboBox::activated, this, [this] { OnSelchangeType(); });
    QObject::connect(access, &QComboBox::activated, this, [this] { Apply(); });
    QObject::connect(number, &QLineEdit::textChanged, this, [this] { Apply(); });
    QObject::connect(index, &QLineEdit::textChanged, this, [this] { Apply(); });
    QObject::connect(m_pResults, &QAbstractItemView::clicked, this, [this] { Show(); });
    // The filter sees a key before the list does, which ShowAhead() relies on.
    m_pResults->installEventFilter(this);
    OnSelchangeType();
    return TRUE;
}

BOOL CSuchergebnisDialog::OnCommand(WPARAM wParam, LPARAM lParam) {
    if (int(wParam) == IDC_DELETE_FILES) {
        m_pResults->DeleteSelected();
        UpdateDeleteButton();
        return TRUE;
    }
    return CAutoProcessDialog::OnCommand(wParam, lParam);
}

// Fits the index edit and its spin button to the data type, and disables both when the type allows
// index 0 only. Callers set m_bShowing first, because SetPos() changes the text and would
// otherwise start Apply().
void CSuchergebnisDialog::SetIndexRange(const QString& typeWord) {
    auto* index = dynamic_cast<wrex::CNumEdit*>(GetDlgItem(IDC_INDEX));
    const int max = TelegramIndexMax(S(typeWord));
    index->SetRange(0, max);
    // The index left from the previous type may be too high: with a new maximum of 3, a shown 7
    // becomes 3.
    if (int(devcommon::ReadDecimal(S(index->text()))) > max) index->SetPos(max);
    EnableItem(this, IDC_INDEX, max > 0);
    EnableItem(this, IDC_INDEX_SPIN, max > 0);
}

void CSuchergebnisDialog::OnSelchangeType() {
    auto* type = dynamic_cast<win::WinComboBox*>(GetDlgItem(IDC_TYPE_LIST));
    m_strTypeWord = type->currentText();
    // The guard covers the change of range, so that Apply() runs once afterwards, with type and
    // index already matching.
    m_bShowing = true;
    SetIndexRange(m_strTypeWord);
    m_bShowing = false;
    Apply();
}

// Writes all four control values into every selected row, not just the one that changed. Editing
// the number with three rows selected therefore also gives the three the same index, type and
// access.
void CSuchergebnisDialog::Apply() {
    if (m_bShowing || !m_pResults) return;
    m_strTypeWord = dynamic_cast<QComboBox*>(GetDlgItem(IDC_TYPE_LIST))->currentText();
    m_strAccess = dynamic_cast<QComboBox*>(GetDlgItem(IDC_ACCESS_LIST))->currentText();
    const QString number = QString::number(dynamic_cast<wrex::CNumEdit*>(GetDlgItem(IDC_NUMBER))->GetPos());
    const QString index = QString::number(dynamic_cast<wrex::CNumEdit*>(GetDlgItem(IDC_INDEX))->GetPos());
    std::vector<unsigned> rows;
    m_pResults->GetSelectedIndices(rows);
    for (unsigned r : rows) {
        m_pResults->SetItemText(int(r), 2, number);
        m_pResults->SetItemText(int(r), 3, index);
        m_pResults->SetItemText(int(r), 4, m_strTypeWord);
        m_pResults->SetItemText(int(r), 5, m_strAccess);
    }
}

void CSuchergebnisDialog::UpdateDeleteButton() {
    EnableItem(this, IDC_DELETE_FILES, m_pResults->GetSelectedCount() > 0);
}

// The reverse of Apply(): loads the controls from one row. The guard is essential, since each
// SetPos() would otherwise write half-loaded values into the selected row, which during
// ShowAhead() is still the old one.
void CSuchergebnisDialog::ShowRow(int row) {
    auto* type = dynamic_cast<win::WinComboBox*>(GetDlgItem(IDC_TYPE_LIST));
    auto* access = dynamic_cast<win::WinComboBox*>(GetDlgItem(IDC_ACCESS_LIST));
    m_bShowing = true;
    dynamic_cast<wrex::CNumEdit*>(GetDlgItem(IDC_NUMBER))
        ->SetPos(int(devcommon::ReadDecimal(S(m_pResults->GetItemText(row, 2)))));
    auto* index = dynamic_cast<wrex::CNumEdit*>(GetDlgItem(IDC_INDEX));
    // Opened wide first, because the range still belongs to the type shown before: with a maximum
    // of 0 there, a stored index of 5 would not fit. SetIndexRange() narrows it once the row's
    // type is selected.
    index->SetRange(0, 32767);
    index->SetPos(int(devcommon::ReadDecimal(S(m_pResults->GetItemText(row, 3)))));
    SelectBeginning(type, m_pResults->GetItemText(row, 4));
    SelectBeginning(access, m_pResults->GetItemText(row, 5));
    SetIndexRange(type->currentText());
    m_bShowing = false;
}

// With several rows selected the controls keep their values, since the rows may differ.
void CSuchergebnisDialog::Show() {
    UpdateDeleteButton();
    if (m_pResults->GetSelectedCount() == 1) ShowRow(m_pResults->GetFirstSelected());
}

// Runs before the list has moved its selection, so it shows the row the key is about to reach:
// Down on row 4 shows row 5. Up on the first row and Down on the last stay where they are.
void CSuchergebnisDialog::ShowAhead(int key) {
    UpdateDeleteButton();
    if (m_pResults->GetSelectedCount() != 1) return;
    const int row = m_pResults->GetFirstSelected();
    if (key == Qt::Key_Up) ShowRow(std::max(0, row - 1));
    else if (key == Qt::Key_Down) ShowRow(std::min(m_pResults->GetItemCount() - 1, row + 1));
}

bool CSuchergebnisDialog::eventFilter(QObject* watched, QEvent* event) {
    // The key is only observed here and then passed on; swallowing it would stop the list from
    // moving its selection.
    if (watched == m_pResults && event->type() == QEvent::KeyPress) ShowAhead(static_cast<QKeyEvent*>(event)->key());
    return CAutoProcessDialog::eventFilter(watched, event);
}

// Takes over all rows left in the list, selected or not, as entries of the page's available list.
// Without an owner page or that list the loop does not run and the dialog just closes.
void CSuchergebnisDialog::OnOK() {
    win::WinListBox* available = m_pOwnerPage ? sel::ListBoxItem(m_pOwnerPage, IDC_AVAILABLE) : nullptr;
    for (int r = 0; r < m_pResults->GetItemCount() && available; ++r) {
        const QString entry =
            Q(DefinitionEntry(DefinitionName(S(m_pResults->GetItemText(r, 0))), S(m_pResults->GetItemText(r, 4)),
                              S(m_pResults->GetItemText(r, 1)), S(m_pResults->GetItemText(r, 2)),
                              S(m_pResults->GetItemText(r, 3)), S(m_pResults->GetItemText(r, 5))));
        // The search also sees what earlier rows have added, so two rows that give the same entry
        // add it once.
        if (available->FindString(-1, entry) == win::LB_ERR) available->AddString(entry);
    }
    QDialog::done(win::IDOK);
}

} // namespace krax::direct
