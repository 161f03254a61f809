#pragma once
// Shared pieces of the window tests (tests/support): one QApplication,
// screenshots under TANDRIX_SCREENSHOT_DIR.
#include <ui_test_support.h>

#include <string>

namespace dltest {

inline QApplication* App() { return uitest::App("download_ui_tests"); }
using uitest::Flush;
using uitest::ShowActive;

// Writes a PNG of the window for a person to look at.
inline void Screenshot(QWidget* w, const std::string& name) {
    uitest::SavePicture(w, TANDRIX_SCREENSHOT_DIR, QString::fromStdString(name));
}

} // namespace dltest
