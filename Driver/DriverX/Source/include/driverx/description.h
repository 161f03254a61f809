#pragma once
// A transport driver as a description: what differs between the drivers of
// the family. The frame's slot services and the exports work from the
// description the plug-in installs at its start.
#include <memory>
#include <span>
#include <string>

#include "driverx/line.h"
#include "driverx/types.h"

struct S_DRIVERSLOT;
struct S_MODULINFO;

namespace drvx {

class Driver;

// A kind of slot the driver serves, chosen by the start of the slot name.
struct SlotKind {
    const char* prefix; // compared without case, e.g. "CAN", "COM", "NONE"
    BYTE transport;     // TRANSPORT_*
    // The slot's line; null: this driver has no line for the kind (opening fails).
    std::unique_ptr<SlotLine> (*makeLine)(const S_DRIVERSLOT& ctx);
    // Sets the line's defaults and parses the line part of the parameter
    // string (before the '|'); the network part after it is the frame's.
    void (*parseLine)(S_DRIVERSLOT& ctx, const std::string& linePart, int slotNumber);
    // Scheduler cycle and data list size by bit rate; null: the frame's rules.
    DWORD (*schedulerCycle)(const S_DRIVERSLOT& ctx);
    DWORD (*listSize)(const S_DRIVERSLOT& ctx);
    // After the line opened at a slot initialisation (not on resume); null: nothing.
    void (*lineOpened)(S_DRIVERSLOT& ctx) = nullptr;
    // Identifier rules of a line that frames telegrams by module itself (the
    // serial line); null: the CAN identifier plan.
    void (*selectIdentifiers)(S_DRIVERSLOT& ctx, BYTE addressMode, DWORD address, BOOL modulInfo) = nullptr;
    LONG (*modulFromIdentifier)(const S_DRIVERSLOT& ctx, DWORD id) = nullptr;
    // The kind's own grammar of the whole parameter string (after the frame's
    // defaults); null: `parseLine` for the part before the '|' and the frame's
    // network grammar after it.
    void (*parseParameter)(S_DRIVERSLOT& ctx, const std::string& parameter, int slotNumber) = nullptr;
    // Whether a re-initialisation may keep the open line; null: the frame's comparison.
    bool (*sameSettings)(const S_DRIVERSLOT& now, const S_DRIVERSLOT& before) = nullptr;
    // The line carries 11-bit identifiers only: a CAN-identifier point of a
    // 29-bit identifier would never get a frame.
    bool standardIdsOnly = false;
};

// Text ids of the frame's messages (the German defaults are the frame's).
struct FrameTextIds {
    int moduleMissing = 10114;       // "ACHTUNG Das angesprochene Modul ist nicht vorhanden"
    int noFirmwareInCycle = 10219;   // "ACHTUNG L7_Drv_SlotTransmitData : Konnte keine Firmware ermitteln"
    int notReady = 10202;            // "Modul noch nicht betriebsbereit, wiederholen Sie die Anmeldung"
    int userwareVariable = 10021;    // "Die Userware-Variable konnte nicht ermittelt werden. ..."
    int noFirmwareReadSend = 10103;  // "ACHTUNG L7_MemoryReadToModulSend : Konnte keine Firmware ermitteln"
    int noFirmwareReadRecv = 10001;  // "ACHTUNG L7_MemoryReadToModulReceive : ..."
    int noFirmwareWriteSend = 10020; // "ACHTUNG L7_MemoryWriteToModulSend : ..."
    int noFirmwareWriteRecv = 10056; // "ACHTUNG L7_MemoryWriteToModulReceive : ..."
    int registryPathMissing = 10172; // "Es fehlt der Registry Eintrag software\\tandrix!"
    int noReadBuffer = 10094;        // "Ungültiger Zugriff auf DataBufferRead (NULL Handle)"
    int noWriteBuffer = 10220;       // "Ungültiger Zugriff auf DataBufferWrite (NULL Handle)"
    int routingLost = 10040;         // "Sie haben via RS232 Rooting auf ein falsch adressiertes Modul zugegriffen ..."
    int routingLostModuleInfo = 10038; // the same, when the module information finds no module behind the gateway
};

// How the slot cycle sends on this driver's lines.
struct TransmitRules {
    // Graphical-program and attribute-file entries (address modes 18 and 2)
    // go to the device-file services; else they stay unanswered.
    bool deviceFiles = true;
    // A service telegram of a module waits for its answer (up to 3 attempts)
    // instead of leaving it to the receive call; on a modem slot it is sent
    // once and its answer collected by the receive call.
    bool confirmedServices = false;
    // The transmit result is the time budget of the sends whose answers come
    // later, less 100 ms, when that exceeds 100 (else 1).
    bool budgetResult = false;
    // Single-telegram service entries go once without waiting only to a
    // protocol-2.0 module on a slot without intermediate masters; the others
    // wait for their answer (up to 3 attempts). Else as `confirmedServices` says.
    bool singleServicesByProtocol = false;
    // Pauses after unconfirmed sends: 1 ms after a restart or single service
    // telegram to processor types 0, 3, 4, 8 and 12, and the radio pause by
    // bit rate after each radio request sent without waiting.
    bool sendPauses = true;
    // Memory read requests add two shares per telegram to the budget, as writes do.
    bool readBudget = false;
    // A failed identification of a module on a serial line switches the slot's routing off.
    bool dropRoutingOnFailedIdent = false;
    // Confirmed memory writes go piece by piece, as a half-duplex line wants
    // them: each 4-byte piece is sent and one telegram waited for (the answer
    // time-out), whatever comes, within 100 s for the whole write. Every
    // piece goes out; the write succeeds only when each piece was confirmed.
    bool pieceWrites = false;
    // The PC's own module number has no userware: its base is 0 without asking.
    bool ownModuleWithoutUserware = false;
    // A serial line keeps the identification of the module that answers on it
    // directly (SlotTables::directFirmware): the firmware version is asked only
    // while that is unknown, and the protocol of a routed module follows it.
    bool identCache = false;
    // The radio entries of a transmit call; null: the frame's radio passes over
    // the bus. False when the server cleared an entry meanwhile (the call gives 0).
    bool (*radioPass)(S_DRIVERSLOT* ctx, S_SLOT* slot, S_DATAPOINT** list, LONG count) = nullptr;
    // True while attribute-file reads and graphical-program variables of a
    // slot wait untouched for a later cycle (a modem slot without its call);
    // null: never.
    bool (*deviceFilesWait)(const S_DRIVERSLOT& ctx) = nullptr;
    // The first letter of the node names of the driver's modules: the passes
    // serve their entries, the restart telegram forgets their information.
    char moduleLetter = 'M';
    // Radio devices (nodes "R", "B", "E", "C") are served: their passes,
    // answers and restart telegrams. Else their entries are left alone.
    bool radio = true;
    // CAN identifier points are served (pass 2).
    bool canIdPoints = true;
    // The driver's own service of a graphical-program entry in pass 1; null: the frame's.
    void (*deviceFileEntry)(S_DRIVERSLOT* ctx, const char* slot, S_DATAPOINT* dp) = nullptr;
    // The driver's own restart and module passes in place of the frame's
    // passes 3 and 4; false: the list was given up (an entry is being cleared).
    bool (*modulePasses)(S_DRIVERSLOT* ctx, S_SLOT* slot, S_DATAPOINT** list, LONG count) = nullptr;
    // Whether the driver's own module passes carry a point of its module
    // nodes (`module`: the node's module once identified, else null), asked
    // by Driver_CheckDataPoint after the frame's parameter rule; null: the
    // frame's memory rules.
    bool (*moduleCarried)(const S_DATAPOINT* dp, const S_MODULINFO* module) = nullptr;
    // Where the driver's own module passes reach a point of module number
    // `number` (Driver_PlaceDataPoint); null: the frame's rule.
    bool (*modulePlace)(const S_DATAPOINT* dp, DWORD number, const S_MODULINFO* module,
                        S_DATAPOINTPLACE* place) = nullptr;
    // Whether the driver's own radio pass carries a first-kind radio point
    // (a single value or a C variable's block); null: the frame's rule.
    bool (*radio1Carried)(const S_DATAPOINT* dp) = nullptr;
    // The driver's own collection of answers in the receive call: takes what
    // waits on the line and gives it to the list's entries; null: the frame's
    // dispatch. The call ends when no entry is outstanding or its cycle has passed.
    void (*collectAnswers)(S_DRIVERSLOT* ctx, S_DATAPOINT** list, LONG count) = nullptr;
};

// What the shared download code (driverx_download, `driverx/download.h`)
// needs to know of a driver. A driver that downloads sets `routine` (the
// download library's `DownloadRoutine`); without it the handle entries fail.
struct DownloadOptions {
    DWORD (*routine)(S_DRIVERSLOT* ctx, const char* slot, const char* node, const char* file, DWORD flags) = nullptr;
    // The graphical-program services of modules below firmware 1.30 (the
    // attribute file over protocol 2) and 1.24 (the program load); null: they fail.
    BOOL (*attributeTransfer)(S_DRIVERSLOT* ctx, const char* slot, const char* node, S_DATAPOINT* dp) = nullptr;
    BOOL (*programLoad)(S_DRIVERSLOT* ctx, const char* slot, const char* node, S_DATAPOINT* dp) = nullptr;
    // Channels (bit n = channel n) whose 80515 exchange pauses after each telegram.
    BYTE pacedChannels = 0;
    DWORD paceMs = 1;
    // The 80515 exchange goes straight over the line with the slot's send and
    // receive identifiers (CAN); else through layer 7's confirmed send.
    bool exchangeOnLine = true;
    // The 80515 block functions send unconfirmed and pipelined (a new module's
    // set-address alone is confirmed), old modules each telegram again on 0x2FF.
    bool pipelined80515 = false;
    // Pauses of the CPU-module and terminal programming: for processor type 8
    // before each start with address (10 ms), each data and checksum telegram
    // (1 ms); 10 ms per repetition of a chunk after the sixth.
    bool programPauses = true;
    // Slots whose name begins with "TAPI" reconnect a modem line during programming.
    bool modemReconnect = false;
    // The slot's NetworkVpp flag switches the programming voltage of the whole network.
    bool networkVoltage = false;
    // Serial entry points of a serial driver (bytes waiting, read); null on other drivers.
    LONG (*comInQueue)(BYTE port) = nullptr;
    LONG (*comRead)(BYTE port, DWORD count, BYTE* buffer) = nullptr;
    // The serial builds: one short module telegram exchange on the slot's COM
    // port (the 6-byte telegram replaced by the answer). Set, it carries the
    // 80515 flash services (each exchange once, 4000 ms for the erase's,
    // 500 ms for the others) and the protocol-2 block services (5 retries);
    // the 32 configuration words then go by one confirmed layer-7 request each.
    BOOL (*shortExchange)(BYTE port, BYTE* telegram, DWORD timeoutMs) = nullptr;
    // Asked before anything else of a download request; false ends it with 0
    // (the driver has shown why). Null: every request may run.
    bool (*mayDownload)(S_DRIVERSLOT* ctx, const char* slot) = nullptr;
    // The driver's id of a text of the shared code (its own numbering); null: the frame's ids.
    int (*textId)(int frameId) = nullptr;
    // The attribute-file fetch and the graphical-program load switch the
    // network's programming voltage around their protocol-2 transfers.
    bool programVoltage = true;
    // Protocol-30 memory requests carry module number 0 (else the node's number + 1000).
    bool canIdModulZero = false;
    // After a download of a handle entry that worked: the driver's own wait
    // for its module; null: the module's information is forgotten.
    void (*afterDownload)(S_DRIVERSLOT* ctx, const char* slot, const char* node) = nullptr;
};

struct DriverDescription {
    const char* name;        // plug-in and catalogue name, e.g. "CAN_VQB3"
    const char* caption;     // caption of the driver's message boxes
    const char* version;     // version number, e.g. "2.80.0" (DriverTitle)
    const char* logFolder;   // folder of the monthly log below the install root
    const char* settingsKey; // the driver's own settings key
    FrameTextIds texts;
    std::span<const SlotKind> kinds;
    DownloadOptions download;
    // The driver's own body of Driver_InitDriverSlot (its path rules); null: L7_Drv_InitDriverSlot.
    BOOL (*initSlot)(Driver& driver, const char* slot, const char* parameter) = nullptr;
    // The driver's own Driver_StartScan; null: the frame's bus scan.
    BOOL (*startScan)(const char* slot, const char* file, const char* parameter) = nullptr;
    TransmitRules transmit{};
    // The context of a slot name, -1 for a name the driver does not serve;
    // null: its slot number (Drv_GetSlotNumber, 0 to 3).
    int (*slotIndex)(const char* slot) = nullptr;
    // The driver's own slot numbering: 0..3, -1 for a name that has no slot
    // (slots named freely are kept by name: `ClaimNamedSlot`); null: by the
    // name's form ("CAN_n", "COMn", ...).
    LONG (*slotNumber)(const char* slot) = nullptr;
    // The driver's own body of Driver_DeinitDriverSlot; null: L7_Drv_DeinitSlot.
    LONG (*deinitSlot)(Driver& driver, const char* slot) = nullptr;
    // Driver_GetPreTime of a poll time; null: the poll time itself.
    DWORD (*preTime)(DWORD pollTime) = nullptr;
    // The slot Driver_GetRestartTelegram (without a slot) stands for; null: slot 0.
    const char* restartSlot = nullptr;
    // The driver's id of a text the shared code shows by the frame's id (the
    // attribute check, protocol 2, the offline recorder, the pages, the
    // progress window); 0: no text of its own (the default). Null: the frame's ids.
    int (*textId)(int frameId) = nullptr;
};

// The description the frame works from (set once at the plug-in's start; tests set their own).
void SetDescription(const DriverDescription* description);
const DriverDescription& Description();
// The title of the driver's windows: "<name>.DLL V<version>", e.g. "CAN_VQB2.DLL V2.80.0".
std::string DriverTitle();
// The kind whose prefix starts the slot name, else null.
const SlotKind* FindSlotKind(const char* slotName);
// The context of a slot name by the description's rule; -1: not served.
int SlotIndex(const char* slotName);
// The rules a description may name:
// The CAN drivers' rule, names without regard to case: "CAN_0".."CAN_3" have
// contexts 0 to 3 and "COM_1".."COM_4" 4 to 7; "NONE" shares CAN_0's (one of
// the two at a time). Any other name is not served ("TAPI" included: these
// drivers have no modem line).
int CanSlotIndex(const char* slotName);
// The frame's slot numbering of the serial driver: "COM_1".."COM_4" are 0
// to 3; "TAPI" and "NONE" share COM_1's. Any other name is not served.
int SerialSlotIndex(const char* slotName);
// The kind of an initialised context (by its transport), else null.
const SlotKind* KindOf(const S_DRIVERSLOT* ctx);

// Slots named freely (a driver's own numbering), kept by their holder's name:
// the slot held by `key`, else -1; the slot of `key` or the first free one,
// now held by it (-1: all four held); a slot given up (true when none is held
// afterwards).
LONG FindNamedSlot(Driver& driver, const std::string& key);
LONG ClaimNamedSlot(Driver& driver, const std::string& key);
bool ReleaseNamedSlot(Driver& driver, int slotNumber);
std::string NamedSlotHolder(Driver& driver, int slotNumber);
// The slot name whose set-up holds context n (empty: none).
void SetSlotHolder(Driver& driver, int n, const std::string& slot);
// A slot of this name may use context n: the context is its own, or nobody
// holds it. A driver that keeps its slots by name found each name's own.
bool SlotOpenTo(Driver& driver, int n, const char* slot);

// The kinds every driver of the family shares: a slot without line.
std::unique_ptr<SlotLine> MakeNoneLine(const S_DRIVERSLOT& ctx);
void ParseSerialLine(S_DRIVERSLOT& ctx, const std::string& linePart, int slotNumber);
// "NONE": no line, the simulated module answers.
const SlotKind& NoneSlotKind();
// "TAPI" of a driver without a modem line: the settings are taken, opening fails.
const SlotKind& TapiSlotKind();

} // namespace drvx
