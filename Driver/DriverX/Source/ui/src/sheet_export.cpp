#include "driverx/ui/sheet_export.h"

#include <cstring>

#include <classlib/ui/plugin_modal.h>
#include <classlib/ui/tdialog.h>

namespace drvx::ui {

std::string ShortenDefaults(const std::string& parameter) {
    static const std::string kDefaults = ",200,240,64";
    if (parameter.size() >= kDefaults.size() &&
        parameter.compare(parameter.size() - kDefaults.size(), kDefaults.size(), kDefaults) == 0)
        return parameter.substr(0, parameter.size() - kDefaults.size()) + ",,,";
    return parameter;
}

LONG RunParameterSheet(RunSheet sheet, char* slot, LONG slotSize, char* parameter, LONG parameterSize) {
    QString newSlot = QString::fromUtf8(slot);
    QString newParameter = QString::fromUtf8(parameter).toUpper();
    const int result = sheet(newSlot, newParameter);
    if (result != win::IDOK) return result;
    const std::string p = ShortenDefaults(newParameter.toStdString());
    const std::string s = newSlot.toStdString();
    if (LONG(p.size()) > parameterSize - 1 || LONG(s.size()) > slotSize - 1) return 2;
    memcpy(parameter, p.c_str(), p.size() + 1);
    memcpy(slot, s.c_str(), s.size() + 1);
    return 1;
}

LONG WindowDriverParameter(const char* who, RunSheet sheet, char* slot, LONG slotSize, char* parameter,
                           LONG parameterSize) {
    if (!slot || !parameter || slotSize <= 0 || parameterSize <= 0) return 2;
    win::PluginModalPolicy policy;
    policy.who = who;
    auto result = win::RunPluginModal(
        policy, [&] { return int(RunParameterSheet(sheet, slot, slotSize, parameter, parameterSize)); });
    return result ? LONG(*result) : 2;
}

} // namespace drvx::ui
