// The special-telegram pages.
#include "classlib/ui/ddx.h"
#include "devcommon/devlib.h"
#include "devcommon/datapointlist.h"
#include "krax_direct/entries.h"
#include "krax_direct/ui/pages.h"
#include "pagehelp.h"
#include "selection/ui/blocks.h"
#include "selection/ui/smallctrls.h"

namespace krax::direct {

using namespace ui;
using win::Item;

namespace {

// Two property pages let the user keep a list of special telegram entries and turn them into
// results of the selection. The base class fills the type and access lists, loads the settings and
// the entries, and on OK saves them and calls AddResults. The multi page then hands over its whole
// chosen list, the single page its current row if the result list carries page code 6. The allowed
// index depends on the data type, so UpdateIndexRange has to follow each change of the type. The
// index lives only in its edit control and is read and set through IndexPos and SetIndexPos.
win::DialogTemplate TelegramTemplate(bool multi) {
    using namespace style;
    win::DialogTemplate d;
    d.caption = "Sondertelegramme (Mimrax/Scrivora)";
    d.cx = 300;
    d.cy = 192;
    d.items = ListAreaItems(multi, IDC_CHOSEN_HEADER, "Telegramm (D.Typ)(Typ)(Nr)(Id.)(Zugr.)", 85);
    // Each spin starts where its edit ends: x 50 plus width 40 gives 90, and 200 plus 40 gives
    // 240. The height of a drop-down list, 100 or 80 here, takes in its opened part and so reaches
    // over the rows below.
    d.items.insert(d.items.end(), {
                                      Item(-1, "Static", "&Name:", kStatic, 7, 108, 40, 8),
                                      Item(IDC_NAME, "Edit", "", kEdit, 50, 106, 90, 12),
                                      Item(-1, "Static", "&Kommentar:", kStatic, 150, 108, 45, 8),
                                      Item(IDC_COMMENT, "Edit", "", kEdit, 200, 106, 93, 12),
                                      Item(-1, "Static", "&Typ:", kStatic, 7, 124, 40, 8),
                                      Item(IDC_TEL_TYPE, "Edit", "50", kEdit, 50, 122, 40, 12),
                                      Item(IDC_SPIN_1064, "msctls_updown32", "", kUpDown, 90, 122, 10, 12),
                                      Item(-1, "Static", "&Nummer:", kStatic, 150, 124, 45, 8),
                                      Item(IDC_NUMBER, "Edit", "0", kEdit, 200, 122, 40, 12),
                                      Item(IDC_NUMBER_SPIN_6, "msctls_updown32", "", kUpDown, 240, 122, 10, 12),
                                      Item(-1, "Static", "&Datentyp:", kStatic, 7, 140, 40, 8),
                                      Item(IDC_TYPE_LIST, "ComboBox", "", kDropList, 50, 138, 90, 100),
                                      Item(-1, "Static", "&Index:", kStatic, 150, 140, 45, 8),
                                      Item(IDC_INDEX, "Edit", "0", kEdit, 200, 138, 40, 12),
                                      Item(IDC_INDEX_SPIN, "msctls_updown32", "", kUpDown, 240, 138, 10, 12),
                                      Item(-1, "Static", "&Zugriff:", kStatic, 7, 156, 40, 8),
                                      Item(IDC_ACCESS_LIST, "ComboBox", "", kDropList, 50, 154, 90, 80),
                                      Item(IDC_NEW_6, "Button", "CREATENEWDP\\AutoLoad", kButton, 250, 150, 20, 16),
                                      Item(IDC_DELETE_6, "Button", "DELETE\\AutoLoad", kButton, 273, 150, 20, 16),
                                      Item(-1, "Static", "&Suche:", kStatic, 7, 174, 40, 8),
                                      Item(IDC_SEARCH_TEXT, "Edit", "", kEdit, 50, 172, 90, 12),
                                      Item(IDC_SEARCH, "Button", "Search\\AutoLoad", kButton, 145, 170, 20, 16),
                                      Item(-1, "Static", "&Quellen durchsuchen:", kStatic, 172, 174, 75, 8),
                                      Item(IDC_SOURCES, "Button", "Search\\AutoLoad", kButton, 250, 170, 20, 16),
                                  });
    return d;
}

const win::DialogTemplate& Template204() {
    // One copy per variant, built on first use; it must outlive the pages, which get its address.
    static const win::DialogTemplate t = TelegramTemplate(true);
    return t;
}
const win::DialogTemplate& Template208() {
    static const win::DialogTemplate t = TelegramTemplate(false);
    return t;
}

wrex::CNumEdit* IndexEdit(const QWidget* page) {
    // Null until OnInitDialog has subclassed the item as a CNumEdit, which is why most callers
    // test the result.
    return dynamic_cast<wrex::CNumEdit*>(win::GetDlgItem(page, IDC_INDEX));
}

void AppendTelegramResult(sel::ISelectionContext& ctx, const QString& entry) {
    // The list text is parsed back into its fields, and each entry gives exactly one result, with
    // 1 as the second value.
    ctx.ResultList().Append(TelegramAddress(ParseTelegramEntry(S(entry))), 1);
}

// The words are more than labels: the chosen one is saved in the settings, written into the
// entries and passed to TelegramIndexMax. A changed spelling would no longer match what was saved
// before.
const char* const kTelegramTypeWords[] = {"Byte",       "Byte pos.",  "Bit",        "Datum", "Wort", "Wort pos.",
                                          "Doppelwort", "Doppelw.p.", "Gleitkomma", "Text",  "Zeit"};
// The chosen access word likewise goes into the settings and the entries as text.
const char* const kTelegramAccessWords[] = {"Read", "Write", "Read/Write", "Code", "Old"};

} // namespace

// ---- CTelegramPageBase

CTelegramPageBase::CTelegramPageBase(bool multi, const win::DialogTemplate* tmpl)
    : CAutoProcessPropertyPage(tmpl), m_bMulti(multi) {}

// The index is missing here on purpose of its own handling: UpdateData neither reads nor changes
// it, so code that needs it must call IndexPos.
void CTelegramPageBase::DoDataExchange(win::CDataExchange* pDX) {
    win::DDX_CBString(pDX, IDC_TYPE_LIST, m_strTypeWord);
    win::DDX_Text(pDX, IDC_NAME, m_strName);
    win::DDX_Text(pDX, IDC_TEL_TYPE, m_nType);
    win::DDX_Text(pDX, IDC_NUMBER, m_nNumber);
    win::DDX_Text(pDX, IDC_COMMENT, m_strComment);
    win::DDX_Text(pDX, IDC_SEARCH_TEXT, m_strSearch);
    win::DDX_CBString(pDX, IDC_ACCESS_LIST, m_strAccess);
}

int CTelegramPageBase::IndexPos() {
    wrex::CNumEdit* index = IndexEdit(this);
    // Without the subclassed edit the index counts as 0.
    return index ? index->GetPos() : 0;
}

void CTelegramPageBase::SetIndexPos(int index) {
    if (wrex::CNumEdit* edit = IndexEdit(this)) edit->SetPos(index);
}

BOOL CTelegramPageBase::OnInitDialog() {
    RegisterButtonBitmaps();
    auto* type = dynamic_cast<win::WinComboBox*>(GetDlgItem(IDC_TYPE_LIST));
    auto* access = dynamic_cast<win::WinComboBox*>(GetDlgItem(IDC_ACCESS_LIST));
    // Both lists are filled before the base class call, so that a data exchange done there already
    // finds the words to select.
    for (const char* w : kTelegramTypeWords) type->AddString(w);
    for (const char* w : kTelegramAccessWords) access->AddString(w);
    CAutoProcessPropertyPage::OnInitDialog();

    auto* typeEdit = new wrex::CColorNumEdit;
    typeEdit->SubclassDlgItem(IDC_TEL_TYPE, this);
    // The type is limited to 0 to 126 and the number, below, to 0 to 255. The index gets its limit
    // later, because that depends on the data type.
    typeEdit->SetRange(0, 126);
    auto* number = new wrex::CNumEdit;
    number->SubclassDlgItem(IDC_NUMBER, this);
    number->SetRange(0, 255);
    (new wrex::CNumEdit)->SubclassDlgItem(IDC_INDEX, this);
    (new wrex::CKommentarEdit)->SubclassDlgItem(IDC_COMMENT, this);
    (new wrex::CSondertelegrammEdit)->SubclassDlgItem(IDC_NAME, this, 0);
    (new wrex::CAlignedStatic(2052, 1))->SubclassDlgItem(IDC_FILE_LABEL, this);

    // Without a context neither settings nor entries are loaded, and the page opens with the
    // members' initial values.
    sel::ISelectionContext* ctx = sel::SelectionContextOf(this);
    if (ctx) {
        const TelegramSettings s = LoadTelegramSettings(ctx->DeviceSettingsFile());
        m_strTypeWord = Q(s.typeWord);
        m_nType = UINT(s.type);
        m_strName = Q(s.name);
        m_nNumber = UINT(s.number);
        m_strAccess = Q(s.access);
        // Shows the loaded values, the data type among them. UpdateIndexRange reads the type from
        // the combo box, so this has to come before it.
        UpdateData(FALSE);
        // No range yet: the spin position is clipped only to 32767.
        IndexEdit(this)->SetRange(0, 32767);
        // Set while the wide range holds. The call below then cuts it to the limit of the loaded
        // type; the other way round, the saved index would meet a range that does not belong to
        // its type.
        SetIndexPos(s.index);
    }
    UpdateIndexRange();

    win::WinListBox* available = sel::ListBoxItem(this, IDC_AVAILABLE);
    if (ctx) AddNewEntries(available, ReadEntryList(ctx->DatpktSetPath(), kTelegramSection));
    // The state that OnOK compares with. It is read from the list box after filling, so loading
    // alone never counts as a change.
    m_savedEntries = AvailableEntries();
    SetUpListArea(this, m_bMulti, [this] { UpdateDeleteButton(); });
    if (ctx) ShowFileLabel(this, *ctx);
    // Qt sends activated only when the user picks an item, not when code changes the selection.
    // Code that sets the type must therefore call UpdateIndexRange itself, as is done above.
    QObject::connect(type, &QComboBox::activated, this, [this] { UpdateIndexRange(); });
    UpdateDeleteButton();
    return TRUE;
}

BOOL CTelegramPageBase::OnCommand(WPARAM wParam, LPARAM lParam) {
    // Only a plain button click, with notification code 0 in the high word, equals one of these
    // ids. The multi page looks at its own ids first and passes the others on to here.
    switch (int(wParam)) {
    case IDC_SEARCH: OnButtonSearch(); return TRUE;
    case IDC_NEW_6: OnButtonNew(); return TRUE;
    case IDC_DELETE_6: OnButtonDelete(); return TRUE;
    case IDC_SOURCES: OnButtonSources(); return TRUE;
    default: return CAutoProcessPropertyPage::OnCommand(wParam, lParam);
    }
}

QStringList CTelegramPageBase::AvailableEntries() const { return ListTexts(sel::ListBoxItem(this, IDC_AVAILABLE)); }

void CTelegramPageBase::UpdateDeleteButton() {
    win::WinListBox* available = sel::ListBoxItem(this, IDC_AVAILABLE);
    // The two list kinds report a selection differently: the multiple one by a count, the single
    // one by a row that is negative for none.
    EnableItem(this, IDC_DELETE_6, m_bMulti ? available->GetSelCount() > 0 : available->GetCurSel() >= 0);
}

void CTelegramPageBase::UpdateIndexRange() {
    auto* type = dynamic_cast<win::WinComboBox*>(GetDlgItem(IDC_TYPE_LIST));
    wrex::CNumEdit* index = IndexEdit(this);
    if (!type || !index) return;
    const int max = TelegramIndexMax(S(type->currentText()));
    // Taken from the text before SetRange, so that the value compared below is the one the user
    // saw and not one already fitted to the new range.
    const int current = int(devcommon::ReadDecimal(S(index->text())));
    index->SetRange(0, max);
    // With a limit of 7, an index of 12 becomes 7 and an index of 5 stays.
    if (current > max) index->SetPos(max);
    // A limit of 0 leaves no choice of index for this type, so the edit and its spin are both
    // disabled.
    EnableItem(this, IDC_INDEX, max > 0);
    EnableItem(this, IDC_INDEX_SPIN, max > 0);
}

void CTelegramPageBase::OnButtonNew() {
    if (!UpdateData(TRUE)) return;
    // An empty name is replaced by one made from type, number and index. The replacement is made
    // after the exchange, so at this point it stands in the member and not yet in the edit.
    if (m_strName.isEmpty()) m_strName = Q(DefaultTelegramName(int(m_nType), int(m_nNumber), IndexPos()));
    const QString entry = Q(FormatTelegramEntry(
        {S(m_strComment), S(m_strName), S(m_strTypeWord), int(m_nType), int(m_nNumber), IndexPos(), S(m_strAccess)}));
    win::WinListBox* available = sel::ListBoxItem(this, IDC_AVAILABLE);
    // A known entry is not added twice. The fields stay as typed, since the clearing below is not
    // reached.
    if (available->FindString(-1, entry) != win::LB_ERR) return;
    available->AddString(entry);
    // Only name and comment are emptied. Type, number, data type, access and index stay, so that a
    // row of similar entries can be made quickly.
    m_strName.clear();
    m_strComment.clear();
    UpdateData(FALSE);
}

void CTelegramPageBase::OnButtonDelete() {
    // The multi page removes all selected rows, the single page its current one.
    if (m_bMulti) RemoveSelectedEntries(sel::ListBoxItem(this, IDC_AVAILABLE));
    else DeleteCurrentEntry(sel::ListBoxItem(this, IDC_AVAILABLE));
    UpdateDeleteButton();
}

void CTelegramPageBase::OnButtonSearch() {
    if (!UpdateData(TRUE)) return;
    wrex::CTWilcardSearch search;
    search.SearchMultiSelectListBox(m_strSearch, sel::ListBoxItem(this, IDC_AVAILABLE));
    if (m_bMulti) search.SearchMultiSelectListBox(m_strSearch, sel::ListBoxItem(this, IDC_CHOSEN));
    // The search may have moved the selection, so the delete button is set again.
    UpdateDeleteButton();
}

void CTelegramPageBase::OnButtonSources() {
    sel::ISelectionContext* ctx = sel::SelectionContextOf(this);
    CDateiauswahlDialog dialog;
    // Without a context the dialog starts with an empty map file name.
    dialog.m_strMapFile = ctx ? Q(ctx->MapFile()) : QString();
    // Set before DoModal, so that the dialog knows this page while it runs. The dialog is a local
    // object and ends with this method.
    dialog.m_pOwnerPage = this;
    dialog.DoModal();
}

void CTelegramPageBase::OnOK() {
    // Unreadable input ends the OK here, before settings, entry list or results are touched.
    if (!UpdateData(TRUE)) return;
    sel::ISelectionContext* ctx = sel::SelectionContextOf(this);
    if (ctx) {
        // The index comes straight from the edit, as it has no member that the exchange could have
        // filled.
        SaveTelegramSettings(ctx->DeviceSettingsFile(), {S(m_strTypeWord), int(m_nType), S(m_strName), int(m_nNumber),
                                                         IndexPos(), S(m_strAccess)});
        // Every page is made when the sheet opens: an unchanged list leaves the file as it is.
        if (const QStringList now = AvailableEntries();
            now != m_savedEntries &&
            WriteEntryList(ctx->DatpktSetPath(), kTelegramSection, ListEntries(sel::ListBoxItem(this, IDC_AVAILABLE))))
            m_savedEntries = now;
        // Does not depend on the list having been written. After a failed write the old snapshot
        // stays, and the next OK writes again.
        AddResults(*ctx);
    }
    CAutoProcessPropertyPage::OnOK();
}

// ---- CPage6

CPage6::CPage6() : CTelegramPageBase(true, &Template204()) {}

BOOL CPage6::OnCommand(WPARAM wParam, LPARAM lParam) {
    // Moving entries between the lists exists only on this page; the remaining commands are left
    // to the base class.
    switch (int(wParam)) {
    case IDC_ADD: OnButtonAdd(false); return TRUE;
    case IDC_ADD_ALL: OnButtonAdd(true); return TRUE;
    case IDC_REMOVE_ALL: OnButtonRemove(true); return TRUE;
    case IDC_REMOVE: OnButtonRemove(false); return TRUE;
    default: return CTelegramPageBase::OnCommand(wParam, lParam);
    }
}

void CPage6::OnButtonAdd(bool all) {
    if (all) UpdateData(TRUE);
    AddToChosen(sel::ListBoxItem(this, IDC_AVAILABLE), sel::ListBoxItem(this, IDC_CHOSEN), all);
}

void CPage6::OnButtonRemove(bool all) { RemoveSelectedEntries(sel::ListBoxItem(this, IDC_CHOSEN), all); }

void CPage6::AddResults(sel::ISelectionContext& ctx) {
    // Every chosen entry counts, selected or not, and the results keep the order of the list.
    for (const QString& e : ListTexts(sel::ListBoxItem(this, IDC_CHOSEN))) AppendTelegramResult(ctx, e);
}

// ---- CPage6Single

CPage6Single::CPage6Single() : CTelegramPageBase(false, &Template208()) {}

BOOL CPage6Single::OnInitDialog() {
    // Fills the entry list and sets the index range; both are needed before the index text and the
    // preset can be set.
    CTelegramPageBase::OnInitDialog();
    // The single page shows the saved index as text.
    if (wrex::CNumEdit* index = IndexEdit(this)) index->setText(QString::number(index->GetPos()));
    win::WinListBox* available = sel::ListBoxItem(this, IDC_AVAILABLE);
    // The preset is looked up among the list texts, and its row becomes the current one, which
    // AddResults uses.
    available->SetCurSel(FindTelegramPreset(ListEntries(available), S(m_strPreset)));
    QObject::connect(available, &QListWidget::itemDoubleClicked, this, [this] { OnDblclkAvailable(); });
    // Needed again because the preset changed the selection after the base class had set the
    // button.
    UpdateDeleteButton();
    return TRUE;
}

BOOL CPage6Single::OnSetActive() {
    // Claims the result for this page when it is shown; AddResults adds nothing under another
    // code.
    if (sel::ISelectionContext* ctx = sel::SelectionContextOf(this)) ctx->ResultList().m_nPageCode = 6;
    return CTelegramPageBase::OnSetActive();
}

void CPage6Single::OnDblclkAvailable() {
    // Settings, list and result are dealt with before the sheet is ended.
    OnOK();
    if (sel::ISelectionContext* ctx = sel::SelectionContextOf(this)) ctx->EndSheetOk();
}

void CPage6Single::AddResults(sel::ISelectionContext& ctx) {
    win::WinListBox* available = sel::ListBoxItem(this, IDC_AVAILABLE);
    const int current = available->GetCurSel();
    // Nothing is added when the list is empty, when no row is current or when another page has set
    // its code. An OK that reaches a page the user is not on therefore leaves the results alone.
    if (available->GetCount() == 0 || current < 0 || ctx.ResultList().m_nPageCode != 6) return;
    AppendTelegramResult(ctx, available->GetText(current));
}

} // namespace krax::direct
