// The exports of the terminal device library, bound by name by the server
// and the layer classes.
#include "catalog.h"
#include "conv.h"
#include "devlib.h"
#include "resolve.h"

#include <cstddef>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>

#define WREX_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Driver list of the terminal: eight slots of nine bytes.
const char kDrivers[8][9] = {"ETHERNET", "RS232   ", "NONE    ", "", "", "", "", ""};

} // namespace

WREX_EXPORT BOOL Device_CheckDriver(char* pszDriver) {
    return devcommon::CheckDriverName(pszDriver, kDrivers, std::size(kDrivers));
}

WREX_EXPORT BOOL Device_DataPointInfo(char* pszDriver, const char* /*pszDeviceLib*/, const char* /*pszNode*/,
                                      const char* pszDevicePara, char* pszAdress, BYTE* pAdressMode, DWORD* pAdress,
                                      DWORD* pDataType, DWORD* pTargetDataType, WORD* pAccess,
                                      PFN_CONVERTREAD* pConvertRead, PFN_CONVERTWRITE* pConvertWrite, void* pSigMin,
                                      void* pSigMax, void* pVarMin, void* pVarMax, char* pszUnit, int nUnitSize,
                                      void* pDefault, DWORD* pCount, BOOL bCheckSymbol) {
    if (pszDriver && !Device_CheckDriver(pszDriver)) return FALSE;
    const devcommon::DataPointArgs args{pszAdress,    pAdressMode,   pAdress,  pDataType, pTargetDataType, pAccess,
                                        pConvertRead, pConvertWrite, pSigMin,  pSigMax,   pVarMin,         pVarMax,
                                        pszUnit,      nUnitSize,     pDefault, pCount};
    // Longer than an address can be: refused, not cut to what would resolve.
    devcommon::ExportRules rules;
    rules.RefuseLongAddress = true;
    return devcommon::ResolveForCaller(args, pszDevicePara, bCheckSymbol != 0, wrex::ResolveAddress, rules);
}

WREX_EXPORT int Device_ReInitDevice(DWORD, DWORD, DWORD, DWORD) { return 0; }

WREX_EXPORT BOOL Device_GetConvertFunctionIDs(const char* pszDriver, const char* pszDevicePara, char* pszAdress,
                                              BYTE* pReadId, BYTE* pWriteId) {
    return devcommon::ConvertFunctionIds(Device_DataPointInfo, "wrex_QZ1", wrex::ConverterTable(), pszDriver,
                                         pszDevicePara, pszAdress, pReadId, pWriteId);
}

WREX_EXPORT BOOL Device_GetConvertFunctions(BYTE nReadId, BYTE nWriteId, PFN_CONVERTREAD* pRead,
                                            PFN_CONVERTWRITE* pWrite) {
    return devcommon::GetConvertFunctions(wrex::ConverterTable(), nReadId, nWriteId, pRead, pWrite);
}

WREX_EXPORT BOOL Device_DataPointInfoEx(const char* pszAdress, const char* pszDevicePara, S_DATAPOINTINFO* pInfo) {
    // The record must hold every field written back (Name is never written here).
    if (!pszAdress || !pInfo || pInfo->Size < offsetof(S_DATAPOINTINFO, Name)) return FALSE;
    // Longer than an address can be: refused, not cut to what would resolve.
    const std::string_view given(pszAdress, strnlen(pszAdress, wrex::kMaxAddressLength + 1));
    if (given.size() > wrex::kMaxAddressLength) return FALSE;
    // The caller's address is read only: resolve a copy.
    char address[wrex::kMaxAddressLength + 1];
    wrex::CopyToBuffer(address, sizeof address, given);
    if (!devcommon::ResolveIntoRecord(Device_DataPointInfo, address, pszDevicePara, pInfo)) return FALSE;
    std::string_view a(address);
    if (a.find("0|==") == 0) return TRUE;
    if (a.starts_with("0|") || a.starts_with("6|")) {
        int row = wrex::FindCatalogRowByPrefix(a);
        if (row >= 0) {
            pInfo->FirstIndex = wrex::Catalog()[row].FirstIndex;
            pInfo->LastIndex = wrex::Catalog()[row].LastIndex;
        }
    } else if (a.starts_with("8|") || a.starts_with("M|")) {
        long last = wrex::ReadDecimal(a.substr(a.rfind('|') + 1)) - 1;
        pInfo->FirstIndex = 0;
        pInfo->LastIndex = LONG(last < 0 ? 0 : last);
    }
    return TRUE;
}

WREX_EXPORT void Dummy(char* pszBuffer) {
    if (pszBuffer) std::memcpy(pszBuffer, "Aus der DLL", 12);
}
