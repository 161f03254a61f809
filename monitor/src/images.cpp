// The tree's image list: ten 16-pixel images in place of the bitmap resource.
#include <QIcon>
#include <QPainter>
#include <QPixmap>

#include <map>

#include "dialog.h"

namespace tellview {

namespace {

// Paints one image from its number. The normal and selected numbers of a kind share a case and
// differ by sel.
QPixmap Draw(uint8_t n) {
    QPixmap pm(16, 16);
    // A new pixmap has undefined content, so it is cleared before anything is drawn.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing, false);
    // Selected images have the odd numbers below 8. The bound keeps out 9, the root, which is odd
    // but has no selected twin.
    const bool sel = n % 2 == 1 && n < 8;
    switch (n) {
    case IMG_SLOT:
    case IMG_SLOT_SEL: // a plug
        p.setPen(Qt::black);
        p.setBrush(sel ? QColor(255, 200, 0) : QColor(150, 150, 150));
        p.drawRect(3, 5, 9, 7);
        p.drawLine(5, 1, 5, 5);
        p.drawLine(10, 1, 10, 5);
        p.drawLine(7, 12, 7, 15);
        break;
    case IMG_DEVICE:
    case IMG_DEVICE_SEL: // a module
        p.setPen(Qt::black);
        p.setBrush(sel ? QColor(255, 200, 0) : QColor(60, 120, 200));
        p.drawRect(2, 2, 11, 11);
        p.setBrush(Qt::green);
        p.drawRect(4, 4, 2, 2);
        p.drawLine(4, 9, 11, 9);
        break;
    case IMG_POINT:
    case IMG_POINT_SEL: // a value
        p.setPen(Qt::black);
        p.setBrush(sel ? QColor(255, 200, 0) : QColor(0, 160, 80));
        p.drawEllipse(3, 3, 9, 9);
        break;
    case IMG_GROUP:
    case IMG_GROUP_SEL: // a folder, open when selected
        p.setPen(QColor(120, 90, 0));
        p.setBrush(QColor(240, 200, 80));
        p.drawRect(1, 4, 13, 9);
        p.drawRect(1, 2, 5, 2);
        // The flap is drawn last, over the folder's body.
        if (sel) {
            p.setBrush(QColor(255, 230, 140));
            p.drawPolygon(QPolygon({QPoint(3, 7), QPoint(15, 7), QPoint(13, 13), QPoint(1, 13)}));
        }
        break;
    case IMG_LINE: // a text line
        p.setPen(QColor(90, 90, 90));
        // Three strokes, at y = 4, 8 and 12.
        for (int y = 4; y <= 12; y += 4) p.drawLine(3, y, 12, y);
        break;
    default: // IMG_ROOT: the server
        p.setPen(Qt::black);
        p.setBrush(QColor(200, 40, 40));
        p.drawRect(4, 1, 8, 14);
        p.setPen(Qt::white);
        p.drawLine(6, 4, 10, 4);
        p.drawLine(6, 7, 10, 7);
        break;
    }
    return pm;
}

} // namespace

// Draws all images on the first call, which needs a running GUI application, and keeps them for
// the life of the process. A number outside the list gets the text line image.
const QPixmap& TreeImage(uint8_t number) {
    static const auto* images = [] {
        auto* list = new std::array<QPixmap, IMG_COUNT>;
        for (uint8_t i = 0; i < IMG_COUNT; ++i) (*list)[i] = Draw(i);
        return list;
    }();
    return (*images)[number < IMG_COUNT ? number : uint8_t(IMG_LINE)];
}

QIcon ItemIcon(uint8_t normal, uint8_t selected) {
    // GUI thread only, like every widget of the monitor.
    static auto* cache = new std::map<int, QIcon>;
    // Unique while image numbers stay below 16: the pair 6 and 7 gives 103, but a selected number
    // of 16 would collide with the next normal one.
    const int key = normal * 16 + selected;
    auto it = cache->find(key);
    if (it != cache->end()) return it->second;
    QIcon icon;
    // Qt picks between the two pixmaps by the item's state, so selecting an item needs no code
    // here.
    icon.addPixmap(TreeImage(normal), QIcon::Normal);
    icon.addPixmap(TreeImage(selected), QIcon::Selected);
    return cache->emplace(key, icon).first->second;
}

} // namespace tellview
