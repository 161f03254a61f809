/*
 * Fills the state record that the front-ends work on and writes parts of it back to the settings
 * store. LoadSettings comes first: it takes language, folders, connection and firmware lock from
 * the store. ParseCommandLine then lays the tokens over those values and checks a given password
 * against the loaded lock; in the reverse order, stored values would replace the ones given on the
 * command line. SaveConnection and ChangeLanguage store what changed during the run, and
 * RegisterInfoPoint hands the current connection to the client library. The help texts share one
 * parameter table per language.
 */
#include "download/app.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <vector>

#include <driverx/files/history.h>
#include <platform/encoding.h>
#include <platform/lang.h>
#include <platform/msgbox.h>
#include <platform/paths.h>
#include <platform/registry_value.h>
#include <platform/settings.h>

namespace dl {

namespace {

// The cast matters: toupper is undefined for negative values, which a plain char can hold for
// bytes above 127, as in UTF-8 umlauts.
std::string Upper(std::string s) {
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Strips only blanks, not tabs or line ends; a text of blanks alone becomes empty.
std::string TrimSpaces(std::string s) {
    const size_t a = s.find_first_not_of(' ');
    if (a == std::string::npos) return {};
    const size_t b = s.find_last_not_of(' ');
    return s.substr(a, b - a + 1);
}

// Only `s` is upper-cased, so `prefix` must be given in upper case or it can't match.
bool StartsNoCase(const std::string& s, const char* prefix) { return Upper(s).rfind(prefix, 0) == 0; }

// The fallback covers a missing value and one that is not of a text type. A stored empty text is
// returned as it is and so replaces a default.
std::string ReadProfileString(const char* key, const char* name, const std::string& fallback) {
    auto v = tdx::SettingsStore::Instance().Read(tdx::Hive::CurrentUser, key, name);
    if (!v || (v->type != tdx::REG_SZ && v->type != tdx::REG_EXPAND_SZ)) return fallback;
    return v->Text();
}

// The order must match the `fields` arrays in LoadSettings and SaveConnection, which pair names
// and fields by index.
const char* const kConnectionNames[6] = {"Driver", "Slot", "Parameter", "Device", "Node", "DevicePara"};

} // namespace

// A "WREX_KM" device sets both flags, since its name also begins with "WREX_". The flags don't
// follow Device by themselves: call this after each change of it.
void DownloadState::UpdateDeviceKind() {
    IsTerminal = StartsNoCase(Device, "WREX_");
    IsTerminalKM = StartsNoCase(Device, "WREX_KM");
}

// Compares upper-case text only, so UserwareExtension has to come from UpperExtension; "a.res"
// then counts as ".RES".
bool DownloadState::IsImageFileWithoutHistory() const {
    return UserwareExtension == ".RES" || UserwareExtension == ".MVL" || UserwareExtension == ".BIN";
}

std::string UpperExtension(const std::string& path) { return Upper(drvx::files::FileExtension(path)); }

void CDownloadApp::LoadSettings() {
    // Language: "sLanguage", else the one-byte "Language" value.
    const std::string code = ReadProfileString(kProfileKey, "sLanguage", "");
    if (!code.empty()) {
        s.LanguageCode = code;
        Lang_InitLocalisation("DOWNLOAD", code.c_str(), nullptr);
        s.LanguageNumber = Lang_GetLanguageID(code.c_str());
    } else {
        uint8_t number = 0;
        // A failed read gives language number 0.
        s.LanguageNumber = Registry_ReadBinary("software\\tandrix\\Download", "Language", &number, 1) ? number : 0;
        const char* c = Lang_GetLanguageCode(s.LanguageNumber);
        // The code may be null for a number without a language, and a std::string must not be
        // built from a null pointer.
        s.LanguageCode = c ? c : "";
        Lang_InitLocalisation("DOWNLOAD", s.LanguageCode.c_str(), nullptr);
    }
    s.InstallPath = tdx::InstallRoot().string();
    s.ProgramFolder = tdx::ExecutableDir().string();

    std::string* fields[6] = {&s.Driver, &s.Slot, &s.DriverParameter, &s.Device, &s.Node, &s.DeviceParameter};
    // Each field is its own fallback: without a stored "Driver", for example, the state keeps
    // "RS232".
    for (int i = 0; i < 6; ++i) *fields[i] = ReadProfileString(kConnectionKey, kConnectionNames[i], *fields[i]);

    // The bytes are put together from the lowest up: 60 EA 00 00 gives 0xEA60, which is 60000 ms.
    // A value of another type or under four bytes leaves the default.
    if (auto wait = tdx::SettingsStore::Instance().Read(tdx::Hive::CurrentUser, kProfileKey, "AutoDownloadWait");
        wait && wait->type == tdx::REG_DWORD && wait->data.size() >= 4)
        s.AutoDownloadWait = uint32_t(wait->data[0]) | uint32_t(wait->data[1]) << 8 | uint32_t(wait->data[2]) << 16 |
                             uint32_t(wait->data[3]) << 24;

    // The firmware password is an administrator's lock: the system hive
    // first, its hash before a plain text an older installation stored.
    for (tdx::Hive hive : {tdx::Hive::LocalMachine, tdx::Hive::CurrentUser}) {
        auto& store = tdx::SettingsStore::Instance();
        if (auto v = store.Read(hive, kProfileKey, "FirmwarePasswordHash"); v && v->type == tdx::REG_SZ) {
            // A text that is no valid hash doesn't end the search: the plain text of the same hive
            // is tried next, then the other hive. When nothing is found, lock_ stays as it was.
            if (auto lock = FirmwareLock::FromHash(v->Text())) {
                lock_ = std::move(*lock);
                break;
            }
            std::fprintf(stderr, "download: \"FirmwarePasswordHash\" in %s is no hash of this program: not used\n",
                         store.File(hive).c_str());
        }
        if (auto v = store.ReadSecret(hive, kProfileKey, "FirmwarePassword"); v && v->type == tdx::REG_SZ) {
            lock_ = FirmwareLock::FromPlain(v->Text());
            std::fprintf(stderr,
                         "download: the firmware password stands as plain text in %s; store its hash as "
                         "\"FirmwarePasswordHash\" (download --password-hash) and delete \"FirmwarePassword\"\n",
                         store.File(hive).c_str());
            // The first hive with a usable password decides, so an entry in the user's hive can't
            // override one in the system hive.
            break;
        }
    }
}

namespace {

// A write of the settings that failed, said in a box with the file and why.
bool SaveFailed(const char* what) {
    tdx::MessageBox(std::string(what) + "\n" + tdx::SettingsStore::LastError(), "Download",
                    tdx::MB_OK | tdx::MB_ICONEXCLAMATION);
    // Returning false lets a caller report and fail in one statement, as SaveConnection does.
    return false;
}

} // namespace

bool CDownloadApp::SaveConnection() const {
    const std::string* fields[6] = {&s.Driver, &s.Slot, &s.DriverParameter, &s.Device, &s.Node, &s.DeviceParameter};
    std::vector<tdx::RegValue> values;
    for (int i = 0; i < 6; ++i) values.push_back(tdx::RegValue::String(kConnectionNames[i], *fields[i]));
    // The six values belong together: all written, or the old ones kept.
    if (tdx::SettingsStore::Instance().WriteValues(tdx::Hive::CurrentUser, kConnectionKey, values)) return true;
    return SaveFailed("Die Verbindungseinstellungen konnten nicht gespeichert werden!");
}

// Works through all tokens even after a bad one. Fields already taken stay changed when the result
// is false, so the caller must look at the result before using the state.
bool CDownloadApp::ParseCommandLine(const std::vector<std::string>& tokens,
                                    const std::function<std::string()>& readPassword) {
    // The order is part of the matching: the first key that the token begins with wins. DEVICEPARA
    // must stand before DEVICE, else "DEVICEPARA=;" would set the device. kKeys must list the
    // names in the same order.
    enum Key {
        DRIVER,
        SLOT,
        PARASTRING,
        NODE,
        DEVICEPARA,
        DEVICE,
        HEXFILE,
        FWFILE,
        DOWNLOAD,
        USERNAME,
        COMMENT,
        PASSWORD,
        KEYS
    };
    static const char* const kKeys[KEYS] = {"DRIVER",  "SLOT",   "PARASTRING", "NODE",     "DEVICEPARA", "DEVICE",
                                            "HEXFILE", "FWFILE", "DOWNLOAD",   "USERNAME", "COMMENT",    "PASSWORD"};
    bool seen[KEYS] = {};
    bool valid = true;
    for (std::string token : tokens) {
        // Only one leading character goes: "-NODE=M1" is accepted, while "--NODE=M1" keeps a dash,
        // matches no key and makes the line invalid.
        if (!token.empty() && (token[0] == '/' || token[0] == '-')) token.erase(0, 1);
        // Upper changes no lengths, so a position found in `upper` also holds in `token`.
        const std::string upper = Upper(token);
        const size_t eq = upper.find('=');
        int key = -1;
        for (int k = 0; k < KEYS && key < 0; ++k) {
            // DRIVER counts only with a '=' behind it; DOWNLOAD, for one, needs none.
            if (k == DRIVER && (eq == std::string::npos || eq < 1)) continue;
            if (upper.rfind(kKeys[k], 0) == 0) key = k;
        }
        if (key < 0) {
            valid = false;
            continue;
        }
        seen[key] = true;
        // These four values are taken in upper case, so "node=m3" gives "M3". File names,
        // parameter strings, texts and the password keep their case.
        const bool upperValue = key == DRIVER || key == SLOT || key == NODE || key == DEVICE;
        const std::string& from = upperValue ? upper : token;
        // Splits at the first '=' only, so a value may hold further ones: "COMMENT=a=b" gives
        // "a=b".
        const std::string value = TrimSpaces(eq == std::string::npos ? from : from.substr(eq + 1));
        switch (key) {
        case DRIVER: s.Driver = value; break;
        case SLOT: s.Slot = value; break;
        case PARASTRING: s.DriverParameter = value; break;
        case NODE: s.Node = value; break;
        case DEVICEPARA: s.DeviceParameter = value; break;
        case DEVICE: s.Device = value; break;
        case HEXFILE:
            s.UserwareFile = value;
            // Set together with the file name, because IsImageFileWithoutHistory looks at the
            // extension alone.
            s.UserwareExtension = UpperExtension(value);
            break;
        case FWFILE: s.FirmwareFile = value; break;
        // The key's presence is enough; a value behind it is not looked at.
        case DOWNLOAD: s.AutoDownload = true; break;
        case USERNAME:
        case COMMENT:
            // The module's history field holds 19 characters: a longer text is cut.
            (key == USERNAME ? s.UserName : s.Comment) = tdx::CutChars(value, kHistoryTextMax);
            break;
        case PASSWORD: {
            // "-" asks for the password through the callback; without a callback, "-" itself is
            // checked as the password.
            const std::string given = (value == "-" && readPassword) ? readPassword() : value;
            // A wrong password leaves the line valid and only clears FirmwareAllowed.
            s.FirmwareAllowed = lock_.Matches(given);
            break;
        }
        }
    }
    // A driver given alone would be paired with the slot and parameters left from the settings,
    // which may belong to another driver.
    if (seen[DRIVER] && (!seen[SLOT] || !seen[PARASTRING])) valid = false;
    // Either file key satisfies DOWNLOAD, and it may stand before or after it, since the check
    // follows the loop.
    if (seen[DOWNLOAD] && !seen[HEXFILE] && !seen[FWFILE]) valid = false;
    // Looks at the resulting device, whether from the line or the settings: "WREX_A" without NODE
    // gets "N0" in place of a stored node, while a "WREX_KM" device keeps its node.
    if (!seen[NODE] && StartsNoCase(s.Device, "WREX_") && !StartsNoCase(s.Device, "WREX_KM")) s.Node = "N0";
    // Runs for invalid and empty lines too, so the flags also fit a device that came from the
    // settings.
    s.UpdateDeviceKind();
    return valid;
}

// The state changes before anything is written, so the new language holds for the running program
// even when saving fails.
void CDownloadApp::ChangeLanguage(int number) {
    auto& store = tdx::SettingsStore::Instance();
    const char* code = Lang_GetLanguageCode(number);
    s.LanguageNumber = number;
    s.LanguageCode = code ? code : "";
    const tdx::RegValue language[] = {tdx::RegValue::Dword("Language", uint32_t(number)),
                                      tdx::RegValue::String("sLanguage", s.LanguageCode)};
    // The second write is tried only after the first has succeeded, so one failure brings one
    // message box.
    if (!store.WriteValues(tdx::Hive::CurrentUser, kProfileKey, language) ||
        !store.Write(tdx::Hive::CurrentUser, "software\\tandrix\\Tellmar",
                     tdx::RegValue::Binary("Language", {uint8_t(number)})))
        SaveFailed("Die Spracheinstellung konnte nicht gespeichert werden!");
    Lang_InitLocalisation("DOWNLOAD", s.LanguageCode.c_str(), nullptr);
}

// The client takes `access` before `dataType`, the reverse of this method's parameters. Both are
// integers, so swapping them would still compile.
uint32_t CDownloadApp::RegisterInfoPoint(Client& client, const std::string& address, uint32_t dataType, uint16_t access,
                                         int32_t count) const {
    return client.RegisterPlainDataPoint(s.Driver.c_str(), s.Slot.c_str(), s.Device.c_str(), s.Node.c_str(),
                                         s.DeviceParameter.c_str(), address.c_str(), access, dataType, count);
}

namespace {

// The parameter table of the help text.
std::string HelpTable(bool en) {
    // The two tables list the same keys in the same order; a changed parameter needs its row in
    // both.
    if (en)
        return "  Parameter            Meaning                                   Default\n"
               "  DRIVER=<driver>      transport driver                          RS232\n"
               "  SLOT=<slot>          slot of the driver                        COM_1\n"
               "  PARASTRING=<text>    slot parameter string                     38400Baud,8Bits,1Bits,keine,0\n"
               "  DEVICE=<library>     device library                            CAN_KRX\n"
               "  NODE=<node>          node: letter and module number            M0\n"
               "  DEVICEPARA=<text>    device parameter string                   ;\n"
               "  HEXFILE=<file>       userware file\n"
               "  DOWNLOAD             download the userware file at once\n"
               "  USERNAME=<name>      history user name, at most 19 characters  login name\n"
               "  COMMENT=<text>       history comment, at most 19 characters\n\n"
               "DRIVER needs SLOT and PARASTRING; DOWNLOAD needs HEXFILE.\n";
    return "  Parameter            Bedeutung                                  Vorgabe\n"
           "  DRIVER=<Treiber>     Transporttreiber                           RS232\n"
           "  SLOT=<Slot>          Slot des Treibers                          COM_1\n"
           "  PARASTRING=<Text>    Slot-Parameter                             38400Baud,8Bits,1Bits,keine,0\n"
           "  DEVICE=<Bibliothek>  Gerätebibliothek                           CAN_KRAX\n"
           "  NODE=<Knoten>        Knoten: Buchstabe und Modulnummer          M0\n"
           "  DEVICEPARA=<Text>    Geräteparameter                            ;\n"
           "  HEXFILE=<Datei>      Userware-Datei\n"
           "  DOWNLOAD             die Userware-Datei sofort laden\n"
           "  USERNAME=<Name>      Benutzer der Historie, bis 19 Zeichen      Anmeldename\n"
           "  COMMENT=<Text>       Kommentar der Historie, bis 19 Zeichen\n\n"
           "DRIVER verlangt SLOT und PARASTRING; DOWNLOAD verlangt HEXFILE.\n";
}

} // namespace

std::string HelpText(const std::string& code) {
    const bool en = tdx::EqualNoCase(code, "en");
    std::string t = en ? "At least one of the command line parameters is invalid! The program has to be called like "
                         "follows.\n\n"
                       : "Mindestens einer der Kommandozeilenparameter ist ungültig! Das Programm muss wie folgt "
                         "aufgerufen werden.\n\n";
    return t + "  download [Parameter] [Parameter] ...\n\n" + HelpTable(en);
}

// The password rows are added here and not in HelpTable, so HelpText doesn't show them.
std::string UsageText(const std::string& code) {
    const bool en = tdx::EqualNoCase(code, "en");
    // Each choice of language needs its parentheses, because + binds tighter than ?: and would
    // pull the text built so far into the condition.
    return "usage: download [Parameter] [Parameter] ...\n"
           "       download --password-hash\n\n" +
           HelpTable(en) +
           (en ? "  PASSWORD=-           the firmware password, read from standard input\n"
                 "  PASSWORD=<text>      the firmware password (stays in the shell's history)\n"
                 "  --password-hash      reads a password from standard input and prints the line of its\n"
                 "                       stored form (\"FirmwarePasswordHash\" under Software\\tandrix\\Download)\n"
               : "  PASSWORD=-           das Firmware-Passwort, von der Standardeingabe gelesen\n"
                 "  PASSWORD=<Text>      das Firmware-Passwort (bleibt in der Historie der Shell)\n"
                 "  --password-hash      liest ein Passwort von der Standardeingabe und gibt die Zeile seiner\n"
                 "                       gespeicherten Form aus (\"FirmwarePasswordHash\" unter "
                 "Software\\tandrix\\Download)\n") +
           (en ? "\nWith a display the main window opens; without one the module information and the CRC\n"
                 "status are printed, and DOWNLOAD loads the userware file.\n"
               : "\nMit Anzeige öffnet sich das Hauptfenster; ohne Anzeige werden die Modulinformationen und\n"
                 "der CRC-Status ausgegeben, DOWNLOAD lädt die Userware-Datei.\n") +
           (en ? "Example:\n" : "Beispiel:\n") +
           "  download DRIVER=CAN_VQB3 SLOT=CAN_0 PARASTRING=\"1000KBAUD,0,PCI,0|1,11BIT,200,240,64\" DEVICE=CAN_KRAX "
           "NODE=M3\n";
}

} // namespace dl
