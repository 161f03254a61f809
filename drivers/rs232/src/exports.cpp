// The driver interface of rs232.so.
#include <driverx/exports.h>

#include "app.h"

DRVX_DRIVER_EXPORTS(rs232::Start)
