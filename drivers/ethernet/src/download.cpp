// The download behind the handle data point: the module search, the HEX and
// resource loaders into the slot's image of 64 blocks, the module's download
// history, and the transfer by "L:" memory frames or by FTP.
#include <pwd.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <driverx/drvlog.h>
#include <driverx/files/history.h>
#include <driverx/progress.h>
#include <platform/byteorder.h>
#include <platform/clock.h>
#include <platform/file_util.h>
#include <platform/msgbox.h>
#include <platform/paths.h>

#include "download.h"

namespace fs = std::filesystem;
using drvx::files::HexError;
using drvx::files::HexImage;
using drvx::files::RangeKey;

namespace eth {

namespace {

// Truncated and checksum errors get one message and return. The digit errors get two: a general
// one with the offending character, then one for the field it stood in, so the second switch
// relies on the first having returned for the other cases.
void ReportHexError(const drvx::files::HexDecodeResult& r, const drvx::files::HexRecord& rec) {
    switch (r.error) {
    case HexError::Truncated: ShowText(10025, "Datei wurde abgeschnitten"); return;
    case HexError::Checksum: ShowText(10052, "Fehler"); return;
    default: break;
    }
    ShowText(10084, "Fehler bei der Satzanalyse : Nr. '%c'!", r.badChar);
    switch (r.error) {
    case HexError::LengthDigit: ShowText(10016, "Fehler bei der Satzanalyse : 'ungültige Strukturlänge'"); break;
    case HexError::OffsetDigit: ShowText(10033, "Fehler bei der Satzanalyse : 'falscher Struktur Offset'!"); break;
    case HexError::TypeDigit: ShowText(10040, "Fehler bei der Satzanalyse : Strukturlänge"); break;
    case HexError::DataDigit:
        ShowText(10045, "Fehler bei der Satzanalyse : 'ungültiges Zeichen' %d (%d)", int(r.dataIndex), int(rec.length));
        break;
    default: ShowText(10049, "Fehler während der Textanalyse : Kontrollsumme"); break;
    }
}

// A read failure is logged, leaves `text` as it was and gives false. An empty file gives true with
// an empty text, so the caller can report the two cases differently.
bool ReadText(const char* path, std::string& text) {
    std::string error;
    auto read = tdx::ReadRegularFile(path, &error);
    if (!read) {
        Drv_LogPrint("DownloadLoadHexFile:: %s", error.c_str());
        return false;
    }
    text = std::move(*read);
    return true;
}

// Bytes of the used blocks, low mark to high mark inclusive.
uint32_t UsedBytes(const HexImage& image) {
    uint32_t n = 0;
    // High marks are inclusive, hence the + 1: a block marked 0 to 0xFFFF counts 65536 bytes. That
    // no longer fits 16 bits, so the sum is done in uint32_t.
    for (unsigned b = 0; b < image.Blocks(); ++b)
        if (image.Used(b)) n += uint32_t(image.High(b)) - image.Low(b) + 1;
    return n;
}

// The last byte of the PC's own address becomes the three digits after "L:N" in each frame.
// AwaitEcho compares the same digits to tell this PC's echoes from those meant for another.
uint8_t PcDigits(const S_ETHERSLOT& ctx) { return LastByte(ctx.LocalAddress); }

// Wrong means that the module answered this PC, but with another length, address or payload than
// the frame had; None means that nothing usable came in time. The transfer counts the first and
// simply repeats the frame for the second.
enum class Echo { Match, Wrong, None };

// The module's echoes come to a socket of the transfer's own while it takes
// them there; echoes that come by the receive thread (another source port)
// end that, and the transfer waits on the ring.
class EchoSocket {
public:
    // The object owns the descriptor, so copying is deleted: a second owner would close it again.
    // A negative value stands for "no socket" and sends Wait to the ring.
    explicit EchoSocket(uint32_t module) : fd_(OpenModuleSocket(module)) {}
    ~EchoSocket() { CloseModuleSocket(fd_); }
    EchoSocket(const EchoSocket&) = delete;
    EchoSocket& operator=(const EchoSocket&) = delete;
    void Wait(int slot, DWORD ms) {
        if (fd_ < 0) {
            WaitRing(slot, ms);
            return;
        }
        // `took_` stays set until Matched clears it, so one delivery in any of the waits since the
        // last good echo is enough to keep the socket.
        if (WaitModuleSocket(fd_, ms) > 0) took_ = true;
    }
    // After an echo: none came by the socket since the last one.
    void Matched() {
        // A matching echo although the socket took nothing must have come through the receive
        // thread. Closing the socket here makes each later Wait go to the ring, where those echoes
        // arrive.
        if (fd_ >= 0 && !took_) {
            CloseModuleSocket(fd_);
            fd_ = -1;
        }
        took_ = false;
    }

private:
    int fd_;
    bool took_ = false;
};

// The module's "L=" answer to a frame, within 5000 ms of real time.
Echo AwaitEcho(S_ETHERSLOT& ctx, EchoSocket& socket, const BYTE* frame, size_t length) {
    // One buffer per thread keeps kRingData bytes off the stack without letting two slots'
    // transfers on different threads overwrite each other.
    static thread_local BYTE data[kRingData];
    const DWORD start = tdx::TickCount(), limit = tdx::AnswerLimit(kAnswerTimeout);
    // The unsigned difference stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10
    // gives 32 ms.
    while (tdx::TickCount() - start < limit) {
        sockaddr_in from{};
        size_t got = 0;
        // The ring is emptied before each wait. Frames that fail the filters below are consumed
        // and lost to other readers of this slot's ring.
        while (Ethernet_RingGet(ctx.SlotIndex, from, data, got)) {
            if (from.sin_addr.s_addr == ctx.LocalAddress || from.sin_addr.s_addr != ctx.ModuleAddress) continue;
            // The length test comes first because bytes 3 to 5, the PC digits, are read right
            // after it. Answers with other digits are skipped, not counted as wrong.
            if (got < 6 || data[0] != 'L' || data[1] != '=' || memcmp(data + 3, frame + 3, 3) != 0) continue;
            // Equal lengths are checked first, which keeps both compares inside the received
            // bytes. Bytes 12 to 15 are the address and the payload starts at 16; `length` is at
            // least 16, so the subtraction cannot wrap and a frame without payload compares zero
            // bytes. A late echo of an earlier frame differs in its address and therefore counts
            // as Wrong.
            return got == length && memcmp(data + 12, frame + 12, 4) == 0 &&
                           memcmp(data + 16, frame + 16, length - 16) == 0
                       ? Echo::Match
                       : Echo::Wrong;
        }
        socket.Wait(ctx.SlotIndex, 2);
    }
    return Echo::None;
}

bool ReadCounter(S_ETHERSLOT& ctx, uint16_t& value) {
    // The counter is two bytes, low byte first. `value` is written only after a successful read,
    // so a failure leaves the caller's number alone.
    BYTE v[2];
    if (!L7_MemoryReadRetry(ctx, ctx.FirmwareBase + kRebootCounter, v, 2, 3)) return false;
    value = tdx::GetLe16(v);
    return true;
}

} // namespace

// Sends every used block in "L:" frames and waits for each echo.
bool Download_MemoryTransfer(S_ETHERSLOT& ctx, const HexImage& image, DWORD flags, TransferState& state) {
    const int slot = ctx.SlotIndex;
    const uint32_t total = UsedBytes(image);
    uint32_t sent = 0, periodBytes = 0, lastAddress = 0;
    int wrong = 0;
    bool timedOut = false;
    DWORD lastShown = tdx::TickCount();
    BYTE frame[16 + kMemoryFramePayload];
    EchoSocket echoes(ctx.ModuleAddress);
    // Blocks go out in ascending order and one frame at a time: the next frame is built only after
    // the echo of the last one, or after its timeout.
    for (unsigned b = 0; b < image.Blocks(); ++b) {
        if (!image.Used(b)) continue;
        const uint32_t low = image.Low(b), count = uint32_t(image.High(b)) - low + 1;
        uint32_t offset = 0, blockSent = 0;
        bool done = false;
        while (!done) {
            // Frames start at the block's low mark, so nothing below it is skipped and nothing above lost.
            const uint16_t n = (flags & 4) ? uint16_t(std::min<uint32_t>(kMemoryFramePayload, count - offset)) : 0;
            // The block number forms the upper 16 bits. Block 1 with low mark 0x0100 and offset
            // 0x400 gives 0x00010500. As offset stays below count, the lower half never runs over
            // into the next block.
            const uint32_t address = b << 16 | (low + offset);
            const size_t length = BuildMemoryFrame(frame, PcDigits(ctx), 1, address, image.Block(b) + low + offset, n);
            if (!Ethernet_SendFrame(ctx, ctx.ModuleAddress, frame, length)) return false;
            // Set as soon as a frame of block 0 has been sent, whether or not its echo comes.
            // DownloadRoutine uses it to decide whether to wait for the reboot counter.
            if (b == 0) state.firmwareWritten = true;
            lastAddress = address;
            switch (AwaitEcho(ctx, echoes, frame, length)) {
            case Echo::Match:
                echoes.Matched();
                offset += n;
                sent += n;
                blockSent += n;
                periodBytes += n;
                // Without flag 4 the frame carries no data, n is 0 and offset would never reach
                // count; one matching echo then finishes the block.
                done = n == 0 || offset >= count;
                break;
            case Echo::Wrong:
                // The count runs over the whole transfer and is not reset by a good echo or a new
                // block: ten wrong echoes are tolerated, the eleventh ends the download.
                if (++wrong > 10) {
                    std::string text = TextFormat(10004,
                                                  "Es kamen mehrfach falsche Daten beim Download, deshalb "
                                                  "wurde der Download abgebrochen");
                    Drv_ShowMessageAsync(text.c_str());
                    Drv_LogPrint("%s", text.c_str());
                    return false;
                }
                // A wrong echo restarts the current block from its low mark, so the block's bytes
                // are taken back out of `sent`. Otherwise they would be counted twice and the
                // progress would pass the total.
                sent -= blockSent;
                offset = blockSent = 0;
                break;
            // The offset stays, so the next round sends the same frame again. Timeouts are not
            // counted; as long as the module stays silent, only a cancel or a failed send ends the
            // loop.
            case Echo::None: timedOut = true; break;
            }
            const DWORD now = tdx::TickCount();
            // Cancel, progress text and rate share this one-second step. It also guarantees that
            // the rate below never divides by zero.
            if (now - lastShown >= 1000) {
                if (Progress_IsCancelled(slot)) {
                    Drv_LogInterrupted("ATTENTION Upload interrupted by user", "Download");
                    Progress_SetPos(slot, 100, "");
                    return false;
                }
                // The rate covers only the time since the last display: 51200 bytes in 1250 ms
                // show as 40960 bytes per second. The 64-bit product matters, because a 32-bit one
                // would overflow at about 4.3 million bytes.
                const std::string text =
                    timedOut
                        ? TextFormat(10014, "Adr: %08lX, T I M E O U T : abort or retry ?", (unsigned long)lastAddress)
                        : TextFormat(10023, "Adr: %08lX,%5ld Bytes/sek, %ld von %ld Bytes", (unsigned long)lastAddress,
                                     long(uint64_t(periodBytes) * 1000 / (now - lastShown)), long(sent), long(total));
                const uint32_t percent = total ? uint32_t(uint64_t(sent) * 100 / total) : 0;
                // Capped at 99, because 100 is the position set when the download is over, by a
                // cancel here or at the end of DownloadRoutine.
                Progress_SetPos(slot, LONG(std::min<uint32_t>(99, percent)), text.c_str());
                lastShown = now;
                periodBytes = 0;
                timedOut = false;
            }
        }
    }
    // Cancel is read once a second: one pressed since then still ends the download, before the restart.
    if (Progress_IsCancelled(slot)) {
        Drv_LogInterrupted("ATTENTION Upload interrupted by user", "Download");
        Progress_SetPos(slot, 100, "");
        return false;
    }
    return true;
}

namespace {

// The module's download history, kept at 0x1FE00 of a terminal's firmware image.
bool KeepHistory(S_ETHERSLOT& ctx, HexImage& image, const std::string& programFile) {
    // These presets, blocks 0 to 7, apply when the header cannot be read; the result of
    // ReadRangeHeader is deliberately not needed here.
    uint32_t begin = 0, length = 0x80000;
    const RangeKey keys[] = {{"FIRMWARE_CODE_BEGIN", &begin}, {"FIRMWARE_CODE_LEN", &length}};
    ReadRangeHeader("Rangeqz1.h", keys, 10098, "Konnte RangeXXX.h nicht öffnen");
    // The total is a plain sum of one CRC per block, not a CRC over the range. Only whole blocks
    // count: begin 0 and length 0x80000 cover blocks 0 to 7. The end is computed in 64 bits so
    // that large header values cannot wrap, and it is also held to the image's size.
    auto checksum = [&](bool debug) {
        uint32_t total = 0;
        const uint64_t end = (uint64_t(begin) + length) >> 16;
        for (uint64_t b = begin >> 16; b < end && b < image.Blocks(); ++b) {
            const uint32_t crc = drvx::files::Att_Crc16(image.Block(unsigned(b)), 0xFFFF);
            if (debug) Drv_DebugPrint("CS[%d]     = %08lXh\n", int(b), (unsigned long)crc);
            total += crc;
        }
        if (debug) Drv_DebugPrint("CS[total] = %08lXh\n", (unsigned long)total);
        return total;
    };
    // The total is stored as four bytes, low byte first. A failed write is shown but does not stop
    // the download.
    auto writeTotal = [&](DWORD offset, uint32_t total) {
        BYTE v[4];
        tdx::PutLe32(v, total);
        if (!L7_MemoryWriteRetry(ctx, ctx.FirmwareBase + offset, v, 4, 2))
            ShowText(10048, "Konnte CRC im Zielsystem nicht schreiben");
    };
    const std::string historyFile = drvx::files::HistoryFileName(programFile);
    std::error_code ec;
    const bool haveFile = fs::is_regular_file(historyFile, ec);
    drvx::files::DownloadHistory history;
    // Without a history file next to the program, the history comes from the module itself and
    // gets a new entry for this download.
    if (!haveFile) {
        BYTE block[drvx::files::kHistoryBlockSize];
        if (L7_MemoryReadRetry(ctx, drvx::files::kHistoryAddress, block, sizeof block, 3)) {
            history = drvx::files::DecodeHistoryBlock(block);
            // Runs from the last entry down, so each entry is copied before it is overwritten. The
            // oldest drops out and index 0 becomes free for the new one.
            for (size_t i = drvx::files::kHistoryEntries - 1; i > 0; --i) {
                history.date[i] = history.date[i - 1];
                history.time[i] = history.time[i - 1];
                history.user[i] = history.user[i - 1];
                history.comment[i] = history.comment[i - 1];
            }
            const std::time_t now = std::time(nullptr);
            std::tm t{};
            localtime_r(&now, &t);
            // `tm_year` counts from 1900 and `tm_mon` from 0, so 124 and 0 stand for January 2024.
            history.date[0] =
                drvx::files::PackHistoryDate(unsigned(t.tm_year + 1900), unsigned(t.tm_mon + 1), unsigned(t.tm_mday));
            history.time[0] = drvx::files::PackHistoryTime(unsigned(t.tm_hour), unsigned(t.tm_min), unsigned(t.tm_sec));
            const passwd* pw = getpwuid(geteuid());
            // The account may have no passwd entry, and then the name stays empty. Longer names
            // are cut to 20 characters.
            history.user[0] = pw && pw->pw_name ? std::string(pw->pw_name).substr(0, 20) : "";
            history.comment[0].clear();
        } else {
            const int answer =
                tdx::MessageBox(Text(10044,
                                     "Datei für Userware Historie nicht gefunden!\nEin Download würde alte "
                                     "Historie überschreiben!\n\nSoll der Download dennoch durchgeführt werden?"),
                                kCaption, tdx::MB_YESNO | tdx::MB_ICONINFORMATION | tdx::MB_TOPMOST);
            // The old history could not be read, so the user decides. Any answer but yes gives
            // false, which ends the download before any data is transferred; yes goes on with an
            // empty history.
            if (answer != tdx::IDYES) return false;
        }
    }
    // This total must be taken before the history goes into the image, since Put changes block 1
    // and with it that block's CRC. The total after Put goes to 0x676, so the module holds both.
    writeTotal(0x67A, checksum(false));
    // The file is deleted only once it has been read whole.
    if (haveFile && drvx::files::ReadHistoryFile(historyFile, history)) fs::remove(historyFile, ec);
    const auto block = drvx::files::EncodeHistoryBlock(history);
    image.Put(drvx::files::kHistoryAddress, block.data(), block.size());
    writeTotal(0x676, checksum(true));
    return true;
}

} // namespace

const char* HexRangeHeader(BYTE processorType) {
    return processorType == 2 ? "RangeQZ1.h" : processorType == 5 ? "RangeSim.h" : "Range???.h";
}

const char* ResourceRangeHeader(const S_ETHERSLOT& ctx) {
    if (ctx.ProcessorType == 2) {
        // The four names must match whole, ignoring case, while "WREX_RW48" is a prefix: anything
        // may follow its nine characters. Other devices of type 2 fall through to the header the
        // HEX loader uses.
        const char* device = ctx.Field4;
        for (const char* name : {"WREX_QZ12", "WREX_QZ", "WREX_QZ_NVR", "WREX_R416"})
            if (strcasecmp(device, name) == 0) return "Range_QZ12.h";
        if (strncasecmp(device, "WREX_RW48", 9) == 0) return "Range_QZ12.h";
    }
    return HexRangeHeader(ctx.ProcessorType);
}

bool ReadRangeHeader(const char* name, std::span<const RangeKey> keys, int failId, const char* failText) {
    // Include/Custom is tried first, so a customer's header wins over the standard one. The
    // message appears only when neither could be read or there is no install root; callers preset
    // their key variables and decide themselves what a failure means.
    if (auto root = tdx::UsableInstallRoot())
        for (const char* folder : {"Include/Custom", "Include"})
            if (drvx::files::ReadRangeHeaderFile(tdx::ResolveNoCase(*root / folder / name), keys)) return true;
    Drv_ShowMessageAsync(Text(failId, failText));
    return false;
}

BOOL DownloadLoadHexFile(S_ETHERSLOT& ctx, const char* path) {
    // The image has to be allocated first, as DownloadRoutine does through Download_AllocImage;
    // without it loading fails silently.
    HexImage* image = SlotImage(ctx.SlotIndex).image.get();
    if (!image) return 0;
    std::error_code ec;
    if (!fs::exists(path, ec)) {
        ShowText(10091, "Datei nicht vorhanden!");
        return 0;
    }
    std::string text;
    const bool read = ReadText(path, text);
    // Logged before the result is tested, so a failed read also leaves a line, with size 0.
    Drv_LogPrint("DownloadLoadHexFile:: '%s' Size: %d", path, int(text.size()));
    if (!read) {
        ShowText(10099, "Fehler beim Öffnen der Quelldatei!");
        return 0;
    }
    if (text.empty()) {
        ShowText(10006, "Die Datei ist leer!");
        return 0;
    }
    // The callback only reports an unknown record type and has no return value, so it cannot end
    // the loading.
    const auto res = drvx::files::LoadHexRecords(text, *image, [](uint8_t type) {
        ShowText(10090, "Das unbekannte Protokoll %02X, wird ignoriert!", unsigned(type));
    });
    // A decode error or an address beyond the image ends the load. A text that ends without an end
    // record is only reported, and the size check still follows.
    switch (res.stop) {
    case drvx::files::HexLoadStop::Decode: ReportHexError(res.decode, res.record); return 0;
    case drvx::files::HexLoadStop::BlockLimit:
    case drvx::files::HexLoadStop::PastImage:
        ShowText(10083, "Es kam zu einem Überlauf im erweiterten Speicherbereich : (0x%lX.0000 von 0x8.0000)!",
                 (unsigned long)res.value);
        return 0;
    case drvx::files::HexLoadStop::TextEnd: ShowText(10076, "Datei beendet"); break;
    case drvx::files::HexLoadStop::EndRecord: break;
    }
    // These ranges apply where the header gives no others; a header that cannot be read is
    // reported but does not fail the load.
    uint32_t userBegin = 0, userLen = 0x100000, codeBegin = 0x180000, codeLen = 0x20000, dataBegin = 0x1A0000,
             dataLen = 0x10000;
    const RangeKey keys[] = {{"USERWARE_CODE_BEGIN", &userBegin}, {"USERWARE_CODE_LEN", &userLen},
                             {"IEC61000_CODE_BEGIN", &codeBegin}, {"IEC61000_CODE_LEN", &codeLen},
                             {"IEC61000_DATA_BEGIN", &dataBegin}, {"IEC61000_DATA_LEN", &dataLen}};
    ReadRangeHeader(HexRangeHeader(ctx.ProcessorType), keys, 10098, "Konnte RangeXXX.h nicht öffnen");
    // A file without data starts at 0xFFFFFFFF and fails the size check.
    uint64_t lowest = 0xFFFFFFFFu, used = 0;
    for (unsigned b = 0; b < image->Blocks(); ++b) {
        if (!image->Used(b)) continue;
        lowest = std::min<uint64_t>(lowest, uint64_t(b) << 16 | image->Low(b));
        used += uint64_t(image->High(b)) - image->Low(b) + 1;
    }
    // Data starting below the userware range is accepted without a size check.
    if (lowest < userBegin) return 1;
    // `end` is the lowest address plus the number of used bytes, not the highest address, so gaps
    // do not count. Block 0 full and block 3 used from 0 to 0xFFF give 0x11000.
    const uint64_t end = lowest + used;
    // The start address picks the range. With the presets, a file starting below 0x180000 may end
    // at 0x100000, any other at 0x180000 + 0x20000 + 0x10000 = 0x1B0000.
    const uint64_t limit = lowest < codeBegin ? uint64_t(userBegin) + userLen : uint64_t(codeBegin) + codeLen + dataLen;
    if (end > limit) {
        ShowText(10005, "Hex-Datei %ld ist größer als in RangeXXX.h %ld limitiert", long(end), long(limit));
        return 0;
    }
    return 1;
}

BOOL DownloadLoadBinFile(S_ETHERSLOT& ctx, const char* path, bool ftp) {
    EthImage& img = SlotImage(ctx.SlotIndex);
    if (!img.image) return 0;
    HexImage& image = *img.image;
    // Block 16, address 0x100000, is kept as the start when the module itself supplies the
    // maximum; otherwise both values come from the range header.
    uint32_t start = 16, maximum = 0x80000;
    bool fromModule = false;
    const DWORD major = ctx.FirmwareVersion >> 16, minor = (ctx.FirmwareVersion >> 8) & 0xFF;
    // The major number is in the upper 16 bits, the minor in bits 8 to 15. 0x00013600 is 1 and 54,
    // gives 154 and is asked for its limit; 0x00013500 gives 153 and is not.
    if (minor + 100 * major > 153) {
        BYTE v[4];
        // A value with the top bit set, such as 0xFFFFFFFF, is taken as no answer, and the range
        // header decides instead.
        if (L7_MemoryReadRetry(ctx, ctx.FirmwareBase + 0x536, v, 4, 10) && int32_t(tdx::GetLe32(v)) >= 0) {
            maximum = tdx::GetLe32(v);
            fromModule = true;
        }
    }
    if (!fromModule) {
        // UINT32_MAX marks a key that was not found. Unlike the HEX loader, this one has no
        // presets to fall back on: both keys must be there.
        uint32_t begin = UINT32_MAX, length = UINT32_MAX;
        const RangeKey keys[] = {{"RESSOURCE_CODE_BEGIN", &begin}, {"RESSOURCE_CODE_LEN", &length}};
        ReadRangeHeader(ResourceRangeHeader(ctx), keys, 10101, "Konnte RangeXXX.h nicht öffnen!");
        if (begin == UINT32_MAX || length == UINT32_MAX) {
            ShowText(10009, "Konnte nicht alles aus RangeXXX.h auslesen.\nDefinitionen in RangeXXX.h nochmals prüfen!");
            return 0;
        }
        // Bits 16 to 23 of the address are the block number: 0x00100000 gives 16.
        start = (begin >> 16) & 0xFF;
        maximum = length;
    }
    if (ftp) img.ftpResource = int(start);
    // Never more than the image holds from the start block on.
    const uint64_t room = start < image.Blocks() ? uint64_t(image.Blocks() - start) * HexImage::kBlockSize : 0;
    // With start block 16 of 64, 48 blocks or 0x300000 bytes remain. A start block outside the
    // image leaves no room at all. The copy loop below relies on this cap, as it stops at the last
    // block without reporting a remainder.
    maximum = uint32_t(std::min<uint64_t>(maximum, room));
    if (!tdx::IsRegularFile(path)) return 0;
    std::string error;
    const auto read = tdx::ReadRegularFile(path, &error, maximum);
    Drv_LogPrint("DownloadLoadBinFile:: '%s' Size: %d", path, read ? int(read->size()) : 0);
    if (!read) {
        Drv_LogPrint("DownloadLoadBinFile:: %s", error.c_str());
        // Checked again because the file may have gone since the first test; the size message
        // would then be misleading.
        if (!tdx::IsRegularFile(path)) return 0;
        ShowText(10119,
                 "Die Ressource-Datei ist zu groß!\nEs können nur Ressourcen bis zu einer Größe von %2.0fkByte geladen "
                 "werden.",
                 maximum / 1024.0);
        return 0;
    }
    const std::string& bytes = *read;
    for (unsigned b = start; b < image.Blocks(); ++b) {
        const size_t offset = size_t(b - start) * HexImage::kBlockSize;
        // Ends the loop for an empty file or one that fills its last block exactly. It also keeps
        // n above 0, so n - 1 below cannot wrap.
        if (offset >= bytes.size()) break;
        const size_t n = std::min<size_t>(HexImage::kBlockSize, bytes.size() - offset);
        memcpy(image.Block(b), bytes.data() + offset, n);
        // The high mark is the last byte used. 70000 bytes from block 16 on fill that block and
        // put 4464 bytes into block 17, whose high mark is 4463.
        image.SetMarks(b, 0, uint16_t(n - 1));
        if (n < HexImage::kBlockSize) break;
    }
    return 1;
}

bool MemoryTransferMode(DWORD version) {
    // Only versions with low byte 10, second byte 0 and upper half 0 or 1 take "L:" frames:
    // 0x0001000A does, 0x0001010A does not. For all others DownloadRoutine uses FTP.
    return (version & 0xFF) == 10 && ((version >> 8) & 0xFF) == 0 && (version >> 16) <= 1;
}

size_t BuildMemoryFrame(BYTE* frame, uint8_t pcDigits, BYTE command, uint32_t address, const BYTE* data,
                        uint16_t length) {
    char head[8];
    // A uint8_t has at most three digits, so the text is always six characters plus the
    // terminator, which is not copied into the frame.
    snprintf(head, sizeof head, "L:N%03u", unsigned(pcDigits));
    memcpy(frame, head, 6);
    frame[6] = frame[7] = 0;
    frame[8] = command;
    frame[9] = command == 1 ? 'd' : 0;
    // Length and address go low byte first, whatever the host's order. The caller's buffer must
    // hold 16 bytes plus the payload.
    tdx::PutLe16(frame + 10, length);
    tdx::PutLe32(frame + 12, address);
    // `data` may be null when there is no payload, as in the closing command frame of
    // DownloadRoutine.
    if (length) memcpy(frame + 16, data, length);
    return 16 + size_t(length);
}

bool Ethernet_FindModul(S_ETHERSLOT& ctx, DWORD node, const S_DATAPOINT* dp, int attempt) {
    // Answers are parsed into a copy, so those of other modules do not touch the slot before the
    // wanted node is found.
    S_ETHERSLOT copy = ctx;
    char request[64];
    const int len = snprintf(request, sizeof request, "B:%s,IP=%s", "????", DottedAddress(ctx.LocalAddress).c_str());
    static thread_local BYTE data[kRingData];
    // Attempts run in rounds of ten: 1 and 2 go to the data point's target address, 3 to 10 to the
    // broadcast address, and 11 starts again as 1. A value below 1 counts as 1.
    const int round = (std::max(attempt, 1) - 1) % 10 + 1;
    const uint32_t target =
        round <= 2 ? Ethernet_GetTargetAddress(dp, ctx.LocalAddress) : Ethernet_GetBroadcastAddress(ctx.LocalAddress);
    Ethernet_SendFrame(copy, target, request, size_t(len));
    // The attempt's pause is the search's own pace, on the clock: an answer that
    // comes later stays in the ring and is taken in a following attempt.
    const DWORD start = tdx::TickCount();
    while (tdx::TickCount() - start < kSearchAttemptMs) {
        sockaddr_in from{};
        size_t got = 0;
        while (Ethernet_RingGet(ctx.SlotIndex, from, data, got)) {
            // The PC's own packets are skipped, and of the rest only "B=" answers count.
            if (from.sin_addr.s_addr == ctx.LocalAddress || got < 2 || data[0] != 'B' || data[1] != '=') continue;
            Ethernet_ParseModuleAnswer(copy, data, got, from.sin_addr.s_addr);
            DWORD answered = 0;
            if (copy.Field1[0] == 'N' && NodeNumber(copy.Field1, answered) && answered == node) {
                // The slot keeps its own `batch`; all other fields are taken over from the copy,
                // with what the answer filled in.
                copy.batch = ctx.batch;
                ctx = copy;
                return true;
            }
        }
        WaitRing(ctx.SlotIndex, 5);
    }
    return false;
}

BOOL DownloadRoutine(S_ETHERSLOT& ctx, const char* slotName, const char* moduleText, const char* path, DWORD flags,
                     const S_DATAPOINT* dp) {
    const int slot = ctx.SlotIndex;
    EthImage& img = SlotImage(slot);
    img.ftpResource = img.ftpCode = img.ftpData = -1;
    Progress_Start(slot, nullptr, nullptr, "Download", Text(10015, "Versuche Geräte zu finden, bitte warten..."),
                   "PROGRESS_AVI");
    tdx::SleepMs(1);
    // Bits 0x10 to 0x40 have no effect here. Of the others, 4 sends data, 1 or 4 starts the
    // transfer, 2 sends the closing command, and 0x08 or 0x80 makes the request fail.
    flags &= ~0x70u;
    const std::string file = path ? tdx::NormaliseWindowsPath(path) : std::string();
    // Saved before the search, because a found module replaces the whole slot context.
    const DWORD node = ctx.NodeNumber;

    // The work is in a lambda so that each early return still reaches the end below, where the
    // progress is closed, the image freed and the result logged.
    auto run = [&]() -> BOOL {
        bool found = false;
        for (int attempt = 1; attempt <= kSearchAttempts && !found; ++attempt) {
            Progress_SetPos(slot, attempt,
                            TextFormat(10024, "Auf '%s' versuche Modul '%s' zu finden", slotName ? slotName : "",
                                       moduleText ? moduleText : "")
                                .c_str());
            if (Progress_IsCancelled(slot)) return 0;
            found = Ethernet_FindModul(ctx, node, dp, attempt);
        }
        if (!found) {
            ShowText(10032, "Konnte wrex - Master nicht finden ==> Abbruch des Downloades");
            return 0;
        }
        // Must follow the search, as the version is that of the module just found.
        const bool memory = MemoryTransferMode(ctx.FirmwareVersion);
        const std::string name = fs::path(file).filename().string();
        const size_t dot = name.rfind('.');
        // At most three characters after the last dot count, so "a.hexx" is taken as HEX. A name
        // without a dot has no extension and is refused.
        const std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1, 3);
        enum { kHex, kBin, kMvl, kOther } kind = kOther;
        if (strcasecmp(ext.c_str(), "HEX") == 0 || strcasecmp(ext.c_str(), "H86") == 0) kind = kHex;
        else if (strcasecmp(ext.c_str(), "RES") == 0 || strcasecmp(ext.c_str(), "BIN") == 0) kind = kBin;
        else if (strcasecmp(ext.c_str(), "MVL") == 0) kind = kMvl;
        if (kind == kOther) {
            ShowText(10089, "Dateiendung unzulässig");
            return 0;
        }
        if (!Download_AllocImage(ctx)) return 0;
        HexImage& image = *img.image;
        int ftpKind = kFtpFirmware;
        if (kind == kHex) {
            if (!DownloadLoadHexFile(ctx, file.c_str())) {
                ShowText(10039, "*.HEX Datei unzulässig");
                return 0;
            }
        } else if (kind == kBin) {
            ftpKind = kFtpResource;
            if (!DownloadLoadBinFile(ctx, file.c_str(), !memory)) {
                ShowText(10075, "*.BIN/*.RES Datei unzulässig");
                return 0;
            }
        } else {
            ftpKind = kFtpIec;
            if (!DownloadLoadMvlFile(ctx, file.c_str(), !memory, dp)) {
                ShowText(10082, "*.MVL Datei unzulässig");
                return 0;
            }
        }
        // No verify and no upload over Ethernet: such a request fails, before the module is touched.
        if (flags & 0x88) return 0;
        if (kind == kHex && ctx.ProcessorType == 2) {
            if (memory) {
                uint64_t size = 0;
                for (unsigned b = 0; b < image.Blocks(); ++b) size += FileBlockBytes(image, b);
                if (size > 0x80000) {
                    ShowText(10107,
                             "Die Datei ist zu groß um sie auf das Gerät zu laden!\nBitte laden sie zuerst den "
                             "'Loader' und versuchen Sie es dann erneut.");
                    return 0;
                }
            } else {
                // For FTP the blocks below the highest used one must have no gaps: with 0 and 3
                // used, 1 and 2 are marked as full. With no used block, highest stays -1 and
                // nothing is marked.
                int highest = -1;
                for (unsigned b = 0; b < image.Blocks(); ++b)
                    if (image.Used(b)) highest = int(b);
                for (int b = highest; b >= 0; --b)
                    if (!image.Used(unsigned(b))) image.SetMarks(unsigned(b), 0, 0xFFFF);
            }
            // 0xFE00 in block 1 is address 0x1FE00, where the history lies. Only an image with the
            // history tag there gets it replaced, and this has to happen before the transfer sends
            // the block.
            if (image.Used(1) && drvx::files::HasHistoryTag(image.Block(1) + 0xFE00) && !KeepHistory(ctx, image, file))
                return 0;
        }
        TransferState state;
        uint16_t before = 0;
        if (flags & 5) {
            if (!memory) {
                if (!Ftp_Download(ctx, ftpKind, file.c_str())) return 0;
            } else {
                // Read before the first frame, because only a change against this value shows that
                // the firmware has been stored. A failed read is reported and the download goes
                // on.
                if (image.Used(0) && !ReadCounter(ctx, before))
                    ShowText(10097, "Konnte Reboot-Counter im Zielsystem nicht lesen");
                if (!Download_MemoryTransfer(ctx, image, flags, state)) return 0;
            }
        }
        // Sent with command 2 after a memory transfer and 3 after FTP, but not after firmware by
        // FTP. No echo is awaited.
        if ((flags & 2) && !(!memory && ftpKind == kFtpFirmware)) {
            BYTE frame[16];
            const size_t n = BuildMemoryFrame(frame, PcDigits(ctx), memory ? 2 : 3, 0, nullptr, 0);
            if (!Ethernet_SendFrame(ctx, ctx.ModuleAddress, frame, n)) return 0;
        }
        if (state.firmwareWritten) {
            LONG position = 0;
            for (int poll = 1; poll <= 100; ++poll) {
                uint16_t now = 0;
                // A failed read counts as "not yet", since the module may not answer while it is
                // busy. The position grows by 8 per poll and stops at 99 from the thirteenth on.
                if (ReadCounter(ctx, now) && now != before) break;
                position = std::min<LONG>(99, position + 8);
                Progress_SetPos(
                    slot, position,
                    TextFormat(10031, "Warte %ds bis Firmware im Zielsystem gespeichert wurde", poll).c_str());
                // A user's cancel ends only the waiting: the data has already been transferred and
                // the result stays 1.
                if (Progress_IsCancelled(slot)) {
                    // The server's end is no "go on": the firmware was not seen stored.
                    if (!Drv_ServerEnds()) break;
                    Drv_LogInterrupted(nullptr, "Download");
                    return 0;
                }
                tdx::SleepMs(1000);
            }
        }
        return 1;
    };
    const BOOL result = run();
    Progress_SetPos(slot, 100, "");
    // Freed only after `run` has returned, because the loaders and the transfer work on a
    // reference into this image.
    Download_FreeImage(ctx);
    Drv_LogPrint("%s", result ? "Download Firmware: successful" : "CAUTION: Download failed");
    return result;
}

} // namespace eth
