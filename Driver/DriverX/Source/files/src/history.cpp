/*
 * Stores the download history in two forms: a fixed binary block with an address and a tag in
 * front, and an INI-style text file. EncodeHistoryBlock and DecodeHistoryBlock share the block's
 * offsets, WriteHistoryFile and ReadHistoryFile the section and key names, so each pair must
 * change together. Texts are UTF-8 in memory and code page 1252 in the block. The path helpers
 * derive the name of the text file from another file's path.
 */
#include "driverx/files/history.h"

#include <cstring>
#include <filesystem>

#include <platform/byteorder.h>
#include <platform/encoding.h>
#include <platform/file_util.h>
#include <platform/profile.h>

namespace drvx::files {

namespace {

// Eleven characters and the NUL fill the 12 bytes exactly.
constexpr char kTag[12] = "HistoryV1.0";

// Converts code point by code point, so the limit counts characters and a UTF-8 sequence is not
// cut in half. Characters the code page lacks become '?'. The field is 20 bytes, which
// kHistoryTextMax must not exceed.
void PutText(uint8_t* field, const std::string& utf8) {
    std::string bytes;
    size_t pos = 0;
    while (pos < utf8.size() && bytes.size() < kHistoryTextMax) {
        const auto code = tdx::CodePointToCp1252(tdx::NextCodePoint(utf8, pos));
        bytes.push_back(code ? char(*code) : '?');
    }
    std::memset(field, 0, 20);
    std::memcpy(field, bytes.data(), bytes.size());
}
// A value of the file: UTF-8, on one line.
std::string FileValue(const std::string& text) {
    std::string v = tdx::IsValidUtf8(text) ? text : tdx::Cp1252ToUtf8(text);
    // A line break inside a value would end it early and let the rest be read as a key or section
    // of its own.
    for (char& c : v)
        if (c == '\r' || c == '\n' || c == '\0') c = ' ';
    return v;
}

std::string Section(size_t i) { return "Download History " + std::to_string(i + 1); }

size_t FileNameStart(std::string_view path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string_view::npos ? 0 : slash + 1;
}

// Position of the extension's dot in `path`, npos when the file name has none.
size_t ExtensionDot(std::string_view path) {
    const size_t start = FileNameStart(path);
    const size_t dot = path.rfind('.');
    // A dot in a directory name or at the start of the file name does not count: "a.b/file" and
    // ".cfg" have no extension.
    if (dot == std::string_view::npos || dot <= start) return std::string_view::npos;
    return dot;
}

} // namespace

// Layout: address at 0, tag at 4, dates at 16, times at 48, users at 80, comments at 240. The gaps
// fit eight entries of 4 or 20 bytes.
std::array<uint8_t, kHistoryBlockSize> EncodeHistoryBlock(const DownloadHistory& h) {
    std::array<uint8_t, kHistoryBlockSize> b{};
    tdx::PutLe32(&b[0], kHistoryAddress);
    std::memcpy(&b[4], kTag, sizeof kTag);
    for (size_t i = 0; i < kHistoryEntries; ++i) {
        tdx::PutLe32(&b[16 + 4 * i], h.date[i]);
        tdx::PutLe32(&b[48 + 4 * i], h.time[i]);
        PutText(&b[80 + 20 * i], h.user[i]);
        PutText(&b[240 + 20 * i], h.comment[i]);
    }
    return b;
}

// Does not look at the tag, so HasHistoryTag has to be asked first; `b` must hold a whole block.
DownloadHistory DecodeHistoryBlock(const uint8_t* b) {
    DownloadHistory h;
    for (size_t i = 0; i < kHistoryEntries; ++i) {
        h.date[i] = tdx::GetLe32(&b[16 + 4 * i]);
        h.time[i] = tdx::GetLe32(&b[48 + 4 * i]);
        h.user[i] = DecodeHistoryText(&b[80 + 20 * i]);
        h.comment[i] = DecodeHistoryText(&b[240 + 20 * i]);
    }
    return h;
}

std::string DecodeHistoryText(const uint8_t* field) {
    size_t n = 0;
    while (n < kHistoryTextMax && field[n]) ++n;
    return tdx::Cp1252ToUtf8(std::string_view(reinterpret_cast<const char*>(field), n));
}

// The compare includes the tag's NUL, so a longer tag with the same beginning does not match.
bool HasHistoryTag(const uint8_t* b) { return tdx::GetLe32(b) == kHistoryAddress && std::memcmp(b + 4, kTag, 12) == 0; }

std::string HistoryFileName(std::string_view path) {
    // With no extension this is npos and the whole path is kept: "a/b.mvl" gives "a/b.DDF",
    // "a.x/b" gives "a.x/b.DDF".
    const size_t dot = ExtensionDot(path);
    return std::string(path.substr(0, dot)) + ".DDF";
}

bool HasFileExtension(std::string_view path) { return ExtensionDot(path) != std::string_view::npos; }

std::string FileExtension(std::string_view path) {
    const size_t dot = ExtensionDot(path);
    return dot == std::string_view::npos ? std::string() : std::string(path.substr(dot));
}

// Entries beyond kHistoryEntries are ignored, so a large count is harmless.
bool WriteHistoryFile(const std::string& file, const DownloadHistory& h, size_t entries) {
    std::string text;
    for (size_t i = 0; i < entries && i < kHistoryEntries; ++i) {
        text += "[" + Section(i) + "]\r\n";
        text += "Username=" + FileValue(h.user[i]) + "\r\n";
        text += "Comment=" + FileValue(h.comment[i]) + "\r\n";
        text += "Time=" + std::to_string(h.time[i]) + "\r\n";
        text += "Date=" + std::to_string(h.date[i]) + "\r\n\r\n";
    }
    tdx::FileEncoding encoding = tdx::FileEncoding::Cp1252;
    return tdx::WriteFileText(file, text, encoding, 0644);
}

// `h` stays as it was when there is no such regular file. Otherwise it is replaced as a whole, and
// missing keys give empty texts and zeros.
bool ReadHistoryFile(const std::string& file, DownloadHistory& h) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) return false;
    h = DownloadHistory{};
    for (size_t i = 0; i < kHistoryEntries; ++i) {
        const std::string s = Section(i);
        char buf[256];
        tdx::GetPrivateProfileString(s.c_str(), "Username", "", buf, sizeof buf, file.c_str());
        h.user[i] = tdx::CutChars(buf, kHistoryTextMax);
        tdx::GetPrivateProfileString(s.c_str(), "Comment", "", buf, sizeof buf, file.c_str());
        h.comment[i] = tdx::CutChars(buf, kHistoryTextMax);
        tdx::GetPrivateProfileString(s.c_str(), "Date", "0", buf, sizeof buf, file.c_str());
        // Text without a leading number reads as 0.
        h.date[i] = uint32_t(std::strtoul(buf, nullptr, 10));
        tdx::GetPrivateProfileString(s.c_str(), "Time", "0", buf, sizeof buf, file.c_str());
        h.time[i] = uint32_t(std::strtoul(buf, nullptr, 10));
    }
    return true;
}

} // namespace drvx::files
