/*
 * Converts between text and numbers by the rules of the C locale, so the decimal point is a dot
 * whatever locale the program runs under. The Scan functions read the number at the start of the
 * text, ignore what follows it, and leave the output untouched when they return false. FormatFloat
 * switches the calling thread's locale for one snprintf call and then restores it.
 */
#include "classlib/ui/cnum.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <locale.h>

namespace ctnum {

namespace {
locale_t CLocale() {
    static locale_t loc = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return loc;
}
} // namespace

bool ScanFloat(const QString& text, float* value) {
    const QByteArray bytes = text.toLatin1();
    char* end = nullptr;
    float v = strtof_l(bytes.constData(), &end, CLocale());
    if (end == bytes.constData()) return false;
    *value = v;
    return true;
}

bool ScanDouble(const QString& text, double* value) {
    const QByteArray bytes = text.toLatin1();
    char* end = nullptr;
    double v = strtod_l(bytes.constData(), &end, CLocale());
    if (end == bytes.constData()) return false;
    *value = v;
    return true;
}

QString FormatFloat(double value) {
    locale_t old = uselocale(CLocale());
    char buf[512];
    std::snprintf(buf, sizeof buf, "%f", value);
    uselocale(old);
    return QString::fromLatin1(buf);
}

QString FormatFloat(double value, int decimals) {
    locale_t old = uselocale(CLocale());
    char buf[512];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
    uselocale(old);
    return QString::fromLatin1(buf);
}

bool ScanUnsigned(const QString& text, unsigned long long* value) {
    int i = 0;
    while (i < text.size() && text[i].isSpace()) ++i;
    if (i >= text.size() || !(text[i] >= QChar('0') && text[i] <= QChar('9'))) return false;
    unsigned long long v = 0;
    for (; i < text.size() && text[i] >= QChar('0') && text[i] <= QChar('9'); ++i) {
        v = v * 10 + unsigned(text[i].unicode() - '0');
        // Capping after each digit keeps v within 32 bits, so v * 10 + 9 can't overflow:
        // "4294967296" gives 4294967295.
        if (v > 0xFFFFFFFFull) v = 0xFFFFFFFFull;
    }
    *value = v;
    return true;
}

} // namespace ctnum
