// The library's module state and its message boxes on Qt for a headless host.
#include "ui_entry.h"

#include "platform/msgbox.h"
#include "selection/context.h"
#include "selection/ui/dibstatic.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace {

// Made on the first call and shared by all tests, since a process may have only one application
// object. The arguments are static because QApplication keeps referring to them after the
// constructor.
QApplication* App() {
    static int argc = 1;
    static char name[] = "wrex_qz1_ui_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return app;
}

TEST(UiEntry, ModuleStateMakesTheLibraryCurrent) {
    App();
    // Clears the current library first, so that what is checked below can only come from
    // EnterModuleState. It is cleared again at the end to leave nothing for the next test.
    sel::SetCurrentLibrary(nullptr);
    wrex::EnterModuleState();
    EXPECT_EQ(sel::CurrentLibrary().messageCaption, "Wrex_QZ1");
    EXPECT_NE(sel::CurrentLibrary().catalog, nullptr);
    EXPECT_GT(sel::CurrentLibrary().catalogRows, 0);
    EXPECT_EQ(sel::CurrentLibrary().Text(10062, "Konfiguration speichern"), "Konfiguration speichern");
    sel::SetCurrentLibrary(nullptr);
}

TEST(UiEntry, BitmapBoxesInTheLibrarysTexts) {
    App();
    QTemporaryDir dir;
    QFile file(dir.filePath("kaputt.bmp"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The right two letters followed by far too little: with 16 bytes in all, the file passes for
    // a bitmap at first sight but cannot hold its headers.
    file.write("BM and no header");
    file.close();
    wrex::EnterModuleState();
    tdx::MessageBoxRecorder boxes;
    wrex::CDibStatic picture;
    EXPECT_FALSE(picture.LoadFile(file.fileName()));
    const auto shown = boxes.Boxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "Lesefehler");
    // The caption must be the library's text and not the English one.
    EXPECT_NE(shown[0].caption, "Load Bitmap");
    // The mask keeps the icon bits alone, so button and other flags do not matter.
    EXPECT_EQ(shown[0].type & 0xF0, uint32_t(tdx::MB_ICONSTOP));
    sel::SetCurrentLibrary(nullptr);
}

TEST(UiEntry, HeadlessHostGetsQtBoxesForTheCallOnly) {
    App();
    ASSERT_EQ(tdx::CurrentMessageBoxHandler(), nullptr);
    {
        wrex::ScopedQtMessageBoxes boxes;
        EXPECT_TRUE(boxes.Installed());
        EXPECT_NE(tdx::CurrentMessageBoxHandler(), nullptr);
        // A box now is a Qt box: close it from the event loop and take its answer.
        bool sawQtBox = false;
        // Queued before the box is opened, because MessageBox returns only after an answer; the
        // timer then fires inside the box's own event loop. Clicking No is what makes the call
        // return IDNO.
        QTimer::singleShot(0, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                sawQtBox = box->text() == "Hallo";
                box->button(QMessageBox::No)->click();
            }
        });
        EXPECT_EQ(tdx::MessageBox("Hallo", "Wrex_QZ1", tdx::MB_YESNO), tdx::IDNO);
        EXPECT_TRUE(sawQtBox);
    }
    // The end of the scope puts back the state without a handler.
    EXPECT_EQ(tdx::CurrentMessageBoxHandler(), nullptr);
}

// A handler the host has set is kept: the scoped object installs nothing, the box reaches the
// recorder, and leaving the scope does not remove the recorder either.
TEST(UiEntry, HostHandlerStays) {
    App();
    tdx::MessageBoxRecorder recorder;
    {
        wrex::ScopedQtMessageBoxes boxes;
        EXPECT_FALSE(boxes.Installed());
        tdx::MessageBox("an den Rekorder", "Wrex_QZ1");
    }
    EXPECT_EQ(recorder.Boxes().size(), 1u);
    EXPECT_EQ(tdx::CurrentMessageBoxHandler(), &recorder);
}

// The query counts a box that another thread is inside.
TEST(UiEntry, BoxesShowingCountsAnotherThreadsBox) {
    App();
    std::mutex m;
    std::condition_variable cv;
    bool inside = false, release = false;
    class Blocking : public tdx::MessageBoxHandler {
    public:
        std::function<void()> wait;
        int Show(const tdx::MessageBoxRequest&) override {
            wait();
            return tdx::IDOK;
        }
    } blocking;
    // Runs on the other thread, inside Show. It reports its arrival and then waits for release;
    // the wait gives up the mutex meanwhile, so the main thread can take it.
    blocking.wait = [&] {
        std::unique_lock lock(m);
        inside = true;
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
    };
    tdx::SetMessageBoxHandler(&blocking);
    std::thread other([] { tdx::MessageBox("wartet", "x"); });
    {
        std::unique_lock lock(m);
        // Holds the main thread until the other is inside its box; otherwise the count of 1 could
        // be read too early. The flag also covers a notification sent before this wait began.
        cv.wait(lock, [&] { return inside; });
    }
    EXPECT_EQ(tdx::MessageBoxesShowing(), 1);
    EXPECT_EQ(tdx::CurrentMessageBoxHandler(), &blocking);
    {
        std::lock_guard lock(m);
        release = true;
    }
    cv.notify_all();
    // The join comes before the count of 0 is checked and before the handler is cleared, because
    // the other thread uses the local handler until its box returns.
    other.join();
    EXPECT_EQ(tdx::MessageBoxesShowing(), 0);
    tdx::SetMessageBoxHandler(nullptr);
}

} // namespace
