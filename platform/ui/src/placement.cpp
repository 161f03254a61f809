#include "platform/ui/placement.h"

#include <QCursor>
#include <QGuiApplication>
#include <QLayout>
#include <QScreen>
#include <QWidget>
#include <algorithm>

namespace tdx::ui {

namespace {
constexpr const char* kShown = "tdxShown";
constexpr const char* kPlaced = "tdxPlaced";
constexpr const char* kResizable = "tdxResizable";
} // namespace

void MarkPlaced(QWidget* window) { window->setProperty(kPlaced, true); }
void AllowResize(QWidget* window) { window->setProperty(kResizable, true); }

void PrepareFirstShow(QWidget* w) {
    if (!w || !w->isWindow() || w->property(kShown).toBool()) return;
    w->setProperty(kShown, true);
    // A window its layout sizes takes that size now, as showing it would, so it is centred at its size.
    if (w->layout() && !w->testAttribute(Qt::WA_Resized)) w->adjustSize();
    if (!w->property(kResizable).toBool()) {
        w->setFixedSize(w->size());
        w->setWindowFlag(Qt::WindowMaximizeButtonHint, false);
        w->setWindowFlag(Qt::MSWindowsFixedSizeDialogHint, true);
    }
    if (w->property(kPlaced).toBool()) return;
    QWidget* owner = w->parentWidget() ? w->parentWidget()->window() : nullptr;
    QScreen* screen = owner ? owner->screen() : QGuiApplication::screenAt(QCursor::pos());
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    const QRect around = owner && owner->isVisible() ? owner->frameGeometry() : area;
    QRect r(QPoint(0, 0), w->frameGeometry().size().expandedTo(w->size()));
    r.moveCenter(around.center());
    // Whole on the screen where it fits; its top-left corner never off it.
    r.moveLeft(std::max(area.left(), std::min(r.left(), area.right() + 1 - r.width())));
    r.moveTop(std::max(area.top(), std::min(r.top(), area.bottom() + 1 - r.height())));
    w->move(r.topLeft());
}

} // namespace tdx::ui
