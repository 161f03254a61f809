/*
 * Describes three catalogue pages of the CPU-module sheet as constant data for the shared page
 * code, which takes its captions, row kind and limits from here.
 */
#include "krax_sheet/ui/catalogpages.h"

#include "krax_sheet/rows.h"

namespace krax::sheet {

const sel::CatalogPageKind kFirmwarePages{
    .kind = '0',
    .pageCode = 1,
    .caption = "Firmware-Variablen",
    .listLabel = "DP der Firmware",
    .multiWritesCode = false,
    .extentTwiceWidth = true,
    .eepromOnCatalogName = true,
};

const sel::CatalogPageKind kUserwarePages{
    .kind = '6',
    .pageCode = 8,
    .caption = "Userware",
    .listLabel = "DP der Userware",
    .singleCaption = "Userware-Variablen",
    .multiWritesCode = false,
    .extentTwiceWidth = true,
};

// The kind '0' is shared with the firmware pages, so ScrivoraRows picks the rows instead. Numbers
// run to 255 even where a row's own range ends earlier.
const sel::CatalogPageKind kScrivoraPages{
    .kind = '0',
    .pageCode = 3,
    .caption = "Parameter (Scrivora)",
    .listLabel = "Scrivora Datenpunkte",
    .rows = [](const ::S_CATALOGENTRY* catalog, bool) { return ScrivoraRows(catalog); },
    .multiWritesCode = false,
    .extentTwiceWidth = true,
    .maxRange = 255,
    .maxNumber = 255,
    .rowRanges = false,
    .graphicalIds = true,
};

} // namespace krax::sheet
