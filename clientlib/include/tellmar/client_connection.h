#pragma once
// The process's one connection to the server and its client block: the
// socket and packet code of libtellmar.so, also linked by the direct-link example.
#include "tellmar/client_block.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace tellmar::client {

class Connection {
public:
    static Connection& Instance();

    bool Init();
    bool DeInit();
    uint16_t LastError() const { return lastError_.load(); }
    void SetLastError(uint16_t code) { lastError_.store(code); }

    using Fill = std::function<bool(ClientBlock&)>;
    using After = std::function<void(ClientBlock&, int32_t result)>;
    // One operation: `fill` writes the arguments (false: not sent, it set the
    // error), the server serves it, `after` reads the results, all under the
    // request lock. 0 when not connected or the connection failed.
    int32_t Op(uint32_t op, uint32_t wParam, const Fill& fill, const After& after = {});

    // A message that needs no login (the direct link 2024..2026): connects
    // to a running server when needed, sends `text` and waits at most
    // `timeoutMs` for the reply; nullopt when there is none.
    std::optional<int32_t> Message(uint32_t msg, const std::string& text, std::string* answer, int timeoutMs);

    int32_t Read(uint32_t op, uint32_t handle, void* value, uint32_t* timestamp, int32_t* readCount);
    int32_t Write(uint32_t handle, const void* value);
    void ProgressScan(char* text, int32_t size);

    // The data type of a handle this process registered; its size is asked once.
    void Remember(uint32_t handle, uint32_t dataType);
    void Forget(uint32_t handle);
    void SizeChanged(uint32_t handle);

private:
    struct Point {
        int32_t size = -1; // unknown until asked
        uint32_t dataType = 0;
    };

    bool ConnectLocked(bool startServer = true);
    void DropLocked();
    // Sends one packet and waits for its reply; drops the connection on a
    // time-out or a broken reply (never left out of step with the block).
    std::optional<int32_t> ExchangeLocked(uint32_t msg, uint32_t wParam, uint32_t lParam, int* passedFd = nullptr,
                                          const std::string& text = {}, std::string* answer = nullptr);
    int32_t SizeLocked(uint32_t handle, uint32_t* dataType);
    template <typename FillFn, typename AfterFn>
    int32_t OpLocked(uint32_t op, uint32_t wParam, FillFn&& fill, AfterFn&& after);

    std::mutex mutex_;
    int fd_ = -1;
    uint8_t* block_ = nullptr;
    uint32_t index_ = 0;
    int timeoutMs_ = 60000;
    int64_t socketTimeoutMs_ = -1; // the receive time-out set on fd_ (-1: none yet)
    bool peerGone_ = false;        // the last exchange found the connection closed by the server
    std::unordered_map<uint32_t, Point> points_;
    std::atomic<uint16_t> lastError_{0};
};

} // namespace tellmar::client
