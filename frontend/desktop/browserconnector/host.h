// The native-messaging host: the process the browser starts for each port its extension opens.
// It relays each frame from standard input as one POST to the desktop's loopback broker and
// writes the broker's reply back as one frame. It writes nothing else: no log line, no file.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "core/context.h"
#include "core/error.h"
#include "frontend/desktop/browserconnector/distribution.h"

namespace tessaron::browserconnector {

struct HostOptions {
  // The bound of each exchange with the broker.
  std::chrono::milliseconds exchangeTimeout{15000};
};

// Runs the host on the file descriptors in and out until the browser closes the input, a
// terminal reply ("revoked", "stopped", "company_changed") has been passed on, or a failure.
// No error for the first two; "extension origin denied", ErrUnavailable, a frame error, "native
// message sequence denied" or a write error otherwise. Every task it starts has ended (or is
// cancelled and bounded) when it returns.
core::Error RunNative(const core::Context& ctx, const std::filesystem::path& folder,
                      const std::string& origin, int in, int out, const Distribution& dist,
                      HostOptions options = {});

}  // namespace tessaron::browserconnector
