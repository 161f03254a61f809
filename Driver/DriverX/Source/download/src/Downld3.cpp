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
#include "driverx/progress.h"
#include "flash_common.h"

namespace fs = std::filesystem;
using namespace drvx::dl;

namespace {

// The download images of a driver instance, one per channel.
struct DownloadImages : drvx::DriverPart {
    explicit DownloadImages(drvx::Driver&) {}
    // Guards the array's entries, not the images behind them: DownloadImage hands out a bare
    // pointer and has released the lock by the time its caller uses it.
    std::mutex mutex;
    // An empty entry means that the context has no image at present.
    std::array<std::unique_ptr<S_DOWNLOADIMAGE>, drvx::Driver::kContexts> image;
};

DownloadImages& ImagesOf(const S_DRIVERSLOT* ctx) { return drvx::DriverOf(ctx).Part<DownloadImages>(); }
// One image per context of the instance (a COM slot of a CAN driver has its
// own beside CAN_0's); a context of no instance uses its channel's.
size_t ImageIndex(const S_DRIVERSLOT* ctx) {
    // A null context takes entry 0. A context outside the instance takes its channel's entry, so
    // channel 2 gives 2, while a channel of 4 or more falls back to 0.
    if (!ctx) return 0;
    if (const int n = drvx::DriverOf(ctx).IndexOf(ctx); n >= 0) return size_t(n);
    return ctx->Channel < 4 ? ctx->Channel : 0;
}

} // namespace

namespace drvx {

// Options not set here keep the defaults of DownloadOptions. Among them is shortExchange, by which
// CheckUserwareImage tells a serial build, and mayDownload, the guard DownloadRoutine asks first.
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

// The pointer is borrowed and null when no image is allocated. It ends with the next
// Download_AllocImage or Download_FreeImage for the same entry, so callers must not keep it past
// either.
S_DOWNLOADIMAGE* DownloadImage(const S_DRIVERSLOT* ctx) {
    DownloadImages& images = ImagesOf(ctx);
    std::lock_guard lock(images.mutex);
    return images.image[ImageIndex(ctx)].get();
}

} // namespace drvx

BOOL Download_AllocImage(S_DRIVERSLOT* ctx) {
    DownloadImages& images = ImagesOf(ctx);
    std::lock_guard lock(images.mutex);
    auto& image = images.image[ImageIndex(ctx)];
    // The old image goes before the new one is requested, so the two never take memory together.
    // If the request fails the entry stays empty and DownloadImage returns null.
    image.reset();
    try {
        image = std::make_unique<S_DOWNLOADIMAGE>(DL_IMAGE_BLOCKS);
    } catch (const std::bad_alloc&) {
        drvx::DownloadMessage(10012, "Konnte Speicher nicht anfordern!");
        return 0;
    }
    return 1;
}

void Download_FreeImage(S_DRIVERSLOT* ctx) {
    DownloadImages& images = ImagesOf(ctx);
    std::lock_guard lock(images.mutex);
    // Freeing an entry that is already empty does nothing, so an end path may call this without
    // asking first.
    images.image[ImageIndex(ctx)].reset();
}

// Erased flash reads 0xFF, so one other byte settles the answer. A count of 0 gives 1.
BOOL Download_IsBlockErased(const BYTE* bytes, DWORD count) {
    for (DWORD i = 0; i < count; ++i)
        if (bytes[i] != 0xFF) return 0;
    return 1;
}

namespace {

std::mutex g_timeMutex;
// Empty means the system's local time; SetDownloadTimeSource puts another source in its place.
std::function<std::tm()> g_timeSource;

std::tm LocalNow() {
    {
        std::lock_guard lock(g_timeMutex);
        // The source is called with the lock held, so it must not call SetDownloadTimeSource or
        // ask for the download time itself: the mutex is not recursive.
        if (g_timeSource) return g_timeSource();
    }
    std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    return t;
}

std::string LoginName() {
    // The effective user counts, not the real one. A user without a password entry gives an empty
    // name in the history.
    if (const passwd* pw = getpwuid(geteuid()); pw && pw->pw_name) return pw->pw_name;
    return "";
}

// Each name is 13 characters long, padding blanks included, because the comparisons use that fixed
// length and expect the three revision digits right behind it.
const char* const kBoards[] = {"H3114T-QAD R0", "H3114T-L16 R0", "H3114T-K7  R0",
                               "H3107T-L16 R0", "H3107T-K7  R0", "H3107V-K7  R0"};
// Nine characters without the revision part, so every revision of these boards matches.
const char* const kSeepromBoards[] = {"H3114T-K7", "H3107T-K7", "H3107V-K7"};

// Expects 16 readable bytes. The name must match in case, unlike in Download_CheckBoardRevision.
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
        const std::string text =
            Format(drvx::DownloadFormat(10163, "Auf '%s' versuche Modul '%s' zu finden"), slot, node);
        Progress_SetPos(ctx->Channel, i, text.c_str());
        if (Cancelled(ctx)) {
            Close(ctx);
            return -1;
        }
        // The request overwrites this start value with the module's answer, which goes to the
        // caller only on success.
        DWORD v = 0x01020304;
        if (L7_RequestService(ctx, 255, 0, &v, 1, 0)) {
            Close(ctx);
            // Identify passes null here, since it asks for the module's full information
            // afterwards.
            if (ident) *ident = v;
            return 1;
        }
        // The pause follows each unanswered try, so a search without an answer spends at least 10
        // seconds waiting: 100 tries of 100 ms.
        Pause(100);
    }
    Close(ctx);
    Drv_LogPrint("ACHTUNG DownloadRoutine : Konnte das Modul nicht finden");
    drvx::DownloadMessage(10176, "ACHTUNG DownloadRoutine : Konnte das Modul nicht finden");
    return 0;
}

bool Fail(int id, const char* text, const char* log = nullptr) {
    if (log) Drv_LogPrint("%s", log);
    // The text goes in as an argument of "%s", so a percent sign in it is not taken for a format.
    // The result is false so that a caller can report and refuse in one return statement.
    drvx::DownloadMessage(id, "%s", drvx::DownloadText(id, text));
    return false;
}

// An erase that failed. One that was stopped, by a person's Cancel or by the
// server's end, has said so in the log: it failed at nothing, and gets no box.
bool EraseFailed(int id, const char* text, const char* log = nullptr) {
    if (!Drv_ServerEnds() && !EraseStoppedByUser()) return Fail(id, text, log);
    if (log) Drv_LogPrint("%s", log);
    return false;
}

// The checks of a userware image against the module; false when refused.
bool CheckUserwareImage(S_DRIVERSLOT* ctx, S_DOWNLOADIMAGE& image) {
    const BYTE type = ctx->ProcessorType;
    if (type == 1 || type == 2 || type == 13) {
        // For these types userware starts above block 0, so a file that touches block 0 is refused
        // before anything is erased.
        if (!image.Used(0)) return true;
        Drv_LogPrint("DownloadRoutine:: CAUTION File image %08lXh...%08lXh not equal flash %08lXh...%08lXh", 0ul,
                     0x10000ul, static_cast<unsigned long>(ctx->CodeOffset),
                     static_cast<unsigned long>(ctx->CodeStart + ctx->CodeSize));
        return Fail(10145, "Unerlaubter Zugriff im Flash, Sektor 0!\nBitte laden Sie die richtige Hex Datei!");
    }
    if (type != 0 && type != 3 && type != 4) return true;
    const BYTE* block0 = image.Block(0);
    // The library tag is the last three bytes of block 0, 0xFFFD to 0xFFFF; the board name and
    // revision are the 16 bytes from 0xFFE0. Both come from the file's image, not from the module.
    const std::string tag(reinterpret_cast<const char*>(block0 + 0xFFFD), 3);
    const BYTE* board = block0 + 0xFFE0;
    const DWORD fw = ctx->FirmwareVersion;
    if (!image.Used(0) || image.Low(0) < 0x8000)
        return Fail(10109, "Die Userware Datei hat für den 80515 Prozessor das falsche Format!",
                    "DownloadRoutine:: wrong format for 8-bit CPU");
    // The version is compared as a whole number, 120 standing for 1.20. A file with tag 1.0 passes
    // for firmware below that, by the return just after this check.
    if (tdx::EqualNoCase(tag, "1.0") && fw >= 120)
        return Fail(10162, "Alte USERWARE.LIB mit einer neueren Modul-Version größer 1.20 ==> bitte die lib abändern!",
                    "DownloadRoutine:: wrong library 1.0 for 8-bit CPU above 1.20");
    if (!tdx::EqualNoCase(tag, "1.2")) return true;
    // Only versions up to 115 are asked about. Version 118, for example, skips this question and
    // the branch for 120 and above, and goes straight to the board check at the end.
    if (fw < 116) {
        const int a = Ask(10206,
                          "Neue USERWARE.LIB mit einer älteren Modul-Version kleiner 1.20\n==> Es wird empfohlen eine "
                          "neue Firmware auf das Modul zu laden!\nSoll aber dennoch ein Download durchgeführt werden ?",
                          tdx::MB_YESNO | tdx::MB_DEFBUTTON2);
        // Anything but Yes refuses, and No is the default button. After a Yes the board check at
        // the end still applies.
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
        // Boards without the serial EEPROM are accepted here; the others first need its words from
        // the module.
        if (!seeprom) return true;
        // The 32 serial-EEPROM words: straight over the line with the slot's
        // identifiers (5 tries), or one confirmed layer-7 request each on a serial build.
        const bool serial = drvx::Description().download.shortExchange != nullptr;
        for (BYTE index = 0; index < 32; ++index) {
            bool ok = false;
            // A CAN build without a line makes no try at all, leaves ok false and ends in the
            // refusal below.
            for (int tries = 0; tries < (serial ? 1 : 5) && !ok && (serial || ctx->Line); ++tries) {
                // The answer comes back in the same eight bytes, so the request is built anew for
                // each try.
                BYTE t[8] = {index, 0xB0};
                if (serial) ok = L7_SendConfirmed(ctx, t) && t[0] == index && t[1] == 0xB0;
                else ok = ctx->Line->Request(ctx->SendId, ctx->ReceiveId, 6, t) && t[0] == index && t[1] == 0xB0;
                // Each word fills four bytes: index 5 goes to 0xFF14 to 0xFF17, and the 32 words
                // together to 0xFF00 to 0xFF7F. The image then carries the module's own values
                // instead of the file's.
                if (ok) image.Put(0xFF00 + 4u * index, t + 2, 4);
            }
            if (!ok) return Fail(10161, "SEEPROM-Werte aus dem Modul konnten nicht gelesen werden!");
        }
        return true;
    }
    bool blank = true;
    for (int i = 0; i < 16; ++i) blank = blank && board[i] == 0xFF;
    // Reached with firmware below 120. A listed board of revision 150 or 155 passes, since the
    // revision check returns 0 for it; revision 156 or a board not in the list is refused. An area
    // that is all 0xFF passes unasked.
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
    // This decides where the history comes from: the file beside the userware, or else the block
    // in the module with a new entry for this download.
    const bool haveFile = fs::exists(ddf, ec);
    f::DownloadHistory history;
    if (!haveFile) {
        L7_Drv_SelectIdentifiers(ctx, ADRESSMODE_C_VARIABLE, 0, 0);
        BYTE block[f::kHistoryBlockSize];
        if (L7_MemoryReadVerified(ctx, f::kHistoryAddress, block, sizeof block, 3, 0)) {
            // A block without the tag leaves the history empty, and the new entry becomes its
            // first.
            if (f::HasHistoryTag(block)) history = f::DecodeHistoryBlock(block);
            // Moves the entries from the end downwards, so none is overwritten before it is
            // copied. The oldest drops out and entry 0 becomes free for this download.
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
            // After a Yes the history stays empty, and an empty block replaces the old one in the
            // image.
            if (a != tdx::IDYES) return false;
        }
        // The read needed the identifiers for variables; the steps that follow expect those for
        // the download.
        L7_Drv_SelectIdentifiers(ctx, ADRESSMODE_C_DOWNLOAD, 0, 0);
    }
    // Defaults, which the header read below can change through the pointers in the keys. Type 13
    // covers 0 to 0x7FFFF, the others 0x10000 to 0x9FFFF.
    uint32_t begin = ctx->ProcessorType == 13 ? 0 : 0x10000, length = ctx->ProcessorType == 13 ? 0x80000 : 0x90000;
    const f::RangeKey keys[] = {{"USERWARE_CODE_BEGIN", &begin}, {"USERWARE_CODE_LEN", &length}};
    drvx::ReadRangeHeader(ctx->ProcessorType, keys);
    // Taken before the history block goes into the image further down, so at that address the sum
    // sees the file's bytes and not the new history.
    DWORD sum = drvx::UserwareChecksum(image, begin, length);
    bool stored;
    if (ctx->ProcessorType == 13) {
        // The firmware identifiers are selected on a copy, so the slot itself keeps its download
        // identifiers.
        S_DRIVERSLOT copy = *ctx;
        L7_Drv_SelectIdentifiers(&copy, ADRESSMODE_FIRMWARE, 0, 0);
        const DWORD base = L7_Drv_GetFirmwareBase(&copy);
        BYTE bytes[4];
        // Low byte first: a sum of 0x12345678 is written as 78 56 34 12.
        tdx::PutLe32(bytes, sum);
        stored = L7_MemoryWriteConfirmedRetry(&copy, base + 0x67A, 0x03, DATATYPE_LONG, 4, bytes, 2) != 0;
    } else {
        stored = L7_RequestService(ctx, 0x30, 0x71, &sum, 2, 0) != 0;
    }
    // A checksum that could not be stored is reported but does not stop the download.
    if (!stored) drvx::DownloadMessage(10129, "Konnte CRC im Zielsystem nicht schreiben");
    if (haveFile) {
        f::ReadHistoryFile(ddf, history);
        // The history file is used up once read: a later download without a new one continues from
        // the module's block.
        if (fs::is_regular_file(ddf, ec)) fs::remove(ddf, ec);
    }
    const auto block = f::EncodeHistoryBlock(history);
    // Replaces the bytes the file had at this address, so programming the image also writes the
    // history.
    image.Put(f::kHistoryAddress, block.data(), block.size());
    return true;
}

// A compare of a userware image with a history area: the area is the
// module's own record, which the download wrote from the history file and the
// module, not the file's bytes; it is compared with itself.
void ModuleHistoryIntoImage(S_DRIVERSLOT* ctx, S_DOWNLOADIMAGE& image) {
    namespace f = drvx::files;
    BYTE block[f::kHistoryBlockSize];
    L7_Drv_SelectIdentifiers(ctx, ADRESSMODE_C_VARIABLE, 0, 0);
    const bool read = L7_MemoryReadVerified(ctx, f::kHistoryAddress, block, sizeof block, 3, 0) != 0;
    L7_Drv_SelectIdentifiers(ctx, ADRESSMODE_C_DOWNLOAD, 0, 0);
    // If the read fails or the block has no tag, the file's bytes stay and are compared as they
    // are.
    if (read && f::HasHistoryTag(block)) image.Put(f::kHistoryAddress, block, sizeof block);
}

enum class Load { Ok, Failed };

} // namespace

namespace drvx {
std::tm DownloadLocalTime() { return LocalNow(); }

void SetDownloadTimeSource(std::function<std::tm()> source) {
    std::lock_guard lock(g_timeMutex);
    // An empty function goes back to the system's time.
    g_timeSource = std::move(source);
}
} // namespace drvx

BOOL Download_CheckBoardRevision(const BYTE* board) {
    bool known = false;
    for (const char* b : kBoards) known = known || strncasecmp(reinterpret_cast<const char*>(board), b, 13) == 0;
    // Returns 1 for a board not in the list and, below, for a revision that is not all digits.
    // Only a listed board with a number under 156 gives 0: "155" gives 0, "156" gives 1.
    if (!known) return 1;
    int revision = 0;
    for (int i = 13; i < 16; ++i) {
        if (board[i] < '0' || board[i] > '9') return 1;
        revision = revision * 10 + (board[i] - '0');
    }
    return revision >= 156 ? 1 : 0;
}

namespace {

constexpr const char* kEraseFirmwareQuestion =
    "Wollen Sie die Firmware bewußt löschen?\nAnschließend kann nur mit Urlader das Modul "
    "lauffähig gemacht werden!";
constexpr const char* kHexSwitchText =
    "Haben Sie eventuell bei Module Hex-Schalter nicht auf Stellung 'F' bzw. bei Pult den "
    "Seriveschalter nicht betätigt ?";

// One download request of a handle entry, in its steps: the module
// identified, the refusals, the network voltage, the file into the image, the
// transfer by request kind, and the end that frees the image on every path.
class DownloadRun {
public:
    // Slot and node are kept as pointers, so the caller's strings must outlive the run; the file
    // name is copied. A null becomes an empty string.
    DownloadRun(S_DRIVERSLOT* ctx, const char* slot, const char* node, const char* file, DWORD flags)
        : ctx_(ctx),
          slot_(slot ? slot : ""),
          node_(node ? node : ""),
          flags_(flags),
          cmd_(flags & ~0x70u),
          given_(file ? file : "") {}

    DWORD Run() {
        // Nothing needs undoing up to here, so this returns directly. From the network voltage on,
        // each exit goes through Finish, which frees the image and switches that voltage off.
        if (!(direct_ ? IdentifyDirect() : Identify()) || Refused()) return 0;
        NetworkVoltageOn();
        // Read after the identification, which sets the slot's processor type.
        type_ = ctx_->ProcessorType;
        // Upload needs the path too, as the place to write to. Restart and erase requests work
        // without a file.
        if ((loadFile_ || upload_) && !ClientFile()) return Finish(false);
        if (!Download_AllocImage(ctx_)) return Finish(false);
        S_DOWNLOADIMAGE& image = *drvx::DownloadImage(ctx_);
        if (loadFile_ && !LoadFile(image)) return Finish(false);
        return Transfer(image);
    }

private:
    // The module's information (searched for once more when it does not answer).
    bool Identify() {
        if (drvx::TraitsOf(ctx_).comPort) Pause(1000);
        if (!L7_Drv_GetModulInformation(ctx_, slot_, node_)) {
            const int found = SearchModule(ctx_, slot_, node_, nullptr);
            // The search has already shown its message, or the user cancelled, so nothing more is
            // reported here.
            if (found <= 0) return false;
            // A module that has just been found gets two seconds before it is asked for its full
            // information.
            Pause(2000);
            if (!L7_Drv_GetModulInformation(ctx_, slot_, node_)) {
                Drv_LogPrint("ACHTUNG DownloadRoutine : Konnte das Modul nicht finden");
                drvx::DownloadMessage(10176, "ACHTUNG DownloadRoutine : Konnte das Modul nicht finden");
                return false;
            }
        }
        Drv_LogPrint("Start Download file '%s' with flags %08lXh and get modul information", given_.c_str(),
                     static_cast<unsigned long>(flags_));
        DWORD fw = 0;
        BYTE type = 0;
        // The two values are not used further; the call is a test that the module can name its
        // firmware, without which the download ends here.
        if (!L7_Drv_GetFirmwareVersion(ctx_, &fw, &type)) {
            Drv_LogPrint("ACHTUNG DownloadRoutine : Konnte keine Firmware ermitteln");
            drvx::DownloadMessage(10190, "ACHTUNG DownloadRoutine : Konnte keine Firmware ermitteln");
            return false;
        }
        return true;
    }

    // A direct request names the processor type, or the module's loader says it.
    bool IdentifyDirect() {
        // Type 2 is assumed unless a flag or the loader's answer says otherwise. If both type
        // flags are set, type 8 wins, and with either flag the module is not searched for.
        BYTE ident[4] = {2, 0x82, 0xFF, 0};
        if (flags_ & DL_DIRECT_TYPE8) {
            ident[0] = 8;
        } else if (flags_ & DL_DIRECT_TYPE1) {
            ident[0] = 1;
        } else {
            DWORD v = 0;
            if (SearchModule(ctx_, slot_, node_, &v) <= 0) return false;
            // The low four bits carry the type. An answer of 0x0082784D ends in 0xD, which is 13,
            // and gives the bytes 4D 78 82, low byte first. Other answers prove that the module is
            // there but leave the assumed identity.
            if ((v & 0x0F) == 13) {
                ident[0] = BYTE(v);
                ident[1] = BYTE(v >> 8);
                ident[2] = BYTE(v >> 16);
            }
        }
        L7_Drv_DecodeModulInformation(ctx_, ident);
        // The module was not asked for its code area, so fixed values replace what an earlier
        // request may have left in the slot.
        ctx_->CodeOffset = 0;
        ctx_->CodeStart = ctx_->CodeSize = 0xFFFFFFFF;
        Drv_LogPrint("Start Download file '%s' direct with flags %08lXh", given_.c_str(),
                     static_cast<unsigned long>(flags_));
        return true;
    }

    // Needs the type and version that the identification put into the slot. True means refused,
    // with the message already shown.
    bool Refused() {
        if (ctx_->ProcessorType == 5) {
            drvx::DownloadMessage(10207, "ACHTUNG DownloadRoutine auf PC Simulation ist nicht zulässig");
            return true;
        }
        if (drvx::TraitsOf(ctx_).gatewayRouting && ctx_->Routing && ctx_->FirmwareVersion < 124) {
            drvx::DownloadMessage(10229,
                                  "ACHTUNG DownloadRoutine : Module mit Firmware < 1.30 können nicht rerouted werden");
            return true;
        }
        return false;
    }

    void NetworkVoltageOn() {
        if (ctx_->NetworkVpp && drvx::Description().download.networkVoltage && (firmware_ || userware_)) {
            Drv_LogPrint("Download:: Set VPP on network ON");
            Download_SetNetworkVpp(ctx_, 2);
            // Remembered so that Finish switches off exactly what was switched on here.
            networkVpp_ = true;
        } else if (cmd_ != DL_VERIFY) {
            // Without the network voltage the run waits a second instead, except for a pure
            // verify, which changes nothing in the module.
            Pause(1000);
        }
    }

    // The file: an absolute path of the server's machine.
    bool ClientFile() {
        // Gives no value when the name is not acceptable; the message then speaks of a missing
        // file.
        auto p = drvx::ClientPath(given_.c_str());
        if (!p) {
            drvx::DownloadMessage(10130, "Datei nicht vorhanden!");
            return false;
        }
        path_ = *p;
        return true;
    }

    // The file into the image by its extension, with the userware image's checks.
    bool LoadFile(S_DOWNLOADIMAGE& image) {
        const std::string ext = drvx::files::FileExtension(path_);
        // Drops the first character and keeps at most three, so ".hex" gives "hex", and a longer
        // extension is judged by its first three letters.
        const std::string e3 = ext.size() > 1 ? ext.substr(1, 3) : "";
        if (ext.empty()) return Fail(10128, "Dateiendung unzulässig");
        if (tdx::EqualNoCase(e3, "HEX") || tdx::EqualNoCase(e3, "H86")) {
            bool ok = true;
            // The order matters: the checks and the history test read the image, which the load
            // fills first. The history step is taken only if block 1 holds data and the file
            // carries the tag.
            if (!DownloadLoadHexFile(ctx_, path_.c_str())) ok = Fail(10007, "*.HEX Datei unzulässig");
            else if (userware_ && !CheckUserwareImage(ctx_, image)) ok = false;
            else if ((type_ == 2 || type_ == 13) && image.Used(1) &&
                     drvx::files::HasHistoryTag(image.Data() + drvx::files::kHistoryAddress)) {
                // A download writes a new history and the checksum into the module; a pure verify
                // must change nothing there and fetches the module's block for the comparison.
                if (cmd_ != DL_VERIFY) ok = HistoryAndChecksum(ctx_, image, path_);
                else ModuleHistoryIntoImage(ctx_, image);
            }
            // A type 8 file that fills only block 0 also gets the first 16 KiB of block 1 marked
            // as used.
            if (ok && type_ == 8 && image.Used(0) && !image.Used(1)) image.SetMarks(1, 0, 0x3FFF);
            return ok;
        }
        if (tdx::EqualNoCase(e3, "RES") || tdx::EqualNoCase(e3, "BIN")) {
            if (!DownloadLoadBinFile(ctx_, path_.c_str())) return Fail(10110, "*.BIN/*.RES Datei unzulässig");
            return !userware_ || CheckUserwareImage(ctx_, image);
        }
        if (tdx::EqualNoCase(e3, "MVL")) {
            if (!DownloadLoadMvlFile(ctx_, path_.c_str())) return Fail(10119, "*.MVL Datei unzulässig");
            return true;
        }
        return Fail(10128, "Dateiendung unzulässig");
    }

    // The transfer by request kind, the programming voltage off after it, and the end.
    DWORD Transfer(S_DOWNLOADIMAGE& image) {
        // The programming voltage is requested with the direct identifiers, the transfer after it
        // runs with those for the download. A pure verify leaves the voltage alone.
        L7_Drv_SelectIdentifiers(ctx_, ADRESSMODE_DIRECT, 0, 0);
        if (cmd_ != DL_VERIFY) Flash_VppOn(ctx_);
        L7_Drv_SelectIdentifiers(ctx_, ADRESSMODE_C_DOWNLOAD, 0, 0);
        bool ok = true, transferred = false;
        if (cmd_ == DL_RESTART) {
            ok = (type_ == 13 ? FlashTerminal_Restart(ctx_) : FlashModule_Restart(ctx_)) != 0;
            if (!ok) Drv_LogPrint("DownloadRoutine:: restart failed");
            transferred = ok;
        } else if (eraseAreas_ || upload_) {
            MarkAreas(image);
            if (upload_) {
                L7_Drv_SelectIdentifiers(ctx_, ADRESSMODE_C_VARIABLE, 0, 0);
                // An upload in which pieces were counted as zero fails even if the call itself
                // succeeded.
                ok = Flash_Upload(ctx_, path_.c_str()) != 0 && LastUploadZeroPieces() == 0;
                transferred = true;
            } else if (AnyUsed(image)) {
                // Erased areas leave the module in its loader: the voltage stays.
                return Finish(Flash_Erase(ctx_) && Flash_Restart(ctx_));
            }
        } else if (cmd_ == 0x100) {
            // This case must stand before the general block erase, whose condition also matches
            // 0x100, because erasing the firmware needs the user's consent.
            ok = EraseFirmware(image);
            transferred = true;
        } else if (eraseKind_) {
            // The request's second byte less one is the block: 0x200 erases block 1, 0x800 block
            // 7, each in full.
            image.SetMarks((cmd_ >> 8) - 1, 0, 0xFFFF);
            ok = Flash_Erase(ctx_) != 0;
            transferred = true;
        } else if (firmware_) {
            ok = Firmware();
            transferred = ok;
        } else if (userware_) {
            ok = Userware();
            transferred = ok;
        }
        if (transferred) {
            // The voltage goes off with the direct identifiers; the download ones are selected
            // again afterwards. A restart, firmware or userware transfer that failed does not come
            // through here.
            L7_Drv_SelectIdentifiers(ctx_, ADRESSMODE_DIRECT, 0, 1);
            if (cmd_ != DL_VERIFY && type_ != 8) Flash_VppOff(ctx_);
            L7_Drv_SelectIdentifiers(ctx_, ADRESSMODE_C_DOWNLOAD, 0, 0);
        }
        return Finish(ok);
    }

    // The areas an erase or upload request names (the firmware's only when asked).
    void MarkAreas(S_DOWNLOADIMAGE& image) {
        // A low mark above the high mark makes a block unused, so the request starts with nothing
        // marked.
        for (unsigned b = 0; b < image.Blocks(); ++b) image.SetMarks(b, 0xFFFF, 0);
        int lowest = -1, highest = -1;
        for (int s = 0; s < 4; ++s)
            if (flags_ & (0x100u << s)) {
                if (lowest < 0) lowest = s;
                highest = s;
            }
        // Block 0 is divided into four sectors of 16 KiB, but has a single pair of marks, so
        // sectors between two named ones are included: 0x100 with 0x400 marks 0 to 0xBFFF.
        if (lowest >= 0) image.SetMarks(0, WORD(lowest * 0x4000), WORD(highest * 0x4000 + 0x3FFF));
        if (flags_ & 0x1000) image.SetMarks(0, 0, 0xFFFF);
        if (eraseAreas_ && image.Used(0)) {
            const int a = Ask(10099, kEraseFirmwareQuestion, tdx::MB_YESNO | tdx::MB_DEFBUTTON2);
            // Declining unmarks block 0 only; the other areas of the request are still erased. An
            // upload is not asked, as it just reads.
            if (a != tdx::IDYES) image.SetMarks(0, 0xFFFF, 0);
        }
        // One flag bit for each further block: 0x2000 is block 1, 0x4000 block 2.
        for (unsigned n = 1; n < 16 && n < image.Blocks(); ++n)
            if (flags_ & (0x1000u << n)) image.SetMarks(n, 0, 0xFFFF);
    }

    static bool AnyUsed(const S_DOWNLOADIMAGE& image) {
        for (unsigned b = 0; b < image.Blocks(); ++b)
            if (image.Used(b)) return true;
        return false;
    }

    // The whole firmware erased, when the user says so.
    bool EraseFirmware(S_DOWNLOADIMAGE& image) {
        const int a = Ask(10099, kEraseFirmwareQuestion, tdx::MB_YESNOCANCEL | tdx::MB_DEFBUTTON2);
        // Declining counts as success: nothing was erased, and no failure is reported.
        if (a != tdx::IDYES) return true;
        image.SetMarks(0, 0, 0xFFFF);
        return Flash_Erase(ctx_) || EraseFailed(10108, kHexSwitchText);
    }

    // Verify, unless the request is no pure verify, succeeds whatever it found.
    bool Verify() {
        L7_Drv_SelectIdentifiers(ctx_, ADRESSMODE_C_VARIABLE, 0, 0);
        const bool v = Flash_Verify(ctx_, path_.c_str()) != 0;
        // After a download, differences show in the verify's own report and do not make the
        // request fail. A pure verify succeeds only without differences.
        return cmd_ != DL_VERIFY || (v && LastVerifyDifferences() == 0);
    }

    bool Firmware() {
        bool ok = true;
        // The flags choose the steps and the order is fixed. The first failure skips the rest,
        // since programming an area that was not erased or restarting a half-written module makes
        // no sense.
        if ((flags_ & DL_ERASE) && !Flash_Erase(ctx_)) ok = EraseFailed(10108, kHexSwitchText);
        if (ok && (flags_ & DL_PROGRAM)) ok = Flash_Program(ctx_) != 0;
        if (ok && (flags_ & DL_RESTART)) ok = Flash_Restart(ctx_) != 0;
        if (ok && (flags_ & DL_VERIFY)) ok = Verify();
        return ok;
    }

    bool Userware() {
        bool ok = true;
        if (flags_ & DL_ERASE) {
            if (!Flash_Erase(ctx_)) {
                ok = EraseFailed(10118, "DownloadRoutine:: Userware löschen fehlgeschlagen!",
                                 "DownloadRoutine:: Userware erase failed");
            } else if (type_ != 1 && type_ != 2 && type_ != 5 && type_ != 8 && type_ != 13) {
                // Older modules leave their loader: restarted and the voltage asked for again.
                if (!Flash_Restart(ctx_)) ok = false;
                bool on = false;
                // Up to 50 requests, ending with the first that succeeds; a failed restart makes
                // none.
                for (int i = 0; ok && i < 50 && !on; ++i) on = Flash_VppOn(ctx_) != 0;
                // Only a message: ok stays true, and the programming below is still tried.
                if (ok && !on) drvx::DownloadMessage(10174, "VPP konnte nicht an das Modul geschickt werden!");
            }
        }
        if (ok && (flags_ & DL_PROGRAM) && !Flash_Program(ctx_)) {
            Drv_LogPrint("DownloadRoutine:: Userware programming code failed");
            ok = false;
        }
        if (ok && (flags_ & DL_RESTART) && !Flash_Restart(ctx_)) {
            Drv_LogPrint("DownloadRoutine:: Userware restart after programming code failed");
            ok = false;
        }
        if (ok && (flags_ & DL_VERIFY)) ok = Verify();
        return ok;
    }

    // The end on every path once the network voltage may be on: the image freed, the voltage off, the log line.
    DWORD Finish(bool ok) {
        // The image goes first, and this also runs when none was allocated or the allocation
        // failed.
        Download_FreeImage(ctx_);
        if (networkVpp_) {
            Download_SetNetworkVpp(ctx_, 0);
            Drv_LogPrint("Download:: Set VPP on network OFF");
        }
        if (!ok) {
            Drv_LogPrint("CAUTION: Download failed");
            return 0;
        }
        if (userware_) {
            // The base belonged to the userware that has just been replaced, so the slot's stored
            // value is cleared.
            if (cmd_ != DL_VERIFY && type_ != 8) ctx_->UserwareBase = 0;
            Drv_LogPrint("Download Userware: successful");
        } else if (upload_) {
            Drv_LogPrint("Upload: successful");
        } else {
            // Successful restarts and erases also end in this branch and log the same line.
            Drv_LogPrint("Download Firmware: successful");
        }
        return 1;
    }

    S_DRIVERSLOT* const ctx_;
    const char* const slot_;
    const char* const node_;
    // Members are initialised in the order of their declaration. The kinds below are worked out
    // from flags_ and cmd_, and partly from one another, so this order must stay.
    const DWORD flags_;
    const DWORD cmd_;
    const bool upload_ = (flags_ & 0xFF) == DL_UPLOAD;
    const bool eraseAreas_ = (flags_ & DL_ERASE_AREAS) != 0;
    // True for 0x100, 0x200 and so on up to 0x800, once the three direct bits are masked out.
    const bool eraseKind_ = cmd_ >= 0x100 && cmd_ <= 0x800 && cmd_ % 0x100 == 0;
    const bool direct_ = eraseAreas_ || (flags_ & 0x70) || flags_ == DL_RESTART ||
                         (flags_ >= 0x100 && flags_ <= 0x800 && flags_ % 0x100 == 0);
    // A request of 0x200 is eraseKind_ and direct_, so loadFile_, firmware_ and userware_ are
    // false and Transfer takes the block erase.
    const bool loadFile_ = !(upload_ || eraseAreas_ || cmd_ == DL_RESTART || eraseKind_);
    const bool firmware_ = direct_ && loadFile_;
    const bool userware_ = !direct_ && !upload_;
    const std::string given_;
    std::string path_;
    BYTE type_ = 0;
    bool networkVpp_ = false;
};

} // namespace

DWORD DownloadRoutine(S_DRIVERSLOT* ctx, const char* slot, const char* node, const char* file, DWORD flags) {
    if (!ctx) return 0;
    // The driver's own guard before anything else (a modem slot without its call).
    if (auto may = drvx::Description().download.mayDownload; may && !may(ctx, slot ? slot : "")) return 0;
    // A download stopped by its person or by the server's end takes its boxes
    // along; one that ended by itself leaves them up: they say why it failed.
    tdx::MessageBoxScope boxes;
    // Cleared for each request: a stop left from an earlier one would count for this run as well
    // and take its message boxes down.
    Stopped() = false;
    // A Cancel of a window as its phase ends stops the download in the next phase.
    drvx::progress::BeginWork(ctx->Channel);
    // The run is a temporary object that ends with this statement, so no state but the slot's and
    // the driver's carries over to the next request.
    const DWORD done = DownloadRun(ctx, slot, node, file, flags).Run();
    drvx::progress::EndWork(ctx->Channel);
    if (!Stopped() && !Drv_ServerEnds()) boxes.Keep();
    return done;
}
