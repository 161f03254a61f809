/*
 * Prepares the library once, on first use, and makes its context current for the selection
 * dialogs.
 */
#include "ui_entry.h"

#include "catalog.h"
#include "classlib/ui/dib.h"
#include "devlib.h"
#include "selection/context.h"

#include <string>

namespace wrex {

namespace {

const sel::LibraryContext& Library() {
    static const sel::LibraryContext* library = [] {
        // Runs before the context is filled, so the texts are ready when a dialog asks for them.
        DevLib_InitInstance();
        static sel::LibraryContext c;
        c.versionCaption = "wrex_QZ1.DLL V2.81.0";
        c.catalog = Catalog();
        c.catalogRows = CatalogRowCount();
        c.catalogTexts = DevLib_GetCatalogTexts;
        c.localText = LocalText;
        // The bitmap boxes in the library's language.
        CDib::SetTextLookup(LocalText);
        return &c;
    }();
    return *library;
}

} // namespace

void EnterModuleState() { sel::SetCurrentLibrary(&Library()); }

std::optional<int> RunLibraryDialog(const char* who, const std::function<int()>& dialog) {
    // Library is passed uncalled, so start-up is left to the shared entry.
    return sel::RunLibraryDialog(who, Library, dialog);
}

} // namespace wrex
