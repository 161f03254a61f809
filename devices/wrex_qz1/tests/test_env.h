// A temporary copy of the programming-environment fixture, named as the
// install path in a settings store of its own.
#pragma once

#include <platform/settings.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace wrextest {

namespace fs = std::filesystem;

// Only one may live at a time within a test: the folder is named after process and test, so a
// second one would delete the first one's tree, and the registry variable holds for the whole
// process.
class ProgEnv {
public:
    ProgEnv() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        root_ = fs::temp_directory_path() /
                ("wrex-" + std::to_string(::getpid()) + "-" + (info ? std::string(info->name()) : std::string("env")));
        // Changes the path's own string in place, so names with blanks or angle brackets give
        // plain folder names.
        for (char& c : const_cast<std::string&>(root_.native()))
            if (c == '<' || c == '>' || c == ' ') c = '_';
        // Tests of the same name in different suites share this path, so leftovers are removed
        // first.
        fs::remove_all(root_);
        fs::create_directories(root_ / "reg");
        fs::copy(fs::path(TANDRIX_FIXTURES_DIR) / "progenv", root_ / "kov", fs::copy_options::recursive);
        ::setenv("TANDRIX_REGISTRY_DIR", (root_ / "reg").c_str(), 1);
        // The store must be reset after the variable is set and before the first write, or the
        // install path would go to the previous store.
        tdx::SettingsStore::ResetInstance();
        SetMachine("Software\\tandrix", tdx::RegValue::String("Path", Install()));
    }
    ~ProgEnv() {
        std::error_code ec;
        // Takes an error code because a destructor must not throw.
        fs::remove_all(root_, ec);
    }
    ProgEnv(const ProgEnv&) = delete;
    ProgEnv& operator=(const ProgEnv&) = delete;

    std::string Install() const { return (root_ / "kov").string(); }
    std::string Project() const { return (root_ / "kov/Projekte/Demo/DEV01").string(); }
    std::string Path(const std::string& rel) const { return (root_ / "kov" / rel).string(); }
    fs::path Root() const { return root_; }

    // ASSERT_TRUE needs a function returning void, so the constructor writes through here as well.
    void SetMachine(const std::string& key, const tdx::RegValue& v) {
        ASSERT_TRUE(tdx::SettingsStore::Instance().Write(tdx::Hive::LocalMachine, key, v));
    }
    void SetUser(const std::string& key, const tdx::RegValue& v) {
        ASSERT_TRUE(tdx::SettingsStore::Instance().Write(tdx::Hive::CurrentUser, key, v));
    }
    // Binary mode keeps the \r\n of the texts as given, and the temporary stream is closed when
    // the statement ends, so the file can be read at once.
    static void WriteFile(const std::string& path, const std::string& bytes) {
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
    }

private:
    fs::path root_;
};

} // namespace wrextest
