/*
 * Resolves texts through the current library's own function, else through the German default.
 */
#include "selection/context.h"

namespace sel {

namespace {
const LibraryContext kDefault{};
const LibraryContext* g_current = nullptr;
} // namespace

std::string LibraryContext::Text(int id, const char* germanDefault) const {
    if (localText) return localText(id, germanDefault);
    return germanDefault ? germanDefault : "";
}

std::string LibraryContext::SharedText(int terminalId, const char* germanDefault) const {
    // A library's own replacement for a shared text comes first, and its German text, when set,
    // replaces the caller's default.
    for (const OwnText& t : ownTexts)
        if (t.terminalId == terminalId) return Text(t.id, t.german ? t.german : germanDefault);
    return Text(terminalId, germanDefault);
}

const LibraryContext& CurrentLibrary() { return g_current ? *g_current : kDefault; }

// The pointer is kept, not owned: the context must outlive its use here. Null brings back the
// empty default.
void SetCurrentLibrary(const LibraryContext* library) { g_current = library; }

std::string CurrentLibraryText(int id, const char* germanDefault) { return CurrentLibrary().Text(id, germanDefault); }

} // namespace sel
