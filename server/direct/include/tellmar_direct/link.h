#pragma once
// The direct link of the programming environment: queries (2024) and
// commands (2025) on a thread of its own, one at a time. Every call of a
// server core service goes through the host's core loop; every wait sleeps
// on the clock service on the link's thread.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <tellmar/records.h>

#include "tellmar_direct/attribute_file.h"

namespace tlm {
class CServerCore;
}

namespace tellmar::direct {

struct LinkHost {
    // Runs fn on the core loop, in order with the client requests; the
    // caller waits. Null: fn runs on the calling thread (tests).
    std::function<void(std::function<void()>)> post;
    // Core loop: the link counts as a client (IDENT, INFOMODE) or stops being one (CLOSE).
    std::function<void()> addReference;
    // Returns the count left.
    std::function<int()> removeReference;
    // Runs a plug-in's dialog (GUI thread with a GUI); null: on the link's thread.
    std::function<void(const std::function<void()>&)> runDialog;
    // Core loop: clears the points now, or each once its slot is free, never
    // waiting on the loop. Null: each is deactivated and cleared in turn.
    std::function<void(const std::vector<uint32_t>&)> releasePoints;
    // Core loop: runs work with the slot's lock had (true), or without it once
    // a request's wait for it is over (false), never waiting on the loop.
    // Null: the link's core calls wait for the lock themselves.
    std::function<void(S_SLOT*, std::function<void(bool locked)>)> park;
};

struct LinkOutcome {
    int32_t result = 0;
    std::string answer;       // 2024 only
    bool closeServer = false; // CLOSE left the reference count at 0
};

// One query or command; also a record of the last one for the tests.
class DirectLink {
public:
    using Done = std::function<void(const LinkOutcome&)>;

    DirectLink(tlm::CServerCore& core, LinkHost host);
    ~DirectLink();
    DirectLink(const DirectLink&) = delete;
    DirectLink& operator=(const DirectLink&) = delete;

    // Starts the link's thread.
    void Start();
    // Core loop: hands a query (2024) or command (2025) to the link's thread;
    // false (answer 0 at once) while the link is busy. `done` runs on the link's thread.
    bool Submit(bool command, std::string text, Done done);
    // Core loop, while the link is not busy: answers a query that never
    // waits (all but GETMEM and CHECKKEY) in place, its core calls made
    // directly. nullopt: the query waits and goes to Submit.
    std::optional<LinkOutcome> QueryInline(std::string_view text);
    bool Busy() const { return busy_.load(std::memory_order_acquire); }
    bool SaveParaPending() const { return saveParaPending_.load(std::memory_order_acquire); }
    // Ends the waits as failures and joins the link's thread. The core loop
    // may call it: calls to the core that were pending are refused.
    void Stop();
    bool Stopping() const { return stopping_.load(std::memory_order_acquire); }
    // The programming environment's window of a LOAD: takes a progress step
    // (any thread) and answers 1, or 0 once the link stops (the load ends).
    LONG Progress(DWORD value, DWORD window, DWORD message);
    // The last progress step of the latest LOAD as "<window>,<message>,<value>"; empty before one.
    std::string ProgressText() const;

    // Run on the calling thread (the link's thread, or a test without one).
    std::optional<std::string> Query(std::string_view text);
    LinkOutcome Command(std::string_view text);

    const AttributeFile& Attributes() const { return att_; }
    const std::string& AttributePath() const { return attPath_; }
    bool InUse() const { return inUse_; }
    bool CommOn() const { return comm_; }

    enum SystemPoint { Mode, Ikalkernel, ProgInfo, Error, Paramode, SavePara, SetKey, CheckKey, Time, kSystemPoints };
    uint32_t SystemHandle(SystemPoint p) const { return system_[p]; }
    size_t CachedVariables() const { return cache_.size(); }

private:
    struct PointState {
        bool exists = false;
        bool hasData = false; // a valid value, by the rule of a client's read
        bool locked = false;  // read with the slot's lock: flagWrite and reads are known
        bool active = true;   // activated, or not known (read without the lock)
        BYTE flagWrite = 0;
        LONG reads = 0;
        std::vector<uint8_t> data;
    };
    struct CacheEntry {
        std::string name;
        uint32_t handle;
    };

    void ThreadMain();
    bool OnCore(const std::function<void()>& fn);
    // As OnCore, for calls on the link's points: fn runs on the core loop with
    // the lock of the link's slot held (`held`). A slot thread in its cycle
    // holds it to the cycle's end, however long: then the link has its turn
    // (TakeTurn). A lock held otherwise is waited for as a client's request
    // is; once that wait would be over fn runs with null and every lock take
    // of the core failing at once. The link's thread waits, the loop never does.
    bool OnSlot(const std::function<void(S_SLOT* held)>& fn);
    // fn on the core loop with the slot's lock taken at once, or parked for it (`park`).
    enum class SlotTry { Done, Held, Gone };
    SlotTry OnSlotNow(const std::function<void(S_SLOT*, bool locked)>& run, bool park);
    S_SLOT* LinkSlot() const;
    // The link's turn on a slot whose thread runs its cycles: the hand-over,
    // asked for and kept until the link waits (Sleep, a message box, a
    // dialog) or its job ends, so that the calls of one step need one turn.
    // False when not had.
    bool TakeTurn(S_SLOT* slot);
    void GiveTurnBack();
    // Waits for the hand-over asked for on `slot`. The slot thread grants it
    // between two cycles, after the one under way or about to start; `limitMs`
    // count only while the thread does not cycle. False (the request taken
    // back) when not granted.
    bool AwaitHandOver(S_SLOT* slot, uint32_t limitMs, uint32_t stepMs);
    // Sets a slot up: the slot is found or made on the core loop; the wait
    // for its thread and the driver's set-up run on this thread. 1 or 0.
    int InitSlot(const std::string& driver, const std::string& slot, const std::string& parameter);
    bool Sleep(uint32_t ms);
    PointState State(uint32_t handle, bool withData = false);
    // `then` runs with the new point's handle in the same call on the slot.
    uint32_t Register(std::string address, WORD access, LONG type, LONG count,
                      const std::function<void(uint32_t)>& then = {});
    bool Activate(uint32_t handle, bool on);
    void Clear(uint32_t& handle);
    bool Write(uint32_t handle, const std::vector<uint8_t>& bytes);
    // Waits while FlagWrite is 1; the final FlagWrite, or nullopt when stopped.
    std::optional<BYTE> WaitWrite(uint32_t handle, int steps, uint32_t stepMs);
    bool DeviceOk();
    WORD VarAccess(WORD access) const;
    void Box(int id, const char* text, uint32_t type, const std::string& arg1 = {}, const std::string& arg2 = {},
             const std::string& arg3 = {});
    void AddReference();

    // Queries
    std::optional<std::string> ReadVariable(const std::string& name);
    void ReadModeCache();
    std::optional<std::string> GetMem(std::string_view upper, std::string_view original);

    // Commands
    int32_t WriteVariable(std::string_view text);
    int32_t CommSet(std::string_view value);
    int32_t ModeSet(int mode, bool clearErrors);
    int32_t Ident(std::string_view projectText);
    int32_t Install(std::string_view projectText);
    int32_t Load(std::string_view upper, std::string_view original);
    int32_t SetMem(std::string_view args);
    int32_t SaveParaCommand();
    int32_t InfoMode(bool on);
    bool Close();
    bool WriteSaveParaFlag(uint32_t value);
    // Borrows one cycle of the slot and calls the driver with the entry; nullopt when not handed over.
    std::optional<LONG> HandOver(S_DATAPOINT& entry, int steps, uint32_t stepMs, bool claimFirst);
    void ReleaseSystemPoints();
    void ClearCache();

    tlm::CServerCore& core_;
    LinkHost host_;

    std::thread thread_;
    std::mutex jobMutex_;
    std::condition_variable jobCv_;
    struct Job {
        bool command;
        std::string text;
        Done done;
    };
    std::deque<Job> jobs_;
    std::atomic<bool> busy_{false};
    std::atomic<bool> stopping_{false};
    std::atomic<bool> saveParaPending_{false};
    mutable std::mutex progressMutex_;
    std::string progress_; // the last step of the latest LOAD

    // Connection record 0.
    bool inUse_ = false;
    int infoMode_ = 2;
    std::string node_, slot_, driver_, deviceLib_, devicePara_;
    uint32_t system_[kSystemPoints] = {};
    bool comm_ = false;
    AttributeFile att_;
    std::string attPath_;
    LONG modeReads_ = 0;
    uint16_t modeWord_ = 0;
    std::vector<CacheEntry> cache_;

    // The slot whose thread waits at its hand-over for the link (link's thread only).
    S_SLOT* turn_ = nullptr;

    // Records handed to the driver; valid until the hand-over has ended.
    S_DEVICE device_{};
    std::vector<char> readBuffer_, writeBuffer_;
};

} // namespace tellmar::direct
