#pragma once
// The frame's shared download code (static library driverx_download): the
// program transfers a client asks for through the handle data point
// (address mode 17), the download image of each slot with its loaders, and
// the flash families of the processor types. It reaches the module only
// through layer 7 and the slot's line, so every driver of the family uses
// this one copy; what differs between drivers is in `drvx::DownloadOptions`
// of the driver's description.
#include <ctime>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "driverx/description.h"
#include "driverx/files/hex_record.h"
#include "driverx/files/range_header.h"
#include "driverx/frame.h"

// Flag word of the handle data point (its address).
enum : DWORD {
    DL_ERASE = 0x1,
    DL_RESTART = 0x2,
    DL_PROGRAM = 0x4,
    DL_VERIFY = 0x8,
    DL_DIRECT_TYPE8 = 0x10, // take the module as processor type 8 without asking
    DL_DIRECT_ASK = 0x20,   // ask the module's identity only
    DL_DIRECT_TYPE1 = 0x40, // take the module as processor type 1 without asking
    DL_UPLOAD = 0x80,       // low byte 0x80: upload into the file
    DL_ERASE_AREAS = 0x80000000u,
};
// Blocks of the driver's download image (the Ethernet build uses 64).
constexpr unsigned DL_IMAGE_BLOCKS = 16;

// The download image of one slot: 64 KB blocks filled with 0xFF and the marks
// of what a file filled (Low 0xFFFF: block unused).
using S_DOWNLOADIMAGE = drvx::files::HexImage;

// The entry of a handle request (the driver's `DownloadOptions::routine`):
// nonzero when the whole job succeeded.
DWORD DownloadRoutine(S_DRIVERSLOT* ctx, const char* slot, const char* node, const char* file, DWORD flags);
// Nonzero when the 16-byte board identifier is not a known board, its
// revision is not three digits, or the revision is 156 or more.
BOOL Download_CheckBoardRevision(const BYTE* board);

// Image of the slot (by `Channel`).
BOOL Download_AllocImage(S_DRIVERSLOT* ctx);
void Download_FreeImage(S_DRIVERSLOT* ctx);
BOOL Download_IsBlockErased(const BYTE* bytes, DWORD count);
// Loaders with their messages: Intel HEX (".HEX", ".H86"); resource and IEC files.
BOOL DownloadLoadHexFile(S_DRIVERSLOT* ctx, const char* path);
BOOL DownloadLoadBinFile(S_DRIVERSLOT* ctx, const char* path);
// The graphical program's image load (".MVL"): checked against its attribute
// file and the module, parameters written into the module's RAM and saved,
// program code and header into the image, report and HEX copy beside the
// program or in the project. 1 when the image is ready.
BOOL DownloadLoadMvlFile(S_DRIVERSLOT* ctx, const char* path);
// The module's 28-byte userware information block (I0 to I6) in PC order.
BOOL Download_ReadUserwareInfo(S_DRIVERSLOT* ctx, BYTE* buffer, BOOL reversed);
// Intel HEX records of a dump file, from `start` (below 0x100000, a multiple of 16).
BOOL Download_WriteHexFile(const char* dumpFile, const char* hexFile, DWORD start);

// Flash of 80515 modules (processor types 0, 3, 4).
BOOL Flash80515_Erase(S_DRIVERSLOT* ctx);
BOOL Flash80515_Restart(S_DRIVERSLOT* ctx);
BOOL Flash80515_Program(S_DRIVERSLOT* ctx);
BOOL Flash80515_Verify(S_DRIVERSLOT* ctx, const char* path);
BOOL Flash80515_Upload(S_DRIVERSLOT* ctx, const char* path);
BOOL Flash80515_ProgramBlock(S_DRIVERSLOT* ctx, WORD address, BYTE length, const BYTE* bytes);
BOOL Flash80515_VerifyBlock(S_DRIVERSLOT* ctx, WORD address, BYTE length, const BYTE* image, DWORD* differences);

// Flash of CPU modules (processor types 1, 2, 5, 8) and their restart.
BOOL FlashModule_Erase(S_DRIVERSLOT* ctx);
BOOL FlashModule_EraseFlashSegment(S_DRIVERSLOT* ctx, BYTE announce, DWORD code);
BOOL FlashModule_Program(S_DRIVERSLOT* ctx);
BOOL FlashModule_Restart(S_DRIVERSLOT* ctx);
BOOL FlashModule_Verify(S_DRIVERSLOT* ctx, const char* path);
BOOL FlashModule_Upload(S_DRIVERSLOT* ctx, const char* path);
BOOL FlashModule_ReconnectTapi(S_DRIVERSLOT* ctx);

// Flash of the terminal (processor type 13).
BOOL FlashTerminal_Erase(S_DRIVERSLOT* ctx);
BOOL FlashTerminal_EraseFlashSegment(S_DRIVERSLOT* ctx, BYTE announce, DWORD code);
BOOL FlashTerminal_Program(S_DRIVERSLOT* ctx);
BOOL FlashTerminal_Restart(S_DRIVERSLOT* ctx);
BOOL FlashTerminal_Verify(S_DRIVERSLOT* ctx, const char* path);
BOOL FlashTerminal_Upload(S_DRIVERSLOT* ctx, const char* path);
BOOL FlashTerminal_ReconnectTapi(S_DRIVERSLOT* ctx);
DWORD FlashTerminal_GetFlashBase(S_DRIVERSLOT* ctx);

// Dispatch by processor type (other types: 0 without a telegram).
BOOL Flash_Erase(S_DRIVERSLOT* ctx);
BOOL Flash_Program(S_DRIVERSLOT* ctx);
BOOL Flash_Restart(S_DRIVERSLOT* ctx);
BOOL Flash_Verify(S_DRIVERSLOT* ctx, const char* path);
BOOL Flash_Upload(S_DRIVERSLOT* ctx, const char* path);
// Programming voltage of the module, and of the network (mode 0 off, 1 on,
// 2 on for every module but the one being programmed).
BOOL Flash_VppOn(S_DRIVERSLOT* ctx);
void Flash_VppOff(S_DRIVERSLOT* ctx);
void Download_SetNetworkVpp(S_DRIVERSLOT* ctx, int mode);
void Download_SelectModulIdentifiers(S_DRIVERSLOT* ctx, DWORD modul);
BOOL Download_GetModulFromIdentifier(const S_DRIVERSLOT* ctx, DWORD id, const BYTE* telegram, DWORD* modul);
// Text listing of bytes ("<path up to its last '.'>.HLS").
BOOL Flash_WriteHexListing(BOOL create, const char* path, const BYTE* bytes, DWORD start, DWORD count);

// The graphical program of modules below firmware 1.30 / 1.24 over protocol 2
// (the runtime's block service): the attribute file into the path of the
// entry's read buffer (1 when stored), the program load of the .MVL file in
// the write buffer with the read buffer "<window>,<message>,<load text>"
// (1 when loaded), and the 28-byte load header from a load text
// "<name> dd.mm.yy hh:mm:ss <number> <byte>==><length>" (1 when sent).
BOOL Att_CheckFileTransfer(S_DRIVERSLOT* ctx, const char* slot, const char* node, S_DATAPOINT* dp);
BOOL Scrivora_LoadProg(S_DRIVERSLOT* ctx, const char* slot, const char* node, S_DATAPOINT* dp);
BOOL Scrivora_SendLoadCommand(S_DRIVERSLOT* ctx, const char* loadText);

namespace drvx {

// The options of the CAN drivers' descriptions.
DownloadOptions CanDownloadOptions();
// The image of a slot while a request runs (null otherwise).
S_DOWNLOADIMAGE* DownloadImage(const S_DRIVERSLOT* ctx);
// Values of the processor type's range header ("RangeXXX.h" under
// include/custom, else CAN_INC, below the install path); keys not found keep
// their values. False (after message 10211) when no header could be read.
bool ReadRangeHeader(BYTE processorType, std::span<const files::RangeKey> keys);
// Local date and time of history entries (tests pin it); null: the system's.
void SetDownloadTimeSource(std::function<std::tm()> source);
std::tm DownloadLocalTime();
// Every message the download code shows (id, text) also goes here (tests).
void SetDownloadMessageHook(std::function<void(int id, const std::string& text)> hook);
// Shows text `id` (its format filled) through the driver's message box and the hook.
void DownloadMessage(int id, const char* defaultFormat, ...);
// Shows text `id` as it stands, then a line `detail` (a file and why it is refused).
void DownloadMessageAbout(int id, const char* defaultText, const std::string& detail);
// The driver's id of the shared code's text `id` (`DownloadOptions::textId`),
// and that text (a format only with the default's conversions).
int DownloadTextId(int id);
const char* DownloadText(int id, const char* defaultText);
const char* DownloadFormat(int id, const char* defaultFormat);
// A path from a client: Windows forms normalised; nullopt for a relative path.
std::optional<std::string> ClientPath(const char* path);
// Sum of the 16-bit CRCs (over the first 65,535 bytes) of the image blocks from
// begin >> 16 up to, not including, (begin + length) >> 16.
DWORD UserwareChecksum(const S_DOWNLOADIMAGE& image, DWORD begin, DWORD length);

} // namespace drvx
