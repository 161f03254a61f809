// The archives of a graphical program's offline recorder ("M" nodes): the
// header, the channel names and the records read from the module, one value
// file per channel, OFFLINE.TXT and the project's listing.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <platform/byteorder.h>
#include <platform/clock.h>
#include <platform/paths.h>

#include "driverx/drvlog.h"
#include "driverx/drvtext.h"
#include "driverx/offline.h"
#include "driverx/progress.h"
#include "tellmar/device_api.h"

namespace drvx::offline {

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kDefaultArchive = 0xE0019F64;
constexpr uint32_t kHeader = 76;
constexpr uint32_t kChannel = 26;
constexpr uint32_t kPiece = 64;
constexpr uint64_t kMaxData = 16u << 20;
const std::string kRule(62, '-');

struct FileCloser {
    void operator()(FILE* f) const {
        if (f) fclose(f);
    }
};
using File = std::unique_ptr<FILE, FileCloser>;

struct ArchiveHeader {
    uint8_t notation = 0;
    uint32_t self = 0;
    std::string logger;
    uint32_t overrun = 0, maxIndex = 0, actualIndex = 0, begin = 0;
    uint32_t bits = 0, shorts = 0, longs = 0, floats = 0;
    int start[7] = {};
    uint32_t timeStamp1 = 0;
    uint16_t unit = 0;

    bool Big() const { return notation == 1 || notation == 3; }
    uint32_t Channels() const { return bits + shorts + longs + floats; }
    uint32_t BitWords() const { return (bits + 15) / 16; }
    uint32_t RecordSize() const { return 4 + 2 * BitWords() + 2 * shorts + 4 * (longs + floats); }
    uint32_t Records() const { return overrun ? maxIndex : actualIndex; }
};

ArchiveHeader Decode(const uint8_t* b) {
    ArchiveHeader h;
    h.notation = b[1];
    const bool big = h.notation == 1 || h.notation == 3;
    auto u16 = [&](size_t o) { return big ? tdx::GetBe16(b + o) : tdx::GetLe16(b + o); };
    auto u32 = [&](size_t o) { return big ? tdx::GetBe32(b + o) : tdx::GetLe32(b + o); };
    h.self = u32(4);
    h.logger.assign(reinterpret_cast<const char*>(b + 8), strnlen(reinterpret_cast<const char*>(b + 8), 18));
    h.overrun = u16(26);
    h.maxIndex = u32(28);
    h.actualIndex = u32(32);
    h.begin = u32(36);
    h.bits = u16(44);
    h.shorts = u16(46);
    h.longs = u16(48);
    h.floats = u16(50);
    for (int i = 0; i < 7; ++i) h.start[i] = u16(52 + 2 * size_t(i));
    h.timeStamp1 = u32(68);
    h.unit = u16(72);
    return h;
}

// Consistent with its address, and a data area the driver can hold.
bool Valid(const ArchiveHeader& h, uint32_t address) {
    if (h.self != address || uint64_t(h.begin) != uint64_t(address) + kHeader + uint64_t(kChannel) * h.Channels())
        return false;
    if (h.actualIndex > h.maxIndex) return false;
    const uint64_t data = uint64_t(h.Records()) * h.RecordSize();
    return data <= kMaxData && uint64_t(h.begin) + data <= 0x100000000ull;
}

struct Unit {
    const char* text;
    uint16_t base, factor;
};
Unit UnitOf(uint16_t code) {
    switch (code) {
    case 1: return {"1us", 0, 1};
    case 2: return {"10us", 0, 10};
    case 3: return {"100us", 0, 100};
    case 4: return {"1ms", 1, 1};
    case 5: return {"10ms", 1, 10};
    case 6: return {"100ms", 1, 100};
    default: return {"1s", 2, 1};
    }
}

} // namespace

Outcome ReadGraphArchive(const Request& rq, const Project& project, Services& s) {
    if (!NodeOfKind(rq.node, 'M')) return {1, ""};
    if (rq.installRoot.empty()) {
        s.Tell(10070, "Offline-Schreiber konnte Registry Eintrag 'software\\tandrix' nicht finden!");
        return {1, ""};
    }
    if (!project.found) {
        s.Tell(10077, "Offline-Schreiber konnte Registry Eintrag 'SOFTWARE\\Tandrix\\ScrivoraII' nicht finden!");
        return {1, ""};
    }
    // The listing goes into the device's "Scrivora" folder, which is found, never created.
    std::optional<fs::path> device = tdx::FindNoCase(project.projectPath, project.currentDevice);
    std::optional<fs::path> scrivora = device ? tdx::FindNoCase(*device, "Scrivora") : std::nullopt;
    File listing(scrivora ? fopen((*scrivora / (project.project + ".OLT")).c_str(), "w+e") : nullptr);
    if (!listing) {
        char text[300];
        snprintf(text, sizeof text, Drv_LocalFormat(10093, "%s.OFF konnte nicht geöffnet werden!"),
                 project.project.c_str());
        if (s.message) s.message(10093, text);
        else Drv_ShowMessageAsync(text);
        return {1, ""};
    }
    switch (s.prepare ? s.prepare() : 0) {
    case 0: break;
    case 1:
        Drv_LogPrint("OfflineAllRoutine: module %s not found\n", rq.node.c_str());
        s.Tell(10000, "ACHTUNG OfflineAllRoutine : Konnte das Modul nicht finden");
        return {};
    default:
        Drv_LogPrint("OfflineAllRoutine: no firmware of module %s\n", rq.node.c_str());
        s.Tell(10019, "ACHTUNG OfflineAllRoutine : Konnte keine Firmware ermitteln");
        return {};
    }
    Drv_LogPrint("Start OfflineAll and get modul information\n");
    const int instance = rq.slot;
    Progress_Start(instance, nullptr, nullptr, "Zielsystem Offline Schreiber", "Verbindungsaufbau ...", "PROGRESS_AVI");
    struct EndProgress {
        int instance;
        ~EndProgress() { Progress_SetPos(instance, 100, ""); }
    } endProgress{instance};
    const uint32_t address = rq.address == 0 ? kDefaultArchive : rq.address;
    const uint8_t stop = 1, run = 0;
    if (!s.write(address, std::span<const uint8_t>(&stop, 1)))
        s.Tell(10035, "Konnte Archive im Zielsystem nicht anhalten ==> Ausleseung bei laufenden Archive");
    auto restart = [&] {
        if (!s.write(address, std::span<const uint8_t>(&run, 1)))
            s.Tell(10069, "Konnte Archive im Zielsystem nicht wieder starten");
    };

    ArchiveHeader h;
    bool valid = false;
    for (int attempt = 0; attempt < 10 && !valid; ++attempt) {
        uint8_t raw[kHeader];
        if (!s.ReadWithTries(address, raw, 10)) continue;
        h = Decode(raw);
        valid = Valid(h, address);
        if (!valid && attempt == 0) {
            restart();
            s.Tell(10123, "Dieses Gerät besitzt keine 'Offline-Daten'!");
            return {1, ""};
        }
    }
    if (!valid) {
        restart();
        return {};
    }
    Progress_SetPos(instance, 0, Drv_LocalString(10154, "Kopfdaten wurden erfolgreich eingelesen"));
    tdx::SleepMs(1000);
    // Names of the first eight channels (the others are not read).
    std::vector<std::string> names(h.Channels());
    for (uint32_t c = 0; c < h.Channels() && c < 8; ++c) {
        uint8_t raw[kChannel];
        if (!s.ReadWithTries(address + kHeader + kChannel * c, raw, 10)) {
            restart();
            return {};
        }
        names[c].assign(reinterpret_cast<const char*>(raw), strnlen(reinterpret_cast<const char*>(raw), kChannel));
    }
    const fs::path offline = tdx::FindNoCase(rq.installRoot, "OFFLINE").value_or(rq.installRoot / "OFFLINE");
    if (File text{fopen((offline / "OFFLINE.TXT").c_str(), "we")}) {
        fputs("[OFFLINE_TEXT]\n", text.get());
        for (uint32_t c = 0; c < 8; ++c)
            fprintf(text.get(), "   Text%u=%s\n", c + 1, c < h.Channels() ? names[c].c_str() : "unbelegt");
    }

    const uint32_t size = h.RecordSize();
    const uint32_t records = h.Records();
    const uint32_t total = records * size;
    std::vector<uint8_t> data(size_t(total) + 10, 0);
    uint32_t shownAt = tdx::TickCount(), shownBytes = 0;
    for (uint32_t off = 0; off < total; off += kPiece) {
        const uint32_t n = std::min(kPiece, total - off);
        if (!s.ReadWithTries(h.begin + off, std::span<uint8_t>(data.data() + off, n), 10)) {
            restart();
            return {};
        }
        shownBytes += n;
        if (tdx::TickCount() - shownAt >= 1000) {
            char line[64];
            snprintf(line, sizeof line, Drv_LocalFormat(10152, "Adr: %08lX,%5d Bytes/sek."),
                     (unsigned long)(h.begin + off), int(shownBytes));
            Progress_SetPos(instance, int(std::min<uint64_t>(uint64_t(off) * 100 / total, 95)), line);
            shownAt = tdx::TickCount();
            shownBytes = 0;
        }
    }
    restart();

    int year = h.start[0], month = h.start[1], day = h.start[2], hour = h.start[3], minute = h.start[4],
        second = h.start[5], ms = h.start[6];
    if (year < 80) year += 2000;
    else if (year < 100) year += 1900;
    if (day < 1 || day > 31 || month < 1 || month > 12 || year < 1980 || year > 2100 || hour > 23 || minute > 59 ||
        second > 59) {
        year = 1990, month = 1, day = 1, hour = 12, minute = 30, second = 0, ms = 0;
    }
    FILE* out = listing.get();
    fprintf(out, "%s\n", kRule.c_str());
    fprintf(out, "Offline archive of the graphical program (offline recorder)\n");
    fprintf(out, "%s\n", kRule.c_str());
    fprintf(out, "Current device in tree : %s\n", project.currentDevice.c_str());
    fprintf(out, "Scrivora project       : %s\n", project.project.c_str());
    fprintf(out, "Begin of achive at     : %02d.%02d.%04d %02d:%02d:%02d.%04d\n", day, month, year, hour, minute,
            second, ms);
    fprintf(out, "name of archive logger : '%s' at address : %08lXh\n", h.logger.c_str(), (unsigned long)address);
    switch (h.notation) {
    case 1: fputs("Notation               : Motorola\n", out); break;
    case 2: fputs("Notation               : Intel\n", out); break;
    case 3: fputs("Notation               : 8051\n", out); break;
    default: fputs("Notation               : unknown", out); break;
    }
    fprintf(out, "pBeginArchivData       : %08lXh\n", (unsigned long)h.begin);
    fprintf(out, "nTimeStamp_1           : %ld\n", long(h.timeStamp1));
    fprintf(out, "nRecords               : %d\n", int(h.Channels()));
    fprintf(out, "nBytesEachRecord       : %d bytes\n", int(size));
    fprintf(out, "nMaxIndex              : %ld\n", long(h.maxIndex));
    fprintf(out, "nActualIndex           : %ld\n", long(h.actualIndex));
    fprintf(out, "nOverrun               : %ld\n", long(h.overrun));
    fprintf(out, "%s\n", kRule.c_str());

    const Unit unit = UnitOf(h.unit);
    const bool big = h.Big();
    auto u16 = [&](const uint8_t* p) { return big ? tdx::GetBe16(p) : tdx::GetLe16(p); };
    auto u32 = [&](const uint8_t* p) { return big ? tdx::GetBe32(p) : tdx::GetLe32(p); };
    std::string last;
    int progress = 0;
    for (uint32_t c = 0; c < h.Channels(); ++c) {
        // Kind, number within the kind and place in the record.
        const char* kind;
        uint32_t type, index, count, place, width;
        if (c < h.bits) {
            kind = "BIT", type = DATATYPE_BIT, index = c, count = h.bits, place = 4 + 2 * (c / 16), width = 1;
        } else if (c < h.bits + h.shorts) {
            index = c - h.bits;
            kind = "SHORT", type = DATATYPE_SHORT, count = h.shorts, place = 4 + 2 * h.BitWords() + 2 * index;
            width = 2;
        } else if (c < h.bits + h.shorts + h.longs) {
            index = c - h.bits - h.shorts;
            kind = "LONG", type = DATATYPE_LONG, count = h.longs;
            place = 4 + 2 * h.BitWords() + 2 * h.shorts + 4 * index, width = 4;
        } else {
            index = c - h.bits - h.shorts - h.longs;
            kind = "FLOAT", type = DATATYPE_FLOAT, count = h.floats;
            place = 4 + 2 * h.BitWords() + 2 * h.shorts + 4 * h.longs + 4 * index, width = 4;
        }
        char name[64];
        snprintf(name, sizeof name, "0%s%03ld.OFF", rq.node.c_str(), long(c));
        const fs::path path = offline / name;
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) {
            s.Tell(10217, "Konnte Datei nicht öffnen!");
            return {1, ""};
        }
        File file(fdopen(fd, "wb"));
        if (!file) {
            ::close(fd);
            s.Tell(10217, "Konnte Datei nicht öffnen!");
            return {1, ""};
        }
        fprintf(out, "%s\n", kRule.c_str());
        fprintf(out, "channel : %i '%s'\n", int(c), names[c].c_str());
        fprintf(out, "datatype                     : %s\n", kind);
        fprintf(out, "source datatype index        : %i\n", int(index));
        fprintf(out, "source elements in datatype  : %i\n", int(count));
        fprintf(out, "record offset                : %i\n", int(place));
        fprintf(out, "destination count of elements: %i\n", int(records));
        fprintf(out, "%s\n", kRule.c_str());
        if (fseek(file.get(), long(kHeaderSize), SEEK_SET) != 0)
            s.Tell(10078, "Überlastung des Betriebssystems beim Suchen!");
        uint32_t k = h.actualIndex, written = 0;
        for (uint32_t i = 0; i < records; ++i) {
            if (i % 10 == 9 && progress < 99) Progress_SetPos(instance, ++progress, "");
            // Record k was read only when it lies inside the data read.
            const uint32_t stamp = k < records ? u32(&data[size_t(k) * size]) : 0;
            const uint8_t* v = &data[size_t(i) * size + place];
            const unsigned long at = (unsigned long)(h.begin + i * size + place);
            uint8_t bytes[4];
            if (type == DATATYPE_BIT) {
                bytes[0] = uint8_t(u16(v) >> (index % 16) & 1);
                fprintf(out, "nTimeStamp %012lu %s %05d, BIT  : %01d (%08lXh)\n", (unsigned long)stamp, unit.text,
                        int(k), bytes[0], at);
            } else if (type == DATATYPE_SHORT) {
                const uint16_t x = u16(v);
                tdx::PutLe16(bytes, x);
                fprintf(out, "nTimeStamp %012lu %s %05d, SHORT: %4d (%08lXh)\n", (unsigned long)stamp, unit.text,
                        int(k), int(int16_t(x)), at);
            } else if (type == DATATYPE_LONG) {
                const uint32_t x = u32(v);
                tdx::PutLe32(bytes, x);
                fprintf(out, "nTimeStamp %012lu %s %05d, LONG : %ld (%08lXh)\n", (unsigned long)stamp, unit.text,
                        int(k), long(int32_t(x)), at);
            } else {
                // 8051 programs keep their FLOAT values in the host's order.
                const uint32_t x = h.notation == 3 ? tdx::GetLe32(v) : u32(v);
                tdx::PutLe32(bytes, x);
                float f;
                memcpy(&f, &x, 4);
                fprintf(out, "nTimeStamp %012lu %s %05d, FLOAT: %8.2f (%08lXh)\n", (unsigned long)stamp, unit.text,
                        int(k), double(f), at);
            }
            if (fwrite(bytes, 1, width, file.get()) != width)
                s.Tell(10215, "Überlastung des Betriebssystems beim Schreiben!");
            else ++written;
            k = k == 0 ? (h.maxIndex ? h.maxIndex - 1 : 0) : k - 1;
        }
        fprintf(out, "%s\n", kRule.c_str());
        fprintf(out, "count of dest. elements: %ld\n", long(records));
        fprintf(out, "count of real elements : %ld\n", long(written));
        fprintf(out, "%s\n", kRule.c_str());
        Header head;
        head.type = type;
        head.count = written;
        head.timeBase = unit.base;
        head.timeFactor = unit.factor;
        head.year = uint16_t(year);
        head.month = uint8_t(month);
        head.day = uint8_t(day);
        head.hour = uint8_t(hour);
        head.minute = uint8_t(minute);
        head.second = uint8_t(second);
        head.msLow = uint8_t(ms & 0xFF);
        head.name = h.logger;
        const auto encoded = EncodeHeader(head);
        fflush(file.get());
        // No values of an earlier, longer read-out stay behind the new ones.
        if (ftruncate(fileno(file.get()), off_t(kHeaderSize + uint64_t(written) * width)) != 0 ||
            fseek(file.get(), 0, SEEK_SET) != 0 ||
            fwrite(encoded.data(), 1, encoded.size(), file.get()) != encoded.size())
            s.Tell(10215, "Überlastung des Betriebssystems beim Schreiben!");
        last = path.string();
    }
    return {1, last};
}

} // namespace drvx::offline
