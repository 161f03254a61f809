#pragma once
// The transport driver frame: slot context, slot parameter string, layer-7
// telegrams and services, module information and cache, the simulated
// module of slots without line, and the slot transmit/receive cycle.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "driverx/line.h"
#include "driverx/types.h"

enum : BYTE { TRANSPORT_NONE_SET = 0, TRANSPORT_CAN = 1, TRANSPORT_SERIAL = 2, TRANSPORT_NONE = 4, TRANSPORT_UDP = 8 };
enum : BYTE { SLOTSTATE_FRESH = 0, SLOTSTATE_OPEN = 1, SLOTSTATE_FAILED = 2 };
enum : BYTE { ADRESSMODE_MAILBOX = 100 };
constexpr DWORD L7_MAX_TRANSFER = 20480;

namespace drvx {
class Driver;
}

// A transport driver's context of one of its four slots.
struct S_DRIVERSLOT {
    BYTE Transport;
    BYTE State;
    BYTE Protocol;
    BYTE ConfiguredProtocol;
    DWORD Modul;
    DWORD PcModul;
    WORD AnswerTimeout;
    BYTE ProcessorType;
    DWORD FirmwareVersion;
    char ProcessorName[48];
    char Description[128];
    DWORD CodeOffset;
    DWORD CodeStart;
    DWORD CodeSize;
    BYTE Channel;
    DWORD SendId;
    DWORD ReceiveId;
    BYTE SendLength;
    BYTE ReceiveLength;
    WORD CardType;
    DWORD Baud;
    BYTE Id11Bit;
    DWORD IntermMaster;
    DWORD IntermIdInUse;
    BYTE ComPort;
    BYTE Routing;
    BYTE ComSettings[3];
    DWORD UserwareBase;
    DWORD SendBaseId;
    DWORD ReceiveBaseId;
    DWORD IntermId;
    BYTE Distance;
    BYTE NetworkVpp;
    WORD RoutingWord;
    DWORD RoutedFirmwareVersion;
    char ProgrammingName[20];
    char CompilerName[20];
    char DeviceName[12];
    BYTE ScanRunning;
    BYTE AttReady;
    DWORD CountSent;
    DWORD CountReceived;
    DWORD CountTransmitCalls;
    DWORD CountReceiveCalls;
    const char* SlotName;
    const char* NodeName;
    BYTE RadioKindE;
    DWORD MaxModul;
    DWORD FirmwareBase;
    // Received telegrams that were dropped: a length the plan does not give,
    // or an answer that no entry of the list asked for (wrong node, no request).
    DWORD CountBadLength;
    DWORD CountUnmatched;
    // Answers that named a count or length beyond what the request's buffer holds.
    DWORD CountOutOfBounds;
    // The slot's line (owned by the slot's tables; null until the slot is initialised).
    drvx::SlotLine* Line;
    // The driver instance whose context this is (null for a context of no instance).
    drvx::Driver* Owner;
    // The slot's line is a modem's ("TAPI"); its scheduler cycle in ms from the parameter string.
    BYTE ModemSlot;
    WORD SlotCycle;
    // The list entry whose services follow (set with the current node; a
    // driver's own services may ask the server about its device).
    const S_DATAPOINT* Entry;
};

// Cache entry of a module's identification.
struct S_MODULINFO {
    BYTE ProcessorType;
    DWORD FirmwareVersion;
    DWORD UserwareBase;
    char Description[128];
    // Where a line that learns them from the module's answer keeps them:
    // its firmware base and its address on the line (0: not known).
    DWORD FirmwareBase;
    DWORD LineAddress;
};

// Last frame seen on a CAN identifier that a data point watches.
struct S_CANIDRECORD {
    DWORD Count;
    DWORD TickCount;
    BYTE Data[8];
};

namespace drvx {
// The modules identified on a slot, by node number. Its own lock: the
// server's question whether a telegram carries a point reads it beside a
// driver call under way on the slot, never waiting for that call.
class ModuleCache {
public:
    std::optional<S_MODULINFO> Find(DWORD node) const {
        std::lock_guard lock(mutex_);
        const auto it = modules_.find(node);
        if (it == modules_.end()) return std::nullopt;
        return it->second;
    }
    bool Contains(DWORD node) const { return Find(node).has_value(); }
    size_t Size() const {
        std::lock_guard lock(mutex_);
        return modules_.size();
    }
    bool Empty() const { return Size() == 0; }
    void Set(DWORD node, const S_MODULINFO& info) {
        std::lock_guard lock(mutex_);
        modules_[node] = info;
    }
    void Erase(DWORD node) {
        std::lock_guard lock(mutex_);
        modules_.erase(node);
    }
    void Clear() {
        std::lock_guard lock(mutex_);
        modules_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::unordered_map<DWORD, S_MODULINFO> modules_;
};

// Per slot number: the module information cache, the CAN identifier table and the line.
struct SlotTables {
    // The module that answers directly on the slot's line (the gateway while
    // routing): firmware version x 100 and processor type, 0 while unknown.
    // Kept by drivers whose transmit rules ask for it (TransmitRules::identCache).
    DWORD directFirmware = 0;
    BYTE directType = 0;
    ModuleCache modules;
    std::unordered_map<DWORD, S_CANIDRECORD> canIds;
    std::unique_ptr<SlotLine> line;

    // The name of the slot whose initialisation holds the context (empty:
    // none, failed, or given up by a deinitialisation of that name); for a
    // driver that keeps its slots by name, the name's key (ClaimNamedSlot).
    // Guarded by the instance's lock of the names (SetSlotHolder, NamedSlotHolder).
    std::string holder;
};
// Context and tables of a slot of the current driver instance (`driverx/driver.h`).
SlotTables& Tables(int slotNumber);
S_DRIVERSLOT& Slot(int slotNumber);
// The comma-separated fields of a slot parameter string (runs of commas count as one).
std::vector<std::string> ParameterTokens(const std::string& text);
// The current instance back to zero-filled contexts and empty tables and caches.
void ResetFrame();
// The simulation flag ("Mimrax_Communication_Active") of the current instance.
bool SimulationFlag();
// Value size of an entry, never more than its buffers hold: the size every
// driver gives a point's value, whatever its count.
DWORD EntryValueSize(const S_DATAPOINT* dp);
// `Count` elements of the device's type (the radio blocks' size), likewise
// never more than the point's buffers hold.
DWORD TargetElementsSize(const S_DATAPOINT* dp);
// Stray telegrams: layer 7 and the radio services hand a telegram that
// arrived during one of their dialogues and is not its own to the receiver
// of the context's instance (the cycle's answer dispatch). The entries
// `list[0..count)` of the caller may take it; a null list: the entries of the
// transmit call that runs on the context. -1 when no entry took it (or no
// receiver or transmit call is there: counted as unmatched).
using StrayReceiver = LONG (*)(S_DRIVERSLOT* ctx, S_DATAPOINT** list, LONG count, DWORD id, const BYTE* telegram,
                               BYTE length);
LONG ReportStray(S_DRIVERSLOT* ctx, S_DATAPOINT** list, LONG count, DWORD id, const BYTE* telegram, BYTE length);
// Parameter services of a DIRECT address (code in bits 16..23, parameter
// number in bits 0..15): whether all `units` telegrams of a point can name
// their parameter, from index = number to number + units - 1 at the most
// 0xFF, and a code below 0x80 (bit 7 of the code byte marks a read). A point
// that cannot sends nothing: no unit wraps onto another parameter.
bool ParameterUnitsAddressable(DWORD address, DWORD units);
// Index and code of the first unit of such an address.
BYTE ParameterIndex(DWORD address);
BYTE ParameterCode(DWORD address);
// The unit of such a point that an answer names by its index and code byte
// (bit 7 the read flag), as the units were sent; nullopt when it names none.
std::optional<DWORD> ParameterAnswerUnit(DWORD address, DWORD units, BYTE index, BYTE code);
// Memory telegrams (a newer module's on the CAN line, the Ethernet batch's):
// the address in bits 0..28 of the command word. An address of 0xE0000000 and
// above goes out with bit 28 set, and the module reads bit 28 as that region,
// so a word names 0..0x0FFFFFFF and 0xE0000000..0xEFFFFFFF and nothing else.
DWORD MemoryAddressWord(DWORD address);
// The address an answer's command word names.
DWORD MemoryAddressOf(DWORD word);
// Whether every byte of `length` (at least one) from `address` is named by
// the word as itself. A point that is not sends nothing: no address is cut
// onto another.
bool MemoryRangeNamed(DWORD address, DWORD length);
// How a module's memory telegrams name an address: a newer module's 29-bit
// word (MemoryRangeNamed; ACCESS_OLD_RAM_ADDRESSING does not apply), the
// older formats' 32 bits (16 in the indexed format that
// ACCESS_OLD_RAM_ADDRESSING selects), or, while the module's firmware is not
// known, only what each format names.
enum class MemoryFormat { Unknown, Word, Older };
// The format of a module of `processorType` with `firmware` (0: not known).
MemoryFormat MemoryFormatOf(BYTE processorType, DWORD firmware);
// Whether the telegrams of `format` name every byte of `length` from
// `address` as itself, sent with `flags`. What they cannot is never sent.
bool MemoryNamedIn(MemoryFormat format, DWORD address, DWORD length, WORD flags);
// A memory point's address on its module: its own plus its mode's base;
// nullopt past 0xFFFFFFFF (such a point sends nothing, no address wraps).
std::optional<DWORD> MemoryPointAddress(DWORD address, DWORD base);
// The firmware base of a processor type, where no read of the module tells it (all but type 13).
std::optional<DWORD> KnownFirmwareBase(BYTE processorType);
// Whether the cycle reads a memory point of `size` bytes at once (a block,
// in the transmit call) on a module of `processorType`, rather than by
// requests answered in the receive call (at most 4 bytes, not a
// graphical-program variable, not processor type 0, 3 or 4); and the flags
// of its read: the point's own for requests, the block's for a block (the
// indexed old format on processor types 0, 3 and 4).
bool MemoryReadAtOnce(const S_DATAPOINT* dp, BYTE processorType, DWORD size);
WORD MemoryReadFlags(const S_DATAPOINT* dp, BYTE processorType, DWORD size);
// The flags of a memory point's write: the point's own, with the indexed old
// format on processor types 0, 3 and 4, which take their memory in that
// format only (their reads go so too).
WORD MemoryWriteFlags(const S_DATAPOINT* dp, BYTE processorType);
// A CAN identifier on a line is known with its width: one of the width the
// line's module telegrams go in as itself, one of the other width with this
// bit set. A frame is taken only on its identifier in its width.
inline constexpr DWORD kCanOtherWidth = 0x80000000u;
// A CAN-identifier point's address: a 29-bit identifier in bits 0..28 with
// bit 31 set (bits 29, 30 clear), or an 11-bit identifier in bits 0..10
// with the number beside it in bits 28..30 (bits 11..27 and 31 clear).
inline constexpr DWORD kCanIdPoint29 = 0x80000000u;
// The identifier a CAN-identifier point sends on and takes frames of, in
// the identifiers of a line whose module telegrams go in 29-bit frames
// (`lineExtended`) or 11-bit ones; nullopt when the address names no
// identifier in one width: such a point sends and takes nothing.
std::optional<DWORD> CanIdPointIdentifier(DWORD address, bool lineExtended);
// Bytes of the frame a CAN-identifier point's write sends from its write
// buffer, and that a frame's answer brings into its read buffer.
DWORD CanIdFrameBytes(const S_DATAPOINT* dp);
DWORD CanIdReadBytes(const S_DATAPOINT* dp);

// Where a point's telegrams reach its module (Driver_PlaceDataPoint): the
// byte spaces of a module, and the line itself as the "module" of the CAN
// identifiers' frames.
enum : DWORD { kSpaceParameters = 1, kSpaceMemory = 2, kSpaceCanIds = 3, kSpaceRadio = 0x100 };
inline constexpr DWORD kLineModule = 0xFFFFFFFFu;
inline constexpr DWORD kWrittenRadioModules = 0x42000000u; // a "B" radio device: its number added
// A parameter point: its units of 4 bytes, at 4 bytes a unit of its address.
bool ParameterPlace(const S_DATAPOINT* point, DWORD module, S_DATAPOINTPLACE* place);
// A memory point at its address plus `base`; none while the base is not known.
bool MemoryPlace(const S_DATAPOINT* point, DWORD module, std::optional<DWORD> base, S_DATAPOINTPLACE* place);
// The frame's rule for a module's points (`known`: the module once identified, else null).
bool FrameModulePlace(const S_DATAPOINT* point, DWORD module, const S_MODULINFO* known, S_DATAPOINTPLACE* place);
// Whether a point's dialogue of several telegrams ends at its next step: the
// server shuts down, or a clear of the point waits for the slot.
bool DialogueEnds(const S_DATAPOINT* dp);
} // namespace drvx

// Slot and helpers.
LONG Drv_GetSlotNumber(const char* slot);
DWORD Drv_GetSchedulerCycleByBaud(const S_DRIVERSLOT* ctx);
DWORD Drv_GetSizeDataListByBaud(const S_DRIVERSLOT* ctx);
LONG Drv_GetDataTypeSize(LONG type);
LONG Drv_GetDataBufferSize(LONG onlineType, LONG targetType, LONG count);
// Field `field` (after that many '|') of the line whose leading number is `key`, after the line starting with `section`.
BOOL Drv_ReadSectionLine(const char* file, const char* section, LONG key, int field, char* buffer, size_t size);
BOOL L7_Drv_InitDriverSlot(const char* slot, const char* parameter);
BOOL L7_Drv_OpenLine(S_DRIVERSLOT* ctx);

// Layer 7.
void L7_Drv_SelectIdentifiers(S_DRIVERSLOT* ctx, BYTE addressMode, DWORD address, BOOL modulInfo);
LONG L7_Drv_GetModulFromIdentifier(const S_DRIVERSLOT* ctx, DWORD id);
// The module of a received identifier under the protocol 2.0 rows (or the current module without masters).
LONG L7_Drv_ModulFromPlan20(const S_DRIVERSLOT* ctx, DWORD id);
// The identifier a telegram deframed from a line that addresses modules stands for.
DWORD L7_Drv_MakeReceiveIdentifier(const S_DRIVERSLOT* ctx, DWORD modul, DWORD second, BYTE length);
// Rows of the identifier plan and the address modes of memory services (for the slot kinds' rules).
void L7_Drv_PlanRow10(S_DRIVERSLOT* ctx);
void L7_Drv_PlanRow20(S_DRIVERSLOT* ctx);
void L7_Drv_PlanRowMemory(S_DRIVERSLOT* ctx); // 0x300/0x340, 8 bytes
bool L7_IsMemoryMode(BYTE addressMode);
// Processor types 1, 2, 5, 8, 12, 13.
bool L7_IsNewerType(BYTE processorType);
BOOL L7_SendUnConfirmed(S_DRIVERSLOT* ctx, const BYTE* telegram);
// `settleMs`: returns no earlier than that after the telegram went out (SlotLine::RequestSettled).
BOOL L7_SendConfirmed(S_DRIVERSLOT* ctx, BYTE* telegram /* 8 */, DWORD settleMs = 0);
BOOL L7_ReceiveTelegram(S_DRIVERSLOT* ctx, DWORD* time, DWORD* id, BYTE* length, BYTE* data /* 8 */);
// The next telegram on the context's receive identifier (any on a line that
// frames by module); telegrams on other identifiers are taken and dropped. Never waits.
BOOL L7_ReceiveAnswer(S_DRIVERSLOT* ctx, BYTE* data /* 8 */);
// `settleMs`: returns no earlier than that after its last request went out,
// so that a caller keeping requests that far apart needs no pause of its own.
BOOL L7_RequestService(S_DRIVERSLOT* ctx, BYTE code, BYTE index, DWORD* value, int tries, int verify,
                       DWORD settleMs = 0);
// Telegram prefix length (2 for 8-byte telegrams of protocol 2.x, else 0).
int L7_PrefixLength(const S_DRIVERSLOT* ctx);
DWORD L7_MemoryReadToModulSend(S_DRIVERSLOT* ctx, DWORD address, DWORD length, WORD flags, BYTE firstIndex);
BOOL L7_MemoryReadToModulReceive(S_DRIVERSLOT* ctx, DWORD address, WORD flags, LONG type, DWORD length,
                                 std::span<BYTE> buffer, DWORD id, const BYTE* telegram, BYTE telegramLength,
                                 BYTE firstIndex, DWORD* answerAddress, BOOL lastUnit);
DWORD L7_MemoryWriteToModulSend(S_DRIVERSLOT* ctx, DWORD address, DWORD length, WORD flags, std::span<const BYTE> data);
BOOL L7_MemoryWriteToModulReceive(S_DRIVERSLOT* ctx, DWORD address, WORD flags, LONG type, DWORD length,
                                  std::span<BYTE> buffer, DWORD id, const BYTE* telegram, BYTE telegramLength,
                                  DWORD* answerAddress, BOOL lastUnit);
BOOL L7_MemoryWriteConfirmed(S_DRIVERSLOT* ctx, DWORD address, WORD flags, LONG type, DWORD length,
                             std::span<const BYTE> data);
// Up to `tries` attempts of L7_MemoryWriteConfirmed.
BOOL L7_MemoryWriteConfirmedRetry(S_DRIVERSLOT* ctx, DWORD address, WORD flags, LONG type, DWORD length,
                                  std::span<const BYTE> data, int tries);
BOOL L7_MemoryTransfer(BOOL read, S_DRIVERSLOT* ctx, DWORD address, WORD flags, LONG type, DWORD length,
                       std::span<BYTE> readBuffer, std::span<const BYTE> writeData, S_DATAPOINT** list, LONG listIndex);
BOOL L7_MemoryReadBlock(S_DRIVERSLOT* ctx, DWORD address, WORD flags, LONG type, DWORD length, std::span<BYTE> buffer,
                        S_DATAPOINT** list, LONG listIndex);
BOOL L7_MemoryReadRetry(S_DRIVERSLOT* ctx, DWORD address, WORD flags, LONG type, DWORD length, std::span<BYTE> buffer,
                        int tries);
BOOL L7_MemoryWriteRetry(S_DRIVERSLOT* ctx, DWORD address, WORD flags, LONG type, DWORD length,
                         std::span<const BYTE> data, int tries);
BOOL L7_MemoryReadVerified(S_DRIVERSLOT* ctx, DWORD address, std::span<BYTE> buffer, DWORD length, int tries,
                           int verify);
// True for processor types whose memory uses the address telegram (with firmware 1.24 and above).
bool L7_IsNewerModule(const S_DRIVERSLOT* ctx);
// Whether a memory telegram of the slot's module names every byte of
// `length` from `address` as itself (drvx::MemoryNamedIn, in the format of
// the context's processor type and firmware). What it cannot name is never sent.
bool L7_MemoryNamed(const S_DRIVERSLOT* ctx, DWORD address, DWORD length, WORD flags);

// Module information.
BOOL L7_Drv_DecodeModulInformation(S_DRIVERSLOT* ctx, const BYTE* ident /* 4 */);
BOOL L7_Drv_GetModulInformation(S_DRIVERSLOT* ctx, const char* slot, const char* node);
BOOL L7_Drv_GetFirmwareVersion(S_DRIVERSLOT* ctx, DWORD* version, BYTE* processorType);
DWORD L7_Drv_GetFirmwareBase(S_DRIVERSLOT* ctx);
DWORD L7_Drv_GetUserwareBase(S_DRIVERSLOT* ctx);
void L7_Drv_InsertModulToHash(S_DRIVERSLOT* ctx, const char* slot, const char* node, const BYTE* ident);
BOOL L7_Drv_IsModulInformationCached(S_DRIVERSLOT* ctx, const char* slot, const char* node);
void L7_Drv_ForgetModul(S_DRIVERSLOT* ctx, const char* slot, const char* node);
void L7_Drv_FreeModulCache(S_DRIVERSLOT* ctx, int slotNumber);
// The value with its four bytes reversed.
DWORD Drv_SwapLong(DWORD value);
LONG L7_Drv_DeinitSlot(const char* slot);
// The number after a node's first letter (-1 when none).
LONG Drv_NodeNumber(const char* node);

// Simulated module of slots without line (6-byte telegram, answered in
// place), of the current instance; drvx::SimulateTelegram for a given one.
void L7_Drv_SimulateTelegram(DWORD pcModul, BYTE* telegram /* 6 */);
void L7_Drv_ResetSimulatedModule();
namespace drvx {
void SimulateTelegram(Driver& driver, BYTE* telegram /* 6 */);
}

// Slot cycle.
LONG L7_Drv_SlotTransmitData(S_SLOT* slot, S_DATAPOINT** list, LONG count);
LONG L7_Drv_SlotReceiveData(S_SLOT* slot, S_DATAPOINT** list, LONG count);
void L7_Drv_SlotIdle(S_SLOT* slot, LONG flag);
BOOL L7_Drv_SlotReinit(S_DRIVERSLOT* ctx);
BOOL L7_Drv_PrepareListEntry(S_SLOT* slot, S_DATAPOINT** entry, S_DRIVERSLOT* ctx);
LONG L7_Drv_DispatchReceivedTelegram(S_SLOT* slot, S_DATAPOINT** list, LONG count, DWORD id, const BYTE* telegram,
                                     BYTE length);
BOOL L7_Drv_WaitForListAnswer(S_DRIVERSLOT* ctx, S_SLOT* slot, S_DATAPOINT** list, LONG n);
BOOL L7_Drv_GetRestartTelegram(S_SLOT* slot, S_DEVICE* node, BYTE* mode, DWORD* address, BYTE* checkData,
                               DWORD* checkFlag);

// A download request of a handle entry: the description's download routine
// (`driverx/download.h`); a driver without one logs the failure and returns 0.
DWORD Drv_RunDownload(S_DRIVERSLOT* ctx, const char* slot, const char* node, const char* file, DWORD flags);
// The graphical program's files through layer 7 (`driverx/att_check.h` has
// the routines for any memory reader). The attribute-file checks: 1 when the module's file lies at the path in the entry's read
// buffer (and, unless it is the module's variable file, in the project).
BOOL Att_CheckFileMemory(S_DRIVERSLOT* ctx, const char* slot, const char* node, S_DATAPOINT* dp);
// Compares the module's stored checksums with the given ones (byte order
// of the module's values by `byteOrder`): 0 no userware, 1 equal (the source
// then copied over the destination when both are given), 2 different.
BOOL Att_CopyStoredFile(S_DRIVERSLOT* ctx, BOOL byteOrder, BYTE processorType, WORD headerSum, WORD moduleSum,
                        WORD signalSum, const char* source, const char* destination);
// A program variable (address mode 2, addresses 1 to 5) turned into a memory
// point in the userware information: 1; 0 for other addresses or without userware.
BOOL Userware_GetInfoAddress(S_DRIVERSLOT* ctx, const char* slot, S_DATAPOINT* dp);
// The attribute-file transfer and program load of modules below firmware
// 1.30 / 1.24: the description's download services (`Att_CheckFileTransfer`,
// `Scrivora_LoadProg` of `driverx/download.h`); 0 without them.
BOOL Drv_RunAttributeTransfer(S_DRIVERSLOT* ctx, const char* slot, const char* node, S_DATAPOINT* dp);
BOOL Drv_RunProgramLoad(S_DRIVERSLOT* ctx, const char* slot, const char* node, S_DATAPOINT* dp);

// Protocol 2 of the graphical runtime (protocol2.cpp): blocks of bytes in
// 4-byte pieces of service telegrams; block numbers from firmware 1.13.
// Straight on the card's identifiers 512 + n / 576 + n (5 tries each):
BOOL Protocol2_Exchange(S_DRIVERSLOT* ctx, DWORD modul, const BYTE* first, const BYTE* last);
BOOL Protocol2_SendBlock(S_DRIVERSLOT* ctx, const BYTE* first, const BYTE* last);
BOOL Protocol2_SendCommand(S_DRIVERSLOT* ctx, BYTE a, BYTE b);
BOOL Protocol2_ReadStatus(S_DRIVERSLOT* ctx, BYTE* a, BYTE* b);
// Through layer 7's service requests:
BOOL TransmitData_Protocol2(S_DRIVERSLOT* ctx, const BYTE* first, const BYTE* last);
DWORD Protocol2_ReceiveData(S_DRIVERSLOT* ctx, BYTE* buffer, DWORD capacity, LONG progressFrom, LONG progressTo);
// A runtime variable (address mode 2, addresses 1 to 7) served by protocol-2
// commands; each flag is cleared only when its part worked.
void Protocol2_AccessDataPoint(S_DRIVERSLOT* ctx, S_DATAPOINT* dp);
// A progress value for the programming environment's window: sent when
// window and message are given and the value changed (per slot), to the hook
// when one is set, else to the server's direct link (tellmar::host::LoadProgress);
// the receiver's answer (0 ends the load), 1 (go on) without one.
LONG Download_SendProgress(S_DRIVERSLOT* ctx, DWORD value, DWORD window, DWORD message);
namespace drvx {
// A receiver of the progress steps in place of the server's (tests).
void SetProgramProgressHook(std::function<LONG(DWORD value, DWORD window, DWORD message)> hook);
} // namespace drvx

// Radio services (canid.cpp). Answers of other entries that arrive during
// their dialogues go to the list of the cycle that runs on the context.
// Radio protocol 1 ("R" reads, "R"/"B" writes) in pieces of 4 bytes: the
// bytes received or acknowledged, 0 on failure.
DWORD CanId_ReadDataPointBlocks(S_DRIVERSLOT* ctx, S_DATAPOINT* dp);
DWORD CanId_WriteDataPointBlocks(S_DRIVERSLOT* ctx, S_DATAPOINT* dp);
// Protocol 30 ("E", "C") in steps of 2 bytes. With `wait`: 1 when the whole
// value was transferred, 0 when the time ran out. Without: the number of
// requests sent (their answers come to the cycle's dispatch).
DWORD CanId_AccessModuleMemory(BYTE read, BYTE wait, BYTE addressMode, DWORD address, LONG count, LONG targetType,
                               LONG onlineType, WORD access, const char* node, std::span<const BYTE> writeBuffer,
                               std::span<BYTE> readBuffer, S_DRIVERSLOT* ctx);
// Radio services of layer 7: a telegram sent max(count, minimum) times, each
// within one scheduler cycle; a protocol-30 request and its answer on 0x1E0
// for device `index` at an address in [address, address + 4), awaited for
// max(tries, minimum) scheduler cycles (the answer replaces the telegram).
BOOL L7_SendUnConfirmedRepeated(S_DRIVERSLOT* ctx, const BYTE* telegram, int count, int minimum);
BOOL L7_RequestSymbolAnswer(S_DRIVERSLOT* ctx, BYTE* telegram /* 8 */, int tries, int minimum, DWORD index,
                            DWORD address);
