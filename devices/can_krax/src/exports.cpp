// The exports of the CPU-module device library, bound by name by the server
// and the layer classes.
#include "catalog.h"
#include "conv.h"
#include "resolve.h"
#include "startup.h"

#include <devcommon/devlib.h>
#include <devcommon/resolve.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <mutex>
#include <string>

#define KRAX_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Driver list of the CPU modules: seven slots of nine bytes.
const char kDrivers[7][9] = {"RS232   ", "CAN_VQB1", "CAN_VQB2", "CAN_VQB3", "GRAPHDRV", "MODEM   ", "NONE    "};

// The record must reach this far into Name for an enumeration step.
constexpr size_t kEnumRecordSize = offsetof(S_DATAPOINTINFO, Name) + 44;

// The enumeration cursor: one per library, shared by every caller.
struct Cursor {
    std::mutex Mutex;
    int Row = -1;
    LONG Index = -1;
};
Cursor& TheCursor() {
    static Cursor c;
    return c;
}

// One step of the catalogue enumeration: the address of the next index, or
// false at the end (or before the first step).
bool EnumStep(bool first, std::string& address) {
    const krax::S_CATALOGENTRY* rows = krax::Catalog();
    Cursor& c = TheCursor();
    std::lock_guard lock(c.Mutex);
    if (first) {
        c.Row = 0;
        c.Index = rows[0].FirstIndex;
    } else {
        if (c.Row < 0) return false;
        if (c.Index >= rows[c.Row].LastIndex) {
            if (!rows[c.Row + 1].Name[0]) return false; // the cursor stays at the end
            ++c.Row;
            c.Index = rows[c.Row].FirstIndex;
        } else {
            ++c.Index;
        }
    }
    std::string_view name(rows[c.Row].Name);
    char index[16];
    std::snprintf(index, sizeof index, "%02d", int(c.Index));
    address = std::string(name.substr(0, name.rfind('|') + 1)) + index;
    return true;
}

} // namespace

KRAX_EXPORT BOOL Device_CheckDriver(char* pszDriver) {
    krax::DevLib_InitInstance();
    return devcommon::CheckDriverName(pszDriver, kDrivers, std::size(kDrivers));
}

KRAX_EXPORT BOOL Device_DataPointInfo(char* pszDriver, const char* /*pszDeviceLib*/, const char* /*pszNode*/,
                                      const char* pszDevicePara, char* pszAdress, BYTE* pAdressMode, DWORD* pAdress,
                                      DWORD* pDataType, DWORD* pTargetDataType, WORD* pAccess,
                                      PFN_CONVERTREAD* pConvertRead, PFN_CONVERTWRITE* pConvertWrite, void* pSigMin,
                                      void* pSigMax, void* pVarMin, void* pVarMax, char* pszUnit, int nUnitSize,
                                      void* pDefault, DWORD* pCount, BOOL bCheckSymbol) {
    if (pszDriver && !Device_CheckDriver(pszDriver)) return FALSE;
    const devcommon::DataPointArgs args{pszAdress,    pAdressMode,   pAdress,  pDataType, pTargetDataType, pAccess,
                                        pConvertRead, pConvertWrite, pSigMin,  pSigMax,   pVarMin,         pVarMax,
                                        pszUnit,      nUnitSize,     pDefault, pCount};
    devcommon::ExportRules rules;
    rules.LimitsInTypeWidth = true;
    rules.RefuseLongAddress = true;
    return devcommon::ResolveForCaller(args, pszDevicePara, bCheckSymbol != 0, krax::ResolveAddress, rules);
}

KRAX_EXPORT int Device_ReInitDevice(DWORD, DWORD, DWORD, DWORD) { return 0; }

KRAX_EXPORT BOOL Device_GetConvertFunctionIDs(const char* pszDriver, const char* pszDevicePara, char* pszAdress,
                                              BYTE* pReadId, BYTE* pWriteId) {
    return devcommon::ConvertFunctionIds(Device_DataPointInfo, "CAN_KRAX", krax::ConverterTable(), pszDriver,
                                         pszDevicePara, pszAdress, pReadId, pWriteId);
}

KRAX_EXPORT BOOL Device_GetConvertFunctions(BYTE nReadId, BYTE nWriteId, PFN_CONVERTREAD* pRead,
                                            PFN_CONVERTWRITE* pWrite) {
    krax::DevLib_InitInstance();
    return devcommon::GetConvertFunctions(krax::ConverterTable(), nReadId, nWriteId, pRead, pWrite);
}

KRAX_EXPORT BOOL Device_DataPointInfoEx(const char* pszAdress, const char* pszDevicePara, S_DATAPOINTINFO* pInfo) {
    if (!pszAdress || !pInfo || pInfo->Size < offsetof(S_DATAPOINTINFO, Name)) return FALSE;
    std::string_view given(pszAdress, strnlen(pszAdress, devcommon::kMaxAddressLength + 1));
    if (given.size() > devcommon::kMaxAddressLength) return FALSE;
    // The caller's address is read only: resolve a copy.
    char address[devcommon::kMaxAddressLength + 1];
    devcommon::CopyToBuffer(address, sizeof address, given);
    bool first = given.starts_with("ENUMFIRST");
    if ((first || given.starts_with("ENUMNEXT")) && pInfo->Size >= kEnumRecordSize) {
        std::string step;
        if (!EnumStep(first, step)) return FALSE;
        devcommon::CopyToBuffer(address, sizeof address, step);
        // Name takes the first 47 characters, within the record's size.
        devcommon::CopyToBuffer(pInfo->Name, std::min<size_t>(47 + 1, pInfo->Size - offsetof(S_DATAPOINTINFO, Name)),
                                step);
    }
    if (!devcommon::ResolveIntoRecord(Device_DataPointInfo, address, pszDevicePara, pInfo)) return FALSE;
    // The address as passed in decides the index range.
    if (given.starts_with("0|==")) return TRUE;
    if (given.starts_with("0|") || given.starts_with("6|")) {
        int row = devcommon::FindCatalogRowByPrefix(krax::Catalog(), given);
        if (row >= 0) {
            pInfo->FirstIndex = krax::Catalog()[row].FirstIndex;
            pInfo->LastIndex = krax::Catalog()[row].LastIndex;
        }
    } else if (given.starts_with("8|")) {
        long last = devcommon::ReadDecimal(given.substr(given.rfind('|') + 1)) - 1;
        pInfo->FirstIndex = 0;
        pInfo->LastIndex = LONG(last < 0 ? 0 : last);
    }
    return TRUE;
}

KRAX_EXPORT void Dummy(char* pszBuffer) {
    if (pszBuffer) std::memcpy(pszBuffer, "Aus der DLL", 12);
}
