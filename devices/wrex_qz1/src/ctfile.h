// Shared with the other device library.
#pragma once

#include <devcommon/ctfile.h>
