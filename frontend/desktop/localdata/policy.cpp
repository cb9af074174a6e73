// The folder policy of the signed-in identity: its scope, loading it (hydration) and saving it,
// and the grants that cannot be opened now.
#include <algorithm>

#include "core/clock.h"
#include "core/time.h"
#include "core/utf8.h"
#include "frontend/desktop/localdata/localdata.h"

namespace tessaron::localdata {

namespace {

// Keeps the folder policy in memory in step with the file of the current identity. Hydration reads
// the file, sorts its roots into usable and unavailable ones, gives the usable ones to the service
// and records the identity's key as its last step. Saving goes the other way and joins both groups
// again. Loading can be overtaken by a teardown or an identity change, so it compares the teardown
// count and the generation at several points and takes back what it loaded. The shared fields are
// read and written under mu_, while loading a found policy also needs the operation lock.
std::string trimmed(std::string_view s) { return std::string(core::TrimSpace(s)); }

}  // namespace

// Decides whose policy file applies. A signed-in user gets the identity already hydrated, or else
// a looked-up one; the empty identity stands in when a configuration directory is set. No value
// means that nothing may be loaded or saved.
std::optional<identity::Identity> LocalData::PolicyScope(const core::Context& ctx) {
  std::string configDir, hydrated;
  {
    core::MutexLock lock(mu_);
    configDir = trimmed(configDir_);
    hydrated = hydratedKey_;
  }
  if (host_.signedIn()) {
    // A key that consists of a single NUL byte is not split; the identity is looked up instead.
    if (!hydrated.empty() && hydrated != std::string(1, '\0')) {
      identity::Identity s = identity::SplitPolicyKey(hydrated);
      if (!s.subject.empty()) return s;
    }
    bool moved = false;
    if (auto id = host_.lookUpIdentity(ctx, &moved)) {
      return identity::Identity{id->tenant, id->subject};
    }
    // If the lookup gives no identity and sets moved, the fallback to the empty identity is
    // skipped even when a configuration directory is set.
    if (moved) return std::nullopt;
  }
  if (!configDir.empty()) return identity::Identity{};
  return std::nullopt;
}

bool LocalData::identityStillValid(uint64_t generation, bool checkGeneration) {
  if (!checkGeneration) return true;
  return host_.identityCurrent(generation);
}

uint64_t LocalData::TeardownCount() {
  core::MutexLock lock(mu_);
  return teardowns_;
}

std::string LocalData::HydratedKey() {
  core::MutexLock lock(mu_);
  return hydratedKey_;
}

std::vector<std::string> LocalData::UnavailableRoots() {
  core::MutexLock lock(mu_);
  std::vector<std::string> out;
  for (const auto& u : unavailableRoots_) out.push_back(u.root);
  return out;
}

void LocalData::StartHydration(const std::string& tenant, const std::string& subject,
                               uint64_t generation, uint64_t teardownsNoted) {
  // The strings are captured by value because the task may run after the caller's strings are
  // gone.
  startTask("localfs-hydrate", host_.lifetime,
            [this, tenant, subject, generation, teardownsNoted](const core::Context&) {
              Hydrate(tenant, subject, generation, true, teardownsNoted);
            });
}

// Makes a first pass without the operation lock, so an identity that is already loaded or has no
// policy file does not wait for a running operation. When a file is found, hydrateUnder reads it
// again under the lock, because it may have been saved in the meantime.
void LocalData::Hydrate(const std::string& tenantIn, const std::string& subjectIn,
                        uint64_t generation, bool checkGeneration,
                        std::optional<uint64_t> teardownsNoted) {
  std::string tenant = trimmed(tenantIn), subject = trimmed(subjectIn);
  std::string key = identity::PolicyKey(tenant, subject);
  std::string configDir;
  uint64_t teardowns = 0;
  {
    core::MutexLock lock(mu_);
    if (key == hydratedKey_) return;
    configDir = configDir_;
    // A teardown since the identity lookup began undoes whatever this hydration loads.
    teardowns = teardownsNoted.value_or(teardowns_);
  }
  auto path = localfs::PrefsPathForIdentity(configDir, tenant, subject);
  if (!path.ok()) return;
  auto loaded = localfs::LoadPrefs(*path);
  // A file that cannot be read leaves hydratedKey_ as it was, so a later call can try again.
  if (!loaded.ok()) return;
  if (!loaded->Found) {
    if (!identityStillValid(generation, checkGeneration)) return;
    core::MutexLock lock(mu_);
    // Having no file also counts as hydrated, but only if no other key was set and no teardown
    // came between. With 3 noted at the start and 4 counted now, the key stays empty.
    if (hydratedKey_.empty() && teardowns_ == teardowns) hydratedKey_ = key;
    return;
  }
  auto op = LockOperation();
  hydrateUnder(*op, host_.lifetime, tenant, subject, key, generation, checkGeneration, true,
               teardowns);
}

// Loads the policy and puts it into effect. The unnamed lock parameter is there to make callers
// hold the operation lock. The key is set only after the service, the rescan and the watcher are
// done, so a return before that leaves the identity unhydrated.
void LocalData::hydrateUnder(const OperationLock& /*held*/, const core::Context& ctx,
                             const std::string& tenant, const std::string& subject,
                             const std::string& key, uint64_t generation, bool checkGeneration,
                             bool emit, uint64_t teardownsAtStart) {
  // A teardown since the start counts as an identity change: it is never undone, and a newer
  // hydration (after the teardown) is never overwritten by this older one.
  auto current = [&] {
    if (!identityStillValid(generation, checkGeneration)) return false;
    core::MutexLock lock(mu_);
    return teardowns_ == teardownsAtStart;
  };
  std::string configDir;
  {
    core::MutexLock lock(mu_);
    if (key == hydratedKey_) return;
    configDir = configDir_;
  }
  std::shared_ptr<localfs::Service> svc = Service();
  auto path = localfs::PrefsPathForIdentity(configDir, tenant, subject);
  if (!path.ok()) return;
  auto loaded = localfs::LoadPrefs(*path);
  if (!loaded.ok()) return;
  if (!current()) return;
  if (!loaded->Found) {
    core::MutexLock lock(mu_);
    if (hydratedKey_.empty() && teardowns_ == teardownsAtStart) hydratedKey_ = key;
    return;
  }

  // Roots: canonical and distinct; a root that cannot be opened now stays in the policy.
  std::vector<std::string> roots;
  std::vector<UnavailableRoot> unavailable;
  for (const std::string& stored : loaded->Prefs.Roots) {
    auto canonical = localfs::CanonicalRoot(stored);
    if (canonical.ok()) {
      // Two stored spellings of one folder, such as its path and a link to it, have the same
      // canonical form and are kept once.
      if (std::find(roots.begin(), roots.end(), *canonical) == roots.end()) {
        roots.push_back(*canonical);
      }
      continue;
    }
    // A root refused for another reason is dropped from this load, and its paths are not kept
    // waiting for it.
    if (!RootIsUnavailable(canonical.error())) continue;
    std::string root = trimmed(stored);
    bool seen = std::any_of(unavailable.begin(), unavailable.end(),
                            [&](const UnavailableRoot& u) { return u.root == root; });
    if (!seen) unavailable.push_back({root, {}, {}});
  }
  // Paths: resolved inside the new roots; a path under an unavailable root waits with it.
  auto placePaths = [&](const std::vector<std::string>& stored,
                        std::vector<std::string> UnavailableRoot::*kept) {
    std::vector<std::string> out;
    for (const std::string& p : stored) {
      auto v = localfs::ValidateContainedPath(roots, p);
      if (v.ok()) {
        out.push_back(*v);
        continue;
      }
      // The first unavailable root above the path takes it; a path under neither kind of root is
      // left out.
      for (auto& u : unavailable) {
        if (LiesUnder(trimmed(p), u.root)) {
          (u.*kept).push_back(trimmed(p));
          break;
        }
      }
    }
    return out;
  };
  std::vector<std::string> paused =
      placePaths(loaded->Prefs.PausedPaths, &UnavailableRoot::pausedPaths);
  std::vector<std::string> excluded =
      placePaths(loaded->Prefs.ExcludedPaths, &UnavailableRoot::excludedPaths);

  // Last check before the service is changed; up to here a return needs no undoing.
  if (!current()) return;
  if (svc->ReplacePrefs(roots, paused, excluded)) return;
  {
    core::MutexLock lock(mu_);
    // Set only after the service has accepted the new policy, so that both lists come from the
    // same file.
    unavailableRoots_ = unavailable;
  }

  localfs::ScanResult result;
  if (!roots.empty()) {
    // A failed rescan does not fail the hydration: the grants stay in force and the partial result
    // is discarded.
    if (svc->ScanRoots(ctx, roots, {}, &result)) result = localfs::ScanResult{};
  }
  point("rescanned", ctx);

  // Takes back both places this load has written to. The key needs no reset because it is not set
  // yet at either call.
  auto undo = [&] {
    svc->Clear();
    core::MutexLock lock(mu_);
    unavailableRoots_.clear();
  };
  // The rescan can take long, so the identity may have left while it ran.
  if (!current()) {
    undo();
    return;
  }
  point("checked", ctx);

  syncFolderWatcher(ctx, svc);
  bool keySet = false;
  {
    core::MutexLock lock(mu_);
    // The comparison and the assignment share one lock, so a teardown counted under mu_ cannot
    // slip in between them.
    keySet = teardowns_ == teardownsAtStart;
    if (keySet) hydratedKey_ = key;
  }
  if (!keySet) {
    // Torn down while the watcher was brought in line: what this hydration loaded goes again,
    // and no index run or inventory of the identity that left follows.
    undo();
    // The service is empty now, and the watcher has already been given the old roots, so it has to
    // be synced a second time.
    syncFolderWatcher(ctx, svc);
    return;
  }
  if (!roots.empty() && host_.signedIn()) LaunchIndexRun(roots, result);
  if (emit && !roots.empty()) Emit("localfs:inventory-changed", localfs::ToJson(inventoryOf(*svc)));
}

// Writes the service's grants together with the unavailable ones as one file for the given
// identity. The path is worked out first, so an error there leaves the disk untouched.
core::Error LocalData::SavePolicy(const std::string& tenant, const std::string& subject) {
  std::string configDir;
  std::vector<UnavailableRoot> unavailable;
  {
    core::MutexLock lock(mu_);
    configDir = trimmed(configDir_);
    unavailable = unavailableRoots_;
  }
  auto path = localfs::PrefsPathForIdentity(configDir, tenant, subject);
  if (!path.ok()) return path.error();
  localfs::ExportedPrefs exported = Service()->ExportPrefs();
  localfs::PersistedPrefs prefs;
  prefs.Version = 1;
  prefs.Roots = std::move(exported.Roots);
  prefs.PausedPaths = std::move(exported.PausedPaths);
  prefs.ExcludedPaths = std::move(exported.ExcludedPaths);
  // The grants that cannot be opened now are kept, with their paths, until the user disconnects
  // them: a drive unplugged for a while must not lose its grant at the next save.
  for (const auto& u : unavailable) {
    prefs.Roots.push_back(u.root);
    prefs.PausedPaths.insert(prefs.PausedPaths.end(), u.pausedPaths.begin(), u.pausedPaths.end());
    prefs.ExcludedPaths.insert(prefs.ExcludedPaths.end(), u.excludedPaths.begin(),
                               u.excludedPaths.end());
  }
  for (auto* list : {&prefs.Roots, &prefs.PausedPaths, &prefs.ExcludedPaths}) {
    // std::unique removes only equal neighbours, so the lists have to be sorted first.
    std::sort(list->begin(), list->end());
    list->erase(std::unique(list->begin(), list->end()), list->end());
  }
  prefs.UpdatedAt = core::FormatRFC3339(core::SystemClock().Now());
  return localfs::SavePrefsAtomic(*path, std::move(prefs));
}

// Tries to grant each unavailable root again and returns true if at least one came back. It does
// not save the policy or sync the watcher itself.
bool LocalData::reviveUnavailableRoots() {
  std::shared_ptr<localfs::Service> svc = Service();
  std::vector<UnavailableRoot> unavailable;
  {
    core::MutexLock lock(mu_);
    unavailable = unavailableRoots_;
  }
  std::vector<std::string> revived;
  for (const auto& u : unavailable) {
    auto root = svc->AddRoot(u.root);
    if (!root.ok()) continue;
    // Paths that no longer exist inside the returned root are let go, as at loading.
    std::vector<std::string> paused, excluded;
    // The root has to be added before this check, because a path is valid only inside a granted
    // root.
    for (const auto& p : u.pausedPaths) {
      if (svc->ValidateContainedPath(p).ok()) paused.push_back(p);
    }
    for (const auto& p : u.excludedPaths) {
      if (svc->ValidateContainedPath(p).ok()) excluded.push_back(p);
    }
    if (!paused.empty()) (void)svc->PausePaths(paused);
    if (!excluded.empty()) (void)svc->ExcludePaths(excluded);
    revived.push_back(u.root);
  }
  if (revived.empty()) return false;
  core::MutexLock lock(mu_);
  // The revived entries are removed by name and the copy is not written back, because the list may
  // have changed while mu_ was free.
  std::erase_if(unavailableRoots_, [&](const UnavailableRoot& u) {
    return std::find(revived.begin(), revived.end(), u.root) != revived.end();
  });
  return true;
}

// Compares the trimmed text exactly, without resolving links, which is why Mutate tries both the
// given and the resolved form. The result tells it whether the service still has to disconnect the
// root.
bool LocalData::ForgetUnavailableRoot(const std::string& root) {
  std::string r = trimmed(root);
  core::MutexLock lock(mu_);
  return std::erase_if(unavailableRoots_, [&](const UnavailableRoot& u) { return u.root == r; }) >
         0;
}

// Adds the unavailable roots, which the service does not know, so that the user can still see and
// disconnect them.
localfs::InventorySnapshot LocalData::inventoryOf(const localfs::Service& service) {
  localfs::InventorySnapshot snap = service.InventorySnapshot();
  core::MutexLock lock(mu_);
  for (const auto& u : unavailableRoots_) snap.UnavailableRoots.push_back(u.root);
  return snap;
}

}  // namespace tessaron::localdata
