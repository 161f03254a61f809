#pragma once
// The short module telegram and the gateway telegrams of the serial line:
// one 6-byte layer-7 telegram as ASCII hex between STX and ETX, and the
// radio gateway's exchange (wake-up with "0" until its prompt '>', then 12 hex
// digits and CR out, 30 characters back).
#include <cstddef>
#include <string>

#include <driverx/types.h>

namespace rs232 {

// The request on the wire: the 2-byte form for reads (bit 7 of byte 1), else the 6-byte form.
std::string ShortRequest(const BYTE* telegram /* 6 */);
// Decodes a 14-character answer into bytes 0, 1, 5, 4, 3, 2 (characters 0 and 13 not examined).
void DecodeShortAnswer(const char* answer /* 14 */, BYTE* telegram /* 6 */);
// Bytes 2..7 as 12 upper-case hex digits and CR.
std::string GatewayRequest(const BYTE* telegram /* 8 */);
// Bytes 2..7 from the 12 hex digits after the first '>' of `answer`; false
// when there is no '>' with 12 hex digits behind it within the answer.
bool DecodeGatewayAnswer(const char* answer, size_t length, BYTE* telegram /* 8 */);

// Throws away what is waiting on the port (at most 500 ms).
void Serial_DrainInput(BYTE port);
BOOL Serial_ExchangeShortTelegram(BYTE port, BYTE* telegram /* 6 */, DWORD timeoutMs);
BOOL Serial_ExchangeShortTelegramDefault(BYTE port, BYTE* telegram /* 6 */);
BOOL Serial_ExchangeShortTelegramRetry(BYTE port, BYTE* telegram /* 6 */, int retries);
// Wakes the gateway until its prompt; another thread may clear `run` to give up.
BOOL Serial_WaitGatewayPrompt(BYTE port, const BYTE* run);
BOOL Serial_ExchangeGatewayTelegram(BYTE port, BYTE* telegram /* 8 */);

} // namespace rs232
