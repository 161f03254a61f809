/*
 * Two self-painted widgets that behave like the Windows up-down and tab controls, driven by mouse,
 * keys or window messages. In the up-down control, clicks, timer ticks and the buddy's arrow keys
 * all end in Step, which moves the position, writes it to the buddy and calls the notify handler.
 * In the tab control, user input ends in UserSelect, which asks before it changes the selection
 * and reports afterwards, while TCM_SETCURSEL changes it silently. Tab drawing, hit testing and
 * scrolling all rest on GetItemRect and the first shown tab, first_. Style bits are read through
 * GetStyle on use, so the widget must be marked with its style before it can act on it.
 */
#include "classlib/ui/winctrls.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>

#include <cstdlib>

namespace win {

// ---- WinUpDown

namespace {
constexpr int kInitialDelayMs = 500;
constexpr int kRepeatDelayMs = 50;
} // namespace

WinUpDown::WinUpDown(QWidget* parent) : QWidget(parent) {
    // A click on the arrows leaves the keyboard focus where it is, for example in the buddy.
    setFocusPolicy(Qt::NoFocus);
    repeat_.setSingleShot(false);
    QObject::connect(&repeat_, &QTimer::timeout, this, [this] { OnRepeat(); });
}

WinUpDown::~WinUpDown() {
    if (buddy_) buddy_->removeEventFilter(this);
}

// The range may run backwards: with min_ 100 and max_ 0, the values 0 to 100 are in bounds and
// "up" counts down. The methods below therefore compare min_ and max_ before they use them.
bool WinUpDown::InBounds(int v) const { return max_ > min_ ? (v >= min_ && v <= max_) : (v >= max_ && v <= min_); }

void WinUpDown::SetRange(int lower, int upper) {
    // Limits are cut to 16 bits, the width the range messages carry: 40000 would be stored as
    // -25536.
    min_ = int16_t(lower);
    max_ = int16_t(upper);
}

void WinUpDown::GetRange(int& lower, int& upper) const {
    lower = min_;
    upper = max_;
}

int WinUpDown::SetPos(int pos) {
    int v = int16_t(pos);
    // Clamps to the nearer end: 150 becomes 100 in the range 0 to 100, and also in the reversed
    // range 100 to 0, where min_ is the larger end.
    if (!InBounds(v)) v = (max_ > min_) ? (v < min_ ? min_ : max_) : (v < max_ ? max_ : min_);
    const int old = cur_;
    cur_ = v;
    SetBuddyInt();
    return old;
}

// The low word is the position and bit 16 reports a failed read of the buddy. With position 7 and
// the text "abc" the result is 0x10007; the last good position is kept.
LRESULT WinUpDown::GetPos() {
    bool ok = true;
    if ((GetStyle(this) & UDS_SETBUDDYINT) && buddy_) ok = GetBuddyInt();
    return LRESULT(uint16_t(cur_)) | (ok ? 0 : (LRESULT(1) << 16));
}

// Returns the previous buddy; null only detaches. The filter leaves the old buddy first, so its
// arrow keys no longer step this control.
QWidget* WinUpDown::SetBuddy(QWidget* buddy) {
    QWidget* old = buddy_;
    if (old) old->removeEventFilter(this);
    buddy_ = buddy;
    if (buddy_) {
        buddy_->installEventFilter(this);
        PlaceAtBuddy();
    }
    return old;
}

// Takes over range, position and buddy from a control about to be replaced. PlaceAtBuddy is not
// called, because the replacement gets its geometry from the old control and the buddy has already
// been narrowed.
void WinUpDown::TakeStateFrom(const WinUpDown& other) {
    min_ = other.min_;
    max_ = other.max_;
    cur_ = other.cur_;
    if (other.buddy_) {
        buddy_ = other.buddy_;
        buddy_->installEventFilter(this);
    }
}

// Cuts a strip off the buddy and puts the control there. Both must have the same parent, because
// their geometries are compared and set in the parent's coordinates. A buddy at x 10, 60 wide,
// with a 16 wide control on the right ends up at 10 to 53, and the control at 54 to 69.
void WinUpDown::PlaceAtBuddy() {
    const DWORD style = GetStyle(this);
    if (!buddy_ || !(style & (UDS_ALIGNRIGHT | UDS_ALIGNLEFT)) || buddy_->parentWidget() != parentWidget()) return;
    QRect b = buddy_->geometry();
    // Already beside this buddy (a new buddy in the old one's place, a second
    // binding): the buddy is not narrowed again.
    const QRect at = geometry();
    const bool beside = (style & UDS_ALIGNLEFT) ? at.right() + 1 == b.left() : at.left() == b.right() + 1;
    if (beside && at.top() == b.top() && at.height() == b.height()) return;
    // A control that has no width yet, or is as wide as the buddy or wider, gets 16 pixels, so it
    // does not cover the whole buddy.
    const int w = width() > 0 && width() < b.width() ? width() : 16;
    QRect mine;
    if (style & UDS_ALIGNLEFT) {
        mine = QRect(b.left(), b.top(), w, b.height());
        b.setLeft(b.left() + w);
    } else {
        b.setRight(b.right() - w);
        mine = QRect(b.right() + 1, b.top(), w, b.height());
    }
    buddy_->setGeometry(b);
    setGeometry(mine);
}

bool WinUpDown::GetBuddyInt() {
    if (!((GetStyle(this) & UDS_SETBUDDYINT) && buddy_)) return false;
    const QByteArray text = GetWindowText(buddy_).toLatin1();
    char* end = nullptr;
    long v = std::strtol(text.constData(), &end, 10);
    // The whole text must be a number within the range: "12x" is refused and cur_ stays as it was.
    // An empty text reads as 0 and counts if 0 is in range.
    if (*end || !InBounds(int(v))) return false;
    cur_ = int(v);
    return true;
}

void WinUpDown::SetBuddyInt() {
    if (!((GetStyle(this) & UDS_SETBUDDYINT) && buddy_)) return;
    SetWindowText(buddy_, QString::number(cur_));
}

// Moves one unit towards max_ for direction 1 and towards min_ for -1, whichever of the two is
// larger.
void WinUpDown::Step(int direction) {
    if (!isEnabled()) return;
    // A number typed into the buddy since the last step becomes the starting point; if it cannot
    // be read, the step starts from cur_.
    GetBuddyInt();
    int delta = direction * (max_ < min_ ? -1 : 1);
    if (!InBounds(cur_ + delta)) {
        if (GetStyle(this) & UDS_WRAP) {
            // Lands on the opposite end. In 0 to 10 at 10 going up, delta is 1 and gets 1 * 1 * (0
            // - 10) - 1 = -11 added, so -10 leads to 0. At 0 going down, -1 + 11 = 10 leads to 10.
            delta += (delta < 0 ? -1 : 1) * (max_ < min_ ? -1 : 1) * (min_ - max_) + (delta < 0 ? 1 : -1);
        } else if ((max_ > min_ && cur_ + delta > max_) || (max_ < min_ && cur_ + delta < max_)) {
            delta = max_ - cur_;
        } else {
            delta = min_ - cur_;
        }
    }
    cur_ += delta;
    if (delta != 0) SetBuddyInt();
    // The handler is called even when the position stands at an end and nothing moved.
    VScroll(SB_THUMBPOSITION, cur_);
}

void WinUpDown::EndScroll() { VScroll(SB_ENDSCROLL, cur_); }

void WinUpDown::VScroll(UINT nSBCode, int nPos) {
    if (notify_) notify_(this, nSBCode, nPos);
}

LRESULT WinUpDown::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    // The high word holds the lower limit and the low word the upper one, so 0 to 100 arrives as
    // 100. UDM_GETRANGE packs its answer the same way.
    case UDM_SETRANGE: SetRange(int16_t(uint32_t(lParam) >> 16), int16_t(lParam & 0xFFFF)); return 0;
    case UDM_GETRANGE: return LRESULT((uint32_t(uint16_t(min_)) << 16) | uint16_t(max_));
    case UDM_SETPOS: return SetPos(int16_t(lParam & 0xFFFF));
    case UDM_GETPOS: return GetPos();
    default: (void)wParam; return 0;
    }
}

void WinUpDown::OnRepeat() {
    // The first tick comes after the long initial delay; from then on the timer runs at the short
    // one.
    repeat_.setInterval(kRepeatDelayMs);
    if (pressed_) Step(pressed_);
}

void WinUpDown::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton || !isEnabled()) return;
    const bool horz = GetStyle(this) & UDS_HORZ;
    const QPoint p = e->position().toPoint();
    // The right half counts up in a horizontal control, the upper half in a vertical one.
    // paintEvent splits the area at the same middle, so keep the two in step.
    pressed_ = horz ? (p.x() >= width() / 2 ? 1 : -1) : (p.y() < height() / 2 ? 1 : -1);
    update();
    Step(pressed_);
    // Passing the delay again matters, because OnRepeat left the timer at the short interval after
    // an earlier press.
    repeat_.start(kInitialDelayMs);
}

void WinUpDown::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton || !pressed_) return;
    repeat_.stop();
    pressed_ = 0;
    update();
    // Closes the series of position reports that the press began, so a handler can tell a finished
    // scroll from a running one.
    EndScroll();
}

bool WinUpDown::eventFilter(QObject* watched, QEvent* event) {
    if (watched == buddy_ && (GetStyle(this) & UDS_ARROWKEYS) && isEnabled()) {
        if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
            auto* k = static_cast<QKeyEvent*>(event);
            // Up and Down are taken from the buddy and do not reach it. While a key is held, the
            // releases made by auto-repeat are skipped, so the end of the scroll is reported once,
            // at the real release.
            if (k->key() == Qt::Key_Up || k->key() == Qt::Key_Down) {
                if (event->type() == QEvent::KeyPress) Step(k->key() == Qt::Key_Up ? 1 : -1);
                else if (!k->isAutoRepeat()) EndScroll();
                return true;
            }
        }
    }
    if (watched == buddy_ && event->type() == QEvent::Move && buddy_) {
        // nothing: the control keeps its place once set
    }
    return QWidget::eventFilter(watched, event);
}

void WinUpDown::changeEvent(QEvent* e) {
    if (e->type() == QEvent::EnabledChange) update();
    QWidget::changeEvent(e);
}

void WinUpDown::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const bool horz = GetStyle(this) & UDS_HORZ;
    QStyleOptionButton opt;
    opt.initFrom(this);
    QRect first = horz ? QRect(0, 0, width() / 2, height()) : QRect(0, 0, width(), height() / 2);
    // The second half takes the odd pixel: a width of 17 is split into 8 and 9.
    QRect second = horz ? QRect(width() / 2, 0, width() - width() / 2, height())
                        : QRect(0, height() / 2, width(), height() - height() / 2);
    const QRect up = horz ? second : first;
    const QRect down = horz ? first : second;
    for (int i = 0; i < 2; ++i) {
        const QRect r = i == 0 ? up : down;
        const bool sunken = pressed_ == (i == 0 ? 1 : -1);
        opt.rect = r;
        opt.state = (isEnabled() ? QStyle::State_Enabled : QStyle::State_None) |
                    (sunken ? QStyle::State_Sunken : QStyle::State_Raised);
        style()->drawPrimitive(QStyle::PE_PanelButtonTool, &opt, &p, this);
        QStyleOption arrow = opt;
        arrow.rect = r.adjusted(2, 1, -2, -1);
        QStyle::PrimitiveElement pe = horz ? (i == 0 ? QStyle::PE_IndicatorArrowRight : QStyle::PE_IndicatorArrowLeft)
                                           : (i == 0 ? QStyle::PE_IndicatorArrowUp : QStyle::PE_IndicatorArrowDown);
        style()->drawPrimitive(pe, &arrow, &p, this);
    }
}

// ---- WinTabCtrl

WinTabCtrl::WinTabCtrl(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::StrongFocus);
    EnablePreTranslate();
}

// An index outside the list is moved to the nearest end, so the returned index may differ from the
// one asked for. No notification is sent, even when the first tab becomes the selected one.
int WinTabCtrl::InsertItem(int index, const QString& text, int image) {
    index = std::clamp(index, 0, GetItemCount());
    items_.insert(items_.begin() + index, Item{text, image});
    // Keeps the same tab selected: with A and B and B selected, inserting at 1 moves the selection
    // from 1 to 2.
    if (cur_ >= index && cur_ >= 0 && GetItemCount() > 1) ++cur_;
    if (cur_ < 0) cur_ = 0;
    update();
    return index;
}

BOOL WinTabCtrl::DeleteItem(int index) {
    if (index < 0 || index >= GetItemCount()) return FALSE;
    items_.erase(items_.begin() + index);
    // Deleting the selected tab leaves none selected; the caller has to choose a new one.
    if (cur_ == index) cur_ = -1;
    else if (cur_ > index) --cur_;
    update();
    return TRUE;
}

// The handler comes along with the tabs, so the owner goes on hearing of selection changes after
// the control is replaced.
void WinTabCtrl::TakeItemsFrom(const WinTabCtrl& other) {
    items_ = other.items_;
    cur_ = other.cur_;
    images_ = other.images_;
    notify_ = other.notify_;
    update();
}

// Returns the previous selection, or -1 for an index out of range. The handler is not asked or
// told.
int WinTabCtrl::SetCurSel(int index) { return int(WindowProc(TCM_SETCURSEL, WPARAM(index), 0)); }

QString WinTabCtrl::GetItemText(int index) const {
    return (index >= 0 && index < GetItemCount()) ? items_[size_t(index)].text : QString();
}

BOOL WinTabCtrl::SetItemText(int index, const QString& text) {
    if (index < 0 || index >= GetItemCount()) return FALSE;
    items_[size_t(index)].text = text;
    update();
    return TRUE;
}

int WinTabCtrl::GetItemImage(int index) const {
    return (index >= 0 && index < GetItemCount()) ? items_[size_t(index)].image : -1;
}

BOOL WinTabCtrl::SetItemImage(int index, int image) {
    if (index < 0 || index >= GetItemCount()) return FALSE;
    items_[size_t(index)].image = image;
    update();
    return TRUE;
}

// Positions are summed up from the first shown tab. With widths 50, 60 and 70 and first_ at 1, tab
// 1 starts at x 2, tab 2 at 62, and tab 0 is put at -10000, out of reach of drawing and clicks.
QRect WinTabCtrl::GetItemRect(int index) const {
    // Tabs before the first shown lie left of the control; the arrows cover the right end.
    const QFontMetrics fm(font());
    const int h = fm.height() + 8;
    int x = 2;
    for (int i = 0; i < GetItemCount(); ++i) {
        QString shown = items_[size_t(i)].text;
        // The mnemonic marker is not drawn, so it must not count in the width.
        shown.remove(QLatin1Char('&'));
        int w = fm.horizontalAdvance(shown) + 16;
        if (items_[size_t(i)].image >= 0 && images_) w += images_->Size().width() + 2;
        if (i == first_) x = 2;
        if (i == index) return QRect(i < first_ ? -10000 : x, 2, w, h);
        if (i >= first_) x += w;
    }
    // An index without a tab gives an empty width but the normal height, so the display area can
    // be worked out for a control without tabs.
    return QRect(2, 2, 0, h);
}

// Gives the area of both arrows, each a square, or an empty rectangle while all tabs fit. Once the
// strip is scrolled the arrows stay, because the user needs them to get back.
QRect WinTabCtrl::ScrollArrows() const {
    if (GetItemCount() == 0) return {};
    const QRect last = GetItemRect(GetItemCount() - 1);
    if (first_ == 0 && last.right() < width() - 2) return {};
    const int h = last.height() - 4;
    return QRect(width() - 2 * h - 2, 2, 2 * h, h);
}

int WinTabCtrl::LastShown() const {
    const QRect arrows = ScrollArrows();
    if (arrows.isEmpty()) return GetItemCount() - 1;
    // The first shown tab counts as shown even if it is wider than the strip.
    int last = first_;
    while (last + 1 < GetItemCount() && GetItemRect(last + 1).right() < arrows.left()) ++last;
    return last;
}

void WinTabCtrl::ScrollTo(int first) {
    first_ = std::clamp(first, 0, std::max(0, GetItemCount() - 1));
    update();
}

// Scrolls no further than needed. The loop ends at the latest when the tab itself is the first
// shown, so a tab too wide for the strip starts at its left edge.
void WinTabCtrl::ShowTab(int index) {
    if (index < 0 || index >= GetItemCount()) return;
    if (index < first_) ScrollTo(index);
    // Move on until the tab ends left of the arrows.
    while (first_ < index) {
        const QRect arrows = ScrollArrows();
        const int limit = arrows.isEmpty() ? width() - 2 : arrows.left();
        if (GetItemRect(index).right() < limit) break;
        ScrollTo(first_ + 1);
    }
}

void WinTabCtrl::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    if (first_ > 0 && ScrollArrows().isEmpty()) first_ = 0;
    // Scroll back as far as the tabs allow, keeping the selected one shown.
    while (first_ > 0) {
        // Tries one tab further back and undoes it if the last or the selected tab would no longer
        // fit. This fills the room that a wider control gains.
        --first_;
        const QRect arrows = ScrollArrows();
        const int limit = arrows.isEmpty() ? width() - 2 : arrows.left();
        if (GetItemRect(GetItemCount() - 1).right() >= limit || (cur_ >= 0 && GetItemRect(cur_).right() >= limit)) {
            ++first_;
            break;
        }
    }
    ShowTab(cur_);
}

// Wraps around, unlike the arrow keys: of three tabs, forward from 2 gives 0 and back from 0 gives
// 2.
void WinTabCtrl::Step(bool forward) {
    const int count = GetItemCount();
    if (count == 0) return;
    UserSelect(forward ? (cur_ + 1) % count : (cur_ - 1 + count) % count);
}

int WinTabCtrl::HitTest(const QPoint& pt) const {
    // The arrows are drawn over the tabs, so a point on them belongs to no tab.
    if (ScrollArrows().contains(pt)) return -1;
    const int last = LastShown();
    for (int i = first_; i <= last; ++i)
        if (GetItemRect(i).contains(pt)) return i;
    return -1;
}

QRect WinTabCtrl::DisplayRect() const {
    QRect r = rect();
    AdjustRect(false, r);
    return r;
}

// With larger set, turns a display area into the control's rectangle, otherwise the reverse; the
// two adjustments cancel each other out.
void WinTabCtrl::AdjustRect(bool larger, QRect& r) const {
    const int top = GetItemRect(0).bottom() + 1;
    if (larger) r.adjust(-4, -(top + 2), 4, 4);
    else r.adjust(4, top + 2, -4, -4);
}

LRESULT WinTabCtrl::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) { return DefWindowProc(msg, wParam, lParam); }

// The default handling behind WindowProc. Calling it directly with TCM_SETCURSEL skips WindowProc
// and sends no notification.
LRESULT WinTabCtrl::DefWindowProc(UINT msg, WPARAM wParam, LPARAM) {
    switch (msg) {
    case TCM_SETCURSEL: {
        const int index = int(wParam);
        if (index < 0 || index >= GetItemCount()) return -1;
        const int old = cur_;
        cur_ = index;
        ShowTab(index);
        update();
        return old;
    }
    // Returns 0 for an arrow key, even at an end where the selection stays, and 1 for a key it
    // does not handle.
    case WM_KEYDOWN: {
        const int vk = int(wParam);
        int next = cur_;
        if (vk == VK_RIGHT || vk == VK_DOWN) next = cur_ + 1;
        else if (vk == VK_LEFT || vk == VK_UP) next = cur_ - 1;
        else return 1;
        if (next >= 0 && next < GetItemCount()) UserSelect(next);
        return 0;
    }
    default: return 0;
    }
}

// A nonzero answer to TCN_SELCHANGING stops the change. During that call cur_ is still the old
// tab; at TCN_SELCHANGE it is the new one.
void WinTabCtrl::UserSelect(int index) {
    if (index == cur_) return;
    if (Notify(TCN_SELCHANGING) != 0) return;
    DefWindowProc(TCM_SETCURSEL, WPARAM(index), 0);
    Notify(TCN_SELCHANGE);
}

bool WinTabCtrl::OnReflectNotify(UINT, LRESULT*) { return false; }

// The control itself is asked first through OnReflectNotify; the owner's handler hears only what
// the control leaves.
LRESULT WinTabCtrl::Notify(UINT code) {
    LRESULT result = 0;
    if (OnReflectNotify(code, &result)) return result;
    if (notify_) return notify_(this, code);
    return 0;
}

void WinTabCtrl::mousePressEvent(QMouseEvent* e) {
    lastPos_ = e->position().toPoint();
    if (e->button() != Qt::LeftButton) return;
    const QRect arrows = ScrollArrows();
    if (arrows.contains(lastPos_)) {
        // Left half: back one tab; right half: on one tab, while tabs follow the last shown.
        const bool back = lastPos_.x() < arrows.center().x();
        if (back) ScrollTo(first_ - 1);
        else if (LastShown() < GetItemCount() - 1) ScrollTo(first_ + 1);
        return;
    }
    const int hit = HitTest(lastPos_);
    // The focus moves before the selection is asked for, so the field being edited has lost it by
    // the time the page is checked.
    if (focusPolicy() != Qt::NoFocus) setFocus(Qt::MouseFocusReason);
    if (hit >= 0) UserSelect(hit);
}

void WinTabCtrl::keyPressEvent(QKeyEvent* e) {
    const int vk = VirtualKeyFromQt(e->key());
    if (vk == VK_LEFT || vk == VK_RIGHT || vk == VK_UP || vk == VK_DOWN) {
        // Goes through WindowProc, so arrow keys take the same path as a key message sent from
        // outside.
        WindowProc(WM_KEYDOWN, WPARAM(vk), 0);
        return;
    }
    QWidget::keyPressEvent(e);
}

void WinTabCtrl::DrawItem(QPainter& painter, int index, const QRect& rect, bool) {
    style()->drawItemText(&painter, rect, Qt::AlignCenter | Qt::TextShowMnemonic, palette(), isEnabled(),
                          GetItemText(index), QPalette::ButtonText);
}

void WinTabCtrl::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const bool ownerDraw = GetStyle(this) & TCS_OWNERDRAWFIXED;
    const QRect arrows = ScrollArrows();
    const int last = LastShown();
    p.save();
    // Keeps a first tab that is wider than the strip from running under the arrows.
    if (!arrows.isEmpty()) p.setClipRect(QRect(0, 0, arrows.left(), height()));
    for (int i = first_; i <= last; ++i) {
        QStyleOptionTab tab;
        tab.initFrom(this);
        tab.rect = GetItemRect(i);
        tab.shape = QTabBar::RoundedNorth;
        const bool selected = i == cur_;
        if (selected) tab.state |= QStyle::State_Selected;
        tab.position = GetItemCount() == 1       ? QStyleOptionTab::OnlyOneTab
                       : i == 0                  ? QStyleOptionTab::Beginning
                       : i == GetItemCount() - 1 ? QStyleOptionTab::End
                                                 : QStyleOptionTab::Middle;
        style()->drawControl(QStyle::CE_TabBarTabShape, &tab, &p, this);
        QRect inner = tab.rect.adjusted(2, 2, -2, -1);
        if (ownerDraw) {
            DrawItem(p, i, inner, selected);
        } else {
            // A tab whose image number lies outside the list is drawn with its text alone.
            if (items_[size_t(i)].image >= 0 && images_ && size_t(items_[size_t(i)].image) < images_->images.size()) {
                const QImage& img = images_->images[size_t(items_[size_t(i)].image)];
                p.drawImage(inner.left() + 4, inner.top() + (inner.height() - img.height()) / 2, img);
                inner.setLeft(inner.left() + img.width() + 6);
            }
            DrawItem(p, i, inner, selected);
        }
        if (selected && hasFocus()) {
            QStyleOptionFocusRect f;
            f.initFrom(this);
            f.rect = tab.rect.adjusted(3, 3, -3, -3);
            style()->drawPrimitive(QStyle::PE_FrameFocusRect, &f, &p, this);
        }
    }
    p.restore();
    if (!arrows.isEmpty()) {
        // The scroll arrows of a strip whose tabs do not fit, as the up-down control draws them.
        const QRect halves[2] = {
            QRect(arrows.left(), arrows.top(), arrows.width() / 2, arrows.height()),
            QRect(arrows.left() + arrows.width() / 2, arrows.top(), arrows.width() / 2, arrows.height())};
        for (int i = 0; i < 2; ++i) {
            QStyleOption opt;
            opt.initFrom(this);
            opt.rect = halves[i];
            // An arrow is greyed when no tab is left on its side; mousePressEvent then scrolls no
            // further that way.
            const bool usable = i == 0 ? first_ > 0 : last < GetItemCount() - 1;
            opt.state = (isEnabled() && usable ? QStyle::State_Enabled : QStyle::State_None) | QStyle::State_Raised;
            style()->drawPrimitive(QStyle::PE_PanelButtonTool, &opt, &p, this);
            opt.rect = halves[i].adjusted(2, 1, -2, -1);
            style()->drawPrimitive(i == 0 ? QStyle::PE_IndicatorArrowLeft : QStyle::PE_IndicatorArrowRight, &opt, &p,
                                   this);
        }
    }
    // The display area, drawn last: some styles draw the selected tab deeper than the strip.
    const QRect pane = rect().adjusted(0, GetItemRect(0).bottom() + 1, -1, -1);
    p.fillRect(pane, palette().color(QPalette::Window).lighter(104));
    p.setPen(palette().color(QPalette::Mid));
    p.drawRect(pane);
}

} // namespace win
