#pragma once
// Helpers of the house kit's widget tests (tests/support), pictures under
// <build>/screenshots/classlib/.
#include "classlib/ui/wkit.h"

#include <ui_test_support.h>

inline QApplication* TestApp() { return uitest::App("classlib_ui_tests"); }
using uitest::Flush;
using uitest::ShowActive;
using uitest::Type;
inline QString Screenshot(QWidget* w, const QString& name) { return uitest::Screenshot(w, "classlib", name); }
