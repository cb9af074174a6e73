// Opening a search receipt with its context, and an entity's timeline, as tools over local
// search: the arguments read, one or two local reads for the verified identity, the result maps
// the pilot and the interface read, and the search episode of each answer or refusal.
#include <algorithm>
#include <chrono>
#include <string>
#include <utility>

#include "core/format.h"
#include "core/strings.h"
#include "core/utf8.h"
#include "frontend/desktop/searchtools/searchtools.h"

namespace tessaron::searchtools {

namespace {

// Both tools go through the same stages: check that the bridge functions are there, verify the
// identity, read the arguments, take the dojo and its policy, do the local read, then build a JSON
// map. A failing stage returns its error at once, so a map is built only from a successful read.
// An episode is recorded for an answer and for a permission refusal of the main read, and for no
// other failure. The formatters keep no state and are shared, so a parent or an attachment looks
// like an opened document.
constexpr int64_t kParentContextWindow = 4;
constexpr int64_t kTranscriptWindowSec = 60;
constexpr int64_t kDefaultTimelineLimit = 20;
constexpr int64_t kMaxTimelineLimit = 100;
// A document older than this is one the user looked back for.
constexpr std::chrono::seconds kHistoricalAge{31'536'000};

std::string trimmed(std::string_view s) { return std::string(core::TrimSpace(s)); }

// The steady clock does not move with changes of the system time, so the span is never negative.
// Fractions are cut off: 1.9 ms reads as 1, anything under a millisecond as 0.
int64_t msSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               t0)
      .count();
}

core::Json chunkMaps(const std::vector<localsearch::ChunkRecord>& chunks) {
  core::Json out = core::Json::array();
  for (const localsearch::ChunkRecord& c : chunks) out.push_back(formatChunkMap(c));
  return out;
}

// An empty list is written as null, as the range reader's own JSON does for a missing one.
core::Json rangeMap(const localsearch::SpreadsheetRange& r) {
  core::Json m = core::Json::object();
  m["file_path"] = r.FilePath;
  m["sheet"] = r.Sheet;
  m["start_row"] = r.StartRow;
  m["end_row"] = r.EndRow;
  m["headers"] = r.Headers.empty() ? core::Json(nullptr) : core::Json(r.Headers);
  if (r.Rows.empty()) {
    m["rows"] = nullptr;
  } else {
    core::Json rows = core::Json::array();
    for (const auto& row : r.Rows) rows.push_back(core::Json(row));
    m["rows"] = std::move(rows);
  }
  m["range_ref"] = r.RangeRef;
  m["total_rows"] = r.TotalRows;
  return m;
}

}  // namespace

std::string formatOptionalUTC(const std::optional<core::Time>& t) {
  if (!t || *t == core::Time{}) return "";
  return formatUTC(*t);
}

core::Json formatDocumentSummaryMap(const localsearch::DocumentRecord& d) {
  core::Json m = core::Json::object();
  m["doc_id"] = d.ID;
  m["doc_kind"] = d.DocKind;
  m["title"] = d.Title;
  m["file_name"] = d.FileName;
  const std::string path = trimmed(d.FilePath);
  // A path of blanks only counts as missing and the external URI stands in, as stored and
  // untrimmed; with neither, the value is empty.
  m["uri_or_path"] = !path.empty() ? path : d.ExternalURI;
  m["occurred_at"] = formatUTC(d.OccurredAt);
  // No participants give an empty list, unlike the headers and rows of rangeMap, which turn to
  // null.
  m["participants"] =
      core::Json(d.Participants.empty() ? std::vector<std::string>{} : d.Participants);
  const std::string vis = trimmed(d.VisibilityScope);
  m["visibility"] = vis.empty() ? "private" : vis;
  if (!d.ParentDocID.empty()) m["parent_doc_id"] = d.ParentDocID;
  if (!d.ThreadKey.empty()) m["thread_key"] = d.ThreadKey;
  return m;
}

core::Json formatChunkMap(const localsearch::ChunkRecord& c) {
  core::Json m = core::Json::object();
  m["chunk_id"] = c.ID;
  m["doc_id"] = c.DocID;
  m["chunk_kind"] = c.ChunkKind;
  m["title"] = c.Title;
  m["context_header"] = c.ContextHeader;
  m["body"] = c.Body;
  m["ordinal"] = c.Ordinal;
  // A missing or malformed locator becomes an empty object, so readers can look up keys without
  // checking its kind.
  m["locator"] = c.Locator.is_object() ? c.Locator : core::Json::object();
  m["occurred_at"] = formatUTC(c.OccurredAt);
  return m;
}

// Reads the document or chunk asked for and, when it has a parent, the parent in a second read
// under the same identity. Of the two reads only the first can fail the call.
core::Result<core::Json> SearchTools::OpenSearchReceipt(const core::Context& ctx,
                                                        const core::Json& args) {
  const SearchToolsDeps& deps = deps_;
  const auto started = std::chrono::steady_clock::now();
  // Calling an empty std::function throws, so both are tested first. The dojo and the clock need
  // no test here: dojo() and now() have fallbacks of their own.
  if (!deps.ensureReady || !deps.openContext) {
    return core::Error::New("localsearch: local search bridge is unavailable");
  }
  auto id = deps.ensureReady(ctx);
  if (!id.ok()) return id.error();

  localsearch::OpenRequest req;
  req.DocID = stringArg(args, "doc_id");
  req.ChunkID = stringArg(args, "chunk_id");
  req.Sheet = stringArg(args, "sheet");
  req.StartRow = int64Arg(args, "start_row");
  req.EndRow = int64Arg(args, "end_row");
  req.ContextWindow = int64Arg(args, "context_window");
  // Each field falls back by itself, so one request may mix both sources: doc_id d-2 with
  // start_row 0 beside a receipt with doc_id d-1 and start_row 7 asks for d-2 from row 7. Rows
  // below 1 count as unset because int64Arg gives 0 for a missing value.
  if (args.is_object()) {
    auto receipt = args.find("receipt");
    if (receipt != args.end() && receipt->is_object()) {
      if (req.DocID.empty()) req.DocID = stringArg(*receipt, "doc_id");
      if (req.ChunkID.empty()) req.ChunkID = stringArg(*receipt, "chunk_id");
      auto locator = receipt->find("locator");
      if (locator != receipt->end() && locator->is_object()) {
        if (req.Sheet.empty()) req.Sheet = stringArg(*locator, "sheet");
        if (req.StartRow < 1) req.StartRow = int64Arg(*locator, "start_row");
        if (req.EndRow < 1) req.EndRow = int64Arg(*locator, "end_row");
      }
    }
  }
  if (req.DocID.empty() && req.ChunkID.empty()) {
    return core::Errorf("%w: doc_id or chunk_id is required", localsearch::ErrInvalidArgument);
  }
  // A clicked_rank below 1, or none, gives way to rank. The raw value is kept here and raised to 1
  // only for the episode of a successful opening.
  int64_t rank = int64Arg(args, "clicked_rank");
  if (rank < 1) rank = int64Arg(args, "rank");
  const int64_t dwell = int64Arg(args, "dwell_ms");
  const std::shared_ptr<SearchDojoBridge> dojo = this->dojo();
  const searchdojo::SearchPolicy active = policy(dojo);
  auto episode = [&] {
    searchdojo::SearchEpisode e;
    e.PolicyID = active.policy_id;
    e.PolicyVersion = active.version;
    e.HandedOffToChat = true;
    return e;
  };

  auto resp = deps.openContext(ctx, *id, req);
  if (!resp.ok()) {
    // Other errors, such as a document that is not found, leave no episode. The scope is all
    // because a refused read brings no document kind to derive it from.
    if (dojo && core::Is(resp.error(), localsearch::ErrPermissionDenied)) {
      searchdojo::SearchEpisode e = episode();
      e.SourceScope = "all";
      e.LatencyMs = msSince(started);
      e.ZeroResult = true;
      e.ACLCanaryBlocked = true;
      dojo->RecordSearchEpisode(e);
    }
    return resp.error();
  }

  core::Json out = core::Json::object();
  out["receipt"] = formatSearchReceiptMap(resp->Receipt);
  out["document"] = formatDocumentSummaryMap(resp->Document);
  out["surrounding_chunks"] = chunkMaps(resp->SurroundingChunks);
  // Overwritten at the end, when the parent read and the recording have taken their time too.
  out["elapsed_ms"] = 0;
  if (resp->FocalChunk) {
    out["focal_chunk"] = formatChunkMap(*resp->FocalChunk);
    if (resp->FocalChunk->ChunkKind == "transcript_window") {
      out["transcript_window_sec"] = kTranscriptWindowSec;
    }
  }
  if (resp->ParentDocument) {
    core::Json parent = formatDocumentSummaryMap(*resp->ParentDocument);
    if (!resp->ParentDocument->ID.empty()) {
      localsearch::OpenRequest preq;
      preq.DocID = resp->ParentDocument->ID;
      preq.ContextWindow = kParentContextWindow;
      // The parent is shown as well as it can be: a failing second read leaves its summary.
      if (auto p = deps.openContext(ctx, *id, preq); p.ok()) {
        std::vector<std::string> bodies;
        for (const localsearch::ChunkRecord& c : p->SurroundingChunks) {
          // Blank bodies are left out of the joined text but stay in chunks: a mail of three
          // chunks with a blank middle one gives two paragraphs beside three chunk maps.
          std::string b = trimmed(c.Body);
          if (!b.empty()) bodies.push_back(std::move(b));
        }
        parent["body"] = core::Join(bodies, "\n\n");
        parent["chunks"] = chunkMaps(p->SurroundingChunks);
        parent["receipt"] = formatSearchReceiptMap(p->Receipt);
      }
    }
    out["parent_email"] = std::move(parent);
  }
  if (!resp->ChildAttachments.empty()) {
    core::Json list = core::Json::array();
    for (const auto& d : resp->ChildAttachments) list.push_back(formatDocumentSummaryMap(d));
    out["child_attachments"] = std::move(list);
  }
  if (resp->SpreadsheetRange) out["spreadsheet_range"] = rangeMap(*resp->SpreadsheetRange);
  if (dojo) {
    const core::Time when = resp->Document.OccurredAt;
    searchdojo::SearchEpisode e = episode();
    e.SourceScope = docKindToSearchDojoScope(resp->Document.DocKind);
    // A zero date would seem ancient, so it is ruled out first. The limit is 365 days of 86,400
    // seconds and must be exceeded: 366 days count as historical, exactly 365 do not.
    e.HistoricalIntent = when != core::Time{} && now() - when > kHistoricalAge;
    e.HitCount = 1;
    e.LatencyMs = msSince(started);
    // An opening without a usable rank counts as the first hit, and a negative dwell such as -50
    // as 0.
    e.ClickedRank = std::max<int64_t>(rank, 1);
    e.ReceiptOpened = true;
    e.DwellMs = std::max<int64_t>(dwell, 0);
    dojo->RecordSearchEpisode(e);
  }
  out["elapsed_ms"] = msSince(started);
  return out;
}

core::Result<core::Json> SearchTools::CheckEntityTimeline(const core::Context& ctx,
                                                          const core::Json& args) {
  const SearchToolsDeps& deps = deps_;
  const auto started = std::chrono::steady_clock::now();
  if (!deps.ensureReady || !deps.timeline) {
    return core::Error::New("localsearch: local search bridge is unavailable");
  }
  auto id = deps.ensureReady(ctx);
  if (!id.ok()) return id.error();

  // stringArg trims, so an entity of blanks falls through to person and then name.
  std::string entity = stringArg(args, "entity");
  if (entity.empty()) entity = stringArg(args, "person");
  if (entity.empty()) entity = stringArg(args, "name");
  if (entity.empty()) {
    return core::Errorf("%w: entity is required", localsearch::ErrInvalidArgument);
  }
  auto from = parseSearchDateArg(args, "date_from", false);
  if (!from.ok()) return from.error();
  // With true, a plain day stands for its last nanosecond, so date_to 2024-02-12 still takes in an
  // event at 09:00 that day.
  auto to = parseSearchDateArg(args, "date_to", true);
  if (!to.ok()) return to.error();
  int64_t limit = int64Arg(args, "limit");
  // A missing or unreadable limit reads as 0 and gets the default of 20; 250 is cut to 100.
  if (limit < 1) limit = kDefaultTimelineLimit;
  if (limit > kMaxTimelineLimit) limit = kMaxTimelineLimit;

  localsearch::TimelineRequest req;
  req.Entity = entity;
  req.DateFrom = *from;
  req.DateTo = *to;
  req.Limit = limit;
  const std::shared_ptr<SearchDojoBridge> dojo = this->dojo();
  const searchdojo::SearchPolicy active = policy(dojo);
  // Does nothing without a dojo, so callers need no test. Latency is measured when it is called,
  // so it has to follow the read.
  auto record = [&](int64_t hits, bool zero, bool aclBlocked) {
    if (!dojo) return;
    searchdojo::SearchEpisode e;
    e.PolicyID = active.policy_id;
    e.PolicyVersion = active.version;
    e.SourceScope = "timeline";
    e.HistoricalIntent = true;
    e.HitCount = hits;
    e.LatencyMs = msSince(started);
    e.ZeroResult = zero;
    e.HandedOffToChat = true;
    e.ACLCanaryBlocked = aclBlocked;
    dojo->RecordSearchEpisode(e);
  };
  auto resp = deps.timeline(ctx, *id, req);
  if (!resp.ok()) {
    if (core::Is(resp.error(), localsearch::ErrPermissionDenied)) record(0, true, true);
    return resp.error();
  }

  core::Json months = core::Json::object();
  for (const auto& [k, n] : resp->MonthlyCounts) months[k] = n;
  core::Json milestones = core::Json::array();
  for (const localsearch::TimelineMilestone& m : resp->Milestones) {
    core::Json j = core::Json::object();
    j["occurred_at"] = formatUTC(m.OccurredAt);
    j["kind"] = m.Kind;
    j["title"] = m.Title;
    j["summary"] = m.Summary;
    j["doc_id"] = m.DocID;
    j["chunk_id"] = m.ChunkID;
    j["score"] = m.Score;
    j["receipt"] = formatSearchReceiptMap(m.Receipt);
    milestones.push_back(std::move(j));
  }
  core::Json out = core::Json::object();
  out["entity"] = resp->Entity;
  out["first_seen"] = formatOptionalUTC(resp->FirstSeen);
  out["last_seen"] = formatOptionalUTC(resp->LastSeen);
  out["activity_drop_off"] = formatOptionalUTC(resp->ActivityDropOff);
  out["total_mentions"] = resp->TotalMentions;
  out["monthly_counts"] = std::move(months);
  // Counted before the move below, after which milestones no longer holds the list.
  const int64_t milestoneCount = static_cast<int64_t>(milestones.size());
  out["milestones"] = std::move(milestones);
  // Hits are the milestones shown, while an empty result is judged by the mentions, so the two
  // need not agree.
  record(milestoneCount, resp->TotalMentions == 0, false);
  out["elapsed_ms"] = msSince(started);
  return out;
}

}  // namespace tessaron::searchtools
