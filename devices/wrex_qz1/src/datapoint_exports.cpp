// The data point selection exports: the library's sheet, run modally on the
// caller's thread through the library's UI entry.
#include "devlib.h"
#include "platform/encoding.h"
#include "platform/msgbox.h"
#include "selection/datapoints.h"
#include "selection/ui/datapointsheet.h"
#include "devcommon/selfdefined.h"
#include "ui_entry.h"

#include <cstdio>
#include <cstring>
#include <string>

#define WREX_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Addresses of 50 or more characters are not handed on as a start address.
constexpr size_t kMaxPresetChars = 50;

void PrepareSheet(sel::CwrexQZXProperty& sheet, const char* devicePara, const char* callerText) {
    const wrex::DevicePara para = wrex::SplitDeviceParaChecked(devicePara ? devicePara : "");
    sheet.m_strMapFile = para.MapFile;
    sheet.m_strProjectFolder = para.ProjectFolder;
    sheet.m_strCallerText = callerText ? callerText : "";
}

void CheckOverlaps(const char* devicePara) {
    const wrex::DevicePara para = wrex::SplitDeviceParaChecked(devicePara ? devicePara : "");
    DevLib_CheckSelfDefinedDataPoints(para.ProjectFolder);
}

} // namespace

// Argument 5 is not read: every caller is served alike. An address is copied
// out whole up to the library's own bound; a longer one is refused with a message.
WREX_EXPORT int Device_WindowSelectDataPoint(int, int, const char* pszText, char* pszAdress, int, int* pNumber,
                                             const char* pszDevicePara) {
    if (!pszAdress) return 2;
    const int capacity = sel::AddressCapacity();
    // A preset is read only as far as it can be taken: one of 50 or more characters is not.
    const size_t length = strnlen(pszAdress, 4 * kMaxPresetChars);
    const std::string preset(pszAdress, length);
    const int presetNumber = pNumber ? *pNumber : 0;
    const auto result = wrex::RunLibraryDialog("Device_WindowSelectDataPoint", [&] {
        CDataPointList list;
        sel::CwrexQZXProperty sheet(&list, 0);
        PrepareSheet(sheet, pszDevicePara, pszText);
        if (tdx::CharCount(preset) < kMaxPresetChars) {
            sheet.m_strPresetAddress = preset;
            sheet.m_nPresetValue = presetNumber;
        }
        sheet.DoModal();
        if (list.GetCount() == 0) return 2;
        const std::string chosen(list.TextAt(0));
        if (chosen.size() >= size_t(capacity)) {
            char text[256];
            std::snprintf(text, sizeof text,
                          "Die gewählte Adresse ist zu lang für das aufrufende Programm (%zu Zeichen, Platz für %d).",
                          chosen.size(), capacity - 1);
            tdx::MessageBox(text, sel::CurrentLibrary().messageCaption, tdx::MB_OK | tdx::MB_ICONEXCLAMATION);
            return 2;
        }
        int value = -1;
        list.PopFront(pszAdress, size_t(capacity), &value);
        if (pNumber) *pNumber = value;
        CheckOverlaps(pszDevicePara);
        return 1;
    });
    return result.value_or(2);
}

// The records and their text blocks are made with calloc; the caller frees
// each text block and then the array with free().
WREX_EXPORT int Device_WindowMultiSelectDataPoint(int nCaller, const char* pszText, const char* pszDevicePara,
                                                  S_SELECTEDDATAPOINT** ppList, int* pCount) {
    if (!ppList || !pCount) return 0;
    const auto result = wrex::RunLibraryDialog("Device_WindowMultiSelectDataPoint", [&] {
        CDataPointList list;
        sel::CwrexQZXProperty sheet(&list, 1);
        sheet.m_nCallerFlag = nCaller;
        PrepareSheet(sheet, pszDevicePara, pszText);
        sheet.DoModal();
        const int count = sel::BuildSelectedList(list, ppList);
        *pCount = count;
        if (count == 0) return 0;
        CheckOverlaps(pszDevicePara);
        return 1;
    });
    return result.value_or(0);
}
