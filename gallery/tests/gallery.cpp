#include "gallery.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QPainter>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <memory>
#include <typeinfo>
#include <vector>

#include <classlib/ui/tdialog.h>
#include <classlib/ui/winctrls.h>
#include <classlib/ui/wkit.h>
#include <platform/settings.h>
#include <platform/ui/qt_language.h>

#include <display_support.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "window_checks.h"

namespace gallery {
namespace {

namespace fs = std::filesystem;

std::vector<QString>& Shots() {
    static std::vector<QString> shots;
    return shots;
}

sheet_robot::InstallTree*& Tree() {
    static sheet_robot::InstallTree* tree = nullptr;
    return tree;
}

// All screenshots on one page, in rows, each with its name below it.
void WriteContactSheet() {
    const int cell = 320, label = 16, columns = 6;
    const int rows = int((Shots().size() + columns - 1) / columns);
    QImage sheet(columns * cell, std::max(1, rows) * (cell + label), QImage::Format_RGB32);
    sheet.fill(Qt::white);
    QPainter p(&sheet);
    for (size_t i = 0; i < Shots().size(); ++i) {
        const QImage shot(Shots()[i]);
        const QRect box(int(i % columns) * cell, int(i / columns) * (cell + label), cell, cell);
        // Large windows shrunk to the cell, small ones as they are.
        const bool large = shot.width() > cell - 8 || shot.height() > cell - 8;
        const QImage scaled =
            large ? shot.scaled(cell - 8, cell - 8, Qt::KeepAspectRatio, Qt::SmoothTransformation) : shot;
        p.drawImage(box.left() + 4, box.top() + 4, scaled);
        // The name right under its picture.
        p.drawText(QRect(box.left(), box.top() + 4 + scaled.height(), cell, label), Qt::AlignCenter,
                   QFileInfo(Shots()[i]).completeBaseName());
    }
    p.end();
    sheet.save(Folder() + "/contact_sheet.png");
}

// TANDRIX_GALLERY_DISPLAY=xvfb: the windows open on an X display of the
// program's own, where no window manager draws frames.
struct OwnDisplay {
    fs::path dir = fs::temp_directory_path() / ("gallery-x-" + std::to_string(getpid()));
    std::unique_ptr<tellmar::testing::VirtualDisplay> display;
    OwnDisplay() {
        fs::create_directories(dir);
        tellmar::testing::ExitWatch::Instance().RemoveAtExit(dir);
        display = std::make_unique<tellmar::testing::VirtualDisplay>(dir);
    }
};

void OnOwnDisplay() {
    const char* want = std::getenv("TANDRIX_GALLERY_DISPLAY");
    if (!want || std::string(want) != "xvfb") return;
    // Kept to the program's end, as the application's X connection and the
    // thread that reads it are: stopped by a static destructor, it ended that
    // thread in the program's exit. The exit watch ends the server and
    // removes its folder once the program is gone.
    static OwnDisplay& own = *new OwnDisplay;
    ASSERT_FALSE(own.display->Name().empty()) << tellmar::testing::kXvfb << " did not start";
    setenv("DISPLAY", own.display->Name().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
}

// The program's set-up before the first window and the contact sheet after the last.
class Program : public ::testing::Environment {
public:
    void SetUp() override {
        OnOwnDisplay();
        tdx::ui::PrepareQtDates();
        sheet_robot::App("gallery_tests");
        tdx::ui::UseProgramLanguageInQt();
        QDir(Folder()).removeRecursively();
        ConfirmBoxes();
    }
    void TearDown() override {
        delete Tree();
        Tree() = nullptr;
        WriteContactSheet();
#if defined(__SANITIZE_ADDRESS__)
        // The leak check runs here, where every thread waits, not at the
        // exit: Qt's exit handlers end threads of their own (the session
        // bus's), and one that ends while the check stops the threads
        // crashes the check.
        __lsan_do_leak_check();
#endif
    }
};

[[maybe_unused]] ::testing::Environment* const program = ::testing::AddGlobalTestEnvironment(new Program);

} // namespace

QString Folder() {
    const bool x = QGuiApplication::platformName() == QLatin1String("xcb");
    return QString(TANDRIX_TEST_BIN_DIR) + (x ? "/../screenshots/gallery_xcb" : "/../screenshots/gallery");
}

const std::string& InstallRoot() {
    if (!Tree()) {
        auto* tree = new sheet_robot::InstallTree("CAN_VQB3.so");
        for (const char* driver : {"CAN_VQB2.so", "rs232.so", "ethernet.so"}) tree->Add("DRIVER", driver);
        for (const char* device : {"wrex_QZ1.so", "CAN_KRAX.so"}) tree->Add("DEVICE", device);
        std::error_code ec;
        fs::copy(fs::path(TANDRIX_FIXTURES_DIR) / "progenv", tree->Root(),
                 fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
        EXPECT_FALSE(ec) << ec.message();
        // The hardware table, module bitmaps and range headers as the build staged them.
        for (const char* folder : {"Karvexo", "CAN_INC", "Include"}) {
            fs::copy(fs::path(TANDRIX_TEST_STAGE_DIR) / folder, fs::path(tree->Root()) / folder,
                     fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
            EXPECT_FALSE(ec) << folder << ": " << ec.message();
        }
        // The localisation library and the language an installer sets: German.
        fs::create_directories(fs::path(tree->Root()) / "Bin");
        fs::copy_file(fs::path(TANDRIX_TEST_STAGE_DIR) / "Bin/libkovlingo.so",
                      fs::path(tree->Root()) / "Bin/libkovlingo.so", fs::copy_options::overwrite_existing, ec);
        EXPECT_FALSE(ec) << ec.message();
        for (tdx::Hive hive : {tdx::Hive::LocalMachine, tdx::Hive::CurrentUser})
            tdx::SettingsStore::Instance().Write(hive, "Software\\tandrix\\Tellmar",
                                                 tdx::RegValue::Binary("Language", {7}));
        tdx::SettingsStore::Instance().Write(tdx::Hive::LocalMachine, "Software\\tandrix",
                                             tdx::RegValue::String("Path", tree->Root()));
        Tree() = tree;
    }
    return Tree()->Root();
}

std::string Project(const char* name) { return InstallRoot() + "/Projekte/" + name; }

void AddShot(const QString& file) { Shots().push_back(file); }

void Shoot(QWidget* window, const QString& name, ShotOptions options) {
    sheet_robot::Flush();
    QDir().mkpath(Folder());
    const QString file = Folder() + "/" + name + ".png";
    window->grab().save(file);
    AddShot(file);
    QStringList problems = LayoutProblems(window);
    if (options.german) problems << EnglishProblems(window);
    if (options.ours) problems << PlacementProblems(window, options.resizable, options.beside);
    EXPECT_TRUE(problems.isEmpty()) << name.toStdString() << ":\n  " << problems.join("\n  ").toStdString();
}

// A plug-in's sheet is known by its tab control: the plug-in has its own kit.
void ShootSheet(const Sheet& s, const QString& name, const std::function<void(const Sheet&, int)>& each) {
    QWidget* strip = s.w->findChild<QWidget*>("id12320", Qt::FindDirectChildrenOnly);
    if (!strip || win::GetWinClassName(strip) != QLatin1String("SysTabControl32")) {
        Shoot(s.w, name);
        if (each) each(s, 0);
        s.Key(Qt::Key_Escape);
        return;
    }
    auto* tabs = static_cast<win::WinTabCtrl*>(strip);
    const int count = tabs->GetItemCount();
    std::vector<bool> seen(size_t(count), false);
    for (int i = 0; i < count; ++i) {
        const int at = tabs->GetCurSel();
        if (at >= 0 && !seen[size_t(at)]) {
            seen[size_t(at)] = true;
            Shoot(s.w, QString("%1_page%2").arg(name).arg(at + 1));
            if (each) each(s, at);
        }
        s.Key(Qt::Key_Tab, Qt::ControlModifier);
    }
    // A disabled page is passed over by keys and mouse alike.
    const bool disabling = QString::fromLatin1(typeid(*tabs).name()).contains("TabCtrl") &&
                           QString::fromLatin1(typeid(*tabs).name()).contains("CT");
    for (size_t i = 0; i < seen.size(); ++i) {
        if (!disabling || static_cast<CTDisabledTabs*>(tabs)->IsPageEnabled(int(i))) {
            EXPECT_TRUE(seen[i]) << name.toStdString() << ": page " << i + 1 << " not reached by Ctrl+Tab";
        }
    }
    if (count > 1) {
        const int before = tabs->GetCurSel();
        s.Key(Qt::Key_PageDown, Qt::ControlModifier);
        EXPECT_NE(tabs->GetCurSel(), before) << name.toStdString() << ": Ctrl+PgDn";
        s.Key(Qt::Key_PageUp, Qt::ControlModifier);
        EXPECT_EQ(tabs->GetCurSel(), before) << name.toStdString() << ": Ctrl+PgUp";
    }
    s.Key(Qt::Key_Escape);
}

int Open(const std::function<int()>& call, const std::function<void(const Sheet&)>& script) {
    int result = 0;
    OpenFrom([&] { result = call(); }, "window", script);
    return result;
}

bool OpenFrom(const std::function<void()>& action, const QString& name,
              const std::function<void(const Sheet&)>& script) {
    QWidget* under = QApplication::activeModalWidget();
    bool came = false, returned = false;
    // Looks again until the window is up (it may come after queued calls) or the action is over.
    std::function<void()> look = [&] {
        QWidget* w = QApplication::activeModalWidget();
        if (!w || w == under || qobject_cast<QMessageBox*>(w)) {
            if (!returned) QTimer::singleShot(10, look);
            return;
        }
        came = true;
        w->activateWindow();
        QApplication::setActiveWindow(w);
        sheet_robot::Flush();
        const Sheet s{w};
        if (script) script(s);
        else {
            Shoot(w, name);
            s.Key(Qt::Key_Escape);
        }
        // Windows the script opened and left, then the window itself.
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top != w && top->isVisible() && top->parentWidget() && top->parentWidget()->window() == w) {
                ADD_FAILURE() << name.toStdString() << ": " << top->objectName().toStdString() << " stayed open";
                top->close();
            }
        if (QApplication::activeModalWidget() == w) {
            ADD_FAILURE() << name.toStdString() << ": stayed open";
            if (auto* d = qobject_cast<QDialog*>(w)) d->reject();
            else w->close();
        }
    };
    QTimer::singleShot(0, look);
    action();
    // A window the action opened without a loop of its own.
    for (int i = 0; i < 50 && !came; ++i) QTest::qWait(10);
    returned = true;
    sheet_robot::Flush();
    EXPECT_TRUE(came) << name.toStdString() << ": no window came";
    return came;
}

QStringList& Boxes() {
    static QStringList texts;
    return texts;
}

const QStringList& BoxTexts() { return Boxes(); }

void ConfirmBoxes() {
    static QTimer* timer = nullptr;
    if (timer) return;
    timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [] {
        static int count = 0;
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || box->property("galleryShot").toBool()) return;
        box->setProperty("galleryShot", true);
        Boxes() << box->text();
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        const QString name = QString("box%1_%2").arg(++count, 2, 10, QChar('0')).arg(test ? test->name() : "");
        // Qt places its own boxes.
        Shoot(box, name, {.ours = false});
        // The install tree has every bitmap its projects name and its localisation library.
        if (box->text().startsWith("Konnte Bitmap") || box->text().startsWith("Can't find the resource-DLL"))
            ADD_FAILURE() << name.toStdString() << ": " << box->text().toStdString();
        QTimer::singleShot(0, box, [box] { box->done(box->defaultButton() ? QMessageBox::Ok : QMessageBox::Cancel); });
    });
    timer->start(50);
}

} // namespace gallery
