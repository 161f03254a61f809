// The driver interface of rs232.so with its user interface: the parameter
// sheet, and the modem server's tray icon and windows where there is a GUI.
#include <driverx/exports.h>

#include "app.h"
#include "rs232/ui/modem_ui.h"
#include "sheet.h"

namespace {

void StartWithUi() {
    rs232::Start();
    drvx::SetWindowDriverParameter(&rs232::WindowDriverParameter);
    rs232::InstallModemUi();
}

} // namespace

DRVX_DRIVER_EXPORTS(StartWithUi)
