/*
 * Lets a driver's parameter sheet edit the slot and parameter texts in the caller's buffers,
 * inside a plug-in modal run, and writes both back only after OK and only if both fit.
 */
#include "driverx/ui/sheet_export.h"

#include <cstring>

#include <classlib/ui/plugin_modal.h>
#include <classlib/ui/tdialog.h>

namespace drvx::ui {

// "1,11BIT,200,240,64" becomes "1,11BIT,,,"; a text with any other ending is returned unchanged.
std::string ShortenDefaults(const std::string& parameter) {
    static const std::string kDefaults = ",200,240,64";
    if (parameter.size() >= kDefaults.size() &&
        parameter.compare(parameter.size() - kDefaults.size(), kDefaults.size(), kDefaults) == 0)
        return parameter.substr(0, parameter.size() - kDefaults.size()) + ",,,";
    return parameter;
}

LONG RunParameterSheet(const SheetExport& how, RunSheet sheet, char* slot, LONG slotSize, char* parameter,
                       LONG parameterSize) {
    QString newSlot = QString::fromUtf8(slot);
    QString newParameter = QString::fromUtf8(parameter);
    if (how.canForm) newParameter = newParameter.toUpper();
    const int result = sheet(newSlot, newParameter);
    // Any answer but OK is passed on as it is, with both buffers untouched.
    if (result != win::IDOK) return result;
    const std::string p = how.canForm ? ShortenDefaults(newParameter.toStdString()) : newParameter.toStdString();
    const std::string s = newSlot.toStdString();
    // A result that does not fit its buffer is not cut: nothing is copied.
    if (LONG(p.size()) > parameterSize - 1 || LONG(s.size()) > slotSize - 1) return how.refused;
    // The extra byte is the closing zero: a buffer of 20 bytes takes a text of at most 19.
    memcpy(parameter, p.c_str(), p.size() + 1);
    memcpy(slot, s.c_str(), s.size() + 1);
    return 1;
}

LONG WindowDriverParameter(const SheetExport& how, RunSheet sheet, char* slot, LONG slotSize, char* parameter,
                           LONG parameterSize) {
    if (!slot || !parameter || slotSize <= 0 || parameterSize <= 0) return how.refused;
    win::PluginModalPolicy policy;
    policy.who = how.who;
    auto result = win::RunPluginModal(
        policy, [&] { return int(RunParameterSheet(how, sheet, slot, slotSize, parameter, parameterSize)); });
    // Without a result from the modal run the caller gets the same answer as for unusable buffers.
    return result ? LONG(*result) : how.refused;
}

} // namespace drvx::ui
