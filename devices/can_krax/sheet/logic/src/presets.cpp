/*
 * Decides which pages a sheet shows, in which order, and which of them a preset address opens.
 * ChooseStart picks a page from the first character of the preset, fills that page's preset text
 * and then looks the page up in the list from PageSet, so the start index is valid only for a
 * sheet built with the same multi and map file choice.
 */
#include "krax_sheet/presets.h"

#include "selection/datapoints.h"

#include <algorithm>
#include <cctype>

namespace krax::sheet {

std::optional<int> PageCode(Page page) {
    switch (page) {
    case Page::Page1Single: return 1;
    case Page::Page2Single: return 2;
    case Page::Page3Single: return 3;
    case Page::Page5Single: return 5;
    case Page::Page6Single: return 6;
    case Page::Page7Single: return 7;
    case Page::Page8Single: return 8;
    case Page::UserTypen:
    case Page::UserTypenMulti: return 9;
    case Page::GlobalSingle: return 10;
    default: return std::nullopt;
    }
}

bool IsMapFile(std::string_view mapFile) {
    // Keeps the subtraction below from wrapping around on a short name; ".map" alone is accepted.
    if (mapFile.size() < 4) return false;
    std::string end(mapFile.substr(mapFile.size() - 4));
    for (char& c : end) c = char(std::toupper(static_cast<unsigned char>(c)));
    return end == ".MAP";
}

std::vector<Page> PageSet(bool multi, bool mapFile) {
    std::vector<Page> pages;
    if (multi) {
        pages = {Page::UserTypenMulti, Page::GlobalSingle};
        if (mapFile) pages.push_back(Page::Page2);
        pages.insert(pages.end(), {Page::Page1, Page::Page8, Page::Page3, Page::Page5, Page::Page6, Page::Page7Multi});
    } else {
        pages = {Page::UserTypen, Page::GlobalSingle};
        // The map page shifts the tabs behind it: Page1Single has index 2 without a map file and 3
        // with one.
        if (mapFile) pages.push_back(Page::Page2Single);
        pages.insert(pages.end(), {Page::Page1Single, Page::Page8Single, Page::Page3Single, Page::Page5Single,
                                   Page::Page6Single, Page::Page7Single});
    }
    return pages;
}

SheetStart ChooseStart(bool multi, std::string_view mapFile, std::string_view preset) {
    SheetStart s;
    if (multi) return s;
    const std::vector<Page> pages = PageSet(false, IsMapFile(mapFile));
    // Stays the start page for an empty or overlong preset and for an unknown first character.
    Page start = Page::Page1Single;
    if (!preset.empty() && preset.size() <= kMaxPresetLength) {
        // GlobalSingle is left out, so its preset stays empty unless the address starts with '8'.
        // The chosen page's "?" is overwritten below.
        for (Page p : {Page::UserTypen, Page::Page1Single, Page::Page2Single, Page::Page3Single, Page::Page5Single,
                       Page::Page6Single, Page::Page7Single, Page::Page8Single})
            s.presets[size_t(p)] = "?";
        const std::string name = sel::PresetName(preset);
        // The size test matters, as substr(2) throws on a preset of one character.
        const std::string afterKind(preset.size() > 2 ? preset.substr(2) : std::string_view());
        switch (preset[0]) {
        case '0':
            // The "0|==" test comes first, so such an address opens Page6Single even if it also
            // contains "Scrivora".
            if (preset.find("0|==") != std::string_view::npos) start = Page::Page6Single;
            else if (preset.find("Scrivora") != std::string_view::npos) start = Page::Page3Single;
            s.presets[size_t(start)] = name;
            break;
        case '1':
            // "1|Adr=..." opens Page5Single; other addresses of this kind open Page2Single, which
            // is in the set only with a map file.
            start = preset.find("1|Adr=") != std::string_view::npos ? Page::Page5Single : Page::Page2Single;
            s.presets[size_t(start)] = name;
            break;
        case '3':
            start = Page::Page3Single;
            s.presets[size_t(start)] = name;
            break;
        case '5':
            start = Page::Page7Single;
            // This page gets the whole address with its leading kind, unlike '7' and '8', which
            // pass on only what follows the first two characters.
            s.presets[size_t(start)] = std::string(preset);
            break;
        case '6':
            start = Page::Page8Single;
            s.presets[size_t(start)] = name;
            break;
        case '7':
            start = Page::UserTypen;
            s.presets[size_t(start)] = afterKind;
            break;
        case '8':
            start = Page::GlobalSingle;
            s.presets[size_t(start)] = afterKind;
            break;
        default: break;
        }
    }
    // If the sheet lacks the chosen page, start stays empty, though the preset text for that page
    // remains filled in.
    const auto at = std::find(pages.begin(), pages.end(), start);
    if (at != pages.end()) s.start = size_t(at - pages.begin());
    return s;
}

} // namespace krax::sheet
