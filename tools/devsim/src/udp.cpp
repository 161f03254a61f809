// The UDP front-end of the Ethernet modules, and devsim's --udp mode.
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <platform/clock.h>

#include "devsim/ether.h"
#include "devsim/terminal_rack.h"

namespace devsim {

UdpFrontEnd::UdpFrontEnd(EtherEngine& engine, uint16_t port, uint32_t broadcast)
    : engine_(engine), port_(port), broadcast_(broadcast) {}

UdpFrontEnd::~UdpFrontEnd() {
    // The thread reads sockets_ without the lock, so it must have ended before Close empties the
    // list.
    Stop();
    Close();
}

bool UdpFrontEnd::Open(std::string* error) {
    std::vector<uint32_t> addresses = engine_.Addresses();
    // The broadcast address needs a socket of its own, as one bound to a module's unicast address
    // does not receive broadcasts. The addresses are in network byte order and go into s_addr
    // unchanged.
    addresses.push_back(broadcast_);
    for (uint32_t a : addresses) {
        int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        int one = 1;
        setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(port_);
        at.sin_addr.s_addr = a;
        if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
            if (error) {
                char text[96];
                snprintf(text, sizeof text, "cannot bind %s:%u: %s", inet_ntoa(at.sin_addr), port_, strerror(errno));
                *error = text;
            }
            if (s >= 0) close(s);
            // Closes the sockets bound in earlier turns of the loop, so a failed Open leaves none
            // behind; s is not in sockets_ yet and is closed separately.
            Close();
            return false;
        }
        sockets_.emplace_back(s, a);
    }
    return true;
}

void UdpFrontEnd::Close() {
    for (auto& [s, a] : sockets_) close(s);
    sockets_.clear();
}

// One round: wait for input, feed what arrived to the engine, then send what the engine has due.
// The result counts datagrams received plus sends attempted.
size_t UdpFrontEnd::RunOnce(int timeoutMs) {
    std::vector<pollfd> fds;
    for (auto& [s, a] : sockets_) fds.push_back({s, POLLIN, 0});
    {
        // Held only for this question and not across poll, so WithEngine can get in while the
        // round waits.
        std::lock_guard<std::mutex> lock(lock_);
        if (auto due = engine_.NextDue()) {
            // The signed difference stays right when the tick counter wraps: due 5 at tick
            // 0xFFFFFFFE gives 7. An overdue item gives a negative number, which is raised to 0 so
            // that poll returns at once.
            int32_t wait = int32_t(*due - tdx::TickCount());
            timeoutMs = std::max(0, std::min<int>(timeoutMs, wait));
        }
    }
    // If a signal interrupts poll, revents keep their initial 0, so no socket is read and the
    // round goes on to the sending.
    poll(fds.data(), fds.size(), timeoutMs);
    uint8_t buffer[2048];
    std::vector<Datagram> out;
    size_t moved = 0;
    std::lock_guard<std::mutex> lock(lock_);
    for (size_t i = 0; i < fds.size(); ++i) {
        if (!(fds[i].revents & POLLIN)) continue;
        // Empties the socket: it is non-blocking, so recvfrom returns -1 once nothing waits. An
        // empty datagram returns 0 and is still passed on.
        for (;;) {
            sockaddr_in from{};
            socklen_t len = sizeof from;
            ssize_t got = recvfrom(fds[i].fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (got < 0) break;
            ++moved;
            // fds was built from sockets_ in order, so index i means the same socket in both. Its
            // address tells the engine which module, or the broadcast address, the datagram was
            // sent to.
            engine_.OnDatagram(sockets_[i].second, from.sin_addr.s_addr, {buffer, size_t(got)}, tdx::TickCount());
        }
    }
    // Taken after the input, so an answer that is due immediately leaves in the same round.
    engine_.TakeDue(tdx::TickCount(), out);
    for (const Datagram& d : out) {
        int s = -1;
        for (auto& [fd, a] : sockets_)
            if (a == d.from) s = fd;
        // An answer leaves through the socket bound to its own source address, so the peer sees
        // the module as the sender. With no such socket the datagram is dropped.
        if (s < 0) continue;
        sockaddr_in to{};
        to.sin_family = AF_INET;
        // The destination port is the front-end's own port number, not the source port the request
        // came from.
        to.sin_port = htons(port_);
        to.sin_addr.s_addr = d.to;
        sendto(s, d.data.data(), d.data.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        ++moved;
    }
    return moved;
}

void UdpFrontEnd::Start() {
    // Cleared before the thread starts, or the loop could end at once after an earlier Stop. That
    // earlier thread must have been joined: assigning over a joinable std::thread terminates the
    // process.
    stop_ = false;
    thread_ = std::thread([this] {
        while (!stop_) RunOnce(5);
    });
}

void UdpFrontEnd::Stop() {
    stop_ = true;
    // The thread sees the flag when its current round ends, after a poll of at most 5 ms. The
    // joinable test lets the destructor call this when Start never ran or Stop has already joined.
    if (thread_.joinable()) thread_.join();
}

// Runs fn under the lock that RunOnce takes for its engine calls, so the two never use the engine
// at once. fn must not call RunOnce or WithEngine on this object, because std::mutex is not
// recursive.
void UdpFrontEnd::WithEngine(const std::function<void(EtherEngine&)>& fn) {
    std::lock_guard<std::mutex> lock(lock_);
    fn(engine_);
}

namespace {

std::atomic<bool> g_stop{false};
// Sets only the flag and leaves the shutdown to the loop in UdpMain, since closing and printing do
// not belong in a signal handler.
void OnSignal(int) { g_stop = true; }

void UdpUsage(FILE* out) {
    fprintf(out,
            "usage: devsim --udp [OPTION...]\n"
            "Simulates modules of the device family on Ethernet: each module answers UDP\n"
            "datagrams on its own address at the port; one socket on the broadcast address\n"
            "hears the broadcasts. Runs until SIGINT or SIGTERM.\n"
            "\n"
            "  --port N                UDP port (default 5000)\n"
            "  --broadcast ADDR        broadcast address to listen on (default 127.255.255.255)\n"
            "  --module ADDR:NODE      a module at ADDR with node number NODE (\"N3\" or \"3\")\n"
            "  --field ADDR:N=TEXT     answer field N (1..12) of the module's information;\n"
            "                          field 5 is the firmware (default FW2.00-10): a terminal\n"
            "                          with FW0.00-10 or FW1.00-10 takes a download in \"L:\"\n"
            "                          memory-transfer frames, with any other firmware by FTP\n"
            "  --param NODE:CODE:INDEX=VALUE\n"
            "                          preset direct-service value (CODE 0..127, INDEX 0..255)\n"
            "  --memory NODE:ADDRESS=HEXBYTES\n"
            "                          preset memory bytes of the module\n"
            "  --rack NODE:TYPE[,TYPE...]\n"
            "                          a terminal's module rack: the module types of positions 0, 1, ...\n"
            "                          (at most 64, as hardware.set numbers them) in its firmware\n"
            "                          structure, the current ones and the EEPROM's\n"
            "  --runtime NODE:ATTFILE  the graphical runtime: the attribute file laid into the\n"
            "                          module's userware information (tables, header, checksums)\n"
            "  --frames-out FILE       when devsim stops, the \"L:\" frames the modules took,\n"
            "                          one a line: command, image address, data length\n"
            "  --silent ADDR | --wrong ADDR | --wrong-pc ADDR | --late ADDR:MS\n"
            "                          fault switches\n"
            "  --help                  this text\n"
            "\n"
            "Example: devsim --udp --port 5000 --module 127.0.0.2:N3 --param 3:1:1=500\n"
            "A terminal for memory-transfer downloads:\n"
            "  devsim --udp --module 127.0.0.2:N3 --field 127.0.0.2:5=FW1.00-10 --frames-out frames.txt\n");
}

bool Address(const std::string& text, uint32_t& a) { return inet_pton(AF_INET, text.c_str(), &a) == 1; }

// Everything the command line of --udp sets.
struct UdpOptions {
    uint16_t port = 5000;
    uint32_t broadcast = htonl(0x7FFFFFFF);
    std::string framesOut;
    struct ModuleArg {
        uint32_t address;
        EtherModuleConfig config;
    };
    std::vector<ModuleArg> modules;
    struct FaultArg {
        uint32_t address;
        EtherFault fault;
        uint32_t ms;
    };
    std::vector<FaultArg> faults;
    struct ParamArg {
        unsigned node, code, index, value;
    };
    std::vector<ParamArg> params;
    struct MemoryArg {
        unsigned node;
        uint32_t address;
        std::vector<uint8_t> bytes;
    };
    std::vector<MemoryArg> memory;
    struct RuntimeArg {
        unsigned node;
        std::string file;
    };
    std::vector<RuntimeArg> runtimes;
    struct RackArg {
        unsigned node;
        std::vector<uint8_t> types;
    };
    std::vector<RackArg> racks;

    // The pointer goes into the vector, so it holds only until the next module is added.
    ModuleArg* Find(uint32_t a) {
        for (auto& m : modules)
            if (m.address == a) return &m;
        return nullptr;
    }
};

// Unknown means the option's name was not recognised, so another parser may try it. Bad means the
// name matched but the value did not, which ends the search.
enum class UdpParsed { Unknown, Good, Bad };

UdpParsed Verdict(bool ok) { return ok ? UdpParsed::Good : UdpParsed::Bad; }

// "HEX:ADDR=BYTES" after the node: hex digit pairs in memory order.
bool ParseMemory(const std::string& v, UdpOptions::MemoryArg& m) {
    // For "3:0x100=0A1B" eq is 7 and four digits follow, giving the bytes 0x0A and 0x1B; an odd
    // number of digits fails. Without '=' ok is false and the loop does not run.
    size_t eq = v.find('=');
    bool ok =
        sscanf(v.c_str(), "%u:%i", &m.node, &m.address) == 2 && eq != std::string::npos && (v.size() - eq - 1) % 2 == 0;
    for (size_t k = eq + 1; ok && k + 1 < v.size(); k += 2) {
        char* end = nullptr;
        std::string byte = v.substr(k, 2);
        unsigned long b = strtoul(byte.c_str(), &end, 16);
        ok = *end == 0;
        m.bytes.push_back(uint8_t(b));
    }
    return ok;
}

// "NODE:TYPE[,TYPE...]": at most one type of 0..255 for each of the 64 positions.
bool ParseRack(const std::string& v, UdpOptions::RackArg& r) {
    char* end = nullptr;
    r.node = unsigned(strtoul(v.c_str(), &end, 10));
    if (end == v.c_str() || *end != ':') return false;
    for (const char* p = end + 1;; ++p) {
        const unsigned long type = strtoul(p, &end, 0);
        // end == p catches an empty entry, as in "1,,2" or after a trailing comma. The count is
        // tested before the push, so a type beyond the last position fails.
        if (end == p || type > 255 || r.types.size() == TerminalRack::kPositions) return false;
        r.types.push_back(uint8_t(type));
        p = end;
        if (*p == 0) return true;
        if (*p != ',') return false;
    }
}

// The modules and their addresses: --module, --field.
UdpParsed ParseModuleOption(UdpOptions& o, const std::string& opt, const std::string& v) {
    size_t colon = v.find(':');
    if (opt == "--module") {
        UdpOptions::ModuleArg m{};
        std::string node = colon == std::string::npos ? "" : v.substr(colon + 1);
        if (!node.empty() && (node[0] == 'N' || node[0] == 'n')) node.erase(0, 1);
        char* end = nullptr;
        unsigned long n = strtoul(node.c_str(), &end, 10);
        const bool ok = colon != std::string::npos && Address(v.substr(0, colon), m.address) && !node.empty() &&
                        *end == 0 && n <= 999 && !o.Find(m.address);
        m.config.node = uint32_t(n);
        if (ok) o.modules.push_back(m);
        return Verdict(ok);
    }
    if (opt == "--field") {
        size_t eq = v.find('=');
        uint32_t a = 0;
        int n = 0;
        const bool ok = colon != std::string::npos && eq != std::string::npos && eq > colon &&
                        Address(v.substr(0, colon), a) && o.Find(a) &&
                        sscanf(v.substr(colon + 1, eq - colon - 1).c_str(), "%d", &n) == 1 && n >= 1 && n <= 12;
        if (ok) o.Find(a)->config.fields[size_t(n - 1)] = v.substr(eq + 1);
        return Verdict(ok);
    }
    return UdpParsed::Unknown;
}

// What the modules hold and how they fail: --param, --memory, --runtime, the faults.
UdpParsed ParseContentOption(UdpOptions& o, const std::string& opt, const std::string& v) {
    size_t colon = v.find(':');
    if (opt == "--param") {
        UdpOptions::ParamArg p{};
        char tail = 0;
        // tail catches text after the value: "3:1:1=500x" converts five items and is refused. The
        // range tests matter because SetUpModules narrows code and index to a byte.
        const bool ok = sscanf(v.c_str(), "%u:%i:%i=%i%c", &p.node, &p.code, &p.index, &p.value, &tail) == 4 &&
                        p.code < 128 && p.index < 256;
        // Appended even when bad, as in the cases below; a Bad verdict ends the program before the
        // lists are used.
        o.params.push_back(p);
        return Verdict(ok);
    }
    if (opt == "--memory") {
        UdpOptions::MemoryArg m{};
        const bool ok = ParseMemory(v, m);
        o.memory.push_back(m);
        return Verdict(ok);
    }
    if (opt == "--rack") {
        UdpOptions::RackArg r{};
        const bool ok = ParseRack(v, r);
        o.racks.push_back(r);
        return Verdict(ok);
    }
    if (opt == "--runtime") {
        char* end = nullptr;
        const unsigned long n = strtoul(v.c_str(), &end, 10);
        // end must sit exactly on the first colon, so "3x:file" fails, and something must follow
        // the colon.
        const bool ok = colon != std::string::npos && colon > 0 && end == v.c_str() + colon && colon + 1 < v.size();
        o.runtimes.push_back({unsigned(n), v.substr(colon + 1)});
        return Verdict(ok);
    }
    if (opt == "--silent" || opt == "--wrong" || opt == "--wrong-pc" || opt == "--late") {
        UdpOptions::FaultArg f{};
        f.fault = opt == "--silent"  ? EtherFault::Silent
                  : opt == "--wrong" ? EtherFault::Wrong
                  : opt == "--late"  ? EtherFault::Late
                                     : EtherFault::WrongPc;
        std::string a = opt == "--late" ? v.substr(0, colon) : v;
        // As with --field, the module must already be defined, so SetUpModules need not check the
        // address again.
        bool ok = Address(a, f.address) && o.Find(f.address);
        if (ok && opt == "--late") ok = colon != std::string::npos && sscanf(v.c_str() + colon + 1, "%u", &f.ms) == 1;
        o.faults.push_back(f);
        return Verdict(ok);
    }
    return UdpParsed::Unknown;
}

UdpParsed ParseUdpOption(UdpOptions& o, const std::string& opt, const std::string& v) {
    if (opt == "--port") {
        char* end = nullptr;
        unsigned long p = strtoul(v.c_str(), &end, 10);
        o.port = uint16_t(p);
        // p > 0 also refuses an empty text, which strtoul turns into 0. The range is tested on p
        // and not on the narrowed port, where 65537 would look like 1.
        return Verdict(*end == 0 && p > 0 && p < 65536);
    }
    if (opt == "--broadcast") return Verdict(Address(v, o.broadcast));
    if (opt == "--frames-out") {
        o.framesOut = v;
        return Verdict(!v.empty());
    }
    if (UdpParsed r = ParseModuleOption(o, opt, v); r != UdpParsed::Unknown) return r;
    return ParseContentOption(o, opt, v);
}

// The command line into `o`: -1 to go on, else the exit code.
int ParseUdpOptions(int argc, char** argv, UdpOptions& o) {
    // argv[0] is skipped, and --udp is not an option known to these parsers, so the caller must
    // have taken it out of argv already.
    for (int i = 1; i < argc; ++i) {
        std::string opt = argv[i];
        if (opt == "--help" || opt == "-h") {
            UdpUsage(stdout);
            return 0;
        }
        if (i + 1 >= argc) {
            fprintf(stderr, "devsim: option '%s' needs a value\n", opt.c_str());
            UdpUsage(stderr);
            return 2;
        }
        std::string v = argv[++i];
        switch (ParseUdpOption(o, opt, v)) {
        case UdpParsed::Good: break;
        case UdpParsed::Unknown:
            fprintf(stderr, "devsim: unknown option '%s'\n", opt.c_str());
            UdpUsage(stderr);
            return 2;
        case UdpParsed::Bad:
            fprintf(stderr, "devsim: bad value for %s: '%s'\n", opt.c_str(), v.c_str());
            UdpUsage(stderr);
            return 2;
        }
    }
    if (o.modules.empty()) {
        fprintf(stderr, "devsim: --udp needs at least one --module\n");
        UdpUsage(stderr);
        return 2;
    }
    return -1;
}

// The modules with their parameters, memory, runtime and faults: -1 to go
// on, else the exit code.
int SetUpModules(const UdpOptions& o, Simulator& sim, EtherEngine& engine) {
    // The modules come first: the steps below refuse a node the simulator does not have, and the
    // racks need the engine's firmware base.
    for (auto& m : o.modules) engine.AddModule(m.address, m.config);
    auto refuse = [](const char* option, unsigned node) {
        fprintf(stderr, "devsim: %s names node %u, which is not simulated (--module)\n", option, node);
        return 2;
    };
    for (const auto& p : o.params) {
        if (!sim.HasModule(p.node)) return refuse("--param", p.node);
        sim.SetParameter(p.node, uint8_t(p.code), uint8_t(p.index), p.value);
    }
    for (const auto& m : o.memory) {
        if (!sim.HasModule(m.node)) return refuse("--memory", m.node);
        sim.WriteMemory(m.node, m.address, m.bytes);
    }
    for (const auto& r : o.racks) {
        if (!sim.HasModule(r.node)) return refuse("--rack", r.node);
        // The option names a node but FirmwareBase wants an address, so the module is found again
        // by its node number.
        for (const auto& m : o.modules) {
            if (m.config.node != r.node) continue;
            const uint32_t base = engine.FirmwareBase(m.address);
            // Both tables get the same types, so the current modules start out matching the
            // EEPROM's. Positions after the end of the list are not written.
            sim.WriteMemory(r.node, base + TerminalRack::kTypeOfSlave, r.types);
            sim.WriteMemory(r.node, base + TerminalRack::kEeTypeOfSlave, r.types);
        }
    }
    for (const auto& r : o.runtimes) {
        if (!sim.HasModule(r.node)) return refuse("--runtime", r.node);
        if (!sim.LoadRuntimeFile(r.node, r.file)) {
            fprintf(stderr, "devsim: cannot lay %s into module %u\n", r.file.c_str(), r.node);
            // 1 stands for a file that could not be laid in, as against 2 for a command line that
            // names a wrong node.
            return 1;
        }
    }
    for (const auto& f : o.faults) engine.SetFault(f.address, f.fault, f.ms);
    return -1;
}

// The "L:" frames taken, one a line: "1 0x00020000 1448".
bool WriteFrames(const std::string& file, const std::vector<MemoryFrameRecord>& frames) {
    FILE* out = fopen(file.c_str(), "w");
    if (!out) return false;
    for (const MemoryFrameRecord& f : frames)
        fprintf(out, "%u 0x%08X %u\n", unsigned(f.command), unsigned(f.address), unsigned(f.length));
    // The output is buffered, so a full disk may show only when fclose flushes it; its result
    // therefore decides.
    return fclose(out) == 0;
}

} // namespace

// Returns 0 after a normal stop or --help, 1 when a socket or file fails, and 2 for a bad command
// line.
int UdpMain(int argc, char** argv) {
    UdpOptions o;
    if (int code = ParseUdpOptions(argc, argv, o); code >= 0) return code;
    Simulator sim;
    EtherEngine engine(sim);
    if (int code = SetUpModules(o, sim, engine); code >= 0) return code;
    // Switched on before the first datagram is handled, and only when a file was asked for, since
    // the frames are written out after the loop.
    engine.RecordMemoryFrames(!o.framesOut.empty());
    UdpFrontEnd udp(engine, o.port, o.broadcast);
    std::string error;
    if (!udp.Open(&error)) {
        fprintf(stderr, "devsim: %s\n", error.c_str());
        return 1;
    }
    // Installed after Open, so a signal during the setup still ends the process in the default
    // way. Afterwards a signal interrupts poll, and the loop usually notices the flag without
    // waiting out its 50 ms.
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    fprintf(stderr, "devsim: %zu Ethernet module(s) on port %u\n", o.modules.size(), o.port);
    while (!g_stop) udp.RunOnce(50);
    // No datagram is handled from here on, so the frames and the counters below are final.
    udp.Close();
    if (!o.framesOut.empty() && !WriteFrames(o.framesOut, engine.MemoryFrames())) {
        fprintf(stderr, "devsim: cannot write %s\n", o.framesOut.c_str());
        return 1;
    }
    const auto& s = engine.Stats();
    fprintf(stderr, "devsim: stopped (datagrams %llu, batches %llu, malformed %llu)\n", (unsigned long long)s.received,
            (unsigned long long)s.batches, (unsigned long long)s.malformed);
    return 0;
}

} // namespace devsim
