// The gallery: opens every window a person opens, as the programs open
// them, writes one screenshot per window (per page of a sheet) into
// <build>/gallery/ and one contact sheet of them all, and holds each window to
// the checks of window_checks.h. The contact sheet is the review.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <string>
#include <typeinfo>
#include <vector>

#include <classlib/ui/tdialog.h>
#include <classlib/ui/winctrls.h>
#include <classlib/ui/wkit.h>
#include <download/app.h>
#include <download/ui/dialogs.h>
#include <platform/ui/qt_language.h>
#include <platform/ui/select_language.h>
#include <sheet_robot.h>

#include "window_checks.h"

using sheet_robot::Sheet;

namespace {

// The path has no trailing slash, so callers put "/" before the file name. Nothing is created
// here: Shoot makes the folder before it saves.
QString Folder() { return QString(TANDRIX_TEST_BIN_DIR) + "/../screenshots/gallery"; }

std::vector<QString>& Shots() {
    // Made at the first call and kept to the program's end, so Shoot, the file dialog test and the
    // contact sheet share one list. Its order is the order on the contact sheet.
    static std::vector<QString> shots;
    return shots;
}

// One screenshot and the checks of one window as it stands.
// `ours` false: a Qt box, placed by Qt (centred with its idea of the frame), not held to our placement.
void Shoot(QWidget* window, const QString& name, bool resizable = false, bool ours = true) {
    sheet_robot::Flush();
    // Saving a picture does not create its folder, so it is made here; mkpath accepts one that
    // already exists.
    QDir().mkpath(Folder());
    const QString file = Folder() + "/" + name + ".png";
    // Saved before the checks, so a window that fails them still has its picture. The name must be
    // unique: a second shot with the same name overwrites the first and is listed twice.
    window->grab().save(file);
    Shots().push_back(file);
    // The findings of all checks are gathered into one expectation, so a single failure lists them
    // together and the test goes on to the next window.
    QStringList problems = gallery::LayoutProblems(window);
    problems << gallery::EnglishProblems(window);
    if (ours) problems << gallery::PlacementProblems(window, resizable);
    EXPECT_TRUE(problems.isEmpty()) << name.toStdString() << ":\n  " << problems.join("\n  ").toStdString();
}

// Every page of a sheet, reached by Ctrl+Tab as a person would; then Escape.
// (A plug-in's sheet is known by its tab control: the plug-in has its own kit.)
void ShootSheet(const Sheet& s, const QString& name) {
    // Only direct children are searched, so a control of the same name deeper inside a page is not
    // taken for the sheet's own tabs.
    QWidget* strip = s.w->findChild<QWidget*>("id12320", Qt::FindDirectChildrenOnly);
    // Both the name and the window class must match before the static_cast below, which checks
    // nothing itself. A window without such a strip is shot once, under the plain name.
    if (!strip || win::GetWinClassName(strip) != QLatin1String("SysTabControl32")) {
        Shoot(s.w, name);
        s.Key(Qt::Key_Escape);
        return;
    }
    auto* tabs = static_cast<win::WinTabCtrl*>(strip);
    const int count = tabs->GetItemCount();
    // One flag per page, by index. It keeps a page from being shot twice and afterwards shows
    // which pages the keys missed.
    std::vector<bool> seen(size_t(count), false);
    for (int i = 0; i < count; ++i) {
        const int at = tabs->GetCurSel();
        // The selection can be a page already seen: with four pages and one passed over, the
        // fourth round is back on the first page. The test for a negative index comes first, as it
        // would be no valid place in seen.
        if (at >= 0 && !seen[size_t(at)]) {
            seen[size_t(at)] = true;
            // Named by the page's position, counted from 1, not by the order of visits: a sheet
            // that opens on index 1 gives name_page2 first.
            Shoot(s.w, QString("%1_page%2").arg(name).arg(at + 1));
        }
        s.Key(Qt::Key_Tab, Qt::ControlModifier);
    }
    // A disabled page is passed over by keys and mouse alike.
    const bool disabling = QString::fromLatin1(typeid(*tabs).name()).contains("TabCtrl") &&
                           QString::fromLatin1(typeid(*tabs).name()).contains("CT");
    for (size_t i = 0; i < seen.size(); ++i) {
        // The order matters: the cast to CTDisabledTabs is reached only when the type name
        // matched. With any other tab control every page is expected to have been seen.
        if (!disabling || static_cast<CTDisabledTabs*>(tabs)->IsPageEnabled(int(i))) {
            EXPECT_TRUE(seen[i]) << name.toStdString() << ": page " << i + 1 << " not reached by Ctrl+Tab";
        }
    }
    const int before = tabs->GetCurSel();
    s.Key(Qt::Key_PageDown, Qt::ControlModifier);
    EXPECT_NE(tabs->GetCurSel(), before) << name.toStdString() << ": Ctrl+PgDn";
    s.Key(Qt::Key_PageUp, Qt::ControlModifier);
    EXPECT_EQ(tabs->GetCurSel(), before) << name.toStdString() << ": Ctrl+PgUp";
    s.Key(Qt::Key_Escape);
}

// Runs a window's own modal loop and works it from the loop with `script`.
template <class Call>
void Open(Call call, const std::function<void(const Sheet&)>& script) {
    // Nothing is handed back, so the tests judge the windows, not what the call returned.
    sheet_robot::Drive(call, script);
}

// Message boxes a window opens on its way are windows too: shot, checked and confirmed.
void ConfirmBoxes() {
    static QTimer* timer = nullptr;
    // The timer is started once and never deleted; further calls change nothing.
    if (timer) return;
    timer = new QTimer;
    // Polls for a box, since the code that opens one is blocked in the box's own loop. The timer
    // still fires inside that loop.
    QObject::connect(timer, &QTimer::timeout, [] {
        static int count = 0;
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || box->property("galleryShot").toBool()) return;
        // Marked before the shot, so that a later tick which finds the same box still open leaves
        // it alone and does not shoot it again.
        box->setProperty("galleryShot", true);
        Shoot(box, QString("message_box_%1").arg(++count), false, false);
        // Closed from a later event, after this handler has returned. With box as the context, the
        // call is dropped if the box is destroyed first. A box with a default button ends with Ok,
        // one without ends with Cancel.
        QTimer::singleShot(0, box, [box] { box->done(box->defaultButton() ? QMessageBox::Ok : QMessageBox::Cancel); });
    });
    timer->start(50);
}

// The install tree is made once for all tests of the suite. The contact sheet is written after the
// last of them, when the list of shots is complete.
class Gallery : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        tdx::ui::PrepareQtDates();
        // The application must exist before ConfirmBoxes starts its timer, as Qt timers need the
        // application's event dispatcher.
        sheet_robot::App("gallery_tests");
        ConfirmBoxes();
        tdx::ui::UseProgramLanguageInQt();
        // The libraries entered here are those the tests name without their ending, such as
        // CAN_KRAX or rs232. A case for another plug-in needs its entry here too.
        tree_ = new sheet_robot::InstallTree("CAN_VQB3.so");
        for (const char* driver : {"CAN_VQB2.so", "rs232.so", "ethernet.so"}) tree_->Add("DRIVER", driver);
        for (const char* device : {"wrex_QZ1.so", "CAN_KRAX.so"}) tree_->Add("DEVICE", device);
    }
    static void TearDownTestSuite() {
        delete tree_;
        tree_ = nullptr;
        // Needs only the saved pictures, so the tree can already be gone.
        WriteContactSheet();
    }
    // All screenshots on one page, in rows, each with its name below it.
    static void WriteContactSheet() {
        const int cell = 320, label = 16, columns = 5;
        // Rounds up to whole rows: 7 shots give (7 + 4) / 5 = 2 rows, a sheet of 1600 by 672.
        const int rows = int((Shots().size() + columns - 1) / columns);
        // At least one row, because an image of height zero is null and could not be painted on
        // when there are no shots.
        QImage sheet(columns * cell, std::max(1, rows) * (cell + label), QImage::Format_RGB32);
        sheet.fill(Qt::white);
        QPainter p(&sheet);
        for (size_t i = 0; i < Shots().size(); ++i) {
            const QImage shot(Shots()[i]);
            // Shot 7 goes to column 2 of row 1, with its corner at 640, 336.
            const QRect box(int(i % columns) * cell, int(i / columns) * (cell + label), cell, cell);
            // Fits each shot into 312 by 312 with its proportions kept, which leaves a margin of 4
            // on each side. Smaller shots are enlarged: 156 by 78 becomes 312 by 156.
            const QImage scaled = shot.scaled(cell - 8, cell - 8, Qt::KeepAspectRatio, Qt::SmoothTransformation);
            p.drawImage(box.left() + 4, box.top() + 4, scaled);
            p.drawText(QRect(box.left(), box.bottom(), cell, label), Qt::AlignCenter,
                       QFileInfo(Shots()[i]).completeBaseName());
        }
        // The painter is still in scope, so it is ended by hand before the image is saved.
        p.end();
        sheet.save(Folder() + "/contact_sheet.png");
    }
    static int SelectDriver(const char* driver, const char* slot, const char* parameter) {
        // The slot and parameter go in through local buffers that are dropped on return, so
        // nothing written there reaches the case table. The size told for para is 50, so keep
        // parameter texts below that.
        char s[20], para[64];
        snprintf(s, sizeof s, "%s", slot);
        snprintf(para, sizeof para, "%s", parameter);
        return Tellmar_SelectDriverParameter(nullptr, 0, driver, s, 20, para, 50);
    }
    static inline sheet_robot::InstallTree* tree_ = nullptr;
};

TEST_F(Gallery, DriverSheets) {
    struct Case {
        const char* driver;
        const char* slot;
        const char* parameter;
        const char* name;
    } cases[] = {
        {"CAN_VQB3", "CAN_0", "1000KBAUD,0,PCI,0|1,11BIT,200,240,64", "can_vqb3_sheet"},
        {"CAN_VQB3", "CAN_0", "125KBAUD,1,PCI,0ms|0,11bit,280,4,3", "can_vqb3_sheet_protocol2"},
        {"CAN_VQB2", "CAN_0", "300,125kBaud,1,20ms|1,11BIT,200,240,64", "can_vqb2_sheet"},
        {"rs232", "COM_1", "38400Baud,8Bits,1Bits,keine,1|0|M63", "rs232_sheet"},
        {"rs232", "TAPI", ",0|0|M0|500", "rs232_sheet_modem"},
    };
    // The case name serves as the trace in failures and as the start of the file name, so it must
    // differ from row to row.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Open([&] { return SelectDriver(c.driver, c.slot, c.parameter); },
             [&](const Sheet& s) { ShootSheet(s, c.name); });
    }
}

TEST_F(Gallery, EthernetDialogs) {
    Open([&] { return SelectDriver("ethernet", "<201A8C0>", "192.168.1.2"); },
         [&](const Sheet& s) {
             Shoot(s.w, "ethernet_adapter");
             // "..." opens the address dialog over it.
             QPushButton* more = s.w->findChild<QPushButton*>("id1080");
             // On failure this leaves only the script, not the whole test, and the click below is
             // never made through a null pointer.
             ASSERT_NE(more, nullptr);
             // Must be queued before the click: click() does not return while the address dialog
             // runs its loop, and the timer fires inside that loop. Escape then ends the dialog
             // and lets click() go on.
             QTimer::singleShot(0, [] {
                 QWidget* w = QApplication::activeModalWidget();
                 if (!w) return;
                 Shoot(w, "ethernet_ip_address");
                 QTest::keyClick(w, Qt::Key_Escape);
             });
             more->click();
             sheet_robot::Flush();
             s.Key(Qt::Key_Escape);
         });
}

TEST_F(Gallery, DeviceDialogs) {
    const std::string progenv = std::string(TANDRIX_SOURCE_DIR) + "/tests/fixtures/progenv/Projekte/Demo/DEV02";
    struct Case {
        const char* lib;
        const char* node;
        std::string para;
        const char* name;
    } cases[] = {
        {"CAN_KRAX", "M3", progenv + "/can_krax.map;" + progenv, "can_krax_select_device"},
        {"wrex_QZ1", "N012", "a.m66;proj;10.0.0.2", "wrex_qz1_select_device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char node[20], para[256];
        snprintf(node, sizeof node, "%s", c.node);
        // snprintf cuts what does not fit. The CAN_KRAX text holds the source folder twice plus
        // 100 characters, so that folder may be up to 77 characters long to fit into 255.
        snprintf(para, sizeof para, "%s", c.para.c_str());
        Open(
            [&] {
                return Tellmar_SelectDeviceParameter(nullptr, 0, "", "", c.lib, node, 20, para, int32_t(sizeof para));
            },
            [&](const Sheet& s) {
                Shoot(s.w, c.name);
                s.Key(Qt::Key_Escape);
            });
    }
}

TEST_F(Gallery, DataPointSheets) {
    const std::string progenv = std::string(TANDRIX_SOURCE_DIR) + "/tests/fixtures/progenv/Projekte/Demo/DEV02";
    const std::string para = progenv + "/can_krax.map;" + progenv;
    // These variables only give the call somewhere to write. They start empty or zero and are not
    // read afterwards.
    char address[50] = "", unit[32] = "";
    uint32_t dataType = 0, count = 0;
    uint16_t access = 0;
    DATABUFFER4 sigMin{}, sigMax{}, varMin{}, varMax{}, defaultValue{};
    Open(
        [&] {
            return Tellmar_SelectDataPoint(nullptr, 0, "", "", "CAN_KRAX", "M3", para.c_str(), address,
                                           int32_t(sizeof address), &dataType, &access, &count, &sigMin, &sigMax,
                                           &varMin, &varMax, unit, int32_t(sizeof unit), &defaultValue);
        },
        [&](const Sheet& s) { ShootSheet(s, "can_krax_datapoints"); });
}

TEST_F(Gallery, DownloadProgramDialogs) {
    // Declared outside the blocks, as both settings dialogs are built with it and it must outlive
    // them.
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
                 // The true marks the window as resizable for the placement check.
                 Shoot(s.w, "download_help", true);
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
TEST_F(Gallery, QtFileDialog) {
    QFileDialog dialog(nullptr, "Datei wählen", QDir::tempPath(), "Hex-Dateien (*.hex *.h86)");
    // Makes Qt build the dialog from its own widgets, so that its texts can be checked and its
    // picture taken like any other window's.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    Open([&] { return dialog.exec(); },
         [](const Sheet& s) {
             sheet_robot::Flush();
             // Shoot is not used, so only the language is checked here, not layout or placement.
             const QStringList english = gallery::EnglishProblems(s.w);
             EXPECT_TRUE(english.isEmpty()) << english.join("\n").toStdString();
             s.w->grab().save(Folder() + "/qt_file_dialog.png");
             // Added by hand, since only Shoot enters its pictures in the list by itself.
             Shots().push_back(Folder() + "/qt_file_dialog.png");
             s.Key(Qt::Key_Escape);
         });
}

} // namespace
