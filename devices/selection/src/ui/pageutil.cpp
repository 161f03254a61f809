/*
 * Helpers shared by the pages of a property sheet: they widen the sheet to its tabs, reach dialog
 * items by id, look up the surrounding selection context and the library's texts, and paint button
 * faces. The item helpers do nothing, or give an empty result, when an id finds no item. The
 * context is found by climbing the widget parents, so a page has to sit inside the sheet before it
 * can write to the results. Button faces go into the bitmap registry under names that the pages'
 * button texts refer to.
 */
#include "selection/ui/pageutil.h"

#include "classlib/ui/winctrls.h"
#include "devcommon/datapointlist.h"

#include <QImage>
#include <QPushButton>
#include <QScreen>
#include <QPainter>
#include <QPolygon>

#include <algorithm>

namespace sel {

namespace {

// Scrolls the strip as little as the chosen tab needs to be seen whole, so
// that the tabs before it stay in view as far as they can.
void ScrollToFirstTabs(win::WinTabCtrl* tabs) {
    const int chosen = tabs->GetCurSel();
    // Without a chosen tab the bound is 0, so the strip goes to its start and the loop returns at
    // once. Otherwise first runs up to the chosen tab, which at worst stands leftmost itself.
    for (int first = 0; first <= std::max(chosen, 0); ++first) {
        tabs->ScrollTo(first);
        // Asked again after each scroll, because the space left for the tabs ends where the arrows
        // begin, if there are any.
        const QRect arrows = tabs->ScrollArrows();
        const int limit = arrows.isEmpty() ? tabs->width() - 2 : arrows.left();
        if (chosen < 0 || tabs->GetItemRect(chosen).right() < limit) return;
    }
}

} // namespace

// Has to run once the tabs exist, since the needed width is measured on the last one. A null sheet
// or a strip without tabs is left as it is.
void FitSheetToTabs(win::WinPropertySheet* sheet) {
    win::WinTabCtrl* tabs = sheet ? sheet->GetTabControl() : nullptr;
    if (!tabs || tabs->GetItemCount() == 0) return;
    tabs->ScrollTo(0);
    // Tab positions are measured from the start of the strip, hence the scroll to 0 before. If the
    // last tab ends at 396 in a strip 360 wide, wider is 396 + 3 - 360 = 39; the strip then is 399
    // wide and its limit in ScrollToFirstTabs 397, just past the tab.
    int wider = tabs->GetItemRect(tabs->GetItemCount() - 1).right() + 3 - tabs->width();
    // As far as the screen allows, with room for the window's frame.
    if (const QScreen* screen = sheet->screen())
        wider = std::min(wider, screen->availableGeometry().width() - 16 - sheet->width());
    // Zero or less means that the tabs fit already or that the screen has no room left; the sheet
    // never shrinks here.
    if (wider > 0) {
        tabs->resize(tabs->width() + wider, tabs->height());
        for (int id : {win::IDOK, win::IDCANCEL, win::ID_APPLY_NOW})
            if (QPushButton* b = sheet->GetButton(id)) b->move(b->x() + wider, b->y());
        sheet->resize(sheet->width() + wider, sheet->height());
        // Done last, so that the page gets the display area of the sheet as widened, not the old
        // one.
        if (win::WinPropertyPage* page = sheet->GetActivePage()) page->setGeometry(sheet->DisplayRect());
    }
    // Needed even after widening, because the screen limit may leave tabs out of view and the
    // strip was scrolled to 0 for measuring.
    ScrollToFirstTabs(tabs);
}

// The search begins with the widget itself and the nearest context wins. The result is null for a
// null page or when no parent is a context, so callers test it.
ISelectionContext* SelectionContextOf(const QWidget* page) {
    for (const QWidget* w = page; w; w = w->parentWidget())
        if (auto* c = dynamic_cast<ISelectionContext*>(const_cast<QWidget*>(w))) return c;
    return nullptr;
}

// Null stands both for a missing item and for an item that is no list box.
win::WinListBox* ListBoxItem(const QWidget* parent, int id) {
    return dynamic_cast<win::WinListBox*>(win::GetDlgItem(parent, id));
}

// A missing item and an item with no text give the same empty string.
QString ItemText(const QWidget* parent, int id) {
    QWidget* w = win::GetDlgItem(parent, id);
    return w ? win::GetWindowText(w) : QString();
}

void SetItemText(QWidget* parent, int id, const QString& text) {
    if (QWidget* w = win::GetDlgItem(parent, id)) win::SetWindowText(w, text);
}

void ShowItem(QWidget* parent, int id, bool show) {
    if (QWidget* w = win::GetDlgItem(parent, id)) w->setVisible(show);
}

void EnableItem(QWidget* parent, int id, bool enable) {
    if (QWidget* w = win::GetDlgItem(parent, id)) w->setEnabled(enable);
}

// Takes the list's width at the time of the call, so a later resize does not change the extent.
void SetExtentTwiceWidth(QWidget* parent, int id) {
    if (win::WinListBox* list = ListBoxItem(parent, id)) list->SetHorizontalExtent(2 * list->width());
}

void SetPageCode(QWidget* page, int code) {
    if (ISelectionContext* ctx = SelectionContextOf(page)) ctx->ResultList().m_nPageCode = code;
}

QString LibText(int id, const char* germanDefault) { return Q(CurrentLibrary().Text(id, germanDefault)); }

QString SharedLibText(int terminalId, const char* germanDefault) {
    return Q(SharedLibTextStd(terminalId, germanDefault));
}

// Being a plain function on std::string, it can be handed on as a text callback, as the RAM pages
// do.
std::string SharedLibTextStd(int terminalId, const char* germanDefault) {
    return CurrentLibrary().SharedText(terminalId, germanDefault);
}

// The letter selects the look: 'D' swaps light and shadow so that the face seems pressed in, 'X'
// replaces the given face colour by a grey, 'F' adds a dotted focus frame. Any other letter, such
// as 'U', gives the plain raised face.
QImage BevelButtonFace(int w, int h, char state, const QColor& face, const QColor& shadow) {
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(state == 'X' ? QColor(212, 208, 200) : face);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor light(255, 255, 255);
    p.setPen(state == 'D' ? shadow : light);
    p.drawLine(0, 0, w - 1, 0);
    p.drawLine(0, 0, 0, h - 1);
    p.setPen(state == 'D' ? light : shadow);
    p.drawLine(w - 1, 0, w - 1, h - 1);
    p.drawLine(0, h - 1, w - 1, h - 1);
    if (state == 'F') {
        p.setPen(QPen(QColor(0, 0, 0), 1, Qt::DotLine));
        // A rectangle's outline ends at its start plus its size: with w = 26 it runs from 2 to 23,
        // which leaves two pixels free on both sides.
        p.drawRect(2, 2, w - 5, h - 5);
    }
    return img;
}

namespace {

// One face of an arrow button: arrows (count and direction) or a magnifier.
QImage Face(int w, int h, char state, int arrows, bool right) {
    QImage img = BevelButtonFace(w, h, state, QColor(236, 236, 236), QColor(110, 110, 110));
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor ink = state == 'X' ? QColor(160, 160, 160) : QColor(20, 60, 140);
    // A pressed face moves its drawing one pixel right and down, in step with the swapped edges.
    const int shift = state == 'D' ? 1 : 0;
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    if (arrows == 0) {
        p.setPen(QPen(ink, 2));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QPoint(w / 2 - 2 + shift, h / 2 - 2 + shift), 4, 4);
        p.drawLine(w / 2 + 1 + shift, h / 2 + 1 + shift, w / 2 + 5 + shift, h / 2 + 5 + shift);
    } else {
        const int aw = 6, ah = 10;
        // Arrows are 6 wide with a gap of 1. Two of them take 13, so on a face 26 wide the first
        // starts at (26 - 13) / 2 = 6 and the second at 13.
        const int total = arrows * aw + (arrows - 1) * 1;
        int x = (w - total) / 2 + shift;
        const int y = (h - ah) / 2 + shift;
        for (int i = 0; i < arrows; ++i, x += aw + 1) {
            QPolygon tri;
            if (right) tri << QPoint(x, y) << QPoint(x + aw, y + ah / 2) << QPoint(x, y + ah);
            else tri << QPoint(x + aw, y) << QPoint(x, y + ah / 2) << QPoint(x + aw, y + ah);
            p.drawPolygon(tri);
        }
    }
    return img;
}

} // namespace

// The glyph scales with the height: r is 5 on a face 22 high and 6 on one 26 high. Any glyph other
// than '+' and 'x' is drawn as a disk.
QImage EntryFace(int w, int h, char state, char glyph) {
    QImage img = BevelButtonFace(w, h, state, QColor(236, 236, 236), QColor(110, 110, 110));
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor ink = state == 'X' ? QColor(160, 160, 160) : QColor(20, 60, 140);
    const int shift = state == 'D' ? 1 : 0;
    const int cx = w / 2 + shift, cy = h / 2 + shift, r = h / 4;
    if (glyph == '+') {
        p.setPen(QPen(ink, 2));
        p.drawLine(cx - r, cy, cx + r, cy);
        p.drawLine(cx, cy - r, cx, cy + r);
    } else if (glyph == 'x') {
        p.setPen(QPen(state == 'X' ? ink : QColor(176, 0, 0), 2));
        p.drawLine(cx - r, cy - r, cx + r, cy + r);
        p.drawLine(cx - r, cy + r, cx + r, cy - r);
    } else {
        // With r = 5 the disk is 12 by 12. The two strips in the face's colour are 8 wide; the
        // upper covers rows 0 to 3, the lower rows 8 to 10, so the last row stays as an edge.
        const QRect disk(cx - r - 1, cy - r - 1, 2 * r + 2, 2 * r + 2);
        p.setPen(Qt::NoPen);
        p.setBrush(ink);
        p.drawRect(disk);
        p.setBrush(QColor(236, 236, 236));
        p.drawRect(disk.left() + 2, disk.top(), disk.width() - 4, disk.height() / 3);
        p.drawRect(disk.left() + 2, disk.bottom() - disk.height() / 3 + 1, disk.width() - 4, disk.height() / 3 - 1);
    }
    return img;
}

// Safe to repeat, as each RAM page does when it starts: a name whose small 'U' face is already
// registered is skipped with its other faces. For "Right" the small face is "RightSU" (26 by 22)
// and the large one "RightU" (32 by 26), and likewise for D, F and X.
void RegisterPageButtonBitmaps() {
    struct Button {
        const char* name;
        int arrows;
        bool right;
    } buttons[] = {
        {"Right", 1, true}, {"RightRight", 2, true}, {"LeftLeft", 2, false}, {"Left", 1, false}, {"Search", 0, true}};
    for (const Button& b : buttons) {
        if (win::FindBitmap(QString(b.name) + "SU")) continue;
        for (char st : {'U', 'D', 'F', 'X'}) {
            win::RegisterBitmap(QString(b.name) + "S" + st, Face(26, 22, st, b.arrows, b.right));
            win::RegisterBitmap(QString(b.name) + st, Face(32, 26, st, b.arrows, b.right));
        }
    }
    const struct {
        const char* name;
        char glyph;
    } entries[] = {{"CREATENEWDP", '+'}, {"SAVE", 's'}, {"DELETE", 'x'}};
    for (const auto& e : entries) {
        if (win::FindBitmap(QString(e.name) + "SU")) continue;
        for (char st : {'U', 'D', 'F', 'X'}) {
            win::RegisterBitmap(QString(e.name) + "S" + st, EntryFace(26, 22, st, e.glyph));
            win::RegisterBitmap(QString(e.name) + st, EntryFace(32, 26, st, e.glyph));
        }
    }
}

} // namespace sel
