// The direct link's INSTALL in the server program with a GUI thread: the
// driver's dialog runs on the GUI thread while the link's thread waits, and
// an exit asked for from the GUI while the dialog is open ends in order.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>

#include <atomic>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include <platform/profile.h>
#include <tellmar/client_block.h>

#include "tellmar_app/gui_thread.h"
#include "tellmar_app/server_app.h"
#include "test_support.h"
#include "testdrv_control.h"

namespace {

namespace fs = std::filesystem;
using tellmar::app::ServerApp;
using tellmar::testing::RawClient;
using tellmar::testing::RuntimeFolder;

class GuiDialogs : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tellmar::testing::UseTestSettings(rt_.Dir(), TLM_TEST_ROOT));
        // The server loads the same file and so shares this control block.
        driver_ = dlopen(TLM_TEST_ROOT "/Driver/TestDrv.so", RTLD_NOW);
        ASSERT_NE(driver_, nullptr) << dlerror();
        ctl_ = reinterpret_cast<PFN_TestDrv_Control>(dlsym(driver_, "TestDrv_Control"))();
        ctl_->Reset();
        ctl_->dialogResult = 1;
        ctl_->dialogSlot = "CAN_0";
        ctl_->dialogParameter = "500,1k";
        fs::create_directories(rt_.Dir() / "Projekte" / "Demo");
        project_ = (rt_.Dir() / "Projekte" / "Demo" / "Demo.prj").string();
        std::ofstream(project_) << "[Tellmar]\nDriver=TestDrv.dll\nDevice=TestDev.dll\n"
                                   "[TestDrv]\nSlot=CAN_0\nNode=M3\nParameter=300,123k\n";
    }
    void TearDown() override {
        if (ctl_) ctl_->Reset();
        if (driver_) dlclose(driver_);
        tellmar::testing::DropTestSettings();
    }

    // Sends INSTALL from another thread and runs the GUI loop until its reply.
    std::optional<int32_t> InstallWithGuiLoop(QApplication& qapp) {
        std::optional<int32_t> result;
        std::atomic<bool> done{false};
        std::thread peer([&] {
            RawClient link(rt_.Socket());
            result = link.Request(tellmar::DIRECTLINK_COMMAND, 0, 0, "INSTALL=" + project_);
            done = true;
            QMetaObject::invokeMethod(
                &qapp, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
        });
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::quit(); });
        guard.start(30000); // only a hang ends here
        QApplication::exec();
        peer.join();
        EXPECT_TRUE(done.load());
        return result;
    }

    RuntimeFolder rt_;
    void* driver_ = nullptr;
    TestDrvControl* ctl_ = nullptr;
    std::string project_;
};

TEST_F(GuiDialogs, InstallShowsTheDriverDialogOnTheGuiThread) {
    int argc = 1;
    char name[] = "tellmar";
    char* argv[] = {name, nullptr};
    QApplication qapp(argc, argv);
    ServerApp app;
    app.OnDialog(tellmar::app::RunOnGuiThread);
    ASSERT_EQ(app.Start(60000), 0);

    EXPECT_EQ(InstallWithGuiLoop(qapp), std::optional<int32_t>(1));
    {
        std::lock_guard lock(ctl_->mutex);
        EXPECT_EQ(ctl_->dialogThread, std::this_thread::get_id());
    }
    tdx::ProfileFile f(project_);
    EXPECT_EQ(f.Read("TestDrv", "Parameter").value_or(""), "500,1k");
    EXPECT_EQ(f.Read("TestDrv", "Node").value_or(""), "M7");
    app.RequestShutdown();
    app.Wait();
}

TEST_F(GuiDialogs, ExitAskedWhileTheDialogIsOpenEndsInOrder) {
    int argc = 1;
    char name[] = "tellmar";
    char* argv[] = {name, nullptr};
    QApplication qapp(argc, argv);
    ServerApp app;
    app.OnDialog(tellmar::app::RunOnGuiThread);
    ASSERT_EQ(app.Start(60000), 0);
    // The tray's "Ende" while the dialog is up: the core loop stops the link,
    // which still waits for this dialog.
    ctl_->onDialog = [&app] { app.RequestShutdown(); };

    const auto result = InstallWithGuiLoop(qapp);
    app.Wait();
    // The link finished its command: the dialog's choice is kept, the slot
    // set-up after it is refused by the stopping core; the peer got a
    // failure or saw its connection close.
    EXPECT_NE(result, std::optional<int32_t>(1));
    {
        std::lock_guard lock(ctl_->mutex);
        EXPECT_EQ(ctl_->dialogThread, std::this_thread::get_id());
    }
    EXPECT_EQ(tdx::ProfileFile(project_).Read("TestDrv", "Parameter").value_or(""), "500,1k");
}

} // namespace
