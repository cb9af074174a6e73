// The client of the realtime service and the desktop's reading of its signals.
//
// RealtimeServiceClient is grpccall's client template over the generated stub. Its one
// operation, Watch, opens the server stream, sends the empty
// request and closes the sending side; the stream then yields signals until the server ends it,
// the call context is cancelled or the connection fails. The stub adds no deadline or retry.
//
// ReadSignal and ClassifyWatchEnd are pure functions of their arguments: safe from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "backend/grpccall/grpccall.h"
#include "backend/services/realtime/api/v2/realtime.grpc.pb.h"
#include "core/crypto.h"

namespace tessaron::realtime::v2 {

using RealtimeServiceClient = grpccall::Client<RealtimeService>;
inline constexpr auto& NewRealtimeServiceClient = grpccall::NewClient<RealtimeService>;

// Bits of the notification surface's refresh mask, one per area that a signal can name.
enum AreaBit : uint32_t {
  kAreaQuends = 1,
  kAreaWork = 2,
  kAreaViews = 4,
  kAreaMemory = 8,
  kAreaConfig = 16,
  kAreaAlerts = 32,
};
inline constexpr uint32_t kAllAreas = 63;

// The bit of an area's wire name ("quends" … "alerts"), compared exactly; 0 for any other name.
uint32_t AreaBitOf(std::string_view name);

// A stream silent for this long is dropped and opened again; every response restarts it.
inline constexpr std::chrono::seconds kWatchReadDeadline{45};

// One response as the watch loop reads it.
struct Signal {
  enum class Kind {
    kHeartbeat,  // keep-alive only; nothing else in the response is looked at
    kChange,     // areas to refresh (possibly none of the known ones) and names for the event
    kIgnored,    // neither heartbeat, sync_all nor domains
  };
  Kind kind = Kind::kIgnored;
  uint32_t mask = 0;                 // areas to refresh
  std::vector<std::string> domains;  // the names as sent, unknown ones included
  bool sync_all = false;
  std::string id;  // the signal's UUID; a fresh one when the response's id is not a UUID
};

Signal ReadSignal(const WatchResponse& response, core::RandomSource& random = core::SecureRandom());

// What the end of a stream, or the failure to open one, means to the watch loop.
enum class WatchEnd {
  kAccessLost,    // stop and report "access_lost"
  kDisabled,      // stop and report "disabled"
  kReconnecting,  // reconnect after a back-off
};

// `signed_in` is whether the session can still give a token; it decides UNAUTHENTICATED.
// An OK status is the server ending the stream.
WatchEnd ClassifyWatchEnd(grpc::StatusCode code, bool signed_in);

// The state word the loop reports for an end: "access_lost", "disabled" or "reconnecting".
std::string_view WatchEndWord(WatchEnd end);

}  // namespace tessaron::realtime::v2
