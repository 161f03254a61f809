/*
 * Drag and drop between a list of module types and a tree of rack positions. A press notes the
 * item, a long enough move starts the drag, and the drag carries a small encoded block in a list
 * format or a tree format that tells the target where it came from. Both controls accept only
 * blocks of the drag now running through RunDrag. The target places a module through the rack's
 * owner, while the source tree removes the dragged one after the drag has ended as a move. The
 * names and icons shown come from the owner, so it stays the one place where the rack's content is
 * kept.
 */
#include "selection/ui/rack.h"

#include "classlib/ui/wkit.h"
#include "platform/encoding.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QHeaderView>
#include <QMimeData>
#include <QMouseEvent>
#include <QStyle>

namespace wrex {

namespace {

// Stands in for QDrag::exec when set; empty means Qt's own drag loop.
DragRunner g_runner;
// Not null just while RunDrag runs. It is compared and handed out here, not owned.
const QMimeData* g_current = nullptr;

QByteArray Block(bool tree, uint32_t data, uint32_t handle, const QString& name) {
    const auto bytes = sel::EncodeDragBlock(tree, {data, handle, tdx::Utf8ToCp1252(name.toStdString())});
    // This QByteArray constructor copies the bytes, so the local buffer may go when the function
    // returns.
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
}

// The block of a drag of this process in one of the two formats; tree blocks
// only with a position of the rack.
std::optional<sel::DragBlock> BlockOf(const QMimeData* mime, bool* tree = nullptr) {
    // Compared by address, so data from another process, or from a drag not started through
    // RunDrag, is refused even if its format matches.
    if (!mime || mime != g_current) return std::nullopt;
    for (bool isTree : {true, false}) {
        const QString format = QString::fromLatin1(isTree ? sel::kTreeFormat : sel::kListFormat);
        if (!mime->hasFormat(format)) continue;
        const QByteArray b = mime->data(format);
        auto block = sel::DecodeDragBlock({reinterpret_cast<const uint8_t*>(b.constData()), size_t(b.size())});
        // A block that cannot be decoded, or a tree block whose position lies outside the rack,
        // ends the search without trying the other format. The caller's tree flag is written only
        // for a good block.
        if (!block || (isTree && block->data >= uint32_t(sel::kRackPositions))) return std::nullopt;
        if (tree) *tree = isTree;
        return block;
    }
    return std::nullopt;
}

QString NameOf(const sel::DragBlock& b) { return QString::fromStdString(tdx::Cp1252ToUtf8(b.name)); }

constexpr int kPositionRole = Qt::UserRole;

// A position item whose text the owner gives each time it is asked.
class RackPositionItem : public QTreeWidgetItem {
public:
    // The position is stored in the item and is what PositionOf reads back; the owner is asked for
    // the rest at each paint, so a changed module needs a repaint and no new item text.
    RackPositionItem(IRackOwner* owner, int position) : owner_(owner) { setData(0, kPositionRole, position); }
    QVariant data(int column, int role) const override {
        if (role == Qt::DisplayRole && column == 0) {
            const int pos = QTreeWidgetItem::data(0, kPositionRole).toInt();
            const QString name = owner_ ? owner_->PositionName(pos) : QString();
            // The number is padded to two places so that the names line up: position 3 gives " 3:
            // ", position 12 gives "12: ".
            return QStringLiteral("%1: %2").arg(pos, 2).arg(name);
        }
        if (role == Qt::DecorationRole && column == 0 && owner_)
            return owner_->PositionIcon(QTreeWidgetItem::data(0, kPositionRole).toInt());
        return QTreeWidgetItem::data(column, role);
    }

private:
    IRackOwner* owner_;
};

// Gives -1 for no item, a value that is no rack position.
int PositionOf(const QTreeWidgetItem* item) { return item ? item->data(0, kPositionRole).toInt() : -1; }

// The drag image: the item as its view draws it, held where the mouse took it.
// Qt's drag loop shows it at the point and moves it over every target.
void SetDragImage(QDrag& drag, QAbstractItemView* view, const QRect& itemRect, const QPoint& press) {
    const QPixmap image = view->viewport()->grab(itemRect);
    if (image.isNull()) return;
    drag.setPixmap(image);
    // The hot spot counts from the item's corner: a press at (50, 40) on an item at (30, 35) gives
    // (20, 5), so the image does not jump under the pointer.
    drag.setHotSpot(press - itemRect.topLeft());
}

bool DragStarted(const QPoint& press, const QPoint& now) {
    return (now - press).manhattanLength() >= QApplication::startDragDistance();
}

} // namespace

void SetDragRunner(DragRunner runner) { g_runner = std::move(runner); }

// The drag blocks until it ends, and the targets' events arrive meanwhile. So the data must be
// noted before the start and cleared after it, or BlockOf would refuse the drag or compare against
// data that is gone.
Qt::DropAction RunDrag(QDrag* drag, Qt::DropActions actions) {
    g_current = drag->mimeData();
    const Qt::DropAction result = g_runner ? g_runner(drag, actions) : drag->exec(actions);
    g_current = nullptr;
    return result;
}
const QMimeData* CurrentDragData() { return g_current; }

// ---- CDragDropListCtrl

CDragDropListCtrl::CDragDropListCtrl(QWidget* parent) : QListWidget(parent) {
    setViewMode(QListView::IconMode);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setAcceptDrops(true);
    setDragEnabled(false); // our own drag
}

void CDragDropListCtrl::AddModuleType(const QString& name, int imageIndex, const QIcon& icon) {
    auto* item = new QListWidgetItem(icon, name, this);
    item->setData(Qt::UserRole, imageIndex);
    // A cell as wide as the longest name, so no name is cut.
    const int margin = style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1;
    const int width = fontMetrics().horizontalAdvance(name) + 4 * margin;
    // The grid only grows, and only if one has been set; names narrower than the present cell
    // change nothing.
    if (gridSize().isValid() && width > gridSize().width()) setGridSize(QSize(width, gridSize().height()));
}

void CDragDropListCtrl::SortItems() { sortItems(); }

void CDragDropListCtrl::mousePressEvent(QMouseEvent* e) {
    // The base class goes first because it selects the pressed item, and OnBeginDrag gives up
    // without a selection.
    QListWidget::mousePressEvent(e);
    pressPos_ = e->position().toPoint();
    pressItem_ = itemAt(pressPos_);
}

void CDragDropListCtrl::mouseMoveEvent(QMouseEvent* e) {
    if ((e->buttons() & Qt::LeftButton) && pressItem_ && DragStarted(pressPos_, e->position().toPoint())) {
        QListWidgetItem* item = pressItem_;
        // Cleared before the drag, so one press starts one drag at most and further moves need a
        // new press.
        pressItem_ = nullptr;
        OnBeginDrag(item, pressPos_);
        return;
    }
    QListWidget::mouseMoveEvent(e);
}

void CDragDropListCtrl::OnBeginDrag(QListWidgetItem* item, const QPoint& point) {
    const auto selected = selectedItems();
    if (!item || selected.isEmpty()) return;
    auto* mime = new QMimeData;
    // The block carries the type's image index and, as handle, 0. That 0 tells the tree that the
    // module comes from the list and not from a rack position.
    mime->setData(QString::fromLatin1(sel::kListFormat),
                  Block(false, uint32_t(item->data(Qt::UserRole).toInt()), 0, selected.front()->text()));
    QDrag drag(this);
    drag.setMimeData(mime);
    SetDragImage(drag, this, visualItemRect(item), point);
    RunDrag(&drag, Qt::CopyAction | Qt::MoveAction);
}

void CDragDropListCtrl::dragEnterEvent(QDragEnterEvent* e) { dragMoveEvent(e); }

void CDragDropListCtrl::dragMoveEvent(QDragMoveEvent* e) {
    bool tree = false;
    // A block from the list itself decodes too, hence the extra test of the flag.
    if (BlockOf(e->mimeData(), &tree) && tree) {
        e->setDropAction(Qt::MoveAction);
        e->accept();
    } else {
        e->ignore(); // list items cannot be dropped on the list
    }
}

void CDragDropListCtrl::dropEvent(QDropEvent* e) {
    bool tree = false;
    if (!BlockOf(e->mimeData(), &tree) || !tree) {
        e->ignore();
        return;
    }
    // Nothing is stored here: accepting as a move makes RunDrag return MoveAction in the tree,
    // which then calls RemoveModule.
    e->setDropAction(Qt::MoveAction); // the tree removes the module
    e->accept();
}

// ---- CDragDropTreeCtrl

CDragDropTreeCtrl::CDragDropTreeCtrl(QWidget* parent) : QTreeWidget(parent) {
    setHeaderHidden(true);
    setAcceptDrops(true);
    setDragEnabled(false);
    setRootIsDecorated(false);
}

// Clearing deletes the items, so the marked one must be forgotten as well. The rows are added in
// the order of their positions, on which PositionItem relies when it uses a position as row index.
void CDragDropTreeCtrl::SetOwner(IRackOwner* owner) {
    owner_ = owner;
    clear();
    dropItem_ = nullptr;
    for (int i = 0; i < sel::kRackPositions; ++i) addTopLevelItem(new RackPositionItem(owner, i));
    FitColumn();
}

void CDragDropTreeCtrl::FitColumn() {
    header()->setStretchLastSection(false);
    // At least as wide as the view, so a row can be hit across its whole width, and wider if a
    // name needs it, so that the view scrolls instead of cutting the name.
    setColumnWidth(0, std::max(viewport()->width(), sizeHintForColumn(0)));
}

void CDragDropTreeCtrl::resizeEvent(QResizeEvent* e) {
    QTreeWidget::resizeEvent(e);
    FitColumn();
}

QTreeWidgetItem* CDragDropTreeCtrl::PositionItem(int position) const { return topLevelItem(position); }

void CDragDropTreeCtrl::mousePressEvent(QMouseEvent* e) {
    QTreeWidget::mousePressEvent(e);
    pressPos_ = e->position().toPoint();
    pressItem_ = itemAt(pressPos_);
}

void CDragDropTreeCtrl::mouseMoveEvent(QMouseEvent* e) {
    if ((e->buttons() & Qt::LeftButton) && pressItem_ && DragStarted(pressPos_, e->position().toPoint())) {
        QTreeWidgetItem* item = pressItem_;
        pressItem_ = nullptr;
        OnBeginDrag(item, pressPos_);
        return;
    }
    QTreeWidget::mouseMoveEvent(e);
}

void CDragDropTreeCtrl::OnBeginDrag(QTreeWidgetItem* item, const QPoint& point) {
    // A drag needs a rack that is being edited and a position holding a module of a known type;
    // empty positions stay put.
    if (!owner_ || !item || !owner_->IsEditingRack()) return;
    const int pos = PositionOf(item);
    const QString name = owner_->PositionName(pos);
    if (name.isEmpty() || !owner_->FindModuleType(name)) return;
    auto* mime = new QMimeData;
    // The handle is the position plus 1, because 0 stands for the list: position 0 travels as 1,
    // position 3 as 4.
    mime->setData(QString::fromLatin1(sel::kTreeFormat), Block(true, uint32_t(pos), uint32_t(pos + 1), name));
    QDrag drag(this);
    drag.setMimeData(mime);
    SetDragImage(drag, this, visualItemRect(item), point);
    // By now the target has done its part, so after a drop on another position the module already
    // stands there and the old place is emptied. A refused drop, such as one on its own position,
    // does not come back as a move and removes nothing.
    if (RunDrag(&drag, Qt::MoveAction) == Qt::MoveAction) {
        owner_->RemoveModule(pos);
        viewport()->update();
    }
}

// Keeps at most one row highlighted: the old mark goes before the new one is set, and null just
// takes the mark away.
void CDragDropTreeCtrl::SetDropItem(QTreeWidgetItem* item) {
    if (dropItem_ == item) return;
    if (dropItem_) dropItem_->setBackground(0, QBrush());
    dropItem_ = item;
    if (dropItem_) dropItem_->setBackground(0, palette().highlight());
}

BOOL CDragDropTreeCtrl::CanDropModule(int x, int y, const QString& name) {
    QTreeWidgetItem* item = itemAt(x, y);
    if (!item) return FALSE;
    // The row under the pointer is marked even if the module does not fit there; the return value
    // alone tells whether it may be dropped.
    SetDropItem(item);
    const ModuleTypeInfo* type = owner_ ? owner_->FindModuleType(name) : nullptr;
    return type && sel::ModuleFitsPosition(PositionOf(item), type->baseModule);
}

BOOL CDragDropTreeCtrl::IsOverDropItem(int x, int y) const { return dropItem_ && itemAt(x, y) == dropItem_; }

// Returns whether the drop counts. Empty space accepts a module from the tree, which thereby
// leaves the rack, and refuses one from the list. A module from position 3 has sourceItem 4 and is
// refused on position 3, since the removal that follows a move would delete it. Whether it fits
// was tested by CanDropModule during the move.
BOOL CDragDropTreeCtrl::DropModule(int x, int y, const QString& name, uint32_t sourceItem) {
    QTreeWidgetItem* item = itemAt(x, y);
    if (!item) return sourceItem != 0; // from the tree: out of the rack
    if (uint32_t(PositionOf(item) + 1) == sourceItem) return FALSE;
    if (owner_) owner_->SetModule(PositionOf(item), name);
    FitColumn();
    viewport()->update(visualItemRect(item));
    return TRUE;
}

void CDragDropTreeCtrl::dragEnterEvent(QDragEnterEvent* e) {
    if (!BlockOf(e->mimeData())) {
        e->ignore();
        return;
    }
    // Takes the selection colour away so that it is not mistaken for the mark of the drop
    // position.
    if (currentItem()) currentItem()->setSelected(false);
    e->setDropAction(Qt::MoveAction);
    e->accept();
}

void CDragDropTreeCtrl::dragMoveEvent(QDragMoveEvent* e) {
    const auto block = BlockOf(e->mimeData());
    const QPoint p = e->position().toPoint();
    if (block && CanDropModule(p.x(), p.y(), NameOf(*block))) {
        e->setDropAction(Qt::MoveAction);
        e->accept();
    } else if (block && !itemAt(p) && block->handle != 0) {
        e->setDropAction(Qt::MoveAction); // a module leaves the rack over empty space
        e->accept();
    } else {
        e->ignore();
    }
}

void CDragDropTreeCtrl::dragLeaveEvent(QDragLeaveEvent* e) {
    SetDropItem(nullptr);
    QTreeWidget::dragLeaveEvent(e);
}

void CDragDropTreeCtrl::dropEvent(QDropEvent* e) {
    const auto block = BlockOf(e->mimeData());
    // Qt sends no leave event after a drop, so the mark has to be cleared here too.
    SetDropItem(nullptr);
    const QPoint p = e->position().toPoint();
    if (block && DropModule(p.x(), p.y(), NameOf(*block), block->handle)) {
        e->setDropAction(Qt::MoveAction);
        e->accept();
    } else {
        e->ignore();
    }
}

} // namespace wrex
