// The spin partner of the house edits.
#include "classlib/ui/editchars.h"
#include "classlib/ui/tedit.h"

#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPolygon>

#include <cstdlib>

using namespace win;

namespace {

// Cursor 149: a two-headed arrow along the control's axis with a bar across.
QPixmap DragCursorImage(bool horizontal) {
    // The arrow is drawn upright once. For the horizontal case the painter is turned a quarter
    // about (16, 16), the same point DragCursor uses as hot spot, so both forms point at the same
    // pixel.
    QPixmap pm(32, 32);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing, false);
    if (horizontal) {
        p.translate(16, 16);
        p.rotate(90);
        p.translate(-16, -16);
    }
    const QPolygon up({QPoint(16, 3), QPoint(22, 10), QPoint(10, 10)});
    const QPolygon down({QPoint(16, 29), QPoint(22, 22), QPoint(10, 22)});
    p.setPen(Qt::white);
    p.setBrush(Qt::black);
    p.drawPolygon(up);
    p.drawPolygon(down);
    p.fillRect(QRect(15, 10, 3, 12), Qt::black);
    p.fillRect(QRect(8, 15, 17, 3), Qt::black);
    return pm;
}

bool IsEditClass(const QWidget* w) {
    return w && GetWinClassName(w).compare(QLatin1String("Edit"), Qt::CaseInsensitive) == 0;
}

} // namespace

QCursor CTSpinButtonCtrl::DragCursor(bool horizontal) { return QCursor(DragCursorImage(horizontal), 16, 16); }

CTSpinButtonCtrl::CTSpinButtonCtrl(Kind kind, QWidget* parent) : WinUpDown(parent), m_kind(kind) {
    // Without tracking, Qt sends move events only while a button is down, and mouseMoveEvent could
    // not change the cursor over the dividing line.
    if (kind == Kind::DragStepping) setMouseTracking(true);
}

// Attaches to the dialog's control and settles the partner by kind. The range and the zero
// position are set only when a partner or previous sibling was found, because VScroll treats
// positions as offsets from 0 in either direction.
BOOL CTSpinButtonCtrl::SubclassDlgItem(UINT nID, QWidget* pParent) {
    if (!win::SubclassDlgItem(this, int(nID), pParent)) return FALSE;
    QWidget* prev = GetPrevSibling(this);
    switch (m_kind) {
    case Kind::PreviousEdit:
        if (IsEditClass(prev)) {
            m_hBuddy = prev;
            SetRange(-32767, 32767);
            SetPos(0);
        }
        break;
    case Kind::UpDownBuddy: {
        QWidget* partner = GetBuddy();
        if (!partner && IsEditClass(prev)) partner = prev;
        m_hBuddy = partner;
        if (partner) {
            SetRange(-32767, 32767);
            SetPos(0);
        }
        break;
    }
    case Kind::DragStepping:
        m_bHorizontal = (GetStyle(this) & UDS_HORZ) != 0;
        if (prev) {
            SetRange(-32767, 32767);
            SetPos(0);
        }
        m_hBuddy = GetBuddy();
        break;
    }
    return TRUE;
}

// Turns positions into runs. The first SB_THUMBPOSITION opens a run and notes its direction, later
// ones are forwarded, and SB_ENDSCROLL puts position and m_nLastPos back to 0. Positions 1, 2, 3
// and an end therefore give three deltas of 1, and the next run counts from 0 again.
void CTSpinButtonCtrl::VScroll(UINT nSBCode, int nPos) {
    if (nSBCode == SB_THUMBPOSITION && m_nTracking == 0) {
        m_nTracking = 1;
        m_bDirectionUp = nPos >= 0;
        Forward(nPos);
    } else if (nSBCode == SB_ENDSCROLL && m_nTracking == 1) {
        m_nTracking = 0;
        m_nLastPos = 0;
        SetPos(0);
    } else if (nSBCode != SB_ENDSCROLL || m_kind != Kind::DragStepping) {
        Forward(nPos);
    }
}

// The difference to the previous notification goes to the buddy; the
// drag-stepping partner asks the control for it each time.
void CTSpinButtonCtrl::Forward(int nPos) {
    QWidget* buddy = m_kind == Kind::DragStepping ? GetBuddy() : m_hBuddy.data();
    if (!buddy && m_kind != Kind::DragStepping) return;
    const int delta = nPos - m_nLastPos;
    // A CTEdit is called directly; other buddies get the same two values as a message. The cast
    // through intptr_t keeps the sign of a negative delta in the wider WPARAM.
    if (auto* edit = dynamic_cast<CTEdit*>(buddy)) edit->OnSpin(delta, nPos);
    else if (buddy) win::SendMessage(buddy, WM_USER + 1, WPARAM(intptr_t(delta)), LPARAM(nPos));
    m_nLastPos = nPos;
}

int CTSpinButtonCtrl::SetPixelsPerStep(int nPixels) {
    const int old = m_nPixelsPerStep;
    // mouseMoveEvent divides by this value, so it must be at least 1.
    m_nPixelsPerStep = std::max(1, nPixels);
    return old;
}

bool CTSpinButtonCtrl::BuddyUsable() const {
    QWidget* buddy = GetBuddy();
    return buddy && buddy->isEnabled();
}

bool CTSpinButtonCtrl::OnDividingLine(const QPoint& p) const {
    // The line is a band three pixels wide: at height 30 the middle is 15, and y from 14 to 16
    // counts.
    return m_bHorizontal ? std::abs(p.x() - width() / 2) <= 1 : std::abs(p.y() - height() / 2) <= 1;
}

void CTSpinButtonCtrl::mousePressEvent(QMouseEvent* e) {
    if (m_kind != Kind::DragStepping) {
        WinUpDown::mousePressEvent(e);
        return;
    }
    const QPoint p = e->position().toPoint();
    if (e->button() == Qt::LeftButton && BuddyUsable() && OnDividingLine(p)) {
        setCursor(DragCursor(m_bHorizontal));
        // The grab keeps move and release events coming when the pointer leaves this small
        // control. The base class does not see the press, so no arrow steps.
        grabMouse();
        GetBuddy()->setFocus(Qt::MouseFocusReason);
        m_bDragging = true;
        m_dragOrigin = p;
        m_nDraggedSteps = 0;
        return;
    }
    // The arrows: the step leaves the buddy's selection as it was.
    auto* edit = qobject_cast<QLineEdit*>(GetBuddy());
    int start = 0, end = 0;
    if (edit) GetEditSel(edit, start, end);
    WinUpDown::mousePressEvent(e);
    if (edit) SetEditSel(edit, start, end);
}

void CTSpinButtonCtrl::mouseMoveEvent(QMouseEvent* e) {
    if (m_kind != Kind::DragStepping || !BuddyUsable()) {
        WinUpDown::mouseMoveEvent(e);
        return;
    }
    const QPoint p = e->position().toPoint();
    if (m_bDragging) {
        const int distance = m_bHorizontal ? p.x() - m_dragOrigin.x() : p.y() - m_dragOrigin.y();
        // Steps are counted from the drag's origin and not from the last move, so leftover pixels
        // are not lost. With 4 pixels per step, a distance of 10 gives 2 steps; if 1 was already
        // sent, d is 1 and VScroll gets -1. The SB_ENDSCROLL closes each change as its own run, so
        // the next value is again a plain difference.
        const int steps = distance / m_nPixelsPerStep;
        const int d = steps - m_nDraggedSteps;
        if (d != 0) {
            // Down or right steps down.
            VScroll(SB_THUMBPOSITION, -d);
            VScroll(SB_ENDSCROLL, 0);
            m_nDraggedSteps += d;
        }
        return;
    }
    if (OnDividingLine(p)) setCursor(DragCursor(m_bHorizontal));
    else unsetCursor();
    WinUpDown::mouseMoveEvent(e);
}

void CTSpinButtonCtrl::mouseReleaseEvent(QMouseEvent* e) {
    if (m_kind != Kind::DragStepping) {
        WinUpDown::mouseReleaseEvent(e);
        return;
    }
    if (m_bDragging) {
        // Releasing another button during a drag does not end it.
        if (e->button() != Qt::LeftButton) return;
        releaseMouse();
        m_bDragging = false;
        unsetCursor();
        return;
    }
    auto* edit = qobject_cast<QLineEdit*>(GetBuddy());
    int start = 0, end = 0;
    if (edit) GetEditSel(edit, start, end);
    WinUpDown::mouseReleaseEvent(e);
    if (edit) SetEditSel(edit, start, end);
}
