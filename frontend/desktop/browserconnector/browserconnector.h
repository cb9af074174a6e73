// The browser connector as the process entry sees it: whether the first argument is the origin
// of this build's browser extension, and the native-messaging host that relays for it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/result.h"

namespace tessaron::browserconnector {

// The extension origins ("chrome-extension://<id>/") of this build's extension distribution;
// empty when no distribution is configured.
std::vector<std::string> browserExtensionOrigins();

// The origin, unchanged, when the first argument is one of this build's extension origins.
std::optional<std::string> browserNativeOrigin(const std::vector<std::string>& args);

// Runs the native-messaging host for origin with this build's distribution on the file
// descriptors in and out (the process's standard input and output), until the browser closes
// in or the host ends.
core::Error browserRunNative(const core::Context& ctx, const std::filesystem::path& folder,
                             const std::string& origin, int in, int out);

// The private per-executable transport folder under the user cache folder.
core::Result<std::filesystem::path> browserTransportDirectory();

}  // namespace tessaron::browserconnector
