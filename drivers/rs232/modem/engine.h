#pragma once
// The call engine of the modem server: owns the server's own line
// application, opens one data-modem line, dials, answers, follows the call
// with German status texts, hands out the data channel and hangs up. It keeps
// every handle as a property of the server's window and tells the window what
// happened by posting to it. It lives on the window's thread; its waits serve
// the window's queue.
#include <atomic>
#include <cstdint>
#include <string>

#include "modem/window.h"
#include "telephony/tapi.h"

namespace rs232 {

class CTTapiConnection {
public:
    CTTapiConnection();
    virtual ~CTTapiConnection();
    CTTapiConnection(const CTTapiConnection&) = delete;
    CTTapiConnection& operator=(const CTTapiConnection&) = delete;

    virtual void OnLineMessage();
    virtual void OnCallState();
    virtual void Attach(ModemWindow* window);
    virtual LONG MakeCall(const char* number, DWORD countryCode);
    virtual LONG HangUp();

    LONG OpenLine(DWORD startDevice);
    // Closes the data channel, the call, the line and the line application and
    // leaves the window; the engine does nothing after it (it may still be on
    // the stack when its successor opens the line).
    void Release();
    DWORD GetOpenedDevice() const { return openedDevice_; }
    void SetStatusText(const char* text);
    std::string StatusText() const;
    void PumpMessages(DWORD ms);
    bool Dialing() const { return dialing_; }

    // The callback given to lineInitialize: serves the engine made last.
    static void LineCallback(DWORD device, DWORD message, DWORD_PTR instance, DWORD_PTR p1, DWORD_PTR p2, DWORD_PTR p3);
    // Lookups of the data channel after "connected" before the call is given up.
    static constexpr int kGetIdTries = 5;

protected:
    void OnConnected();
    void RecordCall(HCALL call);
    void SetHandleProp(const char* name, intptr_t value);

    ModemWindow* window_ = nullptr;
    DWORD device_ = 0;
    DWORD message_ = 0;
    DWORD_PTR instance_ = 0;
    DWORD_PTR param1_ = 0, param2_ = 0, param3_ = 0;
    HLINEAPP lineApp_ = 0;
    HCALL call_ = 0;
    HLINE line_ = 0xFFFFFFFF;
    int comm_ = 0; // descriptor of the data channel, 0 = none
    DWORD numDevices_ = 0;
    LINECALLPARAMS params_{};
    char status_[128] = {0};
    DWORD openedDevice_ = 0xFFFFFFFF;
    std::atomic<bool> dialing_{false};
};

} // namespace rs232
