/*
 * Reads the module types at a node's positions and either writes them to device.cfg or, in save
 * mode, compares them with the wanted modules and stores them in the device's EEPROM. Start resets
 * the state and each Tick runs one step of Run, which names the next step in step_; waiting is
 * done by repeating a step until its data arrive or its time is up. The steps share the handles,
 * types, identifiers and the error and cancel flags. Handles are released in step 50 or 150, and
 * Finish reports 1 for success or 2 for failure or cancel to the view.
 */
#include "selection/readconfig.h"

#include "devcommon/devlib.h"
#include "platform/clock.h"
#include "platform/profile.h"
#include "selection/context.h"

#include <cstring>
#include <map>
#include <optional>

namespace sel {

namespace {

enum : int { kUchar = 2, kUshort = 16, kUlong = 64 };

bool EqualNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const auto x = uint8_t(a[i]), y = uint8_t(b[i]);
        if (x == y) continue;
        // Case is folded for ASCII; other bytes, such as those of an umlaut in UTF-8, must match
        // exactly.
        if (x < 128 && y < 128 && std::tolower(x) == std::tolower(y)) continue;
        return false;
    }
    return true;
}

// Section "Module Types" of hardware.set: type number -> name (19 characters at most).
std::optional<std::map<int, std::string>> ModuleTypes(const std::string& path) {
    if (path.empty()) return std::nullopt;
    tdx::ProfileFile file(path);
    // An unreadable file gives nullopt, while a file without the section gives an empty map;
    // WriteConfiguration stops on the first and goes on with the second.
    if (!file.Text()) return std::nullopt;
    std::map<int, std::string> types;
    if (auto sec = file.Section("Module Types")) {
        for (const auto& [key, value] : *sec) {
            char* end = nullptr;
            const long n = std::strtol(key.c_str(), &end, 10);
            // The whole key must be a number, so "3a" is skipped, and the first entry for a number
            // wins.
            if (end == key.c_str() || *end != '\0' || types.count(int(n))) continue;
            std::string v = value;
            if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
                v = v.substr(1, v.size() - 2);
            types[int(n)] = ReadConfigEngine::CutChars(v, 19);
        }
    }
    return types;
}

} // namespace

ReadConfigEngine::ReadConfigEngine(tellmar::ClientCalls& calls, IReadConfigView& view, ReadConfigParams params)
    : calls_(calls), view_(view), p_(std::move(params)) {}

std::string ReadConfigEngine::Text(int id) {
    static const std::map<int, const char*> kDefaults = {
        {10055, "Netzwerk konnte nicht initialisiert werden!"},
        {10056, "Konfiguration konnte nicht vollständig eingelesen bzw. gespeichert werden!"},
        {10057, "Konfiguration konnte nicht vollständig eingelesen werden!"},
        {10058,
         "Die zu speichernde Konfiguration entspricht\nnicht der aktuellen Konfiguration!\n\nSoll die "
         "Konfiguration trotzdem gespeichert werden?"},
        {10059, "Lücken in der Konfiguration sind nicht zulässig!"},
        {10060, "Die Konfiguration wird gespeichert.\nBitte warten..."},
        {10061, "Die Konfiguration wird in das EEPROM geschrieben.\nBitte warten..."},
        {10062, "Konfiguration speichern"},
        {10063, "Fehler beim Erzeugen eines Timers!"},
    };
    auto it = kDefaults.find(id);
    return CurrentLibrary().Text(id, it == kDefaults.end() ? "" : it->second);
}

// The first part is padded with spaces to 21 characters: TypeOfSlave at index 3 gives
// "0|TypeOfSlave", 8 spaces and "|03". A longer name is not cut.
std::string ReadConfigEngine::Address(const char* name, int index) {
    std::string a = "0|";
    a += name;
    if (a.size() < 21) a.append(21 - a.size(), ' ');
    char num[16];
    std::snprintf(num, sizeof num, "|%02d", index);
    return a + num;
}

// Counts characters, not bytes, by the length each UTF-8 lead byte announces, so a multi-byte
// character is not split: "Lücke" cut to 2 gives the 3 bytes of "Lü". A byte that is no valid lead
// counts as one character.
std::string ReadConfigEngine::CutChars(const std::string& text, size_t n) {
    size_t i = 0, chars = 0;
    while (i < text.size() && chars < n) {
        const auto c = uint8_t(text[i]);
        size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
        if (i + len > text.size()) len = text.size() - i;
        i += len;
        ++chars;
    }
    return text.substr(0, i);
}

// Sets the handles to 0 without releasing them, so an earlier run must have passed step 50 or 150
// first, or its data points stay registered.
void ReadConfigEngine::Start() {
    step_ = 10;
    error_ = cancel_ = ended_ = false;
    result_ = 0;
    typeHandles_.fill(0);
    idHandles_.fill(0);
    storeHandle_ = 0;
    types_.fill(0);
    ids_.fill(0);
}

// The unsigned difference stays right when the tick counter wraps: from 0xFFFFFF00 to 0x00000100
// it is 512 ms.
bool ReadConfigEngine::Elapsed(uint32_t ms) const { return uint32_t(tdx::TickCount() - stepStart_) > ms; }

// The 0 marks a released handle, so a second call does nothing and ReadTypes skips it.
void ReadConfigEngine::ClearHandle(uint32_t& h) {
    if (h) calls_.ClearDataPoint(h);
    h = 0;
}

void ReadConfigEngine::ClearAll() {
    for (auto& h : typeHandles_) ClearHandle(h);
    for (auto& h : idHandles_) ClearHandle(h);
    ClearHandle(storeHandle_);
}

void ReadConfigEngine::Finish(int result) {
    // The state is set before the view is told, so a Tick that arrives during End does nothing.
    ended_ = true;
    result_ = result;
    step_ = 0;
    view_.End(result);
}

void ReadConfigEngine::Tick() {
    if (ended_ || step_ == 0) return; // a step runs (a box is open) or the dialog ended
    const int step = step_;
    // Each step must set step_ again or call Finish; otherwise later ticks return at once and the
    // run stands still.
    step_ = 0;
    Run(step);
}

// Polls the handles still open and returns nonzero while at least one has no valid data yet. A
// handle is released once read, so a later call asks just for the rest. An error other than
// kNoValidData sets error_ and drops the handle without waiting.
int ReadConfigEngine::ReadTypes(std::array<uint32_t, kPositions>& handles, bool identifiers) {
    bool pending = false;
    for (int p = 0; p < kPositions && !cancel_; ++p) {
        uint32_t& h = handles[size_t(p)];
        if (!h) continue;
        uint8_t buf[4] = {};
        if (calls_.ReadDataPoint(h, buf)) {
            if (identifiers) std::memcpy(&ids_[size_t(p)], buf, 4);
            else types_[size_t(p)] = buf[0];
            ClearHandle(h);
        } else if (calls_.GetLastError() == kNoValidData) {
            pending = true;
        } else {
            ClearHandle(h);
            error_ = true;
        }
    }
    return pending;
}

void ReadConfigEngine::Run(int step) {
    const std::string& d = p_.driver;
    const std::string& s = p_.slot;
    auto reg = [&](const char* name, int index, int access, int type) {
        return calls_.RegisterPlainDataPoint(d.c_str(), s.c_str(), p_.deviceLibrary.c_str(), p_.node.c_str(),
                                             p_.devicePara.c_str(), Address(name, index).c_str(), uint16_t(access),
                                             uint32_t(type), 1);
    };
    switch (step) {
    case 10:
        calls_.Init(); // logs the process in unless it already is
        if (!calls_.SetDriverParameter(d.c_str(), s.c_str(), p_.networkPara.c_str())) {
            view_.Message(Text(10055));
            Finish(2);
            return;
        }
        step_ = 20;
        return;
    case 20:
        for (int p = 0; p < kPositions; ++p) {
            typeHandles_[size_t(p)] = reg("TypeOfSlave", p, 1, kUchar);
            if (p_.saveMode) idHandles_[size_t(p)] = reg("OUIOfSlave", p, 1, kUlong);
            // A position that cannot be registered is not an empty one: without
            // it the configuration would be written without its module.
            if (!typeHandles_[size_t(p)] || (p_.saveMode && !idHandles_[size_t(p)])) error_ = true;
        }
        // Step 50 releases what was registered before step 60 reports the error.
        step_ = error_ ? 50 : 30;
        return;
    case 30:
        for (uint32_t h : typeHandles_)
            if (h) calls_.ActivateDataPoint(h, 1);
        for (uint32_t h : idHandles_)
            if (h) calls_.ActivateDataPoint(h, 1);
        stepStart_ = tdx::TickCount();
        step_ = 40;
        return;
    case 40:
    case 45: {
        if (Elapsed(kReadTimeoutMs)) {
            error_ = true;
            step_ = 50;
            return;
        }
        if (ReadTypes(step == 40 ? typeHandles_ : idHandles_, step == 45)) {
            // Tick has set step_ to 0, so the same step is named again to poll on the next tick.
            step_ = step;
            return;
        }
        // The identifiers were activated with the types in step 30 but get a timeout of their own.
        if (step == 40 && p_.saveMode) {
            stepStart_ = tdx::TickCount();
            step_ = 45;
        } else {
            step_ = 50;
        }
        return;
    }
    case 50:
        ClearAll();
        step_ = (p_.saveMode && !error_ && !cancel_) ? 70 : 60;
        return;
    case 60:
        if (error_) {
            view_.Message(Text(p_.saveMode ? 10056 : 10057));
            Finish(2);
        } else if (cancel_) {
            Finish(2);
        } else {
            // Save mode comes to step 60 just after an error or a cancel, so the file is written
            // in read mode.
            Finish(WriteConfiguration());
        }
        return;
    case 70:
        step_ = Compare();
        // Compare returns 0 for a cancel; the handles are already released, so the run can end
        // here.
        if (step_ == 0) Finish(2);
        return;
    case 80:
        view_.SetProgressText(Text(10060));
        for (int p = 0; p < kPositions; ++p) {
            // The handle arrays are free again since step 50 and now hold the EEPROM points.
            typeHandles_[size_t(p)] = reg("EE nTypeOfSlave", p, 3, kUchar);
            idHandles_[size_t(p)] = reg("EE OUIOfSlave", p, 3, kUlong);
        }
        storeHandle_ = reg("nSemaCheckEEPROM", 0, 3, kUshort);
        // Nothing is written unless every position can be: a skipped one would
        // keep its old entry in the EEPROM image.
        for (int p = 0; p < kPositions; ++p)
            if (!typeHandles_[size_t(p)] || !idHandles_[size_t(p)]) error_ = true;
        if (!storeHandle_) error_ = true;
        step_ = error_ ? 150 : 90;
        return;
    case 90:
        for (int p = 0; p < kPositions && !cancel_; ++p) {
            // types_ may hold numbers that Compare put in, while ids_ are still those read in step
            // 45.
            const uint8_t type = types_[size_t(p)];
            const uint32_t id = ids_[size_t(p)];
            if (typeHandles_[size_t(p)] && !calls_.WriteDataPoint(typeHandles_[size_t(p)], &type)) error_ = true;
            if (idHandles_[size_t(p)] && !calls_.WriteDataPoint(idHandles_[size_t(p)], &id)) error_ = true;
        }
        stepStart_ = tdx::TickCount();
        step_ = (error_ || cancel_) ? 150 : 100;
        return;
    case 100: {
        if (Elapsed(kReadTimeoutMs)) {
            error_ = true;
            step_ = 150;
            return;
        }
        bool pending = false;
        for (auto* set : {&typeHandles_, &idHandles_})
            for (uint32_t& h : *set) {
                if (!h) continue;
                const uint16_t state = calls_.ModeWriteDataPoint(h);
                // State 2 counts as done and 4 as failed; another state is asked for again until
                // the timeout.
                if (state == 2 || state == 4) {
                    ClearHandle(h);
                    if (state == 4) error_ = true;
                } else {
                    pending = true;
                }
            }
        step_ = pending ? 100 : 110;
        return;
    }
    case 110: {
        view_.SetProgressText(Text(10061));
        const uint16_t one = 1;
        // The store is started once no type or identifier write is pending, and then has its own
        // time limit.
        if (!storeHandle_ || !calls_.WriteDataPoint(storeHandle_, &one)) error_ = true;
        stepStart_ = tdx::TickCount();
        step_ = (error_ || cancel_) ? 150 : 120;
        return;
    }
    case 120: {
        if (Elapsed(kStoreTimeoutMs)) {
            error_ = true;
            step_ = 150;
            return;
        }
        const uint16_t state = calls_.ModeWriteDataPoint(storeHandle_);
        if (state == 4) error_ = true;
        step_ = (state == 2 || state == 4) ? 130 : 120;
        return;
    }
    case 130: step_ = 140; return;
    case 140: step_ = 150; return;
    case 150:
        ClearAll();
        Finish((error_ || cancel_) ? 2 : 1);
        return;
    default: Finish(2); return;
    }
}

// A failed write never reports success: the message names the file, the result is 2.
// A hardware table that cannot be read is named as a file not opened; nothing is written.
int ReadConfigEngine::WriteConfiguration() {
    const std::string cfg = devcommon::FileInFolder(p_.deviceFolder, "device.cfg");
    const std::string hw = devcommon::FileInFolder(p_.deviceFolder, "hardware\\hardware.set");
    auto fail = [&](const std::string& file) {
        view_.Message("Die Datei \"" + file + "\" konnte nicht geschrieben werden!");
        return 2;
    };
    const auto typeNames = ModuleTypes(hw);
    if (!typeNames) {
        view_.Message("Die Datei '" + (hw.empty() ? p_.deviceFolder : hw) + "' konnte nicht geöffnet werden!");
        return 2;
    }
    if (cfg.empty()) return fail(p_.deviceFolder);
    auto nameOf = [&](int type) {
        // A type number missing from the table yields an empty name, and its position is still
        // written.
        auto it = typeNames->find(type);
        return it == typeNames->end() ? std::string() : it->second;
    };
    std::vector<std::pair<std::string, std::string>> lines;
    // Position 0 gets the name of type 0 whatever was read there. Elsewhere type 0 means no module
    // and no line: types 3, 0, 5 at positions 1 to 3 give lines for 0, 1 and 3.
    lines.emplace_back("0", nameOf(0));
    for (int p = 1; p < kPositions; ++p)
        if (types_[size_t(p)] != 0) lines.emplace_back(std::to_string(p), nameOf(types_[size_t(p)]));
    tdx::ProfileFile file(cfg);
    if (!file.WriteSection("Modules", lines)) return fail(cfg);
    return 1;
}

int ReadConfigEngine::Compare() {
    const std::string hw = devcommon::FileInFolder(p_.deviceFolder, "hardware\\hardware.set");
    // An unreadable table counts as empty here, so each position with a wanted module is a
    // difference.
    const auto typeNames = ModuleTypes(hw).value_or(std::map<int, std::string>{});
    bool asked = false;
    for (int p = 1; p < kPositions && !cancel_; ++p) {
        const std::string& want = p_.wanted[size_t(p)];
        const uint8_t type = types_[size_t(p)];
        std::string current;
        if (auto it = typeNames.find(type); type != 0 && it != typeNames.end()) current = it->second;
        const bool change = type != 0 ? !EqualNoCase(current, want) : !want.empty();
        if (!change) continue;
        // The question is asked at the first difference and its answer holds for the rest.
        if (!asked) {
            asked = true;
            if (!view_.AskYesNo(Text(10058))) {
                cancel_ = true;
                break;
            }
        }
        for (const auto& [number, name] : typeNames)
            if (EqualNoCase(name, want)) {
                types_[size_t(p)] = uint8_t(number);
                break;
            }
    }
    if (!cancel_) {
        // Empty positions may stand at the end but not before an occupied one: A, empty, B is
        // refused, while A, B, empty is accepted.
        bool gap = false;
        for (int p = 1; p < kPositions; ++p) {
            if (p_.wanted[size_t(p)].empty()) {
                gap = true;
            } else if (gap) {
                view_.Message(Text(10059));
                cancel_ = true;
                break;
            }
        }
    }
    return cancel_ ? 0 : 80;
}

} // namespace sel
