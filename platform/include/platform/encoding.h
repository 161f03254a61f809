#pragma once
// Text encodings: files from Windows are Windows-1252, everything inside is UTF-8.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tdx {

enum class FileEncoding { Utf8, Cp1252 };

bool IsValidUtf8(std::string_view bytes);
std::string Cp1252ToUtf8(std::string_view bytes);
// Characters outside Windows-1252 become '?' (and *lossless is set false).
std::string Utf8ToCp1252(std::string_view utf8, bool* lossless = nullptr);

// The code point of a Windows-1252 byte (the five undefined bytes map to U+0081.. of the same value).
char32_t Cp1252ToCodePoint(uint8_t byte);
// The Windows-1252 byte of a code point, nullopt when it has none.
std::optional<uint8_t> CodePointToCp1252(char32_t cp);

// The encoding file bytes are read in: UTF-8 when they are valid UTF-8 and
// not plain ASCII, else Windows-1252 (files: DecodeFileBytes in file_util.h).
FileEncoding DetectFileEncoding(std::string_view bytes);

// Number of characters (code points) of a UTF-8 text.
size_t CharCount(std::string_view utf8);
// Splits off the next code point; returns 0xFFFD for a broken sequence (consuming one byte).
char32_t NextCodePoint(std::string_view utf8, size_t& pos);
void AppendUtf8(std::string& out, char32_t cp);
// Cuts a UTF-8 text to at most `maxChars` characters.
std::string CutChars(std::string_view utf8, size_t maxChars);

} // namespace tdx
