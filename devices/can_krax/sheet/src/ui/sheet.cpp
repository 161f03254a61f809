// The CPU-module data point selection sheet.
#include "krax_sheet/ui/sheet.h"

#include "devcommon/devlib.h"
#include "selection/datapoints.h"
#include "selection/ui/pageutil.h"

#include <algorithm>

namespace krax::sheet {

CCanKMProperty::CCanKMProperty(int multi, QWidget* parent)
    : HostSheet(QString::fromLatin1(kCaption), parent), m_pageGlobalSingle(multi == 1) {
    this->multi = multi == 1;
}

CCanKMProperty::~CCanKMProperty() {
    // The pages are members: they go before the base sheet does.
    for (win::WinPropertyPage* p : pages_)
        if (p->parent() == this) p->setParent(nullptr);
    pages_.clear();
}

win::WinPropertyPage* CCanKMProperty::PageOf(Page page) {
    switch (page) {
    case Page::GlobalSingle: return &m_pageGlobalSingle;
    case Page::Page5: return &m_page5;
    case Page::Page6: return &m_page6;
    case Page::Page7Multi: return &m_page7Multi;
    case Page::Page5Single: return &m_page5Single;
    case Page::Page6Single: return &m_page6Single;
    case Page::Page7Single: return &m_page7Single;
    default: return nullptr;
    }
}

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
    datpktSetPath = sel::DatpktSetPath(install, projectFolder);
    deviceSettingsFile = sel::DeviceSettingsFile(install, "CAN_KRAX");

    const std::vector<Page> all = PageSet(multi, IsMapFile(mapFile));
    for (Page p : all)
        if (win::WinPropertyPage* page = PageOf(p)) {
            m_pages.push_back(p);
            AddPage(page);
        }
    ResultList().RemoveAll();

    const SheetStart start = ChooseStart(multi, mapFile, presetAddress);
    m_pageGlobalSingle.m_strPreset = sel::Q(start.Preset(Page::GlobalSingle));
    m_page5Single.m_strPreset = sel::Q(start.Preset(Page::Page5Single));
    if (!start.Preset(Page::Page6Single).empty()) m_page6Single.m_strPreset = sel::Q(start.Preset(Page::Page6Single));
    m_page7Single.m_strPreset = sel::Q(start.Preset(Page::Page7Single));
    int active = 0;
    if (start.start) {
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
