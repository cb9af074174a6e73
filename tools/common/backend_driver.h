// What the command-line drivers that talk to a backend share: the bearer token they send and a
// backend client that never asks a session for one.
#pragma once

#include <memory>
#include <string>

#include "core/result.h"
#include "frontend/desktop/connection/backend_client.h"

namespace tessaron::tools {

// The token from the first line of `tokenFile` when one is named, else TESSARON_BACKEND_TOKEN,
// trimmed. A token is never taken as a program argument, where every user of this computer could
// read it. The error is a sentence for the person running the driver.
core::Result<std::string> backendToken(const std::string& tokenFile);

// The sentence a driver prints when it is handed "--token".
extern const char kNoTokenArgument[];

// A client of the backend at `address` whose calls carry only a pinned token
// (connection::WithPinnedBackendCredential): its own session refuses every request for one.
core::Result<std::shared_ptr<connection::BackendClient>> driverBackend(const std::string& address);

}  // namespace tessaron::tools
