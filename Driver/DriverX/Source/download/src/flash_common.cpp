/*
 * Sends and drains telegrams, reads the progress window's Cancel, measures transfer speed, and
 * turns a download image into erase calls, a raw dump or HEX records. Cancelled reads the window's
 * Cancel and sets the thread's Stopped flag, which a No in ProgramWindow::GoOn clears again. The
 * erase path reads it through EraseCancelled, which also records whether a person or the ending
 * server caused the stop. A ProgramWindow opens its window when built; Step and Finish hand a
 * pending Cancel to GoOn, and a caller must end its work once either returns false, as the window
 * is closed by then.
 */
#include "flash_common.h"

#include <algorithm>
#include <cstdarg>
#include <sstream>
#include <vector>

#include <platform/byteorder.h>
#include <platform/file_util.h>
#include <platform/msgbox.h>
#include <platform/paths.h>

#include "driverx/files/hex_writer.h"

namespace drvx::dl {

// `found` keeps only the result of the last receive, so a telegram early in the period followed by
// silence still gives false. Each telegram overwrites the one before; nothing received is kept.
bool DrainFor(S_DRIVERSLOT* ctx, DWORD ms) {
    const DWORD start = Now();
    bool found = false;
    BYTE t[8];
    DWORD time = 0, id = 0;
    BYTE length = 0;
    while (Since(start) < ms) {
        found = L7_ReceiveTelegram(ctx, &time, &id, &length, t) != 0;
        if (!found) {
            if (ctx->Line) ctx->Line->WaitReceive(ms - Since(start));
            else Pause(ms - Since(start));
        }
    }
    return found;
}

void DrainNow(S_DRIVERSLOT* ctx) {
    BYTE t[8];
    DWORD time = 0, id = 0;
    BYTE length = 0;
    // The limit of 10000 ends the loop even when a module sends faster than the telegrams are
    // taken.
    for (int i = 0; i < 10000 && L7_ReceiveTelegram(ctx, &time, &id, &length, t); ++i) {}
}

bool Send(S_DRIVERSLOT* ctx, const BYTE* t) { return L7_SendUnConfirmed(ctx, t) != 0; }

bool SendFlashRead(S_DRIVERSLOT* ctx, DWORD address) {
    BYTE t[8] = {5, 0x55};
    tdx::PutLe32(t + 2, address);
    return Send(ctx, t);
}

bool SendChunkData(S_DRIVERSLOT* ctx, const BYTE* bytes, DWORD length) {
    // The offset travels in one byte, so a chunk may hold at most 256 bytes. A short last telegram
    // is filled with 0xFF: with 250 bytes the telegram at offset 246 carries four data bytes and
    // two of filling.
    for (DWORD off = 0; off < length; off += 6) {
        BYTE t[8] = {0xAA, BYTE(off)};
        for (DWORD i = 0; i < 6; ++i) t[2 + i] = off + i < length ? bytes[off + i] : 0xFF;
        if (ctx->ProcessorType == 8 && drvx::Description().download.programPauses) Pause(1);
        if (!Send(ctx, t)) return false;
    }
    return true;
}

std::string VFormat(const char* format, va_list args) {
    va_list copy;
    // Measuring the length uses up an argument list, so the first pass runs on a copy and `args`
    // stays fresh for the second.
    va_copy(copy, args);
    int n = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string out(n > 0 ? size_t(n) : 0, '\0');
    // size() + 1 makes room for the terminator, which lands on the string's own closing zero. A
    // format error or empty result skips this and gives an empty string.
    if (n > 0) vsnprintf(out.data(), out.size() + 1, format, args);
    return out;
}

std::string Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string out = VFormat(format, args);
    va_end(args);
    return out;
}

std::string Title(const S_DRIVERSLOT* ctx, int protId, const char* protText, int idId, const char* idText) {
    if (drvx::TraitsOf(ctx).framesByModule)
        return Format(drvx::DownloadFormat(protId, protText), ctx->ProcessorName, int(ctx->Protocol));
    return Format(drvx::DownloadFormat(idId, idText), ctx->ProcessorName, static_cast<unsigned long>(ctx->SendId));
}

void Open(S_DRIVERSLOT* ctx, const std::string& title, const std::string& text) {
    Progress_Start(ctx->Channel, nullptr, nullptr, title.c_str(), text.c_str(), kAnimation);
}

// At or past any range end (the 80515 program counts pieces).
void Close(S_DRIVERSLOT* ctx) {
    Progress_SetPos(ctx->Channel, std::max<LONG>(100, drvx::ProgressOf(ctx->Channel).rangeEnd), nullptr);
}

bool Cancelled(const S_DRIVERSLOT* ctx) {
    const bool cancelled = Progress_IsCancelled(ctx->Channel) != 0;
    // Only ever sets the flag; a later reading without Cancel leaves it set.
    if (cancelled) Stopped() = true;
    return cancelled;
}

bool& Stopped() {
    thread_local bool stopped = false;
    return stopped;
}

bool& EraseStoppedByUser() {
    thread_local bool stopped = false;
    return stopped;
}

void EraseStopped() {
    Drv_LogInterrupted("ATTENTION Erase interrupted by user", "Erase");
    // Stays false when the server is ending, so a caller can tell that case from a person's
    // Cancel.
    EraseStoppedByUser() = !Drv_ServerEnds();
}

bool EraseCancelled(const S_DRIVERSLOT* ctx) {
    if (!Cancelled(ctx)) return false;
    EraseStopped();
    return true;
}

bool PauseWhileServerRuns(DWORD ms) {
    const DWORD start = Now();
    for (DWORD gone = 0; gone < ms; gone = Since(start)) {
        if (Drv_ServerEnds()) return false;
        // Sleeps in slices of at most 100 ms so that the server's end is noticed soon. A wait of
        // 250 ms sleeps about 100, 100 and 50.
        Pause(std::min<DWORD>(ms - gone, 100));
    }
    return !Drv_ServerEnds();
}

BOOL RestartStopped(S_DRIVERSLOT* ctx) {
    Drv_LogInterrupted(nullptr, "Restart");
    Close(ctx);
    return 0;
}

int FlashReadAnswer(S_DRIVERSLOT* ctx, DWORD address, BYTE* answer, int sends) {
    for (int i = 0; i < sends; ++i) {
        // A failed send ends the attempts at once, yet still shows message 10090 and gives 0, just
        // like silence.
        if (!SendFlashRead(ctx, address)) break;
        const bool answered = WaitAnswer(ctx, 2000, answer);
        // Read whether answered or not: an erase that keeps answering still stops.
        if (EraseCancelled(ctx)) return -1;
        if (answered) return 1;
    }
    drvx::DownloadMessage(10090, "Die Zeit um das Flash Modul auszulesen, ist abgelaufen!");
    return 0;
}

bool Speed::Tick(DWORD add) {
    bytes += add;
    bytesSecond += add;
    const DWORD gone = Now() - lastSecond;
    if (gone < 1000) return false;
    // Divides by the time really gone, not by a fixed second: 3000 bytes in 1500 ms give 2000
    // bytes per second.
    lastRate = bytesSecond * 1000.0 / gone;
    // Zero stands for "nothing measured yet", so the first measured rate becomes the lowest.
    if (low == 0 || lastRate < low) low = lastRate;
    if (lastRate > high) high = lastRate;
    bytesSecond = 0;
    lastSecond = Now();
    return true;
}

void Speed::Finish() {
    if (high != 0 || bytes == 0) return;
    // The lower limit of 1 ms prevents a division by zero. 500 bytes in 250 ms give 2000 for both
    // values.
    low = high = bytes * 1000.0 / std::max<DWORD>(Now() - start, 1);
}

ProgramWindow::ProgramWindow(S_DRIVERSLOT* ctx, const S_DOWNLOADIMAGE& image)
    : ctx_(ctx),
      title_(Title(ctx, 10195, "Programmieren %s  (Prot=%d)", 10212, "Programmieren %s  (ID=%lXh)")),
      tapi_(drvx::Description().download.modemReconnect && ctx->SlotName &&
            strncasecmp(ctx->SlotName, "TAPI", 4) == 0) {
    // The min turns a used block whose Low lies above its High into zero instead of an unsigned
    // wrap that would ruin the percentage.
    for (unsigned n = 0; n < image.Blocks(); ++n)
        if (image.Used(n)) total_ += image.High(n) - std::min(image.Low(n), image.High(n));
    Open(ctx, title_, ctx->Description);
    Progress_SetPos(ctx->Channel, 1, nullptr);
    Pause(500);
}

bool ProgramWindow::Step(DWORD address, DWORD written) {
    done_ += written;
    if (speed.Tick(written)) {
        const std::string text = Format(drvx::DownloadFormat(10152, "Adr: %08lX,%5d Bytes/sek."),
                                        static_cast<unsigned long>(address), int(speed.LastRate())) +
                                 " " + ctx_->Description;
        // The cap of 99 leaves the range end to Close. The 64-bit product cannot overflow for a
        // real image, and an empty total shows 1 instead of dividing by zero.
        Progress_SetPos(ctx_->Channel, total_ ? LONG(std::min<uint64_t>(done_ * 100 / total_, 99)) : 1, text.c_str());
    }
    // The Cancel is read on every call, not just once a second, so Step with 0 bytes serves as a
    // plain check.
    return !Cancelled(ctx_) || GoOn();
}

bool ProgramWindow::Finish() {
    const bool goOn = !Cancelled(ctx_) || GoOn();
    Close();
    return goOn;
}

bool ProgramWindow::GoOn() {
    // A server that ends asks no one (a default No would go on programming).
    if (Drv_ServerEnds()) {
        Drv_LogInterrupted(nullptr, "Program");
        Close();
        return false;
    }
    const int answer = tdx::MessageBox(
        drvx::DownloadText(10048,
                           "Wollen Sie das Programmieren bewußt unterbrechen?\nAnschließend muß in der Service "
                           "Stellung das Modul manuell gelöscht werden!"),
        drvx::DriverCaption(), tdx::MB_YESNO | tdx::MB_DEFBUTTON2 | tdx::MB_TOPMOST);
    if (answer == tdx::IDYES) {
        Drv_LogPrint("ATTENTION Program interrupted by user");
        Close();
        return false;
    }
    Stopped() = false; // the person goes on: the Cancel was not taken
    Open(ctx_, title_, ctx_->Description);
    return true;
}

BOOL ProgramWindow::Fail(int id, const char* text) {
    // The window closes before the message box appears. The constant 0 lets a caller write `return
    // win.Fail(...)`.
    Close();
    drvx::DownloadMessage(id, "%s", drvx::DownloadText(id, text));
    return 0;
}

void ProgramWindow::Close() { dl::Close(ctx_); }

DWORD FlashBase(S_DRIVERSLOT* ctx) {
    switch (ctx->ProcessorType) {
    case 8: return 0;
    case 2: return 0x00E00000;
    case 13: return FlashTerminal_GetFlashBase(ctx);
    default: return 0x88000000;
    }
}

// Joins the blocks' bytes without gaps, so the file holds no addresses. High is inclusive: Low
// 0x100 and High 0x1FF give 256 bytes.
bool WriteDump(const S_DOWNLOADIMAGE& image, const std::string& binPath) {
    std::string bytes;
    for (unsigned b = 0; b < image.Blocks(); ++b) {
        if (!image.Used(b) || image.High(b) < image.Low(b)) continue;
        bytes.append(reinterpret_cast<const char*>(image.Block(b)) + image.Low(b),
                     size_t(image.High(b)) - image.Low(b) + 1);
    }
    // Whole or not at all: a full disk leaves the file as it was.
    std::string error;
    if (tdx::ReplaceFileAtomically(binPath, bytes, 0644, &error)) return true;
    tdx::MessageBox("fwrite failed\n" + binPath + ": " + error, drvx::DriverCaption(), tdx::MB_OK);
    return false;
}

bool WriteHexOfImage(const S_DOWNLOADIMAGE& image, const std::string& hexPath, std::string* error) {
    std::vector<files::HexArea> areas;
    for (unsigned b = 0; b < image.Blocks(); ++b) {
        if (!image.Used(b) || image.High(b) < image.Low(b)) continue;
        const DWORD address = b * 0x10000 + image.Low(b);
        // The spans only point into the image. Joining two areas just lengthens the first span,
        // which needs the blocks to lie back to back in memory. Block 0 from 0x8000 to 0xFFFF and
        // block 1 from 0 to 0xFF meet at 0x10000 and become one area of 0x8100 bytes.
        std::span<const uint8_t> bytes(image.Block(b) + image.Low(b), size_t(image.High(b)) - image.Low(b) + 1);
        // Areas that meet are one area.
        if (!areas.empty() && areas.back().address + areas.back().bytes.size() == address)
            areas.back().bytes =
                std::span<const uint8_t>(areas.back().bytes.data(), areas.back().bytes.size() + bytes.size());
        else areas.push_back({address, bytes});
    }
    std::ostringstream out;
    // The records are built in memory first, so a refused address leaves the file untouched.
    if (files::WriteHexRecords(areas, out) != files::HexWriteError::None) {
        if (error) *error = "no HEX records for these addresses";
        return false;
    }
    return tdx::ReplaceFileAtomically(hexPath, out.str(), 0644, error);
}

bool EraseUsedBlocks(S_DRIVERSLOT* ctx, const S_DOWNLOADIMAGE& image, LONG& pos,
                     BOOL (*erase)(S_DRIVERSLOT*, BYTE, DWORD)) {
    bool ok = true;
    if (image.Used(0))
        for (DWORD code : {0u, 4u, 6u, 8u}) {
            if (!ok) break;
            pos = std::min<LONG>(pos + 10, 99);
            Progress_SetPos(ctx->Channel, pos, drvx::DownloadText(10151, "Sektor 0 : 0000...FFFF"));
            ok = erase(ctx, 2, code) != 0;
        }
    for (unsigned n = 1; ok && n < image.Blocks(); ++n) {
        if (!image.Used(n)) continue;
        const std::string text = Format(drvx::DownloadFormat(10074, "Sektor %d : %X0000...%XFFFF"), n, n, n);
        pos = std::min<LONG>(pos + LONG(5 * n), 99);
        Progress_SetPos(ctx->Channel, pos, text.c_str());
        // The code counts in 4 KB steps, like the 4, 6 and 8 of block 0: block 1 gives 0x10, which
        // stands for offset 0x10000.
        ok = erase(ctx, 2, n << 4) != 0;
    }
    return ok;
}

bool EndsWithNoCase(const std::string& path, const char* tail) {
    const size_t n = strlen(tail);
    // The size test comes first because the subtraction would wrap for a path shorter than `tail`.
    return path.size() >= n && tdx::EqualNoCase(std::string_view(path).substr(path.size() - n), tail);
}

} // namespace drvx::dl
