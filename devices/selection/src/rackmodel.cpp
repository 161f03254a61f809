/*
 * Keeps the module types a project offers and the module code placed at each rack position, and
 * answers which channels a position has. LoadTypes fills the type table from hardware.set,
 * ReadModules and WriteModules move the rack between modules_ and device.cfg, and SetModule,
 * ChannelCount and UpdateView look codes up in the table, so the types must be loaded first. Codes
 * are held in upper case on both sides, which makes the lookups match. The free functions read
 * device settings and build ordered lists of bitmap paths.
 */
#include "selection/rackmodel.h"

#include "devcommon/devlib.h"
#include "platform/paths.h"
#include "platform/profile.h"

#include <algorithm>
#include <cctype>

namespace sel {

// The position in this table is the kind number used by ChannelKindIndex, ModuleType::channels and
// ChannelCount, so reordering it changes what a kind means. countKey names the entry read from a
// type's section.
const std::array<ChannelKind, 6> kChannelKinds = {{
    {"Analog Input", "AI"},
    {"Digital Input", "DI"},
    {"Analog Output", "AO"},
    {"Digital Output", "DO"},
    {"Frequency Input", "II"},
    {"Frequency Output", "PWMO"},
}};

int ChannelKindIndex(const std::string& text) {
    for (size_t i = 0; i < kChannelKinds.size(); ++i)
        if (text == kChannelKinds[i].text) return int(i);
    return -1;
}

namespace {

std::string Upper(std::string s) {
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// A name that goes into a file name: no separator, not "." or "..".
bool PlainPart(const std::string& name) { return tdx::IsPlainFileName(name) && name.find('\\') == std::string::npos; }

std::string HardwareFolder(const RackFiles& files) { return devcommon::FileInFolder(files.project, "Hardware"); }

// An empty result makes AddCandidate skip the default folder, so a missing engineering folder or
// an unusable device type just shortens the list.
std::string DefaultFolder(const std::string& engineering, const std::string& deviceType) {
    if (engineering.empty() || !PlainPart(deviceType)) return {};
    return devcommon::FileInFolder(engineering, "Default\\Hardware\\" + deviceType);
}

void AddCandidate(std::vector<std::string>& out, const std::string& folder, const std::string& file) {
    if (folder.empty() || !PlainPart(file)) return;
    const std::string path = devcommon::FileInFolder(folder, file);
    if (!path.empty()) out.push_back(path);
}

} // namespace

std::string RackFiles::DeviceSet() const { return devcommon::FileInFolder(project, "device.set"); }
std::string RackFiles::DeviceCfg() const { return devcommon::FileInFolder(project, "device.cfg"); }
std::string RackFiles::HardwareSet() const { return devcommon::FileInFolder(project, "hardware\\hardware.set"); }

void RackModel::LoadTypes(const RackFiles& files, const std::string& defaultName) {
    // Both containers are emptied first, so a missing project or section leaves no types rather
    // than the previous ones.
    types_.clear();
    order_.clear();
    if (files.project.empty()) return;
    const std::string file = files.HardwareSet();
    const tdx::ProfileFile hw(file);
    const auto lines = hw.SectionLines("Module Types");
    if (!lines) return;
    int i = 0;
    for (const std::string& raw : *lines) {
        const std::string line = devcommon::TrimBoth(raw);
        if (line.empty() || line[0] == ';') continue;
        // Each line that is not blank or a comment uses up a number, even if it is then skipped as
        // malformed or duplicate; the key left of "=" plays no part. If the second of three lines
        // repeats the first code, the third still gets number 3.
        const int index = i++;
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        ModuleType t;
        t.written = devcommon::TrimRight(devcommon::TrimBoth(line.substr(eq + 1)));
        t.code = Upper(t.written);
        if (t.code.empty() || types_.count(t.code)) continue;
        t.number = index + 1;
        t.master = tdx::GetPrivateProfileInt(t.code.c_str(), "Master", 0, file.c_str()) != 0;
        t.displayName = hw.Read(t.code, "TName").value_or(defaultName);
        for (size_t k = 0; k < kChannelKinds.size(); ++k) {
            const long v = devcommon::ReadDecimal(hw.Read(t.code, kChannelKinds[k].countKey).value_or("0"));
            t.channels[k] = int(std::clamp<long>(v, 0, 32767));
        }
        // order_ takes its copy of the code before the next line moves t away.
        order_.push_back(t.code);
        types_.emplace(t.code, std::move(t));
    }
}

// The pointer goes into types_ and is valid until LoadTypes clears it; null means an unknown code,
// including the empty code of a free position.
const ModuleType* RackModel::FindType(const std::string& code) const {
    const auto it = types_.find(code);
    return it == types_.end() ? nullptr : &it->second;
}

void RackModel::ReadModules(const RackFiles& files) {
    modules_.fill({});
    if (files.project.empty()) return;
    const tdx::ProfileFile cfg(files.DeviceCfg());
    for (int p = 0; p < kRackPositions; ++p) {
        std::string v = cfg.Read("Modules", std::to_string(p)).value_or("");
        if (v.size() > 100) v.resize(100);
        // Upper case matches the keys of types_; a code without a type is kept, and ChannelCount
        // gives 0 for it.
        modules_[size_t(p)] = Upper(v);
    }
}

bool RackModel::WriteModules(const RackFiles& files) const {
    const std::string file = files.DeviceCfg();
    if (files.project.empty() || file.empty()) return false;
    std::vector<std::pair<std::string, std::string>> lines;
    // A free position gets no line, and ReadModules turns the missing line back into an empty
    // code.
    for (int p = 0; p < kRackPositions; ++p)
        if (!modules_[size_t(p)].empty()) lines.emplace_back(std::to_string(p), modules_[size_t(p)]);
    tdx::ProfileFile cfg(file);
    return cfg.WriteSection("Modules", lines);
}

void RackModel::SetModule(int position, const std::string& code) {
    const ModuleType* t = FindType(code);
    if (!t || position < 0 || position >= kRackPositions) return;
    // Position 0 takes a master module and the other positions take non-masters; a wrong pairing
    // is ignored without a report.
    if (t->master != (position == 0)) return;
    modules_[size_t(position)] = code;
}

bool RackModel::RemoveModule(int position) {
    if (position < 0 || position >= kRackPositions) return false;
    modules_[size_t(position)].clear();
    return true;
}

int RackModel::ChannelCount(int position, int kind) const {
    if (position < 0 || position >= kRackPositions || kind < 0 || kind >= int(kChannelKinds.size())) return 0;
    const ModuleType* t = FindType(modules_[size_t(position)]);
    return t ? t->channels[size_t(kind)] : 0;
}

RackModel::View RackModel::UpdateView(int position, int channel, int kind, bool autoSelect) const {
    View v;
    v.position = ClampPosition(position);
    v.channel = std::max(channel, 0);
    v.count = modules_[size_t(v.position)].empty() ? 0 : ChannelCount(v.position, kind);
    // The search starts at position 0, so it picks the lowest position with channels of this kind,
    // not the nearest. If there is none, the position stays as clamped and the count 0.
    if (autoSelect && v.count == 0) {
        for (int p = 0; p < kRackPositions; ++p) {
            const int c = ChannelCount(p, kind);
            if (c > 0) {
                v.positionChanged = p != v.position;
                v.position = p;
                v.count = c;
                break;
            }
        }
    }
    if (v.count > 1) {
        v.channelEnabled = true;
        // With 8 channels a requested 12 becomes 7. A single channel fixes the choice at 0, and
        // with none the requested channel is kept.
        v.channel = std::min(v.channel, v.count - 1);
        const ModuleType* t = FindType(modules_[size_t(v.position)]);
        v.label = (t ? t->displayName : std::string()) + ":";
    } else if (v.count == 1) {
        v.channel = 0;
    }
    return v;
}

int ClampPosition(int position) { return std::clamp(position, 0, kRackPositions - 1); }

bool HasDeviceCommands(const RackFiles& files) {
    if (files.project.empty()) return false;
    char buf[21] = {};
    const std::string file = files.HardwareSet();
    // The buffer holds 20 characters and the terminator; a longer entry is cut, which does not
    // matter as the first character decides.
    tdx::GetPrivateProfileString("Module Types", "0", "", buf, sizeof buf, file.c_str());
    return buf[0] != 0;
}

std::string DeviceType(const RackFiles& files) {
    if (files.project.empty()) return "wrex_qz1";
    std::string t = tdx::ProfileFile(files.DeviceSet()).Read("Config", "Type").value_or("wrex_qz1");
    if (t.size() > 200) t.resize(200);
    return t;
}

std::string EngineeringFolder() { return devcommon::FileInFolder(devcommon::InstallPath(), "Karvexo"); }

std::vector<std::string> BaseBitmapCandidates(const RackFiles& files, const std::string& engineering,
                                              const std::string& deviceType) {
    std::vector<std::string> out;
    // The project's own picture comes before the installed default.
    AddCandidate(out, HardwareFolder(files), "Base.bmp");
    AddCandidate(out, DefaultFolder(engineering, deviceType), "Base.bmp");
    return out;
}

std::vector<std::string> TypeBitmapCandidates(const RackFiles& files, const std::string& engineering,
                                              const std::string& deviceType, const std::string& code) {
    std::vector<std::string> out;
    if (!PlainPart(code)) return out;
    AddCandidate(out, HardwareFolder(files), code + ".bmp");
    AddCandidate(out, DefaultFolder(engineering, deviceType), code + ".bmp");
    return out;
}

std::vector<std::string> PictureCandidates(const RackFiles& files, const std::string& engineering,
                                           const std::string& deviceType, const std::string& code, int kind) {
    std::vector<std::string> out;
    if (!PlainPart(code)) return out;
    const std::string hw = HardwareFolder(files), def = DefaultFolder(engineering, deviceType);
    const std::string withKind = code + "_" + std::to_string(kind) + ".bmp";
    // The picture for the kind is tried in both folders before the general one: code DI16 and kind
    // 1 give DI16_1.bmp in the project, then in the default folder, then DI16.bmp in the same
    // order.
    AddCandidate(out, hw, withKind);
    AddCandidate(out, def, withKind);
    AddCandidate(out, hw, code + ".bmp");
    AddCandidate(out, def, code + ".bmp");
    return out;
}

Connection ReadConnection(const RackFiles& files) {
    Connection c;
    if (files.project.empty()) return c;
    const tdx::ProfileFile set(files.DeviceSet());
    c.driver = set.Read("Connection", "Network").value_or("");
    c.slot = set.Read("Connection", "Slot").value_or("");
    c.para = set.Read("Connection", "NetworkPara").value_or("");
    return c;
}

} // namespace sel
