#pragma once
// The monitor dialog (129 "Tellmar"): a tree of the server's tables with
// OK, "...", "Update" and "Abbrechen". Lives on the GUI thread; the fills
// reach it as staged texts.
#include <QRect>
#include <QSize>

#include <array>
#include <functional>

#include <classlib/ui/wkit.h>

#include "staged_tree.h"

class QTreeWidget;
class QIcon;
class QPixmap;

namespace tellview {

enum : int { IDD_MONITOR = 129, IDC_TREE = 1003, IDC_MORE = 1008, IDC_UPDATE = 1009 };

// The settings file of the saved rectangle and its place in it.
inline constexpr const char* kSetFile = "Tellmar.Set";
inline constexpr const char* kSetSection = "TellView.Dll";
inline constexpr const char* kSetKey = "Position Monitor Fenster";

// A saved frame rectangle as it can be shown on a screen whose free area is
// `available`: no larger than that area (nor smaller than `smallest`), moved
// inside it where it runs past an edge.
QRect FitOnScreen(QRect frame, const QRect& available, const QSize& smallest);

class CMonitorDialog : public win::WinDialog {
public:
    // `onClose` runs (GUI thread) when OK or Cancel closes the dialog.
    explicit CMonitorDialog(std::function<void()> onClose);
    ~CMonitorDialog() override;

    BOOL OnInitDialog() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    void OnOK() override;
    void OnCancel() override;

    // Shows the texts of fill `number` (older fills are passed over).
    void ShowFill(const StagedTree& tree, uint64_t number);
    // Ends the fill, saves the window rectangle; the window may go after it.
    void Teardown();
    // Puts the window on the saved inner rectangle (once it is shown, on a
    // screen); a missing entry leaves it where it is.
    void RestoreRect();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void StartFill();
    void OnUpdate();
    void Place();
    void SaveRect();

    std::function<void()> onClose_;
    QTreeWidget* tree_ = nullptr;
    uint64_t fillNumber_ = 0;
    bool sized_ = false; // resizing takes effect after the initialisation
    bool tornDown_ = false;
    QSize initialClient_;
    struct Anchor {
        QWidget* control;
        QRect rect;
        bool moveX, moveY, grow;
    };
    std::vector<Anchor> anchors_;
};

// The ten 16-pixel images of the tree, drawn in code.
const QPixmap& TreeImage(uint8_t number);
// An item's icon: image `normal`, and `selected` while the item is selected.
QIcon ItemIcon(uint8_t normal, uint8_t selected);

} // namespace tellview
