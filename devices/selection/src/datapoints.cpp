/*
 * Builds and takes apart the address texts of data points, whose first character tells the kind,
 * and decides from such a text which page a selection sheet opens with. Page sets, catalogue rows,
 * RAM variables, direct memory and inputs/outputs each have their own group of functions, and
 * builders and readers depend on the same field positions. Widths in these texts are counted in
 * characters, not bytes. Displayed words go through a TextFn, with the German word as the default
 * when none is given, while addresses keep fixed words. At the end the chosen points are moved
 * into a C array for the caller.
 */
#include "selection/datapoints.h"

#include "devcommon/address.h"
#include "devcommon/catalog_entry.h"
#include "devcommon/datapointlist.h"
#include "devcommon/devlib.h"
#include "platform/encoding.h"
#include "platform/paths.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace sel {

namespace fs = std::filesystem;

namespace {

std::string Text(TextFn text, int id, const char* germanDefault) {
    return text ? text(id, germanDefault) : std::string(germanDefault);
}

// Byte offset of the n-th character (the text's size when it has fewer).
size_t CharOffset(std::string_view s, size_t n) {
    size_t pos = 0;
    for (size_t i = 0; i < n && pos < s.size(); ++i) tdx::NextCodePoint(s, pos);
    return pos;
}

// Cut or filled with blanks to exactly n characters.
std::string PadChars(std::string_view s, size_t n) {
    std::string out = tdx::CutChars(s, n);
    for (size_t c = tdx::CharCount(out); c < n; ++c) out += ' ';
    return out;
}

// Filled with blanks to at least n characters ("%-ns").
std::string PadRight(std::string_view s, size_t n) {
    std::string out(s);
    for (size_t c = tdx::CharCount(out); c < n; ++c) out += ' ';
    return out;
}

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

std::string Format02(int value) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d", value);
    return buf;
}

} // namespace

int ReadInt(std::string_view s) {
    // long can be wider than int, so the value is clamped to the int limits instead of being cut
    // to its low bits.
    const long v = devcommon::ReadDecimal(s);
    return int(std::clamp<long>(v, INT_MIN, INT_MAX));
}

// ---- The sheet

int PageCode(Page page) {
    // The single and multiple forms of a page share one code, so the code alone does not tell
    // which form was used.
    switch (page) {
    case Page::Page1:
    case Page::Page1Single: return 1;
    case Page::Page2:
    case Page::Page2Single: return 2;
    case Page::Page8:
    case Page::Page8Single: return 8;
    case Page::GlobalSingle: return 10;
    case Page::EinAusGrafik: return 11;
    case Page::EinAus:
    case Page::EinAusSingle: return 12;
    case Page::Memory: return 13;
    }
    return -1;
}

// Reads the part after the second bar. "1|Name|Wort|3" gives type word "Wort" and second number 3,
// "1|Name|Wort" only the type word, and "0|Name|05" index 5. With fewer than two bars the fields
// keep their defaults.
PresetFields SplitPreset(std::string_view address) {
    PresetFields f;
    const size_t first = address.find('|');
    if (first == std::string_view::npos) return f;
    const size_t second = address.find('|', first + 1);
    if (second == std::string_view::npos) return f;
    const std::string_view rest = address.substr(second + 1);
    const size_t third = rest.find('|');
    if (third != std::string_view::npos) {
        f.typeWord = devcommon::TrimRight(rest.substr(0, third));
        f.secondNumber = ReadInt(rest.substr(third + 1));
    } else if (address[0] == '1') {
        f.typeWord = devcommon::TrimRight(rest);
    } else {
        f.index = ReadInt(rest);
    }
    return f;
}

bool IsM66Map(std::string_view mapFile) {
    return mapFile.size() >= 4 && tdx::EqualNoCase(mapFile.substr(mapFile.size() - 4), ".M66");
}

// The order here is the order of the pages. With multiple selection the graphical page comes in
// addition to the plain input/output page; with single selection it takes its place, and only when
// kovddlg is present too.
std::vector<Page> PageSet(const PageSetOptions& o) {
    std::vector<Page> pages;
    if (o.multi) {
        if (o.graphicalPage) pages.push_back(Page::EinAusGrafik);
        pages.push_back(Page::EinAus);
        if (o.globalPage) pages.push_back(Page::GlobalSingle);
        pages.push_back(Page::Page1);
        if (o.m66) pages.push_back(Page::Page2);
        pages.push_back(Page::Page8);
    } else {
        pages.push_back(o.kovddlg && o.graphicalPage ? Page::EinAusGrafik : Page::EinAusSingle);
        if (o.globalPage) pages.push_back(Page::GlobalSingle);
        pages.push_back(Page::Page1Single);
        if (o.m66) pages.push_back(Page::Page2Single);
        pages.push_back(Page::Page8Single);
    }
    return pages;
}

std::string PresetName(std::string_view preset) {
    const size_t first = preset.find('|');
    if (first == std::string_view::npos) return {};
    const size_t second = preset.find('|', first + 1);
    return std::string(
        preset.substr(first + 1, second == std::string_view::npos ? std::string_view::npos : second - first - 1));
}

// Always answers with the single form of a page, even when the options ask for multiple selection.
// An empty preset leaves the defaults of StartPage with the name "?".
StartPage ChooseStartPage(std::string_view preset, const PageSetOptions& options) {
    StartPage s;
    s.presetName = "?";
    if (preset.empty()) return s;
    const size_t first = preset.find('|');
    const std::string name = PresetName(preset);
    switch (preset[0]) {
    case '0':
        // Leaving the switch here keeps the default page and the name "?", since such a text does
        // not name a catalogue row.
        if (preset.find("0|==") != std::string_view::npos) break;
        s.page = Page::Page1Single;
        s.presetName = name;
        break;
    case '1':
        if (preset.find("1|Adr=") != std::string_view::npos) break;
        s.page = Page::Page2Single;
        s.presetName = name;
        break;
    case '6':
        s.page = Page::Page8Single;
        s.presetName = name;
        break;
    case '7':
    case '8':
    case 'M':
        s.page = Page::GlobalSingle;
        // Drops the kind and its bar; a text of two characters or fewer gives an empty preset.
        s.globalPreset = std::string(preset.size() > 2 ? preset.substr(2) : std::string_view());
        break;
    case '9': {
        // Must be the same choice as in PageSet for single selection, or the start page would not
        // be among the sheet's pages.
        s.page = options.kovddlg && options.graphicalPage ? Page::EinAusGrafik : Page::EinAusSingle;
        if (!name.empty()) s.ioKind = name;
        if (first == std::string_view::npos) break;
        const size_t second = preset.find('|', first + 1);
        if (second == std::string_view::npos) break;
        const std::string_view numbers = preset.substr(second + 1);
        // In "9|Digital Input|02.05" the whole "02.05" is passed, so the module number relies on
        // the reading ending at the point; the channel 5 is read from behind it.
        s.ioModule = ReadInt(numbers);
        const size_t point = numbers.find('.');
        if (point != std::string_view::npos) s.ioChannel = ReadInt(numbers.substr(point + 1));
        break;
    }
    default: s.page = Page::Page1Single; break;
    }
    return s;
}

bool KovddlgPresent(const fs::path& install) {
    auto inFolder = [](const fs::path& dir) {
        if (dir.empty()) return false;
        for (const char* name : {"kovddlg.dll", "libkovddlg.so"}) {
            const auto found = tdx::FindNoCase(dir, name);
            // With the error code a folder that cannot be read counts as a miss instead of
            // throwing.
            std::error_code ec;
            if (found && fs::is_regular_file(*found, ec)) return true;
        }
        return false;
    };
    // The installation's own Bin folder is searched before the PATH. Only the presence of the file
    // is tested; nothing is loaded.
    if (const auto bin = tdx::FindNoCase(install, "Bin"); bin && inFolder(*bin)) return true;
    const char* path = std::getenv("PATH");
    if (!path) return false;
    std::string_view rest(path);
    while (true) {
        const size_t colon = rest.find(':');
        // Without a further colon the count is npos and takes the whole rest, so the last folder
        // is still searched before the loop ends.
        const std::string_view dir = rest.substr(0, colon);
        if (!dir.empty() && inFolder(fs::path(std::string(dir)))) return true;
        if (colon == std::string_view::npos) return false;
        rest.remove_prefix(colon + 1);
    }
}

std::string DeviceSettingsFile(const fs::path& install, std::string_view module) {
    return devcommon::FileInFolder(install.string(), "DEVICE/" + std::string(module) + ".set");
}

std::string DatpktSetPath(const fs::path& install, std::string_view projectFolder) {
    // A project folder has its own settings file; the one of the installation serves only when no
    // project folder is given.
    if (!projectFolder.empty()) return devcommon::FileInFolder(devcommon::LocalPath(projectFolder), "datpkt.set");
    return devcommon::FileInFolder(install.string(), "DEVICE/datpkt.set");
}

// ---- Catalogue pages

std::string ShownName(std::string_view catalogName) {
    // Takes the text between the first two bars, or up to the end when there is only one:
    // "0|Motor|XX" gives "Motor". Without a bar the result is empty.
    const size_t first = catalogName.find('|');
    if (first == std::string_view::npos) return {};
    const size_t second = catalogName.find('|', first + 1);
    return std::string(
        catalogName.substr(first + 1, second == std::string_view::npos ? std::string_view::npos : second - first - 1));
}

bool IsIndexedRow(std::string_view catalogName) { return catalogName.find("|XX") != std::string_view::npos; }

// Returns row numbers in the catalogue, in its order, so they stay usable as indexes into the same
// array.
std::vector<int> PageRows(const S_CATALOGENTRY* catalog, char kind, bool multi) {
    std::vector<int> rows;
    if (!catalog) return rows;
    // The catalogue has no count: a row with a null or empty name ends it and must be there.
    for (int r = 0; catalog[r].Name && catalog[r].Name[0]; ++r) {
        const S_CATALOGENTRY& e = catalog[r];
        if (e.Name[0] != kind) continue;
        if (kind == '0' && ShownName(e.Name).starts_with("Scrivora")) continue;
        // Hidden rows are left out only for multiple selection; a single selection still lists
        // them.
        if (multi && e.Hidden) continue;
        rows.push_back(r);
    }
    return rows;
}

std::string IndexedEntryText(std::string_view shownName, int index) {
    char buf[24];
    std::snprintf(buf, sizeof buf, " (%03d)", index);
    return std::string(shownName) + buf;
}

// Expects the shown name to fill exactly 19 characters. Of such a name followed by " (007)" the
// part " 007" is left for the number once the brackets are dropped.
int EntryIndex(std::string_view entryText) {
    std::string digits;
    for (char c : entryText.substr(CharOffset(entryText, 19)))
        if (c != '(' && c != ')') digits += c;
    return ReadInt(digits);
}

// A row without an index is its own address. For an indexed row the "XX" gives way to the number,
// at least two digits wide, and the name comes from the first 19 characters of the entry text.
std::string CatalogAddress(std::string_view catalogName, std::string_view entryText, int index) {
    if (!IsIndexedRow(catalogName) || catalogName.empty()) return std::string(catalogName);
    return std::string(1, catalogName[0]) + "|" + tdx::CutChars(entryText, 19) + "|" + Format02(index);
}

// For 3 to 5 an indexed row gives three steps, one per index, and any other row a single step with
// the count 3. With withinRows an indexed row whose first index is 4 gives only 4 and 5, and one
// wholly outside the range gives none.
std::vector<AddStep> PlanAdd(const S_CATALOGENTRY* catalog, const std::vector<int>& rows, int from, int to,
                             bool withinRows) {
    std::vector<AddStep> steps;
    if (!catalog || from > to) return steps;
    for (int row : rows) {
        const S_CATALOGENTRY& e = catalog[row];
        const std::string shown = ShownName(e.Name);
        if (IsIndexedRow(e.Name)) {
            const long lo = withinRows ? std::max<long>(from, e.FirstIndex) : from;
            const long hi = withinRows ? std::min<long>(to, e.LastIndex) : to;
            for (long i = lo; i <= hi; ++i) steps.push_back({row, IndexedEntryText(shown, int(i)), 1, true});
        } else {
            steps.push_back({row, shown, to - from + 1, false});
        }
    }
    return steps;
}

namespace {

std::string LowerAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = LowerAscii(c);
    return out;
}

} // namespace

// Insert and search must lower the letters in the same way, or the sorted order would not fit the
// search key.
void EntryPrefixSet::Insert(std::string_view entry) { lowered_.insert(LowerAscii(entry)); }

bool EntryPrefixSet::HasEntryWithPrefix(std::string_view text) const {
    // The entries that begin with a text follow it directly in the sorted set.
    const std::string key = LowerAscii(text);
    // If the first entry not below the key does not begin with it, no entry does. An empty text is
    // found as soon as the set holds an entry.
    const auto it = lowered_.lower_bound(key);
    return it != lowered_.end() && it->starts_with(key);
}

// "0|EEPROM2 FLOAT" with lead 2 and n = 5 gives base (2 + 1) * 128 = 384 and (5 + 384) * 2 = 778,
// so "ee_float_xx(0x0000030A)". Without a digit the base is 0.
std::optional<std::string> EepromText(std::string_view text, long n, size_t lead) {
    if (text.size() < lead || !text.substr(lead).starts_with("EEPROM") || text.size() < 10) return std::nullopt;
    // The positions 8 to 10 count from the start of the text, whatever lead is. After a digit one
    // separating character is skipped; without a digit the character at 8 is itself the separator.
    const char ninth = text[8];
    const bool digit = ninth >= '0' && ninth <= '9';
    const std::string_view type = text.substr(digit ? 10 : 9);
    const unsigned long base = digit ? (unsigned long)(ninth - '0' + 1) * 128 : 0;
    const unsigned long twice = (unsigned long)(n + long(base)) * 2;
    const char* format = nullptr;
    unsigned long value = twice;
    if (type.starts_with("FLOAT")) format = "ee_float_xx(0x%08lX)";
    else if (type.starts_with("LONG")) format = "ee_long_xx(0x%08lX)";
    else if (type.starts_with("SHORT0")) format = "ee_short_xx(0x%08lX)";
    else if (type.starts_with("SHORT1")) {
        format = "ee_short_xx(0x%08lX)";
        // SHORT0 and SHORT1 share one n and take the even and the odd number of the pair.
        value = twice + 1;
    }
    if (!format) return std::nullopt;
    char buf[40];
    // unsigned long may have 64 bits, and a negative sum would then print more than eight digits;
    // the mask keeps the low 32 bits.
    std::snprintf(buf, sizeof buf, format, value & 0xFFFFFFFFul);
    return std::string(buf);
}

// ---- Information dialog

std::string DataTypeName(DWORD code, TextFn text) {
    // Codes above the largest LONG would turn negative in the cast, so they go straight to the
    // text for an unknown type.
    if (code <= 0x7FFFFFFF)
        if (const char* name = DataTypeConstantName(LONG(code))) return name;
    return Text(text, 10029, "Unbekannter Datentyp");
}

std::string AddressModeName(DWORD code, TextFn text) {
    switch (code) {
    case 0: return "ADRESSMODE_DIRECT";
    case 1: return "ADRESSMODE_C_VARIABLE";
    case 2: return "ADRESSMODE_SCRIVORA_VARIABLE";
    case 3: return "ADRESSMODE_CAN_ID_DIRECT";
    case 4: return "ADRESSMODE_USERWARE";
    case 5: return "ADRESSMODE_OFFLINE_SCHREIBER";
    case 6: return "ADRESSMODE_GESAMT_SCHREIBER";
    case 7: return "ADRESSMODE_FIRMWARE";
    case 17: return "ADRESSMODE_C_DOWNLOAD";
    case 18: return "ADRESSMODE_SCRIVORA_DIRECT";
    case 50: return "ADRESSMODE_SCRIVORA_SYS_VARIABLE";
    case 128: return "ADRESSMODE_BROADCAST";
    default: return Text(text, 10031, "Unbekannter Adressierungsmodus");
    }
}

std::string AccessModeName(DWORD code, TextFn text) {
    // The code is compared as a whole, not bit by bit: 3 has a name of its own, while 5 counts as
    // unknown.
    switch (code) {
    case 1: return "ACCESS_RD";
    case 2: return "ACCESS_WR_CONFIRMED";
    case 3: return "ACCESS_RD_WR_CONFIRMED";
    case 4: return "ACCESS_WR_UNCONFIRMED";
    case 8: return "ACCESS_CODE";
    case 16: return "ACCESS_OLD_RAM_ADDRESSING";
    default: return Text(text, 10034, "Unbekannter Zugriffsmodus");
    }
}

// Removes a bracketed addition at the end together with one blank before it: "Motor (12)" becomes
// "Motor". A field that does not end with a closing bracket is returned unchanged.
std::string ClipboardText(std::string_view field) {
    if (!field.ends_with(')')) return std::string(field);
    const size_t open = field.rfind('(');
    if (open == std::string_view::npos) return std::string(field);
    size_t cut = open;
    if (cut > 0 && field[cut - 1] == ' ') --cut;
    return std::string(field.substr(0, cut));
}

// An indexed row gives its first and last index. Any other row gives the number after its last bar
// twice, so "0|Motor|05" gives "5" and "5". Either output may be null when it is not wanted.
void IndexRangeTexts(const S_CATALOGENTRY& row, std::string* first, std::string* last) {
    const std::string_view name = row.Name ? row.Name : "";
    long lo = 0, hi = 0;
    if (name.ends_with("|XX")) {
        lo = row.FirstIndex;
        hi = row.LastIndex;
    } else {
        const size_t bar = name.rfind('|');
        lo = hi = ReadInt(bar == std::string_view::npos ? std::string_view() : name.substr(bar + 1));
    }
    if (first) *first = std::to_string(lo);
    if (last) *last = std::to_string(hi);
}

// ---- RAM variables

const std::vector<RamTypeWord>& RamTypeWords() {
    static const std::vector<RamTypeWord> words = {
        {10011, "Byte"},       {10015, "Byte pos."}, {10002, "Bit"},        {10006, "Datum"},
        {10010, "Wort"},       {10014, "Wort pos."}, {10017, "Doppelwort"}, {10019, "Doppelw.p."},
        {10021, "Gleitkomma"}, {10023, "Text"},      {10025, "Zeit"},
    };
    return words;
}

// Turns a displayed word back into the German one that addresses carry. The comparison is exact
// and must use the same TextFn that produced the word; a word not found becomes "Byte".
std::string GermanTypeWord(std::string_view displayed, TextFn text) {
    for (const RamTypeWord& w : RamTypeWords())
        if (Text(text, w.id, w.german) == displayed) return w.german;
    return "Byte";
}

std::string DisplayedTypeWord(std::string_view german, TextFn text) {
    const std::string word = devcommon::TrimRight(german);
    for (const RamTypeWord& w : RamTypeWords())
        if (tdx::EqualNoCase(word, w.german)) return Text(text, w.id, w.german);
    return Text(text, 10011, "Byte");
}

// The name is cut or filled to 24 characters, the type word only filled to 10. An offset of 0 is
// left out; any other follows as a further field, which SplitPreset reads as the second number.
std::string RamAddress(std::string_view name, std::string_view germanWord, long offset) {
    std::string a = "1|" + PadChars(name, 24) + "|" + PadRight(germanWord, 10);
    if (offset != 0) a += "|" + std::to_string(offset);
    return a;
}

// The name must already be 24 characters wide, because SplitRamChosen finds the type word by its
// position.
std::string RamChosenText(std::string_view name24, std::string_view displayedWord, long length, long offset) {
    return std::string(name24) + " (" + std::string(displayedWord) + ") (" + std::to_string(length) + ") (" +
           std::to_string(offset) + ")";
}

RamChosen SplitRamChosen(std::string_view text) {
    RamChosen c;
    c.name = std::string(text.substr(0, CharOffset(text, 24)));
    // 24 characters of name and the two of " (" put the type word at character 26. Behind the
    // name, "(Byte) (10) (3)" gives the type "Byte", the length 10 and the offset text "3".
    const size_t typeStart = CharOffset(text, 26);
    const size_t typeEnd = text.find(')', typeStart);
    c.typeWord = std::string(
        text.substr(typeStart, typeEnd == std::string_view::npos ? std::string_view::npos : typeEnd - typeStart));
    if (typeEnd != std::string_view::npos) {
        const size_t open = text.find('(', typeEnd);
        if (open != std::string_view::npos) c.length = ReadInt(text.substr(open + 1));
    }
    // The offset is the last bracket pair, so it is searched from the end. It stays text and goes
    // into the address as it stands.
    const size_t lastOpen = text.rfind('(');
    const size_t lastClose = text.rfind(')');
    if (lastOpen != std::string_view::npos && lastClose != std::string_view::npos && lastClose > lastOpen)
        c.offsetText = std::string(text.substr(lastOpen + 1, lastClose - lastOpen - 1));
    return c;
}

std::string RamAddressFromChosen(const RamChosen& chosen, TextFn text) {
    std::string a = "1|" + chosen.name + "|" + PadRight(GermanTypeWord(chosen.typeWord, text), 10);
    if (chosen.offsetText != "0") a += "|" + chosen.offsetText;
    return a;
}

// A bar inside a name would shift the fields of the address, and control characters cannot be
// shown in a list line.
bool RamSymbolListable(std::string_view name) {
    return std::none_of(name.begin(), name.end(), [](char c) {
        // Where char is signed, the bytes of non-ASCII letters are negative and would pass for
        // control characters without this cast.
        const auto u = static_cast<unsigned char>(c);
        return c == '|' || u < 0x20 || u == 0x7F;
    });
}

// ---- Direct memory

const std::vector<MemoryType>& MemoryTypes() {
    // The first word is the keyword that goes into the address; the id and the German word serve
    // only the display.
    static const std::vector<MemoryType> types = {
        {"Byte", 10011, "Byte"},       {"Bit", 10002, "Bit"},          {"Short", 10010, "Wort"},
        {"Long", 10017, "Doppelwort"}, {"Float", 10021, "Gleitkomma"}, {"Text", 10023, "Text"},
        {"Date", 10006, "Datum"},      {"Time", 10025, "Zeit"},
    };
    return types;
}

// Short at 0xA0 with bit 0 and array size 1 becomes "4|Short|00A0|0|1". The address is
// hexadecimal, the other numbers decimal.
std::string MemoryAddress(std::string_view keyword, DWORD address, int bit, int arraySize) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "|%04X|%d|%d", unsigned(address), bit, arraySize);
    return "4|" + std::string(keyword) + buf;
}

// Expects the text without its leading "4|": "Short|00A0|0|1" gives the type "Short", address 160,
// bit 0 and array size 1. Missing fields keep their defaults; an empty text or "?" is no preset at
// all.
std::optional<MemoryPreset> ParseMemoryPreset(std::string_view preset) {
    if (preset.empty() || preset == "?") return std::nullopt;
    MemoryPreset p;
    std::vector<std::string_view> f;
    size_t start = 0;
    // Three cuts at most, so whatever follows the third bar stays together as the fourth field.
    while (f.size() < 3) {
        const size_t bar = preset.find('|', start);
        if (bar == std::string_view::npos) break;
        f.push_back(preset.substr(start, bar - start));
        start = bar + 1;
    }
    f.push_back(preset.substr(start));
    p.type = devcommon::TrimRight(f[0]);
    if (f.size() > 1) {
        // "%04X": at most four hex digits.
        DWORD v = 0;
        int digits = 0;
        for (char c : f[1]) {
            int d = -1;
            if (c >= '0' && c <= '9') d = c - '0';
            else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
            if (d < 0 || digits == 4) break;
            v = v * 16 + DWORD(d);
            ++digits;
        }
        p.address = v;
    }
    if (f.size() > 2) p.bit = ReadInt(f[2]);
    if (f.size() > 3) p.arraySize = ReadInt(f[3]);
    return p;
}

// ---- Inputs and outputs

const std::vector<IoKind>& IoKinds() {
    // The numbers are the last channels and must agree with IoLastChannel, which repeats them for
    // a single kind.
    static const std::vector<IoKind> kinds = {
        {"Digital Input", 31},  {"Analog Input", 15},  {"Frequency Input", 15},
        {"Digital Output", 31}, {"Analog Output", 15}, {"Frequency Output", 15},
    };
    return kinds;
}

// The two digital kinds have channels 0 to 31; any other text, even an unknown one, gets 15.
int IoLastChannel(std::string_view kind) { return kind == "Digital Input" || kind == "Digital Output" ? 31 : 15; }

// Module 2 and channel 5 give "9|Digital Input|02.05", the form ChooseStartPage takes apart again.
std::string IoAddress(std::string_view kind, int module, int channel) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "|%02d.%02d", module, channel);
    return "9|" + std::string(kind) + buf;
}

// ---- Multi-select export

int BuildSelectedList(CDataPointList& list, S_SELECTEDDATAPOINT** records) {
    // Moves the list into an array from calloc, which then belongs to the caller: each Text and
    // the array itself must be released with free. On 0 the caller's pointer, if one was passed,
    // is null.
    if (!records) return 0;
    *records = nullptr;
    const int count = list.GetCount();
    if (count <= 0) return 0;
    auto* recs = static_cast<S_SELECTEDDATAPOINT*>(std::calloc(size_t(count), sizeof(S_SELECTEDDATAPOINT)));
    if (!recs) return 0;
    // All buffers are allocated before the first entry is taken out, so a failed allocation leaves
    // the list as it was.
    for (int i = 0; i < count; ++i) {
        // Room for the text and its terminating zero, but never less than 50 bytes.
        const size_t size = std::max<size_t>(50, list.TextAt(i).size() + 1);
        recs[i].Text = static_cast<char*>(std::calloc(size, 1));
        recs[i].Size = DWORD(size);
        if (!recs[i].Text) {
            for (int j = 0; j < i; ++j) std::free(recs[j].Text);
            std::free(recs);
            return 0;
        }
    }
    for (int i = 0; i < count; ++i) {
        int value = -1;
        // Each call removes the front entry, so entry i meets the buffer measured for it above,
        // and the list is empty afterwards.
        list.PopFront(recs[i].Text, recs[i].Size, &value);
        recs[i].Value = LONG(value);
    }
    *records = recs;
    return count;
}

// The capacity counts the terminating zero on top of the longest address.
int AddressCapacity() { return int(devcommon::kMaxAddressLength) + 1; }

} // namespace sel
