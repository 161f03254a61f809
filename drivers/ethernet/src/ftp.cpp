// The FTP download to operator terminals through libcurl: the login with
// the stored or asked password on the connection that creates "Stop.bin",
// the image as one or more remote files with local copies beside the program
// file, and "Start.bin". Each connection has a handle of its own, closed
// before the next opens.
#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <driverx/drvlog.h>
#include <driverx/drvtext.h>
#include <driverx/progress.h>
#include <platform/byteorder.h>
#include <platform/clock.h>
#include <platform/paths.h>
#include <platform/settings.h>

#include "download.h"
#include "login.h"

namespace fs = std::filesystem;
using drvx::files::HexImage;

namespace eth {

namespace {

// Guards g_curlReady as well: it is written inside call_once, so each thread that has passed
// CurlReady reads the finished value. A failed initialisation is remembered and not tried again.
std::once_flag g_curlOnce;
bool g_curlReady = false;

// curl_global_init at first use, never while the library loads.
bool CurlReady() {
    std::call_once(g_curlOnce, [] { g_curlReady = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
    return g_curlReady;
}

// Every copy of this struct holds the password in plain form, so whoever makes one has to Cleanse
// it.
struct FtpLogin {
    std::string host;
    uint16_t port = 21;
    std::string user;
    std::string password;
    // RunStep also derives the connect timeout from it, with a minimum of 5 seconds.
    long responseTimeout = 30; // seconds
};

// The kind decides what the callers do: WrongPassword asks again, NoConnection permits a second
// try of an image transfer, Cancelled shows no further message there, and the rest end the
// download.
enum class StepError { None, WrongPassword, WrongUser, NoConnection, Cancelled, Other };

struct StepResult {
    StepError error = StepError::None;
    // Tells a server that refused a command from one that was not reached or refused the login.
    bool loggedIn = false; // a command after the login went out
    std::string text;      // curl's words for the failure
};

// What curl uploads. RunStep announces Size() before the transfer, so the bytes delivered by Read
// must add up to exactly that number.
class UploadSource {
public:
    virtual ~UploadSource() = default;
    // At most `room` bytes into `buffer`; 0 at the end, CURL_READFUNC_ABORT to stop.
    virtual size_t Read(char* buffer, size_t room) = 0;
    virtual curl_off_t Size() const = 0;
};

// For remote files whose creation alone is the command: "Stop.bin" and "Start.bin".
class EmptySource : public UploadSource {
public:
    size_t Read(char*, size_t) override { return 0; }
    curl_off_t Size() const override { return 0; }
};

// The first four characters of the last command sent: which one a 530 answered.
// Nothing else of the trace is kept (the password passes through here).
struct Trace {
    // Four characters and the terminator.
    char command[5] = {};
    bool loggedIn = false;
};

// Curl hands over each command it sends as CURLINFO_HEADER_OUT, without a terminating zero, hence
// the bounded copy. Any command other than USER and PASS shows that the login is over. Curl
// requires the return value 0.
int OnDebug(CURL*, curl_infotype type, char* data, size_t size, void* user) {
    if (type == CURLINFO_HEADER_OUT) {
        auto* trace = static_cast<Trace*>(user);
        size_t n = std::min<size_t>(size, 4);
        memcpy(trace->command, data, n);
        trace->command[n] = 0;
        if (strcmp(trace->command, "USER") != 0 && strcmp(trace->command, "PASS") != 0) trace->loggedIn = true;
    }
    return 0;
}

// `user` must have been set as an UploadSource pointer: the way through void* does not adjust a
// pointer of a derived type.
size_t OnRead(char* buffer, size_t size, size_t count, void* user) {
    return static_cast<UploadSource*>(user)->Read(buffer, size * count);
}

// One connection: login, and with a remote name the upload of `source` into it.
StepResult RunStep(const FtpLogin& login, const std::string& remote, UploadSource* source) {
    // An empty `remote` means login only, and only then may `source` be null. The handle is local
    // to the call, so no connection or setting carries over to the next step.
    StepResult r;
    if (!CurlReady()) {
        r.error = StepError::Other;
        r.text = "curl_global_init";
        return r;
    }
    CURL* curl = curl_easy_init();
    if (!curl) {
        r.error = StepError::Other;
        r.text = "curl_easy_init";
        return r;
    }
    // Zeroed because curl does not fill it for every failure; an empty buffer selects
    // curl_easy_strerror below. Like `trace`, it must live until the handle is cleaned up, since
    // curl keeps the pointer.
    char errors[CURL_ERROR_SIZE] = {};
    Trace trace;
    // The remote name enters the URL unescaped, so it must not contain characters with a meaning
    // there.
    const std::string url = "ftp://" + login.host + ":" + std::to_string(login.port) + "/" + remote;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "ftp");
    // An empty proxy string also overrides proxy settings from the environment; the terminal is
    // always addressed directly.
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    // Keeps curl from using signals for its timeouts, which would disturb the other threads of the
    // process.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_USERNAME, login.user.c_str());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, login.password.c_str());
    // Active mode: the server opens the data connection back to this machine, at its default
    // address. A firewall here has to let it in.
    curl_easy_setopt(curl, CURLOPT_FTPPORT, "-");
    curl_easy_setopt(curl, CURLOPT_SERVER_RESPONSE_TIMEOUT, login.responseTimeout);
    // With a response timeout of 1 second the connect still gets 5; with 90 it gets 90.
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, std::max(login.responseTimeout, 5L));
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errors);
    // Curl calls the debug function only in verbose mode. Without it the trace stays empty, and a
    // wrong user could not be told from a wrong password.
    curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, OnDebug);
    curl_easy_setopt(curl, CURLOPT_DEBUGDATA, &trace);
    if (remote.empty()) {
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    } else {
        curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(curl, CURLOPT_READFUNCTION, OnRead);
        curl_easy_setopt(curl, CURLOPT_READDATA, source);
        curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, source->Size());
    }
    const CURLcode code = curl_easy_perform(curl);
    long response = 0;
    // Must precede the cleanup, which frees the handle and its response code.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response);
    curl_easy_cleanup(curl);
    r.loggedIn = trace.loggedIn;
    if (code == CURLE_OK) return r;
    r.text = errors[0] ? errors : curl_easy_strerror(code);
    // The last command tells what was refused: 530 after PASS is the password, after USER the user
    // name, and after a later command such as STOR neither of them.
    if (code == CURLE_LOGIN_DENIED || response == 530) {
        if (strcmp(trace.command, "PASS") == 0) r.error = StepError::WrongPassword;
        else if (strcmp(trace.command, "USER") == 0) r.error = StepError::WrongUser;
        else r.error = StepError::Other;
    } else if (code == CURLE_ABORTED_BY_CALLBACK) {
        // Follows from Read returning CURL_READFUNC_ABORT.
        r.error = StepError::Cancelled;
    } else if (code == CURLE_COULDNT_CONNECT || code == CURLE_OPERATION_TIMEDOUT) {
        // A timeout can also strike in the middle of a transfer, so this kind alone does not prove
        // that nothing was sent.
        r.error = StepError::NoConnection;
    } else {
        r.error = StepError::Other;
    }
    return r;
}

void ShowWithError(int id, const char* german, const std::string& error) {
    Drv_ShowMessageAsync((std::string(Text(id, german)) + error).c_str());
}

// A local copy written under a temporary name and renamed when complete.
class LocalCopy {
public:
    // mkostemp replaces the X characters in `tmpl`, which is why the name is kept only afterwards.
    // The temporary file lies in the target folder so that rename stays on one file system. If it
    // can't be created, fd_ stays -1 and Write and Finish do nothing: the download goes on without
    // a local copy.
    LocalCopy(const fs::path& folder, const std::string& name) : final_(folder / name) {
        std::string tmpl = (folder / ("." + name + ".XXXXXX")).string();
        fd_ = mkostemp(tmpl.data(), O_CLOEXEC);
        if (fd_ >= 0) temp_ = tmpl;
    }
    ~LocalCopy() {
        if (fd_ >= 0) close(fd_);
        // temp_ is empty after a successful Finish. In the other cases, such as a cancelled or
        // failed transfer, the partial file is removed here and an older copy under the final name
        // survives.
        if (!temp_.empty()) unlink(temp_.c_str());
    }
    void Write(const void* data, size_t n) {
        if (fd_ < 0) return;
        const char* p = static_cast<const char*>(data);
        // write may take fewer bytes than asked, so the rest is offered again.
        while (n > 0) {
            ssize_t w = write(fd_, p, n);
            if (w <= 0) {
                Drop();
                return;
            }
            p += w;
            n -= size_t(w);
        }
    }
    void Finish() {
        if (fd_ < 0) return;
        // mkostemp creates the file readable for its owner only; 0644 lets others read the copy.
        bool ok = fchmod(fd_, 0644) == 0 && close(fd_) == 0;
        fd_ = -1;
        // temp_ is cleared only after the rename; if that fails, the destructor still deletes the
        // temporary file.
        if (ok && rename(temp_.c_str(), final_.c_str()) == 0) temp_.clear();
    }

private:
    // Ends the copy but keeps temp_, so the destructor can delete the incomplete file; Finish then
    // sees fd_ at -1 and renames nothing.
    void Drop() {
        close(fd_);
        fd_ = -1;
    }
    fs::path final_;
    std::string temp_;
    int fd_ = -1;
};

// The used blocks from `first` up to `end` in pieces of 4096 bytes, with the
// progress and the Cancel check after each piece.
class ImageSource : public UploadSource {
public:
    ImageSource(S_ETHERSLOT& ctx, const HexImage& image, int kind, unsigned first, unsigned end, uint32_t& sent,
                uint32_t total, uint32_t startTick, LocalCopy& copy)
        : ctx_(ctx),
          image_(image),
          kind_(kind),
          block_(first),
          end_(end),
          sent_(sent),
          total_(total),
          startTick_(startTick),
          copy_(copy) {
        // The size has to be known before the transfer. Unused blocks add 0 here and are skipped
        // in Piece, so both agree.
        for (unsigned b = first; b < end; ++b) size_ += FileBlockBytes(image, b);
    }
    // Pieces of 4096 bytes, as many as curl has room for, each followed by
    // the progress and the Cancel check; a Cancel ends the transfer after its piece.
    size_t Read(char* buffer, size_t room) override {
        // Reached at the call after a Cancel: the piece in hand is still delivered, and only then
        // is curl told to abort.
        if (cancelled_) return CURL_READFUNC_ABORT;
        size_t filled = 0;
        while (filled < room && !cancelled_) {
            const size_t n = Piece(buffer + filled, room - filled);
            // With nothing filled before it, this returns 0 to curl, which means the end of the
            // file.
            if (n == 0) break;
            filled += n;
        }
        // The local copy receives the same bytes as curl, in the same order.
        copy_.Write(buffer, filled);
        return filled;
    }
    curl_off_t Size() const override { return curl_off_t(size_); }
    bool Cancelled() const { return cancelled_; }

private:
    size_t Piece(char* buffer, size_t room) {
        // Steps over finished blocks and, as FileBlockBytes is 0 for them, over unused ones. Data
        // behind a gap thus follow directly in the remote file.
        while (block_ < end_ && offset_ >= FileBlockBytes(image_, block_)) {
            ++block_;
            offset_ = 0;
        }
        if (block_ >= end_) {
            // Cancel pressed during the last piece: the file is not taken as whole.
            if (!ended_ && Progress_IsCancelled(ctx_.SlotIndex)) {
                Drv_LogInterrupted("ATTENTION Download interrupted by user", "Download");
                Progress_SetPos(ctx_.SlotIndex, 100, "");
                cancelled_ = true;
                // Curl may read once more after the last bytes; ended_ keeps the Cancel check and
                // the firmware message from running a second time.
                ended_ = true;
                return 0;
            }
            if (kind_ == kFtpFirmware && !ended_)
                Progress_SetPos(ctx_.SlotIndex, 0,
                                Text(10111, "Firmware wird im Zielsystem gespeichert. Bitte warten..."));
            ended_ = true;
            return 0;
        }
        // Limited by the piece size, curl's room and the rest of the block: 10000 bytes in a block
        // go out as 4096, 4096 and 1808 if the room allows.
        const size_t piece = std::min<size_t>({4096, room, FileBlockBytes(image_, block_) - offset_});
        const uint8_t* bytes = image_.Block(block_) + offset_;
        memcpy(buffer, bytes, piece);
        offset_ += uint32_t(piece);
        sent_ += uint32_t(piece);
        // At least 1, because the rate below divides by it. The unsigned difference stays right
        // when the tick counter wraps.
        const uint32_t elapsed = std::max<uint32_t>(1, tdx::TickCount() - startTick_);
        if (Progress_IsCancelled(ctx_.SlotIndex)) {
            Drv_LogInterrupted("ATTENTION Download interrupted by user", "Download");
            Progress_SetPos(ctx_.SlotIndex, 100, "");
            cancelled_ = true;
        } else {
            // Calculated in 64 bits, since `sent_` times 100 would overflow 32 bits from about 43
            // million bytes. 50000 of 200000 bytes give 25; the display stops at 99 while pieces
            // go out.
            const uint32_t percent = total_ ? uint32_t(uint64_t(sent_) * 100 / total_) : 0;
            Progress_SetPos(ctx_.SlotIndex, LONG(std::min<uint32_t>(99, percent)),
                            TextFormat(10023, "Adr: %08lX,%5ld Bytes/sek, %ld von %ld Bytes",
                                       (unsigned long)(block_ * HexImage::kBlockSize + offset_),
                                       long(uint64_t(sent_) * 1000 / elapsed), long(sent_), long(total_))
                                .c_str());
        }
        // A cancelled piece counts as delivered too: its bytes are already in the buffer.
        return piece;
    }

    S_ETHERSLOT& ctx_;
    const HexImage& image_;
    int kind_;
    unsigned block_;
    unsigned end_;
    uint32_t offset_ = 0;
    // Refers to the caller's counter, which runs on over all files of a download, so the
    // percentage does not restart with each file.
    uint32_t& sent_;
    uint32_t total_;
    uint32_t startTick_;
    LocalCopy& copy_;
    uint64_t size_ = 0;
    bool cancelled_ = false;
    bool ended_ = false;
};

// Ftp_TransferImage: one remote file; a connection refused at the first try is tried once more.
bool TransferImage(S_ETHERSLOT& ctx, const FtpLogin& login, const std::string& remote, int kind, unsigned first,
                   unsigned end, uint32_t& sent, uint32_t total, uint32_t startTick, const char* localPath) {
    // Ftp_Download has checked that the slot has an image; the pointer is used unchecked here.
    const HexImage& image = *SlotImage(ctx.SlotIndex).image;
    const fs::path folder = fs::path(tdx::NormaliseWindowsPath(localPath)).parent_path();
    StepResult r;
    for (int attempt = 0; attempt < 2; ++attempt) {
        const uint32_t sentBefore = sent;
        // Copy and source are new for each try, so a second one starts again at `first` with an
        // empty temporary file.
        LocalCopy copy(folder, remote);
        ImageSource source(ctx, image, kind, first, end, sent, total, startTick, copy);
        r = RunStep(login, remote, &source);
        // Must come before the check of the result: a Cancel noticed at the end of the data looks
        // to curl like a normal end of file, and RunStep then reports success.
        if (source.Cancelled()) return false;
        if (r.error == StepError::None) {
            copy.Finish();
            return true;
        }
        // Only an attempt that sent no byte is repeated. After that the terminal may hold part of
        // the file, and `sent` would count the bytes twice.
        if (r.error != StepError::NoConnection || sent != sentBefore) break;
    }
    if (r.error != StepError::Cancelled) ShowWithError(10106, "Internet Fehler:\n\n", r.text);
    return false;
}

// Ftp_StartModule: an empty remote file "Start.bin" (the terminal is stopped on the login's connection).
bool StartModule(S_ETHERSLOT& ctx, const FtpLogin& login) {
    EmptySource empty;
    StepResult r = RunStep(login, "Start.bin", &empty);
    if (r.error != StepError::None) {
        ShowWithError(10114, "Modul konnte nicht zurückgesetzt werden!\nFtp Fehler:\n\n", r.text);
        return false;
    }
    Progress_SetPos(ctx.SlotIndex, 0, Text(10113, "Zielsystem wird zurückgesetzt. Bitte warten..."));
    return true;
}

// The compared lengths include the terminating zero, so a longer word that merely begins with
// "Length" does not match.
bool HasKeyWords(const uint8_t* block0) {
    return memcmp(block0 + 0x1030, "Checksum", 9) == 0 && memcmp(block0 + 0x1040, "Length", 7) == 0 &&
           memcmp(block0 + 0x1050, "Host", 5) == 0;
}

} // namespace

// A block followed by a used one counts in full, so the data stay contiguous; the last before a
// gap ends at its highest used byte. With blocks 3 and 4 used and 5 not, block 3 is whole, and
// block 4 with High at 0x12F has 304 bytes.
uint32_t FileBlockBytes(const HexImage& image, unsigned block) {
    if (block >= image.Blocks() || !image.Used(block)) return 0;
    if (block + 1 < image.Blocks() && image.Used(block + 1)) return HexImage::kBlockSize;
    return uint32_t(image.High(block)) + 1;
}

// Adds up the same bytes that a firmware transfer sends, modulo 2^32, except for two ranges.
uint32_t FirmwareSum(const HexImage& image) {
    uint32_t sum = 0;
    for (unsigned b = 0; b < image.Blocks(); ++b) {
        const uint32_t n = FileBlockBytes(image, b);
        const uint8_t* p = image.Block(b);
        for (uint32_t i = 0; i < n; ++i) {
            // This range holds the sum, length and host name that FillFirmwareHeader writes, so
            // the result is the same before and after filling.
            if (b == 0 && i >= 0x1000 && i < 0x1060) continue;
            if (b == 1 && i >= 0xFD10 && i < 0xFD18) continue;
            sum += p[i];
        }
    }
    return sum;
}

// Writes sum, length and host name behind their key words in block 0. An image without these words
// is left unchanged and gives false.
bool FillFirmwareHeader(HexImage& image, const char* hostName) {
    uint8_t* b0 = image.Block(0);
    if (!image.Used(0) || !HasKeyWords(b0)) return false;
    tdx::PutLe32(b0 + 0x1038, FirmwareSum(image));
    unsigned last = 0;
    for (unsigned b = 0; b < image.Blocks(); ++b)
        if (image.Used(b)) last = b;
    // The length runs from address 0 to the highest used byte and includes gaps: a last block 2
    // with High at 0x0FFF gives two blocks plus 0x1000 bytes.
    tdx::PutLe32(b0 + 0x1048, last * HexImage::kBlockSize + image.High(last) + 1);
    // Eleven bytes, 0x1055 to 0x105F: ten characters at most and a zero that remains behind them.
    // They end where the range left out of the sum ends.
    memset(b0 + 0x1055, 0, 11);
    const char* host = hostName && *hostName ? hostName : "unknown";
    memcpy(b0 + 0x1055, host, std::min<size_t>(strlen(host), 10));
    return true;
}

// Only 1 to 65535 is accepted; a missing setting, 0 or 70000 gives 21.
uint16_t FtpPort() {
    auto port = tdx::ReadSettingDword(kSettingsKey, "FtpPort");
    return port && *port > 0 && *port < 65536 ? uint16_t(*port) : 21;
}

namespace {

// No password to log in with and no dialog to ask for one (a server without a
// display): the download ends, and the person learns why and what to do.
void SayNoLogin(bool supervisor) {
    // Two texts, because only the password of "user" is ever loaded or stored by Ftp_Download. The
    // supervisor's is asked for each time it is needed, so an earlier download with a display
    // would not help.
    const std::string text =
        supervisor ? "Für das Laden einer HEX-Datei über FTP fragt der Treiber das Supervisor-Passwort ab, und der "
                     "Server tellmar hat keinen Bildschirm, um es abzufragen. Starten Sie den Server mit Bildschirm "
                     "und laden Sie die Datei dort."
                   : "Für den FTP-Benutzer \"user\" ist kein Passwort gespeichert, und der Server tellmar hat keinen "
                     "Bildschirm, um es abzufragen. Starten Sie den Server einmal mit Bildschirm und laden Sie dort: "
                     "das eingegebene Passwort wird nach dem erfolgreichen Download gespeichert und danach auch ohne "
                     "Bildschirm benutzt.";
    Drv_LogPrint("ETHERNET: FTP download ended: no password and no dialog to ask for it");
    Drv_ShowMessageAsync(text.c_str());
}

} // namespace

// Chooses the remote files, finds a password, stops the terminal, sends the files and, except for
// firmware, starts it again. Returns 1 once all files are transferred; a failed start shows its
// message but does not change that.
BOOL Ftp_Download(S_ETHERSLOT& ctx, int kind, const char* localPath) {
    EthImage& img = SlotImage(ctx.SlotIndex);
    if (!img.image || !localPath) return 0;
    HexImage& image = *img.image;
    struct RemoteFile {
        const char* name;
        int first;
    };
    std::vector<RemoteFile> files;
    FtpLogin login;
    login.user = kind == kFtpFirmware ? "supervisor" : "user";
    switch (kind) {
    case kFtpFirmware: files = {{"Firmware.bin", 0}}; break;
    case kFtpResource:
        // A negative start block means that the image has no such part.
        if (img.ftpResource < 0) return 0;
        files = {{"Resource.bin", img.ftpResource}};
        break;
    case kFtpIec:
        if (img.ftpCode < 0) return 0;
        // The code is required, while data and resource are sent only if present.
        files = {{"iec_code.bin", img.ftpCode}};
        if (img.ftpData >= 0) files.push_back({"iec_data.bin", img.ftpData});
        if (img.ftpResource >= 0) files.push_back({"resource.bin", img.ftpResource});
        break;
    default: return 0;
    }
    // A file ends at the nearest start block of another file above it.
    std::vector<int> starts = {img.ftpResource, img.ftpCode, img.ftpData};
    if (kind == kFtpFirmware) starts.push_back(0);
    auto endOf = [&](int first) {
        // With code at block 4, data at 20 and resource at 30, the code ends before 20, the data
        // before 30, and the resource runs to kImageBlocks. Absent parts are negative and thus
        // never above `first`.
        int end = int(kImageBlocks);
        for (int s : starts)
            if (s > first) end = std::min(end, s);
        return unsigned(end);
    };

    // An alias, so Cleanse(password) clears the password inside `login` as well.
    std::string& password = login.password;
    if (kind != kFtpFirmware) {
        char field[20];
        memset(field, ' ', sizeof field);
        if (Login_Load(kLoginKey, kLoginValue, field, sizeof field)) {
            password.assign(field, sizeof field);
            // The stored field is padded with blanks. If it is all blanks, find_last_not_of
            // returns npos, npos + 1 is 0, and the whole string goes: the dialog then asks.
            password.erase(password.find_last_not_of(' ') + 1);
        }
        memset(field, 0, sizeof field);
    } else {
        // Before the total and the transfer, so the bytes sent already contain the filled header.
        FillFirmwareHeader(image, ctx.HostName);
    }
    login.host = DottedAddress(ctx.ModuleAddress);
    login.port = FtpPort();
    uint32_t total = 0;
    for (unsigned b = 0; b < image.Blocks(); ++b) total += FileBlockBytes(image, b);

    // A terminal without a password shows "*" in its probe area.
    BYTE probe[21] = {};
    // 20 bytes are read into 21, so the text is terminated in any case. A match replaces a stored
    // password and keeps the dialog from opening; a failed read leaves the password as it was.
    if (L7_MemoryReadRetry(ctx, ctx.FirmwareBase + (kind == kFtpFirmware ? 1620 : 1636), probe, 20, 3) &&
        strcmp(reinterpret_cast<const char*>(probe), "*") == 0)
        password = "*";

    login.responseTimeout = kind == kFtpFirmware ? 90 : 30;
    const int slot = ctx.SlotIndex;
    Progress_SetPos(slot, 0, Text(10102, "Benutzer Anmeldung"));
    tdx::SleepMs(100);
    // Only a wrong password leads to another round. It is cleared first, so the inner loop asks
    // again, also when the refused one came from the settings.
    for (;;) {
        // Confirming the dialog with an empty password asks again.
        while (password.empty()) {
            std::string typed;
            const int asked = AskLogin(login.user == "user", typed);
            if (asked != 1) {
                Cleanse(typed);
                // Cancelled by the person: nothing more to say. Not asked at all: say why the download ends.
                if (asked == 0) SayNoLogin(kind == kFtpFirmware);
                return 0;
            }
            password = std::move(typed);
        }
        // The login's connection stops the terminal ("Stop.bin").
        EmptySource empty;
        StepResult r = RunStep(login, "Stop.bin", &empty);
        if (r.error == StepError::None) break;
        if (r.error == StepError::WrongPassword) {
            Drv_ShowMessageAsync(Text(10103, "Passwort ist ungültig!"));
            Cleanse(password);
            continue;
        }
        if (r.error == StepError::WrongUser) Drv_ShowMessageAsync(Text(10104, "Benutzer ist ungültig!"));
        else if (r.loggedIn) ShowWithError(10112, "Modul konnte nicht angehalten werden!\nFtp Fehler:\n\n", r.text);
        else ShowWithError(10105, "Ftp Fehler:\n\n", r.text);
        Cleanse(password);
        return 0;
    }

    Progress_SetPos(slot, 0, Text(10118, "Download wird vorbereitet..."));
    bool result = true;
    // Taken after the login, so time spent in the dialog does not lower the displayed rate.
    const uint32_t startTick = tdx::TickCount();
    uint32_t sent = 0;
    // The first failed or cancelled file ends the loop, and the start below is then left out.
    for (size_t i = 0; result && i < files.size(); ++i)
        result = TransferImage(ctx, login, files[i].name, kind, unsigned(files[i].first), endOf(files[i].first), sent,
                               total, startTick, localPath);
    if (result && kind != kFtpFirmware) {
        FtpLogin quick = login;
        // Waits only 1 second for each reply to the start; connecting still gets 5.
        quick.responseTimeout = 1;
        StartModule(ctx, quick);
        // `quick` has a password copy of its own, which the Cleanse below does not reach.
        Cleanse(quick.password);
        // Stored only after a complete download, so a mistyped password is not kept. "*" stands
        // for a terminal without a password and was not typed by anyone.
        if (password != "*") Login_Store(kLoginKey, kLoginValue, password.c_str());
    }
    Cleanse(password);
    return result ? 1 : 0;
}

} // namespace eth
