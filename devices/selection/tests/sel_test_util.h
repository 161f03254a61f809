#pragma once
// Helpers of the selection widget tests (tests/support), pictures under
// <build>/screenshots/wrex_qz1/.
#include "classlib/ui/wkit.h"

#include <ui_test_support.h>

inline QApplication* TestApp() { return uitest::App("selection_ui_tests"); }

// A base that makes the application before the fixture's members.
struct AppFirst {
    AppFirst() { TestApp(); }
};

using uitest::Flush;
using uitest::ShowActive;
using uitest::Type;

// Writes a picture of a widget to <build>/screenshots/wrex_qz1/<name>.png.
inline QString Screenshot(QWidget* w, const QString& name) { return uitest::Screenshot(w, "wrex_qz1", name); }

inline int PixelSizeWithHeight(int height) {
    for (int px = 6; px < 60; ++px) {
        QFont f = QApplication::font();
        f.setPixelSize(px);
        if (QFontMetrics(f).height() == height) return px;
    }
    return 0;
}
