#pragma once
// The input/output pages: one point (single-select sheet) or ranges of
// channels (multi-select sheet), as addresses "9|kind|mm.cc". Module and
// channel are checked against 0..63 and the kind's channel range when the
// page's data is taken, so no address outside the I/O area is returned.
#include "selection/ui/bases.h"
#include "selection/ui/pageutil.h"

namespace sel {

class CEinAusSingle : public wrex::CAutoProcessPropertyPage {
public:
    enum : int {
        IDC_KINDS = 1006,
        IDC_CHANNEL = 1135,
        IDC_CHANNEL_SPIN = 1136,
        IDC_MODULE = 1137,
        IDC_MODULE_SPIN = 1138,
        IDC_CHANNEL_RANGE = 1217,
        IDC_MODULE_RANGE = 1218,
    };
    CEinAusSingle();
    BOOL OnInitDialog() override;
    BOOL OnSetActive() override;
    void OnOK() override;
    void DoDataExchange(win::CDataExchange* pDX) override;
    void OnSelchangeKind();

    // Written by the sheet before the page opens.
    int m_nModule = 0;
    int m_nChannel = 0;
    QString m_strKind = QStringLiteral("Digital Input");
};

class CPageEinAus : public wrex::CAutoProcessPropertyPage {
public:
    enum : int {
        IDC_CHOSEN = 1005,
        IDC_KINDS = 1006,
        IDC_ADD = 1007,
        IDC_REMOVE_ALL = 1009,
        IDC_REMOVE = 1010,
        IDC_FIRST = 1135,
        IDC_FIRST_SPIN = 1136,
        IDC_MODULE = 1137,
        IDC_MODULE_SPIN = 1138,
        IDC_LAST_SPIN = 1139,
        IDC_FIRST_RANGE = 1217,
        IDC_LAST_RANGE = 1219,
        IDC_LAST = 1236,
    };
    CPageEinAus();
    BOOL OnInitDialog() override;
    BOOL OnSetActive() override;
    void OnOK() override;
    void DoDataExchange(win::CDataExchange* pDX) override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    void OnSelchangeKind();
    void OnButtonAdd();
    void OnButtonRemove();

    QString m_strKind = QStringLiteral("Digital Input");
    int m_nModule = 0;
    int m_nFirst = 0;
    int m_nLast = 0;
};

} // namespace sel
