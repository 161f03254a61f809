// The frame's entry to the graphical program's image load: the module
// through layer 7, the CAN drivers' areas, texts and steps (parameters
// written and saved, a HEX copy of both blocks).
#include <cstring>

#include <platform/byteorder.h>
#include <platform/paths.h>

#include "driverx/att_check.h"
#include "driverx/download.h"
#include "driverx/files/mvl_file.h"
#include "driverx/mvl_load.h"

using namespace drvx::files;

namespace {

// Byte offsets from the userware base; 146 is 130 + 16, so the parameter RAM address is the fifth
// 32-bit word of the same information block.
constexpr DWORD kInfo = 130, kParameterRam = 146;

// Type 8 shares the default areas of these types but is not one of them, so Ranges leaves it with
// the range header's values.
bool Old(BYTE type) { return type == 0 || type == 3 || type == 4; }

// False for an unknown type ends the load before the program file is read.
bool DefaultAreas(BYTE type, drvx::MvlAreas& a) {
    switch (type) {
    case 0:
    case 3:
    case 4:
    case 8: a = {0x10000, 0x10000, 0x4000, 0x14000, 0x4000, true}; return true;
    case 1:
    case 5: a = {0x40000, 0x60000, 0x10000, 0x70000, 0x10000, false}; return true;
    case 2:
    case 13: a = {0xA0000, 0xE0000, 0x10000, 0xF0000, 0x10000, false}; return true;
    default: return false;
    }
}

// The range header's values; 8-bit modules name their own areas.
bool Ranges(BYTE type, drvx::ModuleMemory& module, drvx::MvlAreas& a) {
    // The keys point into the caller's areas, so a value found in the header replaces the default
    // in place.
    const RangeKey keys[] = {{"RESSOURCE_CODE_BEGIN", &a.resource},
                             {"SCRIVORA_MVL_CODE_BEGIN", &a.program},
                             {"SCRIVORA_MVL_CODE_LEN", &a.programLen},
                             {"SCRIVORAPARA_CODE_BEGIN", &a.parameter},
                             {"SCRIVORAPARA_CODE_LEN", &a.parameterLen}};
    if (tdx::UsableInstallRoot()) drvx::ReadRangeHeader(type, keys);
    if (!Old(type)) return true;
    // The default areas decide the byte order here, so DefaultAreas has to run first.
    auto readU32 = [&](DWORD address, uint32_t& value) {
        BYTE b[4];
        if (!module.Read(address, b, 10, true)) return false;
        value = a.reversed ? tdx::GetBe32(b) : tdx::GetLe32(b);
        return true;
    };
    const DWORD base = module.UserwareBase();
    // The chain stops at the first read that fails; areas read before it are already overwritten,
    // which does no harm because the load then ends.
    if (base && readU32(base + kInfo, a.program) && readU32(base + kInfo + 4, a.programLen) &&
        readU32(base + kParameterRam, a.parameter) && readU32(base + kParameterRam + 4, a.parameterLen))
        return true;
    drvx::DownloadMessage(10139, "Konnte die Parameter RAM nicht ermitteln");
    return false;
}

} // namespace

BOOL Download_ReadUserwareInfo(S_DRIVERSLOT* ctx, BYTE* buffer, BOOL reversed) {
    auto module = drvx::Layer7Memory(ctx, ctx->SlotName, ctx->NodeName);
    const DWORD base = module->UserwareBase();
    if (base == 0) {
        drvx::DownloadMessage(10011,
                              "DownloadLoadMvlFile:: Dieses Gerät besitzt keine Userware >= 1.30 ==> Neu "
                              "einschalten und Userware laden");
        return 0;
    }
    BYTE raw[kUserwareInfoSize];
    const bool read = module->Read(base + kInfo, raw, 10, true);
    // The download identifiers are selected again before the result is tested, so a failed read
    // restores them too.
    L7_Drv_SelectIdentifiers(ctx, ADRESSMODE_C_DOWNLOAD, 0, 0);
    if (!read) return 0;
    // Decoding in the module's order and encoding again gives the caller one layout for both byte
    // orders; the buffer must hold the whole encoded block.
    const auto bytes = UserwareInfoBytes(UserwareInfoFromBytes(raw, reversed != 0));
    memcpy(buffer, bytes.data(), bytes.size());
    return 1;
}

BOOL DownloadLoadMvlFile(S_DRIVERSLOT* ctx, const char* programPath) {
    S_DOWNLOADIMAGE* image = drvx::DownloadImage(ctx);
    if (!image || !programPath) return 0;
    auto module = drvx::Layer7Memory(ctx, ctx->SlotName, ctx->NodeName);
    const std::string title = drvx::AttProgressTitle({});
    drvx::MvlLoadOptions o;
    o.defaults = DefaultAreas;
    o.ranges = Ranges;
    o.loadResource = [ctx](const char* path) { return DownloadLoadBinFile(ctx, path); };
    // Of the types in DefaultAreas this leaves 1, 2, 5 and 13.
    o.resourceFor = [](BYTE type) { return !Old(type) && type != 8; };
    o.moduleDone = [ctx] { L7_Drv_SelectIdentifiers(ctx, ADRESSMODE_C_DOWNLOAD, 0, 0); };
    o.show = [](const drvx::AttText& t) { drvx::DownloadMessage(t.id, t.text); };
    o.showAbout = [](const drvx::AttText& t, const std::string& detail) {
        drvx::DownloadMessageAbout(t.id, t.text, detail);
    };
    o.badProgram = {10119, "*.MVL Datei unzulässig"};
    // The options keep a bare pointer, so the title string must live until MvlLoad returns. A
    // title also makes the load open and close its own progress window.
    o.progressTitle = title.c_str();
    return drvx::MvlLoad(*module, *image, o, programPath);
}
