/*
 * Lets the user put together a direct memory address from a data type, a hexadecimal address, a
 * bit number and an array size. OnInitDialog attaches the controls and takes over a preset if it
 * can be parsed. DoDataExchange moves the values between controls and members, and OnOK turns the
 * members into the address text for the result list.
 */
#include "selection/ui/memorypage.h"

#include "classlib/ui/ddx.h"
#include "classlib/ui/tedit.h"
#include "devcommon/datapointlist.h"
#include "selection/datapoints.h"
#include "selection/ui/smallctrls.h"

#include <QComboBox>

namespace sel {

namespace {

using win::Item;

const win::DialogTemplate& MemoryTemplate() {
    static const win::DialogTemplate t = [] {
        using namespace style;
        using P = CPageMemory;
        win::DialogTemplate d;
        d.caption = "Speicher Direktzugriff";
        d.cx = 230;
        d.cy = 110;
        d.items = {
            Item(-1, "Static", "&Datentyp:", kStatic, 7, 9, 50, 8),
            Item(P::IDC_TYPE, "ComboBox", "", kButton | 0x3 | wrex::CBS_SORT, 60, 7, 90, 80),
            Item(-1, "Static", "&Adresse:", kStatic, 7, 27, 50, 8),
            Item(P::IDC_ADDRESS, "Edit", "", kEdit, 60, 25, 60, 12),
            Item(P::IDC_ADDRESS_SPIN, "msctls_updown32", "", kUpDown & ~win::UDS_SETBUDDYINT, 120, 25, 10, 12),
            Item(-1, "Static", "Bit Nr.:", kStatic, 7, 45, 50, 8),
            Item(P::IDC_BIT, "Edit", "0", kEdit, 60, 43, 40, 12),
            Item(P::IDC_BIT_SPIN, "msctls_updown32", "", kUpDown, 100, 43, 10, 12),
            Item(-1, "Static", "Array-&Größe:", kStatic, 7, 63, 50, 8),
            Item(P::IDC_ARRAY, "Edit", "1", kEdit, 60, 61, 40, 12),
            Item(P::IDC_ARRAY_SPIN, "msctls_updown32", "", kUpDown, 100, 61, 10, 12),
        };
        return d;
    }();
    return t;
}

} // namespace

CPageMemory::CPageMemory(int flag)
    : CAutoProcessPropertyPage(&MemoryTemplate()), m_strType(LibText(10011, "Byte")), m_nFlag(flag) {}

void CPageMemory::DoDataExchange(win::CDataExchange* pDX) {
    wrex::DDX_CBItemDataString(pDX, IDC_TYPE, m_strType);
    win::DDX_Text(pDX, IDC_ARRAY, m_nArraySize);
    win::DDX_Text(pDX, IDC_BIT, m_nBit);
    // The hexadecimal edit is exchanged by hand in both directions through GetPos and SetPos.
    // Until OnInitDialog has attached it, the cast gives null and m_dwAddress stays as it is.
    auto* hex = dynamic_cast<CTEditHex*>(GetDlgItem(IDC_ADDRESS));
    if (hex && pDX->m_bSaveAndValidate) m_dwAddress = hex->GetPos();
    else if (hex) hex->SetPos(m_dwAddress);
    // Once the type has been shown, the bit controls must be enabled or disabled to match it.
    if (!pDX->m_bSaveAndValidate) OnSelchangeType();
}

BOOL CPageMemory::OnInitDialog() {
    auto* hex = new CTEditHex;
    hex->SubclassDlgItem(IDC_ADDRESS, this);
    hex->SetRange(0, 0xFFFF);
    auto* bit = new wrex::CNumEdit;
    bit->SubclassDlgItem(IDC_BIT, this);
    bit->SetRange(0, 15);
    auto* array = new wrex::CNumEdit;
    array->SubclassDlgItem(IDC_ARRAY, this);
    array->SetRange(1, 1000);
    auto* type = new wrex::CItemDataComboBox;
    type->SubclassDlgItem(IDC_TYPE, this);
    // The translated name is what the user sees, while the keyword goes along as item data and
    // does not depend on the language.
    for (const MemoryType& t : MemoryTypes()) type->AddItem(LibText(t.id, t.german), QString::fromUtf8(t.keyword));
    QObject::connect(type, &QComboBox::currentIndexChanged, this, [this] { OnSelchangeType(); });
    SetPageCode(this, 13);
    // The preset must reach the members before the base OnInitDialog, so that the first display
    // shows it. If it cannot be parsed, the members keep their initial values.
    if (const auto preset = ParseMemoryPreset(m_strPreset)) {
        m_strType = Q(preset->type);
        m_dwAddress = preset->address;
        m_nBit = preset->bit;
        m_nArraySize = preset->arraySize;
    }
    return CAutoProcessPropertyPage::OnInitDialog();
}

BOOL CPageMemory::OnSetActive() {
    SetPageCode(this, 13);
    return CAutoProcessPropertyPage::OnSetActive();
}

void CPageMemory::OnSelchangeType() {
    auto* type = dynamic_cast<wrex::CItemDataComboBox*>(GetDlgItem(IDC_TYPE));
    QString text, keyword;
    // Compares the keyword, not the translated text. Without a selection the bit number is
    // disabled as well.
    const bool bit = type && type->GetSelection(text, keyword) >= 0 && keyword == "Bit";
    EnableItem(this, IDC_BIT, bit);
    EnableItem(this, IDC_BIT_SPIN, bit);
}

void CPageMemory::OnOK() {
    // If the exchange fails, neither the result nor the base class's OK step follows.
    if (!UpdateData(TRUE)) return;
    ISelectionContext* ctx = SelectionContextOf(this);
    if (ctx && ctx->ResultList().m_nPageCode == 13)
        ctx->ResultList().Append(MemoryAddress(S(m_strType), m_dwAddress, m_nBit, m_nArraySize), -1);
    CAutoProcessPropertyPage::OnOK();
}

} // namespace sel
