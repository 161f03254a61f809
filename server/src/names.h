#pragma once
// Name rules for libraries, slots and nodes.
#include <string>
#include <string_view>

namespace tlm {

// Text without trailing blanks.
std::string TrimRight(std::string_view text);

// Base name of a driver or device library as the records keep it: the part
// after the last backslash (when stripFolder), cut at its last point,
// upper-cased; for drivers also cut at the first blank after the first
// character. Empty when what is left is no plain file name (a '/' path,
// "." or ".."), so that no name ever reaches outside the library folder.
std::string LibraryBaseName(std::string_view name, bool driver, bool stripFolder);

} // namespace tlm
