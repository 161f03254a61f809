// The server's tray menu and the windows its items open, with the server
// running in this process as the program runs it: "Monitor" opens the
// monitor; "Ende" with a client logged in warns that the client will no
// longer work, then the server stops.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QTest>
#include <QTreeWidget>
#include <atomic>
#include <filesystem>

#include <platform/msgbox_qt.h>
#include <tellmar/tellmar.h>

#include "gallery.h"
#include "tellmar_app/gui_thread.h"
#include "tellmar_app/server_app.h"
#include "tellmar_app/tray.h"

namespace {

namespace fs = std::filesystem;
using tellmar::app::ServerApp;
using tellmar::app::TrayIcon;

QAction* Item(const TrayIcon& tray, int id) {
    for (QAction* a : tray.Menu()->actions())
        if (a->data().toInt() == id) return a;
    return nullptr;
}

QWidget* Monitor() {
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->objectName() == "id129" && top->isVisible()) return top;
    return nullptr;
}

TEST(TrayWindows, MenuItems) {
    const std::string root = gallery::InstallRoot();
    fs::create_directories(root + "/Bin");
    fs::copy_file(TANDRIX_TEST_STAGE_DIR "/Bin/libtellview.so", root + "/Bin/libtellview.so",
                  fs::copy_options::overwrite_existing);
    tdx::QtMessageBoxHandler boxes;
    std::atomic<bool> stopped{false};
    ServerApp app;
    app.OnDialog(tellmar::app::RunOnGuiThread);
    app.OnStopped([&] { stopped = true; });
    ASSERT_EQ(app.Start(), 0);
    TrayIcon tray([&] { app.StartMonitor(); }, [&] { app.RequestShutdown(ServerApp::ShutdownBy::Person); });

    // The menu where the right button opened it.
    tray.Menu()->popup(QGuiApplication::primaryScreen()->availableGeometry().center());
    sheet_robot::Flush();
    gallery::Shoot(tray.Menu(), "tray_menu", {.ours = false});
    tray.Menu()->hide();

    ASSERT_NE(Item(tray, TrayIcon::ID_MONITOR), nullptr);
    Item(tray, TrayIcon::ID_MONITOR)->trigger();
    EXPECT_TRUE(QTest::qWaitFor([] { return Monitor() != nullptr; }));
    // Shot with the server's tables in it, as a person sees it after its first fill.
    EXPECT_TRUE(QTest::qWaitFor(
        [] {
            QTreeWidget* tree = Monitor() ? Monitor()->findChild<QTreeWidget*>("id1003") : nullptr;
            return tree && tree->topLevelItemCount() > 0;
        },
        30000));
    if (QWidget* monitor = Monitor()) gallery::Shoot(monitor, "tray_monitor", {.resizable = true});

    // A client logged in: the warning comes (shot and confirmed as every box), then the server stops.
    EXPECT_EQ(Tellmar_Init(), 1);
    const qsizetype before = gallery::BoxTexts().size();
    ASSERT_NE(Item(tray, TrayIcon::ID_END), nullptr);
    Item(tray, TrayIcon::ID_END)->trigger();
    EXPECT_TRUE(QTest::qWaitFor([&] { return stopped.load(); }, 30000));
    app.Wait();
    EXPECT_TRUE(gallery::BoxTexts().mid(before).join("\n").contains("Es sind jedoch noch Clients angemeldet"))
        << gallery::BoxTexts().join("\n").toStdString();
    EXPECT_EQ(Monitor(), nullptr);
    Tellmar_DeInit();
}

} // namespace
