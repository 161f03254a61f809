#pragma once
// The download of this driver: the slot's image of 64 blocks, the FTP
// download to terminals, and the routines behind the handle data point.
#include <cstdint>
#include <memory>
#include <string>

#include <driverx/files/hex_record.h>

#include "ether.h"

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
