#pragma once
// Functions the server program offers to the plug-ins it loads, and the
// plug-in side lookup. A plug-in asks for them at each use; in a host that
// does not offer them (a test harness, another program) the helpers answer
// as if the server were not there.
#include <dlfcn.h>

#include <cstdint>

#include <tellmar/records.h>

extern "C" {
// Device parameter string of a registered data point into a buffer of 256 bytes; 0 when unknown.
typedef BOOL (*PFN_Tellmar_Direct_GetDevicePara)(DWORD handle, char* buffer);
// Serves a message on the server's core loop and returns its result (0 when
// the server is shutting down). Inline when called on the core loop itself.
typedef LONG (*PFN_Tellmar_Host_SendMessage)(DWORD msg, DWORD wParam, DWORD lParam);
// Queues a message for the core loop; 0 when the server no longer takes any.
typedef BOOL (*PFN_Tellmar_Host_PostMessage)(DWORD msg, DWORD wParam, DWORD lParam);
// The handle of a data point record of the data list, 0 for none.
typedef DWORD (*PFN_Tellmar_Host_HandleOf)(const S_DATAPOINT* point);
// A progress step of a program load for the window and message the load was
// given; the window's answer: 0 ends the load.
typedef LONG (*PFN_Tellmar_Host_LoadProgress)(DWORD value, DWORD window, DWORD message);
// Nonzero once the server's shutdown has begun: a long driver call ends at its next step.
typedef BOOL (*PFN_Tellmar_Host_ShuttingDown)(void);
}

namespace tellmar::host {

// Messages a plug-in may send or post to the server.
enum : DWORD {
    MSG_ALIVE = 5024,          // answers 79
    MSG_MONITOR_REFILL = 5054, // wParam 2000
    MSG_LAST_SETDRIVER_WPARAM = 5055,
    MSG_LAST_LOGOUT_WPARAM = 5056,
};

template <typename Fn>
inline Fn Find(const char* name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_DEFAULT, name));
}

// The result of the message, or `absent` when there is no server.
inline LONG SendMessage(DWORD msg, DWORD wParam, DWORD lParam, LONG absent = 0) {
    auto fn = Find<PFN_Tellmar_Host_SendMessage>("Tellmar_Host_SendMessage");
    return fn ? fn(msg, wParam, lParam) : absent;
}

inline bool PostMessage(DWORD msg, DWORD wParam, DWORD lParam) {
    auto fn = Find<PFN_Tellmar_Host_PostMessage>("Tellmar_Host_PostMessage");
    return fn && fn(msg, wParam, lParam);
}

// Process id of the client whose slot set-up the server is serving, −1 without a server.
inline LONG LastSetDriverWParam() { return SendMessage(MSG_LAST_SETDRIVER_WPARAM, 0, 0, -1); }

// False (buffer untouched) without a server or for an unknown handle.
inline bool GetDevicePara(DWORD handle, char (&buffer)[256]) {
    auto fn = Find<PFN_Tellmar_Direct_GetDevicePara>("Tellmar_Direct_GetDevicePara");
    return fn && fn(handle, buffer);
}

inline DWORD HandleOf(const S_DATAPOINT* point) {
    auto fn = Find<PFN_Tellmar_Host_HandleOf>("Tellmar_Host_HandleOf");
    return fn ? fn(point) : 0;
}

// The answer to a load's progress step; 1 (go on) without a server.
inline LONG LoadProgress(DWORD value, DWORD window, DWORD message) {
    auto fn = Find<PFN_Tellmar_Host_LoadProgress>("Tellmar_Host_LoadProgress");
    return fn ? fn(value, window, message) : 1;
}

// True once the server shuts down (a long operation ends as if cancelled);
// false without a server.
inline bool ShuttingDown() {
    auto fn = Find<PFN_Tellmar_Host_ShuttingDown>("Tellmar_Host_ShuttingDown");
    return fn && fn();
}

} // namespace tellmar::host
