/*
 * Gives Qt widgets the ways of Windows dialogs: controls with ids and styles, templates,
 * subclassing, window text, key pre-translation, named bitmaps and strings, dialogs and property
 * sheets. Id, class, style and order live in dynamic properties on the widgets, and the lookup
 * functions read them. A dialog is built in Create: the template's items become widgets through
 * CreateControl, and OnInitDialog then fills them by UpdateData. A control of the program can
 * later take a built one's place through SubclassWindow, which deletes the old widget. Buttons
 * report to OnCommand, which validates and closes; a sheet also lets its pages refuse to be left.
 * The bitmap and string tables are shared by the whole process under one mutex.
 */
#include "classlib/ui/wkit.h"

#include "classlib/ui/commctrls.h"
#include "classlib/ui/ddx.h"

#include "classlib/ui/listbox.h"
#include "classlib/ui/winctrls.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPointer>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHash>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMutex>
#include <QPainter>
#include <QRadioButton>
#include <QStyleOptionButton>

#include <algorithm>

#include <platform/ui/placement.h>

namespace win {

namespace {

const char* kId = "tdxCtrlId";
const char* kClass = "tdxWinClass";
const char* kStyle = "tdxStyle";
// A child counts as a dialog control only if it carries this property; ChildrenInOrder leaves out
// the others, such as the inner widgets Qt creates.
const char* kOrder = "tdxOrder";
const char* kStaticText = "tdxStaticText";

constexpr DWORD kStaticNoPrefix = 0x80;

// A static draws its text as Windows does without keyboard cues: "&&" is one
// "&", a lone "&" marks the mnemonic and is not drawn. A QLabel without a buddy
// would show the marker itself.
QString WithoutMnemonic(const QString& text) {
    QString shown;
    shown.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        // The character after a marker is kept whatever it is, so "Save && E&xit" becomes "Save &
        // Exit". A marker at the very end is dropped.
        if (text[i] == '&' && i + 1 < text.size()) ++i;
        else if (text[i] == '&') continue;
        shown += text[i];
    }
    return shown;
}

// The window text stays what the program set; only the drawn text loses the marker.
void SetStaticText(QLabel* label, const QString& text) {
    // The property also marks the label as one that hides markers: DefSetWindowText looks for it
    // to decide how to set a new text.
    label->setProperty(kStaticText, text);
    label->setText(WithoutMnemonic(text));
}

// Guards both tables below. Their accessors do not lock, so a caller must hold it for as long as
// it uses the reference or an iterator.
QMutex g_resMutex;
QHash<QString, QImage>& Bitmaps() {
    static QHash<QString, QImage> map;
    return map;
}
QHash<int, QString>& Strings() {
    static QHash<int, QString> map;
    return map;
}

// A push button of a dialog reports its clicks to the dialog's OnCommand.
void ConnectCommand(QWidget* w) {
    auto* button = qobject_cast<QPushButton*>(w);
    // A menu button tells its owner itself, before its menu shows.
    if (!button || dynamic_cast<WinMenuButton*>(w)) return;
    // The parent and the id are looked up at the click, so a button that is moved or marked anew
    // later still reports correctly.
    QObject::connect(button, &QPushButton::clicked, button, [button] {
        if (auto* dlg = dynamic_cast<WinDialog*>(button->parentWidget()))
            dlg->OnCommand(WPARAM(GetDlgCtrlID(button)), 0);
    });
}

int OrderOf(const QWidget* w) {
    QVariant v = w->property(kOrder);
    return v.isValid() ? v.toInt() : -1;
}

} // namespace

// A COLORREF holds red in its lowest byte: 0x0000FF is pure red, and blue sits in the third byte.
QColor ToQColor(COLORREF cr) { return QColor(cr & 0xFF, (cr >> 8) & 0xFF, (cr >> 16) & 0xFF); }
COLORREF FromQColor(const QColor& c) { return RGB(c.red(), c.green(), c.blue()); }

// Answers from the application palette at the time of the call, so a caller that keeps the value
// does not follow a later palette change. An unknown index gives black.
COLORREF GetSysColor(int index) {
    const QPalette pal = QApplication::palette();
    auto c = [&](QPalette::ColorGroup g, QPalette::ColorRole r) { return FromQColor(pal.color(g, r)); };
    using P = QPalette;
    switch (index) {
    case COLOR_SCROLLBAR: return c(P::Active, P::Mid);
    case COLOR_BACKGROUND: return c(P::Active, P::Dark);
    case COLOR_ACTIVECAPTION: return c(P::Active, P::Highlight);
    case COLOR_INACTIVECAPTION: return c(P::Inactive, P::Mid);
    case COLOR_MENU: return c(P::Active, P::Button);
    case COLOR_WINDOW: return c(P::Active, P::Base);
    case COLOR_WINDOWFRAME: return c(P::Active, P::Shadow);
    case COLOR_MENUTEXT: return c(P::Active, P::ButtonText);
    case COLOR_WINDOWTEXT: return c(P::Active, P::Text);
    case COLOR_CAPTIONTEXT: return c(P::Active, P::HighlightedText);
    case COLOR_ACTIVEBORDER: return c(P::Active, P::Button);
    case COLOR_INACTIVEBORDER: return c(P::Inactive, P::Button);
    case COLOR_APPWORKSPACE: return c(P::Active, P::Mid);
    case COLOR_HIGHLIGHT: return c(P::Active, P::Highlight);
    case COLOR_HIGHLIGHTTEXT: return c(P::Active, P::HighlightedText);
    case COLOR_BTNFACE: return c(P::Active, P::Button);
    case COLOR_BTNSHADOW: return c(P::Active, P::Dark);
    case COLOR_GRAYTEXT: return c(P::Disabled, P::Text);
    case COLOR_BTNTEXT: return c(P::Active, P::ButtonText);
    case COLOR_INACTIVECAPTIONTEXT: return c(P::Inactive, P::Text);
    case COLOR_BTNHIGHLIGHT: return c(P::Active, P::Light);
    case COLOR_3DDKSHADOW: return c(P::Active, P::Shadow);
    case COLOR_3DLIGHT: return c(P::Active, P::Midlight);
    case COLOR_INFOTEXT: return c(P::Active, P::ToolTipText);
    case COLOR_INFOBK: return c(P::Active, P::ToolTipBase);
    default: return 0;
    }
}

QFont DialogTemplate::Font() const {
    QFont f = QApplication::font();
    if (!fontFace.isEmpty()) f.setFamily(fontFace);
    // A size in pixels wins over one in points; with neither, the application font keeps its own.
    if (pixelSize > 0) f.setPixelSize(pixelSize);
    else if (pointSize > 0) f.setPointSize(pointSize);
    return f;
}

DialogUnits::DialogUnits(const QFont& font) {
    QFontMetrics fm(font);
    // The Windows base unit: the average width of the letters a-z, A-Z.
    static const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    // Half of the doubled average, rounded: a total of 364 for the 52 letters gives 364 / 26 = 14,
    // and (14 + 1) / 2 = 7. A total of 390 gives 15 and then 8. The minimum of 1 keeps a font
    // without widths from collapsing the dialog.
    baseX = std::max(1, (fm.horizontalAdvance(letters) / 26 + 1) / 2);
    baseY = std::max(1, fm.height());
}

// Must run before the style, id or order of a widget is asked for; an unmarked widget answers 0
// for id and style and is not found by GetDlgItem.
void MarkControl(QWidget* w, int id, const QString& className, DWORD style, int order) {
    w->setProperty(kId, id);
    w->setProperty(kClass, className);
    w->setProperty(kStyle, uint(style));
    w->setProperty(kOrder, order);
    w->setObjectName(QStringLiteral("id%1").arg(id));
}

// 0 stands for null and for an unmarked widget alike.
int GetDlgCtrlID(const QWidget* w) {
    QVariant v = w ? w->property(kId) : QVariant();
    return v.isValid() ? v.toInt() : 0;
}
QString GetWinClassName(const QWidget* w) { return w ? w->property(kClass).toString() : QString(); }
DWORD GetStyle(const QWidget* w) { return w ? DWORD(w->property(kStyle).toUInt()) : 0; }
void SetStyle(QWidget* w, DWORD style) { w->setProperty(kStyle, uint(style)); }

// Lists the controls by their own order number, because Qt's child list changes when a widget is
// raised or restacked. Child windows are left out, and equal numbers keep Qt's order.
std::vector<QWidget*> ChildrenInOrder(const QWidget* parent) {
    std::vector<QWidget*> out;
    if (!parent) return out;
    for (QObject* o : parent->children()) {
        auto* w = qobject_cast<QWidget*>(o);
        if (w && !w->isWindow() && OrderOf(w) >= 0) out.push_back(w);
    }
    std::stable_sort(out.begin(), out.end(), [](QWidget* a, QWidget* b) { return OrderOf(a) < OrderOf(b); });
    return out;
}

// When several controls share an id, the first in order is returned. The list is built anew for
// each call, so keep the result in loops.
QWidget* GetDlgItem(const QWidget* parent, int id) {
    for (QWidget* w : ChildrenInOrder(parent))
        if (GetDlgCtrlID(w) == id) return w;
    return nullptr;
}

QWidget* GetNextSibling(const QWidget* w) {
    if (!w || OrderOf(w) < 0) return nullptr;
    auto list = ChildrenInOrder(w->parentWidget());
    auto it = std::find(list.begin(), list.end(), w);
    return (it != list.end() && it + 1 != list.end()) ? *(it + 1) : nullptr;
}

QWidget* GetPrevSibling(const QWidget* w) {
    if (!w || OrderOf(w) < 0) return nullptr;
    auto list = ChildrenInOrder(w->parentWidget());
    auto it = std::find(list.begin(), list.end(), w);
    return (it != list.end() && it != list.begin()) ? *(it - 1) : nullptr;
}

// Maps a Windows class name to a widget, then applies what the style says. Geometry is given in
// dialog units, which must come from the same font as the dialog's.
QWidget* CreateControl(QWidget* parent, const DialogItem& item, const DialogUnits& units, int order) {
    QWidget* w = nullptr;
    const QString cls = item.className.toLower();
    // For a button, the low four bits hold one number for its kind, so they are compared as a
    // whole and not tested bit by bit.
    const DWORD type = item.style & 0xF;
    if (cls == "button") {
        if (type == BS_CHECKBOX || type == BS_AUTOCHECKBOX) w = new QCheckBox(item.caption, parent);
        else if (type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON) w = new QRadioButton(item.caption, parent);
        else if (type == BS_GROUPBOX) w = new QGroupBox(item.caption, parent);
        else {
            auto* b = new QPushButton(item.caption, parent);
            // Qt would otherwise make the focused button the default one; here Enter stays with
            // the button the template names.
            b->setAutoDefault(false);
            b->setDefault(type == BS_DEFPUSHBUTTON);
            w = b;
        }
    } else if (cls == "edit") {
        auto* e = new QLineEdit(item.caption, parent);
        e->setReadOnly(item.style & ES_READONLY);
        if (item.style & ES_PASSWORD) e->setEchoMode(QLineEdit::Password);
        w = e;
    } else if (cls == "static") {
        auto* label = new QLabel(parent);
        if (item.style & kStaticNoPrefix) label->setText(item.caption);
        else SetStaticText(label, item.caption);
        label->setWordWrap((item.style & 0x1F) <= 2); // SS_LEFT, SS_CENTER, SS_RIGHT break lines at words
        w = label;
    } else if (cls == "combobox") {
        w = new WinComboBox(parent, item.style);
    } else if (cls == "listbox") {
        w = new WinListBox(parent, item.style);
    } else if (cls == "msctls_updown32") {
        w = new WinUpDown(parent);
    } else if (cls == "systabcontrol32") {
        w = new WinTabCtrl(parent);
    } else if (cls == "syslistview32") {
        w = new WinListCtrl(parent, item.style);
    } else if (cls == "systreeview32") {
        w = new WinTreeCtrl(parent, item.style);
    } else if (cls == "msctls_progress32") {
        w = new WinProgressCtrl(parent);
    } else if (cls == "sysipaddress32") {
        w = new WinIPAddressCtrl(parent);
    } else {
        // An unknown class still gets a marked widget, which holds the place until SubclassDlgItem
        // puts the real control there.
        w = new QWidget(parent);
    }
    MarkControl(w, item.id, item.className, item.style, order);
    ConnectCommand(w);
    w->setGeometry(units.X(item.x), units.Y(item.y), units.X(item.cx), units.Y(item.cy));
    // A drop-down combo box's height in the template includes its dropped list.
    if (cls == "combobox" && (item.style & 0x3) != CBS_SIMPLE) w->resize(w->width(), w->sizeHint().height());
    w->setEnabled(!(item.style & WS_DISABLED));
    // Set for both cases: an explicitly hidden child stays hidden when the dialog is shown.
    w->setVisible(item.style & WS_VISIBLE);
    // Without WS_TABSTOP a control takes no focus, by Tab or by click. Edit fields and tab
    // controls keep theirs.
    if (!(item.style & WS_TABSTOP) && !qobject_cast<QLineEdit*>(w) && !dynamic_cast<WinTabCtrl*>(w))
        w->setFocusPolicy(Qt::NoFocus);
    return w;
}

QWidget* CreateWindowControl(QWidget* parent, const QString& className, const QString& text, DWORD style,
                             const QRect& rect, int id) {
    int order = 0;
    // One past the highest number in use, so the new control comes last in order.
    for (QWidget* w : ChildrenInOrder(parent)) order = std::max(order, OrderOf(w) + 1);
    DialogItem item{id, className, text, style, 0, 0, 0, 0};
    QWidget* w = CreateControl(parent, item, DialogUnits(parent->font()), order);
    // Replaces the empty geometry of the item above, including the height a combo box gave itself;
    // rect is in pixels, not dialog units.
    w->setGeometry(rect);
    return w;
}

void BuildDialogItems(QWidget* parent, const DialogTemplate& tmpl) {
    DialogUnits units(tmpl.Font());
    std::vector<QWidget*> made;
    int order = 0;
    for (const DialogItem& item : tmpl.items) {
        QWidget* w = CreateControl(parent, item, units, order++);
        // Tab moves through the controls in template order.
        if (!made.empty()) QWidget::setTabOrder(made.back(), w);
        made.push_back(w);
        // An auto-buddy up-down control takes the control before it, as it is created.
        if (auto* ud = dynamic_cast<WinUpDown*>(w); ud && (item.style & UDS_AUTOBUDDY) && made.size() > 1)
            ud->SetBuddy(made[made.size() - 2]);
    }
}

bool SubclassDlgItem(QWidget* self, int id, QWidget* parent) {
    QWidget* old = GetDlgItem(parent, id);
    // A control that is already in place counts as success, so a repeated call is harmless.
    if (!old || old == self) return old == self;
    return SubclassWindow(self, old);
}

// Puts self in the place of old: parent, geometry, state, marks, text, buddies, tab order and
// stacking are copied, then old is deleted. Pointers to old are invalid after a successful call.
// Without a parent, old is left alone and the result is false.
bool SubclassWindow(QWidget* self, QWidget* old) {
    if (!old || old == self) return old == self;
    QWidget* parent = old->parentWidget();
    if (!parent) return false;
    const int id = GetDlgCtrlID(old);
    // Qt hides a widget when its parent changes, which is why visibility is set again at the end.
    self->setParent(parent);
    self->setFont(old->font());
    self->setGeometry(old->geometry());
    // The control's own state (WS_DISABLED), not that of its parents: a control
    // subclassed while its page is disabled must not stay disabled after it.
    self->setEnabled(old->isEnabledTo(parent));
    self->setToolTip(old->toolTip());
    self->setFocusPolicy(old->focusPolicy());
    MarkControl(self, id, GetWinClassName(old), GetStyle(old), OrderOf(old));
    // Must come before the text: an empty string is still a valid property, and it makes
    // DefSetWindowText hide the marker in the new label as well.
    if (qobject_cast<QLabel*>(self) && old->property(kStaticText).isValid()) self->setProperty(kStaticText, QString());
    // The default functions pass by the WmGetText and WmSetText hooks, so self does not take the
    // copied text for one set by the program.
    DefSetWindowText(self, DefGetWindowText(old));
    if (auto* e = qobject_cast<QLineEdit*>(self); e && qobject_cast<QLineEdit*>(old))
        e->setReadOnly(static_cast<QLineEdit*>(old)->isReadOnly());
    if (auto* ud = dynamic_cast<WinUpDown*>(self); ud && dynamic_cast<WinUpDown*>(old))
        ud->TakeStateFrom(*static_cast<WinUpDown*>(old));
    // Up-down controls that had the placeholder as buddy now have its successor.
    for (QWidget* sib : ChildrenInOrder(parent))
        if (auto* ud = dynamic_cast<WinUpDown*>(sib); ud && ud->GetBuddy() == old) ud->SetBuddy(self);
    // Self is put right after old in the tab order and in the stacking, and so holds its place
    // once old is gone.
    QWidget::setTabOrder(old, self);
    self->stackUnder(old);
    // The click connection of old goes with it, and self was not made by CreateControl, so it
    // needs its own.
    if (qobject_cast<QPushButton*>(old)) ConnectCommand(self);
    // Asks for the control's own flag. isVisible would be false for all controls of a dialog that
    // is not shown yet.
    const bool visible = !old->isHidden();
    bool hadFocus = old->hasFocus();
    delete old;
    self->setVisible(visible);
    if (hadFocus) self->setFocus();
    return true;
}

LRESULT WinWndHooks::WindowProc(UINT, WPARAM, LPARAM) { return 0; }
BOOL WinWndHooks::PreTranslateMessage(MSG*) { return FALSE; }

namespace {

// Offers a key to the PreTranslateMessage hooks before the widgets see it. An Alt key reaches it
// twice, first as a shortcut check and then as a key press; pending_ carries the answer from the
// first to the second, so the hooks see the key once.
class PreTranslateFilter : public QObject {
public:
    bool eventFilter(QObject* obj, QEvent* ev) override {
        if (ev->type() != QEvent::KeyPress && ev->type() != QEvent::ShortcutOverride) return false;
        auto* target = qobject_cast<QWidget*>(obj);
        // A key event travels up the parents when ignored: take it once, at its first receiver.
        QWidget* focus = QApplication::focusWidget();
        if (!target || (focus && target != focus)) return false;
        auto* k = static_cast<QKeyEvent*>(ev);
        const bool alt = k->modifiers() & Qt::AltModifier;
        const bool ctrl = k->modifiers() & Qt::ControlModifier;
        if (ev->type() == QEvent::ShortcutOverride) {
            // Alt+key reaches the windows before a shortcut (a button's mnemonic) can take it.
            if (!alt || ctrl) return false;
            pending_ = {k->key(), k->modifiers(), Walk(target, k), true};
            // Accepting tells Qt that no shortcut may use the key. It then comes back as a key
            // press, which is swallowed below with the remembered answer.
            if (pending_.consumed) ev->accept();
            return pending_.consumed;
        }
        if (pending_.valid && pending_.key == k->key() && pending_.mods == k->modifiers()) {
            pending_.valid = false; // already walked for its shortcut check
            return pending_.consumed;
        }
        return Walk(target, k);
    }

private:
    // Asks from the receiver up to its window and stops at the first hook that takes the key. The
    // parents of a dialog window are not asked.
    static bool Walk(QWidget* target, QKeyEvent* k) {
        if (SwitchSheetPage(target, k)) return true;
        MSG msg;
        msg.hwnd = target;
        const bool alt = k->modifiers() & Qt::AltModifier;
        const bool ctrl = k->modifiers() & Qt::ControlModifier;
        // Alt alone makes a system key; with Ctrl held too, as AltGr reports itself on Windows, it
        // stays an ordinary one.
        msg.message = (alt && !ctrl) ? WM_SYSKEYDOWN : WM_KEYDOWN;
        msg.wParam = WPARAM(VirtualKeyFromQt(k->key()));
        // A key without a virtual key code goes straight on to Qt.
        if (msg.wParam == 0) return false;
        for (QWidget* w = target; w; w = w->parentWidget()) {
            if (auto* hooks = dynamic_cast<WinWndHooks*>(w); hooks && hooks->PreTranslateMessage(&msg)) return true;
            if (w->isWindow()) break;
        }
        return false;
    }
    // Ctrl+Tab and Ctrl+PgDn show a sheet's next page, with Shift or PgUp the previous one.
    static bool SwitchSheetPage(QWidget* target, QKeyEvent* k) {
        if (!(k->modifiers() & Qt::ControlModifier) || (k->modifiers() & Qt::AltModifier)) return false;
        const int key = k->key();
        if (key != Qt::Key_Tab && key != Qt::Key_Backtab && key != Qt::Key_PageDown && key != Qt::Key_PageUp)
            return false;
        auto* sheet = dynamic_cast<WinPropertySheet*>(target->window());
        // The tab control exists only after the sheet's Create.
        if (!sheet || !sheet->GetTabControl()) return false;
        // Qt reports Shift+Tab as Key_Backtab, so that key means back on its own.
        const bool back = key == Qt::Key_PageUp || key == Qt::Key_Backtab || (k->modifiers() & Qt::ShiftModifier);
        sheet->GetTabControl()->Step(!back);
        return true;
    }
    // The last Alt key already walked, with its answer; valid is cleared once the matching key
    // press has used it.
    struct Pending {
        int key = 0;
        Qt::KeyboardModifiers mods;
        bool consumed = false;
        bool valid = false;
    } pending_;
};

} // namespace

void EnablePreTranslate() {
    // One filter per application object: it goes with it, and the next one
    // (a plug-in makes one for each of its dialogs) gets a filter of its own.
    static QPointer<PreTranslateFilter> filter;
    if (filter || !qApp) return;
    filter = new PreTranslateFilter;
    // An event filter must live in the thread of the object it watches, and a child in that of its
    // parent. The move therefore comes before both calls, in case a different thread got here
    // first.
    filter->moveToThread(qApp->thread());
    filter->setParent(qApp);
    qApp->installEventFilter(filter);
}
bool WinWndHooks::WmGetText(QString&) { return false; }
bool WinWndHooks::WmSetText(const QString&) { return false; }

// A direct call, finished on return. A widget without the hooks answers 0, which cannot be told
// from a real 0.
LRESULT SendMessage(QWidget* w, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (auto* h = dynamic_cast<WinWndHooks*>(w)) return h->WindowProc(msg, wParam, lParam);
    return 0;
}

// Reads the text where each kind of widget keeps it. The class tests run before the window test,
// so a label shown as a window still gives its text. Plain widgets keep theirs in a property.
QString DefGetWindowText(const QWidget* w) {
    if (!w) return {};
    if (auto* e = qobject_cast<const QLineEdit*>(w)) return e->text();
    if (auto* b = qobject_cast<const QAbstractButton*>(w)) return b->text();
    if (auto* l = qobject_cast<const QLabel*>(w)) {
        // Text set on the label directly, past the window text, wins.
        const QVariant text = l->property(kStaticText);
        return text.isValid() && WithoutMnemonic(text.toString()) == l->text() ? text.toString() : l->text();
    }
    if (auto* g = qobject_cast<const QGroupBox*>(w)) return g->title();
    if (auto* c = qobject_cast<const QComboBox*>(w)) return c->currentText();
    if (w->isWindow() || qobject_cast<const QDialog*>(w)) return w->windowTitle();
    return w->property("tdxText").toString();
}

void DefSetWindowText(QWidget* w, const QString& text) {
    if (!w) return;
    if (auto* e = qobject_cast<QLineEdit*>(w)) e->setText(text);
    else if (auto* b = qobject_cast<QAbstractButton*>(w)) b->setText(text);
    else if (auto* l = qobject_cast<QLabel*>(w)) {
        if (l->property(kStaticText).isValid()) SetStaticText(l, text);
        else l->setText(text);
    } else if (auto* g = qobject_cast<QGroupBox*>(w)) g->setTitle(text);
    else if (w->isWindow() || qobject_cast<QDialog*>(w)) w->setWindowTitle(text);
    else w->setProperty("tdxText", text);
}

// The control's own hook goes first. A hook that needs the stored text must call DefGetWindowText,
// since calling this function would lead back to the hook.
QString GetWindowText(QWidget* w) {
    QString text;
    if (auto* h = dynamic_cast<WinWndHooks*>(w); h && h->WmGetText(text)) return text;
    return DefGetWindowText(w);
}

void SetWindowText(QWidget* w, const QString& text) {
    if (auto* h = dynamic_cast<WinWndHooks*>(w); h && h->WmSetText(text)) return;
    DefSetWindowText(w, text);
}

int VirtualKeyFromQt(int key) {
    // Letters and digits have the same codes in Qt and Windows.
    if ((key >= Qt::Key_A && key <= Qt::Key_Z) || (key >= Qt::Key_0 && key <= Qt::Key_9)) return key;
    switch (key) {
    case Qt::Key_Space: return VK_SPACE;
    case Qt::Key_Backspace: return VK_BACK;
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return VK_TAB;
    case Qt::Key_Return:
    case Qt::Key_Enter: return VK_RETURN;
    case Qt::Key_Escape: return VK_ESCAPE;
    case Qt::Key_PageUp: return VK_PRIOR;
    case Qt::Key_PageDown: return VK_NEXT;
    case Qt::Key_End: return VK_END;
    case Qt::Key_Home: return VK_HOME;
    case Qt::Key_Left: return VK_LEFT;
    case Qt::Key_Up: return VK_UP;
    case Qt::Key_Right: return VK_RIGHT;
    case Qt::Key_Down: return VK_DOWN;
    case Qt::Key_Insert: return VK_INSERT;
    case Qt::Key_Delete: return VK_DELETE;
    default: break;
    }
    // The function keys are consecutive on both sides: F5 is VK_F1 + 4.
    if (key >= Qt::Key_F1 && key <= Qt::Key_F24) return VK_F1 + (key - Qt::Key_F1);
    return 0;
}

void RegisterBitmap(const QString& name, const QImage& image) {
    QMutexLocker lock(&g_resMutex);
    // Names are stored in upper case, so lookups ignore case; a second image under the same name
    // replaces the first.
    Bitmaps().insert(name.toUpper(), image);
}

bool FindBitmap(const QString& name, QImage* image) {
    QMutexLocker lock(&g_resMutex);
    auto it = Bitmaps().constFind(name.toUpper());
    if (it == Bitmaps().constEnd()) return false;
    // The image is copied out under the lock and stays valid after the table is cleared. A null
    // pointer just tests for the name.
    if (image) *image = *it;
    return true;
}

void UnregisterAllBitmaps() {
    QMutexLocker lock(&g_resMutex);
    Bitmaps().clear();
}

void RegisterPlaceholderButtonBitmaps(const QString& baseName) {
    // Drawn faces with the button's name: raised (up), sunken (down), with a
    // focus frame, and greyed (disabled); small-font set a size smaller.
    struct Size {
        const char* suffix;
        int w, h, pt;
    };
    const Size sizes[] = {{"", 88, 30, 10}, {"S", 72, 24, 8}};
    // The letters that AutoLoad appends to a button's text: "PLAY" is registered as PLAYU, PLAYD,
    // PLAYF and PLAYX, and in the small size as PLAYSU and so on.
    const char* states = "UDFX";
    for (const Size& s : sizes) {
        for (int i = 0; i < 4; ++i) {
            QImage img(s.w, s.h, QImage::Format_RGB32);
            const char st = states[i];
            img.fill(st == 'X' ? QColor(212, 208, 200) : QColor(226, 232, 240));
            QPainter p(&img);
            const QColor light(255, 255, 255), dark(96, 96, 96);
            // Light above and left with dark below and right looks raised; the pressed face swaps
            // the two, and its text moves by one pixel.
            p.setPen(st == 'D' ? dark : light);
            p.drawLine(0, 0, s.w - 1, 0);
            p.drawLine(0, 0, 0, s.h - 1);
            p.setPen(st == 'D' ? light : dark);
            p.drawLine(s.w - 1, 0, s.w - 1, s.h - 1);
            p.drawLine(0, s.h - 1, s.w - 1, s.h - 1);
            // A small glyph on the left marks it as a picture button.
            p.fillRect(5, s.h / 2 - 4, 8, 8, st == 'X' ? QColor(160, 160, 160) : QColor(40, 96, 176));
            QFont f = QApplication::font();
            f.setPointSize(s.pt);
            f.setBold(true);
            p.setFont(f);
            p.setPen(st == 'X' ? QColor(150, 150, 150) : QColor(16, 16, 16));
            QRect text(16, 0, s.w - 20, s.h);
            if (st == 'D') text.translate(1, 1);
            p.drawText(text, Qt::AlignCenter, baseName);
            if (st == 'F') {
                p.setPen(QPen(QColor(0, 0, 0), 1, Qt::DotLine));
                p.drawRect(3, 3, s.w - 7, s.h - 7);
            }
            // The painter must let go of the image before the table takes it.
            p.end();
            RegisterBitmap(baseName + s.suffix + QChar(st), img);
        }
    }
}

void RegisterString(int id, const QString& text) {
    QMutexLocker lock(&g_resMutex);
    Strings().insert(id, text);
}

bool LoadString(int id, QString* text) {
    QMutexLocker lock(&g_resMutex);
    auto it = Strings().constFind(id);
    // An unknown id leaves the caller's text unchanged.
    if (it == Strings().constEnd()) return false;
    if (text) *text = *it;
    return true;
}

// ---- WinBitmapButton

WinBitmapButton::WinBitmapButton(QWidget* parent) : QPushButton(parent) {}

BOOL WinBitmapButton::AutoLoad(int id, QWidget* parent) {
    // Comes first because it brings the template's caption, which is the base name of the images.
    // If the up image is missing the result is FALSE, but the button has already taken its place
    // and is drawn as a normal push button.
    if (!win::SubclassDlgItem(this, id, parent)) return FALSE;
    const QString name = text();
    if (!LoadBitmaps(name + "U", name + "D", name + "F", name + "X")) return FALSE;
    SizeToContent();
    return TRUE;
}

BOOL WinBitmapButton::LoadBitmaps(const QString& up, const QString& down, const QString& focus,
                                  const QString& disabled) {
    // Clears the old set first, so a failed load does not leave images of two buttons mixed. The
    // three other states are optional and fall back to the up image.
    up_ = down_ = focus_ = disabled_ = QImage();
    if (!FindBitmap(up, &up_)) return FALSE; // the up image is required
    FindBitmap(down, &down_);
    FindBitmap(focus, &focus_);
    FindBitmap(disabled, &disabled_);
    update();
    return TRUE;
}

QSize WinBitmapButton::sizeHint() const { return up_.isNull() ? QPushButton::sizeHint() : up_.size(); }

void WinBitmapButton::SizeToContent() {
    if (!up_.isNull()) resize(up_.size());
}

void WinBitmapButton::paintEvent(QPaintEvent* e) {
    if (up_.isNull()) {
        QPushButton::paintEvent(e);
        return;
    }
    QPainter p(this);
    const QImage* img = &up_;
    // Disabled goes before pressed, and pressed before focused; a state without its image falls
    // through to the next test.
    if (!isEnabled() && !disabled_.isNull()) img = &disabled_;
    else if (isDown() && !down_.isNull()) img = &down_;
    else if (hasFocus() && !focus_.isNull()) img = &focus_;
    p.drawImage(QPoint(0, 0), *img);
}

// ---- First show

void MarkPlaced(QWidget* window) { tdx::ui::MarkPlaced(window); }
void AllowResize(QWidget* window) { tdx::ui::AllowResize(window); }
void PrepareFirstShow(QWidget* w) { tdx::ui::PrepareFirstShow(w); }

// ---- WinDialog

WinDialog::WinDialog(const DialogTemplate* tmpl, QWidget* parent) : QDialog(parent), tmpl_(tmpl) {
    EnablePreTranslate();
}

// Builds the controls; the constructor only notes the template, which must live until here. A
// second call returns at once, so DoModal may follow an earlier Create. With asChild the dialog
// becomes a plain widget inside its parent.
BOOL WinDialog::Create(QWidget* parent, bool asChild) {
    if (created_) return TRUE;
    if (parent) setParent(parent, asChild ? Qt::Widget : windowFlags() | Qt::Dialog);
    else if (asChild) setWindowFlags(Qt::Widget);
    if (tmpl_) {
        QFont f = tmpl_->Font();
        // Set before the items are made, so they inherit it, and used for the units, so sizes grow
        // with the font.
        setFont(f);
        DialogUnits units(f);
        if (!asChild) setWindowTitle(tmpl_->caption);
        DefSetWindowText(this, tmpl_->caption);
        resize(units.X(tmpl_->cx), units.Y(tmpl_->cy));
        BuildDialogItems(this, *tmpl_);
    }
    created_ = true;
    // Runs last, because it moves data into controls that must exist by then.
    OnInitDialog();
    return TRUE;
}

void WinDialog::setVisible(bool visible) {
    // Both show and exec come through here, so the preparation catches either way of opening.
    if (visible) PrepareFirstShow(this);
    QDialog::setVisible(visible);
}

int WinDialog::DoModal() {
    Create(parentWidget());
    // The result is IDOK or IDCANCEL, as OnOK and OnCancel pass it to QDialog::done.
    return exec();
}

BOOL WinDialog::OnInitDialog() {
    UpdateData(FALSE);
    return TRUE;
}

void WinDialog::DoDataExchange(CDataExchange*) {}

// FALSE moves members into controls, TRUE moves them back and validates. A failed check throws out
// of DoDataExchange, so the fields after it are not exchanged, while those before it already are.
BOOL WinDialog::UpdateData(BOOL bSaveAndValidate) {
    CDataExchange dx(this, bSaveAndValidate);
    try {
        DoDataExchange(&dx);
    } catch (const DataExchangeFailed&) {
        return FALSE;
    }
    return TRUE;
}

BOOL WinDialog::OnCommand(WPARAM wParam, LPARAM) {
    if (wParam == WPARAM(IDOK)) OnOK();
    else if (wParam == WPARAM(IDCANCEL)) OnCancel();
    else return FALSE;
    return TRUE;
}
void WinDialog::OnOK() {
    // Calls QDialog::done by name: the done of this class would come back to OnOK without end. If
    // validation fails the dialog stays open.
    if (UpdateData(TRUE)) QDialog::done(IDOK);
}
void WinDialog::OnCancel() { QDialog::done(IDCANCEL); }

// A result other than Accepted or IDOK counts as a cancel.
void WinDialog::done(int r) {
    // Enter and Escape reach OnOK and OnCancel as IDOK and IDCANCEL commands.
    if (r == QDialog::Accepted || r == IDOK) OnOK();
    else OnCancel();
}

void WinDialog::keyPressEvent(QKeyEvent* e) {
    const int key = e->key();
    // The Enter key of the number pad carries the keypad modifier, which must not make it a
    // different key.
    const bool plain = !(e->modifiers() & ~Qt::KeypadModifier);
    if (!isWindow() && plain && (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape)) {
        // A dialog inside another one leaves these keys to its parent; QDialog would otherwise
        // close the page alone and leave the sheet open.
        e->ignore();
        return;
    }
    QDialog::keyPressEvent(e);
}

// ---- WinPropertyPage

WinPropertyPage::WinPropertyPage(const DialogTemplate* tmpl, const QString& caption)
    : WinDialog(tmpl), caption_(caption) {}

BOOL WinPropertyPage::OnSetActive() { return TRUE; }
// Saves and validates the page's data. FALSE keeps the user on the page, and keeps OK or Apply
// from going on.
BOOL WinPropertyPage::OnKillActive() { return UpdateData(TRUE); }
// OnOK is where a page stores its settings, and this default makes both OK and Apply of the sheet
// reach it.
BOOL WinPropertyPage::OnApply() {
    OnOK();
    return TRUE;
}
// Does nothing here on purpose: the version in WinDialog would close the page.
void WinPropertyPage::OnOK() {}
void WinPropertyPage::OnReset() {}

// A title set later wins over the constructor's caption, and that over the template's.
QString WinPropertyPage::Caption() const {
    if (useTitle_) return pspTitle_;
    if (!caption_.isEmpty()) return caption_;
    return tmpl_ ? tmpl_->caption : QString();
}

// Null until the sheet has created the page, since only then does the sheet become its parent.
WinPropertySheet* WinPropertyPage::Sheet() const { return dynamic_cast<WinPropertySheet*>(parentWidget()); }

// ---- WinPropertySheet

WinPropertySheet::WinPropertySheet(const QString& caption, QWidget* parent, int selectPage)
    : QDialog(parent), active_(selectPage) {
    setWindowTitle(caption);
    EnablePreTranslate();
}

BOOL WinPropertySheet::AttachTabControl(WinTabCtrl* tab) {
    if (!tab_ || !tab) return FALSE;
    WinTabCtrl* old = tab_;
    // The tabs must be copied first, because SubclassWindow deletes the old control. The handler
    // comes with them and keeps reporting to this sheet.
    tab->TakeItemsFrom(*old);
    if (!SubclassWindow(tab, old)) return FALSE;
    tab_ = tab;
    return TRUE;
}

WinPropertySheet::~WinPropertySheet() {
    // The pages belong to their owner, as in a sheet of pages that are members.
    for (WinPropertyPage* p : pages_)
        if (p->parent() == this) p->setParent(nullptr);
}

// Before Create the page is just collected. Afterwards it gets its tab at once, and the sheet is
// laid out again because the page may be the largest.
void WinPropertySheet::AddPage(WinPropertyPage* page) {
    pages_.push_back(page);
    if (created_) {
        tab_->InsertItem(GetPageCount() - 1, page->Caption());
        Layout();
    }
}

WinPropertyPage* WinPropertySheet::GetPage(int i) const {
    return (i >= 0 && i < GetPageCount()) ? pages_[size_t(i)] : nullptr;
}

int WinPropertySheet::GetPageIndex(const WinPropertyPage* page) const {
    for (int i = 0; i < GetPageCount(); ++i)
        if (pages_[size_t(i)] == page) return i;
    return -1;
}

QPushButton* WinPropertySheet::GetButton(int id) const { return qobject_cast<QPushButton*>(win::GetDlgItem(this, id)); }

void WinPropertySheet::BuildPropPageArray() {}

BOOL WinPropertySheet::Create(QWidget* parent) {
    if (created_) return TRUE;
    if (parent) setParent(parent, windowFlags() | Qt::Dialog);
    // Called before the tabs are made, so a derived sheet can still add its pages here.
    BuildPropPageArray();
    tab_ = new WinTabCtrl(this);
    MarkControl(tab_, 0x3020, QStringLiteral("SysTabControl32"), WS_CHILD | WS_VISIBLE | WS_TABSTOP, 0);
    tab_->SetNotifyHandler([this](WinTabCtrl*, UINT code) {
        LRESULT result = 0;
        // The result set by OnNotify goes back to the tab control, where a nonzero value refuses
        // the change.
        OnNotify(code, &result);
        return result;
    });
    int order = 1;
    auto button = [&](int id, const QString& text) {
        auto* b = new QPushButton(text, this);
        b->setAutoDefault(false);
        MarkControl(b, id, QStringLiteral("Button"), WS_CHILD | WS_VISIBLE | WS_TABSTOP, order++);
        // Connected by hand, since ConnectCommand's handler reports only to a WinDialog parent,
        // and a sheet is not one.
        connect(b, &QPushButton::clicked, this, [this, id] { OnCommand(WPARAM(id), 0); });
        return b;
    };
    ok_ = button(IDOK, QStringLiteral("OK"));
    ok_->setDefault(true);
    cancel_ = button(IDCANCEL, QStringLiteral("Abbrechen"));
    apply_ = button(ID_APPLY_NOW, QStringLiteral("Ü&bernehmen"));
    apply_->setVisible(!(flags_ & PSH_NOAPPLYNOW));
    apply_->setEnabled(false);
    for (int i = 0; i < GetPageCount(); ++i) tab_->InsertItem(i, pages_[size_t(i)]->Caption());
    created_ = true;
    // A start page chosen in the constructor or before Create may not exist; the first page then
    // takes its place.
    if (active_ < 0 || active_ >= GetPageCount()) active_ = 0;
    Layout();
    // The start page is created and told it is active before the sheet's own OnInitDialog runs, so
    // that method can use its controls.
    if (GetPageCount() > 0) ActivateAndShow(active_);
    OnInitDialog();
    return TRUE;
}

void WinPropertySheet::setVisible(bool visible) {
    if (visible) PrepareFirstShow(this);
    QDialog::setVisible(visible);
}

int WinPropertySheet::DoModal() {
    Create(parentWidget());
    return exec();
}

void WinPropertySheet::Layout() {
    // Size: the largest page, the tab strip above it and the button row below.
    QSize page(200, 120);
    for (WinPropertyPage* p : pages_) {
        if (const DialogTemplate* t = p->Template()) {
            // Measured from the templates, because most pages have no widgets until they are first
            // shown. Each page counts in the units of its own font.
            DialogUnits u(t->Font());
            page = page.expandedTo(QSize(u.X(t->cx), u.Y(t->cy)));
        }
    }
    const int margin = 7;
    const int tabsH = tab_->GetItemRect(0).height() + 2;
    const int btnH = std::max(ok_->sizeHint().height(), 23);
    const int btnW = std::max({ok_->sizeHint().width(), cancel_->sizeHint().width(), apply_->sizeHint().width(), 75});
    tab_->setGeometry(margin, margin, page.width() + 8, page.height() + tabsH + 8);
    const int y = tab_->geometry().bottom() + margin;
    int x = tab_->geometry().right() + 1;
    // Placed from the right edge inwards, which reads OK, Cancel, Apply from left to right. With
    // the edge at 315 and buttons 75 wide they start at 240, 159 and 78; a hidden Apply leaves its
    // place to Cancel.
    for (QPushButton* b : {apply_, cancel_, ok_}) {
        if (b->isHidden() && b == apply_) continue;
        x -= btnW;
        b->setGeometry(x, y, btnW, btnH);
        x -= 6;
    }
    resize(tab_->geometry().right() + 1 + margin, y + btnH + margin);
}

QRect WinPropertySheet::DisplayRect() const {
    QRect r = tab_->DisplayRect();
    // The tab control answers in its own coordinates, but the pages are children of the sheet.
    return r.translated(tab_->pos());
}

// Shows a page without asking the current one; callers must have had its consent. A page is
// created when it is first shown.
bool WinPropertySheet::ActivateAndShow(int index) {
    WinPropertyPage* page = GetPage(index);
    if (!page) return false;
    if (!page->IsCreated()) page->Create(this, true);
    // Comes after Create, which gives the page the size of its template.
    page->setGeometry(DisplayRect());
    active_ = index;
    // Marks the tab without a notification; otherwise showing a page would start another page
    // change.
    tab_->DefWindowProc(TCM_SETCURSEL, WPARAM(index), 0);
    page->OnSetActive();
    page->show();
    page->raise();
    // The other pages are hidden after the new one is up, so the pane is not empty in between.
    for (WinPropertyPage* p : pages_)
        if (p != page && p->IsCreated()) p->hide();
    return true;
}

BOOL WinPropertySheet::SetActivePage(int index) {
    if (index < 0 || index >= GetPageCount()) return FALSE;
    if (!created_) {
        // Before Create the choice is just remembered. Only pages added so far are accepted.
        active_ = index;
        return TRUE;
    }
    WinPropertyPage* cur = GetActivePage();
    // The page in front may refuse to be left; choosing it again does not validate it.
    if (cur && cur->IsCreated() && index != active_ && !cur->OnKillActive()) return FALSE;
    return ActivateAndShow(index) ? TRUE : FALSE;
}

BOOL WinPropertySheet::OnInitDialog() { return TRUE; }

BOOL WinPropertySheet::OnCommand(WPARAM wParam, LPARAM) {
    switch (int(wParam)) {
    case IDOK: {
        WinPropertyPage* cur = GetActivePage();
        // TRUE means that the command was handled, not that the sheet closed.
        if (cur && !cur->OnKillActive()) return TRUE;
        for (WinPropertyPage* p : pages_)
            if (p->IsCreated() && !p->OnApply()) {
                // The page that refused comes to the front. Pages before it have already applied
                // their changes, and those stay applied.
                SetActivePage(p);
                return TRUE;
            }
        QDialog::done(IDOK);
        return TRUE;
    }
    case IDCANCEL:
        // Pages that were never opened have no controls and nothing to take back; OK and Apply
        // pass them over too.
        for (WinPropertyPage* p : pages_)
            if (p->IsCreated()) p->OnReset();
        QDialog::done(IDCANCEL);
        return TRUE;
    // Does the work of OK up to the closing, so the sheet stays open.
    case ID_APPLY_NOW: {
        WinPropertyPage* cur = GetActivePage();
        if (cur && !cur->OnKillActive()) return TRUE;
        for (WinPropertyPage* p : pages_)
            if (p->IsCreated()) p->OnApply();
        return TRUE;
    }
    default: return FALSE;
    }
}

BOOL WinPropertySheet::OnNotify(UINT code, LRESULT* pResult) {
    if (code == TCN_SELCHANGING) {
        // Leaving the page: the page may refuse.
        WinPropertyPage* cur = GetActivePage();
        *pResult = (cur && cur->IsCreated() && !cur->OnKillActive()) ? 1 : 0;
        return TRUE;
    }
    if (code == TCN_SELCHANGE) {
        // The old page gave its consent at TCN_SELCHANGING. SetActivePage would validate it a
        // second time, because active_ still names it here.
        ActivateAndShow(tab_->GetCurSel());
        return TRUE;
    }
    return FALSE;
}

} // namespace win
