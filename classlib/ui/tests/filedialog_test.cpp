// The house file dialog's filter form and selection.
#include "classlib/ui/tfiledialog.h"
#include "ui_test_util.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

// Checks how CTFileDialog turns a closed filter string into label and pattern pairs, and how a
// dialog built with such a string filters and selects files. The first test runs ConvertFilter
// alone on a table of strings. The second opens no dialog on screen: it sets the filter, the mode
// and the folder, then reads the chosen paths back.
TEST(CTFileDialogTest, FilterConversion) {
    struct Case {
        QString filter;
        QStringList expected;
    };
    const Case cases[] = {
        {"Alle Dateien (*.*)", {"Alle Dateien (*.*)", "*.*"}},
        {"C-Dateien (*.C)CPP-Dateien (*.CPP)H-Dateien (*.H)Alle Dateien (*.*)",
         {"C-Dateien (*.C)", "*.C", "CPP-Dateien (*.CPP)", "*.CPP", "H-Dateien (*.H)", "*.H", "Alle Dateien (*.*)",
          "*.*"}},
        {"*.txt)", {"*.txt)", "*.txt"}},                // no "(": the characters before the ")"
        {"Texte (*.txt)|", {"Texte (*.txt)", "*.txt"}}, // text after the last ")" is dropped
        {"ohne Klammer", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(CTFileDialog::ConvertFilter(c.filter), c.expected) << c.filter.toStdString();
}

TEST(CTFileDialogTest, FilterAndSelection) {
    TestApp();
    QTemporaryDir dir;
    for (const char* name : {"a.c", "b.C", "c.h"}) {
        QFile f(QDir(dir.path()).filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    const QString filter = "C-Dateien (*.C)H-Dateien (*.H;*.HPP)";
    CTFileDialog dlg(TRUE, {}, {}, OFN_HIDEREADONLY, &filter);
    EXPECT_EQ(dlg.nameFilters(), (QStringList{"C-Dateien (*.C)", "H-Dateien (*.H *.HPP)"}));
    dlg.SetFilter({}); // keeps the filter
    // Two filters give four entries, a label and a pattern each, so 4 shows that the empty filter
    // just passed replaced nothing.
    EXPECT_EQ(dlg.FilterList().size(), 4);
    EXPECT_EQ(dlg.fileMode(), QFileDialog::ExistingFile);
    dlg.EnableMultiSelect();
    EXPECT_EQ(dlg.fileMode(), QFileDialog::ExistingFiles);
    EXPECT_TRUE(dlg.Flags() & OFN_ALLOWMULTISELECT);
    dlg.setDirectory(dir.path());
    // Quoted names pick several files at once. They are relative to the folder set before, so
    // setDirectory has to come first.
    dlg.selectFile("\"a.c\" \"b.C\"");
    QStringList paths;
    dlg.GetPathNames(&paths);
    EXPECT_EQ(paths, (QStringList{QDir(dir.path()).filePath("a.c"), QDir(dir.path()).filePath("b.C")}));
    dlg.DisableMultiSelect();
    EXPECT_EQ(dlg.fileMode(), QFileDialog::ExistingFile);
}
