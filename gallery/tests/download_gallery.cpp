// The download program's windows, and Qt's own file dialog as the programs open it.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileDialog>
#include <QTest>
#include <QTreeView>
#include <fstream>

#include <download/app.h>
#include <fake_client_calls.h>
#include <download/ui/dialogs.h>
#include <platform/ui/select_language.h>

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
    // One class serves both kinds, so the shot's name has to follow the kind; with a fixed name
    // both rounds would shoot under the same one.
    for (auto kind : {dlui::CSettingsDialog::Network, dlui::CSettingsDialog::Device}) {
        dlui::CSettingsDialog settings(kind, app);
        Open([&] { return settings.DoModal(); },
             [&](const Sheet& s) {
                 Shoot(s.w, kind == dlui::CSettingsDialog::Network ? "download_network" : "download_device");
                 s.Key(Qt::Key_Escape);
             });
    }
}

// The program's main window and the windows it opens, against the shared
// client stand-in: a module that answers every read with nothing.
TEST_F(DownloadWindows, ProgramWindows) {
    tdxtest::FakeClient client;
    dl::CDownloadApp app;
    // The settings are filled in before the first dialog is built, because each constructor below
    // is handed this object.
    app.s.InstallPath = gallery::InstallRoot();
    app.s.ProgramFolder = gallery::Project("Demo/DEV01");
    app.s.Driver = "CAN_VQB3";
    app.s.Slot = "CAN_0";
    app.s.DriverParameter = "125";
    app.s.UserwareBegin = 0x10000;
    app.s.UserwareLength = 0x20000;
    {
        // The block destroys this window before the next dialog is built, while the settings and
        // the client live on.
        dlui::CDownloadDialog main(app, client);
        Open([&] { return int(main.DoModal()); },
             [](const Sheet& s) {
                 // Complete, with its status bar: the range header was read.
                 EXPECT_NE(s.w->findChild<QWidget*>("id100"), nullptr) << "the main window stopped half-built";
                 Shoot(s.w, "download_main");
                 s.Key(Qt::Key_Escape);
             });
    }
    // Makes the handler for a dialog that needs no more than a shot and Escape. The inner lambda
    // holds the name by value, since the outer one's parameter is gone by the time the handler
    // runs.
    const auto shoot = [](const char* name) {
        return [name](const Sheet& s) {
            Shoot(s.w, name);
            s.Key(Qt::Key_Escape);
        };
    };
    {
        dlui::CUserwareDownloadDialog dialog(app, client);
        Open([&] { return int(dialog.DoModal()); }, shoot("download_userware"));
    }
    {
        dlui::CFirmwareDownloadDialog dialog(app, client, "C167CR   ");
        Open([&] { return int(dialog.DoModal()); }, shoot("download_firmware"));
    }
    {
        dlui::CUserwareUploadDialog dialog(app, client);
        Open([&] { return int(dialog.DoModal()); }, shoot("download_upload"));
    }
    {
        dlui::CResourceUploadDialog dialog(app, client);
        Open([&] { return int(dialog.DoModal()); }, shoot("download_resource_upload"));
    }
    {
        dlui::CHistoryDialog dialog(app, client);
        Open([&] { return int(dialog.DoModal()); }, shoot("download_history"));
    }
    // Declared outside the blocks because two dialogs use the path: the scan itself and the result
    // window.
    const std::string scan = gallery::InstallRoot() + "/SCAN.OUT";
    {
        dlui::CAutoScanDialog dialog(app, client, scan);
        Open([&] { return int(dialog.DoModal()); }, shoot("download_scan"));
    }
    {
        // The temporary stream closes at the semicolon, so the text is on disk before the dialog
        // below is built. It replaces earlier content. Both entries take seven lines: the
        // bracketed name, the text lines and blank lines to fill up, two and four for M5, three
        // and three for the other.
        std::ofstream(scan)
            << "[M5]\nCAN_KRAX\nVersion : 1.23\n\n\n\n\n[N0123456789ABC]\nWREX_QZ1\nIP=192.168.1.7\nTyp QZ1\n\n\n\n";
        dlui::CScanResultDialog dialog(scan);
        Open([&] { return int(dialog.DoModal()); }, shoot("download_scan_result"));
    }
}

// Qt's own file dialog, as the programs open it: German throughout.
TEST_F(DownloadWindows, QtFileDialog) {
    // A folder of known files, with a sub-folder: its rows are all in before the shot.
    const QString folder = QString::fromStdString(gallery::Project("Demo"));
    QFileDialog dialog(nullptr, "Datei wählen", folder, "Alle Dateien (*)");
    // A native dialog would have no Qt child widgets, so the tree view looked up below could not
    // be found.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    Open([&] { return dialog.exec(); },
         [&](const Sheet& s) {
             auto* tree = s.w->findChild<QTreeView*>("treeView");
             ASSERT_NE(tree, nullptr);
             // The model behind the view loads the folder in the background. Files and sub-folders
             // count alike, "." and ".." do not, and the wait below ends when the view has exactly
             // as many rows.
             const int entries = int(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size());
             EXPECT_TRUE(QTest::qWaitFor([&] { return tree->model()->rowCount(tree->rootIndex()) == entries; }));
             Shoot(s.w, "qt_file_dialog", {.resizable = true, .ours = false});
             s.Key(Qt::Key_Escape);
         });
}

} // namespace

namespace {

// The language choice the programs offer in their menus.
TEST_F(DownloadWindows, LanguageChoice) {
    int number = 7;
    Open([&] { return int(tdx::ui::SelectLanguage(nullptr, &number)); },
         [](const Sheet& s) {
             Shoot(s.w, "language_choice", {.resizable = true});
             s.Key(Qt::Key_Escape);
         });
}

} // namespace
