// Helper program of the end-to-end tests.
//   keep:  logs in to the server and waits to be killed (keeps the server running)
//   exit:  builds a tree with a registered, active point, prints its handle and
//          returns from main with the tree alive
//   hold:  holds the layer library's named mutex until it is killed
#include <tellmarp/tellmarp.h>

#include <platform/named_objects.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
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
    return 1;
}
