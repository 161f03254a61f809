#pragma once
// The program's state record, settings, command line and language: the
// application object without windows.
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "download/client.h"
#include "download/password.h"

namespace dl {

constexpr const char* kProfileKey = "Software\\tandrix\\Download";
constexpr const char* kConnectionKey = "Software\\tandrix\\Download\\Last Connection";
constexpr const char* kDefaultParameter = "38400Baud,8Bits,1Bits,keine,0|0|M0";
constexpr uint32_t kDefaultAutoDownloadWait = 60000;
constexpr size_t kHistoryTextMax = 19;

struct DownloadState {
    std::string Driver = "RS232";
    std::string Slot = "COM_1";
    std::string DriverParameter = kDefaultParameter;
    std::string Device = "CAN_KRAX";
    std::string Node = "M0";
    std::string DeviceParameter = ";";
    bool IsTerminal = false;
    bool IsTerminalKM = false;
    std::string UserwareFile;
    std::string UserwareExtension;
    std::string FirmwareFile;
    std::string UserName, Comment;
    bool AutoDownload = false;
    bool FirmwareAllowed = true;
    std::string InstallPath;
    std::string ProgramFolder;
    std::string LanguageCode;
    int LanguageNumber = 0;
    uint32_t UserwareBegin = 0, UserwareLength = 0, IecCodeBegin = 0, IecCodeLength = 0, IecDataBegin = 0,
             IecDataLength = 0, ResourceBegin = 0, ResourceLength = 0;
    int UserwareRunning = 0, UserwareRunningBefore = 0;
    uint32_t UserwareStructAddress = 0;
    bool ExtendedInfo = false, HistorySupported = false, CrcOk = false;
    int StatusTextId = 103;
    uint32_t HistoryBase = 0;
    std::array<uint32_t, 8> HistoryDate{}, HistoryTime{};
    std::array<std::string, 8> HistoryUser, HistoryComment;
    uint32_t AutoDownloadWait = kDefaultAutoDownloadWait;

    // IsTerminal and IsTerminalKM from Device.
    void UpdateDeviceKind();
    // ".RES", ".MVL" or ".BIN": files without history and CRC.
    bool IsImageFileWithoutHistory() const;
};

// The upper-case extension of the file name part, with its dot ("" when none).
std::string UpperExtension(const std::string& path);

class CDownloadApp {
public:
    DownloadState s;

    // Start-up steps 2 to 5: language, install path, program folder, the six
    // connection fields, the wait limit and the firmware password.
    void LoadSettings();
    // ExitInstance: the six connection fields in one write; a failure is said in a message box.
    bool SaveConnection() const;

    // Parses the tokens (leading '/' or '-' dropped). False when the line is
    // invalid. `readPassword` gives the password for "PASSWORD=-".
    bool ParseCommandLine(const std::vector<std::string>& tokens,
                          const std::function<std::string()>& readPassword = {});

    // Writes the language number and code as the language change does.
    void ChangeLanguage(int number);

    uint32_t RegisterInfoPoint(Client& client, const std::string& address, uint32_t dataType, uint16_t access,
                               int32_t count) const;

    // The firmware password a test sets (never shown or logged).
    void SetFirmwarePassword(std::string password) { lock_ = FirmwareLock::FromPlain(std::move(password)); }

private:
    FirmwareLock lock_;
};

// The help text of the command line ("en": English, anything else German),
// opening with the sentence that the command line is invalid.
std::string HelpText(const std::string& languageCode);
// The same without that sentence, as "--help" prints it: "usage: download ..." first.
std::string UsageText(const std::string& languageCode);

} // namespace dl
