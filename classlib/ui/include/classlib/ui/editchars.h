#pragma once
// Typed characters as Windows sees them: key events to WM_CHAR codes
// (Windows-1252) and the edit control's own handling of a WM_CHAR.
#include "classlib/ui/wkit.h"

#include <QKeyEvent>
#include <QLineEdit>

#include <functional>

namespace win {

// The character of a Windows-1252 code.
QChar CharOf(UINT nChar);
// The Windows-1252 code of a character; false when it has none.
bool CodeOf(QChar c, UINT* nChar);
// Turns a key event into the WM_CHAR codes it produces (Ctrl+letter gives
// 1..26). Keys that produce no character return false.
bool CharsOfKey(QKeyEvent* e, const std::function<void(UINT)>& onChar);
// The edit control's default WM_CHAR: insert, backspace, clipboard keys.
void EditDefChar(QLineEdit* edit, UINT nChar, UINT nRepCnt);
void GetEditSel(const QLineEdit* e, int& s, int& end);
void SetEditSel(QLineEdit* e, int s, int end);
// Class name "msctls_updown32", any case.
bool IsUpDown(const QWidget* w);

} // namespace win
