// Every client-library call of the layers goes through one interface, so that
// a test can put a recording fake in place of libtellmar.so.
#pragma once

#include <tellmar/client_calls.h>

#include <platform/named_objects.h>

#include <cstdint>

namespace tellmarp {

// The client library in use (libtellmar.so unless a test replaced it).
tellmar::ClientCalls& Client();
// Replaces the client library; nullptr restores libtellmar.so.
void SetClient(tellmar::ClientCalls* calls);

// Holds the named mutex "TELLP_SINGLE_TELLMAR_ACCESS" for one client call
// (locked without a time-out; released when its holder dies).
class TellmarAccess {
public:
    TellmarAccess();
    ~TellmarAccess();
    TellmarAccess(const TellmarAccess&) = delete;
    TellmarAccess& operator=(const TellmarAccess&) = delete;

private:
    tdx::NamedMutex& mutex_;
    bool locked_ = false;
};

// Runs one client call inside the named mutex.
template <typename F>
auto Locked(F call) {
    TellmarAccess lock;
    return call();
}

} // namespace tellmarp
