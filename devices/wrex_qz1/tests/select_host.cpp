// An outside program without an application object: loads the plug-in and
// calls its selection exports once each, then prints what came back.
#include <tellmar/device_api.h>

#include <dlfcn.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    void* lib = ::dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!lib) return 3;
    auto single = reinterpret_cast<PFN_Device_WindowSelectDataPoint>(::dlsym(lib, "Device_WindowSelectDataPoint"));
    auto multi =
        reinterpret_cast<PFN_Device_WindowMultiSelectDataPoint>(::dlsym(lib, "Device_WindowMultiSelectDataPoint"));
    if (!single || !multi) return 4;
    char address[50] = "0|Istwert (X)        |03";
    int number = 7;
    std::printf("single=%d\n", single(0, 0, "host", address, int(sizeof address), &number, ""));
    std::printf("address=%s\nnumber=%d\n", address, number);
    S_SELECTEDDATAPOINT* records = reinterpret_cast<S_SELECTEDDATAPOINT*>(&number);
    int count = 5;
    std::printf("multi=%d\n", multi(1, "host", "", &records, &count));
    std::printf("unchanged=%d\ncount=%d\n", records == reinterpret_cast<S_SELECTEDDATAPOINT*>(&number) ? 1 : 0, count);
    return 0;
}
