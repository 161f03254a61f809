#pragma once
// Serial ports on termios: the port class and the `Com_*` functions of the
// driver family over a table of four ports (COM1..COM4). `COMn` is the device
// named by the string value `COMn` under Software\tandrix\Tellmar\ComPorts,
// else /dev/ttyS<n-1>. Every `Com_*` call that touches a port holds the named
// mutex "KOV_AUTOSCAN_RUNNING_COM0" around its work, one call at a time, so
// serial I/O of every driver of the family takes turns; nothing holds it across
// an exchange. Waits are bounded and measured on the clock service.
#include <atomic>
#include <cstddef>
#include <string>
#include <termios.h>

#include "driverx/types.h"

namespace drvx {

// The device of port `COMn` (n from 1).
std::string ComDevicePath(int n);

// The terminal settings of a port: `base` (the device's own) made raw,
// receiver on, local line, no flow control, no parity check, reads that never
// wait, and the frame and rate of the arguments (as ComPort::Open takes them).
// `customRate`: the rate has no termios constant (the speed fields keep
// `base`'s) and goes through the kernel's custom-rate interface.
struct ComLineSettings {
    termios tio;
    bool customRate;
};
ComLineSettings BuildComSettings(const termios& base, DWORD baud, BYTE dataBits, BYTE parity, BYTE stopBits);

// One open serial port. Exclusive (TIOCEXCL and a lock on the device), raw,
// receiver on, local line, no flow control. Not locked: callers serialise.
class ComPort {
public:
    ComPort() = default;
    ~ComPort() { Close(); }
    ComPort(const ComPort&) = delete;
    ComPort& operator=(const ComPort&) = delete;

    // Data bits 5..8; parity 0 none, 1 odd, 2 even, 3 mark, 4 space; stop
    // bits 0 one, 1 one and a half (two here), 2 two. Standard rates through
    // termios, others through the kernel's custom-rate interface.
    bool Open(const std::string& path, DWORD baud, BYTE dataBits, BYTE parity, BYTE stopBits, std::string* error);
    void Close();
    bool IsOpen() const { return fd_ >= 0; }
    // Bytes waiting; -1 when the port failed (e.g. the far end of a pseudo-terminal is gone).
    long InQueue();
    // Reads exactly `count` bytes, waiting at most `timeoutMs` for them.
    bool Read(size_t count, BYTE* buffer, DWORD timeoutMs);
    // Writes the bytes and waits until the transmitter is empty, at most `timeoutMs` in all.
    bool Write(size_t count, const BYTE* bytes, DWORD timeoutMs);
    // The two halves of Write: the bytes handed to the port, then the wait
    // for the transmitter (both measured from `start`).
    bool WriteBytes(size_t count, const BYTE* bytes, DWORD start, DWORD timeoutMs);
    bool WaitTransmitted(DWORD start, DWORD timeoutMs);
    // DTR/RTS through the modem-line ioctls; false (and nothing done) when the port has none.
    bool SetModemLine(int line, bool on);
    // Readable from any thread (a waiter polls it without the port's lock).
    int Fd() const { return fd_; }
    // The settings the last Open asked the device for (a pseudo-terminal keeps
    // only part of them).
    const termios& Requested() const { return requested_; }

private:
    std::atomic<int> fd_{-1};
    termios requested_{};
    bool noModemLines_ = false;
};

// Bytes waiting on a terminal descriptor; -1 when it failed or its far end hung up.
long InQueueOf(int fd);

// Time allowed to write `count` bytes at `baud` (twice the line time plus one second).
DWORD ComWriteBound(size_t count, DWORD baud);
// Time left of a wait of `limit` ms that began at `start` (clock service ticks).
DWORD ComTimeLeft(DWORD start, DWORD limit);

// A path that takes over every byte operation while it exists (the serial
// driver's modem): its data channel is used whatever the port index.
struct ComRedirect {
    int (*channel)(); // descriptor of the data channel; -1: none (operations fail, in-queue 0)
    void (*close)();  // Com_Close while redirected: ends the path (the port table stays)
};
// Options of the serial driver's builds of the byte layer (null/false: the frame's).
struct ComOptions {
    const ComRedirect* redirect = nullptr;
    // RTS dropped as soon as the bytes are handed over, before the wait for the transmitter.
    bool rtsDropEarly = false;
    // Opening and closing a port take no turn of the family's serial mutex
    // (the port's one owner opens it; other ports go on meanwhile).
    bool openCloseUnlocked = false;
};
void SetComOptions(const ComOptions& options);

} // namespace drvx

// The family's COM port layer (port index 0..3 = COM1..COM4).
BOOL Com_Open(BYTE index, DWORD baud, BYTE dataBits, BYTE parity, BYTE stopBits);
void Com_Close(BYTE index);
// Bytes waiting; 65521 and more (or a failed port) are reported as 65535.
WORD Com_GetInQueue(BYTE index);
BOOL Com_Read(BYTE index, DWORD count, BYTE* buffer);
// Reads what is waiting, at most `max` bytes, without waiting: the count read
// (0 when nothing is waiting), -1 when the port failed. One call on the port
// where Com_GetInQueue and Com_Read take two or three.
LONG Com_ReadAvailable(BYTE index, DWORD max, BYTE* buffer);
BOOL Com_Write(BYTE index, DWORD count, const BYTE* bytes);
// The tick of the last Com_Read or Com_Write (for a modem's idle disconnect).
DWORD Com_GetLastActivityTime();
void Com_SetLastActivityTime();
bool Com_IsModemActive();
// Waits at most `ms` until bytes are waiting on the port (or its redirection), or
// until it fails; takes no mutex.
void Com_WaitInput(BYTE index, DWORD ms);
// Waits for `count` more characters of an answer already coming in: sleeps
// the line time of all but the last at the port's rate, to the microsecond
// (at most `ms`), or, when that is under 200 µs or the rate unknown, as
// Com_WaitInput. Spares a wake-up per character.
void Com_WaitCharacters(BYTE index, DWORD count, DWORD ms);
// Whether port `index` is open (redirection aside).
bool Com_IsOpen(BYTE index);
// The settings port `index` was last opened with, as built for the device;
// false when it is not open.
bool Com_RequestedSettings(BYTE index, termios* out);
