#pragma once
// The Ethernet transport driver: slots keyed by host address, UDP sockets
// and receive rings, the datagram formats, the cyclic exchange and the scan.
// Everything lives in namespace eth, so that names it shares with the CAN
// frame (Drv_GetSlotNumber, L7_Drv_*, ...) never clash with the frame's.
#include <netinet/in.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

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

// Module information of one node (cached per slot, keyed by node number).
struct S_ETHERMODUL {
    BYTE ProcessorType = 0;
    DWORD FirmwareVersion = 0;
    DWORD FirmwareBase = 0;
    DWORD Field7 = 0;
    DWORD UserwareBase = 0;
    uint32_t ModuleAddress = 0; // network order
    char Field1[5] = {};
};

// The "D:" datagram being filled: the telegrams of one node to one address.
struct Batch {
    BYTE data[kBatchBytes] = {};
    int count = 0;
    bool open = false;
    DWORD node = 0;
    uint32_t address = 0; // network order
};

struct S_ETHERSLOT {
    BYTE State = 0;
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
    BYTE DownloadBusy = 0;
    BYTE AttributeCheck = 0;
    const char* SlotName = nullptr;
    const char* NodeName = nullptr;
    uint32_t ModuleAddress = 0; // network order
    char Field1[6] = {};
    char Field3[16] = {};
    // One batch per slot (several slot threads send at once).
    Batch batch;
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

// ---- slots ----
S_ETHERSLOT& Context(int slot);
LONG Drv_GetSlotNumber(const char* slotName);
BOOL L7_Drv_InitDriverSlot(const char* slotName, const char* parameter);
LONG L7_Drv_DeinitSlot(const char* slotName);
BOOL L7_Drv_GetRestartTelegram(const char* slotName, const char* node, BYTE* mode, DWORD* address, BYTE* check,
                               DWORD* flag);
// The slot key table (tests).
std::string SlotKeyAt(int slot);
// Forgets every slot and the local key (tests).
void ResetSlots();
// Makes the driver's process-wide state, so that an object made after it is destroyed before it.
void PrepareState();

// ---- module cache and cyclic exchange ----
bool Ethernet_IsModulKnown(S_ETHERSLOT& ctx, DWORD node);
bool Ethernet_LoadModulInfo(S_ETHERSLOT& ctx, const S_DATAPOINT* dp);
void Ethernet_StoreModulInfo(S_ETHERSLOT& ctx, DWORD node, const BYTE* answer, size_t length, uint32_t sender);
void L7_Drv_ForgetModul(S_ETHERSLOT& ctx, DWORD node);
void L7_Drv_FreeModulCache(S_ETHERSLOT& ctx);
size_t CachedModules(int slot);
BOOL L7_Drv_SlotTransmitData(const char* slotName, S_DATAPOINT** list, LONG count);
BOOL L7_Drv_SlotReceiveData(const char* slotName, S_DATAPOINT** list, LONG count);
bool Ethernet_MatchAnswer(S_ETHERSLOT& ctx, S_DATAPOINT* dp, const BYTE* telegram);
bool Ethernet_MapSystemVariable(S_ETHERSLOT& ctx, S_DATAPOINT* dp);
bool Ethernet_GetModulInformation(S_ETHERSLOT& ctx, DWORD node);
DWORD Ethernet_MemoryBlock(S_ETHERSLOT& ctx, DWORD address, BYTE* buffer, DWORD length, bool read);
bool L7_MemoryReadRetry(S_ETHERSLOT& ctx, DWORD address, BYTE* buffer, DWORD length, int tries);
bool L7_MemoryWriteRetry(S_ETHERSLOT& ctx, DWORD address, const BYTE* buffer, DWORD length, int tries);
// Entry byte size w (data size of the types and count).
DWORD EntrySize(const S_DATAPOINT* dp);

// ---- scan ----
BOOL Driver_StartScanImpl(const char* slot, const char* file, const char* parameter);
BOOL Driver_EscapeScanImpl();
char* Driver_ProgressScanImpl(char* buffer, LONG length);
// The slot index a scan now owns, else -1.
int ScanSlot();
void JoinScan();

// ---- application and texts (progress windows: driverx/progress.h) ----
constexpr const char* kCaption = "ETHERNET";
constexpr const char* kTitle = "ETHERNET.DLL V2.80.0";
void StartApp();
const char* Text(int id, const char* german);

} // namespace eth
