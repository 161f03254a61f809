/*
 * Lets the user pick data points from the current library's catalogue and hands them to the
 * sheet's result list. One page gathers many entries in a chosen list, crossed with an index
 * range; the other takes a single row and a number. List items carry their catalogue row as item
 * data, which is how descriptions, the information window and OnOK get back to the catalogue.
 * Pages write their page code into the shared result list, and OnOK appends addresses to it. A
 * page opens at most one information window, which reports back to page and context when it goes.
 */
#include "selection/ui/catalogpages.h"

#include "classlib/ui/commctrls.h"
#include "classlib/ui/ddx.h"
#include "devcommon/catalog_entry.h"
#include "devcommon/datapointlist.h"
#include "selection/datapoints.h"
#include "selection/ui/blocks.h"
#include "selection/ui/smallctrls.h"

#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QListWidget>

#include <algorithm>
#include <cstdio>
#include <map>
#include <utility>

namespace sel {

namespace {
// How often a running add shows its progress.
constexpr qint64 kProgressEveryMs = 50;
} // namespace

const CatalogPageKind kFirmwarePages{'0', 1, "Firmware-Variablen", "DP der Firmware"};
const CatalogPageKind kUserwarePages{'6', 8, "Userware-Variablen", "DP der Userware"};

namespace {

using win::Item;

// Asked of the current library on each call, so no catalogue pointer is kept between calls.
const S_CATALOGENTRY* Catalog() { return CurrentLibrary().catalog; }

// This library's own ids (the hooks) and the terminal's (the shared names).
std::string OwnTextStd(int id, const char* germanDefault) { return CurrentLibrary().Text(id, germanDefault); }

// The templates of each page kind, made once.
win::DialogTemplate& TemplateOf(const CatalogPageKind& k, bool multi) {
    // Keyed by the address of the kind, so a kind must outlive its pages and must not be a
    // temporary copy. References into a std::map stay valid as it grows, which lets pages keep a
    // pointer to their template.
    static std::map<std::pair<const CatalogPageKind*, bool>, win::DialogTemplate> templates;
    return templates[{&k, multi}];
}

// The graphical-program ids of the multi page's roles.
constexpr std::pair<int, int> kGraphicalIds[] = {
    {CCatalogPage::IDC_AVAILABLE, CCatalogPage::IDC_G_AVAILABLE},
    {CCatalogPage::IDC_CHOSEN, CCatalogPage::IDC_G_CHOSEN},
    {CCatalogPage::IDC_ADD, CCatalogPage::IDC_G_ADD},
    {CCatalogPage::IDC_ADD_ALL, CCatalogPage::IDC_G_ADD_ALL},
    {CCatalogPage::IDC_REMOVE_ALL, CCatalogPage::IDC_G_REMOVE_ALL},
    {CCatalogPage::IDC_REMOVE, CCatalogPage::IDC_G_REMOVE},
    {CCatalogPage::IDC_INFO_AVAILABLE, CCatalogPage::IDC_G_INFO_AVAILABLE},
    {CCatalogPage::IDC_INFO_CHOSEN, CCatalogPage::IDC_G_INFO_CHOSEN},
    {CCatalogPage::IDC_COUNTER, CCatalogPage::IDC_G_COUNTER},
};

// Dialogs 130, 231 and 151.
const win::DialogTemplate& CatalogMultiTemplate(const CatalogPageKind& k) {
    win::DialogTemplate& d = TemplateOf(k, true);
    // A new map entry has no items; a filled one was built by an earlier page of this kind and is
    // reused.
    if (!d.items.empty()) return d;
    using namespace style;
    using P = CCatalogPage;
    // Maps a role to this kind's control id. CCatalogPage::Id does the same at run time from the
    // same table, so a new graphical id belongs in kGraphicalIds and not in the item list alone.
    auto id = [&k](int role) {
        if (k.graphicalIds)
            for (auto [standard, graphical] : kGraphicalIds)
                if (standard == role) return graphical;
        return role;
    };
    d.caption = QString::fromUtf8(k.caption);
    d.cx = 330;
    d.cy = 214;
    // The progress bar, the counter and the cancel button start hidden; RunAdd shows them for the
    // time of an add.
    d.items = {
        Item(k.graphicalIds ? 1130 : -1, "Static", k.listLabel, kStatic, 7, 7, 130, 8),
        Item(id(P::IDC_AVAILABLE), "ListBox", "", kMultiList, 7, 17, 134, 118),
        Item(id(P::IDC_ADD), "Button", "Right\\AutoLoad", kButton, 150, 30, 26, 16),
        Item(id(P::IDC_ADD_ALL), "Button", "RightRight\\AutoLoad", kButton, 150, 50, 26, 16),
        Item(id(P::IDC_REMOVE_ALL), "Button", "LeftLeft\\AutoLoad", kButton, 150, 80, 26, 16),
        Item(id(P::IDC_REMOVE), "Button", "Left\\AutoLoad", kButton, 150, 100, 26, 16),
        Item(k.graphicalIds ? 1131 : -1, "Static", "Ausgewählte DP", kStatic, 186, 7, 130, 8),
        Item(id(P::IDC_CHOSEN), "ListBox", "", kMultiList, 186, 17, 137, 118),
        Item(id(P::IDC_INFO_AVAILABLE), "Button", "Info...", kButton, 7, 139, 40, 14),
        Item(-1, "Static", "&Von:", kStatic, 54, 142, 18, 8),
        Item(P::IDC_FROM, "Edit", "0", kEdit, 72, 140, 30, 12),
        Item(P::IDC_FROM_SPIN, "msctls_updown32", "", kUpDown, 102, 140, 10, 12),
        Item(-1, "Static", "&Bis:", kStatic, 116, 142, 16, 8),
        Item(P::IDC_TO, "Edit", "0", kEdit, 132, 140, 30, 12),
        Item(P::IDC_TO_SPIN, "msctls_updown32", "", kUpDown, 162, 140, 10, 12),
        Item(id(P::IDC_INFO_CHOSEN), "Button", "Info...", kButton, 186, 139, 40, 14),
        Item(P::IDC_SEARCH_LABEL, "Static", "&Suche:", kStatic, 7, 160, 26, 8),
        Item(P::IDC_SEARCH_TEXT, "Edit", "", kEdit, 35, 158, 106, 12),
        Item(P::IDC_SEARCH, "Button", "Search\\AutoLoad", kButton, 150, 156, 26, 16),
        Item(P::IDC_DESCRIPTION, "Static", "", kFrame, 7, 176, 316, 18),
        Item(P::IDC_PROGRESS, "msctls_progress32", "", kHiddenStatic, 7, 198, 200, 10),
        Item(id(P::IDC_COUNTER), "Static", "0", kHiddenStatic, 212, 199, 44, 8),
        Item(P::IDC_CANCEL_ADD, "Button", "Abbrechen", kHiddenButton, 263, 196, 60, 14),
    };
    return d;
}

// Dialogs 163, 233 and 164.
const win::DialogTemplate& CatalogSingleTemplate(const CatalogPageKind& k) {
    // The false in the key keeps this layout apart from the multi page of the same kind.
    win::DialogTemplate& d = TemplateOf(k, false);
    if (!d.items.empty()) return d;
    using namespace style;
    using P = CCatalogPageSingle;
    d.caption = QString::fromUtf8(k.singleCaption ? k.singleCaption : k.caption);
    d.cx = 330;
    d.cy = 214;
    d.items = {
        Item(k.graphicalIds ? P::IDC_G_LIST_LABEL : -1, "Static", k.listLabel, kStatic, 7, 7, 130, 8),
        Item(P::IDC_AVAILABLE, "ListBox", "", kList | win::WS_HSCROLL, 7, 17, 160, 160),
        Item(P::IDC_NUMBER_LABEL, "Static", "&Nummer:", kStatic, 178, 19, 32, 8),
        Item(P::IDC_NUMBER, "Edit", "0", kEdit, 212, 17, 36, 12),
        Item(P::IDC_NUMBER_SPIN, "msctls_updown32", "", kUpDown, 248, 17, 10, 12),
        Item(P::IDC_RANGE, "Static", "(0...32xxx)", kStatic, 262, 19, 60, 8),
        Item(-1, "Static", "Kommentar:", kStatic, 178, 38, 60, 8),
        Item(P::IDC_DESCRIPTION, "Static", "", kFrame, 178, 48, 145, 60),
        Item(P::IDC_INFO, "Button", "Info...", kButton, 178, 114, 40, 14),
        Item(P::IDC_EEPROM_LABEL, "Static", "EEPROM-Adresse:", kHiddenStatic, 178, 136, 70, 8),
        Item(P::IDC_EEPROM, "Static", "", kHiddenStatic, 178, 146, 145, 8),
        Item(-1, "Static", "&Suche:", kStatic, 7, 184, 26, 8),
        Item(P::IDC_SEARCH_TEXT, "Edit", "", kEdit, 35, 182, 106, 12),
        Item(P::IDC_SEARCH, "Button", "Search\\AutoLoad", kButton, 148, 180, 26, 16),
    };
    // Kinds with graphical ids have neither the range text nor the EEPROM fields, so these are
    // taken out of the common layout.
    if (k.graphicalIds)
        std::erase_if(d.items, [](const win::DialogItem& i) {
            return i.id == P::IDC_RANGE || i.id == P::IDC_EEPROM_LABEL || i.id == P::IDC_EEPROM;
        });
    return d;
}

// Dialog 141.
const win::DialogTemplate& InfoTemplate() {
    static const win::DialogTemplate t = [] {
        using namespace style;
        using P = CPage1DPInfo;
        win::DialogTemplate d;
        d.caption = "Weitere Informationen über den Datenpunkt";
        d.cx = 262;
        d.cy = 254;
        struct Row {
            const char* label;
            int value, copy;
        } rows[] = {
            {"Physikalische Einheit:", P::IDC_UNIT, 1193},
            {"Physikalische Adresse:", P::IDC_ADDRESS, 1027},
            {"Online Datentyp:", P::IDC_ONLINE_TYPE, 1028},
            {"Ziel Datentyp:", P::IDC_TARGET_TYPE, 1029},
            {"Adressierungsmodus:", P::IDC_MODE, 1194},
            {"Zugriffsrechte:", P::IDC_ACCESS, 1195},
            {"Länge:", P::IDC_LENGTH, 1032},
            {"Parametertyp:", P::IDC_PARAMTYPE, 1192},
            {"Format:", P::IDC_FORMAT, 1033},
            {"SigMin:", P::IDC_SIGMIN, 1170},
            {"SigMax:", P::IDC_SIGMAX, 1171},
            {"MeßMin:", P::IDC_VARMIN, 1172},
            {"MeßMax:", P::IDC_VARMAX, 1173},
            {"Voreinstellung:", P::IDC_DEFAULT, 1174},
            {"Name:", -1, P::IDC_COPY_NAME},
            {"Kleinster Index:", P::IDC_FIRST_INDEX, 1215},
            {"Größter Index:", P::IDC_LAST_INDEX, 1216},
        };
        // Rows are 13 units apart: 17 rows starting at 7 end at 228, so the OK button stands at
        // 234 and ends at 248, inside the height of 254. A further row needs a larger cy.
        int y = 7;
        for (const Row& r : rows) {
            d.items.push_back(Item(-1, "Static", r.label, kStatic, 7, y + 2, 78, 8));
            // The name row has no value field; its button copies the name the dialog has stored.
            if (r.value != -1) d.items.push_back(Item(r.value, "Static", "", kFrame, 88, y, 126, 11));
            d.items.push_back(Item(r.copy, "Button", "Kopieren", kButton, 218, y, 37, 11));
            y += 13;
        }
        d.items.push_back(Item(P::IDC_OK, "Button", "OK", kButton | win::BS_DEFPUSHBUTTON, 106, y + 6, 50, 14));
        return d;
    }();
    return t;
}

// The value field of a copy button.
int ValueOfCopyButton(int copyId) {
    // Must agree with the value and copy ids of the rows in InfoTemplate. The name button is
    // missing here because OnCommand deals with it before asking.
    switch (copyId) {
    case 1193: return CPage1DPInfo::IDC_UNIT;
    case 1027: return CPage1DPInfo::IDC_ADDRESS;
    case 1028: return CPage1DPInfo::IDC_ONLINE_TYPE;
    case 1029: return CPage1DPInfo::IDC_TARGET_TYPE;
    case 1194: return CPage1DPInfo::IDC_MODE;
    case 1195: return CPage1DPInfo::IDC_ACCESS;
    case 1032: return CPage1DPInfo::IDC_LENGTH;
    case 1192: return CPage1DPInfo::IDC_PARAMTYPE;
    case 1033: return CPage1DPInfo::IDC_FORMAT;
    case 1170: return CPage1DPInfo::IDC_SIGMIN;
    case 1171: return CPage1DPInfo::IDC_SIGMAX;
    case 1172: return CPage1DPInfo::IDC_VARMIN;
    case 1173: return CPage1DPInfo::IDC_VARMAX;
    case 1174: return CPage1DPInfo::IDC_DEFAULT;
    case 1215: return CPage1DPInfo::IDC_FIRST_INDEX;
    case 1216: return CPage1DPInfo::IDC_LAST_INDEX;
    default: return -1;
    }
}

void CatalogTexts(int row, std::string* paramType, std::string* format, std::string* description) {
    // Callers pass null for texts they do not need, so a library's hook has to accept null.
    // Without a hook the strings stay as they were, which is empty for the callers here.
    if (auto texts = CurrentLibrary().catalogTexts) texts(row, paramType, format, description);
}

std::vector<int> RowsOf(const CatalogPageKind& k, bool multi) {
    // A kind with its own row function replaces the standard choice by kind character.
    return k.rows ? k.rows(Catalog(), multi) : PageRows(Catalog(), k.kind, multi);
}

void Description(QWidget* page, int id, int row) {
    std::string description;
    // A negative row leaves the text empty, which clears the field.
    if (row >= 0) CatalogTexts(row, nullptr, nullptr, &description);
    SetItemText(page, id, Q(description));
}

void FeedInfoDialog(CPage1DPInfo* info, int row) {
    if (!info || row < 0) return;
    std::string paramType, format;
    CatalogTexts(row, &paramType, &format, nullptr);
    // The texts go in first because SetDataPoint puts them into the fields.
    info->SetParamTexts(paramType, format);
    info->SetDataPoint(row);
}

// Opens the information dialog of a page for a row.
CPage1DPInfo* OpenInfoDialog(QWidget* page, int row) {
    auto* info = new CPage1DPInfo;
    // Created before it is fed, since feeding writes into the dialog's controls. The object is not
    // freed here: it deletes itself on closing, or CloseInfoDialog does it.
    info->Create(page);
    FeedInfoDialog(info, row);
    if (ISelectionContext* ctx = SelectionContextOf(page)) ctx->InfoDialogOpened();
    return info;
}

void CloseInfoDialog(QPointer<CPage1DPInfo>& info) {
    if (!info) return;
    // The dialog's destructor calls back into its owner, which here is a page being destroyed;
    // detaching first prevents that.
    info->Detach();
    delete info.data();
}

// The page's catalogue rows into its list, each with its row as item data;
// the caller fits the list's extent by its page's rule.
win::WinListBox* FillAvailableList(QWidget* page, int id, const CatalogPageKind& kind, bool multi) {
    win::WinListBox* list = ListBoxItem(page, id);
    for (int row : RowsOf(kind, multi)) {
        const int i = list->AddString(Q(ShownName(Catalog()[row].Name)));
        // Uses the index AddString returned, so the row stays with its text wherever the list put
        // it.
        list->SetItemData(i, quintptr(row));
    }
    return list;
}

// Appends the entries of an add to the chosen list, selected, in one
// insertion and one selection change.
void AppendSelected(win::WinListBox* chosen, const std::vector<const AddStep*>& steps) {
    // With no steps the first index would lie behind the last one and the selection range below
    // would be invalid.
    if (steps.empty()) return;
    const int first = chosen->GetCount();
    for (size_t k = 0; k < steps.size(); ++k) {
        chosen->InsertString(first + int(k), Q(steps[k]->text));
        chosen->SetItemData(first + int(k), quintptr(steps[k]->row));
    }
    QAbstractItemModel* model = chosen->model();
    chosen->selectionModel()->select(QItemSelection(model->index(first, 0), model->index(chosen->GetCount() - 1, 0)),
                                     QItemSelectionModel::Select);
}

} // namespace

// ---- CCatalogPage

CCatalogPage::CCatalogPage(const CatalogPageKind& kind)
    : CAutoProcessPropertyPage(&CatalogMultiTemplate(kind)), m_kind(kind) {}

// The information window may still be open when the page goes.
CCatalogPage::~CCatalogPage() { CloseInfoDialog(m_info); }

// Only the search text is exchanged; the two range numbers are kept up to date by OnRangeChanged.
void CCatalogPage::DoDataExchange(win::CDataExchange* pDX) { win::DDX_Text(pDX, IDC_SEARCH_TEXT, m_strSearch); }

BOOL CCatalogPage::OnInitDialog() {
    // The bitmaps must be registered before the base OnInitDialog, which loads the buttons. The
    // lists are filled before their signals are connected, so filling triggers no handlers.
    RegisterPageButtonBitmaps();
    win::WinListBox* available = FillAvailableList(this, Id(IDC_AVAILABLE), m_kind, true);
    FitExtent(IDC_AVAILABLE);
    if (available->GetCount() > 0) available->SetSel(0, TRUE);
    // Makes row 0 current for the keyboard without touching the selection just made.
    available->setCurrentRow(0, QItemSelectionModel::NoUpdate);
    CAutoProcessPropertyPage::OnInitDialog();
    if (m_kind.extentTwiceWidth)
        for (int id : {IDC_AVAILABLE, IDC_CHOSEN}) SetExtentTwiceWidth(this, Id(id));

    for (int id : {IDC_FROM, IDC_TO}) {
        auto* edit = new wrex::CNumEdit;
        edit->SubclassDlgItem(UINT(Id(id)), this);
        edit->SetRange(0, m_kind.maxRange);
        edit->SetPos(0);
        QObject::connect(edit, &QLineEdit::textChanged, this, [this, id] { OnRangeChanged(id == IDC_FROM); });
    }
    // Matches the zeros set in the edits; OnRangeChanged does nothing until m_bInitialised is set.
    m_nVon = m_nBis = 0;

    win::WinListBox* chosen = ListBoxItem(this, Id(IDC_CHOSEN));
    QObject::connect(available, &QListWidget::itemSelectionChanged, this, [this] { OnSelchangeAvailableList(); });
    QObject::connect(chosen, &QListWidget::itemSelectionChanged, this, [this] { OnSelchangeChosenList(); });
    QObject::connect(available, &QListWidget::itemDoubleClicked, this, [this] { OnButtonAdd(); });
    QObject::connect(chosen, &QListWidget::itemDoubleClicked, this, [this] { OnButtonRemove(); });
    ISelectionContext* ctx = m_kind.multiWritesCode ? SelectionContextOf(this) : nullptr;
    if (ctx) ctx->ResultList().m_nPageCode = m_kind.pageCode;
    m_bInitialised = true;
    // The first entry was selected before the signals were connected, so the buttons and the
    // description are brought up to date by hand.
    OnSelchangeAvailableList();
    return TRUE;
}

BOOL CCatalogPage::OnSetActive() {
    ISelectionContext* ctx = m_kind.multiWritesCode ? SelectionContextOf(this) : nullptr;
    // The result list is shared with other pages, which write their own codes, so the code is set
    // again on each activation.
    if (ctx) ctx->ResultList().m_nPageCode = m_kind.pageCode;
    return CAutoProcessPropertyPage::OnSetActive();
}

int CCatalogPage::Id(int role) const {
    if (m_kind.graphicalIds)
        for (auto [standard, graphical] : kGraphicalIds)
            if (standard == role) return graphical;
    return role;
}

void CCatalogPage::FitExtent(int role) {
    // With extentTwiceWidth the extent was fixed in OnInitDialog and does not follow the contents.
    if (!m_kind.extentTwiceWidth) wrex::ListBox_FitHorizontalExtent(this, Id(role));
}

BOOL CCatalogPage::OnCommand(WPARAM wParam, LPARAM lParam) {
    int role = int(wParam);
    if (m_kind.graphicalIds)
        for (auto [standard, graphical] : kGraphicalIds) {
            // Turns the graphical id back into its role so that one switch serves both id sets. On
            // such a page a standard id is no role and becomes -1, which sends the unchanged
            // wParam to the base class.
            if (graphical == role) role = standard;
            else if (standard == role) role = -1; // not a control of this page
        }
    switch (role) {
    case IDC_ADD: OnButtonAdd(); return TRUE;
    case IDC_ADD_ALL: OnButtonAddAll(); return TRUE;
    case IDC_REMOVE_ALL: OnButtonRemoveAll(); return TRUE;
    case IDC_REMOVE: OnButtonRemove(); return TRUE;
    case IDC_INFO_AVAILABLE: OnButtonInfo(IDC_AVAILABLE); return TRUE;
    case IDC_INFO_CHOSEN: OnButtonInfo(IDC_CHOSEN); return TRUE;
    case IDC_SEARCH: OnButtonSearch(); return TRUE;
    // Only raises a flag; the loop in RunAdd sees it after processing events.
    case IDC_CANCEL_ADD: m_bCancel = true; return TRUE;
    default: return CAutoProcessPropertyPage::OnCommand(wParam, lParam);
    }
}

BOOL CCatalogPage::PreTranslateMessage(win::MSG* pMsg) {
    // Escape stops a running add; the message still goes on to the base class.
    if (pMsg->message == win::WM_KEYDOWN && int(pMsg->wParam) == win::VK_ESCAPE && m_bAdding) m_bCancel = true;
    return CAutoProcessPropertyPage::PreTranslateMessage(pMsg);
}

void CCatalogPage::OnRangeChanged(bool fromChanged) {
    // Writing into an edit below fires textChanged again; m_bRangeBusy stops that second round.
    if (!m_bInitialised || m_bRangeBusy) return;
    auto* from = dynamic_cast<wrex::CNumEdit*>(GetDlgItem(Id(IDC_FROM)));
    auto* to = dynamic_cast<wrex::CNumEdit*>(GetDlgItem(Id(IDC_TO)));
    if (!from || !to) return;
    wrex::CNumEdit* edited = fromChanged ? from : to;
    // An emptied edit waits for the user's number.
    if (edited->text().isEmpty()) return;
    m_bRangeBusy = true;
    m_nVon = std::clamp(ReadInt(S(from->text())), 0, m_kind.maxRange);
    m_nBis = std::clamp(ReadInt(S(to->text())), 0, m_kind.maxRange);
    // The edit just changed wins and drags the other along: with 5 to 10, setting the start to 20
    // gives 20 to 20, and setting the end to 3 gives 3 to 3.
    if (fromChanged && m_nVon > m_nBis) m_nBis = m_nVon;
    if (!fromChanged && m_nBis < m_nVon) m_nVon = m_nBis;
    for (auto [edit, value] : {std::pair{from, m_nVon}, std::pair{to, m_nBis}}) {
        // An edit that already shows its value is left alone, so typing is not disturbed.
        if (edit->text() == QString::number(value)) continue;
        // Keep the caret and the selection of the edit.
        const int cursor = edit->cursorPosition();
        edit->SetPos(value);
        edit->setText(QString::number(value));
        edit->setCursorPosition(std::min<int>(cursor, int(edit->text().size())));
    }
    m_bRangeBusy = false;
}

void CCatalogPage::OnButtonAdd() { RunAdd(false); }
void CCatalogPage::OnButtonAddAll() { RunAdd(true); }

void CCatalogPage::RunAdd(bool all) {
    // The loop below processes events, so another add could be asked for while this one runs.
    if (m_bAdding) return;
    UpdateData(TRUE);
    win::WinListBox* available = ListBoxItem(this, Id(IDC_AVAILABLE));
    win::WinListBox* chosen = ListBoxItem(this, Id(IDC_CHOSEN));
    if (m_nVon > m_nBis || available->GetCount() == 0) return;
    std::vector<int> rows;
    const std::vector<int> entries = all ? std::vector<int>() : available->GetSelItems();
    if (all)
        for (int i = 0; i < available->GetCount(); ++i) rows.push_back(int(available->GetItemData(i)));
    else
        for (int i : entries) rows.push_back(int(available->GetItemData(i)));
    if (rows.empty()) return;

    // Selected rows are planned with the last argument true; for an add of the whole list it
    // follows the kind's rowRanges.
    const std::vector<AddStep> steps = PlanAdd(Catalog(), rows, m_nVon, m_nBis, !all || m_kind.rowRanges);
    auto* progress = dynamic_cast<win::WinProgressCtrl*>(GetDlgItem(Id(IDC_PROGRESS)));
    QWidget* counter = GetDlgItem(Id(IDC_COUNTER));
    // Counted in long long because rows times indices can exceed int; the bar's end is capped for
    // the same reason. Three rows with the range 5 to 9 give 15.
    const long long range = (long long)rows.size() * (m_nBis - m_nVon + 1);
    if (progress) {
        progress->SetRange(0, int(std::min<long long>(range, INT32_MAX)));
        progress->SetPos(0);
    }
    win::SetWindowText(counter, "0");
    for (int id : {IDC_PROGRESS, IDC_COUNTER, IDC_CANCEL_ADD}) ShowItem(this, Id(id), true);
    // Set before the selections change, so the selection handlers return at once during the add.
    m_bAdding = true;
    LockControls(true);
    ISelectionContext* ctx = SelectionContextOf(this);
    if (ctx) ctx->LockSheet(true);

    // Cleared so that at the end just the new entries are selected.
    chosen->clearSelection();
    m_bCancel = false;
    // Holds the texts already chosen and grows with each accepted step, so repeats are skipped
    // both against the list and within this add.
    EntryPrefixSet present;
    for (int i = 0; i < chosen->GetCount(); ++i) present.Insert(S(chosen->GetText(i)));

    // The entries go into the list together when the loop ends or stops.
    std::vector<const AddStep*> added;
    // Processing events can destroy the page. The guard then reads null, and the function must
    // return without touching a member.
    QPointer<CCatalogPage> self(this);
    long long done = 0;
    // The bar and the counter change a few times a second: redrawn at every
    // step they cost more than the add itself.
    QElapsedTimer sinceShown;
    sinceShown.start();
    bool first = true;
    for (const AddStep& step : steps) {
        if (m_bCancel) break;
        // Counted before the duplicate test, so skipped steps move the bar as well.
        done += step.weight;
        if (first || sinceShown.elapsed() >= kProgressEveryMs) {
            first = false;
            sinceShown.restart();
            if (progress) progress->SetPos(int(std::min<long long>(done, INT32_MAX)));
            win::SetWindowText(counter, QString::number(done));
        }
        // Let the user's Escape and the cancel button through.
        QCoreApplication::processEvents();
        if (!self) return;
        // The events just handled may have raised the flag; without this test the current step
        // would still be added.
        if (m_bCancel) break;
        if (present.HasEntryWithPrefix(step.text)) continue;
        present.Insert(step.text);
        added.push_back(&step);
    }
    // A cancelled add keeps what it had gathered. The pointers refer into steps, which lives
    // unchanged until the function ends.
    AppendSelected(chosen, added);
    FitExtent(IDC_CHOSEN);

    for (int id : {IDC_PROGRESS, IDC_COUNTER, IDC_CANCEL_ADD}) ShowItem(this, Id(id), false);
    // Unlocking enables both Info buttons whatever the selection, so UpdateInfoButtons has to
    // follow, after m_bAdding is reset.
    LockControls(false);
    if (ctx) ctx->LockSheet(false);
    m_bAdding = false;
    UpdateInfoButtons();
}

void CCatalogPage::LockControls(bool lock) {
    // The cancel button is left out on purpose of this list: it must stay usable while the rest is
    // locked.
    for (int id :
         {IDC_AVAILABLE, IDC_CHOSEN, IDC_FROM, IDC_TO, IDC_FROM_SPIN, IDC_TO_SPIN, IDC_ADD, IDC_ADD_ALL, IDC_REMOVE_ALL,
          IDC_REMOVE, IDC_SEARCH, IDC_SEARCH_LABEL, IDC_SEARCH_TEXT, IDC_INFO_AVAILABLE, IDC_INFO_CHOSEN})
        EnableItem(this, Id(id), !lock);
}

void CCatalogPage::OnButtonRemove() {
    win::WinListBox* chosen = ListBoxItem(this, Id(IDC_CHOSEN));
    const std::vector<int> selected = chosen->GetSelItems();
    // Deleting from the back keeps the remaining indices valid: with 2 and 5 selected, removing 2
    // first would move entry 5 to 4. This relies on GetSelItems listing indices in ascending
    // order.
    for (auto it = selected.rbegin(); it != selected.rend(); ++it) chosen->DeleteString(*it);
    FitExtent(IDC_CHOSEN);
    UpdateInfoButtons();
}

void CCatalogPage::OnButtonRemoveAll() {
    ListBoxItem(this, Id(IDC_CHOSEN))->ResetContent();
    UpdateInfoButtons();
}

int CCatalogPage::CurrentRow(win::WinListBox* list) const {
    const std::vector<int> selected = list->GetSelItems(1);
    if (selected.empty()) return -1;
    const int current = list->currentRow();
    // In a multi-selection list the current entry need not be selected; then the first selected
    // one counts. The result is a catalogue row, not a list index.
    const int index = (current >= 0 && list->GetSel(current) > 0) ? current : selected.front();
    return int(list->GetItemData(index));
}

void CCatalogPage::ShowDescription(win::WinListBox* list) {
    // With none or several selected the description is cleared, while an open information window
    // keeps its last data point.
    if (list->GetSelCount() != 1) {
        SetItemText(this, IDC_DESCRIPTION, {});
        return;
    }
    const int row = CurrentRow(list);
    Description(this, IDC_DESCRIPTION, row);
    FeedInfoDialog(m_info, row);
}

void CCatalogPage::OnSelchangeAvailableList() {
    // During an add the lists change under program control; RunAdd updates the buttons itself at
    // the end.
    if (m_bAdding) return;
    UpdateInfoButtons();
    ShowDescription(ListBoxItem(this, Id(IDC_AVAILABLE)));
}

void CCatalogPage::OnSelchangeChosenList() {
    if (m_bAdding) return;
    UpdateInfoButtons();
    ShowDescription(ListBoxItem(this, Id(IDC_CHOSEN)));
}

void CCatalogPage::UpdateInfoButtons() {
    // One information window serves the whole sheet, so one opened here or reported by the sheet
    // disables both buttons.
    const bool none = !m_info && !m_bSheetInfoOpen;
    EnableItem(this, Id(IDC_INFO_AVAILABLE), none && ListBoxItem(this, Id(IDC_AVAILABLE))->GetSelCount() == 1);
    EnableItem(this, Id(IDC_INFO_CHOSEN), none && ListBoxItem(this, Id(IDC_CHOSEN))->GetSelCount() == 1);
}

void CCatalogPage::OnButtonInfo(int listId) {
    win::WinListBox* list = ListBoxItem(this, Id(listId));
    // Checks the button conditions again, so a call from elsewhere cannot open a second window.
    if (m_info || m_bSheetInfoOpen || list->GetSelCount() != 1) return;
    m_info = OpenInfoDialog(this, CurrentRow(list));
    UpdateInfoButtons();
    ShowDescription(list);
}

void CCatalogPage::OnButtonSearch() {
    UpdateData(TRUE);
    wrex::CTWilcardSearch search;
    // Both lists are searched: matches become selected and other entries lose their selection.
    search.SearchMultiSelectListBox(m_strSearch, ListBoxItem(this, Id(IDC_AVAILABLE)));
    search.SearchMultiSelectListBox(m_strSearch, ListBoxItem(this, Id(IDC_CHOSEN)));
}

void CCatalogPage::SheetInfoDialogOpened() {
    m_bSheetInfoOpen = true;
    // Before the page is created it has no controls to update. The flag is kept and takes effect
    // when OnInitDialog updates the buttons.
    if (IsCreated()) UpdateInfoButtons();
}

void CCatalogPage::SheetInfoDialogClosed() {
    m_bSheetInfoOpen = false;
    if (IsCreated()) UpdateInfoButtons();
}

void CCatalogPage::InfoDialogGone() {
    // Called from the dialog's own destructor, when the QPointer has not cleared itself yet.
    // Without this line UpdateInfoButtons would still see an open window.
    m_info = nullptr;
    UpdateInfoButtons();
}

void CCatalogPage::OnOK() {
    CAutoProcessPropertyPage::OnOK();
    ISelectionContext* ctx = SelectionContextOf(this);
    win::WinListBox* chosen = ListBoxItem(this, Id(IDC_CHOSEN));
    if (!ctx || !chosen) return;
    for (int i = 0; i < chosen->GetCount(); ++i) {
        const int row = int(chosen->GetItemData(i));
        const std::string text = S(chosen->GetText(i));
        const S_CATALOGENTRY& e = Catalog()[row];
        // The index is read back from the entry's text, since the item data holds just the
        // catalogue row.
        ctx->ResultList().Append(CatalogAddress(e.Name, text, EntryIndex(text)), int(e.Count));
    }
}

// ---- CCatalogPageSingle

CCatalogPageSingle::CCatalogPageSingle(const CatalogPageKind& kind)
    : CAutoProcessPropertyPage(&CatalogSingleTemplate(kind)), m_kind(kind) {}

CCatalogPageSingle::~CCatalogPageSingle() { CloseInfoDialog(m_info); }

void CCatalogPageSingle::DoDataExchange(win::CDataExchange* pDX) {
    win::DDX_Text(pDX, IDC_SEARCH_TEXT, m_strSearch);
    // For rows without an index the number edit is hidden; its text is then not read, and m_nIndex
    // keeps its value.
    if (!pDX->m_bSaveAndValidate || win::GetDlgItem(this, IDC_NUMBER)->isVisible())
        win::DDX_Text(pDX, IDC_NUMBER, m_nIndex);
}

BOOL CCatalogPageSingle::OnInitDialog() {
    RegisterPageButtonBitmaps();
    CAutoProcessPropertyPage::OnInitDialog();
    win::WinListBox* list = FillAvailableList(this, IDC_AVAILABLE, m_kind, false);
    if (m_kind.extentTwiceWidth) SetExtentTwiceWidth(this, IDC_AVAILABLE);
    else wrex::ListBox_FitHorizontalExtent(this, IDC_AVAILABLE);
    list->SetCurSel(0);
    auto* number = new wrex::CNumEdit;
    number->SubclassDlgItem(IDC_NUMBER, this);
    // A starting range; selecting an indexed row replaces it with that row's limits.
    number->SetRange(0, std::min(999, m_kind.maxNumber));
    ISelectionContext* ctx = SelectionContextOf(this);
    if (ctx) ctx->ResultList().m_nPageCode = m_kind.pageCode;
    const int found = list->FindString(0, Q(m_strPresetName));
    // A preset name that is not found leaves the first row selected.
    if (found != win::LB_ERR) list->SetCurSel(found);
    // Put into m_nIndex before UpdateData writes it to the edit, and before textChanged is
    // connected, so the preset does not run through OnChangeNumber.
    m_nIndex = ctx ? ctx->PresetIndex() : 0;
    UpdateData(FALSE);
    QObject::connect(list, &QListWidget::itemSelectionChanged, this, [this] { OnSelchangeAvailableList(); });
    QObject::connect(list, &QListWidget::itemDoubleClicked, this, [this] { OnDblclkAvailableList(); });
    QObject::connect(number, &QLineEdit::textChanged, this, [this] { OnChangeNumber(); });
    // Fits the preset number to the selected row's limits and shows the fields that belong to it.
    OnSelchangeAvailableList();
    return TRUE;
}

BOOL CCatalogPageSingle::OnSetActive() {
    if (ISelectionContext* ctx = SelectionContextOf(this)) ctx->ResultList().m_nPageCode = m_kind.pageCode;
    return CAutoProcessPropertyPage::OnSetActive();
}

BOOL CCatalogPageSingle::OnCommand(WPARAM wParam, LPARAM lParam) {
    switch (int(wParam)) {
    case IDC_INFO: OnButtonInfo(); return TRUE;
    case IDC_SEARCH: OnButtonSearch(); return TRUE;
    default: return CAutoProcessPropertyPage::OnCommand(wParam, lParam);
    }
}

int CCatalogPageSingle::CurrentRow() const {
    win::WinListBox* list = ListBoxItem(this, IDC_AVAILABLE);
    const int i = list ? list->GetCurSel() : -1;
    // Gives the catalogue row behind the selection, or -1 without a list or a selection.
    return i < 0 ? -1 : int(list->GetItemData(i));
}

void CCatalogPageSingle::OnSelchangeAvailableList() {
    const int row = CurrentRow();
    if (row < 0) {
        SetItemText(this, IDC_DESCRIPTION, {});
        return;
    }
    Description(this, IDC_DESCRIPTION, row);
    FeedInfoDialog(m_info, row);
    const S_CATALOGENTRY& e = Catalog()[row];
    const bool indexed = IsIndexedRow(e.Name);
    for (int id : {IDC_NUMBER_LABEL, IDC_NUMBER, IDC_NUMBER_SPIN, IDC_RANGE}) ShowItem(this, id, indexed);
    if (indexed) {
        char range[48];
        // Shows the row's own index range, while the limits for input come from FirstNumber and
        // LastNumber.
        std::snprintf(range, sizeof range, "(%ld .. %ld)", long(e.FirstIndex), long(e.LastIndex));
        SetItemText(this, IDC_RANGE, range);
        auto* number = dynamic_cast<wrex::CNumEdit*>(GetDlgItem(IDC_NUMBER));
        const int first = FirstNumber(e), last = LastNumber(e);
        number->SetRange(first, last);
        // The lower limit is applied last: with limits 1 to 8, a kept number 12 becomes 8 and 0
        // becomes 1. The number thus carries over from row to row as far as the new limits permit.
        const int clamped = std::max<int>(std::min<int>(m_nIndex, last), first);
        if (clamped != m_nIndex || number->text() != QString::number(m_nIndex)) {
            m_nIndex = clamped;
            // Keeps OnChangeNumber from reacting to the text set here; RefreshEeprom runs once at
            // the end instead.
            m_bNumberBusy = true;
            number->SetPos(m_nIndex);
            number->setText(QString::number(m_nIndex));
            m_bNumberBusy = false;
        }
    }
    RefreshEeprom();
}

void CCatalogPageSingle::OnChangeNumber() {
    if (m_bNumberBusy) return;
    auto* number = dynamic_cast<wrex::CNumEdit*>(GetDlgItem(IDC_NUMBER));
    if (!number) return;
    const QString text = number->text();
    m_nIndex = ReadInt(S(text));
    const int row = CurrentRow();
    // An emptied edit is not corrected, so the user can delete the old number and type a new one.
    if (row >= 0 && !text.isEmpty()) {
        const S_CATALOGENTRY& e = Catalog()[row];
        const int clamped = std::max<int>(std::min<int>(m_nIndex, LastNumber(e)), FirstNumber(e));
        // Rewrites the text when the number is out of range, and also when it is not the plain
        // decimal form of its value.
        if (clamped != m_nIndex || text != QString::number(clamped)) {
            m_nIndex = clamped;
            m_bNumberBusy = true;
            number->setText(QString::number(clamped));
            number->SetPos(clamped);
            m_bNumberBusy = false;
        }
    }
    RefreshEeprom();
}

int CCatalogPageSingle::FirstNumber(const S_CATALOGENTRY& row) const {
    return m_kind.rowRanges ? int(row.FirstIndex) : 0;
}

int CCatalogPageSingle::LastNumber(const S_CATALOGENTRY& row) const {
    // With rowRanges the smaller limit counts: a last index of 500 and a maxNumber of 300 give
    // 300. Otherwise the row's range is ignored and 0 to maxNumber applies.
    return m_kind.rowRanges ? int(std::min<long>(row.LastIndex, m_kind.maxNumber)) : m_kind.maxNumber;
}

void CCatalogPageSingle::RefreshEeprom() {
    const int row = CurrentRow();
    std::optional<std::string> text;
    if (row >= 0) {
        const std::string_view name = Catalog()[row].Name;
        // Reads the number from the edit and not from m_nIndex, so callers must have written the
        // edit before.
        const long n = ReadInt(S(ItemText(this, IDC_NUMBER)));
        text = m_kind.eepromOnCatalogName ? EepromText(name, n, 2) : EepromText(ShownName(name), n);
    }
    // No text means there is no address to show, and label and field are both hidden.
    ShowItem(this, IDC_EEPROM_LABEL, bool(text));
    ShowItem(this, IDC_EEPROM, bool(text));
    SetItemText(this, IDC_EEPROM, Q(text.value_or("")));
}

void CCatalogPageSingle::OnButtonInfo() {
    const int row = CurrentRow();
    if (row < 0 || m_info || m_bSheetInfoOpen) return;
    m_info = OpenInfoDialog(this, row);
    EnableItem(this, IDC_INFO, false);
    OnSelchangeAvailableList();
}

void CCatalogPageSingle::OnButtonSearch() {
    UpdateData(TRUE);
    // This list has single selection, so a search goes to the next match behind the current row
    // and wraps; repeating it steps through the matches.
    wrex::CTWilcardSearch().SearchMultiSelectListBox(m_strSearch, ListBoxItem(this, IDC_AVAILABLE));
}

void CCatalogPageSingle::OnDblclkAvailableList() {
    // If the fields cannot be read the sheet stays open. Otherwise OnOK stores the result before
    // the context is asked to end the sheet.
    if (!UpdateData(TRUE)) return;
    OnOK();
    if (ISelectionContext* ctx = SelectionContextOf(this)) ctx->EndSheetOk();
}

void CCatalogPageSingle::SheetInfoDialogOpened() {
    m_bSheetInfoOpen = true;
    if (IsCreated()) EnableItem(this, IDC_INFO, false);
}

void CCatalogPageSingle::SheetInfoDialogClosed() {
    m_bSheetInfoOpen = false;
    // Stays disabled while this page still has its own information window.
    if (IsCreated()) EnableItem(this, IDC_INFO, !m_info);
}

void CCatalogPageSingle::InfoDialogGone() {
    // As on the multi page, the pointer is cleared by hand because the dialog is still inside its
    // destructor.
    m_info = nullptr;
    EnableItem(this, IDC_INFO, !m_bSheetInfoOpen);
}

void CCatalogPageSingle::OnOK() {
    CAutoProcessPropertyPage::OnOK();
    ISelectionContext* ctx = SelectionContextOf(this);
    const int row = CurrentRow();
    // The page code names the page that wrote it last, so a page the user has left for one with
    // another code adds nothing.
    if (!ctx || row < 0 || ctx->ResultList().m_nPageCode != m_kind.pageCode) return;
    const S_CATALOGENTRY& e = Catalog()[row];
    const std::string text =
        S(ListBoxItem(this, IDC_AVAILABLE)->GetText(ListBoxItem(this, IDC_AVAILABLE)->GetCurSel()));
    ctx->ResultList().Append(CatalogAddress(e.Name, text, m_nIndex), int(e.Count));
}

// ---- CPage1DPInfo

CPage1DPInfo::CPage1DPInfo() : CAutoProcessDialog(&InfoTemplate()) { setAttribute(Qt::WA_DeleteOnClose); }

CPage1DPInfo::~CPage1DPInfo() {
    // The page and the sheet hear of it only while the page is there.
    QWidget* owner = m_owner;
    // Cleared before the callbacks, so the dialog no longer refers to its owner while they run. A
    // null owner means the page is gone or going, and nobody is told.
    m_owner = nullptr;
    if (!owner) return;
    // The page hears first and drops m_info, so button updates that follow from the context find
    // no open window.
    if (auto* client = dynamic_cast<IInfoDialogClient*>(owner)) client->InfoDialogGone();
    if (ISelectionContext* ctx = SelectionContextOf(owner)) ctx->InfoDialogClosed();
}

BOOL CPage1DPInfo::Create(QWidget* ownerPage) {
    // Must be set before the dialog is initialised, because OnInitDialog places the window beside
    // m_owner.
    m_owner = ownerPage;
    // A window of the page: the modal sheet does not block it, and it goes with the page.
    setParent(ownerPage, Qt::Dialog);
    // The parent was already set above, hence the null.
    const BOOL ok = CAutoProcessDialog::Create(nullptr);
    show();
    return ok;
}

BOOL CPage1DPInfo::OnInitDialog() {
    CAutoProcessDialog::OnInitDialog();
    wrex::Dlg_PlaceBesideOwner(m_owner, this);
    return TRUE;
}

void CPage1DPInfo::mouseDoubleClickEvent(QMouseEvent* e) {
    // A double click brings a window that was moved away back beside its owner.
    wrex::Dlg_PlaceBesideOwner(m_owner, this);
    CAutoProcessDialog::mouseDoubleClickEvent(e);
}

void CPage1DPInfo::SetParamTexts(const std::string& paramType, const std::string& format) {
    // Only stored; the fields change with the next SetDataPoint.
    m_paramType = paramType;
    m_format = format;
}

std::string CPage1DPInfo::GetDataTypeName(DWORD code) {
    // A library with its own naming function gets its own text table; otherwise the shared names
    // apply. The address mode and access names below work the same way.
    if (auto name = CurrentLibrary().dataTypeName) return name(code, OwnTextStd);
    return DataTypeName(code, SharedLibTextStd);
}
std::string CPage1DPInfo::GetAddressModeName(DWORD code) {
    if (auto name = CurrentLibrary().addressModeName) return name(code, OwnTextStd);
    return AddressModeName(code, SharedLibTextStd);
}
std::string CPage1DPInfo::GetAccessModeName(DWORD code) {
    if (auto name = CurrentLibrary().accessModeName) return name(code, OwnTextStd);
    return AccessModeName(code, SharedLibTextStd);
}

void CPage1DPInfo::SetDataPoint(int row) {
    const S_CATALOGENTRY* cat = Catalog();
    // Tested before anything is written, so an invalid row leaves the data point shown before in
    // place.
    if (row < 0 || !cat || row >= CurrentLibrary().catalogRows) return;
    m_row = row;
    const S_CATALOGENTRY& e = cat[row];
    auto withCode = [](const std::string& name, long code) { return Q(name + " (" + std::to_string(code) + ")"); };
    auto number = [](long v) { return QString::number(v); };
    SetItemText(this, IDC_UNIT, Q(e.Unit ? e.Unit : ""));
    // Hexadecimal in capitals with a small h: 26 becomes "1Ah".
    SetItemText(this, IDC_ADDRESS, QString::number(e.Adress, 16).toUpper() + "h");
    SetItemText(this, IDC_ONLINE_TYPE, withCode(GetDataTypeName(e.DataType), long(e.DataType)));
    SetItemText(this, IDC_TARGET_TYPE, withCode(GetDataTypeName(e.TargetDataType), long(e.TargetDataType)));
    SetItemText(this, IDC_MODE, withCode(GetAddressModeName(e.AdressMode), e.AdressMode));
    SetItemText(this, IDC_ACCESS, withCode(GetAccessModeName(e.Access), e.Access));
    SetItemText(this, IDC_LENGTH, number(long(e.Count)));
    SetItemText(this, IDC_SIGMIN, number(e.SigMin));
    SetItemText(this, IDC_SIGMAX, number(e.SigMax));
    SetItemText(this, IDC_VARMIN, number(e.VarMin));
    SetItemText(this, IDC_VARMAX, number(e.VarMax));
    SetItemText(this, IDC_DEFAULT, number(e.Default));
    // Kept for the caption and for the name's copy button, which has no field to read from.
    m_fullName = e.Name;
    // Rows whose name starts with '6' show dashes in place of the parameter type.
    SetItemText(this, IDC_PARAMTYPE, Q(e.Name[0] == '6' ? "---------------" : m_paramType));
    SetItemText(this, IDC_FORMAT, Q(m_format));
    std::string first, last;
    IndexRangeTexts(e, &first, &last);
    SetItemText(this, IDC_FIRST_INDEX, Q(first));
    SetItemText(this, IDC_LAST_INDEX, Q(last));
    QString caption = SharedLibText(10003, "Weitere Informationen über den Datenpunkt '%s'");
    // The name is put in by text replacement, not by formatting, so a percent sign in it does no
    // harm. A translated caption has to contain "%s".
    caption.replace(caption.indexOf("%s"), 2, Q(m_fullName));
    setWindowTitle(caption);
}

QString CPage1DPInfo::FieldText(int valueId) const { return ItemText(this, valueId); }

void CPage1DPInfo::CopyToClipboard(const QString& text) {
    // An empty field leaves the clipboard as it was.
    if (text.isEmpty()) return;
    if (QClipboard* cb = QGuiApplication::clipboard()) cb->setText(Q(ClipboardText(S(text))));
}

BOOL CPage1DPInfo::OnCommand(WPARAM wParam, LPARAM lParam) {
    const int id = int(wParam);
    if (id == IDC_OK) {
        OnOK();
        return TRUE;
    }
    if (id == IDC_COPY_NAME) {
        // The name is copied as stored; the other fields pass through ClipboardText first.
        if (!m_fullName.empty()) QGuiApplication::clipboard()->setText(Q(m_fullName));
        return TRUE;
    }
    if (const int value = ValueOfCopyButton(id); value != -1) {
        CopyToClipboard(FieldText(value));
        return TRUE;
    }
    return CAutoProcessDialog::OnCommand(wParam, lParam);
}

// Closes and destroys the window (it deletes itself when closed).
void CPage1DPInfo::OnOK() { QDialog::done(win::IDOK); }
// Closing triggers the deletion set up by WA_DeleteOnClose, and the destructor then informs the
// page and the context.
void CPage1DPInfo::OnCancel() { QDialog::done(win::IDCANCEL); }

} // namespace sel
