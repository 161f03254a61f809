// Example client: a program transfer through the handle data point.
//
//   tellmar_download DRIVER SLOT SLOTPARAMETER NODE FLAGS FILE
//
// Registers the handle point of module NODE (address mode 17, the flag word
// as address, CHAR with 256 elements), writes the absolute path of FILE into
// it and polls the write state until it leaves 1 (running). While the driver
// transfers it holds the slot, so each poll takes the server's lock time-out.
// A set-up, registration or write that finds the slot busy (48) is made again
// for up to 10 s. Prints the final state; a failed transfer (state 4) says
// where its reason is told; a server that ends meanwhile, whatever the
// client was doing, is named in one line (exit 3). Exit 0 on state 2 (done),
// 1 otherwise, 2 for usage.
#include "busy_retry.h"
#include "demo_hint.h"
#include "server_end.h"
#include "tellmar/client_block.h"
#include "tellmar/tellmar.h"

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

namespace {

void Failed(const char* call) {
    const uint16_t code = Tellmar_GetLastError();
    const std::string text(tellmar::ErrorText(code));
    std::fprintf(stderr, "%s failed: error %u (%s)\n", call, unsigned(code), text.c_str());
    DemoHint("tellmar_download");
}

// A call that failed: the server's end, or the call's error after which the
// client logs out (exit 1).
int FailedOrEnded(const char* call) {
    if (Tellmar_GetLastError() == kNoConnection) return ServerEnded("tellmar_download", call);
    Failed(call);
    Tellmar_DeInit();
    return 1;
}

void Usage(FILE* out) {
    std::fputs(
        "usage: tellmar_download DRIVER SLOT SLOTPARAMETER NODE FLAGS FILE\n"
        "A program transfer through the handle data point of module NODE; prints the\n"
        "final write state (2: done).\n"
        "  FLAGS  the flag word, e.g. 7 (erase, program, restart), 8 (verify);\n"
        "         an upload when its low byte is exactly 0x80, with the areas it\n"
        "         reads: 0x100, 0x200, 0x400, 0x800 the 16 KB quarters of block 0,\n"
        "         0x2000 << (n - 1) the whole 64 KB block n (1 to 15); e.g. 0x2080\n"
        "         uploads block 1. Any other low byte (0x81 too) is no upload: FILE\n"
        "         is taken as the program file of a download\n"
        "  FILE   the program file (upload: the target, written as .BIN and .HEX);\n"
        "         a HEX file starts at the module's userware base\n"
        "Example:\n"
        "  tellmar_download CAN_VQB3 CAN_0 \"1000KBAUD,0,PCI,0|1,11BIT,200,240,64\" M4 7 userware.hex\n",
        out);
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h"))) {
        Usage(stdout);
        return 0;
    }
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] == '-' && argv[i][1] != 0 && !std::isdigit(static_cast<unsigned char>(argv[i][1]))) {
            std::fprintf(stderr, "tellmar_download: unknown option '%s'\n", argv[i]);
            Usage(stderr);
            return 2;
        }
    }
    if (argc != 7) {
        Usage(stderr);
        return 2;
    }
    const char *driver = argv[1], *slot = argv[2], *parameter = argv[3], *node = argv[4];
    char* end = nullptr;
    const unsigned long flags = std::strtoul(argv[5], &end, 0);
    if (!end || *end) {
        std::fprintf(stderr, "bad flag word '%s'\n", argv[5]);
        return 2;
    }
    std::error_code ec;
    const std::string path = std::filesystem::absolute(argv[6], ec).string();
    if (ec || path.size() >= 256) {
        std::fprintf(stderr, "bad file name '%s'\n", argv[6]);
        return 2;
    }
    if (Tellmar_Init() != 1) {
        Failed("Tellmar_Init");
        return 1;
    }
    const DATABUFFER4 zero{};
    const BusyRetry retry{"tellmar_download"};
    if (retry("Tellmar_SetDriverParameter", [&] { return Tellmar_SetDriverParameter(driver, slot, parameter); }) != 1)
        return FailedOrEnded("Tellmar_SetDriverParameter");
    const uint32_t h = retry("Tellmar_RegisterDataPointDirect", [&] {
        return Tellmar_RegisterDataPointDirect(driver, slot, "wrex_QZ1", node, "", 17, uint32_t(flags), 3, 255, 255,
                                               zero, zero, zero, zero, 1, 1, 256, zero);
    });
    if (h == 0) return FailedOrEnded("Tellmar_RegisterDataPointDirect");
    char buffer[256] = {};
    std::snprintf(buffer, sizeof buffer, "%s", path.c_str());
    if (retry("Tellmar_WriteDataPoint", [&] { return Tellmar_WriteDataPoint(h, buffer); }) != 1)
        return FailedOrEnded("Tellmar_WriteDataPoint");
    // A poll that did not get the slot (48: the transfer holds it, or the
    // server refused the waiting poll on its way out) tells no state: asked again.
    uint16_t state = 1;
    while ((state = Tellmar_ModeWriteDataPoint(h)) == 1 || (state == 0 && Tellmar_GetLastError() == kSlotBusy))
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    if (state == 0 && Tellmar_GetLastError() == kNoConnection)
        return ServerEnded("tellmar_download", "Tellmar_ModeWriteDataPoint");
    std::printf("write state %u\n", unsigned(state));
    // The driver tells why in its box, which stays until a person closes it, or
    // on the server's standard error where no box shows; the write state carries no text.
    if (state == 4)
        std::fprintf(stderr,
                     "tellmar_download: the transfer failed; the driver's box on the server tellmar's "
                     "display says why, or, where no box shows (the server has no display, or a box of "
                     "the driver was open already), the server's standard error; a transfer stopped in "
                     "its progress window shows no box\n");
    Tellmar_DeInit();
    return state == 2 ? 0 : 1;
}
