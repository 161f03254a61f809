/*
 * Reads the install path and language once into a function-local static, points the localisation
 * module at the Device folder and answers text lookups from it. A failed step in that initialiser
 * only raises a flag. The flag outlives the initialiser, and the call that clears it shows the
 * box.
 */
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

// exchange(false) hands the raised flag to a single caller, so threads arriving together do not
// show the same box twice.
std::atomic<bool> g_registryBoxDue{false};
std::atomic<bool> g_languageBoxDue{false};

void Show(const char* text, const char* caption, StartupBox box) {
    const uint32_t type = tdx::MB_ICONEXCLAMATION | tdx::MB_TOPMOST;
    if (box == StartupBox::Waited) tdx::MessageBox(text, caption, type);
    else tdx::MessageBoxAsync(text, caption, type);
}

} // namespace

const devcommon::InstanceSettings& DevLib_InitInstance(StartupBox box) {
    // Threads arriving during the initialiser block until it is done, and re-entering it from the
    // same thread is undefined.
    static const devcommon::InstanceSettings settings = [] {
        devcommon::InstanceSettings s;
        s.InstallPath = devcommon::InstallPath();
        BYTE language = 0;
        if (Registry_ReadByteValue("Software\\Tandrix\\Tellmar", "Language", &language)) s.Language = language;
        else g_registryBoxDue = true;
        // The library's own texts lie in <install>/Device.
        tdx::LangModule& lang = Lang();
        lang.SetFolder(devcommon::FileInFolder(s.InstallPath, "Device").c_str());
        const char* code = lang.GetLanguageCode(s.Language);
        if (!lang.Init("Can_krax", code ? code : "", nullptr)) g_languageBoxDue = true;
        return s;
    }();
    if (g_registryBoxDue.exchange(false))
        Show("Registry Entry 'HKEY_LOCAL_MACHINE\\Software\\tandrix\\Tellmar' is not valid!", "Can_KM", box);
    if (g_languageBoxDue.exchange(false))
        Show("Can't find the resource-DLL CAN_KRAX.ENG for the selected language! The default language will be used.",
             "Can_KRAX", box);
    return settings;
}

// Two nulls end as an empty string, since std::string cannot be built from null.
std::string LocalText(int id, const char* germanDefault) {
    const char* text = Lang().LocalString(id, germanDefault);
    return text ? text : (germanDefault ? germanDefault : "");
}

} // namespace krax
