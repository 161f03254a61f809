/*
 * Builds the list of languages from the catalogue files on disk and lets the user pick one in a
 * modal dialog. SelectLanguage reads the list anew at each call, keeps the language number as data
 * of each row and hands back the number of the confirmed row; it does not load the language
 * itself.
 */
#include "platform/ui/select_language.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>

#include "platform/lang.h"
#include "platform/paths.h"
#include "platform/ui/placement.h"

namespace tdx::ui {

namespace fs = std::filesystem;

namespace {

std::string NameOf(const std::string& code) {
    static const std::pair<const char*, const char*> names[] = {
        {"de", "Deutsch"}, {"en", "English"},    {"fr", "Français"}, {"it", "Italiano"},
        {"es", "Español"}, {"nl", "Nederlands"}, {"pl", "Polski"},   {"cs", "Čeština"},
        {"da", "Dansk"},   {"sv", "Svenska"},    {"fi", "Suomi"},    {"pt", "Português"},
        {"hu", "Magyar"},  {"ru", "Русский"},    {"tr", "Türkçe"},   {"zh", "中文"},
    };
    for (const auto& [c, n] : names)
        if (EqualNoCase(code, c)) return n;
    // A code without an entry in the table is shown as it is, so its catalogue can still be
    // chosen.
    return code;
}

} // namespace

std::vector<LanguageEntry> AvailableLanguages() {
    std::vector<LanguageEntry> out;
    const int german = Lang_GetLanguageID("de");
    out.push_back({german ? german : 7, "de", NameOf("de")});
    std::vector<LanguageEntry> found;
    std::error_code ec;
    if (auto dir = FindNoCase(BinDir(), "lang")) {
        // With the error code a directory that cannot be opened gives an empty loop, and German
        // alone is offered.
        for (const auto& e : fs::directory_iterator(*dir, ec)) {
            if (!e.is_regular_file(ec)) continue;
            const fs::path p = e.path();
            if (!EqualNoCase(p.extension().string(), ".txt")) continue;
            const std::string code = p.stem().string();
            const int number = Lang_GetLanguageID(code.c_str());
            // A number of 0 means the library does not know the code. German is already first, so
            // a "de.txt" must not list it twice.
            if (number == 0 || EqualNoCase(code, "de")) continue;
            found.push_back({number, code, NameOf(code)});
        }
    }
    // Names compare by their UTF-8 bytes, not by a language's rules: "Čeština" comes after
    // "Türkçe".
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    out.insert(out.end(), found.begin(), found.end());
    return out;
}

bool SelectLanguage(QWidget* parent, int* number) {
    if (!number) return false;
    const auto languages = AvailableLanguages();
    QDialog dlg(parent);
    dlg.setWindowTitle(QStringLiteral("Sprache"));
    dlg.setObjectName("SelectLanguage");
    auto* layout = new QVBoxLayout(&dlg);
    auto* list = new QListWidget(&dlg);
    list->setObjectName("languages");
    for (const LanguageEntry& l : languages) {
        auto* item = new QListWidgetItem(QString::fromUtf8(l.name.c_str()), list);
        item->setData(Qt::UserRole, l.number);
        if (l.number == *number) list->setCurrentItem(item);
    }
    // When no row carries the caller's number, German in row 0 is selected.
    if (!list->currentItem() && list->count()) list->setCurrentRow(0);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dlg);
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Abbrechen"));
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dlg, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dlg, &QDialog::reject);
    QObject::connect(list, &QListWidget::itemDoubleClicked, &dlg, &QDialog::accept);
    layout->addWidget(list);
    layout->addWidget(buttons);
    // Must come before PrepareFirstShow, which reads this mark and otherwise fixes the dialog's
    // size.
    AllowResize(&dlg);
    PrepareFirstShow(&dlg);
    // On cancel the caller's number stays untouched.
    if (dlg.exec() != QDialog::Accepted || !list->currentItem()) return false;
    *number = list->currentItem()->data(Qt::UserRole).toInt();
    return true;
}

} // namespace tdx::ui
