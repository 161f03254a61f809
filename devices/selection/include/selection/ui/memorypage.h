#pragma once
// The direct memory page: a data point by type, 16-bit address, bit number
// and array size, as "4|type|addr|bit|size". The terminal sheet holds it
// without showing it.
#include "selection/ui/bases.h"
#include "selection/ui/pageutil.h"

#include <string>

namespace sel {

class CPageMemory : public wrex::CAutoProcessPropertyPage {
public:
    enum : int {
        IDC_TYPE = 1039,
        IDC_ARRAY = 1235,
        IDC_ARRAY_SPIN = 1236,
        IDC_ADDRESS = 1238,
        IDC_ADDRESS_SPIN = 1239,
        IDC_BIT_SPIN = 1240,
        IDC_BIT = 1256,
    };
    explicit CPageMemory(int flag = 1);
    BOOL OnInitDialog() override;
    BOOL OnSetActive() override;
    void OnOK() override;
    void DoDataExchange(win::CDataExchange* pDX) override;
    void OnSelchangeType();

    DWORD m_dwAddress = 0;
    int m_nBit = 0;
    int m_nArraySize = 1;
    QString m_strType; // the keyword
    // Written by the sheet: "type|address|bit|size", "?" or empty for none.
    std::string m_strPreset;
    int m_nFlag;
};

} // namespace sel
