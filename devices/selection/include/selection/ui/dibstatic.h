#pragma once
// A static control that shows a bitmap file fitted into it on white, or a
// cross when it holds none.
#include "classlib/ui/dib.h"
#include "classlib/ui/wkit.h"

#include <QWidget>

namespace wrex {

class CDibStatic : public QWidget, public win::WinWndHooks {
public:
    explicit CDibStatic(QWidget* parent = nullptr);
    BOOL SubclassDlgItem(UINT nID, QWidget* pParent) { return win::SubclassDlgItem(this, int(nID), pParent); }
    // FALSE (and the cross) when the file is missing or not a bitmap.
    BOOL LoadFile(const QString& path);
    // No bitmap: the cross.
    void Clear();
    // Qt has no palettes: TRUE without a bitmap, FALSE with one (no colour changed).
    BOOL RealizePalette(BOOL bBackground);
    BOOL HasBitmap() const;
    // The frame: the client area less one pixel on each side.
    QRect Frame() const;
    // Where the bitmap is drawn (empty without one).
    QRect BitmapRect() const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    CDib m_dib;
    bool m_loaded = false;
};

} // namespace wrex
