#pragma once
// The FTP test server (ftp_server.py) as a child process: a folder of its
// own, the users "supervisor" and "user", and the files it received in order;
// `linkRate` (bytes per second, 0 for none) holds uploads to a link's speed.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <test_support.h>

namespace ethtest {

class FtpServer {
public:
    FtpServer(const std::filesystem::path& dir, const char* address, const std::string& supervisorPassword,
              const std::string& userPassword, uint64_t linkRate = 0)
        : root_(dir / "ftp-root"), events_(dir / "ftp-events.txt"), out_(dir / "ftp-out.txt") {
        std::filesystem::create_directories(root_);
        process_ = std::make_unique<tellmar::testing::ChildProcess>(
            std::vector<std::string>{"/usr/bin/python3", FTP_SERVER_SCRIPT, "--address", address, "--root",
                                     root_.string(), "--events", events_.string(), "--supervisor", supervisorPassword,
                                     "--user", userPassword, "--link-rate", std::to_string(linkRate)},
            out_, dir / "ftp-err.txt");
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (port_ == 0 && std::chrono::steady_clock::now() < end && process_->Running()) {
            std::ifstream in(out_);
            std::string line;
            if (std::getline(in, line) && !line.empty() && !in.eof()) port_ = uint16_t(std::stoi(line));
            else std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ~FtpServer() { process_->Stop(); }
    uint16_t Port() const { return port_; }
    const std::filesystem::path& Root() const { return root_; }
    // "name size" per received file, in order.
    std::vector<std::string> Events() const {
        std::vector<std::string> lines;
        std::ifstream in(events_);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    std::vector<uint8_t> File(const std::string& name) const {
        std::ifstream in(root_ / name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

private:
    std::filesystem::path root_, events_, out_;
    std::unique_ptr<tellmar::testing::ChildProcess> process_;
    uint16_t port_ = 0;
};

} // namespace ethtest
