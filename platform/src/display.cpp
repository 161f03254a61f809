#include "platform/display.h"

#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>

namespace tdx {

namespace {

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// The platform's name without its options ("xcb:foo=1" -> "xcb").
std::string PlatformName() {
    std::string p = Env("QT_QPA_PLATFORM");
    return p.substr(0, p.find(':'));
}

bool Headless(const std::string& platform) { return platform == "offscreen" || platform == "minimal"; }

// A real X connection through the library Qt's X11 platform uses itself:
// what fails here would make Qt abort.
std::string XProblem() {
    const std::string display = Env("DISPLAY");
    if (display.empty()) return "DISPLAY is not set";
    void* lib = dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!lib) return "the X11 client library libxcb.so.1 cannot be loaded";
    using Connect = void* (*)(const char*, int*);
    using HasError = int (*)(void*);
    using Disconnect = void (*)(void*);
    auto connect = reinterpret_cast<Connect>(dlsym(lib, "xcb_connect"));
    auto hasError = reinterpret_cast<HasError>(dlsym(lib, "xcb_connection_has_error"));
    auto disconnect = reinterpret_cast<Disconnect>(dlsym(lib, "xcb_disconnect"));
    std::string problem;
    if (!connect || !hasError || !disconnect) {
        problem = "the X11 client library libxcb.so.1 is not usable";
    } else {
        void* c = connect(display.c_str(), nullptr);
        if (!c || hasError(c)) problem = "the X display '" + display + "' does not answer";
        if (c) disconnect(c);
    }
    dlclose(lib);
    return problem;
}

std::string WaylandProblem() {
    const std::string name = Env("WAYLAND_DISPLAY");
    if (name.empty()) return "WAYLAND_DISPLAY is not set";
    std::string path = name;
    if (path[0] != '/') {
        const std::string dir = Env("XDG_RUNTIME_DIR");
        if (dir.empty()) return "XDG_RUNTIME_DIR is not set for the Wayland display '" + name + "'";
        path = dir + "/" + name;
    }
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return "the Wayland display '" + name + "' has too long a path";
    std::memcpy(addr.sun_path, path.c_str(), path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return "no socket for the Wayland display";
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok ? std::string() : "the Wayland display '" + name + "' does not answer";
}

} // namespace

std::string GuiPlatformProblem() {
    const std::string platform = PlatformName();
    if (Headless(platform)) return {};
    if (platform == "xcb") return XProblem();
    if (platform.rfind("wayland", 0) == 0) return WaylandProblem();
    if (!platform.empty()) return {}; // a platform of the user's choice: Qt's to judge
    // Qt's own choice: X11, or Wayland in a Wayland session.
    const std::string x = XProblem();
    if (x.empty() || WaylandProblem().empty()) return {};
    if (Env("DISPLAY").empty() && Env("WAYLAND_DISPLAY").empty()) return "DISPLAY is not set";
    return x;
}

std::string NoDisplayReason() {
    const std::string platform = PlatformName();
    if (Headless(platform)) return "QT_QPA_PLATFORM is " + platform;
    return GuiPlatformProblem();
}

bool DisplayAvailable() { return NoDisplayReason().empty(); }

GuiArguments::GuiArguments(int argc, char** argv) : platforms_(GuiPlatformsWithFallback()), values_(argv, argv + argc) {
    // A display that closes Qt's connection before Qt has written to it is an
    // error of that write (Qt then falls back), not the end of the program.
    signal(SIGPIPE, SIG_IGN);
    static char platformOption[] = "-platform";
    values_.push_back(platformOption);
    values_.push_back(platforms_.data());
    values_.push_back(nullptr);
    count_ = int(values_.size()) - 1;
}

std::string GuiPlatformsWithFallback() {
    const std::string named = Env("QT_QPA_PLATFORM");
    if (!named.empty()) return named + ";offscreen";
    if (Env("XDG_SESSION_TYPE") == "wayland" && !Env("WAYLAND_DISPLAY").empty()) return "wayland;xcb;offscreen";
    return "xcb;offscreen";
}

} // namespace tdx
