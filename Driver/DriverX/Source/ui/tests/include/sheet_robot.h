#pragma once
// Drives a CAN driver's parameter sheet as a user would: a program with an
// offscreen QApplication selects a driver's parameters through the client
// library, and a script works the modal sheet with real key and mouse events.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include <classlib/ui/winctrls.h>
#include <classlib/ui/wkit.h>
#include <platform/settings.h>
#include <tellmar/tellmar.h>

namespace sheet_robot {

inline QApplication* App(const char* program) {
    static int argc = 1;
    static std::string name = program;
    static char* argv[] = {name.data(), nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return app;
}

// A fresh install tree for the test program: the driver plug-in `plugin`
// (e.g. "CAN_VQB3.so") in its DRIVER folder, its own settings and runtime folder.
class InstallTree {
public:
    explicit InstallTree(const char* plugin) {
        namespace fs = std::filesystem;
        // Named by the process (in seven digits) and the tree's number in it:
        // a window that shows the path (a file dialog's folder list) is as
        // wide in every run. A folder of that name is left from a process
        // gone that had the same number.
        static int trees = 0;
        char dir[64];
        std::snprintf(dir, sizeof dir, "/tmp/robot-%07ld-%d", long(getpid()), trees++);
        std::error_code ec;
        fs::remove_all(dir, ec);
        if (!fs::create_directory(dir, ec)) return;
        fs::permissions(dir, fs::perms::owner_all, ec);
        root_ = dir;
        fs::create_directories(root_ + "/DRIVER");
        fs::create_directories(root_ + "/run");
        fs::permissions(root_ + "/run", fs::perms::owner_all);
        fs::copy_file(std::string(TANDRIX_TEST_STAGE_DIR "/DRIVER/") + plugin, root_ + "/DRIVER/" + plugin);
        setenv("TANDRIX_REGISTRY_DIR", root_.c_str(), 1);
        setenv("TANDRIX_RUNTIME_DIR", (root_ + "/run").c_str(), 1);
        tdx::SettingsStore::ResetInstance();
        auto& store = tdx::SettingsStore::Instance();
        store.Write(tdx::Hive::CurrentUser, "Software\\tandrix", tdx::RegValue::String("Path", root_));
        store.Write(tdx::Hive::CurrentUser, "Software\\tandrix\\Tellmar", tdx::RegValue::Binary("Language", {0}));
    }
    ~InstallTree() {
        std::error_code ec;
        if (!root_.empty()) std::filesystem::remove_all(root_, ec);
        unsetenv("TANDRIX_REGISTRY_DIR");
        unsetenv("TANDRIX_RUNTIME_DIR");
        tdx::SettingsStore::ResetInstance();
    }
    // Another plug-in of the staged tree, e.g. ("DEVICE", "CAN_KRAX.so").
    void Add(const char* folder, const char* plugin) const {
        namespace fs = std::filesystem;
        fs::create_directories(root_ + "/" + folder);
        fs::copy_file(std::string(TANDRIX_TEST_STAGE_DIR "/") + folder + "/" + plugin,
                      root_ + "/" + folder + "/" + plugin, fs::copy_options::overwrite_existing);
    }
    InstallTree(const InstallTree&) = delete;
    InstallTree& operator=(const InstallTree&) = delete;
    const std::string& Root() const { return root_; }

private:
    std::string root_;
};

inline void Flush() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

// The running sheet, seen through Qt: controls by id, pages by a label of theirs.
struct Sheet {
    QWidget* w;
    QWidget* Item(int id, int pageLabel = 0) const {
        QWidget* root = w;
        if (pageLabel) root = root->findChild<QWidget*>(QString("id%1").arg(pageLabel))->parentWidget();
        for (QWidget* c : root->findChildren<QWidget*>(QString("id%1").arg(id)))
            if (!pageLabel || c->parentWidget() == root) return c;
        return nullptr;
    }
    QComboBox* Combo(int id) const { return qobject_cast<QComboBox*>(Item(id)); }
    QLineEdit* Edit(int id, int pageLabel = 0) const { return qobject_cast<QLineEdit*>(Item(id, pageLabel)); }
    QWidget* Focus() const { return QApplication::focusWidget() ? QApplication::focusWidget() : w; }
    void Key(Qt::Key key, Qt::KeyboardModifiers mods = {}) const {
        QTest::keyClick(Focus(), key, mods);
        Flush();
    }
    void Click(QWidget* c) const {
        QTest::mouseClick(c, Qt::LeftButton, {}, QPoint(4, c->height() / 2));
        Flush();
    }
    void ClickTab(int index) const {
        auto* tabs = static_cast<win::WinTabCtrl*>(Item(1061));
        QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->GetItemRect(index).center());
        Flush();
    }
    void Type(QLineEdit* e, const QString& text) const {
        e->setFocus();
        e->selectAll();
        QTest::keyClick(e, Qt::Key_Delete);
        for (QChar c : text) QTest::keyClick(e, c.toLatin1());
        Flush();
    }
    void PickCombo(int id, const QString& text) const {
        QComboBox* box = Combo(id);
        box->setFocus();
        while (box->currentText() != text && box->currentIndex() < box->count() - 1) QTest::keyClick(box, Qt::Key_Down);
        while (box->currentText() != text && box->currentIndex() > 0) QTest::keyClick(box, Qt::Key_Up);
        Flush();
    }
    // A PNG of the sheet under <build>/screenshots/<folder>.
    void Shot(const char* folder, const char* name) const {
        const QString dir = QString(TANDRIX_TEST_BIN_DIR) + "/../screenshots/" + folder;
        QDir().mkpath(dir);
        w->grab().save(dir + "/" + name);
    }
};

using Script = std::function<void(const Sheet&)>;

inline const Script kEnter = [](const Sheet& s) { s.Key(Qt::Key_Return); };

// Calls `call`, which runs a modal sheet; the script drives the sheet. A
// sheet the script left open is cancelled and counts as a failure.
template <class Call>
auto Drive(Call call, const Script& script) {
    bool ran = false;
    QTimer::singleShot(0, [&] {
        QWidget* w = QApplication::activeModalWidget();
        if (!w) return;
        w->activateWindow();
        QApplication::setActiveWindow(w);
        Flush();
        ran = true;
        script(Sheet{w});
        if (QApplication::activeModalWidget() == w) {
            ADD_FAILURE() << "the sheet stayed open";
            QTest::keyClick(w, Qt::Key_Escape);
        }
    });
    auto result = call();
    EXPECT_TRUE(ran) << "no modal sheet";
    return result;
}

struct Result {
    int32_t answer;
    std::string slot, parameter;
};

// The selection of `driver`'s parameters through the client library.
inline Result Select(const char* driver, const char* slot, const char* parameter, const Script& script,
                     int32_t parameterSize = 50) {
    char s[20];
    char p[64];
    snprintf(s, sizeof(s), "%s", slot);
    snprintf(p, sizeof(p), "%s", parameter);
    Result r;
    r.answer =
        Drive([&] { return Tellmar_SelectDriverParameter(nullptr, 0, driver, s, 20, p, parameterSize); }, script);
    r.slot = s;
    r.parameter = p;
    return r;
}

} // namespace sheet_robot
