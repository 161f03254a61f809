/*
 * Loads the library's texts for the language in the settings and hands them out by id. One
 * language module, made on first use, serves start-up, lookup and exit. A failed start-up is
 * reported but does not stop the caller.
 */
#include "devlib.h"

#include <platform/lang.h>
#include <platform/msgbox.h>

namespace wrex {

namespace {

tdx::LangModule& Lang() {
    static tdx::LangModule lang;
    return lang;
}

} // namespace

InstanceSettings DevLib_InitInstance() {
    InstanceSettings s = ReadInstanceSettings(true);
    tdx::LangModule& lang = Lang();
    // The folder is set before Init, which looks for the module there.
    lang.SetFolder(FileInFolder(s.InstallPath, "Device").c_str());
    const char* code = lang.GetLanguageCode(s.Language);
    if (!lang.Init("wrex_qz1", code ? code : "", nullptr))
        tdx::MessageBox(
            "Can't find the resource-DLL WREX_QZ1.ENG for the selected language! The default language "
            "will be used.",
            "Wrex_QZ1", tdx::MB_ICONEXCLAMATION | tdx::MB_TOPMOST);
    return s;
}

void DevLib_ExitInstance() { Lang().Exit(); }

std::string LocalText(int id, const char* germanDefault) {
    const char* text = Lang().LocalString(id, germanDefault);
    return text ? text : (germanDefault ? germanDefault : "");
}

} // namespace wrex
