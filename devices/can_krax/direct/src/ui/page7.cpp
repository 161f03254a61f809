// The CAN-identifier page.
#include "classlib/ui/ddx.h"
#include "classlib/ui/tedit.h"
#include "devcommon/datapointlist.h"
#include "krax_direct/entries.h"
#include "krax_direct/ui/pages.h"
#include "pagehelp.h"
#include "platform/msgbox.h"
#include "selection/ui/smallctrls.h"

#include <QAbstractButton>
#include <QLineEdit>

namespace krax::direct {

using namespace ui;
using win::Item;

namespace {

// The template is built on first use and kept for the life of the process, because the constructor
// hands its address to the base class.
const win::DialogTemplate& Template230() {
    static const win::DialogTemplate t = [] {
        using namespace style;
        win::DialogTemplate d;
        d.caption = "CAN ID";
        d.cx = 200;
        d.cy = 130;
        const DWORD disabled = win::WS_DISABLED;
        // The spin beside the hexadecimal edit goes without UDS_SETBUDDYINT, the style that makes
        // a spin write its position into its edit as a number text. The index and length edits
        // start disabled together with their labels.
        d.items = {
            Item(-1, "Static", "&Can ID (Hex):", kStatic, 7, 9, 55, 8),
            Item(IDC_CAN_ID, "Edit", "0", kEdit, 65, 7, 60, 12),
            Item(IDC_SPIN_1064, "msctls_updown32", "", kUpDown & ~win::UDS_SETBUDDYINT, 125, 7, 10, 12),
            Item(-1, "Static", "D&ez:", kStatic, 7, 27, 55, 8),
            Item(IDC_CAN_DECIMAL, "Edit", "0", kEdit, 65, 25, 70, 12),
            Item(-1, "Static", "&Zugriff:", kStatic, 7, 45, 55, 8),
            Item(IDC_ACCESS_LIST, "ComboBox", "", kDropList, 65, 43, 70, 80),
            Item(-1, "Static", "&Datentyp:", kStatic, 7, 63, 55, 8),
            Item(IDC_TYPE_LIST, "ComboBox", "", kDropList, 65, 61, 70, 90),
            Item(IDC_CAN_INDEX_LABEL, "Static", "&Index:", kStatic | disabled, 7, 81, 55, 8),
            Item(IDC_CAN_INDEX, "Edit", "0", kEdit | disabled, 65, 79, 40, 12),
            Item(IDC_CAN_INDEX_SPIN, "msctls_updown32", "", kUpDown, 105, 79, 10, 12),
            Item(IDC_CAN_LENGTH_LABEL, "Static", "&Länge:", kStatic | disabled, 7, 99, 55, 8),
            Item(IDC_LENGTH, "Edit", "1", kEdit | disabled, 65, 97, 40, 12),
            Item(IDC_LENGTH_SPIN, "msctls_updown32", "", kUpDown, 105, 97, 10, 12),
            Item(IDC_WIDTH_GROUP, "Button", "&Bitlänge", kStatic | win::BS_GROUPBOX, 140, 5, 53, 40),
            Item(IDC_WIDTH_11, "Button", "&11 Bit", kButton | win::BS_AUTORADIOBUTTON | win::WS_GROUP, 146, 16, 42, 10),
            Item(IDC_WIDTH_29, "Button", "&29 Bit", kButton | win::BS_AUTORADIOBUTTON | disabled, 146, 29, 42, 10),
        };
        return d;
    }();
    return t;
}

// Position matters in both lists, since the page exchanges indexes and not words. OnInitDialog's
// defaults 3 and 6 mean "Read/Write" and "Wort", so a word inserted before them would change the
// defaults.
const char* const kAccessWords[] = {"Code", "Old", "Read", "Read/Write", "Write"};
const char* const kTypeWords[] = {"Byte",       "Byte pos.", "Doppelw.p.", "Doppelwort",
                                  "Gleitkomma", "Void",      "Wort",       "Wort pos."};

} // namespace

// With multi 0 the page reads m_strPreset when it opens and stores its address only while the
// result list carries page code 7. Any other value skips both.
CPage7Single::CPage7Single(int multi) : CAutoProcessPropertyPage(&Template230()), m_nMulti(multi) {}

// The identifier is not exchanged here: it lives in the two identifier edits, and OnOK reads it
// straight from the hexadecimal one.
void CPage7Single::DoDataExchange(win::CDataExchange* pDX) {
    auto* b11 = dynamic_cast<QAbstractButton*>(GetDlgItem(IDC_WIDTH_11));
    auto* b29 = dynamic_cast<QAbstractButton*>(GetDlgItem(IDC_WIDTH_29));
    if (b11 && b29) {
        if (pDX->m_bSaveAndValidate) {
            // 0 means 11 bit, 1 means 29 bit and -1 means that neither button is checked. The
            // users of m_nWidth test for 1 only, so -1 counts as 11 bit.
            m_nWidth = b11->isChecked() ? 0 : b29->isChecked() ? 1 : -1;
        } else {
            // Radio buttons of one group: the exclusive flag would keep one checked.
            b11->setAutoExclusive(false);
            b29->setAutoExclusive(false);
            b11->setChecked(m_nWidth == 0);
            b29->setChecked(m_nWidth == 1);
            b11->setAutoExclusive(true);
            b29->setAutoExclusive(true);
        }
    }
    win::DDX_CBIndex(pDX, IDC_ACCESS_LIST, m_nAccess);
    win::DDX_CBIndex(pDX, IDC_TYPE_LIST, m_nDataType);
    win::DDX_Text(pDX, IDC_CAN_INDEX, m_nIndex);
    win::DDX_Text(pDX, IDC_LENGTH, m_nLength);
}

BOOL CPage7Single::OnInitDialog() {
    RegisterButtonBitmaps();
    auto* access = dynamic_cast<win::WinComboBox*>(GetDlgItem(IDC_ACCESS_LIST));
    auto* type = dynamic_cast<win::WinComboBox*>(GetDlgItem(IDC_TYPE_LIST));
    // The lists' initial data of the template.
    for (const char* w : kAccessWords) access->AddString(w);
    for (const char* w : kTypeWords) type->AddString(w);
    // The lists have to hold their words before member indexes are exchanged with them, otherwise
    // there is no entry to select.
    CAutoProcessPropertyPage::OnInitDialog();

    // Typed edits take over the template's plain ones under the same ids. The other methods cast
    // GetDlgItem to these classes, several of them without a null test, so this must happen before
    // any of them runs.
    auto* hex = new CTEditHex;
    hex->SubclassDlgItem(IDC_CAN_ID, this);
    auto* decimal = new wrex::C32BitEdit;
    decimal->SubclassDlgItem(IDC_CAN_DECIMAL, this);
    auto* index = new wrex::CNumEdit;
    index->SubclassDlgItem(IDC_CAN_INDEX, this);
    auto* length = new wrex::CNumEdit;
    length->SubclassDlgItem(IDC_LENGTH, this);

    // The wide range is provisional. It lets ParsePreset set a 29-bit identifier before the width
    // is known; UpdateIdRange narrows it at the end.
    hex->SetRange(0, 0x1FFFFFFE);
    hex->SetPos(DWORD(0));
    index->SetPos(0);
    decimal->SetValue(0);
    length->SetPos(1);
    m_nAccess = 3;
    m_nDataType = 6;
    m_nIndex = 0;
    m_nLength = 1;
    UpdateData(FALSE);

    // The connections come after the defaults, so setting those runs no handler. A preset set
    // further down does run them.
    QObject::connect(hex, &QLineEdit::textChanged, this, [this] { OnChangeHexId(); });
    QObject::connect(decimal, &QLineEdit::textChanged, this, [this] { OnChangeDecId(); });
    QObject::connect(type, &QComboBox::activated, this, [this] { OnSelchangeDataType(); });
    // A radio button's click is no push button's command: the width sets the ranges here.
    for (int id : {IDC_WIDTH_11, IDC_WIDTH_29})
        if (auto* b = dynamic_cast<QAbstractButton*>(GetDlgItem(id)))
            QObject::connect(b, &QAbstractButton::clicked, this, [this] { UpdateIdRange(); });

    // The preset comes first, then the ranges that depend on its type and width. In the other
    // order a 29-bit identifier would meet the range of the default width.
    if (m_nMulti == 0) ParsePreset();
    OnSelchangeDataType();
    UpdateIdRange();
    hex->setFocus();
    // FALSE tells the dialog code that the focus has already been set here and must not move to
    // the first control.
    return FALSE;
}

BOOL CPage7Single::OnCommand(WPARAM wParam, LPARAM lParam) {
    switch (int(wParam)) {
    case win::IDOK: OnOK(); return TRUE;
    default: return CAutoProcessPropertyPage::OnCommand(wParam, lParam);
    }
}

// A preset that cannot be parsed leaves the defaults of OnInitDialog in place. The length is not
// taken from the preset and stays at 1.
void CPage7Single::ParsePreset() {
    const auto preset = ParseCanPreset(S(m_strPreset));
    if (!preset) return;
    auto* hex = dynamic_cast<CTEditHex*>(GetDlgItem(IDC_CAN_ID));
    auto* decimal = dynamic_cast<wrex::C32BitEdit*>(GetDlgItem(IDC_CAN_DECIMAL));
    hex->SetPos(DWORD(preset->id));
    decimal->SetValue(preset->id);
    auto* b11 = dynamic_cast<QAbstractButton*>(GetDlgItem(IDC_WIDTH_11));
    auto* b29 = dynamic_cast<QAbstractButton*>(GetDlgItem(IDC_WIDTH_29));
    // Another width text leaves both buttons as they are. As in DoDataExchange, exclusivity is off
    // while they change, so that either can be unchecked.
    if (preset->width == "11" || preset->width == "29") {
        b11->setAutoExclusive(false);
        b29->setAutoExclusive(false);
        b11->setChecked(preset->width == "11");
        b29->setChecked(preset->width == "29");
        b11->setAutoExclusive(true);
        b29->setAutoExclusive(true);
    }
    auto* type = dynamic_cast<win::WinComboBox*>(GetDlgItem(IDC_TYPE_LIST));
    auto* access = dynamic_cast<win::WinComboBox*>(GetDlgItem(IDC_ACCESS_LIST));
    type->SelectString(-1, Q(preset->typeWord));
    access->SelectString(-1, Q(preset->access));
    // The index is not yet checked against type and width here; the range update that follows in
    // OnInitDialog clamps it.
    dynamic_cast<wrex::CNumEdit*>(GetDlgItem(IDC_CAN_INDEX))->SetPos(preset->index);
    // Brings the members in line with the controls, because OnApply and OnOK work with the
    // members.
    UpdateData(TRUE);
}

// Refreshes m_nWidth from the buttons, then applies its limits to both identifier edits and to the
// index.
void CPage7Single::UpdateIdRange() {
    UpdateData(TRUE);
    const CanIdRange range = CanIdRangeForWidth(m_nWidth == 1 ? 1 : 0);
    auto* hex = dynamic_cast<CTEditHex*>(GetDlgItem(IDC_CAN_ID));
    auto* decimal = dynamic_cast<wrex::C32BitEdit*>(GetDlgItem(IDC_CAN_DECIMAL));
    hex->SetRange(0, range.spinMax);
    if (m_nWidth == 1) decimal->SetMaximum29Bit();
    else decimal->SetMaximum11Bit();
    // An identifier too large for the new width is cut to the largest allowed one and not reset to
    // 0. If the text changes, OnChangeHexId carries the new value to the decimal edit.
    hex->SetPos(std::min<DWORD>(hex->GetPos(), range.spinMax));
    // The index range depends on the width too.
    OnSelchangeDataType();
}

// Combines two limits for the index, one from the data type and one from the identifier width, and
// pulls index and length into their ranges.
void CPage7Single::OnSelchangeDataType() {
    UpdateData(TRUE);
    auto* type = dynamic_cast<win::WinComboBox*>(GetDlgItem(IDC_TYPE_LIST));
    auto* index = dynamic_cast<wrex::CNumEdit*>(GetDlgItem(IDC_CAN_INDEX));
    auto* length = dynamic_cast<wrex::CNumEdit*>(GetDlgItem(IDC_LENGTH));
    const int widthIndexMax = CanIdRangeForWidth(m_nWidth == 1 ? 1 : 0).indexMax;
    // Without a selected type, or with one that has no known ranges, the edits keep the ranges
    // they had.
    if (type->GetCurSel() >= 0)
        if (const auto r = CanTypeRanges(S(type->GetLBText(type->GetCurSel())))) {
            length->SetRange(r->lengthMin, r->lengthMax);
            index->SetRange(0, std::min(r->indexMax, widthIndexMax));
        }
    // Only an index the address can carry beside the identifier.
    int lo, hi;
    index->GetRange(lo, hi);
    // Needed for the case where no type range was applied above and an older, wider one is still
    // set. The assignment inside the call also lowers hi for the clamp that follows: with a limit
    // of 7, an index of 12 becomes 7.
    if (hi > widthIndexMax) index->SetRange(lo, hi = widthIndexMax);
    // Setting the own position applies the new range.
    index->SetPos(std::clamp(index->GetPos(), lo, hi));
    length->GetRange(lo, hi);
    length->SetPos(std::clamp(length->GetPos(), lo, hi));
    // Copies the clamped values back into m_nIndex and m_nLength, which would otherwise still hold
    // the values from before.
    UpdateData(TRUE);
}

// Mirrors the hexadecimal text in the decimal edit: "1F" gives 31. An emptied edit counts as 0.
void CPage7Single::OnChangeHexId() {
    auto* hex = dynamic_cast<CTEditHex*>(GetDlgItem(IDC_CAN_ID));
    auto* decimal = dynamic_cast<wrex::C32BitEdit*>(GetDlgItem(IDC_CAN_DECIMAL));
    if (m_bUpdatingFromDecimal || !hex || !decimal) return;
    const QString text = hex->GetRawText().isEmpty() ? QStringLiteral("0") : hex->GetRawText();
    // While the flag is set OnChangeDecId returns at once, so the mirrored value does not come
    // back and rewrite the text being typed.
    m_bUpdatingFromHex = 1;
    decimal->SetValue(text.toUInt(nullptr, 16));
    m_bUpdatingFromHex = 0;
}

// Mirrors the decimal value in the hexadecimal edit, clipped to that edit's range. With an upper
// bound of 0x7FF, typing 3000 shows 7FF there at once and 2047 here a moment later.
void CPage7Single::OnChangeDecId() {
    auto* hex = dynamic_cast<CTEditHex*>(GetDlgItem(IDC_CAN_ID));
    auto* decimal = dynamic_cast<wrex::C32BitEdit*>(GetDlgItem(IDC_CAN_DECIMAL));
    if (!hex || !decimal || m_bUpdatingFromHex) return;
    m_bUpdatingFromDecimal = 1;
    const uint32_t value = decimal->GetValue();
    CTHex low(uint32_t(0)), high(uint32_t(0));
    hex->GetRange(low, high);
    hex->SetPos(DWORD(std::min(value, uint32_t(high.GetValue()))));
    m_bUpdatingFromDecimal = 0;
    if (value <= high.GetValue()) return;
    // The identifier edit holds values within its range. Once the decimal edit
    // has kept or refused the keystroke, it shows the clipped value too.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // The call runs later from the event loop, so controls and values are looked up again.
            // If the decimal value fits by then, nothing is changed.
            auto* h = dynamic_cast<CTEditHex*>(GetDlgItem(IDC_CAN_ID));
            auto* d = dynamic_cast<wrex::C32BitEdit*>(GetDlgItem(IDC_CAN_DECIMAL));
            if (!h || !d || d->GetValue() <= h->GetPos()) return;
            m_bUpdatingFromHex = 1;
            d->SetValue(h->GetPos());
            m_bUpdatingFromHex = 0;
        },
        Qt::QueuedConnection);
}

// Checks index and length together before anything is stored. On a refusal the page comes to the
// front, the length returns to 1 with its text selected, and FALSE keeps the sheet from completing
// the apply.
BOOL CPage7Single::OnApply() {
    UpdateData(TRUE);
    if (CanApplyRefused(m_nIndex, m_nLength)) {
        if (win::WinPropertySheet* sheet = Sheet()) sheet->SetActivePage(this);
        sel::ISelectionContext* ctx = sel::SelectionContextOf(this);
        tdx::MessageBox(LibraryText(10014, "Bei eimen Index ungleich 0 kann nur eine Länge von 1 gewählt werden !"),
                        ctx ? sel::CurrentLibrary().messageCaption : std::string(), tdx::MB_OK);
        m_nLength = 1;
        UpdateData(FALSE);
        if (auto* length = dynamic_cast<QLineEdit*>(GetDlgItem(IDC_LENGTH))) {
            length->setFocus();
            length->selectAll();
        }
        return FALSE;
    }
    OnOK();
    return TRUE;
}

// Builds the address from the controls and appends it with the length to the result list. Without
// a selection context there is nowhere to store it.
void CPage7Single::OnOK() {
    CAutoProcessPropertyPage::OnOK();
    sel::ISelectionContext* ctx = sel::SelectionContextOf(this);
    if (!ctx) return;
    // A single-selection page stores only if OnSetActive of this page was the last to set the page
    // code.
    if (m_nMulti == 0 && ctx->ResultList().m_nPageCode != 7) return;
    auto* type = dynamic_cast<win::WinComboBox*>(GetDlgItem(IDC_TYPE_LIST));
    auto* access = dynamic_cast<win::WinComboBox*>(GetDlgItem(IDC_ACCESS_LIST));
    auto* hex = dynamic_cast<CTEditHex*>(GetDlgItem(IDC_CAN_ID));
    const std::string address = CanIdAddress(hex->GetPos(), m_nWidth == 1 ? 29 : 11, S(type->GetLBText(m_nDataType)),
                                             m_nIndex, S(access->GetLBText(m_nAccess)));
    win::WinPropertySheet* sheet = Sheet();
    // OnOK can run on a page that is not in front, so only the active page appends its address.
    if (sheet && sheet->GetActivePage() == this) ctx->ResultList().Append(address, m_nLength);
}

// Marks this page as the source of the result, which OnOK tests later.
BOOL CPage7Single::OnSetActive() {
    if (m_nMulti == 0)
        if (sel::ISelectionContext* ctx = sel::SelectionContextOf(this)) ctx->ResultList().m_nPageCode = 7;
    return CAutoProcessPropertyPage::OnSetActive();
}

} // namespace krax::direct
