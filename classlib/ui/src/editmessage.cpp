/*
 * Builds the range message from a localised printf-style format without handing that format to
 * printf. Conversions reduces the format to its conversion letters, and RangeMessage fills the
 * text in by hand, taking the parts in order.
 */
#include "editmessage.h"

#include <cstring>

namespace editmsg {

namespace {

const char* const kFlags = "-+ #0123456789.lhLI";

// The conversions of a printf format, e.g. "sss" ("%%" is none).
std::string Conversions(const std::string& format) {
    std::string out;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') continue;
        ++i;
        while (i < format.size() && std::strchr(kFlags, format[i])) ++i;
        // "%5.1f of %s%%" gives "fs".
        if (i < format.size() && format[i] != '%') out += format[i];
    }
    return out;
}

} // namespace

QString RangeMessage(const std::string& local, const QString& value, const QString& low, const QString& high) {
    const QString format = QString::fromStdString(Conversions(local) == "sss" ? local : kRangeMessage);
    const QString parts[3] = {value, low, high};
    QString out;
    int k = 0;
    for (qsizetype i = 0; i < format.size(); ++i) {
        if (format[i] == QLatin1Char('%') && i + 1 < format.size()) {
            qsizetype j = i + 1;
            while (j < format.size() && QLatin1String(kFlags).contains(format[j])) ++j;
            if (j < format.size() && format[j] == QLatin1Char('%')) {
                out += QLatin1Char('%');
                i = j;
                continue;
            }
            // Flags and width are skipped, so "%-10s" is replaced by the bare text without
            // padding.
            if (j < format.size() && format[j] == QLatin1Char('s')) {
                if (k < 3) out += parts[k++];
                i = j;
                continue;
            }
        }
        // Also reached by a '%' that starts none of the handled forms; it is copied as it stands.
        out += format[i];
    }
    return out;
}

} // namespace editmsg
