#pragma once
// The common controls the house classes build on: an up-down control and a
// tab control with the Windows behaviour they rely on.
#include "classlib/ui/wkit.h"

#include <QTimer>

#include <functional>

namespace win {

// The Windows up-down control ("msctls_updown32"): a 16-bit range, a buddy
// window that can show the position as a decimal integer, position and end
// notifications (WM_VSCROLL, reflected to the control as VScroll).
class WinUpDown : public QWidget, public WinWndHooks {
public:
    explicit WinUpDown(QWidget* parent = nullptr);
    ~WinUpDown() override;

    void SetRange(int lower, int upper); // UDM_SETRANGE (16-bit values)
    void GetRange(int& lower, int& upper) const;
    int SetPos(int pos); // UDM_SETPOS, returns the old position
    // UDM_GETPOS: the position in the low word, nonzero high word when the
    // buddy's text could not be read.
    LRESULT GetPos();
    QWidget* SetBuddy(QWidget* buddy); // UDM_SETBUDDY, returns the old buddy
    QWidget* GetBuddy() const { return buddy_; }
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

    // One step as an arrow press gives it (+1 up, -1 down); `end` sends SB_ENDSCROLL.
    void Step(int direction);
    void EndScroll();

    // Reflected scroll notification; the default passes it to the notify handler.
    virtual void VScroll(UINT nSBCode, int nPos);
    void SetNotifyHandler(std::function<void(WinUpDown*, UINT, int)> handler) { notify_ = std::move(handler); }

    // Copies range, position and buddy of another up-down control (a placeholder).
    void TakeStateFrom(const WinUpDown& other);

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent*) override;

private:
    bool InBounds(int v) const;
    bool GetBuddyInt();
    void SetBuddyInt();
    void PlaceAtBuddy();
    void OnRepeat();

    int min_ = 100, max_ = 0, cur_ = 0; // the Windows default range is 100..0
    QPointer<QWidget> buddy_;
    std::function<void(WinUpDown*, UINT, int)> notify_;
    QTimer repeat_;
    int pressed_ = 0; // +1 up arrow held, -1 down arrow held
};

// An image list of a tab control.
struct ImageList {
    std::vector<QImage> images;
    int Add(const QImage& image) {
        images.push_back(image);
        return int(images.size()) - 1;
    }
    QSize Size() const { return images.empty() ? QSize(16, 16) : images.front().size(); }
};

// The Windows tab control ("SysTabControl32"): a row of tabs over a display area.
class WinTabCtrl : public QWidget, public WinWndHooks {
public:
    explicit WinTabCtrl(QWidget* parent = nullptr);
    int InsertItem(int index, const QString& text, int image = -1);
    BOOL DeleteItem(int index);
    int GetItemCount() const { return int(items_.size()); }
    int GetCurSel() const { return cur_; }
    int SetCurSel(int index); // TCM_SETCURSEL through WindowProc
    QString GetItemText(int index) const;
    BOOL SetItemText(int index, const QString& text);
    int GetItemImage(int index) const;
    BOOL SetItemImage(int index, int image);
    QRect GetItemRect(int index) const;
    int HitTest(const QPoint& pt) const;
    int GetRowCount() const { return 1; }
    // TCM_ADJUSTRECT: with `larger` false the display area of a window rectangle.
    void AdjustRect(bool larger, QRect& rect) const;
    QRect DisplayRect() const; // in the control's coordinates
    void SetImageList(ImageList* list) {
        images_ = list;
        update();
    }
    ImageList* GetImageList() const { return images_; }
    QPoint LastMessagePos() const { return lastPos_; }
    void SetLastMessagePos(const QPoint& pt) { lastPos_ = pt; }
    // Takes over the tabs and the selection of another tab control.
    void TakeItemsFrom(const WinTabCtrl& other);
    // The next or previous tab as a user's choice, round the ends (a sheet's Ctrl+Tab).
    virtual void Step(bool forward);
    // Tabs wider than the control scroll: the first tab shown and the arrows' place.
    int FirstShown() const { return first_; }
    // The last tab drawn: the last that ends left of the arrows (at least the
    // first shown). A tab the arrows would cut is not drawn.
    int LastShown() const;
    QRect ScrollArrows() const; // empty while every tab fits
    void ScrollTo(int first);

    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
    LRESULT DefWindowProc(UINT msg, WPARAM wParam, LPARAM lParam);
    // Owner-drawn tabs (TCS_OWNERDRAWFIXED) are painted here.
    virtual void DrawItem(QPainter& painter, int index, const QRect& rect, bool selected);
    // Reflected notifications; true when the control handled them itself.
    virtual bool OnReflectNotify(UINT code, LRESULT* pResult);
    // Handler of the parent for notifications the control did not handle.
    void SetNotifyHandler(std::function<LRESULT(WinTabCtrl*, UINT)> handler) { notify_ = std::move(handler); }
    // Sends a notification as Windows does: reflected first, then to the parent.
    LRESULT Notify(UINT code);

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void keyPressEvent(QKeyEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    // A user's selection with notifications (mouse or keyboard default handling).
    void UserSelect(int index);
    // Scrolls so that the tab is wholly shown.
    void ShowTab(int index);

    struct Item {
        QString text;
        int image = -1;
    };
    std::vector<Item> items_;
    int cur_ = -1;
    int first_ = 0; // first tab shown when they do not all fit
    ImageList* images_ = nullptr;
    QPoint lastPos_;
    std::function<LRESULT(WinTabCtrl*, UINT)> notify_;
};

} // namespace win
