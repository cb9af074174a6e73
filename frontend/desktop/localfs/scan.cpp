// Scans (walk, ranking, commit) and the catalogue search.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <numeric>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/filepath.h"
#include "core/format.h"
#include "core/parallel.h"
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

// One candidate of a search, with its time so that ordering equal scores reads no entry.
struct scoredMatch {
  size_t idx = 0;
  double score = 0;
  core::Time mod{};
};

std::string_view PathOf(const IndexedEntry& e) {
  return e.path.empty() ? std::string_view(e.entry.Path) : e.path;
}

// Ends the scan's registration unless the commit did.
class scanRegistration {
 public:
  explicit scanRegistration(Service& svc) : svc_(svc), seq_(ServiceInternals::beginScan(svc)) {}
  ~scanRegistration() {
    if (!committed_) ServiceInternals::endScan(svc_, seq_);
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

namespace {

// Scores and times in one compact array: the path is only read on a tie of both.
struct catalogueKey {
  double base;
  core::Time mod;
  uint32_t idx;
};

template <typename PathOf>
void SortKeys(std::vector<catalogueKey>& keys, PathOf pathOf) {
  std::sort(keys.begin(), keys.end(), [&](const catalogueKey& a, const catalogueKey& b) {
    if (a.base != b.base) return a.base > b.base;
    if (a.mod != b.mod) return a.mod > b.mod;
    return pathOf(a.idx) < pathOf(b.idx);
  });
}

}  // namespace

void sortCatalogue(std::vector<IndexedEntry>& entries) {
  std::vector<catalogueKey> keys(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    keys[i] = {catalogueBaseScore(entries[i].entry), entries[i].entry.ModTime,
               static_cast<uint32_t>(i)};
  }
  SortKeys(keys, [&](uint32_t i) -> const std::string& { return entries[i].entry.Path; });
  std::vector<IndexedEntry> out;
  out.reserve(entries.size());
  for (const catalogueKey& k : keys) out.push_back(std::move(entries[k.idx]));
  entries.swap(out);
}

namespace {

// Appends s in lower case: ASCII in one pass over the bytes, anything else by ToLower.
void AppendLower(std::string* out, std::string_view s) {
  const size_t at = out->size();
  out->resize(at + s.size());
  char* d = out->data() + at;
  unsigned char seen = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    seen |= c;
    d[i] = static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
  }
  if ((seen & 0x80) != 0) {
    out->resize(at);
    out->append(core::ToLower(s));
  }
}

// Whether the lower-case name ends in the extension, in lower case.
bool EndsInLowerExt(std::string_view lowerName, std::string_view ext) {
  if (ext.empty()) return false;
  if (std::any_of(ext.begin(), ext.end(),
                  [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
    return core::HasSuffix(lowerName, core::ToLower(ext));
  }
  if (ext.size() > lowerName.size()) return false;
  const std::string_view tail = lowerName.substr(lowerName.size() - ext.size());
  for (size_t i = 0; i < ext.size(); ++i) {
    const char c =
        ext[i] >= 'A' && ext[i] <= 'Z' ? static_cast<char>(ext[i] + ('a' - 'A')) : ext[i];
    if (tail[i] != c) return false;
  }
  return true;
}

}  // namespace

namespace {

// Brings the pages of fresh memory in on several threads at once, ahead of their first use.
// The list of a scan's entries is tens of megabytes, which the allocator maps anew each time;
// faulted in one page at a time by the thread that fills it, it took as long as a sixth of a
// scan. Where the system cannot do it, the pages come in on first use as before.
void PrefaultInParallel(void* data, size_t bytes) {
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  if (pageSize <= 0) return;
  const auto page = static_cast<uintptr_t>(pageSize);
  if (bytes < 64 * page) return;
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + page - 1) / page * page;
  const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes) / page * page;
  if (end <= begin) return;
  // Four at once bring them in fastest: more contend with each other in the kernel.
  constexpr size_t kMinPages = 256, kParts = 4;
  core::ParallelRanges((end - begin) / page, kMinPages, kParts,
                       [&](size_t, size_t first, size_t last) {
                         ::madvise(reinterpret_cast<void*>(begin + first * page),
                                   (last - first) * page, MADV_POPULATE_WRITE);
                       });
}

// The entries made from the files (each taken over once), in catalogue order. pathOrder: the
// files are in path order, so ties of score and time need no path read.
std::vector<IndexedEntry> BuildEntries(const std::vector<FileEntry*>& files, bool pathOrder) {
  // The order first, from the files themselves; then every entry is made once, in its place,
  // on several threads (a scan hands over hundreds of thousands). Each run of entries has one
  // text: first every name and relative path, which a search reads front to back, then the
  // folder clusters and paths, which it reads only for the entries it keeps.
  std::vector<catalogueKey> keys(files.size());
  if (pathOrder) {
    // The position is the path's rank: ties go by it without reading a path, so no two keys
    // are equal and runs sorted on several threads merge into the one order a single sort
    // gives.
    auto less = [](const catalogueKey& a, const catalogueKey& b) {
      if (a.base != b.base) return a.base > b.base;
      if (a.mod != b.mod) return a.mod > b.mod;
      return a.idx < b.idx;
    };
    constexpr size_t kRun = 8192;
    std::vector<std::pair<size_t, size_t>> runs((files.size() + kRun - 1) / kRun);
    parallelBlocks(files.size(), kRun, [&](size_t, size_t begin, size_t end) {
      for (size_t i = begin; i < end; ++i) {
        keys[i] = {catalogueBaseScore(*files[i]), files[i]->ModTime, static_cast<uint32_t>(i)};
      }
      std::sort(keys.begin() + static_cast<std::ptrdiff_t>(begin),
                keys.begin() + static_cast<std::ptrdiff_t>(end), less);
      runs[begin / kRun] = {begin, end};
    });
    std::vector<catalogueKey> merged(keys.size());
    while (runs.size() > 1) {
      // Neighbouring runs merged in pairs, the pairs on several threads.
      const size_t pairs = runs.size() / 2;
      parallelBlocks(pairs, 1, [&](size_t, size_t begin, size_t end) {
        for (size_t p = begin; p < end; ++p) {
          const auto [a, mid] = runs[2 * p];
          const size_t b = runs[2 * p + 1].second;
          std::merge(keys.begin() + static_cast<std::ptrdiff_t>(a),
                     keys.begin() + static_cast<std::ptrdiff_t>(mid),
                     keys.begin() + static_cast<std::ptrdiff_t>(mid),
                     keys.begin() + static_cast<std::ptrdiff_t>(b),
                     merged.begin() + static_cast<std::ptrdiff_t>(a), less);
        }
      });
      std::vector<std::pair<size_t, size_t>> next;
      for (size_t p = 0; p < pairs; ++p)
        next.emplace_back(runs[2 * p].first, runs[2 * p + 1].second);
      if (runs.size() % 2 == 1) {
        const auto [a, b] = runs.back();
        std::copy(keys.begin() + static_cast<std::ptrdiff_t>(a),
                  keys.begin() + static_cast<std::ptrdiff_t>(b),
                  merged.begin() + static_cast<std::ptrdiff_t>(a));
        next.push_back(runs.back());
      }
      keys.swap(merged);
      runs = std::move(next);
    }
  } else {
    for (size_t i = 0; i < files.size(); ++i) {
      keys[i] = {catalogueBaseScore(*files[i]), files[i]->ModTime, static_cast<uint32_t>(i)};
    }
    SortKeys(keys, [&](uint32_t i) -> const std::string& { return files[i]->Path; });
  }
  std::vector<IndexedEntry> out;
  out.reserve(files.size());
  PrefaultInParallel(out.data(), files.size() * sizeof(IndexedEntry));
  out.resize(files.size());
  parallelBlocks(files.size(), 4096, [&](size_t, size_t begin, size_t end) {
    // One pass over the files, which lie scattered in memory: the names and relative paths go
    // to the front of the run's text, the folder clusters and paths to its back (joined after
    // the pass), and each file is moved into its entry while it is at hand.
    struct offsets {
      size_t name, nameLen, stemLen, rel, relLen, dir, dirLen, path, pathLen;
    };
    std::vector<offsets> at(end - begin);
    std::string front, back;
    // The files lie scattered in memory, and their texts further still: each record is asked
    // for a few files ahead and its texts a little later, so the pass does not wait on memory.
    constexpr size_t kRecordsAhead = 8, kTextsAhead = 4;
    for (size_t k = begin; k < end; ++k) {
      if (k + kRecordsAhead < end) __builtin_prefetch(files[keys[k + kRecordsAhead].idx]);
      if (k + kTextsAhead < end) {
        const FileEntry& next = *files[keys[k + kTextsAhead].idx];
        __builtin_prefetch(next.Name.data());
        __builtin_prefetch(next.RelPath.data());
        __builtin_prefetch(next.DirCluster.data());
        __builtin_prefetch(next.Path.data());
      }
      FileEntry& f = *files[keys[k].idx];
      offsets& o = at[k - begin];
      o.name = front.size();
      AppendLower(&front, f.Name);
      o.nameLen = front.size() - o.name;
      const std::string_view lowerName = std::string_view(front).substr(o.name);
      o.stemLen = o.nameLen;
      if (EndsInLowerExt(lowerName, f.Ext)) {
        // The extension's lower case is as long as its own for ASCII; ToLower's otherwise.
        o.stemLen -= std::all_of(f.Ext.begin(), f.Ext.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; })
                         ? f.Ext.size()
                         : core::ToLower(f.Ext).size();
      }
      o.rel = front.size();
      AppendLower(&front, f.RelPath);
      std::replace(front.begin() + static_cast<std::ptrdiff_t>(o.rel), front.end(), '\\', '/');
      o.relLen = front.size() - o.rel;
      o.dir = back.size();
      AppendLower(&back, f.DirCluster);
      o.dirLen = back.size() - o.dir;
      o.path = back.size();
      back.append(f.Path);
      o.pathLen = f.Path.size();
      out[k].entry = std::move(f);
    }
    auto text = std::make_shared<std::string>();
    text->reserve(front.size() + back.size());
    text->append(front).append(back);
    const size_t backAt = front.size();
    std::string().swap(front);
    std::string().swap(back);
    std::shared_ptr<const std::string> shared = std::move(text);
    const std::string_view all(*shared);
    for (size_t k = begin; k < end; ++k) {
      const offsets& o = at[k - begin];
      IndexedEntry& e = out[k];
      e.text = shared;
      e.lowerName = all.substr(o.name, o.nameLen);
      e.lowerStem = all.substr(o.name, o.stemLen);
      e.lowerRel = all.substr(o.rel, o.relLen);
      e.lowerDir = all.substr(backAt + o.dir, o.dirLen);
      e.path = all.substr(backAt + o.path, o.pathLen);
    }
  });
  return out;
}

}  // namespace

std::vector<IndexedEntry> buildIndexedEntries(std::vector<FileEntry> files) {
  std::vector<FileEntry*> ptrs(files.size());
  for (size_t i = 0; i < files.size(); ++i) ptrs[i] = &files[i];
  // A walk hands its files over in path order.
  const bool inPathOrder =
      std::is_sorted(files.begin(), files.end(),
                     [](const FileEntry& a, const FileEntry& b) { return a.Path < b.Path; });
  return BuildEntries(ptrs, inPathOrder);
}

std::vector<IndexedEntry> buildIndexedEntriesInPathOrder(const std::vector<FileEntry*>& files) {
  return BuildEntries(files, true);
}

CatalogueQuery parseCatalogueQuery(std::string_view query) {
  CatalogueQuery q;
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

std::optional<double> scoreCatalogueEntry(const IndexedEntry& e, const CatalogueQuery& q) {
  const std::string_view name = e.lowerName, rel = e.lowerRel;
  double sum = 0;
  size_t firstAt = std::string_view::npos;  // where the first word starts in the name
  for (size_t t = 0; t < q.tokens.size(); ++t) {
    const std::string& token = q.tokens[t];
    size_t at = name.find(token);
    if (at != std::string_view::npos) {
      if (t == 0) firstAt = at;
      bool boundary =
          at == 0 || std::string_view(" _-./\\").find(name[at - 1]) != std::string_view::npos;
      sum += boundary ? 36 : 24;
      continue;
    }
    // A word missing from the name can only occur where the relative path is not the name:
    // every file a scan finds has a relative path that ends in its name.
    const bool endsInName =
        rel.size() >= name.size() && rel.substr(rel.size() - name.size()) == name;
    std::string_view head =
        endsInName ? rel.substr(0, rel.size() - name.size() + token.size() - 1) : rel;
    if (head.find(token) == std::string_view::npos) return std::nullopt;
    sum += 10;
  }
  // A one-word query is its word: where the word was found answers the bonus too.
  const bool oneWord = q.tokens.size() == 1 && q.tokens[0] == q.text;
  if (name == q.text || e.lowerStem == q.text) {
    sum += 120;
  } else if (oneWord ? firstAt == 0 : core::HasPrefix(name, q.text)) {
    sum += 55;
  } else if (oneWord ? firstAt != std::string_view::npos
                     : name.find(q.text) != std::string_view::npos) {
    sum += 35;
  }
  if (e.entry.IsSpreadsheet && !e.entry.CloudOnly) sum += 32;
  return 20 * e.entry.RecencyScore + sum + (e.entry.CloudOnly ? -18 : 12);
}

std::vector<FileEntry> Service::SearchCatalogue(std::string_view query, int64_t limit) const {
  std::shared_ptr<const std::vector<IndexedEntry>> catalogue;
  std::set<std::string> excludedCopy;
  {
    core::ReaderLock lock(mu_);
    catalogue = entries_;
    if (!excludedPaths_.empty()) excludedCopy = excludedPaths_;
  }
  // The list is never changed in place once stored, so it is read from here on without the lock.
  std::vector<FileEntry> out;
  if (catalogue->empty()) return out;
  const CatalogueQuery q = parseCatalogueQuery(query);
  const size_t want = static_cast<size_t>(limit <= 0 ? kDefaultSearchLimit : limit);
  // Catalogue paths hold no link, so exclusion is decided on the text (see PathKeyMatcher).
  const PathKeyMatcher excluded(excludedCopy);
  const std::vector<IndexedEntry>& all = *catalogue;

  if (q.tokens.empty()) {
    for (const IndexedEntry& e : all) {
      if (out.size() >= want) break;
      if (!excluded.empty() && excluded.matches(PathOf(e))) continue;
      out.push_back(e.entry);
    }
    return out;
  }

  // Scores, times and paths order every pair of entries. The best `want` are kept in a heap
  // whose top is the worst of them, so most entries of a broad query are passed over after one
  // comparison, and only an entry that would be kept is tested against the excluded paths.
  auto better = [&](const scoredMatch& a, const scoredMatch& b) {
    if (a.score != b.score) return a.score > b.score;
    if (a.mod != b.mod) return a.mod > b.mod;
    return PathOf(all[a.idx]) < PathOf(all[b.idx]);
  };
  std::vector<scoredMatch> best;
  best.reserve(std::min(want, all.size()));
  for (size_t i = 0; i < all.size(); ++i) {
    std::optional<double> score = scoreCatalogueEntry(all[i], q);
    if (!score) continue;
    const scoredMatch m{i, *score, all[i].entry.ModTime};
    const bool full = best.size() >= want;
    if (full && !better(m, best.front())) continue;
    if (!excluded.empty() && excluded.matches(PathOf(all[i]))) continue;
    if (full) {
      std::pop_heap(best.begin(), best.end(), better);
      best.back() = m;
    } else {
      best.push_back(m);
    }
    std::push_heap(best.begin(), best.end(), better);
  }
  std::sort_heap(best.begin(), best.end(), better);
  out.reserve(best.size());
  for (const scoredMatch& m : best) out.push_back(all[m.idx].entry);
  return out;
}

// ---- Scans ----

core::Error Service::ScanRoots(const core::Context& ctx, const std::vector<std::string>& roots,
                               const ScanOptions& options, ScanResult* result,
                               const ProgressFunc& progress, ScanCommitMode mode,
                               const ListsFunc& onLists) {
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
  WalkResult walk =
      walkRoots(ctx, scanID, walked, onProgress, options, scanTime, {}, WalkFiles::kByFolder);

  std::set<std::string> excludedCopy;
  {
    core::ReaderLock lock(mu_);
    if (!excludedPaths_.empty()) excludedCopy = excludedPaths_;
  }
  // The walk's paths hold no link, so the excluded test is decided on the text.
  const PathKeyMatcher excluded(excludedCopy);
  std::vector<FileEntry> spreadsheets;
  spreadsheets.reserve(walk.spreadsheets.size());
  for (auto& f : walk.spreadsheets) {
    if (excluded.empty() || !excluded.matches(f.Path)) spreadsheets.push_back(std::move(f));
  }
  // The ranking reads the spreadsheets and the catalogue is made from the other lists, so the
  // two are made at once: the ranking on a thread of its own while this one builds the
  // catalogue (a cancelled walk commits nothing and needs none).
  RankResult ranked;
  std::chrono::steady_clock::time_point rankedAt;
  auto rank = [&] {
    ranked = rankSpreadsheets(spreadsheets, scanTime);
    rankedAt = std::chrono::steady_clock::now();
    // Beside the catalogue, which reads none of these.
    if (onLists && !walk.err) {
      ScanResult lists;
      lists.ScanID = scanID;
      lists.Roots = requested;
      lists.TotalFiles = walk.scannedFiles;
      lists.Spreadsheets = spreadsheets;
      lists.Clusters = ranked.clusters;
      lists.Suggestions = ranked.suggestions;
      lists.CloudPlaceholdersSkipped = walk.cloudSkipped;
      lists.DeniedSkipped = walk.deniedSkipped;
      onLists(std::move(lists));
    }
  };
  std::thread ranker;
  try {
    ranker = std::thread(rank);
  } catch (const std::system_error&) {
    rank();  // no thread to be had: one after the other
  }
  // Joined whatever happens below, so the ranking never outlives its inputs.
  struct Joiner {
    std::thread& t;
    ~Joiner() {
      if (t.joinable()) t.join();
    }
  } joiner{ranker};
  if (!walk.err) {
    // The files are put in path order here, beside the ranking, and each is moved once, into
    // its catalogue entry.
    std::vector<IndexedEntry> catalogue =
        buildIndexedEntriesInPathOrder(filesInPathOrder(walk.folders, walk.roots));
    // What the catalogue left of the folders (their lists and names) is freed here, on several
    // threads beside the ranking, rather than one by one when the scan returns.
    parallelBlocks(walk.folders.size(), 256, [&](size_t, size_t begin, size_t end) {
      for (size_t i = begin; i < end; ++i) walk.folders[i] = WalkedFolder{};
    });
    // The commit reads nothing of the ranking, so the catalogue is committed (and the one it
    // replaces freed) while the ranking may still run.
    out.CompletedAt = now();
    ScanCommit commit;
    commit.roots = requested;
    commit.dirs = std::move(walk.dirs);
    commit.entries = std::move(catalogue);
    commit.tempSkipped = walk.tempSkipped;
    commit.cloudPlaceholdersSkipped = walk.cloudSkipped;
    commit.deniedSkipped = walk.deniedSkipped;
    commit.completedAt = out.CompletedAt;
    commit.startSeq = registration.seq();
    commit.mode = mode;
    ServiceInternals::commitScan(*this, std::move(commit));
    registration.committed();
  }
  if (ranker.joinable()) ranker.join();
  if (walk.err) out.CompletedAt = now();

  out.ElapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(rankedAt - start).count();
  out.ScanID = scanID;
  out.Roots = requested;
  out.TotalFiles = walk.scannedFiles;
  out.Spreadsheets = std::move(spreadsheets);
  out.Clusters = std::move(ranked.clusters);
  out.Suggestions = std::move(ranked.suggestions);
  out.CloudPlaceholdersSkipped = walk.cloudSkipped;
  out.DeniedSkipped = walk.deniedSkipped;

  if (progress) {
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
  }
  return walk.err;
}

}  // namespace tessaron::localfs
