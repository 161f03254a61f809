#pragma once
// The device library's small controls: a decimal edit with a 32-bit maximum,
// the digits-only edit bound to its up-down control (and its coloured form),
// a combo box whose items carry data, and a folder chooser.
#include "classlib/ui/ddx.h"
#include "classlib/ui/tedit.h"

#include <QComboBox>
#include <QLineEdit>
#include <QString>

class QFileDialog;

namespace wrex {

// A decimal edit for an unsigned 32-bit value with an upper limit.
class C32BitEdit : public QLineEdit, public win::WinWndHooks {
public:
    explicit C32BitEdit(QWidget* parent = nullptr);
    BOOL SubclassDlgItem(UINT nID, QWidget* pParent);
    void SetMaximum32Bit() { SetMaximum(QStringLiteral("4294967295")); }
    void SetMaximum29Bit() { SetMaximum(QStringLiteral("536870911")); }
    void SetMaximum11Bit() { SetMaximum(QStringLiteral("2047")); }
    const QString& Maximum() const { return m_strMax; }
    uint32_t GetValue() const;
    BOOL SetValue(uint32_t value);
    virtual void OnChar(UINT nChar, UINT nRepCnt, UINT nFlags);

protected:
    void keyPressEvent(QKeyEvent* e) override;

private:
    void SetMaximum(const QString& max);
    // The next sibling when it is an up-down control whose buddy is this edit.
    win::WinUpDown* BoundUpDown() const;
    void UpdateSpinRange();
    QString m_strMax = QStringLiteral("4294967295");
};

// The digits-only edit bound to the up-down control after it (range 0..999
// at subclassing, positions above 32767 become 32767): the house number edit.
class CNumEdit : public CTEditNum {
public:
    explicit CNumEdit(QWidget* parent = nullptr) : CTEditNum(parent) {}
};

// A CNumEdit whose text is red while its position is below the threshold.
class CColorNumEdit : public CNumEdit {
public:
    explicit CColorNumEdit(QWidget* parent = nullptr, int threshold = 50)
        : CNumEdit(parent), m_nRedThreshold(threshold) {}
    void OnChar(UINT nChar, UINT nRepCnt, UINT nFlags) override;
    int Threshold() const { return m_nRedThreshold; }
    // The text colour of the current position (the reflected WM_CTLCOLOR).
    COLORREF CurrentTextColor();

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    int m_nRedThreshold;
};

// A combo box whose items carry a number or a text.
class CItemDataComboBox : public QComboBox, public win::WinWndHooks {
public:
    enum : int { CB_ERR = -1, CB_ERRSPACE = -2 };
    explicit CItemDataComboBox(QWidget* parent = nullptr);
    BOOL SubclassDlgItem(UINT nID, QWidget* pParent);
    // The index of the new item (in sorted order with CBS_SORT), or CB_ERR.
    int AddItem(const QString& text, DWORD number);
    int AddItem(const QString& text, const QString& dataText);
    int GetSelection(QString& text, DWORD& number) const;
    int GetSelection(QString& text, QString& dataText) const;

private:
    int AddString(const QString& text);
};

// Combo box style: items kept in order without regard to case.
enum : DWORD { CBS_SORT = 0x0100 };

void DDX_CBItemDataString(win::CDataExchange* pDX, int nIDC, QString& value);
void DDX_CBItemData(win::CDataExchange* pDX, int nIDC, DWORD& value);
void DDX_CBItemData(win::CDataExchange* pDX, int nIDC, int& value);
void DDX_CBItemData(win::CDataExchange* pDX, int nIDC, WORD& value);
void DDX_CBItemData(win::CDataExchange* pDX, int nIDC, BYTE& value);

// A file chooser starts at the file it is opened for: an existing file is
// preselected in its folder; otherwise the file's folder, when it exists, is
// the start. A chooser without a file keeps its start.
void StartAtFile(QFileDialog& dlg, const QString& file);

// A folder chooser. DoModal starts in the first 259 characters of the text
// and changes it only when a folder was chosen.
class CFolderDialog {
public:
    static constexpr int kMaxStart = 259;
    explicit CFolderDialog(QWidget* parent = nullptr, const QString* title = nullptr);
    int DoModal(QString& folder);
    const QString& Title() const { return m_title; }
    const QString& StartFolder() const { return m_start; }
    // Cuts a text to at most n UTF-16 units without splitting a character.
    static QString CutWhole(const QString& text, int n);

private:
    QWidget* m_parent;
    QString m_title;
    QString m_start;
};

} // namespace wrex
