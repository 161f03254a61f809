#pragma once
// The export around a driver's parameter sheet (Driver_WindowDriverParameter):
// the sheet runs on the slot and parameter strings by the frame's dialog rule;
// after OK the results go back when they fit the caller's buffers. The CAN
// drivers hand the sheet the parameter in upper case and shorten its defaults.
#include <QString>
#include <string>

#include <classlib/ui/wkit.h>

#include "driverx/types.h"

namespace drvx::ui {

// ",200,240,64" at the end of the string (only there) becomes ",,,".
std::string ShortenDefaults(const std::string& parameter);

// Runs the driver's sheet on `slot` and `parameter` (in and out); its result (IDOK when confirmed).
using RunSheet = int (*)(QString& slot, QString& parameter);

// A sheet with the caption `caption` on `slot` and `parameter`: both come
// back when it is confirmed. `Sheet` has m_strSlot, m_strParameter, DoModal.
template <class Sheet>
int RunSheetOn(const QString& caption, QString& slot, QString& parameter) {
    Sheet sheet(caption);
    sheet.m_strSlot = slot;
    sheet.m_strParameter = parameter;
    const int result = sheet.DoModal();
    if (result == win::IDOK) {
        slot = sheet.m_strSlot;
        parameter = sheet.m_strParameter;
    }
    return result;
}

// How a driver's export differs.
struct SheetExport {
    const char* who = "parameter sheet"; // names the sheet on the GUI thread
    bool canForm = true;                 // parameter in upper case, defaults shortened
    LONG refused = 2;                    // bad buffers, no GUI, results that do not fit
};

// On the caller's thread: 1 with the results copied back; `refused` when they
// do not fit (nothing copied); otherwise the sheet's result.
LONG RunParameterSheet(const SheetExport& how, RunSheet sheet, char* slot, LONG slotSize, char* parameter,
                       LONG parameterSize);
// The export's body: the sheet on the GUI thread; `refused` for bad buffers or no GUI.
LONG WindowDriverParameter(const SheetExport& how, RunSheet sheet, char* slot, LONG slotSize, char* parameter,
                           LONG parameterSize);
// The CAN drivers' form.
inline LONG WindowDriverParameter(const char* who, RunSheet sheet, char* slot, LONG slotSize, char* parameter,
                                  LONG parameterSize) {
    return WindowDriverParameter(SheetExport{who}, sheet, slot, slotSize, parameter, parameterSize);
}

} // namespace drvx::ui
