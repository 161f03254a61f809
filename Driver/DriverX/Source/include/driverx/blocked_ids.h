#pragma once
// Blocked identifier ranges of the CAN drivers: eight rows kept in section
// "Seite 2" of the driver's settings file, locked on the card at every CAN
// slot initialisation. No Qt: the server reads them without any window.
#include <string>

#include "driverx/types.h"

struct S_BLOCKEDIDRANGE {
    DWORD first;
    DWORD last;
};
constexpr int kBlockedIdRanges = 8;

namespace drvx {

// The driver's settings file: "<install>/DRIVER/<name>", the name found without
// regard to case (as given when there is no such file yet).
std::string DriverSettingsFile(const char* name);
// Section and keys of range n (1..8).
inline constexpr const char* kBlockedIdSection = "Seite 2";
std::string BlockedIdStartKey(int n);
std::string BlockedIdEndKey(int n);
// Reads the eight rows (missing keys: row 1 0x5A0..0x7F0, the rest 0); writes
// nothing. FALSE and nothing read for a null table.
BOOL ReadBlockedIdRanges(const std::string& file, S_BLOCKEDIDRANGE* table);

// Locks every identifier of every row that is not 0..0 through `lock`, each
// retried every 10 ms; one not locked within 500 ms shows the driver's box
// (text `textId`, without waiting) and ends the locking. Waits go through
// the clock service.
using LockIdentifierFn = BOOL (*)(BYTE channel, DWORD id);
void LockBlockedIdRanges(BYTE channel, const S_BLOCKEDIDRANGE* table, LockIdentifierFn lock, int textId,
                         const char* text);

} // namespace drvx
