// A data point picked in the library's sheet through libtellmar.so, then
// registered with the real tellmar of the test install tree (driver NONE,
// which serves the terminal's rack model) and read.
#include "devsim/terminal_rack.h"
#include "none_road.h"
#include "sel_test_util.h"
#include "tellmar/device_api.h"
#include "tellmar/tellmar.h"
#include "test_support.h"

#include <QAbstractButton>
#include <QDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

namespace {

namespace fs = std::filesystem;
using devsim::TerminalRack;

// The stage folder is a string literal from the build, joined to "/Bin/" at compile time.
const std::string kBin = TANDRIX_TEST_STAGE_DIR "/Bin/";

// The plug-in's controls by their object names ("id<number>").
template <typename T>
T* Visible(QWidget* dialog, int id) {
    // An id can occur on several pages of the sheet. isVisibleTo passes over controls on hidden
    // pages, so the one on the current page is found.
    for (auto* w : dialog->findChildren<T*>(QStringLiteral("id%1").arg(id)))
        if (w->isVisibleTo(dialog)) return w;
    return nullptr;
}

class SelectRoad : public ::testing::Test {
protected:
    void SetUp() override {
        TestApp();
        setenv("TANDRIX_CLIENT_TIMEOUT_MS", "20000", 1);
        // Set before the server starts, because a child process takes over the environment as it
        // is at its start.
        setenv("NONE_RACK_FILE", (rt_.Dir() / "rack.txt").c_str(), 1);
        ASSERT_TRUE(UseNoneInstallTree(rt_.Dir()));
        // Message boxes of the plug-in (the overlap check) are answered.
        QObject::connect(&boxes_, &QTimer::timeout, [] {
            // The timer also fires inside a modal loop, which is how a box can be answered while
            // the call that opened it is still waiting. Other modal windows, such as the sheet
            // itself, are left alone.
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
                if (QAbstractButton* b = box->buttons().value(0)) b->click();
        });
        boxes_.start(5);
    }
    void TearDown() override {
        boxes_.stop();
        // The client side is closed first, while the server it talks to is still running.
        Tellmar_DeInit();
        server_.reset();
        tellmar::testing::DropTestSettings();
        unsetenv("NONE_RACK_FILE");
    }

    tellmar::testing::RuntimeFolder rt_;
    // Empty until a test starts the server, so the reset in TearDown also works for a test that
    // failed before that.
    std::unique_ptr<tellmar::testing::ChildProcess> server_;
    QTimer boxes_;
};

TEST_F(SelectRoad, PickedPointIsRegisteredAndReadFromTheServer) {
    TerminalRack rack;
    // The first two numbers return below: index 2 is picked in the sheet, and the value read for
    // it is 7.
    rack.SetModule(2, 7, 0x22);
    ASSERT_TRUE(rack.Save(rt_.Dir() / "rack.txt"));
    server_ = tellmar::testing::StartTellmar(kBin, rt_.Socket(), rt_.Dir() / "tellmar.err");
    ASSERT_TRUE(server_->Running()) << server_->Err();

    // The user picks index 2 of TypeOfSlave on the firmware page and presses Return.
    QTimer::singleShot(0, [] {
        auto* sheet = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(sheet, nullptr);
        auto* list = Visible<QListWidget>(sheet, 1006);
        ASSERT_NE(list, nullptr);
        // The blank at the end keeps out longer names that merely begin the same way.
        const auto found = list->findItems("TypeOfSlave ", Qt::MatchStartsWith);
        ASSERT_FALSE(found.isEmpty());
        list->setCurrentItem(found.front());
        auto* number = Visible<QLineEdit>(sheet, 1135);
        ASSERT_NE(number, nullptr);
        // Clears the number already in the field, so that the 2 is not added to it.
        number->selectAll();
        QTest::keyClick(number, Qt::Key_Backspace);
        QTest::keyClicks(number, "2");
        QTest::keyClick(sheet, Qt::Key_Return);
    });
    char address[50] = "";
    uint32_t type = 0, count = 0;
    uint16_t access = 0;
    DATABUFFER4 sigMin{}, sigMax{}, varMin{}, varMax{}, def{};
    char unit[32] = "";
    ASSERT_EQ(Tellmar_SelectDataPoint(nullptr, 0, "NONE", "NONE_1", "wrex_QZ1", "1", "", address,
                                      int32_t(sizeof address), &type, &access, &count, &sigMin, &sigMax, &varMin,
                                      &varMax, unit, int32_t(sizeof unit), &def),
              1);
    // The index typed as "2" comes back with two digits, behind the name filled up with blanks.
    EXPECT_STREQ(address, "0|TypeOfSlave        |02");
    EXPECT_EQ(type, uint32_t(DATATYPE_UCHAR));
    EXPECT_EQ(access, 3);
    EXPECT_EQ(count, 1u);

    Tellmar_Init();
    ASSERT_TRUE(Tellmar_SetDriverParameter("NONE", "NONE_1", ""));
    const DATABUFFER4 zero{};
    // Address, access, type and count go in just as the sheet returned them, which ties the two
    // halves of the test together.
    const uint32_t handle = Tellmar_RegisterDataPoint("NONE", "NONE_1", "wrex_QZ1", "1", "", address, uint16_t(access),
                                                      zero, zero, zero, zero, type, count);
    ASSERT_NE(handle, 0u) << Tellmar_GetLastError();
    Tellmar_ActivateDataPoint(handle, 1);
    uint8_t value[4] = {};
    bool read = false;
    // The value arrives some time after activation, and until then the read returns 0. With 400
    // tries 25 ms apart the wait ends after about ten seconds.
    for (int i = 0; i < 400 && !read; ++i) {
        read = Tellmar_ReadDataPoint(handle, value) != 0;
        if (!read) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ASSERT_TRUE(read) << Tellmar_GetLastError() << server_->Err();
    // The point is an unsigned char, so only the first byte of the buffer counts.
    EXPECT_EQ(value[0], 7);
    Tellmar_ClearDataPoint(handle);
}

} // namespace
