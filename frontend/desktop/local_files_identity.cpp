// Local files per identity: the policy scope of the signed-in identity, loading an identity's
// folder policy (hydration) and saving it.
#include <algorithm>
#include <chrono>

#include "backend/services/user/api/auth.pb.h"
#include "core/clock.h"
#include "core/format.h"
#include "core/time.h"
#include "core/utf8.h"
#include "frontend/desktop/app.h"
#include "frontend/desktop/signin/auth_manager.h"

namespace tessaron::desktop {

namespace {

// Each lookup gets its own deadline of this length, so a resolution that needs both can wait for
// about twice as long.
constexpr auto kScopeLookupTimeout = std::chrono::seconds(5);

std::string trimmed(std::string_view s) { return std::string(core::TrimSpace(s)); }

}  // namespace

// Finds whose folder policy applies. The sources are tried from cheapest to slowest: the key
// already hydrated, then the backend's answer, then the organization and preview identity held in
// memory, then the sign-in service's user info. With no subject from any of them, a configured
// directory still gives a scope without an identity.
std::optional<localfs_bridge::PolicyScope> App::resolveLocalFSPrefsScope(const core::Context& ctx) {
  std::string configDir, hydrated;
  {
    // Copied out so that localfsMu is not held during the lookups below, which may take seconds.
    core::MutexLock lock(localfs_.localfsMu);
    configDir = trimmed(localfs_.localfsConfigDir);
    hydrated = localfs_.localfsHydratedKey;
  }
  if (signedIn()) {
    // A key of one NUL byte stands for the scope without an identity, as returned at the end of
    // this method. It is passed over while signed in, so that the real subject is looked up.
    if (!hydrated.empty() && hydrated != std::string(1, '\0')) {
      localfs_bridge::PolicyScope s = localfs_bridge::SplitPolicyKey(hydrated);
      if (!s.subject.empty()) return s;
    }
    // The generation is read under the same lock as the organization and the preview, so all three
    // belong to one identity. It is compared again once the lookups are done.
    uint64_t gen = 0;
    std::string org;
    localfs_bridge::PreviewIdentity preview;
    {
      core::MutexLock lock(mu_);
      gen = identityGen_;
      org = trimmed(signedInOrgID_);
      preview = localfs_bridge::splitPreviewIdentity(previewSubject_);
    }
    std::string tenant, subject;
    {
      // The identity as the local subsystems check it (the mock identity in local mode); without
      // a backend it fails, and the fallbacks below apply.
      auto [wctx, cancel] = core::Context::WithTimeout(ctx, kScopeLookupTimeout);
      auto who = whoAmI(wctx);
      cancel();
      if (who.ok()) {
        subject = trimmed(who->subject_id());
        tenant = trimmed(who->tenant_id());
        if (tenant.empty()) tenant = trimmed(who->organization_id());
      }
    }
    // Tenant and subject fall back separately. If whoAmI fails while the organization is "acme"
    // and the preview subject is "u1", the scope becomes tenant "acme", subject "u1"; the
    // preview's organization counts only when "acme" is missing too.
    if (tenant.empty()) tenant = !org.empty() ? org : preview.organization;
    if (subject.empty()) subject = preview.subject;
    // The last and remote source, asked only when no subject is known yet and a frontend API
    // address is configured. A "sub" that is not a string is ignored.
    if (subject.empty() && auth_ && !auth_->config().frontendAPIURL.empty()) {
      auto [uctx, cancel] = core::Context::WithTimeout(ctx, kScopeLookupTimeout);
      auto info = auth_->UserInfo(uctx);
      cancel();
      if (info.ok() && info->is_object()) {
        auto it = info->find("sub");
        if (it != info->end() && it->is_string()) subject = trimmed(it->get<std::string>());
      }
    }
    uint64_t genAfter = 0;
    {
      core::MutexLock lock(mu_);
      genAfter = identityGen_;
    }
    // The lookups ran without mu_, so the user may have signed out or changed meanwhile. The parts
    // could then come from two identities, so no scope is given, not even the one for a configured
    // directory.
    if (genAfter != gen || !signedIn()) return std::nullopt;
    if (!subject.empty()) {
      return localfs_bridge::PolicyScope{tenant, subject,
                                         localfs_bridge::PolicyKey(tenant, subject)};
    }
  }
  // Reached when signed out, or when signed in with no subject found.
  if (!configDir.empty()) return localfs_bridge::PolicyScope{"", "", std::string(1, '\0')};
  return std::nullopt;
}

// Tells whether the identity a hydration was started for is still the current one. Callers that
// resolved the scope themselves pass checkGeneration as false, and their generation of 0 is then
// never looked at. It takes mu_ itself, so call it without holding that lock.
bool App::identityStillValid(uint64_t generation, bool checkGeneration) {
  if (!checkGeneration) return true;
  core::MutexLock lock(mu_);
  return identityGen_ == generation && !previewSubject_.empty();
}

void App::startLocalFSHydration(const std::string& tenant, const std::string& subject,
                                uint64_t generation) {
  // The strings and the generation are captured by value, because the task may run after the
  // caller's references are gone. Passing true makes the hydration give up once the identity has
  // changed.
  startLocalFSTask("localfs-hydrate", localfsParentContext(),
                   [this, tenant, subject, generation](const core::Context&) {
                     hydrateLocalFSForIdentity(tenant, subject, generation, true);
                   });
}

// Looks at the stored policy before taking the operation lock, so an identity without a policy
// file costs one read and no wait. Only a policy that was found leads on to hydrateLocalFSLocked.
void App::hydrateLocalFSForIdentity(const std::string& tenantIn, const std::string& subjectIn,
                                    uint64_t generation, bool checkGeneration) {
  std::string tenant = trimmed(tenantIn), subject = trimmed(subjectIn);
  std::string key = localfs_bridge::PolicyKey(tenant, subject);
  std::string configDir;
  uint64_t teardowns = 0;
  {
    core::MutexLock lock(localfs_.localfsMu);
    // This identity's policy is already in memory; loading it again would replace changes made
    // since.
    if (key == localfs_.localfsHydratedKey) return;
    configDir = localfs_.localfsConfigDir;
    // Noted at the start: a teardown from here on undoes whatever this hydration loads.
    teardowns = localfs_.localfsTeardowns;
  }
  auto path = localfs::PrefsPathForIdentity(configDir, tenant, subject);
  // A failure here or in the read leaves the hydrated key as it was, so a later call tries again.
  if (!path.ok()) return;
  auto loaded = localfs::LoadPrefs(*path);
  if (!loaded.ok()) return;
  if (!loaded->Found) {
    if (!identityStillValid(generation, checkGeneration)) return;
    core::MutexLock lock(localfs_.localfsMu);
    // An empty policy claims the key only if nobody else has and no teardown came in between;
    // otherwise a late task could mark the wrong identity as loaded.
    if (localfs_.localfsHydratedKey.empty() && localfs_.localfsTeardowns == teardowns) {
      localfs_.localfsHydratedKey = key;
    }
    return;
  }
  core::Context ctx = localfsParentContext();
  // Waiting for this lock can take a while, so hydrateLocalFSLocked checks the key and reads the
  // file again. The teardown count from before the wait is handed over, so a teardown during the
  // wait still counts.
  auto op = lockLocalFSOp();
  hydrateLocalFSLocked(ctx, tenant, subject, key, generation, checkGeneration, true, teardowns);
}

// Loads the policy into the service, scans its roots, brings the watcher in line and only then
// records the key. The caller must hold the operation lock. Because the key comes last, a
// hydration that stops halfway is not taken for a finished one.
void App::hydrateLocalFSLocked(const core::Context& ctx, const std::string& tenant,
                               const std::string& subject, const std::string& key,
                               uint64_t generation, bool checkGeneration, bool emit,
                               uint64_t teardownsAtStart) {
  // Runs the hook, if set, at a named step. A teardown made there is caught by the check that
  // follows: current() after "rescanned", the teardown count after "checked".
  auto point = [&](std::string_view name) {
    if (localfsSeams_.at) localfsSeams_.at(name, ctx);
  };
  // A teardown since the start counts as an identity change: it is never undone, and a newer
  // hydration (after the teardown) is never overwritten by this older one.
  auto current = [&] {
    // mu_ is released inside identityStillValid before localfsMu is taken, so the two locks are
    // not nested here.
    if (!identityStillValid(generation, checkGeneration)) return false;
    core::MutexLock lock(localfs_.localfsMu);
    return localfs_.localfsTeardowns == teardownsAtStart;
  };
  std::string configDir;
  std::shared_ptr<localfs::Service> svc;
  {
    core::MutexLock lock(localfs_.localfsMu);
    if (key == localfs_.localfsHydratedKey) return;
    configDir = localfs_.localfsConfigDir;
  }
  svc = ensureLocalFSService();
  auto path = localfs::PrefsPathForIdentity(configDir, tenant, subject);
  if (!path.ok()) return;
  auto loaded = localfs::LoadPrefs(*path);
  if (!loaded.ok()) return;
  if (!current()) return;
  if (!loaded->Found) {
    core::MutexLock lock(localfs_.localfsMu);
    if (localfs_.localfsHydratedKey.empty() && localfs_.localfsTeardowns == teardownsAtStart) {
      localfs_.localfsHydratedKey = key;
    }
    return;
  }

  // Roots: canonical and distinct; a root that cannot be opened now stays in the policy.
  std::vector<std::string> roots;
  std::vector<localfs_bridge::UnavailableRoot> unavailable;
  for (const std::string& stored : loaded->Prefs.Roots) {
    auto canonical = localfs::CanonicalRoot(stored);
    if (canonical.ok()) {
      // Two stored spellings with the same canonical form become one root, and the first one's
      // place in the order is kept.
      if (std::find(roots.begin(), roots.end(), *canonical) == roots.end()) {
        roots.push_back(*canonical);
      }
      continue;
    }
    // Any other error drops the root from what is loaded.
    if (!localfs_bridge::RootIsUnavailable(canonical.error())) continue;
    // No canonical form can be had for a root that does not open, so the stored text, trimmed, is
    // its name from here on.
    std::string root = trimmed(stored);
    bool seen =
        std::any_of(unavailable.begin(), unavailable.end(),
                    [&](const localfs_bridge::UnavailableRoot& u) { return u.root == root; });
    if (!seen) unavailable.push_back({root, {}, {}});
  }
  // Paths: resolved inside the new roots; a path under an unavailable root waits with it.
  auto placePaths = [&](const std::vector<std::string>& stored,
                        std::vector<std::string> localfs_bridge::UnavailableRoot::*kept) {
    std::vector<std::string> out;
    // Opened roots are tried first, then the unavailable ones. With /home/u/work open and
    // /media/usb unavailable, /media/usb/old is kept with /media/usb, while a path that belongs to
    // neither is dropped.
    for (const std::string& p : stored) {
      auto v = localfs::ValidateContainedPath(roots, p);
      if (v.ok()) {
        out.push_back(*v);
        continue;
      }
      for (auto& u : unavailable) {
        if (localfs_bridge::LiesUnder(trimmed(p), u.root)) {
          (u.*kept).push_back(trimmed(p));
          // The first matching root keeps the path, so it is not stored twice.
          break;
        }
      }
    }
    return out;
  };
  std::vector<std::string> paused =
      placePaths(loaded->Prefs.PausedPaths, &localfs_bridge::UnavailableRoot::pausedPaths);
  std::vector<std::string> excluded =
      placePaths(loaded->Prefs.ExcludedPaths, &localfs_bridge::UnavailableRoot::excludedPaths);

  // The last point where giving up needs no undo, since the service has not been touched yet.
  if (!current()) return;
  if (svc->ReplacePrefs(roots, paused, excluded)) return;
  {
    core::MutexLock lock(localfs_.localfsMu);
    localfs_.localfsUnavailableRoots = unavailable;
  }

  localfs::ScanResult result;
  if (!roots.empty()) {
    // A failed scan does not stop the hydration: the policy stays loaded, and the partial result
    // is thrown away so that it does not reach the index.
    if (svc->ScanRoots(ctx, roots, {}, &result)) result = localfs::ScanResult{};
  }
  point("rescanned");

  // Takes back the service's content and the unavailable roots. The hydrated key needs no undoing,
  // as it is not set yet.
  auto undo = [&] {
    svc->Clear();
    core::MutexLock lock(localfs_.localfsMu);
    localfs_.localfsUnavailableRoots.clear();
  };
  if (!current()) {
    undo();
    return;
  }
  point("checked");

  syncFolderWatcherForService(ctx, svc);
  bool keySet = false;
  {
    core::MutexLock lock(localfs_.localfsMu);
    // The count is compared and the key set under one lock, so no teardown counted under that lock
    // can fall between the two.
    keySet = localfs_.localfsTeardowns == teardownsAtStart;
    if (keySet) localfs_.localfsHydratedKey = key;
  }
  if (!keySet) {
    // Torn down while the watcher was brought in line: what this hydration loaded goes again,
    // and no index run or inventory of the identity that left follows.
    undo();
    // The watcher was synced with the loaded roots above, so it has to follow the service again
    // now that it is cleared.
    syncFolderWatcherForService(ctx, svc);
    return;
  }
  if (!roots.empty() && signedIn()) launchIndexLocalRootsIntoSearch(roots, result);
  // Callers that hand the inventory back themselves pass emit as false.
  if (emit && !roots.empty()) {
    emitLocalFSEvent("localfs:inventory-changed", localfs::ToJson(localFSInventory(*svc)));
  }
}

// Writes the whole policy, not a change to it: the file becomes what the service holds plus the
// unavailable roots. An identity's policy therefore has to be hydrated before a save, or its
// stored grants would be replaced.
core::Error App::persistLocalFSPrefs(const std::string& tenant, const std::string& subject,
                                     localfs::Service& service) {
  std::string configDir;
  std::vector<localfs_bridge::UnavailableRoot> unavailable;
  {
    core::MutexLock lock(localfs_.localfsMu);
    configDir = trimmed(localfs_.localfsConfigDir);
    unavailable = localfs_.localfsUnavailableRoots;
  }
  auto path = localfs::PrefsPathForIdentity(configDir, tenant, subject);
  if (!path.ok()) return path.error();
  localfs::ExportedPrefs exported = service.ExportPrefs();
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
  // unique only removes equal neighbours, hence the sort: /b, /a, /b becomes /a, /b, /b and then
  // /a, /b. A root known both to the service and as unavailable is thus written once.
  for (auto* list : {&prefs.Roots, &prefs.PausedPaths, &prefs.ExcludedPaths}) {
    std::sort(list->begin(), list->end());
    list->erase(std::unique(list->begin(), list->end()), list->end());
  }
  prefs.UpdatedAt = core::FormatRFC3339(core::SystemClock().Now());
  return localfs::SavePrefsAtomic(*path, std::move(prefs));
}

// Tries each unavailable root again and moves those that open into the service. Only memory
// changes; the result tells the caller whether anything did.
bool App::reviveUnavailableLocalFSRoots() {
  std::shared_ptr<localfs::Service> svc = ensureLocalFSService();
  std::vector<localfs_bridge::UnavailableRoot> unavailable;
  {
    core::MutexLock lock(localfs_.localfsMu);
    // Worked on as a copy, so the lock is not held while roots are opened.
    unavailable = localfs_.localfsUnavailableRoots;
  }
  std::vector<std::string> revived;
  for (const auto& u : unavailable) {
    auto root = svc->AddRoot(u.root);
    // Still not there: the entry stays in the list with its paths.
    if (!root.ok()) continue;
    // Paths that no longer exist inside the returned root are let go, as at loading.
    std::vector<std::string> paused, excluded;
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
  core::MutexLock lock(localfs_.localfsMu);
  // Entries are removed by name from the current list instead of writing the copy back, so a
  // change made to the list meanwhile is not lost.
  std::erase_if(localfs_.localfsUnavailableRoots, [&](const localfs_bridge::UnavailableRoot& u) {
    return std::find(revived.begin(), revived.end(), u.root) != revived.end();
  });
  return true;
}

// Drops an unavailable grant from memory and tells whether there was one; the caller has to save.
// The text must match exactly after trimming: "/media/usb/" does not find "/media/usb".
bool App::forgetUnavailableLocalFSRoot(const std::string& root) {
  std::string r(core::TrimSpace(root));
  core::MutexLock lock(localfs_.localfsMu);
  return std::erase_if(localfs_.localfsUnavailableRoots,
                       [&](const localfs_bridge::UnavailableRoot& u) { return u.root == r; }) > 0;
}

// Adds the unavailable roots to the service's own snapshot, because the service does not know
// them. Without this a grant on an unplugged drive would be missing from the inventory.
localfs::InventorySnapshot App::localFSInventory(const localfs::Service& service) {
  localfs::InventorySnapshot snap = service.InventorySnapshot();
  core::MutexLock lock(localfs_.localfsMu);
  for (const auto& u : localfs_.localfsUnavailableRoots) snap.UnavailableRoots.push_back(u.root);
  return snap;
}

}  // namespace tessaron::desktop
