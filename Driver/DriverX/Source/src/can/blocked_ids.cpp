/*
 * Reads ranges of CAN identifiers from a settings file into a table and locks every identifier in
 * them through a function the caller supplies. The table always has kBlockedIdRanges rows, and a
 * row of two zeros means an unused range.
 */
#include "driverx/blocked_ids.h"

#include <classlib/ini.h>
#include <platform/clock.h>
#include <platform/paths.h>

#include "driverx/drvlog.h"
#include "driverx/drvtext.h"

namespace drvx {

std::string DriverSettingsFile(const char* name) {
    const std::filesystem::path dir = tdx::DriverDir();
    if (auto found = tdx::FindNoCase(dir, name)) return found->string();
    return (dir / name).string();
}

std::string BlockedIdStartKey(int n) { return "IDC_SPERR" + std::to_string(n) + "_START"; }
std::string BlockedIdEndKey(int n) { return "IDC_SPERR" + std::to_string(n) + "_ENDE"; }

BOOL ReadBlockedIdRanges(const std::string& file, S_BLOCKEDIDRANGE* table) {
    if (!table) return 0;
    CTIni ini(file);
    for (int n = 1; n <= kBlockedIdRanges; ++n) {
        // Only the first range has a default, 0x5A0 to 0x7F0; the others default to unused.
        table[n - 1].first = ini.GetProfileHex(kBlockedIdSection, BlockedIdStartKey(n), n == 1 ? 0x5A0 : 0);
        table[n - 1].last = ini.GetProfileHex(kBlockedIdSection, BlockedIdEndKey(n), n == 1 ? 0x7F0 : 0);
    }
    return 1;
}

void LockBlockedIdRanges(BYTE channel, const S_BLOCKEDIDRANGE* table, LockIdentifierFn lock, int textId,
                         const char* text) {
    for (int row = 0; row < kBlockedIdRanges; ++row) {
        const S_BLOCKEDIDRANGE& r = table[row];
        if (r.first == 0 && r.last == 0) continue;
        // The 64-bit counter can step past a last of 0xFFFFFFFF, where a 32-bit one would wrap and
        // loop forever.
        for (uint64_t id = r.first; id <= r.last; ++id) {
            const uint32_t start = tdx::TickCount();
            while (!lock(channel, DWORD(id))) {
                // Each identifier gets its own 500 ms; the first to fail ends the whole run, and
                // those locked before stay locked.
                if (tdx::TickCount() - start >= 500) {
                    Drv_ShowMessageAsync(Drv_LocalString(textId, text));
                    return;
                }
                tdx::SleepMs(10);
            }
        }
    }
}

} // namespace drvx
