/*
 * Owns the one fake client through a file-local pointer and registers it with SetClient; Fake()
 * dereferences that pointer, so InstallFake must come first.
 */
#include "fake_client.h"

namespace tellmarp::testing {

namespace {

FakeClient* g_fake = nullptr;

} // namespace

FakeClient& Fake() { return *g_fake; }

void InstallFake() {
    SetClient(nullptr);
    delete g_fake;
    g_fake = new FakeClient();
    g_fake->heldMutex = "TELLP_SINGLE_TELLMAR_ACCESS";
    SetClient(g_fake);
}

void RemoveFake() {
    SetClient(nullptr);
    delete g_fake;
    g_fake = nullptr;
}

} // namespace tellmarp::testing
