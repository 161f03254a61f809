// The slot's download image: the Intel HEX, resource and IEC loaders, the
// range headers that bound them, and the HEX writer of uploads.
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

#include <platform/file_util.h>
#include <platform/paths.h>

#include "driverx/download.h"
#include "driverx/drvlog.h"
#include "driverx/drvtext.h"
#include "driverx/files/hex_writer.h"
#include "driverx/files/history.h"
#include "flash_common.h"

namespace fs = std::filesystem;
using drvx::files::HexError;
using drvx::files::RangeKey;

namespace {

// The rest of an open file; false when a read fails.
bool ReadAll(int fd, std::string& bytes) {
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A signal can interrupt read() before any byte arrives; that is no error, so the call is
        // repeated.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        // Appends without clearing, so the caller passes an empty string; after a failed read it
        // holds the part read so far.
        bytes.append(buffer, size_t(n));
    }
}

// Guards g_hook both when it is replaced and while it runs.
std::mutex g_hookMutex;
std::function<void(int, const std::string&)> g_hook;

// A null result means that no range header is known for the type; ReadRangeHeader then returns
// false without a message.
const char* RangeHeaderName(BYTE processorType) {
    switch (processorType) {
    case 0:
    case 3:
    case 4:
    case 8: return "Range515.h";
    case 1: return "Range960.h";
    case 2: return "Range167.h";
    case 5: return "RangeSim.h";
    case 13: return "Range_KM.h";
    default: return nullptr;
    }
}

void ReportDecodeError(const drvx::files::HexDecodeResult& r, const drvx::files::HexRecord& rec) {
    switch (r.error) {
    case HexError::Truncated: drvx::DownloadMessage(10137, "Datei wurde abgeschnitten"); return;
    case HexError::Checksum:
        drvx::DownloadMessage(10236, "Checksummenfehler in der HEX-Datei, %04X (%02X)", unsigned(r.runningSum),
                              unsigned(rec.checksum));
        return;
    default: break;
    }
    // The digit errors produce two messages: first the offending character, then the field in
    // which it stood. Truncation and checksum errors have returned above with one.
    drvx::DownloadMessage(10088, "Fehler bei der Satzanalyse : Nr. '%c'!", r.badChar);
    switch (r.error) {
    case HexError::LengthDigit:
        drvx::DownloadMessage(10209, "Fehler bei der Satzanalyse : 'ungültige Strukturlänge'");
        break;
    case HexError::OffsetDigit:
        drvx::DownloadMessage(10028, "Fehler bei der Satzanalyse : 'falscher Struktur Offset'!");
        break;
    case HexError::TypeDigit: drvx::DownloadMessage(10100, "Fehler bei der Satzanalyse : Strukturlänge"); break;
    case HexError::DataDigit:
        drvx::DownloadMessage(10136, "Fehler bei der Satzanalyse : 'ungültiges Zeichen' %d (%d)", int(r.dataIndex),
                              int(rec.length));
        break;
    default: drvx::DownloadMessage(10062, "Fehler während der Textanalyse : Kontrollsumme"); break;
    }
}

// Begin and length pairs as byte addresses in the image. They are plain uint32_t fields so that
// the range keys can point at them and overwrite single values.
struct Limits {
    uint32_t userBegin, userLen, graphBegin, graphLen, paraBegin, paraLen;
};

// Starting values for when the header gives none. For type 13 the userware runs from 0x10000 up
// to, but not including, 0xA0000.
Limits DefaultLimits(BYTE type) {
    switch (type) {
    case 1: return {0x10000, 0x30000, 0x60000, 0x10000, 0x70000, 0x10000};
    case 2:
    case 13: return {0x10000, 0x90000, 0xE0000, 0x10000, 0xF0000, 0x10000};
    case 5: return {0x10000, 0x30000, 0xE0000, 0x10000, 0xF0000, 0x10000};
    case 8: return {0, 0x10000, 0x10000, 0x4000, 0x14000, 0x4000};
    default: return {0x8000, 0x18000, 0x10000, 0x4000, 0x14000, 0x4000};
    }
}

bool SizeCheck(const S_DRIVERSLOT* ctx, const S_DOWNLOADIMAGE& image) {
    Limits l = DefaultLimits(ctx->ProcessorType);
    const RangeKey keys[] = {
        {"USERWARE_CODE_BEGIN", &l.userBegin},      {"USERWARE_CODE_LEN", &l.userLen},
        {"SCRIVORA_MVL_CODE_BEGIN", &l.graphBegin}, {"SCRIVORA_MVL_CODE_LEN", &l.graphLen},
        {"SCRIVORAPARA_CODE_BEGIN", &l.paraBegin},  {"SCRIVORAPARA_CODE_LEN", &l.paraLen},
    };
    // The result is not needed: without a readable header the check goes on with the defaults,
    // after the message that ReadRangeHeader shows.
    drvx::ReadRangeHeader(ctx->ProcessorType, keys);
    // 64-bit sums, so that large header values cannot wrap around and let an oversized image pass.
    uint64_t start = 0xFFFFFFFFu, size = 0;
    for (unsigned b = 0; b < image.Blocks(); ++b) {
        if (!image.Used(b)) continue;
        start = std::min<uint64_t>(start, uint64_t(b) * 0x10000 + image.Low(b));
        // Adds the span between the marks of each used block, both ends included. Unused blocks
        // between them add nothing, so size is not the distance from the first to the last byte.
        size += uint64_t(image.High(b)) - image.Low(b) + 1;
    }
    // An image that begins below the userware area is not held to any limit.
    if (start < l.userBegin) return true;
    // The lowest used address picks the area. With the type 13 defaults a start of 0x10000 gives
    // the limit 0xA0000, so 0x90000 bytes just fit; a start of 0xE0000 gives 0x100000, as the two
    // upper areas count together.
    const uint64_t limit =
        start < l.graphBegin ? uint64_t(l.userBegin) + l.userLen : uint64_t(l.graphBegin) + l.graphLen + l.paraLen;
    if (start + size <= limit) return true;
    drvx::DownloadMessage(10135, "Hex-Datei %ld ist größer als in RangeXXX.h %ld limitiert", long(start + size),
                          long(uint64_t(l.userBegin) + l.userLen));
    return false;
}

} // namespace

namespace drvx {

void SetDownloadMessageHook(std::function<void(int, const std::string&)> hook) {
    std::lock_guard lock(g_hookMutex);
    // Replaces the previous hook; an empty function switches the notification off, since
    // NotifyMessage tests it before the call.
    g_hook = std::move(hook);
}

int DownloadTextId(int id) {
    // The driver description may map text numbers to its own; without a map the number is used
    // unchanged.
    const auto map = Description().download.textId;
    return map ? map(id) : id;
}
const char* DownloadText(int id, const char* defaultText) { return Drv_LocalString(DownloadTextId(id), defaultText); }
const char* DownloadFormat(int id, const char* defaultFormat) {
    return Drv_LocalFormat(DownloadTextId(id), defaultFormat);
}

void DownloadMessage(int id, const char* defaultFormat, ...) {
    // Mapped once here, and therefore Drv_LocalFormat is called directly below: DownloadFormat
    // would map the number a second time.
    id = DownloadTextId(id);
    va_list args;
    va_start(args, defaultFormat);
    // The localised format reads the caller's arguments, so a translation must keep the
    // conversions and their order from the default text.
    std::string text = dl::VFormat(Drv_LocalFormat(id, defaultFormat), args);
    va_end(args);
    dl::NotifyMessage(id, text);
    Drv_ShowMessageAsync(text.c_str());
}

void DownloadMessageAbout(int id, const char* defaultText, const std::string& detail) {
    // DownloadText maps the number itself, so id stays unmapped until the hook call. The detail is
    // appended after the lookup and never serves as a format here.
    const std::string text = std::string(DownloadText(id, defaultText)) + "\n" + detail;
    dl::NotifyMessage(DownloadTextId(id), text);
    Drv_ShowMessageAsync(text.c_str());
}

namespace dl {
void NotifyMessage(int id, const std::string& text) {
    // The lock is held while the hook runs. A hook must therefore neither raise a download message
    // nor replace itself: std::mutex is not recursive and the thread would wait for itself.
    std::lock_guard lock(g_hookMutex);
    if (g_hook) g_hook(id, text);
}
} // namespace dl

std::optional<std::string> ClientPath(const char* path) {
    if (!path) return std::nullopt;
    std::string p = tdx::NormaliseWindowsPath(path);
    // Only a path that is absolute after normalising is accepted; null, empty and relative ones
    // give no value.
    if (p.empty() || p[0] != '/') return std::nullopt;
    return p;
}

bool ReadRangeHeader(BYTE processorType, std::span<const RangeKey> keys) {
    const char* name = RangeHeaderName(processorType);
    auto root = tdx::UsableInstallRoot();
    if (!name || !root) return false;
    // The custom folder comes first, so its header wins over the one in CAN_INC; the second is
    // tried only when the first cannot be read.
    for (const char* folder : {"include/custom", "CAN_INC"})
        if (files::ReadRangeHeaderFile(tdx::ResolveNoCase(*root / folder / name), keys)) return true;
    DownloadMessage(10211, "%s", DownloadText(10211, "Konnte RangeXXX.h nicht öffnen"));
    return false;
}

DWORD UserwareChecksum(const S_DOWNLOADIMAGE& image, DWORD begin, DWORD length) {
    DWORD sum = 0;
    // The end block is exclusive and rounded down: begin 0x10000 with length 0x28000 ends at
    // 0x38000, so blocks 1 and 2 count and the half block 3 does not. The 64-bit sum keeps begin +
    // length from wrapping.
    const uint64_t end = (uint64_t(begin) + length) >> 16;
    // The second condition keeps a range that is longer than the image from reading past its last
    // block.
    for (uint64_t b = begin >> 16; b < end && b < image.Blocks(); ++b)
        sum += files::Att_Crc16(image.Block(unsigned(b)), 0xFFFF);
    return sum;
}

} // namespace drvx

BOOL DownloadLoadHexFile(S_DRIVERSLOT* ctx, const char* path) {
    S_DOWNLOADIMAGE* image = drvx::DownloadImage(ctx);
    if (!image) return 0;
    // With the error code exists() reports a failed lookup as false instead of throwing out of
    // this function.
    std::error_code ec;
    // Asked before opening, so that a missing file gets its own message and not the general one
    // for a failed open.
    if (!fs::exists(path, ec)) {
        drvx::DownloadMessage(10130, "Datei nicht vorhanden!");
        return 0;
    }
    std::string error;
    const tdx::UniqueFd file(tdx::OpenRegularFile(path, &error));
    struct stat st {};
    // The size serves the log line only; if it cannot be found, 0 is logged and loading goes on.
    const bool sized = file && fstat(file.Get(), &st) == 0;
    Drv_LogPrint("DownloadLoadHexFile:: '%s' Size: %d", path, sized ? int(st.st_size) : 0);
    if (!file) {
        // The reason names the file: a FIFO, a folder, a device.
        drvx::DownloadMessage(10148, "Fehler beim Öffnen der Quelldatei!\n%s", error.c_str());
        return 0;
    }
    std::string text;
    if (!ReadAll(file.Get(), text)) {
        drvx::DownloadMessage(10180, "Lesezugriff auf 'Nur schreiben' Datenpunkt");
        return 0;
    }
    if (text.empty()) {
        drvx::DownloadMessage(10147, "Die Datei ist leer!");
        return 0;
    }
    // Records go straight into the slot's image, and nothing here undoes them: after a stop or a
    // failed size check the image may hold part of the file. The callback only reports a record
    // type and cannot stop the load.
    const auto res = drvx::files::LoadHexRecords(text, *image, [](uint8_t type) {
        drvx::DownloadMessage(10008, "Das unbekannte Protokoll %02X, wird ignoriert!", unsigned(type));
    });
    switch (res.stop) {
    case drvx::files::HexLoadStop::Decode: ReportDecodeError(res.decode, res.record); return 0;
    case drvx::files::HexLoadStop::BlockLimit:
    case drvx::files::HexLoadStop::PastImage:
        drvx::DownloadMessage(10111,
                              "Es kam zu einem Überlauf im erweiterten Speicherbereich : (0x%lX.0000 von "
                              "0x8.0000)!",
                              static_cast<unsigned long>(res.value));
        return 0;
    default: break;
    }
    const bool ended = res.stop == drvx::files::HexLoadStop::EndRecord;
    // A missing end record is reported but is no failure; the size check alone decides the result
    // from here.
    if (!ended) drvx::DownloadMessage(10063, "Datei beendet");
    // An image without data fails the size check: its start counts as 0xFFFFFFFF.
    return SizeCheck(ctx, *image) ? 1 : 0;
}

BOOL DownloadLoadBinFile(S_DRIVERSLOT* ctx, const char* path) {
    S_DOWNLOADIMAGE* image = drvx::DownloadImage(ctx);
    if (!image) return 0;
    const std::string name = fs::path(path).filename().string();
    const std::string ext = drvx::files::FileExtension(name);
    S_DRIVERSLOT copy = *ctx;
    const BYTE type = ctx->ProcessorType;
    uint32_t firstBlock = 0, blocks = 0, beginValue = 0, lenValue = 0;
    const char *beginKey = nullptr, *lenKey = nullptr;
    DWORD moduleOffset = 0;
    // The name selects the area, the header keys and the place in the firmware that holds the real
    // values. The block numbers set here are fallbacks, used when neither the module nor the
    // header supplies better ones.
    if (tdx::EqualNoCase(ext, ".RES")) {
        beginKey = "RESSOURCE_CODE_BEGIN";
        lenKey = "RESSOURCE_CODE_LEN";
        firstBlock = 10;
        blocks = 4;
        moduleOffset = 0x532;
    } else if (tdx::EqualNoCase(name, "IEC_CODE.BIN") && type == 13) {
        beginKey = "IEC61000_CODE_BEGIN";
        lenKey = "IEC61000_CODE_LEN";
        firstBlock = 14;
        blocks = 2;
        moduleOffset = 0x53A;
    } else if (tdx::EqualNoCase(name, "IEC_DATA.BIN") && type == 13) {
        beginKey = "IEC61000_DATA_BEGIN";
        lenKey = "IEC61000_DATA_LEN";
        firstBlock = 12;
        blocks = 1;
    } else {
        drvx::DownloadMessage(10239, "Unzulässige Datei für dieses Zielsystem.");
        return 0;
    }
    bool fromModule = false;
    // The data file leaves moduleOffset at 0, so the module is never asked about its area.
    // Firmware below 154 is not asked either.
    if (moduleOffset && ctx->FirmwareVersion >= 154) {
        L7_Drv_SelectIdentifiers(&copy, 7, 0, 0);
        const DWORD base = L7_Drv_GetFirmwareBase(&copy);
        BYTE b[4], l[4];
        if (L7_MemoryReadVerified(&copy, base + moduleOffset, b, 4, 10, 1) &&
            L7_MemoryReadVerified(&copy, base + moduleOffset + 4, l, 4, 10, 1)) {
            // Low byte first: 00 00 0A 00 gives 0xA0000, which is block 10. The top byte is
            // widened to unsigned before the shift so that it cannot run into the sign bit of an
            // int.
            const int32_t begin = int32_t(b[0] | b[1] << 8 | b[2] << 16 | uint32_t(b[3]) << 24);
            const int32_t length = int32_t(l[0] | l[1] << 8 | l[2] << 16 | uint32_t(l[3]) << 24);
            // Signed on purpose of this test: four bytes of 0xFF become -1 and are refused like
            // zero, and the fallbacks stay in force.
            if (begin > 0 && length > 0) {
                firstBlock = uint32_t(begin) / 0x10000;
                // Rounds down to whole blocks; a length of 0x28000 allows two blocks, that is
                // 0x20000 bytes.
                blocks = uint32_t(length) / 0x10000;
                fromModule = true;
            }
        }
    }
    // Types 1 and 5 start at block 4 whatever the module said. This must stay ahead of the header
    // lookup, whose begin value may still replace it.
    if (type == 1 || type == 5) firstBlock = 4;
    else if (type != 2 && type != 13) {
        drvx::DownloadMessage(10193, "Unzulässiger Prozessor");
        return 0;
    }
    uint64_t limit = uint64_t(blocks) * 0x10000;
    if (!fromModule) {
        bool haveBegin = false, haveLen = false;
        // 0xFFFFFFFF marks a key as not found. Each key is judged on its own, so a header with
        // only one of them still replaces that one value.
        beginValue = 0xFFFFFFFFu;
        lenValue = 0xFFFFFFFFu;
        const RangeKey keys[] = {{beginKey, &beginValue}, {lenKey, &lenValue}};
        drvx::ReadRangeHeader(type, keys);
        haveBegin = beginValue != 0xFFFFFFFFu;
        haveLen = lenValue != 0xFFFFFFFFu;
        if (haveBegin) firstBlock = beginValue / 0x10000;
        if (haveLen) {
            // The header's length applies to the byte: 0x18000 allows 0x18000 bytes and is not cut
            // to one block.
            limit = lenValue;
            blocks = lenValue / 0x10000;
        }
    }
    if (!tdx::IsRegularFile(path)) {
        drvx::DownloadMessage(10130, "Datei nicht vorhanden!");
        return 0;
    }
    // The file must fit the area and the image.
    if (firstBlock >= image->Blocks()) {
        drvx::DownloadMessage(10238, "Die Dateien ist größer als die zulässigen %dkByte!", int(limit / 1024));
        return 0;
    }
    const uint64_t room = image->Size() - uint64_t(firstBlock) * 0x10000;
    std::string error;
    // The smaller of the area and the rest of the image bounds the file, which keeps the block
    // numbers in the copy loop inside the image.
    const auto read = tdx::ReadRegularFile(path, &error, std::min(limit, room));
    // The file's own size, also for one refused as too large.
    std::error_code sizeError;
    const uintmax_t fileSize = read ? read->size() : fs::file_size(path, sizeError);
    Drv_LogPrint("DownloadLoadBinFile:: '%s' Size: %d", path,
                 sizeError ? 0 : int(std::min<uintmax_t>(fileSize, INT32_MAX)));
    if (!read) {
        Drv_LogPrint("DownloadLoadBinFile:: %s", error.c_str());
        // Looks again because the file can vanish between the first test and the read; otherwise
        // the refusal is reported as a matter of size.
        if (!tdx::IsRegularFile(path)) drvx::DownloadMessage(10130, "Datei nicht vorhanden!");
        else drvx::DownloadMessage(10238, "Die Dateien ist größer als die zulässigen %dkByte!", int(limit / 1024));
        return 0;
    }
    const uint64_t size = read->size();
    for (uint64_t i = 0; i * 0x10000 < size; ++i) {
        const unsigned block = unsigned(firstBlock + i);
        // A file of 0x18000 bytes from block 10 on fills block 10 and puts the remaining 0x8000
        // bytes into block 11.
        const uint64_t piece = std::min<uint64_t>(0x10000, size - i * 0x10000);
        memcpy(image->Block(block), read->data() + i * 0x10000, size_t(piece));
        // A full piece needs its own case: 0x10000 does not fit into 16 bits and would turn into
        // 0.
        image->SetMarks(block, 0, piece == 0x10000 ? 0xFFFF : uint16_t(piece));
    }
    return 1;
}

BOOL Download_WriteHexFile(const char* dumpFile, const char* hexFile, DWORD start) {
    // Only starts below 1 MiB on a 16-byte boundary are taken: 0x10010 passes, 0x10008 does not.
    if (start >= 0x100000 || start % 16 != 0) return 0;
    // Read completely before the output is opened, since opening truncates it; an unreadable dump
    // leaves an existing HEX file untouched.
    const auto read = tdx::ReadRegularFile(dumpFile);
    if (!read) return 0;
    const std::vector<uint8_t> bytes(read->begin(), read->end());
    std::ofstream out(hexFile, std::ios::binary | std::ios::trunc);
    if (!out) return 0;
    const drvx::files::HexArea area{start, bytes};
    // The flush belongs to the result: the stream buffers its output, so a full disk may show up
    // only here.
    return drvx::files::WriteHexRecords(std::span(&area, 1), out) == drvx::files::HexWriteError::None && out.flush()
               ? 1
               : 0;
}
