#pragma once
// The server's tray icon with its menu ("Monitor", "Ende"), on the GUI thread.
#include <functional>
#include <memory>

class QMenu;
class QSystemTrayIcon;

namespace tellmar::app {

class TrayIcon {
public:
    enum : int { ID_MONITOR = 40003, ID_END = 40001 };

    TrayIcon(std::function<void()> onMonitor, std::function<void()> onEnd);
    ~TrayIcon();
    TrayIcon(const TrayIcon&) = delete;
    TrayIcon& operator=(const TrayIcon&) = delete;

    // Shows the icon; false (nothing shown) when the platform has no tray.
    bool Show();
    void Hide();
    QMenu* Menu() const { return menu_.get(); }

private:
    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<QSystemTrayIcon> icon_;
};

} // namespace tellmar::app
