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

const LibraryContext& CurrentLibrary() { return g_current ? *g_current : kDefault; }

void SetCurrentLibrary(const LibraryContext* library) { g_current = library; }

} // namespace sel
