/*
 * Drives a data-modem call through TAPI: OpenLine starts the line application and opens a device,
 * MakeCall or an answered offer begins the call, and OnCallState moves it on to OnConnected or
 * HangUp. TAPI's callback reaches the engine through g_engine and copies its arguments into
 * members for the handlers. Handles live as window properties, which OnCallState and HangUp read
 * back. Status texts and waits run the window's queue, so handlers nest and Release may run inside
 * them; after a wait window_ must be tested again, null meaning released.
 */
#include "modem/engine.h"

#include <cstring>
#include <filesystem>
#include <unistd.h>

#include <platform/debug.h>

#include <driverx/drvtext.h>

namespace rs232 {

namespace {

// The engine that receives the callback. Each constructor overwrites it, so the newest engine
// wins, and Release clears it only if it still holds its own pointer.
std::atomic<CTTapiConnection*> g_engine{nullptr};

const char* DisconnectText(DWORD mode) {
    switch (mode) {
    case LINEDISCONNECTMODE_NORMAL:
        return Drv_LocalString(10188, "Der Gesprächspartner hat die Verbindung abgebrochen...");
    case LINEDISCONNECTMODE_UNKNOWN: return Drv_LocalString(10159, "Verbindung aus unbek. Grund abgebrochen...");
    case LINEDISCONNECTMODE_REJECT: return Drv_LocalString(10187, "Der Gesprächspartner hat den Anruf abgelehnt...");
    case LINEDISCONNECTMODE_PICKUP:
        return Drv_LocalString(10206, "Das angeschlossene Modem hat die Verbindung getrennt...");
    case LINEDISCONNECTMODE_FORWARDED: return Drv_LocalString(10158, "Abbruch : Anruf wurde vom Schalter versendet...");
    case LINEDISCONNECTMODE_BUSY: return Drv_LocalString(10121, "Abbruch : Belegt...");
    case LINEDISCONNECTMODE_NOANSWER: return Drv_LocalString(10088, "Abbruch : keine Antwort...");
    case LINEDISCONNECTMODE_BADADDRESS: return Drv_LocalString(10133, "Abbruch : falsche Adresse...");
    case LINEDISCONNECTMODE_UNREACHABLE:
        return Drv_LocalString(10281, "Abbruch : Gesprächspartner kann nicht erreicht werden...");
    case LINEDISCONNECTMODE_CONGESTION: return Drv_LocalString(10177, "Abbruch : Datenstau...");
    case LINEDISCONNECTMODE_INCOMPATIBLE: return Drv_LocalString(10087, "Abbruch : Inkompatibel...");
    case LINEDISCONNECTMODE_UNAVAIL: return Drv_LocalString(10280, "Abbruch : Grund nicht zugänglich...");
    case LINEDISCONNECTMODE_NODIALTONE: return Drv_LocalString(10033, "Abbruch : kein Freizeichen...");
    default: return Drv_LocalString(10074, "Abbruch : unbekannte Fehlermeldung...");
    }
}

// The host program's file name, for the line application's priority.
std::string HostProgram() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string("tellmar") : exe.filename().string();
}

const char* const kProps[] = {"HCALL", "HLINE", "HCOMM", "HLINEAPP", "HDEVICE", "DWLINES", "APIVERSION", "ADRESSID"};

} // namespace

CTTapiConnection::CTTapiConnection() { g_engine = this; }

CTTapiConnection::~CTTapiConnection() { Release(); }

// Can be called twice: the handles are zeroed once closed, and a null window_ skips the
// properties. The order runs from the inside out, channel, call, line, application, since each
// rests on the next.
void CTTapiConnection::Release() {
    CTTapiConnection* self = this;
    g_engine.compare_exchange_strong(self, nullptr);
    if (comm_ > 0) close(comm_);
    comm_ = 0;
    if (call_) {
        lineDrop(call_, nullptr, 0);
        LINECALLINFO info{};
        info.dwTotalSize = 296;
        lineGetCallInfo(call_, &info);
        lineDeallocateCall(call_);
    }
    if (window_) {
        // Read from the property, not line_, since SelectLine may have closed and reopened the
        // line there. Both 0 and 0xFFFFFFFF mean no line.
        HLINE line = HLINE(window_->GetProp("HLINE"));
        if (line != 0xFFFFFFFF && line != 0) lineClose(line);
    }
    if (lineApp_) lineShutdown(lineApp_);
    lineApp_ = 0;
    call_ = 0;
    if (window_)
        for (const char* p : kProps) window_->RemoveProp(p);
    window_ = nullptr;
}

void CTTapiConnection::Attach(ModemWindow* window) {
    window_ = window;
    for (const char* p : kProps) window_->SetProp(p, 0);
    // 0xFFFFFFFF is the mark OpenLine looks for before it opens a device; a 0 left here would make
    // it return 0 without a line.
    window_->SetProp("HLINE", intptr_t(0xFFFFFFFF));
}

void CTTapiConnection::SetHandleProp(const char* name, intptr_t value) {
    if (window_) window_->SetProp(name, value);
}

// Returns 0 with a line open, -1 when there is no window or no device opens, or the error of
// lineInitialize. Application and line are checked separately, so a call after a failed open tries
// just the devices again.
LONG CTTapiConnection::OpenLine(DWORD startDevice) {
    if (!window_) return -1;
    if (!lineApp_) {
        LONG r = lineInitialize(&lineApp_, nullptr, LineCallback, "Modem Server", &numDevices_);
        if (r != 0) {
            lineApp_ = 0;
            SetStatusText(Drv_LocalString(10147, "Tapi Fehler beim Initialisieren..."));
            return r;
        }
        SetStatusText(Drv_LocalString(10176, "Tapi initialisiert..."));
        if (!window_) return -1; // released while the text served the queue
        lineSetAppPriority(HostProgram().c_str(), LINEMEDIAMODE_DATAMODEM, nullptr, 0, nullptr, 1);
        window_->SetProp("HLINEAPP", intptr_t(lineApp_));
        window_->SetProp("DWLINES", intptr_t(numDevices_));
    }
    if (HLINE(window_->GetProp("HLINE")) == 0xFFFFFFFF) {
        // Tries the wanted device first, then those after it, then those before it: start 2 with 4
        // devices gives 2, 3, 0, 1. A start of 0xFFFFFFFF, which a setting of -1 turns into,
        // begins at 0.
        const DWORD first = startDevice == 0xFFFFFFFF ? 0 : startDevice;
        auto tryOpen = [&](DWORD device, HLINE& line, DWORD& version) {
            return lineNegotiateAPIVersion(lineApp_, device, TAPI_VERSION_LOW, TAPI_VERSION_HIGH, &version, nullptr) ==
                       0 &&
                   lineOpen(lineApp_, device, &line, version, 0, DWORD_PTR(window_), LINECALLPRIVILEGE_OWNER,
                            LINEMEDIAMODE_DATAMODEM, nullptr) == 0;
        };
        HLINE line = 0xFFFFFFFF;
        DWORD version = 0;
        DWORD opened = 0xFFFFFFFF;
        for (DWORD d = first; d < numDevices_ && opened == 0xFFFFFFFF; ++d)
            if (tryOpen(d, line, version)) opened = d;
        // A start past the last device wraps to 0.
        for (DWORD d = 0; d < first && d < numDevices_ && opened == 0xFFFFFFFF; ++d)
            if (tryOpen(d, line, version)) opened = d;
        if (opened == 0xFFFFFFFF && first >= numDevices_)
            for (DWORD d = 0; d < numDevices_ && opened == 0xFFFFFFFF; ++d)
                if (tryOpen(d, line, version)) opened = d;
        if (opened == 0xFFFFFFFF) return -1;
        openedDevice_ = opened;
        line_ = line;
        window_->SetProp("HLINE", intptr_t(line));
        window_->SetProp("APIVERSION", intptr_t(version));
    }
    return 0;
}

// Returns -1 if a precondition fails, otherwise the result of lineMakeCall: a positive request
// number means accepted for asynchronous work, not connected. The outcome comes later through
// OnCallState.
LONG CTTapiConnection::MakeCall(const char* number, DWORD countryCode) {
    if (!window_ || !lineApp_ || HLINE(window_->GetProp("HLINE")) == 0xFFFFFFFF || !number || !*number) return -1;
    // Set before lineMakeCall because the first states of the new call can arrive while HCALL is
    // still 0; without it OnCallState would take them for an incoming call. After a successful
    // start it stays set until the call connects or HangUp runs.
    dialing_ = true;
    params_ = LINECALLPARAMS{};
    params_.dwTotalSize = sizeof(LINECALLPARAMS);
    params_.dwBearerMode = LINEBEARERMODE_VOICE;
    params_.dwMinRate = 9600;
    params_.dwMaxRate = 33600;
    params_.dwMediaMode = LINEMEDIAMODE_DATAMODEM;
    window_->Post(kCallStarted);
    HCALL call = 0;
    LONG r = lineMakeCall(HLINE(window_->GetProp("HLINE")), &call, number, countryCode, &params_);
    if (r > 0) {
        call_ = call;
        PumpMessages(5000);
        return r;
    }
    dialing_ = false;
    return r;
}

void CTTapiConnection::LineCallback(DWORD device, DWORD message, DWORD_PTR instance, DWORD_PTR p1, DWORD_PTR p2,
                                    DWORD_PTR p3) {
    CTTapiConnection* e = g_engine.load();
    if (!e) return;
    if (device != e->device_ && e->window_) e->window_->SetProp("HDEVICE", intptr_t(device));
    // The handlers read these members, not arguments. A nested callback during a wait overwrites
    // them, so values needed after a wait have to be copied first.
    e->device_ = device;
    e->message_ = message;
    e->instance_ = instance;
    e->param1_ = p1;
    e->param2_ = p2;
    e->param3_ = p3;
    e->OnLineMessage();
}

void CTTapiConnection::OnLineMessage() {
    switch (message_) {
    case LINE_CALLSTATE: OnCallState(); break;
    case LINE_CLOSE: SetStatusText(Drv_LocalString(10282, "Der Verbindungskanal wurde abgemeldet...")); break;
    case LINE_LINEDEVSTATE:
        if (param1_ == LINEDEVSTATE_RINGING) SetStatusText(Drv_LocalString(10160, "Es erfolgt ein Anruf..."));
        else if (param1_ == LINEDEVSTATE_REINIT)
            SetStatusText(Drv_LocalString(10106, "Reinitialisierung des Gerätes..."));
        break;
    case LINE_REPLY:
        SetStatusText(Drv_LocalString(10257, "Rückmeldung der TAPI Line..."));
        if (window_) window_->Post(kLineReply, uintptr_t(param2_), intptr_t(device_));
        break;
    default: break;
    }
}

void CTTapiConnection::OnCallState() {
    if (!window_) return;
    // The property decides, not call_: MakeCall sets just the member, so while dialing this gives
    // 0 until RecordCall stores the handle.
    call_ = HCALL(window_->GetProp("HCALL"));
    // For LINE_CALLSTATE the device argument is the call's handle, not a line.
    const HCALL messageCall = device_;
    if (messageCall != 0 && call_ == 0 && !dialing_) {
        // An incoming call.
        LINECALLSTATUS status{};
        status.dwTotalSize = sizeof(status);
        // Only a call that offers the answer feature is taken. A positive result of lineAnswer is
        // the request number; the handle is stored at once so the next states count as this
        // call's.
        if (lineGetCallStatus(messageCall, &status) == 0 && (status.dwCallFeatures & LINECALLFEATURE_ANSWER)) {
            if (lineAnswer(messageCall, nullptr, 0) > 0) {
                call_ = messageCall;
                window_->SetProp("HCALL", intptr_t(call_));
                window_->Send(kIncomingCall, call_, intptr_t(call_));
                SetStatusText(Drv_LocalString(10016, "Ein Anruf wurde festgestellt !"));
            }
        }
        return;
    }
    if (call_ != 0 && messageCall != call_) return; // another call's message
    switch (DWORD(param1_)) {
    case LINECALLSTATE_IDLE:
        SetStatusText(Drv_LocalString(10105, "TAPI ist im IDLE Zustand..."));
        window_->Post(kCallIdle);
        PumpMessages(1000);
        if (window_) HangUp();
        break;
    case LINECALLSTATE_OFFERING: SetStatusText("LINECALLSTATE_OFFERING..."); break;
    case LINECALLSTATE_ACCEPTED:
        RecordCall(messageCall);
        window_->Post(kCallAccepted);
        break;
    case LINECALLSTATE_DIALTONE: SetStatusText(Drv_LocalString(10148, "Freizeichen...")); break;
    case LINECALLSTATE_DIALING:
        // Posted before the text, whose wait serves the call's next states.
        window_->Post(kCallDialing);
        SetStatusText(Drv_LocalString(10055, "Wählen..."));
        break;
    case LINECALLSTATE_BUSY:
        SetStatusText(Drv_LocalString(10189, "TAPI reagiert nicht, trenne Verbindung..."));
        PumpMessages(3000);
        if (window_) HangUp();
        break;
    case LINECALLSTATE_SPECIALINFO:
        SetStatusText(Drv_LocalString(10134, "Telefonnummer konnte nicht gewählt werden..."));
        PumpMessages(3000);
        if (window_) HangUp();
        break;
    case LINECALLSTATE_CONNECTED:
        dialing_ = false;
        OnConnected();
        break;
    case LINECALLSTATE_PROCEEDING:
        RecordCall(messageCall);
        window_->Post(kCallProceeding, 0, intptr_t(messageCall));
        break;
    case LINECALLSTATE_DISCONNECTED:
        // The text is chosen from param2_ before SetStatusText waits, since messages served in
        // that wait may change it.
        SetStatusText(DisconnectText(DWORD(param2_)));
        PumpMessages(3000);
        if (window_) HangUp();
        break;
    default: break;
    }
}

void CTTapiConnection::RecordCall(HCALL call) {
    call_ = call;
    window_->SetProp("HCALL", intptr_t(call));
    LINECALLINFO info{};
    info.dwTotalSize = 296 < sizeof(info) ? sizeof(info) : sizeof(info);
    if (lineGetCallInfo(call, &info) == 0) window_->SetProp("HLINE", intptr_t(info.hLine));
}

// Looks up the descriptor of the call's data channel and stores it as HCOMM before posting
// kCallConnected, because the server's handler hangs up if HCOMM, HLINE or HCALL is missing.
void CTTapiConnection::OnConnected() {
    SetStatusText(Drv_LocalString(10086, "Verbindung etabliert !"));
    if (!window_) return; // released while the text served the queue
    line_ = HLINE(window_->GetProp("HLINE"));
    // Copied because the waits between the tries can serve messages that change device_.
    const HCALL call = device_;
    alignas(8) char buffer[1048];
    int fd = -1;
    // Bounded: a channel that cannot be had ends the call.
    for (int attempt = 0; attempt < kGetIdTries && fd < 0; ++attempt) {
        memset(buffer, 0, sizeof(buffer));
        auto* id = reinterpret_cast<VARSTRING*>(buffer);
        id->dwTotalSize = sizeof(buffer);
        // The reply counts only if four bytes of descriptor lie inside the buffer: with 1048 bytes
        // the offset may be at most 1044. The memcpy below does not depend on how that offset is
        // aligned.
        if (lineGetID(line_, 0, call, LINECALLSELECT_CALL, id, "comm/datamodem") == 0 &&
            id->dwStringSize >= sizeof(int32_t) && id->dwStringOffset + sizeof(int32_t) <= sizeof(buffer)) {
            int32_t got;
            memcpy(&got, buffer + id->dwStringOffset, sizeof(got));
            fd = got;
        } else if (attempt + 1 < kGetIdTries) {
            PumpMessages(100);
            if (!window_) return;
        }
    }
    if (fd < 0) {
        HangUp();
        return;
    }
    comm_ = fd;
    window_->SetProp("HCOMM", intptr_t(fd));
    RecordCall(call);
    window_->Post(kCallConnected, 1029, intptr_t(fd));
}

// Runs for a call that ended by itself and for one cut off here. Channel and call are each closed
// and zeroed with no wait in between, so a nested HangUp or Release finds nothing to close twice.
LONG CTTapiConnection::HangUp() {
    dialing_ = false;
    if (!window_) return LINEERR_OPERATIONFAILED;
    call_ = HCALL(window_->GetProp("HCALL"));
    comm_ = int(window_->GetProp("HCOMM"));
    if (comm_ > 0) {
        close(comm_);
        window_->SetProp("HCOMM", 0);
        comm_ = 0;
    }
    // Every text below serves the queue, which may release this engine (a
    // hang-up asked for meanwhile): then nothing more is done here.
    SetStatusText(Drv_LocalString(10120, "Abbruch der Verbindung erzwingen..."));
    if (!window_) return 0;
    LONG result = 0;
    HCALL dropped = call_;
    if (call_) {
        lineDrop(call_, nullptr, 0);
        window_->SetProp("HCALL", 0);
        call_ = 0;
        // Deallocated at once, so no message of it comes in while the texts below serve the queue.
        LINECALLINFO info{};
        info.dwTotalSize = sizeof(info);
        lineGetCallInfo(dropped, &info);
        result = lineDeallocateCall(dropped);
        SetStatusText(Drv_LocalString(10157, "Verbindung wird unterbrochen..."));
        if (!window_) return result;
    }
    // Meant for a call that never got into HCALL, such as one still dialing: its handle came with
    // the last message. lineGetCallInfo tells whether device_ is a call at all, since other
    // messages put a line there.
    if (device_ && device_ != dropped) {
        LINECALLINFO info{};
        info.dwTotalSize = sizeof(info);
        if (lineGetCallInfo(device_, &info) == 0) result = lineDeallocateCall(device_);
    }
    SetStatusText(Drv_LocalString(10207, "Ressourcen der Verbindung freigeben..."));
    // Sent last: the server answers by releasing this engine and making the next one, so its
    // members hold nothing of use afterwards.
    if (window_) window_->Send(kHangUpDone);
    return result;
}

// Text longer than 127 bytes is cut. Just a notice is posted; the server fetches the text when it
// handles the notice, so two quick texts may both show the later one.
void CTTapiConnection::SetStatusText(const char* text) {
    snprintf(status_, sizeof(status_), "%s", text ? text : "");
    if (window_) window_->Post(kStatusText);
    PumpMessages(400);
    tdx::DebugLine("%s", status_);
}

std::string CTTapiConnection::StatusText() const { return status_; }

void CTTapiConnection::PumpMessages(DWORD ms) {
    if (window_) window_->Queue().Pump(ms);
}

} // namespace rs232
