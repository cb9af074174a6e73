#include "backend/services/realtime/api/realtime_client.h"

namespace tessaron::realtime::v2 {

uint32_t AreaBitOf(std::string_view name) {
  struct Area {
    std::string_view name;
    uint32_t bit;
  };
  static constexpr Area kAreas[] = {{"quends", kAreaQuends}, {"work", kAreaWork},
                                    {"views", kAreaViews},   {"memory", kAreaMemory},
                                    {"config", kAreaConfig}, {"alerts", kAreaAlerts}};
  for (const auto& a : kAreas) {
    if (a.name == name) return a.bit;
  }
  return 0;
}

Signal ReadSignal(const WatchResponse& response, core::RandomSource& random) {
  Signal s;
  if (response.heartbeat()) {
    s.kind = Signal::Kind::kHeartbeat;
    return s;
  }
  if (!response.sync_all() && response.domains().empty()) return s;
  s.kind = Signal::Kind::kChange;
  s.sync_all = response.sync_all();
  s.domains.assign(response.domains().begin(), response.domains().end());
  if (s.sync_all) {
    s.mask = kAllAreas;
  } else {
    for (const auto& d : s.domains) s.mask |= AreaBitOf(d);
  }
  auto parsed = core::Uuid::Parse(response.id());
  s.id = parsed.ok() ? response.id() : core::NewUuidV4(random).String();
  return s;
}

WatchEnd ClassifyWatchEnd(grpc::StatusCode code, bool signed_in) {
  switch (code) {
    case grpc::StatusCode::PERMISSION_DENIED:
      return WatchEnd::kAccessLost;
    case grpc::StatusCode::FAILED_PRECONDITION:
    case grpc::StatusCode::UNIMPLEMENTED:
      return WatchEnd::kDisabled;
    case grpc::StatusCode::UNAUTHENTICATED:
      return signed_in ? WatchEnd::kReconnecting : WatchEnd::kAccessLost;
    default:
      return WatchEnd::kReconnecting;
  }
}

std::string_view WatchEndWord(WatchEnd end) {
  switch (end) {
    case WatchEnd::kAccessLost:
      return "access_lost";
    case WatchEnd::kDisabled:
      return "disabled";
    case WatchEnd::kReconnecting:
      break;
  }
  return "reconnecting";
}

}  // namespace tessaron::realtime::v2
