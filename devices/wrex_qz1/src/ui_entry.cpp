#include "ui_entry.h"

#include "catalog.h"
#include "devlib.h"
#include "platform/lang.h"
#include "selection/context.h"

#include <string>

namespace wrex {

namespace {

tdx::LangModule& Lang() {
    static tdx::LangModule lang;
    return lang;
}

std::string LocalText(int id, const char* germanDefault) {
    const char* text = Lang().LocalString(id, germanDefault);
    return text ? text : germanDefault;
}

const sel::LibraryContext& Library() {
    static const sel::LibraryContext* library = [] {
        const devcommon::InstanceSettings s = DevLib_InitInstance();
        const char* code = Lang().GetLanguageCode(s.Language);
        Lang().Init("Wrex_QZ1", code ? code : "", nullptr);
        static sel::LibraryContext c;
        c.versionCaption = "wrex_QZ1.DLL V2.81.0";
        c.catalog = Catalog();
        c.catalogRows = CatalogRowCount();
        c.catalogTexts = DevLib_GetCatalogTexts;
        c.localText = LocalText;
        return &c;
    }();
    return *library;
}

} // namespace

void EnterModuleState() { sel::SetCurrentLibrary(&Library()); }

std::optional<int> RunLibraryDialog(const char* who, const std::function<int()>& dialog) {
    return sel::RunLibraryDialog(who, Library, dialog);
}

} // namespace wrex
