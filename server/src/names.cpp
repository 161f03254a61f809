/*
 * Cuts padded text and library paths down to bare names, using only string work and a final file
 * name check.
 */
#include "names.h"

#include <cctype>

#include <platform/paths.h>

namespace tlm {

std::string TrimRight(std::string_view text) {
    size_t end = text.size();
    while (end > 0 && text[end - 1] == ' ') --end;
    return std::string(text.substr(0, end));
}

std::string LibraryBaseName(std::string_view name, bool driver, bool stripFolder) {
    if (stripFolder) {
        size_t slash = name.find_last_of('\\');
        if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
    }
    size_t dot = name.find_last_of('.');
    // A point in front is no extension and stays; with both flags, "x\abc v2.dll" becomes "abc
    // v2", then "ABC V2", then "ABC".
    if (dot != std::string_view::npos && dot != 0) name = name.substr(0, dot);
    std::string base(name);
    for (char& c : base) c = char(std::toupper(static_cast<unsigned char>(c)));
    if (driver && base.size() > 1) {
        size_t blank = base.find(' ', 1);
        if (blank != std::string::npos) base.resize(blank);
    }
    if (!tdx::IsPlainFileName(base)) return std::string();
    return base;
}

} // namespace tlm
