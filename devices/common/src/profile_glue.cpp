// Profile reads of the library go through the platform's profile-file layer.
#include <devcommon/devlib.h>

#include <platform/profile.h>

namespace devcommon {

int ProfileInt(const std::string& file, const char* section, const char* key, int defaultValue) {
    if (file.empty()) return defaultValue;
    return int(tdx::GetPrivateProfileInt(section, key, defaultValue, file.c_str()));
}

std::string ProfileString(const std::string& file, const char* section, const char* key, const char* defaultValue) {
    if (file.empty()) return defaultValue ? defaultValue : "";
    char buffer[261];
    tdx::GetPrivateProfileString(section, key, defaultValue, buffer, sizeof buffer, file.c_str());
    return buffer;
}

} // namespace devcommon
