// A small plug-in for the module tests: it reports what the house classes
// linked into it see.
#include "classlib/ini.h"
#include "classlib/winapp.h"

#include <cstring>

namespace {

struct ProbeApp : CTWinApp {};

} // namespace

extern "C" __attribute__((visibility("default"))) void Probe_DefaultIni(char* buffer, unsigned size) {
    std::string name = CTIni().GetFileName();
    if (size == 0) return;
    std::strncpy(buffer, name.c_str(), size - 1);
    buffer[size - 1] = '\0';
}

extern "C" __attribute__((visibility("default"))) void* Probe_App() {
    CTWinAppInstance<ProbeApp>();
    return CTWinApp::GetApp();
}
