#include "krax_direct/search.h"

#include "devcommon/ctfile.h"

#include <sys/stat.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstring>

namespace krax::direct {

namespace {

// Line feeds in [begin, end): sixteen bytes at a time where SSE2 is there.
size_t CountLineFeeds(const char* begin, const char* end) {
    size_t n = 0;
    const char* p = begin;
#if defined(__SSE2__)
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i zero = _mm_setzero_si128();
    while (end - p >= 16) {
        // Byte counters of at most 255 steps, then summed.
        __m128i counts = zero;
        for (int i = 0; i < 255 && end - p >= 16; ++i, p += 16)
            counts = _mm_sub_epi8(counts, _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), lf));
        const __m128i sums = _mm_sad_epu8(counts, zero);
        n += size_t(_mm_cvtsi128_si64(sums)) + size_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
    }
#endif
    for (; p < end; ++p) n += *p == '\n';
    return n;
}

unsigned char Fold(unsigned char c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; }

std::string LowerFileName(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
    return name;
}

} // namespace

void FindDefinitionLines(std::string_view text, std::string_view prefix, const std::string& fileName,
                         std::vector<DefinitionHit>& hits) {
    std::string pattern = "#DEFINE " + std::string(prefix);
    for (char& c : pattern) c = char(Fold(static_cast<unsigned char>(c)));
    const size_t m = pattern.size();
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    const char* counted = begin; // line numbers are counted up to here
    unsigned lineNumber = 1;
    const char* p = begin;
    while (end - p >= std::ptrdiff_t(m)) {
        const char* hash = static_cast<const char*>(std::memchr(p, '#', size_t(end - p) - m + 1));
        if (!hash) break;
        size_t k = 1;
        while (k < m && Fold(static_cast<unsigned char>(hash[k])) == static_cast<unsigned char>(pattern[k])) ++k;
        if (k < m) {
            p = hash + 1;
            continue;
        }
        // A hit: the whole line it stands in, once.
        lineNumber += unsigned(CountLineFeeds(counted, hash));
        counted = hash;
        const char* lineStart = hash;
        while (lineStart > begin && lineStart[-1] != '\n') --lineStart;
        const char* lineEnd = static_cast<const char*>(std::memchr(hash, '\n', size_t(end - hash)));
        if (!lineEnd) lineEnd = end;
        const char* shown = lineEnd;
        if (shown > lineStart && shown[-1] == '\r') --shown;
        hits.push_back({std::string(lineStart, shown), fileName, lineNumber});
        p = lineEnd;
    }
}

std::vector<DefinitionHit> SearchDefinitions(const std::vector<std::string>& files, std::string_view prefix,
                                             const std::function<void(const std::string& path)>& unreadable) {
    std::vector<DefinitionHit> hits;
    // One file object for all: its buffer keeps its pages from file to file.
    CTFile file;
    for (const std::string& path : files) {
        struct stat st {};
        // A device or a pipe would block the read: only regular files are opened.
        bool ok = ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && uint64_t(st.st_size) <= kMaxSourceFileSize;
        if (ok) ok = file.Open(path, CTFile::modeRead);
        if (ok) {
            const uint64_t length = file.GetLength();
            ok = length <= kMaxSourceFileSize;
            if (ok) {
                file.ReadAll();
                ok = file.FileBuffer().size() == length;
            }
        }
        if (!ok) {
            file.Close();
            if (unreadable) unreadable(path);
            continue;
        }
        const auto& buffer = file.FileBuffer();
        FindDefinitionLines(std::string_view(reinterpret_cast<const char*>(buffer.data()), buffer.size()), prefix,
                            LowerFileName(path), hits);
        file.Close();
    }
    return hits;
}

} // namespace krax::direct
