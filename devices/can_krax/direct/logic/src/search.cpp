#include "krax_direct/search.h"

#include "devcommon/ctfile.h"

#include <sys/stat.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstring>

namespace krax::direct {

namespace {

#if defined(__x86_64__)
bool g_wideScan = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
bool WideScanOn() { return g_wideScan; }

// The sum of the 32 byte lanes.
__attribute__((target("avx2"))) inline size_t SumLanes(__m256i counts) {
    const __m256i s = _mm256_sad_epu8(counts, _mm256_setzero_si256());
    return size_t(_mm256_extract_epi64(s, 0) + _mm256_extract_epi64(s, 1) + _mm256_extract_epi64(s, 2) +
                  _mm256_extract_epi64(s, 3));
}
#endif

// Line feeds in [begin, end), sixteen bytes at a time where SSE2 is there.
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

std::string FoldedPattern(std::string_view prefix) {
    std::string pattern = "#DEFINE " + std::string(prefix);
    for (char& c : pattern) c = char(Fold(static_cast<unsigned char>(c)));
    return pattern;
}

// One block of whole lines being searched.
struct Scan {
    const char* begin;
    const char* end;
    const std::string& pattern; // folded, starting with '#'
    unsigned firstLine;         // the number of the line at `begin`
    const std::string& fileName;
    const DefinitionSink& found;

    // When the pattern stands at `hash`, hands on its line (`feeds` line feeds
    // before it) and gives the line's end: its LF or `end`.
    const char* Hit(const char* hash, size_t feeds) const {
        const size_t m = pattern.size();
        if (size_t(end - hash) < m) return nullptr;
        for (size_t k = 1; k < m; ++k)
            if (Fold(static_cast<unsigned char>(hash[k])) != static_cast<unsigned char>(pattern[k])) return nullptr;
        const char* lineStart = hash;
        while (lineStart > begin && lineStart[-1] != '\n') --lineStart;
        const char* lineEnd = static_cast<const char*>(std::memchr(hash, '\n', size_t(end - hash)));
        if (!lineEnd) lineEnd = end;
        const char* shown = lineEnd;
        if (shown > lineStart && shown[-1] == '\r') --shown;
        found(std::string_view(lineStart, size_t(shown - lineStart)), fileName, firstLine + unsigned(feeds));
        return lineEnd;
    }

    // From `from` on, with `feeds` line feeds before it: the line feeds of the block.
    size_t From(const char* from, size_t feeds) const {
        const char* counted = from; // line feeds are counted up to here
        const char* p = from;
        while (p < end) {
            const char* hash = static_cast<const char*>(std::memchr(p, '#', size_t(end - p)));
            if (!hash) break;
            const size_t before = feeds + CountLineFeeds(counted, hash);
            const char* lineEnd = Hit(hash, before);
            if (!lineEnd) {
                p = hash + 1;
                continue;
            }
            feeds = before;
            counted = p = lineEnd;
        }
        return feeds + CountLineFeeds(counted, end);
    }

#if defined(__x86_64__)
    // One pass: 64 bytes at a time, looking for '#' and counting line feeds.
    __attribute__((target("avx2,popcnt"))) size_t Wide() const {
        const __m256i lf = _mm256_set1_epi8('\n');
        const __m256i sharp = _mm256_set1_epi8('#');
        const __m256i zero = _mm256_setzero_si256();
        size_t feeds = 0;      // before p, once `counts` is added
        __m256i counts = zero; // byte lanes, at most 2 per step
        int steps = 0;
        const char* p = begin;
        while (end - p >= 64) {
            const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
            const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
            const __m256i l0 = _mm256_cmpeq_epi8(v0, lf);
            const __m256i l1 = _mm256_cmpeq_epi8(v1, lf);
            uint64_t sharps = uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v0, sharp))) |
                              uint64_t(uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v1, sharp)))) << 32;
            if (!sharps) {
                counts = _mm256_sub_epi8(_mm256_sub_epi8(counts, l0), l1);
                p += 64;
                if (++steps == 127) {
                    feeds += SumLanes(counts);
                    counts = zero;
                    steps = 0;
                }
                continue;
            }
            feeds += SumLanes(counts);
            counts = zero;
            steps = 0;
            const uint64_t feedBits = uint32_t(_mm256_movemask_epi8(l0)) | uint64_t(uint32_t(_mm256_movemask_epi8(l1)))
                                                                               << 32;
            const char* lineEnd = nullptr;
            for (; sharps && !lineEnd; sharps &= sharps - 1) {
                const int bit = __builtin_ctzll(sharps);
                const size_t before = feeds + size_t(__builtin_popcountll(feedBits & ((uint64_t(1) << bit) - 1)));
                lineEnd = Hit(p + bit, before);
                if (lineEnd) feeds = before;
            }
            if (!lineEnd) {
                feeds += size_t(__builtin_popcountll(feedBits));
                p += 64;
            } else if (lineEnd == end) {
                return feeds;
            } else {
                p = lineEnd + 1;
                ++feeds;
            }
        }
        return From(p, feeds + SumLanes(counts));
    }
#endif

    size_t Run() const {
#if defined(__x86_64__)
        if (WideScanOn()) return Wide();
#endif
        return From(begin, 0);
    }
};

// Read size of one piece: the piece is scanned while it is still in the cache.
constexpr size_t kPiece = 256 * 1024;

// One file, read in pieces into `buffer`; false when it is no regular file of
// at most the limit or a read fails.
bool SearchFile(CTFile& file, const std::string& path, const std::string& pattern, std::vector<char>& buffer,
                const DefinitionSink& found) {
    struct stat st {};
    // A device or a pipe would block the read: only regular files are opened.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || uint64_t(st.st_size) > kMaxSourceFileSize)
        return false;
    if (!file.Open(path, CTFile::modeRead)) return false;
    const uint64_t length = file.GetLength();
    if (length > kMaxSourceFileSize) {
        file.Close();
        return false;
    }
    const std::string fileName = LowerFileName(path);
    unsigned line = 1;
    size_t carry = 0; // the unfinished last line of the previous piece, at the front
    uint64_t pos = 0;
    bool ok = true;
    for (;;) {
        const size_t want = size_t(std::min<uint64_t>(kPiece, length - pos));
        if (buffer.size() < carry + want) buffer.resize(carry + want);
        const int64_t got = want ? file.ReadBlock(pos, buffer.data() + carry, want) : 0;
        if (got < 0) {
            ok = false;
            break;
        }
        pos += uint64_t(got);
        const bool last = got == 0 || pos >= length; // a file cut meanwhile ends early
        const char* const begin = buffer.data();
        const char* end = begin + carry + size_t(got);
        if (!last) {
            // Whole lines only; a line longer than the piece grows the buffer.
            const void* lf = ::memrchr(begin + carry, '\n', size_t(got));
            if (!lf) {
                carry += size_t(got);
                buffer.resize(carry + kPiece);
                continue;
            }
            end = static_cast<const char*>(lf) + 1;
        }
        line += unsigned(Scan{begin, end, pattern, line, fileName, found}.Run());
        if (last) break;
        carry = size_t(begin + carry + size_t(got) - end);
        std::memmove(buffer.data(), end, carry);
    }
    file.Close();
    return ok;
}

} // namespace

void FindDefinitionLines(std::string_view text, std::string_view prefix, const std::string& fileName,
                         std::vector<DefinitionHit>& hits) {
    const std::string pattern = FoldedPattern(prefix);
    const DefinitionSink keep = [&](std::string_view line, const std::string& name, unsigned number) {
        hits.push_back({std::string(line), name, number});
    };
    Scan{text.data(), text.data() + text.size(), pattern, 1, fileName, keep}.Run();
}

void SearchDefinitions(const std::vector<std::string>& files, std::string_view prefix,
                       const std::function<void(const std::string& path)>& unreadable, const DefinitionSink& found) {
    const std::string pattern = FoldedPattern(prefix);
    // One file object and one buffer for all files.
    CTFile file;
    std::vector<char> buffer;
    for (const std::string& path : files)
        if (!SearchFile(file, path, pattern, buffer, found) && unreadable) unreadable(path);
}

std::vector<DefinitionHit> SearchDefinitions(const std::vector<std::string>& files, std::string_view prefix,
                                             const std::function<void(const std::string& path)>& unreadable) {
    std::vector<DefinitionHit> hits;
    const std::string pattern = FoldedPattern(prefix);
    CTFile file;
    std::vector<char> buffer;
    const DefinitionSink keep = [&](std::string_view line, const std::string& name, unsigned number) {
        hits.push_back({std::string(line), name, number});
    };
    for (const std::string& path : files) {
        const size_t before = hits.size();
        if (SearchFile(file, path, pattern, buffer, keep)) continue;
        hits.resize(before); // a file that failed part-way gives no rows
        if (unreadable) unreadable(path);
    }
    return hits;
}

bool UseWideScan(bool on) {
#if defined(__x86_64__)
    const bool was = g_wideScan;
    g_wideScan = on && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
    return was;
#else
    (void)on;
    return false;
#endif
}

} // namespace krax::direct
