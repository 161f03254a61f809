// Shared with the other device library.
#pragma once

#include <devcommon/idpool.h>
