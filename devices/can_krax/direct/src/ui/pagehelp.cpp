/*
 * Moves entries between a page's available and chosen list boxes, lays out and connects that list
 * area, and draws pictures for the page buttons. ListAreaItems supplies the dialog items, and
 * SetUpListArea then works on the same control ids, so it needs the finished controls and a filled
 * available list. Double clicks go back to the page as commands 1007 and 1010, the ids of two
 * arrow buttons.
 */
#include "pagehelp.h"

#include <QPainter>
#include <QPolygonF>

#include <algorithm>

namespace krax::direct::ui {

// A null list gives an empty result, which ListEntries passes on.
QStringList ListTexts(const win::WinListBox* list) {
    QStringList texts;
    if (list)
        for (int i = 0; i < list->GetCount(); ++i) texts << list->GetText(i);
    return texts;
}

std::vector<std::string> ListEntries(const win::WinListBox* list) {
    std::vector<std::string> entries;
    for (const QString& t : ListTexts(list)) entries.push_back(S(t));
    return entries;
}

// The search also sees the texts added earlier in the same loop, so a repeated text goes in once.
// With "Motor1" in the list, "Motor" is not added.
void AddNewEntries(win::WinListBox* list, const std::vector<std::string>& texts) {
    for (const std::string& t : texts)
        if (list->FindString(-1, Q(t)) == win::LB_ERR) list->AddString(Q(t));
}

void AddToChosen(win::WinListBox* available, win::WinListBox* chosen, bool all) {
    // Clears the old selection first, so that afterwards exactly the newly added entries are
    // selected.
    chosen->SetSel(-1, FALSE);
    for (int i = 0; i < available->GetCount(); ++i) {
        if (!all && !available->GetSel(i)) continue;
        const QString text = available->GetText(i);
        const quintptr data = available->GetItemData(i);
        bool there = false;
        // Text and item data must both agree. Two entries with the same text but different data
        // are both kept.
        for (int j = 0; j < chosen->GetCount() && !there; ++j)
            there = chosen->GetItemData(j) == data && chosen->GetText(j) == text;
        if (there) continue;
        // The list may sort its entries, so the new one need not be last. Data and selection must
        // use the returned index.
        const int index = chosen->AddString(text);
        chosen->SetItemData(index, data);
        chosen->SetSel(index, TRUE);
    }
}

void RemoveSelectedEntries(win::WinListBox* list, bool all) {
    if (all) {
        list->ResetContent();
        return;
    }
    const std::vector<int> rows = list->GetSelItems();
    // Deleting from the highest row down keeps the remaining indexes valid. With rows 1 and 3
    // selected, deleting 1 first would move row 3 to 2.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) list->DeleteString(*it);
}

void DeleteCurrentEntry(win::WinListBox* list) {
    const int current = list->GetCurSel();
    if (current < 0) return;
    list->DeleteString(current);
    // With four entries and the last one (3) deleted, three remain and min(3, 2) makes row 2
    // current. An emptied list gets no current entry.
    if (list->GetCount() > 0) list->SetCurSel(std::min(current, list->GetCount() - 1));
}

std::vector<win::DialogItem> ListAreaItems(bool multi, int headerId, const char* header, int listHeight) {
    using namespace style;
    using win::Item;
    const int listWidth = multi ? 130 : 286;
    std::vector<win::DialogItem> items = {
        Item(1074, "Static", "...Datei", kStatic, 7, 5, listWidth, 8),
        Item(1006, "ListBox", "", multi ? kMultiList : kList, 7, 15, listWidth, listHeight),
    };
    if (multi) {
        // A fifth of the height spaces the four arrow buttons evenly. A height of 100 gives a step
        // of 20 and tops at 25, 45, 65 and 85.
        const int step = listHeight / 5;
        items.insert(items.end(),
                     {
                         Item(1007, "Button", "Right\\AutoLoad", kButton, 142, 15 + step / 2, 20, 16),
                         Item(1008, "Button", "RightRight\\AutoLoad", kButton, 142, 15 + 3 * step / 2, 20, 16),
                         Item(1009, "Button", "LeftLeft\\AutoLoad", kButton, 142, 15 + 5 * step / 2, 20, 16),
                         Item(1010, "Button", "Left\\AutoLoad", kButton, 142, 15 + 7 * step / 2, 20, 16),
                         Item(headerId, "Static", header, kStatic, 167, 5, 126, 8),
                         Item(1005, "ListBox", "", kMultiList, 167, 15, 126, listHeight),
                     });
    }
    return items;
}

void SetUpListArea(win::WinDialog* page, bool multi, const std::function<void()>& changed) {
    win::WinListBox* available = sel::ListBoxItem(page, 1006);
    available->SetHorizontalExtent(2 * available->width());
    // Connected before the first entry is selected below, so `changed` also runs for that initial
    // selection.
    QObject::connect(available, &QListWidget::itemSelectionChanged, page, changed);
    if (!multi) return;
    win::WinListBox* chosen = sel::ListBoxItem(page, 1005);
    chosen->SetHorizontalExtent(2 * chosen->width());
    if (available->GetCount() > 0) available->SetSel(0, TRUE);
    // The double click takes the same path as the button, so the page has one place that handles
    // adding.
    QObject::connect(available, &QListWidget::itemDoubleClicked, page, [page] { page->OnCommand(1007, 0); });
    QObject::connect(chosen, &QListWidget::itemDoubleClicked, page, [page] { page->OnCommand(1010, 0); });
}

void ShowFileLabel(QWidget* page, const sel::ISelectionContext& ctx) {
    QString text = Q(ctx.DatpktSetPath());
    if (ctx.ProjectFolder().empty()) text = LibText(10006, "Global aus") + " " + text;
    if (QWidget* label = win::GetDlgItem(page, 1074)) win::SetWindowText(label, text);
}

std::string LibraryText(int id, const char* germanDefault) { return sel::CurrentLibrary().Text(id, germanDefault); }

namespace {

// The open-folder face of the source search's button.
QImage FolderFace(char state, int w, int h) {
    QImage img = sel::BevelButtonFace(w, h, state, QColor(236, 233, 216), QColor(96, 96, 96));
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor ink = state == 'X' ? QColor(150, 150, 150) : QColor(0, 0, 128);
    const int cy = h / 2, cx = w / 2, r = h / 4;
    // The back with its tab, the front flap tilted open.
    const bool off = state == 'X';
    // The outline follows from the button size: 30 by 24 gives r = 6, left 7, right 23, top 7 and
    // bottom 18.
    const double left = cx - r - 2, right = cx + r + 2, top = cy - r + 1, bottom = cy + r;
    p.setPen(QPen(ink, 1));
    p.setBrush(off ? QColor(200, 200, 200) : QColor(214, 160, 32));
    p.drawPolygon(QPolygonF({QPointF(left, bottom), QPointF(left, top), QPointF(left + r, top),
                             QPointF(left + r + 2, top + 2), QPointF(right - 2, top + 2), QPointF(right - 2, bottom)}));
    p.setBrush(off ? QColor(228, 228, 228) : QColor(255, 216, 96));
    p.drawPolygon(
        QPolygonF({QPointF(left, bottom), QPointF(left + 3, cy), QPointF(right + 1, cy), QPointF(right - 2, bottom)}));
    return img;
}

} // namespace

void RegisterButtonBitmaps() {
    // The static initialiser runs once per process, so any page may call this without drawing the
    // pictures again.
    static const bool once = [] {
        sel::RegisterPageButtonBitmaps();
        // The entry buttons as the shared pages draw them, at this library's sizes.
        const struct {
            const char* name;
            char glyph;
        } buttons[] = {{"CREATENEWDP", '+'}, {"DELETE", 'x'}, {"Open", 0}};
        // A glyph of 0 selects the folder picture. Names are put together from button, size mark
        // and state: "DELETEU" is the large picture of state U, "DELETESU" the small one.
        for (const auto& b : buttons)
            for (char state : {'U', 'D', 'F', 'X'}) {
                auto face = [&](int w, int h) {
                    return b.glyph ? sel::EntryFace(w, h, state, b.glyph) : FolderFace(state, w, h);
                };
                win::RegisterBitmap(QString(b.name) + state, face(30, 24));
                win::RegisterBitmap(QString(b.name) + "S" + state, face(26, 20));
            }
        return true;
    }();
    (void)once;
}

} // namespace krax::direct::ui
