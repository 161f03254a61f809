/*
 * Runs a driver scan one step per Tick: state 10 deletes an old result file, 20 starts the scan,
 * and 30 polls the progress text until it reads "End of Scan". End stores the result and calls
 * EscapeScan whether the scan finished, did not start or was cancelled, also from the destructor.
 */
#include <filesystem>

#include <platform/msgbox.h>
#include <platform/named_objects.h>

#include "download/machines.h"
#include "download/texts.h"

namespace dl {

namespace fs = std::filesystem;

std::string ScanResultPath() {
    auto dir = tdx::RuntimeDir();
    return dir ? (*dir / "SCAN.OUT").string() : std::string();
}

ScanJob::ScanJob(CDownloadApp& app, Client& client, Ui& ui, std::string resultFile)
    : app_(app), client_(client), ui_(ui), file_(std::move(resultFile)) {}

ScanJob::~ScanJob() {
    if (!Finished()) End(tdx::IDCANCEL);
}

void ScanJob::End(int result) {
    result_ = result;
    state_ = 0;
    client_.EscapeScan();
}

void ScanJob::Cancel() {
    if (!Finished()) End(tdx::IDCANCEL);
}

void ScanJob::Tick() {
    if (Finished()) return;
    const int old = state_;
    // Each step has to set its successor itself; otherwise the state stays 0.
    state_ = 0;
    switch (old) {
    case 10: {
        std::error_code ec;
        // symlink_status does not follow links, so a link at this path is left in place.
        if (fs::is_regular_file(fs::symlink_status(file_, ec))) fs::remove(file_, ec);
        state_ = 20;
        break;
    }
    case 20: {
        const DownloadState& s = app_.s;
        if (file_.empty() ||
            !client_.StartScan(s.Driver.c_str(), s.Slot.c_str(), file_.c_str(), s.DriverParameter.c_str())) {
            Message(Text(T_SCAN_NOT_STARTED), tdx::MB_ICONINFORMATION);
            End(tdx::IDCANCEL);
            return;
        }
        state_ = 30;
        break;
    }
    case 30:
        lastText_ = client_.ProgressScanText();
        if (lastText_ == "End of Scan") return End(tdx::IDOK);
        ui_.WaitText(lastText_);
        state_ = 30;
        break;
    default: break;
    }
}

} // namespace dl
