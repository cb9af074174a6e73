// The history search: the arguments read, one local query for the verified identity, and its
// hits as local hit maps.
#include <chrono>

#include "core/format.h"
#include "frontend/desktop/searchtools/searchtools.h"

namespace tessaron::searchtools {

core::Result<core::Json> HistorySearch::SearchWorkspaceHistory(const core::Context& ctx,
                                                               const core::Json& args) {
  const auto started = std::chrono::steady_clock::now();
  if (!deps_.ensureReady || !deps_.query) {
    return core::Error::New("localsearch: local search bridge is unavailable");
  }
  auto id = deps_.ensureReady(ctx);
  if (!id.ok()) return id.error();

  localsearch::QueryRequest req;
  req.Query = stringArg(args, "query");
  req.Person = stringArg(args, "person");
  auto from = parseSearchDateArg(args, "date_from", false);
  if (!from.ok()) return from.error();
  auto to = parseSearchDateArg(args, "date_to", true);
  if (!to.ok()) return to.error();
  req.DateFrom = *from;
  req.DateTo = *to;
  req.SourceTypes = stringSliceArg(args, "source_types");
  if (req.SourceTypes.empty()) {
    if (std::string one = stringArg(args, "source_type"); !one.empty()) req.SourceTypes = {one};
  }
  req.IncludeAttachments = optionalBoolArg(args, "include_attachments");
  const std::optional<bool> historical = optionalBoolArg(args, "historical_mode");
  int64_t limit = int64Arg(args, "limit");
  if (req.Query.empty() && req.Person.empty() && !req.DateFrom && !req.DateTo) {
    return core::Errorf("%w: query, person, or date range is required",
                        localsearch::ErrInvalidArgument);
  }
  if (limit < 1) limit = 10;
  if (limit > 100) limit = 100;
  req.Limit = static_cast<int>(limit);
  // An explicit mode decides; otherwise the policy's phrases can mark the question as one about
  // the past, and the index detects the rest itself.
  const bool keywordIntent =
      !historical && matchesPolicyHistoricalKeywords(req.Query, defaultHistoricalKeywords());
  if (historical) {
    req.HistoricalMode = historical;
  } else if (keywordIntent) {
    req.HistoricalMode = true;
  }

  auto resp = deps_.query(ctx, *id, req);
  if (!resp.ok()) return resp.error();

  core::Json years = core::Json::array();
  for (int y : resp->DetectedYears) years.push_back(y);
  core::Json hits = core::Json::array();
  if (resp->Hits) {
    for (const localsearch::QueryHit& h : *resp->Hits) {
      if (static_cast<int64_t>(hits.size()) >= limit) break;
      hits.push_back(formatLocalHitMap(h));
    }
  }
  core::Json out = core::Json::object();
  out["query"] = req.Query;
  out["historical_mode"] = resp->HistoricalMode || keywordIntent;
  out["detected_years"] = std::move(years);
  out["total_candidates"] = resp->TotalCandidates;
  out["federated_merged"] = false;
  out["policy_id"] = kDefaultPolicyID;
  out["policy_version"] = kDefaultPolicyVersion;
  out["cache_hit"] = resp->CacheHit;
  out["elapsed_ms"] = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - started)
                          .count();
  out["hits"] = std::move(hits);
  return out;
}

}  // namespace tessaron::searchtools
