/*
 * Measures a window as it stands on the screen and returns what is wrong as lines of text, leaving
 * it to the caller to fail a test. The layout check walks all descendants: tabs and headers are
 * examined on every shown widget, while bounds, texts, rows and overlaps are examined only on the
 * dialog's own controls. The language check runs its patterns over the collected texts and then
 * over the cells of item views. The placement check compares the window's frame with its owner or
 * the screen. All sizes are read as they are, so a window must be shown and laid out before it is
 * passed in.
 */
#include "window_checks.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QRegularExpression>
#include <QScreen>
#include <QStyle>
#include <QTabBar>
#include <QTreeWidget>
#include <typeinfo>

#include <classlib/ui/winctrls.h>
#include <classlib/ui/wkit.h>

namespace gallery {
namespace {

// Builds the label that opens a problem line: the object name, or the class name where there is
// none, then up to 24 characters of the widget's text. A button id129 with the text Update reads
// id129 "Update".
QString Name(const QWidget* w) {
    QString name = w->objectName();
    if (name.isEmpty()) name = QString::fromLatin1(w->metaObject()->className());
    const QString text = win::GetWindowText(const_cast<QWidget*>(w)).left(24);
    return text.isEmpty() ? name : name + " \"" + text + "\"";
}

// Gives the text as it is drawn, without mnemonic marks: "&Lesen && Schreiben" becomes "Lesen &
// Schreiben". The doubled mark is parked as \x01 first, because removing single marks would
// otherwise take the escaped one as well.
QString Plain(QString text) {
    text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    text.remove(QLatin1Char('&'));
    text.replace(QStringLiteral("\x01"), QStringLiteral("&"));
    return text;
}

// horizontalAdvance measures a string as a single line, so a text with line breaks has to be split
// before its width means anything.
int WidestLine(const QFontMetrics& fm, const QString& text) {
    int widest = 0;
    for (const QString& line : text.split(QLatin1Char('\n'))) widest = std::max(widest, fm.horizontalAdvance(line));
    return widest;
}

// Our controls and what was put on a dialog; not the inner parts of Qt's composite widgets.
bool Checked(const QWidget* w) {
    // Without this property a widget counts only if a QDialog is its direct parent. The edit
    // inside an editable combo box, for instance, has the combo as its parent and is passed over.
    if (w->property("tdxCtrlId").isValid()) return true;
    return qobject_cast<const QDialog*>(w->parentWidget()) != nullptr;
}

// isVisibleTo asks whether the widget would show once the window does, so controls on a hidden
// page drop out. findChildren also returns dialogs owned by the window; isWindow keeps those
// separate windows out.
bool Shown(QWidget* w, QWidget* window) { return !w->isWindow() && w->isVisibleTo(window) && w->width() > 0; }

// The first matching kind of control decides and ends the check. Comparisons allow one pixel for
// rounding.
void CheckText(QWidget* w, QStringList& out) {
    const QFontMetrics fm(w->font());
    if (auto* l = qobject_cast<QLabel*>(w)) {
        // Rich text is skipped because the plain font metrics below would count its markup as
        // text.
        if (l->text().isEmpty() || l->textFormat() == Qt::RichText) return;
        // A path label shortens its path in the middle ("/tmp/a…/datpkt.set"), as the system's do.
        if (QString::fromLatin1(typeid(*l).name()).contains("CAlignedStatic")) return;
        const QString text = Plain(l->text());
        const QRect room = l->contentsRect().adjusted(l->margin(), l->margin(), -l->margin(), -l->margin());
        // A wrapping label takes the width it is given and grows downwards, so its height is what
        // can run short; any other label is measured by its widest line.
        if (l->wordWrap()) {
            if (l->heightForWidth(l->width()) > l->height() + 1)
                out << Name(w) + ": text needs " + QString::number(l->heightForWidth(l->width())) + " px height, has " +
                           QString::number(l->height());
        } else if (WidestLine(fm, text) > room.width() + 1) {
            out << Name(w) + ": text needs " + QString::number(WidestLine(fm, text)) + " px, has " +
                       QString::number(room.width());
        }
        return;
    }
    if (auto* b = qobject_cast<QAbstractButton*>(w)) {
        // typeid gives the name of the dynamic type, possibly in mangled form, hence the search
        // for a part of it rather than a comparison.
        if (b->text().isEmpty() || QString::fromLatin1(typeid(*b).name()).contains("BitmapButton")) return;
        // For a push button the slack cuts the requirement to the caption's width plus 12. With a
        // hint of 90 and a caption of 60 the slack is 18 and the need 72, so a width of 71 passes
        // and 70 is reported. Other buttons, such as check boxes, must have their full hint, since
        // the indicator takes part of it.
        const QSize need = b->sizeHint();
        // Push buttons draw their text inside a bevel that may be a few pixels narrower than the hint.
        const int slack =
            qobject_cast<QPushButton*>(b) ? std::max(0, need.width() - fm.horizontalAdvance(Plain(b->text())) - 12) : 0;
        if (need.width() - slack > b->width() + 1)
            out << Name(w) + ": caption needs " + QString::number(need.width() - slack) + " px, has " +
                       QString::number(b->width());
        if (b->text().contains(QLatin1Char('\n')) && need.height() > b->height() + 1)
            out << Name(w) + ": caption needs " + QString::number(need.height()) + " px height, has " +
                       QString::number(b->height());
        return;
    }
    if (auto* g = qobject_cast<QGroupBox*>(w)) {
        // The 16 pixels leave room for the frame beside the title: a title of 100 needs a box of
        // at least 116.
        if (fm.horizontalAdvance(Plain(g->title())) + 16 > g->width()) out << Name(w) + ": title wider than the box";
        return;
    }
    if (auto* c = qobject_cast<QComboBox*>(w)) {
        // Room set aside for the drop-down arrow. An item of 100 pixels needs a list of 124, and
        // the first item that is too wide stands for the whole list.
        const int arrow = 24;
        for (int i = 0; i < c->count(); ++i)
            if (fm.horizontalAdvance(c->itemText(i)) + arrow > c->width()) {
                out << Name(w) + ": item \"" + c->itemText(i) + "\" wider than the list";
                break;
            }
        return;
    }
    if (auto* e = qobject_cast<QLineEdit*>(w)) {
        const QMargins m = e->textMargins();
        const int room = e->width() - m.left() - m.right() - 6;
        // displayText is what the edit draws, which under an echo mode or input mask is not the
        // stored text.
        QStringList values{e->displayText()};
        // The widest end of the range of an up-down control whose buddy this edit is.
        // Plug-ins have their own copy of the kit: controls are known by their window class.
        for (QWidget* sibling : e->parentWidget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            // static_cast checks nothing itself, so the class name has to be tested before it.
            if (win::GetWinClassName(sibling) != QLatin1String("msctls_updown32")) continue;
            auto* spin = static_cast<win::WinUpDown*>(sibling);
            if (spin->GetBuddy() != e) continue;
            int lower = 0, upper = 0;
            spin->GetRange(lower, upper);
            const bool hex = QString::fromLatin1(typeid(*e).name()).contains(QLatin1String("Hex"));
            // A range of the whole 16 bits is the control's own stepping, not the edit's values.
            if (lower <= -32767 || upper >= 32767) continue;
            // Both ends are tried, since a lower end with a minus sign can be the wider one. For
            // -10 to 255 the values are "-10" and "255", or "-A" and "FF" in a hexadecimal edit.
            for (int v : {lower, upper}) values << QString::number(v, hex ? 16 : 10).toUpper();
        }
        for (const QString& v : values)
            if (fm.horizontalAdvance(v) > room) {
                out << Name(w) + ": value \"" + v + "\" needs " + QString::number(fm.horizontalAdvance(v)) +
                           " px, has " + QString::number(room);
                break;
            }
        return;
    }
}

// LayoutProblems calls this before it filters by Checked, because tab bars and headers are often
// inner parts of composite widgets.
void CheckTabs(QWidget* w, QStringList& out) {
    if (win::GetWinClassName(w) == QLatin1String("SysTabControl32")) {
        auto* t = static_cast<win::WinTabCtrl*>(w);
        // An empty rectangle means that the control has no scroll arrows. Then each tab must lie
        // in view: in a control 200 wide, a tab whose right edge is at 210 is reported. With
        // arrows present, a tab out of view can still be scrolled to and is accepted.
        const QRect arrows = t->ScrollArrows();
        const int limit = arrows.isEmpty() ? t->width() : arrows.left();
        for (int i = 0; i < t->GetItemCount(); ++i) {
            const QRect r = t->GetItemRect(i);
            const bool seen = i >= t->FirstShown() && r.right() < limit;
            if (!seen && arrows.isEmpty())
                out << Name(w) + ": tab \"" + Plain(t->GetItemText(i)) + "\" cannot be reached";
        }
        return;
    }
    if (auto* bar = qobject_cast<QTabBar*>(w)) {
        const QFontMetrics fm(bar->font());
        for (int i = 0; i < bar->count(); ++i)
            if (fm.horizontalAdvance(Plain(bar->tabText(i))) > bar->tabRect(i).width())
                out << Name(w) + ": tab \"" + Plain(bar->tabText(i)) + "\" cut";
        return;
    }
    if (auto* tree = qobject_cast<QTreeView*>(w)) {
        QHeaderView* h = tree->header();
        const QAbstractItemModel* model = tree->model();
        if (!model) return;
        const int columns = model->columnCount();
        // A single column may do without a header; several columns may not. With the header hidden
        // there are no captions to measure, so the check ends after this report.
        if (columns > 1 && h->isHidden()) out << Name(w) + ": " + QString::number(columns) + " columns without headers";
        if (h->isHidden()) return;
        const QFontMetrics fm(h->font());
        for (int c = 0; c < columns; ++c) {
            if (h->isSectionHidden(c) || h->sectionSize(c) == 0) continue;
            const QString text = model->headerData(c, Qt::Horizontal).toString();
            if (fm.horizontalAdvance(text) + 12 > h->sectionSize(c)) out << Name(w) + ": header \"" + text + "\" cut";
            // Cells of this column cut: the dates and names the list shows.
            for (int r = 0; r < model->rowCount(tree->rootIndex()); ++r) {
                const QString cell = model->index(r, c, tree->rootIndex()).data().toString();
                // The last column is left out: with three columns, cells of the first two are
                // measured. The first cut cell ends the search in its column.
                if (fm.horizontalAdvance(cell) + 12 > h->sectionSize(c) && c < columns - 1) {
                    out << Name(w) + ": cell \"" + cell + "\" cut";
                    break;
                }
            }
        }
    }
}

// The rows of a list or tree (the first 64): texts cut by their cell (a column
// wider than the view scrolls and is not cut); icons missing or drawn blank
// where the view shows icons.
void CheckItems(QAbstractItemView* view, QStringList& out) {
    const QAbstractItemModel* m = view->model();
    if (!m) return;
    const QModelIndex root = view->rootIndex();
    const int rows = std::min(m->rowCount(root), 64);
    const auto* list = qobject_cast<QListView*>(view);
    // A view counts as showing icons if it is in icon mode or if one of the examined rows has an
    // icon. From then on every row is expected to have one, so a single row without an icon stands
    // out.
    bool icons = list && list->viewMode() == QListView::IconMode;
    for (int r = 0; r < rows; ++r)
        icons = icons || !qvariant_cast<QIcon>(m->index(r, 0, root).data(Qt::DecorationRole)).isNull();
    // A view with no icon size of its own draws at the style's small size; the same fallback is
    // needed to render and measure what is really shown.
    const int small = view->style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, view);
    const QSize iconSize = view->iconSize().isValid() ? view->iconSize() : QSize(small, small);
    const int margin = view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
    for (int r = 0; r < rows; ++r) {
        const QModelIndex first = m->index(r, 0, root);
        const QString text = first.data().toString();
        if (icons) {
            const QIcon icon = qvariant_cast<QIcon>(first.data(Qt::DecorationRole));
            const QImage image = icon.pixmap(iconSize).toImage();
            // An image is blank when all its pixels equal the first. A null icon yields an image
            // of no height, so the loops never run, blank stays true and the line says "missing"
            // instead of "blank".
            bool blank = true;
            for (int y = 0; y < image.height() && blank; ++y)
                for (int x = 0; x < image.width() && blank; ++x) blank = image.pixel(x, y) == image.pixel(0, 0);
            if (blank) out << Name(view) + ": icon of \"" + text + "\" " + (icon.isNull() ? "missing" : "blank");
        }
        for (int c = 0; c < m->columnCount(root); ++c) {
            const QModelIndex index = m->index(r, c, root);
            const QRect cell = view->visualRect(index);
            if (cell.isEmpty() || index.data().toString().isEmpty()) continue;
            // The text, the icon beside it (above it in an icon view) and the cell's margins.
            const QFontMetrics fm(view->font());
            // Only the first column outside icon mode has the icon next to its text. With a text
            // of 80, a margin of 3 and an icon of 16 the need is 80 + 6 + 16 + 6 = 108; in other
            // columns it is 86.
            const bool beside = !(list && list->viewMode() == QListView::IconMode) && c == 0 && icons;
            const int need = fm.horizontalAdvance(index.data().toString()) + 2 * margin +
                             (beside ? iconSize.width() + 2 * margin : 0);
            if (need > cell.width() + 1)
                out << Name(view) + ": \"" + index.data().toString() + "\" needs " + QString::number(need) +
                           " px, has " + QString::number(cell.width());
        }
    }
}

// Controls a person works with; a frame or a label may lie under them.
bool Solid(const QWidget* w) {
    if (qobject_cast<const QGroupBox*>(w)) return false;
    return qobject_cast<const QAbstractButton*>(w) || qobject_cast<const QLineEdit*>(w) ||
           qobject_cast<const QComboBox*>(w) || qobject_cast<const QAbstractItemView*>(w);
}

// Two controls of one parent over each other (more than a shared border).
void CheckOverlaps(QWidget* w, QWidget* window, QStringList& out) {
    if (!Solid(w)) return;
    // geometry is relative to the parent, so rectangles can be compared only between children of
    // the same parent.
    for (QWidget* other : w->parentWidget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (other == w || !Shown(other, window) || !Checked(other) || !Solid(other)) continue;
        const QRect both = w->geometry().intersected(other->geometry());
        // LayoutProblems visits both controls of a pair; the pointer order lets one of the two
        // visits report it. std::less is used because plain < on unrelated pointers has no
        // guaranteed order.
        if (both.width() > 2 && both.height() > 2 && std::less<QWidget*>()(w, other))
            out << Name(w) + ": over " + Name(other);
    }
}

} // namespace

QStringList LayoutProblems(QWidget* window) {
    QStringList out;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (!Shown(w, window)) continue;
        CheckTabs(w, out);
        if (!Checked(w)) continue;
        QWidget* parent = w->parentWidget();
        // One pixel over each edge is allowed. In a parent 100 wide, a child whose right edge is
        // at 100 passes and one at 101 is reported.
        if (parent && !parent->rect().adjusted(-1, -1, 1, 1).contains(w->geometry()))
            out << Name(w) + ": outside " + Name(parent) + " (" + QString::number(w->geometry().right()) + "," +
                       QString::number(w->geometry().bottom()) + " in " + QString::number(parent->width()) + "x" +
                       QString::number(parent->height()) + ")";
        CheckText(w, out);
        if (auto* view = qobject_cast<QAbstractItemView*>(w)) CheckItems(view, out);
        CheckOverlaps(w, window, out);
    }
    out.removeDuplicates();
    return out;
}

// Inner parts of composite widgets are included, as Checked is not asked here. Combo boxes give
// all their items, not just the current one. Cells of item views are not collected, which is why
// EnglishProblems reads them itself.
QStringList VisibleTexts(QWidget* window) {
    QStringList texts{window->windowTitle()};
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (!Shown(w, window)) continue;
        if (auto* l = qobject_cast<QLabel*>(w)) texts << Plain(l->text());
        else if (auto* b = qobject_cast<QAbstractButton*>(w)) texts << Plain(b->text()) << b->toolTip();
        else if (auto* g = qobject_cast<QGroupBox*>(w)) texts << Plain(g->title());
        else if (auto* c = qobject_cast<QComboBox*>(w)) {
            for (int i = 0; i < c->count(); ++i) texts << c->itemText(i);
        } else if (win::GetWinClassName(w) == QLatin1String("SysTabControl32")) {
            auto* t = static_cast<win::WinTabCtrl*>(w);
            for (int i = 0; i < t->GetItemCount(); ++i) texts << Plain(t->GetItemText(i));
        } else if (auto* bar = qobject_cast<QTabBar*>(w)) {
            for (int i = 0; i < bar->count(); ++i) texts << Plain(bar->tabText(i));
        } else if (auto* h = qobject_cast<QHeaderView*>(w); h && h->model()) {
            for (int i = 0; i < h->count(); ++i) texts << h->model()->headerData(i, h->orientation()).toString();
        }
    }
    // Controls without a caption and buttons without a tooltip leave empty entries, which are
    // dropped here.
    texts.removeAll(QString());
    return texts;
}

// Matching is case-sensitive and by whole words, so "No" does not hit "Norm". The patterns are
// static and are built once for all windows.
QStringList EnglishProblems(QWidget* window) {
    // Words of Qt's own dialogs and buttons in English; German texts do not use them.
    static const QRegularExpression english(
        "\\b(Cancel|Apply|Close|Open|Save|Yes|No|Help|Update|Verify|Browse|Look in|File name|Files of type|Directory|"
        "Detail View|List View|Back|Forward|Parent Directory|Create New Folder|Date Modified|Size|Error|Warning|"
        "Question|Abort|Retry|Ignore|Discard|Restore Defaults|Select|Choose|Please)\\b");
    // Covers a month name before or after the day, numbers with slashes, and the AM and PM marks.
    // A German date in numbers with dots matches none of these.
    static const QRegularExpression englishDate(
        "\\b\\d{1,2} (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)[a-z]* \\d{2,4}\\b|"
        "\\b(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)[a-z]* \\d{1,2},? \\d{4}\\b|"
        "\\b\\d{1,2}/\\d{1,2}/\\d{2,4}\\b|\\b(AM|PM)\\b");
    // The system's own texts, kept verbatim though English: the monitor's
    // "Update" button (dialog 129) and the download service's progress
    // captions "%d.Verify %s", "Verify %s  (Prot=%d)" and "Verify %s  (ID=%lXh)".
    static const QRegularExpression ownCaption("^(\\d+\\.Verify \\S+|Verify .*  \\((Prot=\\d+|ID=[0-9A-F]+h)\\))$");
    // Both exemptions are narrow: "Update" passes only in the window named id129, and a "Verify"
    // caption only as the window's own title. The same words elsewhere are reported.
    auto own = [&](const QString& text) {
        if (window->objectName() == QLatin1String("id129") && text == QLatin1String("Update")) return true;
        return text == window->windowTitle() && ownCaption.match(text).hasMatch();
    };
    QStringList out;
    for (const QString& text : VisibleTexts(window)) {
        if (own(text)) continue;
        if (const auto m = english.match(text); m.hasMatch())
            out << "English \"" + m.captured(0) + "\" in \"" + text + "\"";
        if (const auto m = englishDate.match(text); m.hasMatch()) out << "English date in \"" + text + "\"";
    }
    // The values lists show: dates of history and file lists.
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (!Shown(w, window)) continue;
        auto* view = qobject_cast<QAbstractItemView*>(w);
        if (!view || !view->model()) continue;
        const QAbstractItemModel* m = view->model();
        const QModelIndex root = view->rootIndex();
        for (int r = 0; r < std::min(m->rowCount(root), 50); ++r)
            for (int c = 0; c < m->columnCount(root); ++c) {
                // Cells are tested for dates alone, so an English word in a listed name is not
                // reported.
                const QString cell = m->index(r, c, root).data().toString();
                if (englishDate.match(cell).hasMatch()) out << "English date in \"" + cell + "\"";
            }
    }
    out.removeDuplicates();
    return out;
}

QStringList PlacementProblems(QWidget* window, bool resizable, bool beside) {
    QStringList out;
    // Equal minimum and maximum sizes are how a fixed window is recognised.
    if (!resizable && window->minimumSize() != window->maximumSize()) out << "resizable, though its layout is fixed";
    if (resizable && window->minimumSize() == window->maximumSize()) out << "fixed, though it lays itself out anew";
    QWidget* owner = window->parentWidget() ? window->parentWidget()->window() : nullptr;
    QScreen* screen = owner ? owner->screen() : window->screen();
    if (!screen) return out;
    const QRect area = screen->availableGeometry();
    // A hidden owner still decides the screen, but its position does not count: the window is then
    // expected in the middle of that screen.
    const QRect around = owner && owner->isVisible() ? owner->frameGeometry() : area;
    if (beside) {
        const QRect at = window->frameGeometry();
        if (!area.contains(at))
            out << QString("at %1,%2 %3x%4, not whole on the screen")
                       .arg(at.x())
                       .arg(at.y())
                       .arg(at.width())
                       .arg(at.height());
        // One free side is enough. On a screen whose last row is 1079, an owner ending at row 799
        // leaves 280 pixels below it, so a window 280 high has room and must not cover its owner.
        const bool room = at.height() <= around.top() - area.top() || at.height() <= area.bottom() - around.bottom() ||
                          at.width() <= around.left() - area.left() || at.width() <= area.right() - around.right();
        if (room && at.intersects(around))
            out << QString("at %1,%2, over its owner though there is room beside it").arg(at.x()).arg(at.y());
        return out;
    }
    // The expected place is centred first and then pushed back onto the screen. With columns 0 to
    // 1919 and a width of 500, a centred left edge of 1600 becomes 1420. For a window wider than
    // the screen the outer max wins, which keeps its left edge in view; the top edge is treated
    // likewise.
    QRect want(QPoint(0, 0), window->frameGeometry().size());
    want.moveCenter(around.center());
    want.moveLeft(std::max(area.left(), std::min(want.left(), area.right() + 1 - want.width())));
    want.moveTop(std::max(area.top(), std::min(want.top(), area.bottom() + 1 - want.height())));
    const QPoint at = window->frameGeometry().topLeft();
    // The horizontal and vertical offsets are added: 2 and 2 still pass, 3 and 2 are reported.
    if ((at - want.topLeft()).manhattanLength() > 4)
        out << QString("at %1,%2, not centred (%3,%4)").arg(at.x()).arg(at.y()).arg(want.left()).arg(want.top());
    return out;
}

} // namespace gallery
