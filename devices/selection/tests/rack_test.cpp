/*
 * Plays drags between the list of module types and the rack tree without a real mouse loop.
 * SetUp() installs a ScriptedDrag as drag runner: PressAndDrag() starts the drag in a view, the
 * script then walks the points in its path, drops at the last one and records the actions, bytes
 * and image it saw. Drops reach RackHost through SetModule() and RemoveModule(), so the tests read
 * the outcome from its names. The path has to be set before each PressAndDrag().
 */
#include "selection/ui/rack.h"

#include "drag_script.h"
#include "sel_test_util.h"

#include <QHBoxLayout>
#include <QMimeData>
#include <QTest>

#include <gtest/gtest.h>

#include <map>

using namespace wrex;
using dragtest::ScriptedDrag;
using dragtest::Step;

namespace {

// The owning page's part: 64 position names and the type table.
class RackHost : public IRackOwner {
public:
    // The numbers match those given to AddModuleType() in SetUp(). CPU-Basis alone has the flag
    // set, and it is the type that only position 0 accepts.
    RackHost() {
        types["CPU-Basis"] = {0, true};
        types["DIO 16"] = {1, false};
        types["AIO 4"] = {2, false};
    }
    bool IsEditingRack() const override { return editing; }
    QString PositionName(int p) const override { return names[p]; }
    // Gives null for a name that is not in the table, the empty name of a free position included.
    // The pointer leads into the map and holds as long as the entry does.
    const ModuleTypeInfo* FindModuleType(const QString& n) const override {
        auto it = types.find(n);
        return it == types.end() ? nullptr : &it->second;
    }
    void SetModule(int p, const QString& n) override { names[p] = n; }
    void RemoveModule(int p) override { names[p].clear(); }
    bool editing = true;
    QString names[64];
    std::map<QString, ModuleTypeInfo> types;
};

class RackTest : public ::testing::Test {
protected:
    void SetUp() override {
        TestApp();
        layout = new QHBoxLayout(&window);
        list = new CDragDropListCtrl();
        tree = new CDragDropTreeCtrl();
        layout->addWidget(list);
        layout->addWidget(tree);
        window.resize(500, 400);
        list->AddModuleType("DIO 16", 1);
        list->AddModuleType("CPU-Basis", 0);
        list->AddModuleType("AIO 4", 2);
        list->SortItems();
        host.names[0] = "CPU-Basis";
        host.names[1] = "DIO 16";
        tree->SetOwner(&host);
        ASSERT_TRUE(ShowActive(&window));
        SetDragRunner([this](QDrag* d, Qt::DropActions a) { return script.Run(d, a); });
    }
    // The runner captures this fixture, so it must be taken out before the fixture is destroyed.
    void TearDown() override { SetDragRunner({}); }

    QPoint ListItemPoint(const QString& name) {
        auto found = list->findItems(name, Qt::MatchExactly);
        return list->visualItemRect(found.front()).center();
    }
    QPoint TreePoint(int pos) { return tree->visualItemRect(tree->PositionItem(pos)).center(); }
    // Three pixels above the lower edge; this counts as empty only while the rows of the tree end
    // higher up.
    QPoint EmptyTreePoint() { return QPoint(10, tree->viewport()->height() - 3); }

    void PressAndDrag(QAbstractItemView* view, QPoint from) { dragtest::PressAndDrag(view, from); }

    QWidget window;
    QHBoxLayout* layout = nullptr;
    // Adding both views to the layout makes them children of window, which deletes them; these
    // pointers do not own anything.
    CDragDropListCtrl* list = nullptr;
    CDragDropTreeCtrl* tree = nullptr;
    RackHost host;
    ScriptedDrag script;
};

} // namespace

TEST_F(RackTest, BaseTypeFromTheListFitsOnlyPositionZero) {
    host.names[0].clear();
    // Position 5 comes first to show the refusal, position 0 last because the drop happens there.
    script.path = {{tree->viewport(), TreePoint(5)}, {tree->viewport(), TreePoint(0)}};
    PressAndDrag(list, ListItemPoint("CPU-Basis"));
    ASSERT_EQ(script.drags, 1);
    EXPECT_EQ(script.overActions, (std::vector<Qt::DropAction>{Qt::IgnoreAction, Qt::MoveAction}));
    EXPECT_EQ(host.names[0], "CPU-Basis");
    // Block bytes: image index, 0, 0, the name and its NUL; text length + 16.
    const QByteArray b = script.lastList;
    // 12 bytes of numbers, 9 letters and the NUL make 22; the remaining 3 of the 25 bytes are zero
    // too, hence four zeros after the name.
    ASSERT_EQ(b.size(), 9 + 16);
    EXPECT_EQ(b.left(12), QByteArray::fromHex("000000000000000000000000"));
    EXPECT_EQ(b.mid(12), QByteArray("CPU-Basis\0\0\0\0", 13));

    script.path = {{tree->viewport(), TreePoint(5)}};
    PressAndDrag(list, ListItemPoint("DIO 16"));
    EXPECT_EQ(host.names[5], "DIO 16");
    Screenshot(&window, "rack");
}

// A name longer than a cell of the icon grid widens the grid; it is not cut.
TEST_F(RackTest, LongTypeNamesAreWhole) {
    list->setGridSize(QSize(100, 56));
    list->AddModuleType("BASISMODUL QZ1 ERWEITERT", 3);
    // Gives postponed layout work a turn of the event loop before the item is measured.
    QTest::qWait(0);
    const auto found = list->findItems("BASISMODUL QZ1 ERWEITERT", Qt::MatchExactly);
    ASSERT_EQ(found.size(), 1);
    EXPECT_GE(list->visualItemRect(found.front()).width(),
              list->fontMetrics().horizontalAdvance("BASISMODUL QZ1 ERWEITERT"));
    EXPECT_EQ(list->gridSize().height(), 56);
    // A position with the long name: its text whole, the tree scrolls sideways.
    const QString text = tree->PositionItem(2)->text(0);
    host.names[2] = "BASISMODUL QZ1 ERWEITERT MIT LANGEM NAMEN";
    // The name was written straight into the host, past the tree. The comparison with the old text
    // at the end proves that the measured row shows the new name and not a short stale one.
    tree->FitColumn();
    const int need = tree->fontMetrics().horizontalAdvance(tree->PositionItem(2)->text(0));
    EXPECT_GE(tree->visualItemRect(tree->PositionItem(2)).width(), need);
    EXPECT_GE(tree->columnWidth(0), tree->viewport()->width());
    EXPECT_NE(tree->PositionItem(2)->text(0), text);
}

TEST_F(RackTest, TreeModulesMoveAndLeaveTheRack) {
    // On its own position: nothing changes, nothing is removed.
    script.path = {{tree->viewport(), TreePoint(1)}};
    // Source and target are both position 1: a move that wrote the target and then cleared the
    // source would lose the module.
    PressAndDrag(tree, TreePoint(1));
    EXPECT_EQ(host.names[1], "DIO 16");
    const QByteArray b = script.lastTree;
    // The tree's block is one byte longer than a list block of the same text: 12 + 6 + NUL is 19,
    // and 4 more zeros make 23.
    ASSERT_EQ(b.size(), 6 + 17);
    EXPECT_EQ(b.left(12), QByteArray::fromHex("010000000200000000000000")); // position 1, item 2, 0
    EXPECT_EQ(b.mid(12), QByteArray("DIO 16\0\0\0\0\0", 11));
    // To another position: moved.
    script.path = {{tree->viewport(), TreePoint(3)}};
    PressAndDrag(tree, TreePoint(1));
    EXPECT_EQ(host.names[1], "");
    EXPECT_EQ(host.names[3], "DIO 16");
    // Onto empty tree space: removed.
    script.path = {{tree->viewport(), EmptyTreePoint()}};
    PressAndDrag(tree, TreePoint(3));
    EXPECT_EQ(host.names[3], "");
    // Onto the list: removed.
    host.names[4] = "AIO 4";
    script.path = {{list->viewport(), ListItemPoint("DIO 16")}};
    PressAndDrag(tree, TreePoint(4));
    EXPECT_EQ(host.names[4], "");
    // The base module cannot move to position 2.
    script.path = {{tree->viewport(), TreePoint(2)}};
    // A refused drop must be told apart from one on empty space, or the base module would be
    // removed.
    PressAndDrag(tree, TreePoint(0));
    EXPECT_EQ(host.names[0], "CPU-Basis");
    EXPECT_EQ(host.names[2], "");
}

// Both drags carry the dragged item's image, held at the point where the mouse took it.
TEST_F(RackTest, DragImageIsTheItemHeldAtThePressPoint) {
    struct Case {
        const char* name;
        QAbstractItemView* view;
        // Taken before either drag runs, because the tree's drag ends on the list and so removes
        // the module from position 1.
        QRect item;
    } cases[] = {
        {"list", list, list->visualItemRect(list->findItems("DIO 16", Qt::MatchExactly).front())},
        {"tree", tree, tree->visualItemRect(tree->PositionItem(1))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        script.path = {{list->viewport(), ListItemPoint("AIO 4")}};
        const QPoint press = c.item.topLeft() + QPoint(3, 2);
        PressAndDrag(c.view, press);
        EXPECT_EQ(script.imageSize, c.item.size());
        EXPECT_EQ(script.hotSpot, QPoint(3, 2));
    }
}

TEST_F(RackTest, DragsThatDoNotStartOrHaveNoEffect) {
    // List data over the list: no drop effect.
    script.path = {{list->viewport(), ListItemPoint("AIO 4")}};
    PressAndDrag(list, ListItemPoint("DIO 16"));
    EXPECT_EQ(script.overActions, (std::vector<Qt::DropAction>{Qt::IgnoreAction}));
    // An empty position, or a page that is not editing its rack: no drag.
    const int before = script.drags;
    PressAndDrag(tree, TreePoint(7));
    // Position 1 still holds a module, so only the editing flag can stop this second drag.
    host.editing = false;
    PressAndDrag(tree, TreePoint(1));
    EXPECT_EQ(script.drags, before);
}

TEST_F(RackTest, ForeignShortAndUnterminatedBlocksAreRefused) {
    auto bytesOf = [](bool isTree, const sel::DragBlock& b) {
        const auto v = sel::EncodeDragBlock(isTree, b);
        return QByteArray(reinterpret_cast<const char*>(v.data()), qsizetype(v.size()));
    };
    // Offers a block to the tree while a drag of ours runs; `foreign` delivers
    // another data object with the same bytes (as a drag of another process would).
    auto offer = [&](bool isTree, const QByteArray& bytes, bool foreign) {
        const char* format = isTree ? sel::kTreeFormat : sel::kListFormat;
        auto* mime = new QMimeData;
        mime->setData(format, bytes);
        // This copy stays on the stack and outlives the drag, while mime passes into the ownership
        // of the QDrag.
        QMimeData other;
        other.setData(format, bytes);
        bool accepted = false;
        SetDragRunner([&](QDrag* d, Qt::DropActions a) {
            QDragEnterEvent enter(TreePoint(5), a, foreign ? &other : d->mimeData(), Qt::LeftButton, {});
            QApplication::sendEvent(tree->viewport(), &enter);
            accepted = enter.isAccepted();
            return Qt::IgnoreAction;
        });
        QDrag drag(list);
        drag.setMimeData(mime);
        RunDrag(&drag, Qt::MoveAction);
        return accepted;
    };
    const QByteArray good = bytesOf(false, {1, 0, "DIO 16"});
    EXPECT_TRUE(offer(false, good, false));
    // The bytes and format are the same as in the accepted offer, so the tree must go by the
    // identity of the data object and take only that of the running drag.
    EXPECT_FALSE(offer(false, good, true));
    // In turn: the numbers without a name, a name that runs to the end of the block with no NUL,
    // and a position one past the last, 63.
    struct Case {
        const char* name;
        bool isTree;
        QByteArray bytes;
    } cases[] = {
        {"12 bytes", false, QByteArray(12, '\0')},
        {"no NUL in the block", false, QByteArray(12, '\0') + "DIO 16"},
        {"position 64", true, bytesOf(true, {64, 65, "DIO 16"})},
    };
    for (const Case& c : cases) EXPECT_FALSE(offer(c.isTree, c.bytes, false)) << c.name;
    // After the last drag no data object may stay registered, or a later one could be taken for
    // ours.
    EXPECT_EQ(CurrentDragData(), nullptr);
}
