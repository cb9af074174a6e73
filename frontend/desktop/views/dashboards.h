// The dashboards operations of the interface (who is signed in, the saved views, saving a view,
// running a dashboard's datasets, composing a view from a chat message) over the dashboards
// service's wrappers, and the opening of a dashboard-access link: a sign-in when needed, the
// acceptance at the views service, the switch into the sharing organisation, and the pending
// invitation cleared only while it is still this one.
//
// The records are the interface's, with lower-case keys; the service's JSON text fields travel
// inside them as JSON values. Stateless; safe from any thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/services/dashboards/api/v2/views_client.h"
#include "core/json.h"
#include "core/result.h"
#include "frontend/desktop/connection/dashboards.h"

namespace tessaron::views {

inline constexpr char kDashboardsNotConfigured[] = "the backend is not configured";
inline constexpr char kInvalidInvitation[] = "Invalid dashboard invitation.";
inline constexpr char kAccessUnavailable[] = "Dashboard access is unavailable.";
inline constexpr char kChooseSharingCompany[] =
    "Choose the company that shared this dashboard, then open the invitation again.";
inline constexpr auto kAcceptInvitationTimeout = std::chrono::seconds(45);

struct UserIdentity {
  std::string OrganizationID;  // always empty
  std::string UserID;
  std::string DisplayName;
};
core::Json ToJson(const UserIdentity& u);

struct SavedViewWire {
  std::string ID;
  std::string OwnerUserID;  // the service names no owner
  std::string Title;
  std::string Kind;
  std::string Visibility;
  std::string DerivedFrom;
  core::Json View;  // null when the service sent no definition
  int64_t Version = 0;
  std::string CreatedAt;
  std::string UpdatedAt;
};
core::Json ToJson(const SavedViewWire& v);

struct SaveViewWireRequest {
  std::string ArtifactID;
  core::Json View;
};
core::Error FromJson(const core::Json& j, SaveViewWireRequest* out);

struct DatasetDefWire {
  std::string ID;
  std::string Source;
  std::string Operation;
  core::Json Params;  // null when absent
};
core::Error FromJson(const core::Json& j, std::vector<DatasetDefWire>* out);

struct DatasetFailureWire {
  std::string Kind;
  std::string Message;
};
struct DatasetResultWire {
  std::string ID;
  std::string Source;
  std::string Operation;
  std::string FreshAt;
  core::Json Data;                            // left out when null
  std::optional<DatasetFailureWire> Failure;  // left out when absent
};
core::Json ToJson(const DatasetResultWire& r);

struct ChatTurnWire {
  std::string Role;
  std::string Content;
};
struct ComposeViewWireRequest {
  std::string Message;
  std::vector<ChatTurnWire> Conversation;
  core::Json CurrentView;
};
core::Error FromJson(const core::Json& j, ComposeViewWireRequest* out);

struct ViewCommandWire {
  std::string Type;
  std::string ArtifactID;
  core::Json View;
};
struct ComposeViewWireResponse {
  std::string Message;
  std::optional<std::vector<ViewCommandWire>> Commands;  // null when the service sent none
  std::string Provider;
};
core::Json ToJson(const ComposeViewWireResponse& r);

// Each with the backend's wrappers (null without a backend client): the records, or the
// failure after its short sentence ("saved views are unavailable: …" and so on).
core::Result<std::vector<SavedViewWire>> ListSavedViews(connection::DashboardsBackend* backend);
core::Result<SavedViewWire> SaveView(connection::DashboardsBackend* backend,
                                     const SaveViewWireRequest& request);
core::Result<std::vector<DatasetResultWire>> ExecuteDatasets(
    connection::DashboardsBackend* backend, const std::vector<DatasetDefWire>& datasets);
core::Result<ComposeViewWireResponse> ComposeView(connection::DashboardsBackend* backend,
                                                  const ComposeViewWireRequest& request);

// ---- Dashboard-access links ----
// The sign-in state as the access flow reads it; `state` is the whole record for the answer.
struct AccessAuth {
  bool signedIn = false;
  std::string organizationID;
  core::Json state;
};
struct AccessDeps {
  dashboards::v2::ViewsServiceClient* views = nullptr;  // null without a backend or its client
  std::function<AccessAuth()> authState;
  std::function<core::Result<AccessAuth>()> signIn;
  std::function<core::Result<AccessAuth>()> switchOrganization;
  // The pending invitation: replaced, and cleared only while it still holds this id.
  std::function<void(const std::string& id)> setPending;
  std::function<void(const std::string& id)> clearPendingIf;
};
struct DashboardDestination {
  std::string Message;  // left out when empty
  std::string DocumentID;
  core::Json Auth;
};
core::Json ToJson(const DashboardDestination& d);
core::Result<DashboardDestination> OpenDashboardAccess(const AccessDeps& deps, std::string_view id);

}  // namespace tessaron::views
