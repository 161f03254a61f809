// The common controls of the kit, built from a template and driven by keys and mouse.
#include "classlib/ui/commctrls.h"
#include "classlib/ui/winctrls.h"
#include "ui_test_util.h"

#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <memory>
#include <gtest/gtest.h>

using namespace win;

namespace {

// The ids run on from their bases: IDC_COMBO is 100 and IDC_MENU 105, ID_ITEM_B is 301. Controls
// and menu items share the one command list in Owner, so the two ranges must not meet.
enum { IDC_COMBO = 100, IDC_LIST, IDC_TREE, IDC_PROGRESS, IDC_IP, IDC_MENU, ID_ITEM_A = 300, ID_ITEM_B };
const DWORD kChild = WS_CHILD | WS_VISIBLE | WS_TABSTOP;

// The class string of an entry decides which control gets built and the id is how the tests find
// it again, so a changed id or class string here has to be followed in the tests below.
DialogTemplate Template() {
    DialogTemplate t;
    t.caption = "Steuerelemente";
    t.cx = 300;
    t.cy = 200;
    t.items = {
        {IDC_COMBO, "ComboBox", "", kChild | CBS_DROPDOWNLIST | CBS_SORT, 7, 7, 100, 80},
        {IDC_LIST, "SysListView32", "", kChild | LVS_REPORT | WS_BORDER, 7, 25, 140, 70},
        {IDC_TREE, "SysTreeView32", "", kChild | WS_BORDER, 154, 25, 140, 70},
        {IDC_PROGRESS, "msctls_progress32", "", kChild, 7, 100, 140, 10},
        {IDC_IP, "SysIPAddress32", "", kChild, 154, 100, 100, 14},
        {IDC_MENU, "Button", "Mehr", kChild, 7, 120, 50, 14},
    };
    return t;
}

QIcon Swatch(QColor c) {
    QPixmap p(16, 16);
    p.fill(c);
    return QIcon(p);
}

// Dialog that logs the command ids it receives and, when the menu button reports, sets the state
// of the second menu item. With menu left null it just logs and passes on, which is what the other
// tests get.
class Owner : public WinDialog {
public:
    using WinDialog::WinDialog;
    BOOL OnCommand(WPARAM id, LPARAM l) override {
        // Logged before the base class handles it, so the list keeps the order of arrival even if
        // handling one command leads to another.
        commands.push_back(int(id));
        // Index 1 is the second item added, so both items have to be in the menu before the menu
        // pointer is set.
        if (int(id) == IDC_MENU && menu) menu->Menu()->actions()[1]->setEnabled(allowB);
        return WinDialog::OnCommand(id, l);
    }
    std::vector<int> commands;
    WinMenuButton* menu = nullptr;
    bool allowB = false;
};

// Gives each test a fresh dialog, created but not yet shown. Tests that need the focus, mouse
// clicks or item rectangles call ShowActive first.
class CommCtrlsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Has to come first: Qt widgets can't be built without an application object.
        TestApp();
        dlg = std::make_unique<Owner>(&tmpl);
        dlg->Create();
    }
    // Declared before dlg so that it is destroyed after it; the dialog was given its address.
    DialogTemplate tmpl = Template();
    std::unique_ptr<Owner> dlg;
};

TEST_F(CommCtrlsTest, TemplateBuildsTheControlsWithTheirClassNames) {
    const std::vector<std::pair<int, QString>> want = {{IDC_COMBO, "ComboBox"},
                                                       {IDC_LIST, "SysListView32"},
                                                       {IDC_TREE, "SysTreeView32"},
                                                       {IDC_PROGRESS, "msctls_progress32"},
                                                       {IDC_IP, "SysIPAddress32"}};
    // The class name and the C++ type are checked apart: the name is what GetWinClassName reports,
    // the casts further down show that the right wrapper class stands behind the id.
    for (const auto& [id, cls] : want) {
        QWidget* w = dlg->GetDlgItem(id);
        ASSERT_NE(w, nullptr) << id;
        EXPECT_EQ(GetWinClassName(w), cls);
    }
    EXPECT_NE(dynamic_cast<WinComboBox*>(dlg->GetDlgItem(IDC_COMBO)), nullptr);
    EXPECT_NE(dynamic_cast<WinListCtrl*>(dlg->GetDlgItem(IDC_LIST)), nullptr);
    EXPECT_NE(dynamic_cast<WinTreeCtrl*>(dlg->GetDlgItem(IDC_TREE)), nullptr);
    EXPECT_NE(dynamic_cast<WinProgressCtrl*>(dlg->GetDlgItem(IDC_PROGRESS)), nullptr);
    EXPECT_NE(dynamic_cast<WinIPAddressCtrl*>(dlg->GetDlgItem(IDC_IP)), nullptr);
}

TEST_F(CommCtrlsTest, SortedComboBoxSearchesWithWrapAndKeepsItemData) {
    auto* combo = dynamic_cast<WinComboBox*>(dlg->GetDlgItem(IDC_COMBO));
    ASSERT_NE(combo, nullptr);
    EXPECT_FALSE(combo->isEditable()); // a drop-down list
    const QStringList words = {"Wort",  "Bit",       "Zeit",      "byte",       "Doppelwort", "Text",
                               "Datum", "Byte pos.", "Wort pos.", "Doppelw.p.", "Gleitkomma"};
    // AddString returns the row where sorting put the text, not the last row. The data is the
    // index in words and has to move along when later strings push its row down.
    for (int i = 0; i < words.size(); ++i) combo->SetItemData(combo->AddString(words[i]), quintptr(i));
    QStringList order;
    for (int i = 0; i < combo->GetCount(); ++i) order << combo->GetLBText(i);
    // The order ignores case, so "byte" stands between "Bit" and "Byte pos.". The point sorts
    // before letters, which puts "Doppelw.p." ahead of "Doppelwort".
    EXPECT_EQ(order, QStringList({"Bit", "byte", "Byte pos.", "Datum", "Doppelw.p.", "Doppelwort", "Gleitkomma", "Text",
                                  "Wort", "Wort pos.", "Zeit"}));
    // Row 0, for example, is "Bit" and must still hold 1, its place in words.
    for (int i = 0; i < combo->GetCount(); ++i) EXPECT_EQ(words[int(combo->GetItemData(i))], combo->GetLBText(i));

    // FindString matches the beginning without regard to case and starts after the row given, so
    // -1 searches from row 0.
    EXPECT_EQ(combo->FindString(-1, "BY"), 1);
    // Starts at row 3, finds nothing down to row 10 and goes on from the top to "byte" in row 1.
    // Were row 2 itself looked at first, "Byte pos." would win.
    EXPECT_EQ(combo->FindString(2, "by"), 1); // wraps around
    EXPECT_EQ(combo->FindStringExact(-1, "WORT"), 8);
    EXPECT_EQ(combo->FindString(-1, "x"), CB_ERR);
    // Starting after row 8 skips "Wort" and selects "Wort pos." in row 9.
    EXPECT_EQ(combo->SelectString(8, "W"), 9);
    EXPECT_EQ(combo->GetCurSel(), 9);
}

TEST_F(CommCtrlsTest, IpAddressFieldsTypedAndReadBack) {
    auto* ip = dynamic_cast<WinIPAddressCtrl*>(dlg->GetDlgItem(IDC_IP));
    ASSERT_NE(ip, nullptr);
    // The keys below go to the focus widget, so the dialog has to be shown and active.
    ASSERT_TRUE(ShowActive(dlg.get()));
    EXPECT_TRUE(ip->IsBlank());
    ip->SetFieldFocus(0);
    // Three digits move on by themselves, "." moves on after fewer; 300 becomes 255.
    QTest::keyClicks(QApplication::focusWidget(), "192");
    // The third digit has already moved the focus on, so the point after it must not skip another
    // field, or the 7 would land in the last one. The focus widget is fetched anew for each call
    // because keyClicks sends its whole string to one widget.
    QTest::keyClicks(QApplication::focusWidget(), "168.");
    QTest::keyClicks(QApplication::focusWidget(), "7.");
    QTest::keyClicks(QApplication::focusWidget(), "300");
    BYTE b[4];
    // The return value counts the filled fields: 4 here, 3 further down once the last one is
    // cleared.
    EXPECT_EQ(ip->GetAddress(b[0], b[1], b[2], b[3]), 4);
    EXPECT_EQ(std::vector<int>(b, b + 4), (std::vector<int>{192, 168, 7, 255}));
    DWORD whole = 0;
    ip->GetAddress(whole);
    // The first field is the highest byte: 192, 168, 7, 255 are C0, A8, 07, FF.
    EXPECT_EQ(whole, 0xC0A807FFu);
    EXPECT_EQ(GetWindowText(ip), "192.168.7.255");

    // Backspace in an empty field goes back to the one before.
    ip->Field(3)->clear();
    ip->SetFieldFocus(3);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backspace);
    EXPECT_EQ(QApplication::focusWidget(), ip->Field(2));
    // Three filled fields also show that Backspace just moved the focus: had it deleted the 7 as
    // well, the count would be 2.
    EXPECT_EQ(ip->GetAddress(whole), 3);

    SetWindowText(ip, "10.0.0.1");
    ip->GetAddress(b[0], b[1], b[2], b[3]);
    EXPECT_EQ(std::vector<int>(b, b + 4), (std::vector<int>{10, 0, 0, 1}));
    ip->SetAddress(DWORD(0x7F000001));
    EXPECT_EQ(GetWindowText(ip), "127.0.0.1");
    ip->ClearAddress();
    EXPECT_TRUE(ip->IsBlank());
}

TEST_F(CommCtrlsTest, ListViewColumnsImagesDataAndViews) {
    auto* list = dynamic_cast<WinListCtrl*>(dlg->GetDlgItem(IDC_LIST));
    ASSERT_NE(list, nullptr);
    list->SetImageList({Swatch(Qt::red), Swatch(Qt::blue)});
    EXPECT_EQ(list->InsertColumn(0, "Name", 70), 0);
    EXPECT_EQ(list->InsertColumn(1, "Typ", 50), 1);
    EXPECT_EQ(list->InsertItem(0, "Modul B", 1), 0);
    // Inserting at 0 pushes "Modul B" down to row 1, which is the row the calls below address.
    EXPECT_EQ(list->InsertItem(0, "Modul A", 0), 0);
    list->SetItemText(1, 1, "DIO");
    list->SetItemData(1, 0xBEEF);
    EXPECT_EQ(list->GetItemText(1, 0), "Modul B");
    EXPECT_EQ(list->GetItemText(1, 1), "DIO");
    EXPECT_EQ(list->GetItemData(1), 0xBEEFu);
    EXPECT_EQ(list->GetImage(1), 1);
    EXPECT_FALSE(list->isHeaderHidden());

    ASSERT_TRUE(ShowActive(dlg.get()));
    const QRect r = list->visualItemRect(list->topLevelItem(1));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, r.center());
    EXPECT_EQ(list->GetNextSelected(), 1);
    EXPECT_EQ(list->GetSelectedCount(), 1);
    EXPECT_EQ(list->HitTest(r.center()), 1);
    // Control adds row 0 to the selection; a plain click would replace it and leave the count at
    // 1.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier,
                      list->visualItemRect(list->topLevelItem(0)).center());
    EXPECT_EQ(list->GetSelectedCount(), 2);

    list->SetView(LVS_ICON);
    EXPECT_TRUE(list->isHeaderHidden());
    // The icon view asks for 32 by 32 although the swatches are 16 by 16: the size comes from the
    // view, not from the images.
    EXPECT_EQ(list->iconSize(), QSize(32, 32));
    EXPECT_TRUE(list->DeleteItem(0));
    EXPECT_EQ(list->GetItemCount(), 1);
}

TEST_F(CommCtrlsTest, TreeViewCallbacksStateImagesDropHighlightAndHitTest) {
    auto* tree = dynamic_cast<WinTreeCtrl*>(dlg->GetDlgItem(IDC_TREE));
    ASSERT_NE(tree, nullptr);
    tree->SetImageList({Swatch(Qt::red), Swatch(Qt::green)});
    // The state index counts from the empty icon at 0, so index 2, set further down, is the yellow
    // swatch.
    tree->SetStateImageList({QIcon(), Swatch(Qt::black), Swatch(Qt::yellow)});
    int asked = 0;
    // Text and image are asked for through separate pointers, and either may be null when just the
    // other is wanted.
    tree->SetDispInfoHandler([&](HTREEITEM item, QString* text, int* image) {
        ++asked;
        if (text) *text = QString("Platz %1").arg(tree->GetItemData(item));
        if (image) *image = 1;
    });
    HTREEITEM root = tree->InsertItem("Rack", 0, 0);
    HTREEITEM pos = tree->InsertItem(LPSTR_TEXTCALLBACK, I_IMAGECALLBACK, I_IMAGECALLBACK, root);
    // Set after the insert, so the text must be asked for again later; an answer kept from the
    // insert could not say "Platz 5".
    tree->SetItemData(pos, 5);
    root->setExpanded(true);
    EXPECT_EQ(tree->GetItemText(pos), "Platz 5");
    EXPECT_EQ(tree->GetItemImage(pos), 1);
    EXPECT_EQ(pos->text(0), "Platz 5"); // what the view shows
    EXPECT_GT(asked, 0);
    EXPECT_EQ(tree->GetChildItem(root), pos);
    EXPECT_EQ(tree->GetParentItem(pos), root);

    tree->SetItemState(pos, INDEXTOSTATEIMAGEMASK(2), TVIS_STATEIMAGEMASK);
    EXPECT_EQ(tree->GetItemState(pos, TVIS_STATEIMAGEMASK), INDEXTOSTATEIMAGEMASK(2));
    // The state image stands beside the image.
    EXPECT_EQ(tree->DisplayIcon(pos).availableSizes().value(0).width(), 2 * tree->iconSize().height());

    tree->SelectDropTarget(pos);
    EXPECT_EQ(tree->GetDropHilightItem(), pos);
    EXPECT_TRUE(tree->GetItemState(pos, TVIS_DROPHILITED));
    EXPECT_EQ(pos->data(0, Qt::BackgroundRole).value<QBrush>(), tree->palette().brush(QPalette::Highlight));
    tree->SelectDropTarget(nullptr);
    EXPECT_FALSE(tree->GetItemState(pos, TVIS_DROPHILITED));

    ASSERT_TRUE(ShowActive(dlg.get()));
    const QRect r = tree->visualItemRect(pos);
    UINT flags = 0;
    const int side = tree->iconSize().height();
    // Distances from the left edge of the item: state image, image, label, then the space behind
    // the text. With icons 16 high they are 2, 18 and 42, and the last lies 2 short of the right
    // edge.
    const std::vector<std::pair<int, UINT>> spots = {{2, TVHT_ONITEMSTATEICON},
                                                     {side + 2, TVHT_ONITEMICON},
                                                     {2 * side + 10, TVHT_ONITEMLABEL},
                                                     {r.width() - 2, TVHT_ONITEMRIGHT}};
    for (const auto& [dx, want] : spots) {
        EXPECT_EQ(tree->HitTest(QPoint(r.left() + dx, r.center().y()), &flags), pos) << dx;
        EXPECT_EQ(flags, want) << dx;
    }
    EXPECT_EQ(tree->HitTest(QPoint(5, tree->viewport()->height() - 2), &flags), nullptr);
    EXPECT_EQ(flags, UINT(TVHT_NOWHERE));

    tree->SelectDropTarget(pos);
    // The highlighted item is a child of the deleted one, so clearing must also cover items that
    // go with their parent.
    tree->DeleteItem(root); // the highlight goes with its item
    EXPECT_EQ(tree->GetDropHilightItem(), nullptr);
}

TEST_F(CommCtrlsTest, ProgressStepsAndStartsAgain) {
    auto* bar = dynamic_cast<WinProgressCtrl*>(dlg->GetDlgItem(IDC_PROGRESS));
    ASSERT_NE(bar, nullptr);
    bar->SetRange(0, 30);
    EXPECT_EQ(bar->SetPos(25), 0);
    // Returns the position before the step. The usual step of 10 would lead from 25 to 35, past
    // 30, and the bar goes to 0 rather than to the remainder 5.
    EXPECT_EQ(bar->StepIt(), 25);
    EXPECT_EQ(bar->GetPos(), 0); // past the upper bound: from the start
    // Two steps of 15 end exactly on the upper bound, which still counts as inside and does not
    // start again.
    bar->SetStep(15);
    bar->StepIt();
    bar->StepIt();
    EXPECT_EQ(bar->GetPos(), 30);
    // Unlike StepIt, SetPos holds a value that is too large at the bound: 99 becomes 30. It
    // returns the old position, as OffsetPos does.
    EXPECT_EQ(bar->SetPos(99), 30);
    EXPECT_EQ(bar->GetPos(), 30);
    EXPECT_EQ(bar->OffsetPos(-10), 30);
    EXPECT_EQ(bar->GetPos(), 20);
}

TEST_F(CommCtrlsTest, MenuButtonTellsTheOwnerBeforeTheMenuShows) {
    auto* menu = new WinMenuButton;
    ASSERT_TRUE(SubclassDlgItem(menu, IDC_MENU, dlg.get()));
    menu->AddItem(ID_ITEM_A, "Einfügen");
    menu->AddItem(ID_ITEM_B, "Löschen");
    // Set after both items are added, since OnCommand reaches for the second one.
    dlg->menu = menu;
    std::vector<bool> seenEnabled;
    // Stands in for showing the menu: it notes whether the second item is enabled at that moment
    // and then picks it regardless, so refusing a disabled item is left to the button.
    WinMenuButton::SetMenuRunner([&](QMenu& m, const QPoint&) {
        seenEnabled.push_back(m.actions()[1]->isEnabled());
        return m.actions()[1];
    });
    ASSERT_TRUE(ShowActive(dlg.get()));

    QTest::mouseClick(menu, Qt::LeftButton);
    EXPECT_EQ(seenEnabled, std::vector<bool>{false}); // the owner's state was in force
    EXPECT_EQ(menu->GetSelectedItem(), 0);            // a disabled item is no choice
    dlg->allowB = true;
    QTest::mouseClick(menu, Qt::LeftButton);
    EXPECT_EQ(menu->GetSelectedItem(), ID_ITEM_B);
    // The first click sends just the button's own command; the second sends it again and then the
    // id of the chosen item.
    EXPECT_EQ(dlg->commands, (std::vector<int>{IDC_MENU, IDC_MENU, ID_ITEM_B}));
    // The runner is static and holds a reference to a local of this test, so it must be gone
    // before the test ends.
    WinMenuButton::SetMenuRunner(nullptr);
}

} // namespace

// A static draws its mnemonic as a cue, not as an "&"; the window text keeps it.
TEST(StaticTextTest, MnemonicMarkerIsNotDrawnButKeptInTheWindowText) {
    TestApp();
    struct Case {
        const char* text;
        DWORD style;
        const char* drawn;
    };
    // A single marker vanishes wherever it stands, even at the end, and a doubled one is drawn as
    // one. With the style bit set the text is drawn as it is.
    const Case cases[] = {
        {"&Typ:", 0, "Typ:"}, {"CAN-&distance:", 0, "CAN-distance:"}, {"A && B", 0, "A & B"},
        {"Ende&", 0, "Ende"}, {"&roh", 0x80 /* no prefix */, "&roh"},
    };
    DialogTemplate t;
    t.cx = 200;
    t.cy = 100;
    int id = 400;
    for (const Case& c : cases)
        t.items.push_back({id++, "Static", c.text, WS_CHILD | WS_VISIBLE | c.style, 7, 7, 80, 10});
    WinDialog dlg(&t);
    dlg.Create();
    // Ids are given in the order of the cases, so counting from 400 again pairs each label with
    // its case; 401 is the "CAN-&distance:" one.
    id = 400;
    for (const Case& c : cases) {
        auto* label = qobject_cast<QLabel*>(dlg.GetDlgItem(id++));
        ASSERT_NE(label, nullptr) << c.text;
        EXPECT_EQ(label->text(), c.drawn) << c.text;
        EXPECT_EQ(GetWindowText(label), c.text);
    }
    QWidget* first = dlg.GetDlgItem(400);
    // The rule must also hold for text set later, not just for text from the template.
    SetWindowText(first, "&Baud-Rate:");
    EXPECT_EQ(qobject_cast<QLabel*>(first)->text(), "Baud-Rate:");
    EXPECT_EQ(GetWindowText(first), "&Baud-Rate:");

    // A static subclassed by a control of the program keeps the rule.
    auto* own = new QLabel;
    // The new label has no text of its own; it takes over that of the static it replaces, marker
    // included.
    ASSERT_TRUE(SubclassDlgItem(own, 401, &dlg));
    EXPECT_EQ(own->text(), "CAN-distance:");
    EXPECT_EQ(GetWindowText(own), "CAN-&distance:");
}

// Tabs that do not fit: a tab the scroll arrows would cut is not drawn, and a
// click where it would begin chooses nothing; the right arrow brings it whole.
TEST(TabStripTest, ATabTheArrowsWouldCutIsNotDrawn) {
    TestApp();
    WinTabCtrl tabs;
    for (const char* text : {"Firmware-Variablen", "Sondertelegramme", "Speicheradressen", "CAN ID"})
        tabs.InsertItem(tabs.GetItemCount(), text);
    // The arrows begin in the middle of the third tab.
    const QRect second = tabs.GetItemRect(1), third = tabs.GetItemRect(2);
    // Leaves room for two arrows, each as wide as the tab height less 4, to the right of the third
    // tab's middle.
    tabs.resize(third.center().x() + 2 * (third.height() - 4) + 2, third.bottom() + 40);
    tabs.show();
    const QRect arrows = tabs.ScrollArrows();
    ASSERT_FALSE(arrows.isEmpty());
    // Checks the setup before the behaviour: at least 20 pixels of the third tab lie free, enough
    // for the click at 8 below, while its right end reaches under the arrows.
    ASSERT_LT(third.left() + 20, arrows.left());
    ASSERT_GE(third.right(), arrows.left());
    EXPECT_EQ(tabs.LastShown(), 1);

    // Between the second tab and the arrows the strip stays as empty as above the tabs.
    const QImage shot = tabs.grab().toImage();
    const QRgb empty = shot.pixel(third.left() + 4, 0);
    int drawn = 0;
    for (int y = third.top() + 1; y < third.bottom() - 1; ++y)
        for (int x = second.right() + 2; x < arrows.left() - 1; ++x) drawn += shot.pixel(x, y) != empty;
    EXPECT_EQ(drawn, 0);

    QTest::mouseClick(&tabs, Qt::LeftButton, {}, QPoint(third.left() + 8, third.center().y()));
    // The first tab stays selected, so the click on the blank stretch changed nothing.
    EXPECT_EQ(tabs.GetCurSel(), 0);
    // Near the right edge of the pair, so it hits the right arrow. One click moves the strip by
    // one tab.
    QTest::mouseClick(&tabs, Qt::LeftButton, {}, QPoint(arrows.right() - 2, arrows.center().y()));
    EXPECT_EQ(tabs.FirstShown(), 1);
    EXPECT_GE(tabs.LastShown(), 2);
    EXPECT_LT(tabs.GetItemRect(tabs.LastShown()).right(), tabs.ScrollArrows().left());
}
