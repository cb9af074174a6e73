// Query of Store: validation, the cache, the three channels, reciprocal-rank fusion with its
// bonuses, the thread expansion and boost, the order, two hits per document, and the hits with
// snippets and receipts.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/format.h"
#include "core/utf8.h"
#include "frontend/desktop/localsearch/query_channels.h"

namespace tessaron::localsearch {

namespace {

constexpr double kRRFK = 60;
constexpr double kFTSWeight = 1.35;
constexpr double kMetadataWeight = 0.85;

struct channelOutcome {
  bool ran = false;
  core::Error err;  // set when it ran and failed
};

// The chunk's year in UTC.
int yearOf(core::Time t) {
  auto days = std::chrono::floor<std::chrono::days>(t);
  return static_cast<int>(std::chrono::year_month_day(days).year());
}

bool contains(std::string_view hay, std::string_view needle) {
  return hay.find(needle) != std::string_view::npos;
}

}  // namespace

void applyCandidateBonuses(FusedCandidate& c, const std::vector<std::string>& tokens,
                           const std::string& person, const std::vector<std::string>& personTokens,
                           const std::vector<int>& years, bool historical, core::Time now) {
  const CandidateRow& r = c.row;
  const std::string meta =
      core::ToLower(r.chunk.Title + " " + r.chunk.ContextHeader + " " + r.doc.EntityTokens);
  const std::string body = core::ToLower(r.chunk.Body);
  std::string hay = meta + " " + body;
  if (!r.doc.Participants.empty()) {
    std::string people;
    for (size_t i = 0; i < r.doc.Participants.size(); ++i) {
      if (i > 0) people += ' ';
      people += r.doc.Participants[i];
    }
    hay += " " + core::ToLower(people);
  }

  bool wordsBuilt = false;
  std::vector<std::string_view> words;
  for (const std::string& t : tokens) {
    if (contains(hay, t)) {
      c.matchedTokens.insert(t);
      if (contains(meta, t)) c.score += 0.012;
      if (isIdentifierToken(t)) c.score += 0.025;
    } else if (t.size() >= 4) {
      if (!wordsBuilt) {
        extractUniqueWordViews(hay, 90, &words);
        wordsBuilt = true;
      }
      if (hasFuzzyWordViewMatch(t, words)) {
        c.matchedTokens.insert(t);
        c.score += 0.008;
      }
    }
  }
  if (!tokens.empty()) {
    c.score +=
        0.045 * static_cast<double>(c.matchedTokens.size()) / static_cast<double>(tokens.size());
  }
  if (r.bm25Rank < 0) c.score += 0.018 * std::min(25.0, -r.bm25Rank) / 25.0;

  if (!person.empty()) {
    if (contains(hay, person)) {
      c.score += 0.03;
      c.signals.insert("person_match");
    } else if (!personTokens.empty() &&
               countMatchedInText(personTokens, hay) == static_cast<int>(personTokens.size())) {
      c.score += 0.022;
      c.signals.insert("person_match");
    }
  }

  const bool hasTime = r.chunk.OccurredAt != core::Time{};
  if (!years.empty() && hasTime) {
    const int y = yearOf(r.chunk.OccurredAt);
    for (int d : years) {
      if (d == y) {
        c.score += 0.022;
        c.signals.insert("date_match");
        break;
      }
      if (d == y - 1 || d == y + 1) {
        c.score += 0.01;
        c.signals.insert("date_match");
        break;
      }
    }
  }
  if (!historical && hasTime) {
    double ageDays =
        std::chrono::duration<double, std::ratio<86400>>(now - r.chunk.OccurredAt).count();
    if (ageDays < 0) ageDays = 0;
    c.score += 0.006 / (1 + ageDays / 180);
  }
}

core::Result<QueryResponse> Store::Query(const core::Context& ctx, QueryRequest request) {
  const auto started = std::chrono::steady_clock::now();
  auto elapsedMs = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 started)
        .count();
  };

  const std::string subject(core::TrimSpace(request.CallerSubjectID));
  if (subject.empty())
    return core::Errorf("%w: caller_subject_id is required", ErrPermissionDenied);
  std::string tenant(core::TrimSpace(request.CallerTenantID));
  if (tenant.empty()) tenant = tenantID();
  std::string epoch(core::TrimSpace(request.ACLEpoch));
  if (epoch.empty()) epoch = ACLEpoch();
  if (request.Limit < 1) request.Limit = 10;
  if (request.Limit > 100) request.Limit = 100;
  request.Offset = std::clamp(request.Offset, 0, kMaxQueryOffset);
  const int limit = request.Limit;
  const int offset = request.Offset;
  // A later page ranks as if its hits and all before them were asked for at once, then returns
  // only its own: the channels read as far as that, so page after page reaches every match.
  const int reach = offset + limit;
  const bool includeAttachments = request.IncludeAttachments.value_or(true);

  const CacheKey key = makeQueryCacheKey(tenant, subject, epoch, request);
  // Read before any row: a write that commits meanwhile wipes the cache and moves this on, and
  // the answer built from the older rows is then not kept.
  const uint64_t generation = s_->cache.Generation();
  if (auto cached = s_->cache.Get(key)) {
    cached->CacheHit = true;
    cached->ElapsedMs = elapsedMs();
    return std::move(*cached);
  }

  if (ctx.Done()) return ctx.Err();
  auto lease = s_->lease(ctx);
  if (!lease.ok()) return lease.error();
  const ConnLease& db = *lease;
  // The channels read a dozen statements; one snapshot serves them all.
  ReadTransaction snapshot(db);

  const core::Time now = this->now();
  const HistoricalIntent intent = detectHistoricalIntent(now, request);
  const std::vector<std::string> tokens = extractSearchTokens(request.Query, request.Person);
  const SearchScope scope{&request, tenant, subject, includeAttachments};

  QueryStepTimes* const times = queryStepTimesOfThisThread();
  auto mark = std::chrono::steady_clock::now();
  // Adds the time since the last mark to *slot when the benchmark asked for step times.
  auto lap = [&](double QueryStepTimes::*slot) {
    if (times == nullptr) return;
    const auto t = std::chrono::steady_clock::now();
    times->*slot += std::chrono::duration<double, std::milli>(t - mark).count();
    mark = t;
  };

  channelOutcome fts, entity, metadata;
  std::vector<CandidateRow> ftsRows, entityRows, metadataRows;
  const int ftsLimit = std::max(30, 3 * reach);
  const int entityLimit = std::max(24, 2 * reach);
  const int metadataLimit = 60 + 2 * offset;
  if (!tokens.empty()) {
    fts.ran = true;
    auto rows = searchChunksFTS(ctx, db, tokens, {scope, ftsLimit});
    if (rows.ok()) {
      ftsRows = std::move(*rows);
    } else {
      fts.err = rows.error();
    }
    lap(&QueryStepTimes::ftsMs);
    const bool covered = static_cast<int>(ftsRows.size()) >= reach &&
                         topHitsCoverQuery(ftsRows, tokens, request.Person);
    if (!covered) {
      entity.ran = true;
      auto erows = searchEntitiesTrigram(ctx, db, tokens, {scope, &ftsRows, entityLimit});
      if (erows.ok()) {
        entityRows = std::move(*erows);
      } else {
        entity.err = erows.error();
      }
      lap(&QueryStepTimes::entityMs);
    }
  }
  if (request.DateFrom || request.DateTo || tokens.empty()) {
    metadata.ran = true;
    MetadataResult m = searchMetadataChannel(ctx, db, intent.years, {scope, metadataLimit});
    metadataRows = std::move(m.rows);
    metadata.err = m.err;
    lap(&QueryStepTimes::metadataMs);
  }

  // A question that could not be asked has no answer to give: a cancelled or timed-out call says
  // so, and when every channel that ran failed the first failure is the answer, never "no
  // results".
  if (ctx.Done()) return ctx.Err();
  bool anyFailed = false, anySucceeded = false;
  core::Error firstErr;
  for (const channelOutcome* c : {&fts, &entity, &metadata}) {
    if (!c->ran) continue;
    if (c->err.ok()) {
      anySucceeded = true;
    } else {
      anyFailed = true;
      if (firstErr.ok()) firstErr = c->err;
    }
  }
  if (!anySucceeded) return firstErr;

  CandidatePool pool;
  auto feed = [&](std::vector<CandidateRow>& rows, const char* signal, bool isFTS, bool isEntity,
                  double weight) {
    for (size_t i = 0; i < rows.size(); ++i) {
      CandidateRow& row = rows[i];
      if (!allowsCaller(tenant, subject, row.doc)) continue;
      if (!matchesSourceTypeFilter(row.sourceKind, request.SourceTypes, row.doc)) continue;
      if (!includeAttachments && row.doc.DocKind == "attachment") continue;
      if (!matchesDateFilter(row.chunk.OccurredAt, request.DateFrom, request.DateTo)) continue;
      const double w = isEntity ? 1.1 + 0.45 * row.trigramSim : weight;
      const double bm25Rank = row.bm25Rank;
      auto it = pool.find(row.chunk.ID);
      if (it == pool.end()) {
        // Nothing reads the channel's rows after they are fed, so a new candidate takes its row.
        FusedCandidate c;
        std::string id = row.chunk.ID;
        c.row = std::move(row);
        it = pool.emplace(std::move(id), std::move(c)).first;
      }
      FusedCandidate& c = it->second;
      c.signals.insert(signal);
      c.score += w / (kRRFK + static_cast<double>(i + 1));
      if (isFTS) c.row.bm25Rank = std::min(c.row.bm25Rank, bm25Rank);
    }
  };
  // A channel that read as many as it may have left matches unread, which a later page reads.
  // The trigram channel reads a few close names whatever the page, so it is never the reason.
  // Counted before the rows are fed, which moves them into the candidates.
  const bool ftsLimitReached = [&] {
    std::unordered_set<std::string_view> docs;
    for (const CandidateRow& row : ftsRows) docs.insert(row.doc.ID);
    return static_cast<int>(docs.size()) >= ftsLimit;
  }();
  const bool metadataLimitReached = static_cast<int>(metadataRows.size()) >= metadataLimit;
  feed(ftsRows, "fts", true, false, kFTSWeight);
  feed(entityRows, "trigram", false, true, 0);
  feed(metadataRows, "metadata", false, false, kMetadataWeight);

  if (includeAttachments && !pool.empty() && tokens.size() >= 2) {
    lap(&QueryStepTimes::fuseMs);
    expandLinkedThreadChunks(ctx, db, pool, tokens, scope);
    lap(&QueryStepTimes::expandMs);
  }

  const std::string person = core::ToLower(core::TrimSpace(request.Person));
  const std::vector<std::string> personTokens = extractSearchTokens(person, "");
  for (auto& [id, c] : pool) {
    applyCandidateBonuses(c, tokens, person, personTokens, intent.years, intent.historical, now);
  }
  applyParentAttachmentThreadBoost(pool, tokens);
  if (ctx.Done()) return ctx.Err();

  std::vector<FusedCandidate*> order;
  order.reserve(pool.size());
  for (auto& [id, c] : pool) order.push_back(&c);
  std::sort(order.begin(), order.end(), [](const FusedCandidate* a, const FusedCandidate* b) {
    return candidateBefore(*a, *b);
  });
  lap(&QueryStepTimes::fuseMs);

  std::vector<QueryHit> hits;
  std::unordered_map<std::string, int> perDoc;
  // Decided by the page's size, not by how far it reaches, so every page of one question caps
  // the same documents as its first page did.
  const bool capPerDoc = static_cast<int>(order.size()) > limit;
  // Hits of the ranking taken so far, those of earlier pages included.
  int ranked = 0;
  bool more = false;
  for (FusedCandidate* c : order) {
    int& taken = perDoc[c->row.doc.ID];
    if (capPerDoc && taken >= 2) continue;
    if (ranked >= reach) {
      more = true;
      break;
    }
    ++taken;
    if (ranked++ < offset) continue;
    CandidateRow& r = c->row;
    ensureChunkLocator(r);
    QueryHit h;
    h.ChunkID = r.chunk.ID;
    h.ChunkKind = r.chunk.ChunkKind;
    h.ContextHeader = r.chunk.ContextHeader;
    h.OccurredAt = r.chunk.OccurredAt;
    h.DocID = r.doc.ID;
    h.ParentDocID = r.doc.ParentDocID;
    h.ThreadKey = r.doc.ThreadKey;
    h.DocKind = r.doc.DocKind;
    h.Title = r.doc.Title;
    h.VisibilityScope = r.doc.VisibilityScope;
    h.OwnerSubjectID = r.doc.OwnerSubjectID;
    h.Snippet = buildSnippet(r.chunk.Body, tokens, 240);
    h.Receipt = buildReceipt(r.doc, &r.chunk, r.sourceKind, h.Snippet);
    h.Score = std::round(c->score * 10000) / 10000;
    h.MatchedSignals.assign(c->signals.begin(), c->signals.end());
    hits.push_back(std::move(h));
  }

  lap(&QueryStepTimes::hitsMs);

  QueryResponse resp;
  resp.Query = request.Query;
  resp.HistoricalMode = intent.historical;
  resp.DetectedYears = intent.years;
  resp.Hits = std::move(hits);
  resp.TotalCandidates = static_cast<int>(pool.size());
  resp.More = more || ftsLimitReached || metadataLimitReached;
  resp.CacheHit = false;
  resp.ElapsedMs = elapsedMs();
  // An answer missing a failed channel's rows is shown once but not kept: the next asking tries
  // that channel again.
  if (!anyFailed) s_->cache.Put(key, resp, generation);
  return resp;
}

}  // namespace tessaron::localsearch
