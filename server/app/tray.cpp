/*
 * Puts an icon with a two-entry menu into the system tray and passes each menu choice to a
 * callback given at construction. The menu is built once, while the icon is made by Show and
 * destroyed by Hide, so the two calls can alternate.
 */
#include "tellmar_app/tray.h"

#include <QAction>
#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

#include <cstdlib>
#include <cstring>

namespace tellmar::app {
namespace {

// Drawn here: the program ships no image files.
QIcon ServerIcon() {
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(0, 90, 160));
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(1, 1, 30, 30, 6, 6);
    p.setPen(Qt::white);
    QFont font = p.font();
    font.setBold(true);
    font.setPixelSize(22);
    p.setFont(font);
    p.drawText(pixmap.rect(), Qt::AlignCenter, QStringLiteral("T"));
    return QIcon(pixmap);
}

} // namespace

TrayIcon::TrayIcon(std::function<void()> onMonitor, std::function<void()> onEnd) : menu_(std::make_unique<QMenu>()) {
    QAction* monitor = menu_->addAction(QStringLiteral("Monitor"));
    monitor->setData(int(ID_MONITOR));
    // The connection owns the moved callback; an empty function makes the entry do nothing.
    QObject::connect(monitor, &QAction::triggered, [fn = std::move(onMonitor)] {
        if (fn) fn();
    });
    menu_->addSeparator();
    QAction* end = menu_->addAction(QStringLiteral("Ende"));
    end->setData(int(ID_END));
    QObject::connect(end, &QAction::triggered, [fn = std::move(onEnd)] {
        if (fn) fn();
    });
}

// The icon must go before the menu, because it holds the menu's pointer without owning it.
TrayIcon::~TrayIcon() { Hide(); }

bool TrayIcon::Show() {
    // Without a tray no icon is made, and the caller learns it from the result.
    if (!QSystemTrayIcon::isSystemTrayAvailable()) return false;
    icon_ = std::make_unique<QSystemTrayIcon>(ServerIcon());
    icon_->setToolTip(QStringLiteral("Tellmar"));
    // The menu opens on the right button, as the old icon's did.
    icon_->setContextMenu(menu_.get());
    icon_->show();
    return true;
}

void TrayIcon::Hide() {
    if (icon_) icon_->hide();
    icon_.reset();
}

} // namespace tellmar::app
