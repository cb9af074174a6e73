// The secrets of the shares that this session created: the full link (share_url) and the
// capability token, which only the three creating calls (CreateShare, AttachLiveView,
// CreatePullRequestLink) return and which let anyone who holds them reach the share. They are
// kept in memory only, keyed by the share's id, so the interface can show and copy the full link
// and pass the token on when it mounts or forks that share; they are forgotten when the share is
// revoked and are written nowhere: not to disk, not to a log.
//
// Every log line about a sharing message goes through DescribeForLog, which blanks the secret
// fields wherever they occur.
//
// ShareCapabilities is thread-safe. Its destructor and Forget wipe the secrets' memory.
#pragma once

#include <google/protobuf/message.h>

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "backend/services/sharing/api/sharing.pb.h"
#include "core/error.h"

namespace tessaron::sharing::v1 {

// A creating call succeeded but its share has no id: nothing could address the new share, so
// the creation counts as failed.
extern const core::Error ErrCreatedShareWithoutId;  // "sharing: created share has no id"

struct ShareCapability {
  std::string share_url;
  std::string capability_token;
};

class ShareCapabilities {
 public:
  ShareCapabilities() = default;
  ~ShareCapabilities();
  ShareCapabilities(const ShareCapabilities&) = delete;
  ShareCapabilities& operator=(const ShareCapabilities&) = delete;

  // Keeps the link and token of a newly created share. Fails with ErrCreatedShareWithoutId when
  // the response's share lacks an id; a second creation of the same id replaces the first.
  core::Error Remember(const CreateShareResponse& response);
  core::Error Remember(const AttachLiveViewResponse& response);
  core::Error Remember(const CreatePullRequestLinkResponse& response);

  std::optional<ShareCapability> Lookup(std::string_view share_id) const;
  // The token to send with a mount or a fork: the one the caller supplies when it is not empty,
  // else the remembered one of the share, else empty.
  std::string TokenFor(std::string_view share_id, std::string_view supplied) const;

  // After a revocation: the link no longer works and its secrets are dropped.
  void Forget(std::string_view share_id);
  void Clear();

 private:
  core::Error Keep(const ExternalShare& share, const std::string& url, const std::string& token);

  mutable std::mutex mu_;
  std::map<std::string, ShareCapability, std::less<>> by_id_;
};

// The message in protobuf's one-line text form with every secret field (capability and session
// tokens, full links, one-time codes, uploaded file content) replaced by "[redacted]" at any
// depth. Use it for every log line that shows a sharing message.
std::string DescribeForLog(const google::protobuf::Message& message);

// Whether a field of a sharing message holds a secret.
bool IsSecretField(const google::protobuf::FieldDescriptor* field);

}  // namespace tessaron::sharing::v1
