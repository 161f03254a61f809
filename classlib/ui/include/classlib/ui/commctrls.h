#pragma once
// More Windows controls on Qt widgets, keeping their control ids, class
// names and template order: the combo box ("ComboBox"), the list view
// ("SysListView32"), the tree view ("SysTreeView32"), the progress bar
// ("msctls_progress32"), the IP address field ("SysIPAddress32") and a
// menu button.
#include "classlib/ui/wkit.h"

#include <QComboBox>
#include <QIcon>
#include <QMenu>
#include <QProgressBar>
#include <QTreeWidget>

#include <functional>
#include <vector>

class QLineEdit;

namespace win {

enum : DWORD {
    CBS_SIMPLE = 0x0001,
    CBS_DROPDOWN = 0x0002,
    CBS_DROPDOWNLIST = 0x0003,
    CBS_SORT = 0x0100,
    LVS_ICON = 0x0000,
    LVS_REPORT = 0x0001,
    LVS_SMALLICON = 0x0002,
    LVS_LIST = 0x0003,
    LVS_TYPEMASK = 0x0003,
    LVS_SINGLESEL = 0x0004,
    LVS_SHOWSELALWAYS = 0x0008,
};
enum : int { CB_ERR = -1 };

// The images of a list or tree view, by index.
using WinImageList = std::vector<QIcon>;

// The combo box: CBS_SORT inserts in order without regard to case; prefix
// search from an index with wrap-around; item data. A drop-down list
// (CBS_DROPDOWNLIST) takes no typed text; the other kinds are editable.
class WinComboBox : public QComboBox, public WinWndHooks {
public:
    explicit WinComboBox(QWidget* parent = nullptr, DWORD style = CBS_DROPDOWNLIST);
    void ApplyStyle(DWORD style);
    int AddString(const QString& text);
    int InsertString(int index, const QString& text);
    int DeleteString(int index);
    void ResetContent() { clear(); }
    int GetCount() const { return count(); }
    QString GetLBText(int index) const;
    // CB_FINDSTRING / CB_SELECTSTRING: the first entry after `startAfter`
    // (-1: from the start) that begins with the text, any case, wrapping around.
    int FindString(int startAfter, const QString& prefix) const;
    int FindStringExact(int startAfter, const QString& text) const;
    int SelectString(int startAfter, const QString& prefix);
    void SetItemData(int index, quintptr data);
    quintptr GetItemData(int index) const;
    int GetCurSel() const { return currentIndex(); }
    int SetCurSel(int index);
};

// The list view: report view with columns, or icon, small-icon and list
// views (one column, images of their size). Items carry text per column,
// an image index and item data.
class WinListCtrl : public QTreeWidget, public WinWndHooks {
public:
    explicit WinListCtrl(QWidget* parent = nullptr, DWORD style = LVS_REPORT);
    void ApplyStyle(DWORD style);
    DWORD GetView() const { return view_; }
    void SetView(DWORD view);
    void SetImageList(const WinImageList& images) { images_ = images; }
    int InsertColumn(int column, const QString& heading, int width = 80);
    int InsertItem(int index, const QString& text, int image = -1);
    BOOL SetItemText(int index, int subItem, const QString& text);
    QString GetItemText(int index, int subItem) const;
    BOOL SetItemData(int index, quintptr data);
    quintptr GetItemData(int index) const;
    int GetImage(int index) const;
    int GetItemCount() const { return topLevelItemCount(); }
    BOOL DeleteItem(int index);
    void DeleteAllItems() { clear(); }
    // The first selected item after `after` (-1: from the start), -1 when none.
    int GetNextSelected(int after = -1) const;
    int GetSelectedCount() const { return int(selectedItems().size()); }
    BOOL SetSelected(int index, bool select = true);
    int HitTest(const QPoint& point) const;

private:
    WinImageList images_;
    DWORD view_ = LVS_REPORT;
    int inserted_ = 0; // columns inserted
};

enum : UINT {
    TVIS_SELECTED = 0x0002,
    TVIS_DROPHILITED = 0x0008,
    TVIS_EXPANDED = 0x0020,
    TVIS_STATEIMAGEMASK = 0xF000,
    TVHT_NOWHERE = 0x0001,
    TVHT_ONITEMICON = 0x0002,
    TVHT_ONITEMLABEL = 0x0004,
    TVHT_ONITEMINDENT = 0x0008,
    TVHT_ONITEMSTATEICON = 0x0040,
    TVHT_ONITEMRIGHT = 0x0020,
    TVHT_ONITEM = TVHT_ONITEMICON | TVHT_ONITEMLABEL | TVHT_ONITEMSTATEICON,
};
inline constexpr UINT INDEXTOSTATEIMAGEMASK(int i) { return UINT(i) << 12; }
// Text and image asked of the owner each time they are shown.
inline const QString LPSTR_TEXTCALLBACK = QStringLiteral("\x01textcallback");
inline constexpr int I_IMAGECALLBACK = -1;

using HTREEITEM = QTreeWidgetItem*;
inline HTREEITEM const TVI_ROOT = nullptr;

// The tree view: item data, text and image by callback, state images, the
// drop highlight and the hit test.
class WinTreeCtrl : public QTreeWidget, public WinWndHooks {
public:
    // TVN_GETDISPINFO: fills the text and the image of a callback item.
    using DispInfo = std::function<void(HTREEITEM item, QString* text, int* image)>;

    explicit WinTreeCtrl(QWidget* parent = nullptr, DWORD style = 0);
    void SetImageList(const WinImageList& images) { images_ = images; }
    // The state images widen the icon room to two images.
    void SetStateImageList(const WinImageList& images);
    void SetDispInfoHandler(DispInfo handler) { dispInfo_ = std::move(handler); }
    // image -1 with a callback text or I_IMAGECALLBACK asks the handler; appended after `parent`'s last child.
    HTREEITEM InsertItem(const QString& text, int image = 0, int selectedImage = 0, HTREEITEM parent = TVI_ROOT);
    BOOL DeleteItem(HTREEITEM item);
    void DeleteAllItems() { clear(); }
    QString GetItemText(HTREEITEM item) const;
    BOOL SetItemText(HTREEITEM item, const QString& text);
    int GetItemImage(HTREEITEM item) const;
    BOOL SetItemData(HTREEITEM item, quintptr data);
    quintptr GetItemData(HTREEITEM item) const;
    UINT GetItemState(HTREEITEM item, UINT mask) const;
    BOOL SetItemState(HTREEITEM item, UINT state, UINT mask);
    HTREEITEM GetRootItem() const { return topLevelItem(0); }
    HTREEITEM GetChildItem(HTREEITEM item) const;
    HTREEITEM GetNextSiblingItem(HTREEITEM item) const;
    HTREEITEM GetParentItem(HTREEITEM item) const { return item ? item->parent() : nullptr; }
    HTREEITEM GetSelectedItem() const { return currentItem(); }
    BOOL SelectItem(HTREEITEM item);
    // The drop highlight (null clears it).
    BOOL SelectDropTarget(HTREEITEM item);
    HTREEITEM GetDropHilightItem() const { return drop_; }
    HTREEITEM HitTest(const QPoint& point, UINT* flags = nullptr) const;

    // What a shown item displays (the handler answers for callback items).
    QString DisplayText(const QTreeWidgetItem* item) const;
    QIcon DisplayIcon(const QTreeWidgetItem* item) const;

private:
    friend class WinTreeItem;
    QSize IconExtent() const;
    WinImageList images_, stateImages_;
    DispInfo dispInfo_;
    HTREEITEM drop_ = nullptr;
};

// The progress bar: range (0..100 at first), position, step (10) and StepIt,
// which starts again from the lower bound once it passes the upper one.
class WinProgressCtrl : public QProgressBar, public WinWndHooks {
public:
    explicit WinProgressCtrl(QWidget* parent = nullptr);
    void SetRange(int lower, int upper);
    void GetRange(int& lower, int& upper) const;
    // The previous position.
    int SetPos(int pos);
    int GetPos() const { return value(); }
    int OffsetPos(int delta);
    int SetStep(int step);
    int StepIt();

private:
    int step_ = 10;
};

// The IP address field: four fields of 0..255. Three digits or "." move to
// the next field ("." not out of a field just entered); a number above 255 becomes 255. A pasted dotted address
// fills all four fields. The window text is the dotted form.
class WinIPAddressCtrl : public QWidget, public WinWndHooks {
public:
    explicit WinIPAddressCtrl(QWidget* parent = nullptr);
    void SetAddress(BYTE b0, BYTE b1, BYTE b2, BYTE b3);
    void SetAddress(DWORD address); // b0 in the high byte
    // The number of fields that are not blank.
    int GetAddress(BYTE& b0, BYTE& b1, BYTE& b2, BYTE& b3) const;
    int GetAddress(DWORD& address) const;
    BOOL IsBlank() const;
    void ClearAddress();
    void SetFieldFocus(int field);
    QLineEdit* Field(int i) const { return fields_[size_t(i)]; }

    bool WmGetText(QString& text) override;
    bool WmSetText(const QString& text) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::array<QLineEdit*, 4> fields_{};
};

// A push button with a menu. A click first tells the owner (its dialog's
// OnCommand with the button's id), so that the item states the owner sets
// are in force, then shows the menu; the chosen item's id goes to the owner
// as a command too.
class WinMenuButton : public QPushButton {
public:
    explicit WinMenuButton(QWidget* parent = nullptr);
    QMenu* Menu() { return &menu_; }
    QAction* AddItem(int id, const QString& text);
    // The id of the last chosen item, 0 when the menu was closed without a choice.
    int GetSelectedItem() const { return chosen_; }
    // The call that runs the menu (tests put their own here): the chosen action or null.
    using MenuRunner = std::function<QAction*(QMenu& menu, const QPoint& at)>;
    static void SetMenuRunner(MenuRunner runner);
    // The owner is told first, then the menu runs.
    void Click();

private:
    QMenu menu_;
    int chosen_ = 0;
};

} // namespace win
