// Product analytics: the web interface hands the desktop batches of usage events, which
// RecordProductEvents checks strictly, completes (event id, surface, client version, time) and
// forwards to the ops service.
//
// Best effort: apart from a malformed batch and a batch that the backend refuses as invalid,
// every failure answers the zero text {"accepted":0,"deduplicated":0} and nothing is kept for
// later. Stateless; may run on many threads at once. `backend` may be null and must outlive the
// call.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/result.h"
#include "frontend/desktop/connection/backend_client.h"

namespace tessaron::reports {

inline constexpr size_t kProductEventsMaxBytes = 65536;
inline constexpr size_t kProductEventsMaxEvents = 50;
inline constexpr std::string_view kProductEventsZero = R"({"accepted":0,"deduplicated":0})";

struct ProductEventsSettings {
  core::Clock* clock = &core::SystemClock();  // the fallback time of an event
  std::string build_version;                  // the runtime information's version
  std::string build_channel;                  // the raw channel constant
  std::chrono::nanoseconds timeout = std::chrono::seconds(10);
};
ProductEventsSettings DefaultProductEventsSettings();

// Whether a client version has one of the admitted forms ("dev", "local", a three-part version
// with optional pre-release and build parts, or a commit id).
bool ValidClientVersion(std::string_view version);

// The batch: a JSON array of event records or an envelope {"events": [...]}. The answer is the
// backend's response as JSON ({"accepted":N,"deduplicated":M}, zero fields left out) or the zero
// text; an error for a malformed batch or the backend's INVALID_ARGUMENT message.
core::Result<std::string> RecordProductEvents(
    connection::BackendClient* backend, std::string_view batch,
    const ProductEventsSettings& settings = DefaultProductEventsSettings());

}  // namespace tessaron::reports
