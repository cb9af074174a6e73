// The history search: the arguments read, one local query for the verified identity under the
// active policy, the cloud's hits fused with the local ones when the caller has some, and one
// search episode for every search that reached the query.
#include <algorithm>
#include <chrono>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/format.h"
#include "core/time.h"
#include "core/utf8.h"
#include "frontend/desktop/searchtools/searchtools.h"

namespace tessaron::searchtools {

namespace {

// A limit that is missing, unreadable or below 1 becomes 10, and one above 100 becomes 100.
constexpr int64_t kDefaultLimit = 10;
constexpr int64_t kMaxLimit = 100;
// With cloud hits a small page asks the index for more, so the fusion has local rows to weigh.
constexpr int64_t kMinFusionRequest = 20;
// The recency boost for an ordinary search; for a historical one the policy's scale shrinks it or
// turns it off.
constexpr double kRecencyBoost = 0.12;

std::string trimmed(std::string_view s) { return std::string(core::TrimSpace(s)); }

std::string orPrivate(std::string_view visibility) {
  std::string v = trimmed(visibility);
  return v.empty() ? "private" : v;
}

// An absent time and a default time both print as an empty string, the second through formatUTC.
std::string formatTime(const std::optional<core::Time>& t) {
  return t ? formatUTC(*t) : std::string();
}

core::Json stringList(const std::vector<std::string>& items) {
  core::Json out = core::Json::array();
  for (const std::string& s : items) out.push_back(s);
  return out;
}

// Uses the steady clock, so a change of the system time cannot bend the result. Part milliseconds
// are cut off: 1.9 ms counts as 1.
int64_t msSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               t0)
      .count();
}

// A locator's object, or an empty one when the text is blank or not an object.
core::Json locatorObject(std::string_view text) {
  if (core::TrimSpace(text).empty()) return core::Json::object();
  auto parsed = core::ParseJson(text);
  if (!parsed.ok() || !parsed->is_object()) return core::Json::object();
  return *parsed;
}

// The first of the keys whose text is not blank.
std::string firstString(const core::Json& hit, std::initializer_list<std::string_view> keys) {
  // Order is priority: a key later in the list is read only when the earlier ones are missing,
  // blank or not strings.
  for (std::string_view k : keys) {
    std::string v = stringArg(hit, k);
    if (!v.empty()) return v;
  }
  return {};
}

}  // namespace

// Names the policy prior that weighs a hit. The document kind is trimmed and lowercased, but
// chunkKind is compared as it stands. An attachment with "sheet_rows" gives "attachment_xlsx", any
// other attachment "attachment_pdf", and an unlisted kind falls to "doc".
std::string policySourcePriorKey(std::string_view docKind, std::string_view chunkKind) {
  const std::string kind = core::ToLower(core::TrimSpace(docKind));
  if (kind == "pdf") return "attachment_pdf";
  if (kind == "email") return "email";
  if (kind == "attachment") {
    return chunkKind == "sheet_rows" || chunkKind == "sheet_schema" ? "attachment_xlsx"
                                                                    : "attachment_pdf";
  }
  if (kind == "transcript") return "meeting_transcript";
  if (kind == "spreadsheet") return "spreadsheet";
  return "doc";
}

federated::Candidate localHitToFederatedCandidate(const localsearch::QueryHit& h,
                                                  const searchdojo::SearchPolicy& policy) {
  federated::Candidate c;
  c.Origin = federated::kLocal;
  c.Provider = trimmed(h.Receipt.SourceKind);
  if (c.Provider.empty()) c.Provider = h.DocKind;
  c.DocID = h.DocID;
  c.ChunkID = h.ChunkID;
  c.DocKind = h.DocKind;
  c.Title = h.Title;
  c.Snippet = h.Snippet;
  // The default time means unknown, so the candidate's time is left unset rather than passed on as
  // a real, very old date.
  if (h.OccurredAt != core::Time{}) c.OccurredAt = h.OccurredAt;
  c.ParentDocID = h.ParentDocID;
  c.ThreadKey = h.ThreadKey;
  // The prior scales the index's score before the merge: a score of 0.8 with a prior of 0.5 enters
  // as 0.4.
  c.BaseScore = h.Score * policy.SourcePrior(policySourcePriorKey(h.DocKind, h.ChunkKind));
  c.VisibilityScope = orPrivate(h.VisibilityScope);
  c.ParentSummary = h.ContextHeader;
  c.URIOrPath = h.Receipt.PathOrURI;
  // An empty locator leaves LocatorJSON blank, which locatorObject later turns back into an empty
  // object. A locator that cannot be written is dropped without failing the hit.
  if (h.Receipt.Locator.is_object() && !h.Receipt.Locator.empty()) {
    if (auto text = core::WriteJson(h.Receipt.Locator); text.ok()) c.LocatorJSON = *text;
  }
  // A document with a parent counts as an attachment whatever its own kind says.
  c.IsAttachment = h.DocKind == "attachment" || !h.ParentDocID.empty();
  return c;
}

core::Result<federated::Candidate> decodeCloudHitMap(const core::Json& hit) {
  federated::Candidate c;
  c.Origin = federated::kCloud;
  // The date is the one field that can fail a hit. The others fall back to an empty or default
  // value when missing or of the wrong type.
  auto when = parseSearchDateArg(hit, "occurred_at", false);
  if (!when.ok()) return when.error();
  c.OccurredAt = *when;
  c.LocatorJSON = stringArg(hit, "locator_json");
  // The ready-made text in locator_json wins; the locator object is serialized only when that text
  // is blank.
  if (c.LocatorJSON.empty() && hit.is_object()) {
    auto loc = hit.find("locator");
    if (loc != hit.end() && loc->is_object() && !loc->empty()) {
      if (auto text = core::WriteJson(*loc); text.ok()) c.LocatorJSON = *text;
    }
  }
  c.VisibilityScope = firstString(hit, {"visibility_scope", "visibility"});
  if (c.VisibilityScope.empty()) c.VisibilityScope = "private";
  c.BaseScore = floatArg(hit, "base_score");
  // floatArg gives 0 for a missing value, so a base_score of exactly 0 also falls back to score.
  if (c.BaseScore == 0) c.BaseScore = floatArg(hit, "score");
  c.Provider = firstString(hit, {"provider", "source_kind"});
  c.ExternalUID = stringArg(hit, "external_uid");
  c.DocID = stringArg(hit, "doc_id");
  c.ChunkID = stringArg(hit, "chunk_id");
  c.SourceID = stringArg(hit, "source_id");
  c.DocKind = stringArg(hit, "doc_kind");
  c.Title = stringArg(hit, "title");
  c.Snippet = firstString(hit, {"snippet", "quote"});
  c.Participants = stringSliceArg(hit, "participants");
  c.ParentDocID = stringArg(hit, "parent_doc_id");
  c.ThreadKey = stringArg(hit, "thread_key");
  c.ParentSummary = stringArg(hit, "parent_summary");
  c.URIOrPath = firstString(hit, {"uri_or_path", "path_or_uri"});
  c.IsAttachment = optionalBoolArg(hit, "is_attachment").value_or(false);
  return c;
}

core::Result<std::vector<federated::Candidate>> parseCloudHitsArg(const core::Json& args) {
  std::vector<federated::Candidate> out;
  if (!args.is_object()) return out;
  auto it = args.find("cloud_hits");
  // A missing or null cloud_hits is the same as an empty list and means a purely local search.
  if (it == args.end() || it->is_null()) return out;
  if (!it->is_array()) {
    return core::Errorf("%w: cloud_hits must be a list", localsearch::ErrInvalidArgument);
  }
  for (const core::Json& e : *it) {
    if (!e.is_object()) {
      return core::Errorf("%w: cloud_hits entries must be objects",
                          localsearch::ErrInvalidArgument);
    }
    auto c = decodeCloudHitMap(e);
    // One bad entry fails the whole list instead of being skipped, so the caller does not get a
    // merge that silently lacks some of its hits.
    if (!c.ok()) return c.error();
    out.push_back(std::move(*c));
  }
  return out;
}

// Builds the row for one merged hit. With a matching local hit the receipt starts from the index's
// own; with null it is put together from the merged fields alone. The caller keeps ownership of
// local.
core::Json formatMergedHitMap(const federated::MergedHit& m, const localsearch::QueryHit* local) {
  core::Json out = core::Json::object();
  out["doc_id"] = m.DocID;
  out["chunk_id"] = m.ChunkID;
  out["doc_kind"] = m.DocKind;
  out["title"] = m.Title;
  out["snippet"] = m.Snippet;
  out["occurred_at"] = formatTime(m.OccurredAt);
  out["score"] = m.FusedScore;
  out["visibility"] = orPrivate(m.VisibilityScope);
  out["origins"] = stringList(m.Origins);
  out["boost_reasons"] = stringList(m.BoostReasons);
  if (local != nullptr) {
    // A copy, because the next lines change it while the hit itself belongs to the query's
    // response. The merged visibility replaces the receipt's own, whereas path and quote only fill
    // gaps.
    localsearch::Receipt r = local->Receipt;
    if (!m.VisibilityScope.empty()) r.Visibility = m.VisibilityScope;
    if (r.PathOrURI.empty()) r.PathOrURI = m.URIOrPath;
    if (r.Quote.empty()) r.Quote = m.Snippet;
    out["receipt"] = formatSearchReceiptMap(r);
  } else {
    core::Json r = core::Json::object();
    std::string label = trimmed(m.Title);
    if (label.empty()) label = trimmed(m.ParentSummary);
    if (label.empty()) label = m.DocID;
    // Adds the day to the label, so "Budget" from 1 May 2024 reads "Budget (2024-05-01)"; the
    // first ten characters of the formatted time are the date. Without the check for the default
    // time the label would end in empty brackets.
    if (m.OccurredAt && *m.OccurredAt != core::Time{} && !label.empty()) {
      label = core::Format("%s (%s)", label, formatUTC(*m.OccurredAt).substr(0, 10));
    }
    r["label"] = label;
    std::string kind = trimmed(m.Provider);
    if (kind.empty()) kind = trimmed(m.DocKind);
    if (kind.empty()) kind = "cloud";
    r["source_kind"] = kind;
    r["uri_or_path"] = trimmed(m.URIOrPath);
    r["locator"] = locatorObject(m.LocatorJSON);
    r["quote"] = trimmed(m.Snippet);
    r["occurred_at"] = formatTime(m.OccurredAt);
    r["visibility"] = orPrivate(m.VisibilityScope);
    if (!m.DocID.empty()) r["doc_id"] = m.DocID;
    if (!m.ParentDocID.empty()) r["parent_doc_id"] = m.ParentDocID;
    if (!m.ChunkID.empty()) r["chunk_id"] = m.ChunkID;
    if (!m.DocKind.empty()) r["doc_kind"] = m.DocKind;
    out["receipt"] = std::move(r);
  }
  if (!m.ParentDocID.empty()) out["parent_doc_id"] = m.ParentDocID;
  if (!m.ThreadKey.empty()) out["thread_key"] = m.ThreadKey;
  if (!m.ParentSummary.empty()) out["context_header"] = m.ParentSummary;
  return out;
}

core::Result<core::Json> SearchTools::SearchWorkspaceHistory(const core::Context& ctx,
                                                             const core::Json& args) {
  const auto started = std::chrono::steady_clock::now();
  // Both hooks are tested before use, since calling an empty std::function throws. The identity
  // from ensureReady is what the query runs under, so it must succeed before anything is searched.
  if (!deps_.ensureReady || !deps_.query) {
    return core::Error::New("localsearch: local search bridge is unavailable");
  }
  auto id = deps_.ensureReady(ctx);
  if (!id.ok()) return id.error();

  localsearch::QueryRequest req;
  req.Query = stringArg(args, "query");
  req.Person = stringArg(args, "person");
  // The two bounds differ in the last argument: a plain date_to stretches to the end of its day,
  // so the same day in both fields covers that day in full.
  auto from = parseSearchDateArg(args, "date_from", false);
  if (!from.ok()) return from.error();
  auto to = parseSearchDateArg(args, "date_to", true);
  if (!to.ok()) return to.error();
  req.DateFrom = *from;
  req.DateTo = *to;
  req.SourceTypes = stringSliceArg(args, "source_types");
  // The single source_type is a fallback and is ignored once source_types holds at least one
  // usable string.
  if (req.SourceTypes.empty()) {
    if (std::string one = stringArg(args, "source_type"); !one.empty()) req.SourceTypes = {one};
  }
  req.IncludeAttachments = optionalBoolArg(args, "include_attachments");
  const std::optional<bool> historical = optionalBoolArg(args, "historical_mode");
  int64_t limit = int64Arg(args, "limit");
  // A screen pages through every match: the hits of the ranking its earlier pages showed.
  const int64_t offset =
      std::clamp<int64_t>(int64Arg(args, "offset"), 0, localsearch::kMaxQueryOffset);
  const bool reformulated = optionalBoolArg(args, "reformulated").value_or(false);
  const bool handedOff = optionalBoolArg(args, "handed_off_to_chat").value_or(true);
  auto cloud = parseCloudHitsArg(args);
  if (!cloud.ok()) return cloud.error();
  // Limit, source types or cloud hits alone do not make a search. This check has to follow the
  // argument reading, as it relies on trimmed strings and parsed dates.
  if (req.Query.empty() && req.Person.empty() && !req.DateFrom && !req.DateTo) {
    return core::Errorf("%w: query, person, or date range is required",
                        localsearch::ErrInvalidArgument);
  }
  // The fusion ranks the cloud's hits with the local ones from the first: a later local page
  // has no place in it.
  if (offset > 0 && !cloud->empty()) {
    return core::Errorf("%w: offset cannot be combined with cloud_hits",
                        localsearch::ErrInvalidArgument);
  }

  // The local shared_ptr keeps the bridge alive until the episode is recorded. The policy is
  // copied once, so ranking, the reported policy id and the episode all refer to the same version
  // even if the active one changes meanwhile.
  const std::shared_ptr<SearchDojoBridge> dojo = this->dojo();
  const searchdojo::SearchPolicy active = policy(dojo);
  // The clock is read once, so intent detection and the recency boost measure from the same
  // moment.
  const core::Time current = now();
  if (limit < 1) limit = kDefaultLimit;
  if (limit > kMaxLimit) limit = kMaxLimit;
  int64_t requestLimit = limit;
  if (!cloud->empty() && limit < kMinFusionRequest) {
    // A limit of 5 asks the index for 20 rows and a limit of 15 asks for 30. The merge still gets
    // the caller's limit, so the extra rows widen the choice and not the page.
    requestLimit = std::min(std::max(2 * limit, kMinFusionRequest), kMaxLimit);
  }
  req.Limit = static_cast<int>(requestLimit);
  req.Offset = static_cast<int>(offset);
  // An explicit mode decides; otherwise the policy may mark the question as one about the past,
  // by its dates and wording or by its own phrases, and the index detects the rest itself.
  bool detected = false;
  // Tests whether the mode was given, not its value: an explicit false also ends the matter, and
  // detected then stays false.
  if (historical) {
    req.HistoricalMode = historical;
  } else if (active.enable_historical_intent) {
    detected = federated::DetectHistoricalIntent(req.Query, req.DateFrom, req.DateTo, current) ||
               matchesPolicyHistoricalKeywords(req.Query, active.historical_keywords);
    // When nothing is detected the field stays unset instead of false, which leaves the index free
    // to decide.
    if (detected) req.HistoricalMode = true;
  }
  const std::string scope = deriveSearchDojoScope(req.SourceTypes, stringArg(args, "source_scope"));

  // Captures by reference and takes the latency when called, so it must run inside this method and
  // after the work it measures. Without a bridge it does nothing. ZeroResult follows from the hit
  // count, so a failed query is counted as a zero result too.
  auto record = [&](bool historicalIntent, int64_t hits, bool aclBlocked) {
    if (!dojo) return;
    searchdojo::SearchEpisode e;
    e.PolicyID = active.policy_id;
    e.PolicyVersion = active.version;
    e.SourceScope = scope;
    e.HistoricalIntent = historicalIntent;
    e.HitCount = hits;
    e.LatencyMs = msSince(started);
    e.Reformulated = reformulated;
    e.ZeroResult = hits == 0;
    e.HandedOffToChat = handedOff;
    e.ACLCanaryBlocked = aclBlocked;
    dojo->RecordSearchEpisode(e);
  };

  auto resp = deps_.query(ctx, *id, req);
  if (!resp.ok()) {
    // A failed query has no response to ask, so the mode sent in the request is recorded. The ACL
    // flag is set only when the failure was a permission refusal.
    record(req.HistoricalMode.value_or(false), 0,
           core::Is(resp.error(), localsearch::ErrPermissionDenied));
    return resp.error();
  }
  // True when either the index or the checks above saw a historical question. With an explicit
  // mode, detected is false and the index's answer stands alone.
  const bool historicalFlag = resp->HistoricalMode || detected;

  static const std::vector<localsearch::QueryHit> kNoHits;
  // Refers into resp without copying, or to the static empty list when the response holds none.
  // The lookup maps below store pointers to these elements, so resp must stay untouched until the
  // rows are built.
  const std::vector<localsearch::QueryHit>& localHits = resp->Hits ? *resp->Hits : kNoHits;
  core::Json hits = core::Json::array();
  if (cloud->empty()) {
    for (const localsearch::QueryHit& h : localHits) {
      // Caps the page in case the index hands back more rows than the limit.
      if (static_cast<int64_t>(hits.size()) >= limit) break;
      hits.push_back(formatLocalHitMap(h));
    }
  } else {
    std::vector<federated::Candidate> local;
    local.reserve(localHits.size());
    std::unordered_map<std::string, const localsearch::QueryHit*> byChunk, byDoc;
    for (const localsearch::QueryHit& h : localHits) {
      local.push_back(localHitToFederatedCandidate(h, active));
      // Keys look like "doc1|chunk3". Hits without a chunk id are left out here and are found
      // through their document; emplace keeps the first entry for a repeated key.
      if (!h.ChunkID.empty()) byChunk.emplace(h.DocID + "|" + h.ChunkID, &h);
      byDoc.emplace(h.DocID, &h);  // the first hit of a document wins
    }
    federated::MergeConfig cfg;
    cfg.RRFK = active.rrf_k;
    cfg.LocalWeight = 1.0;
    cfg.CloudWeight = 1.0;
    cfg.ParentAttachmentBoost = active.parent_attachment_boost;
    cfg.ThreadGroupBoost = active.thread_group_boost;
    cfg.RecencyHalfLifeDays = active.recency_half_life_days;
    cfg.Now = current;
    cfg.Limit = limit;
    cfg.RecencyBoost = kRecencyBoost;
    if (historicalFlag) {
      // The policy's scale weakens recency for questions about the past: a scale of 0.5 brings the
      // boost from 0.12 to 0.06, and 0 or less switches it off.
      if (active.historical_recency_scale <= 0) {
        cfg.DisableRecency = true;
        cfg.RecencyBoost = 0;
      } else {
        cfg.RecencyBoost = kRecencyBoost * active.historical_recency_scale;
      }
    }
    for (const federated::MergedHit& m : federated::Merge(local, *cloud, cfg)) {
      const localsearch::QueryHit* source = nullptr;
      // Looks for the exact chunk first and then for any local hit of the same document, so a
      // cloud hit on another chunk can still use a local receipt. If both miss, source stays null
      // and the receipt comes from the merged fields.
      if (auto c = byChunk.find(m.DocID + "|" + m.ChunkID); c != byChunk.end()) {
        source = c->second;
      } else if (auto d = byDoc.find(m.DocID); d != byDoc.end()) {
        source = d->second;
      }
      hits.push_back(formatMergedHitMap(m, source));
    }
  }

  int64_t total = resp->TotalCandidates;
  // The index counts only its own candidates, so merged cloud rows can outnumber them: 3
  // candidates and 8 rows are reported as 8.
  if (!cloud->empty() && total < static_cast<int64_t>(hits.size())) {
    total = static_cast<int64_t>(hits.size());
  }
  core::Json years = core::Json::array();
  for (int y : resp->DetectedYears) years.push_back(y);
  // Must be read before hits is moved into the result below, since the size of a moved-from value
  // cannot be relied on.
  const int64_t returned = static_cast<int64_t>(hits.size());
  record(historicalFlag, returned, false);

  core::Json out = core::Json::object();
  out["query"] = req.Query;
  out["historical_mode"] = historicalFlag;
  out["detected_years"] = std::move(years);
  out["total_candidates"] = total;
  out["has_more"] = resp->More;
  // Says that the caller passed cloud hits, not that one of them made it into the page.
  out["federated_merged"] = !cloud->empty();
  out["policy_id"] = active.policy_id;
  out["policy_version"] = active.version;
  out["cache_hit"] = resp->CacheHit;
  // Measured afresh, so it can be slightly larger than the latency stored in the episode.
  out["elapsed_ms"] = msSince(started);
  out["hits"] = std::move(hits);
  return out;
}

}  // namespace tessaron::searchtools
