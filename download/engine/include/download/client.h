#pragma once
// The client library as the program uses it: the shared interface, the read
// buffer's size, the data types and access bits.
#include <tellmar/client_calls.h>

#include <cstdint>
#include <string>

namespace dl {

// The most the client library ever copies into a read buffer: every read of
// the program goes into a buffer this large.
constexpr size_t kReadBufferSize = 20480;

// The program takes the client library's calls through the shared interface.
using Client = tellmar::ClientCalls;
// libtellmar.so.
inline Client& TellmarClient() { return tellmar::LibraryCalls(); }

// Data types and access bits the program uses.
enum : uint32_t {
    DT_CHAR = 1,
    DT_UCHAR = 2,
    DT_BIT = 4,
    DT_ULONG = 64,
    DT_FLOAT = 128,
    DT_STRING = 256,
    DT_DATE = 1024,
};
constexpr uint8_t kAddressModeDownload = 17;

} // namespace dl
