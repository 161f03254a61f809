#pragma once
// Where and how large a window opens, one rule for every window of ours: a
// top-level window opens centred on its owner (the window of its parent), or
// on the screen without a visible owner, kept whole on the screen, unless
// placed on purpose (MarkPlaced); a window whose layout is fixed keeps its
// size (AllowResize for one that lays itself out anew). PrepareFirstShow
// applies both before a window is first shown; a plain QDialog calls it
// before exec(), so Qt's own guess of the frame never places it.
class QWidget;

namespace tdx::ui {

void MarkPlaced(QWidget* window);
void AllowResize(QWidget* window);
void PrepareFirstShow(QWidget* window);

} // namespace tdx::ui
