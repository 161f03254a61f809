/*
 * Two property pages that choose RAM variables from a linker map: one gathers several in a second
 * list, the other picks a single one. The shared base fills the symbol list from the map, keeps
 * each symbol's address as item data and loads and saves type, length and offset. Fields and
 * members are matched by UpdateData, so a method that uses the members reads the controls first,
 * and one that changes them writes the controls afterwards. On OK the pages append addresses to
 * the context's result list, along with their lengths; page code 2 marks the results as theirs.
 */
#include "selection/ui/rampages.h"

#include "classlib/ui/commctrls.h"
#include "classlib/ui/ddx.h"
#include "devcommon/datapointlist.h"
#include "devcommon/devlib.h"
#include "devcommon/mapfile.h"
#include "platform/debug.h"
#include "platform/file_util.h"
#include "platform/paths.h"
#include "platform/profile.h"
#include "selection/datapoints.h"
#include "selection/ui/blocks.h"
#include "selection/ui/smallctrls.h"

#include <QListWidget>
#include <QStyledItemDelegate>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <unordered_set>
#include <utility>
#include <vector>

namespace sel {

namespace {

using win::Item;

// Each page keeps its own saved settings under its section; OnSetActive also uses the section to
// tell the pages apart.
const char kMultiSection[] = "Parameter für die Property Page der C_Variablen Map";
const char kSingleSection[] = "Parameter für die Property Page der C_Variablen (Single select MAP)";

TextFn LibTextFn() { return SharedLibTextStd; }

// Rows of one height, as wide as the list's horizontal extent: the view lays
// out a map's many symbols without measuring each text again.
class ExtentRowDelegate : public QStyledItemDelegate {
public:
    explicit ExtentRowDelegate(win::WinListBox* list) : QStyledItemDelegate(list), list_(list) {}
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const QSize natural = QStyledItemDelegate::sizeHint(option, index);
        // The margins are what the natural width has beyond the text. With a natural width of 108,
        // a text of 100 and an extent of 300, the row becomes 308 wide; a row that is wider by
        // nature stays so.
        const int margins = natural.width() - option.fontMetrics.horizontalAdvance(index.data().toString());
        return {std::max(natural.width(), list_->GetHorizontalExtent() + margins), natural.height()};
    }

private:
    win::WinListBox* list_;
};

// Shows the low 32 bits without leading zeros: 0x12ab gives "12ABh". The suffix is added after the
// upper-casing and so stays small.
QString HexAddress(quintptr value) { return QString::number(qulonglong(value & 0xFFFFFFFFu), 16).toUpper() + "h"; }

const win::DialogTemplate& RamMultiTemplate() {
    // Built at the first call and kept for the life of the program, so the address given to the
    // page's constructor stays valid.
    static const win::DialogTemplate t = [] {
        using namespace style;
        using P = CRamPageBase;
        win::DialogTemplate d;
        d.caption = "RAM-Variablen (Mimrax)";
        d.cx = 330;
        d.cy = 214;
        // The button texts start with the names under which RegisterPageButtonBitmaps registers
        // its faces, so the two have to agree. Both lists allow several selected rows, on which
        // adding and removing work.
        d.items = {
            Item(P::IDC_TITLE, "Static", "C-Variablen aus *.m51 File", kStatic, 7, 7, 140, 8),
            Item(P::IDC_SYMBOLS, "ListBox", "", kMultiList | win::LBS_SORT, 7, 17, 134, 120),
            Item(P::IDC_ADD, "Button", "Right\\AutoLoad", kButton, 150, 30, 26, 16),
            Item(P::IDC_ADD_ALL, "Button", "RightRight\\AutoLoad", kButton, 150, 50, 26, 16),
            Item(P::IDC_REMOVE_ALL, "Button", "LeftLeft\\AutoLoad", kButton, 150, 80, 26, 16),
            Item(P::IDC_REMOVE, "Button", "Left\\AutoLoad", kButton, 150, 100, 26, 16),
            Item(1110, "Static", "Variablen (Typ) (Länge) (Offset)", kStatic, 186, 7, 137, 8),
            Item(P::IDC_CHOSEN, "ListBox", "", kMultiList | win::LBS_SORT, 186, 17, 137, 120),
            Item(1112, "Static", "Adresse:", kStatic, 7, 142, 30, 8),
            Item(P::IDC_ADDRESS, "Static", "", kStatic, 40, 142, 60, 8),
            Item(1118, "Static", "Adresse:", kStatic, 186, 142, 30, 8),
            Item(P::IDC_CHOSEN_ADDRESS, "Static", "", kStatic, 219, 142, 60, 8),
            Item(1113, "Static", "&Datentyp:", kStatic, 7, 158, 36, 8),
            Item(P::IDC_TYPE, "ComboBox", "", kButton | 0x3 | wrex::CBS_SORT, 45, 156, 70, 100),
            Item(1095, "Static", "&Länge:", kStatic, 122, 158, 26, 8),
            Item(P::IDC_LENGTH, "Edit", "0", kEdit, 150, 156, 30, 12),
            Item(P::IDC_LENGTH_SPIN, "msctls_updown32", "", kUpDown, 180, 156, 10, 12),
            Item(1120, "Static", "&Offset:", kStatic, 196, 158, 26, 8),
            Item(P::IDC_OFFSET, "Edit", "0", kEdit, 224, 156, 30, 12),
            Item(P::IDC_OFFSET_SPIN, "msctls_updown32", "", kUpDown, 254, 156, 10, 12),
            Item(1058, "Static", "&Suche:", kStatic, 7, 180, 26, 8),
            Item(P::IDC_SEARCH_TEXT, "Edit", "", kEdit, 35, 178, 106, 12),
            Item(P::IDC_SEARCH, "Button", "Search\\AutoLoad", kButton, 150, 176, 26, 16),
        };
        return d;
    }();
    return t;
}

const win::DialogTemplate& RamSingleTemplate() {
    static const win::DialogTemplate t = [] {
        using namespace style;
        using P = CRamPageBase;
        win::DialogTemplate d;
        d.caption = "RAM-Variablen (Mimrax)";
        d.cx = 330;
        d.cy = 214;
        // Uses the same control ids as the other template, so that the base class serves both
        // pages. The symbol list takes one selection here, and there is no list of chosen entries.
        d.items = {
            Item(P::IDC_TITLE, "Static", "C-Variablen aus *.M51 File", kStatic, 7, 7, 160, 8),
            Item(P::IDC_SYMBOLS, "ListBox", "", kList | win::LBS_SORT | win::WS_HSCROLL, 7, 17, 160, 160),
            Item(1124, "Static", "&Adresse:", kStatic, 178, 19, 36, 8),
            Item(P::IDC_ADDRESS, "Static", "", kStatic, 216, 19, 60, 8),
            Item(1113, "Static", "&Datentyp:", kStatic, 178, 37, 36, 8),
            Item(P::IDC_TYPE, "ComboBox", "", kButton | 0x3 | wrex::CBS_SORT, 216, 35, 80, 100),
            Item(1095, "Static", "&Länge:", kStatic, 178, 55, 36, 8),
            Item(P::IDC_LENGTH, "Edit", "0", kEdit, 216, 53, 30, 12),
            Item(P::IDC_LENGTH_SPIN, "msctls_updown32", "", kUpDown, 246, 53, 10, 12),
            Item(1120, "Static", "&Offset:", kStatic, 178, 73, 36, 8),
            Item(P::IDC_OFFSET, "Edit", "0", kEdit, 216, 71, 30, 12),
            Item(P::IDC_OFFSET_SPIN, "msctls_updown32", "", kUpDown, 246, 71, 10, 12),
            Item(1058, "Static", "&Suche:", kStatic, 7, 184, 26, 8),
            Item(P::IDC_SEARCH_TEXT, "Edit", "", kEdit, 35, 182, 106, 12),
            Item(P::IDC_SEARCH, "Button", "Search\\AutoLoad", kButton, 148, 180, 26, 16),
        };
        return d;
    }();
    return t;
}

} // namespace

// ---- CRamPageBase

CRamPageBase::CRamPageBase(const win::DialogTemplate* tmpl, const char* section)
    : CAutoProcessPropertyPage(tmpl), m_section(section) {}

// One routine serves both directions: UpdateData(TRUE) takes the fields into the members,
// UpdateData(FALSE) shows the members.
void CRamPageBase::DoDataExchange(win::CDataExchange* pDX) {
    win::DDX_Text(pDX, IDC_LENGTH, m_nLength);
    win::DDX_CBString(pDX, IDC_TYPE, m_strTypeWord);
    win::DDX_Text(pDX, IDC_OFFSET, m_nOffset);
    win::DDX_Text(pDX, IDC_SEARCH_TEXT, m_strSearch);
}

// An empty path stands for a page outside a context as well as for a context without a map.
std::string CRamPageBase::MapFile() const {
    ISelectionContext* ctx = SelectionContextOf(this);
    return ctx ? ctx->MapFile() : std::string();
}

void CRamPageBase::SetCode() { SetPageCode(this, 2); }

BOOL CRamPageBase::OnSetActive() {
    // The single page writes its code each time it becomes active; the multi page does so only
    // where the library asks for it.
    if (m_section != kMultiSection || CurrentLibrary().ramMultiWritesCode) SetCode();
    return CAutoProcessPropertyPage::OnSetActive();
}

void CRamPageBase::FitExtent(int id) {
    // A library either gives its lists twice their width as extent or has them fitted to their
    // texts, so fitting is left out where the first rule holds.
    if (!CurrentLibrary().extentTwiceWidth) wrex::ListBox_FitHorizontalExtent(this, id);
}

void CRamPageBase::InitCommon() {
    // The map's name as the user knows it, upper-cased for display only.
    const std::string map = tdx::NormaliseWindowsPath(MapFile());
    QString title = SharedLibText(10007, "C-Var. aus %s.MAP");
    const int at = title.indexOf("%s");
    // Just the first "%s" is replaced, and a library text without one is shown as it is. For a map
    // whose stem is "main" the default text becomes "C-Var. aus MAIN.MAP".
    if (at >= 0) title.replace(at, 2, Q(std::filesystem::path(map).stem().string()).toUpper());
    SetItemText(this, IDC_TITLE, title);
    for (int id : {IDC_LENGTH, IDC_OFFSET}) {
        auto* edit = new wrex::CNumEdit;
        edit->SubclassDlgItem(UINT(id), this);
        edit->SetRange(0, 255);
    }
    auto* symbols = ListBoxItem(this, IDC_SYMBOLS);
    // From here on the address follows the current row by itself. A list filled before this call
    // needs OnSelchangeAvailableList called by hand.
    QObject::connect(symbols, &QListWidget::currentRowChanged, this, [this] { OnSelchangeAvailableList(); });
}

// Sets the members only; the caller shows them with UpdateData(FALSE).
void CRamPageBase::ReadSettings() {
    ISelectionContext* ctx = SelectionContextOf(this);
    const std::string file = ctx ? ctx->DeviceSettingsFile() : std::string();
    // A negative number in the file is raised to 0 before the cast, since -1 would turn into a
    // huge unsigned value.
    m_nLength = UINT(std::max(0, devcommon::ProfileInt(file, m_section, "Länge", 1)));
    m_strTypeWord = Q(devcommon::ProfileString(file, m_section, "Datentyp", "Byte"));
    m_nOffset = UINT(std::max(0, devcommon::ProfileInt(file, m_section, "Offset", 0)));
}

void CRamPageBase::WriteSettings() {
    ISelectionContext* ctx = SelectionContextOf(this);
    // Without a context or a settings file the values are dropped silently.
    if (!ctx || ctx->DeviceSettingsFile().empty()) return;
    tdx::ProfileFile file(ctx->DeviceSettingsFile());
    file.Write(m_section, "Länge", std::to_string(m_nLength));
    file.Write(m_section, "Offset", std::to_string(m_nOffset));
    file.Write(m_section, "Datentyp", S(m_strTypeWord));
}

// Returns false if there is no map or it cannot be read; the list has been emptied by then, so no
// symbols of an earlier map remain. A readable map without usable symbols still gives true.
bool CRamPageBase::FillSymbols() {
    win::WinListBox* list = ListBoxItem(this, IDC_SYMBOLS);
    list->ResetContent();
    // The flag also shows that the delegate is in place, so a second filling does not create
    // another one.
    if (!list->uniformItemSizes()) {
        list->setUniformItemSizes(true);
        list->setItemDelegate(new ExtentRowDelegate(list));
    }
    const std::string map = MapFile();
    if (map.empty() || !tdx::IsRegularFile(devcommon::LocalPath(map))) return false;
    const S_MAPSYMBOL* table = variable_read_map(map.c_str());
    if (!table) return false;
    std::vector<std::pair<QString, quintptr>> entries;
    // The table ends with an entry whose name is empty.
    for (const S_MAPSYMBOL* s = table; s->Name[0]; ++s) {
        // A bar or a control character would break the address grammar.
        if (!RamSymbolListable(s->Name)) {
            tdx::DebugLine("wrex_QZ1: map symbol not listed: %s", s->Name);
            continue;
        }
        // Name and address are copied, because the table is released before the list is filled.
        entries.emplace_back(QString::fromUtf8(s->Name), quintptr(s->Value));
    }
    variable_free_map();
    // The list's own order (any case, later equal ones after earlier ones), appended at once.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return a.first.compare(b.first, Qt::CaseInsensitive) < 0; });
    QStringList texts;
    texts.reserve(qsizetype(entries.size()));
    for (const auto& entry : entries) texts.append(entry.first);
    list->insertItems(0, texts);
    // The texts went in as one block from row 0, so row i belongs to entries[i] and takes its
    // address.
    for (size_t i = 0; i < entries.size(); ++i) list->SetItemData(int(i), entries[i].second);
    wrex::ListBox_FitHorizontalExtent(this, IDC_SYMBOLS);
    if (list->GetCount() > 0) {
        // In a multi-select list the selection and the current row are separate: Add works on the
        // first, the address display on the second, so both are set.
        if (list->IsMultiSelect()) list->SetSel(0, TRUE);
        list->SetCurSel(0);
    }
    return true;
}

bool CRamPageBase::FillLists() {
    // Without symbols the type list is not filled either.
    if (!FillSymbols()) return false;
    FillTypeList();
    return true;
}

void CRamPageBase::FillTypeList() {
    auto* types = dynamic_cast<win::WinComboBox*>(GetDlgItem(IDC_TYPE));
    if (!types) return;
    types->ResetContent();
    for (const RamTypeWord& w : RamTypeWords()) types->AddString(SharedLibText(w.id, w.german));
    // Picks a first word for the moment; the caller has to run UpdateData(FALSE) afterwards to
    // show the saved one.
    types->SetCurSel(0);
}

void CRamPageBase::OnSelchangeAvailableList() {
    win::WinListBox* list = ListBoxItem(this, IDC_SYMBOLS);
    // Follows the current row and not the selection, so with several rows selected one address is
    // still shown. Without a current row the field is cleared.
    const int current = list->currentRow();
    SetItemText(this, IDC_ADDRESS, current >= 0 ? HexAddress(list->GetItemData(current)) : QString());
}

// ---- CPage2

CPage2::CPage2() : CRamPageBase(&RamMultiTemplate(), kMultiSection) {}

BOOL CPage2::OnInitDialog() {
    // Comes before the base class sets up the dialog, because the template's buttons name these
    // bitmaps.
    RegisterPageButtonBitmaps();
    CAutoProcessPropertyPage::OnInitDialog();
    InitCommon();
    const LibraryContext& library = CurrentLibrary();
    // Libraries whose settings do not depend on the map get them shown now, so the fields are
    // right even if the return below is taken for want of a map.
    if (!library.ramSettingsNeedMap) {
        ReadSettings();
        UpdateData(FALSE);
    }
    win::WinListBox* chosen = ListBoxItem(this, IDC_CHOSEN);
    win::WinListBox* symbols = ListBoxItem(this, IDC_SYMBOLS);
    QObject::connect(chosen, &QListWidget::itemSelectionChanged, this, [this] { OnSelchangeChosenList(); });
    QObject::connect(symbols, &QListWidget::itemDoubleClicked, this, [this] { OnButtonAdd(); });
    QObject::connect(chosen, &QListWidget::itemDoubleClicked, this, [this] { OnButtonRemove(); });
    // Without a map the dialog still opens, with empty lists.
    if (!FillLists()) return TRUE;
    OnSelchangeAvailableList();
    if (library.ramSettingsNeedMap) ReadSettings();
    // Needed a second time where the settings were already shown, since FillTypeList has meanwhile
    // selected its first word.
    UpdateData(FALSE);
    if (library.ramMultiWritesCode) SetCode();
    if (library.extentTwiceWidth)
        for (int id : {IDC_SYMBOLS, IDC_CHOSEN}) SetExtentTwiceWidth(this, id);
    return TRUE;
}

BOOL CPage2::OnCommand(WPARAM wParam, LPARAM lParam) {
    switch (int(wParam)) {
    case IDC_ADD: OnButtonAdd(); return TRUE;
    case IDC_ADD_ALL: OnButtonAddAll(); return TRUE;
    case IDC_REMOVE_ALL: OnButtonRemoveAll(); return TRUE;
    case IDC_REMOVE: OnButtonRemove(); return TRUE;
    case IDC_SEARCH: OnButtonSearch(); return TRUE;
    default: return CRamPageBase::OnCommand(wParam, lParam);
    }
}

// Address and text must both match: the same symbol with another type, length or offset is an
// entry of its own.
BOOL CPage2::FindListItem(quintptr data, int listId, const QString& text) const {
    win::WinListBox* list = ListBoxItem(this, listId);
    for (int i = 0; list && i < list->GetCount(); ++i)
        if (list->GetItemData(i) == data && list->GetText(i) == text) return TRUE;
    return FALSE;
}

namespace {

// The standard library has no hash for a pair, so the address and the text are mixed here. Equal
// pairs get equal hashes, as the set requires.
struct ChosenHash {
    size_t operator()(const std::pair<quintptr, QString>& e) const {
        return qHash(e.second) ^ (std::hash<quintptr>{}(e.first) * 31);
    }
};

} // namespace

// Takes rows of the symbol list and uses type, length and offset from the members, so
// UpdateData(TRUE) has to come first. The old selection is dropped, which leaves exactly the newly
// added entries selected.
void CPage2::Add(const std::vector<int>& entries) {
    win::WinListBox* symbols = ListBoxItem(this, IDC_SYMBOLS);
    win::WinListBox* chosen = ListBoxItem(this, IDC_CHOSEN);
    chosen->SetSel(-1, FALSE);
    // The chosen entries as (address, text), so that each test of an entry
    // already there (as FindListItem tests it) is one look-up.
    std::unordered_set<std::pair<quintptr, QString>, ChosenHash> present;
    present.reserve(size_t(chosen->GetCount()) + entries.size());
    for (int i = 0; i < chosen->GetCount(); ++i) present.emplace(chosen->GetItemData(i), chosen->GetText(i));
    for (int i : entries) {
        const QString text = Q(RamChosenText(S(symbols->GetText(i)), S(m_strTypeWord), m_nLength, m_nOffset));
        const quintptr value = symbols->GetItemData(i);
        // The set takes the new entry in the same step, so a pair that occurs twice within this
        // call is also added once.
        if (!present.emplace(value, text).second) continue;
        // The list sorts, so the new row can be anywhere and may shift at the next insertion; it
        // is used at once.
        const int at = chosen->AddString(text);
        chosen->SetItemData(at, value);
        chosen->SetSel(at, TRUE);
    }
    FitExtent(IDC_CHOSEN);
    OnSelchangeAvailableList();
    OnSelchangeChosenList();
}

void CPage2::OnButtonAdd() {
    // If a field cannot be read, nothing is added, as the members could not be relied on for the
    // entry's text.
    if (!UpdateData(TRUE)) return;
    const std::vector<int> selected = ListBoxItem(this, IDC_SYMBOLS)->GetSelItems();
    if (selected.empty()) return;
    Add(selected);
}

void CPage2::OnButtonAddAll() {
    if (!UpdateData(TRUE)) return;
    // Ignores the selection and lists the rows 0 to count - 1; entries already chosen are skipped
    // by Add.
    std::vector<int> all(size_t(ListBoxItem(this, IDC_SYMBOLS)->GetCount()));
    for (size_t i = 0; i < all.size(); ++i) all[i] = int(i);
    if (!all.empty()) Add(all);
}

void CPage2::OnButtonRemove() {
    win::WinListBox* chosen = ListBoxItem(this, IDC_CHOSEN);
    const std::vector<int> selected = chosen->GetSelItems();
    // From the last row to the first, so that the rows still to be deleted keep their numbers.
    for (auto it = selected.rbegin(); it != selected.rend(); ++it) chosen->DeleteString(*it);
    FitExtent(IDC_CHOSEN);
    OnSelchangeAvailableList();
    OnSelchangeChosenList();
}

void CPage2::OnButtonRemoveAll() {
    // Only the chosen list is emptied; the symbols stay and can be added again.
    ListBoxItem(this, IDC_CHOSEN)->ResetContent();
    OnSelchangeAvailableList();
    OnSelchangeChosenList();
}

void CPage2::OnButtonSearch() {
    UpdateData(TRUE);
    wrex::CTWilcardSearch search;
    // One pattern is searched in both lists, so a symbol can be found whether or not it was chosen
    // already.
    search.SearchMultiSelectListBox(m_strSearch, ListBoxItem(this, IDC_CHOSEN));
    search.SearchMultiSelectListBox(m_strSearch, ListBoxItem(this, IDC_SYMBOLS));
}

void CPage2::OnSelchangeChosenList() {
    win::WinListBox* chosen = ListBoxItem(this, IDC_CHOSEN);
    // Two rows are enough to tell one selected entry from several, so no more are asked for. An
    // address appears only for exactly one.
    const std::vector<int> selected = chosen->GetSelItems(2);
    SetItemText(this, IDC_CHOSEN_ADDRESS,
                selected.size() == 1 ? HexAddress(chosen->GetItemData(selected.front())) : QString());
}

void CPage2::OnOK() {
    CRamPageBase::OnOK();
    WriteSettings();
    ISelectionContext* ctx = SelectionContextOf(this);
    win::WinListBox* chosen = ListBoxItem(this, IDC_CHOSEN);
    if (!ctx || !chosen) return;
    // Type, length and offset are taken back out of the entry's text and not from the fields,
    // which may have changed since the entry was added. The selection plays no part: the whole
    // list goes into the results.
    for (int i = 0; i < chosen->GetCount(); ++i) {
        const RamChosen c = SplitRamChosen(S(chosen->GetText(i)));
        ctx->ResultList().Append(RamAddressFromChosen(c, LibTextFn()), c.length);
    }
}

// ---- CPage2Single

CPage2Single::CPage2Single() : CRamPageBase(&RamSingleTemplate(), kSingleSection) {}

BOOL CPage2Single::OnInitDialog() {
    RegisterPageButtonBitmaps();
    CAutoProcessPropertyPage::OnInitDialog();
    // Filled before InitCommon connects the row signal, so the selection of the preset below does
    // not update the address; the call after InitCommon does that.
    FillLists();
    if (CurrentLibrary().extentTwiceWidth) SetExtentTwiceWidth(this, IDC_SYMBOLS);
    win::WinListBox* symbols = ListBoxItem(this, IDC_SYMBOLS);
    const int found = symbols->FindString(0, Q(m_strPresetName));
    // If the preset name is not found, the first symbol chosen by FillSymbols stays current.
    if (found != win::LB_ERR) symbols->SetCurSel(found);
    InitCommon();
    OnSelchangeAvailableList();
    ReadSettings();
    UpdateData(FALSE);
    SetCode();
    ISelectionContext* ctx = SelectionContextOf(this);
    // The caller's preset goes over the saved settings and therefore comes after them. Its type
    // word is turned into the one the library displays, since the combo box holds displayed words,
    // and a negative offset becomes 0.
    if (ctx && !ctx->PresetTypeWord().empty()) {
        m_strTypeWord = Q(DisplayedTypeWord(ctx->PresetTypeWord(), LibTextFn()));
        m_nOffset = UINT(std::max(0, ctx->PresetSecondNumber()));
        // The address carries no length: without a value from the caller (a
        // caller that hands in none passes 0) the saved length stays.
        if (ctx->PresetValue() > 0) m_nLength = UINT(ctx->PresetValue());
        UpdateData(FALSE);
    }
    QObject::connect(symbols, &QListWidget::itemDoubleClicked, this, [this] { OnDblclkAvailableList(); });
    OnSelchangeAvailableList();
    return TRUE;
}

BOOL CPage2Single::OnCommand(WPARAM wParam, LPARAM lParam) {
    if (int(wParam) == IDC_SEARCH) {
        OnButtonSearch();
        return TRUE;
    }
    return CRamPageBase::OnCommand(wParam, lParam);
}

void CPage2Single::OnButtonSearch() {
    UpdateData(TRUE);
    wrex::CTWilcardSearch().SearchMultiSelectListBox(m_strSearch, ListBoxItem(this, IDC_SYMBOLS));
}

void CPage2Single::OnDblclkAvailableList() {
    // Fields that cannot be read keep the sheet open and add nothing.
    if (!UpdateData(TRUE)) return;
    // Adds the symbol before the sheet is told to end, so that the result is there when it closes.
    OnOK();
    if (ISelectionContext* ctx = SelectionContextOf(this)) ctx->EndSheetOk();
}

void CPage2Single::OnOK() {
    CRamPageBase::OnOK();
    WriteSettings();
    ISelectionContext* ctx = SelectionContextOf(this);
    win::WinListBox* symbols = ListBoxItem(this, IDC_SYMBOLS);
    // Another page may have put its own code into the result list since; the results then belong
    // to that page and this one adds nothing. An empty symbol list adds nothing either.
    if (!ctx || ctx->ResultList().m_nPageCode != 2 || symbols->GetCount() == 0) return;
    const int current = symbols->GetCurSel();
    if (current < 0) return;
    // The word shown depends on the library's language, so it is turned back into the German one
    // before it goes into the address. This undoes what OnInitDialog does with the preset's type
    // word.
    const std::string german = GermanTypeWord(S(m_strTypeWord), LibTextFn());
    ctx->ResultList().Append(RamAddress(S(symbols->GetText(current)), german, long(m_nOffset)), int(m_nLength));
}

} // namespace sel
