/*
 * Reads, searches and writes a file of CR LF lines at a byte position of its own, pos_. Reads and
 * writes pass their offset to pread and pwrite, so the descriptor's own offset plays no part. Find
 * is the core: it loads the text from its start point to the end into text_ and scans it with a
 * skip table. ReadLine and FindLine build on it and then set pos_ themselves, because Find leaves
 * it behind the text it loaded. Case is folded byte by byte, with umlauts at their Latin-1 codes.
 */
#include <devcommon/ctfile.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <platform/file_util.h>

namespace {

uint8_t Fold(uint8_t c) {
    if (c >= 'a' && c <= 'z') return uint8_t(c - 32);
    if (c == 0xE4) return 0xC4; // ä
    if (c == 0xF6) return 0xD6; // ö
    if (c == 0xFC) return 0xDC; // ü
    return c;
}

// Swaps the case in both directions, so BuildTable can enter both spellings of a letter; Find
// indexes the table with unfolded text bytes.
uint8_t Other(uint8_t c) {
    if (c >= 'a' && c <= 'z') return uint8_t(c - 32);
    if (c >= 'A' && c <= 'Z') return uint8_t(c + 32);
    switch (c) {
    case 0xE4: return 0xC4;
    case 0xC4: return 0xE4;
    case 0xF6: return 0xD6;
    case 0xD6: return 0xF6;
    case 0xFC: return 0xDC;
    case 0xDC: return 0xFC;
    default: return c;
    }
}

bool Same(uint8_t a, uint8_t b, DWORD flags) { return (flags & CTFile::flagExact) ? a == b : Fold(a) == Fold(b); }

std::string UpperAll(std::string_view s) {
    std::string u(s);
    for (char& c : u) c = char(Fold(uint8_t(c)));
    return u;
}

} // namespace

CTFile::~CTFile() { Close(); }

bool CTFile::Open(const std::string& path, DWORD mode) {
    Close();
    pos_ = 0;
    if (!(mode & modeCreate)) {
        fd_ = tdx::OpenRegularFile(path, nullptr, (mode & modeReadWrite) != 0);
        return fd_ >= 0;
    }
    // Never held by a FIFO or a device: only a regular file is created or emptied.
    const int flags = ((mode & modeReadWrite) ? O_RDWR : O_RDONLY) | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    // The open alone does not empty the file; ftruncate does, once fstat has shown a regular file.
    // O_NONBLOCK keeps the open from waiting on a FIFO and is taken off again afterwards.
    fd_ = ::open(path.c_str(), flags, 0644);
    struct stat st {};
    if (fd_ >= 0 && (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) || ::ftruncate(fd_, 0) != 0 ||
                     ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK) != 0)) {
        Close();
        return false;
    }
    return fd_ >= 0;
}

void CTFile::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

uint64_t CTFile::GetLength() const {
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) return 0;
    return uint64_t(st.st_size);
}

bool CTFile::Seek(uint64_t pos) {
    if (pos > GetLength()) return false;
    pos_ = pos;
    return true;
}

// Leaves pos_ alone. A short read gives false, but out is cut to the bytes that did arrive, and
// Find and ReadLine work with that part.
bool CTFile::ReadAt(uint64_t pos, size_t n, std::vector<uint8_t>& out) const {
    out.resize(n);
    size_t done = 0;
    while (done < n) {
        ssize_t r = ::pread(fd_, out.data() + done, n - done, off_t(pos + done));
        if (r <= 0) break;
        done += size_t(r);
    }
    out.resize(done);
    return done == n;
}

int64_t CTFile::ReadBlock(uint64_t pos, void* dest, size_t n) const {
    size_t done = 0;
    while (done < n) {
        const ssize_t r = ::pread(fd_, static_cast<char*>(dest) + done, n - done, off_t(pos + done));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return -1;
        if (r == 0) break;
        done += size_t(r);
    }
    return int64_t(done);
}

void CTFile::BuildTable(std::string_view p, DWORD flags) {
    const int32_t m = int32_t(p.size());
    shift_.fill(m);
    for (int32_t i = m - 1; i >= 0; --i) {
        uint8_t c = uint8_t(p[size_t(i)]);
        // Going from the right, the first entry for a byte stays, so its rightmost place in the
        // pattern counts. With flagExact, "ABC" gives C 0, B 1, A 2 and 3 for other bytes.
        if (shift_[c] == m) shift_[c] = m - i - 1;
        if (!(flags & flagExact)) {
            uint8_t o = Other(c);
            if (shift_[o] == m) shift_[o] = m - i - 1;
        }
    }
}

// The result counts from the start point, which is pos_ unless flagWholeFile is set; -1 means no
// hit. An empty pattern or a closed file leaves pos_ as it was.
int CTFile::Find(std::string_view pattern, DWORD flags) {
    if (pattern.empty() || fd_ < 0) return -1;
    flags_ = flags;
    // Without flagExact, "ab" and "AB" fill the same table entries, so a change of case alone
    // needs no new table.
    bool rebuild = !tableValid_ ||
                   ((flags & flagExact) ? pattern != lastPattern_ : UpperAll(pattern) != UpperAll(lastPattern_)) ||
                   (tableFlags_ & flagExact) != (flags & flagExact);
    if (rebuild) BuildTable(pattern, flags);
    tableValid_ = true;
    tableFlags_ = flags;
    lastPattern_ = std::string(pattern);

    uint64_t start = (flags & flagWholeFile) ? 0 : pos_;
    uint64_t length = GetLength();
    size_t n = size_t(length - std::min(start, length));
    ReadAt(start, n, text_);
    n = text_.size();
    pos_ = start + n; // the searched part has been read

    const int64_t m = int64_t(pattern.size());
    int64_t j = m - 1, k = m - 1;
    while (j < int64_t(n)) {
        if (!Same(text_[size_t(j)], uint8_t(pattern[size_t(k)]), flags)) {
            // After k has moved left, the table distance alone could set the window back. m - k
            // puts j at least one byte past the old window end. For "\r\n" in "ab\r\n", the 'b' at
            // 1 skips 2 to the '\n' at 3, and the match ends at 2.
            j += std::max<int64_t>(shift_[text_[size_t(j)]], m - k);
            k = m - 1;
        } else if (k == 0) {
            return int(j);
        } else {
            --j;
            --k;
        }
    }
    return -1;
}

std::string CTFile::ReadLine(int mode) {
    if (mode != -1 || fd_ < 0) return {};
    // Kept because Find moves pos_ and its result is relative to this point: from 10 with d = 5,
    // bytes 10 to 14 are the line and pos_ becomes 17.
    uint64_t here = pos_;
    int d = Find("\r\n", flagExact | flagFromHere);
    std::vector<uint8_t> bytes;
    if (d >= 0) {
        ReadAt(here, size_t(d), bytes);
        pos_ = std::min<uint64_t>(here + uint64_t(d) + 2, GetLength());
    } else {
        // The file may have been cut below the position meanwhile.
        uint64_t length = GetLength();
        ReadAt(here, here < length ? size_t(length - here) : 0, bytes);
        pos_ = length;
    }
    // The line ends at a zero byte.
    auto zero = std::find(bytes.begin(), bytes.end(), uint8_t(0));
    return std::string(bytes.begin(), zero);
}

bool CTFile::WriteLine(std::string_view line) {
    if (fd_ < 0) return false;
    std::string data(line);
    data += "\r\n";
    ssize_t w = ::pwrite(fd_, data.data(), data.size(), off_t(pos_));
    if (w != ssize_t(data.size())) return false;
    pos_ += data.size();
    return true;
}

std::string CTFile::FindLine(std::string_view pattern, DWORD flags) {
    if (pattern.empty()) return {};
    // Must be the same start that Find uses, taken before Find moves pos_. The text returned
    // begins at the hit, not at the start of its line.
    uint64_t start = (flags & flagWholeFile) ? 0 : pos_;
    int at = Find(pattern, flags);
    if (at < 0) {
        pos_ = GetLength();
        return {};
    }
    pos_ = start + uint64_t(at);
    return ReadLine();
}

BOOL CTFile::FindAllLines(std::string_view pattern, std::vector<std::string>& lines, std::vector<UINT>& lineNumbers,
                          DWORD flags) {
    uint64_t saved = pos_;
    lines.clear();
    lineNumbers.clear();
    if (pattern.empty()) return FALSE;
    pos_ = 0;
    std::string upperPattern = UpperAll(pattern);
    for (UINT number = 1; !IsEOF(); ++number) {
        std::string line = ReadLine();
        bool hit = false;
        if (flags & flagNoCase) hit = UpperAll(line).find(upperPattern) != std::string::npos;
        else if (flags & flagExact) hit = line.find(pattern) != std::string::npos;
        if (hit) {
            lines.push_back(line);
            lineNumbers.push_back(number);
        }
    }
    pos_ = saved;
    return lines.empty() ? FALSE : TRUE;
}

BOOL CTFile::SkipLine() {
    uint64_t len = GetLength();
    std::vector<uint8_t> all;
    ReadAt(0, size_t(len), all);
    len = all.size(); // what could be read, not what the size said
    for (uint64_t i = pos_; i + 3 < len; i += 2) {
        if (all[i] == 13 && all[i + 1] == 10) {
            pos_ = i + 2;
            return TRUE;
        }
        // In steps of two, a CR LF pair can be met on its LF, so the byte before is checked too.
        // In "abc\r\n" with more lines behind it, i = 4 is the LF and pos_ becomes 5.
        if (all[i] == 10 && i > 0 && all[i - 1] == 13) {
            pos_ = i + 1;
            return TRUE;
        }
    }
    pos_ = len;
    return FALSE;
}

BOOL CTFile::PrevLine() {
    std::vector<uint8_t> head;
    uint64_t upTo = std::min<uint64_t>(pos_ + 1, GetLength());
    ReadAt(0, size_t(upTo), head);
    if (pos_ >= 3) {
        // Starting two bytes back steps over the LF that ends the previous line. In "ab\r\ncd\r\n"
        // from 8, the LF at 3 is found and pos_ becomes 4.
        for (int64_t i = int64_t(pos_) - 2; i >= 3; --i)
            if (size_t(i) < head.size() && head[size_t(i)] == 10 && head[size_t(i - 1)] == 13) {
                pos_ = uint64_t(i) + 1;
                return TRUE;
            }
    }
    pos_ = 0;
    return FALSE;
}

void CTFile::ReadAll() {
    text_.clear();
    text_.shrink_to_fit();
    tableValid_ = false;
    uint64_t len = GetLength();
    ReadAt(0, size_t(len), file_);
    pos_ = len;
}
