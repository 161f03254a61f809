#pragma once
// Kept for tests that still name this folder as an include path; the helpers
// are the target tellmar_test_support.
#include "include/test_support.h"
