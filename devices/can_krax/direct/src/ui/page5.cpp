// The pages of raw memory entries.
#include "classlib/ui/ddx.h"
#include "classlib/ui/tedit.h"
#include "devcommon/datapointlist.h"
#include "krax_direct/entries.h"
#include "krax_direct/ui/pages.h"
#include "pagehelp.h"
#include "platform/debug.h"
#include "selection/ui/blocks.h"
#include "selection/ui/smallctrls.h"

#include <cstdlib>

namespace krax::direct {

using namespace ui;
using win::Item;

namespace {

// Two property pages let the user keep a list of memory address entries and turn them into results
// of the selection. The base class does the shared work: OnInitDialog loads the settings and the
// entry list, the buttons create, delete and find entries, and OnOK saves both and then calls
// AddResults. The multi page hands over its whole chosen list there, the single page only its
// current row, and only while the result list carries page code 5. The list box texts are the data
// themselves: an entry is formatted once and parsed again when it becomes a result.
win::DialogTemplate MemoryTemplate(bool multi) {
    using namespace style;
    win::DialogTemplate d;
    d.caption = QString::fromUtf8("Speicher-Direktzugriff (Mimrax/Scrivora)");
    d.cx = 300;
    d.cy = 186;
    d.items = ListAreaItems(multi, -1, "Adr. (Typ)(Länge)(Offset)", 90);
    // UDS_SETBUDDYINT lets an up-down control write its position as a number into its edit. It is
    // masked out for the address, whose edit becomes a hex edit in OnInitDialog.
    d.items.insert(d.items.end(),
                   {
                       Item(-1, "Static", multi ? "&Adresse:" : "&Adr.:", kStatic, 7, 112, 40, 8),
                       Item(IDC_ADDRESS, "Edit", "", kEdit, 50, 110, 60, 12),
                       Item(IDC_SPIN_1064, "msctls_updown32", "", kUpDown & ~win::UDS_SETBUDDYINT, 110, 110, 10, 12),
                       Item(-1, "Static", "&Datentyp:", kStatic, 130, 112, 40, 8),
                       Item(IDC_TYPE_LIST, "ComboBox", "", kDropList, 172, 110, 70, 90),
                       Item(-1, "Static", "&Länge:", kStatic, 7, 130, 40, 8),
                       Item(IDC_LENGTH, "Edit", "1", kEdit, 50, 128, 40, 12),
                       Item(IDC_LENGTH_SPIN, "msctls_updown32", "", kUpDown, 90, 128, 10, 12),
                       Item(-1, "Static", "&Offset:", kStatic, 130, 130, 40, 8),
                       Item(IDC_OFFSET, "Edit", "0", kEdit, 172, 128, 40, 12),
                       Item(IDC_OFFSET_SPIN, "msctls_updown32", "", kUpDown, 212, 128, 10, 12),
                       Item(-1, "Static", "&Kommentar:", kStatic, 7, 148, 40, 8),
                       Item(IDC_COMMENT, "Edit", "", kEdit, 50, 146, 192, 12),
                       Item(IDC_CREATE_5, "Button", "CREATENEWDP\\AutoLoad", kButton, 250, 110, 20, 16),
                       Item(IDC_DELETE_5, "Button", "DELETE\\AutoLoad", kButton, 273, 110, 20, 16),
                       Item(-1, "Static", "&Suche:", kStatic, 7, 166, 40, 8),
                       Item(IDC_SEARCH_TEXT, "Edit", "", kEdit, 50, 164, 192, 12),
                       Item(IDC_SEARCH, "Button", "Search\\AutoLoad", kButton, 250, 162, 20, 16),
                   });
    return d;
}

const win::DialogTemplate& Template193() {
    // Built on first use and kept until the program ends, because the page constructors pass on
    // its address.
    static const win::DialogTemplate t = MemoryTemplate(true);
    return t;
}
const win::DialogTemplate& Template202() {
    static const win::DialogTemplate t = MemoryTemplate(false);
    return t;
}

// Gives null while the item is not a CTEditHex, that is before OnInitDialog has subclassed it.
// OnCreate and OnOK then use address 0.
CTEditHex* AddressEdit(const QWidget* page) { return dynamic_cast<CTEditHex*>(win::GetDlgItem(page, IDC_ADDRESS)); }

} // namespace

// ---- CMemoryPageBase

CMemoryPageBase::CMemoryPageBase(bool multi, const win::DialogTemplate* tmpl)
    : CAutoProcessPropertyPage(tmpl), m_bMulti(multi) {}

// UpdateData(TRUE) runs this from the controls to the members, UpdateData(FALSE) the other way.
// The address is not part of it and has to be read and set through the hex edit.
void CMemoryPageBase::DoDataExchange(win::CDataExchange* pDX) {
    win::DDX_CBString(pDX, IDC_TYPE_LIST, m_strType);
    win::DDX_Text(pDX, IDC_LENGTH, m_nLength);
    win::DDX_Text(pDX, IDC_OFFSET, m_nOffset);
    win::DDX_Text(pDX, IDC_COMMENT, m_strComment);
    win::DDX_Text(pDX, IDC_SEARCH_TEXT, m_strSearch);
}

BOOL CMemoryPageBase::OnInitDialog() {
    RegisterButtonBitmaps();
    CAutoProcessPropertyPage::OnInitDialog();
    auto* hex = new CTEditHex;
    hex->SubclassDlgItem(IDC_ADDRESS, this);
    auto* length = new wrex::CNumEdit;
    length->SubclassDlgItem(IDC_LENGTH, this);
    length->SetRange(0, 1024);
    auto* offset = new wrex::CNumEdit;
    offset->SubclassDlgItem(IDC_OFFSET, this);
    offset->SetRange(0, 1024);
    (new wrex::CKommentarEdit)->SubclassDlgItem(IDC_COMMENT, this);
    (new wrex::CAlignedStatic(2052, 1))->SubclassDlgItem(IDC_FILE_LABEL, this);

    // Without a context the page still opens, with the members' initial values and an empty entry
    // list.
    sel::ISelectionContext* ctx = sel::SelectionContextOf(this);
    if (ctx) {
        ShowFileLabel(this, *ctx);
        const MemorySettings s = LoadMemorySettings(ctx->DeviceSettingsFile());
        // These members reach the controls only with UpdateData(FALSE) further down, once the type
        // list has its words. The address is set directly, since the exchange leaves it out.
        m_strType = Q(s.type);
        m_nLength = s.length;
        m_nOffset = s.offset;
        // Base 16 reads "1F" as 31. Text that does not start with a hex number gives 0.
        hex->SetPos(DWORD(std::strtoul(s.address.c_str(), nullptr, 16)));
    }
    win::WinListBox* available = sel::ListBoxItem(this, IDC_AVAILABLE);
    if (ctx) AddNewEntries(available, ReadEntryList(ctx->DatpktSetPath(), kMemorySection));
    // Taken from the filled list box and not from the file, so OnOK compares two lists read in the
    // same way.
    m_savedEntries = AvailableEntries();
    auto* type = dynamic_cast<win::WinComboBox*>(GetDlgItem(IDC_TYPE_LIST));
    type->ResetContent();
    for (const MemoryTypeWord& t : MemoryTypeWords()) type->AddString(LibText(t.textId, t.word));

    SetUpListArea(this, m_bMulti, [this] { UpdateDeleteButton(); });
    type->SetCurSel(0);
    // The saved type is shown when the list holds it.
    UpdateData(FALSE);
    // Covers a saved type that is not among the words, so that a type is chosen whenever the list
    // has one.
    if (type->GetCurSel() < 0) type->SetCurSel(0);

    UpdateDeleteButton();
    return TRUE;
}

BOOL CMemoryPageBase::OnCommand(WPARAM wParam, LPARAM lParam) {
    // The whole wParam is compared. A button click has notification code 0 in the high word and so
    // equals the bare id; other notifications of the same control go on to the base class.
    switch (int(wParam)) {
    case IDC_CREATE_5: OnCreate(); return TRUE;
    case IDC_DELETE_5: OnDelete(); return TRUE;
    case IDC_SEARCH: OnSearch(); return TRUE;
    default: return CAutoProcessPropertyPage::OnCommand(wParam, lParam);
    }
}

QStringList CMemoryPageBase::AvailableEntries() const { return ListTexts(sel::ListBoxItem(this, IDC_AVAILABLE)); }

void CMemoryPageBase::UpdateDeleteButton() {
    win::WinListBox* available = sel::ListBoxItem(this, IDC_AVAILABLE);
    // A multiple-selection list is asked for its number of selected rows, a single-selection list
    // for its current row, which is negative when there is none.
    const bool any = m_bMulti ? available->GetSelCount() > 0 : available->GetCurSel() >= 0;
    EnableItem(this, IDC_DELETE_5, any);
}

void CMemoryPageBase::OnCreate() {
    // Stops when a field cannot be read, for instance letters in the length, so that no entry is
    // made from old member values.
    if (!UpdateData(TRUE)) return;
    CTEditHex* hex = AddressEdit(this);
    const QString entry =
        Q(FormatMemoryEntry({S(m_strComment), hex ? uint32_t(hex->GetPos()) : 0u, S(m_strType), m_nLength, m_nOffset}));
    win::WinListBox* available = sel::ListBoxItem(this, IDC_AVAILABLE);
    // An entry that is found in the list is not added again, and the selection then stays as it
    // was.
    if (available->FindString(-1, entry) == win::LB_ERR) {
        const int index = available->AddString(entry);
        if (m_bMulti) {
            // Index -1 addresses all rows. Clearing them first leaves the new entry as the only
            // selected one, so a following delete does not take older rows along.
            available->SetSel(-1, FALSE);
            available->SetSel(index, TRUE);
        } else {
            available->SetCurSel(index);
        }
    }
    UpdateDeleteButton();
}

void CMemoryPageBase::OnDelete() {
    if (m_bMulti) RemoveSelectedEntries(sel::ListBoxItem(this, IDC_AVAILABLE));
    else DeleteCurrentEntry(sel::ListBoxItem(this, IDC_AVAILABLE));
    UpdateDeleteButton();
}

void CMemoryPageBase::OnSearch() {
    if (!UpdateData(TRUE)) return;
    wrex::CTWilcardSearch search;
    search.SearchMultiSelectListBox(m_strSearch, sel::ListBoxItem(this, IDC_AVAILABLE));
    // Only the multi page works with a chosen list.
    if (m_bMulti) search.SearchMultiSelectListBox(m_strSearch, sel::ListBoxItem(this, IDC_CHOSEN));
    UpdateDeleteButton();
}

void CMemoryPageBase::OnOK() {
    // On unreadable input nothing is saved, no result is added and the base class is not told of
    // the OK.
    if (!UpdateData(TRUE)) return;
    sel::ISelectionContext* ctx = sel::SelectionContextOf(this);
    if (ctx) {
        CTEditHex* hex = AddressEdit(this);
        // The address is saved as the text in the edit; OnInitDialog reads it back as hex.
        SaveMemorySettings(ctx->DeviceSettingsFile(),
                           {S(m_strType), hex ? S(hex->GetRawText()) : "0", m_nLength, m_nOffset});
        // Every page is made when the sheet opens: an unchanged list leaves the file as it is.
        if (const QStringList now = AvailableEntries();
            now != m_savedEntries &&
            WriteEntryList(ctx->DatpktSetPath(), kMemorySection, ListEntries(sel::ListBoxItem(this, IDC_AVAILABLE))))
            m_savedEntries = now;
        // The results are added even when the list was unchanged or could not be written. After a
        // failed write m_savedEntries keeps its old value, so the next OK tries again.
        AddResults(*ctx);
    }
    CAutoProcessPropertyPage::OnOK();
}

namespace {

void AppendMemoryResult(sel::ISelectionContext& ctx, const QString& entry) {
    // The entry text is parsed back into an address. An entry that gives none is logged and left
    // out, and the remaining ones are still added.
    const auto pair = MemoryAddress(S(entry), LibraryText);
    if (!pair) {
        tdx::DebugLine("Speicher-Direktzugriff: Eintrag ohne Adresse: %s", S(entry).c_str());
        return;
    }
    ctx.ResultList().Append(pair->first, pair->second);
}

} // namespace

// ---- CPage5

CPage5::CPage5() : CMemoryPageBase(true, &Template193()) {}

BOOL CPage5::OnCommand(WPARAM wParam, LPARAM lParam) {
    // The ids for moving entries between the two lists are handled here; create, delete and search
    // fall through to the base class.
    switch (int(wParam)) {
    case IDC_ADD: OnAdd(false); return TRUE;
    case IDC_ADD_ALL: OnAdd(true); return TRUE;
    case IDC_REMOVE_ALL: OnRemove(true); return TRUE;
    case IDC_REMOVE: OnRemove(false); return TRUE;
    default: return CMemoryPageBase::OnCommand(wParam, lParam);
    }
}

void CPage5::OnAdd(bool all) {
    AddToChosen(sel::ListBoxItem(this, IDC_AVAILABLE), sel::ListBoxItem(this, IDC_CHOSEN), all);
}

void CPage5::OnRemove(bool all) { RemoveSelectedEntries(sel::ListBoxItem(this, IDC_CHOSEN), all); }

void CPage5::AddResults(sel::ISelectionContext& ctx) {
    // The results are appended in the order of the chosen list.
    for (const QString& e : ListTexts(sel::ListBoxItem(this, IDC_CHOSEN))) AppendMemoryResult(ctx, e);
}

// ---- CPage5Single

CPage5Single::CPage5Single() : CMemoryPageBase(false, &Template202()) {}

BOOL CPage5Single::OnInitDialog() {
    // Has to run first: it fills the list in which the preset is looked up.
    CMemoryPageBase::OnInitDialog();
    win::WinListBox* available = sel::ListBoxItem(this, IDC_AVAILABLE);
    available->SetCurSel(FindMemoryPreset(ListEntries(available), S(m_strPreset)));
    QObject::connect(available, &QListWidget::itemDoubleClicked, this, [this] { OnDblclkAvailable(); });
    // The base class set the button before the preset was selected, so its state is worked out
    // again.
    UpdateDeleteButton();
    return TRUE;
}

BOOL CPage5Single::OnSetActive() {
    // Marks this page as the one that supplies the result. AddResults checks the code, so an OK
    // that reaches this page while another code is set adds nothing.
    if (sel::ISelectionContext* ctx = sel::SelectionContextOf(this)) ctx->ResultList().m_nPageCode = 5;
    return CMemoryPageBase::OnSetActive();
}

void CPage5Single::OnDblclkAvailable() {
    // A double click counts as OK for the row: OnOK saves and adds the result, and only then is
    // the sheet ended.
    OnOK();
    if (sel::ISelectionContext* ctx = sel::SelectionContextOf(this)) ctx->EndSheetOk();
}

void CPage5Single::AddResults(sel::ISelectionContext& ctx) {
    const int current = sel::ListBoxItem(this, IDC_AVAILABLE)->GetCurSel();
    if (ctx.ResultList().m_nPageCode != 5 || current < 0) return;
    AppendMemoryResult(ctx, sel::ListBoxItem(this, IDC_AVAILABLE)->GetText(current));
}

} // namespace krax::direct
