// fakemodem: a fake AT modem on a pseudo-terminal for tests and the demo.
//   fakemodem --link PATH [--book NUMBER=DEVICE]... [--busy NUMBER]... [--noanswer NUMBER]...
//             [--no-dialtone] [--log FILE] [--control FIFO]
// Control lines come on stdin and, with --control, through a named pipe made
// at that path: "book <number> <device>", "busy <number>", "noanswer <number>",
// "dialtone on|off", "ring <device>", "hangup".
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "fakemodem/fakemodem.h"

namespace {

// Written by the signal handler and tested by the loop in main(), which then shuts the modem down
// in ordinary code, outside the handler.
std::atomic<bool> g_stop{false};

void OnSignal(int) { g_stop = true; }

void Usage(FILE* out) {
    fputs(
        "usage: fakemodem --link PATH [--book NUMBER=DEVICE]... [--busy NUMBER]... [--noanswer NUMBER]...\n"
        "                 [--no-dialtone] [--log FILE] [--control FIFO]\n"
        "A fake AT modem on a pseudo-terminal; PATH becomes a link to it. Control lines\n"
        "come on standard input and through FIFO: \"book <number> <device>\",\n"
        "\"busy <number>\", \"noanswer <number>\", \"dialtone on|off\", \"ring <device>\", \"hangup\".\n"
        "  --book NUMBER=DEVICE  dialling NUMBER connects to the serial device DEVICE\n"
        "  --busy NUMBER         NUMBER answers BUSY\n"
        "  --noanswer NUMBER     NUMBER answers NO ANSWER\n"
        "  --no-dialtone         every dial answers NO DIALTONE\n"
        "  --log FILE            the AT commands and answers go to FILE\n"
        "Example:\n"
        "  fakemodem --link /tmp/ttyModem --book 0815=/tmp/ttyM3\n",
        out);
}

// Status 2 marks a wrong command line; main() returns 1 when the terminal or the control pipe
// cannot be made.
int Usage() {
    Usage(stderr);
    return 2;
}

int Refuse(const std::string& option) {
    fprintf(stderr, "fakemodem: unknown option '%s'\n", option.c_str());
    return Usage();
}

// Feeds whole lines read from `fd` to the modem; false at the end of input.
bool FeedLines(int fd, std::string& pending, fakemodem::FakeModem& modem) {
    char buf[256];
    ssize_t n = read(fd, buf, sizeof(buf));
    // An interrupted read or an empty non-blocking pipe counts as still open. A read of 0 bytes or
    // another error ends the input.
    if (n <= 0) return n < 0 && (errno == EAGAIN || errno == EINTR);
    pending.append(buf, size_t(n));
    size_t nl;
    // One read may bring several lines or stop inside one, so the rest waits in `pending` for the
    // next call. "busy 5" followed by "55\nhang" hands on "busy 555" and keeps "hang".
    while ((nl = pending.find('\n')) != std::string::npos) {
        std::string line = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        if (!line.empty() && !modem.Control(line)) fprintf(stderr, "fakemodem: not understood: %s\n", line.c_str());
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    fakemodem::FakeModem modem;
    std::string link, control;
    bool dialTone = true;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Advancing `i` here keeps the loop from taking the value for an option. After the last
        // argument the value is empty, so a trailing "--link" ends in the usage text.
        auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : std::string(); };
        if (a == "--help" || a == "-h") {
            Usage(stdout);
            return 0;
        }
        if (a == "--link") link = next();
        else if (a == "--book") {
            std::string v = next();
            // The first '=' splits the entry, so a device path may itself contain one:
            // "0815=/tmp/ttyM3" has eq = 4 and gives "0815" and "/tmp/ttyM3".
            size_t eq = v.find('=');
            if (eq == std::string::npos) return Usage();
            modem.AddNumber(v.substr(0, eq), v.substr(eq + 1));
        } else if (a == "--busy") modem.SetBusy(next());
        else if (a == "--noanswer") modem.SetNoAnswer(next());
        else if (a == "--no-dialtone") dialTone = false;
        else if (a == "--log") modem.SetLogFile(next());
        else if (a == "--control") control = next();
        else return Refuse(a);
    }
    if (link.empty()) return Usage();
    modem.SetDialTone(dialTone);
    std::string error;
    if (!modem.Open(link, &error)) {
        fprintf(stderr, "fakemodem: %s\n", error.c_str());
        return 1;
    }
    int fifo = -1;
    if (!control.empty()) {
        // mkfifo() fails on an existing path, so a pipe left over from an earlier run has to go
        // first.
        unlink(control.c_str());
        // Opened read-write, so the pipe never reports an end between writers.
        if (mkfifo(control.c_str(), 0600) != 0 || (fifo = open(control.c_str(), O_RDWR | O_NONBLOCK)) < 0) {
            fprintf(stderr, "fakemodem: cannot make %s: %s\n", control.c_str(), strerror(errno));
            return 1;
        }
    }
    signal(SIGTERM, OnSignal);
    signal(SIGINT, OnSignal);
    // With the signal ignored, writing to a pipe whose reader has gone fails with EPIPE instead of
    // ending the process.
    signal(SIGPIPE, SIG_IGN);
    modem.Start();
    printf("ready %s\n", modem.DevicePath().c_str());
    // Standard output is fully buffered when it is a pipe; without the flush a parent process
    // waiting for "ready" would not see it yet.
    fflush(stdout);
    bool stdinOpen = true;
    std::string fromStdin, fromFifo;
    while (!g_stop) {
        // poll() skips negative descriptors. That covers a run without --control, and a finished
        // standard input, which would otherwise wake every poll at once.
        pollfd p[2] = {{stdinOpen ? 0 : -1, POLLIN, 0}, {fifo, POLLIN, 0}};
        // The timeout bounds the delay to about 100 ms when a signal lands between the test of
        // g_stop and the poll.
        if (poll(p, 2, 100) <= 0) continue;
        // A closed pipe can report POLLHUP without POLLIN; the read then returns 0 and clears
        // stdinOpen, while the modem keeps running.
        if (p[0].revents & (POLLIN | POLLHUP)) stdinOpen = FeedLines(0, fromStdin, modem);
        if (p[1].revents & POLLIN) FeedLines(fifo, fromFifo, modem);
    }
    modem.Stop();
    modem.Close();
    if (fifo >= 0) {
        close(fifo);
        unlink(control.c_str());
    }
    return 0;
}
