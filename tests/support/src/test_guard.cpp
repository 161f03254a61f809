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
// XDG folders in a fresh temporary folder) with their temporary folder in it
// (TMPDIR), which the keeper removes at the end: a test leaves nothing in the
// home of the person who runs it, nor in the temporary folder. The tests bind
// sockets below that folder, whose paths have room for 107 bytes: a TMPDIR
// too long to leave them room gets the home in /tmp, and the keeper says so.
//
// A keeper killed with its process group (a test run stopped from outside)
// cannot do that: a sentinel started before it, in a session of its own and
// no child of the keeper's, waits for the keeper's end and then ends every
// process that carries the keeper's mark (TANDRIX_TEST_GUARD) in its
// environment and removes the home. After a keeper's own end it finds nothing.
//
// TANDRIX_TEST_GUARD set (the copy, and every program started below it) or a
// debugger attached: the tests run in the program itself.
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <spawn.h>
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

extern char** environ;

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

// The longest temporary folder the tests get: what the tests make below it
// (a runtime folder and its server's socket, a test's folder and a socket in
// it) keeps its paths within a socket's 107 bytes.
constexpr size_t kTestTmpMax = 40;
constexpr const char* kHomeName = "/tandrix-home-XXXXXX";
constexpr const char* kTmpName = "/tmp";

bool MakeHome(const char* base) {
    const int n = std::snprintf(g_home, sizeof g_home, "%s%s", base, kHomeName);
    if (n > 0 && size_t(n) < sizeof g_home && mkdtemp(g_home)) return true;
    g_home[0] = 0;
    return false;
}

// A fresh folder for HOME, the XDG folders and TMPDIR of the copy; none when it cannot be made.
void OwnHome() {
    const char* tmp = std::getenv("TMPDIR");
    const char* base = tmp && *tmp ? tmp : "/tmp";
    const size_t testTmp = strlen(base) + strlen(kHomeName) + strlen(kTmpName);
    if (testTmp > kTestTmpMax && std::strcmp(base, "/tmp") != 0 && MakeHome("/tmp")) {
        std::fprintf(stderr,
                     "test guard: the tests' home is %s, not in TMPDIR (%s): the tests' sockets need a temporary "
                     "folder of at most %zu characters, TMPDIR gives them %zu\n",
                     g_home, base, kTestTmpMax, testTmp);
    } else if (!MakeHome(base)) {
        return;
    }
    setenv("HOME", g_home, 1);
    const struct {
        const char* variable;
        const char* folder;
    } own[] = {{"XDG_CONFIG_HOME", ".config"},
               {"XDG_CACHE_HOME", ".cache"},
               {"XDG_DATA_HOME", ".local/share"},
               {"XDG_STATE_HOME", ".local/state"},
               {"TMPDIR", "tmp"}};
    char path[PATH_MAX + 32];
    for (const auto& x : own) {
        std::snprintf(path, sizeof path, "%s/%s", g_home, x.folder);
        setenv(x.variable, path, 1);
    }
    // As the system's: others may pass through to what is theirs (a test that
    // acts as another user) and make their own files in the temporary folder.
    chmod(g_home, 0711);
    std::snprintf(path, sizeof path, "%s/tmp", g_home);
    if (mkdir(path, 0700) == 0) chmod(path, 01777);
}

// The sentinel: its first line from the keeper is the home, the end of the
// keeper's pipe the keeper's end. TERM at once, KILL after 10 s, then the home.
constexpr const char* kSentinel = R"sh(trap '' TERM INT HUP QUIT
IFS= read -r home <&3 || exit 0
while read -r _ <&3; do :; done
declare -A told=()
for ((step = 0; step < 100; step++)); do
  marked=$(grep -lzxF -- "TANDRIX_TEST_GUARD=$1" /proc/[0-9]*/environ 2>/dev/null)
  [ -z "$marked" ] && break
  for file in $marked; do
    pid=${file#/proc/}
    pid=${pid%/environ}
    if [ $step -ge 50 ]; then kill -KILL "$pid"
    elif [ -z "${told[$pid]:-}" ]; then kill -TERM "$pid"; told[$pid]=1
    fi
  done 2>/dev/null
  sleep 0.2
done
[ -n "$home" ] && rm -rf -- "$home"
exit 0)sh";

// The keeper's end of the sentinel's pipe; -1 without a sentinel.
int g_sentinel = -1;

// Before the keeper is a subreaper: `setsid --fork` ends at once, and the
// sentinel it leaves is nobody's child here. It reads the pipe on 3 and
// writes nowhere (nothing of it holds ctest's output open).
void StartSentinel() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    const int readEnd = fcntl(fds[0], F_DUPFD_CLOEXEC, 10); // never 3 itself
    close(fds[0]);
    char keeper[32];
    std::snprintf(keeper, sizeof keeper, "%ld", long(getpid()));
    const char* const argv[] = {"setsid", "--fork", "bash", "-c", kSentinel, "sentinel", keeper, nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, readEnd, 3);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (readEnd >= 0 && posix_spawnp(&pid, argv[0], &fa, nullptr, const_cast<char* const*>(argv), environ) == 0) {
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {}
        g_sentinel = fds[1];
    } else {
        close(fds[1]);
    }
    posix_spawn_file_actions_destroy(&fa);
    if (readEnd >= 0) close(readEnd);
}

// Hands the home to the sentinel (an empty line: none).
void TellSentinel() {
    if (g_sentinel < 0) return;
    const size_t n = strlen(g_home);
    char line[PATH_MAX + 1];
    std::memcpy(line, g_home, n);
    line[n] = '\n';
    (void)!write(g_sentinel, line, n + 1);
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
    TellSentinel();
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
    StartSentinel();
    if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
        if (g_sentinel >= 0) close(g_sentinel);
        return;
    }
    Keep(argv);
}

} // namespace
