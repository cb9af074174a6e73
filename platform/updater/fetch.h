// The updater's two transfers over HTTPS (libcurl with the system's trust store): the feed into
// memory, bounded, and an enclosure straight to a file, bounded by the length the feed announced,
// so an archive is never held in memory. Only https addresses are followed, redirects included.
// Thread-safe; each call is its own transfer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "core/context.h"
#include "core/result.h"

namespace tessaron::updater {

struct FetchOptions {
  // A trust root in PEM used in place of the system's (test builds only; empty otherwise).
  std::string ca_file;
  // The whole transfer's limit; the context's deadline, when nearer, wins.
  std::chrono::seconds timeout{30};
};

// The body of a 200 answer, at most max_bytes; a longer body fails.
core::Result<std::string> fetchText(const core::Context& ctx, const std::string& url,
                                    size_t max_bytes, const FetchOptions& options);

// Writes the body into a new file at dest (created, 0600; an existing file fails). Anything but
// exactly length bytes fails, and then dest is removed. progress(received, length) runs on the
// calling thread as data comes.
using Progress = std::function<void(uint64_t received, uint64_t length)>;
core::Error downloadTo(const core::Context& ctx, const std::string& url, uint64_t length,
                       const std::filesystem::path& dest, const Progress& progress,
                       const FetchOptions& options);

}  // namespace tessaron::updater
