// Linker map readers and the hardware table reader, shared with the other
// device library.
#pragma once

#include <devcommon/mapfile.h>

namespace wrex {
using namespace devcommon;
}
