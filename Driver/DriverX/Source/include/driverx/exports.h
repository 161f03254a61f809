#pragma once
// The driver interface exports of a plug-in of the family, generated from its
// description: one use of DRVX_DRIVER_EXPORTS in the plug-in's source.
// `start` (the application object of the plug-in; it installs the
// description) has run before any export answers, whichever the host calls
// first; the exports that show windows call it again at every use. The
// exports work on the plug-in's driver instance (drvx::PluginDriver).
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>

#include "driverx/description.h"
#include "driverx/driver.h"
#include "driverx/drvlog.h"
#include "driverx/frame.h"
#include "driverx/progress.h"
#include "driverx/scan.h"

#define DRVX_EXPORT extern "C" __attribute__((visibility("default")))

namespace drvx {
S_DRIVERSLOT& ContextOfSlot(Driver& driver, const S_SLOT* slot);
} // namespace drvx

// A driver without Driver_SlotIdle (it holds nothing a slot could let go of
// when idle) uses DRVX_DRIVER_EXPORTS_WITHOUT_IDLE.
#define DRVX_DRIVER_EXPORTS(start)          \
    DRVX_DRIVER_EXPORTS_WITHOUT_IDLE(start) \
    DRVX_EXPORT void Driver_SlotIdle(S_SLOT* slot, LONG flag) { L7_Drv_SlotIdle(DrvxStartedDriver(), slot, flag); }

#define DRVX_DRIVER_EXPORTS_WITHOUT_IDLE(start)                                                                        \
    namespace {                                                                                                        \
    /* The plug-in's driver instance, started once: its description answers from the first call on. */                 \
    drvx::Driver& DrvxStartedDriver() {                                                                                \
        /* the instance is made before the application object, so it goes after it */                                  \
        drvx::Driver& driver = drvx::PluginDriver();                                                                   \
        static std::once_flag started;                                                                                 \
        std::call_once(started, [] { start(); });                                                                      \
        return driver;                                                                                                 \
    }                                                                                                                  \
    }                                                                                                                  \
    DRVX_EXPORT BOOL Driver_InitDriverSlot(const char* slot, const char* parameter) {                                  \
        try {                                                                                                          \
            drvx::Driver& driver = DrvxStartedDriver();                                                                \
            start();                                                                                                   \
            return drvx::InitSlot(driver, slot, parameter);                                                            \
        } catch (const std::exception& e) {                                                                            \
            Drv_DebugPrint("Driver_InitDriverSlot: %s\n", e.what());                                                   \
            return 0;                                                                                                  \
        }                                                                                                              \
    }                                                                                                                  \
    DRVX_EXPORT LONG Driver_DeinitDriverSlot(const char* slot) {                                                       \
        const LONG result = drvx::DeinitSlot(DrvxStartedDriver(), slot);                                               \
        /* all slots: the host frees the library next, the driver's windows go now */                                  \
        if (!slot) drvx::progress::RemoveWindow();                                                                     \
        return result;                                                                                                 \
    }                                                                                                                  \
    DRVX_EXPORT LONG Driver_SlotTransmitData(S_SLOT* slot, S_DATAPOINT** list, LONG count) {                           \
        return drvx::ExportTransmit(DrvxStartedDriver(), slot, list, count);                                           \
    }                                                                                                                  \
    DRVX_EXPORT LONG Driver_SlotReceiveData(S_SLOT* slot, S_DATAPOINT** list, LONG count) {                            \
        return drvx::ExportReceive(DrvxStartedDriver(), slot, list, count);                                            \
    }                                                                                                                  \
    DRVX_EXPORT DWORD Driver_GetSchedulerCycle(S_SLOT* slot) {                                                         \
        return drvx::SchedulerCycleOfSlot(DrvxStartedDriver(), slot);                                                  \
    }                                                                                                                  \
    DRVX_EXPORT DWORD Driver_SizeDataList(DWORD, S_SLOT* slot) {                                                       \
        return drvx::ListSizeOfSlot(DrvxStartedDriver(), slot);                                                        \
    }                                                                                                                  \
    DRVX_EXPORT DWORD Driver_GetPreTime(DWORD pollTime, DWORD) {                                                       \
        DrvxStartedDriver();                                                                                           \
        return drvx::PreTime(pollTime);                                                                                \
    }                                                                                                                  \
    DRVX_EXPORT DWORD Driver_GetRestartTime(void) { return 3000; }                                                     \
    DRVX_EXPORT BOOL Driver_GetRestartTelegramEx(S_SLOT* slot, S_DEVICE* node, BYTE* mode, DWORD* address,             \
                                                 BYTE* check, DWORD* flag) {                                           \
        return L7_Drv_GetRestartTelegram(DrvxStartedDriver(), slot, node, mode, address, check, flag);                 \
    }                                                                                                                  \
    DRVX_EXPORT BOOL Driver_GetRestartTelegram(S_DEVICE* node, BYTE* mode, DWORD* address, BYTE* check, DWORD* flag) { \
        return drvx::DefaultRestartTelegram(DrvxStartedDriver(), node, mode, address, check, flag);                    \
    }                                                                                                                  \
    DRVX_EXPORT BOOL Driver_StartScan(const char* slot, const char* file, const char* parameter) {                     \
        DrvxStartedDriver();                                                                                           \
        start();                                                                                                       \
        if (auto fn = drvx::Description().startScan) return fn(slot, file, parameter);                                 \
        return drvx::StartScan(slot, file, parameter);                                                                 \
    }                                                                                                                  \
    DRVX_EXPORT BOOL Driver_EscapeScan(void) {                                                                         \
        DrvxStartedDriver();                                                                                           \
        drvx::EscapeScan();                                                                                            \
        return 1;                                                                                                      \
    }                                                                                                                  \
    DRVX_EXPORT char* Driver_ProgressScan(char* buffer, LONG size) {                                                   \
        DrvxStartedDriver();                                                                                           \
        return drvx::ProgressScan(buffer, size);                                                                       \
    }                                                                                                                  \
    DRVX_EXPORT LONG Driver_WindowDriverParameter(void* owner, LONG flag, char* slot, LONG slotSize, char* parameter,  \
                                                  LONG parameterSize) {                                                \
        DrvxStartedDriver();                                                                                           \
        start();                                                                                                       \
        return drvx::WindowDriverParameter(owner, flag, slot, slotSize, parameter, parameterSize);                     \
    }                                                                                                                  \
    DRVX_EXPORT BOOL Driver_CheckDataPoint(const S_SLOT* slot, const S_DATAPOINT* point) {                             \
        DrvxStartedDriver();                                                                                           \
        return drvx::PointCarried(DrvxStartedDriver(), slot, point);                                                   \
    }                                                                                                                  \
    DRVX_EXPORT BOOL Driver_PlaceDataPoint(const S_SLOT* slot, const S_DATAPOINT* point, S_DATAPOINTPLACE* place) {    \
        return drvx::PlacePoint(DrvxStartedDriver(), slot, point, place);                                              \
    }

namespace drvx {
// The description's body of the slot initialisation, else the frame's; the same for its end.
BOOL InitSlot(Driver& driver, const char* slot, const char* parameter);
LONG DeinitSlot(Driver& driver, const char* slot);
// The scheduler cycle and list size of a slot: its kind's rules (a slot not
// initialised yet has those of the kind its name selects), else the frame's.
DWORD SchedulerCycleOfSlot(Driver& driver, const S_SLOT* slot);
DWORD ListSizeOfSlot(Driver& driver, const S_SLOT* slot);
DWORD PreTime(DWORD pollTime);
// The restart telegram of the slot the description names for Driver_GetRestartTelegram.
BOOL DefaultRestartTelegram(Driver& driver, S_DEVICE* node, BYTE* mode, DWORD* address, BYTE* check, DWORD* flag);
// Whether a telegram of the driver can carry the point on the slot, by the
// rules its send paths send by, from what the driver knows when asked: a
// parameter point whose units all name their parameter, a CAN-identifier
// point whose address names an identifier the slot's line carries, a memory
// point whose bytes its module's telegrams name (before the module is
// identified: unless no module's could), a radio point whose telegrams name
// its device and every address (a point with ACCESS_RD by its read, else by
// its write). Points the driver sends for in ways of its own: true.
BOOL PointCarried(Driver& driver, const S_SLOT* slot, const S_DATAPOINT* point);
// The module of a node once identified on the slot (its context's module cache), else none.
std::optional<S_MODULINFO> IdentifiedModule(Driver& driver, const S_SLOT* slot, const char* node);
// Where the point's telegrams reach its module, as the slot's cycle sends
// them (Driver_PlaceDataPoint): 0 where the driver cannot say (yet).
BOOL PlacePoint(Driver& driver, const S_SLOT* slot, const S_DATAPOINT* point, S_DATAPOINTPLACE* place);
LONG ExportTransmit(Driver& driver, S_SLOT* slot, S_DATAPOINT** list, LONG count);
LONG ExportReceive(Driver& driver, S_SLOT* slot, S_DATAPOINT** list, LONG count);
// The parameter sheet of the plug-in (installed by its start; none: 2, cancelled).
using WindowDriverParameterFn = LONG (*)(void* owner, LONG flag, char* slot, LONG slotSize, char* parameter,
                                         LONG parameterSize);
void SetWindowDriverParameter(WindowDriverParameterFn fn);
LONG WindowDriverParameter(void* owner, LONG flag, char* slot, LONG slotSize, char* parameter, LONG parameterSize);
} // namespace drvx
