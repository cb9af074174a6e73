// The client of the Quends service and the desktop's rules on its records.
//
// QuendsServiceClient is the generated stub interface, with one operation per method in the
// service's order (the generated MockQuendsServiceStub stands in for it in tests).
// NewQuendsServiceClient binds the generated stub to a shared channel; a client holds only the
// channel, so any number of them share one connection and each is safe to use from several
// threads. The stub adds no deadline, retry or metadata: the caller's ClientContext and the
// channel's interceptors bring those, and a failure is the call's gRPC status unchanged.
#pragma once

#include <grpcpp/channel.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string_view>

#include "backend/services/quends/api/quends.grpc.pb.h"

namespace tessaron::quends::v1 {

using QuendsServiceClient = QuendsService::StubInterface;

std::unique_ptr<QuendsServiceClient> NewQuendsServiceClient(
    std::shared_ptr<grpc::ChannelInterface> channel);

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
