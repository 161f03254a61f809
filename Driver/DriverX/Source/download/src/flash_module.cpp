// Flash of the CPU modules (processor types 1, 2, 5, 8) through the module's
// flash loader, and the restart every type but the terminal uses.
#include <algorithm>
#include <vector>

#include <platform/byteorder.h>
#include <platform/msgbox.h>

#include "flash_common.h"

using namespace drvx::dl;

namespace {

// Sector code → flash-read address of the sector.
DWORD SectorAddress(S_DRIVERSLOT* ctx, DWORD base, DWORD code) {
    // On type 8 the code numbers 16 KB sectors, so code 3 gives 0xC000. Elsewhere it holds the
    // address bits from 12 up: code 0x10 on base 0x88000000 gives 0x88010000.
    return ctx->ProcessorType == 8 ? code * 0x4000 : base | code << 12;
}

// Start address of an erase (the flash base, or the sector on type 8).
DWORD EraseStartAddress(S_DRIVERSLOT* ctx, DWORD code) {
    switch (ctx->ProcessorType) {
    case 8: return code * 0x4000;
    case 2: return 0x00E00000;
    default: return 0x88000000;
    }
}

} // namespace

// Works in three stages: the erase command is repeated until something answers, one flash read
// confirms the module still replies, then the sector is read about once a second until its status
// byte settles. Returns 1 only for a finished erase followed by a quiet line. The progress window
// belongs to the caller and stays open here.
BOOL FlashModule_EraseFlashSegment(S_DRIVERSLOT* ctx, BYTE announce, DWORD code) {
    BYTE a[8] = {};
    bool answered = false;
    for (int i = 0; i < 10 && !answered; ++i) {
        BYTE t[8] = {announce, 0x55, 0xAA, BYTE(code)};
        if (!Send(ctx, t)) {
            Drv_LogPrint("EraseFlashSegment:: could not send L7_SendUnConfirmed");
            return 0;
        }
        answered = WaitAnswer(ctx, 1000, a);
        // Read after each wait, even an answered one, so a Cancel wins over the answer.
        if (EraseCancelled(ctx)) return 0;
    }
    if (!answered) {
        drvx::DownloadMessage(10075, "Zeitüberschreitung nach 10xSenden des Löschkommandos ==> Gerät bitte neustarten");
        return 0;
    }
    // Both 0 (no answer, message already shown) and -1 (cancelled) end the erase. The answer's
    // byte 6 is the first status the polls compare with.
    if (FlashReadAnswer(ctx, EraseStartAddress(ctx, code), a, 10) <= 0) return 0;
    const DWORD address = SectorAddress(ctx, FlashBase(ctx), code);
    BYTE status = a[6];
    int unchanged = 0;
    // Bounded: a status bit that keeps toggling ends at the limit as well.
    for (int polls = 0; polls < 600; ++polls) {
        Pause(1000);
        const BYTE previous = status;
        if (FlashReadAnswer(ctx, address, a, 10) <= 0) return 0;
        status = a[6];
        // Bit 0x80 ends the erase. A module still sending at the end of the 1500 ms drain counts
        // as a failure all the same.
        if (status & 0x80) {
            if (DrainFor(ctx, 1500)) {
                drvx::DownloadMessage(10183, "Funktion nicht möglich, weil das Modul selbständig Daten sendet!");
                return 0;
            }
            return 1;
        }
        // A change of bit 0x40 since the last poll means the erase is still running, for example
        // 0x40 then 0x00. Only then is bit 0x20 taken as the flash's own timeout.
        if ((status ^ previous) & 0x40) {
            if (status & 0x20) {
                drvx::DownloadMessage(10182, "Zeitüberschreitung Flash-Eprom!");
                return 0;
            }
            continue;
        }
        // Counts all polls without a change and is never reset, so the eleventh gives up even if
        // others toggled in between.
        if (++unchanged >= 11) break;
        // Clears late answers, which the next poll would otherwise take for its own.
        DrainNow(ctx);
    }
    drvx::DownloadMessage(10196,
                          "Das Flash konnte nicht gelöscht werden!\nStarten Sie das Modul in der "
                          "Servicestellung neu\nund wiederholen Sie den Downloadvorgang");
    return 0;
}

BOOL FlashModule_Erase(S_DRIVERSLOT* ctx) {
    const S_DOWNLOADIMAGE* image = drvx::DownloadImage(ctx);
    if (!image) return 0;
    Open(ctx, Title(ctx, 10213, "Lösche %s  (Prot=%d)", 10051, "Lösche %s  (ID=%lXh)"), ctx->Description);
    Pause(500);
    LONG pos = 0;
    // Moves the window on by `step`, at most to 99, before erasing, so the text names the sector
    // in work.
    auto sector = [&](int id, const char* text, DWORD code, LONG step) {
        pos = std::min<LONG>(pos + step, 99);
        Progress_SetPos(ctx->Channel, pos, drvx::DownloadText(id, text));
        return FlashModule_EraseFlashSegment(ctx, 2, code) != 0;
    };
    bool ok = true;
    if (ctx->ProcessorType == 8) {
        // A sector is erased when the block's Low..High range touches it. Low 0x5000 and High
        // 0x9000 skip the first sector, erase the second and third, and skip the fourth.
        const WORD low0 = image->Low(0), high0 = image->High(0);
        if (image->Used(0)) {
            if (ok && low0 < 0x4000) ok = sector(10050, "Sektor : 0000...3FFF", 0, 10);
            if (ok && low0 < 0x8000 && high0 >= 0x4000) ok = sector(10234, "Sektor : 4000...7FFF", 1, 10);
            if (ok && low0 < 0xC000 && high0 >= 0x8000) ok = sector(10014, "Sektor : 8000...BFFF", 2, 10);
            if (ok && high0 >= 0xC000) ok = sector(10031, "Sektor : C000...FFFF", 3, 10);
        }
        if (ok && image->Used(1)) {
            if (image->Low(1) < 0x4000) ok = sector(10049, "Sektor : 10000...13FFF", 4, 10);
            if (ok && image->High(1) >= 0x4000) ok = sector(10066, "Sektor : 14000...17FFF", 5, 10);
        }
    } else {
        ok = EraseUsedBlocks(ctx, *image, pos, FlashModule_EraseFlashSegment);
    }
    // A Cancel after the last reading would be lost to the next window.
    if (ok && EraseCancelled(ctx)) ok = false;
    Close(ctx);
    return ok ? 1 : 0;
}

// Switches the slot to protocol 20, throws away what arrives on the COM port for 500 ms, then
// probes the line with one flash read. Any answer within 2000 ms counts as connected. The protocol
// stays at 20 even when the probe fails.
BOOL FlashModule_ReconnectTapi(S_DRIVERSLOT* ctx) {
    ctx->Protocol = 20;
    const auto& o = drvx::Description().download;
    if (drvx::TraitsOf(ctx).comPort && o.comInQueue && o.comRead) {
        const DWORD start = Now();
        BYTE buffer[256];
        while (Since(start) < 500) {
            const LONG n = o.comInQueue(ctx->ComPort);
            if (n > 0) o.comRead(ctx->ComPort, DWORD(std::min<LONG>(n, sizeof buffer)), buffer);
            else Pause(1);
        }
    }
    const DWORD address = ctx->ProcessorType == 8 ? 0x4000 : FlashBase(ctx) + 0x1000;
    if (!SendFlashRead(ctx, address)) {
        Drv_LogPrint("Reconnect on TAPI failed");
        return 0;
    }
    BYTE a[8];
    if (WaitAnswer(ctx, 2000, a)) {
        Drv_LogPrint("Reconnect correct response");
        return 1;
    }
    Drv_LogPrint("Reconnect timeout");
    return 0;
}

// Writes each used block in chunks of up to 252 bytes. A chunk takes a start telegram, its data
// telegrams and an end telegram with a checksum; byte 7 of the loader's answer then decides
// whether to go on, repeat or give up. Expects the flash to be erased already. Leaves the window
// closed on every return after it was opened.
BOOL FlashModule_Program(S_DRIVERSLOT* ctx) {
    const S_DOWNLOADIMAGE* image = drvx::DownloadImage(ctx);
    if (!image) return 0;
    const bool pauses = drvx::Description().download.programPauses;
    const bool type8 = ctx->ProcessorType == 8;
    ProgramWindow win(ctx, *image);
    const DWORD base = FlashBase(ctx);
    for (unsigned n = 0; n < image->Blocks(); ++n) {
        if (!image->Used(n)) continue;
        if (DrainFor(ctx, 1500))
            return win.Fail(10183, "Funktion nicht möglich, weil das Modul selbständig Daten sendet!");
        const DWORD high = image->High(n);
        DWORD pos = image->Low(n);
        int tries = 0, addressRetries = 0; // per chunk; a restarted chunk keeps them
        // No position in a block reaches this value, so the first chunk always resets the
        // counters.
        DWORD chunkPos = 0xFFFFFFFF;
        bool blockDone = false;
        while (!blockDone && pos <= high) {
            if (pos != chunkPos) {
                chunkPos = pos;
                tries = 0;
                addressRetries = 0;
            }
            // 252 bytes fill exactly 42 data telegrams, and the length still fits the single byte
            // of the start telegram.
            DWORD length = std::min<DWORD>(high + 1 - pos, 252);
            bool cut = false;
            // No chunk on type 8 may cross 0x8000. At 0x7FC0 a full chunk would reach 0x80BC, so
            // it is cut to 64 bytes.
            if (type8 && pos < 0x8000 && pos + length > 0x8000) {
                length = 0x8000 - pos;
                cut = true;
            }
            const BYTE* bytes = image->Block(n) + pos;
            // A short chunk means the end of the block, unless it is short only because of the
            // cut. A full last chunk ends the loop by moving `pos` past `high`.
            const bool lastOfBlock = length < 252 && !cut;
            if (Download_IsBlockErased(bytes, length)) {
                pos += length;
                if (lastOfBlock) blockDone = true;
                continue;
            }
            const DWORD address = base + n * 0x10000 + pos;
            // Program start until the loader takes the chunk.
            for (bool started = false; !started;) {
                BYTE t[8] = {0x55};
                tdx::PutLe32(t + 1, address);
                t[5] = BYTE(length);
                t[6] = 1;
                if (type8 && pauses) Pause(10);
                if (!Send(ctx, t)) return win.Fail(10013, "Echtzeitverletzung beim Auslesen des Flash Codes!");
                BYTE a[8];
                // Skips answers that end in one of these three codes without being a start
                // confirmation, and keeps waiting within the same 2000 ms. Anything else is handed
                // out and judged below.
                const bool got = WaitAnswer(ctx, 2000, a, [](const BYTE* x) {
                    return x[0] == 0x55 || !(x[7] == 0xAB || x[7] == 0x58 || x[7] == 0x20);
                });
                started = got && a[0] == 0x55;
                if (started) break;
                ++tries;
                if (tries > 5 && win.Tapi()) FlashModule_ReconnectTapi(ctx);
                // The last attempt picks the message: an answer that is not 0x55 blames the flash
                // type, silence blames the transfer.
                if (tries >= 11)
                    return got ? win.Fail(10030,
                                          "Konnte den FLASH-Typ AM 29F400 oder 28F800 AB nicht finden. Vorgang "
                                          "wurde abgebrochen!")
                               : win.Fail(10013, "Echtzeitverletzung beim Auslesen des Flash Codes!");
            }
            // Data and end until the loader decides.
            bool restartChunk = false, written = false, sendData = true;
            // Each turn waits for one answer; `sendData` says whether data and end telegram go out
            // again first. Failed starts have already used up part of `tries`, which also bounds
            // this loop.
            while (!written && !restartChunk) {
                if (sendData) {
                    if (!SendChunkData(ctx, bytes, length))
                        return win.Fail(10013, "Echtzeitverletzung beim Auslesen des Flash Codes!");
                    // Adds no bytes; it only gives the user's Cancel a chance before the end
                    // telegram.
                    if (!win.Step(address, 0)) return 0;
                    BYTE e[8] = {0x5A, 0, 1};
                    // The checksum is the low byte of the sum over the real data, without the 0xFF
                    // filling: 0x80 and 0x90 give 0x10.
                    for (DWORD i = 0; i < length; ++i) e[1] = BYTE(e[1] + bytes[i]);
                    if (type8 && pauses) Pause(1);
                    if (!Send(ctx, e))
                        return win.Fail(10065, "Echtzeitverletzung: konnte den Zwischenspeicher nicht laden.");
                    // Data telegrams rounded up, plus start and end: 252 bytes count as 44 frames,
                    // 8 bytes as 4.
                    win.speed.frames += int(length + 5) / 6 + 2;
                }
                sendData = true;
                ++tries;
                if (tries >= 6 && pauses) Pause(10);
                if (tries >= 12) return win.Fail(10065, "Echtzeitverletzung: konnte den Zwischenspeicher nicht laden.");
                BYTE a[8] = {};
                // The wait shrinks with each try: 2500 ms at the first, 416 ms at the eleventh.
                if (!WaitAnswer(ctx, DWORD(5000 / (tries + 1)), a)) {
                    // From the sixth unanswered end telegram on, a modem slot of a build without pauses reconnects.
                    if (tries >= 6 && !pauses && win.Tapi()) FlashModule_ReconnectTapi(ctx);
                    // After silence only the wait is repeated; the data is not sent twice.
                    sendData = false;
                    continue;
                }
                // Four more telegrams: a module that keeps sending is not a loader.
                int more = 0;
                // A separate buffer, because the answer in `a` is still needed for the decision
                // below.
                BYTE extra[8];
                while (more < 4 && L7_ReceiveAnswer(ctx, extra)) ++more;
                if (more >= 4)
                    return win.Fail(10183, "Funktion nicht möglich, weil das Modul selbständig Daten sendet!");
                // Codes 5, 10 and 0xA5 can send data and end again without a new start, 0xAB just
                // waits on, and an unlisted code goes back to the start telegram with the counters
                // kept.
                switch (a[7]) {
                case 0: written = true; break;
                case 5: ++win.speed.repeatedFail; break;
                case 10:
                    // Compares the address the loader reports, plus its length byte, with the
                    // block's last address. 0x88000100 plus 0xFC is below a block end of
                    // 0x880001FF, so the chunk is repeated; at or past the end it counts as
                    // written. The 64-bit sum cannot wrap.
                    if (uint64_t(tdx::GetLe32(a + 1)) + a[5] < uint64_t(base) + n * 0x10000 + high) {
                        if (++addressRetries >= 11) return win.Fail(10233, "Überprüfungsfehler Adresse");
                        ++win.speed.repeatedFail;
                    } else {
                        written = true;
                    }
                    break;
                case 0x55: return win.Fail(10167, "Flash nicht beschreibbar, bitte vorher Urlöschen!");
                case 0xA5:
                    drvx::DownloadMessage(10047, "Zeitüberschreitung beim Programmieren des Flashs !");
                    ++win.speed.repeatedFail;
                    break;
                case 0xAB: sendData = false; break;
                default: restartChunk = true; break;
                }
            }
            if (written) {
                // The bytes are counted only now, so repeated chunks do not push the percentage.
                if (!win.Step(address, length)) return 0;
                pos += length;
                if (lastOfBlock) blockDone = true;
            }
        }
    }
    // Asks about a Cancel pressed after the last Step; a confirmed stop makes the whole run fail.
    return win.Finish() ? 1 : 0;
}

// Sends the restart telegram, waits 3 seconds, then sends two rounds of 16 flash reads and drops
// whatever comes back. A result of 1 therefore means that everything was sent, not that the module
// answered. The window opens only after the first send succeeds, so that early return has nothing
// to close.
BOOL FlashModule_Restart(S_DRIVERSLOT* ctx) {
    BYTE t[8] = {3, 0xAA};
    if (!Send(ctx, t)) return 0;
    Open(ctx, Title(ctx, 10089, "Neustart %s  (Prot=%d)", 10168, "Neustart %s  (ID=%lXh)"),
         drvx::DownloadText(10181, "Neustart des Gerätes, bitte warten..."));
    Progress_SetPos(ctx->Channel, 30, nullptr);
    if (!PauseWhileServerRuns(3000)) return RestartStopped(ctx);
    for (int round = 0; round < 2; ++round) {
        for (DWORD a = 0; a <= 30; a += 2)
            if (!SendFlashRead(ctx, a)) {
                Close(ctx);
                return 0;
            }
        Progress_SetPos(ctx->Channel, round == 0 ? 60 : 70, nullptr);
        DrainFor(ctx, 1000);
        if (Drv_ServerEnds()) return RestartStopped(ctx);
        if (round == 0) Progress_SetPos(ctx->Channel, 80, nullptr);
    }
    Close(ctx);
    return 1;
}
