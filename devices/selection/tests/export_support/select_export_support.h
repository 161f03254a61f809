#pragma once
// What the tests of a device library's selection exports share: the plug-in
// loaded from the staged tree with dlopen, as an outside program loads it; its
// modal dialogs driven from timers; its message boxes answered.
#include <tellmar/device_api.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/wait.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace seltest {

// The test program's application object, made at first use and kept.
inline QApplication* ExportTestApp() {
    static int argc = 1;
    static char name[] = "select_export_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return app;
}

// The staged device library `name` (without ".so").
inline std::string StagedPluginPath(const std::string& name) {
    return std::string(TANDRIX_TEST_STAGE_DIR) + "/DEVICE/" + name + ".so";
}

// The staged device library `name`, loaded while the object lives.
class StagedPlugin {
public:
    explicit StagedPlugin(const std::string& name)
        : path_(StagedPluginPath(name)), lib_(::dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL)) {}
    ~StagedPlugin() {
        if (lib_) ::dlclose(lib_);
    }
    StagedPlugin(const StagedPlugin&) = delete;
    StagedPlugin& operator=(const StagedPlugin&) = delete;

    const std::string& Path() const { return path_; }
    void* Handle() const { return lib_; }
    bool Loaded() const { return lib_ != nullptr; }
    template <typename F>
    F Bind(const char* symbol) const {
        return lib_ ? reinterpret_cast<F>(::dlsym(lib_, symbol)) : nullptr;
    }
    PFN_Device_WindowSelectDataPoint Single() const {
        return Bind<PFN_Device_WindowSelectDataPoint>("Device_WindowSelectDataPoint");
    }
    PFN_Device_WindowMultiSelectDataPoint Multi() const {
        return Bind<PFN_Device_WindowMultiSelectDataPoint>("Device_WindowMultiSelectDataPoint");
    }
    PFN_Device_SelectDevice Device() const { return Bind<PFN_Device_SelectDevice>("Device_SelectDevice"); }

private:
    std::string path_;
    void* lib_;
};

// The visible control of a dialog by its id (the object name "id<number>").
template <typename T = QWidget>
T* Control(QWidget* dialog, int id) {
    for (QWidget* w : dialog->findChildren<QWidget*>(QStringLiteral("id%1").arg(id)))
        if (w->isVisibleTo(dialog))
            if (auto* t = qobject_cast<T*>(w)) return t;
    return nullptr;
}

// Runs `drive` on the modal dialog once the export's loop is up and the boxes
// its pages showed while opening are answered.
inline void WhenDialogOpens(const std::function<void(QDialog*)>& drive) {
    QTimer::singleShot(0, [drive] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (qobject_cast<QMessageBox*>(dialog)) {
            QTimer::singleShot(5, [drive] { WhenDialogOpens(drive); });
            return;
        }
        ASSERT_NE(dialog, nullptr);
        drive(dialog);
    });
}

// Answers every message box of the plug-in while it lives and keeps their texts.
class BoxAnswerer {
public:
    BoxAnswerer() {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) return;
            texts.push_back(box->text().toStdString());
            QAbstractButton* button = box->defaultButton() ? box->defaultButton() : box->buttons().value(0);
            if (button) button->click();
        });
        timer_.start(5);
    }
    std::vector<std::string> texts;

private:
    QTimer timer_;
};

// A host program (no application object) run on the plug-in at `plugin` with
// no display and no platform: what it printed, and its exit code (-1 when it
// did not end normally).
struct HostRun {
    int exit = -1;
    std::string out;
};
inline HostRun RunHostWithoutPlatform(const std::string& host, const std::string& plugin) {
    const std::string command =
        "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM '" + host + "' '" + plugin + "' 2>/dev/null";
    HostRun r;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return r;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) r.out += buffer;
    const int status = ::pclose(pipe);
    if (WIFEXITED(status)) r.exit = WEXITSTATUS(status);
    return r;
}

} // namespace seltest
