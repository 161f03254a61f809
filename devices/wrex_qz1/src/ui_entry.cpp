#include "ui_entry.h"

#include "catalog.h"
#include "classlib/ui/plugin_modal.h"
#include "devlib.h"
#include "platform/lang.h"
#include "platform/msgbox_qt.h"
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

} // namespace

void EnterModuleState() {
    static const sel::LibraryContext* library = [] {
        const devcommon::InstanceSettings s = DevLib_InitInstance();
        const char* code = Lang().GetLanguageCode(s.Language);
        Lang().Init("Wrex_QZ1", code ? code : "", nullptr);
        static sel::LibraryContext c;
        c.versionCaption = "wrex_QZ1.DLL V2.81.0";
        c.catalog = Catalog();
        c.catalogRows = CatalogRowCount();
        c.localText = LocalText;
        return &c;
    }();
    sel::SetCurrentLibrary(library);
}

std::optional<int> RunLibraryDialog(const char* who, const std::function<int()>& dialog) {
    win::PluginModalPolicy policy;
    policy.offThread = win::PluginModalPolicy::OffThread::Refuse;
    policy.ownApplication = win::PluginModalPolicy::OwnApplication::PlatformSet;
    policy.who = who;
    return win::RunPluginModal(policy, [&] {
        const sel::LibraryContext* before = &sel::CurrentLibrary();
        EnterModuleState();
        int result;
        {
            ScopedQtMessageBoxes boxes;
            result = dialog();
        }
        sel::SetCurrentLibrary(before);
        return result;
    });
}

ScopedQtMessageBoxes::ScopedQtMessageBoxes() {
    if (!tdx::CurrentMessageBoxHandler() && tdx::MessageBoxesShowing() == 0)
        qt_ = std::make_unique<tdx::QtMessageBoxHandler>();
}

// The handler's destructor puts the headless service back.
ScopedQtMessageBoxes::~ScopedQtMessageBoxes() = default;

} // namespace wrex
