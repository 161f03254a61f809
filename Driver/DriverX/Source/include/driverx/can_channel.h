#pragma once
// CAN channel back-ends: one small interface (open with bit rate, send,
// receive, close) with SocketCAN and the virtual bus to the device simulator
// behind it. Which one a channel uses is the setting "Channel<n>" under
// the driver's key: "unix:<path>" selects the virtual bus, anything else
// names a SocketCAN interface (default "can<n>").
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <tellmar/can_frame.h>

namespace drvx {

using CanFrame = tellmar::can::CanFrame;

class CanChannel {
public:
    virtual ~CanChannel() = default;
    // Opens the line at the bit rate (kbit/s). Never blocks for long.
    virtual bool Open(uint32_t kbit, std::string* error) = 0;
    virtual bool Send(const CanFrame& frame) = 0;
    // Takes the next received frame; false when none is waiting. Never blocks.
    virtual bool Receive(CanFrame& frame) = 0;
    // Waits at most `ms` for a frame to arrive; true when one may be waiting.
    virtual bool WaitReceive(uint32_t ms) = 0;
    virtual void Close() = 0;
    // Frames the back-end dropped as malformed (wrong size, length byte above 8).
    virtual uint64_t Dropped() const { return 0; }
};

std::unique_ptr<CanChannel> MakeSocketCanChannel(const std::string& interfaceName);
std::unique_ptr<CanChannel> MakeVirtualBusChannel(const std::string& socketPath);

// The channel's setting under the driver's key: "unix:<path>" or an interface name (default "can<n>").
std::string ChannelSetting(int channel, const char* key);
// The back-end the setting names (or the test factory's).
std::unique_ptr<CanChannel> MakeChannelBackend(int channel, const char* key);

// Tests put their own back-ends behind the channels; nullptr restores the settings.
using ChannelFactory = std::function<std::unique_ptr<CanChannel>(int channel)>;
void SetChannelFactory(ChannelFactory factory);

} // namespace drvx
