/*
 * Shows a bitmap file inside a frame one pixel in from the widget's edges, or a crossed-out white
 * box while nothing is loaded. m_loaded steers painting and geometry, and loading or clearing
 * changes it together with m_dib and then requests a repaint.
 */
#include "selection/ui/dibstatic.h"

#include "selection/blocks.h"

#include <QFile>
#include <QPainter>

namespace wrex {

CDibStatic::CDibStatic(QWidget* parent) : QWidget(parent) {}

BOOL CDibStatic::LoadFile(const QString& path) {
    QFile file;
    // Read runs only if the file opened. A failure at either step also drops the previous bitmap.
    m_loaded = OpenBitmapFile(file, path) && m_dib.Read(&file);
    if (!m_loaded) m_dib.Free();
    else RealizePalette(FALSE);
    update();
    return m_loaded ? TRUE : FALSE;
}

void CDibStatic::Clear() {
    m_loaded = false;
    m_dib.Free();
    update();
}

BOOL CDibStatic::RealizePalette(BOOL) { return m_loaded ? FALSE : TRUE; }

BOOL CDibStatic::HasBitmap() const { return m_loaded; }

QRect CDibStatic::Frame() const { return rect().adjusted(1, 1, -1, -1); }

QRect CDibStatic::BitmapRect() const {
    if (!m_loaded) return {};
    const QSize s = m_dib.GetDimensions();
    const QRect f = Frame();
    // QRect::right() is left + width - 1, so the exclusive edge is computed instead: left 1 and
    // width 98 give 99, not 98.
    const sel::Rect r =
        sel::FitBitmap(s.width(), s.height(), {f.left(), f.top(), f.left() + f.width(), f.top() + f.height()});
    return QRect(r.left, r.top, r.Width(), r.Height());
}

void CDibStatic::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRect f = Frame();
    p.fillRect(f, Qt::white);
    if (m_loaded) {
        const QRect r = BitmapRect();
        m_dib.Draw(&p, r.topLeft(), r.size());
        return;
    }
    p.setPen(Qt::black);
    p.drawLine(f.topLeft(), f.bottomRight() + QPoint(1, 1));
    p.drawLine(QPoint(f.right() + 1, f.top()), QPoint(f.left(), f.bottom() + 1));
}

} // namespace wrex
