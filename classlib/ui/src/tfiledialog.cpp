/*
 * Sets up a Qt file dialog from Windows-style arguments: an OFN_ flag word and one filter string.
 * The constructor sets the accept mode before it calls ApplyFlags, which reads that mode back to
 * choose the file mode. Filter text goes through ConvertFilter into pairs of description and
 * pattern, which SetFilterText rewrites for Qt. m_dwFlags holds the options, and ApplyFlags passes
 * them to the dialog after a change.
 */
#include "classlib/ui/tfiledialog.h"

CTFileDialog::CTFileDialog(BOOL bOpenFileDialog, const QString& defExt, const QString& fileName, DWORD dwFlags,
                           const QString* filter, QWidget* pParentWnd)
    : QFileDialog(pParentWnd), m_dwFlags(dwFlags) {
    setOption(QFileDialog::DontUseNativeDialog, true);
    setAcceptMode(bOpenFileDialog ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
    if (!defExt.isEmpty()) setDefaultSuffix(defExt);
    if (!fileName.isEmpty()) selectFile(fileName);
    ApplyFlags();
    SetFilterText(filter);
}

// A ")" ends one entry, which adds two strings: "Text (*.txt)All (*.*)" gives "Text (*.txt)",
// "*.txt", "All (*.*)" and "*.*".
QStringList CTFileDialog::ConvertFilter(const QString& filter) {
    QStringList list;
    qsizetype start = 0;
    for (qsizetype i = 0; i < filter.size(); ++i) {
        if (filter[i] != QLatin1Char(')')) continue;
        const QString description = filter.mid(start, i - start + 1);
        const qsizetype open = description.indexOf(QLatin1Char('('));
        const qsizetype close = description.indexOf(QLatin1Char(')'));
        list << description << description.mid(open + 1, close - open - 1);
        start = i + 1;
    }
    return list; // characters after the last ")" are dropped
}

void CTFileDialog::SetFilterText(const QString* lpszFilter) {
    if (!lpszFilter) return;
    m_filter = ConvertFilter(*lpszFilter);
    QStringList qtFilters;
    for (qsizetype i = 0; i + 1 < m_filter.size(); i += 2) {
        // Qt reads the patterns from the parentheses, separated by blanks.
        const QString pattern = QString(m_filter[i + 1]).replace(QLatin1Char(';'), QLatin1Char(' '));
        QString description = m_filter[i];
        // "Images (*.bmp;*.jpg)" has the new pattern "*.bmp *.jpg", so it is cut at its "(" and
        // becomes "Images (*.bmp *.jpg)".
        if (pattern != m_filter[i + 1] ||
            !description.endsWith(QLatin1Char('(') + m_filter[i + 1] + QLatin1Char(')'))) {
            qsizetype cut = description.lastIndexOf(QLatin1Char('('));
            if (cut < 0) cut = description.size() - 1; // "*.txt)": without its ")"
            description = description.left(cut).trimmed() + QStringLiteral(" (") + pattern + QLatin1Char(')');
        }
        qtFilters << description;
    }
    if (!qtFilters.isEmpty()) setNameFilters(qtFilters);
}

void CTFileDialog::SetFilter(const QString& strFilter) {
    if (strFilter.isEmpty()) return;
    const QString copy = strFilter;
    SetFilterText(&copy);
}

void CTFileDialog::EnableMultiSelect() {
    m_dwFlags |= OFN_ALLOWMULTISELECT;
    ApplyFlags();
}

void CTFileDialog::DisableMultiSelect() {
    m_dwFlags &= ~DWORD(OFN_ALLOWMULTISELECT);
    ApplyFlags();
}

// Multiple selection counts only for opening; a save dialog takes one name, existing or not. The
// overwrite flag is inverted because Qt's option turns the question off.
void CTFileDialog::ApplyFlags() {
    if (acceptMode() == QFileDialog::AcceptOpen)
        setFileMode((m_dwFlags & OFN_ALLOWMULTISELECT) ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    else setFileMode(QFileDialog::AnyFile);
    setOption(QFileDialog::DontConfirmOverwrite, !(m_dwFlags & OFN_OVERWRITEPROMPT));
}

void CTFileDialog::GetPathNames(QStringList* pPaths) const {
    if (!pPaths) return;
    pPaths->clear();
    for (const QString& path : selectedFiles())
        if (!path.isEmpty() && !QFileInfo(path).isDir()) pPaths->append(path);
}
