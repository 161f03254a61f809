// Writes a test attribute file: make_att <file> [byte order byte] [address width 2|4].
// Byte order 1 or 5 stores big-endian values; every other value little-endian.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

#include <driverx/files/att_layout.h>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: make_att <file> [byte order byte] [address width 2|4]\n");
        return 2;
    }
    const auto order = static_cast<uint8_t>(argc > 2 ? std::atoi(argv[2]) : 0);
    const int width = argc > 3 ? std::atoi(argv[3]) : 4;
    drvx::files::AttHeader h;
    h.fileName = "LINK.ATT";
    h.processorName = "80167 V1.30";
    h.endianOrder = order;
    h.mvl = 0x40000;
    h.targetProgramLen = 0x2000;
    h.comment = 0x7000;
    h.addressingMode = static_cast<uint8_t>(width == 2 ? 2 : 4);
    const std::vector<drvx::files::AttModuleEntry> modules = {{"AND", 0x100}, {"TIMER", 0x200}};
    // Twelve segments; the bit segments hold one byte per bit.
    const std::vector<drvx::files::AttSignalEntry> signals = {
        {"A", 0x1000, 0x21000, 16, 8, 0},  {"B", 0x1100, 0x21100, 16, 8, 0},  {"E", 0x1200, 0x21200, 16, 8, 0},
        {"M", 0x4000, 0x24000, 100, 8, 0}, {"DW", 0x5000, 0x25000, 10, 2, 0}, {"DL", 0x5100, 0x25100, 10, 4, 0},
        {"DF", 0x5200, 0x25200, 10, 4, 0}, {"DT", 0x5300, 0x25300, 4, 40, 0}, {"PW", 0x6000, 0x26000, 4, 2, 0},
        {"PL", 0x6100, 0x26100, 4, 4, 0},  {"PF", 0x6200, 0x26200, 4, 4, 0},  {"PT", 0x6300, 0x26300, 2, 20, 0},
    };
    const auto bytes = drvx::files::BuildAttFile(h, modules, signals, order == 1 || order == 5);
    std::ofstream out(argv[1], std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return out ? 0 : 1;
}
