// The short module telegram and the gateway telegrams on the COM port layer.
#include "telegrams.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>

#include <platform/clock.h>

#include <driverx/com_port.h>
#include <driverx/route.h>

namespace rs232 {

namespace route = drvx::route;

namespace {

void PutHex(std::string& out, BYTE b) {
    out += route::HexDigit(BYTE(b >> 4));
    out += route::HexDigit(BYTE(b & 15));
}

BYTE GetHex(const char* p) { return BYTE(route::HexValue(p[0]) << 4 | route::HexValue(p[1])); }

bool IsHex(char c) { return isxdigit(static_cast<unsigned char>(c)) != 0; }

bool Send(BYTE port, const std::string& s) {
    return Com_Write(port, DWORD(s.size()), reinterpret_cast<const BYTE*>(s.data())) != 0;
}

bool ReadOne(BYTE port, char* c) {
    BYTE b;
    if (!Com_Read(port, 1, &b)) return false;
    *c = char(b);
    return true;
}

} // namespace

std::string ShortRequest(const BYTE* t) {
    std::string out(1, char(route::kStx));
    PutHex(out, t[0]);
    PutHex(out, t[1]);
    if (!(t[1] & 0x80))
        for (int i = 5; i >= 2; --i) PutHex(out, t[i]);
    out += char(route::kEtx);
    return out;
}

void DecodeShortAnswer(const char* a, BYTE* t) {
    t[0] = GetHex(a + 1);
    t[1] = GetHex(a + 3);
    t[5] = GetHex(a + 5);
    t[4] = GetHex(a + 7);
    t[3] = GetHex(a + 9);
    t[2] = GetHex(a + 11);
}

std::string GatewayRequest(const BYTE* t) {
    std::string out;
    for (int i = 2; i < 8; ++i) PutHex(out, t[i]);
    out += '\r';
    return out;
}

bool DecodeGatewayAnswer(const char* a, size_t n, BYTE* t) {
    const void* prompt = memchr(a, '>', n);
    if (!prompt) return false;
    size_t at = size_t(static_cast<const char*>(prompt) - a) + 1;
    if (n - at < 12) return false;
    for (size_t i = 0; i < 12; ++i)
        if (!IsHex(a[at + i])) return false;
    for (int i = 0; i < 6; ++i) t[2 + i] = GetHex(a + at + 2 * i);
    return true;
}

void Serial_DrainInput(BYTE port) {
    DWORD start = tdx::TickCount();
    while (tdx::TickCount() - start < 500) {
        WORD n = Com_GetInQueue(port);
        if (n == 0 || n == 0xFFFF) return;
        BYTE junk[20];
        if (!Com_Read(port, n < 20 ? n : 20, junk)) return;
    }
}

BOOL Serial_ExchangeShortTelegram(BYTE port, BYTE* t, DWORD timeoutMs) {
    const BYTE index = t[0], code = t[1];
    Serial_DrainInput(port);
    if (!Send(port, ShortRequest(t))) return 0;
    char answer[21];
    size_t got = 0;
    const DWORD limit = tdx::AnswerLimit(timeoutMs);
    DWORD start = tdx::TickCount();
    bool expired = true;
    // Nothing of the answer can be there yet.
    Com_WaitInput(port, limit);
    for (;;) {
        // What is waiting, taken character by character as it came (a full
        // answer buffer takes one more to tell an answer too long).
        BYTE in[sizeof answer];
        const DWORD want = got < sizeof answer ? DWORD(sizeof answer - got) : 1;
        LONG n = Com_ReadAvailable(port, want, in);
        if (n < 0) {
            expired = false;
            break;
        }
        if (n > 0 && got == sizeof answer) return 0; // more than any answer
        for (LONG i = 0; i < n; ++i) {
            if (in[i] == route::kNak) return 0;
            // A module acknowledges the NAK that ended an earlier exchange;
            // that late ACK may come just before this answer.
            if (got == 0 && in[i] == route::kAck) continue;
            answer[got++] = char(in[i]);
        }
        if (DWORD(n) == want) continue; // more may be waiting
        // The read took all that was waiting.
        if (got == 14) {
            expired = false;
            break;
        }
        DWORD left = drvx::ComTimeLeft(start, limit);
        if (left == 0) break;
        if (got > 0) Com_WaitCharacters(port, DWORD(14 - std::min<size_t>(got, 13)), left);
        else Com_WaitInput(port, left);
    }
    if (expired) {
        // The module gets a NAK, so that it gives up its answer.
        Serial_DrainInput(port);
        const BYTE nak = route::kNak;
        Com_Write(port, 1, &nak);
        return 0;
    }
    if (got != 14) return 0;
    // Characters 1 to 12 are the telegram: anything but hex digits there is no answer.
    if (!std::all_of(answer + 1, answer + 13, IsHex)) return 0;
    DecodeShortAnswer(answer, t);
    return t[0] == index && t[1] == code;
}

BOOL Serial_ExchangeShortTelegramDefault(BYTE port, BYTE* t) { return Serial_ExchangeShortTelegram(port, t, 500); }

BOOL Serial_ExchangeShortTelegramRetry(BYTE port, BYTE* t, int retries) {
    BYTE request[6];
    memcpy(request, t, 6);
    for (int i = 0; i <= retries; ++i) {
        if (i) memcpy(t, request, 6);
        if (Serial_ExchangeShortTelegramDefault(port, t)) return 1;
    }
    return 0;
}

BOOL Serial_WaitGatewayPrompt(BYTE port, const BYTE* run) {
    Serial_DrainInput(port);
    const DWORD limit = tdx::AnswerLimit(15000);
    DWORD start = tdx::TickCount();
    for (;;) {
        if (tdx::TickCount() - start >= limit) return 0;
        if (run && std::atomic_ref<const BYTE>(*run).load() == 0) return 0;
        const BYTE wake = '0';
        Com_Write(port, 1, &wake);
        tdx::SleepMs(500);
        for (WORD n = Com_GetInQueue(port); n != 0 && n != 0xFFFF; --n) {
            char c;
            if (!ReadOne(port, &c)) break;
            if (c == '>') return 1;
        }
    }
}

BOOL Serial_ExchangeGatewayTelegram(BYTE port, BYTE* t) {
    Serial_DrainInput(port);
    if (!Send(port, GatewayRequest(t))) return 0;
    char answer[30];
    size_t got = 0;
    DWORD start = tdx::TickCount();
    while (got < sizeof answer) {
        // Each read takes all that waits or the rest of the answer: the wait
        // comes first (nothing of the answer can be there right after the request).
        DWORD left = drvx::ComTimeLeft(start, tdx::AnswerLimit(500));
        if (left == 0) return 0;
        if (got > 0) Com_WaitCharacters(port, DWORD(sizeof answer - got), left);
        else Com_WaitInput(port, left);
        LONG n = Com_ReadAvailable(port, DWORD(sizeof answer - got), reinterpret_cast<BYTE*>(answer + got));
        if (n < 0) return 0;
        got += size_t(n);
    }
    return DecodeGatewayAnswer(answer, got, t);
}

} // namespace rs232
