// Example client: lets a user pick a slot's driver parameters, a device or a
// data point in the plug-in's own dialog, through the client library, and
// prints what was chosen. The plug-in shows its dialog in this process: with
// a display it makes the application object for the call; without one (or on
// a headless machine) nothing is shown and the answer is "cancelled".
//
//   tellmar_select driver DRIVER SLOT PARAMETER
//   tellmar_select device DEVICELIB NODE DEVICEPARAMETER
//   tellmar_select point DEVICELIB NODE DEVICEPARAMETER [ADDRESS]
//   tellmar_select pick [--multi] DEVICELIB NODE DEVICEPARAMETER [ADDRESS]
//
// "pick" asks for the device first, then for a data point of it; with
// --multi the device library's multi-select export is bound and every chosen
// data point is printed.
//
// Exit code 0 when something was chosen, 1 when the dialog was cancelled or
// could not be shown, 2 for a wrong command line.
#include "tellmar/device_api.h"
#include "tellmar/tellmar.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char kUsage[] =
    "usage: tellmar_select driver DRIVER SLOT PARAMETER\n"
    "       tellmar_select device DEVICELIB NODE DEVICEPARAMETER\n"
    "       tellmar_select point DEVICELIB NODE DEVICEPARAMETER [ADDRESS]\n"
    "       tellmar_select pick [--multi] DEVICELIB NODE DEVICEPARAMETER [ADDRESS]\n"
    "Shows the plug-in's dialog and prints what was chosen.\n"
    "Beispiel: tellmar_select driver CAN_VQB3 CAN_0 \"125KBAUD,1,PCI,0ms|1,11bit,,,\"\n";

int Usage(const char* what) {
    std::fprintf(stderr, "tellmar_select: %s\n%s", what, kUsage);
    return 2;
}

// The caller's buffers, of the sizes the programming environment uses; the
// driver parameter's is larger than its 50 bytes, which a sheet's OK with a
// long modem number overran (the answer was 0, as for Abbrechen).
constexpr size_t kDriverParameterSize = 1024;

void Copy(char* buffer, size_t size, const char* text) { std::snprintf(buffer, size, "%s", text); }

int Driver(char** argv) {
    char slot[20], parameter[kDriverParameterSize];
    Copy(slot, sizeof slot, argv[3]);
    Copy(parameter, sizeof parameter, argv[4]);
    const int32_t answer = Tellmar_SelectDriverParameter(nullptr, 0, argv[2], slot, int32_t(sizeof slot), parameter,
                                                         int32_t(sizeof parameter));
    std::printf("answer %d\nslot %s\nparameter %s\n", answer, slot, parameter);
    return answer == 1 ? 0 : 1;
}

int Device(char** argv) {
    char node[20], devicePara[256];
    Copy(node, sizeof node, argv[3]);
    Copy(devicePara, sizeof devicePara, argv[4]);
    const int32_t answer = Tellmar_SelectDeviceParameter(nullptr, 0, "", "", argv[2], node, int32_t(sizeof node),
                                                         devicePara, int32_t(sizeof devicePara));
    std::printf("answer %d\nnode %s\ndevice parameter %s\n", answer, node, devicePara);
    return answer == 1 ? 0 : 1;
}

int Point(int argc, char** argv) {
    char address[50] = "", unit[32] = "";
    if (argc == 6) Copy(address, sizeof address, argv[5]);
    uint32_t dataType = 0, count = 0;
    uint16_t access = 0;
    DATABUFFER4 sigMin{}, sigMax{}, varMin{}, varMax{}, defaultValue{};
    const int32_t answer = Tellmar_SelectDataPoint(
        nullptr, 0, "", "", argv[2], argv[3], argv[4], address, int32_t(sizeof address), &dataType, &access, &count,
        &sigMin, &sigMax, &varMin, &varMax, unit, int32_t(sizeof unit), &defaultValue);
    std::printf("answer %d\naddress %s\n", answer, address);
    if (answer == 1) std::printf("type %u\naccess %u\ncount %u\nunit %s\n", dataType, access, count, unit);
    return answer == 1 ? 0 : 1;
}

// The device library beside this program in the staged tree: <Bin>/../DEVICE/<name>.so.
void* OpenDeviceLibrary(const std::string& name) {
    char self[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return nullptr;
    std::string bin(self, size_t(n));
    bin.erase(bin.rfind('/'));
    return ::dlopen((bin + "/../DEVICE/" + name + ".so").c_str(), RTLD_NOW | RTLD_LOCAL);
}

int Multi(const char* library, const char* devicePara) {
    void* lib = OpenDeviceLibrary(library);
    auto multi =
        lib ? reinterpret_cast<PFN_Device_WindowMultiSelectDataPoint>(::dlsym(lib, "Device_WindowMultiSelectDataPoint"))
            : nullptr;
    if (!multi) {
        std::fprintf(stderr, "tellmar_select: %s has no multi-select export\n", library);
        if (lib) ::dlclose(lib);
        return 1;
    }
    S_SELECTEDDATAPOINT* records = nullptr;
    int count = 0;
    const int answer = multi(1, "tellmar_select", devicePara, &records, &count);
    std::printf("answer %d\ncount %d\n", answer, count);
    for (int i = 0; i < count; ++i) {
        std::printf("address %s value %ld\n", records[i].Text, long(records[i].Value));
        std::free(records[i].Text);
    }
    std::free(records);
    ::dlclose(lib);
    return answer == 1 ? 0 : 1;
}

// The device, then a data point (or several) of it.
int Pick(int argc, char** argv) {
    int at = 2;
    const bool multi = std::strcmp(argv[at], "--multi") == 0;
    if (multi) ++at;
    if (argc - at != 3 && argc - at != 4) return Usage("pick needs DEVICELIB NODE DEVICEPARAMETER [ADDRESS]");
    char node[20], devicePara[256];
    Copy(node, sizeof node, argv[at + 1]);
    Copy(devicePara, sizeof devicePara, argv[at + 2]);
    const int32_t device = Tellmar_SelectDeviceParameter(nullptr, 0, "", "", argv[at], node, int32_t(sizeof node),
                                                         devicePara, int32_t(sizeof devicePara));
    std::printf("device %d\nnode %s\ndevice parameter %s\n", device, node, devicePara);
    if (device != 1) return 1;
    if (multi) return Multi(argv[at], devicePara);
    char* point[7] = {argv[0], argv[1], argv[at], node, devicePara, argc - at == 4 ? argv[at + 3] : nullptr, nullptr};
    return Point(argc - at == 4 ? 6 : 5, point);
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc < 2) return Usage("what to select?");
    const std::string what = argv[1];
    if (what[0] == '-') return Usage(("unknown option '" + what + "'").c_str());
    if (what == "driver" && argc == 5) return Driver(argv);
    if (what == "device" && argc == 5) return Device(argv);
    if (what == "point" && (argc == 5 || argc == 6)) return Point(argc, argv);
    if (what == "pick" && argc >= 3) return Pick(argc, argv);
    return Usage(("cannot take " + what + " with " + std::to_string(argc - 2) + " arguments").c_str());
}
