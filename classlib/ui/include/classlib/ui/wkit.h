#pragma once
// The thin window kit under the house widgets: the Windows vocabulary that the
// house classes depend on (control ids, window class names, styles, template
// order, system colours, resources), mapped onto Qt widgets.
#include <QDialog>
#include <QFont>
#include <QImage>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <vector>

using BOOL = int32_t;
using UINT = uint32_t;
using WORD = uint16_t;
using DWORD = uint32_t;
using BYTE = uint8_t;
using COLORREF = uint32_t;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

namespace win {

// Window messages that the house classes still speak among themselves.
enum : UINT {
    WM_SETTEXT = 0x000C,
    WM_GETTEXT = 0x000D,
    WM_KEYDOWN = 0x0100,
    WM_CHAR = 0x0102,
    WM_SYSKEYDOWN = 0x0104,
    WM_VSCROLL = 0x0115,
    WM_USER = 0x0400,
    TCM_SETCURSEL = 0x130C,
    UDM_SETRANGE = WM_USER + 101,
    UDM_GETRANGE = WM_USER + 102,
    UDM_SETPOS = WM_USER + 103,
    UDM_GETPOS = WM_USER + 104,
};

// Scroll notification codes.
enum : UINT { SB_THUMBPOSITION = 4, SB_ENDSCROLL = 8 };

// Window and control styles.
enum : DWORD {
    WS_TABSTOP = 0x00010000,
    WS_GROUP = 0x00020000,
    WS_BORDER = 0x00800000,
    WS_CAPTION = 0x00C00000,
    WS_DISABLED = 0x08000000,
    WS_VISIBLE = 0x10000000,
    WS_CHILD = 0x40000000,
    ES_PASSWORD = 0x0020,
    ES_READONLY = 0x0800,
    BS_PUSHBUTTON = 0x0,
    BS_DEFPUSHBUTTON = 0x1,
    BS_CHECKBOX = 0x2,
    BS_AUTOCHECKBOX = 0x3,
    BS_RADIOBUTTON = 0x4,
    BS_GROUPBOX = 0x7,
    BS_AUTORADIOBUTTON = 0x9,
    BS_OWNERDRAW = 0xB,
    UDS_WRAP = 0x0001,
    UDS_SETBUDDYINT = 0x0002,
    UDS_ALIGNRIGHT = 0x0004,
    UDS_ALIGNLEFT = 0x0008,
    UDS_AUTOBUDDY = 0x0010,
    UDS_ARROWKEYS = 0x0020,
    UDS_HORZ = 0x0040,
    UDS_NOTHOUSANDS = 0x0080,
    TCS_MULTILINE = 0x0200,
    TCS_OWNERDRAWFIXED = 0x2000,
};

// Virtual-key codes (letters and digits are their ASCII codes).
enum : int {
    VK_BACK = 0x08,
    VK_TAB = 0x09,
    VK_RETURN = 0x0D,
    VK_ESCAPE = 0x1B,
    VK_SPACE = 0x20,
    VK_PRIOR = 0x21,
    VK_NEXT = 0x22,
    VK_END = 0x23,
    VK_HOME = 0x24,
    VK_LEFT = 0x25,
    VK_UP = 0x26,
    VK_RIGHT = 0x27,
    VK_DOWN = 0x28,
    VK_INSERT = 0x2D,
    VK_DELETE = 0x2E,
    VK_F1 = 0x70,
};

// Standard dialog button ids.
enum : int { IDOK = 1, IDCANCEL = 2, ID_APPLY_NOW = 0x3021, ID_WIZBACK = 0x3023, ID_WIZNEXT = 0x3024 };

// System colour indexes.
enum : int {
    COLOR_SCROLLBAR = 0,
    COLOR_BACKGROUND = 1,
    COLOR_DESKTOP = 1,
    COLOR_ACTIVECAPTION = 2,
    COLOR_INACTIVECAPTION = 3,
    COLOR_MENU = 4,
    COLOR_WINDOW = 5,
    COLOR_WINDOWFRAME = 6,
    COLOR_MENUTEXT = 7,
    COLOR_WINDOWTEXT = 8,
    COLOR_CAPTIONTEXT = 9,
    COLOR_ACTIVEBORDER = 10,
    COLOR_INACTIVEBORDER = 11,
    COLOR_APPWORKSPACE = 12,
    COLOR_HIGHLIGHT = 13,
    COLOR_HIGHLIGHTTEXT = 14,
    COLOR_BTNFACE = 15,
    COLOR_3DFACE = 15,
    COLOR_BTNSHADOW = 16,
    COLOR_3DSHADOW = 16,
    COLOR_GRAYTEXT = 17,
    COLOR_BTNTEXT = 18,
    COLOR_INACTIVECAPTIONTEXT = 19,
    COLOR_BTNHIGHLIGHT = 20,
    COLOR_BTNHILIGHT = 20,
    COLOR_3DHIGHLIGHT = 20,
    COLOR_3DHILIGHT = 20,
    COLOR_3DDKSHADOW = 21,
    COLOR_3DLIGHT = 22,
    COLOR_INFOTEXT = 23,
    COLOR_INFOBK = 24,
};

inline constexpr COLORREF RGB(int r, int g, int b) {
    return COLORREF(r & 0xFF) | (COLORREF(g & 0xFF) << 8) | (COLORREF(b & 0xFF) << 16);
}
QColor ToQColor(COLORREF cr);
COLORREF FromQColor(const QColor& c);
// A system colour, taken from the application's Qt palette.
COLORREF GetSysColor(int index);

// One control of a dialog template, in template (window) order.
struct DialogItem {
    int id = -1;
    QString className; // Windows class: "Button", "Edit", "Static", "ComboBox",
                       // "ListBox", "msctls_updown32", "SysTabControl32"
    QString caption;
    DWORD style = WS_CHILD | WS_VISIBLE;
    int x = 0, y = 0, cx = 0, cy = 0; // dialog units
};

// One item of a template written in code, with texts in UTF-8.
inline DialogItem Item(int id, const char* cls, const char* caption, DWORD style, int x, int y, int cx, int cy) {
    return DialogItem{id, cls, QString::fromUtf8(caption), style, x, y, cx, cy};
}

struct DialogTemplate {
    QString caption;
    int cx = 200, cy = 120; // dialog units
    QString fontFace;       // empty: the application font
    int pointSize = 8;
    int pixelSize = 0; // when set, in place of the point size
    std::vector<DialogItem> items;
    QFont Font() const;
};

// Dialog units of a font: pixels = units * base / 4 (x) or / 8 (y).
struct DialogUnits {
    explicit DialogUnits(const QFont& font);
    int X(int units) const { return units * baseX / 4; }
    int Y(int units) const { return units * baseY / 8; }
    int baseX, baseY;
};

// Builds the controls of a template as direct children of `parent`, in order.
void BuildDialogItems(QWidget* parent, const DialogTemplate& tmpl);
// Creates one placeholder control of a template item (kept in template order).
QWidget* CreateControl(QWidget* parent, const DialogItem& item, const DialogUnits& units, int order);

// Creates a control at run time (CreateWindow): placed in pixels, last in the order.
QWidget* CreateWindowControl(QWidget* parent, const QString& className, const QString& text, DWORD style,
                             const QRect& rect, int id);

// Control bookkeeping.
int GetDlgCtrlID(const QWidget* w);
QString GetWinClassName(const QWidget* w);
DWORD GetStyle(const QWidget* w);
void SetStyle(QWidget* w, DWORD style);
void MarkControl(QWidget* w, int id, const QString& className, DWORD style, int order);
QWidget* GetDlgItem(const QWidget* parent, int id);
// Direct children in template order (the Windows Z order of a dialog).
std::vector<QWidget*> ChildrenInOrder(const QWidget* parent);
QWidget* GetNextSibling(const QWidget* w);
QWidget* GetPrevSibling(const QWidget* w);

// Puts `self` in the place of the control `id` of `parent`: geometry, text,
// states, id, class name, styles and order move over; the placeholder goes.
bool SubclassDlgItem(QWidget* self, int id, QWidget* parent);
// The same for a given control.
bool SubclassWindow(QWidget* self, QWidget* old);
// Installs (once) the application filter that gives key messages to
// PreTranslateMessage of the windows on their way.
void EnablePreTranslate();

// A keyboard message on its way to a window (WM_KEYDOWN, WM_SYSKEYDOWN).
struct MSG {
    QWidget* hwnd = nullptr;
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
};

// Hooks of our own windows for the few messages that still travel.
class WinWndHooks {
public:
    virtual ~WinWndHooks() = default;
    virtual LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam);
    // Called for key messages of the window and its descendants, from the
    // target up to the top-level window; TRUE consumes the message.
    virtual BOOL PreTranslateMessage(MSG* pMsg);
    // WM_GETTEXT / WM_SETTEXT; false: the default handling of the widget.
    virtual bool WmGetText(QString& text);
    virtual bool WmSetText(const QString& text);
};
LRESULT SendMessage(QWidget* w, UINT msg, WPARAM wParam = 0, LPARAM lParam = 0);
QString GetWindowText(QWidget* w);
void SetWindowText(QWidget* w, const QString& text);
// The plain text of a widget, without the hooks (the default window procedure).
QString DefGetWindowText(const QWidget* w);
void DefSetWindowText(QWidget* w, const QString& text);

// The Windows virtual-key code of a Qt key, 0 when there is none.
int VirtualKeyFromQt(int qtKey);

// Resources: bitmaps by (case-insensitive) name and strings by id.
void RegisterBitmap(const QString& name, const QImage& image);
bool FindBitmap(const QString& name, QImage* image = nullptr);
void UnregisterAllBitmaps();
// Makes the project's placeholder bitmaps of an "\AutoLoad" button: NAME + U, D,
// F, X (large fonts) and NAME + S + U, D, F, X (small fonts).
void RegisterPlaceholderButtonBitmaps(const QString& baseName);
void RegisterString(int id, const QString& text);
bool LoadString(int id, QString* text);

// MFC's bitmap button: four images picked by state.
class WinBitmapButton : public QPushButton {
public:
    explicit WinBitmapButton(QWidget* parent = nullptr);
    // Takes the place of control `id` and loads the images named after its text.
    BOOL AutoLoad(int id, QWidget* parent);
    BOOL LoadBitmaps(const QString& up, const QString& down, const QString& focus, const QString& disabled);
    void SizeToContent();
    // A button with its images needs their size; its text is only their name.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QImage up_, down_, focus_, disabled_;
};

class CDataExchange;

// MFC's dialog: built from its template; OnInitDialog once the controls exist.
// Our windows open by the one rule of platform/ui/placement.h (centred on
// their owner, fixed size unless AllowResize); these forward to it, and every
// dialog and sheet applies it before it is first shown.
void MarkPlaced(QWidget* window);
void AllowResize(QWidget* window);
void PrepareFirstShow(QWidget* window);

class WinDialog : public QDialog, public WinWndHooks {
public:
    explicit WinDialog(const DialogTemplate* tmpl = nullptr, QWidget* parent = nullptr);
    // Builds the window as a modeless dialog (or as a child window when `asChild`).
    BOOL Create(QWidget* parent = nullptr, bool asChild = false);
    int DoModal();
    BOOL IsCreated() const { return created_; }
    const DialogTemplate* Template() const { return tmpl_; }
    QWidget* GetDlgItem(int id) const { return win::GetDlgItem(this, id); }
    // Runs the data exchange (ddx.h) first.
    virtual BOOL OnInitDialog();
    // Saves the data (UpdateData) and ends the dialog when that succeeded.
    virtual void OnOK();
    virtual void OnCancel();
    virtual void DoDataExchange(CDataExchange* pDX);
    // FALSE when a control refused its value (the focus is then in it).
    BOOL UpdateData(BOOL bSaveAndValidate = TRUE);
    // A push button was clicked (BN_CLICKED); IDOK and IDCANCEL end the dialog.
    virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);

    void setVisible(bool visible) override;

protected:
    void done(int r) override;
    // A dialog inside another (a page) leaves Enter and Escape to the window
    // that holds it: its default button and its Cancel.
    void keyPressEvent(QKeyEvent* e) override;
    const DialogTemplate* tmpl_;
    bool created_ = false;
};

class WinPropertySheet;

// MFC's property page. OnKillActive runs the data exchange, OnApply runs
// OnOK (where pages put their results); a page's OnOK never ends a dialog.
class WinPropertyPage : public WinDialog {
public:
    explicit WinPropertyPage(const DialogTemplate* tmpl = nullptr, const QString& caption = {});
    virtual BOOL OnSetActive();
    virtual BOOL OnKillActive();
    virtual BOOL OnApply();
    virtual void OnReset();
    void OnOK() override;
    // The caption shown on the page's tab; PSP_USETITLE as in the page header.
    QString Caption() const;
    void SetCaption(const QString& caption) { caption_ = caption; }
    bool UseTitle() const { return useTitle_; }
    void SetPspTitle(const QString& title) {
        pspTitle_ = title;
        useTitle_ = true;
    }
    WinPropertySheet* Sheet() const;

protected:
    QString caption_;
    QString pspTitle_;
    bool useTitle_ = false;
};

class WinTabCtrl;

// Sheet header flags.
enum : DWORD { PSH_NOAPPLYNOW = 0x0080, PSH_WIZARD = 0x0020 };

// MFC's property sheet: a tab control, the pages, OK, Cancel and Apply.
class WinPropertySheet : public QDialog, public WinWndHooks {
public:
    explicit WinPropertySheet(const QString& caption = {}, QWidget* parent = nullptr, int selectPage = 0);
    ~WinPropertySheet() override;
    void AddPage(WinPropertyPage* page);
    int GetPageCount() const { return int(pages_.size()); }
    WinPropertyPage* GetPage(int i) const;
    int GetPageIndex(const WinPropertyPage* page) const;
    WinPropertyPage* GetActivePage() const { return GetPage(active_); }
    int GetActiveIndex() const { return active_; }
    BOOL SetActivePage(int index);
    BOOL SetActivePage(WinPropertyPage* page) { return SetActivePage(GetPageIndex(page)); }
    WinTabCtrl* GetTabControl() const { return tab_; }
    QPushButton* GetButton(int id) const;
    DWORD& HeaderFlags() { return flags_; }
    BOOL Create(QWidget* parent = nullptr);
    int DoModal();
    void setVisible(bool visible) override;
    BOOL IsCreated() const { return created_; }

    virtual void BuildPropPageArray();
    virtual BOOL OnInitDialog();
    virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);
    // Tab notifications (TCN_SELCHANGING, TCN_SELCHANGE) arrive here first.
    virtual BOOL OnNotify(UINT code, LRESULT* pResult);
    // The area in which pages are shown, in sheet coordinates.
    QRect DisplayRect() const;
    // Puts another tab control in the place of the sheet's own one.
    BOOL AttachTabControl(WinTabCtrl* tab);

protected:
    void Layout();
    bool ActivateAndShow(int index);
    std::vector<WinPropertyPage*> pages_;
    WinTabCtrl* tab_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* apply_ = nullptr;
    DWORD flags_ = 0;
    int active_ = 0;
    bool created_ = false;
};

enum : UINT { TCN_SELCHANGE = UINT(-551), TCN_SELCHANGING = UINT(-552), PSN_KILLACTIVE = UINT(-201) };

} // namespace win
