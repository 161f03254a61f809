/*
 * Provides two property pages that build channel addresses from a kind, a module number and
 * channel numbers: CEinAusSingle for one address, CPageEinAus for a range that is gathered in a
 * list box. On both, the chosen kind sets the highest channel, and OnSelchangeKind carries that
 * limit to the spin ranges, the range texts and numbers already typed. The data exchange checks
 * the numbers against the same limit. On OK the pages append their addresses to the result list of
 * the selection context.
 */
#include "selection/ui/iopages.h"

#include "classlib/ui/ddx.h"
#include "devcommon/datapointlist.h"
#include "selection/datapoints.h"
#include "selection/ui/blocks.h"
#include "selection/ui/smallctrls.h"

#include <QListWidget>

namespace sel {

namespace {

using win::Item;

// A digits-only edit bound to its up-down control that keeps what is typed:
// the page checks the number when it takes its data.
class CIoNumEdit : public wrex::CNumEdit {
public:
    void OnChar(UINT nChar, UINT, UINT) override {
        // Codes up to 13 let control keys such as backspace and return through. Everything else
        // but digits is dropped, a minus sign included, so no negative number can be typed.
        if (nChar <= 13 || (nChar >= '0' && nChar <= '9')) DefChar(nChar);
    }
};

void BindNumber(QWidget* page, int id, int lower, int upper) {
    auto* edit = new CIoNumEdit;
    edit->SubclassDlgItem(UINT(id), page);
    edit->SetRange(lower, upper);
}

void SetSpinRange(QWidget* page, int editId, int lower, int upper) {
    // Has an effect only on edits that BindNumber has already attached; for any other control the
    // cast gives null and nothing happens.
    if (auto* edit = dynamic_cast<wrex::CNumEdit*>(win::GetDlgItem(page, editId))) edit->SetRange(lower, upper);
}

// A last channel of 15 gives "(0 .. 15)".
QString RangeText(int last) { return QStringLiteral("(0 .. %1)").arg(last); }

void FillKinds(QWidget* page, int id) {
    win::WinListBox* list = ListBoxItem(page, id);
    // Emptied first, so that filling the list again does not double the kinds.
    list->ResetContent();
    for (const IoKind& k : IoKinds()) list->AddString(QString::fromUtf8(k.text));
}

// Module and channels as typed, checked against the module range and the kind's channels.
void ExchangeChecked(win::CDataExchange* pDX, int id, int& value, int last) {
    win::DDX_Text(pDX, id, value);
    win::DDV_MinMaxInt(pDX, value, 0, last);
}

// Built once and kept for the life of the program, so the page can hold its address. The channel
// range text is only a starting value that OnSelchangeKind replaces.
const win::DialogTemplate& IoSingleTemplate() {
    static const win::DialogTemplate t = [] {
        using namespace style;
        using P = CEinAusSingle;
        win::DialogTemplate d;
        d.caption = "Ein-/Ausgänge";
        d.cx = 330;
        d.cy = 214;
        d.items = {
            Item(1076, "Static", "Typen", kStatic, 7, 7, 100, 8),
            Item(P::IDC_KINDS, "ListBox", "", kList, 7, 17, 110, 84),
            Item(1144, "Static", "&Modul:", kStatic, 130, 19, 34, 8),
            Item(P::IDC_MODULE, "Edit", "0", kEdit, 166, 17, 32, 12),
            Item(P::IDC_MODULE_SPIN, "msctls_updown32", "", kUpDown, 198, 17, 10, 12),
            Item(P::IDC_MODULE_RANGE, "Static", "(0 .. 63)", kStatic, 212, 19, 50, 8),
            Item(1143, "Static", "&Nummer:", kStatic, 130, 37, 34, 8),
            Item(P::IDC_CHANNEL, "Edit", "0", kEdit, 166, 35, 32, 12),
            Item(P::IDC_CHANNEL_SPIN, "msctls_updown32", "", kUpDown, 198, 35, 10, 12),
            Item(P::IDC_CHANNEL_RANGE, "Static", "(0 .. 31)", kStatic, 212, 37, 50, 8),
        };
        return d;
    }();
    return t;
}

// The two channel range texts have IDs because they change with the kind. The module range has -1,
// as it is the same for each kind and is not addressed later.
const win::DialogTemplate& IoMultiTemplate() {
    static const win::DialogTemplate t = [] {
        using namespace style;
        using P = CPageEinAus;
        win::DialogTemplate d;
        d.caption = "E/A mehrfach Auswahl";
        d.cx = 330;
        d.cy = 214;
        d.items = {
            Item(-1, "Static", "Typen", kStatic, 7, 7, 100, 8),
            Item(P::IDC_KINDS, "ListBox", "", kList, 7, 17, 110, 84),
            Item(-1, "Static", "&Modul:", kStatic, 7, 110, 28, 8),
            Item(P::IDC_MODULE, "Edit", "0", kEdit, 38, 108, 32, 12),
            Item(P::IDC_MODULE_SPIN, "msctls_updown32", "", kUpDown, 70, 108, 10, 12),
            Item(-1, "Static", "(0 .. 63)", kStatic, 84, 110, 40, 8),
            Item(-1, "Static", "&Von:", kStatic, 7, 128, 28, 8),
            Item(P::IDC_FIRST, "Edit", "0", kEdit, 38, 126, 32, 12),
            Item(P::IDC_FIRST_SPIN, "msctls_updown32", "", kUpDown, 70, 126, 10, 12),
            Item(P::IDC_FIRST_RANGE, "Static", "(0 .. 31)", kStatic, 84, 128, 40, 8),
            Item(-1, "Static", "&Bis:", kStatic, 7, 146, 28, 8),
            Item(P::IDC_LAST, "Edit", "0", kEdit, 38, 144, 32, 12),
            Item(P::IDC_LAST_SPIN, "msctls_updown32", "", kUpDown, 70, 144, 10, 12),
            Item(P::IDC_LAST_RANGE, "Static", "(0 .. 31)", kStatic, 84, 146, 40, 8),
            Item(P::IDC_ADD, "Button", "Right\\AutoLoad", kButton, 140, 40, 26, 16),
            Item(P::IDC_REMOVE_ALL, "Button", "LeftLeft\\AutoLoad", kButton, 140, 70, 26, 16),
            Item(P::IDC_REMOVE, "Button", "Left\\AutoLoad", kButton, 140, 90, 26, 16),
            Item(-1, "Static", "Ausgewählte DP", kStatic, 176, 7, 140, 8),
            Item(P::IDC_CHOSEN, "ListBox", "", kMultiList | win::LBS_SORT, 176, 17, 147, 180),
        };
        return d;
    }();
    return t;
}

} // namespace

// ---- CEinAusSingle

CEinAusSingle::CEinAusSingle() : CAutoProcessPropertyPage(&IoSingleTemplate()) {}

void CEinAusSingle::DoDataExchange(win::CDataExchange* pDX) {
    // The kind must be exchanged first: when data is taken from the controls, the limit for the
    // channel below is worked out from the m_strKind just read.
    win::DDX_LBString(pDX, IDC_KINDS, m_strKind);
    ExchangeChecked(pDX, IDC_MODULE, m_nModule, kLastModule);
    ExchangeChecked(pDX, IDC_CHANNEL, m_nChannel, IoLastChannel(S(m_strKind)));
}

BOOL CEinAusSingle::OnInitDialog() {
    RegisterPageButtonBitmaps();
    // Edits and kind list are prepared before the base OnInitDialog, so that a data exchange
    // started there finds them ready.
    BindNumber(this, IDC_MODULE, 0, kLastModule);
    BindNumber(this, IDC_CHANNEL, 0, 31);
    FillKinds(this, IDC_KINDS);
    SetPageCode(this, 12);
    CAutoProcessPropertyPage::OnInitDialog();
    QObject::connect(ListBoxItem(this, IDC_KINDS), &QListWidget::itemSelectionChanged, this,
                     [this] { OnSelchangeKind(); });
    // The signal is connected after the base step, so this call applies the limit of the initial
    // kind.
    OnSelchangeKind();
    return TRUE;
}

BOOL CEinAusSingle::OnSetActive() {
    SetPageCode(this, 12);
    return CAutoProcessPropertyPage::OnSetActive();
}

void CEinAusSingle::OnSelchangeKind() {
    win::WinListBox* kinds = ListBoxItem(this, IDC_KINDS);
    // Without a selected row the former kind is kept, and the limits below are still set for it.
    if (kinds->GetCurSel() >= 0) m_strKind = kinds->GetText(kinds->GetCurSel());
    const int last = IoLastChannel(S(m_strKind));
    SetSpinRange(this, IDC_CHANNEL, 0, last);
    SetItemText(this, IDC_CHANNEL_RANGE, RangeText(last));
    const int channel = ReadInt(S(ItemText(this, IDC_CHANNEL)));
    // A channel above the new limit is pulled down to it: with a last channel of 15, a typed 20
    // becomes 15. Smaller numbers stay as typed.
    if (channel > last) SetItemText(this, IDC_CHANNEL, QString::number(last));
}

void CEinAusSingle::OnOK() {
    CAutoProcessPropertyPage::OnOK();
    ISelectionContext* ctx = SelectionContextOf(this);
    // The code tells whose turn it is to deliver, so this page stays silent if the list belongs to
    // a page with another code.
    if (!ctx || ctx->ResultList().m_nPageCode != 12) return;
    ctx->ResultList().Append(IoAddress(S(m_strKind), m_nModule, m_nChannel), -1);
}

// ---- CPageEinAus

CPageEinAus::CPageEinAus() : CAutoProcessPropertyPage(&IoMultiTemplate()) {}

void CPageEinAus::DoDataExchange(win::CDataExchange* pDX) {
    win::DDX_LBString(pDX, IDC_KINDS, m_strKind);
    // Taken after the kind has been exchanged, since first and last channel are both checked
    // against this limit.
    const int last = IoLastChannel(S(m_strKind));
    ExchangeChecked(pDX, IDC_FIRST, m_nFirst, last);
    ExchangeChecked(pDX, IDC_LAST, m_nLast, last);
    ExchangeChecked(pDX, IDC_MODULE, m_nModule, kLastModule);
}

BOOL CPageEinAus::OnInitDialog() {
    RegisterPageButtonBitmaps();
    BindNumber(this, IDC_MODULE, 0, kLastModule);
    BindNumber(this, IDC_FIRST, 0, 31);
    BindNumber(this, IDC_LAST, 0, 31);
    FillKinds(this, IDC_KINDS);
    CAutoProcessPropertyPage::OnInitDialog();
    SetPageCode(this, 12);
    QObject::connect(ListBoxItem(this, IDC_KINDS), &QListWidget::itemSelectionChanged, this,
                     [this] { OnSelchangeKind(); });
    // A double click acts like the remove button and takes out whatever rows are selected.
    QObject::connect(ListBoxItem(this, IDC_CHOSEN), &QListWidget::itemDoubleClicked, this,
                     [this] { OnButtonRemove(); });
    return TRUE;
}

BOOL CPageEinAus::OnSetActive() {
    SetPageCode(this, 12);
    return CAutoProcessPropertyPage::OnSetActive();
}

BOOL CPageEinAus::OnCommand(WPARAM wParam, LPARAM lParam) {
    // The whole wParam is compared here, so a command with a notification code in its high word
    // goes to the base class. A plain button click has the code 0 and matches.
    switch (int(wParam)) {
    case IDC_ADD: OnButtonAdd(); return TRUE;
    case IDC_REMOVE_ALL: ListBoxItem(this, IDC_CHOSEN)->ResetContent(); return TRUE;
    case IDC_REMOVE: OnButtonRemove(); return TRUE;
    default: return CAutoProcessPropertyPage::OnCommand(wParam, lParam);
    }
}

void CPageEinAus::OnSelchangeKind() {
    win::WinListBox* kinds = ListBoxItem(this, IDC_KINDS);
    if (kinds->GetCurSel() >= 0) m_strKind = kinds->GetText(kinds->GetCurSel());
    const int last = IoLastChannel(S(m_strKind));
    // Both ends of the range are cut in the same way: with a last channel of 15, a range of 0 to
    // 31 turns into 0 to 15.
    for (int id : {IDC_FIRST, IDC_LAST}) {
        SetSpinRange(this, id, 0, last);
        if (ReadInt(S(ItemText(this, id))) > last) SetItemText(this, id, QString::number(last));
    }
    SetItemText(this, IDC_FIRST_RANGE, RangeText(last));
    SetItemText(this, IDC_LAST_RANGE, RangeText(last));
}

void CPageEinAus::OnButtonAdd() {
    win::WinListBox* chosen = ListBoxItem(this, IDC_CHOSEN);
    // Clears the old selection, so that afterwards only the rows added by this call are marked.
    chosen->SetSel(-1, FALSE);
    // If the numbers are refused, the method ends before any address is added.
    if (!UpdateData(TRUE)) return;
    // Both ends are included: 3 to 5 covers three channels. If the first number is greater than
    // the last, the loop does not run and nothing is added.
    for (int c = m_nFirst; c <= m_nLast; ++c) {
        const QString address = Q(IoAddress(S(m_strKind), m_nModule, c));
        if (chosen->FindString(-1, address) != win::LB_ERR) continue;
        // The box is sorted, so the new row can land anywhere; only the index returned by
        // AddString is right for selecting it.
        chosen->SetSel(chosen->AddString(address), TRUE);
    }
}

void CPageEinAus::OnButtonRemove() {
    win::WinListBox* chosen = ListBoxItem(this, IDC_CHOSEN);
    const std::vector<int> selected = chosen->GetSelItems();
    // Deleted from the highest row down, because each deletion moves the rows behind it. With rows
    // 2 and 5 selected, removing 5 first leaves 2 correct.
    for (auto it = selected.rbegin(); it != selected.rend(); ++it) chosen->DeleteString(*it);
    // The longest entry may be gone now, so the horizontal scroll width is worked out again.
    wrex::ListBox_FitHorizontalExtent(this, IDC_CHOSEN);
}

void CPageEinAus::OnOK() {
    CAutoProcessPropertyPage::OnOK();
    ISelectionContext* ctx = SelectionContextOf(this);
    win::WinListBox* chosen = ListBoxItem(this, IDC_CHOSEN);
    if (!ctx || !chosen) return;
    // Each row is handed over in the order of the box, whether selected or not; an empty box adds
    // nothing.
    for (int i = 0; i < chosen->GetCount(); ++i) ctx->ResultList().Append(S(chosen->GetText(i)), -1);
}

} // namespace sel
