#pragma once
// The module list and the rack tree: module types are dragged from the list
// onto rack positions, modules between positions and out of the rack. The
// rack itself belongs to the owning page (IRackOwner).
#include "classlib/ui/wkit.h"
#include "selection/dragblock.h"

#include <QDrag>
#include <QListWidget>
#include <QTreeWidget>

#include <functional>

namespace wrex {

struct ModuleTypeInfo {
    int imageIndex = 0;
    bool baseModule = false;
};

class IRackOwner {
public:
    virtual ~IRackOwner() = default;
    virtual bool IsEditingRack() const = 0;
    // The module type name at a rack position ("" when empty).
    virtual QString PositionName(int position) const = 0;
    // The picture of a rack position in the tree (none by default).
    virtual QIcon PositionIcon(int) const { return {}; }
    virtual const ModuleTypeInfo* FindModuleType(const QString& name) const = 0;
    virtual void SetModule(int position, const QString& name) = 0;
    virtual void RemoveModule(int position) = 0;
};

// Runs a drag and returns the drop action taken. The default runs QDrag::exec;
// tests deliver the drag events to the widgets themselves (the offscreen
// platform has no drag loop).
using DragRunner = std::function<Qt::DropAction(QDrag* drag, Qt::DropActions actions)>;
void SetDragRunner(DragRunner runner);
// Runs a drag of this process through the runner (both controls start theirs here).
Qt::DropAction RunDrag(QDrag* drag, Qt::DropActions actions);
// The data of the drag this process runs now (null when none): drops of any
// other data (another process's) are refused.
const QMimeData* CurrentDragData();

class CDragDropListCtrl : public QListWidget {
public:
    explicit CDragDropListCtrl(QWidget* parent = nullptr);
    // One module type: text = name, item data = image index. The grid widens
    // to the longest name.
    void AddModuleType(const QString& name, int imageIndex, const QIcon& icon = {});
    void SortItems();
    // Starts the drag of the first selected item (LVN_BEGINDRAG).
    void OnBeginDrag(QListWidgetItem* item, const QPoint& point);

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dragMoveEvent(QDragMoveEvent* e) override;
    void dropEvent(QDropEvent* e) override;

private:
    QPoint pressPos_;
    QListWidgetItem* pressItem_ = nullptr;
};

class CDragDropTreeCtrl : public QTreeWidget {
public:
    explicit CDragDropTreeCtrl(QWidget* parent = nullptr);
    // Makes the 64 position items; their text asks the owner each time.
    void SetOwner(IRackOwner* owner);
    QTreeWidgetItem* PositionItem(int position) const;
    void OnBeginDrag(QTreeWidgetItem* item, const QPoint& point);
    BOOL CanDropModule(int x, int y, const QString& name);
    BOOL IsOverDropItem(int x, int y) const;
    BOOL DropModule(int x, int y, const QString& name, uint32_t sourceItem);
    QTreeWidgetItem* DropItem() const { return dropItem_; }
    // The column as wide as the view, or as the widest position text (the
    // view then scrolls sideways): no module name is cut.
    void FitColumn();

protected:
    void resizeEvent(QResizeEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dragMoveEvent(QDragMoveEvent* e) override;
    void dragLeaveEvent(QDragLeaveEvent* e) override;
    void dropEvent(QDropEvent* e) override;

private:
    void SetDropItem(QTreeWidgetItem* item);
    IRackOwner* owner_ = nullptr;
    QTreeWidgetItem* dropItem_ = nullptr;
    QPoint pressPos_;
    QTreeWidgetItem* pressItem_ = nullptr;
};

} // namespace wrex
