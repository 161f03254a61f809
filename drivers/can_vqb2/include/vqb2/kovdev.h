#pragma once
// Stand-in for the port-access kernel driver "\\.\KovDev": a device that is
// opened by name and takes two requests, each reading or writing one 8-bit
// port. Behind it sits the simulated card (made at the first open at the
// I/O address of the setting "CardIoAddress", or installed by a test).
#include <cstdint>
#include <memory>

#include "driverx/types.h"
#include "vqb2/sim_card.h"

namespace vqb2::kovdev {

using Handle = intptr_t;
constexpr Handle kInvalidHandle = -1;
constexpr const char* kDeviceName = "\\\\.\\KovDev";
// Read: input 4 bytes (port, little-endian u32), output 1 byte.
constexpr DWORD kReadPort = 0x9C406400;
// Write: input 5 bytes (port, little-endian u32, then the value), no output.
constexpr DWORD kWritePort = 0x9C40A440;

constexpr const char* kSettingsKey = "Software\\tandrix\\Tellmar\\CAN_VQB2";
constexpr const char* kIoAddressValue = "CardIoAddress";
constexpr DWORD kDefaultIoAddress = 0x300;

// Opens the device; kInvalidHandle for any other name or when opening is switched off.
Handle CreateFile(const char* name);
bool CloseHandle(Handle handle);
// One request. False for an unknown handle or code, or inputs of the wrong size.
bool DeviceIoControl(Handle handle, DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
                     DWORD* returned);
// Idles until the card's channel may have received something, at most `ms` (no port request).
void WaitForCard(int channel, uint32_t ms);

// The card behind the device (made at first use).
sim::Card& Card();
// Puts a card of the test's in place (nullptr: the next open makes one from the settings).
void InstallCard(std::shared_ptr<sim::Card> card);
// Frees the card and forgets every handle (library unload, tests).
void Shutdown();
// Makes the device's state (it is made at first use otherwise).
void Prepare();

// Test switches: opening fails; a read answers with this many bytes (1 normally).
void SetOpenFails(bool fails);
void SetReadAnswerSize(DWORD bytes);
// Handles open now, and port requests served since the start (both kinds).
int OpenHandles();
uint64_t Requests();

} // namespace vqb2::kovdev
