#pragma once
// Helpers for tests with real processes: a private runtime folder, the test
// server process, and a raw client that speaks the socket packets directly.
#include "tellmar/client_block.h"
#include "tellmar/wire.h"
#include "platform/settings.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace tellmar::testing {

namespace fs = std::filesystem;

// The most bytes of a socket's path (sockaddr_un's, its closing NUL aside).
inline constexpr size_t kSocketPathMax = sizeof(sockaddr_un{}.sun_path) - 1;
// The longest name a program binds in a runtime folder: the server's socket before it serves.
inline constexpr size_t kRuntimeSocketName = sizeof "Tellmar.sock.new" - 1;

// A fresh runtime folder in TANDRIX_RUNTIME_DIR for the life of the object,
// in the temporary folder (TMPDIR, else /tmp). One that cannot be made, or
// whose sockets' paths would be too long, ends the test with the reason (an
// exception: a fixture's member too stops its test there).
class RuntimeFolder {
public:
    RuntimeFolder() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tellmar-test-XXXXXX";
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("cannot make a runtime folder " + pattern + ": " + std::strerror(errno));
        dir_ = pattern;
        if (pattern.size() + 1 + kRuntimeSocketName > kSocketPathMax) {
            std::error_code ec;
            fs::remove(dir_, ec);
            throw std::runtime_error("the runtime folder " + pattern + " leaves no room for its sockets (" +
                                     std::to_string(pattern.size() + 1 + kRuntimeSocketName) + " of at most " +
                                     std::to_string(kSocketPathMax) + " bytes): TMPDIR is too long");
        }
        setenv("TANDRIX_RUNTIME_DIR", dir_.c_str(), 1);
    }
    ~RuntimeFolder() {
        // A server still ending may put a file back while the folder goes: tried again for a while.
        std::error_code ec;
        for (int i = 0; i < 200 && (fs::remove_all(dir_, ec), fs::exists(dir_, ec)); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const fs::path& Dir() const { return dir_; }
    fs::path Socket() const { return dir_ / "Tellmar.sock"; }

private:
    fs::path dir_;
};

// Points the settings store at `dir`: the test install tree as "Path", German texts.
inline bool UseTestSettings(const fs::path& dir, const std::string& installRoot) {
    setenv("TANDRIX_REGISTRY_DIR", dir.c_str(), 1);
    tdx::SettingsStore::ResetInstance();
    auto& store = tdx::SettingsStore::Instance();
    return store.Write(tdx::Hive::CurrentUser, "Software\\tandrix", tdx::RegValue::String("Path", installRoot)) &&
           store.Write(tdx::Hive::CurrentUser, "Software\\tandrix\\Tellmar", tdx::RegValue::String("sLanguage", "de"));
}

inline void DropTestSettings() {
    unsetenv("TANDRIX_REGISTRY_DIR");
    tdx::SettingsStore::ResetInstance();
}

inline std::string ReadFile(const fs::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// How long a wait for something that comes, unless the program hangs, may
// take: it holds on a machine loaded with five times as many busy processes as
// it has cores, a sanitizer build's start of a server and its plug-ins too.
inline constexpr std::chrono::seconds kHangBound{60};

// Polls `done` every 10 ms for at most `cap`.
template <typename F>
bool WaitFor(F done, std::chrono::milliseconds cap = kHangBound) {
    const auto end = std::chrono::steady_clock::now() + cap;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// What a test process must not leave behind however it ends (an abort runs no
// destructor): a watcher process, started at first need in a process group of
// its own, waits until the test process is gone, then ends the programs and
// removes the folders handed to it. A program reaped by the test is forgotten.
class ExitWatch {
public:
    static ExitWatch& Instance() {
        static ExitWatch* watch = new ExitWatch; // never destroyed: its socket closes with the process
        return *watch;
    }
    // The process's start time goes with its number: a number the system has
    // given to another process since is left alone.
    void EndAtExit(pid_t pid) { Send("kill " + std::to_string(pid) + " " + StartTime(pid)); }
    void Forget(pid_t pid) { Send("forget " + std::to_string(pid)); }
    void RemoveAtExit(const fs::path& dir) { Send("remove " + dir.string()); }

private:
    // Field 22 of /proc/<pid>/stat, counted after the command's closing parenthesis.
    static std::string StartTime(pid_t pid) {
        const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
        const size_t close = stat.rfind(')');
        if (close == std::string::npos || close + 2 > stat.size()) return "?";
        std::istringstream fields(stat.substr(close + 2));
        std::string field;
        for (int i = 3; i <= 22; ++i)
            if (!(fields >> field)) return "?";
        return field;
    }
    ExitWatch() {
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return;
        // It finishes its work when the test program's guard ends the leftovers (SIGTERM).
        static const char* const kScript = R"sh(trap '' TERM; declare -A pids=(); dirs=()
started() { local s; s=$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null) || return 1; set -- $s; echo "${20}"; }
while IFS= read -r line; do
  case "$line" in
    "kill "*) set -- ${line#kill }; pids[$1]=$2 ;;
    "forget "*) unset "pids[${line#forget }]" ;;
    "remove "*) dirs+=("${line#remove }") ;;
  esac
done
for p in "${!pids[@]}"; do [ "$(started "$p")" = "${pids[$p]}" ] || unset "pids[$p]"; done
for p in "${!pids[@]}"; do kill -TERM "$p" 2>/dev/null; done
for i in 1 2 3 4 5 6 7 8 9 10; do
  alive=0
  for p in "${!pids[@]}"; do kill -0 "$p" 2>/dev/null && alive=1; done
  [ $alive = 0 ] && break
  sleep 0.5
done
for p in "${!pids[@]}"; do kill -KILL "$p" 2>/dev/null; done
[ ${#dirs[@]} -gt 0 ] && rm -rf -- "${dirs[@]}"
exit 0)sh";
        std::vector<char*> argv{const_cast<char*>("/bin/bash"), const_cast<char*>("-c"), const_cast<char*>(kScript),
                                nullptr};
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, pair[1], 0);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attr, 0);
        pid_t pid = -1;
        const bool started = posix_spawn(&pid, argv[0], &fa, &attr, argv.data(), environ) == 0;
        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&fa);
        close(pair[1]);
        if (started) fd_ = pair[0];
        else close(pair[0]);
    }
    void Send(const std::string& what) {
        if (what.find('\n') != std::string::npos) return;
        const std::string line = what + "\n";
        std::lock_guard<std::mutex> hold(mutex_);
        if (fd_ >= 0) (void)!send(fd_, line.data(), line.size(), MSG_NOSIGNAL);
    }
    std::mutex mutex_;
    int fd_ = -1;
};

// A program started for a test, its output appended to files (none: /dev/null).
// Ended with SIGTERM, then SIGKILL, when the object goes; with `EndAtExit`
// also when the test process ends without running destructors.
class ChildProcess {
public:
    ChildProcess(std::vector<std::string> args, fs::path out, fs::path err)
        : out_(std::move(out)), err_(std::move(err)) {
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, out_.empty() ? "/dev/null" : out_.c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_addopen(&fa, 2, err_.empty() ? "/dev/null" : err_.c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
    }
    ~ChildProcess() { Stop(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t Pid() const { return pid_; }
    void EndAtExit() {
        if (pid_ <= 0 || watched_) return;
        watched_ = true;
        ExitWatch::Instance().EndAtExit(pid_);
    }
    bool Exited() {
        if (!exited_ && pid_ > 0 && waitpid(pid_, &status_, WNOHANG) == pid_) Reaped();
        return exited_ || pid_ <= 0;
    }
    bool Running() { return !Exited(); }
    // The exit code within the cap; nullopt while running or when killed by a signal.
    std::optional<int> WaitExit(std::chrono::milliseconds cap = kHangBound) {
        if (!WaitFor([&] { return Exited(); }, cap) || pid_ <= 0 || !WIFEXITED(status_)) return std::nullopt;
        return WEXITSTATUS(status_);
    }
    // SIGTERM and the exit code within the hang bound; SIGKILL after that (nullopt).
    std::optional<int> Stop() {
        if (pid_ <= 0) return std::nullopt;
        if (!Exited()) kill(pid_, SIGTERM);
        auto code = WaitExit(kHangBound);
        if (!Exited()) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status_, 0);
            Reaped();
        }
        pid_ = -1;
        return code;
    }
    std::string Out() const { return ReadFile(out_); }
    std::string Err() const { return ReadFile(err_); }

private:
    void Reaped() {
        exited_ = true;
        if (watched_) ExitWatch::Instance().Forget(pid_);
    }
    fs::path out_, err_;
    pid_t pid_ = -1;
    bool exited_ = false;
    bool watched_ = false;
    int status_ = 0;
};

// The slot a request names.
inline void PutSlot(ClientBlock b, std::string_view driver, std::string_view slot) {
    b.Put(blk::SlotNames::Driver, driver);
    b.Put(blk::SlotNames::Slot, slot);
}

// The texts of a registration by address string.
struct RegisterTexts {
    std::string_view driver, slot, deviceLib, node, devicePara, address;
};
inline void PutRegister(ClientBlock b, const RegisterTexts& t) {
    PutSlot(b, t.driver, t.slot);
    b.Put(blk::Register::DeviceLib, t.deviceLib);
    b.Put(blk::Register::Node, t.node);
    b.Put(blk::Register::DevicePara, t.devicePara);
    b.Put(blk::Register::Address, t.address);
}

// A connection to the socket at `socketPath`; -1 when none answers there (or the path is too long for one).
inline int ConnectTo(const fs::path& socketPath) {
    sockaddr_un addr{};
    if (socketPath.native().size() > kSocketPathMax) return -1;
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, socketPath.c_str(), socketPath.native().size() + 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// The test server as a child process.
class ServerProcess {
public:
    explicit ServerProcess(const RuntimeFolder& rt, std::vector<std::string> extra = {})
        : socket_(rt.Socket()), events_(rt.Dir() / "events.txt") {
        std::vector<std::string> args = {TANDRIX_TEST_BIN_DIR "/tellmar_ipc_testserver", "--events", events_.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
        // Ready once it accepts a connection.
        for (auto end = std::chrono::steady_clock::now() + kHangBound;
             pid_ > 0 && std::chrono::steady_clock::now() < end;) {
            int fd = ConnectTo(socket_);
            if (fd >= 0) {
                close(fd);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~ServerProcess() {
        if (pid_ > 0 && !Exited()) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    pid_t Pid() const { return pid_; }
    bool Exited() {
        if (exited_) return true;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            exited_ = true;
            exitStatus_ = status;
        }
        return exited_;
    }
    // Waits up to `ms` for the process to end; its exit code, or nullopt.
    std::optional<int> WaitExit(int ms = int(std::chrono::milliseconds(kHangBound).count())) {
        for (int i = 0; i < ms / 10 && !Exited(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!Exited() || !WIFEXITED(exitStatus_)) return std::nullopt;
        return WEXITSTATUS(exitStatus_);
    }
    std::string Events() const {
        std::ifstream in(events_);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Waits until the event log holds `line`.
    // Waits until the event line has been logged `times` times.
    bool WaitEvent(const std::string& line, int ms = int(std::chrono::milliseconds(kHangBound).count()),
                   size_t times = 1) const {
        for (int i = 0; i < ms / 10; ++i) {
            const std::string ev = Events();
            size_t count = 0;
            for (size_t pos = 0; (pos = ev.find(line + "\n", pos)) != std::string::npos; ++pos) ++count;
            if (count >= times) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

private:
    fs::path socket_;
    fs::path events_;
    pid_t pid_ = -1;
    bool exited_ = false;
    int exitStatus_ = 0;
};

// Speaks the packets directly, for messages and faults the library never sends.
class RawClient {
public:
    explicit RawClient(const fs::path& socketPath) : fd_(ConnectTo(socketPath)) {}
    ~RawClient() {
        if (block_) munmap(block_, kBlockSize);
        if (fd_ >= 0) close(fd_);
    }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool Connected() const { return fd_ >= 0; }
    int Fd() const { return fd_; }

    bool SendRaw(const std::vector<uint8_t>& bytes) {
        return send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    // The reply; nullopt when the connection is gone or the reply malformed.
    std::optional<WireReply> Receive(int* passedFd = nullptr) {
        std::vector<uint8_t> buf(kMaxReplyPacket + 1);
        iovec iov{buf.data(), buf.size()};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, int(std::chrono::milliseconds(kHangBound).count())) != 1) return std::nullopt;
        const ssize_t n = recvmsg(fd_, &msg, MSG_CMSG_CLOEXEC);
        if (n <= 0) return std::nullopt;
        for (cmsghdr* cm = CMSG_FIRSTHDR(&msg); cm; cm = CMSG_NXTHDR(&msg, cm))
            if (cm->cmsg_level == SOL_SOCKET && cm->cmsg_type == SCM_RIGHTS) {
                int fd;
                std::memcpy(&fd, CMSG_DATA(cm), sizeof fd);
                if (passedFd) *passedFd = fd;
                else close(fd);
            }
        WireReply reply;
        if (DecodeReply(std::span<const uint8_t>(buf.data(), static_cast<size_t>(n)), reply) != WireError::None)
            return std::nullopt;
        return reply;
    }
    std::optional<int32_t> Request(uint32_t msg, uint32_t wParam, uint32_t lParam, std::string text = {},
                                   std::string* answer = nullptr) {
        auto bytes = EncodeRequest({msg, wParam, lParam, std::move(text)});
        if (!bytes || !SendRaw(*bytes)) return std::nullopt;
        auto reply = Receive();
        if (!reply) return std::nullopt;
        if (answer) *answer = reply->text;
        return reply->result;
    }
    // Logs in and maps the block; the index (0 on failure).
    uint32_t Login(uint32_t msg = REQUEST_LOGIN) {
        auto bytes = EncodeRequest({msg, static_cast<uint32_t>(getpid()), 0, {}});
        if (!bytes || !SendRaw(*bytes)) return 0;
        int fd = -1;
        auto reply = Receive(&fd);
        if (!reply || reply->result <= 0) {
            if (fd >= 0) close(fd);
            return 0;
        }
        struct stat st {};
        if (fd >= 0 && fstat(fd, &st) == 0 && st.st_size == static_cast<off_t>(kBlockSize)) {
            void* p = mmap(nullptr, kBlockSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            if (p != MAP_FAILED) block_ = static_cast<uint8_t*>(p);
        }
        seals_ = fd >= 0 ? fcntl(fd, F_GET_SEALS) : 0;
        if (fd >= 0) close(fd);
        index_ = static_cast<uint32_t>(reply->result);
        return index_;
    }
    uint32_t Index() const { return index_; }
    int Seals() const { return seals_; }
    ClientBlock Block() { return block_ ? ClientBlock(std::span<uint8_t>(block_, kBlockSize)) : ClientBlock(); }
    // Operation op on our own index.
    std::optional<int32_t> Op(uint32_t op, uint32_t wParam = 0) { return Request(RequestMessage(op), wParam, index_); }

private:
    int fd_ = -1;
    uint8_t* block_ = nullptr;
    uint32_t index_ = 0;
    int seals_ = 0;
};

// devsim of the stage's Bin folder `bin` on the virtual bus `socket`, with
// `args` after the socket; it serves once its socket is there. A simulator
// that ended before is returned too: the caller checks Running().
inline std::unique_ptr<ChildProcess> StartDevsim(const std::string& bin, const fs::path& socket,
                                                 std::vector<std::string> args, const fs::path& err) {
    args.insert(args.begin(), {bin + "devsim", "--socket", socket.string()});
    auto sim = std::make_unique<ChildProcess>(std::move(args), fs::path(), err);
    WaitFor([&] { return fs::exists(socket) || !sim->Running(); });
    return sim;
}

// tellmar of the Bin folder `bin`; it serves once a client can connect to
// `socket`. A server that ended before is returned too: the caller checks Running().
inline std::unique_ptr<ChildProcess> StartTellmar(const std::string& bin, const fs::path& socket, const fs::path& err) {
    auto server = std::make_unique<ChildProcess>(std::vector<std::string>{bin + "tellmar"}, fs::path(), err);
    WaitFor([&] { return RawClient(socket).Connected() || !server->Running(); });
    return server;
}

// The drivers' log folders of an install tree (the driver logs only where its folder exists).
inline constexpr const char* kDriverLogFolders[] = {"CAN_QLX", "RS232"};

// An install tree of a test's own, `dir`/root: every entry of the staged tree
// `stage` linked in but the drivers' log folders, which are made empty there,
// so that what the drivers log in it is the test's alone. Made on the first
// call; its path, empty when it cannot be made.
inline fs::path OwnInstallTree(const fs::path& dir, const fs::path& stage) {
    const fs::path root = dir / "root";
    std::error_code ec;
    if (fs::exists(root, ec)) return root;
    fs::create_directories(root, ec);
    for (const char* folder : kDriverLogFolders)
        if (!ec) fs::create_directory(root / folder, ec);
    for (auto it = fs::directory_iterator(stage, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path name = it->path().filename();
        if (!fs::exists(root / name)) fs::create_directory_symlink(it->path(), root / name, ec);
    }
    return ec ? fs::path() : root;
}

// What the drivers logged in an install tree of a test's own, each file after its name.
inline std::string DriverLogs(const fs::path& root) {
    std::string out;
    std::error_code ec;
    for (const char* folder : kDriverLogFolders)
        for (auto it = fs::directory_iterator(root / folder, ec); !ec && it != fs::directory_iterator();
             it.increment(ec))
            out += "--- " + it->path().string() + ":\n" + ReadFile(it->path());
    return out;
}

// The road of the end-to-end tests: a runtime folder, settings of its own (German texts,
// CAN_VQB3's channel 0 on devsim's virtual bus), devsim and tellmar from the Bin folder `bin`.
// Time runs four times faster in both processes. The processes stop with the object.
// The Ethernet road: ConfigureEthernet, then StartUdpSimulator in place of StartSimulator.
class DeviceRoad {
public:
    explicit DeviceRoad(std::string bin) : bin_(std::move(bin)) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv("TANDRIX_REGISTRY_DIR", rt_.Dir().c_str(), 1);
        setenv("TANDRIX_TIME_SCALE", "4", 1);
        setenv("TANDRIX_CLIENT_TIMEOUT_MS", "20000", 1);
        tdx::SettingsStore::ResetInstance();
    }
    ~DeviceRoad() {
        Stop();
        unsetenv("TANDRIX_REGISTRY_DIR");
        unsetenv("TANDRIX_TIME_SCALE");
        unsetenv("TANDRIX_HOST_ADDRESS");
        unsetenv("TANDRIX_ANSWER_SCALE");
        tdx::SettingsStore::ResetInstance();
    }
    DeviceRoad(const DeviceRoad&) = delete;
    DeviceRoad& operator=(const DeviceRoad&) = delete;

    // The settings; `installRoot` becomes "Path" when given.
    bool Configure(const fs::path& installRoot = {}) {
        auto& store = tdx::SettingsStore::Instance();
        if (!installRoot.empty() && !store.Write(tdx::Hive::CurrentUser, "Software\\tandrix",
                                                 tdx::RegValue::String("Path", installRoot.string())))
            return false;
        return store.Write(tdx::Hive::CurrentUser, "Software\\tandrix\\Tellmar",
                           tdx::RegValue::String("sLanguage", "de")) &&
               store.Write(tdx::Hive::CurrentUser, "Software\\tandrix\\Tellmar",
                           tdx::RegValue::Binary("Language", {7})) &&
               store.Write(tdx::Hive::CurrentUser, "Software\\tandrix\\Tellmar\\CAN_VQB3",
                           tdx::RegValue::String("Channel0", "unix:" + BusPath().string()));
    }
    // An install tree of the road's own, "root" in the runtime folder: the stage's Bin, DRIVER and
    // DEVICE linked in, the rest (logs, range headers, fetched files) the test's. Made on the first
    // call; its path, empty when it cannot be made.
    fs::path InstallTree(const fs::path& stage) const {
        const fs::path root = rt_.Dir() / "root";
        std::error_code ec;
        if (fs::create_directory(root, ec))
            for (const char* folder : {"Bin", "DRIVER", "DEVICE"})
                if (!ec) fs::create_directory_symlink(stage / folder, root / folder, ec);
        return ec ? fs::path() : root;
    }
    // devsim with `args` after its socket; false (see Simulator().Err()) when it does not serve.
    bool StartSimulator(std::vector<std::string> args) {
        sim_ = StartDevsim(bin_, BusPath(), std::move(args), Log("devsim.err"));
        return sim_->Running();
    }
    // The serial port COM<n> of the drivers: the ComPorts setting names `name`
    // in the runtime folder, where StartSimulatorOnLine puts devsim's line.
    // Empty when the setting cannot be written.
    fs::path ConfigureComPort(int n, const char* name) {
        fs::path line = rt_.Dir() / name;
        if (!tdx::SettingsStore::Instance().Write(tdx::Hive::CurrentUser, "Software\\tandrix\\Tellmar\\ComPorts",
                                                  tdx::RegValue::String("COM" + std::to_string(n), line.string())))
            return {};
        return line;
    }
    // devsim serving the modules on the pseudo-terminal `line` instead of the bus.
    bool StartSimulatorOnLine(const fs::path& line, std::vector<std::string> args) {
        args.insert(args.begin(), {bin_ + "devsim", "--pty", line.string()});
        sim_ = std::make_unique<ChildProcess>(std::move(args), fs::path(), Log("devsim.err"));
        WaitFor([&] { return fs::is_symlink(line) || !sim_->Running(); });
        return sim_->Running();
    }
    // The Ethernet driver's UDP port (0: no setting, the driver's 5000), and this
    // computer's address pinned to 127.0.0.1 in every process started after.
    bool ConfigureEthernet(uint16_t port) {
        setenv("TANDRIX_HOST_ADDRESS", "127.0.0.1", 1);
        udpPort_ = port ? port : 5000;
        return !port ||
               tdx::SettingsStore::Instance().Write(tdx::Hive::CurrentUser, "Software\\tandrix\\Tellmar\\Ethernet",
                                                    tdx::RegValue::Dword("Port", port));
    }
    // devsim's Ethernet modules on loopback at the port above, with `args` (--module, --param, ...)
    // after the port; it serves once it has bound every module's socket.
    bool StartUdpSimulator(std::vector<std::string> args) {
        args.insert(args.begin(), {bin_ + "devsim", "--udp", "--port", std::to_string(udpPort_)});
        sim_ = std::make_unique<ChildProcess>(std::move(args), fs::path(), Log("devsim.err"));
        WaitFor([&] { return sim_->Err().find("module(s) on port") != std::string::npos || !sim_->Running(); });
        return sim_->Running();
    }
    uint16_t UdpPort() const { return udpPort_; }
    // tellmar waits `times` as long for devsim's answers: for cases in which
    // every write the module takes must read done or every module must be
    // found, also when a busy machine keeps devsim from answering within the
    // time a module on the bus or the line answers in. Before StartServer.
    void WaitLongerForAnswers(int times = 4) { setenv("TANDRIX_ANSWER_SCALE", std::to_string(times).c_str(), 1); }
    bool StartServer() {
        server_ = StartTellmar(bin_, rt_.Socket(), Log("tellmar.err"));
        return server_->Running();
    }
    void Stop() {
        server_.reset();
        sim_.reset();
    }

    const RuntimeFolder& Runtime() const { return rt_; }
    fs::path BusPath() const { return rt_.Dir() / "devsim.sock"; }
    fs::path Log(const char* name) const { return rt_.Dir() / name; }
    ChildProcess& Simulator() { return *sim_; }
    ChildProcess& Server() { return *server_; }

private:
    RuntimeFolder rt_;
    std::string bin_;
    uint16_t udpPort_ = 5000;
    std::unique_ptr<ChildProcess> sim_, server_;
};

} // namespace tellmar::testing
