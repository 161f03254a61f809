#pragma once
// What every window a person opens must hold to: nothing outside its
// parent, every text in its space, every edit wide enough for its values,
// every tab reachable; German throughout; centred and fixed when its layout is.
// Each check returns the problems it found, one line each ("" parts name the window).
#include <QString>
#include <QStringList>

class QWidget;

namespace gallery {

// Children outside their parent's client area; controls over each other; labels, buttons, tabs and
// header sections whose text is wider than their space; edits narrower than
// their text or than the widest value of their up-down control's range; tabs
// that can be neither seen nor scrolled to; list and tree rows whose text is
// cut or whose icon is missing or blank.
QStringList LayoutProblems(QWidget* window);

// English words and dates in the English form among the window's texts.
QStringList EnglishProblems(QWidget* window);

// Not centred on its owner (or the screen without one); resizable though its
// layout is fixed (`resizable` false). `beside`: a window that opens beside
// its owner instead: whole on the screen and, where the screen has room for
// it, not over its owner.
QStringList PlacementProblems(QWidget* window, bool resizable, bool beside = false);

// Every text the window shows: titles, labels, buttons, tabs, headers, list items.
QStringList VisibleTexts(QWidget* window);

} // namespace gallery
