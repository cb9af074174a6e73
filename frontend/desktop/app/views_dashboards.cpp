// App's side of the dashboards operations and of dashboard-access links: the dashboards calls
// (a test's stand-in, else the backend's wrappers), the sign-in state, sign-in and company switch
// for an invitation, the pending invitation under App's lock (never held across a call), and the
// interface's operations, outside the operation guard.
#include "backend/services/dashboards/api/v2/views_client.h"
#include "frontend/desktop/app/app.h"
#include "frontend/desktop/app/operations.h"
#include "frontend/desktop/views/dashboards.h"

namespace tessaron::desktop {
namespace {

// Picks out the two fields the access flow needs by name and carries the whole state along as
// JSON. All three callbacks in OpenDashboardAccess that report a sign-in state go through here, so
// they answer in one shape.
views::AccessAuth accessAuth(const AuthState& s) {
  return views::AccessAuth{s.SignedIn, s.OrganizationID, s.ToJson()};
}

constexpr char kDashboardsNotLocal[] =
    "Saved dashboards live on the product's backend, which local mode does not have.";

// The dashboards calls: a test's stand-in, else the backend's wrappers. Local mode's simulated
// backend has none, which the screen says in a sentence rather than as the real backend's
// refusal of a sign-in it never saw; without a backend the package answers its own sentence.
core::Result<std::shared_ptr<connection::DashboardsBackend>> dashboardsOf(
    const std::shared_ptr<connection::DashboardsBackend>& replaced,
    const std::shared_ptr<connection::BackendClient>& backend, bool localMode) {
  if (replaced) return replaced;
  // Tested before the backend, so local mode gets this sentence whether or not a backend is set.
  if (localMode) return core::Error::New(kDashboardsNotLocal);
  // A success that holds a null pointer, not an error: the callers' ok() check passes and the null
  // goes on to the views function.
  if (!backend) return std::shared_ptr<connection::DashboardsBackend>();
  return std::shared_ptr<connection::DashboardsBackend>(
      std::make_shared<connection::BackendDashboards>(backend));
}

}  // namespace

// Cannot fail: a state without a name still gives an identity. With SubjectID "u1" and an empty
// Name the result is {"", "u1", "Operator"}.
views::UserIdentity App::CurrentUser(const core::Context& ctx) {
  AuthState state = GetAuthState(ctx);
  return views::UserIdentity{"", state.SubjectID, state.Name.empty() ? "Operator" : state.Name};
}

core::Result<std::vector<views::SavedViewWire>> App::ListSavedViews() {
  // b owns the calls object until this method returns, which keeps the raw pointer from b->get()
  // valid for the whole call. The three methods below rely on the same.
  auto b = dashboardsOf(dashboardsBackend_, backend_, localMockPilotEnabled());
  if (!b.ok()) return b.error();
  return views::ListSavedViews(b->get());
}

core::Result<views::SavedViewWire> App::SaveView(const views::SaveViewWireRequest& request) {
  auto b = dashboardsOf(dashboardsBackend_, backend_, localMockPilotEnabled());
  if (!b.ok()) return b.error();
  return views::SaveView(b->get(), request);
}

core::Result<std::vector<views::DatasetResultWire>> App::ExecuteDatasets(
    const std::vector<views::DatasetDefWire>& datasets) {
  auto b = dashboardsOf(dashboardsBackend_, backend_, localMockPilotEnabled());
  if (!b.ok()) return b.error();
  return views::ExecuteDatasets(b->get(), datasets);
}

core::Result<views::ComposeViewWireResponse> App::ComposeView(
    const views::ComposeViewWireRequest& request) {
  auto b = dashboardsOf(dashboardsBackend_, backend_, localMockPilotEnabled());
  if (!b.ok()) return b.error();
  return views::ComposeView(b->get(), request);
}

// The callbacks for the state, the sign-in and the switch borrow ctx by reference, so they may run
// only while this call is on the stack; d must not be kept beyond it.
core::Result<views::DashboardDestination> App::OpenDashboardAccess(const core::Context& ctx,
                                                                   const std::string& id) {
  views::AccessDeps d;
  if (backend_) d.views = backend_->client<dashboards::v2::ViewsService>();
  d.authState = [&] { return accessAuth(GetAuthState(ctx)); };
  d.signIn = [&]() -> core::Result<views::AccessAuth> {
    AuthResult r = SignIn(ctx);
    // The error is tested before the state is read, so a failed sign-in never passes its state on.
    if (r.err) return r.err;
    return accessAuth(r.state);
  };
  d.switchOrganization = [&]() -> core::Result<views::AccessAuth> {
    AuthResult r = SwitchOrganization(ctx);
    if (r.err) return r.err;
    return accessAuth(r.state);
  };
  d.setPending = [this](const std::string& pending) {
    core::MutexLock lock(mu_);
    pendingDashboardAccess_ = pending;
  };
  // Compares and clears under one lock. If "B" became pending while "A" was being opened, clearing
  // "A" leaves "B" in place.
  d.clearPendingIf = [this](const std::string& pending) {
    core::MutexLock lock(mu_);
    if (pendingDashboardAccess_ == pending) pendingDashboardAccess_.clear();
  };
  return views::OpenDashboardAccess(d, id);
}

// The operations capture the App as a plain pointer, so the App must outlive the bindings' use of
// them.
void registerDashboardsOperations(App& app, window::Bindings& b) {
  App* a = &app;
  using Args = const core::Json&;
  using Ctx = const core::Context&;
  b.Add("CurrentUser", [a](Ctx ctx, Args) -> core::Result<core::Json> {
    return views::ToJson(a->CurrentUser(ctx));
  });
  b.Add("ListSavedViews", [a](Ctx, Args) -> core::Result<core::Json> {
    auto list = a->ListSavedViews();
    if (!list.ok()) return list.error();
    // Starts as an array, so that no saved views reach the page as [] and not as null.
    core::Json out = core::Json::array();
    for (const views::SavedViewWire& v : *list) out.push_back(views::ToJson(v));
    return out;
  });
  b.Add("SaveView", [a](Ctx, Args args) -> core::Result<core::Json> {
    auto record = objectArg(args, 0);
    if (!record.ok()) return record.error();
    views::SaveViewWireRequest request;
    // A record that does not parse ends the operation here, before any dashboards call is made.
    if (core::Error err = views::FromJson(*record, &request)) return err;
    auto saved = a->SaveView(request);
    if (!saved.ok()) return saved.error();
    return views::ToJson(*saved);
  });
  b.Add("ExecuteDatasets", [a](Ctx, Args args) -> core::Result<core::Json> {
    // The order matters: args[0] is read only once args is known to be a non-empty array. [] and
    // [{}] are refused, while [[]] passes with no definitions. The message counts arguments from
    // one, the code from zero.
    if (!args.is_array() || args.empty() || !args[0].is_array()) {
      return core::Error::New("argument 1 must be a list");
    }
    std::vector<views::DatasetDefWire> defs;
    // One error refuses the whole list; no part of it is executed.
    if (core::Error err = views::FromJson(args[0], &defs)) return err;
    auto results = a->ExecuteDatasets(defs);
    if (!results.ok()) return results.error();
    core::Json out = core::Json::array();
    for (const views::DatasetResultWire& r : *results) out.push_back(views::ToJson(r));
    return out;
  });
  b.Add("ComposeView", [a](Ctx, Args args) -> core::Result<core::Json> {
    auto record = objectArg(args, 0);
    if (!record.ok()) return record.error();
    views::ComposeViewWireRequest request;
    if (core::Error err = views::FromJson(*record, &request)) return err;
    auto answer = a->ComposeView(request);
    if (!answer.ok()) return answer.error();
    return views::ToJson(*answer);
  });
  b.Add("PendingDashboardAccess", [a](Ctx, Args) -> core::Result<core::Json> {
    return core::Json(a->PendingDashboardAccess());
  });
  // The page's context goes through to the sign-in and the company switch, which can both run
  // within this one operation.
  b.Add("OpenDashboardAccess", [a](Ctx ctx, Args args) -> core::Result<core::Json> {
    auto id = stringArg(args, 0);
    if (!id.ok()) return id.error();
    auto destination = a->OpenDashboardAccess(ctx, *id);
    if (!destination.ok()) return destination.error();
    return views::ToJson(*destination);
  });
}

}  // namespace tessaron::desktop
