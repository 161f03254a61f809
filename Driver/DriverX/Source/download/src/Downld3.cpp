// The handle requests of the download code: DownloadRoutine and the board check.
#include <array>
#include <filesystem>
#include <memory>
#include <mutex>
#include <cstring>
#include <pwd.h>
#include <strings.h>
#include <unistd.h>

#include <platform/byteorder.h>
#include <platform/msgbox.h>
#include <platform/paths.h>

#include "driverx/driver.h"
#include "driverx/files/history.h"
#include "flash_common.h"

namespace fs = std::filesystem;
using namespace drvx::dl;

namespace {

std::mutex g_imageMutex;
std::array<std::unique_ptr<S_DOWNLOADIMAGE>, drvx::Driver::kContexts> g_images;

// One image per context of the instance (a COM slot of a CAN driver has its
// own beside CAN_0's); a context of no instance uses its channel's.
size_t ImageIndex(const S_DRIVERSLOT* ctx) {
    if (!ctx) return 0;
    if (const int n = drvx::DriverOf(ctx).IndexOf(ctx); n >= 0) return size_t(n);
    return ctx->Channel < 4 ? ctx->Channel : 0;
}

} // namespace

namespace drvx {

DownloadOptions CanDownloadOptions() {
    DownloadOptions o;
    o.routine = &DownloadRoutine;
    o.attributeTransfer = &Att_CheckFileTransfer;
    o.programLoad = &Scrivora_LoadProg;
    o.pacedChannels = 0x0C; // the adapters' channels 2 and 3
    o.paceMs = 1;
    o.exchangeOnLine = true;
    o.modemReconnect = false;
    o.networkVoltage = true;
    return o;
}

S_DOWNLOADIMAGE* DownloadImage(const S_DRIVERSLOT* ctx) {
    std::lock_guard lock(g_imageMutex);
    return g_images[ImageIndex(ctx)].get();
}

} // namespace drvx

BOOL Download_AllocImage(S_DRIVERSLOT* ctx) {
    std::lock_guard lock(g_imageMutex);
    auto& image = g_images[ImageIndex(ctx)];
    image.reset();
    try {
        image = std::make_unique<S_DOWNLOADIMAGE>(DL_IMAGE_BLOCKS);
    } catch (const std::bad_alloc&) {
        Drv_ShowMessageAsync("Konnte Speicher nicht anfordern!");
        return 0;
    }
    return 1;
}

void Download_FreeImage(S_DRIVERSLOT* ctx) {
    std::lock_guard lock(g_imageMutex);
    g_images[ImageIndex(ctx)].reset();
}

BOOL Download_IsBlockErased(const BYTE* bytes, DWORD count) {
    for (DWORD i = 0; i < count; ++i)
        if (bytes[i] != 0xFF) return 0;
    return 1;
}

namespace {

std::mutex g_timeMutex;
std::function<std::tm()> g_timeSource;

std::tm LocalNow() {
    {
        std::lock_guard lock(g_timeMutex);
        if (g_timeSource) return g_timeSource();
    }
    std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    return t;
}

std::string LoginName() {
    if (const passwd* pw = getpwuid(geteuid()); pw && pw->pw_name) return pw->pw_name;
    return "";
}

const char* const kBoards[] = {"H3114T-QAD R0", "H3114T-L16 R0", "H3114T-K7  R0",
                               "H3107T-L16 R0", "H3107T-K7  R0", "H3107V-K7  R0"};
const char* const kSeepromBoards[] = {"H3114T-K7", "H3107T-K7", "H3107V-K7"};

bool IsRevision155(const BYTE* board) {
    for (const char* b : kBoards)
        if (memcmp(board, b, 13) == 0 && memcmp(board + 13, "155", 3) == 0) return true;
    return false;
}

int Ask(int id, const char* text, uint32_t type) {
    return tdx::MessageBox(drvx::DownloadText(id, text), drvx::DriverCaption(), type);
}

// Asks the module's identity, up to 100 times 100 ms apart, with the search progress.
// 1 answered, 0 not found (after 10176), -1 cancelled.
int SearchModule(S_DRIVERSLOT* ctx, const char* slot, const char* node, DWORD* ident) {
    L7_Drv_SelectIdentifiers(ctx, ADRESSMODE_DIRECT, 0, 0);
    Progress_Start(ctx->Channel, nullptr, nullptr, "Download", "Versuche Gerätes zu finden, bitte warten...",
                   kAnimation);
    for (int i = 0; i < 100; ++i) {
        const std::string text = Format(Drv_LocalFormat(10163, "Auf '%s' versuche Modul '%s' zu finden"), slot, node);
        Progress_SetPos(ctx->Channel, i, text.c_str());
        if (Cancelled(ctx)) {
            Close(ctx);
            return -1;
        }
        DWORD v = 0x01020304;
        if (L7_RequestService(ctx, 255, 0, &v, 1, 0)) {
            Close(ctx);
            if (ident) *ident = v;
            return 1;
        }
        Pause(100);
    }
    Close(ctx);
    Drv_LogPrint("ACHTUNG DownloadRoutine : Konnte das Modul nicht finden");
    drvx::DownloadMessage(10176, "ACHTUNG DownloadRoutine : Konnte das Modul nicht finden");
    return 0;
}

// The driver's own text for a transfer the user stopped.
constexpr int kCancelledText = 10310;

bool Fail(int id, const char* text, const char* log = nullptr) {
    if (log) Drv_LogPrint("%s", log);
    drvx::DownloadMessage(id, "%s", drvx::DownloadText(id, text));
    return false;
}

// The checks of a userware image against the module; false when refused.
bool CheckUserwareImage(S_DRIVERSLOT* ctx, S_DOWNLOADIMAGE& image) {
    const BYTE type = ctx->ProcessorType;
    if (type == 1 || type == 2 || type == 13) {
        if (!image.Used(0)) return true;
        Drv_LogPrint("DownloadRoutine:: CAUTION File image %08lXh...%08lXh not equal flash %08lXh...%08lXh", 0ul,
                     0x10000ul, static_cast<unsigned long>(ctx->CodeOffset),
                     static_cast<unsigned long>(ctx->CodeStart + ctx->CodeSize));
        return Fail(10145, "Unerlaubter Zugriff im Flash, Sektor 0!\nBitte laden Sie die richtige Hex Datei!");
    }
    if (type != 0 && type != 3 && type != 4) return true;
    const BYTE* block0 = image.Block(0);
    const std::string tag(reinterpret_cast<const char*>(block0 + 0xFFFD), 3);
    const BYTE* board = block0 + 0xFFE0;
    const DWORD fw = ctx->FirmwareVersion;
    if (!image.Used(0) || image.Low(0) < 0x8000)
        return Fail(10109, "Die Userware Datei hat für den 80515 Prozessor das falsche Format!",
                    "DownloadRoutine:: wrong format for 8-bit CPU");
    if (tdx::EqualNoCase(tag, "1.0") && fw >= 120)
        return Fail(10162, "Alte USERWARE.LIB mit einer neueren Modul-Version größer 1.20 ==> bitte die lib abändern!",
                    "DownloadRoutine:: wrong library 1.0 for 8-bit CPU above 1.20");
    if (!tdx::EqualNoCase(tag, "1.2")) return true;
    if (fw < 116) {
        const int a = Ask(10206,
                          "Neue USERWARE.LIB mit einer älteren Modul-Version kleiner 1.20\n==> Es wird empfohlen eine "
                          "neue Firmware auf das Modul zu laden!\nSoll aber dennoch ein Download durchgeführt werden ?",
                          tdx::MB_YESNO | tdx::MB_DEFBUTTON2);
        if (a != tdx::IDYES) {
            Drv_LogPrint("DownloadRoutine:: wrong library 1.2 for 8-bit CPU below 1.20");
            return false;
        }
    }
    if (fw >= 120) {
        if (IsRevision155(board))
            return Fail(10162,
                        "Alte USERWARE.LIB mit einer neueren Modul-Version größer 1.20 ==> bitte die lib abändern!");
        bool seeprom = false;
        for (const char* b : kSeepromBoards) seeprom = seeprom || memcmp(board, b, 9) == 0;
        if (!seeprom) return true;
        // The 32 serial-EEPROM words: straight over the line with the slot's
        // identifiers (5 tries), or one confirmed layer-7 request each on a serial build.
        const bool serial = drvx::Description().download.shortExchange != nullptr;
        for (BYTE index = 0; index < 32; ++index) {
            bool ok = false;
            for (int tries = 0; tries < (serial ? 1 : 5) && !ok && (serial || ctx->Line); ++tries) {
                BYTE t[8] = {index, 0xB0};
                if (serial) ok = L7_SendConfirmed(ctx, t) && t[0] == index && t[1] == 0xB0;
                else ok = ctx->Line->Request(ctx->SendId, ctx->ReceiveId, 6, t) && t[0] == index && t[1] == 0xB0;
                if (ok) image.Put(0xFF00 + 4u * index, t + 2, 4);
            }
            if (!ok) return Fail(10161, "SEEPROM-Werte aus dem Modul konnten nicht gelesen werden!");
        }
        return true;
    }
    bool blank = true;
    for (int i = 0; i < 16; ++i) blank = blank && board[i] == 0xFF;
    if (!blank && Download_CheckBoardRevision(board) && !IsRevision155(board))
        return Fail(10189,
                    "Neue USERWARE.LIB mit einer älteren Modul-Version kleiner 1.20 ==> bitte neue Firmware auf "
                    "das Modul laden!");
    return true;
}

// History block and userware checksum of a HEX userware image.
bool HistoryAndChecksum(S_DRIVERSLOT* ctx, S_DOWNLOADIMAGE& image, const std::string& path) {
    namespace f = drvx::files;
    const std::string ddf = f::HistoryFileName(path);
    std::error_code ec;
    const bool haveFile = fs::exists(ddf, ec);
    f::DownloadHistory history;
    if (!haveFile) {
        L7_Drv_SelectIdentifiers(ctx, ADRESSMODE_C_VARIABLE, 0, 0);
        BYTE block[f::kHistoryBlockSize];
        if (L7_MemoryReadVerified(ctx, f::kHistoryAddress, block, sizeof block, 3, 0)) {
            if (f::HasHistoryTag(block)) history = f::DecodeHistoryBlock(block);
            for (size_t i = f::kHistoryEntries - 1; i > 0; --i) {
                history.date[i] = history.date[i - 1];
                history.time[i] = history.time[i - 1];
                history.user[i] = history.user[i - 1];
                history.comment[i] = history.comment[i - 1];
            }
            const std::tm now = LocalNow();
            history.date[0] =
                f::PackHistoryDate(unsigned(now.tm_year + 1900), unsigned(now.tm_mon + 1), unsigned(now.tm_mday));
            history.time[0] = f::PackHistoryTime(unsigned(now.tm_hour), unsigned(now.tm_min), unsigned(now.tm_sec));
            history.user[0] = LoginName();
            history.comment[0].clear();
        } else {
            const int a =
                Ask(10228,
                    "Datei für Userware Historie nicht gefunden!\nEin Download würde alte Historie "
                    "überschreiben!\n\nSoll der Download dennoch durchgeführt werden?",
                    tdx::MB_YESNO | tdx::MB_ICONQUESTION | tdx::MB_SYSTEMMODAL | tdx::MB_TOPMOST | tdx::MB_DEFBUTTON2);
            if (a != tdx::IDYES) return false;
        }
        L7_Drv_SelectIdentifiers(ctx, ADRESSMODE_C_DOWNLOAD, 0, 0);
    }
    uint32_t begin = ctx->ProcessorType == 13 ? 0 : 0x10000, length = ctx->ProcessorType == 13 ? 0x80000 : 0x90000;
    const f::RangeKey keys[] = {{"USERWARE_CODE_BEGIN", &begin}, {"USERWARE_CODE_LEN", &length}};
    drvx::ReadRangeHeader(ctx->ProcessorType, keys);
    DWORD sum = drvx::UserwareChecksum(image, begin, length);
    bool stored;
    if (ctx->ProcessorType == 13) {
        S_DRIVERSLOT copy = *ctx;
        L7_Drv_SelectIdentifiers(&copy, ADRESSMODE_FIRMWARE, 0, 0);
        const DWORD base = L7_Drv_GetFirmwareBase(&copy);
        BYTE bytes[4];
        tdx::PutLe32(bytes, sum);
        stored = L7_MemoryWriteRetry(&copy, base + 0x67A, 0x03, DATATYPE_LONG, 4, bytes, 2) != 0;
    } else {
        stored = L7_RequestService(ctx, 0x30, 0x71, &sum, 2, 0) != 0;
    }
    if (!stored) drvx::DownloadMessage(10129, "Konnte CRC im Zielsystem nicht schreiben");
    if (haveFile) {
        f::ReadHistoryFile(ddf, history);
        if (fs::is_regular_file(ddf, ec)) fs::remove(ddf, ec);
    }
    const auto block = f::EncodeHistoryBlock(history);
    image.Put(f::kHistoryAddress, block.data(), block.size());
    return true;
}

enum class Load { Ok, Failed };

} // namespace

namespace drvx {
std::tm DownloadLocalTime() { return LocalNow(); }

void SetDownloadTimeSource(std::function<std::tm()> source) {
    std::lock_guard lock(g_timeMutex);
    g_timeSource = std::move(source);
}
} // namespace drvx

BOOL Download_CheckBoardRevision(const BYTE* board) {
    bool known = false;
    for (const char* b : kBoards) known = known || strncasecmp(reinterpret_cast<const char*>(board), b, 13) == 0;
    if (!known) return 1;
    int revision = 0;
    for (int i = 13; i < 16; ++i) {
        if (board[i] < '0' || board[i] > '9') return 1;
        revision = revision * 10 + (board[i] - '0');
    }
    return revision >= 156 ? 1 : 0;
}

DWORD DownloadRoutine(S_DRIVERSLOT* ctx, const char* slot, const char* node, const char* file, DWORD flags) {
    if (!ctx) return 0;
    // The driver's own guard before anything else (a modem slot without its call).
    if (auto may = drvx::Description().download.mayDownload; may && !may(ctx, slot ? slot : "")) return 0;
    slot = slot ? slot : "";
    node = node ? node : "";
    const DWORD cmd = flags & ~0x70u;
    const bool upload = (flags & 0xFF) == DL_UPLOAD;
    const bool eraseAreas = (flags & DL_ERASE_AREAS) != 0;
    const bool eraseKind = cmd >= 0x100 && cmd <= 0x800 && cmd % 0x100 == 0;
    const bool direct =
        eraseAreas || (flags & 0x70) || flags == DL_RESTART || (flags >= 0x100 && flags <= 0x800 && flags % 0x100 == 0);
    const bool loadFile = !(upload || eraseAreas || cmd == DL_RESTART || eraseKind);
    const bool firmware = direct && loadFile;
    const bool userware = !direct && !upload;
    const std::string given = file ? file : "";

    // Identify the module.
    if (!direct) {
        if (ctx->Transport == TRANSPORT_SERIAL) Pause(1000);
        if (!L7_Drv_GetModulInformation(ctx, slot, node)) {
            const int found = SearchModule(ctx, slot, node, nullptr);
            if (found <= 0) return 0;
            Pause(2000);
            if (!L7_Drv_GetModulInformation(ctx, slot, node)) {
                Drv_LogPrint("ACHTUNG DownloadRoutine : Konnte das Modul nicht finden");
                drvx::DownloadMessage(10176, "ACHTUNG DownloadRoutine : Konnte das Modul nicht finden");
                return 0;
            }
        }
        Drv_LogPrint("Start Download file '%s' with flags %08lXh and get modul information", given.c_str(),
                     static_cast<unsigned long>(flags));
        DWORD fw = 0;
        BYTE type = 0;
        if (!L7_Drv_GetFirmwareVersion(ctx, &fw, &type)) {
            Drv_LogPrint("ACHTUNG DownloadRoutine : Konnte keine Firmware ermitteln");
            drvx::DownloadMessage(10190, "ACHTUNG DownloadRoutine : Konnte keine Firmware ermitteln");
            return 0;
        }
    } else {
        BYTE ident[4] = {2, 0x82, 0xFF, 0};
        if (flags & DL_DIRECT_TYPE8) {
            ident[0] = 8;
        } else if (flags & DL_DIRECT_TYPE1) {
            ident[0] = 1;
        } else {
            DWORD v = 0;
            if (SearchModule(ctx, slot, node, &v) <= 0) return 0;
            if ((v & 0x0F) == 13) {
                ident[0] = BYTE(v);
                ident[1] = BYTE(v >> 8);
                ident[2] = BYTE(v >> 16);
            }
        }
        L7_Drv_DecodeModulInformation(ctx, ident);
        ctx->CodeOffset = 0;
        ctx->CodeStart = ctx->CodeSize = 0xFFFFFFFF;
        Drv_LogPrint("Start Download file '%s' direct with flags %08lXh", given.c_str(),
                     static_cast<unsigned long>(flags));
    }

    // Refusals.
    if (ctx->ProcessorType == 5) {
        drvx::DownloadMessage(10207, "ACHTUNG DownloadRoutine auf PC Simulation ist nicht zulässig");
        return 0;
    }
    if (ctx->Transport == TRANSPORT_SERIAL && ctx->Routing && ctx->FirmwareVersion < 124) {
        drvx::DownloadMessage(10229,
                              "ACHTUNG DownloadRoutine : Module mit Firmware < 1.30 können nicht rerouted werden");
        return 0;
    }

    bool networkVpp = false;
    if (ctx->NetworkVpp && drvx::Description().download.networkVoltage && (firmware || userware)) {
        Drv_LogPrint("Download:: Set VPP on network ON");
        Download_SetNetworkVpp(ctx, 2);
        networkVpp = true;
    } else if (cmd != DL_VERIFY) {
        Pause(1000);
    }

    const BYTE type = ctx->ProcessorType;
    bool ok = true;
    bool transferred = false, vppOff = true;
    std::string path;
    auto finish = [&]() -> DWORD {
        Download_FreeImage(ctx);
        if (networkVpp) {
            Download_SetNetworkVpp(ctx, 0);
            Drv_LogPrint("Download:: Set VPP on network OFF");
        }
        if (!ok) {
            Drv_LogPrint("CAUTION: Download failed");
            return 0;
        }
        if (userware) {
            if (cmd != DL_VERIFY && type != 8) ctx->UserwareBase = 0;
            Drv_LogPrint("Download Userware: successful");
        } else if (upload) {
            Drv_LogPrint("Upload: successful");
        } else {
            Drv_LogPrint("Download Firmware: successful");
        }
        return 1;
    };

    // The file: an absolute path of the server's machine.
    if (loadFile || upload) {
        auto p = drvx::ClientPath(given.c_str());
        if (!p) {
            drvx::DownloadMessage(10130, "Datei nicht vorhanden!");
            ok = false;
            return finish();
        }
        path = *p;
    }
    if (!Download_AllocImage(ctx)) {
        ok = false;
        return finish();
    }
    S_DOWNLOADIMAGE& image = *drvx::DownloadImage(ctx);
    if (loadFile) {
        const std::string ext = drvx::files::FileExtension(path);
        const std::string e3 = ext.size() > 1 ? ext.substr(1, 3) : "";
        if (ext.empty()) {
            ok = Fail(10128, "Dateiendung unzulässig");
        } else if (tdx::EqualNoCase(e3, "HEX") || tdx::EqualNoCase(e3, "H86")) {
            if (!DownloadLoadHexFile(ctx, path.c_str())) ok = Fail(10007, "*.HEX Datei unzulässig");
            else if (userware && !CheckUserwareImage(ctx, image)) ok = false;
            else if ((type == 2 || type == 13) && image.Used(1) && cmd != DL_VERIFY &&
                     drvx::files::HasHistoryTag(image.Data() + drvx::files::kHistoryAddress))
                ok = HistoryAndChecksum(ctx, image, path);
            if (ok && type == 8 && image.Used(0) && !image.Used(1)) image.SetMarks(1, 0, 0x3FFF);
        } else if (tdx::EqualNoCase(e3, "RES") || tdx::EqualNoCase(e3, "BIN")) {
            if (!DownloadLoadBinFile(ctx, path.c_str())) ok = Fail(10110, "*.BIN/*.RES Datei unzulässig");
            else if (userware && !CheckUserwareImage(ctx, image)) ok = false;
        } else if (tdx::EqualNoCase(e3, "MVL")) {
            if (!DownloadLoadMvlFile(ctx, path.c_str())) ok = Fail(10119, "*.MVL Datei unzulässig");
        } else {
            ok = Fail(10128, "Dateiendung unzulässig");
        }
        if (!ok) return finish();
    }

    // Transfer.
    L7_Drv_SelectIdentifiers(ctx, ADRESSMODE_DIRECT, 0, 0);
    if (cmd != DL_VERIFY) Flash_VppOn(ctx);
    L7_Drv_SelectIdentifiers(ctx, ADRESSMODE_C_DOWNLOAD, 0, 0);
    if (cmd == DL_RESTART) {
        ok = (type == 13 ? FlashTerminal_Restart(ctx) : FlashModule_Restart(ctx)) != 0;
        if (!ok) Drv_LogPrint("DownloadRoutine:: restart failed");
        transferred = ok;
    } else if (eraseAreas || upload) {
        for (unsigned b = 0; b < image.Blocks(); ++b) image.SetMarks(b, 0xFFFF, 0);
        int lowest = -1, highest = -1;
        for (int s = 0; s < 4; ++s)
            if (flags & (0x100u << s)) {
                if (lowest < 0) lowest = s;
                highest = s;
            }
        if (lowest >= 0) image.SetMarks(0, WORD(lowest * 0x4000), WORD(highest * 0x4000 + 0x3FFF));
        if (flags & 0x1000) image.SetMarks(0, 0, 0xFFFF);
        if (eraseAreas && image.Used(0)) {
            const int a = Ask(10099,
                              "Wollen Sie die Firmware bewußt löschen?\nAnschließend kann nur mit Urlader das Modul "
                              "lauffähig gemacht werden!",
                              tdx::MB_YESNO | tdx::MB_DEFBUTTON2);
            if (a != tdx::IDYES) image.SetMarks(0, 0xFFFF, 0);
        }
        for (unsigned n = 1; n < 16 && n < image.Blocks(); ++n)
            if (flags & (0x1000u << n)) image.SetMarks(n, 0, 0xFFFF);
        bool any = false;
        for (unsigned b = 0; b < image.Blocks(); ++b) any = any || image.Used(b);
        if (upload) {
            L7_Drv_SelectIdentifiers(ctx, ADRESSMODE_C_VARIABLE, 0, 0);
            ok = Flash_Upload(ctx, path.c_str()) != 0 && LastUploadZeroPieces() == 0;
            transferred = true;
        } else if (any) {
            ok = Flash_Erase(ctx) && Flash_Restart(ctx);
            vppOff = false;
            return finish();
        }
    } else if (cmd == 0x100) {
        const int a = Ask(10099,
                          "Wollen Sie die Firmware bewußt löschen?\nAnschließend kann nur mit Urlader das Modul "
                          "lauffähig gemacht werden!",
                          tdx::MB_YESNOCANCEL | tdx::MB_DEFBUTTON2);
        if (a == tdx::IDYES) {
            image.SetMarks(0, 0, 0xFFFF);
            if (!Flash_Erase(ctx)) {
                ok = Fail(10108,
                          "Haben Sie eventuell bei Module Hex-Schalter nicht auf Stellung 'F' bzw. bei Pult den "
                          "Seriveschalter nicht betätigt ?");
            }
        }
        transferred = true;
    } else if (eraseKind) {
        image.SetMarks((cmd >> 8) - 1, 0, 0xFFFF);
        ok = Flash_Erase(ctx) != 0;
        transferred = true;
    } else if (firmware) {
        if (ok && (flags & DL_ERASE) && !Flash_Erase(ctx))
            ok = Fail(10108,
                      "Haben Sie eventuell bei Module Hex-Schalter nicht auf Stellung 'F' bzw. bei Pult den "
                      "Seriveschalter nicht betätigt ?");
        if (ok && (flags & DL_PROGRAM)) ok = Flash_Program(ctx) != 0;
        if (ok && (flags & DL_RESTART)) ok = Flash_Restart(ctx) != 0;
        if (ok && (flags & DL_VERIFY)) {
            L7_Drv_SelectIdentifiers(ctx, ADRESSMODE_C_VARIABLE, 0, 0);
            const bool v = Flash_Verify(ctx, path.c_str()) != 0;
            if (cmd == DL_VERIFY) ok = v && LastVerifyDifferences() == 0;
        }
        transferred = ok;
    } else if (userware) {
        if (ok && (flags & DL_ERASE)) {
            if (!Flash_Erase(ctx)) {
                // Stopped in the progress window: the user's cancel, not a fault of the module.
                if (Cancelled(ctx))
                    ok = Fail(kCancelledText, "Der Download wurde abgebrochen.", "DownloadRoutine:: cancelled by user");
                else
                    ok = Fail(10118, "DownloadRoutine:: Userware löschen fehlgeschlagen!",
                              "DownloadRoutine:: Userware erase failed");
            } else if (type != 1 && type != 2 && type != 5 && type != 8 && type != 13) {
                if (!Flash_Restart(ctx)) ok = false;
                bool on = false;
                for (int i = 0; ok && i < 50 && !on; ++i) on = Flash_VppOn(ctx) != 0;
                if (ok && !on) drvx::DownloadMessage(10174, "VPP konnte nicht an das Modul geschickt werden!");
            }
        }
        if (ok && (flags & DL_PROGRAM) && !Flash_Program(ctx)) {
            Drv_LogPrint("DownloadRoutine:: Userware programming code failed");
            ok = false;
        }
        if (ok && (flags & DL_RESTART) && !Flash_Restart(ctx)) {
            Drv_LogPrint("DownloadRoutine:: Userware restart after programming code failed");
            ok = false;
        }
        if (ok && (flags & DL_VERIFY)) {
            L7_Drv_SelectIdentifiers(ctx, ADRESSMODE_C_VARIABLE, 0, 0);
            const bool v = Flash_Verify(ctx, path.c_str()) != 0;
            if (cmd == DL_VERIFY) ok = v && LastVerifyDifferences() == 0;
        }
        transferred = ok;
    }
    if (transferred && vppOff) {
        L7_Drv_SelectIdentifiers(ctx, ADRESSMODE_DIRECT, 0, 1);
        if (cmd != DL_VERIFY && type != 8) Flash_VppOff(ctx);
        L7_Drv_SelectIdentifiers(ctx, ADRESSMODE_C_DOWNLOAD, 0, 0);
    }
    return finish();
}
