// devsim: simulated modules of the device family on the virtual CAN bus.
#include <algorithm>
#include <array>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <platform/clock.h>

#include "devsim/ether.h"
#include "devsim/flash_options.h"
#include "devsim/pty.h"
#include "devsim/queues.h"
#include "devsim/radio_options.h"
#include "devsim/vbus.h"

namespace {

// The handler does no more than set this flag. The serving loops test it between passes, so
// closing and saving files happen in ordinary code and not inside a signal handler.
std::atomic<bool> g_stop{false};
void OnSignal(int) { g_stop = true; }

// The text is a printf format whose two %s take the usage of the flash and radio options, so a
// literal percent sign in it has to be doubled.
void Usage(FILE* out) {
    fprintf(out,
            "usage: devsim [OPTION...]\n"
            "Simulates modules of the device family on the virtual CAN bus: an AF_UNIX\n"
            "datagram socket the CAN driver reaches with the channel setting \"unix:PATH\".\n"
            "Runs until SIGINT or SIGTERM; refuses to start while another simulator\n"
            "answers on the socket.\n"
            "\n"
            "  --socket PATH         socket path (default <runtime folder>/devsim.sock)\n"
            "  --nodes N[,N...]      module numbers 0..63 to simulate, \"M3\" or \"3\" (default 3)\n"
            "  --send-base HEX       protocol 1.0 base identifier PC -> module (default 200)\n"
            "  --recv-base HEX       protocol 1.0 base identifier module -> PC (default 240)\n"
            "  --interm-id HEX       protocol 2.0 base identifier (default 280)\n"
            "  --interm-master N     protocol 2.0 number of masters 0..64 (default 0 = none)\n"
            "  --param NODE:CODE:INDEX=VALUE\n"
            "                        preset parameter INDEX (0..255) of service CODE (0..127)\n"
            "  --count NODE:CODE:INDEX\n"
            "                        the parameter counts up by one every second (a live value)\n"
            "  --ident NODE:B0,B1,B2,B3\n"
            "                        identification bytes of the module (processor type and\n"
            "                        programming index, firmware x 100, device, compiler)\n"
            "  --silent NODE         fault: the module never answers\n"
            "  --late NODE:MS        fault: the module answers MS milliseconds late\n"
            "  --silent-after NODE:CODE:N\n"
            "                        fault: the module answers N telegrams of service CODE,\n"
            "                        then never again\n"
            "  --wrong NODE          fault: the module answers with a wrong index or address\n"
            "  --pty LINK            serve a serial line instead: a pseudo-terminal whose device\n"
            "                        the symbolic link LINK names; the first of --nodes is the\n"
            "                        module on the line, routed frames reach the others\n"
            "  --gateway             --pty: the module on the line is a routing gateway that\n"
            "                        answers unrouted frames itself; --nodes are behind it\n"
            "  --gateway-ident B0,B1,B2,B3\n"
            "                        the gateway's identification (default 0x15,126,120,0)\n"
            "  --radio-gateway DEV[:VERSION:BUILD]\n"
            "                        --pty: the line is a radio gateway in front of regulator\n"
            "                        DEV (\"R5\": device 1005); its device number answers at 0x75,\n"
            "                        version and build (default 120:1) at 0x806\n"
            "  --radio-line DEV      --pty: the device on the line is the radio device DEV of the\n"
            "                        second kind (\"E5\"): '#' frames are its protocol 3.0 memory\n"
            "                        requests, which carry module number 0 on a serial line\n"
            "  --pace RATE|line      --pty: characters travel at RATE bit/s (10 bits each) or at\n"
            "                        the rate the driver set; a request counts once it arrived\n"
            "  --line-fault KIND[:N] --pty: every Nth answer (default each) is spoilt: nak (a NAK\n"
            "                        instead), cut (half of it), checksum (a wrong one), noise\n"
            "                        (stray characters before it)\n"
            "  --hub                 on the virtual bus, every frame of one peer also reaches\n"
            "                        every other peer, as on a real bus\n"
            "  --queues              play the CAN drivers' outside simulation program instead:\n"
            "                        serve the modules through the shared-memory queues\n"
            "                        CAN_VQB_REVEIVE_QUEUE_n / CAN_VQB_SEND_QUEUE_n\n"
            "  --runtime NODE:ATTFILE the graphical runtime: the attribute file laid into the\n"
            "                        module's userware information (tables, header, checksums)\n"
            "  --kernel NODE:TEXT    its kernel version, four digits (default 0300)\n"
            "  --runtime-fault NODE:KIND  a runtime fault: state6 (a started program stays in\n"
            "                        state 6) or nosave (the save byte is never cleared)\n"
            "  --pc-answers          --queues, and the answers also go into the driver's\n"
            "                        CAN_VQB_PC_RECEIVE_QUEUE (a CAN_VQB2 slot in simulation)\n"
            "%s"
            "%s"
            "  --udp ...             modules on Ethernet (UDP); see devsim --udp --help\n"
            "  --help                this text\n"
            "NODE must be one of --nodes. Numbers take 0x for hexadecimal where not HEX already.\n"
            "\n"
            "Example: module M3 whose parameter 5/3 holds 500 and 5/4 counts up:\n"
            "  devsim --socket /tmp/bus.sock --nodes M3 --param 3:0x05:3=500 --count 3:0x05:4\n",
            devsim::FlashOptions::Usage(), devsim::RadioOptions::Usage());
}

// Accepts the text when all of it is a number within 32 bits. With the default base, 0x marks
// hexadecimal. An empty or missing text is refused, and `out` is left alone on failure.
bool ParseU32(const char* text, uint32_t& out, int base = 0) {
    if (!text || !*text) return false;
    char* end = nullptr;
    unsigned long v = strtoul(text, &end, base);
    if (*end != 0 || v > 0xFFFFFFFFul) return false;
    out = uint32_t(v);
    return true;
}

// One shape for three options: --param uses all four fields, --count leaves `value` at 0, and
// --silent-after leaves `index` at 0.
struct ParamArg {
    uint32_t node, code, index, value;
};

// The live parameters count up once a second.
void CountUp(devsim::Simulator& sim, const std::vector<ParamArg>& counters, uint32_t& last) {
    // Unsigned subtraction keeps the interval right when the tick counter wraps.
    if (counters.empty() || tdx::TickCount() - last < 1000) return;
    // Advancing by a full second instead of to the current tick avoids drift: a pass at 1050 ms
    // sets the mark to 1000, so the next step is due at 2000. After a long pause each call makes
    // up one second.
    last += 1000;
    for (const auto& c : counters) {
        // A parameter without a value counts from 0, so it first becomes 1.
        uint32_t v = sim.Parameter(c.node, uint8_t(c.code), uint8_t(c.index)).value_or(0);
        sim.SetParameter(c.node, uint8_t(c.code), uint8_t(c.index), v + 1);
    }
}

// How the serial line of --pty behaves.
struct LineArgs {
    bool gateway = false;
    std::array<uint8_t, 4> gatewayIdent{0x15, 126, 120, 0};
    // Zero means that the line is no radio gateway; `lineRadio` and `pace` use zero in the same
    // way. CheckOptions depends on that to tell which line options were given.
    uint16_t radioDevice = 0;
    uint8_t radioVersion = 120, radioBuild = 1;
    uint16_t lineRadio = 0; // a device of the second kind on the line itself
    uint32_t pace = 0;
    devsim::LineFault fault = devsim::LineFault::None;
    uint32_t faultEvery = 1;
};

bool ParseLineFault(const std::string& text, LineArgs& line) {
    std::string kind = text.substr(0, text.find(':'));
    // A kind shorter than the text means that a colon follows it: "cut:3" spoils every third
    // answer, "cut" alone every one, and "cut:" is refused because the number is empty.
    if (kind.size() < text.size() && !ParseU32(text.substr(kind.size() + 1).c_str(), line.faultEvery, 10)) return false;
    if (line.faultEvery == 0) return false;
    if (kind == "nak") line.fault = devsim::LineFault::Nak;
    else if (kind == "cut") line.fault = devsim::LineFault::Cut;
    else if (kind == "checksum") line.fault = devsim::LineFault::Checksum;
    else if (kind == "noise") line.fault = devsim::LineFault::Noise;
    else return false;
    return true;
}

bool ParseRadioGateway(const std::string& text, LineArgs& line) {
    size_t colon = text.find(':');
    devsim::Target kind;
    // The part before the colon must name a device of the first radio kind. ParseRadioDevice also
    // stores its number in `line`.
    if (!devsim::ParseRadioDevice(text.substr(0, colon), kind, line.radioDevice) || kind != devsim::Target::Radio1)
        return false;
    if (colon == std::string::npos) return true;
    unsigned version = 0, build = 0;
    char tail = 0;
    // The extra %c finds trailing characters: "120:1" converts two fields and passes, "120:1x"
    // converts three and fails, and "120" alone converts one and fails. Both numbers must fit the
    // single byte they are sent in.
    if (sscanf(text.c_str() + colon + 1, "%u:%u%c", &version, &build, &tail) != 2 || version > 255 || build > 255)
        return false;
    line.radioVersion = uint8_t(version);
    line.radioBuild = uint8_t(build);
    return true;
}

// Serves the modules over a pseudo-terminal until a signal. The role of the line, its pacing and
// its faults are all set before Open, because from then on a driver can reach it.
int ServeLine(devsim::Simulator& sim, uint32_t attached, const std::string& link, const std::vector<ParamArg>& counters,
              const LineArgs& args, devsim::FlashOptions& flash) {
    devsim::PtyServer line(sim, attached);
    if (args.gateway) line.SetRoutingGateway(args.gatewayIdent);
    if (args.lineRadio) {
        sim.AddRadioDevice(args.lineRadio); // kept as --radio made it
        line.SetLineRadioDevice(args.lineRadio);
    }
    if (args.radioDevice) {
        line.SetRadioGateway(args.radioDevice);
        // The regulator's identity: its device number, and version and build as a read of 0x806 shows them.
        sim.SetRadioRegister(args.radioDevice, 0x0075,
                             {0, 0, uint8_t(args.radioDevice >> 8), uint8_t(args.radioDevice)});
        // Registers hold four bytes with the value in the last two, high byte first. Regulator
        // 1005 is 0x03ED, so 0x0075 holds 0, 0, 0x03, 0xED; the default version and build put 0,
        // 0, 120, 1 here.
        sim.SetRadioRegister(args.radioDevice, 0x0806, {0, 0, args.radioVersion, args.radioBuild});
    }
    line.SetPacing(args.pace);
    line.SetLineFault(args.fault, args.faultEvery);
    std::string error;
    if (!line.Open(link, &error)) {
        fprintf(stderr, "devsim: %s\n", error.c_str());
        return 1;
    }
    if (args.radioDevice)
        fprintf(stderr, "devsim: radio gateway to regulator %u on %s (%s)\n", unsigned(args.radioDevice), link.c_str(),
                line.DevicePath().c_str());
    else if (args.gateway)
        fprintf(stderr, "devsim: routing gateway on %s (%s)\n", link.c_str(), line.DevicePath().c_str());
    else if (args.lineRadio)
        fprintf(stderr, "devsim: radio device %u and module %u on %s (%s)\n", unsigned(args.lineRadio), attached,
                link.c_str(), line.DevicePath().c_str());
    else fprintf(stderr, "devsim: module %u on %s (%s)\n", attached, link.c_str(), line.DevicePath().c_str());
    // The counters start from the moment the line is open, not from the start of the program.
    uint32_t lastCount = tdx::TickCount();
    while (!g_stop) {
        line.RunOnce(50);
        // The frame log is written on each pass, so the recorded frames do not pile up during a
        // long run.
        flash.Poll(sim);
        CountUp(sim, counters, lastCount);
    }
    line.Close();
    // Saving comes after the line is closed, so no more requests from it can change the flash. A
    // failure is reported but does not change the exit code.
    if (std::string error; !flash.Finish(sim, error)) fprintf(stderr, "devsim: %s\n", error.c_str());
    fprintf(stderr, "devsim: stopped (requests %llu)\n", (unsigned long long)line.Stats().requests);
    return 0;
}

// What a graphical runtime took by the program load of protocol 2: its bytes and the load header's text.
void ReportLoadedProgram(const devsim::Simulator& sim, uint32_t node) {
    const devsim::ProgramRuntime* r = sim.Runtime(node);
    // A runtime into which nothing was loaded gives no report.
    if (!r || (r->program.empty() && r->loadHeader.empty())) return;
    std::string header;
    // The header's text starts at byte 5 and ends before the first byte that is not printable
    // ASCII, so the message cannot carry control characters to the terminal.
    for (size_t i = 5; i < r->loadHeader.size() && r->loadHeader[i] >= 0x20 && r->loadHeader[i] < 0x7F; ++i)
        header += char(r->loadHeader[i]);
    fprintf(stderr, "devsim: M%u program loaded (%zu bytes, header \"%s\")\n", node, r->program.size(), header.c_str());
}

int ServeQueues(std::map<uint32_t, std::unique_ptr<devsim::Simulator>>& own, bool pcAnswers) {
    std::map<uint32_t, devsim::Simulator*> modules;
    // The front end gets plain pointers while `own` keeps the simulators. The caller's map must
    // therefore live until this function returns.
    for (auto& [n, sim] : own) modules[n] = sim.get();
    devsim::QueueFrontEnd front(modules);
    front.SetPcAnswers(pcAnswers);
    std::string error;
    if (!front.Open(&error)) {
        fprintf(stderr, "devsim: %s\n", error.c_str());
        return 1;
    }
    fprintf(stderr, "devsim: %zu module(s) on the simulation queues\n", modules.size());
    while (!g_stop) front.RunOnce(2);
    front.Close();
    fprintf(stderr, "devsim: stopped (records %llu, answers %llu)\n", (unsigned long long)front.Stats().taken,
            (unsigned long long)front.Stats().answers);
    return 0;
}

// Everything the command line sets.
struct Options {
    std::string socketPath;
    std::string ptyLink;
    bool hub = false, queues = false, pcAnswers = false;
    devsim::Plan plan;
    std::vector<uint32_t> nodes;
    struct FaultArg {
        uint32_t node;
        devsim::Fault fault;
        uint32_t ms;
    };
    std::vector<FaultArg> faults;
    std::vector<ParamArg> params;
    std::vector<ParamArg> counters;
    // Filled by --silent-after.
    std::vector<ParamArg> silentAfter; // node, code, and the telegrams answered in `value`
    struct IdentArg {
        uint32_t node;
        std::array<uint8_t, 4> bytes;
    };
    std::vector<IdentArg> idents;
    // The graphical runtime: an attribute file laid into the userware information, and its kernel version.
    struct RuntimeArg {
        uint32_t node;
        std::string file;
    };
    std::vector<RuntimeArg> runtimes;
    // Keyed by module, so a repeated --kernel for the same module replaces the earlier one.
    // PrepareModules uses "0300" for a module without an entry.
    std::map<uint32_t, std::string> kernels;
    std::vector<std::pair<uint32_t, std::string>> runtimeFaults;
    devsim::FlashOptions flash;
    devsim::RadioOptions radio;
    LineArgs lineArgs;
};

// An option with a value, as one of the parsers below saw it.
enum class Parsed { NotMine, NeedsValue, Good, Bad };

Parsed Result(bool ok) { return ok ? Parsed::Good : Parsed::Bad; }

// "N[,N...]", each "M3" or "3".
bool ParseNodeList(const std::string& list, std::vector<uint32_t>& nodes) {
    size_t pos = 0;
    // The comparison includes the end of the list, so that a trailing comma is noticed: "3," leads
    // to a second, empty item, which is refused as a number.
    while (pos <= list.size()) {
        size_t comma = list.find(',', pos);
        std::string item = list.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        if (!item.empty() && (item[0] == 'M' || item[0] == 'm')) item.erase(0, 1);
        uint32_t n;
        if (!ParseU32(item.c_str(), n, 10) || n >= 64) return false;
        // The order is kept because the first module becomes the one on the serial line with
        // --pty.
        nodes.push_back(n);
        if (comma == std::string::npos) break;
        pos = comma + 1;
    }
    return true;
}

// The socket, the line and the identifiers of the bus.
Parsed ParseBusOption(Options& o, const std::string& a, const char* v) {
    static const char* const kNames[] = {"--socket",    "--pty",        "--gateway-ident", "--radio-gateway",
                                         "--pace",      "--line-fault", "--interm-id",     "--interm-master",
                                         "--send-base", "--recv-base",  "--radio-line"};
    // The name is looked up before the value is tested. This way an unknown option at the end of
    // the command line is reported as unknown and not as lacking a value. An option handled below
    // must also stand in this list, or it is never reached.
    if (std::find_if(std::begin(kNames), std::end(kNames), [&](const char* n) { return a == n; }) == std::end(kNames))
        return Parsed::NotMine;
    if (!v) return Parsed::NeedsValue;
    LineArgs& line = o.lineArgs;
    if (a == "--socket") {
        o.socketPath = v;
        return Parsed::Good;
    }
    if (a == "--pty") {
        o.ptyLink = v;
        return Parsed::Good;
    }
    if (a == "--gateway-ident") {
        unsigned b[4];
        char tail = 0;
        const bool ok = sscanf(v, "%i,%i,%i,%i%c", &b[0], &b[1], &b[2], &b[3], &tail) == 4 && b[0] < 256 &&
                        b[1] < 256 && b[2] < 256 && b[3] < 256;
        // Giving an identification also turns the gateway on, so --gateway need not be added.
        line.gateway = true;
        line.gatewayIdent = {uint8_t(b[0]), uint8_t(b[1]), uint8_t(b[2]), uint8_t(b[3])};
        return Result(ok);
    }
    if (a == "--radio-gateway") return Result(ParseRadioGateway(v, line));
    if (a == "--radio-line") {
        devsim::Target kind;
        // The name must be a device of the second radio kind, the counterpart of the check in
        // ParseRadioGateway.
        return Result(devsim::ParseRadioDevice(v, kind, line.lineRadio) && kind == devsim::Target::Radio2);
    }
    if (a == "--pace") {
        if (strcmp(v, "line") == 0) {
            line.pace = devsim::kPaceByLine;
            return Parsed::Good;
        }
        // Zero stands for no pacing and kPaceByLine for the driver's own rate, so neither can be
        // given as a number.
        return Result(ParseU32(v, line.pace, 10) && line.pace > 0 && line.pace != devsim::kPaceByLine);
    }
    if (a == "--line-fault") return Result(ParseLineFault(v, line));
    if (a == "--interm-id") return Result(ParseU32(v, o.plan.intermId, 16));
    if (a == "--interm-master") return Result(ParseU32(v, o.plan.intermMaster, 10) && o.plan.intermMaster <= 64);
    if (a == "--send-base") return Result(ParseU32(v, o.plan.sendBaseId, 16));
    // The list of names above leaves one option at this point. A new name without a branch of its
    // own would be read as this one.
    return Result(ParseU32(v, o.plan.receiveBaseId, 16)); // --recv-base
}

// The modules and their settings.
Parsed ParseModuleOption(Options& o, const std::string& a, const char* v) {
    static const char* const kNames[] = {"--nodes",  "--silent",        "--wrong",       "--late",
                                         "--param",  "--count",         "--ident",       "--runtime",
                                         "--kernel", "--runtime-fault", "--silent-after"};
    if (std::find_if(std::begin(kNames), std::end(kNames), [&](const char* n) { return a == n; }) == std::end(kNames))
        return Parsed::NotMine;
    if (!v) return Parsed::NeedsValue;
    if (a == "--nodes") return Result(ParseNodeList(v, o.nodes));
    if (a == "--silent" || a == "--wrong") {
        uint32_t n = 0;
        const bool ok = ParseU32(v, n, 10);
        // The entry is stored even when the number was bad. That has no effect, since a bad value
        // makes ParseOptions end the program before any setting is applied; the options below work
        // the same way.
        o.faults.push_back({n, a == "--silent" ? devsim::Fault::Silent : devsim::Fault::Wrong, 0});
        return Result(ok);
    }
    if (a == "--late") {
        std::string s = v;
        size_t colon = s.find(':');
        uint32_t n = 0, ms = 0;
        const bool ok = colon != std::string::npos && ParseU32(s.substr(0, colon).c_str(), n, 10) &&
                        ParseU32(s.substr(colon + 1).c_str(), ms, 10);
        o.faults.push_back({n, devsim::Fault::Late, ms});
        return Result(ok);
    }
    if (a == "--param") {
        ParamArg p{};
        char tail = 0;
        // Four conversions mean a complete text with nothing after it. The module number is
        // decimal, while the other fields also take 0x: "3:0x05:3=500" is module 3, service 5,
        // index 3, value 500.
        const bool ok = sscanf(v, "%u:%i:%i=%i%c", &p.node, &p.code, &p.index, &p.value, &tail) == 4 && p.code < 128 &&
                        p.index < 256;
        o.params.push_back(p);
        return Result(ok);
    }
    if (a == "--count") {
        ParamArg p{};
        char tail = 0;
        const bool ok =
            sscanf(v, "%u:%i:%i%c", &p.node, &p.code, &p.index, &tail) == 3 && p.code < 128 && p.index < 256;
        o.counters.push_back(p);
        return Result(ok);
    }
    if (a == "--silent-after") {
        ParamArg p{};
        char tail = 0;
        // The third number is how many telegrams are still answered, so it goes into `value`.
        const bool ok = sscanf(v, "%u:%i:%u%c", &p.node, &p.code, &p.value, &tail) == 3 && p.code < 128;
        o.silentAfter.push_back(p);
        return Result(ok);
    }
    if (a == "--ident") {
        unsigned n = 0, b[4] = {};
        char tail = 0;
        // Five conversions are needed, the module and four bytes, and each byte must be below 256
        // because it is narrowed to eight bits afterwards.
        const bool ok = sscanf(v, "%u:%i,%i,%i,%i%c", &n, &b[0], &b[1], &b[2], &b[3], &tail) == 5 && b[0] < 256 &&
                        b[1] < 256 && b[2] < 256 && b[3] < 256;
        o.idents.push_back({n, {uint8_t(b[0]), uint8_t(b[1]), uint8_t(b[2]), uint8_t(b[3])}});
        return Result(ok);
    }
    // What remains are the options of the form NODE:TEXT, which are split at the first colon. A
    // file name may therefore contain colons.
    std::string text = v;
    size_t colon = text.find(':');
    uint32_t n = 0;
    if (a == "--runtime-fault") {
        const bool ok = colon != std::string::npos && ParseU32(text.substr(0, colon).c_str(), n) &&
                        (text.substr(colon + 1) == "state6" || text.substr(colon + 1) == "nosave");
        // Just the two known kinds are stored, and PrepareModules relies on that when it takes
        // anything but "state6" as "nosave".
        if (ok) o.runtimeFaults.push_back({n, text.substr(colon + 1)});
        return Result(ok);
    }
    // The text after the colon must not be empty, which refuses "3:" for a file as well as for a
    // kernel version.
    bool ok = colon != std::string::npos && colon + 1 < text.size() && ParseU32(text.substr(0, colon).c_str(), n);
    if (ok && a == "--runtime") o.runtimes.push_back({n, text.substr(colon + 1)});
    if (ok && a == "--kernel") {
        // The version must be exactly four characters long, as in "0300".
        ok = text.size() - colon - 1 == 4;
        o.kernels[n] = text.substr(colon + 1);
    }
    return Result(ok);
}

// Asks the four parsers in turn and takes the answer of the first that knows the name. The flash
// and radio parsers report 1, 0 or -1, which is translated here.
Parsed ParseValueOption(Options& o, const std::string& a, const char* v) {
    if (Parsed r = ParseBusOption(o, a, v); r != Parsed::NotMine) return r;
    if (Parsed r = ParseModuleOption(o, a, v); r != Parsed::NotMine) return r;
    int r = o.flash.Parse(a, v);
    if (r == 0) r = o.radio.Parse(a, v);
    if (r == 0) return Parsed::NotMine;
    // The flash parser gives -1 for a missing value too, so the pointer is tested first to give
    // the user the fitting message.
    return !v ? Parsed::NeedsValue : Result(r > 0);
}

// The command line into `o`: -1 to go on, else the exit code.
int ParseOptions(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // The next argument is offered as the value without being used up; at the end of the line
        // there is none.
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        if (a == "--hub") {
            o.hub = true;
        } else if (a == "--queues") {
            o.queues = true;
        } else if (a == "--pc-answers") {
            o.queues = true;
            o.pcAnswers = true;
        } else if (a == "--gateway") {
            o.lineArgs.gateway = true;
        } else if (a == "-h" || a == "--help") {
            Usage(stdout);
            return 0;
        } else {
            switch (ParseValueOption(o, a, v)) {
            // The value is skipped here and not earlier, because options without a value are
            // handled above and must leave the next argument alone.
            case Parsed::Good: ++i; break;
            case Parsed::NotMine:
                fprintf(stderr, "devsim: unknown option '%s'\n", a.c_str());
                Usage(stderr);
                return 2;
            case Parsed::NeedsValue:
                fprintf(stderr, "devsim: option '%s' needs a value\n", a.c_str());
                Usage(stderr);
                return 2;
            case Parsed::Bad:
                fprintf(stderr, "devsim: bad value for %s: '%s'\n", a.c_str(), v);
                Usage(stderr);
                return 2;
            }
        }
    }
    // The default is added after the whole command line was read, so it does not join modules that
    // were named.
    if (o.nodes.empty()) o.nodes.push_back(3);
    return -1;
}

// Settings for a module that is not simulated would be lost without a word;
// line options need a line. -1 to go on, else the exit code.
int CheckOptions(Options& o) {
    auto simulated = [&](uint32_t n) { return std::find(o.nodes.begin(), o.nodes.end(), n) != o.nodes.end(); };
    // Gives back the exit code 2, the same as for a bad option, so that a caller can return it
    // directly.
    auto refuse = [&](const char* option, uint32_t n) {
        fprintf(stderr, "devsim: %s names module %u, which is not simulated (--nodes)\n", option, n);
        return 2;
    };
    for (const auto& f : o.faults)
        if (!simulated(f.node))
            return refuse(f.fault == devsim::Fault::Silent ? "--silent"
                          : f.fault == devsim::Fault::Late ? "--late"
                                                           : "--wrong",
                          f.node);
    for (const auto& p : o.params)
        if (!simulated(p.node)) return refuse("--param", p.node);
    for (const auto& c : o.counters)
        if (!simulated(c.node)) return refuse("--count", c.node);
    for (const auto& c : o.silentAfter)
        if (!simulated(c.node)) return refuse("--silent-after", c.node);
    for (const auto& id : o.idents)
        if (!simulated(id.node)) return refuse("--ident", id.node);
    // The flash options note their modules without the option's name, hence the general wording.
    for (uint32_t n : o.flash.Nodes())
        if (!simulated(n)) return refuse("a flash option", n);
    for (const auto& r : o.runtimes)
        if (!simulated(r.node)) return refuse("--runtime", r.node);
    // Radio options depend on each other, so they can be judged as a set once all of them are
    // known.
    if (std::string error; !o.radio.Consistent(error)) {
        fprintf(stderr, "devsim: %s\n", error.c_str());
        Usage(stderr);
        return 2;
    }
    const LineArgs& line = o.lineArgs;
    // Each of these settings differs from its default just when its option was given, so no
    // separate record of the options is needed.
    if (o.ptyLink.empty() &&
        (line.gateway || line.radioDevice || line.lineRadio || line.pace || line.fault != devsim::LineFault::None)) {
        fprintf(stderr,
                "devsim: --gateway, --radio-gateway, --radio-line, --pace and --line-fault serve a line (--pty)\n");
        return 2;
    }
    // Counts the roles chosen. ServeLine would otherwise give one line several identities.
    if (int(line.gateway) + int(line.radioDevice != 0) + int(line.lineRadio != 0) > 1) {
        fprintf(stderr, "devsim: a line is a routing gateway, a radio gateway or a radio device, one of them\n");
        return 2;
    }
    // A socket path is looked for when the bus is really served; with --pty or --queues a missing
    // runtime folder does not matter.
    const bool onBus = o.ptyLink.empty() && !o.queues;
    if (o.socketPath.empty() && onBus) o.socketPath = devsim::DefaultSocketPath();
    if (o.socketPath.empty() && onBus) {
        fprintf(stderr, "devsim: no usable runtime folder for the socket\n");
        // The command line was right but the surroundings do not fit, which is why the exit code
        // is 1 here and 2 for the checks above.
        return 1;
    }
    return -1;
}

// The modules `only` names (all when -1), with their settings.
void AddModules(const Options& o, devsim::Simulator& sim, int64_t only) {
    for (uint32_t n : o.nodes) {
        if (only >= 0 && n != uint32_t(only)) continue;
        devsim::ModuleConfig cfg;
        // The loop runs to its end, so with several --ident for one module the last one counts.
        for (const auto& id : o.idents)
            if (id.node == n) cfg.ident = id.bytes;
        // The userware base belongs to the configuration handed to AddModule, so it has to be
        // filled in before that call.
        o.flash.Configure(n, cfg);
        sim.AddModule(n, cfg);
    }
    // These settings address modules by number, so they follow the loop that adds them. They are
    // passed on for the other modules too when `only` names a single one.
    for (const auto& f : o.faults) sim.SetFault(f.node, f.fault, f.ms);
    for (const auto& c : o.silentAfter) sim.SetSilentAfter(c.node, uint8_t(c.code), c.value);
    for (const auto& p : o.params) sim.SetParameter(p.node, uint8_t(p.code), uint8_t(p.index), p.value);
}

// Memory, radio and graphical runtime of the simulated modules.
bool PrepareModules(Options& o, devsim::Simulator& sim) {
    // The radio settings are applied only if the flash settings succeeded, so `error` holds the
    // message of the first failure.
    if (std::string error; !o.flash.Apply(sim, error) || !o.radio.Apply(sim, error)) {
        fprintf(stderr, "devsim: %s\n", error.c_str());
        return false;
    }
    for (const auto& r : o.runtimes) {
        auto kernel = o.kernels.find(r.node);
        if (!sim.LoadRuntimeFile(r.node, r.file, kernel == o.kernels.end() ? "0300" : kernel->second.c_str())) {
            fprintf(stderr, "devsim: cannot lay %s into module %u\n", r.file.c_str(), r.node);
            return false;
        }
    }
    for (const auto& [node, kind] : o.runtimeFaults) {
        if (kind == "state6") sim.SetRuntimeStuckIn6(node, true);
        else sim.SetRuntimeSaveStuck(node, true);
    }
    return true;
}

// The per-module queues: each module a simulator of its own.
int ServeModuleQueues(Options& o) {
    std::map<uint32_t, std::unique_ptr<devsim::Simulator>> own;
    // Each simulator holds a single module, so a request in one module's queue cannot reach the
    // state of another. The simulator made in main takes no part in this mode.
    for (uint32_t n : o.nodes) {
        own[n] = std::make_unique<devsim::Simulator>(o.plan);
        AddModules(o, *own[n], n);
        std::string error;
        o.flash.Apply(*own[n], error); // memory of the other modules goes nowhere
    }
    return ServeQueues(own, o.pcAnswers);
}

// The virtual CAN bus until a signal stops the simulator.
int ServeBus(Options& o, devsim::Simulator& sim) {
    devsim::VirtualBusServer bus(sim);
    bus.SetHub(o.hub);
    std::string error;
    if (!bus.Open(o.socketPath, &error)) {
        fprintf(stderr, "devsim: %s\n", error.c_str());
        return 1;
    }
    fprintf(stderr, "devsim: %zu module(s) on %s\n", o.nodes.size(), o.socketPath.c_str());
    // Taken after the socket is open, so the time spent on preparation does not count as seconds
    // for the live parameters.
    uint32_t lastCount = tdx::TickCount();
    while (!g_stop) {
        // One pass serves the bus, then writes the recorded frames, lets the radio options do
        // their work and steps the live parameters. The signal flag is looked at between passes.
        bus.RunOnce(50);
        o.flash.Poll(sim);
        o.radio.Poll(sim);
        CountUp(sim, o.counters, lastCount);
    }
    bus.Close();
    // A last call for what the final pass left behind, since the loop may end right after serving
    // the bus. The flash options do the same inside Finish.
    o.radio.Poll(sim);
    if (std::string error; !o.flash.Finish(sim, error)) fprintf(stderr, "devsim: %s\n", error.c_str());
    for (uint32_t n : o.nodes) ReportLoadedProgram(sim, n);
    const auto& s = sim.GetStats();
    // The frames and answers are counted by the simulator; malformed datagrams are counted by the
    // bus server.
    fprintf(stderr, "devsim: stopped (frames %llu, answers %llu, malformed %llu)\n", (unsigned long long)s.received,
            (unsigned long long)s.answered, (unsigned long long)bus.Stats().malformed);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // Recognised as the first argument alone, before the other options are parsed. The arguments
    // are shifted by one, so UdpMain finds "--udp" where a program name usually stands and its own
    // options after it.
    if (argc > 1 && strcmp(argv[1], "--udp") == 0) return devsim::UdpMain(argc - 1, argv + 1);
    Options o;
    // Both functions return -1 to go on. Any other result is the exit code, and 0 is among them
    // because --help ends the program successfully.
    if (int code = ParseOptions(argc, argv, o); code >= 0) return code;
    if (int code = CheckOptions(o); code >= 0) return code;

    devsim::Simulator sim(o.plan);
    // The modules must exist before PrepareModules, which writes memory, faults and runtimes into
    // them by number.
    AddModules(o, sim, -1);
    if (!PrepareModules(o, sim)) return 1;

    // Zeroed flags leave out SA_RESTART, so a signal interrupts a waiting system call and the loop
    // gets to see g_stop soon. Until this point a signal ends the program in the default way, as
    // there is nothing to close yet.
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // Writing to a peer that has gone away then returns an error instead of ending the simulator.
    signal(SIGPIPE, SIG_IGN);
    // --pty takes precedence over --queues when both are given. The first module of --nodes is the
    // one on the line.
    if (!o.ptyLink.empty()) return ServeLine(sim, o.nodes.front(), o.ptyLink, o.counters, o.lineArgs, o.flash);
    if (o.queues) return ServeModuleQueues(o);
    return ServeBus(o, sim);
}
