// The real monitor in the real server code: ServerApp in this process with an
// offscreen QApplication, the server tests' driver and device library, and a
// client through libtellmar.so.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <QTest>
#include <QTreeWidget>

#include <atomic>
#include <cstdio>
#include <filesystem>

#include <tellmar/tellmar.h>

#include "tellmar_app/server_app.h"
#include "test_support.h"
#include "tellmar_app/tray.h"

namespace {

namespace fs = std::filesystem;

// QApplication keeps references to argc and argv, so all of them are static. The object is created
// on the first call and never deleted; later calls return the same one.
QApplication& App() {
    static int argc = 1;
    static char name[] = "tellview_server_tests";
    static char* argv[] = {name, nullptr};
    static auto* app = new QApplication(argc, argv);
    return *app;
}

template <typename F>
bool PumpUntil(F done, int capMs = 15000) {
    // Counts 5 ms a turn and not real time, so a slow turn stretches the limit. With 15000 the
    // condition gets its last check at 15005, after 3001 turns.
    for (int waited = 0; !done(); waited += 5) {
        if (waited > capMs) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        QTest::qWait(5);
    }
    return true;
}

// Searches afresh on each call and needs a visible window, so null also serves as the sign that
// the dialog is gone.
QTreeWidget* Tree() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == "id129" && w->isVisible()) return w->findChild<QTreeWidget*>("id1003");
    return nullptr;
}

// Direct children only, first column, in display order.
QStringList Children(QTreeWidgetItem* item) {
    QStringList out;
    for (int i = 0; i < item->childCount(); ++i) out << item->child(i)->text(0);
    return out;
}

TEST(MonitorInServer, TrayMonitorShowsTheLiveRecordsAndTheShutdownEndsIt) {
    App();
    tellmar::testing::RuntimeFolder rt;
    // The test install tree with the real monitor in its Bin folder.
    const fs::path install = rt.Dir() / "install";
    fs::create_directories(install / "Bin");
    // Links stand in for copies, so the install folder has its own path, which the PathToTandrix
    // line is checked against below.
    fs::create_symlink(fs::path(TANDRIX_TEST_STAGE_DIR) / "Bin" / "libtellview.so", install / "Bin" / "libtellview.so");
    fs::create_directory_symlink(fs::path(TLM_TEST_ROOT) / "Driver", install / "Driver");
    fs::create_directory_symlink(fs::path(TLM_TEST_ROOT) / "device", install / "device");
    ASSERT_TRUE(tellmar::testing::UseTestSettings(rt.Dir(), install.string()));

    tellmar::app::ServerApp app;
    // Atomic, so the callback may set it on another thread while the test polls it.
    std::atomic<bool> stopped{false};
    app.OnStopped([&] { stopped = true; });
    ASSERT_EQ(app.Start(60000), 0);

    ASSERT_EQ(Tellmar_Init(), 1);
    ASSERT_EQ(Tellmar_SetDriverParameter("TestDrv", "CAN_0", "param"), 1);
    const DATABUFFER4 zero{};
    // The second field is read as hexadecimal: 10 and 11 come back as Nr=16 and Nr=17 in the
    // device's list at the end.
    for (const char* address : {"0|10|32|1", "0|11|32|1"}) {
        const uint32_t h = Tellmar_RegisterDataPoint("TestDrv", "CAN_0", "TestDev", "M1", "map.map;proj", address, 1,
                                                     zero, zero, zero, zero, 0, 1);
        ASSERT_NE(h, 0u) << address << " error " << Tellmar_GetLastError();
        ASSERT_EQ(Tellmar_ActivateDataPoint(h, 1), 1);
    }

    // Declared after app and therefore destroyed before it, since both callbacks hold app by
    // reference.
    tellmar::app::TrayIcon tray([&] { app.StartMonitor(); }, [&] { app.RequestShutdown(); });
    tray.Menu()->actions()[0]->trigger(); // "Monitor"
    // Two top-level items are the root with the tables and the one driver. Waiting for both keeps
    // the checks below from reading a half-filled tree.
    ASSERT_TRUE(PumpUntil([] { return Tree() && Tree()->topLevelItemCount() == 2; }));

    QTreeWidget* t = Tree();
    QTreeWidgetItem* root = t->topLevelItem(0);
    EXPECT_EQ(root->text(0), "Tellmar");
    // The tables, then the value lines.
    const QStringList lines = Children(root);
    // Must be an ASSERT: the checks below index up to lines[7].
    ASSERT_EQ(lines.size(), 8);
    EXPECT_EQ(lines.mid(0, 7),
              QStringList({"Clients", "Shared Memory Handle", "HWND Array", "Kovstream_ReferenzCounter : 1",
                           "aktiv_kov_instance : 0", "GlobalParameterSaved : 0",
                           QString("PathToTandrix : ") + install.c_str()}));
    // Only the prefix is compared, because the time differs on each run.
    EXPECT_TRUE(lines[7].startsWith("SchedulerTime : "));
    char client[64];
    // Client and server share this process, so the client's entry carries the test's own process
    // id in upper-case hex: 4660 would read "Client 1 : 0x1234".
    std::snprintf(client, sizeof client, "Client 1 : 0x%X", unsigned(getpid()));
    EXPECT_EQ(root->child(0)->child(1)->text(0).toStdString(), client);
    // Only one client has called Tellmar_Init, so the second entry shows dashes.
    EXPECT_EQ(root->child(0)->child(2)->text(0), "Client 2 : ----");

    // Then the records depth-first.
    QTreeWidgetItem* driver = t->topLevelItem(1);
    // Registered as "TestDrv" but listed in capitals, while the library's file name below keeps
    // its spelling.
    EXPECT_EQ(driver->text(0), "TESTDRV");
    EXPECT_EQ(Children(driver), QStringList({"TESTDRV Info", "CAN_0"}));
    const QString dll = driver->child(0)->child(1)->text(0);
    // The folder in between depends on where the test runs, so only an absolute path and the file
    // name are required.
    EXPECT_TRUE(dll.startsWith("Dll Name : /") && dll.endsWith("/TestDrv.so")) << dll.toStdString();
    QTreeWidgetItem* slot = driver->child(1);
    EXPECT_EQ(Children(slot), QStringList({"CAN_0 Info", "M1"}));
    EXPECT_EQ(slot->child(0)->child(0)->text(0), "IsInit : TRUE");
    // Both points hang under the one device, in the order they were registered.
    EXPECT_EQ(Children(slot->child(1)), QStringList({"M1 Info", "DIRECT Typ=0 Nr=16", "DIRECT Typ=0 Nr=17"}));

    // The shutdown with the dialog open ends the monitor first, then the rest.
    tray.Menu()->actions()[2]->trigger(); // "Ende"
    // Events are pumped until the stop callback has run, and only then does Wait block this
    // thread, which is also the one that serves the dialog.
    ASSERT_TRUE(PumpUntil([&] { return stopped.load(); }));
    app.Wait();
    EXPECT_EQ(Tree(), nullptr);
    Tellmar_DeInit();
    tellmar::testing::DropTestSettings();
}

} // namespace
