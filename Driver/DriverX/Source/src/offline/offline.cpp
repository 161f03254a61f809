/*
 * Reads value archives from the memory of two device kinds and writes them as .OFF files, a header
 * followed by the values. ReadNysk500 fetches one table in a block and turns it into time order,
 * while ReadNysk530 walks time-stamped slots in two banks and fills gaps with zeros. Device reads
 * and messages go through Services. Values are written before the final header, so that its count
 * fits them, and destructors close the file and the progress window on every return or exception.
 * ReadProjectSettings is separate and only reads registry values.
 */
#include "driverx/offline.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include <platform/byteorder.h>
#include <platform/clock.h>
#include <platform/paths.h>
#include <platform/registry_value.h>

#include "driverx/drvlog.h"
#include "driverx/drvtext.h"
#include "driverx/progress.h"
#include "tellmar/device_api.h"

namespace drvx::offline {

namespace fs = std::filesystem;

namespace {

constexpr const char* kAnimation = "PROGRESS_AVI";
constexpr const char* kWait = "Bitte warten ...";

// A value file open for writing; closed on every way out.
class OffFile {
public:
    bool Open(const fs::path& path, bool truncate) {
        fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (truncate ? O_TRUNC : 0), 0644);
        return fd_ >= 0;
    }
    ~OffFile() { Close(); }
    // Resetting fd_ allows a second call, as when the destructor follows an explicit Close.
    void Close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    bool Seek(off_t at) { return ::lseek(fd_, at, SEEK_SET) == at; }
    bool Write(const void* data, size_t n) {
        const auto* p = static_cast<const uint8_t*>(data);
        // A single write may take only part of the data, so the loop goes on with the rest.
        while (n > 0) {
            ssize_t w = ::write(fd_, p, n);
            if (w <= 0) return false;
            p += w;
            n -= size_t(w);
        }
        return true;
    }
    // Always writes at offset 0, so a later call replaces an earlier header and leaves the values
    // behind it alone.
    bool WriteHeader(const Header& h) {
        auto bytes = EncodeHeader(h);
        return Seek(0) && Write(bytes.data(), bytes.size());
    }
    bool Truncate(off_t size) { return ::ftruncate(fd_, size) == 0; }

private:
    int fd_ = -1;
};

// The progress window of one read-out; ended on every way out.
class Progress {
public:
    Progress(int instance, const char* title, const char* text) : instance_(instance) {
        Progress_Start(instance_, nullptr, nullptr, title, text, kAnimation);
    }
    ~Progress() { Progress_SetPos(instance_, 100, ""); }
    void Set(int position, const char* text = "") { Progress_SetPos(instance_, position, text); }

private:
    int instance_;
};

// The OFFLINE folder below the install root, found without regard to case.
std::optional<fs::path> OfflineFolder(const fs::path& root, bool create) {
    if (auto found = tdx::FindNoCase(root, "OFFLINE")) return *found;
    // Without create the path is returned even if the folder does not exist. Only a failed
    // creation gives nullopt, which is why ReadNysk500 can use the result without a test.
    if (!create) return root / "OFFLINE";
    std::error_code ec;
    fs::create_directory(root / "OFFLINE", ec);
    if (ec) return std::nullopt;
    return root / "OFFLINE";
}

std::string FileName(int slot, const std::string& node, long number) {
    char name[64];
    // Slot 1, node "R5" and number 3 give "1R5003.OFF". Three digits are the minimum; larger
    // numbers are printed in full.
    snprintf(name, sizeof name, "%d%s%03ld.OFF", slot, node.c_str(), number);
    return name;
}

// Splits a minute count into days of 1440 minutes and a time of day: 1500 is day 1, 01:00. The
// seconds are left as they are.
void SetDate(Header& h, uint32_t minutes) {
    Date d = DayToDate(minutes / 1440);
    h.year = uint16_t(d.year);
    h.month = uint8_t(d.month);
    h.day = uint8_t(d.day);
    h.hour = uint8_t((minutes / 60) % 24);
    h.minute = uint8_t(minutes % 60);
}

// NYSK500 archive table: address, value width (1 CHAR, 2 SHORT).
struct Nysk500Archive {
    uint32_t address;
    uint32_t width;
};
constexpr Nysk500Archive kNysk500[16] = {
    {0x10C0, 1}, {0x1250, 1}, {0x13E0, 1}, {0x1570, 1}, {0x1700, 1}, {0x1890, 1}, {0x1A20, 1}, {0x1BB0, 1},
    {0x1D40, 1}, {0x1ED0, 1}, {0x2060, 2}, {0x2380, 2}, {0x26A0, 2}, {0x29C0, 2}, {0x2CE0, 1}, {0x2E70, 1},
};
constexpr uint32_t kNysk500Clock = 0x1014;
// The table addresses follow from this count: one-byte archives take 0x190 bytes and two-byte
// archives 0x320. An archive's position in the table also becomes the number in its file name.
constexpr uint32_t kSlots500 = 400;

} // namespace

std::array<uint8_t, kHeaderSize> EncodeHeader(const Header& h) {
    // Zeroed at the start, so bytes 12 and 13, which no field fills, and the rest of the name
    // field are 0.
    std::array<uint8_t, kHeaderSize> b{};
    tdx::PutLe32(&b[0], h.type);
    tdx::PutLe32(&b[4], h.count);
    tdx::PutLe16(&b[8], h.timeBase);
    tdx::PutLe16(&b[10], h.timeFactor);
    tdx::PutLe16(&b[14], h.year);
    b[16] = h.month;
    b[17] = h.day;
    b[18] = h.hour;
    b[19] = h.minute;
    b[20] = h.second;
    b[21] = h.msLow;
    // At most 17 bytes are copied, which leaves a zero in the 18 bytes that DecodeHeader scans.
    memcpy(&b[22], h.name.data(), std::min<size_t>(h.name.size(), 17));
    return b;
}

Header DecodeHeader(std::span<const uint8_t, kHeaderSize> b) {
    Header h;
    h.type = tdx::GetLe32(&b[0]);
    h.count = tdx::GetLe32(&b[4]);
    h.timeBase = tdx::GetLe16(&b[8]);
    h.timeFactor = tdx::GetLe16(&b[10]);
    h.year = tdx::GetLe16(&b[14]);
    h.month = b[16];
    h.day = b[17];
    h.hour = b[18];
    h.minute = b[19];
    h.second = b[20];
    h.msLow = b[21];
    h.name.assign(reinterpret_cast<const char*>(&b[22]), strnlen(reinterpret_cast<const char*>(&b[22]), 18));
    return h;
}

// Day 1 is 1 January of year 0, and day 0 is treated the same. Whole years are taken off first,
// then whole months. Year 0 counts as a leap year, so day 60 is 29 February and day 367 is 1
// January of year 1.
Date DayToDate(uint32_t day) {
    auto leap = [](int y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); };
    int year = 0;
    uint32_t d = day == 0 ? 1 : day;
    while (true) {
        uint32_t length = leap(year) ? 366 : 365;
        if (d <= length) break;
        d -= length;
        ++year;
    }
    static const int kMonth[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int month = 0;
    while (true) {
        uint32_t length = uint32_t(kMonth[month] + (month == 1 && leap(year) ? 1 : 0));
        if (d <= length) break;
        d -= length;
        ++month;
    }
    return Date{year, month + 1, int(d)};
}

// Requires the letter and at least one digit, with nothing else: "R12" passes, "R" and "R1a" do
// not. The node goes into the file name, so this also keeps path separators out of it.
bool NodeOfKind(const std::string& node, char letter) {
    if (node.size() < 2 || node[0] != letter) return false;
    return std::all_of(node.begin() + 1, node.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Accepts only an address that starts one of the sixteen archives. Nothing is written to the file
// until both the clock and the whole archive have been read.
Outcome ReadNysk500(const Request& rq, Services& s) {
    if (!NodeOfKind(rq.node, 'R') || rq.installRoot.empty()) return {};
    const Nysk500Archive* archive = nullptr;
    long index = 0;
    for (long i = 0; i < 16; ++i)
        if (kNysk500[i].address == rq.address) {
            archive = &kNysk500[i];
            index = i;
        }
    if (!archive) return {};
    auto folder = OfflineFolder(rq.installRoot, false);
    const fs::path path = *folder / FileName(rq.slot, rq.node, index);
    OffFile file;
    // Opened without truncating, so an existing file keeps its contents if a device read fails.
    if (!file.Open(path, false)) {
        s.Tell(10217, "Konnte Datei nicht öffnen!");
        return {};
    }
    Progress progress(rq.slot, Drv_FrameString(10036, "Offline-Daten"), path.c_str());
    std::vector<uint8_t> buffer(1600, 0);
    // Both reads: up to 9 tries, none once the data point is being cleared.
    auto read = [&](uint32_t address, std::span<uint8_t> out) {
        for (int i = 0; i < 9; ++i) {
            if (s.cleared && s.cleared()) return false;
            if (s.read(address, out)) return true;
        }
        return false;
    };
    if (!read(kNysk500Clock, std::span<uint8_t>(buffer.data(), 4))) return {};
    progress.Set(10, Drv_FrameString(10113, kWait));
    const uint32_t clock = tdx::GetBe32(buffer.data());
    // The archive's 400 slots end at the clock; its oldest value lies 4000 minutes back.
    const uint32_t start = clock >= 4000 ? clock - 4000 : 0;
    // Each slot covers 10 minutes, and the oldest value sits one slot past the clock's own. Clock
    // 10000 gives start 6000, slot 600 % 400 = 200 and first = 201; the 400th value read is then
    // slot 200, where the clock stands.
    const uint32_t first = ((start / 10) % kSlots500 + 1) % kSlots500;
    Header h;
    h.type = archive->width == 2 ? DATATYPE_SHORT : DATATYPE_CHAR;
    h.count = kSlots500;
    SetDate(h, start);
    h.name = "NYSK500";
    // Leaves room for the header, which is written only after the values.
    if (!file.Seek(kHeaderSize)) {
        s.Tell(10078, "Überlastung des Betriebssystems beim Suchen!");
        return {};
    }
    progress.Set(50);
    const uint32_t bytes = kSlots500 * archive->width;
    const uint32_t began = tdx::TickCount();
    // Clears the clock bytes left over from the first read.
    std::fill(buffer.begin(), buffer.end(), 0);
    if (!read(archive->address, std::span<uint8_t>(buffer.data(), bytes))) return {};
    char text[128];
    snprintf(text, sizeof text, Drv_FrameFormat(10124, "Daten in %lims mit %lu Bytes"), long(tdx::TickCount() - began),
             (unsigned long)bytes);
    progress.Set(70, text);
    std::vector<uint8_t> out;
    out.reserve(bytes);
    for (uint32_t n = 0; n < kSlots500; ++n) {
        uint32_t slot = (first + n) % kSlots500;
        if (archive->width == 1) {
            out.push_back(buffer[slot]);
            continue;
        }
        // The device stores two-byte values with the high byte first, the file with the low byte
        // first.
        auto v = int16_t(tdx::GetBe16(&buffer[2 * slot]));
        // These are the four two-byte archives. The division drops the fraction, so 2157 becomes
        // 21.
        if (index >= 10 && index <= 13) v = int16_t(v / 100);
        uint8_t le[2];
        tdx::PutLe16(le, uint16_t(v));
        out.insert(out.end(), le, le + 2);
    }
    if (!file.Write(out.data(), out.size())) {
        s.Tell(10215, "Überlastung des Betriebssystems beim Schreiben!");
        return {};
    }
    if (!file.WriteHeader(h)) s.Tell(10215, "Überlastung des Betriebssystems beim Schreiben!");
    file.Close();
    return {1, path.string()};
}

namespace {

// NYSK530 memory.
constexpr uint32_t kBankA = 0x10000;
constexpr uint32_t kBankB = 0x1010000;
// A bank begins with 16 words of 32 bits, one bit for each of the 512 slots. The slots of 128
// bytes start at offset 128.
constexpr uint32_t kBankSlots = 512;
// The most slots taken in one read-out: at one value per 10 minutes, 432 slots are 4320 minutes or
// three days.
constexpr uint32_t kMaxSlots = 432;
constexpr uint32_t kPlantScheme = 0xA127;

struct SensorRow {
    uint32_t from;
    uint32_t place;  // byte of channel 0 in the slot
    bool asFloat;    // written as FLOAT (else SHORT, byte order swapped)
    double divisor;  // FLOAT rows
    double addition; // FLOAT rows
};
constexpr SensorRow kSensorRows[] = {
    {0, 36, true, 10, 0.0000001},    {5, 36, true, 10, 0.0000001},  {6, 36, true, 10, 0.0000001},
    {10, 36, true, 10, 0.0000001},   {14, 36, true, 10, 0.0000001}, {15, 36, true, 10, 0.0000001},
    {16, 36, true, 10, 0.0000001},   {17, 36, true, 10, 0.0000001}, {0x101, 4, true, 10, 0.0000001},
    {0x110, 4, true, 10, 0.0000001}, {0x200, 73, false, 1, 0},      {0x204, 73, false, 1, 0},
    {0x205, 73, true, 100, 0},       {0x209, 73, true, 100, 0},
};
constexpr uint32_t kSensorEnd = 0x300;

// The last row whose from is not above the address applies, so the table must stay in ascending
// order. Address 0x207 uses the row of 0x205. Addresses from 0x300 on have no row.
const SensorRow* FindRow(uint32_t address) {
    if (address >= kSensorEnd) return nullptr;
    const SensorRow* row = &kSensorRows[0];
    for (const auto& r : kSensorRows)
        if (address >= r.from) row = &r;
    return row;
}

// The read-out broke off: a memory read failed all its tries.
struct BrokeOff {};

// Carries the device access, the file and the header of one read-out. Failed reads and value
// writes are thrown as BrokeOff, so the nested steps need no result checks. It holds references
// and must not outlive the caller's objects.
class Nysk530 {
public:
    Nysk530(const Request& rq, Services& s, OffFile& file, Progress& progress)
        : rq_(rq), s_(s), file_(file), progress_(progress) {}

    // 10 tries per read, as the radio devices' wrapper does.
    void Read(uint32_t address, std::span<uint8_t> out) {
        if (!s_.ReadWithTries(address, out, 10)) throw BrokeOff{};
    }
    uint32_t Be32(uint32_t address) {
        uint8_t b[4];
        Read(address, b);
        return tdx::GetBe32(b);
    }
    // A slot begins with its time in minutes, high byte first. Slot 2 is read at bank + 384.
    uint32_t Stamp(uint32_t bank, uint32_t slot) { return Be32(bank + 128 + 128 * slot); }

    // Counts the clear bits before the first set one, so a clear bit stands for a used slot. Words
    // 0, 0 and 0x10 give 32 + 32 + 4 = 68, and sixteen zero words give 512, a full bank.
    uint32_t UsedSlots(uint32_t bank, int from, int to) {
        uint32_t used = 0;
        for (uint32_t w = 0; w < 16; ++w) {
            progress_.Set(from + int((to - from) * w / 16));
            uint32_t word = Be32(bank + 4 * w);
            // Zero has to be handled apart because __builtin_ctz is undefined for it.
            if (word == 0) {
                used += 32;
                continue;
            }
            used += uint32_t(__builtin_ctz(word));
            break;
        }
        return used;
    }

    void WriteValue(const std::vector<uint8_t>& value) {
        if (!file_.Write(value.data(), value.size())) {
            s_.Tell(10215, "Überlastung des Betriebssystems beim Schreiben!");
            throw BrokeOff{};
        }
        // Counted only after a complete write, so the header stays right when the read-out breaks
        // off.
        ++header.count;
    }

    const Request& rq_;
    Services& s_;
    OffFile& file_;
    Progress& progress_;
    Header header;
    // Tells the handler of BrokeOff whether the file already has a header that needs its count
    // corrected.
    bool headerWritten = false;
};

} // namespace

// Finds the channel, chooses up to 432 slots from the two banks and writes their values on a
// 10-minute grid. The file is emptied on opening, so an earlier read-out is gone even if this one
// breaks off.
Outcome ReadNysk530(const Request& rq, Services& s) {
    if (!NodeOfKind(rq.node, 'E') || rq.installRoot.empty()) return {};
    auto folder = OfflineFolder(rq.installRoot, true);
    const fs::path path =
        (folder ? *folder : rq.installRoot / "OFFLINE") / FileName(rq.slot, rq.node, long(rq.address));
    OffFile file;
    if (!folder || !file.Open(path, true)) {
        s.Tell(10217, "Konnte Datei nicht öffnen!");
        return {};
    }
    Progress progress(rq.slot, Drv_FrameString(10036, "Offline-Daten"), Drv_FrameString(10113, kWait));
    progress.Set(0);
    Nysk530 r(rq, s, file, progress);
    Header empty;
    empty.name = "NYSK530";
    try {
        uint32_t channel = 0;
        // With any of the bits 0xF00 set, the low byte is the channel itself. Otherwise the low
        // byte is searched in the 16-byte plant scheme and its position is the channel: found at
        // scheme[3], it gives channel 3.
        if (rq.address & 0xF00) {
            channel = rq.address & 0xFF;
        } else {
            uint8_t scheme[16];
            r.Read(kPlantScheme, scheme);
            auto* at = std::find(scheme, scheme + 16, uint8_t(rq.address & 0xFF));
            if (at == scheme + 16) {
                s.Tell(10092, "Ungültiger Datenpunkt!\nFühler wird im eingestellten Anlagenschema nicht verwendet.");
                file.WriteHeader(empty);
                return {1, path.string()};
            }
            channel = uint32_t(at - scheme);
        }
        const uint32_t usedA = r.UsedSlots(kBankA, 0, 5);
        const uint32_t usedB = r.UsedSlots(kBankB, 5, 10);
        // The chosen slots: [bank, from, to) in reading order.
        struct Run {
            uint32_t bank, from, to;
        };
        std::vector<Run> runs;
        // Start of the last keep slots out of used, held at 0 so that the unsigned subtraction
        // cannot wrap.
        auto from = [](uint32_t used, uint32_t keep) { return used > keep ? used - keep : 0u; };
        // With both banks full, the word at offset 64 decides: the bank with the larger one
        // supplies its last 432 slots, 80 to 511.
        if (usedA == kBankSlots && usedB == kBankSlots) {
            uint32_t a = r.Be32(kBankA + 64), b = r.Be32(kBankB + 64);
            runs.push_back({a > b ? kBankA : kBankB, kBankSlots - kMaxSlots, kBankSlots});
        } else if (usedA == kBankSlots && usedB > 0) {
            // The full bank comes first and supplies what the partly used one lacks. With usedB =
            // 100 it gives slots 180 to 511, and bank B adds its 100 to make 432. From usedB = 432
            // on, the first run is empty.
            runs.push_back({kBankA, from(kBankSlots, kMaxSlots > usedB ? kMaxSlots - usedB : 0), kBankSlots});
            runs.push_back({kBankB, from(usedB, kMaxSlots), usedB});
        } else if (usedB == kBankSlots && usedA > 0) {
            runs.push_back({kBankB, from(kBankSlots, kMaxSlots > usedA ? kMaxSlots - usedA : 0), kBankSlots});
            runs.push_back({kBankA, from(usedA, kMaxSlots), usedA});
        } else if (usedA == 0 || usedB == 0) {
            // At least one bank is empty here, so the other supplies everything. If both are empty
            // the run is empty too and the file gets only a header.
            uint32_t used = usedA == 0 ? usedB : usedA;
            runs.push_back({usedA == 0 ? kBankB : kBankA, from(used, kMaxSlots), used});
        } else {
            return {1, ""}; // both banks partly used: nothing to read
        }
        const SensorRow* row = FindRow(rq.address);
        if (!row) return {1, ""};
        uint32_t chosen = 0;
        for (const auto& run : runs) chosen += run.to - run.from;

        // Reads the channel's two bytes in the slot: place 36 and channel 2 lie at byte 40. A
        // FLOAT row scales the signed number, so raw 235 with divisor 10 becomes 23.5 plus the
        // small addition. A SHORT row only swaps the bytes.
        auto value = [&](uint32_t bank, uint32_t slot) {
            uint8_t raw[2];
            r.Read(bank + 128 + 128 * slot + row->place + 2 * channel, raw);
            std::vector<uint8_t> v;
            if (!row->asFloat) {
                v = {raw[1], raw[0]};
            } else {
                float f = float(double(int16_t(tdx::GetBe16(raw))) / row->divisor + row->addition);
                uint32_t bits;
                memcpy(&bits, &f, 4);
                v.resize(4);
                tdx::PutLe32(v.data(), bits);
            }
            return v;
        };
        // The gap filler must have the width of a real value, or the values after it would shift.
        const std::vector<uint8_t> zero(row->asFloat ? 4 : 2, 0);
        r.header.type = row->asFloat ? DATATYPE_FLOAT : DATATYPE_SHORT;
        r.header.name = "NYSK530";
        uint32_t last = 0, done = 0, skipRun = 0;
        bool firstDone = false;
        // Drops any values already written and begins a series dated t. The header first carries
        // the number of chosen slots; the real count replaces it at the end.
        auto startFile = [&](uint32_t t, const std::vector<uint8_t>& v) {
            if (!file.Truncate(kHeaderSize) || !file.Seek(kHeaderSize)) throw BrokeOff{};
            r.header.count = 0;
            SetDate(r.header, t);
            Header h = r.header;
            h.count = chosen;
            if (!file.WriteHeader(h) || !file.Seek(kHeaderSize)) throw BrokeOff{};
            r.headerWritten = true;
            r.WriteValue(v);
        };
        auto written = [&](uint32_t t) {
            last = t;
            // Maps the slots done to 10 to 100 percent: 216 of 432 gives 55. The divisor is
            // guarded against 0.
            progress.Set(int(10 + 90 * uint64_t(done) / (chosen ? chosen : 1)));
            tdx::SleepMs(1);
        };
        for (size_t ri = 0; ri < runs.size(); ++ri) {
            const Run& run = runs[ri];
            // Counting done in the loop header keeps the progress right for slots left by
            // continue.
            for (uint32_t j = run.from; j < run.to; ++j, ++done) {
                uint32_t t;
                if (skipRun > 0) {
                    --skipRun;
                    t = last + 10;
                } else if (firstDone && j + 9 < run.to && r.Stamp(run.bank, j + 9) == last + 100) {
                    skipRun = 9;
                    t = last + 10;
                } else {
                    t = r.Stamp(run.bank, j);
                }
                auto v = value(run.bank, j);
                if (!firstDone) {
                    startFile(t, v);
                    firstDone = true;
                    written(t);
                    continue;
                }
                // Signed 64-bit arithmetic makes an earlier stamp negative; unsigned, it would
                // look like a huge step forward.
                int64_t diff = int64_t(t) - int64_t(last);
                if (diff == 10) {
                    r.WriteValue(v);
                    written(t);
                } else if (diff >= 11 && diff <= 4300) {
                    // One zero stands for each missing step. From last = 1000 to t = 1030, zeros
                    // are written for 1010 and 1020 before the value itself.
                    for (uint32_t z = last + 10; z < t; z += 10) r.WriteValue(zero);
                    r.WriteValue(v);
                    written(t);
                } else if (diff >= 0 && diff <= 9) {
                    continue; // the same time again
                } else {
                    // A stamp out of order: the next slot tells whether the file starts over.
                    std::optional<uint32_t> next;
                    // At the end of a run the next stamp is slot 0 of the following run. That is
                    // where the run starts, because a second run begins later only when the first
                    // one is empty.
                    if (j + 1 < run.to) next = r.Stamp(run.bank, j + 1);
                    else if (ri + 1 < runs.size()) next = r.Stamp(runs[ri + 1].bank, 0);
                    if (!next) continue; // the last chosen slot: dropped
                    int64_t nd = int64_t(*next) - int64_t(last);
                    // If the next stamp is also far from the last one, the clock has really jumped
                    // and the file starts over at t. Otherwise only this slot is off: with last =
                    // 1000, t = 90000 and next = 1020, a zero takes the place of 1010 and the
                    // series goes on.
                    if (nd < 0 || nd >= 4301) {
                        startFile(t, v);
                        written(t);
                    } else {
                        r.WriteValue(zero);
                        last += 10;
                    }
                }
            }
        }
        if (!firstDone) {
            file.WriteHeader(empty);
            return {1, path.string()};
        }
        // Replaces the provisional count with the number of values written, including the zeros
        // for gaps.
        if (!file.WriteHeader(r.header)) s.Tell(10215, "Überlastung des Betriebssystems beim Schreiben!");
        return {1, path.string()};
    } catch (const BrokeOff&) {
        // What was written stays, with a header that counts it.
        if (r.headerWritten) file.WriteHeader(r.header);
        Drv_LogPrint("NYSK530 %s: read-out of %lXh broke off after %u values\n", rq.node.c_str(),
                     (unsigned long)rq.address, r.header.count);
        // The empty path keeps a partial file from being reported like a finished one.
        return {1, ""};
    }
}

// Returns the project as constructed unless all three registry values exist and pass the checks;
// found is set only then.
Project ReadProjectSettings() {
    Project p;
    std::string path, device, project;
    const char* key = "SOFTWARE\\Tandrix\\ScrivoraII";
    if (!Registry_ReadString(key, "ProjectPath", path) || !Registry_ReadString(key, "CurrentDevice", device) ||
        !Registry_ReadString(key, "ScrivoraProject", project))
        return p;
    // Plain names only, so that the listing stays below the project folder.
    auto plain = [](const std::string& n) {
        return !n.empty() && n != "." && n != ".." && n.find_first_of("/\\") == std::string::npos;
    };
    if (path.empty() || !plain(device) || !plain(project)) return p;
    // Turns the separators of the stored path into those the file system uses here.
    std::replace(path.begin(), path.end(), '\\', '/');
    p.found = true;
    p.projectPath = path;
    p.currentDevice = device;
    p.project = project;
    return p;
}

// The id is mapped before the text lookup, so the callback gets the same id that chose the text.
// Without a callback the text is shown asynchronously.
void Services::Tell(int id, const char* text) const {
    id = Drv_FrameTextId(id);
    if (message) message(id, Drv_LocalString(id, text));
    else Drv_ShowMessageAsync(Drv_LocalString(id, text));
}

// Stops at the first successful read. With tries of 0 or less it returns false without reading.
bool Services::ReadWithTries(uint32_t address, std::span<uint8_t> out, int tries) const {
    for (int i = 0; i < tries; ++i)
        if (read(address, out)) return true;
    return false;
}

} // namespace drvx::offline
