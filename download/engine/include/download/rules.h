#pragma once
// Range headers, the scan result file with its choice rules, and the rules of
// the two settings dialogs.
#include <optional>
#include <string>
#include <vector>

#include "download/app.h"

namespace dl {

// Reads the range header of the device kind into the eight range fields.
// 0 on success, else the id of the message to show; `where` (when given)
// then names the file read, or the files tried when none could be opened.
int ReadRangeHeader(DownloadState& s, std::string* where = nullptr);
// The message of a failed ReadRangeHeader: its text and, in brackets, where.
std::string RangeHeaderMessage(int id, const std::string& where);

struct ScanDevice {
    std::string listText; // section name in 12 characters, then the device name
    std::string info;     // non-empty information lines joined with line feeds
};
// Reads a scan result file. nullopt when it does not exist or cannot be opened
// (`missing` tells which).
std::optional<std::vector<ScanDevice>> ReadScanResult(const std::string& path, bool* missing = nullptr);

struct ScanChoice {
    std::string device, node, ip;
};
ScanChoice ChoiceOf(const ScanDevice& d);
// OK of the device choice: "CAN_KRAX" exactly or a name beginning "WREX_".
// A device name that is not a plain file name is never accepted.
bool ChoiceAccepted(const ScanChoice& c);
// Puts a dotted IPv4 address into the third field of a device parameter; any
// other text, or fewer than two ';', leaves it unchanged.
std::string DeviceParaWithIp(const std::string& devicePara, const std::string& ip);
// Takes an accepted choice into the state record.
void ApplyScanChoice(DownloadState& s, const ScanChoice& c);

// OK of the network settings: the driver switch rules, then the values.
void ApplyNetworkSettings(DownloadState& s, const std::string& driver, const std::string& slot,
                          const std::string& parameter);
void ApplyDeviceSettings(DownloadState& s, const std::string& device, const std::string& node,
                         const std::string& devicePara);

// The module number edit: Node becomes the first letter of Node followed by
// `value` in decimal. True (and Node stored) only when that differs from Node.
bool ChangeModuleNumber(DownloadState& s, unsigned long value);

// The folder where the firmware file dialog starts.
std::string FirmwareStartFolder(const DownloadState& s, const std::string& derivative);

} // namespace dl
