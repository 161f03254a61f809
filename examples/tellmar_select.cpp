// Example client: lets a user pick a slot's driver parameters, a device or a
// data point in the plug-in's own dialog, through the client library, and
// prints what was chosen. The plug-in shows its dialog in this process: with
// a display it makes the application object for the call; without one (or on
// a headless machine) nothing is shown and the answer is "cancelled".
//
//   tellmar_select driver DRIVER SLOT PARAMETER
//   tellmar_select device DEVICELIB NODE DEVICEPARAMETER
//   tellmar_select point DEVICELIB NODE DEVICEPARAMETER [ADDRESS]
//
// Exit code 0 when something was chosen, 1 when the dialog was cancelled or
// could not be shown, 2 for a wrong command line.
#include "tellmar/tellmar.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

const char kUsage[] =
    "usage: tellmar_select driver DRIVER SLOT PARAMETER\n"
    "       tellmar_select device DEVICELIB NODE DEVICEPARAMETER\n"
    "       tellmar_select point DEVICELIB NODE DEVICEPARAMETER [ADDRESS]\n"
    "Shows the plug-in's dialog and prints what was chosen.\n"
    "Example: tellmar_select driver CAN_VQB3 CAN_0 \"125KBAUD,1,PCI,0ms|1,11bit,,,\"\n";

int Usage(const char* what) {
    std::fprintf(stderr, "tellmar_select: %s\n%s", what, kUsage);
    return 2;
}

// The caller's buffers, of the sizes the programming environment uses.
void Copy(char* buffer, size_t size, const char* text) { std::snprintf(buffer, size, "%s", text); }

int Driver(char** argv) {
    char slot[20], parameter[50];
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

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc < 2) return Usage("what to select?");
    const std::string what = argv[1];
    if (what == "driver" && argc == 5) return Driver(argv);
    if (what == "device" && argc == 5) return Device(argv);
    if (what == "point" && (argc == 5 || argc == 6)) return Point(argc, argv);
    return Usage(("cannot take " + what + " with " + std::to_string(argc - 2) + " arguments").c_str());
}
