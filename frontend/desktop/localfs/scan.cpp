// Scans (walk, ranking, commit) and the catalogue search.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <numeric>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/filepath.h"
#include "core/format.h"
#include "core/strings.h"
#include "core/time.h"
#include "core/utf8.h"
#include "frontend/desktop/localfs/internal.h"
#include "frontend/desktop/localfs/localfs.h"
#include "frontend/desktop/localfs/rank.h"
#include "frontend/desktop/localfs/walk.h"

namespace tessaron::localfs {

namespace {

// Shared by every service of the process, so two scans never share an identifier.
std::atomic<int64_t> gScanCounter{0};

constexpr int64_t kDefaultSearchLimit = 50;

// One candidate of a search.
struct scoredMatch {
  size_t idx = 0;
  double score = 0;
};

bool CatalogueBefore(double sa, const FileEntry& a, double sb, const FileEntry& b) {
  if (sa != sb) return sa > sb;
  if (a.ModTime != b.ModTime) return a.ModTime > b.ModTime;
  return a.Path < b.Path;
}

// Ends the scan's registration unless the commit did.
class scanRegistration {
 public:
  explicit scanRegistration(Service& svc) : svc_(svc), seq_(serviceInternals::beginScan(svc)) {}
  ~scanRegistration() {
    if (!committed_) serviceInternals::endScan(svc_, seq_);
  }
  scanRegistration(const scanRegistration&) = delete;
  scanRegistration& operator=(const scanRegistration&) = delete;
  uint64_t seq() const { return seq_; }
  void committed() { committed_ = true; }

 private:
  Service& svc_;
  const uint64_t seq_;
  bool committed_ = false;
};

}  // namespace

// ---- The catalogue ----

double catalogueBaseScore(const FileEntry& e) {
  double s = 20 * e.RecencyScore;
  if (e.IsSpreadsheet && !e.CloudOnly) s += 35;
  if (!e.CloudOnly) s += 12;
  if (e.CloudOnly) s -= 18;
  return s;
}

void sortCatalogue(std::vector<indexedEntry>& entries) {
  std::vector<double> base(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) base[i] = catalogueBaseScore(entries[i].entry);
  std::vector<uint32_t> order(entries.size());
  std::iota(order.begin(), order.end(), 0u);
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    return CatalogueBefore(base[a], entries[a].entry, base[b], entries[b].entry);
  });
  std::vector<indexedEntry> out;
  out.reserve(entries.size());
  for (uint32_t i : order) out.push_back(std::move(entries[i]));
  entries.swap(out);
}

std::vector<indexedEntry> buildIndexedEntries(std::vector<FileEntry> files) {
  std::vector<indexedEntry> out;
  out.reserve(files.size());
  for (FileEntry& f : files) {
    indexedEntry e;
    e.lowerName = core::ToLower(f.Name);
    std::string lowerExt = core::ToLower(f.Ext);
    e.lowerStem = !lowerExt.empty() && core::HasSuffix(e.lowerName, lowerExt)
                      ? e.lowerName.substr(0, e.lowerName.size() - lowerExt.size())
                      : e.lowerName;
    std::string rel = f.RelPath;
    std::replace(rel.begin(), rel.end(), '\\', '/');
    e.lowerRel = core::ToLower(rel);
    e.lowerDir = core::ToLower(f.DirCluster);
    e.entry = std::move(f);
    out.push_back(std::move(e));
  }
  sortCatalogue(out);
  return out;
}

catalogueQuery parseCatalogueQuery(std::string_view query) {
  catalogueQuery q;
  q.text = core::ToLower(core::TrimSpace(query));
  std::string word;
  for (size_t i = 0; i < q.text.size();) {
    size_t len;
    char32_t r = core::DecodeRune(std::string_view(q.text).substr(i), &len);
    if (core::IsSpaceRune(r)) {
      if (!word.empty()) q.tokens.push_back(std::move(word));
      word.clear();
    } else {
      word.append(q.text, i, len);
    }
    i += len;
  }
  if (!word.empty()) q.tokens.push_back(std::move(word));
  return q;
}

std::optional<double> scoreCatalogueEntry(const indexedEntry& e, const catalogueQuery& q) {
  double sum = 0;
  for (const std::string& token : q.tokens) {
    size_t at = e.lowerName.find(token);
    if (at != std::string::npos) {
      bool boundary = at == 0 || std::strchr(" _-./\\", e.lowerName[at - 1]) != nullptr;
      sum += boundary ? 36 : 24;
    } else if (e.lowerRel.find(token) != std::string::npos) {
      sum += 10;
    } else {
      return std::nullopt;
    }
  }
  if (e.lowerName == q.text || e.lowerStem == q.text) {
    sum += 120;
  } else if (core::HasPrefix(e.lowerName, q.text)) {
    sum += 55;
  } else if (e.lowerName.find(q.text) != std::string::npos) {
    sum += 35;
  }
  if (e.entry.IsSpreadsheet && !e.entry.CloudOnly) sum += 32;
  return 20 * e.entry.RecencyScore + sum + (e.entry.CloudOnly ? -18 : 12);
}

std::vector<FileEntry> Service::SearchCatalogue(std::string_view query, int64_t limit) const {
  std::shared_ptr<const std::vector<indexedEntry>> catalogue;
  std::set<std::string> excludedCopy;
  {
    std::shared_lock lock(mu_);
    catalogue = entries_;
    if (!excludedPaths_.empty()) excludedCopy = excludedPaths_;
  }
  // The list is never changed in place once stored, so it is read from here on without the lock.
  std::vector<FileEntry> out;
  if (catalogue->empty()) return out;
  const catalogueQuery q = parseCatalogueQuery(query);
  const size_t want = static_cast<size_t>(limit <= 0 ? kDefaultSearchLimit : limit);
  // Catalogue paths hold no link, so exclusion is decided on the text (see pathKeyMatcher).
  const pathKeyMatcher excluded(excludedCopy);
  const std::vector<indexedEntry>& all = *catalogue;

  if (q.tokens.empty()) {
    for (const indexedEntry& e : all) {
      if (out.size() >= want) break;
      if (!excluded.empty() && excluded.matches(e.entry.Path)) continue;
      out.push_back(e.entry);
    }
    return out;
  }

  std::vector<scoredMatch> candidates;
  candidates.reserve(want >= all.size() / 4 ? all.size() : 4 * want);
  for (size_t i = 0; i < all.size(); ++i) {
    std::optional<double> score = scoreCatalogueEntry(all[i], q);
    if (!score) continue;
    if (!excluded.empty() && excluded.matches(all[i].entry.Path)) continue;
    candidates.push_back(scoredMatch{i, *score});
  }
  // Scores, times and paths order every pair of entries, so the best `want` need no full sort.
  const size_t keep = std::min(want, candidates.size());
  std::partial_sort(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(keep),
                    candidates.end(), [&](const scoredMatch& a, const scoredMatch& b) {
                      return CatalogueBefore(a.score, all[a.idx].entry, b.score, all[b.idx].entry);
                    });
  out.reserve(keep);
  for (size_t i = 0; i < keep; ++i) out.push_back(all[candidates[i].idx].entry);
  return out;
}

// ---- Scans ----

core::Error Service::ScanRoots(const core::Context& ctx, const std::vector<std::string>& roots,
                               const ScanOptions& options, ScanResult* result,
                               const ProgressFunc& progress, ScanCommitMode mode) {
  ScanResult local;
  ScanResult& out = result != nullptr ? *result : local;
  out = ScanResult{};
  // Root changes from here on are replayed over this scan's roots when it commits.
  scanRegistration registration(*this);

  if (roots.empty()) return ErrNoRoots;
  std::vector<std::string> requested;
  for (const auto& r : roots) {
    auto canonical = CanonicalRoot(r);
    if (!canonical.ok()) return canonical.error();
    if (std::find(requested.begin(), requested.end(), *canonical) == requested.end()) {
      requested.push_back(std::move(*canonical));
    }
  }
  const std::vector<std::string> walked = removeNestedRoots(requested);

  const core::Time scanTime = now();
  const int64_t counter = gScanCounter.fetch_add(1) + 1;
  const std::string scanID = core::Format("scan_%d_%d", core::UnixMillis(scanTime), counter);
  const auto start = std::chrono::steady_clock::now();

  const ProgressFunc* onProgress = progress ? &progress : nullptr;
  walkResult walk = walkRoots(ctx, scanID, walked, onProgress, options, scanTime);

  std::set<std::string> excludedCopy;
  {
    std::shared_lock lock(mu_);
    if (!excludedPaths_.empty()) excludedCopy = excludedPaths_;
  }
  // The walk's paths hold no link, so the excluded test is decided on the text.
  const pathKeyMatcher excluded(excludedCopy);
  std::vector<FileEntry> spreadsheets;
  spreadsheets.reserve(walk.spreadsheets.size());
  for (auto& f : walk.spreadsheets) {
    if (excluded.empty() || !excluded.matches(f.Path)) spreadsheets.push_back(std::move(f));
  }
  rankResult ranked = rankSpreadsheets(spreadsheets, scanTime);

  out.ElapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - start)
                      .count();
  out.CompletedAt = now();
  out.ScanID = scanID;
  out.Roots = requested;
  out.TotalFiles = walk.scannedFiles;
  out.Spreadsheets = std::move(spreadsheets);
  out.Clusters = std::move(ranked.clusters);
  out.Suggestions = std::move(ranked.suggestions);
  out.CloudPlaceholdersSkipped = walk.cloudSkipped;
  out.DeniedSkipped = walk.deniedSkipped;

  auto sendFinal = [&] {
    if (!progress) return;
    ScanProgress p;
    p.ScanID = out.ScanID;
    p.ScannedFiles = out.TotalFiles;
    p.MatchedSpreadsheets = static_cast<int64_t>(out.Spreadsheets.size());
    p.CloudPlaceholdersSkipped = out.CloudPlaceholdersSkipped;
    p.DeniedSkipped = out.DeniedSkipped;
    p.ElapsedMs = out.ElapsedMs;
    p.CurrentRoot = requested.back();
    p.Done = true;
    progress(p);
  };

  if (walk.err) {
    sendFinal();
    return walk.err;
  }

  scanCommit commit;
  commit.roots = requested;
  commit.dirs = std::move(walk.dirs);
  commit.entries = buildIndexedEntries(std::move(walk.entries));
  commit.tempSkipped = walk.tempSkipped;
  commit.cloudPlaceholdersSkipped = walk.cloudSkipped;
  commit.deniedSkipped = walk.deniedSkipped;
  commit.completedAt = out.CompletedAt;
  commit.startSeq = registration.seq();
  commit.mode = mode;
  serviceInternals::commitScan(*this, std::move(commit));
  registration.committed();
  sendFinal();
  return core::Error();
}

}  // namespace tessaron::localfs
