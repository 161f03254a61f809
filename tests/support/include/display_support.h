#pragma once
// A real X display of the test's own (Xvfb) for programs that show windows,
// and the switches that let the test's Qt input-device plug-in work them.
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"

namespace tellmar::testing {

inline constexpr const char* kXvfb = "/usr/bin/Xvfb";

// An X display that answers one connection and then is gone: the display
// check before Qt's start takes the first, Qt's own connection finds none.
class VanishingDisplay {
public:
    VanishingDisplay() {
        mkdir("/tmp/.X11-unix", 01777);
        for (int n = 700; n < 800 && fd_ < 0; ++n) {
            const std::string path = "/tmp/.X11-unix/X" + std::to_string(n);
            if (fs::exists(path)) continue;
            const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
            if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && listen(fd, 4) == 0) {
                fd_ = fd;
                path_ = path;
                name_ = ":" + std::to_string(n);
            } else {
                close(fd);
            }
        }
        if (fd_ >= 0) thread_ = std::thread([this] { Serve(); });
    }
    ~VanishingDisplay() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) close(fd_);
        if (!path_.empty()) unlink(path_.c_str());
    }
    const std::string& Name() const { return name_; }
    int Connections() const { return connections_; }

private:
    void Serve() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            const int c = accept(fd_, nullptr, nullptr);
            if (c < 0) continue;
            if (connections_++ == 0) Welcome(c);
            close(c);
        }
    }
    // The setup request, answered with a successful setup of no screens.
    static void Welcome(int c) {
        pollfd p{c, POLLIN, 0};
        char request[1024];
        if (poll(&p, 1, 5000) <= 0 || read(c, request, sizeof request) < 12) return;
        uint8_t reply[40] = {1, 0, 11, 0, 0, 0, 8, 0};
        reply[8 + 8] = 0xFF; // resource id mask
        reply[8 + 9] = 0xFF;
        reply[8 + 18] = 0xFF; // maximum request length
        reply[8 + 19] = 0xFF;
        reply[8 + 26] = 32; // scanline unit and pad
        reply[8 + 27] = 32;
        reply[8 + 28] = 8; // keycodes
        reply[8 + 29] = 255;
        if (write(c, reply, sizeof reply) != ssize_t(sizeof reply)) return;
        poll(&p, 1, 5000); // until the checker lets it go
    }

    int fd_ = -1;
    std::string path_, name_;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::thread thread_;
};

// Whether the X server of display `number` answers a client's setup request
// on its socket with success.
inline bool XServerAnswers(int number) {
    const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    bool answers = false;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        const uint8_t setup[12] = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0}; // protocol 11.0, no authorisation
        uint8_t status = 0;
        pollfd p{fd, POLLIN, 0};
        answers = write(fd, setup, sizeof setup) == ssize_t(sizeof setup) && poll(&p, 1, 2000) > 0 &&
                  read(fd, &status, 1) == 1 && status == 1;
    }
    close(fd);
    return answers;
}

// The process that holds display `number`, as its X server's lock file names it; 0 when none does.
inline pid_t DisplayHolder(int number) {
    std::istringstream lock(ReadFile("/tmp/.X" + std::to_string(number) + "-lock"));
    long pid = 0;
    return lock >> pid ? pid_t(pid) : 0;
}

// An X server of the test's own (Xvfb) on a display number nobody else holds.
// It answers a client before the constructor returns, it is not reset when its
// last client goes (during a reset the next client's connection is refused),
// and it ends with the test however the test ends (see ExitWatch), so a program
// that aborts leaves no server behind.
class VirtualDisplay {
public:
    // Starts Xvfb, its output in `dir`. Name() stays empty when Xvfb is not
    // installed; a server that is installed but does not come up is a failure.
    explicit VirtualDisplay(const fs::path& dir, const std::string& screen = "1280x1024x24") {
        if (access(kXvfb, X_OK) != 0) return;
        // Numbers apart from a desktop's (0 and up) and from VanishingDisplay's (700 and up).
        const int first = 100 + int(getpid() % 500);
        for (int attempt = 0; attempt < 20 && name_.empty(); ++attempt) {
            const int number = 100 + (first - 100 + attempt * 7) % 500;
            if (fs::exists("/tmp/.X" + std::to_string(number) + "-lock") ||
                fs::exists("/tmp/.X11-unix/X" + std::to_string(number)))
                continue;
            auto server =
                std::make_unique<ChildProcess>(std::vector<std::string>{kXvfb, ":" + std::to_string(number), "-noreset",
                                                                        "-nolisten", "tcp", "-screen", "0", screen},
                                               fs::path(), dir / "xvfb.err");
            server->EndAtExit();
            // Another server that took the number first makes this one exit; the
            // one that answers must be this one (another program's may, for a moment).
            bool answers = false;
            WaitFor([&] { return !server->Running() || (answers = XServerAnswers(number)); }, std::chrono::seconds(60));
            if (answers && server->Running() && DisplayHolder(number) == server->Pid()) {
                server_ = std::move(server);
                name_ = ":" + std::to_string(number);
            }
        }
        if (name_.empty()) ADD_FAILURE() << kXvfb << " did not come up: " << ReadFile(dir / "xvfb.err");
    }
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;
    // ":<n>", empty when no display could be started.
    const std::string& Name() const { return name_; }
    // Ends the X server, as a display that goes under its programs.
    void Stop() { server_.reset(); }

private:
    std::unique_ptr<ChildProcess> server_;
    std::string name_;
};

inline constexpr const char* kWindowManager = "/usr/bin/matchbox-window-manager";

// The window manager the README names (matchbox) on `display`, its output in
// `dir`; null, with `missing` saying why, when it is not installed.
inline std::unique_ptr<ChildProcess> StartWindowManager(const std::string& display, const fs::path& dir,
                                                        std::string* missing = nullptr) {
    if (access(kWindowManager, X_OK) != 0) {
        if (missing) *missing = std::string(kWindowManager) + " is missing (scripts/setup installs it)";
        return nullptr;
    }
    return std::make_unique<ChildProcess>(
        std::vector<std::string>{kWindowManager, "-display", display, "-use_titlebar", "yes"}, dir / "wm.out",
        dir / "wm.err");
}

// The test program's own display: Xvfb (with `screen`) in a folder of its own
// under the temporary folder, and with `withManager` the window manager on
// it, started before the application object, which then talks to them
// (DISPLAY and the xcb platform set); they end with the test program. An
// empty `name` says that the display is missing, `missing` why.
struct ProgramDisplay {
    fs::path dir;
    std::unique_ptr<VirtualDisplay> server;
    std::unique_ptr<ChildProcess> manager;
    std::string name, missing;
    ProgramDisplay(const std::string& prefix, bool withManager, const std::string& screen = "1280x1024x24")
        : dir(fs::temp_directory_path() / (prefix + "-" + std::to_string(::getpid()))) {
        fs::create_directories(dir);
        ExitWatch::Instance().RemoveAtExit(dir);
        server = std::make_unique<VirtualDisplay>(dir, screen);
        if (server->Name().empty()) {
            missing = std::string(kXvfb) + " is missing";
            return;
        }
        if (withManager) {
            manager = StartWindowManager(server->Name(), dir, &missing);
            if (!manager) return;
            manager->EndAtExit();
        }
        name = server->Name();
        ::setenv("DISPLAY", name.c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    }
    ~ProgramDisplay() {
        manager.reset();
        server.reset();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

// A system tray on `display` (the test's tray_host program): tray icons of
// programs on that display are docked in it, and `Docked()` lists them.
class SystemTray {
public:
    SystemTray(const std::string& host, const std::string& display, const fs::path& dir) : out_(dir / "tray.out") {
        const char* kept = std::getenv("DISPLAY");
        const std::string before = kept ? kept : "";
        setenv("DISPLAY", display.c_str(), 1);
        host_ = std::make_unique<ChildProcess>(std::vector<std::string>{host}, out_, dir / "tray.err");
        if (kept) setenv("DISPLAY", before.c_str(), 1);
        else unsetenv("DISPLAY");
        ready_ = WaitFor([&] { return ReadFile(out_).find("ready\n") != std::string::npos || !host_->Running(); },
                         std::chrono::seconds(60)) &&
                 host_->Running();
    }
    SystemTray(const SystemTray&) = delete;
    SystemTray& operator=(const SystemTray&) = delete;
    // True once the tray owns the display's tray selection.
    bool Ready() const { return ready_; }
    // "docked <window> <x> <y>" for each icon taken in.
    std::string Docked() const { return ReadFile(out_); }
    std::string Err() const { return host_ ? host_->Err() : std::string(); }

private:
    fs::path out_;
    std::unique_ptr<ChildProcess> host_;
    bool ready_ = false;
};

// Programs started from now on show their windows on `display` and load the
// test's Qt input-device plug-in with `script` (see examples/tests/select_robot.cpp);
// the switches are taken back when the object goes.
class RobotOnDisplay {
public:
    RobotOnDisplay(const std::string& display, const std::string& pluginPath, const fs::path& script) {
        Keep("DISPLAY");
        Keep("QT_QPA_PLATFORM");
        Keep("QT_PLUGIN_PATH");
        Keep("QT_QPA_GENERIC_PLUGINS");
        Keep("ASAN_OPTIONS");
        Keep("DBUS_SESSION_BUS_ADDRESS");
        setenv("DISPLAY", display.c_str(), 1);
        // Tray icons go to the display's system tray, not to a desktop's bus.
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        unsetenv("QT_QPA_PLATFORM");
        setenv("QT_PLUGIN_PATH", pluginPath.c_str(), 1);
        setenv("QT_QPA_GENERIC_PLUGINS", ("selectrobot:" + script.string()).c_str(), 1);
        const char* asan = std::getenv("ASAN_OPTIONS");
        setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":intercept_tls_get_addr=0").c_str(), 1);
    }
    ~RobotOnDisplay() {
        for (const auto& [name, value] : kept_) {
            if (value.second) setenv(name.c_str(), value.first.c_str(), 1);
            else unsetenv(name.c_str());
        }
    }
    RobotOnDisplay(const RobotOnDisplay&) = delete;
    RobotOnDisplay& operator=(const RobotOnDisplay&) = delete;

private:
    void Keep(const char* name) {
        const char* v = std::getenv(name);
        kept_.push_back({name, {v ? v : "", v != nullptr}});
    }
    std::vector<std::pair<std::string, std::pair<std::string, bool>>> kept_;
};

} // namespace tellmar::testing
