#include "platform/ui/qt_language.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLibraryInfo>
#include <QLocale>
#include <QPointer>
#include <QTranslator>
#include <QTreeView>

#include "platform/debug.h"
#include "platform/lang.h"

#include <algorithm>
#include <cstdlib>

namespace tdx::ui {
namespace {

// The code of the loaded language; "de" when none (the texts built in) or unknown.
QString ProgramLanguageCode() {
    const int number = Lang_GetCurrentLanguage();
    const char* code = number ? Lang_GetLanguageCode(number) : nullptr;
    return code && *code ? QString::fromLatin1(code).toLower() : QStringLiteral("de");
}

// Qt's file dialog gives its detail columns the widths of its English texts;
// the columns after the name grow to their translated header and cells.
class FileDialogColumns : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::Show)
            if (auto* dialog = qobject_cast<QFileDialog*>(o)) Fit(dialog);
        return false;
    }

private:
    static void Fit(QFileDialog* dialog) {
        auto* tree = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
        if (!tree || tree->property("tdxColumnsFitted").toBool()) return;
        tree->setProperty("tdxColumnsFitted", true);
        auto fit = [tree] {
            for (int c = 1; c < tree->header()->count(); ++c) {
                const int before = tree->columnWidth(c);
                tree->resizeColumnToContents(c);
                // Some air between a column's text and the next one.
                tree->setColumnWidth(c,
                                     std::max(before, tree->columnWidth(c) + tree->fontMetrics().averageCharWidth()));
            }
        };
        fit();
        if (auto* model = qobject_cast<QFileSystemModel*>(tree->model())) {
            QObject::connect(model, &QFileSystemModel::rowsInserted, tree, fit);
            QObject::connect(model, &QFileSystemModel::directoryLoaded, tree, fit);
        }
    }
};

} // namespace

void PrepareQtDates() { setenv("LC_TIME", "de_DE.UTF-8", 1); }

void UseProgramLanguageInQt() {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app) return;
    const QString code = ProgramLanguageCode();
    QLocale::setDefault(QLocale(code));
    if (!app->findChild<QObject*>(QStringLiteral("tdxFileDialogColumns"), Qt::FindDirectChildrenOnly)) {
        auto* columns = new FileDialogColumns(app);
        columns->setObjectName(QStringLiteral("tdxFileDialogColumns"));
        app->installEventFilter(columns);
    }
    // One translator per application object, replaced when the language changed.
    static QPointer<QTranslator> installed;
    if (installed && installed->parent() == app && installed->language().startsWith(code)) return;
    if (installed && installed->parent() == app) {
        QCoreApplication::removeTranslator(installed);
        delete installed;
    }
    auto* translator = new QTranslator(app);
    if (!translator->load(QLocale(code), "qtbase", "_", QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        DebugLine("no Qt catalogue for language '%s'\n", code.toLatin1().constData());
        delete translator;
        return;
    }
    QCoreApplication::installTranslator(translator);
    installed = translator;
}

} // namespace tdx::ui
