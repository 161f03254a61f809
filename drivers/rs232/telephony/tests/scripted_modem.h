/*
 * Plays the far end of a serial line for code that opens Path() as its modem port. A thread reads
 * the master side, cuts the input at carriage returns, notes each command and writes the reply,
 * while the test sets the dial reply, silences the modem, sends unasked text or fetches the notes.
 * One mutex guards the notes, the dial reply and the writes; the two flags are atomic.
 */
#pragma once
// A modem on a pseudo-terminal that answers "OK" to every command and a
// given text to "ATD": result texts the fake modem never gives.
#include <atomic>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <stdlib.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace rs232::testing {

class ScriptedModem {
public:
    ScriptedModem() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        grantpt(master_);
        unlockpt(master_);
        path_ = ptsname(master_);
        // Keeping a slave end open spares the master a hang-up whenever the code under test closes
        // its port.
        keep_ = open(path_.c_str(), O_RDWR | O_NOCTTY);
        fcntl(master_, F_SETFL, O_NONBLOCK);
        thread_ = std::thread([this] { Serve(); });
    }
    ~ScriptedModem() {
        stop_ = true;
        // The thread uses master_, so it must end before the descriptors close; the 10 ms poll in
        // Serve lets it see stop_ soon.
        thread_.join();
        close(keep_);
        close(master_);
    }
    const std::string& Path() const { return path_; }
    void DialAnswer(const std::string& text) {
        std::lock_guard lock(mutex_);
        dialAnswer_ = text;
    }
    void Silent(bool on) { silent_ = on; }
    void Send(const std::string& text) {
        std::lock_guard lock(mutex_);
        (void)!write(master_, text.data(), text.size());
    }
    std::vector<std::string> Lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    void Serve() {
        std::string pending;
        while (!stop_) {
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, 10) <= 0) continue;
            char buf[128];
            ssize_t n = read(master_, buf, sizeof(buf));
            if (n <= 0) continue;
            pending.append(buf, size_t(n));
            size_t cr;
            while ((cr = pending.find('\r')) != std::string::npos) {
                std::string line = pending.substr(0, cr);
                pending.erase(0, cr + 1);
                std::lock_guard lock(mutex_);
                lines_.push_back(line);
                // A silent modem still notes the command and only withholds the reply.
                if (silent_) continue;
                std::string answer = line.rfind("ATD", 0) == 0 ? dialAnswer_ : "OK";
                // The 4 counts both CR LF pairs, so "OK" goes out as 6 bytes. While no dial answer
                // is set, an ATD gets no reply.
                if (!answer.empty()) (void)!write(master_, ("\r\n" + answer + "\r\n").data(), answer.size() + 4);
            }
        }
    }
    int master_ = -1, keep_ = -1;
    std::string path_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> silent_{false};
    std::mutex mutex_;
    std::string dialAnswer_;
    std::vector<std::string> lines_;
};

} // namespace rs232::testing
