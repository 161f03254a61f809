#pragma once
// Helpers of the widget tests: one application object, dialogs from templates.
#include "classlib/ui/wkit.h"

#include <QApplication>
#include <QDir>
#include <QKeyEvent>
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
    for (QChar c : text) {
        if (c.unicode() < 128) {
            QTest::keyClicks(w, QString(c));
            continue;
        }
        // Latin-1 keys carry the code of their upper-case letter.
        const int key = c.toUpper().unicode();
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(c));
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(c));
        QApplication::sendEvent(w, &press);
        QApplication::sendEvent(w, &release);
    }
}

// Writes a picture of a widget to <build>/screenshots/classlib/<name>.png.
inline QString Screenshot(QWidget* w, const QString& name) {
    const QString dir = QDir::cleanPath(QStringLiteral(TANDRIX_TEST_BIN_DIR) + "/../screenshots/classlib");
    QDir().mkpath(dir);
    const QString path = dir + "/" + name + ".png";
    w->grab().save(path);
    return path;
}
