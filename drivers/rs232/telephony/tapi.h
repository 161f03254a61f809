#pragma once
// The telephony layer of the serial driver: line devices are AT modems named
// in the settings store (Software\tandrix\Telephony\Lines\<n>: "Name",
// "Device", "Baud", "Init"), dialing locations and countries come from the
// settings and a table of our own. The functions keep the names, the
// variable-size structures (total, needed and used sizes, "structure too
// small"), the constants and the error codes of the telephony interface the
// driver was written for, so its growing queries run as written.
//
// Callbacks of a line application are delivered on the thread that called
// lineInitialize, while that thread serves its message queue (MsgQueue).
#include <cstddef>
#include <cstdint>
#include <string>

#include <driverx/types.h>

#include "telephony/msgqueue.h"

namespace rs232 {

using HLINEAPP = DWORD;
using HLINE = DWORD;
using HCALL = DWORD;
using DWORD_PTR = uintptr_t;
using LINECALLBACK = void (*)(DWORD hDevice, DWORD dwMessage, DWORD_PTR dwInstance, DWORD_PTR dwParam1,
                              DWORD_PTR dwParam2, DWORD_PTR dwParam3);

// Error codes.
constexpr LONG LINEERR_BADDEVICEID = LONG(0x80000002);
constexpr LONG LINEERR_INCOMPATIBLEAPIVERSION = LONG(0x8000000C);
constexpr LONG LINEERR_INUSE = LONG(0x8000000F);
constexpr LONG LINEERR_INVALADDRESS = LONG(0x80000010);
constexpr LONG LINEERR_INVALAPPHANDLE = LONG(0x80000014);
constexpr LONG LINEERR_INVALCALLHANDLE = LONG(0x80000018);
constexpr LONG LINEERR_INVALCALLSTATE = LONG(0x8000001C);
constexpr LONG LINEERR_INVALCOUNTRYCODE = LONG(0x80000022);
constexpr LONG LINEERR_INVALDEVICECLASS = LONG(0x80000023);
constexpr LONG LINEERR_INVALLINEHANDLE = LONG(0x8000002B);
constexpr LONG LINEERR_INVALLOCATION = LONG(0x8000002D);
constexpr LONG LINEERR_INVALMEDIAMODE = LONG(0x8000002F);
constexpr LONG LINEERR_INVALPARAM = LONG(0x80000032);
constexpr LONG LINEERR_INVALPOINTER = LONG(0x80000035);
constexpr LONG LINEERR_NODEVICE = LONG(0x80000042);
constexpr LONG LINEERR_NOMEM = LONG(0x80000044);
constexpr LONG LINEERR_OPERATIONFAILED = LONG(0x80000048);
constexpr LONG LINEERR_OPERATIONUNAVAIL = LONG(0x80000049);
constexpr LONG LINEERR_RESOURCEUNAVAIL = LONG(0x8000004B);
constexpr LONG LINEERR_STRUCTURETOOSMALL = LONG(0x8000004D);
constexpr LONG LINEERR_UNINITIALIZED = LONG(0x80000050);

// Messages of the line callback.
constexpr DWORD LINE_CALLSTATE = 2;
constexpr DWORD LINE_CLOSE = 3;
constexpr DWORD LINE_LINEDEVSTATE = 8;
constexpr DWORD LINE_REPLY = 12;
constexpr DWORD LINE_REQUEST = 13;
constexpr DWORD LINE_CREATE = 19;

constexpr DWORD LINECALLSTATE_IDLE = 0x00000001;
constexpr DWORD LINECALLSTATE_OFFERING = 0x00000002;
constexpr DWORD LINECALLSTATE_ACCEPTED = 0x00000004;
constexpr DWORD LINECALLSTATE_DIALTONE = 0x00000008;
constexpr DWORD LINECALLSTATE_DIALING = 0x00000010;
constexpr DWORD LINECALLSTATE_RINGBACK = 0x00000020;
constexpr DWORD LINECALLSTATE_BUSY = 0x00000040;
constexpr DWORD LINECALLSTATE_SPECIALINFO = 0x00000080;
constexpr DWORD LINECALLSTATE_CONNECTED = 0x00000100;
constexpr DWORD LINECALLSTATE_PROCEEDING = 0x00000200;
constexpr DWORD LINECALLSTATE_DISCONNECTED = 0x00004000;
constexpr DWORD LINECALLSTATE_UNKNOWN = 0x00008000;

constexpr DWORD LINEDISCONNECTMODE_NORMAL = 0x00000001;
constexpr DWORD LINEDISCONNECTMODE_UNKNOWN = 0x00000002;
constexpr DWORD LINEDISCONNECTMODE_REJECT = 0x00000004;
constexpr DWORD LINEDISCONNECTMODE_PICKUP = 0x00000008;
constexpr DWORD LINEDISCONNECTMODE_FORWARDED = 0x00000010;
constexpr DWORD LINEDISCONNECTMODE_BUSY = 0x00000020;
constexpr DWORD LINEDISCONNECTMODE_NOANSWER = 0x00000040;
constexpr DWORD LINEDISCONNECTMODE_BADADDRESS = 0x00000080;
constexpr DWORD LINEDISCONNECTMODE_UNREACHABLE = 0x00000100;
constexpr DWORD LINEDISCONNECTMODE_CONGESTION = 0x00000200;
constexpr DWORD LINEDISCONNECTMODE_INCOMPATIBLE = 0x00000400;
constexpr DWORD LINEDISCONNECTMODE_UNAVAIL = 0x00000800;
constexpr DWORD LINEDISCONNECTMODE_NODIALTONE = 0x00001000;
// Outside the table of disconnect modes: a result text the modem should not give.
constexpr DWORD LINEDISCONNECTMODE_OTHER = 0x80000000;

constexpr DWORD LINEDEVSTATE_RINGING = 0x00000002;
constexpr DWORD LINEDEVSTATE_REINIT = 0x00040000;

constexpr DWORD LINEBEARERMODE_VOICE = 0x00000001;
constexpr DWORD LINEBEARERMODE_DATA = 0x00000010;
constexpr DWORD LINEMEDIAMODE_INTERACTIVEVOICE = 0x00000004;
constexpr DWORD LINEMEDIAMODE_DATAMODEM = 0x00000010;
constexpr DWORD LINEFEATURE_MAKECALL = 0x00000008;
constexpr DWORD LINECALLFEATURE_ANSWER = 0x00000004;
constexpr DWORD LINECALLFEATURE_DROP = 0x00000020;
constexpr DWORD LINECALLPRIVILEGE_NONE = 0x00000001;
constexpr DWORD LINECALLPRIVILEGE_OWNER = 0x00000004;
constexpr DWORD LINECALLSELECT_LINE = 0x00000001;
constexpr DWORD LINECALLSELECT_CALL = 0x00000004;
constexpr DWORD STRINGFORMAT_ASCII = 0x00000001;
constexpr DWORD STRINGFORMAT_BINARY = 0x00000004;
constexpr DWORD LINELOCATIONOPTION_PULSEDIAL = 0x00000001;
constexpr DWORD LINETRANSLATERESULT_CANONICAL = 0x00000001;
constexpr DWORD LINETRANSLATERESULT_INTERNATIONAL = 0x00000002;
constexpr DWORD LINETRANSLATERESULT_LONGDISTANCE = 0x00000004;
constexpr DWORD LINETRANSLATERESULT_LOCAL = 0x00000008;

constexpr DWORD TAPI_VERSION_LOW = 0x00010003;
constexpr DWORD TAPI_VERSION_HIGH = 0x00010004;

// Variable-size structures: the fixed part, then texts and tables at their offsets.
struct VARSTRING {
    DWORD dwTotalSize, dwNeededSize, dwUsedSize;
    DWORD dwStringFormat, dwStringSize, dwStringOffset;
};

struct LINEDEVCAPS {
    DWORD dwTotalSize, dwNeededSize, dwUsedSize;
    DWORD dwLineNameSize, dwLineNameOffset;
    DWORD dwStringFormat;
    DWORD dwBearerModes, dwMediaModes, dwLineFeatures;
    DWORD dwMaxRate;
    DWORD dwPermanentLineID;
};

struct LINECALLPARAMS {
    DWORD dwTotalSize;
    DWORD dwBearerMode, dwMinRate, dwMaxRate, dwMediaMode;
    DWORD dwRest[23]; // unused here; 112 bytes in all
};
static_assert(sizeof(LINECALLPARAMS) == 112);

struct LINECALLSTATUS {
    DWORD dwTotalSize, dwNeededSize, dwUsedSize;
    DWORD dwCallState, dwCallStateMode, dwCallPrivilege, dwCallFeatures;
};

struct LINECALLINFO {
    DWORD dwTotalSize, dwNeededSize, dwUsedSize;
    HLINE hLine;
    DWORD dwLineDeviceID, dwAddressID, dwBearerMode, dwRate, dwMediaMode;
    DWORD dwCallState;
};

struct LINECOUNTRYLIST {
    DWORD dwTotalSize, dwNeededSize, dwUsedSize;
    DWORD dwNumCountries, dwCountryListSize, dwCountryListOffset;
};
static_assert(sizeof(LINECOUNTRYLIST) == 24);

struct LINECOUNTRYENTRY {
    DWORD dwCountryID, dwCountryCode, dwNextCountryID;
    DWORD dwCountryNameSize, dwCountryNameOffset;
    DWORD dwSameAreaRuleSize, dwSameAreaRuleOffset;
    DWORD dwLongDistanceRuleSize, dwLongDistanceRuleOffset;
    DWORD dwInternationalRuleSize, dwInternationalRuleOffset;
};
static_assert(sizeof(LINECOUNTRYENTRY) == 11 * 4);

struct LINETRANSLATECAPS {
    DWORD dwTotalSize, dwNeededSize, dwUsedSize;
    DWORD dwNumLocations, dwLocationListSize, dwLocationListOffset;
    DWORD dwCurrentLocationID;
    DWORD dwNumCards, dwCardListSize, dwCardListOffset, dwCurrentPreferredCardID;
};
static_assert(sizeof(LINETRANSLATECAPS) == 44);

struct LINELOCATIONENTRY {
    DWORD dwPermanentLocationID;
    DWORD dwLocationNameSize, dwLocationNameOffset;
    DWORD dwCountryCode;
    DWORD dwCityCodeSize, dwCityCodeOffset;
    DWORD dwPreferredCardID;
    DWORD dwLocalAccessCodeSize, dwLocalAccessCodeOffset;
    DWORD dwLongDistanceAccessCodeSize, dwLongDistanceAccessCodeOffset;
    DWORD dwTollPrefixListSize, dwTollPrefixListOffset;
    DWORD dwCountryID, dwOptions;
    DWORD dwCancelCallWaitingSize, dwCancelCallWaitingOffset;
};
static_assert(sizeof(LINELOCATIONENTRY) == 17 * 4);

struct LINETRANSLATEOUTPUT {
    DWORD dwTotalSize, dwNeededSize, dwUsedSize;
    DWORD dwDialableStringSize, dwDialableStringOffset;
    DWORD dwDisplayableStringSize, dwDisplayableStringOffset;
    DWORD dwCurrentCountry, dwDestCountry, dwTranslateResults;
};
static_assert(sizeof(LINETRANSLATEOUTPUT) == 40);

// Line applications and lines.
LONG lineInitialize(HLINEAPP* app, void* instance, LINECALLBACK callback, const char* appName, DWORD* numDevs);
LONG lineShutdown(HLINEAPP app);
LONG lineNegotiateAPIVersion(HLINEAPP app, DWORD device, DWORD low, DWORD high, DWORD* version, void* extension);
LONG lineOpen(HLINEAPP app, DWORD device, HLINE* line, DWORD version, DWORD extVersion, DWORD_PTR instance,
              DWORD privileges, DWORD mediaModes, const LINECALLPARAMS* params);
LONG lineClose(HLINE line);
LONG lineGetDevCaps(HLINEAPP app, DWORD device, DWORD version, DWORD extVersion, LINEDEVCAPS* caps);
LONG lineSetAppPriority(const char* appName, DWORD mediaMode, void* extension, DWORD requestMode,
                        const char* extensionName, DWORD priority);

// Calls. Asynchronous requests return a request id > 0; LINE_REPLY follows.
LONG lineMakeCall(HLINE line, HCALL* call, const char* destAddress, DWORD countryCode, const LINECALLPARAMS* params);
LONG lineAnswer(HCALL call, const char* userInfo, DWORD size);
LONG lineDrop(HCALL call, const char* userInfo, DWORD size);
// A deallocated call gets no further messages.
LONG lineDeallocateCall(HCALL call);
LONG lineGetCallStatus(HCALL call, LINECALLSTATUS* status);
LONG lineGetCallInfo(HCALL call, LINECALLINFO* info);
// "comm/datamodem" of a connected call: a descriptor of the modem's device
// (the caller closes it) followed by the device path.
LONG lineGetID(HLINE line, DWORD address, HCALL call, DWORD select, VARSTRING* id, const char* deviceClass);

// Countries, locations, translation.
LONG lineGetCountry(DWORD countryId, DWORD version, LINECOUNTRYLIST* list);
LONG lineGetTranslateCaps(HLINEAPP app, DWORD version, LINETRANSLATECAPS* caps);
LONG lineTranslateAddress(HLINEAPP app, DWORD device, DWORD version, const char* address, DWORD card, DWORD flags,
                          LINETRANSLATEOUTPUT* output);
LONG lineSetCurrentLocation(HLINEAPP app, DWORD location);
// Country and area code of the current location, at most 7 characters each.
LONG tapiGetLocationInfo(char countryCode[8], char cityCode[8]);

// The two telephony dialogs and the line icon come from the driver's UI
// (null: not available, LINEERR_OPERATIONFAILED).
struct TelephonyUi {
    LONG (*translateDialog)(void* owner, const char* address);
    LONG (*configDialog)(DWORD device, void* owner, const char* deviceClass);
    LONG (*icon)(DWORD device, void** icon);
};
void SetTelephonyUi(const TelephonyUi* ui);
LONG lineTranslateDialog(HLINEAPP app, DWORD device, DWORD version, void* owner, const char* address);
LONG lineConfigDialog(DWORD device, void* owner, const char* deviceClass);
LONG lineGetIcon(DWORD device, const char* deviceClass, void** icon);

// The text at `offset`/`size` inside a filled structure ("" when the size is 0 or it lies outside).
std::string TapiText(const void* structure, DWORD offset, DWORD size);

} // namespace rs232
