#pragma once
// Helpers of the widget tests of every folder: one application object for the
// test program, windows made active, typed keys, pictures for a person.
#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QTest>
#include <QWidget>

namespace uitest {

// The program's application object, made by the first caller.
inline QApplication* App(const char* programName) {
    static int argc = 1;
    static char name[64] = {};
    static char* argv[] = {name, nullptr};
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) return app;
    qstrncpy(name, programName, sizeof name);
    return new QApplication(argc, argv);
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

// Types a text as key clicks, one key event per character; Latin-1 keys carry
// the code of their upper-case letter.
inline void Type(QWidget* w, const QString& text) {
    for (QChar c : text) {
        if (c.unicode() < 128) {
            QTest::keyClicks(w, QString(c));
            continue;
        }
        const int key = c.toUpper().unicode();
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(c));
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(c));
        QApplication::sendEvent(w, &press);
        QApplication::sendEvent(w, &release);
    }
}

// Writes a PNG of the widget to <dir>/<name>.png; the path.
inline QString SavePicture(QWidget* w, const QString& dir, const QString& name) {
    const QString clean = QDir::cleanPath(dir);
    QDir().mkpath(clean);
    const QString path = clean + "/" + name + ".png";
    w->grab().save(path);
    return path;
}

#ifdef TANDRIX_TEST_BIN_DIR
// <build>/screenshots/<folder>/<name>.png
inline QString Screenshot(QWidget* w, const QString& folder, const QString& name) {
    return SavePicture(w, QStringLiteral(TANDRIX_TEST_BIN_DIR) + "/../screenshots/" + folder, name);
}
#endif

} // namespace uitest
