#pragma once
// Widgets and window helpers of the selection building blocks.
#include "classlib/ui/listbox.h"
#include "classlib/ui/tedit.h"
#include "selection/blocks.h"

#include <QLabel>
#include <QLineEdit>

namespace wrex {

BOOL Wnd_IsValid(const QWidget* w);
// Item data of the first selected entry; entry 0's data without a selection.
quintptr ListBox_GetFirstSelectedData(win::WinListBox* list);
// Horizontal extent = widest entry in the list's font + 4 pixels.
void ListBox_FitHorizontalExtent(QWidget* parent, int id);
// Moves the dialog beside its owner (a page's sheet when the owner is a page),
// inside the available geometry of the owner's screen.
void Dlg_PlaceBesideOwner(QWidget* owner, QWidget* dialog);

// The name edit of a special telegram: letters, digits and "_" (special
// characters become "_"), at most 17 characters, never a leading digit.
class CSondertelegrammEdit : public QLineEdit, public win::WinWndHooks {
public:
    explicit CSondertelegrammEdit(QWidget* parent = nullptr) : QLineEdit(parent) {}
    BOOL SubclassDlgItem(UINT nID, QWidget* pParent, int mode = 0);
    virtual void OnChar(UINT nChar, UINT nRepCnt, UINT nFlags);
    QString GetText() const { return text(); }

protected:
    void keyPressEvent(QKeyEvent* e) override;
    int m_nMode = 0;
};

// A comment edit: "()[]|><=" are dropped.
class CKommentarEdit : public QLineEdit, public win::WinWndHooks {
public:
    explicit CKommentarEdit(QWidget* parent = nullptr) : QLineEdit(parent) {}
    BOOL SubclassDlgItem(UINT nID, QWidget* pParent) { return win::SubclassDlgItem(this, int(nID), pParent); }
    virtual void OnChar(UINT nChar, UINT nRepCnt, UINT nFlags);
    QString GetText() const { return text(); }

protected:
    void keyPressEvent(QKeyEvent* e) override;
};

// DrawTextEx flags that the static uses.
enum : UINT {
    DT_LEFT = 0x0,
    DT_CENTER = 0x1,
    DT_RIGHT = 0x2,
    DT_VCENTER = 0x4,
    DT_BOTTOM = 0x8,
    DT_SINGLELINE = 0x20,
    DT_END_ELLIPSIS = 0x8000,
    DT_PATH_ELLIPSIS = 0x4000,
};

// A static text drawn with alignment flags and an ellipsis: the path form
// (middle of the text) when the selector is above 0, else the end form.
class CAlignedStatic : public QLabel, public win::WinWndHooks {
public:
    CAlignedStatic(UINT format, int ellipsis, QWidget* parent = nullptr);
    BOOL SubclassDlgItem(UINT nID, QWidget* pParent) { return win::SubclassDlgItem(this, int(nID), pParent); }
    // The text as drawn in the given width.
    QString ShownText(int width) const;
    bool WmSetText(const QString& text) override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    UINT m_format;
    int m_ellipsis;
};

// An edit that, while it has no focus, shows a text wider than itself cut with
// "…" at its end. Its text stays whole: what it gives back is what it holds.
class CEllipsisEdit : public QLineEdit {
public:
    explicit CEllipsisEdit(QWidget* parent = nullptr) : QLineEdit(parent) {}
    BOOL SubclassDlgItem(UINT nID, QWidget* pParent) { return win::SubclassDlgItem(this, int(nID), pParent); }
    // The text as drawn now.
    QString ShownText() const;

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    QRect TextArea() const;
};

// Wildcard search of the list boxes ("*" and "?", without regard to case).
class CTWilcardSearch {
public:
    static void WildcardToRegExp(const QString& pattern, QString& expression);
    // Multi-select list: exactly the matching entries end selected.
    // Single-select list: the next match after the current entry, wrapping.
    // TRUE when something matched.
    BOOL SearchMultiSelectListBox(const QString& pattern, win::WinListBox* list);
};

} // namespace wrex
