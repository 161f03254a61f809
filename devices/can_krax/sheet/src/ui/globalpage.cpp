// The CPU-module page of the global self-defined data points.
#include "krax_sheet/ui/globalpage.h"

#include "classlib/ui/ddx.h"
#include "devcommon/datapointlist.h"
#include "krax_sheet/rows.h"
#include "platform/msgbox.h"
#include "platform/profile.h"
#include "selection/datapoints.h"
#include "selection/globalarea.h"
#include "selection/ui/blocks.h"
#include "selection/ui/pageutil.h"
#include "selection/ui/smallctrls.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QPainter>
#include <QRegularExpressionValidator>

#include <algorithm>

namespace krax::sheet {

using sel::EnableItem;
using sel::LibText;
using sel::Q;
using sel::S;
using win::Item;

namespace {

// Ties a type's library text id and German text to the word stored in an entry. The two differ:
// "Wort" is stored as "Short" and "Doppelwort" as "Long", so the code must not be taken from the
// shown text.
struct TypeRow {
    int id;
    const char* german;
    const char* code;
};
constexpr TypeRow kTypes[] = {{10007, "Byte", "Byte"},       {10015, "Bit", "Bit"},          {10022, "Wort", "Short"},
                              {10028, "Doppelwort", "Long"}, {10031, "Gleitkomma", "Float"}, {10041, "Text", "Text"},
                              {10019, "Datum", "Date"},      {10002, "Zeit", "Time"}};

constexpr DWORD kDropList = win::WS_CHILD | win::WS_VISIBLE | win::WS_TABSTOP | 0x0003;

win::DialogTemplate GlobalTemplate(bool multi) {
    using namespace sel::style;
    win::DialogTemplate d;
    d.caption = QString::fromUtf8("Globale selbstdef. Datenpunkte");
    d.cx = 300;
    d.cy = 186;
    // Selection mode is the one difference between the two templates. The list sorts itself, so a
    // new entry's row is known only from what AddString returns.
    const DWORD list = (multi ? kMultiList : kList) | win::LBS_SORT | win::WS_HSCROLL;
    const DWORD info = kEdit | win::ES_READONLY;
    d.items = {
        Item(CPageGlobalSingle::IDC_FILE_LABEL, "Static", "", kStatic, 7, 4, 286, 8),
        Item(CPageGlobalSingle::IDC_LIST, "ListBox", "", list, 7, 16, 150, 140),
        Item(-1, "Static", "&Name", kStatic, 165, 18, 40, 8),
        Item(CPageGlobalSingle::IDC_NAME, "Edit", "", kEdit, 210, 16, 83, 12),
        Item(-1, "Static", "&Datentyp:", kStatic, 165, 34, 40, 8),
        Item(CPageGlobalSingle::IDC_TYPE, "ComboBox", "", kDropList | wrex::CBS_SORT, 210, 32, 83, 90),
        Item(-1, "Static", "Array-Größe:", kStatic, 165, 50, 45, 8),
        Item(CPageGlobalSingle::IDC_ARRAY, "Edit", "1", kEdit, 210, 48, 40, 12),
        Item(CPageGlobalSingle::IDC_ARRAY_SPIN, "msctls_updown32", "", kUpDown, 250, 48, 10, 12),
        Item(CPageGlobalSingle::IDC_NEW, "Button", "", kButton, 210, 66, 22, 18),
        Item(CPageGlobalSingle::IDC_APPLY, "Button", "", kButton, 236, 66, 22, 18),
        Item(CPageGlobalSingle::IDC_DELETE, "Button", "", kButton, 262, 66, 22, 18),
        Item(-1, "Button", "Info", kStatic | win::BS_GROUPBOX, 165, 90, 128, 66),
        Item(-1, "Static", "&Bit Nr.", kStatic, 171, 102, 40, 8),
        Item(CPageGlobalSingle::IDC_BIT, "Edit", "", info, 222, 100, 60, 12),
        Item(-1, "Static", "&Typ:", kStatic, 171, 115, 40, 8),
        Item(CPageGlobalSingle::IDC_SEGMENT, "Edit", "", info, 222, 113, 60, 12),
        Item(-1, "Static", "&Nummer:", kStatic, 171, 128, 40, 8),
        Item(CPageGlobalSingle::IDC_WORD, "Edit", "", info, 222, 126, 60, 12),
        Item(-1, "Static", "Offset:", kStatic, 171, 141, 40, 8),
        Item(CPageGlobalSingle::IDC_OFFSET, "Edit", "", info, 222, 139, 60, 12),
        Item(-1, "Static", "&Suche:", kStatic, 7, 166, 40, 8),
        Item(CPageGlobalSingle::IDC_SEARCH_TEXT, "Edit", "", kEdit, 50, 164, 192, 12),
        Item(CPageGlobalSingle::IDC_SEARCH, "Button", "Search\\AutoLoad", kButton, 250, 162, 20, 16),
    };
    return d;
}

// The constructor hands on the address of the template, so both are static and outlive the pages.
// Each is built once, on the first call.
const win::DialogTemplate& Template236(bool multi) {
    static const win::DialogTemplate single = GlobalTemplate(false);
    static const win::DialogTemplate several = GlobalTemplate(true);
    return multi ? several : single;
}

// The 16x16 icons 237 (new), 238 (apply) and 239 (delete), drawn here.
QIcon ButtonIcon(int id) {
    QPixmap p(16, 16);
    p.fill(Qt::transparent);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    g.setPen(QPen(id == 239 ? QColor(176, 0, 0) : QColor(0, 112, 0), 2.2));
    if (id == 237) {
        g.drawLine(8, 3, 8, 13);
        g.drawLine(3, 8, 13, 8);
    } else if (id == 238) {
        g.drawPolyline(QPolygon({QPoint(3, 8), QPoint(7, 12), QPoint(13, 4)}));
    } else {
        g.drawLine(4, 4, 12, 12);
        g.drawLine(12, 4, 4, 12);
    }
    return QIcon(p);
}

// The German text goes along with the id as the library's text for it. The box has just an OK
// button, so callers decide for themselves whether to go on.
void Exclamation(int id, const char* german) {
    tdx::MessageBox(sel::CurrentLibrary().Text(id, german), sel::CurrentLibrary().messageCaption,
                    tdx::MB_OK | tdx::MB_ICONEXCLAMATION);
}

} // namespace

CPageGlobalSingle::CPageGlobalSingle(bool multi) : CAutoProcessPropertyPage(&Template236(multi)), m_bMulti(multi) {}

void CPageGlobalSingle::DoDataExchange(win::CDataExchange* pDX) {
    win::DDX_Text(pDX, IDC_NAME, m_strName);
    // The type is read back only while a new entry is being made. For an existing entry the box is
    // disabled and m_strType keeps what was parsed from the list.
    if (!pDX->m_bSaveAndValidate || m_bNew) wrex::DDX_CBItemDataString(pDX, IDC_TYPE, m_strType);
    win::DDX_Text(pDX, IDC_ARRAY, m_nArraySize);
    win::DDX_Text(pDX, IDC_SEARCH_TEXT, m_strSearch);
    // The address fields have no exchange of their own. Filling them and the enabled states here
    // makes UpdateData(FALSE) the one call that brings the whole page in line with the members.
    if (!pDX->m_bSaveAndValidate) {
        ShowAddress();
        UpdateControls();
    }
}

// The order matters: controls are subclassed first, then the list and the types are filled, then
// the occupancy is built from the list. The signals are connected last, so filling the list and
// setting the preset do not run the handlers.
BOOL CPageGlobalSingle::OnInitDialog() {
    m_bInitialising = true;
    sel::RegisterPageButtonBitmaps();
    sel::ISelectionContext* ctx = sel::SelectionContextOf(this);
    // Without a selection context the path is empty, and OnOK then writes no file.
    m_file = ctx ? GlobalFile(ctx->ProjectFolder(), ctx->DatpktSetPath()) : std::string();
    (new wrex::CAlignedStatic(2052, 1))->SubclassDlgItem(IDC_FILE_LABEL, this);
    if (QWidget* label = GetDlgItem(IDC_FILE_LABEL)) win::SetWindowText(label, Q(m_file));

    auto* size = new wrex::CNumEdit;
    size->SubclassDlgItem(IDC_ARRAY, this);
    size->SetRange(1, kMaxGlobalArraySize);
    auto* type = new wrex::CItemDataComboBox;
    type->SubclassDlgItem(IDC_TYPE, this);
    // A name wider than its field shows with "…" while the field is not worked in.
    (new wrex::CEllipsisEdit)->SubclassDlgItem(IDC_NAME, this);
    if (auto* name = dynamic_cast<QLineEdit*>(GetDlgItem(IDC_NAME))) {
        name->setMaxLength(int(kMaxGlobalNameLength));
        // The bar separates the fields of entries and addresses.
        name->setValidator(new QRegularExpressionValidator(QRegularExpression("[^|]*"), name));
    }
    for (const auto& [id, icon] : {std::pair{IDC_NEW, 237}, {IDC_APPLY, 238}, {IDC_DELETE, 239}})
        if (auto* b = dynamic_cast<QAbstractButton*>(GetDlgItem(id))) b->setIcon(ButtonIcon(icon));

    win::WinListBox* list = sel::ListBoxItem(this, IDC_LIST);
    for (const std::string& value : ReadGlobalEntries(m_file))
        if (list->FindString(-1, Q(value)) == win::LB_ERR) list->AddString(Q(value));
    wrex::ListBox_FitHorizontalExtent(this, IDC_LIST);
    for (const TypeRow& t : kTypes) type->AddItem(LibText(t.id, t.german), QString(t.code));
    // Reads the list's texts, so it has to follow the filling above. Before it has run, a search
    // for a free place would not know the entries of the file.
    RebuildOccupancy();

    // The remembered type is the starting value for new entries. A selected entry replaces it when
    // OnSelchangeList shows that entry further down.
    if (ctx) m_strType = Q(LoadGlobalTypeSetting(ctx->DeviceSettingsFile()));
    // The preset is the entry's text without the leading "8|", for instance "X|Long|111|2|0|1", so
    // it can be looked up in the list as it is.
    if (!m_bMulti && !m_strPreset.isEmpty()) list->SetCurSel(list->FindString(-1, m_strPreset));

    CAutoProcessPropertyPage::OnInitDialog();
    QObject::connect(list, &QListWidget::itemSelectionChanged, this, [this] { OnSelchangeList(); });
    QObject::connect(type, &QComboBox::activated, this, [this] { OnSelchangeType(); });
    QObject::connect(size, &QLineEdit::textEdited, this, [this] { OnChangeArraySize(); });
    if (auto* spin = GetDlgItem(IDC_ARRAY_SPIN))
        if (auto* s = dynamic_cast<win::WinUpDown*>(spin)) s->SetRange(1, kMaxGlobalArraySize);
    // Called by hand because a row chosen by the preset was selected before the signal was
    // connected.
    OnSelchangeList();
    m_bInitialising = false;
    return TRUE;
}

BOOL CPageGlobalSingle::OnCommand(WPARAM wParam, LPARAM lParam) {
    switch (int(wParam)) {
    case IDC_NEW: OnButtonNew(); return TRUE;
    case IDC_APPLY: OnButtonApply(); return TRUE;
    case IDC_DELETE: OnButtonDelete(); return TRUE;
    case IDC_SEARCH: OnButtonSearch(); return TRUE;
    default: return CAutoProcessPropertyPage::OnCommand(wParam, lParam);
    }
}

// Leaves this page's code in the result list. OnOK compares it, so the page adds its selection
// only if the code is still its own.
BOOL CPageGlobalSingle::OnSetActive() {
    if (sel::ISelectionContext* ctx = sel::SelectionContextOf(this)) ctx->ResultList().m_nPageCode = kPageCode;
    return CAutoProcessPropertyPage::OnSetActive();
}

// Hides the two selection modes from the callers. No selection gives an empty vector, which they
// must test before they take the first row.
std::vector<int> CPageGlobalSingle::SelectedRows() const {
    win::WinListBox* list = sel::ListBoxItem(this, IDC_LIST);
    if (m_bMulti) return list->GetSelItems();
    const int current = list->GetCurSel();
    return current < 0 ? std::vector<int>{} : std::vector<int>{current};
}

GlobalEntry CPageGlobalSingle::Shown() const {
    GlobalEntry e;
    e.name = S(m_strName);
    e.type = S(m_strType);
    e.segment = m_nSegment;
    e.word = m_nWord;
    // m_nBit may still hold the bit of an earlier entry. For the other types it is left out, so
    // that it does not get into the stored text.
    e.bit = m_strType == "Bit" ? m_nBit : 0;
    e.arraySize = m_nArraySize;
    return e;
}

// Sets the members alone; the caller has to follow with UpdateData(FALSE) for the fields to
// change.
void CPageGlobalSingle::Show(const GlobalEntry& e) {
    m_strName = Q(e.name);
    m_strType = Q(e.type);
    m_nSegment = e.segment;
    m_nWord = e.word;
    m_nBit = e.bit;
    m_nArraySize = e.arraySize;
}

// The offset counts four bytes a word and 256 words a segment, from segment 111 on. Segment 112,
// word 3 is word 259 of the area, so the field shows 0x040C.
void CPageGlobalSingle::ShowAddress() {
    const GlobalEntry e = Shown();
    sel::SetItemText(this, IDC_OFFSET, Q(e.OffsetText()));
    sel::SetItemText(this, IDC_BIT, QString::number(m_nBit));
    sel::SetItemText(this, IDC_SEGMENT, QString::number(m_nSegment));
    sel::SetItemText(this, IDC_WORD, QString::number(m_nWord));
}

// Name, type and size are open only while a new entry is being made. An existing entry can be
// deleted but not edited, so m_bNew has to be set before this runs.
void CPageGlobalSingle::UpdateControls() {
    EnableItem(this, IDC_DELETE, !SelectedRows().empty());
    for (int id : {int(IDC_NAME), int(IDC_TYPE), int(IDC_ARRAY), int(IDC_ARRAY_SPIN), int(IDC_APPLY)})
        EnableItem(this, id, m_bNew);
}

// Takes the first place that fits type and size. With words 0 to 15 and 20 to 35 taken, five Long
// values go to word 36, as the gap holds four. If nothing is free the former address stays, which
// is why OnButtonApply tests the range again.
void CPageGlobalSingle::FindFreeRange() {
    if (const auto place = m_area.FindFreeRange(S(m_strType), m_nArraySize)) {
        m_nSegment = place->segment;
        m_nWord = place->word;
        m_nBit = place->bit;
    }
    ShowAddress();
}

void CPageGlobalSingle::RebuildOccupancy() {
    std::vector<std::string> entries;
    win::WinListBox* list = sel::ListBoxItem(this, IDC_LIST);
    for (int i = 0; i < list->GetCount(); ++i) entries.push_back(S(list->GetText(i)));
    // Rebuild gives the number of entries outside the area, and the message appears once for each
    // of them. They stay in the list but take no room.
    for (int outside = m_area.Rebuild(entries); outside > 0; --outside)
        Exclamation(10018, "Datenpunkt liegt außerhalb des gültigen Bereichs!");
}

void CPageGlobalSingle::OnSelchangeList() {
    const std::vector<int> rows = SelectedRows();
    // With several rows selected the first one is shown. With none, the fields and m_bNew stay as
    // they are, so an entry being made is not lost.
    if (!rows.empty()) {
        Show(ParseGlobalEntry(S(sel::ListBoxItem(this, IDC_LIST)->GetText(rows.front()))));
        // Must come before UpdateData(FALSE), which disables the fields by this flag.
        m_bNew = false;
    }
    UpdateData(FALSE);
}

void CPageGlobalSingle::OnButtonNew() {
    // Takes over what the fields show as the start for the new entry. m_bNew is still false during
    // this read, so the type stays that of the entry shown. If an entry is already being made, the
    // type and size handlers have kept the members current.
    if (!m_bNew) UpdateData(TRUE);
    m_bNew = true;
    m_strName.clear();
    FindFreeRange();
    UpdateData(FALSE);
    if (QWidget* name = GetDlgItem(IDC_NAME)) name->setFocus();
}

// The place depends on the type. With only bit 0 of word 0 taken, a new Bit goes to bit 1 of the
// same word, but a Long needs word 1.
void CPageGlobalSingle::OnSelchangeType() {
    if (!UpdateData(TRUE)) return;
    FindFreeRange();
    UpdateData(FALSE);
}

// Runs on each edit of the size, so it reads this one field instead of calling UpdateData. A size
// within the limits is not written back while it is being typed; a 0 is replaced by 1.
void CPageGlobalSingle::OnChangeArraySize() {
    if (m_bInitialising) return;
    const int typed = sel::ReadInt(S(sel::ItemText(this, IDC_ARRAY)));
    const int size = std::clamp(typed, 1, kMaxGlobalArraySize);
    m_nArraySize = size;
    if (size != typed) sel::SetItemText(this, IDC_ARRAY, QString::number(size));
    else FindFreeRange();
}

// The checks come before the first change to the list, so a refused entry leaves list and
// occupancy untouched and m_bNew set. The user can correct the fields and apply again.
void CPageGlobalSingle::OnButtonApply() {
    if (!m_bNew || !UpdateData(TRUE)) return;
    auto refocus = [this](bool select) {
        if (auto* name = dynamic_cast<QLineEdit*>(GetDlgItem(IDC_NAME))) {
            name->setFocus();
            if (select) name->selectAll();
        }
    };
    if (m_strName.isEmpty()) {
        Exclamation(10043, "Geben Sie bitte einen Namen ein!");
        refocus(false);
        return;
    }
    win::WinListBox* list = sel::ListBoxItem(this, IDC_LIST);
    for (int i = 0; i < list->GetCount(); ++i)
        if (list->GetText(i).section('|', 0, 0) == m_strName) { // letter case counts
            Exclamation(10021, "Datenpunktname bereits vorhanden!");
            refocus(true);
            return;
        }
    // Taken before the list is touched, because the selection changes below can run
    // OnSelchangeList, which overwrites the members.
    const GlobalEntry e = Shown();
    if (m_area.IsOutside(e)) Exclamation(10018, "Datenpunkt liegt außerhalb des gültigen Bereichs!");
    if (!m_area.IsRangeFree(e)) {
        Exclamation(10024, "Adresse bereits verwendet!");
        refocus(true);
        return;
    }
    list->SetSel(-1, FALSE);
    const int index = list->AddString(Q(e.Text()));
    if (m_bMulti) list->SetSel(index, TRUE);
    else list->SetCurSel(index);
    wrex::ListBox_FitHorizontalExtent(this, IDC_LIST);
    // Without this the next search could offer the same place again. A full rebuild is not needed
    // for one added entry.
    m_area.Mark(e);
    m_bChanged = true;
    m_bNew = false;
    UpdateData(FALSE);
}

void CPageGlobalSingle::OnButtonDelete() {
    win::WinListBox* list = sel::ListBoxItem(this, IDC_LIST);
    if (!m_bMulti) {
        const int current = list->GetCurSel();
        if (current >= 0) {
            list->DeleteString(current);
            m_bChanged = true;
            // The row that moves up takes the selection, or the new last row. Deleting row 2 of
            // three leaves two rows, and min(2, 1) selects row 1.
            if (list->GetCount() > 0) list->SetCurSel(std::min(current, list->GetCount() - 1));
        }
    } else {
        std::vector<int> rows = list->GetSelItems();
        // Selects the row behind the last selected one, so that a selection remains after the
        // delete. The row numbers were copied before, so this row is not deleted itself: with 1
        // and 3 chosen out of five, row 4 is selected and ends up as row 2.
        if (!rows.empty() && rows.back() + 1 < list->GetCount()) list->SetSel(rows.back() + 1, TRUE);
        // Goes from the highest row down, since each delete shifts the rows behind it.
        for (auto it = rows.rbegin(); it != rows.rend(); ++it) list->DeleteString(*it);
        if (!rows.empty()) m_bChanged = true;
        if (list->GetSelItems().empty() && list->GetCount() > 0) list->SetSel(list->GetCount() - 1, TRUE);
    }
    wrex::ListBox_FitHorizontalExtent(this, IDC_LIST);
    // Built anew from the texts that remain. Clearing just the deleted range could free words that
    // an overlapping entry still uses.
    RebuildOccupancy();
    if (list->GetCount() == 0) {
        // Resetting the flag makes OnButtonNew read the fields before it starts the new entry. An
        // emptied list thus leaves the page ready for input.
        m_bNew = false;
        OnButtonNew();
        return;
    }
    if (!m_bNew) OnSelchangeList();
    else UpdateData(FALSE);
}

void CPageGlobalSingle::OnButtonSearch() {
    // Fetches the search text from its field; the wildcard search then sets the selection in the
    // list.
    UpdateData(TRUE);
    wrex::CTWilcardSearch().SearchMultiSelectListBox(m_strSearch, sel::ListBoxItem(this, IDC_LIST));
    OnSelchangeList();
}

void CPageGlobalSingle::OnOK() {
    if (!UpdateData(TRUE)) return;
    sel::ISelectionContext* ctx = sel::SelectionContextOf(this);
    if (ctx) {
        // Saved even when the list is unchanged. m_strType may come from the entry last shown, so
        // that entry's type is the one offered next time.
        SaveGlobalTypeSetting(ctx->DeviceSettingsFile(), S(m_strType));
        win::WinListBox* list = sel::ListBoxItem(this, IDC_LIST);
        // Every page is made when the sheet opens: an unchanged list leaves the file as it is.
        if (m_bChanged && !m_file.empty()) {
            std::vector<std::string> entries;
            for (int i = 0; i < list->GetCount(); ++i) entries.push_back(S(list->GetText(i)));
            // The flag is cleared only after a successful write, so after a failure the list still
            // counts as changed.
            if (WriteGlobalEntries(m_file, entries)) m_bChanged = false;
        }
        // The "8|" in front makes an entry's text the full address, and the same character opens
        // this page again when the address comes back as a preset.
        if (ctx->ResultList().m_nPageCode == kPageCode)
            for (int row : SelectedRows()) ctx->ResultList().Append("8|" + S(list->GetText(row)), -1);
    }
    CAutoProcessPropertyPage::OnOK();
}

} // namespace krax::sheet
