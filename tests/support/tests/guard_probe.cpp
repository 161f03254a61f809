// A test program that leaves processes behind: a child, and a server-like
// grandchild detached in a session of its own (as the client library starts
// the server). It writes their numbers to the file named by its second
// argument, with the home it was given (where it writes a file of its own)
// and a file of its own in its temporary folder, then ends as its first says:
// "abort", "exit" (code 3), "kill", or "wait" (until it is killed).
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

[[noreturn]] void Linger() {
    for (;;) pause();
}

pid_t Detached() {
    int pipe[2];
    if (::pipe(pipe) != 0) return -1;
    const pid_t middle = fork();
    if (middle == 0) {
        setsid();
        const pid_t server = fork();
        if (server == 0) {
            const pid_t self = getpid();
            (void)!write(pipe[1], &self, sizeof self);
            Linger();
        }
        _exit(0);
    }
    close(pipe[1]);
    pid_t server = -1;
    if (read(pipe[0], &server, sizeof server) != sizeof server) server = -1;
    close(pipe[0]);
    waitpid(middle, nullptr, 0);
    return server;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const pid_t child = fork();
    if (child == 0) Linger();
    const pid_t server = Detached();
    const char* home = std::getenv("HOME");
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (!home || !config) return 2;
    char settings[4096];
    std::snprintf(settings, sizeof settings, "%s", config);
    mkdir(settings, 0700);
    std::snprintf(settings, sizeof settings, "%s/probe.conf", config);
    if (FILE* conf = std::fopen(settings, "w")) std::fclose(conf);
    const char* tmp = std::getenv("TMPDIR");
    char scratch[4096];
    std::snprintf(scratch, sizeof scratch, "%s/probe.tmp", tmp ? tmp : "");
    if (FILE* file = std::fopen(scratch, "w")) std::fclose(file);
    // Written whole, then renamed: a reader sees all of it or nothing.
    const std::string part = std::string(argv[2]) + ".part";
    FILE* f = std::fopen(part.c_str(), "w");
    if (!f) return 2;
    std::fprintf(f, "%ld %ld %s %s %s\n", long(child), long(server), home, settings, scratch);
    std::fclose(f);
    if (std::rename(part.c_str(), argv[2]) != 0) return 2;
    std::fflush(nullptr);
    if (std::strcmp(argv[1], "abort") == 0) std::abort();
    if (std::strcmp(argv[1], "kill") == 0) raise(SIGKILL);
    if (std::strcmp(argv[1], "wait") == 0) Linger();
    std::exit(3);
}
