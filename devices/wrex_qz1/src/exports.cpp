// The exports of the terminal device library, bound by name by the server
// and the layer classes.
#include "catalog.h"
#include "conv.h"
#include "devlib.h"
#include "resolve.h"

#include <platform/paths.h>

#include <cstring>
#include <string>

#define WREX_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Driver list of the terminal: eight slots of nine bytes.
const char kDrivers[8][9] = {"ETHERNET", "RS232   ", "NONE    ", "", "", "", "", ""};

bool IsSep(char c) { return c == '\\' || c == '/'; }

void CopyOut(void* out, const BYTE v[4]) {
    if (out) std::memcpy(out, v, 4);
}

} // namespace

WREX_EXPORT BOOL Device_CheckDriver(char* pszDriver) {
    if (!pszDriver || !pszDriver[0]) return TRUE;
    size_t len = std::strlen(pszDriver);
    size_t base = 0;
    for (size_t i = 1; i < len; ++i)
        if (IsSep(pszDriver[i])) base = i + 1;
    size_t baseEnd = len;
    for (size_t i = len; i-- > 1;)
        if (pszDriver[i] == '.') {
            pszDriver[i] = '\0';
            if (i >= base) baseEnd = i;
            break;
        }
    std::string_view name(pszDriver + base, baseEnd > base ? baseEnd - base : 0);
    for (const char* slot : kDrivers) {
        std::string_view s(slot);
        if (name.size() <= s.size() && tdx::EqualNoCase(s.substr(0, name.size()), name)) return TRUE;
    }
    return FALSE;
}

WREX_EXPORT BOOL Device_DataPointInfo(char* pszDriver, const char* /*pszDeviceLib*/, const char* /*pszNode*/,
                                      const char* pszDevicePara, char* pszAdress, BYTE* pAdressMode, DWORD* pAdress,
                                      DWORD* pDataType, DWORD* pTargetDataType, WORD* pAccess,
                                      PFN_CONVERTREAD* pConvertRead, PFN_CONVERTWRITE* pConvertWrite, void* pSigMin,
                                      void* pSigMax, void* pVarMin, void* pVarMax, char* pszUnit, int nUnitSize,
                                      void* pDefault, DWORD* pCount, BOOL bCheckSymbol) {
    if (!pszAdress || !pAdressMode || !pAdress || !pDataType || !pTargetDataType || !pAccess || !pConvertRead ||
        !pConvertWrite || !pCount)
        return FALSE;
    if (pszDriver && !Device_CheckDriver(pszDriver)) return FALSE;
    wrex::DataPointInfo info;
    info.DataType = *pDataType;
    info.TargetDataType = *pTargetDataType;
    info.Read = *pConvertRead;
    info.Write = *pConvertWrite;
    info.Count = *pCount;
    std::string address(pszAdress, strnlen(pszAdress, wrex::kMaxAddressLength));
    std::string before = address;
    bool ok = wrex::ResolveAddress(address, pszDevicePara ? pszDevicePara : "", bCheckSymbol != 0, info);
    // A rewritten "Adr=" address goes back into the caller's field (256 bytes).
    if (address != before) wrex::CopyToBuffer(pszAdress, wrex::kMaxAddressLength + 1, address);
    if (!ok) return FALSE;
    *pAdressMode = info.AdressMode;
    *pAdress = info.Adress;
    *pDataType = info.DataType;
    *pTargetDataType = info.TargetDataType;
    *pAccess = info.Access;
    *pConvertRead = info.Read;
    *pConvertWrite = info.Write;
    CopyOut(pSigMin, info.SigMin);
    CopyOut(pSigMax, info.SigMax);
    CopyOut(pVarMin, info.VarMin);
    CopyOut(pVarMax, info.VarMax);
    CopyOut(pDefault, info.Default);
    if (pszUnit && nUnitSize > 0) wrex::CopyToBuffer(pszUnit, size_t(nUnitSize), info.Unit);
    *pCount = info.Count;
    return TRUE;
}

WREX_EXPORT int Device_ReInitDevice(DWORD, DWORD, DWORD, DWORD) { return 0; }

WREX_EXPORT BOOL Device_GetConvertFunctionIDs(const char* pszDriver, const char* pszDevicePara, char* pszAdress,
                                              BYTE* pReadId, BYTE* pWriteId) {
    if (!pszAdress || !pReadId || !pWriteId) return FALSE;
    char driver[256];
    wrex::CopyToBuffer(driver, sizeof driver, pszDriver ? pszDriver : "");
    BYTE mode = 0;
    DWORD adr = 0, type = 0, target = 0, count = 0;
    WORD access = 0;
    PFN_CONVERTREAD rd = nullptr;
    PFN_CONVERTWRITE wr = nullptr;
    BYTE lim[4][4];
    BYTE def[4];
    char unit[256];
    if (!Device_DataPointInfo(driver, "wrex_QZ1", "", pszDevicePara, pszAdress, &mode, &adr, &type, &target, &access,
                              &rd, &wr, lim[0], lim[1], lim[2], lim[3], unit, sizeof unit, def, &count, FALSE))
        return FALSE;
    BYTE r = 0, w = 0;
    if (!wrex::FindReadId(rd, r)) return FALSE;
    *pReadId = r;
    if (!wrex::FindWriteId(wr, w)) return FALSE;
    *pWriteId = w;
    return TRUE;
}

WREX_EXPORT BOOL Device_GetConvertFunctions(BYTE nReadId, BYTE nWriteId, PFN_CONVERTREAD* pRead,
                                            PFN_CONVERTWRITE* pWrite) {
    if (!pRead || !pWrite) return FALSE;
    const wrex::S_CONVERTENTRY* r = wrex::FindConverter(nReadId);
    if (!r) return FALSE;
    *pRead = r->Read;
    const wrex::S_CONVERTENTRY* w = wrex::FindConverter(nWriteId);
    if (!w) return FALSE;
    *pWrite = w->Write;
    return TRUE;
}

WREX_EXPORT BOOL Device_DataPointInfoEx(const char* pszAdress, const char* pszDevicePara, S_DATAPOINTINFO* pInfo) {
    if (!pszAdress || !pInfo) return FALSE;
    // The caller's address is read only: resolve a copy.
    char address[wrex::kMaxAddressLength + 1];
    wrex::CopyToBuffer(address, sizeof address, pszAdress);
    char driver[1] = {'\0'};
    char unit[1] = {'\0'};
    bool haveUnit = pInfo->Unit && pInfo->UnitSize > 0;
    if (!Device_DataPointInfo(driver, "", "", pszDevicePara, address, &pInfo->AdressMode, &pInfo->Adress,
                              &pInfo->DataType, &pInfo->TargetDataType, &pInfo->Access, &pInfo->ConvertRead,
                              &pInfo->ConvertWrite, pInfo->SigMin, pInfo->SigMax, pInfo->VarMin, pInfo->VarMax,
                              haveUnit ? pInfo->Unit : unit,
                              haveUnit ? int(std::min<DWORD>(pInfo->UnitSize, 0x7FFFFFFF)) : 1, pInfo->Default,
                              &pInfo->Count, pInfo->CheckSymbol))
        return FALSE;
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
