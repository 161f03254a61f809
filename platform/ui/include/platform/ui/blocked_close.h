#pragma once
// A window manager's close of a window that a modal window blocks: Qt drops
// it unseen, as a program on one thread that disabled the window never gets
// it. Where a window manager lets a person close such a window (X11), the
// window gets an event of its own in its place, posted, and decides.
#include <QEvent>

class QWidget;

namespace tdx::ui {

// The type of the event a blocked window gets for the window manager's close.
QEvent::Type BlockedCloseEvent();

// A modal window is open that is neither `window` nor one of its own: it blocks `window`.
bool BlockedByModalWindow(const QWidget* window);

// Call after the QApplication is made; nothing on another platform than X11.
void PassCloseOfBlockedWindows();

} // namespace tdx::ui
