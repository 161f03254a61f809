#pragma once
// The range message of the decimal edits.
#include <QString>

#include <string>

namespace editmsg {

inline constexpr const char* kRangeMessage = "'%s' ist kein gültiger Wert.\nEs sind nur Werte von %s bis %s erlaubt!\n";
inline constexpr const char* kRangeCaption = "Falscheingabe";

// The format with its three "%s" filled in; a localised format whose
// conversions are not those of the German default gives way to it.
QString RangeMessage(const std::string& format, const QString& value, const QString& low, const QString& high);

} // namespace editmsg
