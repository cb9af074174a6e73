// The JSON of the records the whole system exchanges.
#include "core/time.h"
#include "frontend/desktop/localfs/localfs.h"

namespace tessaron::localfs {

namespace {

// The zero time reads as the first instant of year 1, as peers that decode these records
// expect of an unset time.
std::string TimeText(core::Time t) {
  if (t == core::Time{}) return "0001-01-01T00:00:00Z";
  // Every other time keeps its fraction of a second, which ReadTime in records_read.cpp parses
  // back.
  return core::FormatRFC3339Nano(t);
}

// The value is made an array before the loop, so an empty list is written as [] and not as null.
core::Json Strings(const std::vector<std::string>& list) {
  core::Json out = core::Json::array();
  for (const auto& s : list) out.push_back(s);
  return out;
}

// The unqualified ToJson is looked up for T when the template is instantiated, so an element type
// needs an overload in its own namespace. As in Strings, an empty list gives [].
template <typename T>
core::Json List(const std::vector<T>& list) {
  core::Json out = core::Json::array();
  for (const auto& e : list) out.push_back(ToJson(e));
  return out;
}

}  // namespace

// FromJson for FileEntry reads these same keys, so a key renamed here has to be renamed there as
// well.
core::Json ToJson(const FileEntry& e) {
  core::Json j = core::Json::object();
  j["path"] = e.Path;
  j["rel_path"] = e.RelPath;
  j["root_path"] = e.RootPath;
  j["name"] = e.Name;
  j["ext"] = e.Ext;
  j["dir_cluster"] = e.DirCluster;
  j["size"] = e.Size;
  // An unset time goes out as the year 1 text, which ReadTime turns back into core::Time{}.
  j["mod_time"] = TimeText(e.ModTime);
  j["cloud_only"] = e.CloudOnly;
  j["is_spreadsheet"] = e.IsSpreadsheet;
  j["recency_score"] = e.RecencyScore;
  return j;
}

core::Json ToJson(const DirEntry& e) {
  core::Json j = core::Json::object();
  j["path"] = e.Path;
  j["rel_path"] = e.RelPath;
  j["root_path"] = e.RootPath;
  j["parent_path"] = e.ParentPath;
  j["name"] = e.Name;
  j["status"] = e.Status;
  j["file_count"] = e.FileCount;
  return j;
}

// Carries the keys of a FileEntry plus parent_path and status, all at one level rather than with a
// nested file record. A key added to FileEntry does not appear here by itself.
core::Json ToJson(const InventoryFile& e) {
  core::Json j = core::Json::object();
  j["path"] = e.Path;
  j["rel_path"] = e.RelPath;
  j["root_path"] = e.RootPath;
  j["parent_path"] = e.ParentPath;
  j["name"] = e.Name;
  j["ext"] = e.Ext;
  j["dir_cluster"] = e.DirCluster;
  j["size"] = e.Size;
  j["mod_time"] = TimeText(e.ModTime);
  j["cloud_only"] = e.CloudOnly;
  j["is_spreadsheet"] = e.IsSpreadsheet;
  j["recency_score"] = e.RecencyScore;
  j["status"] = e.Status;
  return j;
}

core::Json ToJson(const AutoSkippedSummary& s) {
  core::Json j = core::Json::object();
  j["denied_skipped"] = s.DeniedSkipped;
  j["cloud_placeholders_skipped"] = s.CloudPlaceholdersSkipped;
  j["temp_skipped"] = s.TempSkipped;
  return j;
}

core::Json ToJson(const InventorySnapshot& s) {
  core::Json j = core::Json::object();
  j["roots"] = Strings(s.Roots);
  j["folders"] = List(s.Folders);
  j["files"] = List(s.Files);
  j["paused_paths"] = Strings(s.PausedPaths);
  j["excluded_paths"] = Strings(s.ExcludedPaths);
  j["auto_skipped"] = ToJson(s.AutoSkipped);
  j["watched_dir_cap_hit"] = s.WatchedDirCapHit;
  // Assigned as the field holds it, without TimeText, so the year 1 rule for unset times is not
  // applied here.
  j["last_checked_at"] = s.LastCheckedAt;
  j["unavailable_roots"] = Strings(s.UnavailableRoots);
  return j;
}

core::Json ToJson(const ScanOptions& o) {
  core::Json j = core::Json::object();
  j["max_depth"] = o.MaxDepth;
  j["max_files"] = o.MaxFiles;
  j["include_hidden"] = o.IncludeHidden;
  return j;
}

// ScanRoots sends a last record with done set once the ranking has ended, also when the walk
// returned an error. Its counts are those of the result, and current_root is then the last of the
// requested roots.
core::Json ToJson(const ScanProgress& p) {
  core::Json j = core::Json::object();
  j["scan_id"] = p.ScanID;
  j["scanned_files"] = p.ScannedFiles;
  j["matched_spreadsheets"] = p.MatchedSpreadsheets;
  j["cloud_placeholders_skipped"] = p.CloudPlaceholdersSkipped;
  j["denied_skipped"] = p.DeniedSkipped;
  j["elapsed_ms"] = p.ElapsedMs;
  j["current_root"] = p.CurrentRoot;
  j["done"] = p.Done;
  return j;
}

core::Json ToJson(const RecurringCluster& c) {
  core::Json j = core::Json::object();
  j["id"] = c.ID;
  j["pattern_key"] = c.PatternKey;
  j["display_name"] = c.DisplayName;
  j["dir_cluster"] = c.DirCluster;
  j["extension"] = c.Extension;
  j["cadence"] = c.Cadence;
  j["file_count"] = c.FileCount;
  // The whole file record is nested, not a reference into files, so a file that is in both places
  // is written twice.
  j["latest_file"] = ToJson(c.LatestFile);
  j["files"] = List(c.Files);
  j["score"] = c.Score;
  j["reasons"] = Strings(c.Reasons);
  return j;
}

core::Json ToJson(const DashboardCandidate& c) {
  core::Json j = core::Json::object();
  j["id"] = c.ID;
  j["title"] = c.Title;
  j["subtitle"] = c.Subtitle;
  j["kind"] = c.Kind;
  j["primary_file"] = c.PrimaryFile;
  // The one key of this record that depends on its value: an empty hint leaves it out, so a
  // consumer cannot count on finding it.
  if (!c.SheetHint.empty()) j["sheet_hint"] = c.SheetHint;
  j["cadence"] = c.Cadence;
  j["source_files"] = Strings(c.SourceFiles);
  j["confidence"] = c.Confidence;
  j["score"] = c.Score;
  j["reasons"] = Strings(c.Reasons);
  j["estimated_rows"] = c.EstimatedRows;
  return j;
}

// Nests the other scan records: each cluster brings its own file records along. ScanRoots sets
// total_files from the files the walk scanned, not from the length of spreadsheets, so 12 files
// with a single spreadsheet is a consistent result.
core::Json ToJson(const ScanResult& r) {
  core::Json j = core::Json::object();
  j["scan_id"] = r.ScanID;
  j["roots"] = Strings(r.Roots);
  j["total_files"] = r.TotalFiles;
  j["spreadsheets"] = List(r.Spreadsheets);
  j["clusters"] = List(r.Clusters);
  j["suggestions"] = List(r.Suggestions);
  j["cloud_placeholders_skipped"] = r.CloudPlaceholdersSkipped;
  j["denied_skipped"] = r.DeniedSkipped;
  // ScanRoots measures this up to the end of the ranking, while completed_at is taken just before
  // the commit, which may come earlier. The two need not describe the same moment.
  j["elapsed_ms"] = r.ElapsedMs;
  j["completed_at"] = TimeText(r.CompletedAt);
  return j;
}

core::Json ToJson(const PersistedPrefs& p) {
  core::Json j = core::Json::object();
  j["version"] = p.Version;
  j["roots"] = Strings(p.Roots);
  j["paused_paths"] = Strings(p.PausedPaths);
  j["excluded_paths"] = Strings(p.ExcludedPaths);
  // Like last_checked_at, this is passed on as stored and not through TimeText.
  j["updated_at"] = p.UpdatedAt;
  return j;
}

}  // namespace tessaron::localfs
