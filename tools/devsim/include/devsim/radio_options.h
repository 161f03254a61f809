#pragma once
// devsim's options of the radio devices (both kinds, their memory images and
// faults) and of the memory-write log.
#include <cstdio>
#include <string>
#include <vector>

#include "devsim/simulator.h"

namespace devsim {

class RadioOptions {
public:
    RadioOptions() = default;
    RadioOptions(const RadioOptions&) = delete;
    RadioOptions& operator=(const RadioOptions&) = delete;
    ~RadioOptions();
    // 1 when `option` (with its value) is one of ours, 0 when not, -1 for a bad value.
    int Parse(const std::string& option, const char* value);
    static const char* Usage();
    // False with `error` when an image or fault names a device not in --radio.
    bool Consistent(std::string& error) const;
    // The devices, their images and faults, the write log. False with `error`
    // (an image for a device that is not simulated, a file that cannot be read).
    bool Apply(Simulator& sim, std::string& error);
    // Writes the memory writes seen since the last call to the log.
    void Poll(Simulator& sim);

private:
    struct Device {
        Target kind;
        uint16_t number;
    };
    struct Load {
        Device device;
        uint32_t address;
        std::vector<uint8_t> bytes;
        std::string file;
    };
    bool Known(const Device& d) const;
    std::vector<Device> devices_;
    std::vector<Load> loads_;
    std::vector<Device> silent_;
    std::string writesFile_;
    FILE* writes_ = nullptr;
};

// "R5" (first kind), "E5" or "C5" (second kind): device number 1000 + 5.
bool ParseRadioDevice(const std::string& text, Target& kind, uint16_t& number);

} // namespace devsim
