#pragma once
// The download history: the 400-byte block a module keeps at 0x1FE00 and the
// ".DDF" profile file that carries the entries from the PC to the driver.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace drvx::files {

constexpr uint32_t kHistoryAddress = 0x1FE00;
constexpr size_t kHistoryBlockSize = 400;
constexpr size_t kHistoryEntries = 8;
constexpr size_t kHistoryTextMax = 19; // characters; the field holds 20 bytes with its NUL

// Entry 0 is the newest. Texts are UTF-8.
struct DownloadHistory {
    std::array<uint32_t, kHistoryEntries> date{};
    std::array<uint32_t, kHistoryEntries> time{};
    std::array<std::string, kHistoryEntries> user;
    std::array<std::string, kHistoryEntries> comment;
};

// Date: bits 0-15 year, 16-23 month, 24-31 day. Time: bits 0-7 hour, 8-15 minute, 16-23 second.
constexpr uint32_t PackHistoryDate(unsigned year, unsigned month, unsigned day) {
    return (year & 0xFFFF) | (month & 0xFF) << 16 | (day & 0xFF) << 24;
}
constexpr uint32_t PackHistoryTime(unsigned hour, unsigned minute, unsigned second) {
    return (hour & 0xFF) | (minute & 0xFF) << 8 | (second & 0xFF) << 16;
}

// The block: address, tag "HistoryV1.0", dates, times, names and comments in
// Windows-1252 (characters without a code become '?'), each cut to 19 bytes.
std::array<uint8_t, kHistoryBlockSize> EncodeHistoryBlock(const DownloadHistory& history);
DownloadHistory DecodeHistoryBlock(const uint8_t* block);
// One name or comment field of the block (20 bytes) as UTF-8: up to its NUL,
// at most 19 bytes, in Windows-1252. Every text read back from a module's
// history goes through here.
std::string DecodeHistoryText(const uint8_t* field);
// True when the 16 bytes are the address 0x1FE00 followed by "HistoryV1.0" and its NUL.
bool HasHistoryTag(const uint8_t* block);

// The history file beside a program file: the file name's extension (from its
// last '.', not a leading one) becomes ".DDF"; a name without one gets ".DDF"
// appended. A dot in a folder name never counts.
std::string HistoryFileName(std::string_view programFile);
// True when the file name part has an extension by the rule above.
bool HasFileExtension(std::string_view path);
// The extension of the file name part with its dot ("" when none).
std::string FileExtension(std::string_view path);

// Writes sections "Download History 1" .. `entries` with "Username",
// "Comment", "Time", "Date" in this order, in one encoding for the whole file
// (Windows-1252 when it holds every text, else UTF-8), replacing the file
// whole and leaving nothing else beside it. A text that is no UTF-8 is taken
// as Windows-1252; line breaks become blanks. False when the write failed.
bool WriteHistoryFile(const std::string& file, const DownloadHistory& history, size_t entries);
// Reads the eight sections; missing keys give 0 and empty texts. False when
// the file does not exist.
bool ReadHistoryFile(const std::string& file, DownloadHistory& history);

} // namespace drvx::files
