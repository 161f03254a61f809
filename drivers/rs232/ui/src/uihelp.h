#pragma once
// Small helpers of the driver's dialogs.
#include <QString>

#include <classlib/ui/commctrls.h>
#include <driverx/drvtext.h>

namespace rs232 {

// A user text of the driver by its id, with the German default.
inline QString Text(int id, const char* dflt) { return QString::fromUtf8(Drv_LocalString(id, dflt)); }

inline win::WinComboBox* Combo(const QWidget* dialog, int id) {
    return dynamic_cast<win::WinComboBox*>(win::GetDlgItem(dialog, id));
}

} // namespace rs232
