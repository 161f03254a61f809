#pragma once
// The CPU-module data point selection sheet: its member pages in their order
// of declaration, the page set of a single- or multi-select sheet and the
// start page of the caller's preset.
#include "krax_direct/ui/pages.h"
#include "krax_sheet/presets.h"
#include "krax_sheet/ui/globalpage.h"
#include "selection/ui/hostsheet.h"

#include <vector>

namespace krax::sheet {

class CCanKMProperty : public sel::HostSheet {
public:
    static constexpr const char* kCaption = "CAN_KRAX.DLL V2.72.0";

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

    // Members, in order of declaration (the pages this library has so far).
    CPageGlobalSingle m_pageGlobalSingle;
    krax::direct::CPage5 m_page5;
    krax::direct::CPage6 m_page6;
    krax::direct::CPage7Single m_page7Multi{1};
    krax::direct::CPage5Single m_page5Single;
    krax::direct::CPage6Single m_page6Single;
    krax::direct::CPage7Single m_page7Single{0};

private:
    std::vector<Page> m_pages;
    bool m_bPrepared = false;
};

} // namespace krax::sheet
