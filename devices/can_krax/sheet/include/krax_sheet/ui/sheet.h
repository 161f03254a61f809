#pragma once
// The CPU-module data point selection sheet: its member pages in their order
// of declaration, the page set of a single- or multi-select sheet and the
// start page of the caller's preset.
#include "krax_direct/ui/pages.h"
#include "krax_sheet/presets.h"
#include "krax_sheet/ui/catalogpages.h"
#include "krax_sheet/ui/globalpage.h"
#include "selection/ui/hostsheet.h"
#include "selection/ui/rampages.h"
#include "selection/ui/usertypespage.h"

#include <vector>

namespace krax::sheet {

class CCanKMProperty : public sel::HostSheet {
public:
    static constexpr const char* kCaption = "CAN_KRAX.DLL V2.72.0";

    // The CPU-module library is the current one while the sheet lives.
    explicit CCanKMProperty(int multi, QWidget* parent = nullptr);
    ~CCanKMProperty() override;

    // Steps before the sheet opens: the preset split, the files, the pages
    // and the start page; the result list emptied.
    void Prepare();
    // Prepare, then the modal sheet.
    int DoModal();

    // The member of a page, or null for a page this sheet does not hold yet.
    win::WinPropertyPage* PageOf(Page page);
    // The pages added by Prepare, in tab order.
    const std::vector<Page>& Pages() const { return m_pages; }

    // Every page made at opening; every tab seen without scrolling where the screen has room.
    BOOL OnInitDialog() override;

    // An information dialog of a page opened or closed: the catalogue pages
    // lock or free their information buttons.
    void InfoDialogOpened() override;
    void InfoDialogClosed() override;

    // Members, in order of declaration.
    sel::CPageUserTypenSingle m_pageUserTypenMulti{true};
    CPageGlobalSingle m_pageGlobalSingle;
    CPage3 m_page3;
    sel::CPage2 m_page2;
    CPage1 m_page1;
    krax::direct::CPage5 m_page5;
    krax::direct::CPage6 m_page6;
    krax::direct::CPage7Single m_page7Multi{1};
    CPage8 m_page8;
    sel::CPageUserTypenSingle m_pageUserTypen{false};
    CPage1Single m_page1Single;
    sel::CPage2Single m_page2Single;
    CPage3Single m_page3Single;
    krax::direct::CPage5Single m_page5Single;
    krax::direct::CPage6Single m_page6Single;
    krax::direct::CPage7Single m_page7Single{0};
    CPage8Single m_page8Single;

    // The first argument of the multi-select export, kept for the pages.
    int callerFlag = 1;

private:
    std::vector<Page> m_pages;
    bool m_bPrepared = false;
    const sel::LibraryContext* m_previousLibrary;
};

} // namespace krax::sheet
