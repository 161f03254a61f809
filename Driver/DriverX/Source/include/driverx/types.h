#pragma once
// Types shared with the server's records.
#include <tellmar/records.h>
#include <tellmar/device_api.h>
