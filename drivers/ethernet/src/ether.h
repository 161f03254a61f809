#pragma once
// The Ethernet transport driver on the driver frame: its slots keyed by host
// address, the UDP sockets and receive rings, the datagram formats, the line
// of a slot, its rules of the cyclic exchange and its scan.
#include <netinet/in.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include <driverx/description.h>
#include <driverx/driver.h>
#include <driverx/frame.h>
#include <driverx/line.h>
#include <driverx/sim_queue.h>
#include <tellmar/records.h>

namespace eth {

constexpr int kMaxSlots = 4;
constexpr int kMaxBatch = 182;
constexpr size_t kBatchBytes = 8 + 8 * kMaxBatch; // 1464
constexpr size_t kMaxDatagram = 1480;             // longest datagram sent
constexpr size_t kReceiveBytes = 1500;            // longest datagram taken from the socket
constexpr size_t kRingData = 1472;                // bytes kept per ring entry
constexpr int kRingEntries = 256;
constexpr uint16_t kDefaultPort = 5000;
constexpr const char* kSettingsKey = "Software\\tandrix\\Tellmar\\Ethernet";
constexpr DWORD kSchedulerCycle = 100;
constexpr DWORD kAnswerTimeout = 5000;
constexpr DWORD kChunkBytes = kMaxBatch * 4; // 728

// The "D:" datagram being filled: the telegrams of one node to one address.
struct Batch {
    BYTE data[kBatchBytes] = {};
    int count = 0;
    bool open = false;
    DWORD node = 0;
    uint32_t address = 0; // network order
};

// What a slot's line knows of the slot and of its current module. The module
// information of each node is kept in the frame's module cache of the slot
// (S_MODULINFO: processor type, firmware version and base, userware base, the
// module's address as its line address).
struct S_ETHERSLOT {
    char HostName[128] = {};
    uint32_t LocalAddress = 0; // network order
    sockaddr_in BindAddress{};
    sockaddr_in Destination{};
    char Field2[10] = {};
    char Field4[12] = {};
    char Field9[12] = {};
    char Field10[20] = {};
    char ProcessorText[48] = {};
    char Field12[48] = {};
    BYTE TryCount = 20;
    DWORD NodeNumber = 0;
    WORD AnswerTimeout = 0;
    BYTE ProcessorType = 0;
    BYTE SlotIndex = 0;
    char FirmwareText[12] = {};
    DWORD FirmwareVersion = 0;
    char Field6[12] = {};
    DWORD FirmwareBase = 0;
    char Field7Text[12] = {};
    DWORD Field7 = 0;
    char Field8[12] = {};
    DWORD UserwareBase = 0;
    BYTE AttributeCheck = 0;
    const char* SlotName = nullptr;
    const char* NodeName = nullptr;
    uint32_t ModuleAddress = 0; // network order
    char Field1[6] = {};
    char Field3[16] = {};
    // One batch per slot (several slot threads send at once).
    Batch batch;
    // The slot's tables in the frame (its module cache); null for a context of no slot.
    drvx::SlotTables* Tables = nullptr;
};

// Datagrams dropped by the receivers, per slot (read by tests and the log).
struct DropCounts {
    std::atomic<uint32_t> ringFull{0};
    std::atomic<uint32_t> malformed{0};   // too short, counts beyond the datagram, unknown kinds
    std::atomic<uint32_t> wrongSender{0}; // an answer from an address the request did not go to
    std::atomic<uint32_t> requests{0};    // ':' datagrams from the network
};

// ---- addresses (Part names kept, network order throughout) ----
inline uint8_t LastByte(uint32_t address) { return reinterpret_cast<const uint8_t*>(&address)[3]; }
char UDPsock_AddressClass(uint8_t firstByte);
bool UDPsock_IsBroadcast(uint32_t address);
// Whether `sender` lies in the network of `local` (by the class of the sender).
bool SameNetwork(uint32_t sender, uint32_t local);
// Slot index whose local address shares the sender's network, else -1.
int DispatchSlot(uint32_t sender, std::span<const uint32_t> localAddresses);
std::string DottedAddress(uint32_t address);
// Four decimal numbers 0..255 separated by '.', else false.
bool ParseDotted(const char* text, uint32_t& address);
// "<%lX>" of the address as it lies in memory.
std::string AddressKey(uint32_t address);
// The key of a slot name: "LocalHost" (any case) is the local key, else the first 10 characters.
std::string SlotKey(const char* slotName, uint32_t localAddress);
struct AddressRow {
    uint32_t address;
    uint32_t mask;
};
uint32_t BroadcastFromTable(uint32_t local, std::span<const AddressRow> table);
uint32_t Ethernet_GetBroadcastAddress(uint32_t local);
// First IPv4 address of this computer's name (TANDRIX_HOST_ADDRESS pins it), 0 when none.
uint32_t Ethernet_GetLocalAddress();
// The third part of a device parameter string ("map;project;address"), 0 when none.
uint32_t AddressFromDevicePara(const char* para);
uint32_t Ethernet_GetTargetAddress(const S_DATAPOINT* dp, uint32_t local);
struct Adapter {
    std::string name;
    uint32_t address = 0;
    std::vector<uint8_t> hardware;
};
std::vector<Adapter> EthernetAdapters();

// ---- sockets, rings, busy counters, queues ----
// The port of the running sockets (setting "Port", read at the start).
uint16_t Port();
int UDPsock_Startup();
void UDPsock_Cleanup();
bool SocketsOpen();
bool UDPsock_OpenReceiveSocket(sockaddr_in* bindAddress);
bool UDPsock_OpenSendSocket();
void UDPsock_CloseSockets();
// Sends on the send socket; -1 on failure (errno kept).
long UDPsock_SendTo(const void* data, size_t length, const sockaddr_in& to);
void UDPsock_DispatchReceived(const sockaddr_in& from, const BYTE* data, size_t length);
bool Ethernet_RingPut(int slot, const sockaddr_in& from, const BYTE* data, size_t length);
bool Ethernet_RingGet(int slot, sockaddr_in& from, BYTE* data, size_t& length);
// Waits at most `ms` for a frame of the slot (wakes when one is put).
void WaitRing(int slot, DWORD ms);
// A socket beside the receive socket, connected to one module, so that the
// datagrams of that module reach the thread that waits for them without the
// receive thread: -1 when there is none (not on a clock a test drives).
int OpenModuleSocket(uint32_t module);
// Waits at most `ms` for a datagram on the module socket; every one waiting
// goes where the receive thread would put it. The number taken.
int WaitModuleSocket(int fd, DWORD ms);
// Points the module socket away from its module: what the module sends from
// now on reaches the receive socket; what came before stays to be taken.
void StopModuleSocket(int fd);
// Stops the module socket, takes what still waits on it, then closes it: no
// datagram of the module is lost in between.
void CloseModuleSocket(int fd);
void ClearRing(int slot);
std::atomic<int32_t>& BusyCounter(int slot, uint8_t lastByte);
void ClearBusy(int slot);
void SetSlotAddress(int slot, uint32_t local);
DropCounts& Drops(int slot);
// Datagrams refused by the loopback guard.
uint32_t RefusedSends();
// Whether the receive thread runs.
bool ReceiveThreadRunning();
// Whether every datagram that reached the receive socket is in its slot's ring (or dropped).
bool ReceiveIdle();
// SO_BROADCAST of the send socket as the last send left it (-1 without socket).
int SendSocketBroadcast();

// The shared-memory queues.
constexpr size_t kQueueBytes = 96776;
constexpr size_t kQueueEntryBytes = 1512;
constexpr int kQueueEntries = 64;
enum QueueId { kReceiveQueue, kReceiveSimulation, kSendQueue, kSendSimulation, kQueueCount };
const char* QueueName(QueueId id);
struct QueueEntry {
    uint32_t address = 0; // network order
    BYTE data[1500] = {};
    uint32_t tick = 0;
    uint16_t length = 0;
    uint16_t sequence = 0;
};
extern const drvx::QueueLayout kQueueLayout;
void EncodeQueueEntry(const QueueEntry& e, BYTE* record);
// False for an entry longer than 1500 bytes.
bool DecodeQueueEntry(const BYTE* record, QueueEntry& e);
// Into or out of a queue (false: full or empty, or an index out of range, which
// counts). Get skips and counts entries longer than 1500 bytes.
bool QueuePut(drvx::SimQueue* queue, const QueueEntry& e);
// An entry already encoded (1512 bytes), as QueuePut.
bool QueuePutRecord(drvx::SimQueue* queue, const BYTE* record);
bool QueueGet(drvx::SimQueue* queue, QueueEntry& e, uint32_t* dropped);
uint32_t QueueDrops();

// ---- frames ----
DWORD Ethernet_BuildFrameHeader(BYTE* telegram, DWORD address, bool read, DWORD length, const BYTE* value,
                                DWORD valueBytes);
bool Ethernet_SendFrame(S_ETHERSLOT& ctx, uint32_t address, const void* data, size_t length);
bool Ethernet_AddToBatch(S_ETHERSLOT& ctx, const BYTE* telegram);
bool Ethernet_FlushBatch(S_ETHERSLOT& ctx);
bool Ethernet_ParseModuleAnswer(S_ETHERSLOT& ctx, const BYTE* answer, size_t length, uint32_t sender);
// The answer the driver makes up for node 0.
std::string FabricatedAnswer(uint32_t local);
// Node number of a node name (digits after the first character); false above 999 or without digits.
bool NodeNumber(const char* nodeName, DWORD& node);

// ---- the line of a slot ----
// A datagram that answers this PC, checked by the line: a "D=" batch of a
// cached module's telegrams or a "B=" module information of a node asked.
struct Answer {
    char kind = 0;       // 'D' or 'B'
    DWORD node = 0;      // "D=": the node digits at offset 3; "B=": the node at offset 9
    DWORD count = 0;     // "D=": telegrams from offset 8 (within the datagram, at most 182)
    uint32_t sender = 0; // network order
    size_t length = 0;
    const BYTE* data = nullptr; // valid until the next answer is taken
};

// The line of a slot: the telegrams of a transmit call go out in "D:"
// batches (one per node and module address, sent when full and at the flush),
// answers are taken from the slot's receive ring. It holds the slot's
// S_ETHERSLOT and where each node's module information request went.
class UdpLine final : public drvx::SlotLine {
public:
    explicit UdpLine(drvx::SlotTables* tables);
    drvx::LineTraits Traits() const override { return {false, true, kChunkBytes}; }
    bool Open(const S_DRIVERSLOT&) override { return true; }
    // A telegram of node `node`, for the context's current module: into its batch.
    bool Send(DWORD node, BYTE length, const BYTE* data) override;
    // No single telegram waits for its answer here: the answers come in batches.
    bool Request(DWORD, DWORD, BYTE, BYTE*) override { return false; }
    // The telegrams of the "D=" answers one by one (id: the node); "B=" answers are passed over.
    bool Receive(drvx::LineTelegram& t) override;
    void WaitReceive(DWORD ms) override;
    void Flush() override;
    // The next answer for this PC; every other datagram of the slot is dropped (and counted).
    bool NextAnswer(Answer& answer);
    // A module information request of node `node` ("B:N%03d--IP=...") to `target`.
    bool AskModule(DWORD node, uint32_t target);
    S_ETHERSLOT& Context() { return ctx_; }
    // Back to a fresh slot: the batch, the requests asked and the pending telegrams.
    void Reset();

private:
    S_ETHERSLOT ctx_;
    std::unordered_map<DWORD, uint32_t> asked_;
    BYTE data_[kRingData];
    Answer pending_;
    DWORD next_ = 0;
};

// The slot's line of a context, else null.
UdpLine* LineOf(const S_DRIVERSLOT& ctx);
// The S_ETHERSLOT of slot `slot` of the current driver instance (an empty one when it has no line).
S_ETHERSLOT& Context(int slot);

// ---- slots ----
constexpr const char* kCaption = "ETHERNET";
constexpr const char* kTitle = "ETHERNET.DLL V2.80.0";
// The driver's description on the frame (installed by StartApp).
const drvx::DriverDescription& Description();
// The slot of a slot name ("LocalHost" or its key, the first 10 characters of others), -1 when none.
LONG SlotNumber(const char* slotName);
// Driver_InitDriverSlot and Driver_DeinitDriverSlot.
BOOL InitDriverSlot(drvx::Driver& driver, const char* slotName, const char* parameter);
LONG DeinitDriverSlot(drvx::Driver& driver, const char* slotName);
// Forgets every slot, its line and the local key (tests).
void ResetSlots();
// Makes the driver's process-wide state, so that an object made after it is destroyed before it.
void PrepareState();

// ---- module cache and cyclic exchange (in the frame's slot cycle) ----
bool Ethernet_IsModulKnown(S_ETHERSLOT& ctx, DWORD node);
bool Ethernet_LoadModulInfo(S_ETHERSLOT& ctx, const S_DATAPOINT* dp);
void Ethernet_StoreModulInfo(S_ETHERSLOT& ctx, DWORD node, const BYTE* answer, size_t length, uint32_t sender);
size_t CachedModules(int slot);
// The restart and data passes of a transmit call; false when an entry is being cleared.
bool ModulePasses(S_DRIVERSLOT* c, S_SLOT* slot, S_DATAPOINT** list, LONG count);
// The receive call's answers into the list.
void CollectAnswers(S_DRIVERSLOT* c, S_DATAPOINT** list, LONG count);
// Address mode 18: the attribute-file check (address 0) and the graphical program's download (address 1).
void DeviceFileEntry(S_DRIVERSLOT* c, const char* slot, S_DATAPOINT* dp);
// The handle entry's download, and the wait for the module after it.
DWORD RunDownload(S_DRIVERSLOT* c, const char* slot, const char* node, const char* file, DWORD flags);
void AfterDownload(S_DRIVERSLOT* c, const char* slot, const char* node);
bool Ethernet_MatchAnswer(S_ETHERSLOT& ctx, S_DATAPOINT* dp, const BYTE* telegram);
bool Ethernet_MapSystemVariable(S_ETHERSLOT& ctx, S_DATAPOINT* dp);
// Whether the module passes carry a point of an "N" node (`module`: its
// module once identified, else null): a node number the line can name, a
// system variable of the userware, a memory point whose bytes the batch's
// telegrams name with its base (before the base is known, unless none could).
bool ModuleCarried(const S_DATAPOINT* dp, const S_MODULINFO* module);
// Where the module passes reach a point: the frame's rule, a system variable
// as the userware memory it is mapped onto.
bool ModulePlace(const S_DATAPOINT* dp, DWORD number, const S_MODULINFO* module, S_DATAPOINTPLACE* place);
// Asks the node's module for its information at the node's address (the
// device's configured address of `dp`, else the directed broadcast).
bool Ethernet_GetModulInformation(S_ETHERSLOT& ctx, DWORD node, const S_DATAPOINT* dp = nullptr);
// Block transfers of module memory in chunks of 728 bytes, each one "D:" batch.
DWORD Ethernet_MemoryBlock(S_ETHERSLOT& ctx, DWORD address, BYTE* buffer, DWORD length, bool read);
bool L7_MemoryReadRetry(S_ETHERSLOT& ctx, DWORD address, BYTE* buffer, DWORD length, int tries);
bool L7_MemoryWriteRetry(S_ETHERSLOT& ctx, DWORD address, const BYTE* buffer, DWORD length, int tries);

// ---- scan ----
// Driver_StartScan: a slot that was initialised; the scan before it is ended first.
BOOL StartScan(const char* slot, const char* file, const char* parameter);

// ---- application and texts (progress windows: driverx/progress.h) ----
// The application object: the description installed, the driver's texts bound.
void StartApp();
const char* Text(int id, const char* german);

} // namespace eth
