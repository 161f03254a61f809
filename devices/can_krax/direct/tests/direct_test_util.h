/*
 * Lets a test act on a page as a user would and then compare what came of it. Input files go into
 * a directory of the test's own, mouse and key events go to controls found by their id, and list
 * texts, result pairs and written files are read back. TestApp() has to run before the first
 * widget is made, because Qt needs its application object by then. The helpers that use ASSERT end
 * only themselves when they fail; the calling test goes on.
 */
#pragma once
// The harness of the page tests: an application, a sheet with the files of
// a project folder in a temporary directory, and small event helpers.
#include "classlib/ui/listbox.h"
#include "devcommon/datapointlist.h"
#include "selection/ui/hostsheet.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QTest>
#include <ui_test_support.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace directtest {

namespace fs = std::filesystem;

inline QApplication* TestApp() { return uitest::App("can_krax_direct_tests"); }
using uitest::Flush;

// The name joins process id and test name, so test processes running side by side keep apart:
// process 42 in test Presets gets kraxpages-42-Presets. Two objects in the same test would share
// one directory, and the second would empty it.
class TempDir {
public:
    TempDir() {
        // Null outside a running test, so an object can only be made while a test runs.
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string("kraxpages-") + std::to_string(::getpid()) + "-" + info->name();
        for (char& c : name)
            if (c == '/' || c == '<' || c == '>') c = '_';
        root_ = fs::temp_directory_path() / name;
        // Clears what an earlier run with the same process id may have left.
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    ~TempDir() {
        // The error_code form reports a failed removal instead of throwing out of the destructor.
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    std::string Path(const std::string& rel) const { return (root_ / rel).string(); }
    std::string Write(const std::string& rel, const std::string& content) const {
        const fs::path p = root_ / rel;
        fs::create_directories(p.parent_path());
        // Binary mode keeps "\r\n" exactly as given. The temporary stream closes at the end of the
        // statement, so the content is in the file before the path is returned.
        std::ofstream(p, std::ios::binary) << content;
        return p.string();
    }
    // A file that cannot be opened reads as an empty string.
    static std::string Read(const std::string& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

private:
    fs::path root_;
};

// The pairs of a result list, emptied.
inline std::vector<std::pair<std::string, int>> Pairs(CDataPointList& list) {
    std::vector<std::pair<std::string, int>> out;
    char text[256];
    int number = 0;
    while (list.PopFront(text, sizeof text, &number)) out.emplace_back(text, number);
    return out;
}

// Clicks a row of a list box with the mouse (with modifiers), or double-clicks it.
inline void ClickRow(QListWidget* list, int row, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    // The rectangle is in viewport coordinates, hence the click on the viewport; the row has to be
    // scrolled into view.
    const QRect r = list->visualItemRect(list->item(row));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, mods, r.center());
}
inline void DoubleClickRow(QListWidget* list, int row) {
    const QRect r = list->visualItemRect(list->item(row));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
}

// A choice in a drop-down list as the user makes it (CBN_SELCHANGE).
inline void Choose(QComboBox* combo, const QString& text) {
    const int i = combo->findText(text);
    ASSERT_GE(i, 0) << text.toStdString();
    // setCurrentIndex() does not emit activated, the signal for a user's choice, so it is emitted
    // by hand.
    combo->setCurrentIndex(i);
    emit combo->activated(i);
}

// Null when the id is missing or belongs to another kind of control.
inline win::WinListBox* ListOf(QWidget* page, int id) {
    return dynamic_cast<win::WinListBox*>(win::GetDlgItem(page, id));
}
inline QStringList Texts(win::WinListBox* list) {
    QStringList t;
    for (int i = 0; i < list->GetCount(); ++i) t << list->GetText(i);
    return t;
}
inline QString ItemText(QWidget* page, int id) { return win::GetWindowText(win::GetDlgItem(page, id)); }
inline void Click(QWidget* page, int id) {
    auto* b = dynamic_cast<QAbstractButton*>(win::GetDlgItem(page, id));
    ASSERT_TRUE(b) << id;
    QTest::mouseClick(b, Qt::LeftButton);
}
// Sends single keystrokes over the selected old text, so the edit can react to each one or refuse
// it; the text may end up shorter than what was typed.
inline void TypeInto(QWidget* page, int id, const QString& text) {
    auto* e = dynamic_cast<QLineEdit*>(win::GetDlgItem(page, id));
    ASSERT_TRUE(e) << id;
    e->setFocus();
    e->selectAll();
    QTest::keyClicks(e, text);
}
inline void PressOk(sel::HostSheet& sheet) { QTest::mouseClick(sheet.GetButton(win::IDOK), Qt::LeftButton); }

// Writes a picture of a widget to <build>/screenshots/can_krax/<name>.png.
inline void Screenshot(QWidget* w, const QString& name) { uitest::Screenshot(w, "can_krax", name); }

} // namespace directtest
