/*
 * Presents the CPU-module catalogue and its texts in the form the shared selection pages expect.
 * SharedCatalog copies the module's rows into the shared row type, and CpuLibrary puts that table,
 * the text ids, the option values and the name and setting functions below into one context. Both
 * are built on first use and then kept for the life of the program, so pointers and references to
 * them stay valid.
 */
#include "krax_sheet/rows.h"

#include "can_krax/src/catalog.h"
#include "can_krax/src/startup.h"

#include "devcommon/catalog_entry.h"
#include "selection/context.h"
#include "selection/datapoints.h"

#include "devcommon/devlib.h"
#include "platform/profile.h"

#include <algorithm>
#include <vector>

namespace krax::sheet {

const ::S_CATALOGENTRY* SharedCatalog() {
    static const std::vector<::S_CATALOGENTRY> rows = [] {
        std::vector<::S_CATALOGENTRY> out;
        const krax::S_CATALOGENTRY* c = krax::Catalog();
        for (int r = 0;; ++r) {
            const krax::S_CATALOGENTRY& k = c[r];
            // The values are matched to the fields of the shared row by position alone, so a
            // change to that struct's field order must be followed here. DWORD(k.Count) is an
            // explicit cast because braces do not allow a narrowing conversion.
            out.push_back({k.Name,
                           k.FirstIndex,
                           k.LastIndex,
                           k.Unit,
                           k.Address,
                           k.OnlineDataType,
                           k.TargetDataType,
                           DWORD(k.Count),
                           k.ConvertFunctionRead,
                           k.ConvertFunctionWrite,
                           krax::RowMode(k),
                           krax::RowAccess(k),
                           k.Default,
                           k.SigMin,
                           k.SigMax,
                           k.VarMin,
                           k.VarMax,
                           k.ParameterType,
                           k.CType,
                           k.Description,
                           0});
            // Tested after the push, so the terminating row is copied too. Loops such as the one
            // in ScrivoraRows have no count and rely on it to stop.
            if (!k.Name || !k.Name[0]) break;
        }
        return out;
    }();
    return rows.data();
}

std::vector<int> ScrivoraRows(const ::S_CATALOGENTRY* catalog) {
    std::vector<int> rows;
    if (!catalog) return rows;
    // The results are row numbers in the whole catalogue, not positions among the matches. A null
    // catalogue gives an empty list.
    for (int r = 0; catalog[r].Name && catalog[r].Name[0]; ++r)
        if (sel::ShownName(catalog[r].Name).starts_with("Scrivora")) rows.push_back(r);
    return rows;
}

// Out-of-range input is moved to the nearest limit, not rejected: -5 becomes 0 and 300 becomes
// 255.
int ScrivoraNumber(long typed) { return int(std::clamp<long>(typed, 0, 255)); }

std::optional<std::string> EepromText(std::string_view catalogName, long n) {
    return sel::EepromText(catalogName, n, 2);
}

namespace {

// Handed to the shared name functions as their text source, so a name they would have to look up
// comes back empty and Named can supply this library's text instead.
std::string NoText(int, const char*) { return {}; }

std::string Named(std::string name, TextFn text, int id, const char* german) {
    if (!name.empty()) return name;
    // Without a text function the German default is used, so a caller may pass null.
    return text ? text(id, german) : std::string(german);
}

} // namespace

std::string DataTypeName(unsigned long code, TextFn text) {
    return Named(sel::DataTypeName(DWORD(code), NoText), text, 10042, "Unbekannter Datentyp");
}

std::string AddressModeName(unsigned long code, TextFn text) {
    // Code 7 is turned into an empty name before the shared function is asked, so it ends up as
    // the unknown mode whatever name the shared list has for it.
    return Named(code == 7 ? std::string() : sel::AddressModeName(DWORD(code), NoText), text, 10004,
                 "Unbekannter Adressierungsmodus");
}

std::string AccessModeName(unsigned long code, TextFn text) {
    return Named(sel::AccessModeName(DWORD(code), NoText), text, 10008, "Unbekannter Zugriffsmodus");
}

namespace {

const char* const kUserTypeSection = "Einstellungen Usertypen";
const char* const kGlobalTypeSection = "Einstellungen globale Usertypen";

} // namespace

std::string LoadUserTypeSetting(const std::string& settingsFile) {
    return devcommon::ProfileString(settingsFile, kUserTypeSection, "Datentyp", "Byte");
}

bool SaveUserTypeSetting(const std::string& settingsFile, const std::string& type) {
    // An empty file name returns false before any write is tried.
    return !settingsFile.empty() && tdx::ProfileFile(settingsFile).Write(kUserTypeSection, "Datentyp", type);
}

std::string LoadGlobalTypeSetting(const std::string& settingsFile) {
    return devcommon::ProfileString(settingsFile, kGlobalTypeSection, "Datentyp", "Byte");
}

// Uses the same key as SaveUserTypeSetting but another section, so the two pages remember their
// types independently.
bool SaveGlobalTypeSetting(const std::string& settingsFile, const std::string& type) {
    return !settingsFile.empty() && tdx::ProfileFile(settingsFile).Write(kGlobalTypeSection, "Datentyp", type);
}

const sel::LibraryContext& CpuLibrary() {
    // Nothing called in this initialiser may call CpuLibrary itself, because the static is still
    // being built at that point.
    static const sel::LibraryContext library = [] {
        sel::LibraryContext c;
        c.moduleName = "CAN_KRAX";
        c.messageCaption = "Can_KRAX";
        c.versionCaption = "CAN_KRAX.DLL V2.72.0";
        c.catalog = SharedCatalog();
        // SharedCatalog copies rows one to one and in order, so a row number means the same row in
        // the module's own table and in the shared form.
        c.catalogRows = krax::CatalogRowCount();
        c.localText = krax::LocalText;
        // The ownTexts pairs that follow must be applied once per id, since numbers occur on both
        // sides: 10003 becomes 10012, and a second pass would turn that into 10000.
        c.catalogTexts = krax::CatalogTexts;
        // The terminal's ids of the shared pages' texts, in this library.
        c.ownTexts = {
            {10003, 10012}, // information dialog caption
            {10007, 10003}, // "C-Var. aus %s.MAP"
            {10011, 10007},
            {10015, 10011},
            {10002, 10015},
            {10006, 10019},
            {10010, 10022},
            {10014, 10025},
            {10017, 10028},
            {10019, 10030},
            {10021, 10031},
            {10023, 10041},
            {10025, 10002}, // type words
            {10005, 10006}, // "Global aus"
            {10033, 10021}, // "Datenpunktname bereits vorhanden!"
            {10001, 10024, "Adresse bereits verwendet!"},
            {10012, 10000}, // map chooser title
            {10008, 10039}, // "Dateien für die C167 CPU (*.MAP)"
            {10000, 10020}, // "Alle Dateien (*.*)"
            {10028, 10033}, // "Ordner wählen"
        };
        c.deviceIpAddress = false;
        c.lastNode = 63;
        c.nodeFormat = "M%d";
        c.mapPattern = "*.MAP";
        c.folderFilterId = 10032;
        c.folderLabelId = 10035;
        c.extentTwiceWidth = true;
        c.ramSettingsNeedMap = true;
        c.ramMultiWritesCode = false;
        // Through these pointers the shared code reaches this module's settings section; the
        // global page's pair of functions is not part of the context.
        c.loadUserType = LoadUserTypeSetting;
        c.saveUserType = SaveUserTypeSetting;
        c.userTypesEndMark = false;
        // These replace the shared names, so that unknown codes get the text ids of this library.
        c.dataTypeName = DataTypeName;
        c.addressModeName = AddressModeName;
        c.accessModeName = AccessModeName;
        return c;
    }();
    return library;
}

} // namespace krax::sheet
