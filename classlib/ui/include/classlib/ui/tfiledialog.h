#pragma once
// The house file dialog: a filter in the house's compact form
// ("C-Dateien (*.C)H-Dateien (*.H)"), switchable multiple selection.
#include "classlib/ui/wkit.h"

#include <QFileDialog>
#include <QStringList>

enum : DWORD {
    OFN_OVERWRITEPROMPT = 0x00000002,
    OFN_HIDEREADONLY = 0x00000004,
    OFN_ALLOWMULTISELECT = 0x00000200,
    OFN_FILEMUSTEXIST = 0x00001000,
};

class CTFileDialog : public QFileDialog {
public:
    CTFileDialog(BOOL bOpenFileDialog, const QString& defExt = {}, const QString& fileName = {},
                 DWORD dwFlags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, const QString* filter = nullptr,
                 QWidget* pParentWnd = nullptr);
    // Converts a house filter and makes it the dialog's filter; null does nothing.
    void SetFilterText(const QString* lpszFilter);
    // Does nothing for an empty text.
    void SetFilter(const QString& strFilter);
    void EnableMultiSelect();
    void DisableMultiSelect();
    DWORD Flags() const { return m_dwFlags; }
    // Every selected path, in the dialog's order.
    void GetPathNames(QStringList* pPaths) const;
    // The converted filter: description, pattern, description, pattern, ...
    const QStringList& FilterList() const { return m_filter; }
    static QStringList ConvertFilter(const QString& filter);

private:
    void ApplyFlags();
    QStringList m_filter;
    DWORD m_dwFlags;
};
