#pragma once
// The program's small window classes: the status bar with its parts, the wait
// object, the gradient group label, the coloured status line, the help text
// and the file-name edit with its browse button.
#include <QApplication>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QTextBrowser>

#include <functional>
#include <string>
#include <vector>

#include "classlib/ui/wkit.h"

namespace dlui {

// String-table texts of the program (ids below 10000).
enum StringId : int {
    IDS_ABOUT_ITEM = 101,        // "Inf&o über Download..."
    IDS_CONNECTED = 102,         // "Verbindung zum Gerät"
    IDS_NOT_CONNECTED = 103,     // "Keine Verbindung zum Gerät"
    AFX_IDS_IDLEMESSAGE = 57345, // "Bereit"
};
// The text of a string-table id ("" for an unknown id).
QString StringText(int id);

// A status bar of parts, each ending at a right edge (-1: the bar's end).
class CStatusBar : public QWidget {
public:
    explicit CStatusBar(QWidget* parent = nullptr);
    void SetParts(const std::vector<int>& rightEdges);
    int PartCount() const { return int(parts_.size()); }
    void SetText(int part, const QString& text);
    QString Text(int part) const;
    void SetIcon(int part, const QIcon& icon, int iconId);
    int IconId(int part) const;
    void SetTipText(int part, const QString& tip);
    QString TipText(int part) const;
    void SetBorder(int part, bool border);
    // The part's rectangle in the bar (right and bottom exclusive, as
    // Windows gives them: width = right - left).
    QRect GetRect(int part) const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    bool event(QEvent* e) override;

private:
    struct Part {
        int right = -1;
        QString text, tip;
        QIcon icon;
        int iconId = 0;
        bool border = true;
    };
    std::vector<Part> parts_;
};

// The main window's status bar, where wait objects show their texts.
void SetMainStatusBar(CStatusBar* bar);
CStatusBar* MainStatusBar();

// The wait object: a wait cursor, a text in part 0 of the main window's status
// bar and, with a range, a progress bar inside that part. Its end puts the
// text of `endTextId` (the idle text for 0) into part 0.
class CStatusProgress {
public:
    CStatusProgress();
    explicit CStatusProgress(const QString& text);
    CStatusProgress(const QString& text, int range);
    ~CStatusProgress();
    CStatusProgress(const CStatusProgress&) = delete;
    CStatusProgress& operator=(const CStatusProgress&) = delete;

    void SetText(const QString& text);
    // Creates the bar (when missing) with the range 0..range, placed behind
    // the current text.
    void CreateBar(int range);
    void StepIt(int n = 1);
    void SetPos(int pos);
    void SetEndTextId(int id) { endTextId_ = id; }
    QProgressBar* Bar() const { return bar_; }

    // Where the bar goes in a part for a text of the given width.
    static QRect BarRect(const QRect& part, int textWidth);

private:
    QPointer<QProgressBar> bar_;
    int endTextId_ = 0;
};

// The gradient group label: stripes from a brown-grey to the button face.
class CGradientLabel : public QLabel {
public:
    explicit CGradientLabel(QWidget* parent = nullptr);
    static COLORREF StartColor() { return win::RGB(151, 142, 123); }
    static COLORREF EndColor();
    // The colour of stripe k of n.
    static COLORREF StripeColor(int k, int n);

protected:
    void paintEvent(QPaintEvent*) override;
};

// The read-only status line with a text colour of its own.
class CColorStatusEdit : public QLineEdit {
public:
    explicit CColorStatusEdit(QWidget* parent = nullptr);
    void SetColor(COLORREF color);
    COLORREF GetColor() const { return color_; }

private:
    COLORREF color_ = 0;
};

// The help text: read-only on the button-face colour.
class CHelpRichEdit : public QTextBrowser {
public:
    explicit CHelpRichEdit(QWidget* parent = nullptr);
    // Takes the place of control `id` of `parent`.
    bool Subclass(int id, QWidget* parent);
};

// What the browse button asks of a file dialog.
struct BrowseRequest {
    bool save = false;
    QString title, filter, defaultExtension;
    QString folder;     // where the dialog starts ("" = the process's folder)
    QString presetFile; // a file to preselect ("" = none)
    bool keepCurrentFolder = false;
};
// Shows the file dialog; "" when cancelled. Tests replace it.
using BrowseRunner = std::function<QString(QWidget* owner, const BrowseRequest&)>;
void SetBrowseRunner(BrowseRunner runner); // empty: the standard dialog
// Runs a file dialog through the installed runner.
QString RunBrowse(QWidget* owner, const BrowseRequest& request);

// The file-name edit: an edit with a browse button that also takes dropped files.
class CFileNameEdit : public QLineEdit {
public:
    explicit CFileNameEdit(QWidget* parent = nullptr);
    void SetTitle(const QString& t) { title_ = t; }
    // The filter as "description|patterns|description|patterns||".
    void SetFilter(const QString& f) { filter_ = f; }
    void SetInitialFolder(const QString& f) { folder_ = f; }
    void SetDefaultExtension(const QString& e) { ext_ = e; }
    void SetSaveMode(bool save) { save_ = save; }
    // OFN_NOCHANGEDIR: the process's folder is kept across the dialog.
    void SetKeepCurrentFolder(bool keep) { keep_ = keep; }
    QString Title() const { return title_; }
    QString Filter() const { return filter_; }
    QString InitialFolder() const { return folder_; }
    bool SaveMode() const { return save_; }
    // The browse button's request for the current text.
    BrowseRequest MakeRequest() const;
    void Browse();
    // Takes the first of the dropped paths; false when there is none or it
    // is longer than the system's path limit.
    bool TakeDrop(const QStringList& paths);
    QAction* BrowseAction() const { return browse_; }

    // "desc|pat;pat|desc|pat||" in Qt's form "desc (pat pat);;desc (pat)".
    static QString QtFilter(const QString& filter);

protected:
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dragMoveEvent(QDragMoveEvent* e) override;
    void dropEvent(QDropEvent* e) override;

private:
    QString title_, filter_, folder_, ext_;
    bool save_ = false, keep_ = false;
    QAction* browse_ = nullptr;
};

// The program's icons, drawn in code: 128 the program, 130 no connection,
// 131 connected.
QIcon ProgramIcon(int id);

} // namespace dlui
