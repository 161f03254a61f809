// The shared client fake in place of libtellmar.so, noting whether the
// layers held "TELLP_SINGLE_TELLMAR_ACCESS" during each call.
#pragma once

#include "client_api.h"

#include <fake_client_calls.h>

namespace tellmarp::testing {

using FakeClient = tdxtest::FakeClient;

FakeClient& Fake();
// Installs a fresh fake.
void InstallFake();
void RemoveFake();

} // namespace tellmarp::testing
