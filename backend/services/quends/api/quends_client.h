// The client of the Quends service (grpccall's client template over the generated stub) and
// the desktop's rules on its records.
#pragma once

#include <chrono>
#include <cstddef>
#include <string_view>

#include "backend/grpccall/grpccall.h"
#include "backend/services/quends/api/quends.grpc.pb.h"

namespace tessaron::quends::v1 {

using QuendsServiceClient = grpccall::Client<QuendsService>;
inline constexpr auto& NewQuendsServiceClient = grpccall::NewClient<QuendsService>;

// The interface's Quends gateway: per-call deadline, largest request JSON it reads, and the one
// call option it passes (the largest message it sends).
inline constexpr std::chrono::seconds kGatewayDeadline{30};
inline constexpr size_t kGatewayMaxRequestJsonBytes = 8 * 1024 * 1024;
inline constexpr int kGatewayMaxSendMessageBytes = 6 * 1024 * 1024;
// The attention refresh of the taskbar badge: deadline and page sizes.
inline constexpr std::chrono::seconds kAttentionDeadline{10};
inline constexpr int kAttentionConversationLimit = 200;
inline constexpr int kAttentionSupportCaseLimit = 100;

// Whether the interface's gateway may call a method (every method but GetHuddleBriefContext,
// HandleWebhook and Reconcile, which are the backend's own).
bool IsGatewayMethod(std::string_view method);
// Methods that reach the backend only when the signed-in company takes part in the work pilot.
bool IsPilotGatedMethod(std::string_view method);

// Huddle state groups. Unnamed numbers from a newer backend belong to no group.
bool HuddleIsOpen(HuddleState state);      // a second huddle is joined rather than started
bool HuddleIsJoinable(HuddleState state);  // the call exists at the video-call service
bool HuddleIsFinal(HuddleState state);     // a connected member leaves the call
// A recording, transcript or artifact will not change any more.
bool CaptureIsFinal(CaptureState state);

}  // namespace tessaron::quends::v1
