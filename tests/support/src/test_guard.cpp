// Linked into every test program: nothing a test starts outlives the test
// program, however it ends (a failed assertion, an abort on a sanitizer's
// report, a signal), so no leftover server keeps ctest's output open.
//
// Before main, the program as it was started becomes the keeper of a copy of
// itself that runs the tests. The keeper is the subreaper of everything the
// copy starts: once the copy has ended, whatever it left running (also a
// server detached in a session of its own) is the keeper's child. The keeper
// ends those (SIGTERM, after a grace SIGKILL), reaps them, and then ends the
// way the copy ended. Signals sent to the keeper go on to the copy; the copy
// dies with the keeper.
//
// The copy and everything it starts get a home of their own (HOME and the
// XDG folders in a fresh temporary folder), which the keeper removes at the
// end: a test leaves nothing in the home of the person who runs it.
//
// TANDRIX_TEST_GUARD set (the copy, and every program started below it) or a
// debugger attached: the tests run in the program itself.
#include <dirent.h>
#include <ftw.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

constexpr const char* kGuardVariable = "TANDRIX_TEST_GUARD";
constexpr int kGraceMs = 10000; // SIGTERM to SIGKILL
constexpr int kStepMs = 10;
constexpr int kMaxChildren = 1024;

volatile sig_atomic_t g_copy = 0;

void Forward(int signal) {
    if (g_copy > 0) kill(pid_t(g_copy), signal);
}

bool Traced() {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return false;
    char line[256];
    long tracer = 0;
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "TracerPid: %ld", &tracer) == 1) break;
    std::fclose(f);
    return tracer != 0;
}

void Pause(int ms) {
    timespec t{ms / 1000, long(ms % 1000) * 1000000L};
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {}
}

// The keeper's children as /proc lists them (the field after the command's
// closing parenthesis and the state is the parent).
int Children(pid_t self, pid_t* out, int capacity) {
    DIR* proc = opendir("/proc");
    if (!proc) return 0;
    int n = 0;
    while (dirent* e = readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (pid <= 0 || *end != 0 || n == capacity) continue;
        char path[64], stat[512];
        std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
        FILE* f = std::fopen(path, "r");
        if (!f) continue;
        const size_t got = std::fread(stat, 1, sizeof stat - 1, f);
        std::fclose(f);
        stat[got] = 0;
        const char* close = std::strrchr(stat, ')');
        char state = 0;
        long parent = 0;
        if (close && std::sscanf(close + 1, " %c %ld", &state, &parent) == 2 && parent == self) out[n++] = pid_t(pid);
    }
    closedir(proc);
    return n;
}

// Reaps what has ended; false once the keeper has no child left.
bool Reap() {
    for (;;) {
        const pid_t pid = waitpid(-1, nullptr, WNOHANG);
        if (pid > 0) continue;
        return !(pid < 0 && errno == ECHILD);
    }
}

// Ends every process the copy left behind, and what those started.
void EndLeftovers() {
    const pid_t self = getpid();
    pid_t told[kMaxChildren];
    int toldCount = 0;
    pid_t now[kMaxChildren];
    // Past twice the grace a child /proc does not show is given up.
    for (int waited = 0; Reap() && waited < 2 * kGraceMs; waited += kStepMs) {
        const int n = Children(self, now, kMaxChildren);
        for (int i = 0; i < n; ++i) {
            bool known = false;
            for (int k = 0; k < toldCount && !known; ++k) known = told[k] == now[i];
            if (known && waited < kGraceMs) continue;
            kill(now[i], waited < kGraceMs ? SIGTERM : SIGKILL);
            if (!known && toldCount < kMaxChildren) told[toldCount++] = now[i];
        }
        Pause(kStepMs);
    }
}

// Ends the keeper as the copy ended.
[[noreturn]] void EndLike(int status) {
    if (WIFEXITED(status)) _exit(WEXITSTATUS(status));
    const int signal = WIFSIGNALED(status) ? WTERMSIG(status) : SIGABRT;
    const rlimit noCore{0, 0}; // the copy's core, if any, is the one that counts
    setrlimit(RLIMIT_CORE, &noCore);
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    sigaction(signal, &plain, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(signal);
    _exit(128 + signal);
}

constexpr int kForwarded[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};

char g_home[PATH_MAX] = "";

// A fresh folder for HOME and the XDG folders of the copy; none when it cannot be made.
void OwnHome() {
    const char* tmp = std::getenv("TMPDIR");
    const int n = std::snprintf(g_home, sizeof g_home, "%s/tandrix-home-XXXXXX", tmp && *tmp ? tmp : "/tmp");
    if (n <= 0 || size_t(n) >= sizeof g_home || !mkdtemp(g_home)) {
        g_home[0] = 0;
        return;
    }
    setenv("HOME", g_home, 1);
    const struct {
        const char* variable;
        const char* folder;
    } xdg[] = {{"XDG_CONFIG_HOME", ".config"},
               {"XDG_CACHE_HOME", ".cache"},
               {"XDG_DATA_HOME", ".local/share"},
               {"XDG_STATE_HOME", ".local/state"}};
    char path[PATH_MAX + 32];
    for (const auto& x : xdg) {
        std::snprintf(path, sizeof path, "%s/%s", g_home, x.folder);
        setenv(x.variable, path, 1);
    }
}

int RemoveOne(const char* path, const struct stat*, int, FTW*) {
    remove(path);
    return 0;
}

void RemoveHome() {
    if (g_home[0]) nftw(g_home, RemoveOne, 16, FTW_DEPTH | FTW_PHYS);
}

// Runs the copy and never returns, unless the copy cannot be started: then
// the program runs the tests itself.
void Keep(char** argv) {
    char keeper[32];
    std::snprintf(keeper, sizeof keeper, "%ld", long(getpid()));
    setenv(kGuardVariable, keeper, 1);
    struct sigaction forward {};
    forward.sa_handler = Forward;
    sigemptyset(&forward.sa_mask);
    for (int s : kForwarded) sigaction(s, &forward, nullptr);
    const pid_t self = getpid();
    OwnHome();
    const pid_t copy = fork();
    if (copy < 0) {
        struct sigaction plain {};
        plain.sa_handler = SIG_DFL;
        for (int s : kForwarded) sigaction(s, &plain, nullptr);
        unsetenv(kGuardVariable);
        prctl(PR_SET_CHILD_SUBREAPER, 0);
        return;
    }
    if (copy == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != self) _exit(127);
        execv("/proc/self/exe", argv);
        std::fprintf(stderr, "test guard: cannot run the tests: %s\n", std::strerror(errno));
        _exit(127);
    }
    g_copy = copy;
    int status = 0;
    for (;;) {
        const pid_t pid = waitpid(-1, &status, 0);
        if (pid == copy) break;
        if (pid < 0 && errno != EINTR) {
            status = W_EXITCODE(127, 0);
            break;
        }
    }
    g_copy = 0;
    EndLeftovers();
    RemoveHome();
    EndLike(status);
}

// glibc passes the program's arguments to the functions it runs before main.
__attribute__((constructor(101))) void Guard(int, char** argv, char**) {
    if (std::getenv(kGuardVariable) || !argv || Traced()) return;
    if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) return;
    Keep(argv);
}

} // namespace
