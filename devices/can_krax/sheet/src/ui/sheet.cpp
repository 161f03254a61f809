// The CPU-module data point selection sheet.
#include "krax_sheet/ui/sheet.h"

#include "devcommon/devlib.h"
#include "krax_sheet/rows.h"
#include "selection/datapoints.h"
#include "selection/ui/pageutil.h"

#include <algorithm>

namespace krax::sheet {

namespace {

// The library before the sheet's, put back when the sheet goes.
const sel::LibraryContext* EnterCpuLibrary() {
    // The pointer has to be taken before the switch. Afterwards CurrentLibrary gives the CPU
    // library, and the destructor could not put the earlier one back.
    const sel::LibraryContext* before = &sel::CurrentLibrary();
    sel::SetCurrentLibrary(&CpuLibrary());
    return before;
}

} // namespace

// Only the number 1 makes a multi sheet; 0 and every other number make a single one. Sheets that
// overlap in time must go in reverse order of their making, because each puts back the library it
// found.
CCanKMProperty::CCanKMProperty(int multi, QWidget* parent)
    : HostSheet(QString::fromLatin1(kCaption), parent),
      m_pageGlobalSingle(multi == 1),
      m_previousLibrary(EnterCpuLibrary()) {
    this->multi = multi == 1;
    HeaderFlags() |= win::PSH_NOAPPLYNOW;
}

CCanKMProperty::~CCanKMProperty() {
    // The pages are members: they go before the base sheet does.
    for (win::WinPropertyPage* p : pages_)
        if (p->parent() == this) p->setParent(nullptr);
    // The page objects are destroyed before the base class destructor runs, so pointers left in
    // this list would dangle by then.
    pages_.clear();
    sel::SetCurrentLibrary(m_previousLibrary);
}

BOOL CCanKMProperty::OnInitDialog() {
    const BOOL result = HostSheet::OnInitDialog();
    // Every page is made now, as the terminal sheet does, so every page runs its OK step.
    const int remembered = GetActiveIndex();
    for (int i = 0; i < GetPageCount(); ++i) SetActivePage(i);
    // The loop leaves the last tab in front, so the page that was active on entry is brought back.
    SetActivePage(remembered);
    sel::FitSheetToTabs(this);
    return result;
}

// Passes the event on to the pages that Prepare added, whether or not they are in front. A page
// without the client interface fails the cast and is skipped.
void CCanKMProperty::InfoDialogOpened() {
    HostSheet::InfoDialogOpened();
    for (Page p : m_pages)
        if (auto* client = dynamic_cast<sel::IInfoDialogClient*>(PageOf(p))) client->SheetInfoDialogOpened();
}

void CCanKMProperty::InfoDialogClosed() {
    HostSheet::InfoDialogClosed();
    for (Page p : m_pages)
        if (auto* client = dynamic_cast<sel::IInfoDialogClient*>(PageOf(p))) client->SheetInfoDialogClosed();
}

// The pointers lead to members of the sheet, so callers must not delete them or keep them longer
// than the sheet. A value outside the enum gives nullptr, which Prepare skips.
win::WinPropertyPage* CCanKMProperty::PageOf(Page page) {
    switch (page) {
    case Page::UserTypenMulti: return &m_pageUserTypenMulti;
    case Page::GlobalSingle: return &m_pageGlobalSingle;
    case Page::Page3: return &m_page3;
    case Page::Page2: return &m_page2;
    case Page::Page1: return &m_page1;
    case Page::Page5: return &m_page5;
    case Page::Page6: return &m_page6;
    case Page::Page7Multi: return &m_page7Multi;
    case Page::Page8: return &m_page8;
    case Page::UserTypen: return &m_pageUserTypen;
    case Page::Page1Single: return &m_page1Single;
    case Page::Page2Single: return &m_page2Single;
    case Page::Page3Single: return &m_page3Single;
    case Page::Page5Single: return &m_page5Single;
    case Page::Page6Single: return &m_page6Single;
    case Page::Page7Single: return &m_page7Single;
    case Page::Page8Single: return &m_page8Single;
    }
    return nullptr;
}

// Turns the caller's inputs into pages and presets, once. The project folder, map file and preset
// address must be set before the first call; later calls return at once, so DoModal after an
// explicit Prepare adds no page twice.
void CCanKMProperty::Prepare() {
    if (m_bPrepared) return;
    m_bPrepared = true;
    if (!presetAddress.empty()) {
        const sel::PresetFields f = sel::SplitPreset(presetAddress);
        presetIndex = f.index;
        presetSecondNumber = f.secondNumber;
        presetTypeWord = f.typeWord;
    }
    // The install path is never empty: no file lands under "/device".
    const std::string install = devcommon::InstallPath();
    // Both paths are overwritten here. A caller who wants other files has to assign them after
    // Prepare.
    datpktSetPath = sel::DatpktSetPath(install, projectFolder);
    deviceSettingsFile = sel::DeviceSettingsFile(install, "CAN_KRAX");

    const std::vector<Page> all = PageSet(multi, IsMapFile(mapFile));
    for (Page p : all)
        if (win::WinPropertyPage* page = PageOf(p)) {
            // Kept in step with AddPage, so a position in m_pages is also the tab index in the
            // sheet.
            m_pages.push_back(p);
            AddPage(page);
        }
    ResultList().RemoveAll();

    const SheetStart start = ChooseStart(multi, mapFile, presetAddress);
    m_pageGlobalSingle.m_strPreset = sel::Q(start.Preset(Page::GlobalSingle));
    m_page5Single.m_strPreset = sel::Q(start.Preset(Page::Page5Single));
    // Without a start preset the page keeps the preset it already has; the catalogue pages below
    // are treated the same way.
    if (!start.Preset(Page::Page6Single).empty()) m_page6Single.m_strPreset = sel::Q(start.Preset(Page::Page6Single));
    m_page7Single.m_strPreset = sel::Q(start.Preset(Page::Page7Single));
    using Single = std::pair<Page, sel::CCatalogPageSingle*>;
    for (auto [page, member] : {Single{Page::Page1Single, &m_page1Single}, Single{Page::Page3Single, &m_page3Single},
                                Single{Page::Page8Single, &m_page8Single}})
        if (!start.Preset(page).empty()) member->m_strPresetName = start.Preset(page);
    if (!start.Preset(Page::Page2Single).empty()) m_page2Single.m_strPresetName = start.Preset(Page::Page2Single);
    m_pageUserTypen.m_strPreset = sel::Q(start.Preset(Page::UserTypen));
    int active = 0;
    if (start.start) {
        // The start index counts in the full page set, while tabs count only the pages added. If
        // the second of three pages were skipped, start index 2 would become tab 1. A start page
        // that was not added leaves tab 0.
        const auto at = std::find(m_pages.begin(), m_pages.end(), all[*start.start]);
        if (at != m_pages.end()) active = int(at - m_pages.begin());
    }
    SetActivePage(active);
}

int CCanKMProperty::DoModal() {
    Prepare();
    return WinPropertySheet::DoModal();
}

} // namespace krax::sheet
