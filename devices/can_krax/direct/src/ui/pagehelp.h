#pragma once
// What the pages of this library share: their sheet's context, list boxes,
// the library's texts and the pictures of the "\AutoLoad" buttons.
#include "classlib/ui/commctrls.h"
#include "classlib/ui/listbox.h"
#include "classlib/ui/wkit.h"
#include "selection/context.h"
#include "selection/ui/pageutil.h"

#include <QString>

#include <functional>
#include <string>
#include <vector>

namespace krax::direct::ui {

// The shared page helpers of the selection library (context, list boxes, item
// state, texts), used here as they stand.
using sel::EnableItem;
using sel::Q;
using sel::S;

QStringList ListTexts(const win::WinListBox* list);
std::vector<std::string> ListEntries(const win::WinListBox* list);
// Appends every text that no entry of the list begins with (any case).
void AddNewEntries(win::WinListBox* list, const std::vector<std::string>& texts);
// The chosen list: deselected, then every selected (or every) entry of the
// available list whose text and item data it does not hold yet, selected.
void AddToChosen(win::WinListBox* available, win::WinListBox* chosen, bool all);
// The selected entries (highest first), or all.
void RemoveSelectedEntries(win::WinListBox* list, bool all = false);
// The current entry; the one now at its place, or the last one, becomes current.
void DeleteCurrentEntry(win::WinListBox* list);
// The file label: the path, or "Global aus" and the path without a project folder.
void ShowFileLabel(QWidget* page, const sel::ISelectionContext& ctx);
// The library's text of an id (also as the logic's text function).
std::string LibraryText(int id, const char* germanDefault);
inline QString LibText(int id, const char* germanDefault) {
    return QString::fromStdString(LibraryText(id, germanDefault));
}
// The shared arrow and search pictures and this library's own (new, delete, open).
void RegisterButtonBitmaps();
// The list area of pages 5 and 6: the file label over the available list and,
// on a multi-select page, the four arrow buttons and the chosen list with its header.
std::vector<win::DialogItem> ListAreaItems(bool multi, int headerId, const char* header, int listHeight);
// Horizontal extents, the first available entry selected (multi), and double
// clicks: add and remove on a multi-select page; `changed` on a selection change.
void SetUpListArea(win::WinDialog* page, bool multi, const std::function<void()>& changed);

namespace style {
using sel::style::kButton;
using sel::style::kEdit;
using sel::style::kStatic;
using sel::style::kUpDown;
constexpr DWORD kList = win::WS_CHILD | win::WS_VISIBLE | win::WS_TABSTOP | win::WS_BORDER | win::LBS_NOTIFY |
                        win::LBS_SORT | win::WS_HSCROLL;
constexpr DWORD kMultiList = kList | win::LBS_EXTENDEDSEL;
constexpr DWORD kDropList = win::WS_CHILD | win::WS_VISIBLE | win::WS_TABSTOP | 0x0003 | 0x0100;
} // namespace style

} // namespace krax::direct::ui
