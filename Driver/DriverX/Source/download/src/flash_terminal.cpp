// Flash of the terminal (processor type 13): the CPU modules' telegrams with
// its own flash base, sector erase, restart and chunk handshake.
#include <algorithm>

#include <platform/byteorder.h>
#include <platform/msgbox.h>

#include "flash_common.h"

using namespace drvx::dl;

// Erases, programs, restarts, verifies and uploads the device's flash by exchanging eight-byte
// telegrams with its loader. Erasing and programming both work from the slot's loaded image and
// return 0 at once without one. The base function supplies the address offset for the erase answer
// and for the programmed chunks; for type 13 it asks the module on each call. Programming
// announces a chunk, sends its data, closes it with a checksum and moves on only once the loader
// confirms the write. Restart then polls until the userware area can be read.
DWORD FlashTerminal_GetFlashBase(S_DRIVERSLOT* ctx) {
    switch (ctx->ProcessorType) {
    case 8: return 0;
    case 2: return 0x00E00000;
    case 13: break;
    default: return 0x88000000;
    }
    // Works on a copy because selecting the firmware identifiers changes the slot it is given, and
    // the caller's selection must stay as it was.
    S_DRIVERSLOT copy = *ctx;
    L7_Drv_SelectIdentifiers(&copy, ADRESSMODE_FIRMWARE, 0, 0);
    const DWORD fwBase = L7_Drv_GetFirmwareBase(&copy);
    BYTE b[1] = {0};
    // Only a successful read of a non-zero byte selects 0x00800000; a zero byte and a failed read
    // both end at 0x00E00000.
    if (L7_MemoryReadVerified(&copy, fwBase + 0x9E01, b, 1, 10, 1) && b[0] != 0) return 0x00800000;
    return 0x00E00000;
}

BOOL FlashTerminal_EraseFlashSegment(S_DRIVERSLOT* ctx, BYTE announce, DWORD code) {
    // For type 13 only codes with a zero low nibble reach the device: 0x20 is sent, 0x21 is
    // skipped and still counts as success, so the erase run goes on.
    if (ctx->ProcessorType == 13 && (code & 0x0F) != 0) {
        Drv_DebugPrint("%s(%d):: %d ignored\n\r", "Driver/DriverX/Source/Downld3", __LINE__, int(code));
        return 1;
    }
    BYTE a[8];
    bool answered = false;
    // Sends the same command up to ten times, waiting up to 3000 ms after each, so a silent device
    // holds the caller for about 30 s.
    for (int i = 0; i < 10 && !answered; ++i) {
        BYTE t[8] = {announce, 0x55, 0xAA, BYTE(code)};
        if (!Send(ctx, t)) {
            Drv_LogPrint("EraseFlashSegment:: could not send L7_SendUnConfirmed");
            return 0;
        }
        const DWORD start = Now();
        answered = WaitAnswer(ctx, 3000, a);
        Drv_DebugPrint("%s(%d):: %d erased after %ldms\n\r", "Driver/DriverX/Source/Downld3", __LINE__, int(code),
                       long(Since(start)));
        // Checked after an answered attempt too, so a Cancel pressed during the wait wins over the
        // answer.
        if (EraseCancelled(ctx)) return 0;
    }
    if (!answered) {
        drvx::DownloadMessage(10075, "Zeitüberschreitung nach 10xSenden des Löschkommandos ==> Gerät bitte neustarten");
        return 0;
    }
    if (FlashReadAnswer(ctx, FlashTerminal_GetFlashBase(ctx), a, 11) <= 0) return 0;
    Drv_LogPrint("EraseFlashSegment:: successful erased sector %d", int(code));
    return 1;
}

BOOL FlashTerminal_Erase(S_DRIVERSLOT* ctx) {
    const S_DOWNLOADIMAGE* image = drvx::DownloadImage(ctx);
    if (!image) return 0;
    Open(ctx, Title(ctx, 10213, "Lösche %s  (Prot=%d)", 10051, "Lösche %s  (ID=%lXh)"), ctx->Description);
    Pause(500);
    LONG pos = 0;
    // The helper calls the sector function above for its erasures; a sector that returns 0 is
    // meant to end the run here with ok false.
    bool ok = EraseUsedBlocks(ctx, *image, pos, FlashTerminal_EraseFlashSegment);
    // A Cancel after the last reading would be lost to the next window.
    if (ok && EraseCancelled(ctx)) ok = false;
    Close(ctx);
    return ok ? 1 : 0;
}

BOOL FlashTerminal_ReconnectTapi(S_DRIVERSLOT* ctx) {
    // The CPU modules' reconnect, with the flash read at the terminal's base.
    return FlashModule_ReconnectTapi(ctx);
}

BOOL FlashTerminal_Program(S_DRIVERSLOT* ctx) {
    const S_DOWNLOADIMAGE* image = drvx::DownloadImage(ctx);
    if (!image) return 0;
    ProgramWindow win(ctx, *image);
    const bool tapi = win.Tapi();
    const DWORD base = FlashTerminal_GetFlashBase(ctx);
    for (unsigned n = 0; n < image->Blocks(); ++n) {
        if (!image->Used(n)) continue;
        // Tested before each used block: a module that keeps sending by itself would mix its
        // telegrams with the handshake answers.
        if (DrainFor(ctx, 1500))
            return win.Fail(10183, "Funktion nicht möglich, weil das Modul selbständig Daten sendet!");
        const DWORD high = image->High(n);
        DWORD pos = image->Low(n), chunkPos = 0xFFFFFFFF;
        int tries = 0, restarts = 0; // per chunk; a restarted chunk keeps them
        // The upper mark is inclusive, hence the + 1. With marks 0 and 0x1FF the chunks are 252,
        // 252 and 8 bytes long.
        while (high + 1 > pos) {
            // The counters restart only when the position has moved. The start value 0xFFFFFFFF
            // matches no position in a block, so the first chunk always resets them.
            if (pos != chunkPos) {
                chunkPos = pos;
                tries = restarts = 0;
            }
            const DWORD length = std::min<DWORD>(high + 1 - pos, 252);
            const BYTE* bytes = image->Block(n) + pos;
            // Only a full chunk of 0xFF is skipped; the last one of a block is always sent.
            if (length == 252 && Download_IsBlockErased(bytes, length)) {
                pos += length;
                continue;
            }
            // With base 0x00800000, block 1 and position 252 this gives 0x008100FC, sent low byte
            // first as FC 00 81 00.
            const DWORD address = base + n * 0x10000 + pos;
            for (bool started = false; !started;) {
                BYTE t[8] = {0x55};
                tdx::PutLe32(t + 1, address);
                t[5] = BYTE(length);
                t[6] = 1;
                if (!Send(ctx, t)) return win.Fail(10013, "Echtzeitverletzung beim Auslesen des Flash Codes!");
                BYTE a[8];
                auto ready = [](const BYTE* x) { return x[7] == 0xAB || x[7] == 0x58 || x[7] == 0x20; };
                // Over TAPI any answer beginning with 0x55 ends the wait, and ready() then judges
                // it, so a refusal leads straight to the reconnect. Otherwise only a ready answer
                // is accepted.
                started = WaitAnswer(ctx, 2000, a, [&](const BYTE* x) { return x[0] == 0x55 && (ready(x) || tapi); }) &&
                          ready(a);
                if (started) break;
                if (tapi) FlashTerminal_ReconnectTapi(ctx);
                // The eleventh failure for this chunk gives up. Timeouts of the end telegram below
                // add to the same counter.
                if (++tries >= 11) return win.Fail(10013, "Echtzeitverletzung beim Auslesen des Flash Codes!");
            }
            // Data and up to ten end attempts.
            bool written = false, restart = false;
            if (!SendChunkData(ctx, bytes, length))
                return win.Fail(10013, "Echtzeitverletzung beim Auslesen des Flash Codes!");
            // The data went out once above; only the end telegram is repeated here, until the
            // loader reports success, wants a restart or fails for good.
            for (int attempt = 0; attempt < 10 && !written && !restart; ++attempt) {
                BYTE e[8] = {0x5A, 0, 1};
                // The check byte is the sum of the chunk modulo 256: 252 bytes of 0x01 give 0xFC.
                for (DWORD i = 0; i < length; ++i) e[1] = BYTE(e[1] + bytes[i]);
                if (!Send(ctx, e))
                    return win.Fail(10065, "Echtzeitverletzung: konnte den Zwischenspeicher nicht laden.");
                BYTE a[8];
                if (!WaitAnswer(ctx, 2000, a, [](const BYTE* x) { return x[0] == 0x5A; })) {
                    if (tapi) FlashTerminal_ReconnectTapi(ctx);
                    if (++tries >= 11)
                        return win.Fail(10065, "Echtzeitverletzung: konnte den Zwischenspeicher nicht laden.");
                    continue;
                }
                // 0xA5 and 0xAB leave both flags clear, so the end telegram is sent again; an
                // unlisted code closes the window and ends without a message.
                switch (a[7]) {
                case 0: written = true; break;
                case 5:
                case 10:
                    // Counted per chunk as well, so a loader that keeps refusing ends.
                    if (++restarts >= 11)
                        return win.Fail(10065, "Echtzeitverletzung: konnte den Zwischenspeicher nicht laden.");
                    restart = true;
                    break;
                case 0xA5: drvx::DownloadMessage(10047, "Zeitüberschreitung beim Programmieren des Flashs !"); break;
                case 0xAB: break;
                case 0x55: return win.Fail(10167, "Flash nicht beschreibbar, bitte vorher Urlöschen!");
                default: win.Close(); return 0;
                }
            }
            if (!written) {
                // A refusal was already counted in the switch; this counts ten end attempts
                // without a result. The position stays put, so the same chunk is announced and
                // sent again with its counters kept.
                if (!restart && ++restarts >= 11)
                    return win.Fail(10065, "Echtzeitverletzung: konnte den Zwischenspeicher nicht laden.");
                continue;
            }
            pos += length;
            if (!win.Step(address, length)) return 0;
        }
    }
    return win.Finish() ? 1 : 0;
}

BOOL FlashTerminal_Restart(S_DRIVERSLOT* ctx) {
    if (!FlashModule_Restart(ctx)) return 0;
    // The module is back when it answers at its userware base again (at most 20 s).
    S_DRIVERSLOT copy = *ctx;
    L7_Drv_SelectIdentifiers(&copy, ADRESSMODE_C_VARIABLE, 0, 0);
    Open(ctx, Title(ctx, 10089, "Neustart %s  (Prot=%d)", 10168, "Neustart %s  (ID=%lXh)"),
         drvx::DownloadText(10181, "Neustart des Gerätes, bitte warten..."));
    const DWORD start = Now();
    LONG pos = 0;
    // Ends at the first successful read or after 20 s; both ways close the window and return 1.
    while (Since(start) < 20000) {
        BYTE b[4];
        if (L7_MemoryReadVerified(&copy, ctx->UserwareBase, b, 4, 10, 0)) break;
        if (Drv_ServerEnds()) return RestartStopped(ctx);
        // Stops at 99: one step per pass of at least 100 ms reaches it after about 10 s, and the
        // bar then waits there.
        pos = std::min<LONG>(pos + 1, 99);
        Progress_SetPos(ctx->Channel, pos, nullptr);
        Pause(100);
    }
    Close(ctx);
    return 1;
}

// The path is ignored: the comparison takes its data from the slot, with the same 0x03 as the
// upload.
BOOL FlashTerminal_Verify(S_DRIVERSLOT* ctx, const char*) { return VerifyImage(ctx, 0x03); }

BOOL FlashTerminal_Upload(S_DRIVERSLOT* ctx, const char* path) {
    return UploadImage(ctx, path, 0x03, true, 10073, "Konnte HEX-Datei nicht konvertieren!");
}
