/*
 * Carries the interface's dashboard requests to the dashboards service and its answers back, and
 * takes a dashboard invitation from its id to an opened document. A request comes in through
 * FromJson, its JSON values become text in textOf, and the answer's text becomes JSON again in
 * embedded before ToJson writes the record out. The service operations share one shape: refuse a
 * null backend, build the message, call, then put a short sentence before a failure.
 * OpenDashboardAccess is a strict sequence over the AccessDeps callbacks, with the invitation
 * marked pending before anything that can fail midway.
 */
#include "frontend/desktop/views/dashboards.h"

#include "backend/grpccall/grpccall.h"
#include "backend/services/dashboards/api/dashboards_handover.h"
#include "backend/services/dashboards/api/v2/rules.h"
#include "frontend/desktop/views/views.h"

namespace tessaron::views {
namespace {

namespace dv1 = dashboards::v1;

// The service's JSON text as a value of the record; empty text has none and is null.
core::Result<core::Json> embedded(const std::string& text) {
  // An unset protobuf string reads as empty, which is no JSON value, so it has to be caught before
  // the parser would refuse it.
  if (text.empty()) return core::Json(nullptr);
  auto value = core::ParseJson(text, {.refuse_duplicate_keys = false, .max_depth = 100'000});
  // The parser's own error is not passed on; callers see only ErrHandOver with this fixed text.
  if (!value.ok()) return core::Wrap(dv1::ErrHandOver, "a JSON field is not one JSON value");
  return std::move(*value);
}

// The value as the service's text field; null and absent are empty.
core::Result<std::string> textOf(const core::Json& value) {
  // The mirror of embedded: a null goes out as empty text, not as the word null, so an empty field
  // survives the trip in both directions.
  if (value.is_null()) return std::string();
  return core::WriteJson(value);
}

// One unreadable definition or timestamp fails the whole record. OwnerUserID is not filled and
// stays empty.
core::Result<SavedViewWire> savedView(const dv1::SavedView& v) {
  SavedViewWire w;
  w.ID = v.id();
  w.Title = v.title();
  w.Kind = v.kind();
  w.Visibility = v.visibility();
  w.DerivedFrom = v.derived_from();
  w.Version = v.version();
  auto view = embedded(v.definition_json());
  if (!view.ok()) return view.error();
  w.View = std::move(*view);
  // Reading an unset protobuf message field gives a default instance, which would pass for the
  // epoch. The null pointer keeps "not set" apart, and it comes out as an empty string.
  auto created = dv1::HandOverTime(v.has_created_at() ? &v.created_at() : nullptr);
  if (!created.ok()) return created.error();
  auto updated = dv1::HandOverTime(v.has_updated_at() ? &v.updated_at() : nullptr);
  if (!updated.ok()) return updated.error();
  w.CreatedAt = std::move(*created);
  w.UpdatedAt = std::move(*updated);
  return w;
}

// A missing key is not an error: {"id":"d2","params":null} is accepted as a dataset without source
// or operation.
core::Error readStringOf(const core::Json& j, std::string_view key, std::string* out) {
  return core::ReadString(j, key, out);
}

}  // namespace

core::Json ToJson(const UserIdentity& u) {
  return core::Json{{"organization_id", u.OrganizationID},
                    {"user_id", u.UserID},
                    {"display_name", u.DisplayName}};
}

// Each key is written even when its value is empty or null, unlike in a dataset result, so readers
// need not test for presence.
core::Json ToJson(const SavedViewWire& v) {
  return core::Json{{"id", v.ID},
                    {"owner_user_id", v.OwnerUserID},
                    {"title", v.Title},
                    {"kind", v.Kind},
                    {"visibility", v.Visibility},
                    {"derived_from", v.DerivedFrom},
                    {"view", v.View},
                    {"version", v.Version},
                    {"created_at", v.CreatedAt},
                    {"updated_at", v.UpdatedAt}};
}

core::Error FromJson(const core::Json& j, SaveViewWireRequest* out) {
  if (!j.is_object()) return core::Wrap(core::ErrJsonType, "save request is not an object");
  // Filled apart from *out and moved there at the end, so a failed read leaves the caller's record
  // as it was.
  SaveViewWireRequest r;
  if (core::Error e = readStringOf(j, "artifact_id", &r.ArtifactID)) return e;
  // The view may be of any JSON kind. An absent key and an explicit null both end as null, which
  // SaveView sends as empty text.
  if (auto it = j.find("view"); it != j.end()) r.View = *it;
  *out = std::move(r);
  return {};
}

// One bad entry refuses the whole list. An empty list is valid, order is kept, and repeated ids
// pass.
core::Error FromJson(const core::Json& j, std::vector<DatasetDefWire>* out) {
  if (!j.is_array()) return core::Wrap(core::ErrJsonType, "datasets are not a list");
  std::vector<DatasetDefWire> defs;
  for (const core::Json& d : j) {
    if (!d.is_object()) return core::Wrap(core::ErrJsonType, "a dataset is not an object");
    DatasetDefWire w;
    if (core::Error e = readStringOf(d, "id", &w.ID)) return e;
    if (core::Error e = readStringOf(d, "source", &w.Source)) return e;
    if (core::Error e = readStringOf(d, "operation", &w.Operation)) return e;
    if (auto it = d.find("params"); it != d.end()) w.Params = *it;
    defs.push_back(std::move(w));
  }
  *out = std::move(defs);
  return {};
}

core::Json ToJson(const DatasetResultWire& r) {
  core::Json j{
      {"id", r.ID}, {"source", r.Source}, {"operation", r.Operation}, {"fresh_at", r.FreshAt}};
  // A service text of "null" parses to null as well, so it is left out just like empty text. Data
  // and failure are tested separately, so a result may carry both or neither.
  if (!r.Data.is_null()) j["data"] = r.Data;
  if (r.Failure)
    j["failure"] = core::Json{{"kind", r.Failure->Kind}, {"message", r.Failure->Message}};
  return j;
}

core::Error FromJson(const core::Json& j, ComposeViewWireRequest* out) {
  if (!j.is_object()) return core::Wrap(core::ErrJsonType, "compose request is not an object");
  ComposeViewWireRequest r;
  if (core::Error e = readStringOf(j, "message", &r.Message)) return e;
  // Null and absent both mean a chat without earlier turns; another kind that is not a list is
  // refused.
  if (auto it = j.find("conversation"); it != j.end() && !it->is_null()) {
    if (!it->is_array()) return core::Wrap(core::ErrJsonType, "conversation is not a list");
    for (const core::Json& t : *it) {
      if (!t.is_object()) return core::Wrap(core::ErrJsonType, "a turn is not an object");
      ChatTurnWire turn;
      if (core::Error e = readStringOf(t, "role", &turn.Role)) return e;
      if (core::Error e = readStringOf(t, "content", &turn.Content)) return e;
      r.Conversation.push_back(std::move(turn));
    }
  }
  if (auto it = j.find("current_view"); it != j.end()) r.CurrentView = *it;
  *out = std::move(r);
  return {};
}

core::Json ToJson(const ComposeViewWireResponse& r) {
  // Starts as JSON null and turns into a list only when the optional holds one, so "no commands"
  // is written as null and not as [].
  core::Json commands = nullptr;
  if (r.Commands) {
    commands = core::Json::array();
    for (const ViewCommandWire& c : *r.Commands) {
      commands.push_back(
          core::Json{{"type", c.Type}, {"artifact_id", c.ArtifactID}, {"view", c.View}});
    }
  }
  return core::Json{{"message", r.Message}, {"commands", commands}, {"provider", r.Provider}};
}

core::Result<std::vector<SavedViewWire>> ListSavedViews(connection::DashboardsBackend* backend) {
  // Returned without the sentence that other failures get, so the text equals the constant
  // exactly.
  if (!backend) return core::Error::New(kDashboardsNotConfigured);
  auto answer = backend->ListDashboardViews(core::Context::Background());
  if (!answer.ok()) return core::Annotate("saved views are unavailable", answer.error());
  std::vector<SavedViewWire> out;
  for (const dv1::SavedView& v : answer->views()) {
    auto w = savedView(v);
    // A single view that cannot be converted fails the whole list instead of silently vanishing
    // from it.
    if (!w.ok()) return core::Annotate("saved views are unavailable", w.error());
    out.push_back(std::move(*w));
  }
  return out;
}

core::Result<SavedViewWire> SaveView(connection::DashboardsBackend* backend,
                                     const SaveViewWireRequest& request) {
  if (!backend) return core::Error::New(kDashboardsNotConfigured);
  dv1::SaveViewRequest r;
  r.set_artifact_id(request.ArtifactID);
  auto definition = textOf(request.View);
  if (!definition.ok()) return core::Annotate("the view could not be saved", definition.error());
  r.set_definition_json(std::move(*definition));
  auto answer = backend->SaveDashboardView(core::Context::Background(), r);
  if (!answer.ok()) return core::Annotate("the view could not be saved", answer.error());
  // The record returned is built from the service's answer, not from the request, so id and
  // version are the stored ones.
  auto w = savedView(answer->view());
  if (!w.ok()) return core::Annotate("the view could not be saved", w.error());
  return std::move(*w);
}

// A dataset that failed is still a result, with its Failure set, inside a successful answer; only
// a failed call or an unreadable result fails the whole. Results keep the service's order and are
// not matched against the request, so callers pair them by id.
core::Result<std::vector<DatasetResultWire>> ExecuteDatasets(
    connection::DashboardsBackend* backend, const std::vector<DatasetDefWire>& datasets) {
  if (!backend) return core::Error::New(kDashboardsNotConfigured);
  dv1::ExecuteDatasetsRequest r;
  for (const DatasetDefWire& d : datasets) {
    // The new entry belongs to r and is filled in place.
    dv1::DatasetDef* def = r.add_datasets();
    def->set_id(d.ID);
    def->set_source(d.Source);
    def->set_operation(d.Operation);
    auto params = textOf(d.Params);
    if (!params.ok()) return core::Annotate("execution is unavailable", params.error());
    def->set_params_json(std::move(*params));
  }
  auto answer = backend->ExecuteDashboardDatasets(core::Context::Background(), r);
  if (!answer.ok()) return core::Annotate("execution is unavailable", answer.error());
  std::vector<DatasetResultWire> out;
  for (const dv1::DatasetResult& res : answer->results()) {
    DatasetResultWire w;
    w.ID = res.id();
    w.Source = res.source();
    w.Operation = res.operation();
    auto fresh = dv1::HandOverTime(res.has_fresh_at() ? &res.fresh_at() : nullptr);
    if (!fresh.ok()) return core::Annotate("execution is unavailable", fresh.error());
    w.FreshAt = std::move(*fresh);
    auto data = embedded(res.data_json());
    if (!data.ok()) return core::Annotate("execution is unavailable", data.error());
    w.Data = std::move(*data);
    if (res.has_failure())
      w.Failure = DatasetFailureWire{res.failure().kind(), res.failure().message()};
    out.push_back(std::move(w));
  }
  return out;
}

core::Result<ComposeViewWireResponse> ComposeView(connection::DashboardsBackend* backend,
                                                  const ComposeViewWireRequest& request) {
  if (!backend) return core::Error::New(kDashboardsNotConfigured);
  dv1::ComposeViewRequest r;
  r.set_message(request.Message);
  for (const ChatTurnWire& t : request.Conversation) {
    dv1::ChatTurn* turn = r.add_conversation();
    turn->set_role(t.Role);
    turn->set_content(t.Content);
  }
  auto current = textOf(request.CurrentView);
  if (!current.ok()) return core::Annotate("composition failed", current.error());
  r.set_current_view_json(std::move(*current));
  auto answer = backend->ComposeDashboardView(core::Context::Background(), r);
  if (!answer.ok()) return core::Annotate("composition failed", answer.error());
  ComposeViewWireResponse out;
  out.Message = answer->message();
  // Provider "p" with model "m" is shown as both joined by a middle dot; without a model it is
  // just "p".
  out.Provider = dv1::ProviderLabel(answer->provider(), answer->model());
  // A repeated protobuf field cannot tell unset from empty, so zero commands counts as none and
  // the optional stays empty.
  if (answer->commands_size() > 0) {
    out.Commands.emplace();
    for (const dv1::ViewCommand& c : answer->commands()) {
      auto view = embedded(c.view_json());
      if (!view.ok()) return core::Annotate("composition failed", view.error());
      // The values follow ViewCommandWire's field order; the first two are both strings, so
      // swapping them would still compile.
      out.Commands->push_back({c.type(), c.artifact_id(), std::move(*view)});
    }
  }
  return out;
}

core::Json ToJson(const DashboardDestination& d) {
  core::Json j = core::Json::object();
  if (!d.Message.empty()) j["message"] = d.Message;
  j["document_id"] = d.DocumentID;
  j["auth"] = d.Auth;
  return j;
}

core::Result<DashboardDestination> OpenDashboardAccess(const AccessDeps& deps,
                                                       std::string_view id) {
  // Checked before setPending, so a malformed id cannot push out an invitation that is already
  // waiting.
  if (!dashboards::v2::IsCanonicalUuid(id)) return core::Error::New(kInvalidInvitation);
  const std::string invitation(id);
  // Set before sign-in, which looks at it, and kept through a failed sign-in or a missing client,
  // so the invitation can be taken up again.
  deps.setPending(invitation);
  AccessAuth auth = deps.authState();
  if (!auth.signedIn) {
    // Sign-in leaves out company enrolment while an invitation is pending.
    auto signedIn = deps.signIn();
    if (!signedIn.ok()) return signedIn.error();
  }
  if (!deps.views) return core::Error::New(kAccessUnavailable);

  // Read again because signing in may have changed the organisation that the acceptance compares
  // with the sharing one.
  auth = deps.authState();
  // The callback below leaves its outcome in these two, and the code after the call uses them to
  // choose the error and the auth state.
  std::optional<AccessAuth> switched;
  core::Error switchErr;
  dashboards::v2::OrganizationSwitch switchTo =
      [&](const core::Context&, const std::string&) -> core::Result<std::string> {
    auto now = deps.switchOrganization();
    if (!now.ok()) {
      // Kept aside so the caller gets the switch's own error, whatever the acceptance makes of it.
      switchErr = now.error();
      return now.error();
    }
    switched = *now;
    return now->organizationID;
  };
  // The 45 seconds start here, so time spent signing in does not count against them.
  auto [ctx, cancel] =
      core::Context::WithTimeout(core::Context::Background(), kAcceptInvitationTimeout);
  auto access = dashboards::v2::OpenDashboardAccess(ctx, *deps.views, invitation,
                                                    auth.organizationID, switchTo);
  cancel();
  if (!access.ok()) {
    // The order decides the message. A failed switch speaks for itself; a switch that went through
    // but did not help, say into org-c when org-b shares the dashboard, asks for another company.
    // Both leave the invitation pending.
    if (switchErr) return switchErr;
    if (switched) return core::Error::New(kChooseSharingCompany);
    if (grpccall::StatusOf(access.error())) {
      // A final refusal such as NOT_FOUND drops the invitation, while UNAVAILABLE or
      // UNAUTHENTICATED keeps it for another try.
      if (dashboards::v2::ForgetsPendingAccessLink(access.error())) deps.clearPendingIf(invitation);
      // Called with an empty body just for its error wording: UNAVAILABLE becomes kServiceFailed,
      // while NOT_FOUND keeps the service's sentence.
      auto sentence = viewsResponse("", access.error());
      return sentence.error();
    }
    return access.error();
  }
  deps.clearPendingIf(invitation);
  DashboardDestination d;
  d.Message = access->message;
  d.DocumentID = access->document_id;
  // After a switch its own record is the answer; otherwise the state is read afresh.
  d.Auth = switched ? switched->state : deps.authState().state;
  return d;
}

}  // namespace tessaron::views
