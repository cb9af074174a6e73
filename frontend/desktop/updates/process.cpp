/*
 * Keeps one lazily made set of gate, updater and required update for the whole process, with g_mu
 * guarding its making and its removal.
 */
#include "core/files.h"
#include "frontend/desktop/updates/updates.h"

namespace tessaron::updates {
namespace {

// The functions hold u by reference, so u must outlive them; ProcessUpdates declares updater
// before forced, which is therefore destroyed first.
ForcedUpdate::Deps forcedDeps(Updater& u, const UpdateConfig& config) {
  ForcedUpdate::Deps d;
  d.canUpdate = [&u] { return u.updaterInfo().Enabled; };
  d.started = [&u] { return u.updaterStarted(); };
  d.info = [&u] { return u.updaterInfo(); };
  d.check = [&u] { u.startInteractiveUpdateCheck(); };
  d.installerURL = config.installerURL;
  d.build = config.build;
  d.version = config.version;
  d.channel = config.channel;
  return d;
}

core::Mutex g_mu;
std::unique_ptr<ProcessUpdates> g_process TESSARON_GUARDED_BY(g_mu);

}  // namespace

ProcessUpdates::ProcessUpdates()
    : updater(buildUpdateConfig(), gate,
              Updater::Deps{.executable = [] { return core::ExecutablePath(); }}),
      forced(gate, forcedDeps(updater, buildUpdateConfig())) {}

ProcessUpdates& processUpdates() {
  core::MutexLock lock(g_mu);
  if (g_process == nullptr) g_process = std::make_unique<ProcessUpdates>();
  return *g_process;
}

void resetProcessUpdates() {
  std::unique_ptr<ProcessUpdates> old;
  {
    core::MutexLock lock(g_mu);
    // Only the pointer moves under g_mu; the destructors, which stop and wait, run after it is
    // released.
    old = std::move(g_process);
  }
  old.reset();
}

}  // namespace tessaron::updates
