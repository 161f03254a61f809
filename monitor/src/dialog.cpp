#include "dialog.h"

#include <QGuiApplication>
#include <QHeaderView>
#include <QResizeEvent>
#include <QScreen>
#include <QTreeWidget>

#include <algorithm>
#include <cstring>
#include <vector>

#include <platform/byteorder.h>
#include <platform/paths.h>
#include <platform/profile.h>
#include <tellmar/host_api.h>
#include <tellmar/monitor_api.h>

#include "fill.h"

namespace tellview {

namespace {

using win::DialogItem;
using win::WS_BORDER;
using win::WS_CHILD;
using win::WS_TABSTOP;
using win::WS_VISIBLE;

const win::DialogTemplate& MonitorTemplate() {
    static const auto* tmpl = [] {
        auto* t = new win::DialogTemplate;
        t->caption = QStringLiteral("Tellmar");
        t->cx = 260;
        t->cy = 222;
        t->items = {
            {IDC_TREE, "SysTreeView32", "", WS_CHILD | WS_VISIBLE | WS_BORDER | WS_TABSTOP, 7, 7, 246, 184},
            {win::IDOK, "Button", "OK", WS_CHILD | WS_VISIBLE | WS_TABSTOP | win::BS_DEFPUSHBUTTON, 7, 200, 50, 14},
            {IDC_UPDATE, "Button", "Update", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 63, 200, 50, 14},
            {IDC_MORE, "Button", "...", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 223, 200, 30, 14},
            {win::IDCANCEL, "Button", "Abbrechen", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 119, 200, 50, 14},
        };
        return t;
    }();
    return *tmpl;
}

// The saved rectangle: left, top, right, bottom as little-endian i32.
struct SavedRect {
    int32_t left, top, right, bottom;
};

std::string SetFilePath() {
    const auto bin = tdx::BinDir();
    if (auto found = tdx::FindNoCase(bin, kSetFile)) return found->string();
    return (bin / kSetFile).string();
}

bool ServerThere() { return tellmar::host::Find<PFN_Tellmar_Host_PostMessage>("Tellmar_Host_PostMessage") != nullptr; }

} // namespace

CMonitorDialog::CMonitorDialog(std::function<void()> onClose)
    : WinDialog(&MonitorTemplate()), onClose_(std::move(onClose)) {
    setObjectName(QStringLiteral("id%1").arg(IDD_MONITOR));
}

CMonitorDialog::~CMonitorDialog() { Teardown(); }

BOOL CMonitorDialog::OnInitDialog() {
    tree_ = new QTreeWidget(this);
    tree_->setHeaderHidden(true);
    tree_->setColumnCount(1);
    tree_->setIconSize(QSize(16, 16));
    tree_->setUniformRowHeights(true);
    // A long value is never cut: the column takes the widest text and the tree scrolls sideways.
    tree_->header()->setStretchLastSection(false);
    tree_->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    win::SubclassDlgItem(tree_, IDC_TREE, this);
    // An expanded item becomes the selected one.
    QObject::connect(tree_, &QTreeWidget::itemExpanded, tree_,
                     [this](QTreeWidgetItem* item) { tree_->setCurrentItem(item); });

    StartFill();

    const QSize client = size();
    initialClient_ = client;
    auto anchor = [&](int id, bool moveX, bool moveY, bool grow) {
        if (QWidget* w = GetDlgItem(id)) anchors_.push_back({w, w->geometry(), moveX, moveY, grow});
    };
    anchor(win::IDOK, false, true, false);
    anchor(IDC_UPDATE, false, true, false);
    // Unanchored it would lie over the grown tree.
    anchor(win::IDCANCEL, false, true, false);
    anchor(IDC_MORE, true, true, false);
    anchor(IDC_TREE, false, false, true);
    sized_ = true;
    win::AllowResize(this); // the controls follow the window's edges
    return TRUE;
}

void CMonitorDialog::StartFill() {
    // Without the server there is nobody to ask: the tree stays as it is.
    if (!ServerThere()) return;
    tree_->clear();
    fillNumber_ = Fill().Begin();
    auto* root = new QTreeWidgetItem(tree_, QStringList(QStringLiteral("Tellmar")));
    root->setIcon(0, ItemIcon(IMG_ROOT, IMG_ROOT));
    root->setData(0, Qt::UserRole, IMG_ROOT * 16 + IMG_ROOT);
    if (!tellmar::host::PostMessage(MONI_REFILL_MESSAGE, MONI_REFILL_WPARAM, 0)) Fill().Stop();
}

void CMonitorDialog::OnUpdate() {
    if (Fill().Filling() || !ServerThere()) return;
    StartFill();
}

BOOL CMonitorDialog::OnCommand(WPARAM wParam, LPARAM lParam) {
    if (wParam == WPARAM(IDC_UPDATE)) {
        OnUpdate();
        return TRUE;
    }
    if (wParam == WPARAM(IDC_MORE)) return TRUE; // no action
    return WinDialog::OnCommand(wParam, lParam);
}

void CMonitorDialog::OnOK() {
    if (onClose_) onClose_();
}
void CMonitorDialog::OnCancel() {
    if (onClose_) onClose_();
}

void CMonitorDialog::ShowFill(const StagedTree& staged, uint64_t number) {
    if (number != fillNumber_ || tornDown_) return;
    tree_->setUpdatesEnabled(false);
    tree_->clear();
    std::vector<QTreeWidgetItem*> made(staged.items.size(), nullptr);
    QList<QTreeWidgetItem*> top;
    for (size_t i = 0; i < staged.items.size(); ++i) {
        const StagedItem& s = staged.items[i];
        const std::string_view text = staged.TextOf(s);
        const QString shown = QString::fromUtf8(text.data(), qsizetype(text.size()));
        auto* item = new QTreeWidgetItem(QStringList(shown));
        item->setToolTip(0, shown);
        item->setIcon(0, ItemIcon(s.image, s.selected));
        item->setData(0, Qt::UserRole, s.image * 16 + s.selected);
        made[i] = item;
        if (s.parent >= 0 && size_t(s.parent) < i) made[size_t(s.parent)]->addChild(item);
        else top.push_back(item);
    }
    tree_->addTopLevelItems(top);
    tree_->setUpdatesEnabled(true);
}

void CMonitorDialog::Teardown() {
    if (tornDown_) return;
    tornDown_ = true;
    Fill().Stop();
    Fill().Locked([this] {
        if (sized_) SaveRect();
    });
}

void CMonitorDialog::resizeEvent(QResizeEvent* event) {
    WinDialog::resizeEvent(event);
    if (!sized_) return;
    // Never smaller than at the start: back to the initial size along that axis.
    const QSize now = event->size();
    if (now.width() < initialClient_.width() || now.height() < initialClient_.height()) {
        resize(std::max(now.width(), initialClient_.width()), std::max(now.height(), initialClient_.height()));
        return;
    }
    Place();
}

void CMonitorDialog::Place() {
    const int dx = width() - initialClient_.width(), dy = height() - initialClient_.height();
    for (const Anchor& a : anchors_) {
        QRect r = a.rect;
        if (a.grow) r.adjust(0, 0, dx, dy);
        else r.translate(a.moveX ? dx : 0, a.moveY ? dy : 0);
        a.control->setGeometry(r);
    }
}

void CMonitorDialog::SaveRect() {
    // The inner rectangle: a window manager's frame is known only some time after
    // showing, so a frame saved and restored as one made the window grow.
    const QRect inner = geometry();
    uint8_t bytes[16];
    tdx::PutLe32(bytes, uint32_t(inner.left()));
    tdx::PutLe32(bytes + 4, uint32_t(inner.top()));
    tdx::PutLe32(bytes + 8, uint32_t(inner.left() + inner.width()));
    tdx::PutLe32(bytes + 12, uint32_t(inner.top() + inner.height()));
    // A tree that cannot be written (read-only install) keeps what it has.
    tdx::WritePrivateProfileStruct(kSetSection, kSetKey, bytes, sizeof bytes, SetFilePath().c_str());
}

void CMonitorDialog::RestoreRect() {
    uint8_t bytes[16];
    if (!tdx::GetPrivateProfileStruct(kSetSection, kSetKey, bytes, sizeof bytes, SetFilePath().c_str())) return;
    const SavedRect r{int32_t(tdx::GetLe32(bytes)), int32_t(tdx::GetLe32(bytes + 4)), int32_t(tdx::GetLe32(bytes + 8)),
                      int32_t(tdx::GetLe32(bytes + 12))};
    const QRect inner(r.left, r.top, r.right - r.left, r.bottom - r.top);
    if (inner.width() <= 0 || inner.height() <= 0) return;
    // The frame as far as it is known yet (none before the window manager tells it).
    const QRect now = geometry(), outer = frameGeometry();
    const QMargins frameMargins(now.left() - outer.left(), now.top() - outer.top(), outer.right() - now.right(),
                                outer.bottom() - now.bottom());
    // On the screen it was on (or the nearest one), within what that screen
    // shows: a rectangle of another screen's size comes back no larger than
    // this one, and never past its edges.
    QRect frame = inner.marginsAdded(frameMargins);
    QScreen* screen = QGuiApplication::screenAt(frame.center());
    if (!screen) screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (screen) frame = FitOnScreen(frame, screen->availableGeometry(), initialClient_.grownBy(frameMargins));
    // On Wayland a client cannot place its window: the size holds, the place may not.
    win::MarkPlaced(this);
    setGeometry(frame.marginsRemoved(frameMargins));
}

QRect FitOnScreen(QRect frame, const QRect& available, const QSize& smallest) {
    if (available.isEmpty()) return frame;
    // No larger than the screen, but not below the dialog's own size.
    frame.setWidth(std::max(std::min(frame.width(), available.width()), smallest.width()));
    frame.setHeight(std::max(std::min(frame.height(), available.height()), smallest.height()));
    frame.moveLeft(std::max(std::min(frame.left(), available.right() + 1 - frame.width()), available.left()));
    frame.moveTop(std::max(std::min(frame.top(), available.bottom() + 1 - frame.height()), available.top()));
    return frame;
}

} // namespace tellview
