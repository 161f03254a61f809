#pragma once
// The Windows list box ("ListBox") on a Qt list: sorted insertion without
// regard to case (LBS_SORT), prefix search from an index with wrap-around,
// item data, single, multiple and extended selection, the horizontal extent.
#include "classlib/ui/wkit.h"

#include <QListWidget>

#include <vector>

namespace win {

enum : DWORD {
    LBS_NOTIFY = 0x0001,
    LBS_SORT = 0x0002,
    LBS_MULTIPLESEL = 0x0008,
    LBS_EXTENDEDSEL = 0x0800,
    WS_HSCROLL = 0x00100000,
};
enum : int { LB_ERR = -1 };

class WinListBox : public QListWidget, public WinWndHooks {
public:
    explicit WinListBox(QWidget* parent = nullptr, DWORD style = 0);
    // Takes the styles (selection mode, sorting) from the control's style word.
    void ApplyStyle(DWORD style);
    int AddString(const QString& text);
    int InsertString(int index, const QString& text);
    int DeleteString(int index);
    void ResetContent() { clear(); }
    int GetCount() const { return count(); }
    QString GetText(int index) const;
    // LB_FINDSTRING: the first entry after `startAfter` (-1: from the start)
    // that begins with the text, any case, wrapping around; LB_ERR when none.
    int FindString(int startAfter, const QString& prefix) const;
    // LB_SELECTSTRING: FindString and select it; LB_ERR when none.
    int SelectString(int startAfter, const QString& prefix);
    void SetItemData(int index, quintptr data);
    quintptr GetItemData(int index) const;
    int GetCurSel() const;
    int SetCurSel(int index);
    int GetSel(int index) const;
    int SetSel(int index, BOOL select = TRUE); // index -1: every entry
    int GetSelCount() const;
    // LB_GETSELITEMS: selected indexes in ascending order, at most `max`.
    std::vector<int> GetSelItems(int max = 1 << 30) const;
    void SetHorizontalExtent(int pixels);
    int GetHorizontalExtent() const { return extent_; }
    bool IsMultiSelect() const;

private:
    int extent_ = 0;
};

// MFC's check list box: a list box whose entries carry a check box (state
// 0, 1 or 2). A click on the box or the space bar toggles the selected entries.
class WinCheckListBox : public WinListBox {
public:
    explicit WinCheckListBox(QWidget* parent = nullptr, DWORD style = 0);
    // LB_ERR for an index outside the list.
    int GetCheck(int index) const;
    void SetCheck(int index, int check);

protected:
    void rowsInserted(const QModelIndex& parent, int start, int end) override;
    void keyPressEvent(QKeyEvent* e) override;
};

// Puts a WinListBox in the place of a template list box, keeping its entries.
WinListBox* ListBoxOf(QWidget* parent, int id);

} // namespace win
