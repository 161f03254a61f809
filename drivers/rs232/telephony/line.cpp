// Line applications, line devices and calls over AT modems.
//
// A line's device is opened like a COM port (exclusive, raw, the line's baud)
// and must answer "AT" with "OK". A worker thread per open line reads the
// modem's result codes in command mode and turns them into call states:
//   "ATD"            -> DIALING, then PROCEEDING
//   "CONNECT"        -> CONNECTED (lineGetID then hands out the device)
//   "BUSY"           -> DISCONNECTED, BUSY
//   "NO ANSWER"      -> DISCONNECTED, NOANSWER
//   "NO DIALTONE"    -> DISCONNECTED, NODIALTONE
//   "NO CARRIER"     -> DISCONNECTED, UNREACHABLE before "CONNECT", NORMAL after it
//   "ERROR"          -> DISCONNECTED, BADADDRESS
//   no result within the dial time-out -> DISCONNECTED, UNKNOWN
//   any other text   -> DISCONNECTED, a mode outside the table
//   "RING" while idle -> an offered call that can be answered ("ATA")
// While a call is up the worker does not read the device (the byte layer owns
// the bytes); it watches the carrier: DCD where the device has modem lines,
// else the device hanging up (a pseudo-terminal whose other side went).
// Dropping a connected call: "+++" between guard times, "ATH0", DTR low for a
// moment where the device has modem lines.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <platform/clock.h>
#include <platform/debug.h>
#include <platform/settings.h>

#include <driverx/com_port.h>

#include "telephony/lines.h"
#include "telephony/tapi.h"

namespace rs232 {

namespace {

// Public calls look up app, line and call handles in global maps under g_mutex and leave the modem
// work to a ModemLine. Once Open has started its worker thread, that thread alone reads from and
// writes to the modem for the line. Requests reach it as fields guarded by the line's own mutex,
// which it swaps out once per loop. Results come back as the state kept in g_calls and as messages
// posted to the application's queue, so callbacks run on whichever thread pumps that queue. An
// application is initialized first, then opens a line, then makes or answers calls on it.
constexpr uint32_t kGuardMs = 1000;
// Silence before the escape: the guard time and a margin, so that a modem
// that notes the last byte late still sees a whole guard time.
constexpr uint32_t kLeadingSilenceMs = 1500;
constexpr uint32_t kCommandMs = 2000;

struct App {
    HLINEAPP id;
    // Borrowed, not owned. Null when lineInitialize ran on a thread without a current queue;
    // Deliver then returns without posting.
    MsgQueue* queue;
    LINECALLBACK callback;
    // Snapshot taken by lineInitialize. A device id is an index into this vector, so ids keep
    // their meaning until lineShutdown even if the settings change.
    std::vector<LineDevice> devices;
};

struct Call {
    HCALL id;
    HLINE line;
    // Stays 0 for an outgoing call until the worker has written the dial command.
    DWORD state = 0;
    DWORD mode = 0;
    bool connected = false; // "CONNECT" seen
};

class ModemLine;

// Guards the three maps and g_nextHandle. ModemLine::Drop takes this while holding a line's
// mutex_, so the order is mutex_ first: do not call into a ModemLine that locks mutex_ with this
// held. Do not let the last reference to a line go under it either, because closing joins a worker
// that may be waiting for this mutex in State or Deliver.
std::mutex g_mutex;
std::map<HLINEAPP, std::shared_ptr<App>> g_apps;
std::map<HLINE, std::shared_ptr<ModemLine>> g_lines;
std::map<HCALL, Call> g_calls;
DWORD g_nextHandle = 0x100;
std::atomic<LONG> g_nextRequest{1};

// The caller holds g_mutex. Applications, lines and calls share the counter, so a handle of one
// kind does not collide with another; the first is 0x101, and 0 is left to mean "no call".
DWORD NextHandle() { return ++g_nextHandle; }
// Request ids are positive, which leaves 0 to mean "no request" in dropRequest_ and answer_. When
// the counter wraps to a negative value, numbering starts again at 1.
LONG NextRequest() {
    LONG r = g_nextRequest++;
    if (r <= 0) g_nextRequest = r = 1;
    return r;
}

// Queues a message for the application; dropped on delivery when the
// application or (for call messages) the call has gone meanwhile.
void Deliver(HLINEAPP appId, DWORD device, DWORD message, DWORD_PTR instance, DWORD_PTR p1, DWORD_PTR p2,
             DWORD_PTR p3) {
    std::shared_ptr<App> app;
    {
        std::lock_guard lock(g_mutex);
        auto it = g_apps.find(appId);
        if (it == g_apps.end() || !it->second->queue) return;
        app = it->second;
    }
    // The application and the call are looked up again when the message runs, since either may
    // have gone while it was queued. For LINE_CALLSTATE `device` holds the call handle, otherwise
    // it is the line handle and is not checked here.
    app->queue->Post([=] {
        LINECALLBACK cb;
        {
            std::lock_guard lock(g_mutex);
            if (!g_apps.count(appId)) return;
            if (message == LINE_CALLSTATE && !g_calls.count(device)) return;
            cb = app->callback;
        }
        // Called without g_mutex, because a callback may itself call line functions that lock it.
        if (cb) cb(device, message, instance, p1, p2, p3);
    });
}

// Having modem lines means that TIOCMGET succeeds; a pseudo-terminal refuses the request.
bool HasModemLines(int fd) {
    int bits = 0;
    return ioctl(fd, TIOCMGET, &bits) == 0;
}

// The characters of a dialable string a modem dials.
std::string DialCharacters(const std::string& s) {
    std::string out;
    for (char c : s) {
        unsigned char u = static_cast<unsigned char>(c);
        // Keeps digits and the listed characters and drops the rest, a carriage return included,
        // so the text stays within one ATD command. "+49 (711) 12a" becomes "4971112A". The
        // unsigned value is needed because isdigit is undefined for negative chars.
        if (isdigit(u) || strchr("*#,W@!ABCDabcd", c)) out += char(toupper(u));
    }
    return out;
}

class ModemLine {
public:
    ModemLine(HLINE id, HLINEAPP app, DWORD device, DWORD_PTR instance, LineDevice dev)
        : id_(id), app_(app), device_(device), instance_(instance), dev_(std::move(dev)) {}
    ~ModemLine() { Close(); }

    // Runs on the caller's thread and blocks until the modem has answered "AT" and, when one is
    // set, the init command. On failure the port is closed again and no worker exists.
    LONG Open() {
        std::string error;
        if (!port_.Open(dev_.device, dev_.baud, 8, 0, 0, &error)) {
            tdx::DebugLine("telephony: %s: %s", dev_.device.c_str(), error.c_str());
            return LINEERR_RESOURCEUNAVAIL;
        }
        if (!Command("AT") || (!dev_.init.empty() && !Command(dev_.init))) {
            port_.Close();
            return LINEERR_RESOURCEUNAVAIL;
        }
        // Must be set before the thread starts: the worker reads it without a lock.
        modemLines_ = HasModemLines(port_.Fd());
        worker_ = std::thread([this] { Work(); });
        return 0;
    }

    // Blocks until the worker has ended. With a connected call the worker hangs up first, which
    // takes 1500 + 1000 ms of silence plus the waits for the modem's answers. The port is closed
    // after the join because the worker uses its descriptor to the end. A second call finds
    // nothing to join.
    void Close() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        if (worker_.joinable()) worker_.join();
        port_.Close();
    }

    HLINE Id() const { return id_; }
    HLINEAPP App() const { return app_; }
    DWORD Device() const { return device_; }
    const std::string& Path() const { return dev_.device; }
    int Fd() const { return port_.Fd(); }

    // Stores the command for the worker and returns at once, so 0 means "accepted", not "dialed".
    // The line stays in use while call_ is set, which includes a call that is down but not yet
    // deallocated.
    LONG Dial(HCALL call, const std::string& dial, bool pulse) {
        std::lock_guard lock(mutex_);
        if (call_ != 0) return LINEERR_INUSE;
        call_ = call;
        dial_ = std::string(pulse ? "ATDP" : "ATDT") + dial;
        return 0;
    }
    LONG Answer(HCALL call, LONG request) {
        std::lock_guard lock(mutex_);
        // An answer is accepted just for the call now being offered; once ATA is sent the phase
        // has moved on and a second answer is refused.
        if (call_ != call || phase_ != Phase::Offering) return LINEERR_INVALCALLSTATE;
        answer_ = request;
        return 0;
    }
    void Drop(HCALL call, LONG request) {
        std::lock_guard lock(mutex_);
        // For the line's current call the worker replies after hanging up. A call the line no
        // longer holds has nothing to hang up, so its reply is posted here.
        if (call_ == call) dropRequest_ = request;
        else Deliver(app_, id_, LINE_REPLY, instance_, DWORD_PTR(request), 0, 0);
    }
    // The call was deallocated: the line is free for the next one once it is down.
    void Forget(HCALL call) {
        std::lock_guard lock(mutex_);
        // A call that is dialing, connected or about to be dropped keeps its place, since the
        // worker still needs call_ to hang up. After a drop the worker calls this itself if the
        // handle was deallocated meanwhile. A second call does nothing, because call_ no longer
        // matches.
        if (call_ == call && phase_ != Phase::Connected && phase_ != Phase::Dialing && !dropRequest_) {
            call_ = 0;
            phase_ = Phase::Idle;
        }
    }

private:
    enum class Phase { Idle, Offering, Dialing, Connected, Down };

    // Sends a command and waits for "OK" (clock service), in command mode.
    bool Command(const std::string& cmd) {
        Write(cmd + "\r");
        return WaitOk(kCommandMs);
    }

    bool WaitOk(uint32_t ms) {
        const uint32_t limit = tdx::AnswerLimit(ms); // the modem's real time
        const uint32_t start = tdx::TickCount();
        std::string line;
        // Unsigned subtraction keeps working when the tick counter wraps: from 0xFFFFFFF0 to 0x10
        // it gives 32.
        while (tdx::TickCount() - start < limit) {
            if (!ReadLine(line, 10)) continue;
            // Modems set to numeric results send "0" for OK and "4" for ERROR. Other lines, such
            // as the echo of the command, are skipped until the limit.
            if (line == "OK" || line == "0") return true;
            if (line == "ERROR" || line == "4") return false;
        }
        return false;
    }

    void Write(const std::string& s) {
        size_t done = 0;
        int tries = 0;
        // Continues after partial writes and waits 1 ms when the device takes nothing. After 100
        // attempts or a hard error it gives up silently; the caller notices by the missing answer.
        while (done < s.size() && tries++ < 100) {
            ssize_t n = write(port_.Fd(), s.data() + done, s.size() - done);
            if (n > 0) done += size_t(n);
            else if (n < 0 && errno != EAGAIN && errno != EINTR) return;
            else usleep(1000);
        }
    }

    // One result line (without its line ends); false when none came within `waitMs`.
    bool ReadLine(std::string& out, int waitMs) {
        // Takes lines from pending_ first and reads the device when no complete line is left.
        // "\r\nOK\r\n" gives two empty pieces, which are skipped, then "OK"; the last "\n" stays
        // behind and is skipped on the next call.
        for (;;) {
            size_t cut = pending_.find_first_of("\r\n");
            if (cut != std::string::npos) {
                out = pending_.substr(0, cut);
                pending_.erase(0, cut + 1);
                if (!out.empty()) return true;
                continue;
            }
            pollfd p{port_.Fd(), POLLIN, 0};
            if (poll(&p, 1, waitMs) <= 0 || !(p.revents & POLLIN)) return false;
            char buf[256];
            ssize_t n = read(port_.Fd(), buf, sizeof(buf));
            if (n <= 0) return false;
            pending_.append(buf, size_t(n));
            // Keeps the newest 4096 bytes, so a stream without line ends cannot grow the buffer
            // without bound.
            if (pending_.size() > 4096) pending_.erase(0, pending_.size() - 4096);
            // The wait applies to the first read. If that brought just part of a line, the next
            // poll returns at once and the part stays in pending_ for a later call.
            waitMs = 0;
        }
    }

    void State(HCALL call, DWORD state, DWORD mode) {
        {
            std::lock_guard lock(g_mutex);
            auto it = g_calls.find(call);
            // A deallocated call gets neither a state nor a message. This also keeps a closing
            // line quiet, since lineClose and lineShutdown remove its calls first.
            if (it == g_calls.end()) return;
            // Stored before the message is posted. A callback that asks for the status may
            // therefore already see a later state than the one its message carries.
            it->second.state = state;
            it->second.mode = mode;
            if (state == LINECALLSTATE_CONNECTED) it->second.connected = true;
        }
        Deliver(app_, call, LINE_CALLSTATE, instance_, state, mode, 0);
    }

    bool CarrierLost() {
        // No events are requested: poll reports hang-up, error and an invalid descriptor
        // regardless.
        pollfd p{port_.Fd(), 0, 0};
        if (poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) return true;
        int bits = 0;
        // DCD counts as lost only if it was up at "CONNECT". Without dcdSeen_, a modem that does
        // not raise DCD would be disconnected at the first check.
        return modemLines_ && dcdSeen_ && ioctl(port_.Fd(), TIOCMGET, &bits) == 0 && !(bits & TIOCM_CD);
    }

    // "+++" between guard times, then "ATH0"; DTR low for a moment where there is DTR.
    void HangUpModem(bool online) {
        if (online) {
            // The modem takes "+++" as an escape only with silence around it. An application still
            // writing through its descriptor from lineGetID during these waits would spoil it.
            tdx::SleepMs(kLeadingSilenceMs);
            pending_.clear();
            // No carriage return: a byte right after the escape would break the trailing guard
            // time.
            Write("+++");
            tdx::SleepMs(kGuardMs);
            // The modem tells with "OK" that it saw the guard time after the escape.
            WaitOk(kCommandMs);
        }
        pending_.clear();
        // The answer is not checked; where DTR exists, lowering it is a second way to end the
        // call.
        Command("ATH0");
        if (modemLines_) {
            port_.SetModemLine(TIOCM_DTR, false);
            tdx::SleepMs(200);
            // Raised again so that the modem accepts the next call.
            port_.SetModemLine(TIOCM_DTR, true);
        }
    }

    // Each known result is matched in its word form and its numeric form, so "BUSY" and "7" give
    // the same mode.
    DWORD ModeOf(const std::string& r, bool connected) {
        if (r == "BUSY" || r == "7") return LINEDISCONNECTMODE_BUSY;
        if (r == "NO ANSWER" || r == "8") return LINEDISCONNECTMODE_NOANSWER;
        if (r == "NO DIALTONE" || r == "NO DIAL TONE" || r == "6") return LINEDISCONNECTMODE_NODIALTONE;
        if (r == "NO CARRIER" || r == "3")
            return connected ? LINEDISCONNECTMODE_NORMAL : LINEDISCONNECTMODE_UNREACHABLE;
        if (r == "ERROR" || r == "4") return LINEDISCONNECTMODE_BADADDRESS;
        return LINEDISCONNECTMODE_OTHER;
    }

    // The worker's loop. Each round takes the requests and a copy of call and phase under the
    // lock, then acts without it, because hanging up and reading can take long. Phase::Down waits
    // for the application to deallocate the call.
    void Work() {
        std::string line;
        uint32_t dialStart = 0;
        for (;;) {
            std::string dial;
            LONG drop = 0, answer = 0;
            HCALL call;
            Phase phase;
            bool stop;
            {
                std::lock_guard lock(mutex_);
                // Swapping with empty values takes each request exactly once.
                std::swap(dial, dial_);
                std::swap(drop, dropRequest_);
                std::swap(answer, answer_);
                call = call_;
                phase = phase_;
                stop = stop_;
            }
            if (stop || drop) {
                if (call && phase != Phase::Idle) {
                    // The escape is needed only in data mode; while dialing, ringing or down, the
                    // modem gets "ATH0" directly.
                    HangUpModem(phase == Phase::Connected);
                    SetPhase(Phase::Down);
                    State(call, LINECALLSTATE_IDLE, 0);
                    bool gone;
                    {
                        std::lock_guard lock(g_mutex);
                        // If the application deallocated the call during the hang-up, Forget
                        // refused it at that moment because of the phase. Without this second try
                        // the line would stay in use.
                        gone = !g_calls.count(call);
                    }
                    if (gone) Forget(call);
                }
                if (drop) Deliver(app_, id_, LINE_REPLY, instance_, DWORD_PTR(drop), 0, 0);
                if (stop) return;
                continue;
            }
            if (!dial.empty()) {
                // A line buffered earlier must not be taken for the result of this dial command.
                pending_.clear();
                Write(dial + "\r");
                SetPhase(Phase::Dialing);
                dialStart = tdx::TickCount();
                State(call, LINECALLSTATE_DIALING, 0);
                State(call, LINECALLSTATE_PROCEEDING, 0);
                continue;
            }
            if (answer) {
                pending_.clear();
                Write("ATA\r");
                // Answering shares the Dialing phase, so "CONNECT", failures and the dial time-out
                // are handled as for an outgoing call.
                SetPhase(Phase::Dialing);
                dialStart = tdx::TickCount();
                // The reply says that "ATA" was sent. The connection itself is reported later as a
                // call state.
                Deliver(app_, id_, LINE_REPLY, instance_, DWORD_PTR(answer), 0, 0);
                continue;
            }
            if (phase == Phase::Connected) {
                if (CarrierLost()) {
                    SetPhase(Phase::Down);
                    State(call, LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_NORMAL);
                    continue;
                }
                usleep(20000);
                continue;
            }
            if (phase == Phase::Down) {
                // The device is not read here, so rings go unnoticed until Forget returns the line
                // to Idle.
                usleep(20000);
                continue;
            }
            // This wait also paces the idle loop: a new dial request is picked up after about 20
            // ms at most.
            if (!ReadLine(line, 20)) {
                if (phase == Phase::Dialing && tdx::TickCount() - dialStart >= tdx::AnswerLimit(dev_.dialTimeoutMs)) {
                    Write("\r"); // any character ends the dialing
                    SetPhase(Phase::Down);
                    State(call, LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_UNKNOWN);
                }
                continue;
            }
            // Without this, the echoed "ATDT..." would count as an unknown result and end the call
            // while dialing.
            if (line.size() >= 2 && toupper(static_cast<unsigned char>(line[0])) == 'A' &&
                toupper(static_cast<unsigned char>(line[1])) == 'T')
                continue; // the echo of a command
            if (phase == Phase::Dialing) {
                // Matched as a prefix because modems add the speed, as in "CONNECT 9600".
                if (line.rfind("CONNECT", 0) == 0 || line == "1") {
                    int bits = 0;
                    dcdSeen_ = modemLines_ && ioctl(port_.Fd(), TIOCMGET, &bits) == 0 && (bits & TIOCM_CD);
                    SetPhase(Phase::Connected);
                    State(call, LINECALLSTATE_CONNECTED, 0);
                } else if (line != "OK" && line != "0" && line != "RING" && line != "2") {
                    SetPhase(Phase::Down);
                    State(call, LINECALLSTATE_DISCONNECTED, ModeOf(line, false));
                }
                continue;
            }
            if ((line == "RING" || line == "2") && (phase == Phase::Idle || phase == Phase::Offering)) {
                if (phase == Phase::Idle) {
                    HCALL offered;
                    {
                        std::lock_guard lock(g_mutex);
                        offered = NextHandle();
                        Call c;
                        c.id = offered;
                        c.line = id_;
                        c.state = LINECALLSTATE_OFFERING;
                        g_calls[offered] = c;
                    }
                    bool taken;
                    {
                        std::lock_guard lock(mutex_);
                        // A Dial may have claimed the line after this round copied call_. The
                        // outgoing call then wins, and the offered entry is removed before the
                        // application hears of it.
                        taken = call_ != 0;
                        if (!taken) {
                            call_ = offered;
                            phase_ = Phase::Offering;
                        }
                    }
                    if (taken) {
                        std::lock_guard lock(g_mutex);
                        g_calls.erase(offered);
                        continue;
                    }
                    Deliver(app_, id_, LINE_LINEDEVSTATE, instance_, LINEDEVSTATE_RINGING, 0, 0);
                    Deliver(app_, offered, LINE_CALLSTATE, instance_, LINECALLSTATE_OFFERING, 0, 0);
                } else {
                    // Further rings of the same call are reported as line events without making a
                    // new call handle.
                    Deliver(app_, id_, LINE_LINEDEVSTATE, instance_, LINEDEVSTATE_RINGING, 0, 0);
                }
            }
        }
    }

    void SetPhase(Phase p) {
        std::lock_guard lock(mutex_);
        phase_ = p;
    }

    HLINE id_;
    HLINEAPP app_;
    DWORD device_;
    DWORD_PTR instance_;
    LineDevice dev_;
    drvx::ComPort port_;
    bool modemLines_ = false;
    bool dcdSeen_ = false;
    std::string pending_; // worker's (and Open's, before the worker runs)
    std::thread worker_;
    // Guards stop_, call_, phase_, dial_, dropRequest_ and answer_, through which other threads
    // talk to the worker.
    std::mutex mutex_;
    bool stop_ = false;
    HCALL call_ = 0;
    Phase phase_ = Phase::Idle;
    std::string dial_;
    LONG dropRequest_ = 0;
    LONG answer_ = 0;
};

// The caller holds g_mutex, here and in FindLine. The returned reference keeps the object alive
// after the lock is released.
std::shared_ptr<App> FindApp(HLINEAPP app) {
    auto it = g_apps.find(app);
    return it == g_apps.end() ? nullptr : it->second;
}

std::shared_ptr<ModemLine> FindLine(HLINE line) {
    auto it = g_lines.find(line);
    return it == g_lines.end() ? nullptr : it->second;
}

// Fills the fixed part's sizes; false ("too small") when not even the fixed part fits.
template <typename T>
bool Sized(T* s, DWORD needed) {
    if (s->dwTotalSize < sizeof(T)) {
        // The three size fields take the first 12 bytes; with less room than that, dwNeededSize is
        // not written.
        if (s->dwTotalSize >= 12) s->dwNeededSize = needed;
        return false;
    }
    s->dwNeededSize = needed;
    // With room for the fixed part only, the call still succeeds: dwUsedSize is sizeof(T), and
    // dwNeededSize tells the caller how much to allocate for the strings.
    s->dwUsedSize = s->dwTotalSize >= needed ? needed : DWORD(sizeof(T));
    return true;
}

} // namespace

std::vector<LineDevice> ReadLineDevices() {
    auto& store = tdx::SettingsStore::Instance();
    const char* key = "Software\\tandrix\\Telephony\\Lines";
    tdx::Hive hive = tdx::Hive::CurrentUser;
    std::vector<std::string> names = store.SubKeys(hive, key);
    // The machine hive is used when the user hive has no subkeys at all; the two are not merged.
    // The assignment to `hive` makes the value reads below use the same one.
    if (names.empty()) names = store.SubKeys(hive = tdx::Hive::LocalMachine, key);
    std::vector<std::pair<long, std::string>> numbered;
    for (const std::string& n : names) {
        char* end = nullptr;
        long v = strtol(n.c_str(), &end, 10);
        // The whole name must be a non-negative number, so "3a" and "-1" are skipped. Sorting by
        // value puts "2" before "10". The position in the result becomes the device id: keys 1 and
        // 5 become devices 0 and 1.
        if (!n.empty() && end && *end == 0 && v >= 0) numbered.emplace_back(v, n);
    }
    std::sort(numbered.begin(), numbered.end());
    std::vector<LineDevice> out;
    for (auto& [number, name] : numbered) {
        std::string sub = std::string(key) + "\\" + name;
        auto text = [&](const char* value, const char* dflt) {
            auto v = store.Read(hive, sub, value);
            return v && v->type == tdx::REG_SZ ? v->Text() : std::string(dflt);
        };
        auto dword = [&](const char* value, DWORD dflt) {
            auto v = store.Read(hive, sub, value);
            // Little-endian bytes: 80 25 00 00 gives 0x2580, which is 9600. The top byte is cast
            // before the shift because it could overflow an int. A missing value or a wrong type
            // gives the default.
            return v && v->type == tdx::REG_DWORD && v->data.size() == 4
                       ? DWORD(v->data[0] | v->data[1] << 8 | v->data[2] << 16 | DWORD(v->data[3]) << 24)
                       : dflt;
        };
        LineDevice d;
        d.name = text("Name", ("Modem " + name).c_str());
        d.device = text("Device", "");
        d.baud = dword("Baud", 9600);
        d.init = text("Init", "ATZ");
        d.dialTimeoutMs = dword("DialTimeout", 60000);
        out.push_back(d);
    }
    return out;
}

LONG lineInitialize(HLINEAPP* app, void*, LINECALLBACK callback, const char*, DWORD* numDevs) {
    if (!app || !numDevs || !callback) return LINEERR_INVALPOINTER;
    // Without a queue on this thread nobody would take the messages: they are dropped.
    MsgQueue* queue = MsgQueue::Current();
    auto a = std::make_shared<App>();
    a->queue = queue;
    a->callback = callback;
    // Read before the lock is taken, so reading the settings does not hold up other lines.
    a->devices = ReadLineDevices();
    std::lock_guard lock(g_mutex);
    a->id = NextHandle();
    g_apps[a->id] = a;
    *app = a->id;
    *numDevs = DWORD(a->devices.size());
    return 0;
}

LONG lineShutdown(HLINEAPP app) {
    std::vector<std::shared_ptr<ModemLine>> lines;
    {
        std::lock_guard lock(g_mutex);
        // Erased first: queued messages are then dropped on delivery, and a lineOpen still waiting
        // for its modem finds the application gone.
        if (!g_apps.erase(app)) return LINEERR_INVALAPPHANDLE;
        for (auto it = g_lines.begin(); it != g_lines.end();) {
            if (it->second->App() == app) {
                lines.push_back(it->second);
                it = g_lines.erase(it);
            } else {
                ++it;
            }
        }
        for (auto it = g_calls.begin(); it != g_calls.end();) {
            bool mine = std::any_of(lines.begin(), lines.end(), [&](auto& l) { return l->Id() == it->second.line; });
            it = mine ? g_calls.erase(it) : std::next(it);
        }
    }
    lines.clear(); // closes them outside the lock
    return 0;
}

LONG lineNegotiateAPIVersion(HLINEAPP app, DWORD device, DWORD low, DWORD high, DWORD* version, void*) {
    if (!version) return LINEERR_INVALPOINTER;
    std::lock_guard lock(g_mutex);
    auto a = FindApp(app);
    if (!a) return LINEERR_INVALAPPHANDLE;
    if (device >= a->devices.size()) return LINEERR_BADDEVICEID;
    if (high < TAPI_VERSION_LOW || low > TAPI_VERSION_HIGH || low > high) return LINEERR_INCOMPATIBLEAPIVERSION;
    *version = std::min(high, TAPI_VERSION_HIGH);
    return 0;
}

LONG lineOpen(HLINEAPP app, DWORD device, HLINE* line, DWORD version, DWORD, DWORD_PTR instance, DWORD,
              DWORD mediaModes, const LINECALLPARAMS*) {
    if (!line) return LINEERR_INVALPOINTER;
    std::shared_ptr<ModemLine> l;
    {
        std::lock_guard lock(g_mutex);
        auto a = FindApp(app);
        if (!a) return LINEERR_INVALAPPHANDLE;
        if (device >= a->devices.size()) return LINEERR_BADDEVICEID;
        if (version < TAPI_VERSION_LOW || version > TAPI_VERSION_HIGH) return LINEERR_INCOMPATIBLEAPIVERSION;
        if (mediaModes & ~(LINEMEDIAMODE_DATAMODEM | LINEMEDIAMODE_INTERACTIVEVOICE)) return LINEERR_INVALMEDIAMODE;
        l = std::make_shared<ModemLine>(NextHandle(), app, device, instance, a->devices[device]);
    }
    // Opened without g_mutex, since the modem may take seconds to answer. The application is
    // therefore checked again afterwards; if it has shut down, leaving the function releases the
    // lock first and then closes the line.
    if (LONG r = l->Open()) return r;
    std::lock_guard lock(g_mutex);
    if (!FindApp(app)) return LINEERR_INVALAPPHANDLE;
    g_lines[l->Id()] = l;
    *line = l->Id();
    return 0;
}

LONG lineClose(HLINE line) {
    std::shared_ptr<ModemLine> l;
    {
        std::lock_guard lock(g_mutex);
        l = FindLine(line);
        if (!l) return LINEERR_INVALLINEHANDLE;
        g_lines.erase(line);
        for (auto it = g_calls.begin(); it != g_calls.end();)
            it = it->second.line == line ? g_calls.erase(it) : std::next(it);
    }
    // Usually the last reference, so this hangs up and waits for the worker. Another thread still
    // inside a call on this line delays the closing until it is done.
    l.reset();
    return 0;
}

LONG lineGetDevCaps(HLINEAPP app, DWORD device, DWORD version, DWORD, LINEDEVCAPS* caps) {
    if (!caps) return LINEERR_INVALPOINTER;
    std::lock_guard lock(g_mutex);
    auto a = FindApp(app);
    if (!a) return LINEERR_INVALAPPHANDLE;
    if (device >= a->devices.size()) return LINEERR_BADDEVICEID;
    if (version < TAPI_VERSION_LOW || version > TAPI_VERSION_HIGH) return LINEERR_INCOMPATIBLEAPIVERSION;
    const LineDevice& d = a->devices[device];
    // The name goes behind the fixed part with its terminator: "Modem 1" adds 8 bytes. It is left
    // out, with size and offset 0, if the buffer is too small.
    DWORD needed = DWORD(sizeof(LINEDEVCAPS) + d.name.size() + 1);
    if (!Sized(caps, needed)) return LINEERR_STRUCTURETOOSMALL;
    caps->dwStringFormat = STRINGFORMAT_ASCII;
    caps->dwBearerModes = LINEBEARERMODE_VOICE;
    caps->dwMediaModes = LINEMEDIAMODE_DATAMODEM | LINEMEDIAMODE_INTERACTIVEVOICE;
    caps->dwLineFeatures = LINEFEATURE_MAKECALL;
    caps->dwMaxRate = d.baud;
    caps->dwPermanentLineID = device;
    caps->dwLineNameSize = caps->dwLineNameOffset = 0;
    if (caps->dwTotalSize >= needed) {
        caps->dwLineNameOffset = DWORD(sizeof(LINEDEVCAPS));
        caps->dwLineNameSize = DWORD(d.name.size() + 1);
        memcpy(reinterpret_cast<char*>(caps) + caps->dwLineNameOffset, d.name.c_str(), d.name.size() + 1);
    }
    return 0;
}

LONG lineSetAppPriority(const char* appName, DWORD, void*, DWORD, const char*, DWORD) {
    return appName && *appName ? 0 : LINEERR_INVALPARAM;
}

LONG lineMakeCall(HLINE line, HCALL* call, const char* destAddress, DWORD, const LINECALLPARAMS* params) {
    if (!call) return LINEERR_INVALPOINTER;
    std::string dial = destAddress ? DialCharacters(destAddress) : std::string();
    if (dial.empty()) return LINEERR_INVALADDRESS;
    if (params && params->dwMediaMode && !(params->dwMediaMode & LINEMEDIAMODE_DATAMODEM))
        return LINEERR_INVALMEDIAMODE;
    std::shared_ptr<ModemLine> l;
    HCALL id;
    {
        std::lock_guard lock(g_mutex);
        l = FindLine(line);
        if (!l) return LINEERR_INVALLINEHANDLE;
        id = NextHandle();
        Call c;
        c.id = id;
        c.line = line;
        // Registered before Dial, because the worker may start at once and State ignores calls it
        // cannot find. If the line is busy the entry is taken back.
        g_calls[id] = c;
    }
    if (LONG r = l->Dial(id, dial, CurrentLocationPulse())) {
        std::lock_guard lock(g_mutex);
        g_calls.erase(id);
        return r;
    }
    *call = id;
    LONG request = NextRequest();
    // Confirms that the request was accepted. The worker is already running, so its DIALING
    // message may be queued ahead of this reply.
    Deliver(l->App(), line, LINE_REPLY, 0, DWORD_PTR(request), 0, 0);
    return request;
}

namespace {
// The caller holds g_mutex. Null when either the call or its line is unknown.
std::shared_ptr<ModemLine> LineOfCall(HCALL call) {
    auto it = g_calls.find(call);
    return it == g_calls.end() ? nullptr : FindLine(it->second.line);
}
} // namespace

LONG lineAnswer(HCALL call, const char*, DWORD) {
    std::shared_ptr<ModemLine> l;
    {
        std::lock_guard lock(g_mutex);
        l = LineOfCall(call);
        if (!l) return LINEERR_INVALCALLHANDLE;
    }
    LONG request = NextRequest();
    // A refused answer returns the error directly and no reply follows; otherwise the worker
    // replies with this id.
    if (LONG r = l->Answer(call, request)) return r;
    return request;
}

LONG lineDrop(HCALL call, const char*, DWORD) {
    std::shared_ptr<ModemLine> l;
    {
        std::lock_guard lock(g_mutex);
        l = LineOfCall(call);
        if (!l) return LINEERR_INVALCALLHANDLE;
    }
    LONG request = NextRequest();
    l->Drop(call, request);
    return request;
}

LONG lineDeallocateCall(HCALL call) {
    std::shared_ptr<ModemLine> l;
    {
        std::lock_guard lock(g_mutex);
        // Looked up before the erase, since the line is found through the call's entry.
        // Deallocating does not hang up: a connected call stays up until it is dropped or the
        // carrier goes.
        l = LineOfCall(call);
        if (!g_calls.erase(call)) return LINEERR_INVALCALLHANDLE;
    }
    if (l) l->Forget(call);
    return 0;
}

LONG lineGetCallStatus(HCALL call, LINECALLSTATUS* status) {
    if (!status) return LINEERR_INVALPOINTER;
    std::lock_guard lock(g_mutex);
    auto it = g_calls.find(call);
    if (it == g_calls.end()) return LINEERR_INVALCALLHANDLE;
    if (!Sized(status, DWORD(sizeof(LINECALLSTATUS)))) return LINEERR_STRUCTURETOOSMALL;
    status->dwCallState = it->second.state;
    status->dwCallStateMode = it->second.mode;
    status->dwCallPrivilege = LINECALLPRIVILEGE_OWNER;
    status->dwCallFeatures = it->second.state == LINECALLSTATE_OFFERING ? LINECALLFEATURE_ANSWER | LINECALLFEATURE_DROP
                                                                        : LINECALLFEATURE_DROP;
    return 0;
}

LONG lineGetCallInfo(HCALL call, LINECALLINFO* info) {
    if (!info) return LINEERR_INVALPOINTER;
    std::lock_guard lock(g_mutex);
    auto it = g_calls.find(call);
    if (it == g_calls.end()) return LINEERR_INVALCALLHANDLE;
    if (!Sized(info, DWORD(sizeof(LINECALLINFO)))) return LINEERR_STRUCTURETOOSMALL;
    auto l = FindLine(it->second.line);
    info->hLine = it->second.line;
    info->dwLineDeviceID = l ? l->Device() : 0;
    info->dwAddressID = 0;
    info->dwBearerMode = LINEBEARERMODE_VOICE;
    info->dwRate = 0;
    info->dwMediaMode = LINEMEDIAMODE_DATAMODEM;
    info->dwCallState = it->second.state;
    return 0;
}

LONG lineGetID(HLINE line, DWORD, HCALL call, DWORD select, VARSTRING* id, const char* deviceClass) {
    if (!id || !deviceClass) return LINEERR_INVALPOINTER;
    if (strcasecmp(deviceClass, "comm/datamodem") != 0) return LINEERR_INVALDEVICECLASS;
    std::shared_ptr<ModemLine> l;
    {
        std::lock_guard lock(g_mutex);
        // Selecting by call requires it to be connected; selecting by line works in any state.
        if (select == LINECALLSELECT_CALL) {
            auto it = g_calls.find(call);
            if (it == g_calls.end()) return LINEERR_INVALCALLHANDLE;
            if (it->second.state != LINECALLSTATE_CONNECTED) return LINEERR_INVALCALLSTATE;
            l = FindLine(it->second.line);
        } else {
            l = FindLine(line);
        }
        if (!l) return LINEERR_INVALLINEHANDLE;
    }
    const std::string& path = l->Path();
    DWORD needed = DWORD(sizeof(VARSTRING) + sizeof(int32_t) + path.size() + 1);
    if (!Sized(id, needed)) return LINEERR_STRUCTURETOOSMALL;
    id->dwStringFormat = STRINGFORMAT_BINARY;
    id->dwStringSize = id->dwStringOffset = 0;
    // Returns before the descriptor is duplicated, so a caller that just asks for the size has
    // nothing to close.
    if (id->dwTotalSize < needed) return 0;
    // The caller gets its own descriptor and must close it. It refers to the same open device, so
    // it works although the port is opened exclusively; the minimum of 3 keeps it clear of the
    // standard streams.
    int32_t fd = fcntl(l->Fd(), F_DUPFD_CLOEXEC, 3);
    if (fd < 0) return LINEERR_RESOURCEUNAVAIL;
    char* base = reinterpret_cast<char*>(id);
    id->dwStringOffset = DWORD(sizeof(VARSTRING));
    // The data is the descriptor followed by the path and its terminator: "/dev/ttyS0" gives 4 +
    // 10 + 1 = 15 bytes.
    id->dwStringSize = needed - id->dwStringOffset;
    memcpy(base + id->dwStringOffset, &fd, sizeof(fd));
    memcpy(base + id->dwStringOffset + sizeof(fd), path.c_str(), path.size() + 1);
    return 0;
}

std::string TapiText(const void* structure, DWORD offset, DWORD size) {
    if (!structure || size == 0) return "";
    const DWORD total = static_cast<const DWORD*>(structure)[0];
    // Offsets below 12 would point into the size fields. Comparing with total - offset avoids an
    // overflowing sum: total 100, offset 90, size 20 is refused because 20 > 10.
    if (offset < 12 || offset > total || size > total - offset) return "";
    const char* p = static_cast<const char*>(structure) + offset;
    // Stops at the first NUL, or after `size` bytes when the text has no terminator.
    return std::string(p, strnlen(p, size));
}

bool LineAppExists(HLINEAPP app) {
    std::lock_guard lock(g_mutex);
    return FindApp(app) != nullptr;
}

size_t LineDeviceCount(HLINEAPP app) {
    std::lock_guard lock(g_mutex);
    auto a = FindApp(app);
    // 0 stands for an unknown application as well as for one without devices; LineAppExists tells
    // them apart.
    return a ? a->devices.size() : 0;
}

} // namespace rs232
