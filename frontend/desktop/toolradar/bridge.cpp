/*
 * Turns calls from the interface and from local data into work on one shared radar, and answers
 * with snapshots of its state. Most changes take the same path: ensureRadar hands out the radar,
 * the radar does the work, and after either passes its error back or builds the filtered snapshot,
 * sends it and returns it. A refused change therefore reaches only its caller and sends no event.
 * The bridge starts with a radar in memory, and ConfigureIdentity can swap in one backed by a
 * state store.
 */
#include "frontend/desktop/toolradar/bridge.h"

#include <chrono>
#include <utility>

#include "core/format.h"
#include "core/time.h"
#include "core/utf8.h"

namespace tessaron::toolradar {

namespace {

// Hands back null rather than an error, which leaves radar_ empty and makes ensureRadar try again
// on the next call.
std::shared_ptr<Radar> memoryRadar() {
  // Without a store New cannot fail.
  auto r = New(nullptr, nullptr, false, nullptr, 0);
  return r.ok() ? *r : nullptr;
}

// 7 days of 24 hours.
constexpr int kDefaultSnoozeHours = 168;

}  // namespace

core::Json ToJson(const ToolRadarSnapshot& s) {
  // Starting from an array keeps "candidates" a JSON array when there are none: it is written as
  // [] and not as null.
  core::Json list = core::Json::array();
  for (const auto& c : s.Candidates) list.push_back(ToJson(c));
  core::Json j = core::Json::object();
  j["allow_browser_domain_radar"] = s.AllowBrowserDomainRadar;
  j["candidates"] = std::move(list);
  j["updated_at"] = core::FormatRFC3339Nano(s.UpdatedAt);
  return j;
}

ToolRadarBridge::ToolRadarBridge(localdata::Emitter emit)
    : radar_(memoryRadar()), emit_(std::move(emit)) {}

// The caller gets its own shared pointer, so a call already under way can finish on its radar even
// if ConfigureIdentity replaces radar_ meanwhile.
std::shared_ptr<Radar> ToolRadarBridge::ensureRadar() {
  core::MutexLock lock(mu_);
  if (!radar_) radar_ = memoryRadar();
  return radar_;
}

ToolRadarSnapshot ToolRadarBridge::Snapshot(bool includeAll) {
  std::shared_ptr<Radar> radar = ensureRadar();
  ToolRadarSnapshot s;
  s.Candidates = radar->Candidates(includeAll);
  s.AllowBrowserDomainRadar = radar->AllowBrowserDomainRadar();
  // The time the snapshot was taken, not the time of the last change.
  s.UpdatedAt = core::SystemClock().Now();
  return s;
}

ToolRadarSnapshot ToolRadarBridge::emitSnapshot() {
  // Snapshot takes mu_ itself through ensureRadar, so it has to run before the block below locks
  // it.
  ToolRadarSnapshot s = Snapshot(false);
  localdata::Emitter emit;
  {
    core::MutexLock lock(mu_);
    // The sink is copied out and called after the lock is released, so a sink that calls back into
    // the bridge does not wait on its own lock.
    emit = emit_;
  }
  if (emit) emit("toolradar:updated", ToJson(s));
  return s;
}

// The radar's call is the argument, so the change is complete before the snapshot is built.
core::Result<ToolRadarSnapshot> ToolRadarBridge::after(core::Error err) {
  if (err) return err;
  return emitSnapshot();
}

core::Error ToolRadarBridge::IngestSignals(const std::vector<std::string>& repositories,
                                           const core::Json& browserSignals,
                                           const localfs::ScanResult& scan) {
  localengine::BrowserSignals signals;
  // A JSON null skips decoding and goes on as an empty batch, while JSON that fails to decode
  // returns here, before the radar is touched.
  if (!browserSignals.is_null()) {
    if (core::Error err = localengine::FromJson(browserSignals, &signals)) return err;
  }
  std::vector<localengine::LocalRepoInfo> repos(repositories.size());
  for (size_t i = 0; i < repositories.size(); i++) repos[i].Path = repositories[i];
  // The argument types pick the other overload, which sends the event; only its error is kept
  // here.
  auto s = IngestSignals(signals, scan, repos);
  return s.ok() ? core::Error() : s.error();
}

core::Result<ToolRadarSnapshot> ToolRadarBridge::IngestSignals(
    const localengine::BrowserSignals& signals, const localfs::ScanResult& scan,
    const std::vector<localengine::LocalRepoInfo>& repos) {
  return after(ensureRadar()->IngestCrossSourceSignals(signals, scan, repos));
}

void ToolRadarBridge::RefreshHarnessTools(localengine::CompanyHarness* company,
                                          localengine::UserHarness* user) {
  ensureRadar()->RefreshHarnessTools(company, user);
}

core::Result<ToolRadarSnapshot> ToolRadarBridge::IgnoreTool(std::string_view toolID,
                                                            bool neverAsk) {
  return after(ensureRadar()->Ignore(toolID, neverAsk));
}

core::Result<ToolRadarSnapshot> ToolRadarBridge::SnoozeTool(std::string_view toolID, int hours) {
  // 0 or -5 hours become 168, while 24 stays 24. The radar is given a fixed end time, not a
  // duration.
  if (hours <= 0) hours = kDefaultSnoozeHours;
  core::Time until = core::SystemClock().Now() + std::chrono::hours(hours);
  return after(ensureRadar()->Snooze(toolID, until));
}

core::Result<ToolRadarSnapshot> ToolRadarBridge::MarkToolConnected(std::string_view toolID) {
  return after(ensureRadar()->MarkConnected(toolID));
}

core::Error ToolRadarBridge::WipeOnSignOut() {
  std::shared_ptr<Radar> radar;
  {
    core::MutexLock lock(mu_);
    radar = radar_;
  }
  // Read directly instead of through ensureRadar, so signing out does not create a radar just to
  // empty it.
  if (!radar) return {};
  core::Error err = radar->WipeOnSignOut();
  (void)emitSnapshot();
  // Returned only after the snapshot went out, so the interface is updated even when the wipe
  // reports an error.
  return err;
}

core::Error ToolRadarBridge::ConfigureIdentity(std::string_view stateRoot,
                                               std::string_view tenantID,
                                               std::string_view subjectID) {
  // The store and the radar are both built before radar_ is touched, so a failure in either leaves
  // the current radar in use.
  auto store = NewStateStore(stateRoot, tenantID, subjectID);
  if (!store.ok()) return store.error();
  auto radar = New(*store, nullptr, false, nullptr, 0);
  if (!radar.ok()) return radar.error();
  {
    core::MutexLock lock(mu_);
    radar_ = *radar;
  }
  (void)emitSnapshot();
  return {};
}

core::Result<ToolRadarSnapshot> ToolRadarBridge::SetConnectedTools(
    const std::vector<std::string>& names) {
  return after(ensureRadar()->SetConnectedTools(names));
}

core::Result<ToolRadarSnapshot> ToolRadarBridge::ScanOSApps(const core::Context& ctx) {
  return after(ensureRadar()->ScanOSApps(ctx));
}

Radar::Observed ToolRadarBridge::ObserveBrowserURL(std::string_view url) {
  Radar::Observed o = ensureRadar()->ObserveBrowserURL(url);
  // A visit that matches no tool, or that fails, sends nothing.
  if (o.matched && !o.err) (void)emitSnapshot();
  return o;
}

core::Result<ToolRadarSnapshot> ToolRadarBridge::SetBrowserDomainRadarEnabled(bool enabled) {
  return after(ensureRadar()->SetAllowBrowserDomainRadar(enabled));
}

ToolRadarSnapshot GetToolRadarSnapshot(ToolRadarBridge* bridge, bool includeAll) {
  if (bridge == nullptr) {
    ToolRadarSnapshot s;
    s.UpdatedAt = core::SystemClock().Now();
    return s;
  }
  return bridge->Snapshot(includeAll);
}

core::Result<ToolRadarSnapshot> SetToolRadarAction(ToolRadarBridge* bridge, std::string_view toolID,
                                                   std::string_view action) {
  // The checks run in a fixed order: the id, then the bridge, then the action. A blank id is
  // reported even when the bridge is missing too.
  if (core::TrimSpace(toolID).empty()) return core::Error::New("toolradar: tool_id is required");
  if (bridge == nullptr) return core::Error::New("toolradar: unavailable");
  // Only the comparison uses this form, so " SNOOZE " counts as "snooze"; the error at the end
  // quotes the action as it was given.
  std::string a = core::ToLower(core::TrimSpace(action));
  if (a == "ignore") return bridge->IgnoreTool(toolID, false);
  // 0 hours selects the default of kDefaultSnoozeHours.
  if (a == "snooze") return bridge->SnoozeTool(toolID, 0);
  if (a == "connect") return bridge->MarkToolConnected(toolID);
  if (a == "never_ask") return bridge->IgnoreTool(toolID, true);
  return core::Errorf("toolradar: unsupported action %q", std::string(action));
}

}  // namespace tessaron::toolradar
