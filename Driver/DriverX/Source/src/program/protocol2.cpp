// Protocol 2 of the graphical runtime: blocks of bytes carried by service
// telegrams, in 4-byte pieces and 1-KB blocks. Commands, status, the
// attribute-file transfer of modules below firmware 1.30, the program load
// below firmware 1.24 and the runtime variables of modules below 1.24.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <strings.h>
#include <vector>

#include <platform/byteorder.h>
#include <platform/clock.h>
#include <tellmar/host_api.h>

#include "driverx/description.h"
#include "driverx/drvlog.h"
#include "driverx/drvtext.h"
#include "driverx/files/att_file.h"
#include "driverx/frame.h"
#include "driverx/offline.h"
#include "driverx/progress.h"
#include "frame_state.h"

namespace fs = std::filesystem;

namespace {

// Codes with bit 7 set ask the module for a value, the others carry one to it. kSelect is used
// with index 1 to choose a 1-KB block and with index 0 once after a read.
constexpr BYTE kReady = 0xB2, kSelect = 0x32, kPiece = 0x34, kEnd = 0x33, kBusy = 0xB3, kFetch = 0xB4;
constexpr DWORD kWaitMs = 10000;

// A slot that the driver doesn't list has a negative index and falls back to the first state, so
// the reference is valid either way. The command block in it is shared by all functions working on
// that slot.
drvx::Protocol2State& StateOfSlot(S_DRIVERSLOT* c) {
    return drvx::StateOf(c).protocol2[std::max(drvx::DriverOf(c).IndexOf(c), 0)];
}

// One service exchange: over layer 7 (bulk transfers), or straight on the
// card's identifiers 512 + n / 576 + n with 5 tries (short commands).
using Service = std::function<bool(BYTE code, BYTE index, DWORD& value)>;

// The module's service identifiers (address mode 0) carry the bulk transfers.
// `settleMs`: each exchange returns no earlier than that after its request.
Service LayerSeven(S_DRIVERSLOT* c, DWORD settleMs = 0) {
    // Runs once, when the service is made, not at each exchange. Make the service just before its
    // use, so that no other selection comes in between.
    L7_Drv_SelectIdentifiers(c, ADRESSMODE_DIRECT, 0, 0);
    return [c, settleMs](BYTE code, BYTE index, DWORD& value) {
        return L7_RequestService(c, code, index, &value, 10, 0, settleMs) != 0;
    };
}

// On a serial build: short module telegrams on the slot's COM port, 5 retries each.
Service Direct(S_DRIVERSLOT* c, DWORD modul) {
    // Both conditions count: the driver must supply the exchange and the slot must be on a COM
    // port. Otherwise the card's line is used.
    if (auto exchange = drvx::Description().download.shortExchange; exchange && drvx::TraitsOf(c).comPort)
        return [c, exchange](BYTE code, BYTE index, DWORD& value) {
            for (int i = 0; i < 6; ++i) {
                // The telegram has the index before the code, the reverse of the parameter order,
                // and then the value with its low byte first: 0x12345678 becomes 78 56 34 12.
                BYTE t[8] = {index, code};
                tdx::PutLe32(t + 2, value);
                // Counts each attempt, so one exchange can add up to six.
                ++c->CountSent;
                if (!exchange(c->ComPort, t, 500)) continue;
                value = tdx::GetLe32(t + 2);
                return true;
            }
            return false;
        };
    return [c, modul](BYTE code, BYTE index, DWORD& value) {
        if (!c->Line) return false;
        for (int i = 0; i < 5; ++i) {
            // Built anew for each try, because Request puts the answer into the same bytes.
            BYTE t[8] = {index, code};
            tdx::PutLe32(t + 2, value);
            if (!c->Line->Request(0x200 + modul, 0x240 + modul, 6, t)) continue;
            // An answer with another index or code belongs to a different request and counts as a
            // failed try.
            if (t[0] != index || t[1] != code) continue;
            value = tdx::GetLe32(t + 2);
            return true;
        }
        return false;
    };
}

// Polls until `done` holds (`pause` ms apart), at most 10 s of real time (the
// module's answer); a failed request ends at once when `failEnds`.
bool Poll(const Service& s, BYTE code, BYTE index, DWORD pause, bool failEnds, const std::function<bool(DWORD)>& done) {
    // The time is tested only after a request, so at least one is made even if the limit is very
    // short.
    const DWORD start = tdx::TickCount(), limit = tdx::AnswerLimit(kWaitMs);
    for (;;) {
        DWORD v = 0;
        if (s(code, index, v)) {
            if (done(v)) return true;
        } else if (failEnds) {
            // Used where a silent module means failure. Without failEnds a lost answer is
            // tolerated and polling goes on until the limit.
            return false;
        }
        if (tdx::TickCount() - start >= limit) return false;
        tdx::SleepMs(pause);
    }
}

// Sends bytes as one block; `blockNumbers` false: at most 1,024 bytes (older firmware).
int SendBytes(const Service& s, std::span<const BYTE> bytes, bool blockNumbers, bool direct) {
    // Nothing may be sent before the module reports a nonzero low byte.
    if (!Poll(s, kReady, 0, 1, true, [](DWORD v) { return (v & 0xFF) != 0; })) return 0;
    // Numbers the pieces and wraps after 255. A 1-KB block has exactly 256 pieces of 4 bytes, so
    // the number starts at 0 again with each block.
    BYTE running = 0;
    for (size_t offset = 0; offset < bytes.size(); offset += 4) {
        // True at the first byte of each block; offset 2048, for example, selects block 2. Without
        // block numbers exactly 1,024 bytes still pass, and the next piece is refused.
        if (offset % 1024 == 0) {
            if (!blockNumbers && offset >= 1024) {
                Drv_ShowLocalMessage(
                    Drv_FrameTextId(10156),
                    "Die Firmware des Moduls hat eine ältere Version als V1.13! Die Attributdatei ist zu lang!");
                return 0;
            }
            DWORD block = DWORD(offset >> 10);
            if (blockNumbers && !s(kSelect, 1, block)) return 0;
        }
        // The last piece is filled up with zeros, and the length sent with kEnd tells how much of
        // it counts. Five bytes go out as two pieces, the second with one byte and three zeros,
        // and length 5.
        BYTE piece[4] = {};
        for (size_t i = 0; i < 4 && offset + i < bytes.size(); ++i) piece[i] = bytes[offset + i];
        DWORD v = tdx::GetLe32(piece);
        if (!s(kPiece, running++, v)) return 0;
    }
    DWORD length = DWORD(bytes.size()) & 0xFFFF;
    if (!s(kEnd, 0, length)) return 0;
    // Done when the module is no longer busy with the block.
    return Poll(s, kBusy, 0, 10, !direct, [](DWORD v) { return int16_t(v) < 1; }) ? 1 : 0;
}

// Version 0 counts as unknown, like a failed query. Versions are whole numbers, 113 for 1.13, so
// the callers compare them directly.
bool Firmware(S_DRIVERSLOT* c, DWORD& fw, int id, const char* text) {
    BYTE type = 0;
    if (L7_Drv_GetFirmwareVersion(c, &fw, &type) && fw != 0) return true;
    Drv_ShowLocalMessage(Drv_FrameTextId(id), text, true);
    return false;
}

// One hook for all slots. While it is empty, Download_SendProgress calls the host's function.
std::function<LONG(DWORD value, DWORD window, DWORD message)> g_progressHook;

} // namespace

namespace drvx {
void SetProgramProgressHook(std::function<LONG(DWORD value, DWORD window, DWORD message)> hook) {
    g_progressHook = std::move(hook);
}
} // namespace drvx

// `last` points at the last byte, not behind it, so first == last sends one byte. Block numbers
// are used without asking for the firmware.
BOOL Protocol2_Exchange(S_DRIVERSLOT* c, DWORD modul, const BYTE* first, const BYTE* last) {
    if (!first || !last || last < first) return 0;
    return SendBytes(Direct(c, modul), std::span<const BYTE>(first, size_t(last - first) + 1), true, true);
}

BOOL Protocol2_SendBlock(S_DRIVERSLOT* c, const BYTE* first, const BYTE* last) {
    return Protocol2_Exchange(c, c->Modul, first, last);
}

// Three bytes, the command 1 and its two parameters, put together in the slot's shared block,
// which overwrites the command before.
BOOL Protocol2_SendCommand(S_DRIVERSLOT* c, BYTE a, BYTE b) {
    BYTE* block = StateOfSlot(c).block.data();
    block[0] = 1;
    block[1] = a;
    block[2] = b;
    return Protocol2_SendBlock(c, block, block + 2);
}

// For long data over layer 7. The firmware is asked before LayerSeven selects the service
// identifiers, and only from version 113 may the data exceed 1,024 bytes.
BOOL TransmitData_Protocol2(S_DRIVERSLOT* c, const BYTE* first, const BYTE* last) {
    if (!first || !last || last < first) return 0;
    DWORD fw = 0;
    if (!Firmware(c, fw, 10040, "ACHTUNG TransmitData_Protocol2 : Konnte keine Firmware ermitteln")) return 0;
    return SendBytes(LayerSeven(c), std::span<const BYTE>(first, size_t(last - first) + 1), fw >= 113, false);
}

// Returns the number of bytes stored, at most `capacity`, and 0 for a failure, so callers test for
// the count they need. The progress is shown only when `from` is nonzero and less than `to`.
DWORD Protocol2_ReceiveData(S_DRIVERSLOT* c, BYTE* buffer, DWORD capacity, LONG from, LONG to) {
    DWORD fw = 0;
    if (!Firmware(c, fw, 10004, "ACHTUNG ReceiveData : Konnte keine Firmware ermitteln")) return 0;
    Service s = LayerSeven(c);
    // The low word is taken as signed, so 0 and also 0xFFFF, which is -1, mean that the module is
    // no longer busy.
    if (!Poll(s, kBusy, 0, 1, true, [](DWORD v) { return int16_t(v) < 1; })) return 0;
    DWORD length = 0;
    // The length is stored while polling: 0 means that no answer is waiting yet, and the first
    // other value ends the wait.
    if (!Poll(s, kBusy, 1, 1, true, [&](DWORD v) { return (length = v & 0xFFFF) != 0; })) return 0;
    // 1 ms between pieces: the line sleeps it right after each piece's request, then takes the answer.
    Service fetch = LayerSeven(c, 1);
    // Set ten seconds back so that the first piece already shows a progress text; after that there
    // is one at most every ten seconds.
    DWORD count = 0, shown = tdx::TickCount() - 10000;
    BYTE running = 0;
    while (count < capacity && count < length) {
        if (count % 1024 == 0) {
            if (fw < 113 && count >= 1024) {
                Drv_ShowLocalMessage(Drv_FrameTextId(10059), "Modul Firmware < 1.13, Attribut Datei ist zu lang!");
                return 0;
            }
            DWORD block = count >> 10;
            if (fw >= 113 && !s(kSelect, 1, block)) return 0;
        }
        DWORD v = 0;
        if (!fetch(kFetch, running++, v)) return 0;
        // The low byte comes first. Both limits are tested for each byte, so the last piece can't
        // write past the buffer or take filling bytes as data.
        for (int i = 0; i < 4 && count < capacity && count < length; ++i) buffer[count++] = BYTE(v >> (8 * i));
        if (from != 0 && from < to && tdx::TickCount() - shown >= 10000) {
            shown = tdx::TickCount();
            char text[128];
            snprintf(text, sizeof text, Drv_FrameFormat(10024, "Bereits %d Bytes eingelesen"), int(count));
            // Percent first, then scaled into the range: 512 of 2,048 bytes are 25 %, which
            // between 20 and 80 gives 20 + 25 * 60 / 100 = 35. The product is 64 bits wide so that
            // it can't overflow.
            Progress_SetPos(c->Channel, LONG(from + LONG(uint64_t(count) * 100 / length) * (to - from) / 100), text);
        }
    }
    DWORD zero = 0;
    // The result is not needed, as all bytes are already in the buffer.
    s(kSelect, 0, zero);
    return count;
}

// Sends the single byte 0 and then fetches the answer, of which at least two bytes must arrive.
// Either pointer may be null if that byte isn't wanted.
BOOL Protocol2_ReadStatus(S_DRIVERSLOT* c, BYTE* a, BYTE* b) {
    auto& state = StateOfSlot(c);
    state.block[0] = 0;
    if (!Protocol2_SendBlock(c, state.block.data(), state.block.data())) return 0;
    BYTE answer[drvx::Protocol2State::kBlock];
    if (Protocol2_ReceiveData(c, answer, sizeof answer, 0, 0) < 2) return 0;
    if (a) *a = answer[0];
    if (b) *b = answer[1];
    return 1;
}

// A value equal to the last one is answered with 1 and not passed on, so a repeated position
// doesn't reach the window again.
LONG Download_SendProgress(S_DRIVERSLOT* c, DWORD value, DWORD window, DWORD message) {
    auto& state = StateOfSlot(c);
    bool changed = LONG(value) != state.lastProgress;
    state.lastProgress = LONG(value);
    if (!window || !message || !changed) return 1;
    // The programming environment's window stands in the server's direct link.
    return g_progressHook ? g_progressHook(value, window, message)
                          : tellmar::host::LoadProgress(value, window, message);
}

void Protocol2_AccessDataPoint(S_DRIVERSLOT* c, S_DATAPOINT* dp) {
    auto& state = StateOfSlot(c);
    BYTE* block = state.block.data();
    BYTE answer[40] = {};
    const size_t size = dp->SizeDataBuffer > 0 ? size_t(dp->SizeDataBuffer) : 0;
    // Builds ten bytes: the command, eight bytes from the write buffer and a closing zero. A
    // missing or short buffer is filled up with zeros, so nothing of the previous command stays in
    // the shared block.
    auto key = [&](BYTE command) {
        block[0] = command;
        for (size_t i = 0; i < 8; ++i) block[1 + i] = dp->DataBufferWrite && i < size ? dp->DataBufferWrite[i] : 0;
        block[9] = 0;
        return Protocol2_SendBlock(c, block, block + 9);
    };
    // Sends a one-byte command and returns how many answer bytes came, with 0 for a failure on
    // either way.
    auto request = [&](BYTE command) {
        block[0] = command;
        if (!Protocol2_SendBlock(c, block, block)) return DWORD(0);
        return Protocol2_ReceiveData(c, answer, sizeof answer, 0, 0);
    };
    // Copies no more than was asked for, received and fits the buffer, then marks the entry as
    // answered. take(0, 0) only does the marking, for data already copied.
    auto take = [&](DWORD got, size_t n) {
        if (!dp->DataBufferRead) return;
        for (size_t i = 0; i < n && i < got && i < size; ++i) dp->DataBufferRead[i] = answer[i];
        dp->Receive = 0;
        dp->Timestamp = tdx::TickCount();
        ++dp->CountOfRead;
    };
    switch (dp->Address) {
    // The write goes first, so a read in the same cycle shows the state after it. If the write
    // fails, Send stays set and nothing is read.
    case 1:
        if (dp->Send) {
            block[0] = 1;
            block[1] = dp->DataBufferWrite && size > 0 ? dp->DataBufferWrite[0] : 0;
            block[2] = dp->DataBufferWrite && size > 1 ? dp->DataBufferWrite[1] : 0;
            if (!Protocol2_SendBlock(c, block, block + 2)) return;
            dp->Send = 0;
        }
        // A failed read leaves the read buffer with the last answer: the entry stays unanswered.
        if (dp->Receive)
            if (DWORD got = request(0); got >= 2) take(got, 2);
        break;
    case 2:
        if (DWORD got = request(7); got >= 2) take(got, 2);
        break;
    case 3:
        // The size must be nonzero, because size - 1 below would otherwise wrap to a huge length.
        if (dp->Receive && dp->DataBufferRead && size) {
            DWORD got = request(6);
            if (got == 0) break;
            // The text is always terminated within the buffer.
            size_t n = std::min<size_t>({got, size - 1, strnlen(reinterpret_cast<char*>(answer), got)});
            // With a buffer of 8 bytes and an answer of 12 characters, 7 are copied and the eighth
            // byte is the terminator.
            memcpy(dp->DataBufferRead, answer, n);
            dp->DataBufferRead[n] = 0;
            take(0, 0);
        }
        break;
    case 4:
        if (dp->Receive)
            if (DWORD got = request(16); got >= 1) take(got, 1);
        break;
    case 5:
    case 6:
    case 7: {
        // The three addresses share a chain of commands and enter it at different points: 5 sends
        // 17, 18 and 19, 6 sends 18 and 19, and 7 sends only 19. A failed step ends the chain with
        // Send still set.
        if (dp->Address == 5) {
            block[0] = 17;
            if (!Protocol2_SendBlock(c, block, block)) return;
        }
        if (dp->Address <= 6 && !key(18)) return;
        if (!key(19)) return;
        DWORD got = Protocol2_ReceiveData(c, answer, sizeof answer, 0, 0);
        if (got >= 1) {
            // Cleared only when the answer to command 19 has arrived, not when the commands were
            // accepted.
            dp->Send = 0;
            take(got, 1);
        }
        break;
    }
    default: break;
    }
}
