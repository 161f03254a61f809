#include "devlib.h"

namespace wrex {

InstanceSettings DevLib_InitInstance() { return ReadInstanceSettings(true); }

} // namespace wrex
