#include "modem_icons.h"

#include <QPainter>
#include <QPixmap>
#include <QPolygon>

namespace rs232 {

namespace {

// A modem box with two lamps; the lamp colours and a sign tell the state.
QPixmap Modem(QColor left, QColor right, QColor sign, char mark) {
    QPixmap pm(32, 32);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0x30, 0x30, 0x30), 1.5));
    p.setBrush(QColor(0xd8, 0xd8, 0xd0));
    p.drawRoundedRect(QRectF(2, 12, 28, 14), 3, 3);
    p.setPen(Qt::NoPen);
    p.setBrush(left);
    p.drawEllipse(QPointF(9, 19), 2.5, 2.5);
    p.setBrush(right);
    p.drawEllipse(QPointF(16, 19), 2.5, 2.5);
    p.setPen(QPen(sign, 2.5, Qt::SolidLine, Qt::RoundCap));
    switch (mark) {
    case '>': // connecting: an arrow
        p.drawLine(QPointF(8, 6), QPointF(22, 6));
        p.drawLine(QPointF(18, 2), QPointF(22, 6));
        p.drawLine(QPointF(18, 10), QPointF(22, 6));
        break;
    case '=': // connected: a closed link
        p.drawLine(QPointF(6, 6), QPointF(26, 6));
        break;
    case '/': // hanging up: a broken link
        p.drawLine(QPointF(6, 6), QPointF(13, 6));
        p.drawLine(QPointF(19, 6), QPointF(26, 6));
        p.drawLine(QPointF(14, 9), QPointF(18, 3));
        break;
    default: break; // idle: no sign
    }
    return pm;
}

} // namespace

QIcon ModemIcon(int resource) {
    const QColor off(0x55, 0x55, 0x55), green(0x20, 0xb0, 0x20), yellow(0xf0, 0xc0, 0x00), red(0xd0, 0x20, 0x20);
    switch (resource) {
    case 144: return QIcon(Modem(yellow, off, QColor(0x20, 0x60, 0xd0), '>'));
    case 148: return QIcon(Modem(green, green, green, '='));
    case 150: return QIcon(Modem(red, off, red, '/'));
    case 145:
    default: return QIcon(Modem(off, off, off, ' '));
    }
}

const QIcon* LineIcon() {
    static const QIcon* icon = new QIcon(Modem(QColor(0x20, 0xb0, 0x20), QColor(0x55, 0x55, 0x55), Qt::black, ' '));
    return icon;
}

QCursor DragCursor149() {
    // A double arrow up and down with a bar in the middle, hot spot in its centre.
    QPixmap pm(32, 32);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::white, 3));
    const QPolygon up({QPoint(16, 2), QPoint(10, 10), QPoint(22, 10)});
    const QPolygon down({QPoint(16, 30), QPoint(10, 22), QPoint(22, 22)});
    for (const QPolygon& arrow : {up, down}) {
        p.setPen(QPen(Qt::white, 1));
        p.setBrush(Qt::black);
        p.drawPolygon(arrow);
    }
    p.setPen(QPen(Qt::black, 2));
    p.drawLine(QPoint(8, 16), QPoint(24, 16));
    return QCursor(pm, 16, 16);
}

} // namespace rs232
