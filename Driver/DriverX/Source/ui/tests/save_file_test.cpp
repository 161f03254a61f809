// The save-file question: a typed name and Enter, Escape, a path too long for
// the callers' 80-character buffer.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <functional>

#include "driverx/progress.h"
#include "driverx/ui/save_file.h"
#include "test_app.h"

namespace {

// Drives the next modal file dialog.
void Drive(std::function<void(QFileDialog*, QLineEdit*)> script) {
    // The question blocks in its own event loop, so Drive must be called before it; the zero timer
    // then fires inside that loop. The script is copied into the timer, but whatever it captures
    // by reference must live until the dialog closes.
    QTimer::singleShot(0, [script] {
        auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!d) {
            ADD_FAILURE() << "no file dialog";
            return;
        }
        // This object name belongs to Qt's own file dialog; a native one has no such child.
        auto* edit = d->findChild<QLineEdit*>("fileNameEdit");
        edit->setFocus();
        script(d, edit);
        // Rejecting a dialog the script left open turns a hang into a failed test.
        if (QApplication::activeModalWidget() == d) {
            ADD_FAILURE() << "the dialog stayed open";
            d->reject();
        }
    });
}

} // namespace

TEST(SaveFileQuestion, TypedNameEscapeAndTooLong) {
    App();
    char tmpl[] = "/tmp/driverx-save-XXXXXX";
    // mkdtemp replaces the X characters in place, so the array must be writable and dir is copied
    // only afterwards.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;

    Drive([](QFileDialog* d, QLineEdit* edit) {
        EXPECT_EQ(d->acceptMode(), QFileDialog::AcceptSave);
        EXPECT_EQ(d->selectedNameFilter(), "Hex-Datei (*.HEX)");
        EXPECT_EQ(d->windowTitle(), QString::fromUtf8("Bitte eine Datei auswählen !"));
        QTest::keyClicks(edit, "out.hex");
        QTest::keyClick(edit, Qt::Key_Return);
    });
    // The path goes in as the starting folder and comes back as the chosen file; after Escape it
    // keeps the folder.
    std::string path = dir;
    EXPECT_EQ(drvx::ui::AskSaveFileName(path, "Hex-Datei|*.HEX|Ressource-Datei|*.RES|Binär-Datei|*.BIN",
                                        "Bitte eine Datei auswählen !"),
              1);
    EXPECT_EQ(path, dir + "/out.hex");

    Drive([](QFileDialog*, QLineEdit* edit) { QTest::keyClick(edit, Qt::Key_Escape); });
    path = dir;
    EXPECT_EQ(drvx::ui::AskSaveFileName(path, "Hex-Datei|*.HEX", "T"), 2);
    EXPECT_EQ(path, dir);

    // Through the frame's buffer form: a chosen path of more than 79 characters is refused.
    drvx::progress::SetAskSaveFileName(&drvx::ui::AskSaveFileName);
    // Whatever the folder's length, the full path has 85 characters: 80 for folder and n's, one
    // slash and four for ".hex".
    const std::string longName = std::string(80 - dir.size(), 'n') + ".hex";
    Drive([&](QFileDialog*, QLineEdit* edit) {
        QTest::keyClicks(edit, QString::fromStdString(longName));
        QTest::keyClick(edit, Qt::Key_Return);
    });
    char name[drvx::progress::kSaveNameBuffer] = "unchanged";
    // Enter accepts the dialog, yet the result is 2 as for Escape, and the buffer is left
    // untouched rather than filled with a cut path.
    EXPECT_EQ(Drv_AskSaveFileName(dir.c_str(), name, "Hex-Datei|*.HEX", "T"), 2);
    EXPECT_STREQ(name, "unchanged");
    drvx::progress::SetAskSaveFileName(nullptr);
    std::filesystem::remove_all(dir);
}
