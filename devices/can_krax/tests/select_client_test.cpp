// The CPU-module library's dialogs as a client program reaches them through
// libtellmar.so, in an install tree of the test's own (the fixture's project,
// the staged programs and plug-ins), driven by key and mouse events; the point
// picked is then registered with the real tellmar and read from devsim.
#include "client_points.h"
#include "select_export_support.h"
#include "test_support.h"

#include <platform/profile.h>
#include <platform/settings.h>
#include <tellmar/device_api.h>
#include <tellmar/tellmar.h>

#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

namespace {

namespace fs = std::filesystem;
using seltest::Control;
using seltest::WhenDialogOpens;

const std::string kStage = TANDRIX_TEST_STAGE_DIR;
constexpr const char* kDriver = "CAN_VQB3";
constexpr const char* kSlot = "CAN_0";
constexpr const char* kLib = "CAN_KRAX";
constexpr const char* kHistory = "Parameter für den SelectDevice Dialog";

class CpuSelectRoad : public ::testing::Test {
protected:
    void SetUp() override {
        seltest::ExportTestApp();
        root_ = road_.Runtime().Dir() / "kov";
        fs::copy(fs::path(TANDRIX_FIXTURES_DIR) / "progenv", root_, fs::copy_options::recursive);
        for (const char* folder : {"Bin", "DRIVER"})
            fs::create_directory_symlink(fs::path(kStage) / folder, root_ / folder);
        for (const auto& e : fs::directory_iterator(fs::path(kStage) / "DEVICE"))
            if (e.path().extension() == ".so") fs::create_symlink(e.path(), root_ / "device" / e.path().filename());
        ASSERT_TRUE(road_.Configure(root_));
        // The device libraries read the install path of the machine.
        ASSERT_TRUE(tdx::SettingsStore::Instance().Write(tdx::Hive::LocalMachine, "Software\\tandrix",
                                                         tdx::RegValue::String("Path", root_.string())));
        boxes_ = std::make_unique<seltest::BoxAnswerer>();
    }
    void TearDown() override {
        boxes_.reset();
        Tellmar_DeInit();
        road_.Stop();
    }

    std::string Map() const { return (root_ / "Projekte/Demo/DEV02/can_krax.map").string(); }
    std::string Project() const { return (root_ / "Projekte/Demo/DEV02").string(); }

    tellmar::testing::DeviceRoad road_{kStage + "/Bin/"};
    fs::path root_;
    std::unique_ptr<seltest::BoxAnswerer> boxes_;
};

// On the single firmware page: the row `name`, index `index`, then Return.
void PickRow(QDialog* sheet, const QString& name, const QString& index) {
    auto* list = Control<QListWidget>(sheet, 1006);
    ASSERT_NE(list, nullptr);
    const auto found = list->findItems(name, Qt::MatchStartsWith);
    ASSERT_FALSE(found.isEmpty());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, list->visualItemRect(found.front()).center());
    auto* number = Control<QLineEdit>(sheet, 1135);
    ASSERT_NE(number, nullptr);
    number->selectAll();
    QTest::keyClick(number, Qt::Key_Backspace);
    QTest::keyClicks(number, index);
    QTest::keyClick(number, Qt::Key_Return);
}

TEST_F(CpuSelectRoad, DevicePickedThenAPointOfItReadThroughTheServer) {
    // The device: module 3, the fixture's map and project.
    WhenDialogOpens([this](QDialog* dialog) {
        EXPECT_EQ(dialog->windowTitle(), "CAN_KRAX.DLL V2.72.0");
        auto* node = Control<QLineEdit>(dialog, 1191);
        ASSERT_NE(node, nullptr);
        node->selectAll();
        QTest::keyClicks(node, "3");
        // Each name typed and taken into the history with its button.
        Control<QComboBox>(dialog, 1042)->setEditText(QString::fromStdString(Map()));
        QTest::mouseClick(Control<QPushButton>(dialog, 1044), Qt::LeftButton);
        Control<QComboBox>(dialog, 1227)->setEditText(QString::fromStdString(Project()));
        QTest::mouseClick(Control<QPushButton>(dialog, 1229), Qt::LeftButton);
        QTest::keyClick(dialog, Qt::Key_Return);
    });
    char node[20] = "M0", para[256] = "";
    ASSERT_EQ(Tellmar_SelectDeviceParameter(nullptr, 0, kDriver, kSlot, kLib, node, int32_t(sizeof node), para,
                                            int32_t(sizeof para)),
              1);
    EXPECT_STREQ(node, "M3");
    EXPECT_EQ(para, Map() + ";" + Project());
    // The history of eight maps and eight project folders in the library's file of this tree.
    const tdx::ProfileFile history((root_ / "device/CAN_KRAX.set").string());
    EXPECT_EQ(history.Keys(kHistory).size(), 16u);
    EXPECT_EQ(history.Read(kHistory, "Map File 0").value_or(""), Map());
    EXPECT_EQ(history.Read(kHistory, "Project Path 0").value_or(""), Project());

    // A point whose address does not fit the caller's buffer counts as cancelled; nothing changes.
    char small[12] = "0|x|1";
    uint32_t type = 77, count = 77;
    uint16_t access = 77;
    DATABUFFER4 sigMin{}, sigMax{}, varMin{}, varMax{}, def{};
    char unit[32] = "unit";
    WhenDialogOpens([](QDialog* sheet) { PickRow(sheet, "Sollwert (W)", "3"); });
    EXPECT_EQ(
        Tellmar_SelectDataPoint(nullptr, 0, kDriver, kSlot, kLib, node, para, small, int32_t(sizeof small), &type,
                                &access, &count, &sigMin, &sigMax, &varMin, &varMax, unit, int32_t(sizeof unit), &def),
        0);
    EXPECT_STREQ(small, "0|x|1");
    EXPECT_EQ(type, 77u);
    EXPECT_EQ(access, 77u);
    EXPECT_STREQ(unit, "unit");

    // The set point of index 3 on the firmware page: its address, resolved type and unit.
    char address[50] = "";
    WhenDialogOpens([](QDialog* sheet) { PickRow(sheet, "Sollwert (W)", "3"); });
    ASSERT_EQ(
        Tellmar_SelectDataPoint(nullptr, 0, kDriver, kSlot, kLib, node, para, address, int32_t(sizeof address), &type,
                                &access, &count, &sigMin, &sigMax, &varMin, &varMax, unit, int32_t(sizeof unit), &def),
        1);
    EXPECT_STREQ(address, "0|Sollwert (W)       |03");
    EXPECT_EQ(type, uint32_t(DATATYPE_FLOAT));
    EXPECT_EQ(access, 3u);
    EXPECT_EQ(count, 1u);
    EXPECT_STREQ(unit, "°C");
    // The sheet makes every page as it opens: at each of the two openings its global
    // page names each of the fixture's two entries outside its area, and nothing else is said.
    EXPECT_EQ(boxes_->texts, std::vector<std::string>(4, "Datenpunkt liegt außerhalb des gültigen Bereichs!"));

    // Registered as picked on the CAN driver's slot with module 3 simulated: set point 3 holds 50.0.
    ASSERT_TRUE(road_.StartSimulator({"--nodes", "M3", "--param", "3:0x00:3=0x42480000"})) << road_.Simulator().Err();
    ASSERT_TRUE(road_.StartServer()) << road_.Server().Err();
    ASSERT_EQ(Tellmar_Init(), 1);
    ASSERT_EQ(Tellmar_SetDriverParameter(kDriver, kSlot, "1000KBAUD,0,PCI,0|1,11BIT,200,240,64"), 1)
        << Tellmar_GetLastError() << "\n"
        << road_.Server().Err();
    const uint32_t handle = Tellmar_RegisterDataPoint(kDriver, kSlot, kLib, node, para, address, access, sigMin, sigMax,
                                                      varMin, varMax, type, int32_t(count));
    ASSERT_NE(handle, 0u) << Tellmar_GetLastError();
    EXPECT_EQ(Tellmar_SetPollTime(handle, 100), 1);
    ASSERT_EQ(Tellmar_ActivateDataPoint(handle, 1), 1) << Tellmar_GetLastError();
    float value = 0;
    EXPECT_TRUE(tellmar::testing::WaitForPoint(handle,
                                               [&](int32_t v) {
                                                   std::memcpy(&value, &v, sizeof value);
                                                   return value == 50.0f;
                                               }))
        << value << "\n"
        << road_.Server().Err();
    EXPECT_EQ(Tellmar_ClearDataPoint(handle), 1);
}

} // namespace
