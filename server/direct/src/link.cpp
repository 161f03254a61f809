/*
 * Carries out the programming environment's queries and commands by turning them into calls on the
 * server core. Submit queues a job, ThreadMain takes it, and Query or Command picks the handler by
 * keyword; QueryInline answers on the core loop while the thread is idle. Handlers work through
 * Register, Write, State and Clear, which reach the core by OnCore or OnSlot. IDENT has to come
 * first: it fills the connection fields, the attribute table and the system points the others use.
 * Polling waits go through Sleep, which returns the slot's turn and reports a stop.
 */
#include "tellmar_direct/link.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <utility>

#include <platform/clock.h>
#include <platform/debug.h>
#include <platform/encoding.h>
#include <platform/lang.h>
#include <platform/msgbox.h>
#include <platform/paths.h>
#include <platform/profile.h>
#include <platform/settings.h>
#include <tellmar/client_block.h>
#include <tellmar/device_api.h>
#include <tellmar/driver_api.h>

#include "server_core.h"
#include "tellmar_direct/link_text.h"

namespace tellmar::direct {

namespace fs = std::filesystem;

namespace {

constexpr int kIndex = 0xFFFF; // errors of the link are never stored
constexpr const char* kCaption = "Tellmar";
constexpr const char* kSaveParaFlag = "0|Scrivora SavePara  |00";
constexpr size_t kSlotField = 20, kNodeField = 20, kParameterField = 50, kLibField = 20, kDeviceParaField = 256;
constexpr size_t kAttPathField = 255;
constexpr uint32_t kSaveParaPendingValue = 0x01010101;

// The address becomes eight hex digits: 0x1234 gives "1|Adr=00001234|Byte pos. ".
std::string VarAddress(uint32_t address) {
    char text[48];
    std::snprintf(text, sizeof text, "1|Adr=%08x|Byte pos. ", address);
    return text;
}

bool EndsWithNoCase(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && tdx::EqualNoCase(s.substr(s.size() - suffix.size()), suffix);
}

// The project file from the peer: Windows or Linux form, absolute, an
// existing readable regular file (found without regard to case).
std::optional<fs::path> ProjectFile(std::string_view text) {
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    const fs::path p = tdx::ResolveNoCase(tdx::NormaliseWindowsPath(text));
    // With an error_code is_regular_file reports a failure as false instead of throwing on the
    // link's thread.
    std::error_code ec;
    if (!p.is_absolute() || !fs::is_regular_file(p, ec) || access(p.c_str(), R_OK) != 0) return std::nullopt;
    return p;
}

// A value that must fit a field of `field` bytes with its NUL.
std::optional<std::string> Field(const tdx::ProfileFile& f, const char* section, const char* key, const char* def,
                                 size_t field) {
    std::string v = f.Read(section, key).value_or(def);
    // A value that is too long is refused, not cut: a field of 20 takes 19 characters and the NUL.
    if (v.size() >= field) return std::nullopt;
    return v;
}

// The attribute file's folder from [dir] "temp": a value beginning with a
// point is taken from its third character, after the project path cut
// before its second-last separator. The folder must exist and be absolute.
std::optional<fs::path> TempFolder(const fs::path& project, std::string value) {
    std::string folder;
    if (!value.empty() && value[0] == '.') {
        const std::string p = project.string();
        const size_t last = p.rfind('/');
        // A separator at position 0 has none before it, and last - 1 would wrap around and search
        // the whole string.
        const size_t second = last == std::string::npos || last == 0 ? std::string::npos : p.rfind('/', last - 1);
        if (second == std::string::npos) return std::nullopt;
        // With the project /w/app/x.prj and the value "../temp", p is cut to /w and the value adds
        // /temp, which gives /w/temp.
        folder = p.substr(0, second) + (value.size() > 2 ? value.substr(2) : std::string());
    } else {
        folder = value;
    }
    if (folder.empty()) return std::nullopt;
    const fs::path dir = tdx::ResolveNoCase(tdx::NormaliseWindowsPath(folder));
    std::error_code ec;
    if (!dir.is_absolute() || !fs::is_directory(dir, ec)) return std::nullopt;
    return dir;
}

// The project file's section for a driver is its name up to the first point: "CAN_VQB2.DLL" reads
// from "CAN_VQB2".
std::string DriverSection(const std::string& driver) { return driver.substr(0, driver.find('.')); }

// Set while a query runs in place on the core loop: core calls are made directly.
thread_local bool t_onLoop = false;

} // namespace

DirectLink::DirectLink(tlm::CServerCore& core, LinkHost host) : core_(core), host_(std::move(host)) {}

DirectLink::~DirectLink() { Stop(); }

// Does nothing when the thread already exists. A stopped link cannot be started again, because
// stopping_ is not reset.
void DirectLink::Start() {
    if (!thread_.joinable() && !Stopping()) thread_ = std::thread([this] { ThreadMain(); });
}

bool DirectLink::Submit(bool command, std::string text, Done done) {
    // exchange tests and claims the link in one step. busy_ stays set until ThreadMain has
    // finished the job, so the queue holds no more than one entry.
    if (Stopping() || busy_.exchange(true, std::memory_order_acq_rel)) return false;
    {
        std::lock_guard lock(jobMutex_);
        jobs_.push_back({command, std::move(text), std::move(done)});
    }
    jobCv_.notify_one();
    return true;
}

std::optional<LinkOutcome> DirectLink::QueryInline(std::string_view text) {
    if (Busy() || Stopping()) return std::nullopt;
    const std::string q = UpperAscii(tdx::CutChars(text, kMaxQueryChars));
    if (Keyword(q, "GETMEM", 6) || Keyword(q, "CHECKKEY", 7)) return std::nullopt;
    // The link's thread is idle and gets its next job through Submit on this
    // loop, so the link's state is this thread's meanwhile. A query whose slot
    // is taken waits on the link's thread, not here.
    tlm::SlotLockGuard lock;
    // The lock is kept until the answer is ready, so the core calls of the query find the slot
    // free for them and need no wait on the loop.
    if (S_SLOT* slot = LinkSlot(); slot && !(lock = tlm::CServerCore::TryLockSlot(slot, 0))) return std::nullopt;
    // OnCore and OnSlot now call straight through. Posting to the loop from the loop and then
    // waiting for the result would hold it up until the link stops.
    t_onLoop = true;
    const auto answer = Query(text);
    t_onLoop = false;
    LinkOutcome out;
    out.result = 1;
    // "?" stands for a query without an answer; an empty answer is a valid one, as from GETMEM or
    // ERROR.
    out.answer = answer ? *answer : "?";
    return out;
}

void DirectLink::Stop() {
    {
        std::lock_guard lock(jobMutex_);
        // Set under the job mutex so that the thread cannot test its condition, miss the change
        // and then sleep through the notify below.
        stopping_.store(true, std::memory_order_release);
    }
    jobCv_.notify_all();
    // A call from the link's own thread, for instance out of a done callback, must not join
    // itself.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void DirectLink::ThreadMain() {
    while (true) {
        Job job;
        {
            std::unique_lock lock(jobMutex_);
            jobCv_.wait(lock, [this] { return Stopping() || !jobs_.empty(); });
            // A job taken before the stop still gets its answer (its waits fail at once).
            if (jobs_.empty()) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        LinkOutcome out;
        if (job.command) {
            out = Command(job.text);
        } else {
            const auto answer = Query(job.text);
            out.result = 1;
            out.answer = answer ? *answer : "?";
        }
        // The turn goes back before busy_ falls, because afterwards the core loop may use the
        // link's state through QueryInline.
        GiveTurnBack();
        // Cleared before done runs, so the receiver of the answer can submit the next job from
        // inside the callback.
        busy_.store(false, std::memory_order_release);
        if (job.done) job.done(out);
    }
}

// --- core calls and waits

int DirectLink::InitSlot(const std::string& driver, const std::string& slot, const std::string& parameter) {
    GiveTurnBack(); // the set-up waits for the slot thread to stop between two cycles
    S_SLOT* s = nullptr;
    bool running = false;
    if (!OnCore([&] { s = core_.InitSlotBegin(-1, driver.c_str(), slot.c_str(), &running); }) || !s) return 0;
    // Off the core loop: the clients are served while the slot thread parks
    // and the driver sets the slot up.
    return core_.InitSlotFinish(-1, s, running, slot.c_str(), parameter.c_str());
}

// Posts fn to the core loop and sleeps until it has run; false means that it has not run and will
// not. The Call record is shared because the posted function may outlive this call, while fn is
// merely referenced. The abandoned flag, set under the same mutex, keeps a late run from touching
// fn and the caller's variables. An fn already under way holds the mutex, so it is waited for even
// during a stop.
bool DirectLink::OnCore(const std::function<void()>& fn) {
    if (Stopping()) return false;
    if (!host_.post || t_onLoop) {
        fn();
        return true;
    }
    struct Call {
        std::mutex m;
        std::condition_variable cv;
        bool done = false, abandoned = false;
    };
    auto call = std::make_shared<Call>();
    host_.post([call, &fn] {
        std::lock_guard lock(call->m);
        if (call->abandoned) return;
        fn();
        call->done = true;
        call->cv.notify_all();
    });
    // Stop does not signal this condition variable, so the wait wakes after 20 ms at the latest to
    // look at the flag.
    std::unique_lock lock(call->m);
    // The loop may be the one that stops the link: give up then, never wait for it.
    while (!call->done && !Stopping()) call->cv.wait_for(lock, std::chrono::milliseconds(20));
    if (!call->done) call->abandoned = true;
    return call->done;
}

// Looked up anew for each use, on the core loop, since IDENT can change the driver and the slot.
// Before the first IDENT driver_ is empty and there is no slot.
S_SLOT* DirectLink::LinkSlot() const {
    return driver_.empty() ? nullptr : core_.FindSlot(core_.FindDriver(driver_.c_str()), slot_.c_str());
}

// First tries the lock without waiting. If it is held, the link asks the slot thread for a turn
// and tries again, parked this time. True tells that fn ran, not that it had the lock: fn has to
// look at held.
bool DirectLink::OnSlot(const std::function<void(S_SLOT* held)>& fn) {
    auto run = [&fn](S_SLOT* slot, bool locked) {
        if (locked || !slot) {
            fn(slot);
            return;
        }
        // Set around this one call and reset at once, so that other work on the core loop takes
        // its locks as usual.
        tlm::CServerCore::SetClientLockWaitOver(true);
        fn(nullptr);
        tlm::CServerCore::SetClientLockWaitOver(false);
    };
    if (!host_.post || !host_.park || t_onLoop) {
        // In place: an inline query holds the lock already; without a host
        // the link's own thread waits for it.
        return OnCore([&] {
            S_SLOT* slot = LinkSlot();
            tlm::SlotLockGuard lock;
            // The core loop does not wait here, hence 0 for an inline query; the link's own thread
            // may wait for the usual time.
            if (slot) lock = tlm::CServerCore::TryLockSlot(slot, t_onLoop ? 0 : core_.SlotLockTimeoutMs());
            run(slot, static_cast<bool>(lock));
        });
    }
    const SlotTry first = OnSlotNow(run, false);
    if (first != SlotTry::Held) return first == SlotTry::Done;
    // The slot thread holds the lock for a cycle, however long its dialogues
    // last: the link's turn comes between this cycle and the next. A lock
    // still held then (a set-up's or a scan's driver call) is waited for as a
    // client's request waits for it.
    S_SLOT* slot = nullptr;
    if (!OnCore([&] { slot = LinkSlot(); }) || !slot) return false;
    // The result is not needed: without a turn the parked try below still waits for the lock as a
    // client's request does.
    if (slot->IsInit == 1) TakeTurn(slot);
    return OnSlotNow(run, true) == SlotTry::Done;
}

// Done means that run was called, Held that the lock was taken and park was false, and Gone that
// the link stopped first. In the last two cases run is not called later either.
DirectLink::SlotTry DirectLink::OnSlotNow(const std::function<void(S_SLOT*, bool locked)>& run, bool park) {
    if (Stopping()) return SlotTry::Gone;
    struct Call {
        std::mutex m;
        std::condition_variable cv;
        bool done = false, held = false, abandoned = false;
    };
    auto call = std::make_shared<Call>();
    // Holds its own copies of call and run because the host may keep it parked after this function
    // has returned. run still refers to the caller's fn, which is why abandoned is checked before
    // it is used.
    auto work = [call, run](S_SLOT* slot, bool locked) {
        std::lock_guard lock(call->m);
        if (call->abandoned) return;
        run(slot, locked);
        call->done = true;
        call->cv.notify_all();
    };
    host_.post([this, call, work, park] {
        {
            // Checked before LinkSlot is called, so that a late run after a stop does not look at
            // the link's members. The mutex is released again because work takes it itself.
            std::lock_guard lock(call->m);
            if (call->abandoned) return;
        }
        S_SLOT* slot = LinkSlot();
        if (!slot) return work(nullptr, false);
        if (tlm::SlotLockGuard lock = tlm::CServerCore::TryLockSlot(slot, 0)) return work(slot, true);
        if (park) return host_.park(slot, [slot, work](bool locked) { work(slot, locked); });
        std::lock_guard lock(call->m);
        call->held = true;
        call->cv.notify_all();
    });
    std::unique_lock lock(call->m);
    while (!call->done && !call->held && !Stopping()) call->cv.wait_for(lock, std::chrono::milliseconds(20));
    // Looked at before the stop flag, so work that finished just as the stop came still counts as
    // done.
    if (call->done) return SlotTry::Done;
    call->abandoned = true;
    return call->held ? SlotTry::Held : SlotTry::Gone;
}

// SemaWantSlotCycle is 0 without a request, 1 when a turn is asked for and 2 when the slot thread
// has granted it; writing 0 lets the thread go on. turn_ is set after the grant and not before,
// because AwaitHandOver sleeps through Sleep, and GiveTurnBack in there would otherwise withdraw
// the request.
bool DirectLink::TakeTurn(S_SLOT* slot) {
    if (turn_ == slot) return true;
    GiveTurnBack();
    // A hand-over the link asked for itself (LOAD's) is not taken twice.
    WORD idle = 0;
    // The exchange succeeds from 0 alone, so a request already standing on the slot is left as it
    // is.
    if (!slot->SemaWantSlotCycle.compare_exchange_strong(idle, 1)) return false;
    if (!AwaitHandOver(slot, core_.SlotLockTimeoutMs(), 20)) return false;
    turn_ = slot;
    return true;
}

void DirectLink::GiveTurnBack() {
    if (turn_) turn_->SemaWantSlotCycle = 0;
    turn_ = nullptr;
}

bool DirectLink::AwaitHandOver(S_SLOT* slot, uint32_t limitMs, uint32_t stepMs) {
    // Real time (a loaded machine's cycles take longer than the clock says),
    // counted while the slot thread stands still: without a thread, or
    // waiting for its slot's set-up. Otherwise the thread looks between any
    // two cycles: two cycles ended without the grant mean the request was
    // taken back.
    const DWORD loops = slot->CountSlotThreadsLoops;
    const DWORD limit = tdx::AnswerLimit(limitMs);
    DWORD still = 0, last = tdx::TickCount();
    while (slot->SemaWantSlotCycle != 2) {
        const DWORD now = tdx::TickCount();
        // Time counts while no flag other than SLOTTHREAD_WAITINIT is set. With a limit of 2000
        // ms, a cycle of 30 s adds nothing, while a slot without a thread gives up after the
        // limit.
        if ((slot->FlagsSlotThread & ~DWORD(SLOTTHREAD_WAITINIT)) == 0) still += now - last;
        last = now;
        if (still >= limit || slot->CountSlotThreadsLoops - loops >= 2 || !Sleep(stepMs)) {
            // The request is withdrawn by exchanging 1 for 0. If that fails, asked holds the value
            // found: 2 means the slot thread granted it in the meantime, and the grant is used, or
            // returned by writing 0 when the link is stopping.
            WORD asked = 1;
            if (slot->SemaWantSlotCycle.compare_exchange_strong(asked, 0)) return false;
            if (asked == 2 && !Stopping()) return true; // granted meanwhile
            slot->SemaWantSlotCycle = 0;
            return false;
        }
    }
    return true;
}

bool DirectLink::Sleep(uint32_t ms) {
    // The slot thread cycles while the link waits.
    GiveTurnBack();
    // Checked before and after the pause: a stopping link does not begin another wait, and a stop
    // during the pause is reported at once.
    if (Stopping()) return false;
    tdx::SleepMs(ms);
    return !Stopping();
}

// A handle of 0, an unknown point and a stopping link all give the default state with exists
// false, so callers may pass the handle of a point that could not be registered.
DirectLink::PointState DirectLink::State(uint32_t handle, bool withData) {
    PointState st;
    if (!handle) return st;
    // As a client's read: with the slot's lock the read buffer (and the read
    // copy taken), without it the read copy; valid only by the one rule.
    OnSlot([&](S_SLOT* held) {
        S_DATAPOINT* p = core_.Server_IsValidDataPoint(handle);
        if (!p) return;
        st.exists = true;
        // held is the slot of the present connection. A point registered before an IDENT changed
        // it may belong to another slot, and its fields are not covered by this lock.
        st.locked = held && held == p->Device->Slot;
        std::vector<BYTE> bytes;
        st.hasData = core_.PeekDataPoint(p, st.locked, withData ? &bytes : nullptr) == tlm::ReadValidity::Valid;
        if (withData) st.data.assign(bytes.begin(), bytes.end());
        // Without the lock the flag is not read. Reporting it as pending makes WaitWrite look
        // again instead of ending on an unknown value.
        st.flagWrite = st.locked ? p->FlagWrite : BYTE(FLAGWRITE_PENDING);
        st.reads = st.locked ? p->CountOfRead : 0;
        st.active = !st.locked || p->Activated;
    });
    return st;
}

uint32_t DirectLink::Register(std::string address, WORD access, LONG type, LONG count,
                              const std::function<void(uint32_t)>& then) {
    uint32_t handle = 0;
    // The core gets a writable buffer of at least kTextField bytes, filled with NULs behind the
    // text and terminated even when the text is longer.
    address.resize(std::max<size_t>(address.size() + 1, tellmar::kTextField), '\0');
    OnSlot([&](S_SLOT*) {
        handle =
            core_.Server_RegisterDataPoint(kIndex, driver_.c_str(), slot_.c_str(), deviceLib_.c_str(), node_.c_str(),
                                           devicePara_.c_str(), address.data(), access, {}, type, count);
        // Runs before the slot's lock is released, so no cycle of the slot can fall between the
        // registration and the point's set-up.
        if (handle && then) then(handle);
    });
    return handle;
}

// A handle of 0 is passed over and gives false, so optional points need no test by the caller.
bool DirectLink::Activate(uint32_t handle, bool on) {
    int r = 0;
    if (handle) OnSlot([&](S_SLOT*) { r = core_.Server_ActivateDataPoint(kIndex, handle, on ? 1 : 0); });
    return r != 0;
}

void DirectLink::Clear(uint32_t& handle) {
    if (!handle) return;
    const uint32_t h = handle;
    // Zeroed before the core is asked, so the caller cannot use the handle again even if the call
    // is refused by a stop.
    handle = 0;
    // Refused during the shutdown, which clears every point anyway. A slot
    // held by a driver call keeps the point until it is free.
    if (host_.releasePoints) OnCore([&] { host_.releasePoints({h}); });
    else OnSlot([&](S_SLOT*) { core_.Server_ClearDataPoint(kIndex, h); });
}

bool DirectLink::Write(uint32_t handle, const std::vector<uint8_t>& bytes) {
    int r = 0;
    if (!handle) return false;
    OnSlot([&](S_SLOT*) {
        // The value goes over in a zero-filled copy at least 8 bytes longer than itself: 1 byte
        // gives 4 + 8 = 12, 20 bytes give 28.
        std::vector<uint8_t> value(std::max<size_t>(bytes.size(), 4) + 8, 0);
        std::memcpy(value.data(), bytes.data(), bytes.size());
        r = core_.Server_WriteDataPoint(kIndex, handle, value.data(), value.size());
    });
    return r != 0;
}

// A point that no longer exists counts as failed, and a timeout gives FLAGWRITE_PENDING, so the
// caller must treat pending as not confirmed. A stop gives nullopt when Sleep notices it, but
// FLAGWRITE_FAILED when State is refused first.
std::optional<BYTE> DirectLink::WaitWrite(uint32_t handle, int steps, uint32_t stepMs) {
    // The module's confirmation: `steps` × `stepMs` of real time, however fast the clock runs.
    const DWORD start = tdx::TickCount(), limit = tdx::AnswerLimit(DWORD(steps) * stepMs);
    for (;;) {
        const PointState st = State(handle);
        if (!st.exists) return FLAGWRITE_FAILED;
        if (st.flagWrite != FLAGWRITE_PENDING || tdx::TickCount() - start >= limit) return st.flagWrite;
        if (!Sleep(stepMs)) return std::nullopt;
    }
}

bool DirectLink::DeviceOk() {
    int state = 0;
    OnCore([&] { state = core_.Server_GetDeviceState(driver_.c_str(), slot_.c_str(), node_.c_str()); });
    return state == DEVICE_STATE_OK;
}

// Depends on the attribute file read last, so IDENT builds its points after the file has been
// read.
WORD DirectLink::VarAccess(WORD access) const {
    return WORD(access | (att_.OldRamAddressing() ? ACCESS_OLD_RAM_ADDRESSING : 0));
}

void DirectLink::Box(int id, const char* text, uint32_t type, const std::string& a1, const std::string& a2,
                     const std::string& a3) {
    const char* format = Lang_LocalString(id, text);
    // A longer message is cut at 1023 characters. A text with fewer than three %s ignores the
    // surplus arguments.
    char buffer[1024];
    // The localised texts carry at most three %s.
    std::snprintf(buffer, sizeof buffer, format, a1.c_str(), a2.c_str(), a3.c_str());
    GiveTurnBack(); // a person answers it
    tdx::MessageBox(buffer, kCaption, type);
}

void DirectLink::AddReference() {
    // However many IDENT and INFOMODE commands come, the link counts as one client until Close
    // resets the flag.
    if (inUse_) return;
    inUse_ = true;
    if (host_.addReference) OnCore(host_.addReference);
}

// --- queries

std::optional<std::string> DirectLink::Query(std::string_view text) {
    const std::string cut = tdx::CutChars(text, kMaxQueryChars);
    // Upper-casing keeps byte positions, so an offset in q is valid in cut too. GETMEM needs both:
    // q for the keyword and cut for the file name as sent.
    const std::string q = UpperAscii(cut);
    if (IsVariableQuery(q)) return ReadVariable(q);
    // Keyword compares the first n characters, so "COMMXY" is answered like "COMM". The first
    // match wins: a new keyword must not begin like one tested before it.
    if (Keyword(q, "COMM", 4)) return comm_ ? "On" : "Off";
    if (Keyword(q, "TIME", 4)) {
        const PointState st = State(system_[Time], true);
        if (!st.hasData || st.data.size() < 4 || !DeviceOk()) return std::nullopt;
        const auto& b = st.data;
        // Hours, minutes, seconds and tenths become milliseconds: 1, 2, 3, 4 give 3600000 + 120000
        // + 3000 + 400 = 3723400.
        return std::to_string(int(b[0]) * 3600000 + int(b[1]) * 60000 + int(b[2]) * 1000 + int(b[3]) * 100);
    }
    if (Keyword(q, "MODE", 4)) {
        if (!State(system_[Mode]).exists) return "No connection";
        ReadModeCache();
        // The low byte is the mode. A number without a case of its own, such as 5, answers
        // "Reset". 0 stands until a first mode has been read, since ReadModeCache does not store a
        // word with mode 0.
        switch (modeWord_ & 0xFF) {
        case 0: return "No connection";
        case 1: return "Online";
        case 3: return "Step";
        case 4: return "Stop";
        case 6: return "Load";
        default: return "Reset";
        }
    }
    if (Keyword(q, "ERROR", 5)) {
        if (!State(system_[Mode]).exists) return "No connection";
        ReadModeCache();
        // The high byte holds the error flags: 0x0301 gives flags 3 and the answer "Realtimeerror
        // Communicationerror " with its trailing blank. Without a flag the answer is empty.
        const unsigned flags = modeWord_ >> 8;
        std::string out;
        if (flags & 1) out += "Realtimeerror ";
        if (flags & 2) out += "Communicationerror ";
        if (flags & 4) out += "Commanderror ";
        if (flags & 0x40) out += "Power failure ";
        return out;
    }
    if (Keyword(q, "REALTIME", 5)) {
        const PointState st = State(system_[Error], true);
        if (!att_.Identified() || !st.hasData || st.data.empty()) return std::nullopt;
        const uint8_t b0 = st.data[0], b1 = st.data.size() > 1 ? st.data[1] : 0;
        // The module's byte order decides: the bytes 01 02 read as 258 when big-endian and as 513
        // otherwise.
        return std::to_string(att_.BigEndian() ? (b0 << 8 | b1) : (b1 << 8 | b0));
    }
    if (Keyword(q, "VERS", 4)) return "2.72";
    if (Keyword(q, "DEV", 3)) return att_.Dev(slot_, node_);
    if (Keyword(q, "PTYP", 4)) return att_.Ptyp();
    if (Keyword(q, "SIZE_", 5)) return att_.SizeOf(q.substr(5));
    if (Keyword(q, "GETMEM", 6)) return GetMem(q, cut);
    if (Keyword(q, "IKALKERNEL", 5)) {
        const PointState st = State(system_[Ikalkernel], true);
        if (!st.hasData) return std::nullopt;
        const std::string_view raw(reinterpret_cast<const char*>(st.data.data()), st.data.size());
        return tdx::Cp1252ToUtf8(raw.substr(0, raw.find('\0')));
    }
    if (Keyword(q, "PARAMODE", 8)) {
        const PointState st = State(system_[Paramode], true);
        if (!st.hasData || st.data.empty()) return std::nullopt;
        return tdx::Cp1252ToUtf8(std::string(1, char('0' + st.data[0])));
    }
    if (Keyword(q, "CHECKKEY", 7)) {
        // "CHECKKEY", one separator, the key.
        if (!system_[CheckKey] || q.size() < 10) return std::nullopt;
        // The point is registered with a count of 9, so nine bytes are sent, zero-filled. The key
        // starts at character 9, behind the eight of CHECKKEY and the separator.
        std::vector<uint8_t> key(9, 0);
        const std::string k = q.substr(9, 2);
        std::memcpy(key.data(), k.data(), k.size());
        if (!Write(system_[CheckKey], key)) return std::nullopt;
        const auto flag = WaitWrite(system_[CheckKey], 20, 100);
        // An optional without a value compares unequal to the flag, so a stop during the wait ends
        // here as well.
        if (flag != FLAGWRITE_DONE) return std::nullopt;
        return "0";
    }
    if (Keyword(q, "PROGINFO", 8)) {
        const uint32_t h = system_[ProgInfo];
        if (!State(h).hasData) return std::nullopt;
        // IDENT gives this point a poll time of 0, so switching it off and on asks for a new read.
        // The state is taken right after that without a wait, since this query may run on the core
        // loop.
        Activate(h, false);
        Activate(h, true);
        const PointState st = State(h, true);
        // A short answer leaves zeros behind it, so the formatter has all its bytes.
        std::array<uint8_t, kProgInfoBytes> bytes{};
        std::memcpy(bytes.data(), st.data.data(), std::min(st.data.size(), bytes.size()));
        return AttributeFile::ProgInfo(bytes);
    }
    return std::nullopt;
}

// Asks for a new read and takes over the mode word if an answer has come since the last call.
// Without one modeWord_ keeps its value, so MODE, ERROR and ModeSet work with the latest known
// word.
void DirectLink::ReadModeCache() {
    const uint32_t h = system_[Mode];
    Activate(h, false);
    Activate(h, true);
    const PointState st = State(h, true);
    // An unlocked read has no read count to compare, and an unchanged count means that this answer
    // has been seen before.
    if (!st.locked || st.reads == modeReads_) return;
    modeReads_ = st.reads;
    // The low byte is the mode and the high byte the error flags: 01 04 gives 0x0401, "Online"
    // with "Commanderror".
    const uint16_t word = uint16_t((st.data.size() > 0 ? st.data[0] : 0) | (st.data.size() > 1 ? st.data[1] << 8 : 0));
    if (word & 0xFF) modeWord_ = word;
}

// The first query of a name registers a polled point and has no answer yet; later ones find the
// point in cache_ and convert what it holds. Entries stay until COMM=OFF clears them, so repeated
// queries cost no new registration.
std::optional<std::string> DirectLink::ReadVariable(const std::string& text) {
    std::string name = text;
    while (!name.empty() && name.back() == ' ') name.pop_back();
    if (!att_.Identified() || name.size() > kMaxReadName) return std::nullopt;
    for (const CacheEntry& e : cache_) {
        if (e.name != name) continue;
        const PointState st = State(e.handle, true);
        // A point without data has no value yet.
        if (!st.hasData || !DeviceOk()) return std::nullopt;
        return att_.BytesToText(name, st.data, kMaxAnswerChars - 1);
    }
    const auto var = att_.Resolve(name);
    if (!var) return std::nullopt;
    const uint32_t h = Register(VarAddress(var->address), VarAccess(ACCESS_RD), DATATYPE_CHAR, LONG(var->size));
    if (!h) return std::nullopt;
    // A setting of 50 is raised to 200 and used as -200, one of 30000 is cut to 10000 and used as
    // -10000. 0 stays 0.
    int32_t poll = 2000;
    if (auto v = tdx::ReadSettingDword("Software\\tandrix\\Scrivora", "Polltime")) poll = int32_t(*v);
    poll = std::clamp(poll, -10000, 10000);
    if (poll > 0 && poll < 200) poll = 200;
    if (poll < 0 && poll > -200) poll = -200;
    // Polled at that period without a real-time deadline: the link passes on
    // no warning, and on a slot whose cycle outlasts two periods every value
    // would be past its deadline whenever the link looks.
    poll = -std::abs(poll);
    OnSlot([&](S_SLOT*) { core_.Server_SetPollTime(kIndex, h, poll); });
    Activate(h, true);
    cache_.push_back({name, h});
    return std::nullopt; // the first query has no value yet
}

std::optional<std::string> DirectLink::GetMem(std::string_view upper, std::string_view original) {
    if (upper.size() < 7) return std::nullopt;
    // Seven characters are skipped, GETMEM and its separator. The original text is used so that
    // the file name keeps its case.
    auto args = ParseGetMem(original.substr(7));
    if (!args) return std::nullopt;
    // Only into the project's temp folder: a plain name, or a path in that folder.
    if (attPath_.empty()) return std::nullopt;
    const fs::path folder = fs::path(attPath_).parent_path();
    fs::path target;
    const std::string local = tdx::NormaliseWindowsPath(args->file);
    if (tdx::IsPlainFileName(args->file)) {
        target = folder / args->file;
    } else {
        const fs::path p = tdx::ResolveNoCase(local);
        // A path has to name the temp folder itself as its parent; a subfolder is refused too.
        if (!p.is_absolute() || p.parent_path() != folder || !tdx::IsPlainFileName(p.filename().string()))
            return std::nullopt;
        target = p;
    }
    struct stat st {};
    // lstat does not follow links, so a symbolic link under this name is refused like a folder. A
    // name that does not exist yet is accepted.
    if (lstat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return std::nullopt;

    // Read once: the first answer is the dump, however long the slot's cycles
    // take (a polled point's answer is old once its period has passed twice).
    // One turn on the slot for the point's set-up.
    uint32_t h = Register(VarAddress(args->address), VarAccess(ACCESS_RD), DATATYPE_UCHAR, LONG(args->length),
                          [this](uint32_t handle) {
                              core_.Server_SetPollTime(kIndex, handle, 0);
                              core_.Server_ActivateDataPoint(kIndex, handle, 0);
                              core_.Server_ActivateDataPoint(kIndex, handle, 1);
                          });
    if (!h) return std::nullopt;
    PointState data;
    // The module's data: 60 s of real time, however fast the clock runs.
    const DWORD start = tdx::TickCount(), limit = tdx::AnswerLimit(600 * 100);
    for (;;) {
        // Read before the time is checked, so a value that arrived during the last pause is still
        // used.
        data = State(h, true);
        if (data.hasData || tdx::TickCount() - start >= limit || !Sleep(100)) break;
        // Dropped unanswered by a device gone into error mode: asked again.
        if (data.locked && !data.active) Activate(h, true);
    }
    // Released before the result is checked, so a timeout or a short answer leaves no point
    // behind.
    Clear(h);
    if (!data.hasData || data.data.size() < args->length) return std::nullopt;

    // A new file in the folder, renamed over the name: a short write leaves the old file.
    std::string tmpl = (folder / ".getmem.XXXXXX").string();
    // Made in the target's folder because rename cannot move a file to another file system.
    const int fd = mkstemp(tmpl.data());
    if (fd < 0) return std::nullopt;
    // umask can be read only by setting it, so it is set and put back. mkstemp creates the file
    // for its owner alone; with a mask of 022 it is widened to 0644, as an ordinary new file would
    // be.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    size_t done = 0;
    while (done < args->length) {
        // write may take fewer bytes than asked for, so the loop goes on from where it stopped.
        const ssize_t n = ::write(fd, data.data.data() + done, args->length - done);
        if (n <= 0) break;
        done += size_t(n);
    }
    // close stands first so that the descriptor is closed after a short write too.
    const bool ok = ::close(fd) == 0 && done == args->length;
    if (!ok || std::rename(tmpl.c_str(), target.c_str()) != 0) {
        ::unlink(tmpl.c_str());
        Box(10014, "GetMem Datei konnte nicht geschrieben werden!", tdx::MB_OK | tdx::MB_ICONINFORMATION);
        return std::nullopt;
    }
    return "";
}

// --- commands

LinkOutcome DirectLink::Command(std::string_view text) {
    // Upper-cased up to the first "=", with byte positions kept. Paths for IDENT and INSTALL are
    // taken from the text as sent, through afterEq.
    const std::string c = CommandText(text);
    LinkOutcome out;
    // Gives an empty view when the command ends before pos, so a bare "COMM" reaches CommSet as an
    // empty value and is refused.
    auto value = [&](size_t pos) { return pos < c.size() ? std::string_view(c).substr(pos) : std::string_view(); };
    auto afterEq = [&]() {
        const size_t eq = text.find('=');
        return eq == std::string_view::npos ? std::string_view() : text.substr(eq + 1);
    };
    if (IsVariableCommand(c)) {
        out.result = WriteVariable(c);
    } else if (Keyword(c, "COMM", 4)) {
        out.result = CommSet(value(5));
    } else if (Keyword(c, "MODE", 4)) {
        const std::string_view v = value(5);
        // 0 stays for an unknown word and gives the result 0. The other numbers are those the MODE
        // query decodes: "MODE=STOP" sends 4, which reads back as "Stop".
        int mode = 0;
        if (Keyword(v, "ON", 2)) mode = 1;
        else if (Keyword(v, "STE", 3)) mode = 3;
        else if (Keyword(v, "STO", 3)) mode = 4;
        else if (Keyword(v, "RES", 3)) mode = 5;
        else if (Keyword(v, "LOA", 3)) mode = 6;
        out.result = mode ? ModeSet(mode, false) : 0;
    } else if (Keyword(c, "ERROR=0", 7)) {
        out.result = ModeSet(0, true);
    } else if (Keyword(c, "IDENT", 5)) {
        out.result = Ident(afterEq());
    } else if (Keyword(c, "LOAD", 4)) {
        out.result = Load(c, text);
    } else if (Keyword(c, "INSTALL", 7)) {
        out.result = Install(afterEq());
    } else if (Keyword(c, "SETMEM", 6)) {
        out.result = c.size() > 7 ? SetMem(std::string_view(c).substr(7)) : 0;
    } else if (Keyword(c, "SAVEPARA", 5)) {
        out.result = SaveParaCommand();
    } else if (Keyword(c, "SETKEY", 5)) {
        out.result = 1;
    } else if (Keyword(c, "CLOSE", 5)) {
        out.closeServer = Close();
        out.result = 1;
    } else if (Keyword(c, "INFOMODE", 8)) {
        out.result = InfoMode(Keyword(value(9), "ON", 2));
    }
    return out;
}

// Writes one value through a point that exists just for this command: it is registered, written,
// waited for up to 10 s (500 steps of 20 ms) and cleared. The name is resolved and the value
// converted before that, so a bad name or value does not reach the device.
int32_t DirectLink::WriteVariable(std::string_view text) {
    const size_t eq = text.find('=');
    if (eq == std::string_view::npos || !att_.Identified()) return 0;
    std::string_view name = text.substr(0, eq);
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    const std::string_view value = text.substr(eq + 1);
    if (name.size() > kMaxWriteName || tdx::CharCount(value) > kMaxValueText) return 0;
    const auto var = att_.Resolve(name);
    const auto bytes = att_.ValueToBytes(name, value);
    if (!var || !bytes) return 0;
    uint32_t h = Register(VarAddress(var->address), VarAccess(ACCESS_WR_CONFIRMED), DATATYPE_UCHAR, LONG(var->size));
    if (!h) return 0;
    bool ok = Write(h, *bytes);
    if (ok) {
        const auto flag = WaitWrite(h, 500, 20);
        // Pending means that the time ran out, which is a failure here just like a refusal.
        ok = flag && *flag != FLAGWRITE_PENDING && *flag != FLAGWRITE_FAILED;
    }
    Clear(h);
    if (!ok) return 0;
    // The first confirmed change marks the parameters as unsaved, here and in the device. Later
    // writes skip the second transfer until a save or a load clears the mark.
    if (!SaveParaPending()) {
        saveParaPending_.store(true, std::memory_order_release);
        return WriteSaveParaFlag(kSaveParaPendingValue) ? 1 : 0;
    }
    return 1;
}

bool DirectLink::WriteSaveParaFlag(uint32_t value) {
    // Not every device library knows this point: unknown counts as written.
    bool unknown = false;
    OnCore([&] {
        char address[tellmar::kTextField] = {};
        std::strcpy(address, kSaveParaFlag);
        BYTE mode = 0;
        DWORD addr = 0, dataType = DATATYPE_LONG, target = 0, count = 1;
        WORD access = 0;
        PFN_CONVERTREAD rd = nullptr;
        PFN_CONVERTWRITE wr = nullptr;
        BYTE limits[4][4] = {}, def[4] = {};
        char unit[64] = {};
        unknown = !core_.Server_CallDataPointInfo(kIndex, driver_.c_str(), deviceLib_.c_str(), node_.c_str(),
                                                  devicePara_.c_str(), address, &mode, &addr, &dataType, &target,
                                                  &access, &rd, &wr, limits[0], limits[1], limits[2], limits[3], unit,
                                                  int(sizeof unit), def, &count, 1);
    });
    if (unknown) return true;
    uint32_t h = Register(kSaveParaFlag, ACCESS_WR_CONFIRMED, DATATYPE_LONG, 1);
    if (!h) return false;
    std::vector<uint8_t> bytes(4);
    std::memcpy(bytes.data(), &value, 4);
    bool ok = Write(h, bytes);
    if (ok) {
        const auto flag = WaitWrite(h, 500, 20);
        // A timeout counts as written here, unlike in WriteVariable. A refusal, a lost point or a
        // stop gives false.
        ok = flag && *flag != FLAGWRITE_FAILED;
    }
    Clear(h);
    return ok;
}

int32_t DirectLink::CommSet(std::string_view v) {
    if (Keyword(v, "ON", 2)) {
        // A repeated ON changes nothing, so the message about a missing connection appears once
        // per switching on.
        if (!comm_) {
            Activate(system_[Time], true);
            if (!att_.Identified())
                Box(10016, "Keine Verbindung!\nZielsystem neu anmelden!", tdx::MB_OK | tdx::MB_ICONERROR);
            comm_ = true;
        }
        return 1;
    }
    if (Keyword(v, "OFF", 3)) {
        if (comm_) {
            comm_ = false;
            // Drops the points of the variables queried so far, so the next query of a name
            // registers it again and has no value at first.
            ClearCache();
            Activate(system_[Time], false);
        }
        return 1;
    }
    return 0;
}

void DirectLink::ClearCache() {
    for (CacheEntry& e : cache_) Clear(e.handle);
    cache_.clear();
}

int32_t DirectLink::ModeSet(int mode, bool clearErrors) {
    const uint32_t h = system_[Mode];
    if (!State(h).exists) return 0;
    ReadModeCache();
    // Both halves travel together, so the one not meant to change is taken from the cached word.
    // With 0x0401 cached, MODE=STOP sends 04 04 and ERROR=0 sends 01 00; this is why ReadModeCache
    // runs first.
    std::vector<uint8_t> bytes = {uint8_t(clearErrors ? (modeWord_ & 0xFF) : mode),
                                  uint8_t(clearErrors ? 0 : modeWord_ >> 8)};
    if (!Write(h, bytes)) return 0;
    const auto flag = WaitWrite(h, 20, 100);
    return flag == FLAGWRITE_DONE ? 1 : 0;
}

// Calls the driver on the link's thread while the slot thread stands at its hand-over. The entry
// must stay valid during that call; its buffers are members of the link. With claimFirst false the
// caller has already put its request on the slot, as LOAD does.
std::optional<LONG> DirectLink::HandOver(S_DATAPOINT& entry, int steps, uint32_t stepMs, bool claimFirst) {
    S_SLOT* slot = nullptr;
    OnCore([&] { slot = core_.FindSlot(core_.FindDriver(driver_.c_str()), slot_.c_str()); });
    if (!slot || !slot->Driver || !slot->Driver->SlotTransmitData) return std::nullopt;
    if (turn_ != slot) {
        GiveTurnBack();
        if (claimFirst) {
            WORD idle = 0;
            if (!slot->SemaWantSlotCycle.compare_exchange_strong(idle, 1)) return std::nullopt;
        }
        // The slot thread hands over when the cycle under way ends, however long its dialogues last.
        if (!AwaitHandOver(slot, DWORD(steps) * stepMs, stepMs)) return std::nullopt;
    }
    // Node and DevicePara of this record are filled by IDENT; LOAD relies on what it left there.
    device_.Slot = slot;
    entry.Node = entry.Device = &device_;
    S_DATAPOINT* list[1] = {&entry};
    const LONG r = slot->Driver->SlotTransmitData(slot, list, 1);
    // The turn lasts until the link waits: IDENT's points are set up in it.
    turn_ = slot;
    return r;
}

int32_t DirectLink::Ident(std::string_view projectText) {
    AddReference();
    // Forgotten before the first check, so an IDENT that fails early leaves no table and variable
    // access is refused instead of using the old one.
    att_.Forget();
    attPath_.clear();
    const auto project = ProjectFile(projectText);
    if (!project) return 0;
    const tdx::ProfileFile f(project->string());
    const auto folder = TempFolder(*project, f.Read("dir", "temp").value_or(""));
    const std::string attName = f.Read("target", "Att").value_or("TMP.Att");
    if (!folder || !tdx::IsPlainFileName(attName) || !EndsWithNoCase(attName, ".att")) return 0;
    const std::string attPath = (*folder / attName).string();
    if (attPath.size() >= kAttPathField) return 0;

    const auto driver = Field(f, "Tellmar", "Driver", "CAN_VQB2.DLL", kLibField);
    const auto device = Field(f, "Tellmar", "Device", "CAN_KRBX.DLL", kLibField);
    if (!driver || !device) return 0;
    const std::string section = DriverSection(*driver);
    const auto slot = Field(f, section.c_str(), "Slot", "CAN_0", kSlotField);
    const auto node = Field(f, section.c_str(), "Node", "M0", kNodeField);
    const auto para = Field(f, section.c_str(), "DevicePara", ";;", kDeviceParaField);
    const auto parameter = Field(f, section.c_str(), "Parameter", "300,123k", kParameterField);
    if (!slot || !node || !para || !parameter) return 0;
    // The connection changes once the whole project file has been checked; a refused one leaves
    // the former fields in place. The core calls below already use the new ones.
    driver_ = *driver;
    deviceLib_ = *device;
    slot_ = *slot;
    node_ = *node;
    devicePara_ = *para;

    bool created = false, initialised = false;
    OnCore([&] {
        S_DRIVER* d = core_.Server_LoadDriver(-1, driver_.c_str());
        created = d && core_.Server_CreateSlot(-1, d, slot_.c_str());
        initialised = created && core_.Server_GetSlotMode(-1, driver_.c_str(), slot_.c_str());
    });
    if (!created) return 0;
    if (!initialised) {
        // A failed set-up is reported to the user but does not end the command; the hand-over
        // below decides.
        const int ok = InitSlot(driver_, slot_, *parameter);
        if (!ok)
            Box(10002, "Fehler bei der Initialisierung von %s Slot %s!", tdx::MB_OK | tdx::MB_ICONERROR, driver_,
                slot_);
    }

    // The driver fetches the target's attribute file into attPath.
    readBuffer_.assign(kAttPathField, '\0');
    std::memcpy(readBuffer_.data(), attPath.data(), attPath.size());
    std::snprintf(device_.Node, sizeof device_.Node, "%s", node_.c_str());
    std::snprintf(device_.DevicePara, sizeof device_.DevicePara, "%s", devicePara_.c_str());
    S_DATAPOINT entry{};
    entry.AddressMode = ADRESSMODE_SCRIVORA_DIRECT;
    entry.Address = 0;
    entry.Count = 1;
    entry.Access = ACCESS_RD;
    entry.DataBufferRead = reinterpret_cast<BYTE*>(readBuffer_.data());
    entry.SizeDataBuffer = LONG(kAttPathField);
    entry.Receive = 1;
    entry.Self = &entry;
    if (!HandOver(entry, 100, 10, true)) return 0;

    attPath_ = attPath;
    if (!att_.Read(attPath)) return 0;

    // Comes after the new attribute file has been read, so a failure up to here keeps the old
    // points. It must come before the registration below, which overwrites the handles.
    ReleaseSystemPoints();
    struct Def {
        SystemPoint point;
        std::string address;
        WORD access;
        LONG type, count;
        bool required;
    };
    char progInfo[48];
    std::snprintf(progInfo, sizeof progInfo, "1|Adr=%08x|Byte pos. ", att_.ProgInfoAddress());
    const Def defs[] = {
        {Mode, "2|Mode", ACCESS_RD | ACCESS_WR_CONFIRMED, DATATYPE_CHAR, 1, true},
        {Ikalkernel, "2|Ikalkernel", VarAccess(ACCESS_RD), DATATYPE_CHAR, 8, false},
        {ProgInfo, progInfo, VarAccess(ACCESS_RD), DATATYPE_UCHAR, LONG(kProgInfoBytes), false},
        {Error, "2|Error", VarAccess(ACCESS_RD), DATATYPE_CHAR, 1, true},
        {Paramode, "2|Paramode", VarAccess(ACCESS_RD), DATATYPE_CHAR, 1, true},
        {SavePara, "2|SavePara", VarAccess(ACCESS_WR_CONFIRMED), DATATYPE_CHAR, 1, true},
        {SetKey, "2|SetKey", VarAccess(ACCESS_WR_CONFIRMED), DATATYPE_CHAR, 9, true},
        {CheckKey, "2|CheckKey", VarAccess(ACCESS_RD | ACCESS_WR_CONFIRMED), DATATYPE_CHAR, 9, true},
        {Time, "0|Uhrzeit             |04", VarAccess(ACCESS_RD), DATATYPE_TIME, 1, true},
    };
    for (const Def& d : defs) {
        system_[d.point] = Register(d.address, d.access, d.type, d.count);
        // Ikalkernel and ProgInfo may be missing. Their handle is then 0, which State and Activate
        // accept, and their queries answer "?".
        if (!system_[d.point] && d.required) return 0;
    }
    const SystemPoint watched[] = {Mode, Error, Ikalkernel, Paramode, ProgInfo};
    // Set before the points are switched on below: 0 means one read per activation. Time gets its
    // period here but is activated by COMM=ON.
    OnSlot([&](S_SLOT*) {
        for (SystemPoint p : watched)
            if (system_[p]) core_.Server_SetPollTime(kIndex, system_[p], 0);
        if (system_[Time]) core_.Server_SetPollTime(kIndex, system_[Time], 2000);
    });
    for (SystemPoint p : watched) {
        Activate(system_[p], false);
        Activate(system_[p], true);
    }
    // Looks up to eleven times with ten pauses of 500 ms between, 5 s in all, and ends early when
    // the five points have data. A missing optional point has none, so the full time passes then.
    // The command succeeds either way unless the link stops.
    for (int waited = 0; waited <= 5000; waited += 500) {
        bool all = true;
        for (SystemPoint p : watched) all = all && State(system_[p]).hasData;
        if (all || waited == 5000 || !Sleep(500)) break;
    }
    return Stopping() ? 0 : 1;
}

void DirectLink::ReleaseSystemPoints() {
    if (!host_.releasePoints) {
        for (uint32_t& h : system_) {
            Activate(h, false);
            Clear(h);
        }
        return;
    }
    // A slot held by a driver call keeps its points until it is free: the link does not wait for it.
    std::vector<uint32_t> handles;
    for (uint32_t& h : system_)
        if (h) handles.push_back(std::exchange(h, 0));
    if (!handles.empty()) OnCore([&] { host_.releasePoints(handles); });
}

int32_t DirectLink::Install(std::string_view projectText) {
    const auto project = ProjectFile(projectText);
    if (!project) return 0;
    tdx::ProfileFile f(project->string());
    const auto driver = Field(f, "Tellmar", "Driver", "CAN_VQB2.DLL", kLibField);
    const auto device = Field(f, "Tellmar", "Device", "CAN_KRBX.DLL", kLibField);
    if (!driver || !device) return 0;
    const std::string section = DriverSection(*driver);
    const auto slot = Field(f, section.c_str(), "Slot", "CAN_0", kSlotField);
    const auto node = Field(f, section.c_str(), "Node", "M0", kNodeField);
    const auto parameter = Field(f, section.c_str(), "Parameter", "300,123k", kParameterField);
    if (!slot || !node || !parameter) return 0;
    auto dialog = [&](const std::function<void()>& fn) {
        GiveTurnBack(); // a person answers it
        if (host_.runDialog) host_.runDialog(fn);
        else fn();
    };

    // The entry points are fetched on the core loop, but the dialogs run outside it, so clients
    // are served while a person fills them in.
    PFN_Driver_WindowDriverParameter window = nullptr;
    bool loaded = false;
    OnCore([&] {
        if (auto* d = static_cast<tlm::DriverRecord*>(core_.Server_LoadDriver(-1, driver->c_str()))) {
            loaded = true;
            window = d->WindowDriverParameter;
        }
    });
    if (!loaded) {
        Box(10013, "Driver-DLL %s nicht gefunden!", tdx::MB_OK | tdx::MB_ICONERROR, *driver);
    } else {
        char slotBuf[kSlotField] = {}, paraBuf[kParameterField] = {};
        std::memcpy(slotBuf, slot->data(), slot->size());
        std::memcpy(paraBuf, parameter->data(), parameter->size());
        // 2 means that nothing is to be changed. It is also the starting value, so a driver
        // without a dialog leaves the project file as it is.
        LONG r = 2;
        if (window)
            dialog([&] { r = window(nullptr, 0, slotBuf, LONG(sizeof slotBuf), paraBuf, LONG(sizeof paraBuf)); });
        // The dialog wrote into these buffers; the last byte is set so that they end inside their
        // fields.
        slotBuf[sizeof slotBuf - 1] = paraBuf[sizeof paraBuf - 1] = 0;
        if (r != 2) {
            f.Write(section, "Slot", slotBuf);
            f.Write(section, "Parameter", paraBuf);
            if (!InitSlot(*driver, slotBuf, paraBuf)) {
                Box(10008, "Fehler bei der Initialisierung von Netzwerk %s Slot %s mit String %s !",
                    tdx::MB_OK | tdx::MB_ICONERROR, *driver, slotBuf, paraBuf);
                return 0;
            }
            // The stored settings have changed, so the attribute table no longer counts and a new
            // IDENT is needed before variables can be used.
            att_.Forget();
        }
    }

    PFN_Device_SelectDevice select = nullptr;
    loaded = false;
    OnCore([&] {
        if (auto* lib = static_cast<tlm::DeviceLibRecord*>(core_.Server_LoadDeviceLibrary(-1, device->c_str()))) {
            loaded = true;
            select = lib->library.Bind<PFN_Device_SelectDevice>("Device_SelectDevice");
        }
    });
    if (!loaded) {
        Box(10001, "Device-DLL %s nicht gefunden!", tdx::MB_OK | tdx::MB_ICONERROR, *device);
        return 1;
    }
    char nodeBuf[kNodeField] = {}, empty[50] = {};
    std::memcpy(nodeBuf, node->data(), node->size());
    int r = 2;
    if (select) dialog([&] { r = select(nullptr, 0, nodeBuf, int(sizeof nodeBuf), empty, int(sizeof empty)); });
    nodeBuf[sizeof nodeBuf - 1] = 0;
    // The same rule as for the driver's dialog: a result other than 2 stores the node and asks for
    // a new IDENT.
    if (r != 2) {
        f.Write(section, "Node", nodeBuf);
        att_.Forget();
    }
    return 1;
}

LONG DirectLink::Progress(DWORD value, DWORD window, DWORD message) {
    // Three numbers of at most ten digits, two commas and the NUL need 33 bytes.
    char text[40];
    std::snprintf(text, sizeof text, "%u,%u,%u", unsigned(window), unsigned(message), unsigned(value));
    std::lock_guard lock(progressMutex_);
    progress_ = text;
    return Stopping() ? 0 : 1;
}

std::string DirectLink::ProgressText() const {
    std::lock_guard lock(progressMutex_);
    return progress_;
}

// Builds two buffers for the driver, the load text for reading and the program path for writing,
// and passes them over in one borrowed cycle. An IDENT must have succeeded, for the address of the
// program information and for the device record HandOver uses.
int32_t DirectLink::Load(std::string_view upper, std::string_view original) {
    if (!att_.Identified()) {
        Box(10009, "Abbruch!\nZielsystem neu anmelden!", tdx::MB_OK | tdx::MB_ICONERROR);
        return 0;
    }
    if (upper.size() < 5) return 0;
    // The program path keeps its case; the rest is read from the upper-cased text.
    const std::string_view args = upper.substr(5);
    const size_t comma = args.find(',');
    // args begins at character 5, so the comma's index in it is also the length of the path:
    // "LOAD=/p/a.mvl,12,34,x" gives the path "/p/a.mvl" and the rest "12,34,x".
    const std::string program(original.substr(5, comma == std::string_view::npos ? std::string_view::npos : comma));
    const std::string rest(comma == std::string_view::npos ? std::string_view() : args.substr(comma + 1));
    const fs::path path = tdx::ResolveNoCase(tdx::NormaliseWindowsPath(program));
    if (!path.is_absolute() || !EndsWithNoCase(path.filename().string(), ".mvl")) return 0;
    if (comma == std::string_view::npos || !ParseLoadRest(rest)) return 0;
    const std::string local = path.string();
    char text[64];
    std::snprintf(text, sizeof text, "==>%i", int(att_.ProgInfoAddress()));
    // The address is appended in decimal: "12,34,x" with address 4096 becomes "12,34,x==>4096".
    const std::string read = rest + text;
    // Both buffers hold SizeDataBuffer bytes, terminated inside.
    const size_t size = std::max(read.size(), local.size()) + 50;
    readBuffer_.assign(size, '\0');
    writeBuffer_.assign(size, '\0');
    std::memcpy(readBuffer_.data(), read.data(), read.size());
    std::memcpy(writeBuffer_.data(), local.data(), local.size());

    S_SLOT* slot = nullptr;
    OnCore([&] { slot = core_.FindSlot(core_.FindDriver(driver_.c_str()), slot_.c_str()); });
    // Must come before the request below: with the link's own turn still on the slot, the value
    // would not be 0 and the exchange would fail.
    GiveTurnBack();
    WORD idle = 0;
    if (!slot || !slot->SemaWantSlotCycle.compare_exchange_strong(idle, 1)) return 0;
    {
        std::lock_guard lock(progressMutex_);
        // Cleared after the slot has been claimed, so a LOAD refused before that keeps the
        // progress text of the previous one.
        progress_.clear();
    }
    S_DATAPOINT entry{};
    entry.AddressMode = ADRESSMODE_SCRIVORA_DIRECT;
    entry.Address = 1;
    entry.Count = 1;
    entry.Access = ACCESS_WR_CONFIRMED;
    entry.DataBufferRead = reinterpret_cast<BYTE*>(readBuffer_.data());
    entry.DataBufferWrite = reinterpret_cast<BYTE*>(writeBuffer_.data());
    entry.SizeDataBuffer = LONG(size);
    entry.Send = 1;
    entry.Self = &entry;
    if (SaveParaPending()) {
        // A new program makes the mark for unsaved parameters pointless, so it is cleared here and
        // in the device. The request placed above survives the waits in this call, since Sleep
        // gives back turn_, which is null now.
        saveParaPending_.store(false, std::memory_order_release);
        WriteSaveParaFlag(0);
    }
    const auto r = HandOver(entry, 100, 20, false);
    // The driver clears Send only when the program was loaded: a refused file is a failure.
    if (!r || entry.Send != 0) return 0;
    return *r;
}

int32_t DirectLink::SetMem(std::string_view args) {
    const auto parsed = ParseSetMem(args);
    if (!parsed) return 0;
    uint32_t h = Register(VarAddress(parsed->address), VarAccess(ACCESS_RD | ACCESS_WR_CONFIRMED), DATATYPE_UCHAR,
                          LONG(parsed->bytes.size()));
    if (!h) return 0;
    // The point can be read as well, and a poll time of 0 keeps it from being read periodically
    // while the write is under way.
    OnSlot([&](S_SLOT*) { core_.Server_SetPollTime(kIndex, h, 0); });
    bool ok = Write(h, parsed->bytes);
    // Waits up to 2 s. A timeout, a refusal and a stop all differ from FLAGWRITE_DONE and give 0.
    if (ok) ok = WaitWrite(h, 20, 100) == FLAGWRITE_DONE;
    Clear(h);
    return ok ? 1 : 0;
}

// The mark for unsaved parameters is cleared first, here and in the device, and then the save is
// asked for. If the mark cannot be written, no save is started.
int32_t DirectLink::SaveParaCommand() {
    saveParaPending_.store(false, std::memory_order_release);
    if (!WriteSaveParaFlag(0)) return 0;
    const uint32_t h = system_[SavePara];
    if (!State(h).exists) return 0;
    if (!Write(h, {0})) return 0;
    const auto flag = WaitWrite(h, 20, 100);
    if (!flag || *flag == FLAGWRITE_PENDING) return 0;
    if (*flag == FLAGWRITE_DONE) return 1;
    // The save was refused, so the parameters count as unsaved again and the mark is put back in
    // both places.
    saveParaPending_.store(true, std::memory_order_release);
    WriteSaveParaFlag(kSaveParaPendingValue);
    return 0;
}

int32_t DirectLink::InfoMode(bool on) {
    AddReference();
    // infoMode_ starts as 2, which equals neither on nor off, so the first call after the start or
    // a CLOSE does its work.
    if (int(on) == infoMode_) return 1;
    const SystemPoint watched[] = {Mode, Error, Paramode, Ikalkernel, ProgInfo};
    bool all = true;
    for (SystemPoint p : watched) {
        if (!system_[p]) {
            // The remaining points are still switched, but the wait below is left out because a
            // missing point would not get data.
            all = false;
            continue;
        }
        Activate(system_[p], on);
    }
    if (on && all) {
        // Six pauses of 500 ms, 3 s at most; whether the data came does not change the result.
        for (int waited = 0; waited < 3000; waited += 500) {
            bool have = true;
            for (SystemPoint p : watched) have = have && State(system_[p]).hasData;
            if (have || !Sleep(500)) break;
        }
    }
    infoMode_ = on ? 1 : 0;
    return 1;
}

// Releases the system points and gives up the link's place as a client. True only when the host
// reports that no reference is left; ThreadMain passes this on as closeServer.
bool DirectLink::Close() {
    ReleaseSystemPoints();
    const bool wasInUse = inUse_;
    inUse_ = false;
    infoMode_ = 2;
    // A link that had not counted itself must not lower the host's count, so a second CLOSE in a
    // row ends here.
    if (!wasInUse || !host_.removeReference) return false;
    int left = 1;
    if (!OnCore([&] { left = host_.removeReference(); })) return false;
    return left == 0;
}

} // namespace tellmar::direct
