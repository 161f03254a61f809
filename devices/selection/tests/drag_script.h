#pragma once
// A drag with real mouse events on the offscreen platform, which has no drag
// loop: the press and move start the control's own drag, and the scripted
// path delivers the enter, move, leave and drop events a drag loop would.
#include "selection/ui/rack.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QTest>

#include <vector>

namespace dragtest {

struct Step {
    QWidget* target;
    QPoint at;
};

// Delivers the drag events of a scripted mouse path; returns what Qt would.
class ScriptedDrag {
public:
    std::vector<Step> path;
    std::vector<Qt::DropAction> overActions; // the accepted action at each step (IgnoreAction: refused)
    int drags = 0;
    QByteArray lastList, lastTree;
    QSize imageSize;
    QPoint hotSpot;

    Qt::DropAction Run(QDrag* drag, Qt::DropActions actions) {
        ++drags;
        overActions.clear();
        lastList = drag->mimeData()->data(sel::kListFormat);
        lastTree = drag->mimeData()->data(sel::kTreeFormat);
        imageSize = drag->pixmap().deviceIndependentSize().toSize();
        hotSpot = drag->hotSpot();
        QWidget* entered = nullptr;
        bool accepted = false;
        for (const Step& s : path) {
            if (s.target != entered) {
                if (entered) {
                    QDragLeaveEvent leave;
                    QApplication::sendEvent(entered, &leave);
                }
                QDragEnterEvent enter(s.at, actions, drag->mimeData(), Qt::LeftButton, {});
                QApplication::sendEvent(s.target, &enter);
                entered = s.target;
                accepted = enter.isAccepted();
                if (!accepted) {
                    overActions.push_back(Qt::IgnoreAction);
                    continue;
                }
            }
            QDragMoveEvent move(s.at, actions, drag->mimeData(), Qt::LeftButton, {});
            QApplication::sendEvent(s.target, &move);
            accepted = move.isAccepted();
            overActions.push_back(accepted ? move.dropAction() : Qt::IgnoreAction);
        }
        if (!entered || !accepted) return Qt::IgnoreAction;
        QDropEvent drop(path.back().at, actions, drag->mimeData(), Qt::LeftButton, {});
        QApplication::sendEvent(path.back().target, &drop);
        return drop.isAccepted() ? drop.dropAction() : Qt::IgnoreAction;
    }
};

// Mouse press and a move beyond the drag distance on a view's viewport.
inline void PressAndDrag(QAbstractItemView* view, QPoint from) {
    QWidget* vp = view->viewport();
    QTest::mousePress(vp, Qt::LeftButton, {}, from);
    const QPoint to = from + QPoint(QApplication::startDragDistance() + 5, 0);
    QMouseEvent move(QEvent::MouseMove, to, vp->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(vp, &move);
    QTest::mouseRelease(vp, Qt::LeftButton, {}, to);
}

} // namespace dragtest
