#pragma once
// Small helpers of the platform tests: a private temporary folder and raw file access.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace tdx::test {

namespace fs = std::filesystem;

// A folder of the test's own in the temporary folder (or in `base`), named
// after the test (cut short: a socket in it keeps its path within 107 bytes).
class TempDir {
public:
    explicit TempDir(const fs::path& base = fs::temp_directory_path()) {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string test = std::string(info ? info->test_suite_name() : "x") + "-" + (info ? info->name() : "y");
        test.resize(std::min<size_t>(test.size(), 24));
        std::string name = "tdx-" + test + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++);
        for (char& c : name)
            if (c == '/') c = '_';
        path_ = base / name;
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }
    fs::path operator/(const std::string& name) const { return path_ / name; }

private:
    static inline int counter_ = 0;
    fs::path path_;
};

inline std::string ReadBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void WriteBytes(const fs::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
}

} // namespace tdx::test

#include <sys/wait.h>

#include <cstdlib>
#include <vector>

namespace tdx::test {

// The helper executable the tests start as a second process.
inline std::string HelperPath() { return std::string(TANDRIX_TEST_BIN_DIR) + "/platform_test_helper"; }

struct Child {
    pid_t pid = -1;
    int out = -1; // read end of the child's stdout when piped
};

inline Child Spawn(const std::vector<std::string>& args, bool pipeOut = false) {
    int fds[2] = {-1, -1};
    if (pipeOut && ::pipe(fds) != 0) return {};
    Child child;
    child.pid = ::fork();
    if (child.pid == 0) {
        if (pipeOut) {
            ::dup2(fds[1], 1);
            ::close(fds[0]);
            ::close(fds[1]);
        }
        std::vector<char*> argv;
        std::string path = HelperPath();
        argv.push_back(path.data());
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(path.c_str(), argv.data());
        ::_exit(127);
    }
    if (pipeOut) {
        ::close(fds[1]);
        child.out = fds[0];
    }
    return child;
}

// Exit code of a child, or -signal when it was killed.
inline int WaitChild(Child& child) {
    int status = 0;
    if (::waitpid(child.pid, &status, 0) != child.pid) return -1000;
    if (child.out >= 0) ::close(child.out);
    child.out = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

// One line the child wrote to its piped stdout.
inline std::string ReadLine(const Child& child) {
    std::string line;
    char c;
    while (::read(child.out, &c, 1) == 1 && c != '\n') line += c;
    return line;
}

// Sets an environment variable for the test's lifetime.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

} // namespace tdx::test
