// Child process of the platform tests: writes settings or profile keys, or holds a named mutex.
#include "platform/named_objects.h"
#include "platform/profile.h"
#include "platform/settings.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    std::string command = argv[1];
    if (command == "settings" && argc == 5) {
        // settings <folder> <prefix> <count>
        std::string dir = argv[2];
        tdx::SettingsStore store(dir + "/user.reg", dir + "/system.reg");
        int count = std::atoi(argv[4]);
        for (int i = 0; i < count; ++i)
            if (!store.Write(tdx::Hive::CurrentUser, "Software\\tandrix\\Race",
                             tdx::RegValue::Dword(std::string(argv[3]) + std::to_string(i), uint32_t(i)))) {
                std::fprintf(stderr, "%s\n", tdx::SettingsStore::LastError().c_str());
                return 1;
            }
        return 0;
    }
    if (command == "profile" && argc == 5) {
        // profile <file> <prefix> <count>
        int count = std::atoi(argv[4]);
        for (int i = 0; i < count; ++i) {
            std::string key = std::string(argv[3]) + std::to_string(i);
            if (!tdx::WritePrivateProfileString("Race", key.c_str(), std::to_string(i).c_str(), argv[2])) {
                std::fprintf(stderr, "%s\n", tdx::ProfileLastError().c_str());
                return 1;
            }
        }
        return 0;
    }
    if (command == "hold" && argc == 3) {
        // hold <name>: takes the mutex, says so, then waits to be killed
        tdx::NamedMutex mutex;
        if (!mutex.Create(argv[2], true) || !mutex.TryLock()) return 1;
        std::fputs("held\n", stdout);
        std::fflush(stdout);
        for (;;) ::pause();
    }
    return 2;
}
