/*
 * Runs a modal property sheet for choosing data points. DoModal asks PageSet which pages belong to
 * the current mode, adds them as tabs in that order, and hands a preset address to the one page
 * that should open first. PageOf links the page identifiers to the page objects, which the sheet
 * itself owns, and the info dialog notices travel the same way. While the sheet is locked, Escape
 * and the close button cancel a running add instead of ending the dialog.
 */
#include "selection/ui/datapointsheet.h"

#include "devcommon/devlib.h"
#include "selection/ui/pageutil.h"

#include <QCloseEvent>

namespace sel {

bool CwrexQZXProperty::s_bKovddlg = false;

CwrexQZXProperty::CwrexQZXProperty(CDataPointList* list, int multi, int, QWidget* parent, int firstPage)
    : CConstantFontPropertySheet(QStringLiteral("wrex_QZ1.DLL V2.81.0"), parent, firstPage),
      m_bMulti(multi),
      m_pageGlobalSingle(multi == 1),
      m_pList(list) {
    // The list belongs to the caller and is emptied here and again in DoModal, so entries put in
    // beforehand do not survive. The pointer is used without a check and must not be null.
    m_pList->RemoveAll();
    HeaderFlags() |= win::PSH_NOAPPLYNOW;
    // The flag is static, so each new sheet refreshes it for all sheets; DoModal reads it when it
    // builds the page options.
    s_bKovddlg = KovddlgPresent(devcommon::InstallPath());
}

CwrexQZXProperty::~CwrexQZXProperty() {
    // The pages are members: they go before the base sheet does.
    for (win::WinPropertyPage* p : pages_)
        if (p->parent() == this) p->setParent(nullptr);
    // pages_ holds plain pointers to pages this object owns. Clearing it before the members are
    // destroyed leaves no dangling pointers behind.
    pages_.clear();
}

// The returned pointer stays owned by the sheet. EinAusGrafik gives null until DoModal has created
// that page, and an unlisted value gives null too, so callers must cope with null.
win::WinPropertyPage* CwrexQZXProperty::PageOf(Page page) {
    switch (page) {
    case Page::Page2: return &m_page2;
    case Page::Page1: return &m_page1;
    case Page::Page8: return &m_page8;
    case Page::EinAus: return &m_pageEinAus;
    case Page::Page1Single: return &m_page1Single;
    case Page::Page2Single: return &m_page2Single;
    case Page::Page8Single: return &m_page8Single;
    case Page::EinAusSingle: return &m_einAusSingle;
    case Page::Memory: return &m_pageMemory;
    case Page::GlobalSingle: return &m_pageGlobalSingle;
    case Page::EinAusGrafik: return m_pPageEinAusGrafik.get();
    }
    return nullptr;
}

int CwrexQZXProperty::DoModal() {
    if (!m_strPresetAddress.empty()) {
        const PresetFields f = SplitPreset(m_strPresetAddress);
        m_nPresetIndex = f.index;
        m_nPresetSecondNumber = f.secondNumber;
        m_strPresetTypeWord = f.typeWord;
    }
    const std::string install = devcommon::InstallPath();
    m_strDatpktSet = sel::DatpktSetPath(install, m_strProjectFolder);
    m_strDeviceSettingsFile = sel::DeviceSettingsFile(install, CurrentLibrary().moduleName);

    // This has to happen before the loop that adds the tabs, because PageOf would otherwise return
    // null and the page would be left out. A second DoModal reuses the same page.
    if (!m_pPageEinAusGrafik) m_pPageEinAusGrafik = std::make_unique<CPageEinAusGrafik>();

    // Only the value 1 selects multi mode; any other number counts as single. The same options go
    // to PageSet and ChooseStartPage, so both decide from the same facts.
    const PageSetOptions options{.multi = m_bMulti == 1,
                                 .kovddlg = s_bKovddlg,
                                 .m66 = IsM66Map(m_strMapFile),
                                 .globalPage = true,
                                 .graphicalPage = true};
    m_pages = PageSet(options);
    for (Page p : m_pages)
        if (win::WinPropertyPage* page = PageOf(p)) AddPage(page);
    m_pList->RemoveAll();

    // A position in m_pages serves as the tab index, which holds as long as no page was skipped
    // above. An absent page gives -1, which the callers raise to 0, the first tab.
    auto indexOf = [this](Page p) {
        for (size_t i = 0; i < m_pages.size(); ++i)
            if (m_pages[i] == p) return int(i);
        return -1;
    };
    if (m_bMulti == 1) {
        SetActivePage(0);
    } else if (m_strPresetAddress.empty()) {
        SetActivePage(std::max(0, indexOf(Page::Page1Single)));
    } else {
        const StartPage start = ChooseStartPage(m_strPresetAddress, options);
        // All three pages are reset to "?" first, so only the page chosen below carries a real
        // preset name and nothing remains from an earlier run.
        m_page1Single.m_strPresetName = m_page2Single.m_strPresetName = m_page8Single.m_strPresetName = "?";
        m_pageMemory.m_strPreset = "?";
        if (start.page == Page::Page1Single) m_page1Single.m_strPresetName = start.presetName;
        if (start.page == Page::Page2Single) m_page2Single.m_strPresetName = start.presetName;
        if (start.page == Page::Page8Single) m_page8Single.m_strPresetName = start.presetName;
        if (start.page == Page::GlobalSingle) m_pageGlobalSingle.m_strPreset = Q(start.globalPreset);
        if (start.page == Page::EinAusSingle) {
            m_einAusSingle.m_strKind = Q(start.ioKind);
            m_einAusSingle.m_nModule = start.ioModule;
            m_einAusSingle.m_nChannel = start.ioChannel;
        }
        if (start.page == Page::EinAusGrafik)
            m_pPageEinAusGrafik->SetPreset(Q(start.ioKind), start.ioModule, start.ioChannel);
        // With no start page, or one that is not in m_pages, the first tab opens. A page found at
        // position 2 opens tab 2.
        SetActivePage(start.page ? std::max(0, indexOf(*start.page)) : 0);
    }
    return WinPropertySheet::DoModal();
}

BOOL CwrexQZXProperty::OnInitDialog() {
    CConstantFontPropertySheet::OnInitDialog();
    FitSheetToTabs(this);
    m_bInitialised = 1;
    return TRUE;
}

// Disabling the buttons does not cover Escape or the window's close button, so reject and
// closeEvent check m_bLocked themselves.
void CwrexQZXProperty::LockSheet(bool lock) {
    m_bLocked = lock;
    SheetDisableButtons(this, lock);
}

void CwrexQZXProperty::CancelAdds() {
    m_page1.CancelAdd();
    m_page8.CancelAdd();
}

// Escape and the close button only stop a running add.
void CwrexQZXProperty::reject() {
    if (m_bLocked) {
        CancelAdds();
        return;
    }
    CConstantFontPropertySheet::reject();
}

void CwrexQZXProperty::closeEvent(QCloseEvent* e) {
    if (m_bLocked) {
        CancelAdds();
        // Without ignore() Qt would treat the close as accepted and hide the window while the add
        // is still being cancelled.
        e->ignore();
        return;
    }
    CConstantFontPropertySheet::closeEvent(e);
}

void CwrexQZXProperty::InfoDialogOpened() {
    // A dynamic_cast of a null pointer yields null, so this one test skips both missing pages and
    // pages without the interface.
    for (Page p : m_pages)
        if (auto* client = dynamic_cast<IInfoDialogClient*>(PageOf(p))) client->SheetInfoDialogOpened();
}

void CwrexQZXProperty::InfoDialogClosed() {
    for (Page p : m_pages)
        if (auto* client = dynamic_cast<IInfoDialogClient*>(PageOf(p))) client->SheetInfoDialogClosed();
}

void CwrexQZXProperty::EndSheetOk() { QDialog::done(win::IDOK); }

} // namespace sel
