#pragma once
// The graphical program's image load, one implementation for every driver of
// the family: the program checked against its attribute file and the module,
// its parameters reported (and, where the driver writes them, sent into the
// module's RAM and saved there), the program code, its header and the
// closing record in the download image, the project's resource and the
// parameter report. The module is reached through the driver's memory
// reader; texts, areas and the steps that differ come with the options.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "driverx/att_check.h"
#include "driverx/files/hex_record.h"
#include "driverx/files/mvl_file.h"

namespace drvx {

// Where a load puts the resource, the program and its parameters.
struct MvlAreas {
    uint32_t resource = 0, program = 0, programLen = 0, parameter = 0, parameterLen = 0;
    bool reversed = false; // the module's values are big-endian
};

struct MvlLoadOptions {
    // Texts of the checksum comparison (null: the family's defaults).
    const AttCheckOptions* att = nullptr;
    // Default areas and byte order of a processor type; false refuses the type (`badProcessor`).
    std::function<bool(BYTE type, MvlAreas&)> defaults;
    // The range header's values and, for some types, the module's own; false
    // ends the load (the callback has shown why).
    std::function<bool(BYTE type, ModuleMemory&, MvlAreas&)> ranges;
    // Loads a resource file into the image.
    std::function<BOOL(const char* path)> loadResource;
    // Whether the module's resource is compared for a processor type.
    std::function<bool(BYTE type)> resourceFor;
    // Called after module work (the line goes back to the download's identifiers).
    std::function<void()> moduleDone;
    // Shows a message of the driver's (id and German default).
    std::function<void(const AttText&)> show;
    // Shows a message followed by a line about the file it refuses; null:
    // `show` alone, the line in the log.
    std::function<void(const AttText&, const std::string& detail)> showAbout;
    // Title of a progress window of the load's own; null: the open window is used.
    const char* progressTitle = nullptr;

    // The registry values are required before the attribute check (not after the areas).
    bool registryFirst = false;
    // The command byte, every parameter into the module's RAM and the save handshake.
    bool writeParameters = true;
    // Every segment at its own address: outside the program and parameter
    // areas refused (processor type 5 excepted), copied into the image below
    // 0x400000. Otherwise parameter records move into the parameter flash and
    // only the program block's records are copied.
    bool terminalSegments = false;
    // A HEX copy of the program and parameter blocks beside the project's
    // files; otherwise the parameter block is marked whole (0 to 0xFFFF).
    bool hexCopy = true;
    // A program length below the 42 bytes of its header refuses the load (`ramMismatch`).
    bool refuseShortProgram = false;
    // Most parameters of one kind the module may name.
    uint32_t maxParameters = 0x10000;

    AttText badProcessor{10193, "Unzulässiger Prozessor"};
    AttText mustReread{10029, "Es muß vor dem Download die Attributdatei neu gelesen werden"};
    AttText noRegistry{10192, "Download ohne gültige Registry Einträge nicht möglich!"};
    AttText noParameterRam{10139, "Konnte die Parameter RAM nicht ermitteln"};
    AttText noUserwareInfo{10011,
                           "DownloadLoadMvlFile:: Dieses Gerät besitzt keine Userware >= 1.30 ==> Neu einschalten "
                           "und Userware laden"};
    AttText infoCreate{10179, "Download Info konnte nicht geschrieben werden!"};
    AttText infoWrite{10149, "Download Info Datei konnte nicht geschrieben werden!"};
    AttText noAtt{10165, "Download ohne gültige Attributdatei nicht möglich!"};
    AttText ramMismatch{10178, "Download MvlRam stimmt mit Attributdatei nicht überein"};
    AttText tooLarge{10210, "Größere MVL-Dateien als 128kByte können momentan nicht geladen werden!"};
    // A program file that is none (missing, not a regular file, a record past its end); id 0: no box.
    AttText badProgram{0, "*.MVL Datei unzulässig"};
    AttText noModule{10231, "ACHTUNG Scrivora Attributdatei : Konnte das Modul nicht finden"};
    AttText noBase{10010, "Konnte die Userware Basisadresse nicht ermitteln"};
    AttText parameterAddress{10138, "Adresse der Parameter in der Attributedatei stimmt nicht mit Zielsystem überein."};
    // Id 0: a parameter below every parameter signal is passed over without a message.
    AttText parameterBelow{0, "Unzulässige zu kleine Parameter-Adresse beim MVL Download"};
    AttText badAddress{10191, "Unzulässige Adresse in der MVL-Datei"};
    AttText parameterWrite{10101, "Konnte Parameter nicht ins Zielsystem schreiben !"};
    AttText parameterRead{10164, "Konnte Parameter vom Zielsystem nicht lesen !"};
    AttText saveWrite{10230, "Konnte Save - Parameter nicht ins Zielsystem schreiben !"};
    AttText saveRead{10009, "Konnte Save - Parameter vom Zielsystem nicht lesen !"};
    AttText notSaved{10120,
                     "Es konnten die Parameter im Zielsystem nicht gespeichert werden\nBitte überprüfen ob sich das "
                     "Modul eventuell in der Service-Stellung befindet\nWiederholen Sie den Download Vorgang bei "
                     "laufender Userware"};
};

// The image blocks a load filled.
struct MvlLoaded {
    unsigned programBlock = 0, parameterBlock = 0;
};

// Largest program file a load takes.
inline constexpr size_t kMaxProgramFile = 0x1FFFF;
// Why a program file's bytes are no program (empty when they are one): the
// head, at least one record, every record within the file.
std::string MvlFileFault(std::span<const uint8_t> file, std::vector<files::MvlRecord>& records);

// Loads the ".MVL" file at `path` into `image` for the module: 1 when the image is ready.
BOOL MvlLoad(ModuleMemory& module, files::HexImage& image, const MvlLoadOptions& options, const char* path,
             MvlLoaded* loaded = nullptr);

} // namespace drvx
