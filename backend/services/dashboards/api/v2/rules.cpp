/*
 * Holds the client-side decisions around dashboard invitations, the access inbox, notifications,
 * titles and delete requests. Functions that call the backend check the call context first and
 * turn a failed status into a core::Error, while the rest are small conversions that need no
 * server. AccessNotificationKey and SplitNotificationKeys are a pair built on the same prefix,
 * which lets access notices share one key list with ordinary notifications. DeleteKeys is the part
 * that keeps state between calls, guarded by its mutex.
 */
#include "backend/services/dashboards/api/v2/rules.h"

#include <google/protobuf/util/json_util.h>

#include "backend/grpccall/grpccall.h"
#include "core/crypto.h"
#include "core/format.h"
#include "core/utf8.h"

namespace tessaron::dashboards::v2 {

namespace {

using grpccall::StatusCodeOf;
using grpccall::StatusError;

// Keeps names as the proto spells them, such as document_id and not documentId. A message that
// can't be converted becomes an empty object, so one bad entry doesn't fail its whole list.
core::Json FieldNameJson(const google::protobuf::Message& message) {
  google::protobuf::util::JsonPrintOptions options;
  options.preserve_proto_field_names = true;
  std::string text;
  if (!google::protobuf::util::MessageToJsonString(message, &text, options).ok()) {
    return core::Json::object();
  }
  auto parsed = core::ParseJson(text);
  return parsed.ok() ? std::move(parsed).value() : core::Json::object();
}

}  // namespace

std::string NewRequestId() { return core::NewUuidV7().String(); }

// Accepts 36 characters with hyphens at positions 8, 13, 18 and 23 and lower-case hexadecimal
// elsewhere. Upper case and the all-zero UUID are refused; the version digits aren't checked.
bool IsCanonicalUuid(std::string_view text) {
  if (text.size() != 36) return false;
  bool nonzero = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
      continue;
    }
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    if (c != '0') nonzero = true;
  }
  return nonzero;
}

// Accepts the invitation first and only then looks at organizations, so an error from the switch
// can come back after the backend has already processed the acceptance.
core::Result<DashboardAccess> OpenDashboardAccess(const core::Context& ctx,
                                                  ViewsServiceClient& client, std::string_view id,
                                                  std::string_view signed_in_organization,
                                                  const OrganizationSwitch& switch_organization) {
  if (!IsCanonicalUuid(id)) {
    return core::Errorf("dashboard access: %q is not a valid invitation id", id);
  }
  AcceptDashboardInvitationRequest request;
  request.set_id(std::string(id));
  AcceptDashboardInvitationResponse reply;
  {
    // The block ends this call's context before the organization switch begins.
    grpccall::CallContext call(ctx);
    if (grpc::Status s = call.ContextStatus(); !s.ok()) return StatusError(s);
    grpc::Status s = client.AcceptDashboardInvitation(call.get(), request, &reply);
    if (!s.ok()) return StatusError(s);
  }
  DashboardAccess access{reply.document_id(), reply.organization_id(), reply.message(), false};
  // Without a document there is nothing to open, so the reply's message goes back as a success and
  // no switch is tried.
  if (access.document_id.empty()) return access;
  // No organisation switch can reach an empty organisation.
  if (access.organization_id.empty()) {
    return core::Error::New(
        "invalid views response: the invitation names a document but no organization");
  }
  if (access.organization_id == signed_in_organization) return access;
  if (!switch_organization) {
    return core::Error::New("dashboard access: the dashboard belongs to another organization");
  }
  auto now = switch_organization(ctx, access.organization_id);
  if (!now.ok()) return core::Annotate("dashboard access", now.error());
  access.switched = true;
  // A switch that reports success isn't enough: the organization it returns must be the one that
  // owns the dashboard.
  if (*now != access.organization_id) {
    return core::Error::New(
        "dashboard access: still signed in to another organization after the switch");
  }
  return access;
}

// True when the link is used up: the call succeeded, or the backend answered NOT_FOUND or
// FAILED_PRECONDITION. A status such as UNAVAILABLE keeps the link for another try.
bool ForgetsPendingAccessLink(const core::Error& err) {
  if (!err) return true;
  grpc::StatusCode code = StatusCodeOf(err);
  return code == grpc::StatusCode::NOT_FOUND || code == grpc::StatusCode::FAILED_PRECONDITION;
}

// Some failures read as an empty inbox. UNIMPLEMENTED does so in every mode, while
// PERMISSION_DENIED and FAILED_PRECONDITION do so only for kRefresh and are errors otherwise.
core::Result<GetAccessInboxResponse> ReadAccessInbox(const core::Context& ctx,
                                                     ViewsServiceClient& client, InboxRead mode) {
  GetAccessInboxResponse reply;
  grpccall::CallContext call(ctx);
  if (grpc::Status s = call.ContextStatus(); !s.ok()) return StatusError(s);
  grpc::Status s = client.GetAccessInbox(call.get(), GetAccessInboxRequest(), &reply);
  if (s.ok()) return reply;
  grpc::StatusCode code = s.error_code();
  bool absent = code == grpc::StatusCode::UNIMPLEMENTED;
  if (mode == InboxRead::kRefresh) {
    absent = absent || code == grpc::StatusCode::PERMISSION_DENIED ||
             code == grpc::StatusCode::FAILED_PRECONDITION;
  }
  if (absent) return GetAccessInboxResponse();
  return StatusError(s);
}

// With 5 ordinary notifications, an inbox count of 3 gives 8 and a count of -2 gives 5.
int64_t NotificationCount(int64_t ordinary_unread, const GetAccessInboxResponse& inbox) {
  // A negative count from the backend is nonsense; it must not hide ordinary notifications.
  int64_t access = inbox.unread_count() > 0 ? inbox.unread_count() : 0;
  return ordinary_unread + access;
}

core::Json AccessNoticesJson(const GetAccessInboxResponse& inbox) {
  core::Json out = core::Json::array();
  for (const AccessNotice& n : inbox.notices()) out.push_back(FieldNameJson(n));
  return out;
}

core::Json InvitationsJson(const ListDashboardInvitationsResponse& list) {
  core::Json invitations = core::Json::array();
  for (const DashboardInvitation& i : list.invitations()) invitations.push_back(FieldNameJson(i));
  core::Json out = core::Json::object();
  // An empty list gives {} and not an empty "invitations" array, so readers must expect the key to
  // be absent.
  if (!invitations.empty()) out["invitations"] = std::move(invitations);
  return out;
}

// The order matters: an invitation that also names a role still gets the invitation text.
std::string_view AccessNoticeButton(const AccessNotice& notice) {
  if (notice.invitation()) return "Open dashboard invitation";
  if (!notice.role().empty()) return "Open dashboard";
  return "View access change";
}

std::string AccessNotificationKey(std::string_view notice_id) {
  return std::string(kAccessKeyPrefix) + std::string(notice_id);
}

// Ordinary keys go into the first list unchanged, access notice ids into the second without their
// prefix. Order and duplicates are kept, and a key that is nothing but the prefix lands in neither
// list.
std::pair<std::vector<std::string>, std::vector<std::string>> SplitNotificationKeys(
    const std::vector<std::string>& keys) {
  std::pair<std::vector<std::string>, std::vector<std::string>> out;
  for (const std::string& k : keys) {
    if (k.compare(0, kAccessKeyPrefix.size(), kAccessKeyPrefix) == 0) {
      std::string bare = k.substr(kAccessKeyPrefix.size());
      if (!bare.empty()) out.second.push_back(std::move(bare));
    } else {
      out.first.push_back(k);
    }
  }
  return out;
}

core::Error MarkAccessNoticesRead(const core::Context& ctx, ViewsServiceClient& client,
                                  const std::vector<std::string>& ids) {
  // Nothing to mark counts as success, without a call to the backend.
  if (ids.empty()) return core::Error();
  MarkAccessReadRequest request;
  for (const std::string& id : ids) request.add_ids(id);
  MarkAccessReadResponse reply;
  grpccall::CallContext call(ctx);
  if (grpc::Status s = call.ContextStatus(); !s.ok()) return StatusError(s);
  return StatusError(client.MarkAccessRead(call.get(), request, &reply));
}

// "Budget" becomes "Budget work" for the work surface and "Budget view" for any other. The cut
// comes after the suffix is added, so the limit holds for the whole title.
std::string FileDerivedTitle(std::string_view file_title, std::string_view surface) {
  std::string title(file_title);
  title += surface == "work" ? " work" : " view";
  return core::FirstRunes(title, kMaxTitleChars);
}

core::Result<std::string> RenameTitle(std::string_view typed) {
  // Trimming first keeps leading spaces from using up the limit and makes a title of spaces alone
  // count as empty.
  std::string title = core::FirstRunes(core::TrimSpace(typed), kMaxTitleChars);
  if (title.empty()) return core::Error::New("a document needs a title");
  return title;
}

std::string EmptyReply() { return "{}"; }

std::string VersionReply(int64_t version) { return core::Format("{\"version\":%d}", version); }

// Asking again for the same id and version returns the same key, so a retried delete repeats its
// request id. Asking for version 4 drops a key held for version 3 of that document.
std::string DeleteKeys::Key(const std::string& id, int64_t version) {
  std::lock_guard<std::mutex> lock(mu_);
  // A key for another version of the document will never be repeated.
  for (auto it = keys_.lower_bound({id, INT64_MIN}); it != keys_.end() && it->first.first == id;) {
    it = it->first.second == version ? std::next(it) : keys_.erase(it);
  }
  // A missing entry is created as an empty string, which marks it as needing a new id.
  std::string& key = keys_[{id, version}];
  if (key.empty()) key = NewRequestId();
  return key;
}

// Call this only after the delete went through; until then the stored key must survive for
// retries. An unknown pair is ignored.
void DeleteKeys::Succeeded(const std::string& id, int64_t version) {
  std::lock_guard<std::mutex> lock(mu_);
  keys_.erase({id, version});
}

}  // namespace tessaron::dashboards::v2
