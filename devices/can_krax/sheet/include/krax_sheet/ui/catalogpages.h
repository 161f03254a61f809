#pragma once
// The CPU-module catalogue pages on the shared ones: firmware variables
// (dialogs 130, 163), userware variables (231 "Userware", 233) and the
// graphical-program parameters (151, 164). The multi pages write no page
// code; their lists' horizontal extent is twice their width from the start.
#include "selection/ui/catalogpages.h"

namespace krax::sheet {

extern const sel::CatalogPageKind kFirmwarePages;
extern const sel::CatalogPageKind kUserwarePages;
extern const sel::CatalogPageKind kScrivoraPages;

class CPage1 : public sel::CCatalogPage {
public:
    CPage1() : CCatalogPage(kFirmwarePages) {}
};
class CPage8 : public sel::CCatalogPage {
public:
    CPage8() : CCatalogPage(kUserwarePages) {}
};
class CPage3 : public sel::CCatalogPage {
public:
    CPage3() : CCatalogPage(kScrivoraPages) {}
};
class CPage1Single : public sel::CCatalogPageSingle {
public:
    CPage1Single() : CCatalogPageSingle(kFirmwarePages) {}
};
class CPage8Single : public sel::CCatalogPageSingle {
public:
    CPage8Single() : CCatalogPageSingle(kUserwarePages) {}
};
class CPage3Single : public sel::CCatalogPageSingle {
public:
    CPage3Single() : CCatalogPageSingle(kScrivoraPages) {}
};

} // namespace krax::sheet
