// The reference of the client benchmarks: a bare SOCK_SEQPACKET echo of the
// sizes of a read request and its reply.
#pragma once

#include <benchmark/benchmark.h>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tdx_bench {

constexpr size_t kRequestBytes = 20; // a read request on the wire
constexpr size_t kReplyBytes = 12;   // its reply

// Echoes every packet of every connection as a reply of kReplyBytes, on one
// thread of a process of its own; for a socket pair or a listening socket.
class EchoProcess {
public:
    explicit EchoProcess(int fd, bool listening) {
        pid_ = fork();
        if (pid_ != 0) return;
        std::vector<pollfd> fds{{fd, POLLIN, 0}};
        uint8_t buf[2048];
        for (;;) {
            if (poll(fds.data(), fds.size(), -1) < 0) continue;
            for (size_t i = 0; i < fds.size(); ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
                if (listening && i == 0) {
                    const int c = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
                    if (c >= 0) fds.push_back({c, POLLIN, 0});
                    continue;
                }
                const ssize_t n = recv(fds[i].fd, buf, sizeof buf, 0);
                if (n <= 0) {
                    if (!listening) _exit(0);
                    close(fds[i].fd);
                    fds[i].fd = -1; // poll passes it by
                    continue;
                }
                send(fds[i].fd, buf, kReplyBytes, MSG_NOSIGNAL);
            }
        }
    }
    ~EchoProcess() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    EchoProcess(const EchoProcess&) = delete;
    EchoProcess& operator=(const EchoProcess&) = delete;

private:
    pid_t pid_ = -1;
};

inline void EchoOnce(int fd) {
    uint8_t packet[kRequestBytes] = {};
    uint8_t reply[64];
    send(fd, packet, sizeof packet, MSG_NOSIGNAL);
    benchmark::DoNotOptimize(recv(fd, reply, sizeof reply, 0));
}

} // namespace tdx_bench
