/*
 * Turns files and user choices into fields of DownloadState: memory ranges from a device's range
 * header, devices from a scan result, and driver, device and node settings. A scan result runs
 * from ReadScanResult through ChoiceOf to ApplyScanChoice, which stores the choice unchecked;
 * ChoiceAccepted is a separate test for the caller. ReadRangeHeader picks its file by the device
 * kind flags in the same state, so ranges read earlier do not follow a later change of device.
 */
#include "download/rules.h"

#include <arpa/inet.h>

#include <filesystem>
#include <sstream>

#include <driverx/files/range_header.h>
#include <platform/encoding.h>
#include <platform/file_util.h>
#include <platform/paths.h>

#include "download/texts.h"

namespace dl {

namespace fs = std::filesystem;

namespace {

// A string of blanks gives an empty one. For "  ab " the first kept index is 2 and the last is 3,
// so 3 - 2 + 1 = 2 characters remain.
std::string Trim(std::string s) {
    const char* blanks = " \t\r\n";
    const size_t a = s.find_first_not_of(blanks);
    if (a == std::string::npos) return {};
    return s.substr(a, s.find_last_not_of(blanks) - a + 1);
}

// Strips spaces only, so unlike Trim it keeps a trailing tab.
std::string TrimRight(std::string s) {
    const size_t b = s.find_last_not_of(' ');
    return b == std::string::npos ? std::string() : s.substr(0, b + 1);
}

bool BeginsNoCase(const std::string& s, const std::string& prefix) {
    return s.size() >= prefix.size() && tdx::EqualNoCase(s.substr(0, prefix.size()), prefix);
}

// The first of the files (relative to the install root) that exists; `where`
// gets it, or the files tried when none does.
std::optional<fs::path> FirstExisting(const std::string& root, std::initializer_list<const char*> names,
                                      std::string& where) {
    where.clear();
    // The order of the names is their priority, so a custom header wins over the standard one. A
    // path that cannot be examined sets ec and counts as not found, without an exception.
    for (const char* n : names) {
        const fs::path p = tdx::ResolveNoCase(fs::path(root) / n);
        std::error_code ec;
        if (fs::is_regular_file(p, ec)) {
            where = p.string();
            return p;
        }
        where += (where.empty() ? "" : ", ") + p.string();
    }
    return std::nullopt;
}

} // namespace

// Returns 0 on success, otherwise the id of the text to show; RangeHeaderMessage joins that id
// with the paths left in whereOut. A null whereOut is allowed.
int ReadRangeHeader(DownloadState& s, std::string* whereOut) {
    // Cleared before the file is looked for, so a missing header leaves zeros and not the ranges
    // of the device before. For a device that is no terminal the IEC and resource ranges stay 0.
    s.UserwareBegin = s.UserwareLength = s.IecCodeBegin = s.IecCodeLength = 0;
    s.IecDataBegin = s.IecDataLength = s.ResourceBegin = s.ResourceLength = 0;
    std::string local;
    std::string& where = whereOut ? *whereOut : local;
    using drvx::files::RangeKey;
    if (!s.IsTerminal) {
        auto file = FirstExisting(s.InstallPath, {"include/custom/range167.h", "can_inc/range167.h"}, where);
        if (!file) return T_RANGE167_OPEN;
        const RangeKey keys[] = {{"USERWARE_CODE_BEGIN", &s.UserwareBegin}, {"USERWARE_CODE_LEN", &s.UserwareLength}};
        if (!drvx::files::ReadRangeHeaderFile(*file, keys)) return T_RANGE167_OPEN;
        // Here both begin and length must be non-zero. For terminals further down only a zero
        // length is an error, so a range beginning at 0 is accepted there.
        return s.UserwareBegin == 0 || s.UserwareLength == 0 ? T_RANGE167_READ : 0;
    }
    auto file = s.IsTerminalKM
                    ? FirstExisting(s.InstallPath, {"include/custom/range_km.h", "include/range_km.h"}, where)
                    : FirstExisting(s.InstallPath, {"include/custom/rangeqz1.h", "include/rangeqz1.h"}, where);
    const int openError = s.IsTerminalKM ? T_RANGEKM_OPEN : T_RANGEQZ1_OPEN;
    if (!file) return openError;
    const RangeKey keys[] = {
        {"FIRMWARE_CODE_BEGIN", &s.UserwareBegin},  {"FIRMWARE_CODE_LEN", &s.UserwareLength},
        {"IEC61000_CODE_BEGIN", &s.IecCodeBegin},   {"IEC61000_CODE_LEN", &s.IecCodeLength},
        {"IEC61000_DATA_BEGIN", &s.IecDataBegin},   {"IEC61000_DATA_LEN", &s.IecDataLength},
        {"RESSOURCE_CODE_BEGIN", &s.ResourceBegin}, {"RESSOURCE_CODE_LEN", &s.ResourceLength},
    };
    if (!drvx::files::ReadRangeHeaderFile(*file, keys)) return openError;
    if (s.UserwareLength == 0) return s.IsTerminalKM ? T_RANGEKM_READ : T_RANGEQZ1_READ;
    return 0;
}

std::string RangeHeaderMessage(int id, const std::string& where) {
    std::string text = Text(id);
    return where.empty() ? text : text + " (" + where + ")";
}

// Gives one entry for each section that has a device line; an empty optional means the file could
// not be read, an empty vector that it held no device. The missing flag, which may be null, lets
// the caller tell an absent file from an unreadable one.
std::optional<std::vector<ScanDevice>> ReadScanResult(const std::string& path, bool* missing) {
    std::error_code ec;
    if (missing) *missing = !fs::exists(path, ec);
    const auto bytes = tdx::ReadRegularFile(path);
    if (!bytes) return std::nullopt;
    // UTF-8 as the drivers write it; a file in the system's code page (module
    // texts of an older writer) is taken as Windows-1252.
    std::istringstream in(tdx::DecodeFileBytes(path, *bytes));
    std::vector<ScanDevice> out;
    std::string section;
    bool wantDevice = false;
    int infoLines = 0;
    std::string raw;
    while (std::getline(in, raw)) {
        if (raw.size() > 1000) raw.resize(1000);
        std::string line = Trim(raw);
        // getline splits at line feeds only, so a carriage return can still sit inside the trimmed
        // line; the text ends there.
        if (const size_t cut = line.find_first_of("\r\n"); cut != std::string::npos) line.resize(cut);
        if (!line.empty() && line[0] == '[') {
            const size_t close = line.find(']');
            // Without a closing bracket the rest of the line is the name. Text before the first
            // section is ignored, because neither wantDevice nor infoLines is set yet.
            section = line.substr(1, close == std::string::npos ? std::string::npos : close - 1);
            wantDevice = true;
            infoLines = 0;
            continue;
        }
        if (wantDevice) {
            if (line.empty()) continue;
            // The section name in a field of 12 characters.
            std::string text = tdx::CutChars(section, 12);
            text.append(12 - tdx::CharCount(text), ' ');
            out.push_back({text + tdx::CutChars(line, 187), {}});
            wantDevice = false;
            infoLines = 5;
            continue;
        }
        if (infoLines > 0) {
            // Blank lines use up one of the five as well, so info holds at most five lines, and
            // fewer if blanks lie between them or a new section begins.
            --infoLines;
            if (line.empty()) continue;
            std::string& info = out.back().info;
            if (!info.empty()) info += '\n';
            info += line;
        }
    }
    return out;
}

// Reverses the list text built by ReadScanResult: the device starts after the 12 character field,
// the node is the first 10 characters of it without trailing spaces. The IP is filled only for
// devices beginning with WREX_Q, from "IP=" up to the end of that info line.
ScanChoice ChoiceOf(const ScanDevice& d) {
    ScanChoice c;
    // Characters, not bytes: a section name may hold more than ASCII.
    const size_t field = tdx::CutChars(d.listText, 12).size();
    c.device = d.listText.size() > field ? TrimRight(d.listText.substr(field)) : std::string();
    c.node = TrimRight(tdx::CutChars(d.listText, 10));
    if (BeginsNoCase(c.device, "WREX_Q")) {
        const size_t at = d.info.find("IP=");
        if (at != std::string::npos) {
            const size_t end = d.info.find('\n', at);
            c.ip = d.info.substr(at + 3, end == std::string::npos ? std::string::npos : end - at - 3);
        }
    }
    return c;
}

// Compares with regard to case, unlike the prefix test in ChoiceOf.
bool ChoiceAccepted(const ScanChoice& c) {
    if (!tdx::IsPlainFileName(c.device)) return false;
    return c.device == "CAN_KRAX" || c.device.rfind("WREX_", 0) == 0;
}

// Replaces the third field of a list separated by semicolons: "a;b;old;d" becomes "a;b;new;d", and
// "a;b;old" becomes "a;b;new". The text comes back unchanged if ip is no valid IPv4 address or
// there are fewer than two semicolons.
std::string DeviceParaWithIp(const std::string& para, const std::string& ip) {
    in_addr addr{};
    if (ip.empty() || inet_pton(AF_INET, ip.c_str(), &addr) != 1) return para;
    const size_t first = para.find(';');
    if (first == std::string::npos) return para;
    const size_t second = para.find(';', first + 1);
    if (second == std::string::npos) return para;
    const size_t third = para.find(';', second + 1);
    return para.substr(0, second + 1) + ip + (third == std::string::npos ? std::string() : para.substr(third));
}

void ApplyScanChoice(DownloadState& s, const ScanChoice& c) {
    s.Device = c.device;
    s.Node = c.node;
    // Works on the new Device, so it must follow the assignment; the terminal flags are read only
    // afterwards.
    s.UpdateDeviceKind();
    if (s.IsTerminal && !s.IsTerminalKM) s.DeviceParameter = DeviceParaWithIp(s.DeviceParameter, c.ip);
}

void ApplyNetworkSettings(DownloadState& s, const std::string& driver, const std::string& slot,
                          const std::string& parameter) {
    // Compares the old driver with the new one, so s.Driver may only be overwritten at the end.
    // Device, node and parameter get defaults only when ETHERNET is entered or left; a change
    // between two other drivers keeps them.
    if (s.Driver != "ETHERNET" && driver == "ETHERNET") {
        s.Device = "WREX_QZ1";
        s.Node = "N0";
        s.DeviceParameter = ";";
        s.IsTerminal = true;
        s.IsTerminalKM = false;
    } else if (s.Driver == "ETHERNET" && driver != "ETHERNET") {
        s.Device = "CAN_KRAX";
        s.Node = "M0";
        s.DeviceParameter = ";";
        s.IsTerminal = false;
        s.IsTerminalKM = false;
    }
    s.Driver = driver;
    s.Slot = slot;
    s.DriverParameter = parameter;
}

void ApplyDeviceSettings(DownloadState& s, const std::string& device, const std::string& node,
                         const std::string& devicePara) {
    s.Device = device;
    s.Node = node;
    s.DeviceParameter = devicePara;
    s.UpdateDeviceKind();
}

// Keeps the first letter and replaces the rest: "N12" with 3 becomes "N3", and an empty node with
// 5 becomes "M5". False means the node already had that number and nothing changed.
bool ChangeModuleNumber(DownloadState& s, unsigned long value) {
    const std::string node = (s.Node.empty() ? std::string("M") : s.Node.substr(0, 1)) + std::to_string(value);
    if (node == s.Node) return false;
    s.Node = node;
    return true;
}

std::string FirmwareStartFolder(const DownloadState& s, const std::string& derivative) {
    const std::string base = (fs::path(s.InstallPath) / "can_sys").string() + "/";
    const std::string d = TrimRight(Trim(derivative));
    // A derivative that is not a plain file name is not appended, so the result is then the
    // can_sys folder itself, with its slash.
    return tdx::IsPlainFileName(d) ? base + d : base;
}

} // namespace dl
