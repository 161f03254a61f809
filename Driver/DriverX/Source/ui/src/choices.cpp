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
    const QString wanted = RateOf(text) < 0 ? fallback : text;
    const int rate = RateOf(wanted);
    for (int i = 0; rate >= 0 && i < box->count(); ++i)
        if (RateOf(box->itemText(i)) == rate) {
            box->setCurrentIndex(i);
            return;
        }
    // In the list's form ("777kBaud"): the unit as its items write it.
    static const QRegularExpression digits("^\\s*\\d+");
    const QString unit = box->count() > 0 ? QString(box->itemText(0)).remove(digits) : QString();
    Keep(box, rate >= 0 && !unit.isEmpty() ? QString::number(rate) + unit : wanted);
}

void SelectOrKeep(QComboBox* box, const QString& text, const QString& fallback) {
    const QString wanted = text.trimmed().isEmpty() ? fallback : text;
    for (int i = 0; i < box->count(); ++i)
        if (box->itemText(i).startsWith(wanted, Qt::CaseInsensitive)) {
            box->setCurrentIndex(i);
            return;
        }
    Keep(box, wanted);
}

QComboBox* ComboItem(QWidget* page, int id) { return qobject_cast<QComboBox*>(win::GetDlgItem(page, id)); }

void SelectPrefix(QComboBox* box, const QString& text, bool clearWhenNone) {
    for (int i = 0; i < box->count(); ++i)
        if (box->itemText(i).startsWith(text, Qt::CaseInsensitive)) {
            box->setCurrentIndex(i);
            return;
        }
    if (clearWhenNone) box->setCurrentIndex(-1);
}

} // namespace drvx::ui
