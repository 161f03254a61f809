/*
 * Runs the property page that lists the global data points of the "%M" area, and the dialog that
 * creates or edits one of them. The page loads the points from the project's file into a row model
 * owned by the list control, and keeps a separate occupancy map of the area, rebuilt from those
 * rows when points are added or removed. The dialog borrows the page to find, test, clear and mark
 * address ranges, and hands its values back through its members. On OK the page writes a changed
 * list to the file and adds the selected addresses to the sheet's result list.
 */
#include "selection/ui/globalpage.h"

#include "classlib/ui/commctrls.h"
#include "classlib/ui/ddx.h"
#include "classlib/ui/winctrls.h"
#include "devcommon/datapointlist.h"
#include "platform/msgbox.h"
#include "platform/profile.h"
#include "selection/ui/blocks.h"
#include "selection/ui/pageutil.h"
#include "selection/ui/smallctrls.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QPainter>
#include <QRegularExpressionValidator>

#include <cstdio>

namespace wrex {

namespace {

constexpr DWORD kChild = win::WS_CHILD | win::WS_VISIBLE;
constexpr DWORD kTab = kChild | win::WS_TABSTOP;
// UDS_AUTOBUDDY pairs a spin control with the control created just before it, and UDS_SETBUDDYINT
// writes its position into that edit as text, which in turn fires the edit's textChanged.
// UDS_NOTHOUSANDS keeps 1000 from being written as "1.000", which the digit filter and toLong
// would not take.
constexpr DWORD kSpin = kChild | win::UDS_AUTOBUDDY | win::UDS_SETBUDDYINT | win::UDS_ALIGNRIGHT | win::UDS_ARROWKEYS |
                        win::UDS_NOTHOUSANDS;

std::string LibraryText(int id, const char* german) { return sel::CurrentLibrary().Text(id, german); }

void WarnLibraryText(int id, const char* german) {
    tdx::MessageBox(LibraryText(id, german), sel::CurrentLibrary().messageCaption, tdx::MB_ICONEXCLAMATION);
}

// Static because the dialog base class receives the template's address, which has to stay valid as
// long as a dialog uses it. It is built once, on first use.
const win::DialogTemplate& Template247() {
    static const win::DialogTemplate t = [] {
        win::DialogTemplate d;
        d.caption = "Merker";
        d.cx = 200;
        d.cy = 140;
        using M = CMerkerDialog;
        // The order of the items carries meaning: each spin control must directly follow the edit
        // it belongs to, and a label with an "&" key passes the focus on to the next control that
        // can take it.
        d.items = {
            win::Item(-1, "Static", "&Name", kChild, 7, 9, 50, 9),
            win::Item(M::IDC_NAME, "Edit", "", kTab | win::WS_BORDER, 62, 7, 130, 13),
            win::Item(-1, "Static", "&Datentyp:", kChild, 7, 27, 50, 9),
            win::Item(M::IDC_TYPE, "ComboBox", "", kTab | win::CBS_DROPDOWNLIST | win::CBS_SORT, 62, 25, 130, 90),
            win::Item(-1, "Static", "&Array-Größe:", kChild, 7, 45, 50, 9),
            win::Item(M::IDC_ARRAY, "Edit", "", kTab | win::WS_BORDER, 62, 43, 50, 13),
            win::Item(M::IDC_ARRAY_SPIN, "msctls_updown32", "", kSpin, 112, 43, 10, 13),
            win::Item(M::IDC_LENGTH_LABEL, "Static", "Länge:", kChild, 126, 45, 24, 9),
            win::Item(M::IDC_LENGTH, "Edit", "", kTab | win::WS_BORDER, 150, 43, 32, 13),
            win::Item(M::IDC_LENGTH_SPIN, "msctls_updown32", "", kSpin, 182, 43, 10, 13),
            win::Item(-1, "Static", "Offset:", kChild, 7, 63, 50, 9),
            win::Item(M::IDC_OFFSET, "Edit", "", kChild | win::WS_BORDER | win::ES_READONLY, 62, 61, 50, 13),
            win::Item(-1, "Static", "Bytes", kChild, 116, 63, 30, 9),
            win::Item(-1, "Static", "Bit Nr.:", kChild, 7, 81, 50, 9),
            win::Item(M::IDC_BIT, "Edit", "", kChild | win::WS_BORDER | win::ES_READONLY, 62, 79, 50, 13),
            win::Item(M::IDC_NEXT_FREE, "Button", "Nächstes freies Doppelwort verwenden", kTab, 7, 98, 185, 14),
            win::Item(win::IDOK, "Button", "OK", kTab | win::BS_DEFPUSHBUTTON, 86, 120, 50, 14),
            win::Item(win::IDCANCEL, "Button", "Abbrechen", kTab, 142, 120, 50, 14),
        };
        return d;
    }();
    return t;
}

const win::DialogTemplate& Template102() {
    static const win::DialogTemplate t = [] {
        win::DialogTemplate d;
        d.caption = "Merker %M";
        d.cx = 300;
        d.cy = 190;
        using P = CPageGlobalSingle;
        d.items = {
            win::Item(P::IDC_PATH, "Static", "", kChild, 7, 7, 286, 10),
            win::Item(P::IDC_NEW, "Button", "Neu", kTab, 7, 20, 40, 14),
            win::Item(P::IDC_EDIT, "Button", "Bearbeiten", kTab, 50, 20, 44, 14),
            win::Item(P::IDC_DELETE, "Button", "Löschen", kTab, 97, 20, 40, 14),
            win::Item(P::IDC_INFO, "Button", "Info", kTab, 140, 20, 30, 14),
            win::Item(-1, "Static", "Offset (Bytes):", kChild, 178, 23, 52, 9),
            win::Item(P::IDC_UNIT, "ComboBox", "", kTab | win::CBS_DROPDOWNLIST, 232, 20, 61, 80),
            win::Item(P::IDC_LIST, "SysListView32", "", kTab | win::LVS_REPORT | win::LVS_SHOWSELALWAYS, 7, 38, 286,
                      124),
            win::Item(-1, "Static", "&Suche:", kChild, 7, 170, 28, 9),
            win::Item(P::IDC_SEARCH_TEXT, "Edit", "", kTab | win::WS_BORDER, 38, 168, 225, 13),
            win::Item(P::IDC_SEARCH, "Button", "Search\\AutoLoad", kTab, 267, 166, 26, 16),
        };
        return d;
    }();
    return t;
}

// The id and the German text give the wording shown to the user, while the code is what the combo
// box stores as item data and what ends up in m_strType. Comparisons with "Bit" or "VText"
// therefore do not depend on the language, and a code changed here must be changed in them too.
struct MarkerType {
    int id;
    const char* text;
    const char* code;
};
const MarkerType kMarkerTypes[] = {
    {10080, "Byte (SINT)", "Byte"},
    {10081, "Byte pos. (USINT)", "UByte"},
    {10002, "Bit", "Bit"},
    {10082, "Wort (INT)", "Short"},
    {10083, "Wort pos. (UINT)", "UShort"},
    {10084, "Doppelwort (DINT)", "Long"},
    {10085, "Doppelwort pos. (UDINT)", "ULong"},
    {10086, "Gleitkomma (REAL)", "Float"},
    {10023, "Text", "Text"},
    {10078, "Variabler Text", "VText"},
    {10006, "Datum", "Date"},
    {10025, "Zeit", "Time"},
};

// The pattern also accepts empty text, so the user can clear the field before typing a new number.
// A minus sign cannot be typed. The edit is the parent of the validator and deletes it.
void DigitsOnly(QLineEdit* e) {
    e->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), e));
}

} // namespace

// ---- CMerkerDialog

CMerkerDialog::CMerkerDialog(CPageGlobalSingle* page, QWidget* parent)
    : win::WinDialog(&Template247(), parent), m_pPage(page) {}

BOOL CMerkerDialog::OnInitDialog() {
    m_type = new CItemDataComboBox;
    m_type->SubclassDlgItem(IDC_TYPE, this);
    for (const MarkerType& t : kMarkerTypes) m_type->AddItem(QString::fromStdString(LibraryText(t.id, t.text)), t.code);
    // The spin ranges are the limits that OnChangeArraySize and OnChangeLength enforce again,
    // since a typed number does not pass through the spin control.
    for (int id : {IDC_ARRAY_SPIN, IDC_LENGTH_SPIN})
        dynamic_cast<win::WinUpDown*>(GetDlgItem(id))
            ->SetRange(1, id == IDC_ARRAY_SPIN ? sel::kMaxArraySize : sel::kMaxTextLength);
    DigitsOnly(Edit(IDC_ARRAY));
    DigitsOnly(Edit(IDC_LENGTH));
    // The same limit of 17 stands in DoDataExchange and the two have to be changed together.
    Edit(IDC_NAME)->setMaxLength(17);
    // The bar separates the fields of entries and addresses.
    Edit(IDC_NAME)->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[^|]*")), Edit(IDC_NAME)));
    // Remembers the values the page set before DoModal. OnOK needs them to lift the old range of
    // an edited point and to tell whether the name was changed, after the members themselves have
    // taken new values.
    m_strInitialName = m_strName;
    m_strInitialType = m_strType;
    m_nInitialBit = m_nBit;
    m_nInitialOffset = m_nOffset;
    m_nInitialArraySize = m_nArraySize;
    m_nInitialTextLength = m_nTextLength;
    m_bInitialising = 0;
    const BOOL result = win::WinDialog::OnInitDialog(); // loads the controls
    // Connected only after the controls are loaded, so the first filling of the fields does not
    // start a search for a new place.
    QObject::connect(m_type, &QComboBox::activated, this, [this] { OnSelchangeType(); });
    QObject::connect(Edit(IDC_ARRAY), &QLineEdit::textChanged, this, [this] { OnChangeArraySize(); });
    QObject::connect(Edit(IDC_LENGTH), &QLineEdit::textChanged, this, [this] { OnChangeLength(); });
    return result;
}

// Offset and bit are not exchanged: their fields are read-only and are only written, by ShowPlace,
// when the data goes to the controls. The type travels as the item's code, not as its visible
// text.
void CMerkerDialog::DoDataExchange(win::CDataExchange* pDX) {
    win::DDX_Text(pDX, IDC_NAME, m_strName);
    win::DDV_MaxChars(pDX, m_strName, 17);
    win::DDX_Text(pDX, IDC_ARRAY, m_nArraySize);
    DDX_CBItemDataString(pDX, IDC_TYPE, m_strType);
    win::DDX_Text(pDX, IDC_LENGTH, m_nTextLength);
    if (!pDX->m_bSaveAndValidate) {
        UpdateControls();
        ShowPlace();
    }
}

// The offset appears in hexadecimal with at least four digits, so byte 26 reads 001A; the bit
// number is decimal.
void CMerkerDialog::ShowPlace() {
    Edit(IDC_OFFSET)->setText(QString::asprintf("%04lX", static_cast<unsigned long>(m_nOffset)));
    Edit(IDC_BIT)->setText(QString::number(m_nBit));
}

// The button for the next free double word works only for a single bit, that is type "Bit" with
// array size 1. The length controls are enabled only for "VText", the one type that has a length
// of its own here.
void CMerkerDialog::UpdateControls() {
    const bool vtext = m_strType == "VText";
    GetDlgItem(IDC_NEXT_FREE)->setEnabled(m_strType == "Bit" && m_nArraySize == 1);
    for (int id : {IDC_LENGTH_LABEL, IDC_LENGTH, IDC_LENGTH_SPIN}) GetDlgItem(id)->setEnabled(vtext);
}

BOOL CMerkerDialog::OnCommand(WPARAM wParam, LPARAM lParam) {
    // The low 16 bits of wParam carry the control's id.
    if (int(wParam & 0xFFFF) == IDC_NEXT_FREE) {
        OnButtonNextFree();
        return TRUE;
    }
    return win::WinDialog::OnCommand(wParam, lParam);
}

// Looks for room for the current type and sizes, beginning at the 4-byte word with index
// firstWord, and shows the result. If there is none, FindFreeRange tells the user and the previous
// offset and bit stay, to be tested again in OnOK. When a point is being edited, its own old range
// still counts as taken here, because only OnOK lifts it.
void CMerkerDialog::Place(int64_t firstWord) {
    // The controls are loaded again below: the name typed so far goes with them.
    m_strName = Edit(IDC_NAME)->text();
    int offset = m_nOffset, bit = m_nBit;
    if (m_pPage->FindFreeRange(m_strType, m_nArraySize, offset, bit, m_nTextLength, firstWord, true)) {
        m_nOffset = offset;
        m_nBit = bit;
    }
    // UpdateData rewrites the edits, which fires textChanged. The flag makes the change handlers
    // return at once; otherwise they would call Place again from within itself.
    m_bInitialising = 1;
    UpdateData(FALSE);
    m_bInitialising = 0;
}

// UpdateData brings the new type code into m_strType, which Place uses. If a field does not
// validate, the place is left as it was. The search starts from word 0 because a different type
// may fit into an earlier gap.
void CMerkerDialog::OnSelchangeType() {
    if (m_bInitialising || !UpdateData(TRUE)) return;
    Place(0);
}

// Runs on each change of the text, typed or set by the spin control. Valid numbers go through
// ArraySizeChanged, which returns both sizes, so the text length can change along with the array
// size; Place then shows the pair and finds room for it.
void CMerkerDialog::OnChangeArraySize() {
    if (m_bInitialising) return;
    const QString text = Edit(IDC_ARRAY)->text();
    const long n = text.toLong();
    // toLong returns 0 for text it cannot convert, so an empty field also arrives in this branch
    // and is left alone. Other values out of range, such as a typed 0, are replaced by the clamped
    // number.
    if (n < 1 || n > sel::kMaxArraySize) {
        if (text.isEmpty()) return;                                        // the user is still typing
        Edit(IDC_ARRAY)->setText(QString::number(sel::ClampArraySize(n))); // runs this handler again
        return;
    }
    const sel::MarkerSizes s = sel::ArraySizeChanged(m_strType.toStdString(), int(n), m_nTextLength);
    m_nArraySize = s.arraySize;
    m_nTextLength = s.textLength;
    Place(0);
}

void CMerkerDialog::OnChangeLength() {
    // The length has a meaning only for "VText"; for other types a change of this field must not
    // move the data point.
    if (m_bInitialising || m_strType != "VText") return;
    const QString text = Edit(IDC_LENGTH)->text();
    const long n = text.toLong();
    if (n < 1 || n > sel::kMaxTextLength) {
        if (text.isEmpty()) return;
        Edit(IDC_LENGTH)->setText(QString::number(sel::ClampTextLength(n)));
        return;
    }
    // The counterpart of ArraySizeChanged: a new length can change the array size as well, so both
    // results are taken over before the search for room.
    const sel::MarkerSizes s = sel::TextLengthChanged(m_nArraySize, int(n));
    m_nArraySize = s.arraySize;
    m_nTextLength = s.textLength;
    Place(0);
}

// Dividing by 4 gives the index of the word that holds the current offset, and the search begins
// one word later. From offset 10 this is 10 / 4 + 1 = 3, so the search starts at byte 12.
void CMerkerDialog::OnButtonNextFree() { Place(m_nOffset / 4 + 1); }

// Checks the name first and the address range last, and closes the dialog only when all tests
// pass. A failed test puts the focus on the name and leaves the dialog open.
void CMerkerDialog::OnOK() {
    if (!UpdateData(TRUE)) return;
    QLineEdit* name = Edit(IDC_NAME);
    if (m_strName.isEmpty()) {
        WarnLibraryText(10041, "Geben Sie bitte einen Namen ein!");
        name->setFocus();
        return;
    }
    if (m_strName.startsWith(QString::fromLatin1(sel::kOldPrefix))) {
        WarnLibraryText(10077, "Die Eingabe dieser Kennung für die alten Selbstdefinierten Variablen ist unzulässig!");
        name->setFocus();
        return;
    }
    // An unchanged name is not looked up, since an edited point is still in the page's list and
    // would be found as its own duplicate.
    if (m_strName != m_strInitialName && m_pPage->NameExists(m_strName)) {
        WarnLibraryText(10033, "Datenpunktname bereits vorhanden!");
        name->setFocus();
        name->selectAll();
        return;
    }
    // A "VText" point has no bit number, so 0 is used instead of whatever an earlier type left in
    // the member.
    const int initialBit = m_strInitialType == "VText" ? 0 : m_nInitialBit;
    const int bit = m_strType == "VText" ? 0 : m_nBit;
    // The old range of an edited point is lifted for the test, or the point would collide with
    // itself when it keeps its place or moves to an overlapping one. It is marked again straight
    // afterwards, whatever the outcome, because the page's list still holds the old point until
    // the dialog has closed.
    if (!m_bNew)
        m_pPage->ClearRange(m_strInitialType, m_nInitialOffset, initialBit, m_nInitialArraySize, m_nInitialTextLength);
    const bool free = m_pPage->IsRangeFree(m_strType, m_nOffset, bit, m_nArraySize, m_nTextLength);
    if (!m_bNew)
        m_pPage->MarkRange(m_strInitialType, m_nInitialOffset, initialBit, m_nInitialArraySize, m_nInitialTextLength);
    if (!free) {
        WarnLibraryText(10001, "Adressbereich bereits verwendet!");
        name->setFocus();
        name->selectAll();
        return;
    }
    QDialog::done(win::IDOK);
}

// ---- CGlobalPointRows

// The data points in list order; their cells are made when drawn or sorted.
class CGlobalPointRows : public CReportRows {
public:
    int Count() const override { return int(points.size()); }
    std::optional<sel::ReportCell> Cell(int row, int column) const override;
    sel::CellValue SortValue(int row, int column) const override;
    bool SortText(int row, int column, std::string_view& text) const override;
    std::optional<std::string> TotalLabel(int row) const override;
    // Sorting rearranges the points themselves, so a row number of the list is also the index into
    // points. PointOfRow, the search and OnOK rely on this.
    void Reorder(const std::vector<int>& order) override { ReorderInPlace(points, order); }
    void Erase(int row) override { points.erase(points.begin() + row); }

    // The offsets in here are already passed through ShownOffset when the page loads them.
    std::vector<sel::GlobalPoint> points;
    std::string unit = "1";
    uint32_t areaStart = sel::kDefaultAreaStart;
};

// Gives the value that is sorted by and, through Cell, also the one that is drawn, so the order
// matches what the user sees. The kind matters: numbers are returned as I4 so that 9 comes before
// 10, which text would reverse.
sel::CellValue CGlobalPointRows::SortValue(int row, int column) const {
    const sel::GlobalPoint& p = points[size_t(row)];
    switch (column) {
    case 0: return sel::CellValue::Text(p.name);
    case 1: return sel::CellValue::Text(p.type);
    case 2: return sel::CellValue::I4(p.arraySize);
    case 3: return p.type == "Bit" || p.type == "VText" ? sel::CellValue::I4(p.bitOrLength) : sel::CellValue::Text("");
    // One field holds either the bit number or the text length. For the other types it means
    // neither, and the cell stays empty.
    case 4:
        // A unit whose name is longer than one character is formatted as text by OffsetText; a
        // one-character unit gives a whole number, with the remainder of the division dropped.
        if (unit.size() > 1) return sel::CellValue::Text(sel::OffsetText(p.offset, unit));
        return sel::CellValue::Int(sel::CellKind::I4, p.offset / sel::OffsetDivisor(unit));
    case 5: {
        char address[16];
        // The sum is formed in 64 bits and cut to 32, so the text has eight digits: a start of
        // 0x20000000 and an offset of 26 give 0x2000001A. With the prefix and the final zero this
        // takes 11 of the 16 bytes.
        std::snprintf(address, sizeof address, "0x%08llX",
                      static_cast<unsigned long long>((int64_t(areaStart) + p.offset) & 0xFFFFFFFFll));
        return sel::CellValue::Text(address);
    }
    default: return {};
    }
}

// Offers name and type as views into the stored strings, without building a CellValue. A view is
// valid only until the points are changed or reordered. False means that the column has no such
// text.
bool CGlobalPointRows::SortText(int row, int column, std::string_view& text) const {
    if (column != 0 && column != 1) return false;
    const sel::GlobalPoint& p = points[size_t(row)];
    text = column == 0 ? p.name : p.type;
    return true;
}

std::optional<sel::ReportCell> CGlobalPointRows::Cell(int row, int column) const {
    if (column < 0 || column > 5) return std::nullopt;
    sel::ReportCell cell;
    cell.value = SortValue(row, column);
    // Only whole numbers get a number format; the text values of the same columns must not be
    // given "%d".
    if (cell.value.kind == sel::CellKind::I4) cell.format = "%d";
    if (column >= 2) cell.drawFlags = sel::kCellRight;
    cell.background = win::GetSysColor(win::COLOR_WINDOW);
    cell.textColor = win::GetSysColor(win::COLOR_WINDOWTEXT);
    return cell;
}

// The first character is tested before a row is built for TotalRowLabel, which spares that work
// for ordinary names. Names with the "#S " prefix pass this test as well, so the final decision
// lies with TotalRowLabel.
std::optional<std::string> CGlobalPointRows::TotalLabel(int row) const {
    const std::string& name = points[size_t(row)].name;
    if (name.empty() || name[0] != '#') return std::nullopt; // every total marker begins so
    sel::ReportRow first(1);
    first[0].value = sel::CellValue::Text(name);
    return sel::TotalRowLabel(first);
}

// ---- CPageGlobalSingle

const char* const CPageGlobalSingle::kSettingsSection = "Einstellungen globale Usertypen";

CPageGlobalSingle::CPageGlobalSingle(bool multi)
    : CAutoProcessPropertyPage(&Template102(), QStringLiteral("Merker %M")), m_bMulti(multi) {}

// Draws the 16 by 16 icons in code. An id without a case of its own falls to the info icon, which
// is filled only for 246.
QIcon CPageGlobalSingle::ButtonIcon(int id) {
    QPixmap p(16, 16);
    p.fill(Qt::transparent);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    const QColor blue(0, 64, 160);
    switch (id) {
    case 237: // new: a sheet with a plus
        g.setPen(QColor(80, 80, 80));
        g.setBrush(Qt::white);
        g.drawRect(2, 1, 9, 12);
        g.setPen(QPen(QColor(0, 128, 0), 2));
        g.drawLine(12, 8, 12, 15);
        g.drawLine(9, 12, 15, 12);
        break;
    case 244: // edit: a pencil
        g.setPen(QPen(QColor(200, 140, 0), 3));
        g.drawLine(4, 12, 12, 4);
        g.setPen(QPen(QColor(60, 60, 60), 1.5));
        g.drawLine(2, 14, 4, 12);
        break;
    case 236: // delete: a red cross
        g.setPen(QPen(QColor(176, 0, 0), 2.2));
        g.drawLine(4, 4, 12, 12);
        g.drawLine(12, 4, 4, 12);
        break;
    default: { // info: an "i", in a ring (245) or on a filled disc (246)
        const bool shown = id == 246;
        g.setPen(QPen(blue, 1.5));
        g.setBrush(shown ? QBrush(blue) : QBrush(Qt::white));
        g.drawEllipse(QRectF(1.5, 1.5, 13, 13));
        g.setPen(Qt::NoPen);
        g.setBrush(shown ? QColor(Qt::white) : blue);
        g.drawRect(7, 7, 2, 5);
        g.drawEllipse(QRectF(7, 3.5, 2, 2));
        break;
    }
    }
    // The painter has to let go of the pixmap before the pixmap is copied into the icon.
    g.end();
    return QIcon(p);
}

// Null if the page's sheet does not offer this interface, so callers have to test the result.
sel::ISelectionContext* CPageGlobalSingle::Context() const { return dynamic_cast<sel::ISelectionContext*>(Sheet()); }

void CPageGlobalSingle::DoDataExchange(win::CDataExchange* pDX) { win::DDX_CBString(pDX, IDC_UNIT, m_strOffsetUnit); }

// Reads settings and data first, then fills the controls, and calls the base class last. The
// offset units must be in the combo box before the stored unit can be selected in it by
// DDX_CBString.
BOOL CPageGlobalSingle::OnInitDialog() {
    sel::RegisterPageButtonBitmaps();
    sel::ISelectionContext* ctx = Context();
    m_settings = ctx ? ctx->DeviceSettingsFile() : std::string();
    const tdx::ProfileFile settings(m_settings);
    // A key that is missing from the settings file yields the default given here, so a first start
    // offers a single "Byte" and a text length of 20.
    auto read = [&](const char* key, const char* def) {
        return QString::fromStdString(settings.Read(kSettingsSection, key).value_or(def));
    };
    m_strLastType = read("Datentyp", "Byte");
    m_nLastArraySize = read("ArraySize", "1").toInt();
    m_nLastTextLength = read("TextLength", "20").toInt();
    m_strOffsetUnit = m_strPrevOffsetUnit = read("Offsettyp", "1");
    m_bInfo = read("Infotyp", "0").toInt();

    const std::string project = ctx ? ctx->ProjectFolder() : std::string();
    m_layout = sel::ReadAreaLayout(project);
    const tdx::ProfileSnapshot data = sel::ReadGlobalDataPointFile(project, ctx ? ctx->DatpktSetPath() : std::string());
    // The path the points were read from is kept, because OnOK writes the changed list back to it.
    m_file = data.Path();
    auto* path = new CAlignedStatic(DT_VCENTER | DT_SINGLELINE, 1);
    path->SubclassDlgItem(IDC_PATH, this);
    win::SetWindowText(path, QString::fromStdString(m_file));

    auto* unit = dynamic_cast<win::WinComboBox*>(GetDlgItem(IDC_UNIT));
    for (const char* u : sel::kOffsetUnits) unit->AddString(u);
    m_list = new CReportListCtrl;
    m_list->SubclassDlgItem(IDC_LIST, this);
    const struct {
        int id;
        const char* text;
        int width;
        bool right;
    } columns[] = {{10009, "Name", 110, false},    {10020, "Datentyp", 72, false}, {10068, "Array", 52, true},
                   {10079, "Bit/Länge", 54, true}, {10069, "Offset", 52, true},    {10072, "Phys.Adr.", 78, true}};
    for (int i = 0; i < 6; ++i)
        m_list->InsertColumn(i, QString::fromStdString(LibraryText(columns[i].id, columns[i].text)), columns[i].width,
                             columns[i].right);
    // Icon buttons: the template's text becomes the tool tip.
    for (const auto& [id, icon] : {std::pair{IDC_NEW, 237}, {IDC_EDIT, 244}, {IDC_DELETE, 236}, {IDC_INFO, 245}})
        if (auto* b = qobject_cast<QAbstractButton*>(GetDlgItem(id))) {
            b->setToolTip(b->text());
            b->setAccessibleName(b->text());
            b->setText({});
            b->setIcon(ButtonIcon(icon));
            b->setIconSize(QSize(16, 16));
        }
    ApplyInfoFlag();
    m_list->SetMultiSelect(m_bMulti);
    QObject::connect(m_list, &QAbstractItemView::doubleClicked, this, [this] { OnDoubleClick(); });
    // The activated signal comes only from a choice by the user, so selecting the stored unit from
    // code does not run the handler.
    QObject::connect(unit, &QComboBox::activated, this, [this] { OnSelchangeOffsetUnit(); });

    m_area = sel::GlobalArea(m_layout.words);
    auto rows = std::make_unique<CGlobalPointRows>();
    rows->points = sel::LoadGlobalPoints(data);
    rows->unit = m_strOffsetUnit.toStdString();
    rows->areaStart = m_layout.start;
    // A point's offset is the one its cell shows.
    for (sel::GlobalPoint& p : rows->points) p.offset = sel::ShownOffset(p.offset, rows->unit);
    // The list takes ownership of the rows in the next statement. This plain pointer stays for
    // direct access to the points and is valid as long as the list keeps this model.
    m_rows = rows.get();
    m_list->SetRows(std::move(rows));
    m_list->Resort();
    RebuildOccupancy();

    if (!m_bMulti && ctx) {
        // The name is the part of the preset before the first bar; without a bar it is the whole
        // text.
        QString name = m_strPreset.section(QLatin1Char('|'), 0, 0);
        // An entry of the older section: a kind-7 address, or the kind-8 address
        // this page gives for one, with five fields instead of six.
        const QString address = QString::fromStdString(ctx->PresetAddress());
        if (address.startsWith("7|") || (address.startsWith("8|") && m_strPreset.count(QLatin1Char('|')) == 4))
            name = "#S " + name;
        const std::string wanted = name.toStdString();
        for (int i = 0; i < m_list->GetRowCount(); ++i)
            if (m_rows->points[size_t(i)].name == wanted) {
                m_list->SetSelected(i);
                m_list->SetCurrentRow(i);
                m_list->EnsureVisible(i);
                break;
            }
    }
    // Until this is set OnOK does nothing, as the list and its rows do not exist before.
    m_bInitialised = true;
    return CAutoProcessPropertyPage::OnInitDialog();
}

BOOL CPageGlobalSingle::OnSetActive() {
    // Marks the result list as belonging to this page. OnOK adds its selection only if the code is
    // still there, so nothing is added once another page code has been set.
    if (sel::ISelectionContext* ctx = Context()) ctx->ResultList().m_nPageCode = kPageCode;
    return CAutoProcessPropertyPage::OnSetActive();
}

const sel::GlobalPoint& CPageGlobalSingle::PointOfRow(int index) const { return m_rows->points[size_t(index)]; }

// A width of 0 hides the column with the physical address, yet keeps it in the list so that the
// column numbers stay the same.
void CPageGlobalSingle::ApplyInfoFlag() {
    m_list->SetColumnWidth(5, m_bInfo ? 78 : 0);
    if (auto* info = qobject_cast<QAbstractButton*>(GetDlgItem(IDC_INFO)))
        info->setIcon(ButtonIcon(m_bInfo ? 246 : 245));
}

// The occupancy map is derived from the rows and does not follow them by itself. Call this after
// points have been added or removed, or later searches for room work with outdated ranges.
void CPageGlobalSingle::RebuildOccupancy() {
    // Each entry outside the area is told of, one message each.
    for (size_t n = m_area.Rebuild(m_rows->points).size(); n > 0; --n)
        WarnLibraryText(10026, "Datenpunkt liegt außerhalb des gültigen Bereichs!");
}

// True only for a range that is entirely free. The message appears just for a range outside the
// area; for one that is taken the caller gets false and gives its own message.
bool CPageGlobalSingle::IsRangeFree(const QString& type, int64_t offset, int bit, int n, int length) {
    const auto room = m_area.Test(type.toStdString(), offset, bit, n, length);
    if (room == sel::GlobalArea::Room::Outside)
        WarnLibraryText(10026, "Datenpunkt liegt außerhalb des gültigen Bereichs!");
    return room == sel::GlobalArea::Room::Free;
}

bool CPageGlobalSingle::MarkRange(const QString& type, int64_t offset, int bit, int n, int length) {
    return m_area.MarkRange(type.toStdString(), offset, bit, n, length);
}

void CPageGlobalSingle::ClearRange(const QString& type, int64_t offset, int bit, int n, int length) {
    m_area.ClearRange(type.toStdString(), offset, bit, n, length);
}

// The offset and bit passed in are changed only on success, so a caller can go on using its old
// place after a false. With message false the failure stays silent, which suits a first attempt
// that has a fallback.
bool CPageGlobalSingle::FindFreeRange(const QString& type, int n, int& offset, int& bit, int length, int64_t firstWord,
                                      bool message) {
    const auto place = m_area.FindFreeRange(type.toStdString(), n, length, firstWord);
    if (!place) {
        if (message) WarnLibraryText(10064, "In dem gewünschten Speicherbereich ist kein Platz mehr verfügbar!");
        return false;
    }
    offset = int(place->offset);
    bit = place->bit;
    return true;
}

// Upper and lower case count as equal: "Motor" is taken if "MOTOR" is in the list.
bool CPageGlobalSingle::NameExists(const QString& name) const {
    for (const sel::GlobalPoint& p : m_rows->points)
        if (QString::fromStdString(p.name).compare(name, Qt::CaseInsensitive) == 0) return true;
    return false;
}

// The accepted values become the proposal for the next new point. They are written to the settings
// at once, whereas the offset unit and the info flag wait for the page's OnOK.
void CPageGlobalSingle::StoreLastValues(const CMerkerDialog& dlg) {
    m_strLastType = dlg.m_strType;
    m_nLastArraySize = dlg.m_nArraySize;
    m_nLastTextLength = dlg.m_nTextLength;
    tdx::ProfileFile settings(m_settings);
    settings.Write(kSettingsSection, "Datentyp", m_strLastType.toStdString());
    settings.Write(kSettingsSection, "ArraySize", std::to_string(m_nLastArraySize));
    settings.Write(kSettingsSection, "TextLength", std::to_string(m_nLastTextLength));
}

// The new point is added at the end and selected there, because its sorted position is not known
// yet. After sorting, the current row tells where it went, and that row is returned.
int CPageGlobalSingle::AppendAndSelect(const sel::GlobalPoint& p) {
    m_bChanged = true;
    m_list->clearSelection();
    m_list->AppendRows(1, [&] { m_rows->points.push_back(p); });
    const int index = m_list->GetRowCount() - 1;
    m_list->SetSelected(index);
    m_list->SetCurrentRow(index);
    m_list->Resort(); // the selection and the focus stay with the row
    RebuildOccupancy();
    return m_list->CurrentRow();
}

namespace {

sel::GlobalPoint PointOfDialog(const CMerkerDialog& dlg) {
    sel::GlobalPoint p;
    p.name = dlg.m_strName.toStdString();
    p.type = dlg.m_strType.toStdString();
    p.offset = dlg.m_nOffset;
    p.arraySize = dlg.m_nArraySize;
    // The shared field takes the length for "VText" and the bit number for the rest: a text of
    // length 20 stores 20, a bit at position 3 stores 3.
    p.bitOrLength = p.type == "VText" ? dlg.m_nTextLength : dlg.m_nBit;
    return p;
}

} // namespace

// Proposes a free place for the type and sizes used last. If these no longer fit, it tries a
// single "Byte" and gives up, with a message, only when that finds no room either. The place is
// not reserved while the dialog is open; it becomes occupied when AppendAndSelect rebuilds the
// map.
void CPageGlobalSingle::OnButtonNew() {
    int offset = 0, bit = 0;
    if (!FindFreeRange(m_strLastType, m_nLastArraySize, offset, bit, m_nLastTextLength, 0, false)) {
        m_strLastType = QStringLiteral("Byte");
        m_nLastArraySize = 1;
        if (!FindFreeRange(m_strLastType, m_nLastArraySize, offset, bit, m_nLastTextLength, 0, true)) return;
    }
    CMerkerDialog dlg(this, this);
    dlg.m_bNew = 1;
    dlg.m_nOffset = offset;
    dlg.m_nBit = bit;
    dlg.m_strType = m_strLastType;
    dlg.m_nArraySize = m_nLastArraySize;
    dlg.m_nTextLength = m_nLastTextLength;
    if (dlg.DoModal() != win::IDOK) return;
    StoreLastValues(dlg);
    AppendAndSelect(PointOfDialog(dlg));
}

void CPageGlobalSingle::OnButtonEdit() {
    const std::vector<int> selected = m_list->SelectedRows();
    if (selected.size() != 1) return;
    // A copy, since the row is deleted further down.
    const sel::GlobalPoint p = PointOfRow(selected[0]);
    if (p.IsOld()) {
        WarnLibraryText(10076, "Alte Selbstdefinierte Datenpunkte dürfen nicht editiert werden!");
        return;
    }
    CMerkerDialog dlg(this, this);
    dlg.m_bNew = 0;
    dlg.m_strName = QString::fromStdString(p.name);
    dlg.m_strType = QString::fromStdString(p.type);
    dlg.m_nOffset = int(p.offset);
    dlg.m_nArraySize = p.arraySize;
    dlg.m_nTextLength = p.TextLength();
    dlg.m_nBit = p.Bit();
    if (dlg.DoModal() != win::IDOK) return;
    StoreLastValues(dlg);
    // The old row is removed only after OK, so cancelling leaves the list untouched. The edited
    // point is then added like a new one and sorted into its place.
    m_list->DeleteRow(selected[0]);
    AppendAndSelect(PointOfDialog(dlg));
}

void CPageGlobalSingle::OnButtonDelete() {
    const std::vector<int> selected = m_list->SelectedRows();
    if (selected.empty()) return;
    // Deletes from the highest row down, so that the numbers of the rows still to be deleted do
    // not shift. This relies on SelectedRows returning them in ascending order.
    for (auto it = selected.rbegin(); it != selected.rend(); ++it) m_list->DeleteRow(*it);
    m_bChanged = true;
    m_list->clearSelection();
    // Selects the row that followed the last deleted one. If rows 1 and 4 go, old row 5 moves up
    // by two, and 4 - 2 + 1 = 3 is its new number. If nothing followed, no row is selected.
    if (selected.back() - int(selected.size()) + 1 < m_list->GetRowCount())
        m_list->SetSelected(selected.back() - int(selected.size()) + 1);
    RebuildOccupancy();
}

void CPageGlobalSingle::OnButtonInfo() {
    m_bInfo = !m_bInfo;
    ApplyInfoFlag();
    m_list->Resort();
}

void CPageGlobalSingle::OnSelchangeOffsetUnit() {
    UpdateData(TRUE);
    // Choosing the same unit again also fires the signal; without this test the points would be
    // converted and sorted for nothing.
    if (m_strOffsetUnit == m_strPrevOffsetUnit) return;
    // The offsets pass through their double-word index into the new unit.
    for (sel::GlobalPoint& p : m_rows->points) p.offset = p.offset / 4 * 4;
    m_rows->unit = m_strOffsetUnit.toStdString();
    m_list->RowsChanged();
    m_strPrevOffsetUnit = m_strOffsetUnit;
    m_list->Resort();
}

// Searches the names for the text, ignoring case. In single mode it stops at the first match, so
// repeated clicks step through the matches; in multi mode it visits every row, selecting those
// that match and deselecting the rest. Empty text matches every name.
void CPageGlobalSingle::OnButtonSearch() {
    const QString pattern = qobject_cast<QLineEdit*>(GetDlgItem(IDC_SEARCH_TEXT))->text().toUpper();
    const int n = m_list->GetRowCount();
    if (n == 0) return;
    const std::vector<int> selected = m_list->SelectedRows();
    // Starts behind the first selected row and wraps round at the end. With 5 rows and row 3
    // selected the order is 4, 0, 1, 2, 3, so the selected row comes last and is found again if it
    // is the only match.
    const int start = selected.empty() ? 0 : (selected.front() + 1) % n;
    for (int k = 0; k < n; ++k) {
        const int i = (start + k) % n;
        const bool match = m_list->CellText(i, 0).toUpper().contains(pattern);
        if (!m_bMulti) {
            if (!match) continue;
            m_list->clearSelection();
            m_list->SetSelected(i);
            m_list->EnsureVisible(i);
            return;
        }
        m_list->SetSelected(i, match);
    }
}

void CPageGlobalSingle::OnDoubleClick() {
    // Counts as OK only when exactly one row is selected, so a double click on an empty list does
    // not close the sheet.
    if (m_list->SelectedRows().size() != 1) return;
    OnOK();
    if (sel::ISelectionContext* ctx = Context()) ctx->EndSheetOk();
}

BOOL CPageGlobalSingle::OnCommand(WPARAM wParam, LPARAM lParam) {
    switch (int(wParam & 0xFFFF)) {
    case IDC_NEW: OnButtonNew(); return TRUE;
    case IDC_EDIT: OnButtonEdit(); return TRUE;
    case IDC_DELETE: OnButtonDelete(); return TRUE;
    case IDC_INFO: OnButtonInfo(); return TRUE;
    case IDC_SEARCH: OnButtonSearch(); return TRUE;
    default: return CAutoProcessPropertyPage::OnCommand(wParam, lParam);
    }
}

// Stores the view settings even if no point was changed, saves the list if needed, and then
// reports the selection.
void CPageGlobalSingle::OnOK() {
    if (!m_bInitialised) return;
    UpdateData(TRUE);
    tdx::ProfileFile settings(m_settings);
    settings.Write(kSettingsSection, "Offsettyp", m_strOffsetUnit.toStdString());
    settings.Write(kSettingsSection, "Infotyp", std::to_string(m_bInfo));
    const std::vector<sel::GlobalPoint>& rows = m_rows->points;
    // The sheet initialises every page when it opens: an unchanged list leaves the file as it is.
    if (m_bChanged) {
        // The flag is cleared only if writing succeeded; after a failure the next OK tries again.
        if (sel::SaveGlobalPoints(m_file, rows)) m_bChanged = false;
        else
            tdx::MessageBox("Die Datei \"" + m_file + "\" konnte nicht geschrieben werden.",
                            sel::CurrentLibrary().messageCaption, tdx::MB_ICONEXCLAMATION);
    }
    sel::ISelectionContext* ctx = Context();
    // Another page may have set its own code since this one was active, and then the rows selected
    // here are not part of the result.
    if (ctx && ctx->ResultList().m_nPageCode == kPageCode)
        for (int i : m_list->SelectedRows()) ctx->ResultList().Append(rows[size_t(i)].Address(), -1);
    CAutoProcessPropertyPage::OnOK();
}

} // namespace wrex
