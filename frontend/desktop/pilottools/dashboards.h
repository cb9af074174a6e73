// The pilot's dashboards: "create_or_edit_dashboard" builds a live dashboard from what the model
// gathered (a local spreadsheet, repositories, meetings, mail, terminal output, the chat alone)
// and edits it section by section in later calls; the dashboards live in memory only, in one
// PilotDashboardStore per App, until local state is torn down.
//
//   PilotDashboardStore store;
//   DashboardToolDeps deps{.store = &store, .resolveSpreadsheet = ..., .watchFile = ...,
//                          .listWatched = ..., .parseFile = readSpreadsheetOnce,
//                          .emit = ..., .now = ...};
//   core::Json answer = toolCreateOrEditDashboard(deps, R"({"title":"Pipeline"})");
//
// Every stored record is the store's own: records go in and come out as copies, so no caller
// holds anything the store changes. The store's lock is held only for map work; resolving,
// watching and reading the file, listing watched files and the events run without it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/json.h"
#include "core/mutex.h"
#include "core/result.h"
#include "frontend/desktop/localwatch/localwatch.h"

namespace tessaron::pilottools {

// Where a dashboard's data comes from and how it refreshes.
struct PilotDashboardSourceBinding {
  std::string Kind;         // "excel", "github", "meeting", "email", "terminal" or "custom"
  std::string Label;        // never empty once stored
  std::string Locator;      // file path, address or other locator; may be empty
  std::string RefreshMode;  // "deterministic_local" or "llm_extract_on_change" once stored
};
// "kind", "label", then "locator" and "refresh_mode" when they are not empty.
core::Json ToJson(const PilotDashboardSourceBinding& binding);

// A takeaway, risk or decision shown beside the figures.
struct PilotDashboardCallout {
  std::string ID;
  std::string Title;
  std::string Body;
  std::string Tone;    // "positive", "warning", "danger", "teal" or "neutral"
  std::string Source;  // left out of the JSON when empty
};
core::Json ToJson(const PilotDashboardCallout& callout);

struct PilotDashboardRecord {
  std::string ID;  // the store's key; never changes once stored
  std::string Title;
  std::string Subtitle;
  std::string FilePath;     // always the snapshot's FilePath; empty without a file
  std::string SourceKind;   // "excel", "github", "meeting", "email", "terminal", "multi", "custom"
  std::string SourceLabel;  // the provenance as people read it
  std::vector<std::string> Sources;  // trimmed, no two equal ignoring case
  std::string RefreshMode;           // "deterministic_local", "llm_extract_on_change" or "snapshot"
  std::vector<PilotDashboardSourceBinding> SourceBindings;
  std::vector<PilotDashboardCallout> Callouts;
  localwatch::DashboardSnapshot Snapshot;  // KPI cards, series, table and file facts
  int64_t Version = 0;                     // equal to the snapshot's Version
  core::Time UpdatedAt{};                  // equal to the snapshot's UpdatedAt
};

// The dashboards of one App. Every method takes the store's lock for its own map work only, so
// it is safe from any thread.
class PilotDashboardStore {
 public:
  PilotDashboardStore() = default;
  PilotDashboardStore(const PilotDashboardStore&) = delete;
  PilotDashboardStore& operator=(const PilotDashboardStore&) = delete;

  // Copies of every dashboard, newest UpdatedAt first, equal times by ID in byte order.
  std::vector<PilotDashboardRecord> listPilotDashboards() const TESSARON_EXCLUDES(mu_);
  // Forgets every dashboard and starts a new generation: a call that began before it stores
  // nothing (storeIfCurrent).
  void clearPilotDashboards() TESSARON_EXCLUDES(mu_);

  // The generation a call works under: raised by every clear.
  uint64_t generation() const TESSARON_EXCLUDES(mu_);
  // A copy of the dashboard the find rules choose (findPilotDashboardLocked), or nothing, in
  // one hold of the lock; *current says whether the store is still at `generation`.
  std::optional<PilotDashboardRecord> find(std::string_view dashboardID, std::string_view filePath,
                                           std::string_view title, uint64_t generation,
                                           bool* current) const TESSARON_EXCLUDES(mu_);
  // Stores a copy under its ID, replacing what was stored there, when the store is still at
  // `generation`; false (nothing stored) after a clear.
  bool storeIfCurrent(const PilotDashboardRecord& record, uint64_t generation)
      TESSARON_EXCLUDES(mu_);

 private:
  // The find rules, tried in order, the first that finds a record winning: the ID trimmed
  // (exactly, else ignoring case), then a non-empty FilePath equal to the trimmed path (exactly:
  // paths on this system tell case apart), then the trimmed Title ignoring case.
  const PilotDashboardRecord* findPilotDashboardLocked(std::string_view dashboardID,
                                                       std::string_view filePath,
                                                       std::string_view title) const
      TESSARON_REQUIRES(mu_);

  mutable core::Mutex mu_;
  std::map<std::string, PilotDashboardRecord> dashboards_ TESSARON_GUARDED_BY(mu_);
  uint64_t generation_ TESSARON_GUARDED_BY(mu_) = 0;
};

// ---- Provenance, tones and the merges: pure functions ----

// The kind a word names ("csv" is "excel", "gmail" is "email", "mixed" is "multi", …), the text
// trimmed and lower-cased and looked up whole; "" for any other text.
std::string normalizePilotSourceKind(std::string_view text);
// The explicit kind when it names one; else the kinds the path ("excel"), the bindings and the
// keywords in the label, sources and KPI sources point to: two or more "multi", one that kind,
// none "custom".
std::string inferPilotSourceKind(std::string_view explicitKind, std::string_view filePath,
                                 std::string_view label, const std::vector<std::string>& sources,
                                 const std::vector<PilotDashboardSourceBinding>& bindings,
                                 const std::vector<std::string>& kpiSources);
// The label trimmed; else the sources joined (" + ", past two "(+N more)"); else the path's final
// element; else a name for the kind.
std::string inferPilotSourceLabel(std::string_view label, std::string_view kind,
                                  std::string_view filePath,
                                  const std::vector<std::string>& sources);
// "danger", "positive", "warning", "teal" from their words; "neutral" for anything else.
std::string normalizeCalloutTone(std::string_view text);
// Both lists' texts trimmed, in order, without empty ones and without a text equal ignoring case
// to one taken before; the first written form stays.
std::vector<std::string> mergeUniqueStrings(const std::vector<std::string>& first,
                                            const std::vector<std::string>& second);
// The existing bindings as they are, with each incoming one normalised (kind, label, locator,
// refresh mode; dropped without label and locator) replacing the first binding of the same
// locator, or of the same kind and label, ignoring case; else appended.
std::vector<PilotDashboardSourceBinding> mergePilotSourceBindings(
    const std::vector<PilotDashboardSourceBinding>& existing,
    const std::vector<PilotDashboardSourceBinding>& incoming);

// ---- The lenient readers of the tool's arguments, over a value's raw JSON text ----

// A text from any JSON value: blank or null gives ""; a JSON string its decoded text (a
// malformed one is an error); anything else its raw text exactly as written, so the number 1.50
// reads "1.50".
core::Result<std::string> flexibleString(std::string_view raw);

struct FlexibleFloat {
  double val = 0;
  bool valid = false;
};
// A number from a JSON number, or from a JSON string written as people write figures ("1,200",
// "$3.5", "+4", "12%"); anything else, and a figure too large for a 64-bit float, is not valid.
// Never fails.
FlexibleFloat flexibleFloat(std::string_view raw);

// ---- The argument record ----

struct DashboardKPIArg {
  std::string label, value, delta;  // lenient
  std::string trend, source, sheet, cellRef, formulaHint;
};
struct DashboardPointArg {
  std::string label;  // lenient
  FlexibleFloat value;
};
struct DashboardSeriesArg {
  std::string title;                            // lenient
  std::vector<std::string> categories, labels;  // lenient texts
  std::vector<FlexibleFloat> values;            // lenient numbers
  std::string categoryLabel, valueLabel, sourceRange;
  std::vector<DashboardPointArg> points;
};
struct DashboardCalloutArg {
  std::string id;
  std::string title, body, text;  // lenient
  std::string tone, source;
};
struct DashboardToolArgs {
  std::string dashboardID, title, subtitle, filePath, sourceKind, sourceLabel;
  std::vector<std::string> sources;
  std::string refreshMode;
  std::vector<PilotDashboardSourceBinding> sourceBindings;
  std::vector<DashboardCalloutArg> callouts;
  std::vector<DashboardKPIArg> kpis;
  std::vector<DashboardSeriesArg> series;
  std::vector<std::string> tableHeaders;                           // lenient texts
  std::optional<std::vector<std::vector<std::string>>> tableRows;  // present, even when empty
  std::string tableSheet;
  bool replaceKPIs = false, replaceSeries = false, appendSeries = false, replaceCallouts = false;
};

// ---- The tool ----

struct DashboardToolDeps {
  PilotDashboardStore* store = nullptr;  // required
  // The requested spreadsheet resolved inside the user's granted folders: its canonical path,
  // or why not.
  std::function<core::Result<std::string>(std::string_view path)> resolveSpreadsheet;
  // Starts watching the file and answers its first snapshot.
  std::function<core::Result<localwatch::DashboardSnapshot>(const std::string& path)> watchFile;
  // The paths watched now.
  std::function<core::Result<std::vector<std::string>>()> listWatched;
  // A watched file's latest snapshot, the one its last save gave.
  std::function<core::Result<localwatch::DashboardSnapshot>(const std::string& path)>
      currentSnapshot;
  // One read of the file (readSpreadsheetOnce).
  std::function<core::Result<localwatch::DashboardSnapshot>(const std::string& path)> parseFile;
  // The road of the "localfs:" events to the page.
  std::function<void(std::string_view name, const core::Json& payload)> emit;
  std::function<core::Time()> now;  // empty: the system clock
};

// One read of a spreadsheet with no previous snapshot and at most 50 preview rows.
core::Result<localwatch::DashboardSnapshot> readSpreadsheetOnce(const std::string& path);

// The raw arguments read into their record, keys matched ignoring case; a value of the wrong
// kind outside the lenient fields, or anything but a JSON object, is an error (its text follows
// "invalid dashboard arguments: " in the tool's answer).
core::Result<DashboardToolArgs> decodeDashboardToolArgs(std::string_view raw);

// "create_or_edit_dashboard": creates or edits one dashboard, stores it, pushes
// "localfs:dashboard-updated" and then "localfs:open-dashboard", and answers a summary for the
// model. Failures: {"error": "invalid dashboard arguments: …"}; {"ok": false, "file_path",
// "error": "cannot resolve requested spreadsheet: …"}; {"ok": false, "error": "local data was
// reset; dashboard not saved"} when the store was cleared while the call ran. A failed call
// stores nothing and pushes nothing.
core::Json toolCreateOrEditDashboard(const DashboardToolDeps& deps, std::string_view args);

}  // namespace tessaron::pilottools
