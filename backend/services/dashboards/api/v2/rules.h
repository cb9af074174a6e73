// The desktop's rules around the views calls that are not document streams: opening dashboard
// access (the identifier gate and the organisation check), the access inbox and its count, the
// "access:" notification keys, the replies handed to the interface, the deletion key kept per
// document version, and the time-ordered request identifiers.
//
// Everything is stateless and thread-safe except DeleteKeys, which locks its own map.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "backend/services/dashboards/api/v2/frames.h"  // CheckJsonReply
#include "backend/services/dashboards/api/v2/views_client.h"
#include "core/context.h"
#include "core/json.h"
#include "core/result.h"

namespace tessaron::dashboards::v2 {

// A fresh idempotency key (or identifier of a new document or folder): a version-7 UUID whose
// first 12 hex digits are the Unix milliseconds.
std::string NewRequestId();

// Canonical lower-case 8-4-4-4-12 hexadecimal, and not the all-zero UUID.
bool IsCanonicalUuid(std::string_view text);

struct DashboardAccess {
  std::string document_id;  // empty: nothing to open
  std::string organization_id;
  std::string message;    // shown when not empty
  bool switched = false;  // the organisation switch ran
};

// Switches the session to an organisation (a fresh interactive sign-in) and gives the
// organisation signed in afterwards.
using OrganizationSwitch =
    std::function<core::Result<std::string>(const core::Context&, const std::string&)>;

// Accepts an invitation or access notice for the signed-in user. An id that is not a canonical
// UUID is refused before any call. A reply naming a document must name its organisation; when
// that differs from the signed-in one, `switch_organization` runs, and a session still in
// another organisation afterwards is a failure.
core::Result<DashboardAccess> OpenDashboardAccess(const core::Context& ctx,
                                                  ViewsServiceClient& client, std::string_view id,
                                                  std::string_view signed_in_organization,
                                                  const OrganizationSwitch& switch_organization);
// Whether a pending dashboard-access link is forgotten after this outcome of accepting it: on
// success, NOT_FOUND and FAILED_PRECONDITION.
bool ForgetsPendingAccessLink(const core::Error& err);

enum class InboxRead {
  kSnapshot,  // the notification snapshot: only UNIMPLEMENTED means "no inbox"
  kRefresh,   // refreshing a stale views domain: PERMISSION_DENIED and FAILED_PRECONDITION too
};
// The signed-in user's access inbox; no inbox reads as no notices and an unread count of 0.
core::Result<GetAccessInboxResponse> ReadAccessInbox(const core::Context& ctx,
                                                     ViewsServiceClient& client, InboxRead mode);
// The published notification count: the ordinary unread count plus the inbox's.
int64_t NotificationCount(int64_t ordinary_unread, const GetAccessInboxResponse& inbox);

// Records as the interface reads them: the schema's field names, empty fields left out.
core::Json AccessNoticesJson(const GetAccessInboxResponse& inbox);         // a list
core::Json InvitationsJson(const ListDashboardInvitationsResponse& list);  // {"invitations":…}
// The open button of a notice.
std::string_view AccessNoticeButton(const AccessNotice& notice);

inline constexpr std::string_view kAccessKeyPrefix = "access:";
std::string AccessNotificationKey(std::string_view notice_id);
// Splits the interface's notification keys into ordinary ids and bare access-notice ids.
std::pair<std::vector<std::string>, std::vector<std::string>> SplitNotificationKeys(
    const std::vector<std::string>& keys);
// Marks access notices read by their bare ids; nothing is sent for none.
core::Error MarkAccessNoticesRead(const core::Context& ctx, ViewsServiceClient& client,
                                  const std::vector<std::string>& ids);

// Titles are at most this many characters; a cut never splits a character.
inline constexpr size_t kMaxTitleChars = 120;
// The title of a view or work item built from a file: the file's title, a blank and "view"
// (surface "views") or "work" (surface "work"), cut to kMaxTitleChars.
std::string FileDerivedTitle(std::string_view file_title, std::string_view surface);
// A new title as typed: trimmed, cut to kMaxTitleChars; an empty title is refused.
core::Result<std::string> RenameTitle(std::string_view typed);

// The replies of calls whose response is empty, and of the trash calls.
std::string EmptyReply();                   // "{}"
std::string VersionReply(int64_t version);  // {"version":n}

// The idempotency key of a deletion, kept per document and version until the deletion succeeds,
// so a repeated attempt on the same version repeats the key.
class DeleteKeys {
 public:
  std::string Key(const std::string& id, int64_t version);
  void Succeeded(const std::string& id, int64_t version);

 private:
  std::mutex mu_;
  std::map<std::pair<std::string, int64_t>, std::string> keys_;
};

}  // namespace tessaron::dashboards::v2
