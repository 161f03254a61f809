// Project file of the programming environment: its devices and their sources.
#pragma once

#include <string>
#include <vector>

namespace devcommon {

// Lines of a section of a text file (see the reader for the exact rules).
std::vector<std::string> Project_ReadSectionLines(const std::string& file, const std::string& section);
// Device numbers of "MODUL_DEFINITION" into `numbers` (room for 64: at most 63
// numbers and the end mark -1); the count.
int Project_ReadDeviceNumbers(const std::string& projectFile, int numbers[64]);
// The existing source and header files of one device.
void Project_ReadDeviceSources(const std::string& projectFile, int device, std::vector<std::string>& files);

} // namespace devcommon
