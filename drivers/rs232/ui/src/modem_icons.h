#pragma once
// The serial driver's icons and cursor, drawn in code: the tray icons of the
// modem server (144 connecting, 145 idle, 148 connected, 150 hanging up), the
// modem line icon and the drag cursor 149 of the spin control.
#include <QCursor>
#include <QIcon>

namespace rs232 {

QIcon ModemIcon(int resource);
// The line icon handed out by the telephony layer (lives for the process).
const QIcon* LineIcon();
QCursor DragCursor149();

} // namespace rs232
