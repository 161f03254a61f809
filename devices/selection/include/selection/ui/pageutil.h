#pragma once
// What the data point pages share: the way to their sheet, the list boxes of
// their templates, the control styles of their templates and the pictures of
// their arrow buttons.
#include "classlib/ui/listbox.h"
#include "classlib/ui/wkit.h"
#include "selection/context.h"

#include <QColor>
#include <QImage>
#include <QString>

#include <string>

namespace sel {

// Widens a created sheet so that every tab of its strip is seen without the
// scroll arrows, as far as the screen has room; the buttons keep to the right.
// Where the tabs still need the arrows, the strip begins at the first tab, or
// as near to it as the chosen tab allows.
void FitSheetToTabs(win::WinPropertySheet* sheet);

// The selection context of the sheet that holds a page (its parent chain);
// null while the page is not in a sheet.
ISelectionContext* SelectionContextOf(const QWidget* page);
// The page code of the sheet's result list, when the page is in a sheet.
void SetPageCode(QWidget* page, int code);

win::WinListBox* ListBoxItem(const QWidget* parent, int id);
QString ItemText(const QWidget* parent, int id);
void SetItemText(QWidget* parent, int id, const QString& text);
void ShowItem(QWidget* parent, int id, bool show);
void EnableItem(QWidget* parent, int id, bool enable);
// The list's horizontal extent: twice its width.
void SetExtentTwiceWidth(QWidget* parent, int id);

// The pictures of the pages' "\AutoLoad" buttons (Right, RightRight, LeftLeft,
// Left, Search, CREATENEWDP, SAVE, DELETE), registered once.
void RegisterPageButtonBitmaps();

// The raised frame of a button face in state 'U' (up), 'D' (down), 'F'
// (focused: a dotted rectangle inside) or 'X' (disabled: grey), on `face`,
// for the caller to draw its glyph on.
QImage BevelButtonFace(int w, int h, char state, const QColor& face, const QColor& shadow);
// One face of an entry button: a plus (glyph '+', new), a disk ('s', save) or
// a cross ('x', delete).
QImage EntryFace(int w, int h, char state, char glyph);

// The library's text of an id.
QString LibText(int id, const char* germanDefault);
// The text a shared page names by the terminal's id, in the current library.
QString SharedLibText(int terminalId, const char* germanDefault);
std::string SharedLibTextStd(int terminalId, const char* germanDefault);
inline QString Q(const std::string& s) { return QString::fromStdString(s); }
inline std::string S(const QString& s) { return s.toStdString(); }

// Control styles of the page templates.
namespace style {
constexpr DWORD kStatic = win::WS_CHILD | win::WS_VISIBLE;
constexpr DWORD kHiddenStatic = win::WS_CHILD;
constexpr DWORD kButton = win::WS_CHILD | win::WS_VISIBLE | win::WS_TABSTOP;
constexpr DWORD kHiddenButton = win::WS_CHILD | win::WS_TABSTOP;
constexpr DWORD kEdit = win::WS_CHILD | win::WS_VISIBLE | win::WS_TABSTOP | win::WS_BORDER;
constexpr DWORD kUpDown = win::WS_CHILD | win::WS_VISIBLE | win::UDS_SETBUDDYINT | win::UDS_ALIGNRIGHT |
                          win::UDS_AUTOBUDDY | win::UDS_ARROWKEYS;
constexpr DWORD kList = win::WS_CHILD | win::WS_VISIBLE | win::WS_TABSTOP | win::WS_BORDER | win::LBS_NOTIFY;
constexpr DWORD kMultiList = kList | win::LBS_EXTENDEDSEL | win::WS_HSCROLL;
constexpr DWORD kFrame = win::WS_CHILD | win::WS_VISIBLE | win::WS_BORDER;
} // namespace style

// A page or dialog that takes part in the information dialog's notifications.
class IInfoDialogClient {
public:
    virtual ~IInfoDialogClient() = default;
    // Some page of the sheet opened an information dialog / it closed.
    virtual void SheetInfoDialogOpened() = 0;
    virtual void SheetInfoDialogClosed() = 0;
    // The dialog this page opened is gone.
    virtual void InfoDialogGone() = 0;
};

} // namespace sel
