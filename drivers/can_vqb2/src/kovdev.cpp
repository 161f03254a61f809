/*
 * Opens a named device, hands out handles and turns each read or write request into one port
 * access on a simulated card. CreateFile makes the card if there is none yet, and DeviceIoControl
 * looks it up through the handle for each request. One process-wide Device holds the card, the
 * open handles and the test switches. Its lock covers the lookup but not the port access, so a
 * request works on its own shared reference to the card. Shutdown drops the card and the handles,
 * after which a caller must open the device again.
 */
#include "vqb2/kovdev.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <set>

#include <driverx/can_channel.h>
#include <platform/byteorder.h>
#include <platform/clock.h>
#include <platform/settings.h>

namespace vqb2::kovdev {

namespace {

// The lock guards the card, the handle set, the next handle and openFails; the two atomics are
// read and written without it in places.
struct Device {
    std::mutex lock;
    std::shared_ptr<sim::Card> card;
    std::set<Handle> handles;
    // Handles count up from 0x100, so they stay clear of 0, which the card layer takes for "none
    // open". Shutdown does not reset the counter, so a handle from before it is not handed out
    // again soon after.
    Handle next = 0x100;
    bool openFails = false;
    std::atomic<DWORD> readAnswerSize{1};
    std::atomic<uint64_t> requests{0};
};

Device& Dev() {
    static Device d;
    return d;
}

// Called with the device lock held, and that mutex is not recursive, so nothing in here may call
// back into a function that takes it. The address is cut to 16 bits.
std::shared_ptr<sim::Card> MakeCard() {
    DWORD io = tdx::ReadSettingDword(kSettingsKey, kIoAddressValue).value_or(kDefaultIoAddress);
    return std::make_shared<sim::Card>(uint16_t(io),
                                       [](int channel) { return drvx::MakeChannelBackend(channel, kSettingsKey); });
}

// The returned reference keeps the card alive while a request runs, even if InstallCard or
// Shutdown replaces it meanwhile.
std::shared_ptr<sim::Card> CardOf(Handle h) {
    Device& d = Dev();
    std::lock_guard<std::mutex> g(d.lock);
    if (!d.handles.count(h)) return nullptr;
    return d.card;
}

} // namespace

Handle CreateFile(const char* name) {
    Device& d = Dev();
    std::lock_guard<std::mutex> g(d.lock);
    if (!name || strcmp(name, kDeviceName) != 0 || d.openFails) return kInvalidHandle;
    if (!d.card) d.card = MakeCard();
    Handle h = d.next++;
    d.handles.insert(h);
    return h;
}

// A second close of the same handle returns false. The card stays when the last handle goes.
bool CloseHandle(Handle h) {
    Device& d = Dev();
    std::lock_guard<std::mutex> g(d.lock);
    return d.handles.erase(h) == 1;
}

bool DeviceIoControl(Handle h, DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned) {
    if (returned) *returned = 0;
    std::shared_ptr<sim::Card> card = CardOf(h);
    if (!card || !in) return false;
    const BYTE* input = static_cast<const BYTE*>(in);
    DWORD port = tdx::GetLe32(input);
    // Ports are 16 bits wide; a larger number is refused here because the casts below would turn
    // 0x10300 into 0x300.
    if (port > 0xFFFF) return false;
    Device& d = Dev();
    if (code == kReadPort) {
        if (inSize != 4 || !out || outSize < 1) return false;
        d.requests++;
        BYTE value = card->ReadPort(uint16_t(port));
        // With a size of 0 the output byte is left untouched and 0 is reported, which
        // CanCard_ReadPortNt treats as a failed read.
        DWORD n = d.readAnswerSize;
        if (n >= 1) static_cast<BYTE*>(out)[0] = value;
        if (returned) *returned = n; // what the driver reports, right or wrong
        return true;
    }
    if (code == kWritePort) {
        if (inSize != 5 || outSize != 0) return false;
        d.requests++;
        card->WritePort(uint16_t(port), input[4]);
        return true;
    }
    return false;
}

// The card is fetched under the lock but waited for outside it, so other requests can go on during
// the wait. Without a card the full time is slept.
void WaitForCard(int channel, uint32_t ms) {
    std::shared_ptr<sim::Card> card;
    {
        std::lock_guard<std::mutex> g(Dev().lock);
        card = Dev().card;
    }
    if (card) card->Wait(channel, ms);
    else tdx::SleepMs(ms);
}

// The reference lasts only as long as someone holds the card: InstallCard or Shutdown can end it.
sim::Card& Card() {
    Device& d = Dev();
    std::lock_guard<std::mutex> g(d.lock);
    if (!d.card) d.card = MakeCard();
    return *d.card;
}

// Handles are not tied to a card, so those already open reach the new one from their next request
// on.
void InstallCard(std::shared_ptr<sim::Card> card) {
    std::lock_guard<std::mutex> g(Dev().lock);
    Dev().card = std::move(card);
}

void Prepare() { Dev(); }

void Shutdown() {
    Device& d = Dev();
    std::lock_guard<std::mutex> g(d.lock);
    d.card.reset();
    d.handles.clear();
    d.openFails = false;
    d.readAnswerSize = 1;
}

void SetOpenFails(bool fails) {
    std::lock_guard<std::mutex> g(Dev().lock);
    Dev().openFails = fails;
}

void SetReadAnswerSize(DWORD bytes) { Dev().readAnswerSize = bytes; }

int OpenHandles() {
    std::lock_guard<std::mutex> g(Dev().lock);
    return int(Dev().handles.size());
}

uint64_t Requests() { return Dev().requests; }

} // namespace vqb2::kovdev
