// The local search bridge: the one open store and indexer of the program, switched per identity.
#include <algorithm>
#include <utility>

#include "core/format.h"
#include "core/utf8.h"
#include "frontend/desktop/localsearch/internal.h"
#include "frontend/desktop/localsearch/localsearch.h"

namespace tessaron::localsearch {

namespace {

// Holds at most one store and indexer pair, keyed by tenant, subject and ACL epoch, and forwards
// work to it. Calls that carry an identity pass through EnsureOpen, which reuses the pair or
// replaces it; calls without one take whatever current() finds and succeed idly when nothing is
// open. mu_ guards the pair and the identity fields, while forwarded work runs outside it on
// copied shared pointers. A switch or Close can therefore close a store under a running call, but
// not free it. Signing out also erases databases on disk that are not open.
constexpr std::string_view kDefaultSourceID = "local_fs:default";

std::string trimmed(std::string_view s) { return std::string(core::TrimSpace(s)); }

// The zero bytes keep the parts apart: tenant "ab" with subject "c" and tenant "a" with subject
// "bc" would otherwise both start "abc" and share a pair.
std::string identityKeyOf(std::string_view tenant, std::string_view subject,
                          std::string_view epoch) {
  std::string key(tenant);
  key.push_back('\0');
  key.append(subject);
  key.push_back('\0');
  key.append(epoch);
  return key;
}

// Keeps the earlier error. Both arguments are evaluated before the call, so a step passed as b
// runs even when a already failed.
core::Error firstOf(core::Error a, core::Error b) { return a ? a : b; }

}  // namespace

// Opens nothing; the first EnsureOpen does.
LocalSearchBridge::LocalSearchBridge(LocalSearchBridgeOptions options)
    : opts_(std::move(options)) {}

// A destructor cannot report the error, so it is dropped. Callers that still share the store find
// it closed.
LocalSearchBridge::~LocalSearchBridge() { (void)Close(); }

// Returns the pair of this identity, switching to it if needed. The whole switch runs under mu_,
// so two threads arriving with the same new identity open one store: the second finds the key
// already set.
core::Result<LocalSearchBridge::OpenPair> LocalSearchBridge::EnsureOpen(const core::Context& ctx,
                                                                        std::string_view tenant,
                                                                        std::string_view subject,
                                                                        std::string_view aclEpoch) {
  // Trimmed before the key is built, so " t-1 " and "t-1" reach the same pair.
  std::string t = trimmed(tenant), s = trimmed(subject), e = trimmed(aclEpoch);
  // Refused before the lock is taken, so a blank subject leaves the open pair as it was. Tenant
  // and epoch may be blank.
  if (s.empty()) {
    return core::Errorf("%w: authenticated subject identity is required", ErrPermissionDenied);
  }
  std::string key = identityKeyOf(t, s, e);
  // Read before the lock: the service takes its own lock, never while ours is held.
  std::vector<std::string> roots;
  if (opts_.LocalFS) roots = opts_.LocalFS->AuthorizedRoots();

  core::MutexLock lock(mu_);
  // A hit keeps the indexer's roots as they were and ignores the list just read; IndexFile passes
  // newer roots on itself.
  if (store_ && indexer_ && key == identityKey_) return OpenPair{store_, indexer_};
  // The old pair goes before the new one opens, so a failure further down leaves the bridge
  // closed, not on the former identity. subjectID_ is kept until the new pair stands, so a
  // sign-out in between still knows whose databases to erase.
  if (store_) {
    store_->WipeRAM();
    (void)store_->Close();
    store_.reset();
    indexer_.reset();
    identityKey_.clear();
  }
  StoreOptions so;
  so.DBPath = opts_.DBPathOverride;
  so.TenantID = t;
  so.SubjectID = s;
  so.ACLEpoch = e;
  so.NowFn = opts_.NowFn;
  auto opened = OpenStore(ctx, std::move(so));
  if (!opened.ok()) return opened.error();
  std::shared_ptr<Store> store = std::move(*opened);

  PathPredicate isPaused, isExcluded;
  // The lambdas hold their own share of the service, so it lives as long as the indexer that calls
  // them, even past the bridge. They ask at call time, so later pauses and exclusions count.
  // Without a service both predicates stay empty.
  if (std::shared_ptr<localfs::Service> svc = opts_.LocalFS) {
    isPaused = [svc](std::string_view path) { return svc->IsPaused(path); };
    isExcluded = [svc](std::string_view path) { return svc->IsExcluded(path); };
  }
  IndexerOptions io;
  io.Store = store;
  io.Roots = std::move(roots);
  io.TenantID = t;
  io.OwnerSubjectID = s;
  io.Policy = opts_.Policy;
  io.OCR = opts_.OCR;
  io.IsPaused = std::move(isPaused);
  io.IsExcluded = std::move(isExcluded);
  auto indexer = NewIndexer(std::move(io));
  // The new store is not yet in store_, so nobody else would close it.
  if (!indexer.ok()) {
    (void)store->Close();
    return indexer.error();
  }
  // Assigned only once both exist, so the two members are set together or not at all.
  store_ = std::move(store);
  indexer_ = std::move(*indexer);
  tenantID_ = t;
  subjectID_ = s;
  aclEpoch_ = e;
  identityKey_ = std::move(key);
  return OpenPair{store_, indexer_};
}

// Copies both under one lock, so the store and indexer belong to the same identity. Both are null
// when nothing is open.
LocalSearchBridge::OpenPair LocalSearchBridge::current() {
  core::MutexLock lock(mu_);
  return OpenPair{store_, indexer_};
}

// Falls back to the default id when there is no indexer or its id is empty, so tombstones always
// name a source.
std::string LocalSearchBridge::sourceIDOf(const std::shared_ptr<Indexer>& indexer) const {
  std::string id = indexer ? indexer->SourceID() : std::string();
  return id.empty() ? std::string(kDefaultSourceID) : id;
}

core::Error LocalSearchBridge::IndexRoots(const core::Context& ctx, std::string_view tenant,
                                          std::string_view subject, std::string_view aclEpoch,
                                          const std::vector<std::string>& roots,
                                          IndexReport* report, const IndexProgressFn& progress) {
  auto pair = EnsureOpen(ctx, tenant, subject, aclEpoch);
  if (!pair.ok()) return pair.error();
  // A copy, so an empty request can be filled with the granted folders. If it is still empty, the
  // indexer is called all the same and decides what to report.
  std::vector<std::string> use = roots;
  if (use.empty() && opts_.LocalFS) use = opts_.LocalFS->AuthorizedRoots();
  return pair->indexer->IndexRoots(ctx, use, report, progress);
}

core::Error LocalSearchBridge::IndexFile(const core::Context& ctx, std::string_view tenant,
                                         std::string_view subject, std::string_view aclEpoch,
                                         std::string_view path) {
  auto pair = EnsureOpen(ctx, tenant, subject, aclEpoch);
  if (!pair.ok()) return pair.error();
  if (opts_.LocalFS) {
    // A root granted after the pair was opened counts.
    std::vector<std::string> roots = opts_.LocalFS->AuthorizedRoots();
    if (!roots.empty()) {
      if (core::Error err = pair->indexer->SetRoots(roots)) return err;
    }
  }
  return pair->indexer->IndexFile(ctx, path);
}

core::Result<IndexedEmailResult> LocalSearchBridge::IndexEmail(const core::Context& ctx,
                                                               std::string_view tenant,
                                                               std::string_view subject,
                                                               std::string_view aclEpoch,
                                                               EmailInput email) {
  auto pair = EnsureOpen(ctx, tenant, subject, aclEpoch);
  if (!pair.ok()) return pair.error();
  // Whatever owner the mail names is replaced by the caller, trimmed as in EnsureOpen so the row
  // matches the identity the store was opened for.
  email.TenantID = trimmed(tenant);
  email.OwnerSubjectID = trimmed(subject);
  // Harvested mail is outside input like a mail file: its attachments go to the helpers.
  return pair->store->IndexEmailWithAttachments(
      ctx, opts_.Policy, opts_.OCR, email, pair->indexer ? pair->indexer->Extraction() : nullptr);
}

// Acts only on the pair already open. With no store, or no paths, the answer is 0 and no database
// is created.
core::Result<int64_t> LocalSearchBridge::TombstonePaths(const core::Context& ctx,
                                                        const std::vector<std::string>& paths) {
  OpenPair pair = current();
  if (!pair.store || paths.empty()) return int64_t{0};
  auto n = pair.store->TombstonePathPrefixes(ctx, sourceIDOf(pair.indexer), paths);
  if (!n.ok()) return n.error();
  return int64_t{*n};
}

core::Result<int64_t> LocalSearchBridge::TombstoneAllLocalFiles(const core::Context& ctx) {
  OpenPair pair = current();
  if (!pair.store) return int64_t{0};
  // Uses the store's call for missing files with an empty list, where IndexRoots and
  // TombstonePaths name their paths.
  auto n = pair.store->TombstoneMissing(ctx, sourceIDOf(pair.indexer), {});
  if (!n.ok()) return n.error();
  return int64_t{*n};
}

core::Error LocalSearchBridge::TombstoneFile(const core::Context& ctx, std::string_view path) {
  OpenPair pair = current();
  if (!pair.store) return {};
  return pair.store->TombstoneFile(ctx, sourceIDOf(pair.indexer), path);
}

bool LocalSearchBridge::IsOpen() {
  core::MutexLock lock(mu_);
  return store_ && indexer_;
}

core::Error LocalSearchBridge::HandleWatchEvent(const core::Context& ctx, std::string_view name,
                                                const core::Json& payload) {
  // The local share keeps the indexer alive until the call returns. With none open the event is
  // dropped, not kept for later.
  std::shared_ptr<Indexer> indexer = current().indexer;
  if (!indexer) return {};
  return indexer->HandleWatchEvent(ctx, name, payload);
}

core::Result<StoreStats> LocalSearchBridge::Stats(const core::Context& ctx) {
  std::shared_ptr<Store> store = current().store;
  // Zeroed figures rather than an error, so a caller can ask at any time without opening a store.
  if (!store) return StoreStats{};
  return store->Stats(ctx);
}

void LocalSearchBridge::WipeRAM() {
  std::shared_ptr<Store> store = current().store;
  if (store) store->WipeRAM();
}

// Detaches the pair under the lock, wipes the open store outside it, then erases the remaining
// databases of the last opened subject and of the signed-in one. Later steps run even if an
// earlier one fails, and the first error is returned.
core::Error LocalSearchBridge::WipeOnSignOut() {
  // Asked first and without our lock: the answer comes from the application's own state.
  std::string signedIn = opts_.SignedInSubject ? trimmed(opts_.SignedInSubject()) : std::string();
  std::shared_ptr<Store> store;
  std::string lastSubject;
  {
    core::MutexLock lock(mu_);
    store = std::move(store_);
    store_.reset();
    indexer_.reset();
    // Close leaves subjectID_ in place for this, so signing out after a Close still finds the
    // person.
    lastSubject = std::exchange(subjectID_, std::string());
    tenantID_.clear();
    aclEpoch_.clear();
    identityKey_.clear();
  }
  core::Error first;
  // The open store wipes its own file, which covers a database at an overridden path too.
  if (store) first = store->WipeOnSignOut();
  // Every sign-in after a sign-out opens a file of a new epoch, and a run that ended without a
  // sign-out leaves its file behind: the person's other databases go too, open or not.
  std::vector<std::string> subjects;
  for (std::string* s : {&lastSubject, &signedIn}) {
    // Skips blanks and repeats: "s-1" from both sources is erased once.
    if (!s->empty() && std::find(subjects.begin(), subjects.end(), *s) == subjects.end()) {
      subjects.push_back(*s);
    }
  }
  for (const std::string& s : subjects) first = firstOf(first, EraseSubjectDatabases(s));
  return first;
}

// Clears the key but not subjectID_, which WipeOnSignOut needs. A second call finds no store and
// succeeds.
core::Error LocalSearchBridge::Close() {
  std::shared_ptr<Store> store;
  {
    core::MutexLock lock(mu_);
    store = std::move(store_);
    store_.reset();
    indexer_.reset();
    identityKey_.clear();
  }
  if (!store) return {};
  return store->Close();
}

// The indexer's roots come first, then those of the service not yet listed, so folders granted
// since the pair opened count, as they do with no pair open.
std::vector<std::string> LocalSearchBridge::authorizedRoots() {
  std::shared_ptr<Indexer> indexer = current().indexer;
  std::vector<std::string> out;
  if (indexer) out = indexer->AuthorizedRoots();
  if (opts_.LocalFS) {
    for (std::string& root : opts_.LocalFS->AuthorizedRoots()) {
      if (std::find(out.begin(), out.end(), root) == out.end()) out.push_back(std::move(root));
    }
  }
  return out;
}

// Takes no identity and opens no store; the granted folders and exclusions alone decide.
core::Result<SpreadsheetRange> LocalSearchBridge::OpenSpreadsheetRange(std::string_view path,
                                                                       std::string_view sheet,
                                                                       int64_t startRow,
                                                                       int64_t endRow) {
  if (opts_.LocalFS && opts_.LocalFS->IsExcluded(path)) {
    return core::Errorf("%w: %q", ErrPathDenied, path);
  }
  // A policy limit of zero or less selects the default, not "no limit".
  int64_t maxBytes =
      opts_.Policy.MaxFileSizeBytes > 0 ? opts_.Policy.MaxFileSizeBytes : kDefaultMaxBytes;
  std::string canonical;
  localfs::FileInfo info;
  if (core::Error err =
          ValidateLocalFileForIndex(authorizedRoots(), path, maxBytes, &canonical, &info)) {
    return err;
  }
  // Checked again because the first check saw the path as given: a link in a granted folder may
  // lead into an excluded one, which only the resolved path shows.
  if (opts_.LocalFS && opts_.LocalFS->IsExcluded(canonical)) {
    return core::Errorf("%w: %q", ErrPathDenied, canonical);
  }
  // The validated path, read beneath its granted folder, so a link swapped in meanwhile is not
  // followed to another file.
  return openSpreadsheetRangeWithin(authorizedRoots(), canonical, sheet, startRow, endRow);
}

}  // namespace tessaron::localsearch
