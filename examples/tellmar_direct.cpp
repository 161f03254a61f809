// Example of the programming environment's side of the direct link: sends
// one query (2024), command (2025) or busy question (2026) to the running
// server and prints the result and, for a query, the answer.
//
//   tellmar_direct [-t MS] QUERY              e.g. VERS, M12, GETMEM 16384,8,dump.bin
//   tellmar_direct [-t MS] -c COMMAND         e.g. "IDENT=/home/me/Projekte/Demo/Demo.prj"
//   tellmar_direct [-t MS] -b
//
// It waits up to 90 s for the reply (GETMEM may wait 60 s for its data);
// -t sets another wait. It never starts the server. Exit code 0 when a reply
// came, 1 when none came, 2 for bad arguments.
#include "demo_hint.h"
#include "tellmar/client_block.h"
#include "tellmar/client_connection.h"
#include "tellmar/wire.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void Usage(FILE* out) {
    std::fputs(
        "usage: tellmar_direct [-t MS] QUERY\n"
        "       tellmar_direct [-t MS] -c COMMAND\n"
        "       tellmar_direct [-t MS] -b\n"
        "Sends a query (2024), a command (2025) or the busy question (2026) of the\n"
        "direct link to the running server and prints the result and the answer.\n"
        "Examples:\n"
        "  tellmar_direct VERS\n"
        "  tellmar_direct -c \"IDENT=/home/me/Projekte/Demo/Demo.prj\"\n"
        "  tellmar_direct -b\n",
        out);
}

} // namespace

int main(int argc, char** argv) {
    uint32_t msg = tellmar::DIRECTLINK_QUERY;
    std::string text;
    bool haveText = false;
    long waitMs = 90000;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (!std::strcmp(a, "-h") || !std::strcmp(a, "--help")) {
            Usage(stdout);
            return 0;
        }
        if (!std::strcmp(a, "-t") && i + 1 < argc) {
            char* end = nullptr;
            waitMs = std::strtol(argv[++i], &end, 10);
            if (!end || *end || waitMs <= 0 || waitMs > 24L * 3600 * 1000) {
                std::fprintf(stderr, "tellmar_direct: bad wait '%s'\n", argv[i]);
                return 2;
            }
        } else if (!std::strcmp(a, "-b")) {
            msg = tellmar::DIRECTLINK_BUSY;
        } else if (!std::strcmp(a, "-c") && i + 1 < argc && !haveText) {
            msg = tellmar::DIRECTLINK_COMMAND;
            text = argv[++i];
            haveText = true;
        } else if (a[0] != '-' && !haveText) {
            text = a;
            haveText = true;
        } else {
            if (a[0] == '-') std::fprintf(stderr, "tellmar_direct: unknown option '%s'\n", a);
            else std::fprintf(stderr, "tellmar_direct: one text only, '%s' is one more\n", a);
            Usage(stderr);
            return 2;
        }
    }
    if (haveText == (msg == tellmar::DIRECTLINK_BUSY) || text.size() > tellmar::kMaxWireText) {
        Usage(stderr);
        return 2;
    }

    std::string answer;
    const auto result = tellmar::client::Connection::Instance().Message(msg, text, &answer, static_cast<int>(waitMs));
    if (!result) {
        std::fprintf(stderr, "tellmar_direct: no reply from the server\n");
        DemoHint("tellmar_direct");
        return 1;
    }
    std::printf("result: %d\n", *result);
    if (msg == tellmar::DIRECTLINK_QUERY) std::printf("answer: %s\n", answer.c_str());
    return 0;
}
