// The graphical program's load of this driver: the family's one image load
// over the UDP memory services, with this driver's areas, texts and steps
// (no parameter writes into the module, every segment at its own address,
// a closing record instead of a HEX copy).
#include <driverx/drvlog.h>
#include <driverx/mvl_load.h>
#include <platform/byteorder.h>

#include "download.h"

namespace eth {

namespace {

// Loads an MVL file by giving the shared MvlLoad the slot's image, access to the module's memory
// and this driver's options. MakeOptions supplies the texts and switches and hooks in DefaultAreas
// and Ranges, which fill the memory areas. Ranges takes them from the range header and, for the
// types accepted by Old, replaces program and parameter areas with values read from the module.
// Download_AllocImage must have prepared the slot's image before DownloadLoadMvlFile is called.
bool Old(BYTE type) { return type == 0 || type == 3 || type == 4; }

bool DefaultAreas(BYTE type, drvx::MvlAreas& a) {
    if (type == 2) a = {0x100000, 0x180000, 0x20000, 0x1A0000, 0x10000, false};
    else ShowText(10036, "Unzulässiger Prozessor");
    // Ranges uses this flag to choose the byte order of the values it reads from the module.
    a.reversed = drvx::AttReversed(AttOptions(), type);
    return true;
}

// The terminal's range header; 8-bit modules name their own areas.
bool Ranges(BYTE type, drvx::ModuleMemory& module, drvx::MvlAreas& a) {
    const drvx::files::RangeKey keys[] = {{"RESSOURCE_CODE_BEGIN", &a.resource},
                                          {"IEC61000_CODE_BEGIN", &a.program},
                                          {"IEC61000_CODE_LEN", &a.programLen},
                                          {"IEC61000_DATA_BEGIN", &a.parameter},
                                          {"IEC61000_DATA_LEN", &a.parameterLen}};
    ReadRangeHeader(HexRangeHeader(type), keys, 10101, "Konnte RangeXXX.h nicht öffnen!");
    // Type 2, for example, is finished with the header's values; types 0, 3 and 4 go on to ask the
    // module.
    if (!Old(type)) return true;
    const DWORD base = module.UserwareBase();
    uint32_t* values[] = {&a.program, &a.programLen, &a.parameter, &a.parameterLen};
    // Paired by index with values[], so both arrays must keep the same order: with a base of
    // 0x1000, programLen is read at 0x1086.
    const DWORD offsets[] = {0x82, 0x86, 0x92, 0x96};
    for (size_t i = 0; i < 4; ++i) {
        // Raw bytes in the module's order: 00 10 00 00 becomes 0x100000 when a.reversed is set,
        // and 0x1000 otherwise.
        BYTE b[4];
        // A zero base counts as unknown and is tested before the read. If a later read fails, the
        // earlier areas have already been replaced, so the values must not be used after false.
        if (!base || !module.Read(base + offsets[i], b, 10, true)) {
            ShowText(10018, "Konnte die Parameter RAM nicht ermitteln!");
            return false;
        }
        *values[i] = a.reversed ? tdx::GetBe32(b) : tdx::GetLe32(b);
    }
    return true;
}

drvx::MvlLoadOptions MakeOptions() {
    drvx::MvlLoadOptions o;
    // Only the address is stored, and the static options below keep it, so AttOptions must return
    // an object that outlives the loads.
    o.att = &AttOptions();
    o.defaults = DefaultAreas;
    o.ranges = Ranges;
    o.show = [](const drvx::AttText& t) { Drv_ShowMessageAsync(Text(t.id, t.text)); };
    o.showAbout = [](const drvx::AttText& t, const std::string& detail) {
        Drv_ShowMessageAsync((std::string(Text(t.id, t.text)) + "\n" + detail).c_str());
    };
    o.badProgram = {10082, "*.MVL Datei unzulässig"};
    o.registryFirst = true;
    o.writeParameters = false;
    o.terminalSegments = true;
    o.hexCopy = false;
    o.refuseShortProgram = true;
    o.maxParameters = 4096;
    o.badProcessor = {10036, "Unzulässiger Prozessor"};
    o.mustReread = {10008, "Es muß vor dem Download die Attributdatei neu gelesen werden!"};
    o.noRegistry = {10051, "Download ohne gültige Registry Einträge nicht möglich!"};
    o.noParameterRam = {10100, "Konnte die Parameter RAM nicht ermitteln"};
    o.noUserwareInfo = {10028,
                        "DownloadLoadMvlFile:: Dieses Gerät besitzt keine Userware >= 1.30 ==> Neu einschalten und "
                        "Userware laden"};
    o.infoCreate = {10035, "Download Info konnte nicht geschrieben werden!"};
    o.infoWrite = {10027, "Download Info Datei konnte nicht geschrieben werden!"};
    o.noAtt = {10042, "Download ohne gültige Attributdatei nicht möglich!"};
    o.ramMismatch = {10047, "Download MvlRam stimmt mit Attributdatei nicht überein"};
    o.tooLarge = {10054, "Größere MVL-Dateien als 128kByte können momentan nicht geladen werden!"};
    o.noModule = {10056, "ACHTUNG Scrivora Attributdatei : Konnte das Modul nicht finden"};
    o.noBase = {10058, "Konnte die Userware Basisadresse nicht ermitteln"};
    o.parameterAddress = {10017, "Adresse der Parameter in der Attributedatei stimmt nicht mit Zielsystem überein."};
    o.parameterBelow = {10026, "Unzulässige zu kleine Parameter-Adresse beim MVL Download"};
    o.badAddress = {10034, "Unzulässige Adresse in der MVL-Datei"};
    return o;
}

} // namespace

BOOL DownloadLoadMvlFile(S_ETHERSLOT& ctx, const char* path, bool ftp, const S_DATAPOINT* dp) {
    EthImage& img = SlotImage(ctx.SlotIndex);
    if (!img.image) return 0;
    static const drvx::MvlLoadOptions options = MakeOptions();
    // The shared options are built once; each call works on its own copy, because loadResource
    // captures this call's ctx and ftp. Setting it in the static object would mix up slots.
    drvx::MvlLoadOptions o = options;
    o.loadResource = [&ctx, ftp](const char* resource) { return DownloadLoadBinFile(ctx, resource, ftp); };
    auto module = UdpMemory(ctx, dp);
    drvx::MvlLoaded loaded;
    const BOOL result = drvx::MvlLoad(*module, *img.image, o, path, &loaded);
    // Stored only after a successful FTP load, so a failed or non-FTP load leaves the slot's
    // earlier block values as they were.
    if (result && ftp) {
        img.ftpCode = int(loaded.programBlock);
        img.ftpData = int(loaded.parameterBlock);
    }
    return result;
}

} // namespace eth
