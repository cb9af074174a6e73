// A private Secret Service for tests: a D-Bus session bus of the test's own (without service
// activation, so nothing else is ever started on it) and an unlocked gnome-keyring-daemon whose
// keyrings live in a temporary folder. Tests running in parallel each get their own.
//
// UsePrivateKeyring starts both once per process, sets DBUS_SESSION_BUS_ADDRESS for the process
// (child processes inherit it) and ends both daemons at exit; should the process die instead,
// the kernel's parent-death signal ends them. Call it from the main thread (the parent-death
// signal follows the thread that started the daemons) and before anything in the process has
// used the session bus. Thread-safe; later calls return the first call's result.
#pragma once

#include <string>

#include "core/error.h"

namespace tessaron::credstore::testing {

core::Error UsePrivateKeyring();

// The private bus address once UsePrivateKeyring has succeeded, else empty.
std::string PrivateBusAddress();

}  // namespace tessaron::credstore::testing
