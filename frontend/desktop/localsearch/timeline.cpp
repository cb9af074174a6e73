// The entity timeline: every document that mentions a person or name,
// classified and counted per month, the date its activity dropped off and the
// strongest milestones with receipts.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/format.h"
#include "core/strings.h"
#include "core/time.h"
#include "core/utf8.h"
#include "frontend/desktop/localsearch/open_internal.h"
#include "frontend/desktop/localsearch/query_channels.h"

namespace tessaron::localsearch {

namespace {

constexpr int64_t kDefaultMilestoneLimit = 20;
constexpr int kEnvelopeLimit = 1000;
constexpr int kPhraseLimit = 256;
constexpr int kEntityDocLimit = 1000;
constexpr int kTrigramLimit = 60;
constexpr int kSummaryBytes = 220;
constexpr double kTrigramMatchFloor = 0.65;

struct docHit {
  // Every hit's document and chunk ids and the chunk's time.
  std::string docID, chunkID;
  core::Time occurredAt;
  // A row a statement read, whole. A row read through the connection's documents holds only
  // the chunk's title, body and locator besides: the rest is filled from the kept document for
  // the few hits that become milestones.
  std::unique_ptr<CandidateRow> statementRow;
  const TimelineDocument* keptDoc = nullptr;
  // What the row would have held of the kept document: the envelope's lean columns or the
  // candidate read's.
  enum class keptColumns { envelope, candidate };
  keptColumns keptFill = keptColumns::candidate;
  std::string chunkTitle, chunkBody, locatorJSON;

  bool isParticipant = false;
  std::string milestoneKind;
  double milestoneScore = 0;
  std::optional<core::Time> explicitDate;
  bool retrospective = false;
  bool classified = false;

  // Takes over a row a statement read.
  void take(CandidateRow&& row) {
    docID = row.doc.ID;
    chunkID = row.chunk.ID;
    occurredAt = row.chunk.OccurredAt;
    statementRow = std::make_unique<CandidateRow>(std::move(row));
  }
  void take(const CandidateRow& row) { take(CandidateRow(row)); }

  // The row as the reads that found it would have given it whole.
  CandidateRow candidateRow() {
    if (statementRow != nullptr) return std::move(*statementRow);
    CandidateRow row;
    if (keptFill == keptColumns::envelope) {
      fillKeptEnvelopeDocument(row, *keptDoc);
    } else {
      fillKeptCandidateDocument(row, *keptDoc, 0);
      row.chunk.Title = std::move(chunkTitle);
      row.chunk.Body = std::move(chunkBody);
      row.locatorJSON = std::move(locatorJSON);
    }
    row.doc.ID = docID;
    row.chunk.ID = chunkID;
    row.chunk.OccurredAt = occurredAt;
    return row;
  }
};

struct pendingMilestone {
  docHit* hit = nullptr;
  std::string overrideKind;
  double bonus = 0;
  double score = 0;
};

// glibc's memmem: a chunk's text is long, and a name's first letter is in most of its words, where
// a search for the first byte then a compare at each finds it slowly.
bool contains(std::string_view text, std::string_view part) {
  if (part.empty()) return true;
  return ::memmem(text.data(), text.size(), part.data(), part.size()) != nullptr;
}

std::string participantsLower(const DocumentRecord& doc) {
  return core::ToLower(core::Join(doc.Participants, " "));
}

bool isSet(core::Time t) { return t != core::Time{}; }

// The UTC year and month of a time, as one number (year * 12 + month - 1).
int64_t monthOf(core::Time t) {
  const int64_t secs = core::UnixSeconds(t);
  const int64_t days = secs >= 0 ? secs / 86400 : -((-secs + 86399) / 86400);
  int64_t year = 0;
  unsigned month = 0, day = 0;
  core::CivilFromDays(days, &year, &month, &day);
  return year * 12 + static_cast<int64_t>(month) - 1;
}

std::string monthKey(int64_t month) {
  const int64_t year = month >= 0 ? month / 12 : -((-month + 11) / 12);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u", static_cast<int>(year),
                static_cast<unsigned>(month - year * 12 + 1));
  return buf;
}

double roundMilli(double v) { return std::round(v * 1000) / 1000; }

// Everything one call works on: the caller, the entity and the hits found so
// far.
class timelineBuilder {
 public:
  timelineBuilder(std::string tenant, std::string subject, std::string entityLower,
                  std::vector<std::string> tokens, const TimelineRequest& request)
      : tenant_(std::move(tenant)),
        subject_(std::move(subject)),
        entityLower_(std::move(entityLower)),
        tokens_(std::move(tokens)),
        request_(request) {}

  std::unordered_map<std::string, docHit>& hits() { return hits_; }
  // The connection's documents, whose lowered texts stand for the row's own when they agree.
  void keep(const TimelineDocuments* kept) { kept_ = kept; }
  const std::vector<std::string>& tokens() const { return tokens_; }

  bool admits(const CandidateRow& row) const {
    return allowsCaller(tenant_, subject_, row.doc) &&
           matchesDateFilter(row.chunk.OccurredAt, request_.DateFrom, request_.DateTo);
  }

  // An envelope row stands for its document until a chunk of it is classified.
  // Returns whether the document should have its first chunks classified.
  bool addEnvelope(CandidateRow row) {
    if (!admits(row)) return false;
    docHit hit;
    const bool sheet = row.doc.DocKind == "spreadsheet";
    hit.milestoneKind = sheet ? "roster" : "mention";
    hit.milestoneScore = sheet ? 1.2 : 0.6;
    const TimelineDocument* td = keptDoc(row.doc);
    std::string peopleOwn;
    const std::string& people = td != nullptr && td->participants == row.doc.Participants
                                    ? td->participantsLower
                                    : (peopleOwn = participantsLower(row.doc));
    hit.isParticipant = participantMatchesLower(people, entityLower_, tokens_);
    const bool cue = sheet || (td != nullptr && td->title == row.doc.Title
                                   ? td->titleCue
                                   : titleHasTimelineCue(core::ToLower(row.doc.Title)));
    std::string id = row.doc.ID;
    hit.take(std::move(row));
    hits_.insert_or_assign(std::move(id), std::move(hit));
    return cue;
  }

  // The same for an envelope row of the kept documents: the hit keeps the document's place, and
  // its row only the ids and the time, until it becomes a milestone.
  bool addEnvelope(const TimelineEnvelopeRow& row) {
    const TimelineDocument& td = *row.doc;
    if (!allowsCaller(tenant_, subject_, td.tenantID, td.visibilityScope, td.ownerSubjectID,
                      td.allowedSubjects) ||
        !matchesDateFilter(timeFromSeconds(row.occurredAt), request_.DateFrom, request_.DateTo)) {
      return false;
    }
    docHit hit;
    const bool sheet = td.docKind == "spreadsheet";
    hit.milestoneKind = sheet ? "roster" : "mention";
    hit.milestoneScore = sheet ? 1.2 : 0.6;
    hit.isParticipant = participantMatchesLower(td.participantsLower, entityLower_, tokens_);
    hit.keptDoc = &td;
    hit.keptFill = docHit::keptColumns::envelope;
    hit.docID = td.id;
    hit.chunkID = row.chunkID;
    hit.occurredAt = timeFromSeconds(row.occurredAt);
    hits_.insert_or_assign(td.id, std::move(hit));
    return sheet || td.titleCue;
  }

  // A row of a read that is done with it is taken over rather than copied.
  void consider(const CandidateRow& row) { considerRow(row); }
  void consider(CandidateRow&& row) { considerRow(std::move(row)); }

  // Every row of a candidate read, in its order.
  void consider(TimelineBatchResult& batch) {
    for (const TimelineBatchResult::entry& e : batch.order) {
      if (e.kept) {
        considerKept(batch, batch.keptRows[e.index]);
      } else {
        considerRow(std::move(batch.rows[e.index]));
      }
    }
  }

 private:
  // Lowers the title, context header and body into the call's one text buffer, joined by line
  // feeds, as the classifier reads them.
  const std::string& lowerText(std::string_view titleLower, std::string_view header,
                               std::string_view body) {
    text_.clear();
    text_.reserve(titleLower.size() + header.size() + body.size() + 2);
    text_ += titleLower;
    text_ += '\n';
    appendTimelineLower(text_, header);
    text_ += '\n';
    appendTimelineLower(text_, body);
    return text_;
  }

  // Whether the lowered texts of a row name the entity.
  bool namesEntity(std::string_view entityText, std::string_view people, const std::string& text,
                   double trigramSim) const {
    // The short texts are searched before the chunk's.
    bool matched = (!entityText.empty() && contains(entityText, entityLower_)) ||
                   (!people.empty() && contains(people, entityLower_)) ||
                   contains(text, entityLower_);
    if (!matched && !tokens_.empty()) {
      // A token without a blank cannot run across the blanks that would join the three texts,
      // so each is searched where it lies instead of in a copy of all three.
      std::string all;
      matched = std::all_of(tokens_.begin(), tokens_.end(), [&](const std::string& t) {
        if (t.find(' ') == std::string::npos) {
          return contains(entityText, t) || contains(people, t) || contains(text, t);
        }
        if (all.empty()) {
          all = text;
          all += ' ';
          all += entityText;
          all += ' ';
          all += people;
        }
        return contains(all, t);
      });
    }
    return matched || trigramSim >= kTrigramMatchFloor;
  }

  // The hit a classified row would make, unless the document's hit so far is as strong; the
  // caller fills its row.
  docHit* classified(const std::string& docID, std::string_view titleLower, std::string_view people,
                     std::string_view docKind, std::string_view body) {
    TimelineClass cls =
        classifyTimelineMilestoneLower(titleLower, text_, entityLower_, docKind, body);
    auto it = hits_.find(docID);
    if (it != hits_.end() && it->second.classified && it->second.milestoneScore >= cls.score) {
      return nullptr;
    }
    docHit hit;
    hit.isParticipant = participantMatchesLower(people, entityLower_, tokens_);
    hit.milestoneKind = std::move(cls.kind);
    hit.milestoneScore = cls.score;
    hit.explicitDate = cls.date;
    hit.retrospective = cls.retrospective;
    hit.classified = true;
    if (it != hits_.end()) {
      it->second = std::move(hit);
      return &it->second;
    }
    return &hits_.emplace(docID, std::move(hit)).first->second;
  }

  template <typename Row>
  void considerRow(Row&& row) {
    if (!admits(row)) return;
    const TimelineDocument* td = keptDoc(row.doc);
    std::string titleOwn, peopleOwn, entityOwn;
    const std::string& title = td != nullptr && td->title == row.doc.Title
                                   ? td->titleLower
                                   : (titleOwn = core::ToLower(row.doc.Title));
    const std::string& text = lowerText(title, row.chunk.ContextHeader, row.chunk.Body);
    const std::string& people = td != nullptr && td->participants == row.doc.Participants
                                    ? td->participantsLower
                                    : (peopleOwn = participantsLower(row.doc));
    const std::string& entityText = td != nullptr && td->entityTokens == row.doc.EntityTokens
                                        ? td->entityTokensLower
                                        : (entityOwn = core::ToLower(row.doc.EntityTokens));
    if (!namesEntity(entityText, people, text, row.trigramSim)) return;
    docHit* hit = classified(row.doc.ID, title, people, row.doc.DocKind, row.chunk.Body);
    if (hit != nullptr) hit->take(std::forward<Row>(row));
  }

  // A row read through the connection's documents: its texts are looked at where they lie, and
  // only a row that becomes its document's hit is copied.
  void considerKept(const TimelineBatchResult& batch, const TimelineKeptRow& r) {
    const TimelineDocument& td = *r.doc;
    if (!allowsCaller(tenant_, subject_, td.tenantID, td.visibilityScope, td.ownerSubjectID,
                      td.allowedSubjects) ||
        !matchesDateFilter(timeFromSeconds(r.occurredAt), request_.DateFrom, request_.DateTo)) {
      return;
    }
    const std::string_view body = batch.text(r, TimelineKeptRow::body);
    const std::string& text =
        lowerText(td.titleLower, batch.text(r, TimelineKeptRow::contextHeader), body);
    if (!namesEntity(td.entityTokensLower, td.participantsLower, text, 0)) return;
    docHit* hit = classified(td.id, td.titleLower, td.participantsLower, td.docKind, body);
    if (hit == nullptr) return;
    hit->keptDoc = &td;
    hit->docID = td.id;
    hit->chunkID = batch.text(r, TimelineKeptRow::id);
    hit->occurredAt = timeFromSeconds(r.occurredAt);
    hit->chunkTitle = batch.text(r, TimelineKeptRow::title);
    hit->chunkBody = body;
    hit->locatorJSON = batch.text(r, TimelineKeptRow::locatorJSON);
  }

  const TimelineDocument* keptDoc(const DocumentRecord& doc) const {
    return kept_ == nullptr ? nullptr : kept_->byID(doc.ID);
  }

  const TimelineDocuments* kept_ = nullptr;
  const std::string tenant_;
  const std::string subject_;
  const std::string entityLower_;
  const std::vector<std::string> tokens_;
  const TimelineRequest& request_;
  std::unordered_map<std::string, docHit> hits_;
  std::string text_;
};

}  // namespace

core::Result<TimelineResponse> Store::Timeline(const core::Context& ctx,
                                               const TimelineRequest& request) {
  const auto started = std::chrono::steady_clock::now();
  auto elapsedMs = [&] {
    return static_cast<int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now() - started)
                                    .count());
  };

  const std::string subject(core::TrimSpace(request.CallerSubjectID));
  if (subject.empty()) return core::Wrap(ErrPermissionDenied, "caller_subject_id is required");
  std::string tenant(core::TrimSpace(request.CallerTenantID));
  if (tenant.empty()) tenant = tenantID();
  const std::string entity(core::TrimSpace(request.Entity));
  if (entity.empty()) return core::Wrap(ErrInvalidArgument, "entity is required");

  TimelineLap lap;
  auto lease = s_->lease(ctx);
  if (!lease.ok()) return lease.error();
  // One snapshot for every read: the steps that reuse an earlier step's rows (and the
  // connection's phrase set, kept per data version) then see the same database.
  ReadTransaction snapshot(*lease);

  const int64_t limit = request.Limit < 1 ? kDefaultMilestoneLimit : request.Limit;
  std::vector<std::string> tokens = extractSearchTokens(entity, entity);
  timelineBuilder builder(tenant, subject, core::ToLower(entity), tokens, request);
  auto& hits = builder.hits();

  TimelineSearchArgs args{tenant, subject, request.DateFrom, request.DateTo, 0};
  std::shared_ptr<const TimelineDocuments> keptDocs;
  // A failed read only narrows the answer: each step below adds what it could
  // read.
  if (!tokens.empty()) {
    const std::vector<std::string> leaves = ftsLeafTokens(tokens);

    lap("start");
    std::vector<std::string> cueDocs;
    args.limit = kEnvelopeLimit;
    TimelineMatches matches;
    auto envelope = searchTimelineEnvelope(*lease, leaves, args, &matches);
    // The connection's documents, when it keeps them for this snapshot.
    keptDocs = matches.documents;
    const TimelineDocuments* kept = keptDocs.get();
    builder.keep(kept);
    if (envelope.ok()) {
      for (CandidateRow& row : envelope->rows) {
        std::string id = row.doc.ID;
        if (builder.addEnvelope(std::move(row))) cueDocs.push_back(std::move(id));
      }
      for (const TimelineEnvelopeRow& row : envelope->kept) {
        if (builder.addEnvelope(row)) cueDocs.push_back(row.doc->id);
      }
    }
    lap("envelope");

    args.limit = kPhraseLimit;
    if (auto rows = searchTimelineMilestones(*lease, leaves, args, matches); rows.ok()) {
      for (CandidateRow& row : *rows) builder.consider(std::move(row));
    }
    lap("phrases");

    std::vector<std::string> unclassified;
    for (const std::string& id : cueDocs) {
      auto it = hits.find(id);
      if (it != hits.end() && !it->second.classified) unclassified.push_back(id);
    }
    TimelineBatchResult cued =
        loadTimelineCandidatesByDocIDsBatched(*lease, unclassified, args, kept);
    builder.consider(cued);
    lap("cue documents");

    args.limit = kEntityDocLimit;
    std::unordered_set<int64_t> knownRowids;
    for (const auto& [id, hit] : hits) {
      if (matches.docsKept) {
        // Every hit so far is a document the envelope found among the kept ones.
        const TimelineDocument* td = hit.keptDoc != nullptr ? hit.keptDoc : kept->byID(id);
        if (td != nullptr) knownRowids.insert(td->rowid);
      } else if (auto r = matches.docRowids.find(id); r != matches.docRowids.end()) {
        knownRowids.insert(r->second);
      }
    }
    if (auto ids = searchTimelineEntityDocIDsBeyond(*lease, tokens, args, knownRowids, kept);
        ids.ok()) {
      std::vector<std::string> fresh;
      for (std::string& id : *ids) {
        if (hits.find(id) == hits.end()) fresh.push_back(std::move(id));
      }
      lap("entity table");
      TimelineBatchResult loaded = loadTimelineCandidatesByDocIDsBatched(*lease, fresh, args, kept);
      lap("entity documents");
      builder.consider(loaded);
      lap("entity candidates");
    }

    // A misspelled name has no exact term anywhere: the typo-tolerant entity
    // channel is the last resort, and its rows must still pass the entity
    // match.
    if (hits.empty()) {
      QueryRequest q;
      q.Query = entity;
      q.Person = entity;
      q.DateFrom = request.DateFrom;
      q.DateTo = request.DateTo;
      q.CallerSubjectID = subject;
      q.CallerTenantID = tenant;
      EntityOptions options{SearchScope{&q, tenant, subject, true}, nullptr, kTrigramLimit};
      if (auto rows = searchEntitiesTrigram(ctx, *lease, tokens, options); rows.ok()) {
        for (const CandidateRow& row : *rows) builder.consider(row);
      }
      lap("typo-tolerant");
    }
  }
  // Reads cut short by the caller's end would pass for a thin history.
  if (core::Error err = ctx.Err()) return err;

  TimelineResponse out;
  out.Entity = entity;
  if (hits.empty()) {
    out.ElapsedMs = elapsedMs();
    return out;
  }

  // Aggregation, in time order (undated first), ties by document id.
  std::vector<docHit*> ordered;
  ordered.reserve(hits.size());
  for (auto& [id, hit] : hits) ordered.push_back(&hit);
  std::sort(ordered.begin(), ordered.end(), [](const docHit* a, const docHit* b) {
    if (a->occurredAt != b->occurredAt) return a->occurredAt < b->occurredAt;
    return a->docID < b->docID;
  });
  out.TotalMentions = static_cast<int64_t>(ordered.size());
  std::vector<core::Time> participantTimes, allTimes;
  // The hits are in time order: each month's count is added once, when its run ends.
  int64_t runMonth = 0, runCount = 0;
  auto endRun = [&] {
    if (runCount > 0) out.MonthlyCounts[monthKey(runMonth)] += runCount;
    runCount = 0;
  };
  for (const docHit* h : ordered) {
    const core::Time t = h->occurredAt;
    if (!isSet(t)) continue;
    if (const int64_t m = monthOf(t); runCount == 0 || m != runMonth) {
      endRun();
      runMonth = m;
    }
    ++runCount;
    if (!out.FirstSeen || t < *out.FirstSeen) out.FirstSeen = t;
    if (!out.LastSeen || t > *out.LastSeen) out.LastSeen = t;
    allTimes.push_back(t);
    const std::string& k = h->milestoneKind;
    if (!h->retrospective &&
        (h->isParticipant || k == "departure" || k == "onboarding" || k == "roster")) {
      participantTimes.push_back(t);
    }
  }
  endRun();
  docHit* departure = nullptr;
  for (docHit* h : ordered) {
    if (h->milestoneKind != "departure" || h->retrospective) continue;
    if (departure == nullptr || h->milestoneScore > departure->milestoneScore) departure = h;
  }
  if (departure != nullptr && departure->explicitDate) {
    out.ActivityDropOff = departure->explicitDate;
  } else if (departure != nullptr && isSet(departure->occurredAt)) {
    out.ActivityDropOff = departure->occurredAt;
  } else {
    out.ActivityDropOff = detectActivityDropOffDate(participantTimes, allTimes);
  }

  // Milestones: one pending offer per document, the best score kept.
  std::unordered_map<std::string, pendingMilestone> pending;
  auto offer = [&](docHit* h, std::string overrideKind, double bonus) {
    const double score = roundMilli(bonus + h->milestoneScore);
    auto it = pending.find(h->docID);
    if (it != pending.end() && it->second.score >= score) return;
    pending[h->docID] = pendingMilestone{h, std::move(overrideKind), bonus, score};
  };
  if (departure != nullptr) offer(departure, "departure", 2);
  offer(ordered.front(), "first_seen", 0.5);
  offer(ordered.back(), "last_seen", 0.4);
  std::vector<docHit*> byScore = ordered;
  std::stable_sort(byScore.begin(), byScore.end(), [](const docHit* a, const docHit* b) {
    if (a->milestoneScore != b->milestoneScore) return a->milestoneScore > b->milestoneScore;
    return a->occurredAt < b->occurredAt;
  });
  for (docHit* h : byScore) {
    if (static_cast<int64_t>(pending.size()) >= limit) break;
    offer(h, "", 0);
  }

  lap("aggregation");
  std::vector<std::string> chunkIDs;
  chunkIDs.reserve(pending.size());
  for (const auto& [id, p] : pending) chunkIDs.push_back(p.hit->chunkID);
  std::sort(chunkIDs.begin(), chunkIDs.end());
  auto meta = loadMilestoneReceiptMeta(*lease, chunkIDs, keptDocs.get());

  for (auto& [id, p] : pending) {
    docHit& h = *p.hit;
    CandidateRow row = h.candidateRow();
    if (meta.ok()) {
      if (auto m = meta->find(row.chunk.ID); m != meta->end()) {
        if (row.doc.Title.empty()) row.doc.Title = m->second.docTitle;
        if (row.chunk.Title.empty()) row.chunk.Title = m->second.chunkTitle;
        if (row.chunk.Body.empty()) row.chunk.Body = m->second.chunkBody;
        row.doc.ParentDocID = m->second.parentDocID;
        row.doc.FilePath = m->second.filePath;
        row.doc.FileName = m->second.fileName;
        row.doc.ExternalURI = m->second.externalURI;
        row.sourceKind = m->second.sourceKind;
        row.locatorJSON = m->second.locatorJSON;
        ensureChunkLocator(row);
      }
    }
    TimelineMilestone ms;
    ms.Kind = h.milestoneKind;
    if (ms.Kind == "mention" && !p.overrideKind.empty()) ms.Kind = p.overrideKind;
    ms.OccurredAt = row.chunk.OccurredAt;
    if (h.milestoneKind == "departure" && h.explicitDate) ms.OccurredAt = *h.explicitDate;
    ms.Summary = buildSnippet(row.chunk.Body, builder.tokens(), kSummaryBytes);
    ms.Receipt = buildReceipt(row.doc, &row.chunk, row.sourceKind, ms.Summary);
    ms.Title = row.doc.Title;
    ms.DocID = row.doc.ID;
    ms.ChunkID = row.chunk.ID;
    ms.Score = p.score;
    out.Milestones.push_back(std::move(ms));
  }
  // Equal scores and times are left in document id order, so one index always
  // answers alike.
  std::sort(out.Milestones.begin(), out.Milestones.end(),
            [](const TimelineMilestone& a, const TimelineMilestone& b) {
              if (a.Score != b.Score) return a.Score > b.Score;
              if (a.OccurredAt != b.OccurredAt) return a.OccurredAt < b.OccurredAt;
              return a.DocID < b.DocID;
            });
  if (static_cast<int64_t>(out.Milestones.size()) > limit) {
    out.Milestones.resize(static_cast<size_t>(limit));
  }
  lap("milestones");
  out.ElapsedMs = elapsedMs();
  return out;
}

}  // namespace tessaron::localsearch
