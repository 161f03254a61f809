/*
 * Edits a file of user-defined data points on a property page and returns the selected ones to the
 * sheet. The list box holds the entries as text and is the master copy; m_table mirrors which
 * addresses they occupy and has to follow each change of the list. The page is either in new mode,
 * where a name is entered and a free address proposed, or shows the selected entry for changing.
 * Save and Delete alter only the list and the table and set m_bChanged. OnOK then writes the file
 * if needed and appends the selection to the result list.
 */
#include "selection/ui/usertypespage.h"

#include "classlib/ui/ddx.h"
#include "devcommon/datapointlist.h"
#include "platform/msgbox.h"
#include "selection/ui/blocks.h"
#include "selection/ui/smallctrls.h"

#include <QComboBox>
#include <QSignalBlocker>

namespace sel {

namespace {

using win::Item;

// The two templates differ only in the style of the list box. They are static, so the pointer
// given to the base class remains valid.
const win::DialogTemplate& UserTypesTemplate(bool multiple) {
    auto make = [](bool multi) {
        using namespace style;
        using P = CPageUserTypenSingle;
        win::DialogTemplate d;
        d.caption = "Selbstdefinierte Datenpunkte";
        d.cx = 330;
        d.cy = 214;
        // The conditional binds more loosely than "|": WS_HSCROLL is added here only to the
        // single-selection style, LBS_SORT to both.
        const DWORD list = (multi ? kMultiList : kList | win::WS_HSCROLL) | win::LBS_SORT;
        d.items = {
            Item(P::IDC_FILE, "Static", "", kStatic, 7, 5, 316, 10),
            Item(P::IDC_LIST, "ListBox", "", list, 7, 18, 170, 158),
            Item(-1, "Static", "&Suche:", kStatic, 7, 183, 28, 8),
            Item(P::IDC_SEARCH_TEXT, "Edit", "", kEdit, 36, 181, 111, 12),
            Item(P::IDC_SEARCH, "Button", "Search\\AutoLoad", kButton, 151, 179, 26, 16),
            Item(P::IDC_NEW, "Button", "CREATENEWDP\\AutoLoad", kButton, 7, 196, 26, 16),
            Item(P::IDC_SAVE, "Button", "SAVE\\AutoLoad", kButton, 36, 196, 26, 16),
            Item(P::IDC_DELETE, "Button", "DELETE\\AutoLoad", kButton, 65, 196, 26, 16),
            Item(P::IDC_GROUP, "Button", "Telegramm/Adresse", kStatic | 0x7, 185, 18, 138, 120),
            Item(-1, "Static", "&Name:", kStatic, 192, 32, 40, 8),
            Item(P::IDC_NAME, "Edit", "", kEdit, 236, 30, 80, 12),
            Item(-1, "Static", "&Datentyp:", kStatic, 192, 50, 40, 8),
            Item(P::IDC_TYPE, "ComboBox", "", kButton | 0x3 | wrex::CBS_SORT, 236, 48, 80, 90),
            Item(-1, "Static", "&Bereich:", kStatic, 192, 68, 40, 8),
            Item(P::IDC_AREA, "Edit", "", kEdit, 236, 66, 40, 12),
            Item(P::IDC_AREA_SPIN, "msctls_updown32", "", kUpDown, 276, 66, 10, 12),
            Item(-1, "Static", "N&ummer:", kStatic, 192, 86, 40, 8),
            Item(P::IDC_NUMBER, "Edit", "", kEdit, 236, 84, 40, 12),
            Item(P::IDC_NUMBER_SPIN, "msctls_updown32", "", kUpDown, 276, 84, 10, 12),
            Item(-1, "Static", "B&it:", kStatic, 192, 104, 40, 8),
            Item(P::IDC_BIT, "Edit", "", kEdit, 236, 102, 40, 12),
            Item(P::IDC_BIT_SPIN, "msctls_updown32", "", kUpDown, 276, 102, 10, 12),
            Item(-1, "Static", "Adresse:", kStatic, 192, 122, 40, 8),
            Item(P::IDC_PHYSICAL, "Edit", "", kEdit | win::ES_READONLY, 236, 120, 80, 12),
        };
        return d;
    };
    static const win::DialogTemplate single = make(false), multi = make(true);
    return multiple ? multi : single;
}

// The name is the part before the first "|": "Pump|x" gives "Pump". A text without "|" is returned
// whole.
QString Name(const QString& entry) { return entry.section(QLatin1Char('|'), 0, 0); }

void WarnSharedText(int id, const char* german) {
    tdx::MessageBox(S(SharedLibText(id, german)), CurrentLibrary().messageCaption, tdx::MB_ICONEXCLAMATION);
}

} // namespace

CPageUserTypenSingle::CPageUserTypenSingle(bool multiple)
    : CAutoProcessPropertyPage(&UserTypesTemplate(multiple)), m_bMultiple(multiple) {}

win::WinListBox* CPageUserTypenSingle::List() const { return ListBoxItem(this, IDC_LIST); }

// UpdateData(TRUE) reads the controls into the members, UpdateData(FALSE) writes all of them back,
// so members must be current before a write. The type travels as its keyword, not as the
// translated text on display.
void CPageUserTypenSingle::DoDataExchange(win::CDataExchange* pDX) {
    win::DDX_Text(pDX, IDC_NAME, m_strName);
    // Trimming turns a name of blanks into an empty one, which OnButtonSave refuses, and lets
    // FindEntry compare names exactly.
    if (pDX->m_bSaveAndValidate) m_strName = m_strName.trimmed();
    wrex::DDX_CBItemDataString(pDX, IDC_TYPE, m_strType);
    win::DDX_Text(pDX, IDC_BIT, m_nBit);
    win::DDX_Text(pDX, IDC_AREA, m_nArea);
    win::DDX_Text(pDX, IDC_NUMBER, m_nNumber);
    win::DDX_Text(pDX, IDC_SEARCH_TEXT, m_strSearch);
}

BOOL CPageUserTypenSingle::OnInitDialog() {
    RegisterPageButtonBitmaps();
    // While this is set UpdateControls returns at once, since the type box and the list are not
    // ready yet.
    m_bInitialising = 1;
    ISelectionContext* ctx = SelectionContextOf(this);
    m_file = ctx ? ctx->DatpktSetPath() : std::string();

    auto* name = new wrex::CSondertelegrammEdit;
    name->SubclassDlgItem(IDC_NAME, this, 1);
    // Area numbers below 119 are drawn in red.
    auto* area = new wrex::CColorNumEdit(nullptr, 119);
    area->SubclassDlgItem(IDC_AREA, this);
    area->SetRange(UserTypeTable::kFirstArea, UserTypeTable::kLastArea);
    auto* number = new wrex::CNumEdit;
    number->SubclassDlgItem(IDC_NUMBER, this);
    number->SetRange(0, UserTypeTable::kSlots - 1);
    auto* bit = new wrex::CNumEdit;
    bit->SubclassDlgItem(IDC_BIT, this);
    bit->SetRange(0, 31);
    m_type = new wrex::CItemDataComboBox;
    m_type->SubclassDlgItem(IDC_TYPE, this);
    auto* file = new wrex::CAlignedStatic(0x800 | wrex::DT_VCENTER, 1);
    file->SubclassDlgItem(IDC_FILE, this);
    const QString path = Q(m_file);
    // Without a project folder the path gets a prefix saying that the global file is in use.
    win::SetWindowText(file, ctx && !ctx->ProjectFolder().empty()
                                 ? path
                                 : QStringLiteral("%1 %2").arg(SharedLibText(10005, "Global aus"), path));

    // The order matters: the table is built from the loaded list, and the address search further
    // down needs both the table and the filled type box.
    LoadDataPoints();
    for (const UserTypeWord& w : kUserTypeKeywords)
        m_type->AddItem(SharedLibText(w.textId, w.germanText), QString::fromLatin1(w.keyword));
    RebuildOccupancy();

    win::WinListBox* list = List();
    // The preset's entry is made current; the page stays in new mode.
    if (!m_bMultiple && !m_strPreset.isEmpty()) {
        for (int i = 0; i < list->GetCount(); ++i)
            if (list->GetText(i).startsWith(m_strPreset, Qt::CaseInsensitive)) {
                const QSignalBlocker quiet(list);
                list->SetCurSel(i);
                break;
            }
    }
    // The first type of the list is chosen and a free place proposed for it.
    m_type->setCurrentIndex(0);
    QString text;
    // m_strType must match the selected item before FindFreeAddress runs, because its
    // UpdateData(FALSE) selects the item by m_strType and would clear the selection if none
    // matched.
    m_type->GetSelection(text, m_strType);
    FindFreeAddress(m_strType);
    // A library that keeps the last type shows it; the place proposed stays the first type's.
    if (const auto load = CurrentLibrary().loadUserType) {
        // If no item carries the saved keyword, the first type stays selected.
        const QString saved = Q(load(ctx ? ctx->DeviceSettingsFile() : std::string()));
        for (int i = 0; i < m_type->count(); ++i)
            if (m_type->itemData(i).toString() == saved) {
                m_type->setCurrentIndex(i);
                m_strType = saved;
            }
    }

    // Connected only after the filling, so that the preset selection does not reach
    // OnSelchangeList, which would end new mode.
    QObject::connect(list, &QListWidget::itemSelectionChanged, this, [this] { OnSelchangeList(); });
    QObject::connect(list, &QListWidget::itemDoubleClicked, this, [this] {
        // A double click confirms the sheet only where a single entry can be chosen.
        if (m_bMultiple) return;
        OnOK();
        if (ISelectionContext* c = SelectionContextOf(this)) c->EndSheetOk();
    });
    // activated is raised by the user's choice and not by setCurrentIndex, so writing the members
    // back does not start another address search.
    QObject::connect(m_type, &QComboBox::activated, this, [this] { OnSelchangeType(); });
    // These also fire when the fields are filled from the members. UpdateControls changes neither
    // field, so no loop arises.
    for (int id : {IDC_AREA, IDC_NUMBER})
        QObject::connect(qobject_cast<QLineEdit*>(GetDlgItem(id)), &QLineEdit::textChanged, this,
                         [this] { UpdateControls(); });
    if (ctx) ctx->ResultList().m_nPageCode = kPageCode;
    const BOOL result = CAutoProcessPropertyPage::OnInitDialog();
    // The flag has to fall before the UpdateControls call below, which would otherwise do nothing.
    m_bInitialising = 0;
    m_bInitialised = true;
    UpdateControls();
    return result;
}

BOOL CPageUserTypenSingle::OnSetActive() {
    // Marks this page as the one whose selection counts; OnOK compares the code before it appends
    // anything.
    if (ISelectionContext* ctx = SelectionContextOf(this)) ctx->ResultList().m_nPageCode = kPageCode;
    return CAutoProcessPropertyPage::OnSetActive();
}

void CPageUserTypenSingle::LoadDataPoints() {
    win::WinListBox* list = List();
    for (const std::string& value : ReadUserTypeEntries(m_file)) {
        const QString entry = Q(value);
        bool present = false;
        // An entry is left out if a listed text already starts with it, ignoring case, so repeated
        // entries in the file appear once.
        for (int i = 0; i < list->GetCount() && !present; ++i)
            present = list->GetText(i).startsWith(entry, Qt::CaseInsensitive);
        if (!present) list->AddString(entry);
    }
    FitExtent();
}

void CPageUserTypenSingle::FitExtent() {
    if (CurrentLibrary().extentTwiceWidth) SetExtentTwiceWidth(this, IDC_LIST);
    else wrex::ListBox_FitHorizontalExtent(this, IDC_LIST);
}

// Starts from an empty table and marks each listed entry. Used after loading and deleting, while
// OnButtonSave updates the table entry by entry.
void CPageUserTypenSingle::RebuildOccupancy() {
    m_table.Clear();
    win::WinListBox* list = List();
    for (int i = 0; i < list->GetCount(); ++i) m_table.Mark(UserTypeEntry::Parse(S(list->GetText(i))));
}

// If no place is left, the address fields keep their values and nothing is written to the
// controls. The bit number counts only for the type "Bit" and is 0 otherwise.
void CPageUserTypenSingle::FindFreeAddress(const QString& type) {
    const auto place = m_table.FindFree(S(type));
    if (!place) return;
    m_nArea = place->area;
    m_nNumber = place->number;
    m_nBit = type == "Bit" ? place->bit : 0;
    UpdateData(FALSE);
    UpdateControls();
}

void CPageUserTypenSingle::UpdateControls() {
    if (m_bInitialising) return;
    win::WinListBox* list = List();
    EnableItem(this, IDC_DELETE, m_bMultiple ? list->GetSelCount() > 0 : list->GetCurSel() >= 0);
    // The name of an existing entry is locked, because OnButtonSave and IsAddressFree find the
    // entry to replace by that name.
    EnableItem(this, IDC_NAME, m_bNew != 0);
    QString text, keyword;
    const bool bit = m_type->GetSelection(text, keyword) >= 0 && keyword == "Bit";
    EnableItem(this, IDC_BIT, bit);
    EnableItem(this, IDC_BIT_SPIN, bit);
    // The physical address is computed from the text in the fields, not from the members, which
    // still hold the old numbers while the user types.
    SetItemText(this, IDC_PHYSICAL,
                Q(UserTypePhysicalAddress(ItemText(this, IDC_AREA).toLong(), ItemText(this, IDC_NUMBER).toLong())));
}

// Builds the entry from the members, so UpdateData(TRUE) has to come first.
UserTypeEntry CPageUserTypenSingle::Entry() const {
    UserTypeEntry e;
    e.name = S(m_strName);
    e.type = S(m_strType);
    e.area = m_nArea;
    e.number = m_nNumber;
    e.bit = m_strType == "Bit" ? m_nBit : 0;
    return e;
}

// Compares the whole name including case and returns the first match, or -1.
int CPageUserTypenSingle::FindEntry(const QString& name) const {
    win::WinListBox* list = List();
    for (int i = 0; i < list->GetCount(); ++i)
        if (Name(list->GetText(i)) == name) return i;
    return -1;
}

// An existing entry must not collide with its own old address. It is taken out of the table for
// the test and marked again before returning, so saving an entry with an unchanged address
// succeeds and the table ends as it began.
bool CPageUserTypenSingle::IsAddressFree(const UserTypeEntry& e) {
    const int own = m_bNew ? -1 : FindEntry(Q(e.name));
    if (own < 0) return m_table.IsFree(e.type, e.area, e.number, e.bit);
    const UserTypeEntry old = UserTypeEntry::Parse(S(List()->GetText(own)));
    m_table.Unmark(old);
    const bool free = m_table.IsFree(e.type, e.area, e.number, e.bit);
    m_table.Mark(old);
    return free;
}

void CPageUserTypenSingle::OnButtonNew() {
    m_bNew = 1;
    m_strName.clear();
    // Written before the search, because FindFreeAddress returns without touching the fields when
    // nothing is free, and the old name would stay visible.
    UpdateData(FALSE);
    FindFreeAddress(m_strType);
    UpdateControls();
}

void CPageUserTypenSingle::OnSelchangeType() {
    // Reading first picks up the new type and keeps a name already typed, since FindFreeAddress
    // writes all fields back. An existing entry keeps its address when its type changes.
    if (!UpdateData(TRUE)) return;
    if (m_bNew) FindFreeAddress(m_strType);
    UpdateControls();
}

// Any change of selection ends new mode. With several entries selected, the first one is shown;
// with none, the fields keep their contents.
void CPageUserTypenSingle::OnSelchangeList() {
    m_bNew = 0;
    win::WinListBox* list = List();
    int index = list->GetCurSel();
    if (m_bMultiple) {
        const std::vector<int> selected = list->GetSelItems();
        index = selected.empty() ? -1 : selected.front();
    }
    if (index >= 0) {
        const UserTypeEntry e = UserTypeEntry::Parse(S(list->GetText(index)));
        m_strName = Q(e.name);
        m_strType = Q(e.type);
        m_nArea = e.area;
        m_nNumber = e.number;
        m_nBit = e.bit;
        UpdateData(FALSE);
    }
    UpdateControls();
}

void CPageUserTypenSingle::OnButtonSave() {
    if (!UpdateData(TRUE)) return;
    auto* name = qobject_cast<QLineEdit*>(GetDlgItem(IDC_NAME));
    if (m_strName.isEmpty()) {
        name->setFocus();
        return;
    }
    const int found = FindEntry(m_strName);
    // A taken name is an error only for a new entry; otherwise it identifies the entry to be
    // replaced.
    if (m_bNew && found >= 0) {
        WarnSharedText(10033, "Datenpunktname bereits vorhanden!");
        name->setFocus();
        name->selectAll();
        return;
    }
    const UserTypeEntry e = Entry();
    if (!IsAddressFree(e)) {
        WarnSharedText(10001, "Adressbereich bereits verwendet!");
        name->setFocus();
        name->selectAll();
        return;
    }
    win::WinListBox* list = List();
    // Deleting and reselecting would raise OnSelchangeList, which overwrites the members and
    // resets m_bNew in the middle of the save.
    const QSignalBlocker quiet(list);
    if (!m_bNew && found >= 0) {
        // The old address is released from the listed text, not from e, as the user may have
        // changed the address. This must precede DeleteString, which removes that text.
        m_table.Unmark(UserTypeEntry::Parse(S(list->GetText(found))));
        list->DeleteString(found);
    }
    // The list is sorted, so only the returned index tells where the new entry went.
    const int index = list->AddString(Q(e.Text()));
    m_table.Mark(e);
    FitExtent();
    m_bChanged = true;
    if (m_bMultiple) {
        // An index of -1 addresses all items and clears the selection, leaving just the saved
        // entry selected.
        list->SetSel(-1, FALSE);
        list->SetSel(index, TRUE);
    }
    // Prepares the next entry: the place just marked is taken, so the search offers another one
    // for the same type.
    if (m_bNew) {
        FindFreeAddress(m_strType);
        name->setFocus();
        name->selectAll();
    }
    UpdateControls();
}

void CPageUserTypenSingle::OnButtonDelete() {
    win::WinListBox* list = List();
    {
        const QSignalBlocker quiet(list);
        if (m_bMultiple) {
            std::vector<int> selected = list->GetSelItems();
            if (selected.empty()) return;
            // The entry behind the last selected one is selected before the deletion so that it
            // remains as the new selection. With 1 and 3 selected out of six, entry 4 is chosen
            // and ends up at index 2.
            if (selected.back() < list->GetCount() - 1) list->SetSel(selected.back() + 1, TRUE);
            // Deleting from the back keeps the smaller indexes valid.
            for (auto it = selected.rbegin(); it != selected.rend(); ++it) list->DeleteString(*it);
            FitExtent();
            // Nothing followed the last deleted entry, so the new last one is selected.
            if (list->GetSelCount() == 0 && list->GetCount() > 0) list->SetSel(list->GetCount() - 1, TRUE);
        } else {
            const int current = list->GetCurSel();
            if (current < 0) return;
            list->DeleteString(current);
            FitExtent();
            // The next entry moves up into the freed index. Deleting index 4 of five leaves four
            // entries, and min(4, 3) selects the last.
            if (list->GetCount() > 0) list->SetCurSel(std::min(current, list->GetCount() - 1));
        }
    }
    m_bChanged = true;
    RebuildOccupancy();
    // Signals were blocked, so the fields are refreshed by hand. In new mode this is skipped,
    // since it would end that mode; an emptied list switches to new mode instead.
    if (!m_bNew) OnSelchangeList();
    if (list->GetCount() == 0) OnButtonNew();
    UpdateControls();
}

void CPageUserTypenSingle::OnButtonSearch() {
    if (!UpdateData(TRUE)) return;
    wrex::CTWilcardSearch().SearchMultiSelectListBox(m_strSearch, List());
}

BOOL CPageUserTypenSingle::OnCommand(WPARAM wParam, LPARAM lParam) {
    switch (int(wParam & 0xFFFF)) {
    case IDC_NEW: OnButtonNew(); return TRUE;
    case IDC_SAVE: OnButtonSave(); return TRUE;
    case IDC_DELETE: OnButtonDelete(); return TRUE;
    case IDC_SEARCH: OnButtonSearch(); return TRUE;
    default: return CAutoProcessPropertyPage::OnCommand(wParam, lParam);
    }
}

void CPageUserTypenSingle::OnOK() {
    // A page that has not been initialised has no list contents to write or return.
    if (!m_bInitialised) return;
    win::WinListBox* list = List();
    std::vector<std::string> entries;
    // Entry i is the text of list row i, which lets the selected indexes be used directly below.
    for (int i = 0; i < list->GetCount(); ++i) entries.push_back(S(list->GetText(i)));
    // A sheet initialises its pages as it opens: an unchanged list leaves the file as it is.
    const LibraryContext& library = CurrentLibrary();
    if (ISelectionContext* c = SelectionContextOf(this); c && library.saveUserType) {
        // If no type is selected, m_strType keeps its last value. The type is saved even when the
        // list is unchanged.
        QString text;
        m_type->GetSelection(text, m_strType);
        library.saveUserType(c->DeviceSettingsFile(), S(m_strType));
    }
    if (m_bChanged) {
        // After a failed write m_bChanged stays set, so another OnOK tries again. The selection is
        // still passed on.
        if (WriteUserTypeEntries(m_file, entries, library.userTypesEndMark)) m_bChanged = false;
        else
            tdx::MessageBox("Die Datei \"" + m_file + "\" konnte nicht geschrieben werden.",
                            CurrentLibrary().messageCaption, tdx::MB_ICONEXCLAMATION);
    }
    ISelectionContext* ctx = SelectionContextOf(this);
    // Only the page that was active last adds to the result, because each activation overwrites
    // the page code.
    if (ctx && ctx->ResultList().m_nPageCode == kPageCode) {
        if (m_bMultiple) {
            for (int i : list->GetSelItems()) ctx->ResultList().Append("7|" + entries[size_t(i)], -1);
        } else if (const int current = list->GetCurSel(); current >= 0) {
            ctx->ResultList().Append("7|" + entries[size_t(current)], -1);
        }
    }
    CAutoProcessPropertyPage::OnOK();
}

} // namespace sel
