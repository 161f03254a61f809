/*
 * Gives a test its own directory under the system's temporary path, emptied on construction and
 * deleted on destruction. File contents pass through in binary mode, so line ends such as \r\n
 * stay byte for byte.
 */
#pragma once
// A temporary folder per test, removed afterwards, with small file helpers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

class TempFolder {
public:
    TempFolder() {
        // This is null when no test is running, and the name then falls back to "folder".
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = info ? std::string(info->test_suite_name()) + "_" + info->name() : "folder";
        for (char& c : name)
            if (c == '/' || c == '<' || c == '>' || c == ' ') c = '_';
        // The path depends only on process id and test name, so two objects in one test share a
        // directory.
        root_ = std::filesystem::temp_directory_path() / ("sel_" + std::to_string(::getpid()) + "_" + name);
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_);
    }
    ~TempFolder() {
        // With an error code remove_all reports failure without throwing, which a destructor must
        // not do.
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    std::string Path(const std::string& rel = {}) const {
        return rel.empty() ? root_.string() : (root_ / rel).string();
    }
    void Write(const std::string& rel, const std::string& bytes) const {
        std::filesystem::create_directories((root_ / rel).parent_path());
        std::ofstream(root_ / rel, std::ios::binary) << bytes;
    }
    std::string Read(const std::string& rel) const {
        // A file that cannot be opened reads as an empty string.
        std::ifstream in(root_ / rel, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

private:
    std::filesystem::path root_;
};
