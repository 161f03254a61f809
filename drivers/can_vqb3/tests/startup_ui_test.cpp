// The card start-up through Driver_InitDriverSlot in a process with a
// QApplication: the slot thread starts the progress window, the GUI thread
// shows it, the end of the start-up closes it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <mutex>
#include <thread>
#include <unistd.h>

#include <devsim/simulator.h>
#include <devsim/vbus.h>
#include <platform/clock.h>
#include <platform/settings.h>
#include <tellmar/driver_api.h>

namespace fs = std::filesystem;

namespace {

// Runs the driver's slot start-up on a worker thread while the test thread, which created the
// QApplication, pumps events and looks for the window. GateClock ties the two together: the worker
// blocks in its 2000 ms sleep, so the window can be examined at a standstill, and Open lets it run
// on to its result. A third thread serves the simulated module on a Unix socket whose path is put
// into the settings. Settings, socket and clock must all be in place before init runs.
QApplication* App() {
    // QApplication keeps a reference to argc and uses argv for its whole life, so these are static
    // like the object itself.
    static int argc = 1;
    static char name[] = "can_vqb3_startup_ui_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return app;
}

// Every wait passes at once, except the card's 2 s with the window at 50 %:
// that one holds the slot thread until the test opens the gate.
class GateClock : public tdx::Clock {
public:
    GateClock() : inner_(1000) { inner_.SetAutoAdvance(true); }
    uint32_t TickCount() override { return inner_.TickCount(); }
    uint32_t TimeOfDayMs() override { return inner_.TimeOfDayMs(); }
    // Runs on the slot thread. The gate is keyed to the exact length 2000; once open_ is set it
    // stays set, so a later 2000 ms sleep passes straight through.
    void Sleep(uint32_t ms) override {
        if (ms == 2000) {
            std::unique_lock lock(mutex_);
            // Counted under the mutex that Waiting() takes, so a true answer there means the slot
            // thread has reached the gate.
            ++waiting_;
            cv_.wait(lock, [this] { return open_; });
            --waiting_;
        }
        inner_.Sleep(ms);
    }
    bool Waiting() {
        std::lock_guard lock(mutex_);
        return waiting_ > 0;
    }
    void Open() {
        {
            std::lock_guard lock(mutex_);
            // Set under the mutex, otherwise the waiter could test open_, miss the notification
            // and block for good.
            open_ = true;
        }
        cv_.notify_all();
    }

private:
    tdx::ManualClock inner_;
    std::mutex mutex_;
    std::condition_variable cv_;
    int waiting_ = 0;
    bool open_ = false;
};

// A hidden window counts as absent, so the same lookup proves both the appearance and the closing.
// Widgets may be touched on the GUI thread only.
QWidget* ProgressWindow() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowTitle() == "CAN_VQB3.DLL V2.80.0") return w;
    return nullptr;
}

// Items are found by object name, 1019 as "id1019". A missing label gives a telling text, so the
// comparison fails readably instead of dereferencing null.
QString ItemText(QWidget* w, int id) {
    auto* label = w->findChild<QLabel*>(QString("id%1").arg(id));
    return label ? label->text() : QString("<no label %1>").arg(id);
}

} // namespace

TEST(CanVqb3StartUp, CardStartUpShowsItsProgressWindow) {
    App();
    char dir[] = "/tmp/can_vqb3-startup-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string root = dir;
    // Set before the store is reset and fetched again, so that the new instance is created with
    // the variable in place.
    setenv("TANDRIX_REGISTRY_DIR", root.c_str(), 1);
    tdx::SettingsStore::ResetInstance();
    auto& store = tdx::SettingsStore::Instance();
    store.Write(tdx::Hive::CurrentUser, "Software\\tandrix", tdx::RegValue::String("Path", root));
    store.Write(tdx::Hive::CurrentUser, "Software\\tandrix\\Tellmar", tdx::RegValue::Binary("Language", {0}));
    const std::string bus = root + "/devsim.sock";
    store.Write(tdx::Hive::CurrentUser, "Software\\tandrix\\Tellmar\\CAN_VQB3",
                tdx::RegValue::String("Channel0", "unix:" + bus));

    devsim::Simulator sim;
    sim.AddModule(3);
    devsim::VirtualBusServer server(sim);
    // The socket is opened here, before either thread starts, so init cannot run ahead of it.
    ASSERT_TRUE(server.Open(bus));
    std::atomic<bool> stop{false};
    std::thread serverThread([&] { server.Run(&stop); });

    GateClock clock;
    tdx::SetClock(&clock);

    void* lib = dlopen(TANDRIX_TEST_STAGE_DIR "/DRIVER/CAN_VQB3.so", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    auto init = reinterpret_cast<PFN_Driver_InitDriverSlot>(dlsym(lib, DRIVER_EXPORT_INITDRIVERSLOT));
    auto deinit = reinterpret_cast<PFN_Driver_DeinitDriverSlot>(dlsym(lib, DRIVER_EXPORT_DEINITDRIVERSLOT));
    ASSERT_TRUE(init && deinit);

    // The slot thread of a server: the plug-in's first use is there.
    std::atomic<int> result{-1};
    // init blocks at the gate, so it needs its own thread; on this one no event would be processed
    // and the window could not appear.
    std::thread slotThread([&] { result = init("CAN_0", "125KBAUD,0,PCI,0|1,11BIT,200,240,64"); });

    QWidget* w = nullptr;
    for (int i = 0; i < 20000; ++i) { // a guard against a hang, not a timing
        QCoreApplication::processEvents();
        w = ProgressWindow();
        // Both conditions are needed: the window can be visible before the start-up has reached 50
        // %.
        if (w && clock.Waiting()) {
            QCoreApplication::processEvents(); // the 50 % update came before the wait
            break;
        }
        usleep(1000);
    }
    ASSERT_NE(w, nullptr) << "no progress window";
    ASSERT_TRUE(clock.Waiting());
    EXPECT_EQ(ItemText(w, 1101), "Initialisiere CAN/VQB-3 Slot0,125kBd");
    EXPECT_EQ(ItemText(w, 1019), "50");
    auto* bar = w->findChild<QProgressBar*>("id1017");
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->value(), 50);
    auto* animation = w->findChild<QWidget*>("id1018");
    ASSERT_NE(animation, nullptr);
    EXPECT_EQ(animation->property("animation").toString(), "ANFANG_AVI");
    auto* cancel = w->findChild<QPushButton*>("id2");
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(cancel->text(), "Abbrechen");
    const QString shots = QString(TANDRIX_TEST_BIN_DIR) + "/../screenshots/can_vqb3";
    QDir().mkpath(shots);
    w->grab().save(shots + "/progress_card_startup.png");

    // The last use of w lies above: from here the start-up may close and delete the window.
    clock.Open();
    slotThread.join();
    EXPECT_EQ(result, 1);
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
        // processEvents does not deliver deferred deletions, so they are sent explicitly; several
        // rounds let events posted by one round be handled in the next.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    EXPECT_EQ(ProgressWindow(), nullptr) << "the window stayed open";

    deinit(nullptr);
    stop = true;
    serverThread.join();
    // The clock is a local object, so the global pointer is cleared before it goes out of scope.
    tdx::SetClock(nullptr);
    dlclose(lib);
    fs::remove_all(root);
    unsetenv("TANDRIX_REGISTRY_DIR");
    tdx::SettingsStore::ResetInstance();
}
