// The client of the notifications service and the desktop's rules on what it sends and reads.
//
// The client is grpccall's client template over the generated stub; it adds no check of the
// request: the helpers below are where the desktop's checks live. Everything here is safe to use
// from several threads.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "backend/grpccall/grpccall.h"
#include "backend/services/notifications/api/notifications.grpc.pb.h"

namespace tessaron::notifications::v1 {

using NotificationsServiceClient = grpccall::Client<NotificationsService>;
inline constexpr auto& NewNotificationsServiceClient = grpccall::NewClient<NotificationsService>;

// Time-outs of the desktop's callers: a test send also covers asking the operating system for
// notification permission; every other call has the common limit.
inline constexpr std::chrono::seconds kSendTestDeadline{60};
inline constexpr std::chrono::seconds kCallDeadline{10};

// A test send's request id must be a UUID other than the nil UUID, or nothing is sent.
bool ValidTestRequestId(std::string_view request_id);

// Identifiers beginning "access:" name the desktop's own access notices, not the service's; they
// are never sent to MarkRead. Keeps the others in order.
std::vector<std::string> ServiceNotificationIds(const std::vector<std::string>& ids);

// Whether a notification asks for a desktop banner: an empty delivery or "banner".
bool WantsBanner(const Notification& notification);

}  // namespace tessaron::notifications::v1
