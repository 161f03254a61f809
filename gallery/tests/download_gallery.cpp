// The download program's windows, and Qt's own file dialog as the programs open it.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileDialog>
#include <QTest>
#include <QTreeView>

#include <download/app.h>
#include <download/ui/dialogs.h>

#include "gallery.h"
#include "window_checks.h"

using gallery::Open;
using gallery::Sheet;
using gallery::Shoot;

namespace {

class DownloadWindows : public ::testing::Test {
protected:
    static void SetUpTestSuite() { gallery::InstallRoot(); }
};

TEST_F(DownloadWindows, Dialogs) {
    dl::CDownloadApp app;
    {
        dlui::CAboutDialog about;
        Open([&] { return about.DoModal(); },
             [](const Sheet& s) {
                 Shoot(s.w, "download_about");
                 s.Key(Qt::Key_Escape);
             });
    }
    {
        dlui::CCommandLineHelpDialog help("de");
        Open([&] { return help.DoModal(); },
             [](const Sheet& s) {
                 Shoot(s.w, "download_help", {.resizable = true});
                 s.Key(Qt::Key_Escape);
             });
    }
    for (auto kind : {dlui::CSettingsDialog::Network, dlui::CSettingsDialog::Device}) {
        dlui::CSettingsDialog settings(kind, app);
        Open([&] { return settings.DoModal(); },
             [&](const Sheet& s) {
                 Shoot(s.w, kind == dlui::CSettingsDialog::Network ? "download_network" : "download_device");
                 s.Key(Qt::Key_Escape);
             });
    }
}

// Qt's own file dialog, as the programs open it: German throughout.
TEST_F(DownloadWindows, QtFileDialog) {
    // A folder of known files, with a sub-folder: its rows are all in before the shot.
    const QString folder = QString::fromStdString(gallery::Project("Demo"));
    QFileDialog dialog(nullptr, "Datei wählen", folder, "Alle Dateien (*)");
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    Open([&] { return dialog.exec(); },
         [&](const Sheet& s) {
             auto* tree = s.w->findChild<QTreeView*>("treeView");
             ASSERT_NE(tree, nullptr);
             const int entries = int(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size());
             EXPECT_TRUE(QTest::qWaitFor([&] { return tree->model()->rowCount(tree->rootIndex()) == entries; }));
             Shoot(s.w, "qt_file_dialog", {.resizable = true, .ours = false});
             s.Key(Qt::Key_Escape);
         });
}

} // namespace
