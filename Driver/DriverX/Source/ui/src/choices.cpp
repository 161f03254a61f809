/*
 * Matches a text against the items of a drop-down list by prefix, ignoring case. The rate variant
 * first checks for a leading number and then takes the general path, which adds an item when
 * nothing fits.
 */
#include "driverx/ui/choices.h"

#include <QComboBox>
#include <QRegularExpression>

#include <classlib/ui/wkit.h>

namespace drvx::ui {
namespace {

constexpr int kCanRates[] = {5,   10,  12,  20,  25,  33,  50,  66,  100,  123,
                             125, 166, 250, 333, 500, 615, 666, 800, 1000, 1600};

// The leading decimal number of a rate text; -1 without one.
int RateOf(const QString& text) {
    // Just the front of the text counts: " 125 kbit" gives 125, "x125" gives -1.
    static const QRegularExpression number("^\\s*(\\d+)");
    const QRegularExpressionMatch m = number.match(text);
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

void Keep(QComboBox* box, const QString& text) {
    box->addItem(text);
    box->setCurrentIndex(box->count() - 1);
}

} // namespace

std::span<const int> CanRates() { return kCanRates; }

void SelectRate(QComboBox* box, const QString& text, const QString& fallback) {
    SelectOrKeep(box, RateOf(text) < 0 ? fallback : text, fallback);
}

void SelectOrKeep(QComboBox* box, const QString& text, const QString& fallback) {
    // A blank text is replaced by the fallback; other text is compared and kept untrimmed.
    const QString wanted = text.trimmed().isEmpty() ? fallback : text;
    for (int i = 0; i < box->count(); ++i)
        if (box->itemText(i).startsWith(wanted, Qt::CaseInsensitive)) {
            box->setCurrentIndex(i);
            return;
        }
    Keep(box, wanted);
}

QComboBox* ComboItem(QWidget* page, int id) { return qobject_cast<QComboBox*>(win::GetDlgItem(page, id)); }

// An empty text fits any item, so it selects the first one of a filled list.
void SelectPrefix(QComboBox* box, const QString& text, bool clearWhenNone) {
    for (int i = 0; i < box->count(); ++i)
        if (box->itemText(i).startsWith(text, Qt::CaseInsensitive)) {
            box->setCurrentIndex(i);
            return;
        }
    if (clearWhenNone) box->setCurrentIndex(-1);
}

} // namespace drvx::ui
