/*
 * Runs the device selection dialog with real key presses and clicks, against a settings store and
 * an install folder made afresh for each test. A test sets the input members, opens the dialog,
 * works its controls and reads the output members after OK. The history file under DEVICE shows
 * what was kept: OK writes it, while Cancel and a refused OK do not. File choosers and message
 * boxes would wait for a user, so a chooser runner and a box recorder stand in for them.
 */
#include "selection/ui/seldevicedlg.h"

#include "classlib/ui/commctrls.h"
#include "classlib/ui/winctrls.h"
#include "platform/msgbox.h"
#include "platform/settings.h"
#include "selection/context.h"
#include "sel_test_util.h"
#include "temp_folder.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace wrex;

namespace {

// An install tree of its own in a settings store of its own.
class SelectDeviceDialog : public ::testing::Test {
protected:
    // The order matters: the variable and its folder must be there before the reset, so that the
    // next Instance call opens the store in this test's folder. The Path value written then makes
    // "kov" the install folder in which the dialog looks for DEVICE.
    void SetUp() override {
        TestApp();
        ::setenv("TANDRIX_REGISTRY_DIR", dir.Path("reg").c_str(), 1);
        std::filesystem::create_directories(dir.Path("reg"));
        tdx::SettingsStore::ResetInstance();
        ASSERT_TRUE(tdx::SettingsStore::Instance().Write(tdx::Hive::LocalMachine, "Software\\tandrix",
                                                         tdx::RegValue::String("Path", dir.Path("kov"))));
        std::filesystem::create_directories(dir.Path("kov/DEVICE"));
    }
    void TearDown() override {
        ::unsetenv("TANDRIX_REGISTRY_DIR");
        // Drops the store after the variable is gone, so that a later test does not get one still
        // tied to this folder.
        tdx::SettingsStore::ResetInstance();
    }

    // Gives an empty text as long as no history file has been written, which the buffer test
    // relies on.
    std::string Settings() const { return dir.Read("kov/DEVICE/wrex_QZ1.set"); }
    QLineEdit* Node(CSelectDevice& d) { return qobject_cast<QLineEdit*>(d.GetDlgItem(CSelectDevice::IDC_NODE)); }
    // Null if the control is missing or of another class, as with the other two lookups.
    win::WinComboBox* Combo(CSelectDevice& d, int id) { return dynamic_cast<win::WinComboBox*>(d.GetDlgItem(id)); }
    QPushButton* Button(CSelectDevice& d, int id) { return qobject_cast<QPushButton*>(d.GetDlgItem(id)); }
    // Returns void because the ASSERT macros need a void function. The input members have to be
    // set before this call, since the controls are filled from them when the dialog is created.
    void Open(CSelectDevice& d) {
        ASSERT_TRUE(d.Create());
        ASSERT_TRUE(ShowActive(&d));
    }

    TempFolder dir;
};

} // namespace

TEST_F(SelectDeviceDialog, NodeTextOpensAndTypingIsBoundedTo999) {
    struct Case {
        const char* node;
        const char* shown;
    } cases[] = {{"N012", "12"}, {"N", "0"}, {"N-3", "0"}, {"N5000", "999"}};
    for (const Case& c : cases) {
        CSelectDevice d;
        // "N" and "N-3" arrive as -1 and -3, and the dialog itself raises them to 0. "N5000" is
        // already cut to 999 by NodeFromText.
        d.m_nNodeIn = sel::NodeFromText(c.node);
        Open(d);
        EXPECT_EQ(Node(d)->text(), c.shown) << c.node;
        EXPECT_TRUE(Node(d)->hasFocus());
        EXPECT_EQ(Node(d)->selectedText(), c.shown); // the whole text selected
    }
    CSelectDevice d;
    Open(d);
    // The opening text is selected, so the first key replaces it. 123 still fits; the 4 would make
    // 1234, which becomes 999.
    QTest::keyClicks(Node(d), "1234");
    EXPECT_EQ(Node(d)->text(), "999");
    QTest::keyClick(Node(d), Qt::Key_Backspace);
    // Backspace leaves 99, the 7 makes 997, and the x is not accepted.
    QTest::keyClicks(Node(d), "7x");
    EXPECT_EQ(Node(d)->text(), "997");
    QTest::mouseClick(Button(d, win::IDOK), Qt::LeftButton);
    EXPECT_EQ(d.result(), win::IDOK);
    EXPECT_EQ(d.m_nNodeOut, 997);
    EXPECT_EQ(d.windowTitle().toStdString(), sel::CurrentLibrary().moduleName + ".DLL");
    Screenshot(&d, "select_device");
}

TEST_F(SelectDeviceDialog, OkWritesTheHistoryAndCancelLeavesTheFileAlone) {
    // Writing a file is a short way to make the folder DEV01, which serves as the project path
    // below.
    dir.Write("proj/DEV01/x", "");
    dir.Write("maps/a.m66", "");
    // The file holds a comment line, an entry whose target does not exist and a foreign section,
    // so that the checks can tell whether any of them gets lost.
    const std::string before =
        "; Einstellungen\r\n[Parameter für den SelectDevice Dialog]\r\nMap File 0=" + dir.Path("maps/a.m66") +
        "\r\nMap File 1=/gibt/es/nicht.m66\r\n[Andere]\r\nK=V\r\n";
    dir.Write("kov/DEVICE/wrex_QZ1.set", before);
    {
        CSelectDevice d;
        d.m_strIpAddress = "10.300.1.2";
        Open(d);
        // Only entries that name an existing file are offered.
        ASSERT_EQ(Combo(d, CSelectDevice::IDC_MAP)->count(), 1);
        EXPECT_EQ(Combo(d, CSelectDevice::IDC_MAP)->GetLBText(0).toStdString(), dir.Path("maps/a.m66"));
        auto* ip = dynamic_cast<win::WinIPAddressCtrl*>(d.GetDlgItem(CSelectDevice::IDC_IP));
        EXPECT_EQ(ip->Field(0)->text(), "10");
        EXPECT_EQ(ip->Field(1)->text(), ""); // 300 is no byte
        EXPECT_EQ(ip->Field(3)->text(), "2");
        Combo(d, CSelectDevice::IDC_PROJECT)->setEditText(QString::fromStdString(dir.Path("proj/DEV01")));
        // Changes the history in memory, so that Cancel really has something to discard.
        d.TakeOverProjectPath();
        QTest::mouseClick(Button(d, win::IDCANCEL), Qt::LeftButton);
        EXPECT_EQ(d.result(), win::IDCANCEL);
    }
    // Compares the whole text: after Cancel not even line ends or missing keys may differ.
    EXPECT_EQ(Settings(), before);

    CSelectDevice d;
    d.m_nNodeIn = 7;
    d.m_strIpAddress = "192.168.0.7";
    // This file is already in slot 0, so taking it over on OK shifts nothing and the entry in slot
    // 1 keeps its number.
    d.m_strMapFile = QString::fromStdString(dir.Path("maps/a.m66"));
    Open(d);
    Combo(d, CSelectDevice::IDC_PROJECT)->setEditText(QString::fromStdString(dir.Path("proj/DEV01")));
    QTest::mouseClick(Button(d, CSelectDevice::IDC_PROJECT_TAKE), Qt::LeftButton);
    QTest::mouseClick(Button(d, win::IDOK), Qt::LeftButton);
    ASSERT_EQ(d.result(), win::IDOK);
    EXPECT_EQ(d.m_nNodeOut, 7);
    EXPECT_EQ(d.m_strMapFile.toStdString(), dir.Path("maps/a.m66"));
    EXPECT_EQ(d.m_strProjectPath.toStdString(), dir.Path("proj/DEV01"));
    EXPECT_EQ(d.m_strIpAddress, "192.168.0.7");
    const std::string after = Settings();
    for (int i = 0; i < 8; ++i) {
        EXPECT_NE(after.find("Map File " + std::to_string(i) + "="), std::string::npos) << i;
        EXPECT_NE(after.find("Project Path " + std::to_string(i) + "="), std::string::npos) << i;
    }
    EXPECT_NE(after.find("Project Path 0=" + dir.Path("proj/DEV01") + "\r\n"), std::string::npos);
    EXPECT_NE(after.find("Map File 1=/gibt/es/nicht.m66"), std::string::npos); // kept, though not offered
    EXPECT_NE(after.find("[Andere]\r\nK=V"), std::string::npos);
}

TEST_F(SelectDeviceDialog, TakingOverMapFiles) {
    CSelectDevice d;
    Open(d);
    win::WinComboBox* map = Combo(d, CSelectDevice::IDC_MAP);
    for (int i = 1; i <= 9; ++i) {
        const std::string f = "maps/m" + std::to_string(i) + ".m66";
        // The file has to exist before it is taken over, because the list offers only entries that
        // name an existing file.
        dir.Write(f, "");
        map->setEditText(QString::fromStdString(dir.Path(f)));
        QTest::mouseClick(Button(d, CSelectDevice::IDC_MAP_TAKE), Qt::LeftButton);
    }
    ASSERT_EQ(map->count(), 8);
    EXPECT_EQ(map->GetLBText(0).toStdString(), dir.Path("maps/m9.m66"));
    EXPECT_EQ(map->GetLBText(7).toStdString(), dir.Path("maps/m2.m66")); // m1 has left
    // One already in the list (in other case) stays where it is.
    map->setEditText(QString::fromStdString(dir.Path("maps/M5.M66")));
    QTest::mouseClick(Button(d, CSelectDevice::IDC_MAP_TAKE), Qt::LeftButton);
    EXPECT_EQ(d.History().maps[4], dir.Path("maps/m5.m66"));
    EXPECT_EQ(map->GetLBText(0).toStdString(), dir.Path("maps/m9.m66"));
}

TEST_F(SelectDeviceDialog, TheChooserShowsMapAndFiltersM66InAnyCase) {
    // Two spellings of the wanted extension and one file that must be filtered out, although the
    // filter's label speaks of *.MAP.
    dir.Write("maps/a.M66", "");
    dir.Write("maps/b.m66", "");
    dir.Write("maps/c.map", "");
    QStringList texts, shown;
    // The runner takes the place of the chooser's modal loop. It holds references to local
    // variables, so it must be removed before they go out of scope.
    CSelectDevice::SetChooserRunner([&](QFileDialog& dlg) {
        auto* types = dlg.findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
        for (int i = 0; types && i < types->count(); ++i) texts << types->itemText(i);
        dlg.setDirectory(QString::fromStdString(dir.Path("maps")));
        dlg.show();
        // The child widgets are found by the object names Qt gives them in its own file dialog; a
        // native dialog would not have them.
        auto* view = dlg.findChild<QListView*>(QStringLiteral("listView"));
        if (!view) return int(QDialog::Rejected);
        // Qt reads the folder in the background, so the rows appear some time after show.
        EXPECT_TRUE(QTest::qWaitFor([&] { return view->model()->rowCount(view->rootIndex()) >= 2; }, 5000));
        // Two rows are enough to end the wait above. The pause gives a wrongly listed c.map time
        // to appear as well.
        QTest::qWait(50);
        for (int r = 0; r < view->model()->rowCount(view->rootIndex()); ++r)
            shown << view->model()->index(r, 0, view->rootIndex()).data().toString();
        if (auto* name = dlg.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) name->setText("b.m66");
        Screenshot(&dlg, "select_device_map_chooser");
        // QFileDialog::accept is protected, so it is called by name through the meta object.
        QMetaObject::invokeMethod(&dlg, "accept");
        return dlg.result();
    });
    CSelectDevice d;
    Open(d);
    QTest::mouseClick(Button(d, CSelectDevice::IDC_MAP_OPEN), Qt::LeftButton);
    CSelectDevice::SetChooserRunner(nullptr);
    EXPECT_EQ(texts, QStringList({"Dateien für die C167 CPU (*.MAP)", "Alle Dateien (*.*)"}));
    // Sorted here so that the result does not depend on the order in which the view lists the
    // files.
    shown.sort();
    EXPECT_EQ(shown, QStringList({"a.M66", "b.m66"}));
    EXPECT_EQ(Combo(d, CSelectDevice::IDC_MAP)->currentText().toStdString(), dir.Path("maps/b.m66"));
}

TEST_F(SelectDeviceDialog, TheChooserStartsInTheFolderOfTheMapFileShown) {
    dir.Write("Projekte/DEV01/prog.m66", "");
    const std::string map = dir.Path("Projekte/DEV01/prog.m66");
    const QString folder = QString::fromStdString(dir.Path("Projekte/DEV01"));
    // If the test already ran in this folder, a chooser that ignored the map file would pass too.
    ASSERT_NE(QDir::currentPath(), folder);
    struct Case {
        std::string shown;
        // When false, the start folder is not compared, because it depends on the surroundings;
        // only the empty selection is checked.
        bool inFolder; // else the chooser's own start
        QStringList selected;
    } cases[] = {
        {map, true, {QString::fromStdString(map)}},
        // A file that has gone: its folder all the same.
        {dir.Path("Projekte/DEV01/alt.m66"), true, {}},
        {"", false, {}},
        {dir.Path("Fehlt/prog.m66"), false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        QString start;
        QStringList selected;
        CSelectDevice::SetChooserRunner([&](QFileDialog& dlg) {
            start = dlg.directory().absolutePath();
            // With no file selected, Qt returns the current folder here. The loop blanks such
            // folders and the line after it removes them, so only real files remain.
            selected = dlg.selectedFiles();
            for (QString& s : selected)
                if (QFileInfo(s).isDir()) s.clear();
            selected.removeAll(QString());
            return int(QDialog::Rejected);
        });
        CSelectDevice d;
        Open(d);
        Combo(d, CSelectDevice::IDC_MAP)->setEditText(QString::fromStdString(c.shown));
        QTest::mouseClick(Button(d, CSelectDevice::IDC_MAP_OPEN), Qt::LeftButton);
        // Removed in every round, since the runner refers to variables of this round.
        CSelectDevice::SetChooserRunner(nullptr);
        if (c.inFolder) {
            EXPECT_EQ(start.toStdString(), folder.toStdString());
        }
        EXPECT_EQ(selected, c.selected);
    }
}

TEST_F(SelectDeviceDialog, AResultLongerThanTheCallersBufferKeepsTheDialogOpen) {
    // Catches the message boxes, which would otherwise wait for an answer and stop the test.
    tdx::MessageBoxRecorder boxes;
    CSelectDevice d;
    // The limit counts the closing zero, hence the 23 characters named in the message.
    d.m_nParaLimit = 24;
    d.m_strIpAddress = "10.0.0.2";
    d.m_strMapFile = "/a/b.m66"; // with ";" twice and the address: 19 characters
    Open(d);
    // These eight characters take the joined result over the limit; the "/p" tried later adds only
    // two and fits.
    Combo(d, CSelectDevice::IDC_PROJECT)->setEditText("/p/q/r/s");
    QTest::mouseClick(Button(d, win::IDOK), Qt::LeftButton);
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_NE(boxes.Boxes()[0].text.find("höchstens 23 Zeichen"), std::string::npos) << boxes.Boxes()[0].text;
    EXPECT_TRUE(d.isVisible());
    EXPECT_TRUE(Settings().empty()); // nothing written
    Combo(d, CSelectDevice::IDC_PROJECT)->setEditText("/p");
    QTest::mouseClick(Button(d, win::IDOK), Qt::LeftButton);
    EXPECT_EQ(d.result(), win::IDOK);
    // Still the one box from the first attempt, so the second OK went through without a message.
    EXPECT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(d.m_strProjectPath, "/p");

    CSelectDevice n;
    n.m_nNodeLimit = 4; // "N007" needs 5 bytes
    n.m_nNodeIn = 7;
    Open(n);
    QTest::mouseClick(Button(n, win::IDOK), Qt::LeftButton);
    // The recorder counts over both dialogs, so the box of this one has index 1.
    ASSERT_EQ(boxes.Boxes().size(), 2u);
    EXPECT_NE(boxes.Boxes()[1].text.find("N007"), std::string::npos);
    EXPECT_TRUE(n.isVisible());
}
