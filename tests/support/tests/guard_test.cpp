// A test program that ends, however it ends, takes what it started with it:
// its status is its own, no process it left is alive, nothing holds its
// output open once it has ended, and the home and temporary folder it wrote
// to are gone; so also when it is killed with its whole process group, its
// keeper too, as a test run stopped from outside is.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "test_support.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// The environment of a program started by hand, not from a guarded test.
std::vector<std::string> Unguarded() {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind("TANDRIX_TEST_GUARD=", 0) != 0) env.emplace_back(*e);
    return env;
}

// Running: an ended process that nobody has reaped yet (a zombie) is not.
bool Alive(pid_t pid) {
    if (pid <= 0 || (kill(pid, 0) != 0 && errno == ESRCH)) return false;
    std::string stat;
    std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/stat"), stat);
    const size_t close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] != 'Z';
}

// Polls `done` for at most 30 s.
template <typename F>
bool Soon(F done) {
    for (int i = 0; i < 3000 && !done(); ++i) usleep(10000);
    return done();
}

TEST(TestGuard, WhatATestProgramLeftEndsWithItHoweverItEnds) {
    char tmpl[] = "/tmp/tandrix-guard-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const fs::path dir = tmpl;
    struct Case {
        const char* how;
        bool signalled;
        int code;           // the signal or the exit code
        bool group = false; // in a process group of its own, killed with it
    } cases[] = {{"abort", true, SIGABRT}, {"exit", false, 3}, {"kill", true, SIGKILL}, {"wait", true, SIGKILL, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        const fs::path pids = dir / c.how;
        int out[2];
        ASSERT_EQ(pipe(out), 0);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_addclose(&fa, out[0]);
        posix_spawn_file_actions_addclose(&fa, out[1]);
        std::vector<std::string> args = {TANDRIX_TEST_BIN_DIR "/test_guard_probe", c.how, pids.string()};
        std::vector<char*> argv, envp;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> env = Unguarded();
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        if (c.group) {
            posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
            posix_spawnattr_setpgroup(&attr, 0);
        }
        pid_t probe = -1;
        ASSERT_EQ(posix_spawn(&probe, argv[0], &fa, &attr, argv.data(), envp.data()), 0);
        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&fa);
        close(out[1]);
        if (c.group) {
            EXPECT_TRUE(Soon([&] { return fs::exists(pids); }));
            kill(-probe, SIGKILL);
        }
        int status = 0;
        ASSERT_EQ(waitpid(probe, &status, 0), probe);
        EXPECT_EQ(WIFSIGNALED(status), c.signalled);
        EXPECT_EQ(c.signalled ? WTERMSIG(status) : WEXITSTATUS(status), c.code);

        long child = 0, server = 0;
        std::string home, settings, scratch;
        std::ifstream(pids) >> child >> server >> home >> settings >> scratch;
        ASSERT_GT(child, 0);
        ASSERT_GT(server, 0);
        // Its home and temporary folder were its own, and went with it.
        const char* person = std::getenv("HOME");
        EXPECT_NE(home, person ? person : "");
        EXPECT_EQ(settings.rfind(home + "/", 0), 0u) << settings;
        EXPECT_EQ(scratch.rfind(home + "/", 0), 0u) << scratch;
        EXPECT_TRUE(Soon([&] { return !fs::exists(home); })) << home;
        EXPECT_FALSE(Alive(pid_t(child)));
        EXPECT_TRUE(Soon([&] { return !Alive(pid_t(server)); })) << "the detached one too";
        // Nobody writes to the program's output any more: a reader sees its end.
        pollfd p{out[0], POLLIN, 0};
        char byte;
        EXPECT_TRUE(poll(&p, 1, 30000) == 1 && read(out[0], &byte, 1) == 0);
        close(out[0]);
        for (long pid : {child, server})
            if (Alive(pid_t(pid))) kill(pid_t(pid), SIGKILL);
    }
    fs::remove_all(dir);
}

// The tests' sockets need room below their temporary folder: with a TMPDIR
// of up to 16 characters the home is made there; with a longer one (80
// characters here) it is made in /tmp, and the keeper says so on its
// standard error. Either way the home goes with the program.
TEST(TestGuard, ALongTemporaryFolderPutsTheHomeWhereSocketsFit) {
    char tmpl[] = "/tmp/tandrix-guard-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const fs::path dir = tmpl;
    const std::string shortTmp = "/tmp/tdx" + std::string(tmpl).substr(19) + "-s"; // 16 characters
    const fs::path longTmp = dir / std::string(80 - dir.native().size() - 1, 'l');
    ASSERT_EQ(shortTmp.size(), 16u);
    ASSERT_EQ(longTmp.native().size(), 80u);
    for (const fs::path& tmp : {fs::path(shortTmp), longTmp}) {
        SCOPED_TRACE(tmp);
        fs::create_directories(tmp);
        const fs::path pids = dir / "pids", err = dir / "err";
        std::vector<std::string> env;
        for (const std::string& e : Unguarded())
            if (e.rfind("TMPDIR=", 0) != 0) env.push_back(e);
        env.push_back("TMPDIR=" + tmp.string());
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::vector<std::string> args = {TANDRIX_TEST_BIN_DIR "/test_guard_probe", "exit", pids.string()};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t probe = -1;
        ASSERT_EQ(posix_spawn(&probe, argv[0], &fa, nullptr, argv.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&fa);
        int status = 0;
        ASSERT_EQ(waitpid(probe, &status, 0), probe);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3);
        long child = 0, server = 0;
        std::string home, settings, scratch;
        std::ifstream(pids) >> child >> server >> home >> settings >> scratch;
        const std::string said = tellmar::testing::ReadFile(err);
        const bool moved = tmp == longTmp;
        EXPECT_EQ(fs::path(home).parent_path(), moved ? fs::path("/tmp") : tmp) << home;
        EXPECT_EQ(scratch, home + "/tmp/probe.tmp");
        EXPECT_LE(scratch.size() - std::string("probe.tmp").size(), 40u + 1) << scratch;
        EXPECT_EQ(said.find("test guard: the tests' home is " + home + ", not in TMPDIR (" + tmp.string() +
                            "): the tests' sockets need a temporary folder of at most 40 characters, TMPDIR gives "
                            "them 104\n"),
                  moved ? 0u : std::string::npos)
            << said;
        EXPECT_TRUE(Soon([&] { return !fs::exists(home); })) << home;
        for (long pid : {child, server})
            if (!Soon([&] { return !Alive(pid_t(pid)); })) kill(pid_t(pid), SIGKILL);
        fs::remove(pids);
    }
    fs::remove_all(shortTmp);
    fs::remove_all(dir);
}

// A test's runtime folder is made in its temporary folder, which is in the
// home its keeper gave it: it goes with the test however the test ends.
TEST(TestGuard, ARuntimeFolderIsMadeInTheTestsOwnTemporaryFolder) {
    if (!std::getenv("TANDRIX_TEST_GUARD")) GTEST_SKIP() << "no keeper (a debugger is attached)";
    const char* tmp = std::getenv("TMPDIR");
    const char* home = std::getenv("HOME");
    ASSERT_TRUE(tmp && home);
    EXPECT_EQ(fs::path(tmp), fs::path(home) / "tmp");
    EXPECT_TRUE(fs::is_directory(tmp));
    tellmar::testing::RuntimeFolder rt;
    EXPECT_EQ(rt.Dir().parent_path(), fs::path(tmp));
}

} // namespace
