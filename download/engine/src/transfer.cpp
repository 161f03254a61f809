/*
 * Carries out downloads, uploads and compares as a state machine moved on by Tick. Start checks
 * the request and sets flags and path; then state 5 picks the area if needed, 6 reads the device
 * history for a userware download, 10 registers the point and starts the transfer, 20 polls it and
 * 30 cleans up. An area upload goes back from 30 to 5 for its next area. Cancelling is looked at
 * only in 5, 6 and 10, so a transfer already under way is not broken off.
 */
#include <cstdio>
#include <cstring>
#include <filesystem>

#include <driverx/files/history.h>
#include <platform/clock.h>
#include <platform/debug.h>
#include <platform/msgbox.h>
#include <platform/paths.h>
#include <tellmar/client_block.h>

#include "download/hexfile.h"
#include "download/machines.h"
#include "download/texts.h"

namespace dl {

namespace fs = std::filesystem;

namespace {

// In milliseconds, thus 6000 seconds or 100 minutes for one transfer.
constexpr uint32_t kTransferTimeout = 6000000;

// An empty path or a failed query counts as no file. Links are followed here, unlike in the checks
// made before deleting.
bool RegularFile(const std::string& p) {
    std::error_code ec;
    return !p.empty() && fs::is_regular_file(p, ec);
}

// Same order as the begins and lengths arrays in Start and PickArea; one index serves them all.
const int kAreaText[3] = {T_UPLOAD_IEC_CODE, T_UPLOAD_IEC_DATA, T_UPLOAD_RESOURCE};

} // namespace

// Reads eight history entries of four values each through 32 data points into the state. True
// means all 32 arrived; after a failure the fields can be partly filled, so they must not be taken
// as a complete history.
bool ReadDeviceHistory(CDownloadApp& app, Client& client, Ui& ui) {
    DownloadState& s = app.s;
    ui.WaitText(dl::Text(T_HISTORY_READING));
    ui.Progress(0, 32);
    s.HistoryDate.fill(0);
    s.HistoryTime.fill(0);
    for (auto& t : s.HistoryUser) t.clear();
    for (auto& t : s.HistoryComment) t.clear();
    std::array<uint32_t, 32> h{};
    // Used on every way out once points may exist. Handles that are 0 were never registered and
    // are skipped.
    auto clearAll = [&] {
        for (uint32_t& x : h)
            if (x) {
                client.ClearDataPoint(x);
                x = 0;
            }
        ui.WaitText("");
    };
    // With base 0x1FE00 the dates start at 0x1FE10, the times at 0x1FE30, the users at 0x1FE50 and
    // the comments at 0x1FEF0. The blocks adjoin: 8 dates of 4 bytes fill 0x20, 8 names of 20
    // bytes fill 0xA0.
    const uint32_t base = s.HistoryBase ? s.HistoryBase : 0x1FE00;
    for (int i = 0; i < 8; ++i) {
        char a[64];
        std::snprintf(a, sizeof a, "1|Adr=%08x       |Datum", base + 0x10 + 4 * i);
        h[size_t(i)] = app.RegisterInfoPoint(client, a, DT_DATE, 1, 1);
        std::snprintf(a, sizeof a, "1|Adr=%08x       |Zeit", base + 0x30 + 4 * i);
        h[size_t(8 + i)] = app.RegisterInfoPoint(client, a, DT_DATE, 1, 1);
        std::snprintf(a, sizeof a, "1|Adr=%08x       |Text", base + 0x50 + 20 * i);
        h[size_t(16 + i)] = app.RegisterInfoPoint(client, a, DT_STRING, 1, 20);
        std::snprintf(a, sizeof a, "1|Adr=%08x       |Text", base + 0xF0 + 20 * i);
        h[size_t(24 + i)] = app.RegisterInfoPoint(client, a, DT_STRING, 1, 20);
    }
    for (uint32_t x : h)
        if (!x) {
            // The error is fetched before clearAll, whose own library calls could replace it.
            tdx::DebugLine("history point not registered: %u", unsigned(client.GetLastError()));
            clearAll();
            return false;
        }
    for (uint32_t x : h)
        if (!client.ActivateDataPoint(x, 1)) {
            clearAll();
            return false;
        }
    std::array<bool, 32> done{};
    unsigned count = 0;
    std::vector<uint8_t> buf(kReadBufferSize);
    const uint32_t start = tdx::TickCount();
    while (count < 32) {
        for (int i = 0; i < 8; ++i)
            for (int g = 0; g < 4; ++g) {
                // Handles lie in groups of eight: dates, times, users, comments. Index 19 is thus
                // group 2, entry 3, the fourth user name.
                const size_t k = size_t(g * 8 + i);
                if (done[k]) continue;
                // Keeps bytes of the previous point from trailing behind a shorter value.
                std::memset(buf.data(), 0, buf.size());
                if (!client.ReadDataPoint(h[k], buf.data())) {
                    tdx::DebugLine("history point %zu not read: %u", k, unsigned(client.GetLastError()));
                    // Not fatal: the point stays open and is tried again in the next pass.
                    continue;
                }
                done[k] = true;
                ++count;
                ui.Progress(count, 32);
                uint32_t v;
                std::memcpy(&v, buf.data(), 4);
                // The module's names and comments are in its code page, as the driver stored them.
                const std::string text = g >= 2 ? drvx::files::DecodeHistoryText(buf.data()) : std::string();
                if (g == 0) s.HistoryDate[size_t(i)] = v;
                else if (g == 1) s.HistoryTime[size_t(i)] = v;
                else if (g == 2) s.HistoryUser[size_t(i)] = text;
                else s.HistoryComment[size_t(i)] = text;
            }
        // The unsigned difference stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10
        // gives 32. The limit of 10 seconds is tested after a full pass, so at least one pass is
        // made.
        if (count == 32 || tdx::TickCount() - start >= 10000) break;
        ui.Pause(1);
    }
    clearAll();
    return count == 32;
}

TransferJob::TransferJob(CDownloadApp& app, Client& client, Ui& ui, TransferRequest request)
    : app_(app), s_(app.s), client_(client), ui_(ui), req_(std::move(request)) {}

// Releases the point if the job is dropped in mid-transfer; End and state 30 set the handle to 0,
// so it is not cleared twice.
TransferJob::~TransferJob() {
    if (handle_) client_.ClearDataPoint(handle_);
}

uint32_t TransferJob::TimeoutTextId() const {
    switch (req_.kind) {
    case TransferKind::UserwareDownload:
    case TransferKind::FirmwareDownload: return T_TIMEOUT_DOWNLOAD;
    case TransferKind::Compare: return T_TIMEOUT_COMPARE;
    default: return T_TIMEOUT_UPLOAD;
    }
}

// False means that no transfer was started, mostly after a message to the user. The comma
// expressions show the message first and then yield false.
bool TransferJob::Start() {
    switch (req_.kind) {
    case TransferKind::UserwareDownload:
        if (req_.userName.empty()) return Message(dl::Text(T_NAME_REQUIRED), tdx::MB_ICONINFORMATION), false;
        if (req_.file.empty()) return Message(dl::Text(T_FILE_REQUIRED), tdx::MB_ICONINFORMATION), false;
        if (!RegularFile(req_.file)) return Message(dl::Text(T_FILE_NOT_OPENED), tdx::MB_ICONINFORMATION), false;
        s_.UserwareFile = req_.file;
        s_.UserwareExtension = UpperExtension(req_.file);
        flags_ = s_.IsTerminalKM ? 0x27 : 0x07;
        ui_.WaitText(dl::Text(T_DOWNLOAD_RUNNING));
        break;
    case TransferKind::FirmwareDownload:
        if (!RegularFile(req_.file)) return Message(dl::Text(T_FILE_NOT_OPENED), tdx::MB_ICONINFORMATION), false;
        flags_ = 0x27;
        break;
    case TransferKind::Compare:
        if (!RegularFile(req_.file)) return Message(dl::Text(T_FILE_NOT_OPENED), tdx::MB_ICONINFORMATION), false;
        flags_ = 0x08;
        break;
    case TransferKind::UserwareUpload: {
        // Checked before the file, so nobody is asked to overwrite a file for a range that is
        // refused anyway.
        auto mask = UserwareUploadMask(s_.UserwareBegin, s_.UserwareLength);
        if (!mask) {
            char t[256];
            std::snprintf(t, sizeof t, dl::Text(T_MASK_REFUSED), (unsigned long)s_.UserwareBegin,
                          (unsigned long)s_.UserwareLength);
            return Message(t, tdx::MB_ICONEXCLAMATION), false;
        }
        if (req_.file.empty()) return Message(dl::Text(T_FILE_REQUIRED), tdx::MB_ICONINFORMATION), false;
        std::error_code ec;
        // Looks at the link itself, so a link whose target is gone also counts as existing.
        if (fs::exists(fs::symlink_status(req_.file, ec))) {
            if (Message(dl::Text(T_FILE_EXISTS), tdx::MB_YESNO | tdx::MB_ICONQUESTION) != tdx::IDYES) return false;
            if (!fs::remove(req_.file, ec) || ec)
                return Message(dl::Text(T_ACCESS_DENIED), tdx::MB_ICONEXCLAMATION), false;
        }
        flags_ = *mask | 0x80;
        ui_.WaitText(dl::Text(T_UPLOAD_RUNNING));
        break;
    }
    case TransferKind::AreaUpload: {
        const uint32_t begins[3] = {s_.IecCodeBegin, s_.IecDataBegin, s_.ResourceBegin};
        const uint32_t lengths[3] = {s_.IecCodeLength, s_.IecDataLength, s_.ResourceLength};
        bool any = false;
        for (int i = 0; i < 3; ++i) {
            if (!req_.areas[size_t(i)]) continue;
            // An area without length or file name is dropped silently instead of failing the whole
            // request. If none is left, the job ends as cancelled.
            if (lengths[i] == 0 || req_.areaFiles[size_t(i)].empty()) {
                req_.areas[size_t(i)] = false;
                continue;
            }
            if (!AreaUploadMask(begins[i], lengths[i])) {
                char t[256];
                std::snprintf(t, sizeof t, dl::Text(T_MASK_REFUSED), (unsigned long)begins[i],
                              (unsigned long)lengths[i]);
                return Message(t, tdx::MB_ICONEXCLAMATION), false;
            }
            any = true;
        }
        if (!any) {
            End(tdx::IDCANCEL);
            return false;
        }
        // Old files go only after every chosen area has passed, so a refusal in the loop above
        // leaves them all in place.
        for (int i = 0; i < 3; ++i) {
            std::error_code ec;
            if (req_.areas[size_t(i)] && fs::is_regular_file(fs::symlink_status(req_.areaFiles[size_t(i)], ec)))
                fs::remove(req_.areaFiles[size_t(i)], ec);
        }
        ui_.WaitText("");
        break;
    }
    }
    // Made absolute so that it no longer depends on the current directory. For an area upload
    // PickArea sets the path later.
    path_ = req_.kind == TransferKind::AreaUpload ? std::string() : fs::absolute(req_.file).string();
    state_ = 5;
    running_ = true;
    cancel_ = false;
    success_ = false;
    return true;
}

// Takes the lowest area still marked. State 30 unmarks an area after success, so repeated calls
// work through the list until none is left and false comes back.
bool TransferJob::PickArea() {
    const uint32_t begins[3] = {s_.IecCodeBegin, s_.IecDataBegin, s_.ResourceBegin};
    const uint32_t lengths[3] = {s_.IecCodeLength, s_.IecDataLength, s_.ResourceLength};
    for (int i = 0; i < 3; ++i) {
        if (!req_.areas[size_t(i)]) continue;
        area_ = i;
        ui_.WaitText(dl::Text(kAreaText[i]));
        // Start has refused marked areas that have no mask; reading the optional unchecked relies
        // on the ranges not having changed since.
        flags_ = *AreaUploadMask(begins[i], lengths[i]) | 0x80;
        path_ = fs::absolute(req_.areaFiles[size_t(i)]).string();
        return true;
    }
    return false;
}

void TransferJob::End(int result) {
    if (handle_) {
        client_.ClearDataPoint(handle_);
        handle_ = 0;
    }
    running_ = false;
    state_ = 0;
    result_ = result;
    ui_.WaitText("");
}

void TransferJob::Tick() {
    if (!running_) return;
    const int old = state_;
    // A Tick arriving while a message box or pause of this one is still open finds state 0 and
    // does nothing. Every branch that goes on must therefore set the next state.
    state_ = 0;
    const bool downloadUw = req_.kind == TransferKind::UserwareDownload;
    switch (old) {
    case 5:
        if (cancel_) return End(tdx::IDCANCEL);
        if (req_.kind == TransferKind::AreaUpload && !PickArea()) return End(tdx::IDCANCEL);
        state_ = downloadUw ? 6 : 10;
        break;
    case 6:
        if (cancel_) return End(tdx::IDCANCEL);
        if (!s_.IsImageFileWithoutHistory() && s_.HistorySupported && !ReadDeviceHistory(app_, client_, ui_)) {
            Message(dl::Text(T_HISTORY_READ_FAILED_DL), tdx::MB_ICONINFORMATION);
            return End(tdx::IDCANCEL);
        }
        // ReadDeviceHistory finishes with an empty wait text, so the download text has to be set
        // again.
        if (downloadUw) ui_.WaitText(dl::Text(T_DOWNLOAD_RUNNING));
        state_ = 10;
        break;
    case 10: {
        if (cancel_) return End(tdx::IDCANCEL);
        handle_ = app_.RegisterInfoPoint(client_, "3|", DT_CHAR, 3, 256);
        if (!handle_) {
            Message(Format(T_REGISTER_HANDLE_FAILED, client_.GetLastError()), tdx::MB_ICONINFORMATION);
            return End(tdx::IDCANCEL);
        }
        if (!client_.SetDataPointAddress(handle_, kAddressModeDownload, flags_, 256)) {
            Message(Format(T_SET_ADDRESS_FAILED, client_.GetLastError()), tdx::MB_ICONINFORMATION);
            state_ = 30;
            break;
        }
        if (downloadUw && !s_.IsImageFileWithoutHistory()) {
            drvx::files::DownloadHistory h;
            h.user[0] = req_.userName;
            h.comment[0] = req_.comment;
            h.date[0] = req_.historyDate;
            h.time[0] = req_.historyTime;
            if (s_.HistorySupported)
                for (size_t i = 0; i < 7; ++i) {
                    h.user[i + 1] = s_.HistoryUser[i];
                    h.comment[i + 1] = s_.HistoryComment[i];
                    h.date[i + 1] = s_.HistoryDate[i];
                    h.time[i + 1] = s_.HistoryTime[i];
                }
            drvx::files::WriteHistoryFile(drvx::files::HistoryFileName(path_), h, s_.HistorySupported ? 8 : 1);
        }
        if (!client_.WriteDataPoint(handle_, path_.c_str())) {
            Message(Format(T_WRITE_FAILED, client_.GetLastError()), tdx::MB_ICONINFORMATION);
            state_ = 30;
            break;
        }
        start_ = tdx::TickCount();
        state_ = 20;
        break;
    }
    case 20: {
        const uint32_t elapsed = tdx::TickCount() - start_;
        if (elapsed > kTransferTimeout) {
            Message(dl::Text(int(TimeoutTextId())), tdx::MB_ICONINFORMATION);
            state_ = 30;
            break;
        }
        const uint16_t w = client_.ModeWriteDataPoint(handle_);
        ui_.TransferPoll(elapsed, w);
        // 1 and 3 mean keep polling, 2 is success, and any other value ends the transfer as
        // failed.
        if (w == 1 || w == 3) {
            state_ = 20;
            break;
        }
        success_ = w == 2;
        state_ = 30;
        break;
    }
    case 30: {
        // A point the ended server freed with everything else needs no word.
        if (handle_ && !client_.ClearDataPoint(handle_) && client_.GetLastError() != tellmar::ERR_INIT_NO_SHAREDMEM)
            Message(dl::Text(T_CLEAR_FAILED), tdx::MB_ICONINFORMATION);
        handle_ = 0;
        // The history file written in state 10 is removed again only if ExtendedInfo is set.
        if (downloadUw && !s_.IsImageFileWithoutHistory() && s_.ExtendedInfo) {
            std::error_code ec;
            const std::string ddf = drvx::files::HistoryFileName(path_);
            if (fs::is_regular_file(fs::symlink_status(ddf, ec))) fs::remove(ddf, ec);
        }
        // An upload counts only when its file exists.
        const bool upload = req_.kind == TransferKind::UserwareUpload || req_.kind == TransferKind::AreaUpload;
        if (success_ && upload && !RegularFile(path_)) {
            Message(dl::Text(T_UPLOAD_NO_FILE), tdx::MB_ICONEXCLAMATION);
            success_ = false;
        }
        ui_.Pause(2000);
        if (req_.kind == TransferKind::AreaUpload && success_) {
            // With areas 0 and 2 marked, finishing 0 leaves 2, so state 5 follows and PickArea
            // takes 2. A failed area ends the job, and the remaining ones are not tried.
            req_.areas[size_t(area_)] = false;
            bool more = false;
            for (bool a : req_.areas) more |= a;
            if (more) {
                ui_.Pause(2000);
                state_ = 5;
                break;
            }
        }
        End(success_ ? tdx::IDOK : tdx::IDCANCEL);
        break;
    }
    default: break;
    }
}

} // namespace dl
