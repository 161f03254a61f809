// NONE: a transport driver for tests, inside the server process. It serves
// the firmware-structure reads and writes of a terminal from the rack model,
// and reads of its inputs and outputs (C variables) from the model's I/O image;
// the start image and the fault switches come from the file named by
// NONE_RACK_FILE, and the image goes back into that file after every cycle
// that changed it and when the slots are de-initialised.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include <devsim/terminal_rack.h>
#include <platform/clock.h>
#include <tellmar/device_api.h>
#include <tellmar/driver_api.h>
#include <tellmar/records.h>

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::mutex g_mutex;
std::unique_ptr<devsim::TerminalRack> g_rack;

const char* RackFile() { return std::getenv("NONE_RACK_FILE"); }

devsim::TerminalRack& Rack() {
    if (!g_rack) {
        g_rack = std::make_unique<devsim::TerminalRack>();
        if (const char* file = RackFile()) g_rack->Load(file);
    }
    return *g_rack;
}

void SaveRack() {
    if (const char* file = RackFile(); file && g_rack) g_rack->Save(file);
}

} // namespace

EXPORT BOOL Driver_InitDriverSlot(const char*, const char*) {
    std::lock_guard lock(g_mutex);
    Rack();
    return TRUE;
}

EXPORT LONG Driver_DeinitDriverSlot(const char*) {
    std::lock_guard lock(g_mutex);
    SaveRack();
    return 0;
}

EXPORT DWORD Driver_GetSchedulerCycle(S_SLOT*) { return 100; }
// Room for every point of the rack in one cycle.
EXPORT DWORD Driver_SizeDataList(DWORD, S_SLOT*) { return 200; }

// A terminal in error is asked again through its store trigger, which always answers.
EXPORT BOOL Driver_GetRestartTelegramEx(S_SLOT*, S_DEVICE*, BYTE* mode, DWORD* address, BYTE* check, DWORD* checkFlag) {
    *mode = ADRESSMODE_FIRMWARE;
    *address = devsim::TerminalRack::kSemaCheckEeprom;
    std::memset(check, 0, 4);
    *checkFlag = 0;
    return TRUE;
}

// Writes are carried out at once; a refused one stays unconfirmed, which the server reports as failed.
EXPORT LONG Driver_SlotTransmitData(S_SLOT*, S_DATAPOINT** list, LONG count) {
    std::lock_guard lock(g_mutex);
    bool changed = false;
    for (LONG i = 0; i < count; ++i) {
        S_DATAPOINT* p = list[i];
        if (p->Send != 1 || !p->DataBufferWrite || p->AddressMode != ADRESSMODE_FIRMWARE) continue;
        if (Rack().Write(p->Address, p->DataBufferWrite, size_t(p->SizeDataBuffer))) {
            p->Send = 0;
            changed = true;
        }
    }
    if (changed) SaveRack();
    return 1;
}

EXPORT LONG Driver_SlotReceiveData(S_SLOT*, S_DATAPOINT** list, LONG count) {
    std::lock_guard lock(g_mutex);
    for (LONG i = 0; i < count; ++i) {
        S_DATAPOINT* p = list[i];
        if (p->Receive != 1 || !p->DataBufferRead) continue;
        std::vector<uint8_t> bytes(size_t(p->SizeDataBuffer));
        if (p->AddressMode == ADRESSMODE_C_VARIABLE) Rack().ReadIo(p->Address, bytes);
        else if (p->OnlineDataType != DATATYPE_ERRORTELEGRAMM &&
                 (p->AddressMode != ADRESSMODE_FIRMWARE ||
                  Rack().Read(p->Address, bytes) != devsim::TerminalRack::ReadResult::Data))
            continue;
        std::memcpy(p->DataBufferRead, bytes.data(), bytes.size());
        p->Receive = 0;
        p->Timestamp = tdx::TickCount();
        ++p->CountOfRead;
    }
    return 1;
}
