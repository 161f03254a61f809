#pragma once
// Helpers of the widget tests: one application object, dialogs from templates.
#include "classlib/ui/wkit.h"

#include <QApplication>
#include <QTest>

#include <memory>

inline QApplication* TestApp() {
    static int argc = 1;
    static char name[] = "classlib_ui_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return app;
}

// Shows a window and makes it the active one, so that focus changes happen.
inline bool ShowActive(QWidget* w) {
    w->show();
    w->activateWindow();
    QApplication::setActiveWindow(w);
    return QTest::qWaitForWindowActive(w);
}

inline void Flush() {
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
}

// Types a text as key clicks (one key event per character).
inline void Type(QWidget* w, const QString& text) {
    for (QChar c : text) QTest::keyClick(w, c.toLatin1() ? c.toLatin1() : '?');
}
