#include "startup.h"

#include <platform/lang.h>
#include <platform/msgbox.h>

#include <atomic>

namespace krax {

namespace {

tdx::LangModule& Lang() {
    static tdx::LangModule lang;
    return lang;
}

std::atomic<bool> g_languageBoxDue{false};

} // namespace

const devcommon::InstanceSettings& DevLib_InitInstance(StartupBox box) {
    static const devcommon::InstanceSettings settings = [] {
        devcommon::InstanceSettings s = devcommon::ReadInstanceSettings(false);
        // The library's own texts lie in <install>/Device.
        tdx::LangModule& lang = Lang();
        lang.SetFolder(devcommon::FileInFolder(s.InstallPath, "Device").c_str());
        const char* code = lang.GetLanguageCode(s.Language);
        if (!lang.Init("Can_krax", code ? code : "", nullptr)) g_languageBoxDue = true;
        return s;
    }();
    if (g_languageBoxDue.exchange(false)) {
        static const char kText[] =
            "Can't find the resource-DLL CAN_KRAX.ENG for the selected language! The default "
            "language will be used.";
        const uint32_t type = tdx::MB_ICONEXCLAMATION | tdx::MB_TOPMOST;
        if (box == StartupBox::Waited) tdx::MessageBox(kText, "Can_KRAX", type);
        else tdx::MessageBoxAsync(kText, "Can_KRAX", type);
    }
    return settings;
}

std::string LocalText(int id, const char* germanDefault) {
    const char* text = Lang().LocalString(id, germanDefault);
    return text ? text : (germanDefault ? germanDefault : "");
}

} // namespace krax
