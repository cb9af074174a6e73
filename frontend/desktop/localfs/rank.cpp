// Spreadsheet ranking: grouping into series, cadence, scores, reasons and candidates.
#include "frontend/desktop/localfs/rank.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "core/crypto.h"
#include "core/format.h"
#include "core/strings.h"
#include "core/utf8.h"
#include "frontend/desktop/localfs/internal.h"
#include "frontend/desktop/localfs/walk.h"

namespace tessaron::localfs {

namespace {

using namespace std::chrono_literals;

// classifyCandidateKind looks these up among the newest file's matched keywords and among its
// folder tokens. Lookup is exact and in lower case, so singular and plural both need an entry.
// "log", "queue" and "schedule" carry no keyword weight, so they can only hit through the folder.
const std::unordered_set<std::string_view> kOpsWords = {
    "tracker", "tracking", "ops",      "operations", "inventory", "po",          "pos",
    "aging",   "pipeline", "backlog",  "shipments",  "shipment",  "fulfillment", "orders",
    "kpi",     "kpis",     "schedule", "log",        "queue",     "procurement",
};

// The label of a folder: that of its first token (in token order) found here.
const std::unordered_map<std::string_view, std::string_view> kFolderLabels = {
    {"operations", "Operations"},
    {"ops", "Operations"},
    {"finance", "Finance"},
    {"financials", "Finance"},
    {"accounting", "Accounting"},
    {"sales", "Sales"},
    {"revops", "RevOps"},
    {"executive", "Executive"},
    {"exec", "Executive"},
    {"board", "Board"},
    {"reports", "Reports"},
    {"reporting", "Reporting"},
    {"kpi", "KPI"},
    {"kpis", "KPIs"},
    {"analytics", "Analytics"},
    {"inventory", "Inventory"},
    {"supply", "Supply Chain"},
    {"procurement", "Procurement"},
    {"weekly", "Weekly"},
    {"monthly", "Monthly"},
    {"dashboards", "Dashboards"},
};

// One such token in any folder of the path marks the whole path as archived, which costs 14 points
// in scoreGroup and drops the folder reason.
const std::unordered_set<std::string_view> kArchiveWords = {
    "archive",    "archived", "archives", "old",     "backup",   "backups",   "bak", "trash",
    "deprecated", "legacy",   "sample",   "samples", "template", "templates", "tmp", "temp",
};

// An extension listed here earns 4 points instead of 1; the list filters nothing out.
constexpr std::string_view kRankableExtensions[] = {".xlsx", ".xlsm", ".csv", ".tsv"};

// The order matters: when two cadences get equally many votes in inferCadence, the one listed
// first wins.
constexpr std::string_view kCadences[] = {"daily", "weekly", "monthly", "quarterly"};

}  // namespace

// ---- Groups ----

bool compareLatestFirst(const FileWithMeta& a, const FileWithMeta& b) {
  // The difference is signed, and a gap of exactly 2 s still counts as a tie. A file saved 5 s
  // later wins whatever its period rank; one saved 1 s later can lose to a higher rank.
  auto d = a.file.ModTime - b.file.ModTime;
  if (d > 2s) return true;
  if (d < -2s) return false;
  if (a.meta.periodRank != b.meta.periodRank) return a.meta.periodRank > b.meta.periodRank;
  if (a.file.ModTime != b.file.ModTime) return a.file.ModTime > b.file.ModTime;
  // Equal names fall back to the path in ascending order, while different names put the greater
  // one first, so report_03 comes before report_02. A file compared with itself gives false.
  if (a.file.Name == b.file.Name) return a.file.Path < b.file.Path;
  return a.file.Name > b.file.Name;
}

// std::sort is undefined for a comparison that is not a strict weak order, and compareLatestFirst
// is not one, hence this hand-written sort.
void mergeSortWith(std::vector<FileWithMeta>& v,
                   const std::function<bool(const FileWithMeta&, const FileWithMeta&)>& less) {
  // Bottom-up: runs of width 1, 2, 4… merged left to right. A merge only ever asks whether the
  // right head goes before the left head, so it is defined for any answer.
  const size_t n = v.size();
  if (n < 2) return;
  std::vector<FileWithMeta> buf(n);
  for (size_t width = 1; width < n; width *= 2) {
    for (size_t lo = 0; lo < n; lo += 2 * width) {
      // Both bounds are clamped to n, so a short tail is copied through unmerged: with 5 elements
      // and width 2, the last round has lo 4 and mid = hi = 5.
      size_t mid = std::min(lo + width, n), hi = std::min(lo + 2 * width, n);
      size_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi) {
        // The right head moves ahead only on a clear yes; on a tie the left one goes first, which
        // keeps the sort stable.
        if (less(v[j], v[i])) {
          buf[k++] = std::move(v[j++]);
        } else {
          buf[k++] = std::move(v[i++]);
        }
      }
      while (i < mid) buf[k++] = std::move(v[i++]);
      while (j < hi) buf[k++] = std::move(v[j++]);
    }
    // Each pass has filled all n slots of buf by now, so the swap hands the merged runs to v and
    // leaves moved-from elements in buf for the next pass to overwrite.
    v.swap(buf);
  }
}

void sortLatestFirst(std::vector<FileWithMeta>& group) {
  // With a comparison that is not transitive, the merge result depends on the starting order.
  // Sorting by path first fixes that start, so the order in which the scan delivered the files has
  // no effect.
  std::stable_sort(group.begin(), group.end(), [](const FileWithMeta& a, const FileWithMeta& b) {
    return a.file.Path < b.file.Path;
  });
  mergeSortWith(group, compareLatestFirst);
}

// Takes the times by value because it sorts them. It gives no result for fewer than two times or
// when no gap is long enough to count.
std::optional<double> medianPeriodSpacingDays(std::vector<core::Time> times) {
  if (times.size() < 2) return std::nullopt;
  std::sort(times.begin(), times.end());
  std::vector<double> gaps;
  for (size_t i = 1; i < times.size(); ++i) {
    double days =
        std::chrono::duration<double, std::ratio<3600>>(times[i] - times[i - 1]).count() / 24;
    // Gaps under two hours are dropped, so files saved in one sitting do not pull the median down.
    // Times at day 0, one hour later, day 7 and day 14 leave gaps of about 6.96 and 7 days, a
    // median of 6.98.
    if (days >= 1.0 / 12) gaps.push_back(days);
  }
  if (gaps.empty()) return std::nullopt;
  std::sort(gaps.begin(), gaps.end());
  size_t m = gaps.size() / 2;
  return gaps.size() % 2 == 1 ? gaps[m] : (gaps[m - 1] + gaps[m]) / 2;
}

// The bands leave holes between them on purpose of the result: 7 days is weekly and 31 monthly,
// but 3 or 15 days fit no band and give "", which lets inferCadence try its next source.
std::string cadenceFromSpacingDays(double days) {
  if (days >= 0.5 && days <= 2.5) return "daily";
  if (days >= 4 && days <= 11) return "weekly";
  if (days >= 20 && days <= 45) return "monthly";
  if (days >= 70 && days <= 115) return "quarterly";
  return "";
}

// Sources are tried from strongest to weakest: hints read from the names, the spacing of the dates
// in the names, then the spacing of the modification times.
std::string inferCadence(const std::vector<FileWithMeta>& group) {
  int64_t counts[4] = {0, 0, 0, 0};
  bool any = false;
  for (const auto& f : group) {
    for (size_t i = 0; i < 4; ++i) {
      if (f.meta.cadenceHint == kCadences[i]) {
        ++counts[i];
        any = true;
      }
    }
  }
  // Hints are settled before the size test below, so a single file named "Weekly Sales" is
  // "weekly" and not "active".
  if (any) {
    size_t best = 0;
    for (size_t i = 1; i < 4; ++i) {
      if (counts[i] > counts[best]) best = i;
    }
    return std::string(kCadences[best]);
  }
  if (group.size() == 1) return "active";
  std::vector<core::Time> periods, mods;
  for (const auto& f : group) {
    if (f.meta.hasPeriodTime) periods.push_back(f.meta.periodTime);
    // A default time stands for no time; keeping it would add a gap of decades to the spacing.
    if (f.file.ModTime != core::Time{}) mods.push_back(f.file.ModTime);
  }
  // A spacing that fits no band does not end the search; the modification times still get their
  // turn.
  if (auto d = medianPeriodSpacingDays(periods)) {
    if (std::string c = cadenceFromSpacingDays(*d); !c.empty()) return c;
  }
  if (auto d = medianPeriodSpacingDays(mods)) {
    if (std::string c = cadenceFromSpacingDays(*d); !c.empty()) return c;
  }
  return "recurring";
}

// ---- Scores and texts ----

DirAnalysis analyzeDirCluster(std::string_view dirCluster) {
  DirAnalysis a;
  std::string s(dirCluster);
  std::replace(s.begin(), s.end(), '\\', '/');
  size_t start = 0;
  // The bound includes s.size(), so an empty last piece is visited too; start then becomes size +
  // 1 and the loop ends.
  while (start <= s.size()) {
    size_t end = s.find('/', start);
    if (end == std::string::npos) end = s.size();
    for (const auto& t : tokenizeName(std::string_view(s).substr(start, end - start))) {
      // The archive flag can come from any folder, while the label stays with the first match from
      // the left: "Finance/Archive/Weekly" is archived and labelled "Finance". Camel case is not
      // split here, so "SalesReports" is one token and gives no label.
      if (kArchiveWords.count(t) > 0) a.archived = true;
      if (a.label.empty()) {
        if (auto it = kFolderLabels.find(t); it != kFolderLabels.end()) a.label = it->second;
      }
    }
    start = end + 1;
  }
  return a;
}

std::string formatRecencyReason(core::Time now, core::Time t) {
  if (t == core::Time{}) return "";
  auto d = now - t;
  // A time ahead of the clock counts as now and reads "Edited just now".
  if (d < core::Time::duration::zero()) d = core::Time::duration::zero();
  if (d < 1h) return "Edited just now";
  if (d < 24h) {
    int64_t h = std::max<int64_t>(1, std::chrono::duration_cast<std::chrono::hours>(d).count());
    return core::Format("Edited %dh ago", h);
  }
  if (d < std::chrono::hours(24 * 7)) {
    int64_t days =
        std::max<int64_t>(1, std::chrono::duration_cast<std::chrono::hours>(d).count() / 24);
    return core::Format("Edited %dd ago", days);
  }
  // Covers 7 to 30 days. Older files get "", which callers take as no reason to show.
  if (d < std::chrono::hours(24 * 30)) return "Updated this month";
  return "";
}

std::string formatByteSize(int64_t n) {
  // Units are powers of 1024: 1,572,864 bytes read "1.5 MB", while the KB branch below cuts the
  // fraction, so 2047 bytes read "1 KB".
  if (n > 1'048'575) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f MB", static_cast<double>(n) / 1'048'576.0);
    return buf;
  }
  if (n < 1024) return core::Format("%d B", n);
  return core::Format("%d KB", n / 1024);
}

// The group must be non-empty and sorted latest first, as everything but the series part is judged
// on its front file. Four weekly files (30 + 6), recency 0.5 (14), the keywords "weekly" and
// "sales" (14), a Sales folder (6), 20,000 bytes (6) and ".xlsx" (4) add up to 80.
GroupScore scoreGroup(const std::vector<FileWithMeta>& group, const std::string& cadence,
                      core::Time now) {
  GroupScore g;
  const FileWithMeta& latest = group.front();
  const int64_t n = static_cast<int64_t>(group.size());
  double score = 0;
  std::string seriesReason, recencyReason, folderReason, keywordReason;
  if (n >= 2) {
    // Grows with the logarithm of the count: 2 files give 21 points, 4 give 30, and the cap of 42
    // is reached at 11.
    score += std::min(42.0, 12 + 9 * std::log2(static_cast<double>(n)));
    if (isCadenceWord(cadence)) {
      score += 6;
      seriesReason = core::Format("%d %s editions spotted", n, cadence);
    } else {
      seriesReason = core::Format("%d recurring editions spotted", n);
    }
  }
  // A recency score already stored with the file is used as it is; zero or less means it is
  // computed here from the clock.
  double r = latest.file.RecencyScore > 0 ? latest.file.RecencyScore
                                          : computeRecencyScore(now, latest.file.ModTime);
  score += 28 * r;
  recencyReason = formatRecencyReason(now, latest.file.ModTime);
  int64_t keywords = 0;
  for (const auto& k : latest.meta.matchedKeywords) keywords += keywordWeight(k);
  // The cap keeps a name full of keywords from outweighing the rest: three words of weight 8 give
  // 21 and not 24.
  score += static_cast<double>(std::min<int64_t>(keywords, 21));
  DirAnalysis dir = analyzeDirCluster(latest.file.DirCluster);
  // An archived path loses points even if it has a label, and the label then gives no reason. It
  // is still returned in folderLabel for the subtitle.
  if (!dir.label.empty() && !dir.archived) {
    score += 6;
    folderReason = core::Format("Inside %s folder", dir.label);
  } else if (dir.archived) {
    score -= 14;
  }
  if (!latest.meta.matchedKeywords.empty()) {
    std::vector<std::string> first(latest.meta.matchedKeywords.begin(),
                                   latest.meta.matchedKeywords.begin() +
                                       std::min<size_t>(3, latest.meta.matchedKeywords.size()));
    keywordReason = "Matches ops/KPI signals (" + core::Join(first, ", ") + ")";
  }
  const int64_t size = latest.file.Size;
  // Sizes from 512 bytes to 50 MB (in units of 1024) get the full bonus; tiny files get less and
  // larger ones lose points.
  if (size >= 512 && size <= 52'428'800) {
    score += 6;
  } else if (size >= 1 && size <= 511) {
    score += 2;
  } else if (size > 52'428'800) {
    score -= 4;
  }
  const std::string& ext = latest.file.Ext;
  bool rankable = std::find(std::begin(kRankableExtensions), std::end(kRankableExtensions), ext) !=
                  std::end(kRankableExtensions);
  score += rankable ? 4 : 1;
  // The order of this list is the order in which the reasons are shown.
  for (std::string* reason : {&seriesReason, &recencyReason, &folderReason, &keywordReason}) {
    if (!reason->empty()) g.reasons.push_back(std::move(*reason));
  }
  // Keeps the reason list from being empty, for example for an old file in a folder without a
  // label and with no keyword in its name.
  if (g.reasons.empty()) {
    g.reasons.push_back(core::Format("Active local spreadsheet (%s)", formatByteSize(size)));
  }
  // The penalties can pull the sum down, so the score has a floor of 1.
  g.score = std::max(1.0, score);
  g.folderLabel = dir.label;
  return g;
}

std::string classifyCandidateKind(const std::vector<FileWithMeta>& group) {
  // Being a series outranks any operations word; the words decide only for a single file.
  if (group.size() >= 2) return "recurring_series";
  const FileWithMeta& f = group.front();
  for (const auto& k : f.meta.matchedKeywords) {
    if (kOpsWords.count(k) > 0) return "operations_tracker";
  }
  for (const auto& t : tokenizeName(f.file.DirCluster)) {
    if (kOpsWords.count(t) > 0) return "operations_tracker";
  }
  return "active_workbook";
}

std::string buildSubtitle(int64_t n, const std::string& cadence, const std::string& folderLabel,
                          core::Time now, const FileEntry& latest) {
  // The label wins over the real folder name, so a file under "exec/q1" shows "Executive".
  std::string place = folderLabel.empty() ? lastFolderName(latest.DirCluster) : folderLabel;
  if (place == ".") place.clear();
  const std::string size = formatByteSize(latest.Size);
  if (n <= 1) {
    std::string r = formatRecencyReason(now, latest.ModTime);
    if (place.empty() && !r.empty()) return core::Format("%s · %s", r, size);
    if (!place.empty() && !r.empty()) return core::Format("%s · %s · %s", place, r, size);
    // Reached when the file is too old for a recency text; the place is then left out even if it
    // is known.
    return core::Format("Local workbook · %s", size);
  }
  std::string word = cadence.empty() || cadence == "active" ? "recurring" : cadence;
  if (place.empty()) return core::Format("%d %s files · latest %s", n, word, latest.Name);
  return core::Format("%d %s files · %s · latest %s", n, word, place, latest.Name);
}

// The bounds apply to scores below 33.25 and above 94.05; a score of 80 gives 0.84.
double computeConfidence(double score) { return roundTwo(std::clamp(score / 95, 0.35, 0.99)); }

// Guesses from the size alone. Text files count 85 bytes a row, so 8,500 bytes give 100 rows;
// workbooks first take off 4,096 bytes and then count 45 a row, so 49,096 bytes give 1,000.
int64_t estimateRowsFromLstat(int64_t size, std::string_view ext) {
  if (size <= 0) return 0;
  if (ext == ".csv" || ext == ".tsv") return std::max<int64_t>(1, size / 85);
  if (ext == ".xlsx" || ext == ".xlsm") {
    if (size <= 4096) return 25;
    return std::max<int64_t>(10, (size - 4096) / 45);
  }
  return std::max<int64_t>(10, size / 90);
}

std::string stableID(std::string_view prefix, std::string_view text) {
  core::Sha256Digest d = core::Sha256(text);
  // The first 6 digest bytes make 12 hex digits. The ID depends on nothing but prefix and text, so
  // changing how callers build the text changes the IDs of existing items.
  std::string hex = core::HexEncode(std::string_view(reinterpret_cast<const char*>(d.data()), 6));
  return std::string(prefix) + "_" + hex;
}

// ---- The ranking ----

RankResult rankSpreadsheets(const std::vector<FileEntry>& files, core::Time now) {
  // Every name is tested and parsed once; files are independent, so a large scan does this on
  // several threads.
  struct parsed {
    bool kept = false;
    FileWithMeta m;
    std::string normDir, ext;
  };
  std::vector<parsed> all(files.size());
  // The chunk number picks the pattern set, and a worker writes only the slots of its own index
  // range, so the shared vector needs no lock.
  parallelChunks(files.size(), 256, [&](size_t chunk, size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) {
      const FileEntry& f = files[i];
      // Files refused here stay out of groups, counts and suggestions alike.
      if (f.CloudOnly || !f.IsSpreadsheet || isTempLockFile(f.Name) || f.Size <= 0 ||
          IsDeniedPath(f.Path)) {
        continue;
      }
      all[i].kept = true;
      all[i].m = FileWithMeta{f, parseSpreadsheetNameWith(chunk, f.Name, f.DirCluster)};
      all[i].normDir = normalizeDirForGroupingWith(chunk, f.DirCluster);
      // Lower case for the group key, so ".XLSX" and ".xlsx" editions join one series; the file
      // entry keeps its own spelling.
      all[i].ext = core::ToLower(f.Ext);
    }
  });

  struct group {
    std::string normDir, patternKey, ext;
    std::vector<FileWithMeta> files;
  };
  std::vector<group> groups;
  std::unordered_map<std::string, size_t> byKey;
  for (parsed& p : all) {
    if (!p.kept) continue;
    std::string key = p.normDir;
    // The zero bytes keep the parts apart; without them folder "a" with pattern "bc" would share a
    // key with folder "ab" and pattern "c".
    key.append(1, '\0').append(p.m.meta.patternKey).append(1, '\0').append(p.ext);
    // groups.size() is read before the push below, so a new key maps to the index its group is
    // about to get.
    auto [it, inserted] = byKey.emplace(std::move(key), groups.size());
    if (inserted) {
      // The pattern key is copied, not moved, because p.m is moved as a whole into the group right
      // after.
      groups.push_back(group{std::move(p.normDir), p.m.meta.patternKey, std::move(p.ext), {}});
    }
    groups[it->second].files.push_back(std::move(p.m));
  }
  std::vector<size_t> order(groups.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Sorts indexes instead of the groups themselves. The three parts together are unique per group,
  // so the order does not depend on the input order.
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    const group &x = groups[a], &y = groups[b];
    if (x.normDir != y.normDir) return x.normDir < y.normDir;
    if (x.patternKey != y.patternKey) return x.patternKey < y.patternKey;
    return x.ext < y.ext;
  });

  // Groups are independent too; each fills its own slots, taken in the order above.
  std::vector<std::optional<RecurringCluster>> clusters(order.size());
  std::vector<DashboardCandidate> candidates(order.size());
  parallelChunks(order.size(), 64, [&](size_t, size_t begin, size_t end) {
    for (size_t k = begin; k < end; ++k) {
      group& g = groups[order[k]];
      // Must come first: the newest file, the score and the list of source files below rely on the
      // sorted order.
      sortLatestFirst(g.files);
      const FileWithMeta& latest = g.files.front();
      const int64_t n = static_cast<int64_t>(g.files.size());
      const std::string cadence = inferCadence(g.files);
      GroupScore s = scoreGroup(g.files, cadence, now);
      std::string display = latest.meta.displayName;
      if (display.empty()) display = humanizeTokens(tokenizeName(stripExtension(latest.file.Name)));
      const double rounded = roundTwo(s.score);
      if (n >= 2) {
        RecurringCluster c;
        // Built from the group's key and not its files, so a series keeps its ID when an edition
        // is added.
        c.ID = stableID("clus", g.normDir + "|" + g.patternKey + "|" + g.ext);
        c.PatternKey = g.patternKey;
        c.DisplayName = display;
        c.DirCluster = latest.file.DirCluster;
        c.Extension = g.ext;
        c.Cadence = cadence;
        c.FileCount = n;
        c.LatestFile = latest.file;
        c.Files.reserve(g.files.size());
        for (const auto& f : g.files) c.Files.push_back(f.file);
        c.Score = rounded;
        // Copied, because the candidate below takes the same reasons by move.
        c.Reasons = s.reasons;
        clusters[k] = std::move(c);
      }
      DashboardCandidate& d = candidates[k];
      d.Kind = classifyCandidateKind(g.files);
      // Contains the newest file's path, so unlike the cluster's ID it changes when another
      // edition becomes the primary file.
      d.ID = stableID("cand", d.Kind + "|" + latest.file.Path + "|" + g.patternKey);
      d.Title = display;
      d.Subtitle = buildSubtitle(n, cadence, s.folderLabel, now, latest.file);
      d.PrimaryFile = latest.file.Path;
      d.Cadence = cadence;
      // The candidate lists the 50 latest editions at most; the cluster above holds them all.
      for (size_t i = 0; i < g.files.size() && i < 50; ++i) {
        d.SourceFiles.push_back(g.files[i].file.Path);
      }
      d.Confidence = computeConfidence(s.score);
      d.Score = rounded;
      d.Reasons = std::move(s.reasons);
      d.EstimatedRows = estimateRowsFromLstat(latest.file.Size, latest.file.Ext);
    }
  });

  RankResult out;
  for (auto& c : clusters) {
    // Groups of one file left their slot empty and are skipped; they appear among the suggestions
    // alone.
    if (c) out.clusters.push_back(std::move(*c));
  }
  out.suggestions = std::move(candidates);
  std::sort(out.clusters.begin(), out.clusters.end(),
            [](const RecurringCluster& a, const RecurringCluster& b) {
              if (a.Score != b.Score) return a.Score > b.Score;
              // At equal scores the longer series goes first, then the path decides.
              if (a.FileCount != b.FileCount) return a.FileCount > b.FileCount;
              return a.LatestFile.Path < b.LatestFile.Path;
            });
  // Primary files differ between groups, so the order is total and the first 8 need no full
  // sort.
  const size_t keep = std::min<size_t>(8, out.suggestions.size());
  std::partial_sort(
      out.suggestions.begin(), out.suggestions.begin() + static_cast<std::ptrdiff_t>(keep),
      out.suggestions.end(), [](const DashboardCandidate& a, const DashboardCandidate& b) {
        if (a.Score != b.Score) return a.Score > b.Score;
        if (a.Confidence != b.Confidence) return a.Confidence > b.Confidence;
        return a.PrimaryFile < b.PrimaryFile;
      });
  out.suggestions.resize(keep);
  return out;
}

}  // namespace tessaron::localfs
