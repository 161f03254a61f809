/*
 * Brings Qt's default locale and its qtbase translation in line with the language the localisation
 * service has loaded. A later call with the same language keeps the translator, another language
 * replaces it.
 */
#include "platform/ui/qt_language.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QPointer>
#include <QTranslator>

#include "platform/debug.h"
#include "platform/lang.h"

#include <cstdlib>

namespace tdx::ui {
namespace {

// The code of the loaded language; "de" when none (the texts built in) or unknown.
QString ProgramLanguageCode() {
    const int number = Lang_GetCurrentLanguage();
    const char* code = number ? Lang_GetLanguageCode(number) : nullptr;
    return code && *code ? QString::fromLatin1(code).toLower() : QStringLiteral("de");
}

} // namespace

void PrepareQtDates() { setenv("LC_TIME", "de_DE.UTF-8", 1); }

void UseProgramLanguageInQt() {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app) return;
    const QString code = ProgramLanguageCode();
    QLocale::setDefault(QLocale(code));
    // One translator per application object, replaced when the language changed.
    static QPointer<QTranslator> installed;
    // The translator is the application's child and dies with it, which clears the QPointer, so a
    // new application gets its own. The prefix test lets "de" match a catalogue that names itself
    // "de_DE".
    if (installed && installed->parent() == app && installed->language().startsWith(code)) return;
    if (installed && installed->parent() == app) {
        QCoreApplication::removeTranslator(installed);
        delete installed;
    }
    auto* translator = new QTranslator(app);
    // On failure the former translator is already gone, so Qt shows its untranslated texts.
    if (!translator->load(QLocale(code), "qtbase", "_", QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        DebugLine("no Qt catalogue for language '%s'\n", code.toLatin1().constData());
        delete translator;
        return;
    }
    QCoreApplication::installTranslator(translator);
    installed = translator;
}

} // namespace tdx::ui
