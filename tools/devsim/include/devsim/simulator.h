#pragma once
// The device simulator core: a passive engine. Frames go in with the time
// at which they arrived; answers come out when their time has come. No
// sockets, no threads, no clock of its own.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "devsim/sparse_memory.h"
#include "tellmar/can_frame.h"

namespace devsim {

using tellmar::can::CanFrame;

// Identifier plan of the network (both protocol generations are served at once).
struct Plan {
    uint32_t sendBaseId = 0x200;    // protocol 1.0, PC -> module
    uint32_t receiveBaseId = 0x240; // protocol 1.0, module -> PC
    uint32_t maxModul = 64;
    uint32_t intermId = 0x280; // protocol 2.0
    uint32_t intermMaster = 0; // protocol 2.0 number of masters M (0 = none)
};

enum class Fault { None, Silent, Late, Wrong };

// The boot loader and flash of a module (models in flash.cpp).
struct FlashFaults {
    uint8_t eraseError = 0;        // 80515: the erase ends with state 0xFF and this code
    bool eraseTimeout = false;     // CPU modules: the status toggles, then shows bit 5
    bool eraseNeverEnds = false;   // the erase status keeps toggling
    int programAnswer = -1;        // the next program end is answered with this code once
    int endState = -1;             // 80515: the next end of block is answered with this state once
    bool restartNeverEnds = false; // 80515: after a restart the status query stays unanswered
    uint32_t silentEnds = 0;       // CPU modules and the terminal: so many program ends go unanswered
    bool chatty = false;           // the module sends telegrams by itself
};

struct FlashState {
    // CPU modules and the terminal
    int announced = -1; // sector code of the last erase announce
    bool erasing = false;
    uint32_t eraseCode = 0, eraseEnd = 0;
    uint8_t toggle = 0;
    bool chunkOpen = false;
    uint32_t chunkAddress = 0;
    uint8_t chunkLength = 0;
    std::array<uint8_t, 256> chunk{};
    bool restarted = false;
    uint32_t restartTick = 0;
    // 80515
    uint8_t state = 1, stateCode = 0;
    uint16_t blockAddress = 0, readPointer = 0;
    uint8_t blockLength = 0;
    std::array<uint8_t, 16> block{};
    // The last telegram on the module's own identifier: its copy on 0x2FF is not taken again.
    std::array<uint8_t, 6> lastOwn{};
    bool lastOwnValid = false;
    FlashFaults faults;
};

// One frame in or out, as the frame record keeps it.
struct FrameRecord {
    uint32_t tick;
    bool out; // from the simulator
    CanFrame frame;
};

// Old 80515 modules (type 0, firmware 1.00 to 1.12) also take the flash
// telegrams of a pipelined programming from this identifier.
constexpr uint32_t kFlashCopyId = 0x2FF;

// Erase time of a sector or of the 80515 flash.
constexpr uint32_t kFlashEraseMs = 1500;
// The terminal answers at its userware base again this long after a restart.
constexpr uint32_t kTerminalRestartMs = 5000;

struct ModuleConfig {
    // Identification bytes: processor type | programming index << 4, firmware x 100, device, compiler.
    std::array<uint8_t, 4> ident{0x15, 126, 120, 0};
    uint32_t userwareBase = 0x40000;
};

struct Stats {
    uint64_t received = 0;   // frames handed in
    uint64_t answered = 0;   // answers produced
    uint64_t ignored = 0;    // frames for no module of ours or of no known form
    uint64_t suppressed = 0; // requests left unanswered by a fault switch
};

// Identifiers of the radio controllers of the first kind.
constexpr uint32_t kRadio1RequestId = 0x1F1;
constexpr uint32_t kRadio1AnswerId = 0x1F0;
// Identifiers of the radio devices of the second kind (protocol 30).
constexpr uint32_t kRadio2RequestId = 0x1E1;
constexpr uint32_t kRadio2AnswerId = 0x1E0;
// First-kind addresses below this are registers of four telegram bytes;
// from here on they are bytes of the memory image.
constexpr uint16_t kRadio1MemoryStart = 0x200;

// Whose memory a recorded write changed.
enum class Target : uint8_t { Module, Radio1, Radio2 };

// One memory write as the simulator took it (see RecordWrites).
struct MemoryWrite {
    uint32_t tick;
    Target target;
    uint32_t unit; // module number or device number
    uint32_t address;
    std::vector<uint8_t> bytes;
};
// Offsets from the userware base of the userware's mailbox bytes.
constexpr uint32_t kMailboxBusy = 0x1068;    // nonzero while the userware cannot take a message
constexpr uint32_t kMailboxToModule = 0x864; // length of a message for the userware
constexpr uint32_t kMailboxToPc = 0x866;     // length of a message for the PC

// A layer-7 telegram without its transport: 6 bytes [index, code, value]
// (protocol 1.0 service), or 8 bytes: a memory telegram (first byte 0x80 and
// above) or a service behind two prefix bytes [0, PC, index, code, value].
struct Telegram {
    uint8_t length = 0;
    std::array<uint8_t, 8> data{};
};

// The graphical runtime of a module and its protocol-2 block service
// (program_blocks.cpp): the state, the values its commands answer, what was
// loaded, and the blocks in transfer.
struct ProgramRuntime {
    bool on = false;
    uint8_t state = 5;          // runtime state (command 1 sets it, command 3 starts: 1)
    bool stuckIn6 = false;      // fault: a started program leaves the state at 6
    bool saveStuck = false;     // fault: the save byte (userware base + 593) is never cleared
    bool neverReady = false;    // fault: the ready query never reports readiness
    bool neverComplete = false; // fault: the completion query always reports bytes pending
    uint16_t error = 0;         // command 7
    uint8_t paraMode = 0;       // command 16
    std::array<uint8_t, 8> key{};
    std::string kernel = "0300";         // command 6
    std::vector<uint8_t> attribute;      // command 2
    std::map<uint32_t, uint8_t> program; // command 5 data, by address
    std::vector<uint8_t> loadHeader;     // command 5 with "KOV:"
    std::vector<uint8_t> rx, tx;
    uint32_t rxBlock = 0, txBlock = 0;
};

class Simulator {
public:
    explicit Simulator(Plan plan = {});

    const Plan& GetPlan() const { return plan_; }
    void AddModule(uint32_t node, ModuleConfig config = {});
    bool HasModule(uint32_t node) const;
    void SetFault(uint32_t node, Fault fault, uint32_t lateMs = 0);
    // Module `node` answers `n` more service telegrams of service `code`
    // (reads and writes), then falls silent for good: a module that stops in
    // the middle of a value of several units.
    void SetSilentAfter(uint32_t node, uint8_t code, uint32_t n);

    void SetParameter(uint32_t node, uint8_t code, uint8_t index, uint32_t value);
    std::optional<uint32_t> Parameter(uint32_t node, uint8_t code, uint8_t index) const;
    void WriteMemory(uint32_t node, uint32_t address, std::span<const uint8_t> bytes);
    std::vector<uint8_t> ReadMemory(uint32_t node, uint32_t address, size_t length) const;

    // A boot-loader telegram (8 bytes) of a CPU module or the terminal from a
    // front-end without identifiers (the serial line): the answers it gives,
    // each due at its tick, in order; nothing when `t` is no loader telegram of the module.
    struct TimedTelegram {
        uint32_t due;
        Telegram telegram;
    };
    std::optional<std::vector<TimedTelegram>> ServeLoaderTelegram(uint32_t node, const Telegram& t, uint32_t now);

    // A telegram for module `node` at tick `now`, from any front-end: the
    // answer replaces it. Returns the delay after which the answer goes out,
    // or nothing when none does (no such module, a telegram of no known form,
    // a silent module). Front-ends other than the CAN bus call this.
    std::optional<uint32_t> ServeTelegram(uint32_t node, Telegram& telegram, uint32_t now);

    // A frame seen on the bus at tick `now`: the CAN identifier plan picks
    // the module and the telegram's form, and the answer's identifier.
    void OnFrame(const CanFrame& frame, uint32_t now);
    // Appends every answer due at `now` to `out`, in order; returns how many.
    size_t TakeDue(uint32_t now, std::vector<CanFrame>& out);
    // Tick at which the next answer is due, if any.
    std::optional<uint32_t> NextDue() const;

    // Memory bytes the module's userware writes at tick `due` (they land when
    // the first frame at or after that tick arrives).
    void ScheduleMemoryWrite(uint32_t node, uint32_t address, std::vector<uint8_t> bytes, uint32_t due);
    // The userware takes each message the PC announces at base + 0x864 and
    // clears that byte `delayMs` later.
    void EnableMailbox(uint32_t node, uint32_t delayMs);
    // Lengths of the messages the userware took, in order.
    std::vector<uint8_t> MailboxTaken(uint32_t node) const;

    // The graphical runtime's userware information of module `node`, laid
    // out from an attribute file (runtime.cpp): module and signal counts and
    // tables in memory, the aligned header, the three checksums and the
    // kernel version (4 digits), all in the file's byte order. False when
    // the file does not parse or the module has no userware.
    bool LoadRuntime(uint32_t node, std::span<const uint8_t> attributeFile, const char* kernel = "0300");
    // The same from the attribute file at `path`; false also when it cannot be read.
    bool LoadRuntimeFile(uint32_t node, const std::string& path, const char* kernel = "0300");
    // The runtime's protocol-2 block service on module `node` (LoadRuntime
    // turns it on too): the attribute file it sends and its kernel text.
    void EnableProgramRuntime(uint32_t node, std::vector<uint8_t> attributeFile = {}, std::string kernel = "0300");
    void SetRuntimeStuckIn6(uint32_t node, bool on);
    void SetRuntimeSaveStuck(uint32_t node, bool on);
    // The runtime of a module, null when it has none.
    const ProgramRuntime* Runtime(uint32_t node) const;
    ProgramRuntime* Runtime(uint32_t node);

    // Radio controllers of the first kind, by device number. Reads carry a
    // 15-bit address with the 0x8000 flag, writes a 13-bit address with the
    // value's length - 1 in bits 13..15. Below 0x200 an address is a register
    // of the four telegram bytes 4..7 (a write of n bytes sets the last n);
    // from 0x200 on the bytes come from the memory image, telegram byte 7
    // holding the byte at the address, byte 6 the next and so on.
    void AddRadioController(uint16_t device);
    void SetRadioFault(uint16_t device, Fault fault);
    // The four telegram bytes a read of `address` answers (registers and image alike).
    void SetRadioRegister(uint16_t device, uint16_t address, std::array<uint8_t, 4> bytes);
    std::optional<std::array<uint8_t, 4>> RadioRegister(uint16_t device, uint16_t address) const;

    // Radio devices of the second kind, by device number: protocol-30 reads
    // and writes of two bytes (or one) at 32-bit addresses of the memory image.
    void AddRadioDevice(uint16_t device);
    void SetRadioDeviceFault(uint16_t device, Fault fault);

    // Memory images of both radio kinds (bytes never written read as 0).
    void WriteRadioMemory(Target kind, uint16_t device, uint32_t address, std::span<const uint8_t> bytes);
    std::vector<uint8_t> ReadRadioMemory(Target kind, uint16_t device, uint32_t address, size_t length) const;

    // Records every memory write of modules and radio devices while on.
    void RecordWrites(bool on) { recordWrites_ = on; }
    const std::vector<MemoryWrite>& Writes() const { return writes_; }
    void ClearWrites() { writes_.clear(); }

    const Stats& GetStats() const { return stats_; }

    // Flash of a module: the fault switches, its contents from address 0
    // (CodeSize bytes; 0x8000 userware bytes on an 80515), and the frame record.
    void SetFlashFaults(uint32_t node, const FlashFaults& faults);
    std::vector<uint8_t> FlashContents(uint32_t node) const;
    void RecordFrames(bool on) { recordFrames_ = on; }
    const std::vector<FrameRecord>& Frames() const { return frames_; }
    void ClearFrames() { frames_.clear(); }

private:
    struct Module {
        ModuleConfig config;
        Fault fault = Fault::None;
        uint32_t lateMs = 0;
        int silentCode = -1; // SetSilentAfter: the service counted, -1 none
        uint32_t silentAfter = 0;
        std::unordered_map<uint16_t, uint32_t> params; // code << 8 | index
        SparseMemory memory;
        uint32_t pointer = 0; // memory pointer of the old memory services
        uint8_t pointerIndex = 0;
        bool mailbox = false;
        uint32_t mailboxDelayMs = 0;
        std::vector<uint8_t> mailboxTaken;
        FlashState flash;
        ProgramRuntime runtime;
    };
    struct ScheduledWrite {
        uint32_t node;
        uint32_t address;
        std::vector<uint8_t> bytes;
        uint32_t due;
    };
    struct Radio {
        Fault fault = Fault::None;
        std::map<uint16_t, std::array<uint8_t, 4>> registers;
        std::unordered_map<uint32_t, uint8_t> memory;
    };
    struct Pending {
        uint32_t due;
        uint64_t seq;
        CanFrame frame;
    };

    Module* Find(uint32_t node);
    bool ServeService(Module& m, uint8_t* telegram); // 6 bytes: index, code, value
    bool ServeProgramBlocks(ProgramRuntime& r, uint8_t* telegram);
    void RunBlockCommand(ProgramRuntime& r);
    // The old memory services (0x2E pointer or read, 0x2F data, 0xAF data read); false for other codes.
    bool ServeOldMemory(Module& m, uint8_t* telegram);
    bool ServeMemory(Module& m, std::array<uint8_t, 8>& telegram, uint32_t node, uint32_t now);
    // A runtime's save byte written: cleared after a while, the save count up by one.
    void SaveParameters(Module& m, uint32_t node, uint32_t address, uint32_t length, uint32_t now);
    void ServeRadio(const CanFrame& frame, uint32_t now);
    void ServeRadio2(const CanFrame& frame, uint32_t now);
    Radio* FindRadio(Target kind, uint16_t device);
    const Radio* FindRadio(Target kind, uint16_t device) const;
    void NoteWrite(Target target, uint32_t unit, uint32_t address, std::span<const uint8_t> bytes, uint32_t now);
    std::optional<uint32_t> ServeModule(uint32_t node, Telegram& telegram, uint32_t now);
    void Answer(uint32_t id, bool extended, const Telegram& telegram, std::optional<uint32_t> delay, uint32_t now);
    void ApplyScheduled(uint32_t now);
    void Emit(Fault fault, uint32_t lateMs, CanFrame answer, uint32_t now);
    uint32_t ReadWord(const Module& m, uint32_t address) const;
    // flash.cpp: telegrams of the 80515's firmware (6 bytes), the loader telegrams
    // of the CPU modules and the terminal on the memory identifiers.
    bool ServeFlash80515(Module& m, uint8_t* t, uint32_t now);
    void NoteOwn80515(Module& m, const uint8_t* t);
    // Whether the module takes a copy on 0x2FF (an old 80515 that has not just taken it on its own identifier).
    bool TakesFlashCopy(Module& m, const uint8_t* t);
    bool IsLoaderTelegram(const Module& m, const Telegram& t) const;
    void ServeLoader(Module& m, uint32_t node, const Telegram& t, uint32_t answerId, bool extended, uint32_t now);
    void AdvanceFlash(Module& m, uint32_t now);
    bool UserwareAnswers(const Module& m, uint32_t now) const;
    // The userware's running bit (identification byte 0, bit 7): cleared by the
    // boot loader, set by a restart when the flash holds a userware.
    void StopUserware(Module& m);
    void RestartUserware(Module& m, uint32_t now);
    bool BaseWordPresent(const Module& m) const;
    uint32_t FlashBaseOf(const Module& m) const;

    Plan plan_;
    std::map<uint32_t, Module> modules_;
    std::vector<Pending> pending_;
    std::vector<ScheduledWrite> scheduled_;
    std::map<uint16_t, Radio> radios_;  // first kind
    std::map<uint16_t, Radio> radios2_; // second kind
    uint64_t seq_ = 0;
    Stats stats_;
    bool recordFrames_ = false;
    std::vector<FrameRecord> frames_;
    bool recordWrites_ = false;
    std::vector<MemoryWrite> writes_;
};

} // namespace devsim
