// The library's exports that show a window: the data point selection sheet
// and the device selection dialog, run modally on the caller's thread.
#include "krax_sheet/rows.h"
#include "krax_sheet/ui/sheet.h"
#include "platform/debug.h"
#include "platform/encoding.h"
#include "selection/context.h"
#include "selection/datapoints.h"
#include "selection/seldevice.h"
#include "selection/ui/exportglue.h"
#include "selection/ui/seldevicedlg.h"
#include "startup.h"

#include <devcommon/datapointlist.h>
#include <devcommon/devlib.h>

#include <cstring>
#include <string>
#include <string_view>

#define KRAX_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Addresses of 50 or more characters are not handed on as a start address.
constexpr size_t kMaxPresetChars = 50;

const sel::LibraryContext& EnterLibrary() {
    krax::DevLib_InitInstance(krax::StartupBox::Waited);
    return krax::sheet::CpuLibrary();
}

std::string_view Bounded(const char* text, int size) { return {text, strnlen(text, size_t(size))}; }

// The device parameter split at its first ";": map file and project path.
devcommon::DevicePara SplitAtFirst(std::string_view para) {
    devcommon::DevicePara d = devcommon::SplitDevicePara(para);
    if (!d.Rest.empty() || para.find(';', para.find(';') + 1) != std::string_view::npos)
        d.ProjectFolder += ";" + d.Rest;
    d.Rest.clear();
    return d;
}

// As above; a part that names nothing on disk becomes empty.
devcommon::DevicePara SplitChecked(const char* para) {
    devcommon::DevicePara d = SplitAtFirst(para ? para : "");
    if (!d.MapFile.empty() && !devcommon::DevLib_FileExists(d.MapFile)) d.MapFile.clear();
    if (!d.ProjectFolder.empty() && !devcommon::DevLib_FileExists(d.ProjectFolder)) d.ProjectFolder.clear();
    return d;
}

void PrepareSheet(krax::sheet::CCanKMProperty& sheet, const char* devicePara, const char* callerText) {
    const devcommon::DevicePara para = SplitChecked(devicePara);
    sheet.mapFile = para.MapFile;
    sheet.projectFolder = para.ProjectFolder;
    sheet.callerText = callerText ? callerText : "";
}

} // namespace

// Argument 5 is not read; a chosen address past the library's own bound
// counts as nothing chosen.
KRAX_EXPORT int Device_WindowSelectDataPoint(int, int, const char* pszText, char* pszAdress, int, int* pNumber,
                                             const char* pszDevicePara) {
    if (!pszAdress) return 2;
    const int capacity = sel::AddressCapacity();
    // A preset is read within the buffer and only when it ends there: one of
    // 50 or more characters is not taken.
    const size_t length = strnlen(pszAdress, std::min<size_t>(size_t(capacity), kMaxPresetChars + 1));
    const std::string preset(pszAdress, length < size_t(capacity) ? length : 0);
    const int presetNumber = pNumber ? *pNumber : 0;
    const auto result = sel::RunLibraryDialog("Device_WindowSelectDataPoint", EnterLibrary, [&] {
        krax::sheet::CCanKMProperty sheet(0);
        PrepareSheet(sheet, pszDevicePara, pszText);
        if (tdx::CharCount(preset) < kMaxPresetChars) {
            sheet.presetAddress = preset;
            sheet.presetValue = presetNumber;
        }
        sheet.DoModal();
        CDataPointList& list = sheet.ResultList();
        if (list.GetCount() == 0) return 2;
        if (list.TextAt(0).size() >= size_t(capacity)) {
            tdx::DebugLine("CAN_KRAX: the chosen address (%zu characters) does not fit the caller's %d bytes",
                           list.TextAt(0).size(), capacity);
            return 2;
        }
        int value = -1;
        list.PopFront(pszAdress, size_t(capacity), &value);
        if (pNumber) *pNumber = value;
        return 1;
    });
    return result.value_or(2);
}

// The records and their text blocks are made with calloc; the caller frees
// each text block and then the array with free().
KRAX_EXPORT int Device_WindowMultiSelectDataPoint(int nCaller, const char* pszText, const char* pszDevicePara,
                                                  S_SELECTEDDATAPOINT** ppList, int* pCount) {
    if (!ppList || !pCount) return 0;
    const auto result = sel::RunLibraryDialog("Device_WindowMultiSelectDataPoint", EnterLibrary, [&] {
        krax::sheet::CCanKMProperty sheet(1);
        sheet.callerFlag = nCaller;
        PrepareSheet(sheet, pszDevicePara, pszText);
        sheet.DoModal();
        const int count = sel::BuildSelectedList(sheet.ResultList(), ppList);
        *pCount = count;
        return count == 0 ? 0 : 1;
    });
    return result.value_or(0);
}

// Node "M%d" and device parameter "%s;%s". Argument 4 is the node buffer's
// capacity (20 when 0 or less), argument 6 the device parameter's. A result
// that does not fit keeps the dialog open with a message, so nothing is cut.
// 1 when the user confirmed, else 2 and both texts stay.
KRAX_EXPORT int Device_SelectDevice(void* /*owner*/, int /*value*/, char* pszNode, int nNodeSize, char* pszDevicePara,
                                    int nDeviceParaSize) {
    if (!pszNode || !pszDevicePara || nDeviceParaSize <= 0) return 2;
    const int nodeCapacity = nNodeSize > 0 ? nNodeSize : 20;
    const int nodeIn = sel::NodeFromText(Bounded(pszNode, nodeCapacity));
    const devcommon::DevicePara para = SplitAtFirst(Bounded(pszDevicePara, nDeviceParaSize));
    const std::optional<int> result = sel::RunLibraryDialog("Device_SelectDevice", EnterLibrary, [&] {
        wrex::CSelectDevice dlg;
        dlg.m_nNodeIn = nodeIn;
        dlg.m_strMapFile = QString::fromStdString(para.MapFile);
        dlg.m_strProjectPath = QString::fromStdString(para.ProjectFolder);
        dlg.m_nNodeLimit = nodeCapacity;
        dlg.m_nParaLimit = nDeviceParaSize;
        if (dlg.DoModal() != win::IDOK) return 2;
        const QByteArray node = dlg.NodeText().toUtf8();
        const QByteArray text = dlg.DeviceParaText().toUtf8();
        if (node.size() >= nodeCapacity || text.size() >= nDeviceParaSize) return 2;
        std::memcpy(pszNode, node.constData(), size_t(node.size()) + 1);
        std::memcpy(pszDevicePara, text.constData(), size_t(text.size()) + 1);
        return 1;
    });
    return result.value_or(2);
}
