#pragma once
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace dltest {

namespace fs = std::filesystem;

class TempDir {
public:
    TempDir() {
        char tmpl[] = "/tmp/dltestXXXXXX";
        dir_ = mkdtemp(tmpl);
    }
    ~TempDir() { fs::remove_all(dir_); }
    const fs::path& Path() const { return dir_; }
    std::string operator/(const std::string& name) const { return (dir_ / name).string(); }

private:
    fs::path dir_;
};

inline void WriteText(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

inline std::string ReadText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// One Intel HEX record line.
inline std::string HexLine(uint8_t type, uint16_t offset, const std::string& data) {
    static const char* digits = "0123456789ABCDEF";
    std::string out = ":";
    unsigned sum = 0;
    auto put = [&](uint8_t b) {
        out += digits[b >> 4];
        out += digits[b & 15];
        sum += b;
    };
    put(uint8_t(data.size()));
    put(uint8_t(offset >> 8));
    put(uint8_t(offset));
    put(type);
    for (char c : data) put(uint8_t(c));
    put(uint8_t(-sum));
    return out + "\r\n";
}

} // namespace dltest
