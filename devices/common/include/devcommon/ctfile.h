// Text file with pattern search (Boyer-Moore, bad-character rule) and
// CRLF line operations. Files are single-byte text; patterns are bytes.
#pragma once

#include <tellmar/device_api.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class CTFile {
public:
    enum : DWORD { modeRead = 0, modeReadWrite = 2, modeCreate = 0x1000 };
    enum : DWORD { flagExact = 1, flagNoCase = 2, flagWholeFile = 4, flagFromHere = 8 };

    CTFile() = default;
    ~CTFile();
    CTFile(const CTFile&) = delete;
    CTFile& operator=(const CTFile&) = delete;

    bool Open(const std::string& path, DWORD mode);
    void Close();
    uint64_t GetLength() const;
    uint64_t GetPosition() const { return pos_; }
    bool Seek(uint64_t pos);

    int Find(std::string_view pattern, DWORD flags);
    std::string ReadLine(int mode = -1);
    bool WriteLine(std::string_view line);
    std::string FindLine(std::string_view pattern, DWORD flags);
    BOOL FindAllLines(std::string_view pattern, std::vector<std::string>& lines, std::vector<UINT>& lineNumbers,
                      DWORD flags);
    BOOL SkipLine();
    BOOL PrevLine();
    BOOL IsEOF() const { return pos_ == GetLength(); }
    BOOL IsBOF() const { return pos_ == 0; }
    DWORD GetRemaining() const { return DWORD(GetLength() - pos_); }
    void ReadAll();
    const std::vector<uint8_t>& FileBuffer() const { return file_; }
    // Up to n bytes from pos into dest; the position stays. The count read, or -1 on an error.
    int64_t ReadBlock(uint64_t pos, void* dest, size_t n) const;

private:
    bool ReadAt(uint64_t pos, size_t n, std::vector<uint8_t>& out) const;
    void BuildTable(std::string_view pattern, DWORD flags);

    int fd_ = -1;
    uint64_t pos_ = 0;
    DWORD flags_ = 0;
    std::vector<uint8_t> text_;
    std::vector<uint8_t> file_;
    bool tableValid_ = false;
    DWORD tableFlags_ = 0;
    std::string lastPattern_;
    std::array<int32_t, 256> shift_{};
};
