#pragma once
// Shared pieces of the flash families: telegrams over the slot's line,
// bounded waits on the line's receive, the progress window and the counters.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <string>

#include <platform/clock.h>

#include "driverx/download.h"
#include "driverx/drvlog.h"
#include "driverx/drvtext.h"
#include "driverx/progress.h"

namespace drvx::dl {

constexpr const char* kAnimation = "PROGRESS_AVI";

inline DWORD Now() { return tdx::TickCount(); }
inline DWORD Since(DWORD start) { return Now() - start; }

// Waits up to `ms` for an answer that `accept` takes (null: any answer).
template <class Accept>
bool WaitAnswer(S_DRIVERSLOT* ctx, DWORD ms, BYTE* data, Accept accept) {
    const DWORD start = Now();
    for (;;) {
        while (L7_ReceiveAnswer(ctx, data))
            if (accept(data)) return true;
        const DWORD gone = Since(start);
        if (gone >= ms) return false;
        if (ctx->Line) ctx->Line->WaitReceive(ms - gone);
        else tdx::SleepMs(ms - gone);
    }
}
inline bool WaitAnswer(S_DRIVERSLOT* ctx, DWORD ms, BYTE* data) {
    return WaitAnswer(ctx, ms, data, [](const BYTE*) { return true; });
}
// Takes telegrams for `ms`; true when the last attempt still found one (a
// module that sends by itself).
bool DrainFor(S_DRIVERSLOT* ctx, DWORD ms);
// Takes every telegram waiting now.
void DrainNow(S_DRIVERSLOT* ctx);
// Sleeps on the clock service.
inline void Pause(DWORD ms) { tdx::SleepMs(ms); }

bool Send(S_DRIVERSLOT* ctx, const BYTE* t);
// Flash read telegram (5, 0x55, address little-endian).
bool SendFlashRead(S_DRIVERSLOT* ctx, DWORD address);

// Tells the message hook without a box (failures shown in the progress window).
void NotifyMessage(int id, const std::string& text);
// The program data telegrams of a chunk (0xAA, offset, six bytes; type 8 pauses 1 ms before each).
bool SendChunkData(S_DRIVERSLOT* ctx, const BYTE* bytes, DWORD length);

// "<what> %s  (Prot=%d)" on a serial-routing slot, else "<what> %s  (ID=%lXh)".
std::string Title(const S_DRIVERSLOT* ctx, int protId, const char* protText, int idId, const char* idText);
void Open(S_DRIVERSLOT* ctx, const std::string& title, const std::string& text);
void Close(S_DRIVERSLOT* ctx);
// The window's Cancel, or the server's end; a true answer is remembered (Stopped).
bool Cancelled(const S_DRIVERSLOT* ctx);
// The download on this thread was stopped by a Cancel taken or by the server's end.
bool& Stopped();
// The erase's reading of the window's Cancel: true (and the log line) when pressed.
bool EraseCancelled(const S_DRIVERSLOT* ctx);
// The log line of an erase its window's Cancel stopped; remembered for the caller.
void EraseStopped();
// The last erase on this thread was stopped by a person's Cancel (not by the server's end).
bool& EraseStoppedByUser();
// A restart's wait: false, at once, when the server ends meanwhile.
bool PauseWhileServerRuns(DWORD ms);
// A restart ended by the server's end: its log line, the window closed, 0.
BOOL RestartStopped(S_DRIVERSLOT* ctx);
// Sends a flash read of `address` and waits 2000 ms for an answer, at most `sends`
// times, reading the window's Cancel after each: 1 answered, 0 unanswered (10090
// shown), -1 cancelled.
int FlashReadAnswer(S_DRIVERSLOT* ctx, DWORD address, BYTE* answer, int sends);

// Transfer speed and counters of one operation.
struct Speed {
    DWORD start = Now(), lastSecond = Now();
    DWORD bytesSecond = 0, bytes = 0;
    double low = 0, high = 0;
    int frames = 0, repeatedFail = 0, repeatedCompare = 0;
    // True once a second (the caller shows its text then).
    bool Tick(DWORD add);
    // Before the summary: a transfer shorter than a second has no second
    // measured; its whole rate is then the lowest and the highest.
    void Finish();
    double LastRate() const { return lastRate; }
    double lastRate = 0;
};

// The programming window of the CPU modules and the terminal.
class ProgramWindow {
public:
    ProgramWindow(S_DRIVERSLOT* ctx, const S_DOWNLOADIMAGE& image);
    // Adds written bytes; once a second shows the address and speed. False when
    // the user pressed Cancel and confirmed the stop (the window is closed then).
    bool Step(DWORD address, DWORD written);
    // The end of programming: a Cancel not yet answered is asked as in Step.
    // False when the user confirmed the stop; the window is closed either way.
    bool Finish();
    // Closes the window, shows message `id` and gives 0.
    BOOL Fail(int id, const char* text);
    void Close();
    // A "TAPI" slot of a driver with modem reconnect.
    bool Tapi() const { return tapi_; }
    Speed speed;

private:
    // After the window's Cancel: asks whether to stop; No opens the window again.
    bool GoOn();
    S_DRIVERSLOT* ctx_;
    std::string title_;
    uint64_t total_ = 0, done_ = 0;
    bool tapi_;
};

DWORD FlashBase(S_DRIVERSLOT* ctx);
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string VFormat(const char* format, va_list args);

// Writes the Low..High bytes of each used block to `binPath`, whole or not at
// all; false after "fwrite failed" with the file and why.
bool WriteDump(const S_DOWNLOADIMAGE& image, const std::string& binPath);
// Writes the used areas of the image as HEX records, each at its own address,
// whole or not at all; `error` says why not.
bool WriteHexOfImage(const S_DOWNLOADIMAGE& image, const std::string& hexPath, std::string* error = nullptr);
// True when the last three characters of `path` equal `tail` (case ignored).
bool EndsWithNoCase(const std::string& path, const char* tail);

// Erases block 0 as its four sectors (codes 0, 4, 6, 8) when used, then every used 64 KB block,
// moving the progress window on from `pos`; stops at the first failed erase.
bool EraseUsedBlocks(S_DRIVERSLOT* ctx, const S_DOWNLOADIMAGE& image, LONG& pos,
                     BOOL (*erase)(S_DRIVERSLOT*, BYTE, DWORD));

} // namespace drvx::dl

namespace drvx::dl {
// Differences (or -1: a piece could not be read) of the last verify on this thread.
long& LastVerifyDifferences();
// Pieces the last upload on this thread had to take as zeros.
long& LastUploadZeroPieces();
// Verify and upload of the CPU-module form (also the terminal's; 80515 upload with read flags 0x13).
BOOL VerifyImage(S_DRIVERSLOT* ctx, WORD readFlags);
BOOL UploadImage(S_DRIVERSLOT* ctx, const char* path, WORD readFlags, bool hexOnlyForHexNames, int hexFailId,
                 const char* hexFailText);
} // namespace drvx::dl
