#pragma once
// The download of this driver: the slot's image of 64 blocks, the FTP
// download to terminals, and the routines behind the handle data point.
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include <driverx/files/hex_record.h>
#include <driverx/files/range_header.h>

#include "ether.h"

namespace drvx {
struct AttCheckOptions;
class ModuleMemory;
} // namespace drvx

namespace eth {

constexpr unsigned kImageBlocks = 64;

// The slot's download image while a download runs, with the FTP start blocks (-1: not loaded).
struct EthImage {
    std::unique_ptr<drvx::files::HexImage> image;
    int ftpResource = -1;
    int ftpCode = -1;
    int ftpData = -1;
};
EthImage& SlotImage(int slot);
// Takes the 64 blocks (0xFF, marks cleared): 1, or 0 after 10092.
BOOL Download_AllocImage(S_ETHERSLOT& ctx);
void Download_FreeImage(S_ETHERSLOT& ctx);
// Bytes of a used block as a file carries them from offset 0: 65536 when the
// next block is used too (not for block 63), else high mark + 1. 0 when unused.
uint32_t FileBlockBytes(const drvx::files::HexImage& image, unsigned block);

// A localised printf text, and the same in the driver's message box.
std::string TextFormat(int id, const char* german, ...) __attribute__((format(printf, 2, 3)));
void ShowText(int id, const char* german, ...) __attribute__((format(printf, 2, 3)));

// ---- loaders (into the slot's image) ----
BOOL DownloadLoadHexFile(S_ETHERSLOT& ctx, const char* path);
BOOL DownloadLoadBinFile(S_ETHERSLOT& ctx, const char* path, bool ftp);
// The graphical program (".MVL") with its attribute file; in FTP mode its blocks become the IEC start blocks.
BOOL DownloadLoadMvlFile(S_ETHERSLOT& ctx, const char* path, bool ftp, const S_DATAPOINT* dp = nullptr);
// The range header of a processor type ("RangeQZ1.h", "RangeSim.h", else "Range???.h"), and
// the resource loader's choice ("Range_QZ12.h" for some terminals).
const char* HexRangeHeader(BYTE processorType);
const char* ResourceRangeHeader(const S_ETHERSLOT& ctx);
// Reads keys from "Include/Custom/<name>", else "Include/<name>", under the install path.
// When neither opens: the message `failId`/`failText`.
bool ReadRangeHeader(const char* name, std::span<const drvx::files::RangeKey> keys, int failId, const char* failText);

// ---- the download behind the handle data point ----
// Memory transfer for firmware 0.00-10 and 1.00-10, FTP for every other version.
bool MemoryTransferMode(DWORD firmwareVersion);
// One attempt of the download's module search: one request (the first two of
// every ten attempts to the node's address, the others broadcast), then
// kSearchAttemptMs for the answer, which becomes the slot context's.
constexpr DWORD kSearchAttemptMs = 100;
constexpr int kSearchAttempts = 100;
bool Ethernet_FindModul(S_ETHERSLOT& ctx, DWORD node, const S_DATAPOINT* dp, int attempt);
BOOL DownloadRoutine(S_ETHERSLOT& ctx, const char* slotName, const char* moduleText, const char* path, DWORD flags,
                     const S_DATAPOINT* dp);
// The "L:" frame: command 1 data ('d'), 2 or 3 restart (byte 9 zero).
size_t BuildMemoryFrame(BYTE* frame, uint8_t pcDigits, BYTE command, uint32_t address, const BYTE* data,
                        uint16_t length);
constexpr size_t kMemoryFramePayload = 1448;
struct TransferState {
    bool firmwareWritten = false; // a frame for block 0 went out
};
// Sends every used block (flag 4: its bytes from the low mark in frames of
// 1448, else one empty frame) and waits for each echo; false after a failed
// send, the eleventh wrong echo or Cancel.
bool Download_MemoryTransfer(S_ETHERSLOT& ctx, const drvx::files::HexImage& image, DWORD flags, TransferState& state);
constexpr DWORD kRebootCounter = 0x674;

// ---- the attribute file of a graphical program (the family's one check) ----
// This driver's texts and rules for the check.
const drvx::AttCheckOptions& AttOptions();
// The slot's current module through the UDP memory services; `dp` names its configured address.
std::unique_ptr<drvx::ModuleMemory> UdpMemory(S_ETHERSLOT& ctx, const S_DATAPOINT* dp);
// The module's attribute file into the entry's path: 1 when the project's
// stored file was valid and copied, else 0 (also after a rebuild from memory).
BYTE Att_CheckFileMemory(S_ETHERSLOT& ctx, S_DATAPOINT* dp);

// ---- FTP (kinds 1 firmware, 2 resource, 3 IEC program) ----
enum FtpKind { kFtpFirmware = 1, kFtpResource = 2, kFtpIec = 3 };
// Fills sum, length and host name into a firmware image whose block 0 carries the three key words.
bool FillFirmwareHeader(drvx::files::HexImage& image, const char* hostName);
// The sum of the firmware header: every byte of every used block, without
// 0x1000..0x105F of block 0 and 0xFD10..0xFD17 of block 1.
uint32_t FirmwareSum(const drvx::files::HexImage& image);
// The FTP port: setting "FtpPort" (DWORD) under the driver's key, default 21.
uint16_t FtpPort();
BOOL Ftp_Download(S_ETHERSLOT& ctx, int kind, const char* localPath);

} // namespace eth
