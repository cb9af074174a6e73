// App's operations of the local engine as the interface calls them: feeding harvested signals,
// starting a discovery run over the work folders with every signal source the program has, and
// reading the latest brief. The runner, its state and its runs are the engine package's
// (frontend/desktop/localengine); this file forwards and decides what follows a finished brief.
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/log.h"
#include "core/utf8.h"
#include "frontend/desktop/app/app.h"
#include "frontend/desktop/app/operations.h"
#include "frontend/desktop/localengine/analysis/runner.h"
#include "frontend/desktop/reports/guard.h"
#include "frontend/desktop/signin/auth_manager.h"

namespace tessaron::desktop {

namespace le = localengine;

namespace {

constexpr auto kIndexBound = std::chrono::seconds(15);

std::string trimmed(std::string_view s) { return std::string(core::TrimSpace(s)); }

bool holdsWork(const le::BrowserSignals& s) {
  return !s.Meetings.empty() || !s.Emails.empty() || !s.Chats.empty() || !s.ConnectedTools.empty();
}

template <typename T>
void append(std::vector<T>* to, const std::vector<T>& from) {
  to->insert(to->end(), from.begin(), from.end());
}

// What the interface reads before any run: every list it walks is there, empty.
le::DiscoveryBrief emptyBrief() { return {}; }

}  // namespace

std::vector<std::string> mergeEngineRoots(const std::vector<std::string>& first,
                                          const std::vector<std::string>& second) {
  // Keyed by the exact trimmed path: Linux file names keep letter case, so /data/Work and
  // /data/work are two folders, as the readable-roots filter has it.
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const auto* list : {&first, &second}) {
    for (const std::string& path : *list) {
      std::string p = trimmed(path);
      if (p.empty() || !seen.insert(p).second) continue;
      out.push_back(std::move(p));
    }
  }
  return out;
}

std::shared_ptr<le::Runner> App::localEngine() {
  return std::dynamic_pointer_cast<le::Runner>(localData_->Engine());
}

core::Context App::windowOrLifetimeContext() {
  window::WindowContext w = windowContext();
  return w.valid() ? w.ctx() : lifetime_;
}

void App::indexBrowserSignalsIntoLocalSearch(const le::BrowserSignals& signals) {
  if (!auth_ || !signedIn()) return;
  auto [ctx, cancel] = core::Context::WithTimeout(windowOrLifetimeContext(), kIndexBound);
  if (localfsSeams_.indexSignalsIntoLocalSearchAndRadar) {
    (void)localfsSeams_.indexSignalsIntoLocalSearchAndRadar(ctx, "browser", "", signals);
  } else {
    (void)indexSignalsIntoLocalSearchAndRadar(ctx, "browser", "", signals);
  }
  cancel();
}

core::Error App::LocalFSFeedBrowserSignals(const core::Context& /*ctx*/,
                                           const le::BrowserSignals& signals) {
  return reports::guard(backend_.get(), "LocalFSFeedBrowserSignals", [&]() -> core::Error {
    if (auto runner = localEngine()) runner->FeedSignals(signals);
    indexBrowserSignalsIntoLocalSearch(signals);
    return {};
  });
}

core::Result<le::EngineProgress> App::LocalFSStartEngineDiscovery(const core::Context& /*ctx*/,
                                                                  const le::BrowserSignals& given) {
  return reports::guardResult<le::EngineProgress>(
      backend_.get(), "LocalFSStartEngineDiscovery",
      [&]() -> core::Result<le::EngineProgress> { return startEngineDiscovery(given); });
}

le::EngineProgress App::startEngineDiscovery(le::BrowserSignals g) {
  // App's lock and local data's are each taken for one read, never together.
  const core::Context runParent = windowOrLifetimeContext();
  const std::string home = localData_->HomeDir();
  std::shared_ptr<localfs::Service> svc = localData_->Service();

  std::vector<std::string> roots = localdata::filterReadableLocalRoots(
      mergeEngineRoots(localfs::DiscoverUserWorkRoots(home), svc->AuthorizedRoots()));

  std::shared_ptr<le::Runner> runner = localEngine();
  if (!runner) return {};
  le::BrowserSignals s = runner->SignalsSnapshot();

  // What the collectors are told is known already; calendar events, visits and downloads are
  // none of their business.
  le::BrowserSignals known;
  known.Meetings = s.Meetings;
  append(&known.Meetings, g.Meetings);
  known.Emails = s.Emails;
  append(&known.Emails, g.Emails);
  known.Chats = s.Chats;
  append(&known.Chats, g.Chats);
  known.ConnectedTools = s.ConnectedTools;
  append(&known.ConnectedTools, g.ConnectedTools);
  known.UserPainGoal = trimmed(g.UserPainGoal);
  if (known.UserPainGoal.empty()) known.UserPainGoal = trimmed(s.UserPainGoal);

  le::BrowserSignals live = collectLiveBrowserSignals(known);
  if (holdsWork(live) || !trimmed(live.UserPainGoal).empty()) {
    append(&g.Meetings, live.Meetings);
    append(&g.Emails, live.Emails);
    append(&g.Chats, live.Chats);
    append(&g.ConnectedTools, live.ConnectedTools);
    if (trimmed(g.UserPainGoal).empty() && !trimmed(live.UserPainGoal).empty()) {
      g.UserPainGoal = live.UserPainGoal;
    }
    append(&known.Meetings, live.Meetings);
    append(&known.Emails, live.Emails);
    append(&known.Chats, live.Chats);
    if (known.UserPainGoal.empty()) known.UserPainGoal = trimmed(live.UserPainGoal);
  }

  le::BrowserSignals pulled = collectEnvAPISignals(runParent, known);
  if (!pulled.Meetings.empty() || !pulled.Emails.empty() || !pulled.Chats.empty()) {
    append(&g.Meetings, pulled.Meetings);
    append(&g.Emails, pulled.Emails);
    append(&g.Chats, pulled.Chats);
    append(&g.ConnectedTools, pulled.ConnectedTools);
  }
  // The given goal, then the live one, then the one already accumulated.
  if (trimmed(g.UserPainGoal).empty() && !known.UserPainGoal.empty()) {
    g.UserPainGoal = known.UserPainGoal;
  }

  le::AnalyzeOptions options;
  auto plan = std::make_shared<EngineRunPlan>();
  plan->mock = localMockPilotEnabled();
  if (plan->mock) {
    AuthState mock = mockPilotAuthState();
    options.UserEmail = mock.Email;
    options.UserName = mock.Name;
  } else {
    if (connection::RpcScope* scope = fence()) {
      connection::RpcScope::State state = scope->current();
      if (!state.paused) plan->fence = state.ctx;
    }
    pilotchat::SignedInIdentity who = resolveSignedInIdentity(runParent);
    plan->org = who.organizationID;
    options.UserEmail = who.email;
    options.UserName = who.name;
    // Without a signed-in model road the brief is the local rules' alone: nothing is taken
    // from the environment.
    options.LLMDisableEnv = true;
    if (signedInferenceAvailable()) {
      options.LLMCustomCall =
          makeLocalEngineCloudSynthCall(plan->fence.value_or(core::Context()), plan->org);
    }
  }
  options.HomeDir = home;

  return runner->StartBackgroundWithOptions(
      runParent, roots, {}, g, options,
      [this](const le::EngineProgress& p) {
        localData_->Emit("localfs:engine-progress", le::ToJson(p));
      },
      [this, plan](const le::DiscoveryBrief& brief) { finishEngineRun(*plan, brief); });
}

void App::finishEngineRun(const EngineRunPlan& plan, const le::DiscoveryBrief& done) {
  le::DiscoveryBrief brief = le::CloneBrief(done);
  const core::Context ctx = windowOrLifetimeContext();
  if (plan.mock) {
    refreshToolRadarAndHarness(ctx, &brief);
    syncDiscoveryBriefIntoPilot(brief);
    localData_->Emit("localfs:engine-ready", le::ToJson(brief));
    return;
  }
  const bool fenceEnded = plan.fence && plan.fence->Done();
  if (!fenceEnded) refreshToolRadarAndHarness(ctx, &brief);
  // Only a fence taken at the start and still holding may push: without one the fence was
  // paused for an organisation switch, and the push would land in the organisation after it.
  if (plan.fence && !fenceEnded) {
    auto task = std::make_unique<core::Task>();
    window::WindowContext wctx = windowContext();
    task->Start(
        lifetime_, "discovery-brief-sync",
        [this, wctx, fence = *plan.fence, org = plan.org, copy = le::CloneBrief(brief)](
            const core::Context&) { syncDiscoveryBriefIntoBackend(wctx, fence, org, copy); });
    core::MutexLock lock(engineSyncMu_);
    std::erase_if(engineSyncTasks_,
                  [](const std::unique_ptr<core::Task>& t) { return !t->Running(); });
    engineSyncTasks_.push_back(std::move(task));
  }
  localData_->Emit("localfs:engine-ready", le::ToJson(brief));
}

core::Result<le::DiscoveryBrief> App::LocalFSGetDiscoveryBrief(const core::Context& /*ctx*/) {
  return reports::guardResult<le::DiscoveryBrief>(
      backend_.get(), "LocalFSGetDiscoveryBrief", [&]() -> core::Result<le::DiscoveryBrief> {
        std::shared_ptr<le::Runner> runner = localEngine();
        if (!runner) return emptyBrief();
        auto [brief, found] = runner->Latest();
        if (!found) return emptyBrief();
        if (toolRadar_) {
          refreshHarnessTools(brief.Company ? &*brief.Company : nullptr,
                              brief.User ? &*brief.User : nullptr);
        }
        return std::move(brief);
      });
}

void registerLocalEngineOperations(App& app, window::Bindings& b) {
  App* a = &app;
  using R = core::Result<core::Json>;
  auto signalsArg = [](const core::Json& args) -> core::Result<le::BrowserSignals> {
    auto record = requestArg(args, 0);
    if (!record.ok()) return record.error();
    le::BrowserSignals s;
    if (core::Error err = le::FromJson(*record, &s)) return err;
    return s;
  };
  b.Add("LocalFSFeedBrowserSignals",
        [a, signalsArg](const core::Context& ctx, const core::Json& args) -> R {
          auto s = signalsArg(args);
          if (!s.ok()) return s.error();
          if (core::Error err = a->LocalFSFeedBrowserSignals(ctx, *s)) return err;
          return core::Json(nullptr);
        });
  b.Add("LocalFSStartEngineDiscovery",
        [a, signalsArg](const core::Context& ctx, const core::Json& args) -> R {
          auto s = signalsArg(args);
          if (!s.ok()) return s.error();
          auto p = a->LocalFSStartEngineDiscovery(ctx, *s);
          if (!p.ok()) return p.error();
          return le::ToJson(*p);
        });
  b.Add("LocalFSGetDiscoveryBrief", [a](const core::Context& ctx, const core::Json&) -> R {
    auto brief = a->LocalFSGetDiscoveryBrief(ctx);
    if (!brief.ok()) return brief.error();
    return le::ToJson(*brief);
  });
}

}  // namespace tessaron::desktop
