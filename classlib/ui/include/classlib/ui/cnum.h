#pragma once
// Number texts as the C library reads and writes them in the "C" locale,
// whatever locale the application runs in.
#include <QString>

namespace ctnum {

// sscanf("%f"): leading blanks, optional sign, digits, point, exponent.
// False when no number could be read.
bool ScanFloat(const QString& text, float* value);
// The same in double precision (sscanf("%lf")).
bool ScanDouble(const QString& text, double* value);
// printf("%f") and printf("%.*f").
QString FormatFloat(double value);
QString FormatFloat(double value, int decimals);
// sscanf("%u"): an unsigned decimal number, stops at the first non-digit.
bool ScanUnsigned(const QString& text, unsigned long long* value);

} // namespace ctnum
