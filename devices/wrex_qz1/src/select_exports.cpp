// The library's exports that show a window: the device selection.
#include "devlib.h"
#include "selection/seldevice.h"
#include "selection/ui/seldevicedlg.h"
#include "ui_entry.h"

#include <cstring>
#include <string_view>

#define WREX_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::string_view Bounded(const char* text, int size) { return {text, strnlen(text, size_t(size))}; }

} // namespace

// Node and device parameter of a device. The sizes are those of the caller's
// buffers: a choice that does not fit keeps the dialog open with a message,
// so nothing is ever cut. 1 when the user confirmed, else 2 and both texts stay.
WREX_EXPORT int Device_SelectDevice(void* /*owner*/, int /*value*/, char* pszNode, int nNodeSize, char* pszDevicePara,
                                    int nDeviceParaSize) {
    if (!pszNode || !pszDevicePara || nNodeSize <= 0 || nDeviceParaSize <= 0) return 2;
    const int nodeIn = sel::NodeFromText(Bounded(pszNode, nNodeSize));
    const devcommon::DevicePara para = devcommon::SplitDevicePara(Bounded(pszDevicePara, nDeviceParaSize));
    const std::optional<int> result = wrex::RunLibraryDialog("Device_SelectDevice", [&] {
        wrex::CSelectDevice dlg;
        dlg.m_nNodeIn = nodeIn;
        dlg.m_strMapFile = QString::fromStdString(para.MapFile);
        dlg.m_strProjectPath = QString::fromStdString(para.ProjectFolder);
        dlg.m_strIpAddress = QString::fromStdString(para.Rest);
        dlg.m_nNodeLimit = nNodeSize;
        dlg.m_nParaLimit = nDeviceParaSize;
        if (dlg.DoModal() != win::IDOK) return 2;
        const QByteArray node = QString::asprintf("N%03d", dlg.m_nNodeOut).toUtf8();
        const QByteArray text = (dlg.m_strMapFile + ";" + dlg.m_strProjectPath + ";" + dlg.m_strIpAddress).toUtf8();
        if (node.size() >= nNodeSize || text.size() >= nDeviceParaSize) return 2;
        std::memcpy(pszNode, node.constData(), size_t(node.size()) + 1);
        std::memcpy(pszDevicePara, text.constData(), size_t(text.size()) + 1);
        return 1;
    });
    return result.value_or(2);
}
