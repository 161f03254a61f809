// The library's UI entry in host processes of every kind: each case runs the
// host program in a process of its own, with the environment of the case.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/wait.h>

namespace {

struct HostRun {
    int status = -1;
    std::string out;
};

HostRun Host(const std::string& env, const char* mode) {
    const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM " + env + " '" + WREX_UI_HOST +
                                "' " + mode + " 2>/dev/null";
    HostRun r;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return r;
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe)) r.out += buffer;
    const int status = pclose(pipe);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

} // namespace

TEST(LibraryUiEntry, EveryKindOfHost) {
    struct Case {
        const char* name;
        const char* env;
        const char* mode;
        const char* out; // the host's whole report
    } cases[] = {
        // No platform: Qt would end the process; nothing is shown and the host lives on.
        {"no platform", "", "own", "first=cancelled\nsecond=cancelled\nafter=0\nalive=1\n"},
        // A platform and no application object: one is made for each call and is gone after it;
        // the dialog runs in the library's module state.
        {"own application", "QT_QPA_PLATFORM=offscreen", "own",
         "app=1\ncaption=Wrex_QZ1\nfirst=7\napp=1\ncaption=Wrex_QZ1\nsecond=7\nafter=0\nalive=1\n"},
        // Another thread never shows a window.
        {"second thread", "QT_QPA_PLATFORM=offscreen", "thread", "result=cancelled\nafter=0\nalive=1\n"},
        // A host that installed no box handler gets Qt boxes for the call, and its headless service back.
        {"message box", "QT_QPA_PLATFORM=offscreen", "box", "qtbox=1\nresult=7\nhandler=0\nafter=0\nalive=1\n"},
        // An application object without widgets.
        {"core application", "QT_QPA_PLATFORM=offscreen", "core", "result=cancelled\nafter=0\nalive=1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HostRun r = Host(c.env, c.mode);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, c.out);
    }
}
