#pragma once
// devsim's options of the flash side: preloaded memory and flash, the flash
// written out at the end, the frame log, the userware base and the flash faults.
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "devsim/simulator.h"

namespace devsim {

class FlashOptions {
public:
    ~FlashOptions();
    // 1 when `option` (with its value) is one of ours, 0 when not, -1 for a bad value.
    int Parse(const std::string& option, const char* value);
    static const char* Usage();
    // The modules the options name (each must be simulated).
    const std::vector<uint32_t>& Nodes() const { return nodes_; }
    void Configure(uint32_t node, ModuleConfig& config) const;
    // After the modules exist: memory, flash files, faults, the frame log. False with `error`.
    bool Apply(Simulator& sim, std::string& error);
    // Writes the frames seen since the last call to the log.
    void Poll(Simulator& sim);
    // At the end: the log's last lines and the flash files.
    bool Finish(Simulator& sim, std::string& error);

private:
    struct Load {
        uint32_t node, address;
        std::vector<uint8_t> bytes;
        std::string file;
    };
    std::vector<uint32_t> nodes_;
    std::vector<Load> loads_;
    std::map<uint32_t, std::string> flashOut_;
    std::map<uint32_t, uint32_t> userwareBase_;
    std::map<uint32_t, FlashFaults> faults_;
    std::string framesFile_;
    FILE* frames_ = nullptr;
};

} // namespace devsim
