// The external sharing bridge: eight interface operations over the backend's sharing service.
// Each turns the interface's plain JSON record into the request message (words in place of
// enumerations), makes one unary call under its own time-out, and gives the answer back as a
// plain record (words, RFC 3339 texts, lists always present), or one sentence chosen by the
// call's status code. Nothing is retried and nothing is kept between calls.
#pragma once

#include <google/protobuf/message.h>
#include <google/protobuf/timestamp.pb.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "backend/services/sharing/api/sharing_client.h"
#include "core/context.h"
#include "core/json.h"
#include "core/result.h"

namespace tessaron::views {

inline constexpr char kSharingUnavailable[] = "Sharing service is unavailable.";

inline constexpr auto kCompileShareLimit = std::chrono::seconds(20);
inline constexpr auto kShareCallLimit = std::chrono::seconds(15);

// What the bridge uses of the program; a null client means there is no backend.
struct SharingDeps {
  sharing::v1::SharingServiceClient* client = nullptr;
  // The backend connection's session-lost handling, run on UNAUTHENTICATED.
  std::function<void()> sessionLost;
  // The window's context, read at each call; none before the window exists.
  std::function<std::optional<core::Context>()> windowContext;
};

// The eight operations: the request record in, the result record out.
core::Result<core::Json> CompileExternalShareSpec(const SharingDeps& deps, const core::Json& req);
core::Result<core::Json> CreateExternalShare(const SharingDeps& deps, const core::Json& req);
core::Result<core::Json> ListExternalShares(const SharingDeps& deps, const core::Json& req);
core::Result<core::Json> RevokeExternalShare(const SharingDeps& deps, const core::Json& req);
core::Result<core::Json> CreatePullRequestLink(const SharingDeps& deps, const core::Json& req);
core::Result<core::Json> AttachLiveView(const SharingDeps& deps, const core::Json& req);
core::Result<core::Json> ForkSharedPipeline(const SharingDeps& deps, const core::Json& req);
core::Result<core::Json> MountSharedDatapoint(const SharingDeps& deps, const core::Json& req);

// A context that ends after `timeout`, derived from the window's context or, before there is a
// window, from a background one. The caller runs the cancel function on every way out.
std::pair<core::Context, core::CancelFunc> sharingRPCContext(const SharingDeps& deps,
                                                             std::chrono::seconds timeout);

// The sentence for a call's failure, by status code (the session-lost handling runs first on
// UNAUTHENTICATED).
core::Error mapSharingError(const core::Error& err, const std::function<void()>& sessionLost);

// RFC 3339 in UTC to whole seconds ("…Z"); empty when absent or outside years 1 to 9999 or with
// nanoseconds outside 0 to 999,999,999.
std::string formatTimestampRFC3339(const google::protobuf::Timestamp* t);

// A message as the interface's record: fields by their names in declaration order, enumerations
// as their words, timestamps as formatTimestampRFC3339 texts, absent parts as empty records and
// lists.
core::Json sharingRecord(const google::protobuf::Message& message);
// The interface's record into a message: words through the enumeration tables (trimmed, any
// case; an unknown word is "invalid share kind %q" and its kin), every part message sent.
core::Error fromSharingRecord(const core::Json& record, google::protobuf::Message* message);

}  // namespace tessaron::views
