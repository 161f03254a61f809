// Flash of the 80515 modules (processor types 0, 3, 4): the firmware itself
// erases and programs, driven by 6-byte service telegrams of protocol 1.x.
#include <algorithm>
#include <cstring>

#include <platform/msgbox.h>

#include "flash_common.h"

using namespace drvx::dl;

namespace {

// These time-outs reach only the short serial exchange; the other two ways in Exchange do not take
// them.
constexpr DWORD kShortMs = 500, kEraseShortMs = 4000;
// The erase loop ends here at the latest (the module reported neither its end nor an error).
constexpr DWORD kEraseLimitMs = 120000;
// The module's time to come back after the restart telegram.
constexpr DWORD kRestartLimitMs = 10000;

// The serial build: every exchange one short module telegram on the slot's COM port.
bool SerialBuild() { return drvx::Description().download.shortExchange != nullptr; }

// One confirmed exchange on the slot's identifiers, or one short telegram
// (`shortMs` its time-out); paced channels pause after it.
bool Exchange(S_DRIVERSLOT* ctx, BYTE* t, DWORD shortMs = kShortMs) {
    // The short exchange goes before the line, and the line before the L7 layer. The answer
    // replaces the request in `t`, which is why callers build the telegram anew for every try and
    // then read their results from the same buffer.
    const auto& o = drvx::Description().download;
    bool ok;
    if (o.shortExchange) {
        ++ctx->CountSent;
        ok = o.shortExchange(ctx->ComPort, t, shortMs) != 0;
    } else if (o.exchangeOnLine && ctx->Line) {
        ++ctx->CountSent;
        ok = ctx->Line->Request(ctx->SendId, ctx->ReceiveId, 6, t);
    } else {
        ok = L7_SendConfirmed(ctx, t) != 0;
    }
    // pacedChannels is a bit mask: the value 5 paces channels 0 and 2. The pause also follows a
    // failed exchange, so retries are paced too.
    if (ctx->Channel < 8 && (o.pacedChannels >> ctx->Channel & 1)) Pause(o.paceMs);
    return ok;
}

// Waits for no answer and leaves `t` unchanged, so true means only that the telegram was taken for
// sending.
bool SendPlain(S_DRIVERSLOT* ctx, const BYTE* t) {
    const auto& o = drvx::Description().download;
    const bool ok = o.exchangeOnLine && ctx->Line ? ctx->Line->Send(ctx->SendId, 6, t) : Send(ctx, t);
    if (ctx->Channel < 8 && (o.pacedChannels >> ctx->Channel & 1)) Pause(o.paceMs);
    return ok;
}

// The pipelined block functions: telegrams go out unconfirmed, one after
// the other, and the answers are collected afterwards. An old module (type
// 0, or firmware 1.00 to 1.12) gets each telegram again on 0x2FF.
constexpr DWORD kCopyId = 0x2FF;

bool OldModule(const S_DRIVERSLOT* ctx) {
    // Both ends count as old; firmware 99 or 113 is not old unless the processor type is 0.
    return ctx->ProcessorType == 0 || (ctx->FirmwareVersion >= 100 && ctx->FirmwareVersion <= 112);
}

// Sends on the module's identifier, and for an old module again on 0x2FF.
bool SendTwiceIfOld(S_DRIVERSLOT* ctx, const BYTE* t, bool old) {
    ++ctx->CountSent;
    if (!ctx->Line->Send(ctx->SendId, 6, t)) return false;
    if (!old) return true;
    ++ctx->CountSent;
    return ctx->Line->Send(kCopyId, 6, t);
}

// The next telegram on the module's answer identifier within `limit` of `start`; false when the time is over.
bool NextAnswer(S_DRIVERSLOT* ctx, DWORD start, DWORD limit, BYTE* a) {
    // The queue is read before the clock is tested, so an answer that is already waiting is still
    // delivered after the limit. Callers pass the same `start` again and again, which makes
    // `limit` the time for all their answers together. Telegrams on other identifiers are dropped
    // here.
    for (;;) {
        drvx::LineTelegram r;
        while (ctx->Line->Receive(r))
            if (r.id == ctx->ReceiveId && r.length <= 8) {
                memcpy(a, r.data, 8);
                return true;
            }
        if (Since(start) >= limit) return false;
        ctx->Line->WaitReceive(1);
    }
}

// Runs in four steps: address and length, the data groups without waiting, the collected
// acknowledgements, then the checksum telegram with its own wait. A 0 lets the caller send the
// whole block again.
BOOL PipelinedProgramBlock(S_DRIVERSLOT* ctx, WORD address, BYTE length, const BYTE* bytes) {
    if (!ctx->Line) return 0;
    const bool old = OldModule(ctx);
    BYTE t[8] = {0, 0x17, 2, length, BYTE(address >> 8), BYTE(address)};
    // Only a module that is not old confirms the address before the data follows. For an old one
    // the confirmation is collected later with the group answers.
    if (!old) {
        ++ctx->CountSent;
        BYTE a[8];
        memcpy(a, t, 8);
        if (!ctx->Line->Request(ctx->SendId, ctx->ReceiveId, 6, a)) return 0;
        const auto& o = drvx::Description().download;
        if (ctx->Channel < 8 && (o.pacedChannels >> ctx->Channel & 1)) Pause(o.paceMs);
    } else if (!SendTwiceIfOld(ctx, t, true)) {
        return 0;
    }
    // The checksum is the sum of both address bytes and the real data bytes, modulo 256. Address
    // 0x1234 with data 01 02 gives 0x34 + 0x12 + 0x03 = 0x49. The 0xFF filling of a short last
    // group is left out.
    BYTE sum = BYTE(address + (address >> 8));
    BYTE d[8] = {};
    // `off` is a byte, so a length above 252 would wrap it to 0 and never end the loop;
    // Flash80515_ProgramBlock limits the length to 16.
    for (BYTE off = 0; off < length; off += 4) {
        d[0] = off;
        d[1] = 0x18;
        for (int i = 0; i < 4; ++i) {
            d[2 + i] = off + i < length ? bytes[off + i] : 0xFF;
            if (off + i < length) sum = BYTE(sum + bytes[off + i]);
        }
        if (!SendTwiceIfOld(ctx, d, old)) return 0;
    }
    // The answers: the address taken, and the groups acknowledged in order.
    bool addressTaken = false;
    // Byte 3 of an acknowledgement is the offset behind its group. For a length of 10 the values
    // 4, 8 and 12 must come in this order. A repeated 4, as the second copy to an old module can
    // cause, no longer matches and is ignored.
    DWORD acknowledged = 0;
    const DWORD start = Now();
    while (!addressTaken || acknowledged < length) {
        BYTE a[8];
        if (!NextAnswer(ctx, start, 100, a)) return 0;
        if (a[1] == 0x18 && a[2] == 1 && a[3] == acknowledged + 4) acknowledged += 4;
        // The address of a newer module was confirmed by the request above, so its first answer of
        // any kind sets the flag; an old module must answer 0x17 with state 1.
        if (!old || (a[1] == 0x17 && a[2] == 1)) addressTaken = true;
    }
    // End of the block: the checksum, bytes 4 and 5 as the last telegram left them.
    BYTE e[8] = {0, 0x17, 7, sum, d[4], d[5]};
    ++ctx->CountSent;
    if (!ctx->Line->Send(ctx->SendId, 6, e)) return 0;
    const bool type3 = ctx->ProcessorType == 3;
    const DWORD end = Now();
    BYTE a[8];
    // Type 3 gets 1000 ms for its end answer, the others 100 ms. Other telegrams are passed over
    // while the time runs.
    while (NextAnswer(ctx, end, type3 ? 1000 : 100, a))
        if (a[1] == 0x17 && a[2] == 1) return 1;
    return type3 ? 1 : 0; // a type-3 module may not answer its end
}

// Sends all read requests first and then compares the answers. Returns 1 when every group arrived,
// even if bytes differ; differences are only added to the counter, which may be null.
BOOL PipelinedVerifyBlock(S_DRIVERSLOT* ctx, WORD address, BYTE length, const BYTE* image, DWORD* differences) {
    if (!ctx->Line) return 0;
    const bool old = OldModule(ctx);
    BYTE t[8] = {0, 0x17, 2, length, BYTE(address >> 8), BYTE(address)};
    if (!SendTwiceIfOld(ctx, t, old)) return 0;
    // Rounded up: a length of 10 needs 3 groups, and only the first two bytes of the third are
    // compared.
    const int groups = (length + 3) / 4;
    for (int g = 0; g < groups; ++g) {
        BYTE r[8] = {0, 0x98, 2, length, BYTE(address >> 8), BYTE(address)};
        if (!SendTwiceIfOld(ctx, r, old)) return 0;
    }
    int compared = 0;
    const DWORD start = Now();
    BYTE a[8];
    while (compared < groups && NextAnswer(ctx, start, 101, a)) {
        // The answers are matched to the image by their order of arrival alone, so one that is not
        // a 0x98 answer must not advance the count.
        if (a[1] != 0x98) continue;
        for (int i = 0; i < 4 && compared * 4 + i < length; ++i)
            if (a[2 + i] != image[compared * 4 + i] && differences) ++*differences;
        ++compared;
    }
    return compared == groups ? 1 : 0;
}

// Erase and restart both poll the module with this service, whose number depends on the firmware:
// 1.09 is asked with 0x1A, 1.10 with 0x9A.
BYTE StateService(const S_DRIVERSLOT* ctx) { return ctx->FirmwareVersion < 110 ? 0x1A : 0x9A; }

std::string EraseErrorText(BYTE code) {
    using drvx::DownloadText;
    switch (code) {
    case 1: return DownloadText(10197, "Kein oder falsches Flash / falscher Hersteller!");
    case 2: return DownloadText(10143, "Kein oder falsches AMD 29F010 Flash");
    case 11: return DownloadText(10076, "Polling Bit AMD 29F010 defekt, bitte Flash tauschen!");
    case 12: return DownloadText(10142, "AMD 29F010 nicht zu 0xFF gesetzt! Bitte tauschen Sie das Flash!");
    default:
        // Codes 3 to 10 are sectors 0 to 7, so code 7 names sector 4.
        if (code >= 3 && code <= 10)
            return Format(drvx::DownloadFormat(10015, "Sektor %2d vom AMD 29F010 ist schreibgeschützt!"),
                          int(code - 3));
        return DownloadText(10121, "Unbekannte Fehlermeldung Löschen des Flags!");
    }
}

// Must follow the same cases as EraseErrorText, because both results for one code are reported
// together.
int EraseErrorId(BYTE code) {
    if (code == 1) return 10197;
    if (code == 2) return 10143;
    if (code >= 3 && code <= 10) return 10015;
    if (code == 11) return 10076;
    if (code == 12) return 10142;
    return 10121;
}

// A failure shown in the progress window itself for 2 s (and kept as the slot's last message).
BOOL ShowInProgress(S_DRIVERSLOT* ctx, int id, const std::string& text) {
    // Needs the progress window open and closes it itself. The result is always 0, so a caller can
    // return it directly as its failure.
    drvx::dl::NotifyMessage(drvx::DownloadTextId(id), text);
    Drv_LogPrint("%s", text.c_str());
    Progress_SetPos(ctx->Channel, 99, text.c_str());
    Pause(2000);
    Close(ctx);
    return 0;
}

std::string Title(const S_DRIVERSLOT* ctx, int id, const char* text) {
    return Format(drvx::DownloadFormat(id, text), int(ctx->Channel), "80515");
}

} // namespace

// Sends the erase telegram and then polls the state about every 100 ms until the module reports
// its end or an error, the user cancels or the limit is over. The window is closed on each of
// these ways out.
BOOL Flash80515_Erase(S_DRIVERSLOT* ctx) {
    Open(ctx, Title(ctx, 10033, "%d.Löschen %s"), ctx->Description);
    const DWORD begin = Now();
    DWORD lastErase = 0;
    bool first = true;
    LONG pos = 0;
    while (Since(begin) < kEraseLimitMs) {
        if (Cancelled(ctx)) {
            EraseStopped();
            Close(ctx);
            return 0;
        }
        // The erase telegram is repeated every 5 s while no end is reported, with up to ten tries
        // 100 ms apart. `first` makes the first pass send at once, whatever the clock reads.
        if (first || Now() - lastErase >= 5000) {
            first = false;
            lastErase = Now();
            for (int i = 0; i < 10; ++i) {
                BYTE t[8] = {0, 0x17, 1};
                if (Exchange(ctx, t, kEraseShortMs)) break;
                Pause(100);
            }
        }
        // The module reports no progress, so the bar only shows that polling goes on. It stops at
        // 99 because 100 is kept for the reported end.
        pos = std::min<LONG>(pos + 20, 99);
        Progress_SetPos(ctx->Channel, pos, nullptr);
        Pause(100);
        BYTE s[8] = {0, StateService(ctx)};
        // A state exchange without an answer is not yet a failure; polling goes on until the
        // overall limit.
        if (!Exchange(ctx, s, kEraseShortMs)) continue;
        if (s[2] == 1) {
            // A Cancel during the last state exchange stops the download all the same.
            const bool cancelled = Cancelled(ctx);
            if (cancelled) EraseStopped();
            Progress_SetPos(ctx->Channel, 100, nullptr);
            Close(ctx);
            return cancelled ? 0 : 1;
        }
        // State 0xFF carries the error code in byte 3. A state other than 1 and 0xFF means the
        // erase is still running.
        if (s[2] == 0xFF) return ShowInProgress(ctx, EraseErrorId(s[3]), EraseErrorText(s[3]));
    }
    Drv_LogPrint("Flash80515_Erase:: no end of the erase after %lu s",
                 static_cast<unsigned long>(kEraseLimitMs / 1000));
    return ShowInProgress(ctx, 10182, drvx::DownloadText(10182, "Zeitüberschreitung Flash-Eprom!"));
}

namespace {

// The restart telegram, sent again every 100 ms while the line does not take
// it (its queue full on a busy machine), for as long as the restart waits.
bool SendRestart(S_DRIVERSLOT* ctx, const BYTE* r) {
    // The limit counts from the first try, and the server's end is checked after each refused one,
    // so a shutdown does not wait for the line.
    const DWORD start = Now();
    while (!SendPlain(ctx, r)) {
        if (Drv_ServerEnds()) {
            Drv_LogInterrupted(nullptr, "Restart");
            return false;
        }
        if (Since(start) > kRestartLimitMs) {
            Drv_LogPrint("Flash80515_Restart:: the line took no restart telegram within %lu s",
                         static_cast<unsigned long>(kRestartLimitMs / 1000));
            return false;
        }
        Pause(100);
    }
    return true;
}

} // namespace

// The telegram goes out before the window is opened, so a failure to send returns without closing
// one. After that the state is polled until the module answers again.
BOOL Flash80515_Restart(S_DRIVERSLOT* ctx) {
    BYTE r[8] = {0, 0x17, 8};
    // The serial build goes on whatever the exchange gave.
    if (SerialBuild()) Exchange(ctx, r);
    else if (!SendRestart(ctx, r)) return 0;
    Open(ctx, Title(ctx, 10052, "%d.Neustart %s"), drvx::DownloadText(10214, "Bitte warten"));
    // Taken after the telegram has left, so time spent waiting for the line does not shorten the
    // module's own 10 s.
    const DWORD start = Now();
    LONG pos = 0;
    for (;;) {
        if (Drv_ServerEnds()) return RestartStopped(ctx);
        if (Since(start) > kRestartLimitMs)
            return ShowInProgress(ctx, 10141, drvx::DownloadText(10141, "Zeitüberwachung beim Rücksetzen des Moduls!"));
        pos = std::min<LONG>(pos + 5, 99);
        Progress_SetPos(ctx->Channel, pos, nullptr);
        Pause(100);
        BYTE s[8] = {0, StateService(ctx)};
        // An answer with 0xFF in byte 3 does not yet count as restarted. Once another value comes,
        // the module gets 500 ms more before success is returned.
        if (Exchange(ctx, s) && s[3] != 0xFF) {
            Pause(500);
            Progress_SetPos(ctx->Channel, 100, nullptr);
            Close(ctx);
            return 1;
        }
    }
}

// Programs at most 16 bytes: address and length, groups of four, then the checksum. Any failed
// step returns 0 and the block has to start again from the address telegram, as Flash80515_Program
// does.
BOOL Flash80515_ProgramBlock(S_DRIVERSLOT* ctx, WORD address, BYTE length, const BYTE* bytes) {
    length = std::min<BYTE>(length, 16);
    if (drvx::Description().download.pipelined80515) return PipelinedProgramBlock(ctx, address, length, bytes);
    const bool serial = SerialBuild();
    BYTE t[8] = {0, 0x17, 2, length, BYTE(address >> 8), BYTE(address)};
    if (!Exchange(ctx, t)) return 0;
    BYTE sum = BYTE(address + (address >> 8));
    // The serial build sends the groups of the block's length, the CAN build always four.
    const BYTE groupsEnd = serial ? length : 16;
    // With a length of 6 the serial build sends offsets 0 and 4, the CAN build 0, 4, 8 and 12 with
    // 0xFF as filling. The checksum covers the 6 real bytes in both.
    for (BYTE off = 0; off < groupsEnd; off += 4) {
        BYTE d[8] = {off, 0x18};
        for (int i = 0; i < 4; ++i) {
            d[2 + i] = off + i < length ? bytes[off + i] : 0xFF;
            if (off + i < length) sum = BYTE(sum + bytes[off + i]);
        }
        if (!Exchange(ctx, d)) return 0;
    }
    BYTE p[8] = {0, 0x17, 7, sum};
    if (!Exchange(ctx, p)) return 0;
    // Serial: any answer but the error state counts as written.
    if (serial) return p[2] != 0xFF ? 1 : 0;
    // The answer has replaced the request in `p`, so byte 2 is now the module's state and no
    // longer the 7 sent.
    return p[2] == 1 ? 1 : 0;
}

// Without an image the result is 0, but an image with nothing in block 0 is a success with nothing
// to do. The pieces are counted in a first pass, since the progress range must be known before
// programming starts.
BOOL Flash80515_Program(S_DRIVERSLOT* ctx) {
    const S_DOWNLOADIMAGE* image = drvx::DownloadImage(ctx);
    if (!image || !image->Used(0)) return image ? 1 : 0;
    const DWORD low = image->Low(0), high = image->High(0);
    const BYTE* block = image->Block(0);
    // Cuts the last piece at the end of the 64 KB block: at 0xFFF8 only 8 bytes are left, and 16
    // would read beyond it.
    auto pieceLength = [](DWORD p) { return std::min<DWORD>(16, 0x10000 - p); };
    LONG pieces = 0;
    // `p` is a DWORD so that the step from 0xFFF0 reaches 0x10000 and ends the loop; a 16-bit
    // counter would return to 0.
    for (DWORD p = low; p <= high; p += 16)
        if (!Download_IsBlockErased(block + p, pieceLength(p))) ++pieces;
    Open(ctx, Title(ctx, 10032, "%d.Programmieren %s"), ctx->Description);
    Progress_SetRange(ctx->Channel, 0, pieces + 1);
    Speed speed;
    LONG programmed = 0;
    for (DWORD p = low; p <= high; p += 16) {
        const DWORD n = pieceLength(p);
        if (speed.Tick(0)) {
            const std::string text = Format(drvx::DownloadFormat(10152, "Adr: %08lX,%5d Bytes/sek."),
                                            static_cast<unsigned long>(p), int(speed.LastRate()));
            Progress_SetPos(ctx->Channel, programmed, text.c_str());
        }
        // Stands before the skipping of erased pieces, so Cancel also works in a long stretch
        // where nothing is sent.
        if (Cancelled(ctx)) {
            Drv_LogInterrupted(nullptr, "Program");
            return 0;
        }
        // Needs the flash erased beforehand: pieces that hold only the erased value are not sent,
        // and old contents would remain there.
        if (Download_IsBlockErased(block + p, n)) continue;
        int failures = 0;
        // The image is indexed by the absolute address, but the module gets it relative to
        // CodeStart: 0x8010 with a CodeStart of 0x8000 is sent as 0x0010. A piece is tried 101
        // times in all before the download gives up.
        while (!Flash80515_ProgramBlock(ctx, WORD(p - ctx->CodeStart), BYTE(n), block + p)) {
            if (++failures >= 101) {
                Close(ctx);
                tdx::MessageBox("Download failure, please try again!", drvx::DriverCaption(),
                                tdx::MB_OK | tdx::MB_ICONEXCLAMATION);
                return 0;
            }
        }
        speed.Tick(n);
        Progress_SetPos(ctx->Channel, ++programmed, nullptr);
    }
    // The last piece's Cancel, before the window closes and the next one resets it.
    if (Cancelled(ctx)) {
        Drv_LogInterrupted(nullptr, "Program");
        return 0;
    }
    Close(ctx);
    return 1;
}

// Returns 1 when all bytes could be read, whether or not they match; mismatches only raise
// `differences`. A 0 therefore means a communication failure and makes the caller read the block
// again.
BOOL Flash80515_VerifyBlock(S_DRIVERSLOT* ctx, WORD address, BYTE length, const BYTE* image, DWORD* differences) {
    if (drvx::Description().download.pipelined80515)
        return PipelinedVerifyBlock(ctx, address, std::min<BYTE>(length, 16), image, differences);
    if (SerialBuild()) {
        // One confirmed read exchange per four bytes.
        BYTE t[8] = {0, 0x17, 2, length, BYTE(address >> 8), BYTE(address)};
        if (!Exchange(ctx, t)) return 0;
        for (int off = 0; off < length; off += 4) {
            BYTE r[8] = {0, 0x98};
            if (!Exchange(ctx, r)) return 0;
            for (int i = 0; i < 4 && off + i < length; ++i)
                if (r[2 + i] != image[off + i] && differences) ++*differences;
        }
        return 1;
    }
    BYTE t[8] = {0, 0x17, 2, length, BYTE(address >> 8), BYTE(address)};
    if (!SendPlain(ctx, t)) return 0;
    const int groups = (length + 3) / 4;
    // The requests go out without waiting, and the answers are collected below. They carry no
    // offset of their own, so the module has to continue from the address telegram.
    for (int g = 0; g < groups; ++g) {
        BYTE r[8] = {0, 0x98};
        if (!SendPlain(ctx, r)) return 0;
    }
    int arrived = 0;
    const DWORD start = Now();
    // The 100 ms cover all groups of the block together, not each one.
    while (arrived < groups && Since(start) < 100) {
        BYTE a[8];
        if (!L7_ReceiveAnswer(ctx, a)) {
            if (ctx->Line) ctx->Line->WaitReceive(100 - Since(start));
            continue;
        }
        // Passes over other answers, such as one to the address telegram, which was sent without
        // waiting for it.
        if (a[1] != 0x98) continue;
        for (int i = 0; i < 4 && arrived * 4 + i < length; ++i)
            if (a[2 + i] != image[arrived * 4 + i] && differences) ++*differences;
        ++arrived;
    }
    return arrived == groups ? 1 : 0;
}

// Compares the module with the loaded image and does not use the path. Differences do not change
// the result; they are reported through LastVerifyDifferences, which stays at -1 until a first
// pass is complete.
BOOL Flash80515_Verify(S_DRIVERSLOT* ctx, const char*) {
    const S_DOWNLOADIMAGE* image = drvx::DownloadImage(ctx);
    LastVerifyDifferences() = -1;
    if (!image) return 0;
    const DWORD low = image->Low(0), high = image->High(0);
    Open(ctx, Format("%d.Verify %s", int(ctx->Channel), "80515"), ctx->Description);
    // Pass after pass until Cancel; one pass when no person can press it.
    const bool person = drvx::ProgressViewPresent();
    // With a person present the loop is left only by Cancel or a failed block, both with 0. The 1
    // at the end belongs to the single pass.
    for (;;) {
        Speed speed;
        DWORD differences = 0;
        // An image with nothing in block 0 skips the loop and gives a pass with 0 differences.
        for (DWORD p = low; image->Used(0) && p <= high; p += 16) {
            const DWORD n = std::min<DWORD>(16, 0x10000 - p);
            int failures = 0;
            while (!Flash80515_VerifyBlock(ctx, WORD(p - ctx->CodeStart), BYTE(n), image->Block(0) + p, &differences))
                if (++failures >= 101) {
                    Close(ctx);
                    return 0;
                }
            ++speed.frames;
            if (speed.Tick(n)) {
                const std::string text = Format(drvx::DownloadFormat(10152, "Adr: %08lX,%5d Bytes/sek."),
                                                static_cast<unsigned long>(p), int(speed.LastRate())) +
                                         Format(",Diff %5d Bytes", int(differences));
                // Percent of the range: from 0x8000 to 0x80FF, address 0x8080 gives 128 * 100 /
                // 255 = 50. The minimum of 1 avoids a division by zero when the range is a single
                // byte.
                Progress_SetPos(ctx->Channel, LONG((p - low) * 100 / std::max<DWORD>(high - low, 1)), text.c_str());
            }
            if (Cancelled(ctx)) {
                Drv_LogInterrupted(nullptr, "Verify");
                Close(ctx);
                return 0;
            }
        }
        // Set after each full pass and before the message, so the value is that of the last
        // complete pass even if a later one is cancelled.
        LastVerifyDifferences() = long(differences);
        if (differences)
            drvx::DownloadMessage(10140, "%d Bytes Unterschied zwischen TARGET und Hexfile", int(differences));
        speed.Finish();
        Drv_LogPrint(
            "Verify:: successful %6.1f...%6.1f Bytes/sec %ld Bytes different (%i Frames, %i RepeatedFail, %i "
            "RepeatedCompare)",
            speed.low, speed.high, long(differences), speed.frames, speed.repeatedFail, speed.repeatedCompare);
        if (!person) break;
    }
    Close(ctx);
    return 1;
}

BOOL Flash80515_Upload(S_DRIVERSLOT* ctx, const char* path) {
    // The reading and the writing of the file are left to UploadImage, whose result is returned
    // unchanged; only the values for this module family are given here.
    return UploadImage(ctx, path, 0x13, false, 10067, "HEX-Datei konnte nicht erzeugt werden!");
}
