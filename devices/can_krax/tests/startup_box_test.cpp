// The start-up's boxes (the settings, the localisation module) in a program that
// shows boxes on its screen, met by the first selection export of the process:
// they are answered before the dialog opens, and the dialog leaves no window behind.
#include "../../wrex_qz1/tests/test_env.h"
#include "select_export_support.h"

#include <platform/msgbox_qt.h>

#include <QApplication>
#include <QDialog>
#include <QTest>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

#ifndef KRAX_NO_LANGUAGE_VALUE
// The language value is there; its module is not.
const std::vector<std::string> kBoxes = {"CAN_KRAX.ENG"};
#else
// Neither the language value nor its module: the settings' box comes first.
const std::vector<std::string> kBoxes = {
    "Registry Entry 'HKEY_LOCAL_MACHINE\\Software\\tandrix\\Tellmar' is not valid!", "CAN_KRAX.ENG"};
#endif

TEST(CpuStartupBox, TheFirstSelectionAnswersItBeforeItsDialogAndLeavesNoWindowBehind) {
    seltest::ExportTestApp();
    wrextest::ProgEnv env;
#ifndef KRAX_NO_LANGUAGE_VALUE
    env.SetMachine("Software\\tandrix\\Tellmar", tdx::RegValue::Binary("Language", {0}));
#endif
    seltest::StagedPlugin plugin("CAN_KRAX");
    ASSERT_TRUE(plugin.Loaded()) << ::dlerror();
    tdx::QtMessageBoxHandler onScreen;
    seltest::BoxAnswerer boxes;
    size_t boxesBeforeTheDialog = 0;
    seltest::WhenDialogOpens([&](QDialog* dialog) {
        boxesBeforeTheDialog = boxes.texts.size();
        QTest::keyClick(dialog, Qt::Key_Escape);
    });
    char node[20] = "M3", para[256] = "";
    EXPECT_EQ(plugin.Device()(nullptr, 0, node, int(sizeof node), para, int(sizeof para)), 2);
    QCoreApplication::processEvents();
    ASSERT_EQ(boxes.texts.size(), kBoxes.size());
    for (size_t i = 0; i < kBoxes.size(); ++i)
        EXPECT_NE(boxes.texts[i].find(kBoxes[i]), std::string::npos) << boxes.texts[i];
    EXPECT_EQ(boxesBeforeTheDialog, kBoxes.size());
    for (QWidget* w : QApplication::topLevelWidgets())
        EXPECT_FALSE(w->isVisible()) << w->metaObject()->className() << " \"" << w->windowTitle().toStdString()
                                     << "\" stayed open";
}

} // namespace
