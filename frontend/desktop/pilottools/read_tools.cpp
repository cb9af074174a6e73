/*
 * Answers the pilot's questions about the user's workspace: which local files match, what a
 * spreadsheet holds, and what the connected tools and the latest brief report. Each tool takes
 * argument text, reaches files and signals through WorkspaceReadDeps, and returns one JSON object,
 * with a failure given as an "error" text. File search and path resolution first run a scan when
 * no folder is authorised yet. A spreadsheet is parsed only at a path that
 * resolveContainedSpreadsheetPath has returned.
 */
#include "frontend/desktop/pilottools/read_tools.h"

#include <string>
#include <utility>
#include <vector>

#include "core/filepath.h"
#include "core/strings.h"
#include "core/time.h"
#include "core/utf8.h"
#include "frontend/desktop/synctext/synctext.h"

namespace tessaron::pilottools {
namespace {

// The catalogue look-up of a bare name is a fallback for the model's shorthand, not a search.
constexpr int64_t kNameLookupHits = 8;

// The default applies to a missing, zero or negative limit and the maximum to a larger one: 0
// gives 15 and 500 gives 40.
constexpr int64_t kDefaultFileHits = 15;
constexpr int64_t kMaxFileHits = 40;
constexpr int kDefaultPreviewRows = 40;
constexpr int kMaxPreviewRows = 60;
// Widened before the shift, so the product, 16,777,216 bytes, is computed in 64 bits.
constexpr int64_t kSpreadsheetCapBytes = int64_t{16} << 20;
constexpr size_t kMaxMeetings = 15;
constexpr size_t kMaxEmails = 20;
constexpr size_t kMaxChats = 15;

using core::Json;

// The members of an object that have the expected type; anything else counts as absent, as a
// lenient decoder leaves a field it could not read.
std::string lenientString(const Json& args, const char* key) {
  // Arguments that are not an object yield end(), so the one test below covers both that and a
  // missing key.
  auto it = args.is_object() ? args.find(key) : args.end();
  return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}
int64_t lenientInt(const Json& args, const char* key) {
  int64_t v = 0;
  // ReadInt returns something true on failure, hence the negation. The 0 returned then is what the
  // callers treat as "not given".
  return args.is_object() && !core::ReadInt(args, key, &v) ? v : 0;
}
// Text that does not parse counts as no arguments at all, so a search with broken arguments lists
// files by default instead of failing.
Json lenientArgs(std::string_view raw) {
  auto parsed = core::ParseJson(raw);
  return parsed.ok() ? std::move(*parsed) : Json::object();
}

// Starts from an explicit array, so an empty list is written as [] and not as null.
Json strings(const std::vector<std::string>& items) {
  Json a = Json::array();
  for (const std::string& s : items) a.push_back(s);
  return a;
}

std::string join(const std::vector<std::string>& items) { return core::Join(items, " "); }

// Blank matches everything; otherwise the query must occur as one phrase in the joined fields.
bool matches(std::string_view query, const std::vector<std::string>& fields) {
  // Only the fields are lowered here, so the query must arrive in lower case. Because the fields
  // are joined by blanks, a phrase may run from one into the next: "acme weekly" matches a
  // provider "Acme" followed by a title "Weekly sync".
  if (query.empty()) return true;
  return core::ToLower(join(fields)).find(query) != std::string::npos;
}

Json fileJson(const localfs::FileEntry& e) {
  return Json{{"name", e.Name},
              {"path", e.Path},
              {"ext", e.Ext},
              {"folder", e.DirCluster},
              {"size_bytes", e.Size},
              {"modified_at", core::FormatRFC3339(e.ModTime)},
              {"is_spreadsheet", e.IsSpreadsheet},
              {"cloud_only", e.CloudOnly}};
}

// A blank cell reference leaves "cell_ref" as an empty text, so the key is present on each card.
Json kpiJson(const localwatch::KPICard& k) {
  std::string ref;
  if (!core::TrimSpace(k.CellRef).empty())
    ref = localengine::FormatCleanCellRef(k.Sheet, k.CellRef);
  return Json{{"label", k.Label}, {"value", k.Value}, {"delta", k.FormattedDelta},
              {"trend", k.Trend}, {"sheet", k.Sheet}, {"formula_hint", k.FormulaHint},
              {"cell_ref", ref}};
}

Json meetingJson(const localengine::MeetingSignal& m) {
  return Json{{"provider", m.Provider},
              {"title", synctext::scrubSyncText(m.Title, 120)},
              {"participants", strings(m.Participants)},
              {"action_items", strings(m.ActionItems)},
              {"transcript", synctext::scrubSyncText(m.Transcript, 600)},
              {"recorded_at", core::FormatRFC3339(m.RecordedAt)}};
}

Json emailJson(const localengine::EmailSignal& e) {
  return Json{{"provider", e.Provider},
              {"sender", synctext::scrubSyncText(e.Sender, 80)},
              {"subject", synctext::scrubSyncText(e.Subject, 140)},
              {"snippet", synctext::scrubSyncText(e.Snippet, 220)},
              {"received_at", core::FormatRFC3339(e.ReceivedAt)},
              {"has_deadline", e.HasDeadline},
              {"is_unreplied", e.IsUnreplied}};
}

Json chatJson(const localengine::ChatSignal& c) {
  return Json{{"provider", c.Provider},
              {"channel", synctext::scrubSyncText(c.Channel, 80)},
              {"sender", synctext::scrubSyncText(c.Sender, 80)},
              {"text", synctext::scrubSyncText(c.Text, 220)},
              {"sent_at", core::FormatRFC3339(c.SentAt)},
              {"mentions_user", c.MentionsUser}};
}

}  // namespace

// Tries the path as given, then a catalogue entry of the same name, then the only spreadsheet
// among the hits. Whichever is chosen, the path returned comes from validateLocalRegularFile; when
// no fallback applies, the error of the first attempt is returned.
core::Result<std::string> resolveContainedSpreadsheetPath(const WorkspaceReadDeps& deps,
                                                          std::string_view input) {
  std::string path(core::TrimSpace(input));
  if (path.empty()) return localfs::ErrInvalidPath;
  if (deps.isDeniedPath(path)) return localfs::ErrDeniedPath;
  // Has to come before the validation, which would otherwise run with no authorised folder to hold
  // the path against.
  if (deps.authorizedRoots().empty()) deps.autoScan();

  core::Result<std::string> direct = deps.validateLocalRegularFile(path);
  // An absolute path names one exact file, so its error stands; falling back to a file of the same
  // name elsewhere would read something the caller did not ask for.
  if (direct.ok() || core::filepath::IsAbs(path)) return direct;

  // A name the model took from the catalogue, without its folder.
  std::string base = core::filepath::Base(path);
  std::vector<localfs::FileEntry> hits = deps.searchCatalogue(base, kNameLookupHits);
  for (const localfs::FileEntry& e : hits) {
    // The first exact name wins, ignoring letter case, and its result is final even if validation
    // fails.
    if (!e.CloudOnly && core::EqualFold(e.Name, base)) return deps.validateLocalRegularFile(e.Path);
  }
  const localfs::FileEntry* only = nullptr;
  int spreadsheets = 0;
  // With two or more candidates the pointer just holds the last one, so it may be used only when
  // the count is 1.
  for (const localfs::FileEntry& e : hits) {
    if (e.IsSpreadsheet && !e.CloudOnly) {
      ++spreadsheets;
      only = &e;
    }
  }
  if (spreadsheets == 1) return deps.validateLocalRegularFile(only->Path);
  return direct;
}

Json toolSearchLocalFiles(const WorkspaceReadDeps& deps, std::string_view raw) {
  Json args = lenientArgs(raw);
  std::string query = lenientString(args, "query");
  int64_t limit = lenientInt(args, "limit");
  // Clamped from both sides before the search, since the limit comes from the model.
  if (limit <= 0) limit = kDefaultFileHits;
  if (limit > kMaxFileHits) limit = kMaxFileHits;

  if (deps.authorizedRoots().empty()) deps.autoScan();
  auto found = deps.searchFiles(query, limit);
  if (!found.ok()) return Json{{"error", found.error().text()}};
  std::vector<localfs::FileEntry> hits = std::move(*found);
  if (hits.empty() && !core::TrimSpace(query).empty()) {
    // Tells "nothing matches" from "nothing is catalogued": a blank query with limit 1 finds a
    // file if there is one, and then the empty result stands without a new scan.
    auto any = deps.searchFiles("", 1);
    if (any.ok() && any->empty()) {
      // An empty catalogue: the first scan may not have run or found nothing yet.
      deps.autoScan();
      auto again = deps.searchFiles(query, limit);
      // A failure of this second search is not reported; the answer is then an empty list with
      // total 0.
      if (again.ok()) hits = std::move(*again);
    }
  }

  Json files = Json::array();
  for (const localfs::FileEntry& e : hits) {
    // Denied files are dropped after the limit was applied, so the list may be shorter than the
    // limit, and "total" counts only the files listed.
    if (!deps.isDeniedPath(e.Path)) files.push_back(fileJson(e));
  }
  return Json{{"total", files.size()}, {"files", std::move(files)}};
}

Json toolReadSpreadsheet(const WorkspaceReadDeps& deps, std::string_view raw) {
  auto parsed = core::ParseJson(raw);
  Json args = parsed.ok() ? std::move(*parsed) : Json();
  // A literal null counts as empty arguments. Text that failed to parse also leaves args null, so
  // parsed.ok() is needed to keep it an error.
  if (args.is_null() && parsed.ok()) args = Json::object();
  std::string filePath, sheetName;
  int64_t maxRows = 0;
  // Stricter than the other two tools: an argument that cannot be read is refused, not treated as
  // absent.
  if (!args.is_object() || core::ReadString(args, "file_path", &filePath) ||
      core::ReadString(args, "sheet_name", &sheetName) ||
      core::ReadInt(args, "max_rows", &maxRows)) {
    return Json{{"error", "invalid arguments"}};
  }

  auto path = resolveContainedSpreadsheetPath(deps, filePath);
  if (!path.ok()) return Json{{"error", path.error().text()}};

  localwatch::Options options;
  // Compared as 64-bit numbers before the cast, so a huge value becomes 60 and cannot wrap; 0 or
  // less gives 40.
  options.MaxPreviewRows = maxRows <= 0                ? kDefaultPreviewRows
                           : maxRows > kMaxPreviewRows ? kMaxPreviewRows
                                                       : static_cast<int>(maxRows);
  options.MaxFileSizeBytes = kSpreadsheetCapBytes;
  auto snap = deps.parseFile(*path, options);
  if (!snap.ok()) return Json{{"error", snap.error().text()}};

  Json kpis = Json::array();
  // An absent list counts as empty, so the answer still has the key with an empty array.
  for (const localwatch::KPICard& k : snap->KPIs.value_or(std::vector<localwatch::KPICard>{})) {
    kpis.push_back(kpiJson(k));
  }
  Json series = Json::array();
  for (const localwatch::ChartSeries& s :
       snap->Series.value_or(std::vector<localwatch::ChartSeries>{})) {
    series.push_back(localwatch::ToJson(s));
  }
  Json rows = Json::array();
  for (const std::vector<std::string>& row :
       snap->Table.Rows.value_or(std::vector<std::vector<std::string>>{})) {
    rows.push_back(strings(row));
  }

  std::string requested(core::TrimSpace(sheetName));
  // The requested name is not handed to the parser, only compared with the sheet it returned, so
  // rows from another sheet are marked by "sheet_matched" false and the name that was asked for.
  bool matched = requested.empty() || core::EqualFold(requested, snap->SheetName);
  // Entries of a braced list are evaluated in order, so "shown_rows" reads the size before "rows"
  // is moved from.
  Json out{{"file_path", snap->FilePath},
           {"file_name", snap->FileName},
           {"sheet_name", snap->SheetName},
           {"sheet_names", strings(snap->SheetNames.value_or(std::vector<std::string>{}))},
           {"sheet_matched", matched},
           {"row_count", snap->RowCount},
           {"col_count", snap->ColCount},
           {"shown_rows", rows.size()},
           {"kpis", std::move(kpis)},
           {"series", std::move(series)},
           {"headers", strings(snap->Table.Headers.value_or(std::vector<std::string>{}))},
           {"rows", std::move(rows)},
           {"truncated", snap->Table.Truncated}};
  if (!matched) out["requested_sheet"] = requested;
  return out;
}

Json toolGetWorkspaceSignals(const WorkspaceReadDeps& deps, std::string_view raw) {
  Json args = lenientArgs(raw);
  // " Emails " thus selects the mails. A kind that fits none of the sections leaves only
  // "connected_tools" in the answer.
  std::string kind = core::ToLower(core::TrimSpace(lenientString(args, "kind")));
  if (kind.empty()) kind = "all";
  // Lowered here because matches() lowers only the fields.
  std::string query = core::ToLower(core::TrimSpace(lenientString(args, "query")));

  localengine::BrowserSignals signals = deps.signals();
  Json out{{"connected_tools", strings(signals.ConnectedTools)}};
  bool all = kind == "all";

  if (all || kind == "meetings") {
    Json list = Json::array();
    for (const localengine::MeetingSignal& m : signals.Meetings) {
      // Counts the entries taken, not those looked at, so later matches are still found behind
      // many that do not match.
      if (list.size() >= kMaxMeetings) break;
      if (matches(query,
                  {m.Provider, m.Title, m.Transcript, join(m.Participants), join(m.ActionItems)})) {
        list.push_back(meetingJson(m));
      }
    }
    out["meetings"] = std::move(list);
  }
  if (all || kind == "emails") {
    Json list = Json::array();
    for (const localengine::EmailSignal& e : signals.Emails) {
      if (list.size() >= kMaxEmails) break;
      // Skipped before matching, so such mails neither appear nor use up one of the 20 places.
      if (localengine::IsNonWorkPersonalOrAutomated(e.Sender, e.Subject, e.Snippet)) continue;
      if (matches(query, {e.Provider, e.Sender, e.Subject, e.Snippet})) {
        list.push_back(emailJson(e));
      }
    }
    out["emails"] = std::move(list);
  }
  if (all || kind == "chats") {
    Json list = Json::array();
    for (const localengine::ChatSignal& c : signals.Chats) {
      if (list.size() >= kMaxChats) break;
      // The channel takes the place that the subject has for mails.
      if (localengine::IsNonWorkPersonalOrAutomated(c.Sender, c.Channel, c.Text)) continue;
      if (matches(query, {c.Provider, c.Channel, c.Sender, c.Text})) {
        list.push_back(chatJson(c));
      }
    }
    out["chats"] = std::move(list);
  }
  if (all || kind == "brief") {
    // Without a brief the key is left out, unlike the lists above, which appear even when empty.
    if (std::optional<localengine::DiscoveryBrief> brief = deps.latestBrief()) {
      Json proposals = Json::array();
      for (const localengine::WorkProposal& p : brief->Proposals) {
        proposals.push_back(localengine::ToJson(p));
      }
      out["brief"] = Json{{"profile", localengine::ToJson(brief->Profile)},
                          {"proposals", std::move(proposals)}};
    }
  }
  return out;
}

}  // namespace tessaron::pilottools
