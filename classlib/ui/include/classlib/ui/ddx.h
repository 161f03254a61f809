#pragma once
// Dialog data exchange: controls to members (load) and back (save) with the
// kit's German messages; a refused value keeps the focus in its control.
#include "classlib/ui/wkit.h"

#include <QString>

namespace win {

// Thrown by CDataExchange::Fail; caught by WinDialog::UpdateData.
struct DataExchangeFailed {};

class CDataExchange {
public:
    CDataExchange(QWidget* pDlgWnd, BOOL bSaveAndValidate) : m_bSaveAndValidate(bSaveAndValidate), m_pDlgWnd(pDlgWnd) {}
    // The control of the next exchange; for an edit the focus goes back with the text selected.
    QWidget* PrepareCtrl(int nIDC);
    QWidget* PrepareEditCtrl(int nIDC);
    // Puts the focus into the last prepared control and ends the exchange.
    [[noreturn]] void Fail();

    BOOL m_bSaveAndValidate;
    QWidget* m_pDlgWnd;
    QWidget* m_hWndLastControl = nullptr;
    BOOL m_bEditLastControl = FALSE;
};

void DDX_Text(CDataExchange* pDX, int nIDC, int& value);
void DDX_Text(CDataExchange* pDX, int nIDC, UINT& value);
void DDX_Text(CDataExchange* pDX, int nIDC, QString& value);
void DDX_LBString(CDataExchange* pDX, int nIDC, QString& value);
void DDX_CBString(CDataExchange* pDX, int nIDC, QString& value);
void DDX_CBIndex(CDataExchange* pDX, int nIDC, int& index);
void DDV_MaxChars(CDataExchange* pDX, const QString& value, int nChars);
void DDV_MinMaxInt(CDataExchange* pDX, int value, int minVal, int maxVal);
void DDV_MinMaxUInt(CDataExchange* pDX, UINT value, UINT minVal, UINT maxVal);

// The kit's messages (the German texts of the data exchange).
QString DdxParseIntMessage();
QString DdxParseUIntMessage();
QString DdxRangeMessage(qint64 minVal, qint64 maxVal);
QString DdxMaxCharsMessage(int nChars);

} // namespace win
