// A test program that ends, however it ends, takes what it started with it:
// its status is its own, no process it left is alive, nothing holds its
// output open once it has ended, and the home it wrote to is gone.
#include <gtest/gtest.h>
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

bool Alive(pid_t pid) { return pid > 0 && (kill(pid, 0) == 0 || errno != ESRCH); }

TEST(TestGuard, WhatATestProgramLeftEndsWithItHoweverItEnds) {
    char tmpl[] = "/tmp/tandrix-guard-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const fs::path dir = tmpl;
    struct Case {
        const char* how;
        bool signalled;
        int code; // the signal or the exit code
    } cases[] = {{"abort", true, SIGABRT}, {"exit", false, 3}, {"kill", true, SIGKILL}};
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
        pid_t probe = -1;
        ASSERT_EQ(posix_spawn(&probe, argv[0], &fa, nullptr, argv.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&fa);
        close(out[1]);
        int status = 0;
        ASSERT_EQ(waitpid(probe, &status, 0), probe);
        EXPECT_EQ(WIFSIGNALED(status), c.signalled);
        EXPECT_EQ(c.signalled ? WTERMSIG(status) : WEXITSTATUS(status), c.code);

        long child = 0, server = 0;
        std::string home, settings;
        std::ifstream(pids) >> child >> server >> home >> settings;
        ASSERT_GT(child, 0);
        ASSERT_GT(server, 0);
        // Its home was one of its own, and went with it.
        const char* person = std::getenv("HOME");
        EXPECT_NE(home, person ? person : "");
        EXPECT_EQ(settings.rfind(home + "/", 0), 0u) << settings;
        EXPECT_FALSE(fs::exists(home)) << home;
        EXPECT_FALSE(Alive(pid_t(child)));
        EXPECT_FALSE(Alive(pid_t(server))) << "the detached one too";
        // Nobody writes to the program's output any more: a reader sees its end.
        pollfd p{out[0], POLLIN, 0};
        char byte;
        EXPECT_TRUE(poll(&p, 1, 5000) == 1 && read(out[0], &byte, 1) == 0);
        close(out[0]);
        for (long pid : {child, server})
            if (Alive(pid_t(pid))) kill(pid_t(pid), SIGKILL);
    }
    fs::remove_all(dir);
}

} // namespace
