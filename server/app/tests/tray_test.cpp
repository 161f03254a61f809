// The tray icon's menu and its absence on the offscreen platform.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>

#include "tellmar_app/tray.h"

namespace {

using tellmar::app::TrayIcon;

// Qt permits one QApplication per process and keeps references to argc and argv, so all three are
// static and both tests share the instance built on the first call.
QApplication& App() {
    static int argc = 1;
    static char name[] = "tray_test";
    static char* argv[] = {name, nullptr};
    static QApplication app(argc, argv);
    return app;
}

TEST(TrayIcon, MenuHoldsMonitorSeparatorAndEndWithTheirCommands) {
    App();
    int monitor = 0, end = 0;
    TrayIcon tray([&] { ++monitor; }, [&] { ++end; });
    const QList<QAction*> actions = tray.Menu()->actions();
    // ASSERT, since the indexing below needs all three entries.
    ASSERT_EQ(actions.size(), 3);
    EXPECT_EQ(actions[0]->text(), "Monitor");
    EXPECT_EQ(actions[0]->data().toInt(), 40003);
    EXPECT_TRUE(actions[1]->isSeparator());
    EXPECT_EQ(actions[2]->text(), "Ende");
    EXPECT_EQ(actions[2]->data().toInt(), 40001);
    // Checking both counters after the first trigger shows that the two callbacks are not swapped.
    actions[2]->trigger();
    EXPECT_EQ(end, 1);
    EXPECT_EQ(monitor, 0);
    actions[0]->trigger();
    EXPECT_EQ(monitor, 1);
}

TEST(TrayIcon, NoTrayOnTheOffscreenPlatform) {
    App();
    // Empty callbacks suffice, as no action is triggered here.
    TrayIcon tray({}, {});
    EXPECT_FALSE(tray.Show());
}

} // namespace
