// Program files of the graphical programming product, the download
// information block, the 8.3 alias and the parameter report.
#include "driverx/files/mvl_file.h"

#include <platform/byteorder.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace drvx::files {

namespace {

// 2 or 4 bytes at `at`, little-endian unless reversed.
uint32_t Uint(std::span<const uint8_t> b, size_t at, size_t n, bool reversed) {
    // The caller must have checked that at + n lies within `b`; subspan does not test it.
    const uint8_t* p = b.subspan(at, n).data();
    if (n == 2) return reversed ? tdx::GetBe16(p) : tdx::GetLe16(p);
    return reversed ? tdx::GetBe32(p) : tdx::GetLe32(p);
}
uint32_t Le(std::span<const uint8_t> b, size_t at, size_t n) { return Uint(b, at, n, false); }

std::string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Printf(const char* format, ...) {
    // Results are cut at 511 characters, so no line may need more.
    char text[512];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

// Characters a short name may hold besides letters and digits.
bool ShortNameChar(char c) {
    // The cast matters: isalnum is undefined for negative values, which characters above 127 have
    // where char is signed.
    return std::isalnum(static_cast<unsigned char>(c)) || strchr("$%'-_@~`!(){}^#&", c) != nullptr;
}

} // namespace

// The records view the bytes of `file`, which must outlive them. After a false result the records
// read before the fault remain in the list.
bool ParseMvlFile(std::span<const uint8_t> file, std::vector<MvlRecord>& records) {
    records.clear();
    if (file.size() < 14) return false;
    const size_t count = Le(file, 12, 2);
    size_t pos = 14;
    for (size_t i = 0; i < count; ++i) {
        // Comparing the bytes left instead of adding to `pos` cannot wrap, since the checks keep
        // `pos` within the file.
        if (file.size() - pos < 6) return false;
        const size_t length = Le(file, pos + 4, 2);
        // The four skipped bytes must be there even behind the last record. A record with 10 data
        // bytes takes 6 + 10 + 4 = 20.
        if (file.size() - pos - 6 < length + 4) return false;
        records.push_back({Le(file, pos, 4), file.subspan(pos + 6, length)});
        pos += 6 + length + 4;
    }
    return true;
}

// Values that are not fully covered by `bytes` stay 0.
UserwareInfo UserwareInfoFromBytes(std::span<const uint8_t> bytes, bool reversed) {
    UserwareInfo info{};
    for (size_t i = 0; i < info.size() && 4 * i + 4 <= bytes.size(); ++i) info[i] = Uint(bytes, 4 * i, 4, reversed);
    return info;
}

// Shifting puts the low byte first on any host: 0x12345678 becomes 78 56 34 12.
std::array<uint8_t, kUserwareInfoSize> UserwareInfoBytes(const UserwareInfo& info) {
    std::array<uint8_t, kUserwareInfoSize> out{};
    for (size_t i = 0; i < info.size(); ++i)
        for (size_t k = 0; k < 4; ++k) out[4 * i + k] = uint8_t(info[i] >> (8 * k));
    return out;
}

// "My Program.mvl" loses its blank and becomes "MYPROG~1.MVL"; "main.mvl" only changes case and
// becomes "MAIN.MVL".
std::string ShortFileName(const std::string& name) {
    // Only the last dot splits the name. Earlier ones belong to the stem and are removed:
    // "a.b.mvl" becomes "AB~1.MVL".
    const size_t dot = name.find_last_of('.');
    const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
    const std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
    auto clean = [](const std::string& s) {
        std::string out;
        for (char c : s)
            if (ShortNameChar(c)) out += char(std::toupper(static_cast<unsigned char>(c)));
        return out;
    };
    std::string shortStem = clean(stem), shortExt = clean(ext);
    // Comparing lengths is enough, because upper case keeps the length and each removed character
    // shortens it.
    const bool changed = shortStem.size() != stem.size() || shortExt.size() != ext.size();
    // An extension that is too long marks the stem as well: "main.json" becomes "MAIN~1.JSO".
    if (shortStem.size() > 8 || shortExt.size() > 3 || changed) shortStem = shortStem.substr(0, 6) + "~1";
    if (shortExt.size() > 3) shortExt.resize(3);
    return shortExt.empty() ? shortStem : shortStem + "." + shortExt;
}

// Needs 12 bytes, otherwise the stamp stays all zero. Byte order matters only for the year and the
// count; the other parts are single bytes.
SaveStamp SaveStampFromBytes(std::span<const uint8_t> bytes, bool reversed) {
    SaveStamp s;
    if (bytes.size() < 12) return s;
    s.year = int(Uint(bytes, 0, 2, reversed));
    // The order of the two tests matters: 5 becomes 2005 and then fails the second, 95 becomes
    // 1995, and a full year such as 2005 stays.
    if (s.year < 80) s.year += 2000;
    if (s.year < 100) s.year += 1900;
    s.month = bytes[2];
    s.day = bytes[3];
    s.hour = bytes[4];
    s.minute = bytes[5];
    s.second = bytes[6];
    s.count = Uint(bytes, 8, 4, reversed);
    return s;
}

// Also clears the values and flags of an earlier load. Only `pb` has eight elements per index, so
// bit b of index i is at 8 * i + b.
void ParameterShadow::Resize(size_t pbCount, size_t pwCount, size_t plCount, size_t pfCount, size_t ptCount) {
    pb.assign(pbCount * 8, 0);
    pbSent.assign(pbCount * 8, false);
    pw.assign(pwCount, 0);
    pwSent.assign(pwCount, false);
    pl.assign(plCount, 0);
    plSent.assign(plCount, false);
    pf.assign(pfCount, 0);
    pfSent.assign(pfCount, false);
    pt.assign(ptCount, {});
    ptSent.assign(ptCount, false);
}

// The head names the load and the two save stamps; the table below has one line per index, with
// dashes where nothing was sent.
std::string ParameterReportText(const ParameterReport& r, const ParameterShadow& s) {
    const std::string dashes = std::string(58, '-') + "\n";
    std::string out = dashes;
    out += Printf("Parameter Datei         = '%s'\n", r.path.c_str());
    out += Printf("Download von Projekt    = '%-8.8s' am %02d.%02d.%04d %02d:%02d:%02d %ld Bytes\n",
                  r.shortName.c_str(), r.day, r.month, r.year, r.hour, r.minute, r.second, r.fileSize);
    out += Printf("Parameter Target Flash  = %08lX\n", static_cast<unsigned long>(r.flash));
    out += Printf("Parameter Target RAM    = %08lX\n", static_cast<unsigned long>(r.ram));
    out += Printf("Parameter Target Size   = %ld Bytes\n", long(r.size));
    for (const auto& [label, st] : {std::pair{"vor Download ", &r.before}, std::pair{"nach Download", &r.after}})
        out += Printf("Parameter %s = %02d.%02d.%04d %02d:%02d:%02d #=%ld\n", label, st->day, st->month, st->year,
                      st->hour, st->minute, st->second, long(st->count));
    out += dashes;
    out += "Nr.: PBx.0-7       PW         PL       PF PT\n";
    out += dashes;

    // Line n shows element n of every kind, from 1 to the highest element sent;
    // element 0, when one kind sent it, has a line 000 of its own before them.
    size_t top = 0;
    bool zero = false;
    auto scan = [&](const std::vector<bool>& sent, size_t per) {
        for (size_t k = 0; k < sent.size(); ++k)
            if (sent[k]) {
                top = std::max(top, k / per);
                zero = zero || k / per == 0;
            }
    };
    scan(s.pbSent, 8);
    scan(s.pwSent, 1);
    scan(s.plSent, 1);
    scan(s.pfSent, 1);
    scan(s.ptSent, 1);
    // The kinds may differ in size, so each index is checked against its own vector before the
    // flag is read.
    auto line = [&](size_t i) {
        std::string pb = "--------";
        for (size_t b = 0; b < 8 && 8 * i + b < s.pb.size(); ++b) {
            if (!s.pbSent[8 * i + b]) continue;
            // Bit 0 stands on the left, as in the column head.
            pb[b] = s.pb[8 * i + b] ? '1' : '0';
        }
        const std::string pw = i < s.pw.size() && s.pwSent[i] ? Printf("%6d", int(s.pw[i])) : "------";
        const std::string pl = i < s.pl.size() && s.plSent[i] ? Printf("%10ld", long(s.pl[i])) : "----------";
        const std::string pf = i < s.pf.size() && s.pfSent[i] ? Printf("%8.3f", double(s.pf[i])) : "--------";
        // The cut at 127 characters keeps the whole line within the buffer of Printf.
        const std::string pt = i < s.pt.size() && s.ptSent[i] ? s.pt[i].substr(0, 127) : "--------";
        out += Printf("%03d: %s %s %s %s %s\n", int(i), pb.c_str(), pw.c_str(), pl.c_str(), pf.c_str(), pt.c_str());
    };
    // With nothing sent, `zero` is false and `top` is 0, so the report ends after the head.
    if (zero) line(0);
    for (size_t i = 1; i <= top; ++i) line(i);
    return out;
}

} // namespace drvx::files
