#pragma once
// Drop-down lists of the CAN drivers' card pages: a value from the parameter
// string that no item stands for is kept as an item of its own, so that OK
// gives it back.
#include <QString>
#include <span>

class QComboBox;
class QWidget;

namespace drvx::ui {

// The bit rates (kbit/s) the CAN drivers set up: the card's timing table and the family's 123.
std::span<const int> CanRates();
// Selects the first item that begins with `text` (case ignored); an empty text
// selects `fallback`; a text no item begins with is added and selected.
void SelectOrKeep(QComboBox* box, const QString& text, const QString& fallback);
// SelectOrKeep for a rate text: one without a leading decimal number selects `fallback`.
void SelectRate(QComboBox* box, const QString& text, const QString& fallback);

// The drop-down list `id` of a page.
QComboBox* ComboItem(QWidget* page, int id);
// Selects the first item that begins with `text` (case ignored); when none
// does, the selection is cleared (`clearWhenNone`) or stays.
void SelectPrefix(QComboBox* box, const QString& text, bool clearWhenNone);

} // namespace drvx::ui
