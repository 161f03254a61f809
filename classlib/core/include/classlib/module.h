#pragma once
// The file of the module (plug-in or program) this code is compiled into.
#include <filesystem>

std::filesystem::path CTModulePath();
