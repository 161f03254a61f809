// The tray icon's menu and the display check that decides whether there is one.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/display.h"
#include "tellmar_app/tray.h"

namespace {

using tdx::DisplayAvailable;
using tellmar::app::TrayIcon;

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
    ASSERT_EQ(actions.size(), 3);
    EXPECT_EQ(actions[0]->text(), "Monitor");
    EXPECT_EQ(actions[0]->data().toInt(), 40003);
    EXPECT_TRUE(actions[1]->isSeparator());
    EXPECT_EQ(actions[2]->text(), "Ende");
    EXPECT_EQ(actions[2]->data().toInt(), 40001);
    actions[2]->trigger();
    EXPECT_EQ(end, 1);
    EXPECT_EQ(monitor, 0);
    actions[0]->trigger();
    EXPECT_EQ(monitor, 1);
}

TEST(TrayIcon, NoTrayOnTheOffscreenPlatform) {
    App();
    TrayIcon tray({}, {});
    EXPECT_FALSE(tray.Show());
}

TEST(TrayIcon, DisplayCheck) {
    struct Case {
        const char* display;
        const char* wayland;
        const char* platform;
        bool expected;
    } cases[] = {
        {nullptr, nullptr, nullptr, false}, {":0", nullptr, nullptr, true},      {nullptr, "wayland-0", nullptr, true},
        {"", "", nullptr, false},           {":0", nullptr, "offscreen", false}, {":0", nullptr, "minimal", false},
        {":0", nullptr, "xcb", true},
    };
    auto put = [](const char* name, const char* v) { v ? setenv(name, v, 1) : unsetenv(name); };
    const std::optional<std::string> saved =
        std::getenv("QT_QPA_PLATFORM") ? std::optional<std::string>(std::getenv("QT_QPA_PLATFORM")) : std::nullopt;
    for (const Case& c : cases) {
        put("DISPLAY", c.display);
        put("WAYLAND_DISPLAY", c.wayland);
        put("QT_QPA_PLATFORM", c.platform);
        EXPECT_EQ(DisplayAvailable(), c.expected)
            << (c.display ? c.display : "-") << " " << (c.wayland ? c.wayland : "-") << " "
            << (c.platform ? c.platform : "-");
    }
    put("QT_QPA_PLATFORM", saved ? saved->c_str() : nullptr);
}

} // namespace
