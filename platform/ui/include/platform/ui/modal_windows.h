#pragma once
// A modal window on X11 stands for the whole program, as its modality does:
// it is announced as transient for the program's window group, not for the
// window it was opened over. Some window managers (matchbox) activate a
// dialog by way of the dialog it is transient for; Qt answers the focus that
// window gets, while a modal window blocks it, by asking to activate the
// modal window again, and the two never settle: the program spins and takes
// no input.

namespace tdx::ui {

// Call after the QApplication is made (again for a new one); once per
// application object, nothing on another platform than X11.
void KeepModalWindowsWithTheProgram();

} // namespace tdx::ui
