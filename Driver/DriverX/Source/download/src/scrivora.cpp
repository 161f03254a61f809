// The graphical program of modules below firmware 1.30 / 1.24 over the
// runtime's protocol 2: the attribute-file transfer, the program load of a
// .MVL file and its load header.
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <strings.h>
#include <vector>

#include <platform/byteorder.h>
#include <platform/clock.h>
#include <platform/file_util.h>

#include "driverx/att_check.h"
#include "driverx/download.h"
#include "driverx/drvlog.h"
#include "driverx/drvtext.h"
#include "driverx/mvl_load.h"
#include "driverx/progress.h"

namespace fs = std::filesystem;

namespace {

// The types that get 16-bit byte-swapped values here: the length in the load command and the
// running address in the program load.
bool OldType(BYTE t) { return t == 0 || t == 3 || t == 4; }

// The log gets the text as looked up by its id, the message the id together with its German
// default.
void Say(const drvx::AttText& t, bool log = false) {
    if (log) Drv_LogPrint("%s", drvx::DownloadText(t.id, t.text));
    drvx::DownloadMessage(t.id, t.text);
}

// A text of a buffer, up to its NUL or the buffer's end.
std::string BufferText(const BYTE* buffer, LONG size) {
    // A missing buffer or a size of 0 gives an empty text, and a buffer without a NUL is read just
    // to its size.
    if (!buffer || size <= 0) return {};
    const char* p = reinterpret_cast<const char*>(buffer);
    return std::string(p, strnlen(p, size_t(size)));
}

// Reads digits after leading blanks and stops at the first other character, so "12.05" gives 12.
// Without digits, or with a number too large for 32 bits, the result stays 0.
DWORD Number(std::string_view text) {
    DWORD v = 0;
    const char* b = text.data();
    while (b < text.data() + text.size() && *b == ' ') ++b;
    std::from_chars(b, text.data() + text.size(), v);
    return v;
}

// Switches the network's programming voltage on for every other module and off again at the end.
class NetworkVoltage {
public:
    // When it is not wanted no slot is kept, and the destructor has nothing to switch off.
    NetworkVoltage(S_DRIVERSLOT* c, bool on) : c_(on ? c : nullptr) {
        if (c_) Download_SetNetworkVpp(c_, 2);
    }
    ~NetworkVoltage() {
        if (c_) Download_SetNetworkVpp(c_, 0);
    }
    // A copy would switch the voltage off while the first object still needs it.
    NetworkVoltage(const NetworkVoltage&) = delete;
    NetworkVoltage& operator=(const NetworkVoltage&) = delete;

private:
    S_DRIVERSLOT* c_;
};

} // namespace

// Turns a text of the form "<name> <date and time> <number> <byte>==><length>" into a fixed block
// of 28 bytes. Parts missing after the name stay 0, but without the arrow or a length nothing is
// sent.
BOOL Scrivora_SendLoadCommand(S_DRIVERSLOT* c, const char* loadText) {
    if (!loadText) return 0;
    std::string text = loadText;
    const size_t arrow = text.find("==>");
    if (arrow == std::string::npos) return 0;
    // The number after the arrow goes into the header as it stands.
    DWORD length = Number(std::string_view(text).substr(arrow + 3));
    text.resize(arrow);
    // Also catches a length that is no number, which Number gives as 0.
    if (length == 0) return 0;
    // Swaps the low two bytes and drops the upper ones: 0x1234 becomes 0x3412.
    if (OldType(c->ProcessorType)) length = ((length & 0xFF) << 8) | ((length >> 8) & 0xFF);

    // Layout: 0 command, 1 length, 5 mark, 9 name, 17 six date and time bytes, 23 number, 27 last
    // byte.
    BYTE h[28] = {};
    h[0] = 5;
    tdx::PutLe32(h + 1, length);
    memcpy(h + 5, "KOV:", 4);
    // A text without a blank is all name; min turns npos into its length.
    const size_t nameEnd = std::min(text.find(' '), text.size());
    // Shorter names are padded with blanks, longer ones cut to 8 characters.
    memset(h + 9, ' ', 8);
    memcpy(h + 9, text.data(), std::min<size_t>(nameEnd, 8));
    const size_t from = text.find_first_not_of(' ', nameEnd);
    const std::string rest = from == std::string::npos ? std::string() : text.substr(from);
    // Six two-digit numbers at 0, 3, .. 15; a 32-bit number from 18 up to a blank; the byte number.
    for (size_t i = 0; i < 6; ++i)
        if (3 * i < rest.size()) h[17 + i] = BYTE(Number(std::string_view(rest).substr(3 * i, 2)));
    // The number begins at a fixed column but ends at the next blank, since its count of digits
    // varies.
    if (rest.size() > 18) {
        const size_t blank = std::min(rest.find(' ', 18), rest.size());
        tdx::PutLe32(h + 23, Number(std::string_view(rest).substr(18, blank - 18)));
        if (blank < rest.size()) h[27] = BYTE(Number(std::string_view(rest).substr(blank + 1)));
    }
    // The second pointer names the last byte, not the one after it, as in the other protocol 2
    // calls here.
    return Protocol2_SendBlock(c, h, h + 27);
}

BOOL Scrivora_LoadProg(S_DRIVERSLOT* c, const char* slot, const char* node, S_DATAPOINT* dp) {
    (void)slot;
    (void)node;
    if (!dp) return 0;
    // "<window>,<message>,<load text>".
    const std::string read = BufferText(dp->DataBufferRead, dp->SizeDataBuffer);
    DWORD window = 0, message = 0;
    std::string loadText;
    if (size_t c1 = read.find(','); c1 != std::string::npos) {
        // Without any comma window and message stay 0 and no load text is sent.
        window = Number(std::string_view(read).substr(0, c1));
        const size_t c2 = read.find(',', c1 + 1);
        message =
            Number(std::string_view(read).substr(c1 + 1, c2 == std::string::npos ? std::string::npos : c2 - c1 - 1));
        if (c2 != std::string::npos) loadText = read.substr(c2 + 1);
    }
    // A progress message that cannot be sent gives false, and each step below then ends the load.
    auto progress = [&](DWORD value) { return Download_SendProgress(c, value, window, message) != 0; };

    // The whole file is checked before the module hears of the load.
    const std::string given = BufferText(dp->DataBufferWrite, dp->SizeDataBuffer);
    auto path = drvx::ClientPath(given.c_str());
    // Prepared beforehand for a path that ClientPath does not accept, as no file is read then that
    // could report its own error.
    std::string error = "'" + given + "': no absolute path";
    const auto bytes = path ? tdx::ReadRegularFile(*path, &error, drvx::kMaxProgramFile) : std::nullopt;
    if (!progress(1)) return 0;
    auto refuse = [&](int id, const char* text, const std::string& detail) {
        Drv_LogPrint("Scrivora_LoadProg:: %s", detail.c_str());
        drvx::DownloadMessageAbout(id, text, detail);
        return 0;
    };
    if (!bytes) {
        // A regular file that could not be read is reported as too large, any other path as not
        // found.
        if (path && tdx::IsRegularFile(*path))
            return refuse(10210, "Größere MVL-Dateien als 128kByte können momentan nicht geladen werden!", error);
        return refuse(10204, "Scrivora_LoadProg:: Datei nicht gefunden!", error);
    }
    const std::vector<BYTE> file(bytes->begin(), bytes->end());
    std::vector<drvx::files::MvlRecord> records;
    if (const std::string fault = drvx::MvlFileFault(file, records); !fault.empty())
        return refuse(10119, "*.MVL Datei unzulässig", *path + ": " + fault);

    DWORD fw = 0;
    BYTE type = 0;
    if (!L7_Drv_GetFirmwareVersion(c, &fw, &type) || fw == 0) {
        Say({10223, "ACHTUNG Scrivora_LoadProg : Konnte keine Firmware ermitteln"}, true);
        return 0;
    }
    // Lives until the function returns, so the voltage goes off again on each way out, also after
    // a failed block. Firmware below 122 is loaded without it.
    NetworkVoltage voltage(c, fw >= 122 && drvx::Description().download.programVoltage);
    bool loading = false;
    // The load state is requested up to ten times; if the module refuses each one, the load ends
    // before any data is sent.
    for (int i = 0; i < 10 && !loading; ++i) loading = Protocol2_SendCommand(c, 6, 0) != 0;
    if (!loading) return 0;
    if (!progress(4)) return 0;
    // Eight steps of half a second give the module 4 seconds before the first block, while the
    // progress keeps moving.
    for (DWORD p = 4; p <= 11; ++p) {
        tdx::SleepMs(500);
        if (!progress(p)) return 0;
    }

    // Each record in pieces of at most 900 bytes; the 4 bytes after a record are skipped.
    uint64_t done = 0;
    // One command byte, four address bytes and the data; the buffer is reused for each piece.
    std::vector<BYTE> block(5 + 900);
    for (const auto& record : records) {
        BYTE address[4];
        tdx::PutLe32(address, record.address);
        const size_t length = record.data.size();
        // Counts the 6 bytes in front of a record's data, as the 4 behind it are counted below, so
        // that done follows the position in the file.
        done += 6;
        for (size_t offset = 0; offset < length;) {
            const size_t piece = std::min<size_t>(900, length - offset);
            block[0] = 5;
            memcpy(block.data() + 1, address, 4);
            memcpy(block.data() + 5, record.data.data() + offset, piece);
            // The end pointer is the last byte in use: 5 + piece bytes run from 0 to 4 + piece.
            if (!TransmitData_Protocol2(c, block.data(), block.data() + 4 + piece)) return 0;
            // For the old types the first two address bytes are a big-endian number: 10 00 plus
            // 900 (0x384) becomes 13 84. The other types count on in 32 bits.
            if (OldType(type)) tdx::PutBe16(address, uint16_t(tdx::GetBe16(address) + piece));
            else tdx::PutLe32(address, tdx::GetLe32(address) + DWORD(piece));
            offset += piece;
            done += piece;
            // Spreads the file over 12 to 84: halfway through, 12 + 36 = 48. The file's head is
            // not counted in done, so 85 is not reached.
            if (!progress(DWORD(12 + done * 73 / file.size()))) return 0;
        }
        done += 4;
    }

    if (!progress(84)) return 0;
    if (!loadText.empty()) Scrivora_SendLoadCommand(c, loadText.c_str());
    if (!progress(88)) return 0;
    // Another 4 seconds for the module before the start command.
    for (DWORD p = 88; p <= 95; ++p) {
        tdx::SleepMs(500);
        if (!progress(p)) return 0;
    }
    BYTE start = 3;
    TransmitData_Protocol2(c, &start, &start);
    if (!progress(96)) return 0;
    // The module leaves state 6 when the program runs; 15 s at most.
    const DWORD since = tdx::TickCount();
    for (DWORD elapsed = 0; elapsed < 15000; elapsed = tdx::TickCount() - since) {
        // From the first second on each pass sends progress, 97, 98 and then 99, so a client that
        // has gone ends the wait.
        if (elapsed >= 1000 && !progress(elapsed >= 3000 ? 99 : elapsed >= 2000 ? 98 : 97)) return 0;
        BYTE state = 6;
        // A status that cannot be read counts as still loading, and the loop asks again.
        if (Protocol2_ReadStatus(c, &state, nullptr) && state != 6) break;
        tdx::SleepMs(10);
    }
    return progress(99) ? 1 : 0;
}

BOOL Att_CheckFileTransfer(S_DRIVERSLOT* c, const char* slot, const char* node, S_DATAPOINT* dp) {
    const drvx::AttCheckOptions o;
    const fs::path destination = drvx::AttDestination(dp);
    // A failed fetch leaves no stale file.
    drvx::RemoveRegularFile(destination);
    drvx::AttProjectFiles project;
    if (!drvx::AttProjectOf(project)) {
        Progress_SetPos(c->Channel, 100, nullptr);
        Say(o.noRegistry);
        return 0;
    }
    // Declared before the guards below, so it is destroyed after they have put the module back.
    auto module = drvx::Layer7Memory(c, slot, node);
    if (!module->Identify()) {
        Progress_SetPos(c->Channel, 100, nullptr);
        Say(o.noModule, true);
        return 0;
    }
    // Decides the way from here on: from 124 the project is compared with the module first, below
    // that the file is fetched at once.
    const DWORD fw = module->FirmwareVersion();
    const bool reversed = drvx::AttReversed(o, c->ProcessorType);
    Progress_Start(c->Channel, nullptr, nullptr, drvx::AttProgressTitle(o).c_str(),
                   drvx::DownloadText(o.checking.id, o.checking.text), "PROGRESS_AVI");
    auto refuse = [&](const drvx::AttText& t) {
        tdx::SleepMs(100);
        Progress_SetPos(c->Channel, 100, nullptr);
        Say(t);
        return 0;
    };
    if (fw < 124) {
        if (drvx::TraitsOf(c).gatewayRouting && c->Routing)
            return refuse({10026, "Scrivora Module FW < 1.30 können nicht via RS232 geroutet werden!"});
        if (drvx::TraitsOf(c).canBus && c->ConfiguredProtocol > 19)
            return refuse(
                {10043, "Scrivora Module FW < 1.30 können nur mit Protocol 1.0 via CAN angesprochen werden!"});
    } else {
        // 1 means that nothing has to be fetched and the request is answered; 2 goes on to the
        // transfer below.
        switch (drvx::AttCompareProject(*module, o, project, reversed, destination.c_str())) {
        case 0: return 0;
        case 1: dp->Receive = 0; return 1;
        default: break;
        }
    }

    // The stored download information belongs to the old attribute file; removing it lets the next
    // image load read it from the module again.
    drvx::RemoveRegularFile(project.dli);
    // 4096 bytes are the most the transfer takes. The size also covers the 10 characters compared
    // below, however little was received.
    std::vector<BYTE> buffer(4096, 0xAA);
    L7_Drv_SelectIdentifiers(c, ADRESSMODE_DIRECT, 0, 0);
    NetworkVoltage voltage(c, drvx::Description().download.programVoltage);
    // The runtime goes to state 4 for the transfer and back to its state on every way out.
    BYTE saved = 5, state = 0;
    // If the state cannot be read, no switch is tried and the way out sends state 5.
    if (Protocol2_ReadStatus(c, &state, nullptr)) {
        saved = state;
        // Ten tries at most; a failed command or read sets 0, so the loop does not end on an old
        // value.
        for (int i = 0; i < 10 && state != 4; ++i)
            if (!Protocol2_SendCommand(c, 4, 0) || !Protocol2_ReadStatus(c, &state, nullptr)) state = 0;
    }
    // Made after the voltage guard and so destroyed before it: the module gets its state back
    // while the voltage is still on.
    struct Restore {
        S_DRIVERSLOT* c;
        BYTE state;
        ~Restore() {
            Protocol2_SendCommand(c, state, 0);
            Progress_SetPos(c->Channel, 100, nullptr);
        }
    } restore{c, saved};

    BYTE request = 2;
    if (!TransmitData_Protocol2(c, &request, &request)) {
        Say({10042, "Konnte die ATT-Datei aus dem Zielsystem nicht lesen !Bitte überprüfen Sie die Steckverbindung!"});
        return 0;
    }
    Progress_SetPos(c->Channel, 20, drvx::DownloadText(10005, "Lese die ATT Datei, bitte warten..."));
    const DWORD got = Protocol2_ReceiveData(c, buffer.data(), DWORD(buffer.size()), 20, 90);
    char text[128];
    snprintf(text, sizeof text, drvx::DownloadFormat(10041, "Lese %d Bytes aus ATT-Datei"), int(got));
    Progress_SetPos(c->Channel, 95, text);
    if (got == 0) {
        Say({10188, "Konnte Attributdatei nicht vollständig lesen ==> nochmals versuchen"});
        return 0;
    }
    Progress_SetPos(c->Channel, 95, drvx::DownloadText(10025, "Speichere neue ATT-Datei"));
    {
        std::error_code ec;
        // The entry itself is examined, without following a link; whatever exists and is no
        // regular file is not opened.
        const auto status = fs::symlink_status(destination, ec);
        std::ofstream out;
        if (!fs::exists(status) || fs::is_regular_file(status))
            out.open(destination, std::ios::binary | std::ios::trunc);
        if (!out) {
            Say({10083, "Ein Fehler trat beim Lesen des Datenpunktes auf!"});
            return 0;
        }
        out.write(reinterpret_cast<const char*>(buffer.data()), std::streamsize(got));
        // Closed before the test, so that an error on flushing is seen.
        out.close();
        if (!out) {
            Say({10096, "Ein Fehler trat beim Schreiben des Datenpunktes auf!"});
            return 0;
        }
    }
    // A module's own variable file goes to the destination only.
    if (fw >= 124 && strncasecmp(reinterpret_cast<const char*>(buffer.data()), "VARU32.ATT", 10) != 0) {
        // Copied first because the comparison that follows works on the project's own file.
        if (!drvx::CopyOverRegularFile(destination, project.att)) return 0;
        // This time 2 is an error: the file has just been fetched, so a difference means that it
        // was read wrongly.
        switch (drvx::AttCompareProject(*module, o, project, reversed, nullptr)) {
        case 1: break;
        case 2: Say(o.readWrongly); return 0;
        default: return 0;
        }
    }
    tdx::SleepMs(1000);
    dp->Receive = 0;
    return 1;
}
