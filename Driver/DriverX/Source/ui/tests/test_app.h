#pragma once
// The one application of a frame UI test program, made by the first test that needs it.
#include <QApplication>

inline QApplication* App() {
    static int argc = 1;
    static char name[] = "driverx_ui_tests";
    static char* argv[] = {name, nullptr};
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) return app;
    return new QApplication(argc, argv);
}
