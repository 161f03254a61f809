#include "download/version_info.h"

#include <elf.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>

#include <platform/file_util.h>

namespace dl {

namespace {

constexpr size_t kMaxFile = 256u << 20; // larger files are not libraries of ours
constexpr const char kOwner[] = "tandrix";

// Reads `T` at `offset` when it lies inside the file.
template <typename T>
bool At(const std::vector<uint8_t>& f, uint64_t offset, T& out) {
    if (offset > f.size() || f.size() - offset < sizeof(T)) return false;
    std::memcpy(&out, f.data() + offset, sizeof(T));
    return true;
}

uint64_t Align4(uint64_t v) { return (v + 3) & ~uint64_t(3); }

} // namespace

bool CFileVersionInfo::Parse(const std::vector<uint8_t>& f) {
    loaded_ = false;
    strings_.clear();
    Elf64_Ehdr eh;
    if (!At(f, 0, eh) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64 ||
        eh.e_ident[EI_DATA] != ELFDATA2LSB || eh.e_shentsize != sizeof(Elf64_Shdr))
        return false;
    if (eh.e_shnum == 0 || eh.e_shnum > 65000 || eh.e_shoff > f.size() ||
        (f.size() - eh.e_shoff) / sizeof(Elf64_Shdr) < eh.e_shnum)
        return false;
    for (unsigned i = 0; i < eh.e_shnum; ++i) {
        Elf64_Shdr sh;
        if (!At(f, eh.e_shoff + uint64_t(i) * sizeof(Elf64_Shdr), sh)) return false;
        if (sh.sh_type != SHT_NOTE) continue;
        if (sh.sh_offset > f.size() || f.size() - sh.sh_offset < sh.sh_size) return false;
        uint64_t pos = sh.sh_offset;
        const uint64_t end = sh.sh_offset + sh.sh_size;
        while (end - pos >= sizeof(Elf64_Nhdr)) {
            Elf64_Nhdr nh;
            if (!At(f, pos, nh)) return false;
            const uint64_t name = pos + sizeof nh;
            if (nh.n_namesz > end - name) return false;
            const uint64_t desc = name + Align4(nh.n_namesz);
            if (desc > end || nh.n_descsz > end - desc) return false;
            pos = desc + Align4(nh.n_descsz);
            if (nh.n_type != 1 || nh.n_namesz != sizeof kOwner ||
                std::memcmp(f.data() + name, kOwner, sizeof kOwner) != 0)
                continue;
            // The descriptor: fixed block, translation, texts.
            if (nh.n_descsz < 4 * (FI_FIELDS + 1)) return false;
            const uint8_t* d = f.data() + desc;
            std::memcpy(fixed_.data(), d, 4 * FI_FIELDS);
            std::memcpy(&translation_, d + 4 * FI_FIELDS, 4);
            const char* t = reinterpret_cast<const char*>(d + 4 * (FI_FIELDS + 1));
            const char* tEnd = reinterpret_cast<const char*>(d + nh.n_descsz);
            for (;;) {
                const char* nameEnd = static_cast<const char*>(std::memchr(t, 0, size_t(tEnd - t)));
                if (!nameEnd) return false;
                if (nameEnd == t) break;
                const char* value = nameEnd + 1;
                const char* valueEnd = static_cast<const char*>(std::memchr(value, 0, size_t(tEnd - value)));
                if (!valueEnd) return false;
                strings_.emplace_back(std::string(t, nameEnd), std::string(value, valueEnd));
                t = valueEnd + 1;
            }
            loaded_ = true;
            return true;
        }
    }
    return false;
}

bool CFileVersionInfo::Load(const std::string& path) {
    loaded_ = false;
    const std::string file = path.empty() ? "/proc/self/exe" : path;
    const auto text = tdx::ReadRegularFile(file, nullptr, kMaxFile);
    if (!text) return false;
    const std::vector<uint8_t> bytes(text->begin(), text->end());
    const bool ok = Parse(bytes);
    if (!ok) strings_.clear();
    return ok;
}

std::string CFileVersionInfo::GetString(const std::string& name, uint32_t translation) const {
    if (!loaded_ || (translation != 0 && translation != translation_)) return {};
    for (const auto& [n, v] : strings_)
        if (n == name) return v;
    return {};
}

std::vector<std::string> ListLibraries(const std::string& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
        const auto& p = e.path();
        if (p.extension() != ".so" || !e.is_regular_file(ec)) continue;
        CFileVersionInfo info;
        if (!info.Load(p.string()) || info.GetFileSubtype() == 3) continue;
        std::string name = p.stem().string();
        for (char& c : name) c = char(std::toupper(static_cast<unsigned char>(c)));
        out.push_back(name);
    }
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace dl
