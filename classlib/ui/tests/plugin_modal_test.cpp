// The plug-in dialog entry in a process that starts without an application
// object: each route of the table, then the routes once a QApplication exists.
#include "classlib/ui/plugin_modal.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

using win::PluginModalPolicy;
using win::PluginModalRoute;
using Off = PluginModalPolicy::OffThread;
using Own = PluginModalPolicy::OwnApplication;

namespace {

struct Env {
    const char* platform;
    const char* display;
};

void Apply(const Env& env) {
    auto put = [](const char* name, const char* value) {
        if (value) setenv(name, value, 1);
        else unsetenv(name);
    };
    put("QT_QPA_PLATFORM", env.platform);
    put("DISPLAY", env.display);
    unsetenv("WAYLAND_DISPLAY");
}

// A real modal dialog that ends itself with 7 once its loop runs.
int RunDialog() {
    QDialog dialog;
    QTimer::singleShot(0, &dialog, [&] { dialog.done(7); });
    return dialog.exec();
}

} // namespace

// Must run first: no test before it may leave an application object.
TEST(PluginModal, WithoutApplicationTheRuleDecidesWhetherOneIsMade) {
    ASSERT_EQ(QCoreApplication::instance(), nullptr);
    struct Case {
        Env env;
        Own rule;
        PluginModalRoute route;
    } cases[] = {
        {{"offscreen", nullptr}, Own::DisplayOnly, PluginModalRoute::Refused},
        {{"offscreen", ":0"}, Own::DisplayOnly, PluginModalRoute::Refused},
        {{"minimal", ":0"}, Own::DisplayOnly, PluginModalRoute::Refused},
        {{nullptr, nullptr}, Own::DisplayOnly, PluginModalRoute::Refused},
        {{nullptr, nullptr}, Own::PlatformSet, PluginModalRoute::Refused},
        // A display that does not answer is none: Qt would abort on it.
        {{nullptr, ":4999"}, Own::DisplayOnly, PluginModalRoute::Refused},
        {{"xcb", ":4999"}, Own::PlatformSet, PluginModalRoute::Refused},
        {{"offscreen", nullptr}, Own::PlatformSet, PluginModalRoute::OwnApplication},
    };
    for (const Case& c : cases) {
        Apply(c.env);
        PluginModalPolicy policy;
        policy.ownApplication = c.rule;
        EXPECT_EQ(win::RoutePluginModal(policy), c.route)
            << (c.env.platform ? c.env.platform : "-") << " " << (c.env.display ? c.env.display : "-");
        // Another thread never makes an application.
        PluginModalRoute other{};
        std::thread([&] { other = win::RoutePluginModal(policy); }).join();
        EXPECT_EQ(other, PluginModalRoute::Refused);
    }

    // A refused call never runs the dialog.
    Apply({"offscreen", nullptr});
    bool ran = false;
    EXPECT_EQ(win::RunPluginModal({}, [&] { return ran = true, 1; }), std::nullopt);
    EXPECT_FALSE(ran);

    // Made for the call and gone after it.
    PluginModalPolicy own;
    own.ownApplication = Own::PlatformSet;
    bool hadApp = false;
    EXPECT_EQ(win::RunPluginModal(own,
                                  [&] {
                                      hadApp = qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
                                      return RunDialog();
                                  }),
              7);
    EXPECT_TRUE(hadApp);
    EXPECT_EQ(QCoreApplication::instance(), nullptr);
    // And again: a second application for a second call.
    EXPECT_EQ(win::RunPluginModal(own, RunDialog), 7);
}

TEST(PluginModal, CoreApplicationWithoutWidgetsIsRefused) {
    static int argc = 1;
    static char name[] = "plugin_modal_tests";
    static char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    PluginModalPolicy policy;
    policy.ownApplication = Own::PlatformSet;
    bool ran = false;
    EXPECT_EQ(win::RunPluginModal(policy, [&] { return ran = true, 1; }), std::nullopt);
    EXPECT_FALSE(ran);
}

TEST(PluginModal, WithApplicationOffThreadCallsFollowThePolicy) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "plugin_modal_tests";
    static char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    EXPECT_EQ(win::RunPluginModal({}, RunDialog), 7);

    for (Off off : {Off::RunOnGuiThread, Off::Refuse}) {
        PluginModalPolicy policy;
        policy.offThread = off;
        std::atomic<bool> done{false};
        std::optional<int> result;
        bool onGui = false;
        std::thread caller([&] {
            result = win::RunPluginModal(policy, [&] {
                onGui = QThread::currentThread() == app.thread();
                return RunDialog();
            });
            done = true;
        });
        while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        caller.join();
        if (off == Off::RunOnGuiThread) {
            EXPECT_EQ(result, 7);
            EXPECT_TRUE(onGui);
        } else {
            EXPECT_EQ(result, std::nullopt);
            EXPECT_FALSE(onGui);
        }
    }
}
