// The archives of a graphical program's offline recorder ("M" nodes): the
// header, the channel names and the records read from the module, one value
// file per channel, OFFLINE.TXT and the project's listing.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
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

// Reads one archive out of a module's memory and turns it into files on the host. Run opens the
// listing, prepares the module, stops the archive by writing to its first byte, reads header,
// names and records in that order, and restarts it before any channel file is written. Every later
// step rests on the decoded header: its counts fix the record layout, and its notation fixes the
// byte order. A failing step returns false, and Run then hands back `failed`, which some steps
// replace with an empty Outcome first.
constexpr uint32_t kDefaultArchive = 0xE0019F64;
constexpr uint32_t kHeader = 76;
constexpr uint32_t kChannel = 26;
constexpr uint32_t kPiece = 64;
// Upper limit for Records() times RecordSize(); Valid refuses a header above it, so a garbled
// count cannot make ReadRecords allocate more than 16 MiB and a few spare bytes.
constexpr uint64_t kMaxData = 16u << 20;
const std::string kRule(62, '-');

struct FileCloser {
    void operator()(FILE* f) const {
        if (f) fclose(f);
    }
};
using File = std::unique_ptr<FILE, FileCloser>;

// The header in host order. The four channel counts describe every record: a 4-byte time stamp,
// then the bits packed into 16-bit words, then the shorts, longs and floats.
struct ArchiveHeader {
    uint8_t notation = 0;
    // The address the header claims to lie at; Valid compares it with the address it was read
    // from.
    uint32_t self = 0;
    std::string logger;
    uint32_t overrun = 0, maxIndex = 0, actualIndex = 0, begin = 0;
    uint32_t bits = 0, shorts = 0, longs = 0, floats = 0;
    // Year, month, day, hour, minute, second and millisecond, in the order StartOf takes them.
    int start[7] = {};
    uint32_t timeStamp1 = 0;
    uint16_t unit = 0;

    // Notations 1 and 3 are big-endian; any other value, known or not, is read as little-endian.
    // Decode repeats this test for the header's own fields.
    bool Big() const { return notation == 1 || notation == 3; }
    uint32_t Channels() const { return bits + shorts + longs + floats; }
    // Bits take whole 16-bit words: 16 bits need one word, 17 bits need (17 + 15) / 16 = 2.
    uint32_t BitWords() const { return (bits + 15) / 16; }
    // With 17 bits, 3 shorts, 1 long and 2 floats a record takes 4 + 4 + 6 + 12 = 26 bytes.
    // PlaceOf must follow the same layout.
    uint32_t RecordSize() const { return 4 + 2 * BitWords() + 2 * shorts + 4 * (longs + floats); }
    // Once the archive has overrun, all maxIndex records hold data; before that only the first
    // actualIndex do.
    uint32_t Records() const { return overrun ? maxIndex : actualIndex; }
};

// Needs kHeader readable bytes. The notation is a single byte, so it can be read before the byte
// order is known, and it then selects the order for every wider field.
ArchiveHeader Decode(const uint8_t* b) {
    ArchiveHeader h;
    h.notation = b[1];
    const bool big = h.notation == 1 || h.notation == 3;
    auto u16 = [&](size_t o) { return big ? tdx::GetBe16(b + o) : tdx::GetLe16(b + o); };
    auto u32 = [&](size_t o) { return big ? tdx::GetBe32(b + o) : tdx::GetLe32(b + o); };
    h.self = u32(4);
    // The name field is 18 bytes and may fill them without a terminator, so the length is bounded
    // rather than searched for.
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
    // The value area must begin right behind the header and the channel entries. For an archive at
    // 0x1000 with 3 channels that is 0x1000 + 76 + 3 * 26 = 0x109A. The sum is formed in 64 bits
    // so that a high address cannot wrap around and match by chance.
    if (h.self != address || uint64_t(h.begin) != uint64_t(address) + kHeader + uint64_t(kChannel) * h.Channels())
        return false;
    if (h.actualIndex > h.maxIndex) return false;
    // Widened before multiplying, since a damaged header can hold counts whose 32-bit product
    // would wrap to a small, acceptable size.
    const uint64_t data = uint64_t(h.Records()) * h.RecordSize();
    // The data must also end within the 32-bit address space, which keeps the begin + offset sums
    // in ReadRecords and WriteValues from wrapping.
    return data <= kMaxData && uint64_t(h.begin) + data <= 0x100000000ull;
}

// One tick of the time stamp is factor times the base, where base 0 is microseconds, 1
// milliseconds and 2 seconds. The text goes into the listing, the two numbers into the value
// file's header.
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
    // Code 0 and codes above 6 also count as one second.
    default: return {"1s", 2, 1};
    }
}

} // namespace

namespace {

// The recording's start from the header; a date the module never set reads as 1.1.1990 12:30.
struct StartTime {
    int year, month, day, hour, minute, second, ms;
};
// Used for both the listing and the value files, so the two show the same start.
StartTime StartOf(const ArchiveHeader& h) {
    StartTime t{h.start[0], h.start[1], h.start[2], h.start[3], h.start[4], h.start[5], h.start[6]};
    // Two-digit years are split at 80: 24 becomes 2024 and 99 becomes 1999. Full years pass
    // through unchanged.
    if (t.year < 80) t.year += 2000;
    else if (t.year < 100) t.year += 1900;
    // One field out of range discards the whole date, not just that field. The fields come from
    // unsigned 16-bit values, so the time parts need no lower bound.
    if (t.day < 1 || t.day > 31 || t.month < 1 || t.month > 12 || t.year < 1980 || t.year > 2100 || t.hour > 23 ||
        t.minute > 59 || t.second > 59)
        t = {1990, 1, 1, 12, 30, 0, 0};
    return t;
}

// A channel's kind, number within the kind and place in the record.
struct ChannelPlace {
    const char* kind;
    // `place` is the byte offset within a record, time stamp included. `width` is the size of one
    // value in the value file, which for a BIT is one byte although its source is a 16-bit word.
    uint32_t type, index, count, place, width;
};
// Channels are numbered through the kinds in record order, so each branch subtracts the counts
// before it. With 17 bits, 3 shorts, 1 long and 2 floats, channel 16 is a BIT at 4 + 2 = 6,
// channel 17 the first SHORT at 8, channel 20 the LONG at 14 and channel 21 the first FLOAT at 18.
// `c` must be below Channels(), as the last branch takes whatever is left.
ChannelPlace PlaceOf(const ArchiveHeader& h, uint32_t c) {
    const uint32_t bitWords = 2 * h.BitWords();
    if (c < h.bits) return {"BIT", DATATYPE_BIT, c, h.bits, 4 + 2 * (c / 16), 1};
    if (c < h.bits + h.shorts) {
        const uint32_t index = c - h.bits;
        return {"SHORT", DATATYPE_SHORT, index, h.shorts, 4 + bitWords + 2 * index, 2};
    }
    if (c < h.bits + h.shorts + h.longs) {
        const uint32_t index = c - h.bits - h.shorts;
        return {"LONG", DATATYPE_LONG, index, h.longs, 4 + bitWords + 2 * h.shorts + 4 * index, 4};
    }
    const uint32_t index = c - h.bits - h.shorts - h.longs;
    return {"FLOAT", DATATYPE_FLOAT, index, h.floats, 4 + bitWords + 2 * h.shorts + 4 * h.longs + 4 * index, 4};
}

// One read-out of a graphical program's archive, in its steps. A step that
// fails has told the user why; the read-out then ends with `failed`.
class GraphArchiveRead {
public:
    // Keeps references only, so the request, the settings and the services must outlive the
    // object.
    GraphArchiveRead(const Request& rq, const Project& project, Services& s) : rq_(rq), project_(project), s_(s) {}

    Outcome Run() {
        if (!OpenListing() || !PrepareModule()) return failed;
        Drv_LogPrint("Start OfflineAll and get modul information\n");
        Progress_Start(rq_.slot, nullptr, nullptr, "Zielsystem Offline Schreiber", "Verbindungsaufbau ...",
                       "PROGRESS_AVI");
        // Sets the progress to 100 on each return below. It is declared after Progress_Start, so a
        // read-out that ends before that reports no progress at all.
        struct EndProgress {
            int instance;
            ~EndProgress() { Progress_SetPos(instance, 100, ""); }
        } endProgress{rq_.slot};
        address_ = rq_.address == 0 ? kDefaultArchive : rq_.address;
        // The first byte of the archive is its switch: 1 halts recording, and Restart writes 0 to
        // resume it. A halt that fails is only reported, and the read-out goes on with a running
        // archive.
        const uint8_t stop = 1;
        if (!s_.write(address_, std::span<const uint8_t>(&stop, 1)))
            s_.Tell(10035, "Konnte Archive im Zielsystem nicht anhalten ==> Ausleseung bei laufenden Archive");
        // From here on the archive runs again on every way out.
        const bool read = ReadHeader() && ReadNames() && (WriteTextFile(), ReadRecords());
        // Placed before the listing and the value files are written, so the archive stands still
        // only while the module is being read.
        Restart();
        if (!read) return failed;
        WriteListingHead();
        std::string last;
        for (uint32_t c = 0; c < h_.Channels(); ++c)
            if (!WriteChannel(c, last)) return failed;
        // The answer is the path of the last channel's file, or an empty name when the header
        // lists no channels.
        return {1, last};
    }

    // How the read-out ends when a step fails.
    Outcome failed{1, ""};

private:
    // The listing goes into the device's "Scrivora" folder, which is found, never created.
    bool OpenListing() {
        if (!NodeOfKind(rq_.node, 'M')) return false;
        // The root is needed later for the OFFLINE folder; checking it here ends the read-out
        // before the module is touched.
        if (rq_.installRoot.empty()) {
            s_.Tell(10070, "Offline-Schreiber konnte Registry Eintrag 'software\\tandrix' nicht finden!");
            return false;
        }
        if (!project_.found) {
            s_.Tell(10077, "Offline-Schreiber konnte Registry Eintrag 'SOFTWARE\\Tandrix\\ScrivoraII' nicht finden!");
            return false;
        }
        // Both folder levels are looked up without regard to case; if either is missing, no file
        // is opened and the message below is shown.
        std::optional<fs::path> device = tdx::FindNoCase(project_.projectPath, project_.currentDevice);
        std::optional<fs::path> scrivora = device ? tdx::FindNoCase(*device, "Scrivora") : std::nullopt;
        // Opening with "w" empties the listing of an earlier read-out, even if a later step then
        // fails.
        listing_.reset(scrivora ? fopen((*scrivora / (project_.project + ".OLT")).c_str(), "w+e") : nullptr);
        if (listing_) return true;
        char text[300];
        snprintf(text, sizeof text, Drv_FrameFormat(10093, "%s.OFF konnte nicht geöffnet werden!"),
                 project_.project.c_str());
        if (s_.message) s_.message(Drv_FrameTextId(10093), text);
        else Drv_ShowMessageAsync(text);
        return false;
    }

    // The module found and its firmware known; a module that is not there serves nothing.
    bool PrepareModule() {
        // Without a prepare service the module counts as ready. Result 1 means the module was not
        // found, and any other nonzero result means its firmware is unknown.
        switch (s_.prepare ? s_.prepare() : 0) {
        case 0: return true;
        case 1:
            Drv_LogPrint("OfflineAllRoutine: module %s not found\n", rq_.node.c_str());
            s_.Tell(10000, "ACHTUNG OfflineAllRoutine : Konnte das Modul nicht finden");
            break;
        default:
            Drv_LogPrint("OfflineAllRoutine: no firmware of module %s\n", rq_.node.c_str());
            s_.Tell(10019, "ACHTUNG OfflineAllRoutine : Konnte keine Firmware ermitteln");
            break;
        }
        failed = {};
        return false;
    }

    // The archive runs again (once, whatever way the read-out ends).
    void Restart() {
        if (restarted_) return;
        // Set before the write, so a restart that fails is reported once and not tried again by a
        // later call.
        restarted_ = true;
        const uint8_t run = 0;
        if (!s_.write(address_, std::span<const uint8_t>(&run, 1)))
            s_.Tell(10069, "Konnte Archive im Zielsystem nicht wieder starten");
    }

    // The header, read until it is consistent (up to 10 times); an archive
    // whose first header is not is none.
    bool ReadHeader() {
        for (int attempt = 0; attempt < 10; ++attempt) {
            uint8_t raw[kHeader];
            // A failed read uses up one of the ten attempts but does not mean that there is no
            // archive; only a header that arrived on the first attempt and is inconsistent does.
            if (!s_.ReadWithTries(address_, raw, 10)) continue;
            h_ = Decode(raw);
            if (Valid(h_, address_)) {
                Progress_SetPos(rq_.slot, 0, Drv_FrameString(10154, "Kopfdaten wurden erfolgreich eingelesen"));
                tdx::SleepMs(1000);
                return true;
            }
            // `failed` keeps its initial value here, so a device without an archive still answers,
            // with an empty file name. Restarting first lets the archive run before the message
            // appears; Run's own call then does nothing.
            if (attempt == 0) {
                Restart();
                s_.Tell(10123, "Dieses Gerät besitzt keine 'Offline-Daten'!");
                return false;
            }
        }
        failed = {};
        return false;
    }

    // Names of the first eight channels (the others are not read).
    bool ReadNames() {
        // Sized for all channels, so WriteChannel can index any of them; those from the ninth on
        // keep an empty name.
        names_.assign(h_.Channels(), std::string());
        for (uint32_t c = 0; c < h_.Channels() && c < 8; ++c) {
            uint8_t raw[kChannel];
            if (!s_.ReadWithTries(address_ + kHeader + kChannel * c, raw, 10)) {
                failed = {};
                return false;
            }
            // A name may fill all 26 bytes without a terminator.
            names_[c].assign(reinterpret_cast<const char*>(raw), strnlen(reinterpret_cast<const char*>(raw), kChannel));
        }
        return true;
    }

    // Also sets offline_, which WriteChannel needs for its paths, so it must run before the
    // channels are written, and after ReadNames because it prints the names. If OFFLINE.TXT cannot
    // be opened, the read-out goes on without it.
    void WriteTextFile() {
        // The folder is not created here. If none is found, the path still points to "OFFLINE",
        // and the first value file then fails to open and reports it.
        offline_ = tdx::FindNoCase(rq_.installRoot, "OFFLINE").value_or(rq_.installRoot / "OFFLINE");
        if (File text{fopen((offline_ / "OFFLINE.TXT").c_str(), "we")}) {
            fputs("[OFFLINE_TEXT]\n", text.get());
            // Always eight lines; with 3 channels, Text4 to Text8 read "unbelegt".
            for (uint32_t c = 0; c < 8; ++c)
                fprintf(text.get(), "   Text%u=%s\n", c + 1, c < h_.Channels() ? names_[c].c_str() : "unbelegt");
        }
    }

    // The records in pieces, the rate shown every second.
    bool ReadRecords() {
        // Cannot overflow, since Valid has limited this product to kMaxData.
        const uint32_t total = h_.Records() * h_.RecordSize();
        data_.assign(size_t(total) + 10, 0);
        uint32_t shownAt = tdx::TickCount(), shownBytes = 0;
        for (uint32_t off = 0; off < total; off += kPiece) {
            // The last piece is cut to the rest: 150 bytes are read as 64, 64 and 22.
            const uint32_t n = std::min(kPiece, total - off);
            if (!s_.ReadWithTries(h_.begin + off, std::span<uint8_t>(data_.data() + off, n), 10)) {
                failed = {};
                return false;
            }
            shownBytes += n;
            if (tdx::TickCount() - shownAt >= 1000) {
                char line[64];
                snprintf(line, sizeof line, Drv_FrameFormat(10152, "Adr: %08lX,%5d Bytes/sek."),
                         (unsigned long)(h_.begin + off), int(shownBytes));
                Progress_SetPos(rq_.slot, int(std::min<uint64_t>(uint64_t(off) * 100 / total, 95)), line);
                shownAt = tdx::TickCount();
                shownBytes = 0;
            }
        }
        return true;
    }

    void WriteListingHead() {
        const StartTime t = StartOf(h_);
        FILE* out = listing_.get();
        fprintf(out, "%s\n", kRule.c_str());
        fprintf(out, "Offline archive of the graphical program (offline recorder)\n");
        fprintf(out, "%s\n", kRule.c_str());
        fprintf(out, "Current device in tree : %s\n", project_.currentDevice.c_str());
        fprintf(out, "Scrivora project       : %s\n", project_.project.c_str());
        fprintf(out, "Begin of achive at     : %02d.%02d.%04d %02d:%02d:%02d.%04d\n", t.day, t.month, t.year, t.hour,
                t.minute, t.second, t.ms);
        fprintf(out, "name of archive logger : '%s' at address : %08lXh\n", h_.logger.c_str(), (unsigned long)address_);
        switch (h_.notation) {
        case 1: fputs("Notation               : Motorola\n", out); break;
        case 2: fputs("Notation               : Intel\n", out); break;
        case 3: fputs("Notation               : 8051\n", out); break;
        default: fputs("Notation               : unknown", out); break;
        }
        fprintf(out, "pBeginArchivData       : %08lXh\n", (unsigned long)h_.begin);
        fprintf(out, "nTimeStamp_1           : %ld\n", long(h_.timeStamp1));
        fprintf(out, "nRecords               : %d\n", int(h_.Channels()));
        fprintf(out, "nBytesEachRecord       : %d bytes\n", int(h_.RecordSize()));
        fprintf(out, "nMaxIndex              : %ld\n", long(h_.maxIndex));
        fprintf(out, "nActualIndex           : %ld\n", long(h_.actualIndex));
        fprintf(out, "nOverrun               : %ld\n", long(h_.overrun));
        fprintf(out, "%s\n", kRule.c_str());
    }

    // One channel's value file ("0<node><nnn>.OFF") and its part of the listing.
    bool WriteChannel(uint32_t c, std::string& last) {
        const ChannelPlace p = PlaceOf(h_, c);
        char name[64];
        snprintf(name, sizeof name, "0%s%03ld.OFF", rq_.node.c_str(), long(c));
        const fs::path path = offline_ / name;
        // Opened without O_TRUNC, so an existing file keeps its old bytes until WriteHeader cuts
        // it to the new length; fdopen with "wb" does not truncate either.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        File file(fd >= 0 ? fdopen(fd, "wb") : nullptr);
        if (!file) {
            // A failed fdopen leaves the descriptor with the caller, whereas after a successful
            // one fclose releases it.
            if (fd >= 0) ::close(fd);
            s_.Tell(10217, "Konnte Datei nicht öffnen!");
            return false;
        }
        const uint32_t records = h_.Records();
        FILE* out = listing_.get();
        fprintf(out, "%s\n", kRule.c_str());
        fprintf(out, "channel : %i '%s'\n", int(c), names_[c].c_str());
        fprintf(out, "datatype                     : %s\n", p.kind);
        fprintf(out, "source datatype index        : %i\n", int(p.index));
        fprintf(out, "source elements in datatype  : %i\n", int(p.count));
        fprintf(out, "record offset                : %i\n", int(p.place));
        fprintf(out, "destination count of elements: %i\n", int(records));
        fprintf(out, "%s\n", kRule.c_str());
        // Leaves room for the header, which is written last because it carries the number of
        // values written.
        if (fseek(file.get(), long(kHeaderSize), SEEK_SET) != 0)
            s_.Tell(10078, "Überlastung des Betriebssystems beim Suchen!");
        const uint32_t written = WriteValues(p, file.get());
        fprintf(out, "%s\n", kRule.c_str());
        fprintf(out, "count of dest. elements: %ld\n", long(records));
        fprintf(out, "count of real elements : %ld\n", long(written));
        fprintf(out, "%s\n", kRule.c_str());
        WriteHeader(p, written, file.get());
        last = path.string();
        return true;
    }

    // The channel's values, newest record first, into its file and the listing; the number written.
    uint32_t WriteValues(const ChannelPlace& p, FILE* file) {
        const Unit unit = UnitOf(h_.unit);
        const bool big = h_.Big();
        auto u16 = [&](const uint8_t* v) { return big ? tdx::GetBe16(v) : tdx::GetLe16(v); };
        auto u32 = [&](const uint8_t* v) { return big ? tdx::GetBe32(v) : tdx::GetLe32(v); };
        const uint32_t size = h_.RecordSize(), records = h_.Records();
        FILE* out = listing_.get();
        uint32_t k = h_.actualIndex, written = 0;
        for (uint32_t i = 0; i < records; ++i) {
            if (i % 10 == 9 && progress_ < 99) Progress_SetPos(rq_.slot, ++progress_, "");
            // Record k was read only when it lies inside the data read.
            const uint32_t stamp = k < records ? u32(&data_[size_t(k) * size]) : 0;
            const uint8_t* v = &data_[size_t(i) * size + p.place];
            const unsigned long at = (unsigned long)(h_.begin + i * size + p.place);
            uint8_t bytes[4];
            if (p.type == DATATYPE_BIT) {
                // `place` already points at the right word, so only the bit within it is left to
                // pick: BIT 18 lies in the second word as bit 18 % 16 = 2. Each bit becomes a
                // whole byte, 0 or 1, in the value file.
                bytes[0] = uint8_t(u16(v) >> (p.index % 16) & 1);
                fprintf(out, "nTimeStamp %012lu %s %05d, BIT  : %01d (%08lXh)\n", (unsigned long)stamp, unit.text,
                        int(k), bytes[0], at);
            } else if (p.type == DATATYPE_SHORT) {
                const uint16_t x = u16(v);
                // Values are stored little-endian whatever the module's notation, so a reader of
                // the value file need not know it.
                tdx::PutLe16(bytes, x);
                fprintf(out, "nTimeStamp %012lu %s %05d, SHORT: %4d (%08lXh)\n", (unsigned long)stamp, unit.text,
                        int(k), int(int16_t(x)), at);
            } else if (p.type == DATATYPE_LONG) {
                const uint32_t x = u32(v);
                tdx::PutLe32(bytes, x);
                fprintf(out, "nTimeStamp %012lu %s %05d, LONG : %ld (%08lXh)\n", (unsigned long)stamp, unit.text,
                        int(k), long(int32_t(x)), at);
            } else {
                // 8051 programs keep their FLOAT values in the host's order.
                const uint32_t x = h_.notation == 3 ? tdx::GetLe32(v) : u32(v);
                tdx::PutLe32(bytes, x);
                float f;
                // Copies the bit pattern for printing only; the file receives the same bits from
                // `x`, without rounding.
                memcpy(&f, &x, 4);
                fprintf(out, "nTimeStamp %012lu %s %05d, FLOAT: %8.2f (%08lXh)\n", (unsigned long)stamp, unit.text,
                        int(k), double(f), at);
            }
            // Only values written in full are counted, and that count sets both the header's count
            // and the final file length.
            if (fwrite(bytes, 1, p.width, file) != p.width)
                s_.Tell(10215, "Überlastung des Betriebssystems beim Schreiben!");
            else ++written;
            k = k == 0 ? (h_.maxIndex ? h_.maxIndex - 1 : 0) : k - 1;
        }
        return written;
    }

    // The value file's header, and the file cut to what was written: no values
    // of an earlier, longer read-out stay behind the new ones.
    void WriteHeader(const ChannelPlace& p, uint32_t written, FILE* file) {
        const Unit unit = UnitOf(h_.unit);
        const StartTime t = StartOf(h_);
        Header head;
        head.type = p.type;
        head.count = written;
        head.timeBase = unit.base;
        head.timeFactor = unit.factor;
        head.year = uint16_t(t.year);
        head.month = uint8_t(t.month);
        head.day = uint8_t(t.day);
        head.hour = uint8_t(t.hour);
        head.minute = uint8_t(t.minute);
        head.second = uint8_t(t.second);
        head.msLow = uint8_t(t.ms & 0xFF);
        head.name = h_.logger;
        const auto encoded = EncodeHeader(head);
        // ftruncate works on the descriptor and knows nothing of stdio's buffer, so the buffered
        // values are pushed out first.
        fflush(file);
        // 100 SHORT values leave kHeaderSize + 200 bytes. The header then goes to offset 0, into
        // the gap left by WriteChannel.
        if (ftruncate(fileno(file), off_t(kHeaderSize + uint64_t(written) * p.width)) != 0 ||
            fseek(file, 0, SEEK_SET) != 0 || fwrite(encoded.data(), 1, encoded.size(), file) != encoded.size())
            s_.Tell(10215, "Überlastung des Betriebssystems beim Schreiben!");
    }

    const Request& rq_;
    const Project& project_;
    Services& s_;
    File listing_;
    uint32_t address_ = 0;
    ArchiveHeader h_;
    // One entry per channel, in the numbering PlaceOf uses.
    std::vector<std::string> names_;
    fs::path offline_;
    std::vector<uint8_t> data_;
    // Runs on across all channels, one step per ten values, and stops at 99; 100 is left to
    // EndProgress.
    int progress_ = 0;
    bool restarted_ = false;
};

} // namespace

Outcome ReadGraphArchive(const Request& rq, const Project& project, Services& s) {
    // The object lasts for this one call, and its destructor closes the listing on every way out.
    return GraphArchiveRead(rq, project, s).Run();
}

} // namespace drvx::offline
