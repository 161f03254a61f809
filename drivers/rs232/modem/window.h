#pragma once
// The modem server's "window": a queue of its own, served by the thread that
// owns it, and a table of named properties readable from any thread. Posted
// messages become queued calls of OnMessage; a sent one is a direct call.
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "telephony/msgqueue.h"

namespace rs232 {

// The modem server's messages.
enum ModemMessage : uint32_t {
    kTrayNotify = 1025,
    kCallDialing = 1034,
    kCallConnected = 1035,
    kHangUpDone = 1036,
    kCallIdle = 1037,
    kStatusText = 1038,
    kCallProceeding = 1040,
    kCallAccepted = 1041,
    kLineReply = 1042,
    kNothing = 1043,
    kCallStarted = 1044,
    kHangUp = 1045,
    kDial = 1046,
    kDialogClosed = 1047,
    kIncomingCall = 1048,
};

class ModemWindow {
public:
    ModemWindow() = default;
    virtual ~ModemWindow() = default;
    ModemWindow(const ModemWindow&) = delete;
    ModemWindow& operator=(const ModemWindow&) = delete;

    MsgQueue& Queue() { return queue_; }
    // Queued for the owner thread; false when the queue no longer takes calls.
    bool Post(uint32_t message, uintptr_t w = 0, intptr_t l = 0) {
        return queue_.Post([this, message, w, l] { OnMessage(message, w, l); });
    }
    intptr_t Send(uint32_t message, uintptr_t w = 0, intptr_t l = 0) { return OnMessage(message, w, l); }
    virtual intptr_t OnMessage(uint32_t message, uintptr_t w, intptr_t l) = 0;

    void SetProp(const std::string& name, intptr_t value) {
        std::lock_guard lock(propMutex_);
        props_[name] = value;
    }
    // 0 when the property is not set.
    intptr_t GetProp(const std::string& name) const {
        std::lock_guard lock(propMutex_);
        auto it = props_.find(name);
        return it == props_.end() ? 0 : it->second;
    }
    void RemoveProp(const std::string& name) {
        std::lock_guard lock(propMutex_);
        props_.erase(name);
    }
    bool HasProp(const std::string& name) const {
        std::lock_guard lock(propMutex_);
        return props_.count(name) != 0;
    }

protected:
    MsgQueue queue_;

private:
    mutable std::mutex propMutex_;
    std::map<std::string, intptr_t> props_;
};

} // namespace rs232
