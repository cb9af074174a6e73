// The meetings operation of the interface reaches the backend only through MeetingsBackend, so
// App can hold a substitute; BackendMeetings is the connection's own, a thin wrapper with the
// fixed 30 s time-out. Safe from any thread.
#pragma once

#include <chrono>
#include <memory>

#include "backend/services/ingestion/api/client.h"
#include "core/context.h"
#include "core/result.h"
#include "frontend/desktop/connection/backend_client.h"

namespace tessaron::connection {

inline constexpr auto kMeetingsTimeout = std::chrono::seconds(30);

class MeetingsBackend {
 public:
  virtual ~MeetingsBackend() = default;
  virtual core::Result<ingest::v1::ListMeetingsResponse> ListMeetings(
      const core::Context& ctx, const ingest::v1::ListMeetingsRequest& request) = 0;
};

// ListMeetings over the backend connection; ErrBackendNotConfigured without one.
class BackendMeetings final : public MeetingsBackend {
 public:
  explicit BackendMeetings(std::shared_ptr<BackendClient> backend) : backend_(std::move(backend)) {}
  core::Result<ingest::v1::ListMeetingsResponse> ListMeetings(
      const core::Context& ctx, const ingest::v1::ListMeetingsRequest& request) override;

 private:
  std::shared_ptr<BackendClient> backend_;
};

}  // namespace tessaron::connection
