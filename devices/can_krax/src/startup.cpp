#include "startup.h"

#include <platform/lang.h>
#include <platform/msgbox.h>

namespace krax {

namespace {

tdx::LangModule& Lang() {
    static tdx::LangModule lang;
    return lang;
}

} // namespace

const devcommon::InstanceSettings& DevLib_InitInstance() {
    static const devcommon::InstanceSettings settings = [] {
        devcommon::InstanceSettings s = devcommon::ReadInstanceSettings(false);
        // The library's own texts; the localisation library finds its resource
        // files itself, so its folder is not set here.
        tdx::LangModule& lang = Lang();
        const char* code = lang.GetLanguageCode(s.Language);
        if (!lang.Init("Can_krax", code ? code : "", nullptr))
            tdx::MessageBoxAsync(
                "Can't find the resource-DLL CAN_KRAX.ENG for the selected language! The default "
                "language will be used.",
                "Can_KRAX", tdx::MB_ICONEXCLAMATION | tdx::MB_TOPMOST);
        return s;
    }();
    return settings;
}

std::string LocalText(int id, const char* germanDefault) {
    const char* text = Lang().LocalString(id, germanDefault);
    return text ? text : (germanDefault ? germanDefault : "");
}

} // namespace krax
