// tandrix-can-up start|stop: brings the CAN interfaces can0 to can3 up at the
// bit rates of /etc/tandrix/can.conf (section "CAN", keys "can0".."can3";
// a missing key or 0 leaves the interface alone), or takes them down.
// Run by the unit tandrix-can.service. $TANDRIX_CAN_CONF and $TANDRIX_IP
// name another configuration file and another ip program.
#include <cstdlib>
#include <iostream>
#include <string>

#include <platform/profile.h>

#include "setup.h"

namespace {

std::string Env(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return v && *v ? v : fallback;
}

constexpr const char* kUsage =
    "usage: tandrix-can-up start|stop\n"
    "Brings the CAN interfaces can0 to can3 up at the bit rates of section [CAN] of\n"
    "/etc/tandrix/can.conf (keys can0..can3; a missing key or 0 leaves one alone),\n"
    "or takes them down. Run by the unit tandrix-can.service.\n"
    "Environment: TANDRIX_CAN_CONF (another configuration file), TANDRIX_IP (another ip program)\n"
    "Example:\n"
    "  TANDRIX_CAN_CONF=./can.conf tandrix-can-up start\n";

} // namespace

int main(int argc, char** argv) {
    const std::string verb = argc == 2 ? argv[1] : "";
    if (verb == "--help" || verb == "-h") {
        std::cout << kUsage;
        return 0;
    }
    if (verb != "start" && verb != "stop") {
        if (!verb.empty()) std::cerr << "tandrix-can-up: unknown option '" << verb << "'\n";
        std::cerr << kUsage;
        return 2;
    }
    const std::string conf = Env("TANDRIX_CAN_CONF", "/etc/tandrix/can.conf");
    const std::string ip = Env("TANDRIX_IP", "ip");
    int failed = 0;
    for (int n = 0; n < 4; ++n) {
        const std::string name = "can" + std::to_string(n);
        const uint32_t rate = tdx::GetPrivateProfileInt("CAN", name.c_str(), 0, conf.c_str());
        if (rate == 0 || rate > 1000000) continue;
        auto run = [&](std::vector<std::string> args) {
            const int r = tdxsetup::RunProgram(ip, args);
            if (r != 0) {
                std::cerr << "tandrix-can-up: " << ip;
                for (const auto& a : args) std::cerr << ' ' << a;
                std::cerr << " failed (" << r << ")\n";
                ++failed;
            }
            return r == 0;
        };
        run({"link", "set", name, "down"});
        if (verb == "start")
            run({"link", "set", name, "type", "can", "bitrate", std::to_string(rate)}) &&
                run({"link", "set", name, "up"});
    }
    return failed ? 1 : 0;
}
