/* Client library of the Tellmar server: one call per server operation,
   over the socket <runtime>/Tellmar.sock. Texts end in NUL; handles are 32
   bits, 0 = none; results 0 = failure (code from Tellmar_GetLastError). */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Plain C functions and four-byte value types through which a process logs in, sets up a driver's
   slot and works with data points. Driver, slot and node names are needed up to registration; from
   then on the returned handle alone names the point in reads, writes and settings. Limits and
   default values are passed by value as DATABUFFER4, while read and written values go through
   untyped buffers that the caller sizes. TELLMAR_API keeps each function exported even when the
   library is built with hidden visibility. */
#define TELLMAR_API __attribute__((visibility("default")))

#ifndef TELLMAR_S_TIME_DEFINED
#define TELLMAR_S_TIME_DEFINED
/* A time of day and a date, four bytes each. */
typedef struct S_TIME {
    /* Four single bytes leave no padding: 14:30:05.25 is stored as 14, 30, 5, 25. */
    uint8_t Hour;
    uint8_t Minute;
    uint8_t Second;
    uint8_t Hundredth;
} S_TIME;
typedef struct S_DATE {
    /* The two-byte member comes first, so the struct stays at four bytes; placed between Month and
       Day it would need padding and grow to six. */
    uint16_t Year;
    uint8_t Month; /* 1-12 */
    uint8_t Day;   /* 1-31 */
} S_DATE;
#endif

#ifndef TELLMAR_DATABUFFER4_DEFINED
#define TELLMAR_DATABUFFER4_DEFINED
/* A four-byte value; integers little-endian. */
typedef union DATABUFFER4 {
    /* As the first member it is the one a brace initializer fills: {1, 0, 0, 0} gives the bytes of
       Long 1. */
    uint8_t Bytes[4];
    /* Covers just the first two bytes. Storing 1 here over a Long of -1 leaves 01 00 FF FF, so
       zero the union before setting a short value. */
    int16_t Short;
    int32_t Long;
    uint32_t ULong;
    /* Shares the bits without conversion: 1.0 has the same bytes as ULong 0x3F800000. */
    float Float;
    S_TIME Time;
    S_DATE Date;
} DATABUFFER4;
#endif

TELLMAR_API int32_t Tellmar_Init(void);
/* The server ends with the last logout, so a process that needs it kept running has to stay logged
   in. */
TELLMAR_API int32_t Tellmar_DeInit(void);
TELLMAR_API uint16_t Tellmar_GetLastError(void);

TELLMAR_API int32_t Tellmar_SetDriverParameter(const char* driver, const char* slot, const char* parameter);
TELLMAR_API int32_t Tellmar_ClearSlotInformation(const char* driver, const char* slot);
TELLMAR_API int32_t Tellmar_GetSlotMode(const char* driver, const char* slot);
TELLMAR_API int32_t Tellmar_CheckDriverParameter(const char* driver, const char* deviceLib);

/* The Select functions run the plug-in's own dialog in this process. */
TELLMAR_API int32_t Tellmar_SelectDriverParameter(void* owner, uint32_t value, const char* driver, char* slot,
                                                  int32_t slotSize, char* parameter, int32_t parameterSize);
TELLMAR_API int32_t Tellmar_SelectDeviceParameter(void* owner, uint32_t value, const char* driver, const char* slot,
                                                  const char* deviceLib, char* node, int32_t nodeSize, char* devicePara,
                                                  int32_t deviceParaSize);
TELLMAR_API int32_t Tellmar_SelectDataPoint(void* owner, uint32_t value, const char* driver, const char* slot,
                                            const char* deviceLib, const char* node, const char* devicePara,
                                            char* address, int32_t addressSize, uint32_t* dataType, uint16_t* access,
                                            uint32_t* count, DATABUFFER4* sigMin, DATABUFFER4* sigMax,
                                            DATABUFFER4* varMin, DATABUFFER4* varMax, char* unit, int32_t unitSize,
                                            DATABUFFER4* defaultValue);

/* Check the handle for 0 before using it in the calls below. */
TELLMAR_API uint32_t Tellmar_RegisterDataPoint(const char* driver, const char* slot, const char* deviceLib,
                                               const char* node, const char* devicePara, const char* address,
                                               uint16_t access, DATABUFFER4 sigMin, DATABUFFER4 sigMax,
                                               DATABUFFER4 varMin, DATABUFFER4 varMax, uint32_t dataType,
                                               int32_t count);
/* Takes the address as a number instead of a text. In read_tail_bench.cpp service 5, index 3 is
   0x050003, that is 5 * 65536 + 3. Its count is in units of 4 bytes there, so a count of 2 needs
   an 8-byte value buffer. */
TELLMAR_API uint32_t Tellmar_RegisterDataPointDirect(const char* driver, const char* slot, const char* deviceLib,
                                                     const char* node, const char* devicePara, uint8_t addressMode,
                                                     uint32_t address, uint16_t access, uint8_t readConverter,
                                                     uint8_t writeConverter, DATABUFFER4 sigMin, DATABUFFER4 sigMax,
                                                     DATABUFFER4 varMin, DATABUFFER4 varMax, uint32_t targetDataType,
                                                     uint32_t dataType, int32_t count, DATABUFFER4 defaultValue);
TELLMAR_API int32_t Tellmar_ActivateDataPoint(uint32_t handle, int32_t on);
/* The value buffer must hold the data point's size (as registered). A read
   that fails with error 24 or 26 still fills it with what the server sent. */
TELLMAR_API int32_t Tellmar_ReadDataPoint(uint32_t handle, void* value);
/* readCount is a running count of answers, so the difference of two calls gives the answers in
   between: 7, then 12, means 5. */
TELLMAR_API int32_t Tellmar_ReadDataPointTimestamp(uint32_t handle, void* value, uint32_t* timestamp,
                                                   int32_t* readCount);
TELLMAR_API int32_t Tellmar_WriteDataPoint(uint32_t handle, const void* value);
/* Ask again after a write until it gives 2 (confirmed) or 4 (failed); other values mean the
   transfer is still going on. */
TELLMAR_API uint16_t Tellmar_ModeWriteDataPoint(uint32_t handle);
TELLMAR_API int32_t Tellmar_ClearDataPoint(uint32_t handle);
/* The time between polls: 200 ms makes about five polls a second. */
TELLMAR_API int32_t Tellmar_SetPollTime(uint32_t handle, uint32_t ms);
TELLMAR_API uint32_t Tellmar_GetPollTime(uint32_t handle);
/* The count is given anew along with the address, so value buffers must fit the new count from
   here on. */
TELLMAR_API int32_t Tellmar_SetDataPointAddress(uint32_t handle, uint8_t addressMode, uint32_t address, int32_t count);
TELLMAR_API uint16_t Tellmar_DeviceState(const char* driver, const char* slot, const char* node);

TELLMAR_API int32_t Tellmar_StartScan(const char* driver, const char* slot, const char* resultFile,
                                      const char* parameter);
/* Pass one byte less than the buffer holds and set the last byte to NUL, as
   ClientCalls::ProgressScanText does, to be sure that the text ends. */
TELLMAR_API char* Tellmar_ProgressScan(char* text, int32_t size);
/* Like the progress call it names no driver or slot, so a caller cannot choose between scans. */
TELLMAR_API int32_t Tellmar_EscapeScan(void);

#ifdef __cplusplus
}
#endif
