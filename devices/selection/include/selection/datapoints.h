#pragma once
// The logic of the data point selection sheet and its pages that needs no
// display: the sheet's preset and page set, the address strings the pages
// build and take apart, the type words, the add plan of the catalogue pages,
// the I/O kinds, the information dialog's names and the block list of the
// multi-select export.
#include <tellmar/device_api.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

class CDataPointList;
struct S_CATALOGENTRY;

namespace sel {

// A localised text: id and German default (the library's localisation).
using TextFn = std::string (*)(int id, const char* germanDefault);

// ---- Numbers

// A leading decimal number as atoi reads it, saturated to the int range.
int ReadInt(std::string_view s);

// ---- The sheet

// Pages of the terminal sheet.
enum class Page {
    Page2,
    Page1,
    Page8,
    EinAus,
    Page1Single,
    Page2Single,
    Page8Single,
    GlobalSingle,
    EinAusSingle,
    EinAusGrafik,
    Memory,
};

// Active page codes of the result list.
int PageCode(Page page);

// The members a preset address sets on the sheet: the text is split at its
// bars; fewer than two bars set nothing.
struct PresetFields {
    int index = 0;
    int secondNumber = 0;
    std::string typeWord;
};
PresetFields SplitPreset(std::string_view address);

// The map file names a ".M66" map (without regard to case).
bool IsM66Map(std::string_view mapFile);

struct PageSetOptions {
    bool multi = false;
    bool kovddlg = false;
    bool m66 = false;
    // The global page and the graphical input/output page are in the library.
    bool globalPage = false;
    bool graphicalPage = false;
};
// The pages of a sheet, in tab order.
std::vector<Page> PageSet(const PageSetOptions& options);

// Where a single-select sheet with a preset opens, and what the start page
// is given. No page: the first page of the sheet.
struct StartPage {
    std::optional<Page> page;
    std::string presetName = "?"; // catalogue and RAM pages
    std::string globalPreset;     // global page
    std::string ioKind = "Digital Input";
    int ioModule = 0;
    int ioChannel = 0;
};
StartPage ChooseStartPage(std::string_view preset, const PageSetOptions& options);
// The preset name: the text between the first and the second bar (to the end
// without a second bar); empty without a bar.
std::string PresetName(std::string_view preset);

// The outside dialog library is present: "kovddlg.dll" or "libkovddlg.so",
// without regard to case, in <install>/Bin or in a folder of PATH.
bool KovddlgPresent(const std::filesystem::path& install);

// <install>/DEVICE/<module>.set, found without regard to case; the name to
// create when there is none.
std::string DeviceSettingsFile(const std::filesystem::path& install, std::string_view module);
// <project>/datpkt.set, or <install>/DEVICE/datpkt.set without a project.
std::string DatpktSetPath(const std::filesystem::path& install, std::string_view projectFolder);

// ---- Catalogue pages (firmware kind '0', userware kind '6')

// The text between the first and the second bar of a catalogue name.
std::string ShownName(std::string_view catalogName);
bool IsIndexedRow(std::string_view catalogName);
// Rows a page lists: kind `kind`, no "Scrivora" rows for kind '0', no hidden
// rows on a multi page. Up to the terminating row.
std::vector<int> PageRows(const S_CATALOGENTRY* catalog, char kind, bool multi);
// "%s (%03d)": the chosen-list entry of an index of an indexed row.
std::string IndexedEntryText(std::string_view shownName, int index);
// The index of a chosen-list entry: the characters from the 20th on without
// "(" and ")", read as atoi reads them.
int EntryIndex(std::string_view entryText);
// The address of a catalogue entry: for an indexed row "k|%s|%02d" of the
// first 19 characters of the entry text and the index, else the row's name.
std::string CatalogAddress(std::string_view catalogName, std::string_view entryText, int index);

// One step of an add on a multi page: an entry to append (unless one that
// begins with it is there) and how far it moves the progress counter.
struct AddStep {
    int row = -1;
    std::string text;
    int weight = 1;
    bool indexed = false;
};
// The steps of adding `rows` with the range from..to, in order: an indexed
// row gives its indexes max(from, first)..min(to, last) (from..to without
// `withinRows`), a plain row one step of weight to - from + 1. Nothing when
// from > to.
std::vector<AddStep> PlanAdd(const S_CATALOGENTRY* catalog, const std::vector<int>& rows, int from, int to,
                             bool withinRows = true);
// The entries of a chosen list, for the add's test whether an entry begins
// with a text, without regard to (ASCII) case; each test takes log n.
class EntryPrefixSet {
public:
    void Insert(std::string_view entry);
    bool HasEntryWithPrefix(std::string_view text) const;

private:
    std::set<std::string, std::less<>> lowered_;
};

// The EEPROM address text of a row and the number n; nothing for a row that
// has none. The characters are counted from 1 on `text`, whose first `lead`
// characters stand before "EEPROM" (the terminal counts on the shown name,
// the CPU module on the name with its kind and bar).
std::optional<std::string> EepromText(std::string_view text, long n, size_t lead = 0);

// ---- Information dialog

std::string DataTypeName(DWORD code, TextFn text);
std::string AddressModeName(DWORD code, TextFn text);
std::string AccessModeName(DWORD code, TextFn text);
// What a copy button puts on the clipboard: a text ending in ")" is cut
// before the blank in front of its last "(".
std::string ClipboardText(std::string_view field);
// Smallest and largest index shown for a row.
void IndexRangeTexts(const S_CATALOGENTRY& row, std::string* first, std::string* last);

// ---- RAM variables

struct RamTypeWord {
    int id;
    const char* german;
};
// The eleven words in table order.
const std::vector<RamTypeWord>& RamTypeWords();
// A displayed (localised) word back to its German word; "Byte" when none.
std::string GermanTypeWord(std::string_view displayed, TextFn text);
// A German word (any case, trailing blanks ignored) to its displayed word;
// the displayed "Byte" when none.
std::string DisplayedTypeWord(std::string_view german, TextFn text);
// "1|" + name in 24 characters + "|" + word in 10 characters, and "|offset"
// when the offset is not 0.
std::string RamAddress(std::string_view name, std::string_view germanWord, long offset);
// "%s (%s) (%d) (%d)": the chosen-list entry of the multi page.
std::string RamChosenText(std::string_view name24, std::string_view displayedWord, long length, long offset);
struct RamChosen {
    std::string name;       // the first 24 characters
    std::string typeWord;   // from the 27th character to the next ")"
    int length = 0;         // inside the next pair of parentheses
    std::string offsetText; // inside the last pair
};
RamChosen SplitRamChosen(std::string_view text);
// The address of a chosen entry: its displayed word to German, the offset
// text appended unless it is "0".
std::string RamAddressFromChosen(const RamChosen& chosen, TextFn text);
// A symbol name that keeps the address grammar: no bar, no control character.
bool RamSymbolListable(std::string_view name);

// ---- Direct memory

struct MemoryType {
    const char* keyword;
    int id;
    const char* german;
};
const std::vector<MemoryType>& MemoryTypes();
// "4|%s|%04X|%d|%d".
std::string MemoryAddress(std::string_view keyword, DWORD address, int bit, int arraySize);
struct MemoryPreset {
    std::string type;
    DWORD address = 0;
    int bit = 0;
    int arraySize = 1;
};
// The page's preset text "type|address|bit|size"; nothing for "" and "?".
std::optional<MemoryPreset> ParseMemoryPreset(std::string_view preset);

// ---- Inputs and outputs

struct IoKind {
    const char* text;
    int lastChannel;
};
const std::vector<IoKind>& IoKinds();
constexpr int kLastModule = 63;
// The last channel of a kind (31 for the digital kinds, else 15).
int IoLastChannel(std::string_view kind);
// "9|%s|%02d.%02d".
std::string IoAddress(std::string_view kind, int module, int channel);

// ---- Multi-select export

// The pairs of the list as the caller's records, in order, made with calloc:
// each text block 50 bytes, or the address's length + 1 when longer; Size the
// block's size. The count of records; null records for none or when memory
// runs out (the list is then left as it was).
int BuildSelectedList(CDataPointList& list, S_SELECTEDDATAPOINT** records);
// The single-select export's bound on the address it copies out: the longest
// address the library reads, with its terminator (the caller passes no size).
int AddressCapacity();

} // namespace sel
