/*
 * Runs the connection to a module as a state machine that is driven by calls to Tick. State 5
 * opens the driver, 10 registers the info points, 20 activates the running flag and 30 is the
 * steady polling pass; 50, 60 and 70 start, watch and end a file comparison and then return to 30.
 * The pass reads the running flag as a sign of life, and on the first answer it reads the module
 * info and checks the userware CRC. Results go into view_ and the shared settings s_, from which
 * UpdateControls derives the enabled controls and the status text.
 */
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

#include <platform/byteorder.h>
#include <platform/clock.h>
#include <platform/debug.h>
#include <platform/encoding.h>
#include <platform/msgbox.h>

#include "download/hexfile.h"
#include "download/machines.h"
#include "download/rules.h"
#include "download/texts.h"

namespace dl {

namespace {

// The values index both kInfo and info_, so their order must match the rows of kInfo.
enum Info { FW_VERSION, DERIVATIVE, UW_DATE, UW_TIME, UW_LABEL, SERIAL, STRUCT_ADDR, UW_RUNNING, PROC_TYPE, HIST_TAG };

// One info point with its two address texts and counts; IsTerminal decides which pair is
// registered.
struct InfoPoint {
    const char* terminal;
    const char* cpu;
    uint32_t type;
    int32_t countTerminal, countCpu;
};

// The date, time and label rows have the same count on both sides; ReadModuleInfo relies on this
// and uses countCpu for either kind.
const InfoPoint kInfo[10] = {
    {"0|nVersionOfFirmware |00", "0|FIRMWARE Epromstand|00", DT_FLOAT, 1, 1},
    {"0|szFirmwareLabel    |00", "0|Modul-Derivat      |00", DT_STRING, 32, 10},
    {"6|szDate             |00", "6|szDate             |00", DT_STRING, 14, 14},
    {"6|szTime             |00", "6|szTime             |00", DT_STRING, 10, 10},
    {"6|szUserwareLabel    |00", "6|szUserwareLabel    |00", DT_STRING, 32, 32},
    {"0|EE FabNumber       |00", "0|Seriennummer       |112", DT_ULONG, 1, 1},
    {"0|psUserwareModul    |00", "0|Userware Struktur  |15", DT_ULONG, 1, 1},
    {"0|bSwitchUWRunning   |00", "0|Userware Running   |07", DT_BIT, 1, 1},
    {"0|nProcessorType     |00", "0|Prozessortyp Nummer|00", DT_UCHAR, 1, 1},
    {"1|Adr=0001fe04            |Text ", "1|Adr=0001fe04            |Text ", DT_STRING, 8, 8},
};

// A text of the module up to its first NUL; bytes that are no UTF-8 are in
// the system's code page.
std::string Text(const uint8_t* p, size_t max) {
    // strnlen keeps the scan within max when the field is full and has no NUL.
    const std::string_view t(reinterpret_cast<const char*>(p), strnlen(reinterpret_cast<const char*>(p), max));
    return tdx::IsValidUtf8(t) ? std::string(t) : tdx::Cp1252ToUtf8(t);
}

// Modification time in nanoseconds; 0 stands for no name or a failed stat, so a file that vanishes
// or appears also counts as a change.
int64_t FileTime(const std::string& file) {
    struct stat st {};
    if (file.empty() || stat(file.c_str(), &st) != 0) return 0;
    return int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

} // namespace

int Message(const std::string& text, uint32_t type) { return tdx::MessageBox(text, "Download - Upload", type); }

// The text is used as a printf format, so it must have at most one placeholder, and that for an
// unsigned long. Longer results are cut to 511 characters.
std::string Format(int textId, unsigned long value) {
    char buf[512];
    std::snprintf(buf, sizeof buf, dl::Text(textId), value);
    return buf;
}

PollingMachine::PollingMachine(CDownloadApp& app, Client& client, Ui& ui)
    : app_(app), s_(app.s), client_(client), ui_(ui), image_(std::make_unique<drvx::files::HexImage>(kImageBlocks)) {
    // Without this start value the first pass would take the file for changed.
    lastFileTime_ = FileTime(s_.UserwareFile);
}

PollingMachine::~PollingMachine() { ClearHandles(); }

// Zeroed handles make a second call harmless; state 10 and the destructor both come through here.
void PollingMachine::ClearHandles() {
    for (uint32_t& h : info_)
        if (h) {
            client_.ClearDataPoint(h);
            h = 0;
        }
    if (compareHandle_) {
        client_.ClearDataPoint(compareHandle_);
        compareHandle_ = 0;
    }
}

void PollingMachine::RestartPolling() {
    state_ = 5;
    // -1 means not known yet: the next pass treats either outcome, answer or silence, as a change
    // and refreshes the view.
    answeredBefore_ = -1;
}

void PollingMachine::ConnectionFailed() {
    connected_ = false;
    s_.StatusTextId = 103;
}

void PollingMachine::ChangeModuleNumber(unsigned long value) {
    // Polling restarts only if the settings function reports true.
    if (dl::ChangeModuleNumber(s_, value)) RestartPolling();
}

// Hands the request out once; the next call gives false until a new first answer sets it again.
bool PollingMachine::TakeAutoDownloadRequest() {
    const bool r = autoDownloadRequest_;
    autoDownloadRequest_ = false;
    return r;
}

// The buffer must hold kReadBufferSize bytes. It is cleared first, so nothing of an earlier read
// remains behind a shorter value. Handle 0 counts as a failed read and is not passed to the
// client.
bool PollingMachine::ReadOne(uint32_t handle, uint8_t* buffer) {
    std::memset(buffer, 0, kReadBufferSize);
    if (handle && client_.ReadDataPoint(handle, buffer)) return true;
    tdx::DebugLine("read of point %u failed: %u", handle, unsigned(client_.GetLastError()));
    return false;
}

void PollingMachine::Tick() {
    const int old = state_;
    // The state is taken out while its step runs. A nested Tick during that time finds 0 and does
    // nothing, and state 30 can tell whether its pass set a new state.
    state_ = 0;
    switch (old) {
    case 5:
        ui_.WaitText(dl::Text(T_NETWORK_INIT));
        connected_ = client_.SetDriverParameter(s_.Driver.c_str(), s_.Slot.c_str(), s_.DriverParameter.c_str()) != 0;
        if (!connected_) s_.StatusTextId = 103; // the status bar says so beside the plug
        ui_.WaitText("");
        if (!connected_) Message(dl::Text(T_NETWORK_FAILED), tdx::MB_ICONSTOP);
        // Without a connection the registering is skipped; the pass in state 30 then shows the
        // missing connection.
        state_ = connected_ ? 10 : 30;
        break;
    case 10:
        // The old handles must go before info_ is overwritten, or they could no longer be cleared.
        ClearHandles();
        if (connected_) {
            for (int i = 0; i < 10; ++i) {
                const InfoPoint& p = kInfo[i];
                info_[size_t(i)] = app_.RegisterInfoPoint(client_, s_.IsTerminal ? p.terminal : p.cpu, p.type, 1,
                                                          s_.IsTerminal ? p.countTerminal : p.countCpu);
            }
            s_.HistoryBase = 0x1FE00;
            // One missing handle is enough to give up the connection. The handles that were
            // registered stay in info_ until the next ClearHandles.
            for (uint32_t h : info_)
                if (!h) {
                    Message(dl::Text(T_REGISTER_FAILED), tdx::MB_ICONEXCLAMATION);
                    connected_ = false;
                    break;
                }
        }
        state_ = 20;
        break;
    case 20:
        if (connected_) {
            // Only the running flag is activated here; ReadModuleInfo activates the others when it
            // needs them.
            if (!client_.SetPollTime(info_[UW_RUNNING], 1000)) {
                Message(dl::Text(T_POLLTIME_FAILED), tdx::MB_ICONEXCLAMATION);
                connected_ = false;
            } else if (!client_.ActivateDataPoint(info_[UW_RUNNING], 1)) {
                Message(dl::Text(T_ACTIVATE_FAILED), tdx::MB_ICONEXCLAMATION);
                connected_ = false;
            }
        }
        state_ = 30;
        break;
    case 30:
        PollingPass();
        // A state set during the pass, such as 50 from StartCompare or 5 from RestartPolling, is
        // kept; otherwise polling goes on.
        state_ = state_ == 0 ? 30 : state_;
        break;
    case 50: {
        // A failure here returns straight to 30, as there is nothing to clear. Later failures go
        // through 70, which releases the handle.
        compareHandle_ = app_.RegisterInfoPoint(client_, "3|", DT_CHAR, 3, 256);
        if (!compareHandle_) {
            Message(Format(T_REGISTER_HANDLE_FAILED, client_.GetLastError()), tdx::MB_ICONINFORMATION);
            state_ = 30;
            break;
        }
        ui_.WaitText(dl::Text(T_COMPARE_RUNNING));
        if (!client_.SetDataPointAddress(compareHandle_, kAddressModeDownload, 0x08, 256)) {
            Message(Format(T_SET_ADDRESS_FAILED, client_.GetLastError()), tdx::MB_ICONINFORMATION);
            state_ = 70;
            break;
        }
        // An absolute path does not depend on the working directory of whoever opens it.
        std::string path = std::filesystem::absolute(compareFile_).string();
        if (!client_.WriteDataPoint(compareHandle_, path.c_str())) {
            Message(Format(T_WRITE_FAILED, client_.GetLastError()), tdx::MB_ICONINFORMATION);
            state_ = 70;
            break;
        }
        compareStart_ = tdx::TickCount();
        compareState_ = 1; // running: no verdict until the service ends it
        state_ = 60;
        break;
    }
    case 60: {
        // Unsigned subtraction stays right when the 32-bit count wraps: start 0xFFFFFFF0 and now
        // 0x10 give 0x20.
        const uint32_t elapsed = tdx::TickCount() - compareStart_;
        if (elapsed > 6000000) {
            Message(dl::Text(T_TIMEOUT_COMPARE), tdx::MB_ICONINFORMATION);
            state_ = 70;
            break;
        }
        const uint16_t w = client_.ModeWriteDataPoint(compareHandle_);
        ui_.TransferPoll(elapsed, w);
        compareState_ = w;
        // Modes 1 and 3 keep the comparison going; any other value ends it and is judged in state
        // 70.
        state_ = (w == 1 || w == 3) ? 60 : 70;
        break;
    }
    case 70:
        if (compareHandle_ && !client_.ClearDataPoint(compareHandle_))
            Message(dl::Text(T_CLEAR_FAILED), tdx::MB_ICONINFORMATION);
        // The handle is forgotten even if clearing failed, so it is not cleared a second time.
        compareHandle_ = 0;
        ui_.WaitText("");
        // The verdict: the driver's service ends a comparison with success only when every byte matched.
        if (compareState_ == 2) Message(dl::Text(T_COMPARE_EQUAL), tdx::MB_ICONINFORMATION);
        else if (compareState_ != 1) Message(dl::Text(T_COMPARE_DIFFERENT), tdx::MB_ICONEXCLAMATION);
        // Back to 1, so that a later comparison that fails before its start passes through here
        // without a verdict.
        compareState_ = 1;
        state_ = 30;
        break;
    default: break;
    }
}

// Only notes the file and the state; the work begins with the next Tick.
void PollingMachine::StartCompare(const std::string& file) {
    compareFile_ = file;
    state_ = 50;
}

void PollingMachine::ShowNoConnection() {
    view_.icon = 130;
    view_.toolTipId = T_NO_CONNECTION_TIP;
    // The next answer then counts as a first one and has the module info read again.
    answeredBefore_ = 0;
    view_.firmwareVersion.clear();
    view_.derivative.clear();
    view_.serial.clear();
    view_.userwareDate.clear();
    view_.userwareLabel.clear();
    view_.userwareTime.clear();
}

void PollingMachine::PollingPass() {
    view_.connected = connected_;
    if (!connected_) {
        answered_ = false;
        view_.answered = false;
        ShowNoConnection();
        UpdateControls();
        return;
    }
    uint8_t buf[kReadBufferSize];
    // This read decides whether the module counts as answering.
    if (ReadOne(info_[UW_RUNNING], buf)) {
        s_.UserwareRunningBefore = s_.UserwareRunning;
        s_.UserwareRunning = int8_t(buf[0]);
        answered_ = true;
        s_.StatusTextId = 102;
    } else {
        answered_ = false;
        client_.GetLastError();
        s_.StatusTextId = 103;
    }
    view_.answered = answered_;
    // First answer after a restart (-1) or after a silence (0).
    if (answered_ && answeredBefore_ <= 0) {
        view_.icon = 131;
        view_.toolTipId = T_CONNECTED_TIP;
        // The CRC conditions use values that ReadModuleInfo has just filled in, so the order
        // matters. answeredBefore_ becomes 1 even if the reading failed, so it is not repeated on
        // each pass.
        if (ReadModuleInfo() && CrcConditions()) CheckUserwareCrc();
        answeredBefore_ = 1;
        UpdateControls();
        if (s_.AutoDownload) autoDownloadRequest_ = true;
    } else if (answered_ && answeredBefore_ == 1) {
        // While the module keeps answering, the controls are refreshed only when the running flag
        // changes.
        if (s_.UserwareRunning != s_.UserwareRunningBefore) {
            UpdateControls();
            s_.UserwareRunningBefore = s_.UserwareRunning;
        }
    } else if (!answered_ && answeredBefore_ != 0) {
        ShowNoConnection();
        view_.statusTextId = 103;
        UpdateControls();
        // UpdateControls resets the status text to 0, so it has to be set again.
        view_.statusTextId = 103;
    }
    if (answered_ && CrcConditions() && !s_.UserwareFile.empty()) {
        const int64_t t = FileTime(s_.UserwareFile);
        if (t != lastFileTime_) {
            // The new time is stored before the check, so one change of the file leads to one
            // check.
            lastFileTime_ = t;
            CheckUserwareCrc();
            UpdateControls();
        }
    }
}

// ReadModuleInfo supplies the processor type, the extended info and the history support; the
// running flag comes from the pass.
bool PollingMachine::CrcConditions() const {
    return processorType_ == 2 && s_.UserwareRunning && s_.ExtendedInfo && s_.HistorySupported;
}

// Activates the points, then asks in rounds until the values are there or the time is up. False
// means that an activation or registration failed or a needed value did not come; values already
// read stay in place.
bool PollingMachine::ReadModuleInfo() {
    ui_.WaitText(dl::Text(T_MODULINFO_READING));
    // The destructor clears the wait text on each way out, including the early returns.
    struct Done {
        PollingMachine* m;
        ~Done() { m->ui_.WaitText(""); }
    } done{this};
    for (int i : {DERIVATIVE, SERIAL, STRUCT_ADDR, FW_VERSION, PROC_TYPE, HIST_TAG})
        if (!client_.ActivateDataPoint(info_[size_t(i)], 1)) return false;
    uint8_t buf[kReadBufferSize];
    bool read[10] = {};
    const uint32_t start = tdx::TickCount();
    for (;;) {
        for (int i : {DERIVATIVE, SERIAL, STRUCT_ADDR, FW_VERSION, PROC_TYPE, HIST_TAG}) {
            // Points already read are skipped, so each round asks only for what is still missing.
            if (read[i] || !ReadOne(info_[size_t(i)], buf)) continue;
            read[i] = true;
            switch (i) {
            case DERIVATIVE: view_.derivative = Text(buf, s_.IsTerminal ? 32 : 10); break;
            case SERIAL: view_.serial = std::to_string(tdx::GetLe32(buf)); break;
            case STRUCT_ADDR: s_.UserwareStructAddress = tdx::GetLe32(buf); break;
            case FW_VERSION: {
                float f;
                // The four bytes are copied into the float as they are; a value of 4.1 then shows
                // as 4.10.
                std::memcpy(&f, buf, 4);
                char t[32];
                std::snprintf(t, sizeof t, "%3.2f", double(f));
                view_.firmwareVersion = t;
                break;
            }
            case PROC_TYPE:
                processorType_ = buf[0];
                // A terminal that reports 0 is taken as type 2, the type that CrcConditions and
                // UpdateControls require.
                if (processorType_ == 0 && s_.IsTerminal) processorType_ = 2;
                break;
            case HIST_TAG: s_.HistorySupported = std::memcmp(buf, "HistoryV", 8) == 0; break;
            }
        }
        // The processor type is waited for as well, since the server may bring it
        // a cycle after the others; a module without it goes on once the time is up.
        const bool identity =
            read[DERIVATIVE] && read[SERIAL] && read[STRUCT_ADDR] && read[FW_VERSION] && read[HIST_TAG];
        if (identity && read[PROC_TYPE]) break;
        // The limit covers all points together. If only the processor type is missing by then, the
        // reading goes on with processorType_ unchanged.
        if (tdx::TickCount() - start >= 5000) {
            if (identity) break;
            return false;
        }
        ui_.Pause(1);
    }
    // The extended info counts as present only if the double word at the structure address holds
    // that same address. For 0x00012000 the point reads at Adr=00012000 and must deliver
    // 0x00012000.
    if (s_.UserwareStructAddress != 0 && s_.UserwareRunning) {
        s_.ExtendedInfo = false;
        char addr[64];
        std::snprintf(addr, sizeof addr, "1|Adr=%08x            |Doppelw.p.", s_.UserwareStructAddress);
        const uint32_t h = app_.RegisterInfoPoint(client_, addr, DT_ULONG, 1, 1);
        if (!h) return false;
        bool ok = client_.ActivateDataPoint(h, 1) != 0;
        bool got = false;
        const uint32_t t0 = tdx::TickCount();
        while (ok) {
            if (ReadOne(h, buf)) {
                got = true;
                s_.ExtendedInfo = tdx::GetLe32(buf) == s_.UserwareStructAddress;
                break;
            }
            if (tdx::TickCount() - t0 >= 5000) break;
            ui_.Pause(1);
        }
        // This handle is not kept in info_, so ClearHandles would not find it; it is released here
        // whether or not the read succeeded.
        client_.ClearDataPoint(h);
        if (!got) return false;
    }
    // The three texts are read only for running userware with extended info; otherwise the old
    // ones are cleared so that they do not stay in view.
    if (s_.ExtendedInfo && s_.UserwareRunning) {
        for (int i : {UW_DATE, UW_TIME, UW_LABEL})
            if (!client_.ActivateDataPoint(info_[size_t(i)], 1)) return false;
        bool r[3] = {};
        const uint32_t t0 = tdx::TickCount();
        for (;;) {
            const int ids[3] = {UW_DATE, UW_TIME, UW_LABEL};
            std::string* texts[3] = {&view_.userwareDate, &view_.userwareTime, &view_.userwareLabel};
            for (int k = 0; k < 3; ++k)
                if (!r[k] && ReadOne(info_[size_t(ids[k])], buf)) {
                    r[k] = true;
                    *texts[k] = Text(buf, size_t(kInfo[ids[k]].countCpu));
                }
            if (r[0] && r[1] && r[2]) break;
            // One time limit for the three texts together; those that arrived before it stay in
            // view_.
            if (tdx::TickCount() - t0 >= 5000) return false;
            ui_.Pause(1);
        }
    } else {
        view_.userwareLabel.clear();
        view_.userwareDate.clear();
        view_.userwareTime.clear();
    }
    return true;
}

// Switches the controls off first and then enables them step by step as connection, answer and
// processor type allow. It also resets the status text and colour, so callers set their own text
// afterwards.
void PollingMachine::UpdateControls() {
    auto& e = view_.enabled;
    for (int id : {IDC_DOWNLOAD, IDC_MODULE, IDC_MODULE_SPIN, IDC_UPLOAD, IDC_FW_DOWNLOAD, IDC_HISTORY, IDC_SCAN})
        e[id] = false;
    e[IDC_FILE_FIRMWARE] = s_.FirmwareAllowed;
    e[IDM_COMPARE_DEVICE] = connected_ && answered_ && processorType_ == 2 && !s_.IsTerminal;
    view_.statusTextId = 0;
    view_.statusColor = 0;
    if (connected_) e[IDC_MODULE] = e[IDC_MODULE_SPIN] = e[IDC_SCAN] = true;
    // Module number and scan stay usable without an answer, so that another module can be chosen.
    if (!answered_) return;
    if (processorType_ != 2) {
        view_.statusTextId = T_NOT_C167;
        view_.serial.clear();
        return;
    }
    e[IDC_DOWNLOAD] = e[IDC_UPLOAD] = true;
    e[IDC_FW_DOWNLOAD] = s_.FirmwareAllowed;
    e[IDC_HISTORY] = s_.HistorySupported;
    // The first condition that is not met gives the text; the CRC result shows only when userware
    // runs, its extended info is there and a file that can be checked is chosen.
    if (!s_.UserwareRunning) view_.statusTextId = T_NO_USERWARE;
    else if (!s_.ExtendedInfo) view_.statusTextId = T_NO_EXTENDED;
    else if (s_.HistorySupported && !s_.UserwareFile.empty() && !s_.IsImageFileWithoutHistory()) {
        view_.statusTextId = s_.CrcOk ? T_CRC_OK : T_CRC_BAD;
        view_.statusColor = s_.CrcOk ? kGreen : kRed;
    }
}

void PollingMachine::SetUserwareFile(const std::string& file) {
    s_.UserwareFile = file;
    s_.UserwareExtension = UpperExtension(file);
    // Taking over the time now keeps the next pass from checking the same file again.
    lastFileTime_ = FileTime(file);
    if (connected_ && answered_ && CrcConditions()) {
        CheckUserwareCrc();
        UpdateControls();
    }
}

// Compares the sum computed from the file with the one the module reports and leaves the result in
// CrcOk. It blocks while it waits for the module, and the callers refresh the controls afterwards.
void PollingMachine::CheckUserwareCrc() {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(s_.UserwareFile, ec) || s_.IsImageFileWithoutHistory()) return;
    ++crcChecks_;
    ui_.WaitText(dl::Text(T_CRC_CHECKING));
    HexFile_Read(s_.UserwareFile, *image_);
    const auto sum = UserwareCrcSum(*image_, s_.UserwareBegin, s_.UserwareLength);
    // Set before the module is asked, so a failed registration, a failed activation or a timeout
    // counts as not matching.
    s_.CrcOk = false;
    const uint32_t h = app_.RegisterInfoPoint(
        client_, s_.IsTerminal ? "0|EE FW-CS without H.|00" : "0|Userware-CRC       |113", DT_ULONG, 1, 1);
    if (h) {
        if (client_.ActivateDataPoint(h, 1)) {
            uint8_t buf[kReadBufferSize];
            const uint32_t t0 = tdx::TickCount();
            for (;;) {
                if (ReadOne(h, buf)) {
                    // A range that reaches past the image gives no sum, and CrcOk then stays false
                    // whatever the module reports.
                    s_.CrcOk = sum && tdx::GetLe32(buf) == *sum;
                    break;
                }
                if (tdx::TickCount() - t0 >= 1000) break;
                ui_.Pause(1); // a read is a round trip to the server; do not spin
            }
        }
        client_.ClearDataPoint(h);
    }
    ui_.WaitText("");
}

} // namespace dl
