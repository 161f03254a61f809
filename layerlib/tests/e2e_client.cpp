// Helper program of the end-to-end tests.
//   keep:  logs in to the server and waits to be killed (keeps the server running)
//   exit:  builds a tree with a registered, active point, prints its handle and
//          returns from main with the tree alive
//   hold:  holds the layer library's named mutex until it is killed
//   select DEVICELIB ADDRESS: a device and a data point chosen in the library's
//          dialogs through the layers; prints what the layers hold after each
#include <tellmarp/tellmarp.h>

#include <platform/named_objects.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>

namespace {

int Exit() {
    CTLayerFactory* f = CTLayerSingleton::GetInstance()->GetFactory();
    CTLayer *root = nullptr, *net = nullptr, *dev = nullptr, *point = nullptr;
    if (!f->CreateRoot("Root", root, nullptr) || !root->IsConnected()) return 2;
    if (!f->CreateNetwork("TST", root, "TestDrv", net, "T0", "", nullptr)) return 3;
    if (!f->CreateDevice("Dev", net, "TestDev", dev, "M1", "", nullptr)) return 4;
    if (!f->CreateDatapoint("Point", dev, "0|10|32|3", point, nullptr)) return 5;
    if (!root->Connect(1, 1, nullptr, 0) || !root->Activate(1, 1)) return 6;
    void* handle = nullptr;
    if (!point->GetParameter("HANDLE", handle)) return 7;
    std::printf("handle %u\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(handle)));
    std::fflush(stdout);
    return 0; // the tree is still alive
}

// The chosen texts of a layer, one line.
void Show(const char* what, int chosen, CTLayer* layer, std::initializer_list<const char*> texts,
          std::initializer_list<const char*> numbers) {
    std::printf("%s %d", what, chosen);
    for (const char* name : texts) {
        std::string v;
        layer->GetParameter(name, v);
        std::printf(" %s=%s", name, v.c_str());
    }
    for (const char* name : numbers) {
        unsigned long v = 0;
        layer->GetParameter(name, v);
        std::printf(" %s=%lu", name, v);
    }
    std::printf("\n");
    std::fflush(stdout);
}

// The device and one data point of DEVICELIB chosen in its dialogs through the layers.
int Select(const char* deviceLib, const char* address) {
    CTLayerFactory* f = CTLayerSingleton::GetInstance()->GetFactory();
    CTLayer *root = nullptr, *net = nullptr, *dev = nullptr, *point = nullptr;
    if (!f->CreateRoot("Root", root, nullptr)) return 2;
    if (!f->CreateNetwork("Net", root, "CAN_VQB3", net, "CAN_0", "", nullptr)) return 3;
    if (!f->CreateDevice("Dev", net, deviceLib, dev, "M0", "", nullptr)) return 4;
    Show("device", dev->Select(nullptr, 0), dev, {"NODE", "DEVICE_PARASTRING"}, {});
    if (!f->CreateDatapoint("Point", dev, address, point, nullptr)) return 5;
    Show("point", point->Select(nullptr, 0), point, {"DATAPOINT", "PHYSICAL_UNIT"}, {"DATATYPE", "ACCESS", "COUNT"});
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "keep") {
        if (!Tellmar_Init()) return 2;
        std::printf("ready\n");
        std::fflush(stdout);
        for (;;) pause();
    }
    if (mode == "hold") {
        tdx::NamedMutex m;
        if (!m.Create("TELLP_SINGLE_TELLMAR_ACCESS") || m.Lock() != tdx::WaitResult::Acquired) return 2;
        std::printf("held\n");
        std::fflush(stdout);
        for (;;) pause();
    }
    if (mode == "exit") return Exit();
    if (mode == "select" && argc == 4) return Select(argv[2], argv[3]);
    return 1;
}
