// The device selection dialog as the CPU-module library shows it: no IP
// address, module numbers 0..63, ".MAP" maps, the history in CAN_KRAX.set.
#include "../../../wrex_qz1/tests/test_env.h"
#include "../../direct/tests/direct_test_util.h"
#include "krax_sheet/rows.h"
#include "platform/msgbox.h"
#include "platform/profile.h"
#include "selection/context.h"
#include "selection/ui/seldevicedlg.h"

#include <QComboBox>
#include <QFileDialog>
#include <QPushButton>

namespace {

using namespace directtest;
using wrex::CSelectDevice;

// The CPU-module library current while the test runs.
struct CpuLibraryCurrent {
    // Initialised before the constructor's body runs, so it holds the library that was current
    // until then. The destructor puts it back even when a failed ASSERT leaves the test early.
    const sel::LibraryContext* before = &sel::CurrentLibrary();
    CpuLibraryCurrent() { sel::SetCurrentLibrary(&krax::sheet::CpuLibrary()); }
    ~CpuLibraryCurrent() { sel::SetCurrentLibrary(before); }
};

QLineEdit* Node(CSelectDevice& d) { return qobject_cast<QLineEdit*>(d.GetDlgItem(CSelectDevice::IDC_NODE)); }
QComboBox* Combo(CSelectDevice& d, int id) { return qobject_cast<QComboBox*>(d.GetDlgItem(id)); }
void Ok(CSelectDevice& d) { QTest::mouseClick(qobject_cast<QPushButton*>(d.GetDlgItem(win::IDOK)), Qt::LeftButton); }

TEST(CpuSelectDevice, NumbersStopAt63AndTheResultIsAModuleNodeWithTwoParts) {
    TestApp();
    wrextest::ProgEnv env;
    // Declared before the dialog: objects are destroyed in reverse order, so the dialog is both
    // built and torn down while this library is current.
    CpuLibraryCurrent cpu;
    const std::string map = env.Path("Projekte/Demo/DEV02/can_krax.map");
    const std::string project = env.Path("Projekte/Demo/DEV02");
    CSelectDevice d;
    // Set before Create, which fills the node field from it.
    d.m_nNodeIn = 3;
    ASSERT_TRUE(d.Create());
    d.show();
    Flush();
    EXPECT_EQ(d.windowTitle(), "CAN_KRAX.DLL V2.72.0");
    // A null item means that the control was never made, which is stricter than being hidden.
    for (int id : {int(CSelectDevice::IDC_IP), int(CSelectDevice::IDC_INTEL), int(CSelectDevice::IDC_MOTOROLA)})
        EXPECT_EQ(d.GetDlgItem(id), nullptr) << id;
    EXPECT_EQ(Node(d)->text(), "3");
    Node(d)->selectAll();
    // Typed over the selected text. 100 is above the highest number 63 and is drawn back to it
    // instead of being refused.
    QTest::keyClicks(Node(d), "100");
    EXPECT_EQ(Node(d)->text(), "63");
    Screenshot(&d, "select-device");

    // A name with ";" could not travel in the device parameter: refused, the dialog stays.
    tdx::MessageBoxRecorder boxes;
    // The device parameter joins map and project with ";", so this name would turn two parts into
    // three.
    Combo(d, CSelectDevice::IDC_MAP)->setEditText(QString::fromStdString(map + ";x"));
    Ok(d);
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_NE(boxes.Boxes()[0].text.find("\";\""), std::string::npos) << boxes.Boxes()[0].text;
    EXPECT_TRUE(d.isVisible());

    Combo(d, CSelectDevice::IDC_MAP)->setEditText(QString::fromStdString(map));
    QTest::mouseClick(qobject_cast<QPushButton*>(d.GetDlgItem(CSelectDevice::IDC_MAP_TAKE)), Qt::LeftButton);
    Combo(d, CSelectDevice::IDC_PROJECT)->setEditText(QString::fromStdString(project));
    Ok(d);
    EXPECT_EQ(d.result(), win::IDOK);
    // The node text is the number with "M" in front: 63 gives "M63".
    EXPECT_EQ(d.NodeText(), "M63");
    EXPECT_EQ(d.DeviceParaText().toStdString(), map + ";" + project);
    // The history of eight map files and eight project folders in this library's file.
    const tdx::ProfileFile settings(env.Path("device/CAN_KRAX.set"));
    const auto keys = settings.Keys("Parameter für den SelectDevice Dialog");
    EXPECT_EQ(keys.size(), 16u);
    // The map just confirmed takes slot 0. A missing key reads as an empty text and so fails the
    // comparison.
    EXPECT_EQ(settings.Read("Parameter für den SelectDevice Dialog", "Map File 0").value_or(""), map);
}

TEST(CpuSelectDevice, TheMapChooserOffersMapFilesFirst) {
    TestApp();
    CpuLibraryCurrent cpu;
    QFileDialog dlg;
    // Works on any file dialog handed in, so no device dialog has to be created.
    CSelectDevice::PrepareMapChooser(dlg);
    EXPECT_EQ(dlg.windowTitle(), "Bitte wählen Sie Ihre Moduldatei aus");
    ASSERT_EQ(dlg.nameFilters().size(), 2);
    EXPECT_EQ(dlg.nameFilters()[0], "C167 (*.MAP)");
    // This is the object name of the type box inside Qt's own file dialog; a native dialog has no
    // such child. The longer texts are put into that box while the name filters themselves stay
    // short, so both have to be checked.
    auto* types = dlg.findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
    ASSERT_NE(types, nullptr);
    EXPECT_EQ(types->itemText(0), "Dateien für die C167 CPU (*.MAP)");
    EXPECT_EQ(types->itemText(1), "Alle Dateien (*.*)");
}

} // namespace
