#pragma once
// The localisation service's language choice: German (the texts built in)
// and every catalogue in <install>/Bin/lang/.
#include <QWidget>

#include <string>
#include <vector>

namespace tdx::ui {

struct LanguageEntry {
    int number = 0;   // the Windows primary language number
    std::string code; // "de", "en", ...
    std::string name; // shown in the list
};

// German first, then one entry per catalogue "<code>.txt" whose code the
// localisation library knows, sorted by name.
std::vector<LanguageEntry> AvailableLanguages();

// Shows the choice with `*number` selected. True when the user confirmed;
// `*number` then holds the chosen language.
bool SelectLanguage(QWidget* parent, int* number);

} // namespace tdx::ui
