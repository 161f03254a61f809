// Verify and upload by memory reads: the CPU modules' and the terminal's form.
#include <algorithm>
#include <vector>

#include <platform/msgbox.h>
#include <platform/settings.h>

#include "flash_common.h"

namespace drvx::dl {

// Returns a reference, so the verify writes through the same call its readers use. -1 means the
// last verify on this thread did not finish; 0 or more is its count of differing bytes. The count
// is kept per thread, so read it on the thread that ran the verify.
long& LastVerifyDifferences() {
    thread_local long n = 0;
    return n;
}
// Counts pieces of up to 64 bytes, not bytes. It is also 0 after an upload that ended early, so it
// tells something only together with a result of 1.
long& LastUploadZeroPieces() {
    thread_local long n = 0;
    return n;
}

// Returns 1 once every used range was read and compared, even when bytes differ; the number is in
// LastVerifyDifferences. A missing image, an unreadable piece or a Cancel gives 0 and leaves that
// number at -1.
BOOL VerifyImage(S_DRIVERSLOT* ctx, WORD readFlags) {
    const S_DOWNLOADIMAGE* image = DownloadImage(ctx);
    LastVerifyDifferences() = -1;
    if (!image) return 0;
    const std::string title =
        drvx::TraitsOf(ctx).framesByModule
            ? Format("Verify %s  (Prot=%d)", ctx->ProcessorName, int(ctx->Protocol))
            : Format("Verify %s  (ID=%lXh)", ctx->ProcessorName, static_cast<unsigned long>(ctx->SendId));
    Open(ctx, title, ctx->Description);
    Progress_SetPos(ctx->Channel, 1, nullptr);
    Pause(500);
    uint64_t total = 0, done = 0;
    // High is the last used offset, hence the + 1: Low 0x100 and High 0x1FF count 256 bytes. The
    // min keeps the unsigned subtraction from wrapping when Low lies above High.
    for (unsigned b = 0; b < image->Blocks(); ++b)
        if (image->Used(b)) total += uint64_t(image->High(b)) - std::min(image->Low(b), image->High(b)) + 1;
    Speed speed;
    long differences = 0;
    auto summary = [&](const char* head) {
        speed.Finish();
        Drv_LogPrint("%s %6.1f...%6.1f Bytes/sec %ld Bytes different (%i Frames, %i RepeatedFail, %i RepeatedCompare)",
                     head, speed.low, speed.high, differences, speed.frames, speed.repeatedFail, speed.repeatedCompare);
    };
    for (unsigned b = 0; b < image->Blocks(); ++b) {
        if (!image->Used(b) || image->High(b) < image->Low(b)) continue;
        // The offset is wider than 16 bits on purpose: after a piece ending at 0xFFFF it becomes
        // 0x10000, which ends the loop instead of starting the block again.
        for (DWORD off = image->Low(b); off <= image->High(b);) {
            // The last piece of a range is shorter: Low 0 and High 0x4F give one piece of 64 bytes
            // and one of 16.
            const DWORD n = std::min<DWORD>(64, DWORD(image->High(b)) + 1 - off);
            const BYTE* expect = image->Block(b) + off;
            BYTE got[64], before[64];
            bool good = false, readBefore = false;
            for (int tries = 0; tries < 10; ++tries) {
                std::fill(std::begin(got), std::end(got), 0);
                ++speed.frames;
                if (!L7_MemoryReadBlock(ctx, b * 0x10000 + off, readFlags, DATATYPE_UCHAR, n, std::span(got, n),
                                        nullptr, 0)) {
                    ++speed.repeatedFail;
                    // Forget the earlier bytes, so that only two good reads directly after one
                    // another can confirm a difference.
                    readBefore = false;
                    DrainFor(ctx, 500); // a late answer must not pass for the next read's
                    continue;
                }
                // The same bytes read twice are what the module holds (an erased
                // module differs in every piece: each costs two reads, not ten and
                // their pauses).
                if (std::equal(got, got + n, expect) || tries >= 8 ||
                    (readBefore && std::equal(got, got + n, before))) {
                    // From the ninth try on, a good read is accepted even if it matches neither
                    // the image nor the read before. A piece therefore fails only when the ninth
                    // and the tenth read both fail.
                    good = true;
                    break;
                }
                ++speed.repeatedCompare;
                std::copy(got, got + n, before);
                readBefore = true;
                DrainNow(ctx);
            }
            if (!good) {
                summary("ATTENTION Verify:: failed");
                Close(ctx);
                drvx::DownloadMessage(10064, "ACHTUNG! Vergleich schlug nach 10 Versuchen fehl!");
                return 0;
            }
            // The first 99 differences are logged one by one and the 100th logs the notice;
            // counting goes on after that, so the total stays exact.
            for (DWORD i = 0; i < n; ++i) {
                if (got[i] == expect[i]) continue;
                ++differences;
                if (differences < 100)
                    Drv_LogPrint("Verify:: Different Adr %08lXh Target:%02X!=%02Xh",
                                 static_cast<unsigned long>(b * 0x10000 + off + i), got[i], expect[i]);
                else if (differences == 100)
                    Drv_LogPrint("Verify:: Different above 100 entrys ==> abort storing in logfile");
            }
            done += n;
            off += n;
            if (speed.Tick(n)) {
                const std::string text = Format(drvx::DownloadFormat(10152, "Adr: %08lX,%5d Bytes/sek."),
                                                static_cast<unsigned long>(b * 0x10000 + off), int(speed.LastRate())) +
                                         Format(",Diff %5ld Bytes %s", differences, ctx->Description);
                // The percentage stops at 99 while pieces are still being handled, and the max
                // avoids a division by zero. With 6144 bytes in total, 3072 done show 50.
                Progress_SetPos(ctx->Channel, LONG(std::min<uint64_t>(done * 100 / std::max<uint64_t>(total, 1), 99)),
                                text.c_str());
            }
            // Read once per piece, after its comparison, so the tries of one piece run to their
            // end first. A Cancel at the last piece still makes the result 0.
            if (Cancelled(ctx)) {
                Drv_LogInterrupted("ATTENTION Verify interrupted by user", "Verify");
                return 0;
            }
        }
    }
    Close(ctx);
    if (differences) drvx::DownloadMessage(10140, "%d Bytes Unterschied zwischen TARGET und Hexfile", int(differences));
    // The graphical programming product's project: offer to keep the module's image.
    auto project = tdx::ReadSettingString("SOFTWARE\\Tandrix\\ScrivoraII", "ProjectPath");
    auto device = tdx::ReadSettingString("SOFTWARE\\Tandrix\\ScrivoraII", "CurrentDevice");
    // What gets saved is the image compared against, not the bytes just read. Neither declining
    // nor a failed write changes the verify's result.
    if (project && device) {
        std::string path = *project + "/" + *device + "/Mimrax";
        if (Drv_AskSaveFileName(nullptr, path, "Hex-Datei|*.HEX|Ressource-Datei|*.RES|Binär-Datei|*.BIN",
                                "Bitte eine Datei auswählen !") == 1)
            WriteDump(*image, path);
    }
    summary("Verify:: successful");
    LastVerifyDifferences() = differences;
    return 1;
}

// The image already loaded in the slot says which ranges to read; its bytes are then replaced by
// those of the module and written to path.
BOOL UploadImage(S_DRIVERSLOT* ctx, const char* path, WORD readFlags, bool hexOnlyForHexNames, int hexFailId,
                 const char* hexFailText) {
    S_DOWNLOADIMAGE* image = DownloadImage(ctx);
    LastUploadZeroPieces() = 0;
    if (!image || !path) return 0;
    Open(ctx, Title(ctx, 10150, "Upload %s  (Prot=%d)", 10166, "Upload %s  (ID=%lXh)"), ctx->Description);
    Progress_SetPos(ctx->Channel, 1, nullptr);
    Pause(500);
    uint64_t total = 0, done = 0;
    for (unsigned b = 0; b < image->Blocks(); ++b)
        if (image->Used(b)) total += uint64_t(image->High(b)) - std::min(image->Low(b), image->High(b)) + 1;
    Speed speed;
    long zeros = 0;
    for (unsigned b = 0; b < image->Blocks(); ++b) {
        if (!image->Used(b) || image->High(b) < image->Low(b)) continue;
        for (DWORD off = image->Low(b); off <= image->High(b);) {
            const DWORD n = std::min<DWORD>(64, DWORD(image->High(b)) + 1 - off);
            BYTE* into = image->Block(b) + off;
            bool good = false;
            for (int tries = 0; tries < 10 && !good; ++tries) {
                ++speed.frames;
                // Reads straight into the image, so from here on the former contents are being
                // lost, even if the upload is cancelled later.
                good = L7_MemoryReadBlock(ctx, b * 0x10000 + off, readFlags, DATATYPE_UCHAR, n, std::span(into, n),
                                          nullptr, 0) != 0;
                if (!good) ++speed.repeatedFail;
            }
            // Unlike in the verify, a piece that failed ten times does not end the upload: it is
            // zeroed, so no old image bytes pass for module data, and counted.
            if (!good) {
                std::fill(into, into + n, 0);
                ++zeros;
            }
            done += n;
            off += n;
            if (speed.Tick(n)) {
                const std::string text = Format(drvx::DownloadFormat(10152, "Adr: %08lX,%5d Bytes/sek."),
                                                static_cast<unsigned long>(b * 0x10000 + off), int(speed.LastRate())) +
                                         Format(", %s", ctx->Description);
                Progress_SetPos(ctx->Channel, LONG(std::min<uint64_t>(done * 100 / std::max<uint64_t>(total, 1), 99)),
                                text.c_str());
            }
            if (Cancelled(ctx)) {
                Drv_LogInterrupted("ATTENTION Upload interrupted by user", "Upload");
                return 0;
            }
        }
    }
    Close(ctx);
    std::string given = path;
    bool hex;
    std::string bin = given;
    // With this flag only HEX and H86 names get a hex file: "a.hex" gives a.BIN and a.hex, while
    // "a.res" receives the raw dump itself.
    if (hexOnlyForHexNames) {
        hex = EndsWithNoCase(given, "HEX") || EndsWithNoCase(given, "H86");
        if (hex) bin = given.substr(0, given.size() - 3) + "BIN";
    } else {
        // Here every name not ending in BIN gets hex text: "a.res" gives a.BIN and a hex file
        // a.res. The length check keeps size() - 3 from wrapping.
        hex = !EndsWithNoCase(given, "BIN");
        if (hex && given.size() >= 3) bin = given.substr(0, given.size() - 3) + "BIN";
    }
    // The raw dump comes first in both cases, so it remains on disk when writing the hex file
    // fails.
    if (!WriteDump(*image, bin)) return 0;
    std::string error;
    if (hex && !WriteHexOfImage(*image, given, &error)) {
        // The id also picks the buttons, but the answer is not used: the upload returns 0 either
        // way.
        tdx::MessageBox(std::string(drvx::DownloadText(hexFailId, hexFailText)) + "\n" + given + ": " + error,
                        drvx::DriverCaption(), hexFailId == 10067 ? tdx::MB_OKCANCEL : tdx::MB_OK);
        return 0;
    }
    if (zeros) Drv_LogPrint("Upload:: %ld pieces could not be read and were taken as zeros", zeros);
    speed.Finish();
    Drv_LogPrint("Upload:: successful %6.1f...%6.1f Bytes/sec (%i Frames, %i RepeatedFail, %i RepeatedCompare)",
                 speed.low, speed.high, speed.frames, speed.repeatedFail, speed.repeatedCompare);
    LastUploadZeroPieces() = zeros;
    return 1;
}

} // namespace drvx::dl

// The path is ignored, as the comparison is with the image in the slot. Processor types 0, 3 and 4
// are read with 0x13, which is 0x03 plus bit 0x10.
BOOL FlashModule_Verify(S_DRIVERSLOT* ctx, const char*) {
    return drvx::dl::VerifyImage(
        ctx, ctx->ProcessorType == 0 || ctx->ProcessorType == 3 || ctx->ProcessorType == 4 ? 0x13 : 0x03);
}

// The choice of read flags must match the one in FlashModule_Verify, so that both read a module
// the same way.
BOOL FlashModule_Upload(S_DRIVERSLOT* ctx, const char* path) {
    const bool old = ctx->ProcessorType == 0 || ctx->ProcessorType == 3 || ctx->ProcessorType == 4;
    return drvx::dl::UploadImage(ctx, path, old ? 0x13 : 0x03, false, 10073, "Konnte HEX-Datei nicht konvertieren!");
}
