#pragma once
// The terminal's module rack as the graphical input/output page shows it:
// the module types of hardware\hardware.set, the 64 positions of device.cfg,
// the channel counts per kind, the position and channel rules of the view
// and the search order of the bitmaps.
#include "selection/dragblock.h"

#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sel {

// Kinds of channel in the order of their kind index.
struct ChannelKind {
    const char* text;
    const char* countKey;
};
extern const std::array<ChannelKind, 6> kChannelKinds;
// The kind index of a kind text, -1 when unknown.
int ChannelKindIndex(const std::string& text);

struct ModuleType {
    std::string code;        // upper case
    std::string written;     // the name as the line of [Module Types] has it
    std::string displayName; // "TName", default text 10048 "Nr."
    int number = 0;          // 1-based place in [Module Types], also the image index
    bool master = false;
    std::array<int, 6> channels{}; // by kind index, 0..32767
};

// The project's files: P\device.set, P\device.cfg, P\hardware\hardware.set.
struct RackFiles {
    std::string project;
    std::string DeviceSet() const;
    std::string DeviceCfg() const;
    std::string HardwareSet() const;
};

class RackModel {
public:
    using Table = std::array<std::string, kRackPositions>;

    // Reads the module types of [Module Types]; `defaultName` is the display
    // name of a type without "TName". Lines of the section in order: the code
    // is the text after the first '=', upper-cased and right-trimmed; lines
    // without '=' are skipped but counted.
    void LoadTypes(const RackFiles& files, const std::string& defaultName = "Nr.");
    const std::map<std::string, ModuleType>& Types() const { return types_; }
    const ModuleType* FindType(const std::string& code) const;
    // Codes in the order of the section (for the images).
    const std::vector<std::string>& TypeOrder() const { return order_; }

    // Positions of [Modules] of device.cfg, upper-cased (up to 100 characters).
    void ReadModules(const RackFiles& files);
    // Deletes [Modules] and writes the non-empty positions in ascending order
    // in one replacement; false when the file could not be written.
    bool WriteModules(const RackFiles& files) const;

    Table& Modules() { return modules_; }
    const Table& Modules() const { return modules_; }

    // Drag and drop: a known type that fits the position (0 only a base
    // module, 1..63 only the others) is stored; anything else changes nothing.
    void SetModule(int position, const std::string& code);
    bool RemoveModule(int position);

    // The channels of a kind on a position (0 for an empty position, an
    // unknown type or kind).
    int ChannelCount(int position, int kind) const;

    struct View {
        int position = 0;
        int channel = 0;
        int count = 0;
        bool channelEnabled = false;
        std::string label; // display name + ":" when the channel edit is enabled
        bool positionChanged = false;
    };
    // The rules of the view for the current position, channel and kind.
    View UpdateView(int position, int channel, int kind, bool autoSelect) const;

private:
    std::map<std::string, ModuleType> types_;
    std::vector<std::string> order_;
    Table modules_;
};

// A preset position or channel: below 0 becomes 0, 64 and more 63.
int ClampPosition(int position);

// Whether [Module Types] of hardware.set has a non-empty key "0" (the device
// commands can be used then).
bool HasDeviceCommands(const RackFiles& files);
// [Config] "Type" of P\device.set (default "wrex_qz1").
std::string DeviceType(const RackFiles& files);
// <install>\Karvexo, found without regard to case.
std::string EngineeringFolder();

// The bitmap files to try, in order: in P\Hardware, then in
// <engineering>\Default\Hardware\<device type>. A code that is not a plain
// file name gives no candidates.
std::vector<std::string> BaseBitmapCandidates(const RackFiles& files, const std::string& engineering,
                                              const std::string& deviceType);
std::vector<std::string> TypeBitmapCandidates(const RackFiles& files, const std::string& engineering,
                                              const std::string& deviceType, const std::string& code);
// The picture of a position: "<code>_<kind>.bmp" in both folders, then
// "<code>.bmp" in both.
std::vector<std::string> PictureCandidates(const RackFiles& files, const std::string& engineering,
                                           const std::string& deviceType, const std::string& code, int kind);

// [Connection] of P\device.set.
struct Connection {
    std::string driver, slot, para;
};
Connection ReadConnection(const RackFiles& files);

} // namespace sel
