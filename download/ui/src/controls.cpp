/*
 * Paints the status bar, gradient label and icons, and handles file choice by dialog or drop. The
 * wait object writes its texts and progress bar into part 0 of whichever status bar was registered
 * with SetMainStatusBar, so registration has to come first; without a bar, just the wait cursor
 * shows. The file-name edit turns its text and settings into a request, passes it through a
 * replaceable runner and puts the answer back as its text. The registered bar and the runner are
 * shared by the whole process.
 */
#include "download/ui/controls.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHelpEvent>
#include <QMimeData>
#include <QPainter>
#include <QStyleOption>
#include <QToolTip>
#include <QUrl>

#include <algorithm>
#include <climits>
#include <memory>

#include "classlib/ui/tfiledialog.h"

namespace dlui {

// An unknown id gives an empty text rather than an error, so a wait object with such an end id
// clears part 0 when it ends. The "&" in the about text marks the menu mnemonic.
QString StringText(int id) {
    switch (id) {
    case IDS_ABOUT_ITEM: return QString::fromUtf8("Inf&o über Download...");
    case IDS_CONNECTED: return QString::fromUtf8("Verbindung zum Gerät");
    case IDS_NOT_CONNECTED: return QString::fromUtf8("Keine Verbindung zum Gerät");
    case AFX_IDS_IDLEMESSAGE: return QStringLiteral("Bereit");
    default: return {};
    }
}

// ---- status bar -------------------------------------------------------------

CStatusBar::CStatusBar(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // One part with the default edge of -1 fills the bar, so part 0 can take texts before SetParts
    // is called.
    parts_.resize(1);
}

void CStatusBar::SetParts(const std::vector<int>& rightEdges) {
    std::vector<Part> parts(rightEdges.size());
    for (size_t i = 0; i < parts.size(); ++i) {
        // Parts that survive keep their text, tip, icon and border, and just the edge changes.
        // Added parts start with the defaults, and parts beyond the new count are dropped with
        // their contents.
        if (i < parts_.size()) parts[i] = parts_[i];
        parts[i].right = rightEdges[i];
    }
    parts_ = std::move(parts);
    update();
}

void CStatusBar::SetText(int part, const QString& text) {
    // An index outside the parts is ignored, here and in the other setters; the getters answer it
    // with an empty value or 0.
    if (part < 0 || part >= PartCount()) return;
    parts_[size_t(part)].text = text;
    update();
}

QString CStatusBar::Text(int part) const {
    return part >= 0 && part < PartCount() ? parts_[size_t(part)].text : QString();
}

void CStatusBar::SetIcon(int part, const QIcon& icon, int iconId) {
    if (part < 0 || part >= PartCount()) return;
    parts_[size_t(part)].icon = icon;
    // The id is kept for IconId alone; painting uses the icon itself, so the two have to be set
    // together.
    parts_[size_t(part)].iconId = iconId;
    update();
}

int CStatusBar::IconId(int part) const { return part >= 0 && part < PartCount() ? parts_[size_t(part)].iconId : 0; }

void CStatusBar::SetTipText(int part, const QString& tip) {
    // No repaint is needed: the tip is not drawn but looked up when a tooltip event arrives.
    if (part >= 0 && part < PartCount()) parts_[size_t(part)].tip = tip;
}

QString CStatusBar::TipText(int part) const {
    return part >= 0 && part < PartCount() ? parts_[size_t(part)].tip : QString();
}

void CStatusBar::SetBorder(int part, bool border) {
    if (part >= 0 && part < PartCount()) parts_[size_t(part)].border = border;
    update();
}

// Works recursively, since a part begins 2 pixels after the end of the one before it. With edges
// {100, -1} in a bar 300 wide, part 0 covers x 0 to 100 and part 1 covers 102 to 300, a width of
// 198.
QRect CStatusBar::GetRect(int part) const {
    if (part < 0 || part >= PartCount()) return {};
    // The limit to width() keeps left from passing the upper bound of the clamp below, which
    // std::clamp requires. A part pushed out of a narrow bar thus ends up with width 0.
    const int left = part == 0 ? 0 : std::min(width(), std::max(0, GetRect(part - 1).right() + 1 + 2));
    int right = parts_[size_t(part)].right < 0 ? width() : parts_[size_t(part)].right;
    right = std::clamp(right, left, width());
    // QRect's right() is inclusive: keep the Windows width right - left.
    return QRect(left, 2, right - left, std::max(0, height() - 2));
}

QSize CStatusBar::sizeHint() const { return QSize(200, fontMetrics().height() + 8); }

void CStatusBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    for (int i = 0; i < PartCount(); ++i) {
        const Part& part = parts_[size_t(i)];
        const QRect r = GetRect(i);
        if (r.width() <= 0) continue;
        if (part.border) {
            // Dark lines at the top and left with light ones at the bottom and right make the part
            // look sunken.
            p.setPen(palette().color(QPalette::Mid));
            p.drawLine(r.topLeft(), r.topRight());
            p.drawLine(r.topLeft(), r.bottomLeft());
            p.setPen(palette().color(QPalette::Light));
            p.drawLine(r.bottomLeft(), r.bottomRight());
            p.drawLine(r.topRight(), r.bottomRight());
        }
        int x = r.left() + 2;
        if (!part.icon.isNull()) {
            // The icon shrinks with a low bar and stays centred; the text then starts 2 pixels
            // after it.
            const int s = std::min(16, r.height() - 2);
            part.icon.paint(&p, QRect(x, r.top() + (r.height() - s) / 2, s, s));
            x += s + 2;
        }
        p.setPen(palette().color(QPalette::WindowText));
        p.drawText(QRect(x, r.top(), r.right() - x, r.height()), Qt::AlignVCenter | Qt::TextSingleLine, part.text);
    }
}

bool CStatusBar::event(QEvent* e) {
    if (e->type() == QEvent::ToolTip) {
        auto* he = static_cast<QHelpEvent*>(e);
        for (int i = 0; i < PartCount(); ++i) {
            if (GetRect(i).contains(he->pos()) && !parts_[size_t(i)].tip.isEmpty()) {
                QToolTip::showText(he->globalPos(), parts_[size_t(i)].tip, this, GetRect(i));
                return true;
            }
        }
        // Between parts, or over a part without a tip, an old tooltip is taken down. The event
        // counts as handled but is ignored, which is Qt's way of saying there is no tip here.
        QToolTip::hideText();
        e->ignore();
        return true;
    }
    return QWidget::event(e);
}

namespace {
QPointer<CStatusBar>& MainBar() {
    // The QPointer turns null when the bar is destroyed, so wait objects that outlive the main
    // window find no bar instead of a dangling pointer.
    static QPointer<CStatusBar> bar;
    return bar;
}
} // namespace

void SetMainStatusBar(CStatusBar* bar) { MainBar() = bar; }
CStatusBar* MainStatusBar() { return MainBar().data(); }

// ---- wait object ------------------------------------------------------------

CStatusProgress::CStatusProgress() {
    // Override cursors form a stack in Qt, so this call is paired with the restore in the
    // destructor; that is also why the class cannot be copied. The other constructors delegate
    // here and so push one cursor each.
    if (qApp) QApplication::setOverrideCursor(Qt::WaitCursor);
}

CStatusProgress::CStatusProgress(const QString& text) : CStatusProgress() { SetText(text); }

CStatusProgress::CStatusProgress(const QString& text, int range) : CStatusProgress(text) { CreateBar(range); }

CStatusProgress::~CStatusProgress() {
    // The progress bar is a child of the status bar. If that went first, the QPointer is already
    // null and the delete does nothing.
    delete bar_.data();
    if (CStatusBar* bar = MainStatusBar()) {
        bar->SetText(0, StringText(endTextId_ ? endTextId_ : int(AFX_IDS_IDLEMESSAGE)));
    }
    if (qApp) QApplication::restoreOverrideCursor();
}

void CStatusProgress::SetText(const QString& text) {
    if (CStatusBar* bar = MainStatusBar()) bar->SetText(0, text);
}

// The bar starts 2 pixels after the text, is at most 300 wide and stops 1 pixel before the part's
// right edge. For a part at (0, 2) sized 400 x 20 and a text of 80, it runs from x 82 to 382 and y
// 3 to 21. In a part 200 wide it ends at 199, and a text of 250 there leaves width 0.
QRect CStatusProgress::BarRect(const QRect& part, int textWidth) {
    const int limit = part.left() + part.width() - 1; // the part's right edge - 1
    const int left = std::min(part.left() + textWidth + 2, limit);
    const int right = std::min(part.left() + textWidth + 302, limit);
    const int top = part.top() + 1;
    const int bottom = part.top() + part.height() - 1;
    return QRect(left, top, std::max(0, right - left), std::max(0, bottom - top));
}

void CStatusProgress::CreateBar(int range) {
    CStatusBar* bar = MainStatusBar();
    if (!bar) return;
    // A second call reuses the bar, restarting it at 0 with the new range and place.
    if (!bar_) {
        bar_ = new QProgressBar(bar);
        bar_->setTextVisible(false);
        bar_->setObjectName("id1");
        bar_->setProperty("tdxCtrlId", 1);
    }
    // A range of 0 or less becomes 0..0, which Qt shows as a busy indicator without a position.
    bar_->setRange(0, std::max(0, range));
    bar_->setValue(0);
    // The place is measured from the text shown now. Set the text before creating the bar, because
    // a later SetText does not move it.
    bar_->setGeometry(BarRect(bar->GetRect(0), bar->fontMetrics().horizontalAdvance(bar->Text(0))));
    bar_->show();
}

void CStatusProgress::StepIt(int n) {
    // QProgressBar ignores values outside its range, so a step past the end has to be cut to the
    // maximum: at 9 of 10, a step of 3 gives 10, where 12 would leave the bar at 9.
    if (bar_) bar_->setValue(std::min(bar_->maximum(), bar_->value() + n));
}

void CStatusProgress::SetPos(int pos) {
    if (bar_) bar_->setValue(std::clamp(pos, 0, bar_->maximum()));
}

// ---- gradient label ---------------------------------------------------------

CGradientLabel::CGradientLabel(QWidget* parent) : QLabel(parent) {
    QFont f = QFontDatabase::systemFont(QFontDatabase::TitleFont);
    f.setPixelSize(11);
    setFont(f);
}

// Just two end colours exist: the classic grey when the button face is exactly that, otherwise the
// fixed lighter tone, whatever the real face colour is.
COLORREF CGradientLabel::EndColor() {
    return win::GetSysColor(win::COLOR_BTNFACE) == win::RGB(192, 192, 192) ? win::RGB(192, 192, 192)
                                                                           : win::RGB(212, 208, 200);
}

// Interpolates each channel in integers. Red from 151 to 212 over 60 stripes has the step 61 * 256
// / 60 = 260, so stripe 0 gives 151 and stripe 59 gives 151 + 59 * 260 / 256 = 210. Rounding down
// means the last stripe may fall just short of the end colour.
COLORREF CGradientLabel::StripeColor(int k, int n) {
    const COLORREF s = StartColor(), e = EndColor();
    auto channel = [&](int shift) {
        const int a = int((s >> shift) & 0xFF), b = int((e >> shift) & 0xFF);
        const int step = (b - a) * 256 / std::max(1, n); // in 1/256
        const int v = a + k * step / 256;
        // Stops at the end value in either direction, should k run past n.
        return b >= a ? std::min(v, b) : std::max(v, b);
    };
    return win::RGB(channel(0), channel(8), channel(16));
}

void CGradientLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const int w = width();
    const int n = std::min(60, w);
    if (n > 0) {
        const int stripe = w / n;
        for (int k = 0; k < n; ++k) {
            const int x = k * stripe;
            // The last stripe takes the remainder of the division. At width 200 the stripes are 3
            // wide, and the 60th runs from 177 to 200; below 60 pixels each stripe is one pixel
            // wide.
            const int right = k == n - 1 ? w : x + stripe;
            p.fillRect(QRect(x, 0, right - x, height()), win::ToQColor(StripeColor(k, n)));
        }
    }
    p.setFont(font());
    p.setPen(Qt::black);
    p.drawText(QRect(4, 0, std::max(0, w - 4), height()), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
               text());
}

// ---- coloured status line ---------------------------------------------------

CColorStatusEdit::CColorStatusEdit(QWidget* parent) : QLineEdit(parent) {
    setReadOnly(true);
    SetColor(0);
}

void CColorStatusEdit::SetColor(COLORREF color) {
    color_ = color;
    QPalette pal = palette();
    pal.setColor(QPalette::Text, win::ToQColor(color));
    setPalette(pal);
}

// ---- help text --------------------------------------------------------------

CHelpRichEdit::CHelpRichEdit(QWidget* parent) : QTextBrowser(parent) {
    setReadOnly(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Base, win::ToQColor(win::GetSysColor(win::COLOR_BTNFACE)));
    setPalette(pal);
}

bool CHelpRichEdit::Subclass(int id, QWidget* parent) { return win::SubclassDlgItem(this, id, parent); }

// ---- file-name edit ---------------------------------------------------------

namespace {

// Kept in a function so that it is constructed at first use, whatever the order of static
// initialisation. Empty means the standard dialog.
BrowseRunner& Runner() {
    static BrowseRunner runner;
    return runner;
}

// Does not look at keepCurrentFolder; restoring the process's folder is left to
// CFileNameEdit::Browse, so other callers of RunBrowse have to do it themselves.
QString RunStandardDialog(QWidget* owner, const BrowseRequest& r) {
    CTFileDialog dlg(r.save ? FALSE : TRUE, r.defaultExtension, {}, r.save ? OFN_OVERWRITEPROMPT : OFN_HIDEREADONLY,
                     nullptr, owner);
    dlg.setWindowTitle(r.title);
    dlg.setNameFilter(CFileNameEdit::QtFilter(r.filter));
    if (!r.folder.isEmpty()) dlg.setDirectory(r.folder);
    if (!r.presetFile.isEmpty()) dlg.selectFile(r.presetFile);
    if (dlg.exec() != QDialog::Accepted) return {};
    const QStringList files = dlg.selectedFiles();
    return files.isEmpty() ? QString() : files.front();
}

QPixmap DotsPixmap() {
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setBrush(Qt::black);
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 3; ++i) p.drawRect(2 + i * 5, 11, 2, 2);
    return pm;
}

} // namespace

void SetBrowseRunner(BrowseRunner runner) { Runner() = std::move(runner); }

QString RunBrowse(QWidget* owner, const BrowseRequest& request) {
    return Runner() ? Runner()(owner, request) : RunStandardDialog(owner, request);
}

CFileNameEdit::CFileNameEdit(QWidget* parent) : QLineEdit(parent) {
    setAcceptDrops(true);
    browse_ = addAction(QIcon(DotsPixmap()), QLineEdit::TrailingPosition);
    browse_->setObjectName("browse");
    QObject::connect(browse_, &QAction::triggered, this, [this] { Browse(); });
}

// Reads the list in pairs and ends at the first empty description, which the closing "||"
// produces. "Text (*.txt)|*.txt; *.log|All|*.*||" becomes "Text (*.txt *.log);;All (*.*)". A last
// description without patterns is dropped.
QString CFileNameEdit::QtFilter(const QString& filter) {
    const QStringList f = filter.split('|');
    QStringList out;
    for (int i = 0; i + 1 < f.size(); i += 2) {
        if (f[i].isEmpty()) break;
        QStringList patterns = f[i + 1].split(';', Qt::SkipEmptyParts);
        for (QString& p : patterns) p = p.trimmed();
        // A description that shows its patterns already gets them once, in the form Qt reads.
        QString description = f[i].trimmed();
        // The bracket must not be the first character, or cutting there would leave no
        // description.
        if (description.endsWith(')') && description.lastIndexOf('(') > 0)
            description = description.left(description.lastIndexOf('(')).trimmed();
        out << description + " (" + patterns.join(' ') + ")";
    }
    return out.join(";;");
}

BrowseRequest CFileNameEdit::MakeRequest() const {
    BrowseRequest r;
    r.save = save_;
    r.title = title_;
    r.filter = filter_;
    r.defaultExtension = ext_;
    r.keepCurrentFolder = keep_;
    // The text in the edit wins over the initial folder, which is the fallback when the text names
    // nothing that exists. In that case the typed name is not passed on as a preset.
    QString start = text().isEmpty() ? folder_ : text();
    // One trailing separator is cut, but a lone "/" stays, since it is the root folder.
    if (start.size() > 1 && (start.endsWith('/') || start.endsWith('\\'))) start.chop(1);
    const QFileInfo info(start);
    if (!start.isEmpty() && info.isDir()) {
        r.folder = info.absoluteFilePath();
    } else if (!start.isEmpty() && info.isFile()) {
        r.folder = info.absolutePath();
        r.presetFile = info.absoluteFilePath();
    } else if (!folder_.isEmpty() && QFileInfo(folder_).isDir()) {
        r.folder = QFileInfo(folder_).absoluteFilePath();
    }
    return r;
}

void CFileNameEdit::Browse() {
    const BrowseRequest r = MakeRequest();
    // Taken before the dialog runs, as it may change the process's folder; the restore below also
    // happens after a cancel.
    const QString saved = QDir::currentPath();
    const QString chosen = RunBrowse(this, r);
    if (r.keepCurrentFolder) QDir::setCurrent(saved);
    if (!chosen.isEmpty()) {
        setText(chosen);
    }
}

bool CFileNameEdit::TakeDrop(const QStringList& paths) {
    if (paths.isEmpty()) return false;
    const QString first = paths.front();
    // A path is taken whole; one past the system's limit is refused.
    if (first.isEmpty() || first.toLocal8Bit().size() >= PATH_MAX) return false;
    setText(first);
    return true;
}

void CFileNameEdit::dragEnterEvent(QDragEnterEvent* e) {
    // Any URL is accepted while dragging, even a remote one; dropEvent sorts out which are local
    // files. Drags without URLs, such as plain text, keep the behaviour of QLineEdit.
    if (e->mimeData()->hasUrls()) {
        e->acceptProposedAction();
        return;
    }
    QLineEdit::dragEnterEvent(e);
}

void CFileNameEdit::dragMoveEvent(QDragMoveEvent* e) {
    if (e->mimeData()->hasUrls()) {
        e->acceptProposedAction();
        return;
    }
    QLineEdit::dragMoveEvent(e);
}

void CFileNameEdit::dropEvent(QDropEvent* e) {
    if (!e->mimeData()->hasUrls()) {
        QLineEdit::dropEvent(e);
        return;
    }
    QStringList paths;
    for (const QUrl& u : e->mimeData()->urls()) {
        if (u.isLocalFile()) paths << u.toLocalFile();
    }
    // If no local file was among the URLs, or the path is refused, the text stays as it was and
    // the drop is not accepted.
    if (TakeDrop(paths)) e->acceptProposedAction();
}

// ---- icons ------------------------------------------------------------------

QIcon ProgramIcon(int id) {
    QPixmap pm(32, 32);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    switch (id) {
    case 128: // a module with an arrow into it
        p.setPen(QPen(Qt::black, 1));
        p.setBrush(QColor(0x2e, 0x7d, 0x32));
        p.drawRect(4, 12, 24, 16);
        p.setBrush(QColor(0xff, 0xd6, 0x00));
        p.drawPolygon(QPolygon({QPoint(16, 12), QPoint(9, 3), QPoint(23, 3)}));
        break;
    case 130: // unplugged: two plug halves apart
    case 131: // plugged in
    {
        // Both states share the drawing and differ in colour and gap: connected, the halves at x
        // 12 and 16 are 4 wide and touch; apart, they sit at 8 and 20 with 8 pixels between them.
        const bool on = id == 131;
        p.setPen(QPen(on ? QColor(0x2e, 0x7d, 0x32) : QColor(0xc6, 0x28, 0x28), 3));
        p.drawLine(2, 16, on ? 14 : 10, 16);
        p.drawLine(on ? 18 : 22, 16, 30, 16);
        p.setBrush(on ? QColor(0x2e, 0x7d, 0x32) : QColor(0xc6, 0x28, 0x28));
        p.drawRect(on ? 12 : 8, 10, 4, 12);
        p.drawRect(on ? 16 : 20, 10, 4, 12);
        break;
    }
    default: break;
    }
    return QIcon(pm);
}

} // namespace dlui
