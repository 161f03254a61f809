#pragma once
// Shared pieces of the window tests: one QApplication, screenshots.
#include <QApplication>
#include <QDir>
#include <QTest>
#include <QWidget>

#include <string>

namespace dltest {

inline QApplication* App() {
    static int argc = 1;
    static char name[] = "download_ui_tests";
    static char* argv[] = {name, nullptr};
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) return app;
    return new QApplication(argc, argv); // one for every test file of the program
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

// Writes a PNG of the window for a person to look at.
inline void Screenshot(QWidget* w, const std::string& name) {
    QDir().mkpath(TANDRIX_SCREENSHOT_DIR);
    w->grab().save(QString(TANDRIX_SCREENSHOT_DIR) + "/" + QString::fromStdString(name) + ".png");
}

} // namespace dltest
