/*
 * Gives dialogs and property pages their auto-loaded bitmap buttons, fits property sheets to the
 * font of their pages, and runs tab controls with disabled tabs or with pages placed straight in a
 * dialog. For the last kind, pages are added first; SubclassDlgItem then creates them hidden and
 * shows the active one. Arrow keys go through SelectTab and TCM_SETCURSEL, which passes over
 * disabled tabs, and end in SetActivePage, which asks the old page before swapping. A notified
 * selection change reaches SetActivePage directly. Tab, page and disabled-list entries share one
 * numbering.
 */
#include "classlib/ui/tdialog.h"

#include <QApplication>
#include <QPainter>
#include <QPushButton>
#include <QStyle>

#include <algorithm>
#include <cstdlib>

using namespace win;

namespace {
const QString kAutoLoad = QStringLiteral("\\AutoLoad");
}

// ---- CTParent

CTParent::~CTParent() { DeleteButtons(); }

int CTParent::LargeFontHeight() { return 20; }

void CTParent::DeleteButtons() {
    // The list holds QPointers, so a button Qt has already destroyed along with its window reads
    // as null here, and deleting null does nothing.
    for (auto& b : m_buttons) delete b.data();
    m_buttons.clear();
}

// Gives null for an index outside the table, and also for a button that has since been destroyed.
WinBitmapButton* CTParent::GetButton(int i) const {
    return (i >= 0 && i < GetButtonCount()) ? m_buttons[size_t(i)].data() : nullptr;
}

void CTParent::LoadBitmapButtons(QWidget* pWnd) {
    // Buttons of an earlier initialisation that are still this window's
    // controls stay (they are the controls now); any others go.
    std::vector<QPointer<WinBitmapButton>> kept;
    for (auto& b : m_buttons) {
        if (b && b->parentWidget() == pWnd) kept.push_back(b);
        else delete b.data();
    }
    m_buttons = std::move(kept);
    // Only a font height of exactly 20 counts as large.
    const bool large = QFontMetrics(pWnd->font()).height() == LargeFontHeight();
    for (QWidget* child : ChildrenInOrder(pWnd)) {
        const QString text = DefGetWindowText(child);
        if (!text.contains(kAutoLoad)) continue;
        if (GetButtonCount() >= kMaxButtons) break; // the table is full: no more buttons
        auto* button = new WinBitmapButton();
        m_buttons.emplace_back(button);
        // Cuts the nine characters of the marker off the end: "Open\AutoLoad" gives "Open". In the
        // small font the bitmap name is then "OpenS"; in the large font "Open" is tried first and
        // "OpenB" if that fails. The name is written into the control's text before AutoLoad,
        // which is passed only the id and the window.
        const QString base = text.left(std::max<qsizetype>(0, text.size() - kAutoLoad.size()));
        const int id = GetDlgCtrlID(child);
        if (large) {
            DefSetWindowText(child, base);
            if (!button->AutoLoad(id, pWnd)) {
                DefSetWindowText(GetDlgItem(pWnd, id), base + "B");
                button->AutoLoad(id, pWnd);
            }
        } else {
            DefSetWindowText(child, base + "S");
            button->AutoLoad(id, pWnd);
        }
    }
}

// ---- CTDialog

CTDialog::CTDialog(const DialogTemplate* tmpl, QWidget* parent) : WinDialog(tmpl, parent) {}

BOOL CTDialog::OnInitDialog() {
    const BOOL result = WinDialog::OnInitDialog();
    // The buttons come before the tool tips: the child list below is fetched afresh, so the tips
    // go to the controls that are there after loading. A tip is the string resource with the
    // control's own id, and controls with id -1 have none.
    m_parent.LoadBitmapButtons(this);
    for (QWidget* child : ChildrenInOrder(this)) {
        QString tip;
        if (GetDlgCtrlID(child) != -1 && LoadString(GetDlgCtrlID(child), &tip)) child->setToolTip(tip);
    }
    return result;
}

// ---- CTPropertyPage

CTPropertyPage::CTPropertyPage(const DialogTemplate* tmpl, const QString& caption) : WinPropertyPage(tmpl, caption) {}

BOOL CTPropertyPage::OnInitDialog() {
    const BOOL result = WinDialog::OnInitDialog();
    m_parent.LoadBitmapButtons(this);
    return result;
}

// Within a sheet the visible tab text is changed, provided the page is found and there is a tab
// control. Outside a sheet there is no tab yet, so the title is stored in the page itself.
void PageSetTitle(WinPropertyPage* page, const QString& title) {
    if (WinPropertySheet* sheet = page->Sheet()) {
        const int index = sheet->GetPageIndex(page);
        if (index >= 0 && sheet->GetTabControl()) sheet->GetTabControl()->SetItemText(index, title);
        return;
    }
    page->SetCaption(title);
    page->SetPspTitle(title);
}

void PageEnableSheetTabs(WinPropertyPage* page, BOOL bEnable) {
    if (WinPropertySheet* sheet = page->Sheet(); sheet && sheet->GetTabControl())
        sheet->GetTabControl()->setEnabled(bEnable);
}

// Locks or frees the tabs together with OK and Cancel; other buttons of the sheet are left as they
// are. A null sheet is ignored, so a page that is not in a sheet can call through here.
void SheetDisableButtons(WinPropertySheet* sheet, BOOL bDisable) {
    if (!sheet) return;
    if (sheet->GetTabControl()) sheet->GetTabControl()->setEnabled(!bDisable);
    for (int id : {IDOK, IDCANCEL})
        if (QWidget* b = sheet->GetButton(id)) b->setEnabled(!bDisable);
}

void PageDisableSheetButtons(WinPropertyPage* page, BOOL bDisable) { SheetDisableButtons(page->Sheet(), bDisable); }

void CTPropertyPage::SetTitle(const QString& title) { PageSetTitle(this, title); }
void CTPropertyPage::EnableSheetTabs(BOOL bEnable) { PageEnableSheetTabs(this, bEnable); }
void CTPropertyPage::DisableSheetButtons(BOOL bDisable) { PageDisableSheetButtons(this, bDisable); }

// ---- CConstantFontPropertySheet

CConstantFontPropertySheet::CConstantFontPropertySheet(const QString& caption, QWidget* parent, int selectPage)
    : WinPropertySheet(caption, parent, selectPage) {}

void CConstantFontPropertySheet::BuildPropPageArray() {
    WinPropertySheet::BuildPropPageArray();
    // Cleared on each build, so that a first page without a template does not leave an earlier
    // font in force. The first page's font stands for all pages.
    m_bHasPageFont = false;
    if (WinPropertyPage* first = GetPage(0); first && first->Template()) {
        m_pageFont = first->Template()->Font();
        m_bHasPageFont = true;
        // The sheet is laid out in the pages' font from the start: the page area is measured in
        // it, and a later font change would shrink the frame around pages of that size.
        setFont(m_pageFont);
    }
}

// Refits a window and its direct children to a new font, scaling widths by the average character
// width and heights by the line height. With averages 6 and 9, a width of 200 becomes 300. nFlag 0
// keeps the window centred, here by moving it 50 to the left; 2 leaves the window's own size and
// place alone; other values keep its top left corner. Both metrics are read before setFont, since
// afterwards the old font is gone from the window.
void CConstantFontPropertySheet::ChangeDialogFont(QWidget* pWnd, const QFont& font, int nFlag) {
    const QFontMetrics oldFm(pWnd->font()), newFm(font);
    const int oldAvg = std::max(1, oldFm.averageCharWidth()), newAvg = std::max(1, newFm.averageCharWidth());
    const int oldH = std::max(1, oldFm.height() + oldFm.leading()),
              newH = std::max(1, newFm.height() + newFm.leading());
    if (nFlag != 2) {
        const QRect client = pWnd->geometry();
        const QRect frame = pWnd->isWindow() ? pWnd->frameGeometry() : client;
        const int borderW = frame.width() - client.width(), borderH = frame.height() - client.height();
        const int newW = client.width() * newAvg / oldAvg;
        const int newHt = client.height() * newH / oldH;
        int left = frame.left(), top = frame.top();
        if (nFlag == 0) {
            left -= (newW - client.width()) / 2;
            top -= (newHt - client.height()) / 2;
        }
        pWnd->move(left, top);
        pWnd->resize(newW, newHt);
        (void)borderW;
        (void)borderH;
    }
    pWnd->setFont(font);
    for (QObject* o : pWnd->children()) {
        auto* child = qobject_cast<QWidget*>(o);
        if (!child || child->isWindow()) continue;
        child->setFont(font);
        const QRect r = child->geometry();
        // Both edges are scaled and the width is taken from them, so neighbours that touched still
        // touch after rounding. At 7/6, edges 10 and 15 become 11 and 17, and a control that began
        // at 15 also begins at 17. The 1 is added because QRect::right() is the last pixel inside.
        const int l = r.left() * newAvg / oldAvg, rt = (r.right() + 1) * newAvg / oldAvg;
        const int t = r.top() * newH / oldH, b = (r.bottom() + 1) * newH / oldH;
        child->setGeometry(l, t, rt - l, b - t);
        // A push button keeps room for its caption: it grows to the left (the sheet's
        // buttons stand at the right edge).
        if (auto* button = qobject_cast<QPushButton*>(child); button && button->width() < button->sizeHint().width())
            button->setGeometry(rt - button->sizeHint().width(), t, button->sizeHint().width(), b - t);
    }
}

BOOL CConstantFontPropertySheet::OnInitDialog() {
    WinPropertySheet::OnInitDialog();
    const int remembered = GetActiveIndex();
    if (m_bHasPageFont) ChangeDialogFont(this, m_pageFont, 0);
    for (int i = 0; i < GetPageCount(); ++i) {
        // A sheet creates a page only when it is first activated, so each one is made active
        // before its controls are rescaled. The page that was active at the start is restored
        // after the loop.
        SetActivePage(i);
        if (m_bHasPageFont) ChangeDialogFont(GetPage(i), m_pageFont, 0);
    }
    SetActivePage(remembered);
    // A wizard shows no tabs: its pages take the client area down to 2 pixels above the Back
    // button. Otherwise AdjustRect turns the tab control's outer rectangle into its display area.
    // m_rectPage has to be set before OnResizePage, which does nothing with an invalid rectangle.
    if (HeaderFlags() & PSH_WIZARD) {
        GetTabControl()->hide();
        QRect r = rect();
        if (QWidget* back = GetDlgItem(this, ID_WIZBACK)) r.setBottom(back->geometry().top() - 2);
        m_rectPage = r;
    } else {
        QRect r = GetTabControl()->geometry();
        GetTabControl()->AdjustRect(false, r);
        m_rectPage = r;
    }
    OnResizePage();
    return TRUE;
}

LRESULT CConstantFontPropertySheet::OnResizePage(WPARAM, LPARAM) {
    if (WinPropertyPage* page = GetActivePage(); page && page->IsCreated() && m_rectPage.isValid()) {
        page->setGeometry(m_rectPage);
        page->update();
    }
    return 0;
}

// Queues the resize for the event loop instead of doing it at once. OnNotify and OnCommand call
// this before their base class handles the event, and the new page is the active one only after
// that.
void CConstantFontPropertySheet::PostResizePage() {
    QPointer<CConstantFontPropertySheet> self(this);
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (self) self->OnResizePage();
        },
        Qt::QueuedConnection);
}

BOOL CConstantFontPropertySheet::OnNotify(UINT code, LRESULT* pResult) {
    if (code == TCN_SELCHANGE) PostResizePage();
    return WinPropertySheet::OnNotify(code, pResult);
}

BOOL CConstantFontPropertySheet::OnCommand(WPARAM wParam, LPARAM lParam) {
    if (wParam == ID_APPLY_NOW || wParam == ID_WIZBACK || wParam == ID_WIZNEXT) PostResizePage();
    return WinPropertySheet::OnCommand(wParam, lParam);
}

// ---- CTPropertySheet

CTPropertySheet::CTPropertySheet(const QString& caption, QWidget* parent, int selectPage)
    : CConstantFontPropertySheet(caption, parent, selectPage) {
    // Set in the constructor, before the sheet's buttons are built.
    HeaderFlags() |= PSH_NOAPPLYNOW;
}

BOOL CTPropertySheet::PreTranslateMessage(MSG* pMsg) {
    // Codes up to 32 are left alone, which covers the Alt key itself and Alt+Space for the system
    // menu. For a letter the virtual key is its capital, and the search respects case, so Alt+F
    // finds "&Fonts".
    if (pMsg->message == WM_SYSKEYDOWN && UINT(pMsg->wParam) > 32 && GetTabControl()) {
        const QString mnemonic = QStringLiteral("&") + QChar(char16_t(pMsg->wParam & 0xFF));
        for (int i = 0; i < GetTabControl()->GetItemCount(); ++i) {
            if (GetTabControl()->GetItemText(i).left(79).contains(mnemonic, Qt::CaseSensitive)) {
                SetActivePage(i);
                return TRUE;
            }
        }
    }
    return FALSE;
}

// ---- CTDisabledTabs

CTDisabledTabs::CTDisabledTabs(QWidget* parent) : WinTabCtrl(parent) {}

// m_disabled holds the indexes of disabled tabs in the order they were disabled. pPosition
// receives the place in that list and is written only when the tab is found there; for an index
// out of range it stays untouched.
BOOL CTDisabledTabs::IsPageEnabled(int nPage, int* pPosition) const {
    if (nPage < 0 || nPage >= GetItemCount()) return FALSE;
    auto it = std::find(m_disabled.begin(), m_disabled.end(), DWORD(nPage));
    if (it != m_disabled.end()) {
        if (pPosition) *pPosition = int(it - m_disabled.begin());
        return FALSE;
    }
    return TRUE;
}

// Searches from nStart, itself included, and wraps round once; -1 means every tab is disabled.
// With four tabs, 0 and 3 disabled, a forward search from 3 tries 3, 0 and 1 and returns 1, while
// a backward one from 0 tries 0, 3 and 2 and returns 2.
int CTDisabledTabs::FindNextEnabledPage(int nStart, BOOL bForward) const {
    const int count = GetItemCount();
    if (bForward) {
        for (int i = std::max(0, nStart); i < count; ++i)
            if (IsPageEnabled(i)) return i;
        for (int i = 0; i < nStart && i < count; ++i)
            if (IsPageEnabled(i)) return i;
    } else {
        for (int i = std::min(nStart, count - 1); i >= 0; --i)
            if (IsPageEnabled(i)) return i;
        for (int i = count - 1; i > nStart; --i)
            if (IsPageEnabled(i)) return i;
    }
    return -1;
}

BOOL CTDisabledTabs::EnablePage(int nPage, BOOL bEnable) {
    if (nPage < 0 || nPage >= GetItemCount()) return FALSE;
    int position = -1;
    const bool enabled = IsPageEnabled(nPage, &position);
    if (enabled == bool(bEnable)) return TRUE;
    if (bEnable) {
        m_disabled.erase(m_disabled.begin() + position);
    } else {
        // The current tab hands the selection on before it is disabled. It is not in the list yet,
        // so the search can come round to it again: next == nPage means that no other tab is
        // enabled, and the request is refused.
        if (nPage == GetCurSel()) {
            const int start = nPage + 1 >= GetItemCount() ? 0 : nPage + 1;
            const int next = FindNextEnabledPage(start, TRUE);
            if (next == -1 || next == nPage) return FALSE;
            SelectTab(next);
        }
        m_disabled.push_back(DWORD(nPage));
    }
    update(GetItemRect(nPage));
    return TRUE;
}

void CTDisabledTabs::SelectTab(int nTab) {
    if (nTab < 0 || nTab >= GetItemCount() || !QueryLeave()) return;
    // TCM_SETCURSEL sends no notification of its own, so the change is announced separately.
    WindowProc(TCM_SETCURSEL, WPARAM(nTab), 0);
    Notify(TCN_SELCHANGE); // as a click would
}

// Calls DefWindowProc because WindowProc would send the message straight back here.
LRESULT CTDisabledTabs::OnSetCurselEnabled(int nTab) { return DefWindowProc(TCM_SETCURSEL, WPARAM(nTab), 0); }

LRESULT CTDisabledTabs::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == TCM_SETCURSEL) {
        const int requested = int(wParam);
        if (requested >= 0 && requested < GetItemCount() && !IsPageEnabled(requested)) {
            const int c = GetCurSel();
            const int d = requested - c;
            // Only a step to a neighbour or a wrap between first and last moves on.
            if (!(std::abs(d) == 1 || std::abs(d) == requested || std::abs(d) == c)) return -1;
            // A wrap has the opposite sign to its direction. With five tabs, going from 4 to 0
            // gives d = -4 and counts as forward; from 0 to 4 gives d = 4 and counts as backward.
            const bool forward = d == 1 || d < -1;
            const int found = FindNextEnabledPage(requested, forward);
            if (found == -1) return -1;
            // This second pass ends the recursion: the tab found is enabled, so it goes to
            // OnSetCurselEnabled.
            WindowProc(TCM_SETCURSEL, WPARAM(found), 0);
            return 0;
        }
        return OnSetCurselEnabled(requested);
    }
    if (msg == WM_KEYDOWN) {
        // The keys pick the plain neighbour, wrapping at the ends, and leave disabled tabs to the
        // TCM_SETCURSEL branch. With tab 1 of three disabled, Right on tab 0 asks for 1 and lands
        // on 2.
        const int vk = int(wParam), c = GetCurSel(), count = GetItemCount();
        if (count > 0 && (vk == VK_RIGHT || vk == VK_DOWN)) {
            SelectTab(c + 1 >= count ? 0 : c + 1);
            return 0;
        }
        if (count > 0 && (vk == VK_LEFT || vk == VK_UP)) {
            SelectTab(c - 1 < 0 ? count - 1 : c - 1);
            return 0;
        }
    }
    return DefWindowProc(msg, wParam, lParam);
}

void CTDisabledTabs::Step(bool forward) { WindowProc(WM_KEYDOWN, WPARAM(forward ? VK_RIGHT : VK_LEFT), 0); }

// Answers TCN_SELCHANGING, where TRUE blocks the change. The notification does not name the new
// tab, so it is taken from the mouse position of the last message. The page is asked whether it
// may be left only if the tab under the pointer is enabled.
BOOL CTDisabledTabs::RefuseSelChanging() {
    const int hit = HitTest(LastMessagePos());
    if (hit < 0) return TRUE;
    return (IsPageEnabled(hit) && QueryLeave()) ? FALSE : TRUE;
}

// Adds the named bitmap to the image list and returns its index there, or -1 on failure. A mask
// that is named but not found is a failure too.
int CTDisabledTabs::SetPageBitmap(int nPage, const QString& bitmap, const QString& mask) {
    if (nPage < 0 || nPage >= GetItemCount() || !GetImageList()) return -1;
    QImage image, maskImage;
    if (!FindBitmap(bitmap, &image)) return -1;
    if (!mask.isEmpty() && !FindBitmap(mask, &maskImage)) return -1;
    // A mask of another size is passed over and the image is used unchanged. Otherwise the image
    // is converted first, because a format without an alpha channel could not store transparent
    // pixels.
    if (!maskImage.isNull() && maskImage.size() == image.size()) {
        // White mask pixels are transparent.
        image = image.convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (maskImage.pixelColor(x, y).lightness() > 127) image.setPixelColor(x, y, Qt::transparent);
    }
    const int index = GetImageList()->Add(image);
    return SetItemImage(nPage, index) ? index : -1;
}

int CTDisabledTabs::SetPageIcon(int nPage, const QImage& icon) {
    if (nPage < 0 || nPage >= GetItemCount() || !GetImageList() || icon.isNull()) return -1;
    const int index = GetImageList()->Add(icon);
    return SetItemImage(nPage, index) ? index : -1;
}

BOOL CTDisabledTabs::Attach(QWidget* pTab) {
    auto* other = dynamic_cast<WinTabCtrl*>(pTab);
    if (!other) return FALSE;
    // The items are taken over before the subclassing, while the other control is still in its
    // place.
    TakeItemsFrom(*other);
    if (!SubclassWindow(this, other)) return FALSE;
    SetStyle(this, GetStyle(this) | TCS_OWNERDRAWFIXED);
    return TRUE;
}

void CTDisabledTabs::DrawItem(QPainter& p, int index, const QRect& rect, bool selected) {
    if (index < 0 || index >= GetItemCount()) return;
    const QString text = GetItemText(index).left(254);
    const bool enabled = IsPageEnabled(index);
    p.fillRect(rect, ToQColor(GetSysColor(COLOR_MENU)));
    QRect r = rect;
    if (selected) r.setLeft(r.left() + 7);
    else {
        r.setLeft(r.left() + 4);
        r.setTop(r.top() + 2);
    }
    const int image = GetItemImage(index);
    // A tab without a valid image shows its text only; otherwise the text starts 2 pixels to the
    // right of the image.
    if (image >= 0 && GetImageList() && size_t(image) < GetImageList()->images.size()) {
        QImage img = GetImageList()->images[size_t(image)];
        const QPoint at(r.left(), r.top() + (selected ? 3 : 0));
        if (enabled) {
            p.drawImage(at, img);
        } else {
            QIcon icon(QPixmap::fromImage(img));
            p.drawPixmap(at, icon.pixmap(img.size(), QIcon::Disabled));
        }
        r.setLeft(r.left() + img.width() + 2);
    }
    const int flags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextShowMnemonic;
    if (enabled) {
        p.setPen(ToQColor(GetSysColor(COLOR_BTNTEXT)));
        p.drawText(r, flags, text);
    } else {
        // The embossed look depends on the order: the highlight copy goes down first, one pixel
        // lower and to the right, and the grey text is drawn over it.
        p.setPen(ToQColor(GetSysColor(COLOR_3DHILIGHT)));
        p.drawText(r.translated(1, 1), flags, text);
        p.setPen(ToQColor(GetSysColor(COLOR_GRAYTEXT)));
        p.drawText(r, flags, text);
    }
}

// ---- CTTabCtrlPropertySheet

CTTabCtrlPropertySheet::CTTabCtrlPropertySheet(const QString&, QWidget*, int iSelectPage)
    : CTDisabledTabs(nullptr), m_nActive(iSelectPage) {}

CTTabCtrlPropertySheet::~CTTabCtrlPropertySheet() {
    // The pages are never destroyed by the sheet; they leave the dialog with it.
    for (CTTabCtrlPropertyPage* page : m_pages) {
        if (!page) continue;
        // The page must not keep a pointer to this control. It is also taken out of the dialog,
        // because Qt would delete it together with its parent.
        page->SetTabCtrl(nullptr);
        if (page->parentWidget() == parentWidget()) page->setParent(nullptr);
    }
}

// m_pages and m_ids run in parallel, one entry per page at the same index. Add pages before
// SubclassDlgItem, which creates them and inserts their tabs.
void CTTabCtrlPropertySheet::AddPage(WORD nIDTemplate, CTTabCtrlPropertyPage* pPage) {
    m_pages.push_back(pPage);
    m_ids.push_back(nIDTemplate);
}

CTTabCtrlPropertyPage* CTTabCtrlPropertySheet::GetPage(int nPage) const {
    return (nPage >= 0 && nPage < GetPageCount()) ? m_pages[size_t(nPage)].data() : nullptr;
}

int CTTabCtrlPropertySheet::GetPageIndex(const CTTabCtrlPropertyPage* pPage) const {
    auto it = std::find_if(m_pages.begin(), m_pages.end(), [pPage](const auto& p) { return p.data() == pPage; });
    return it == m_pages.end() ? -1 : int(it - m_pages.begin());
}

BOOL CTTabCtrlPropertySheet::SubclassDlgItem(UINT nID, QWidget* pParent) {
    if (!win::SubclassDlgItem(this, int(nID), pParent)) return FALSE;
    SetStyle(this, GetStyle(this) | TCS_OWNERDRAWFIXED);
    const int captionH = style()->pixelMetric(QStyle::PM_TitleBarHeight);
    for (int i = 0; i < GetPageCount(); ++i) {
        CTTabCtrlPropertyPage* page = m_pages[size_t(i)];
        if (!page) continue;
        // The page becomes a child of the dialog and a sibling of the tab control, so it has to be
        // raised above it.
        page->Create(pParent, true);
        page->raise();
        InsertItem(i, DefGetWindowText(page).left(254));
        const QRect tab = geometry();
        // Rows are counted after the insertion, since the new tab may have started another row.
        // For a 300 by 200 control at (10, 10), a caption height of 20 and one row, the page
        // starts at (18, 38) and measures 284 by 164, which leaves 8 pixels at the sides and the
        // bottom.
        const int rows = GetRowCount();
        page->setGeometry(tab.left() + 8, tab.top() + captionH * rows + 8, tab.width() - 16,
                          tab.height() - 16 - captionH * rows);
        setFocus();
        page->setEnabled(false);
        page->hide();
        // The page learns its sheet and index before OnInitDialog, so that its initialisation can
        // already rely on them.
        page->SetTabCtrl(this);
        page->SetTabIndex(i);
        page->OnInitDialog(); // now in the tab control: sets up its bitmap buttons
    }
    SetStyle(this, GetStyle(this) | WS_TABSTOP);
    setFocusPolicy(Qt::StrongFocus);
    if (m_nActive == -1) m_nActive = 0;
    // The index equals m_nActive here, so SetActivePage hides all pages and shows this one without
    // asking any page whether it may be left.
    SetActivePage(m_nActive);
    if (CTTabCtrlPropertyPage* page = GetActivePage()) page->setFocus();
    return TRUE;
}

// The page object is hidden but not deleted. The tab and both lists lose the same index, so the
// pages after it move down by one.
void CTTabCtrlPropertySheet::RemovePage(int nPage) {
    CTTabCtrlPropertyPage* page = GetPage(nPage);
    if (!page) return;
    page->hide();
    page->setEnabled(false);
    DeleteItem(nPage);
    m_pages.erase(m_pages.begin() + nPage);
    m_ids.erase(m_ids.begin() + nPage);
}

// Returns FALSE and keeps the old page if the new tab is disabled or out of range, or if the old
// page refuses in OnQueryLeavePage or OnKillActive. A negative index is caught by IsPageEnabled.
BOOL CTTabCtrlPropertySheet::SetActivePage(int nPage) {
    if (!parentWidget()) { // not attached yet
        m_nActive = nPage;
        return TRUE;
    }
    if (!IsPageEnabled(nPage) || nPage >= GetPageCount()) return FALSE;
    CTTabCtrlPropertyPage* active = GetActivePage();
    if (nPage != m_nActive && active) {
        if (!active->OnQueryLeavePage()) return FALSE;
        if (!active->OnKillActive()) {
            // By now OnQueryLeavePage has marked the page inactive, and the control may already
            // show the new tab. SelectTab leads back here with the old index, which shows and
            // activates the old page again.
            SelectTab(m_nActive);
            return FALSE;
        }
        active->setEnabled(false);
        active->hide();
    } else {
        HideAllPages();
    }
    // Goes past WindowProc on purpose: that would call OnSetCurselEnabled, which calls this method
    // again without end.
    DefWindowProc(TCM_SETCURSEL, WPARAM(nPage), 0);
    CTTabCtrlPropertyPage* page = m_pages[size_t(nPage)];
    if (!page) return FALSE;
    page->setEnabled(true);
    page->show();
    page->OnActivatePage();
    setFocus();
    m_nActive = nPage;
    return TRUE;
}

BOOL CTTabCtrlPropertySheet::HideAllPages() {
    if (m_pages.empty()) return FALSE;
    for (CTTabCtrlPropertyPage* page : m_pages) {
        if (!page) continue;
        page->hide();
        page->setEnabled(false);
    }
    return TRUE;
}

void CTTabCtrlPropertySheet::SetSingleLine(BOOL bSingle) {
    const DWORD style = GetStyle(this);
    SetStyle(this, bSingle ? (style & ~DWORD(TCS_MULTILINE)) : (style | TCS_MULTILINE));
}

// Puts the active page's answer behind the checks in SelectTab and RefuseSelChanging. With no
// active page there is nothing to ask, and the tab may be left.
BOOL CTTabCtrlPropertySheet::QueryLeave() {
    CTTabCtrlPropertyPage* active = GetActivePage();
    return active ? BOOL(active->OnQueryLeavePage() != 0) : TRUE;
}

// Makes a TCM_SETCURSEL for an enabled tab swap the pages as well as move the selection. The
// result is 1 even if SetActivePage refuses.
LRESULT CTTabCtrlPropertySheet::OnSetCurselEnabled(int nTab) {
    SetActivePage(nTab);
    return 1;
}

// Called with the answer already stored in the result, so code placed here could still change it.
void CTTabCtrlPropertySheet::OnTabSelChanging(UINT, LRESULT*) {}

bool CTTabCtrlPropertySheet::OnReflectNotify(UINT code, LRESULT* pResult) {
    if (code == TCN_SELCHANGING) {
        *pResult = RefuseSelChanging();
        OnTabSelChanging(code, pResult);
        return true;
    }
    if (code == TCN_SELCHANGE) {
        // The control has already moved its selection at this point; this brings the visible page
        // into line with it.
        SetActivePage(GetCurSel());
        return true;
    }
    return false;
}

BOOL CTTabCtrlPropertySheet::PreTranslateMessage(MSG* pMsg) {
    if (pMsg->message == WM_SYSKEYDOWN && UINT(pMsg->wParam) > 32) {
        const QString mnemonic = QStringLiteral("&") + QChar(char16_t(pMsg->wParam & 0xFF));
        // The first matching tab decides. If its page cannot be activated, FALSE is returned and
        // the key is not taken as handled.
        for (int i = 0; i < GetItemCount(); ++i)
            if (GetItemText(i).left(254).contains(mnemonic, Qt::CaseSensitive)) return SetActivePage(i);
    }
    return FALSE;
}

// ---- CTSheetTabCtrl

BOOL CTDisabledTabs::AttachToSheet(WinPropertySheet* pSheet) {
    if (!pSheet || !pSheet->GetTabControl()) return FALSE;
    if (!pSheet->AttachTabControl(this)) return FALSE;
    SetStyle(this, GetStyle(this) | TCS_OWNERDRAWFIXED);
    return TRUE;
}

// -1 stands for the active page. Outside a sheet, or for a page that was never created, there is
// nothing to ask and leaving is allowed.
BOOL CTSheetTabCtrl::CanLeavePage(int nPage) {
    auto* sheet = dynamic_cast<WinPropertySheet*>(parentWidget());
    if (!sheet) return TRUE;
    WinPropertyPage* page = nPage == -1 ? sheet->GetActivePage() : sheet->GetPage(nPage);
    if (!page || !page->IsCreated()) return TRUE;
    return page->OnKillActive(); // PSN_KILLACTIVE answered 0: it may be left
}

bool CTSheetTabCtrl::OnReflectNotify(UINT code, LRESULT* pResult) {
    if (code == TCN_SELCHANGING) {
        *pResult = RefuseSelChanging();
        return true;
    }
    return false;
}

// ---- CTTabCtrlPropertyPage

CTTabCtrlPropertyPage::CTTabCtrlPropertyPage(const DialogTemplate* tmpl, const QString& caption)
    : WinPropertyPage(tmpl, caption) {}

BOOL CTTabCtrlPropertyPage::OnInitDialog() {
    const BOOL result = WinDialog::OnInitDialog();
    if (IsInTabCtrl()) m_parent.LoadBitmapButtons(this);
    return result;
}

BOOL CTTabCtrlPropertyPage::OnLeavePage(CTTabCtrlPropertySheet*) { return TRUE; }

LRESULT CTTabCtrlPropertyPage::OnActivatePage() {
    OnSetActive();
    // PreTranslateMessage handles keys only while this flag is set; OnQueryLeavePage clears it.
    m_bActive = TRUE;
    return 1;
}

LRESULT CTTabCtrlPropertyPage::OnQueryLeavePage() {
    m_bActive = FALSE;
    return OnLeavePage(m_pTabCtrl);
}

// Offers activation and the leave question as messages too. Other messages get 0 and are not
// passed on to a base class.
LRESULT CTTabCtrlPropertyPage::WindowProc(UINT msg, WPARAM, LPARAM) {
    if (msg == WM_USER + 1) return OnActivatePage();
    if (msg == WM_USER + 2) return OnQueryLeavePage();
    return 0;
}

void CTTabCtrlPropertyPage::SetTitle(const QString& title) {
    if (m_pTabCtrl && IsInTabCtrl()) m_pTabCtrl->SetItemText(m_nTabIndex, title);
}

void CTTabCtrlPropertyPage::EnableSheetTabs(BOOL bEnable) {
    if (m_pTabCtrl) m_pTabCtrl->setEnabled(bEnable);
}

// OK and Cancel belong to the dialog around the tab control, and that dialog is the page's parent.
void CTTabCtrlPropertyPage::DisableSheetButtons(BOOL bDisable) {
    if (m_pTabCtrl) m_pTabCtrl->setEnabled(!bDisable);
    if (QWidget* parent = parentWidget())
        for (int id : {IDOK, IDCANCEL})
            if (QWidget* b = win::GetDlgItem(parent, id)) b->setEnabled(!bDisable);
}

BOOL CTTabCtrlPropertyPage::PreTranslateMessage(MSG* pMsg) {
    // Several pages share one dialog, so those not shown must leave the key alone.
    if (!m_bActive) return FALSE;
    if (pMsg->message == WM_SYSKEYDOWN && UINT(pMsg->wParam) >= 33 && m_pTabCtrl) {
        const QString mnemonic = QStringLiteral("&") + QChar(char16_t(pMsg->wParam & 0xFF));
        for (int i = 0; i < m_pTabCtrl->GetItemCount(); ++i) {
            if (m_pTabCtrl->GetItemText(i).left(254).contains(mnemonic, Qt::CaseSensitive)) {
                // Sent as a message so that the rules for disabled tabs apply. The key counts as
                // handled whatever the outcome.
                m_pTabCtrl->WindowProc(TCM_SETCURSEL, WPARAM(i), 0);
                return TRUE;
            }
        }
    }
    return FALSE;
}
