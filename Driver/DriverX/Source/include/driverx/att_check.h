#pragma once
// The attribute-file checks of a graphical program, one implementation for
// every driver of the family. The module is reached through a reader of its
// memory that the driver gives (layer 7 on the frame's lines, the memory
// frames over UDP on Ethernet); texts, title and the rules that differ
// between drivers come with the options.
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "driverx/files/att_file.h"
#include "driverx/types.h"

struct S_DRIVERSLOT;

namespace drvx {

// The memory of one module as the graphical-program services read and write it.
class ModuleMemory {
public:
    virtual ~ModuleMemory() = default;
    // Identifies the module anew (its cached userware base cleared); false when it did not answer.
    virtual bool Identify() = 0;
    // Firmware version × 100 (0 when unknown) and processor type of the module.
    virtual DWORD FirmwareVersion() = 0;
    virtual BYTE ProcessorType() = 0;
    // The userware base, asked for when not known; 0 when the module runs no userware.
    virtual DWORD UserwareBase() = 0;
    // Forgets a cached userware base, so that the next `UserwareBase` asks the module.
    virtual void ForgetUserwareBase() {}
    // `out.size()` bytes at `address` in up to `tries` reads; `verified`: until two reads agree.
    virtual bool Read(DWORD address, std::span<BYTE> out, int tries, bool verified) = 0;
    // A confirmed write in up to `tries` attempts.
    virtual bool Write(DWORD address, std::span<const BYTE> data, int tries) = 0;
    // A command byte to the runtime (the graphical program's load command):
    // on layer 7 always with telegram index 3, where parameters take 0x13 on
    // the older processors.
    virtual bool WriteCommand(DWORD address, std::span<const BYTE> data, int tries) {
        return Write(address, data, tries);
    }
    // The slot's progress instance.
    virtual LONG ProgressChannel() const = 0;
};

// A message: its text id and German default.
struct AttText {
    int id;
    const char* text;
};

// What differs between the drivers' attribute-file checks.
struct AttCheckOptions {
    const char* title = nullptr; // progress title; null: the description's (DriverTitle)
    AttText noUserware{10205, "Dieses Gerät besitzt keine Userware >= 1.30 ==> Neu einschalten und Userware laden"};
    AttText copying{10225, "Kopiere gepeicherte ATT-Datei"};
    AttText noRegistry{10060, "Konnte keine korrekten Registry Einträge für Attributdatei lesen"};
    AttText noModule{10231, "ACHTUNG Scrivora Attributdatei : Konnte das Modul nicht finden"};
    AttText noKernel{10082, "ACHTUNG Scrivora Attributdatei : Konnte die Kernel Version nicht auslesen!"};
    // Id 0: the kernel version sets no condition.
    AttText oldKernel{10095,
                      "ACHTUNG Scrivora Attributdatei : Die Userware 'KernelVersion' ist nicht >= "
                      "270\nBitte zuerst neue Userware laden!"};
    AttText checking{10224, "Überprüfe auf gültige Attributdatei, bitte warten ..."};
    AttText noUserwareRebuild{10205,
                              "Dieses Gerät besitzt keine Userware >= 1.30 ==> Neu einschalten und Userware laden"};
    AttText readingHeader{10203, "%6.3fs Lese Attributedatei Kopfsatz...."};
    AttText readingModules{10222, "%6.3fs Lese Attributedatei Modul-Tabelle...."};
    AttText readingModule{10003, "%6.3fs Lese Attributedatei Modul : '%s'"};
    AttText readingSignals{10023, "%6.3fs Lese Attributedatei Signal-Tabelle...."};
    AttText readingSignal{10039, "%6.3fs Lese Attributedatei Signal : '%s'"};
    AttText writeFailed{10057, "Konnte Attributedatei nicht schreiben"};
    AttText overflow{10071, "Beim Attributdatei lesen trat ein Speicherüberlauf auf"};
    AttText readWrongly{10106,
                        "Die Attributdatei wurde falsch eingelesen ==> Userware neu laden und nochmals versuchen!"};
    // A module identified below this firmware is not found (0: any).
    DWORD minimumFirmware = 130;
    // Result after a rebuild from memory: 1 when the file was written and no
    // step failed; false: 0 whatever happened (the Ethernet driver's rule).
    bool rebuildCounts = true;
    // Progress positions of the header and the module-table steps.
    LONG headerPosition = 5;
    LONG modulesPosition = 10;
    // Processor types whose module values are in reversed (big-endian) order; null: all but 1, 2, 5 and 13.
    bool (*reversedType)(BYTE processorType) = nullptr;
};

// The project's files of the graphical program: ProjectPath/CurrentDevice/
// Scrivora/<ScrivoraProject> with ".ATT", ".LST", ".DLI" (plain names only).
struct AttProjectFiles {
    std::filesystem::path att, lst, dli;
};
bool AttProjectOf(AttProjectFiles& out);

// Whether the module's values of this processor type are in reversed (big-endian) order.
bool AttReversed(const AttCheckOptions& options, BYTE processorType);
// Progress title of the options (the description's DriverTitle when not given).
std::string AttProgressTitle(const AttCheckOptions& options);
// The path in an entry's read buffer (where a fetched attribute file goes).
std::filesystem::path AttDestination(const S_DATAPOINT* dp);
// Removes a file only when it is a regular one.
void RemoveRegularFile(const std::filesystem::path& path);
// Copies over `to` unless that exists and is not a regular file.
bool CopyOverRegularFile(const std::filesystem::path& from, const std::filesystem::path& to);

// Compares the checksums the module stores (byte order by `reversed`) with
// `expected`: 0 no userware, 1 equal (`source` then copied over
// `destination` when both are given), 2 different after ten reads.
int AttCopyStoredFile(ModuleMemory& module, const AttCheckOptions& options, bool reversed,
                      const files::AttChecksums& expected, const char* source, const char* destination);

// Lists the project's attribute file and compares it with the module
// (`AttCopyStoredFile`, the project's file copied over `destination` when
// given): -1 when the project's file cannot be read, else 0, 1 or 2.
int AttCompareProject(ModuleMemory& module, const AttCheckOptions& options, const AttProjectFiles& project,
                      bool reversed, const char* destination);

// The module's attribute file into `destination` (deleted first): the
// project's file when the module's checksums match it, else rebuilt from the
// module's tables and, unless it is the module's variable file, copied into
// the project. The entry's `Receive` is cleared when the project's file matched.
int AttCheckFileMemory(ModuleMemory& module, const AttCheckOptions& options, const std::filesystem::path& destination,
                       S_DATAPOINT* dp);

// The memory of the slot's current module through layer 7 (the frame's lines).
std::unique_ptr<ModuleMemory> Layer7Memory(S_DRIVERSLOT* ctx, const char* slot, const char* node);

} // namespace drvx
