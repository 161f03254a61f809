#pragma once
// Qt's own texts (file dialogs, standard buttons, context menus) and the
// date and time forms in the program's language: German, the language of the
// built-in texts, unless the localisation service loaded another one.

namespace tdx::ui {

// Call before the QApplication is made: the dates and times Qt's own dialogs
// write (in the system's form, which Qt reads once) in the built-in language.
void PrepareQtDates();
// Call after the QApplication is made (again for a new one); without Qt's
// catalogue of the language only the date forms follow it.
void UseProgramLanguageInQt();

} // namespace tdx::ui
