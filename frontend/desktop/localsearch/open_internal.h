// Internals of opening a hit with its context and of entity timelines, shared by their files and
// tests: the milestone cue tables and classifiers, the choice of neighbouring chunks, and the
// loaders and queries both operations read the index with. Not for other packages.
//
// The classifiers are pure and keep no state; their tables and the date pattern are built once
// and read-only afterwards, so they may run on any number of threads. The loaders and queries
// read through a lent connection and bind every value as a parameter.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/clock.h"
#include "core/context.h"
#include "core/result.h"
#include "frontend/desktop/localsearch/localsearch.h"
#include "frontend/desktop/localsearch/query_internal.h"
#include "frontend/desktop/localsearch/store_internal.h"

namespace tessaron::localsearch {

// ---- Milestone classification -------------------------------------------------------------------

// The four phrase tables, lower case, in order; matched as plain substrings.
const std::vector<std::string>& timelineRetrospectiveCues();
const std::vector<std::string>& timelineDepartureCues();
const std::vector<std::string>& timelineOnboardingCues();
const std::vector<std::string>& timelineRosterCues();

// Whether a non-empty lower-cased title holds a phrase of any of the four tables.
bool titleHasTimelineCue(std::string_view titleLower);

struct TimelineClass {
  std::string kind;  // "departure", "onboarding", "roster" or "mention"
  std::optional<core::Time> date;
  bool retrospective = false;
  double score = 0;
};
// The kind and score of one chunk that mentions the entity. textLower is the lower-cased title,
// context header and body joined by line feeds; docKind is its document's kind and body the
// chunk's own body, where a departure's date is looked for.
TimelineClass classifyTimelineMilestoneLower(std::string_view titleLower,
                                             std::string_view textLower,
                                             std::string_view entityLower, std::string_view docKind,
                                             std::string_view body);
// The same classification with every cue looked for on its own: the reference the one-pass scan
// is tested against.
TimelineClass classifyTimelineMilestoneLowerEachCue(std::string_view titleLower,
                                                    std::string_view textLower,
                                                    std::string_view entityLower,
                                                    std::string_view docKind,
                                                    std::string_view body);
// Appends s lower-cased exactly as core::ToLower writes it; an ASCII text without a copy of its
// own.
void appendTimelineLower(std::string& out, std::string_view s);
// Whether a non-empty participants text holds the whole entity, or every one of a non-empty
// token list.
bool participantMatchesLower(std::string_view participantsLower, std::string_view entityLower,
                             const std::vector<std::string>& tokens);
// The first valid 20YY-MM-DD date (midnight UTC) on a line of body that names the entity or a
// departure word; one candidate per line.
std::optional<core::Time> extractEntityAssociatedDate(std::string_view body,
                                                      std::string_view entityLower);
// The time after which activity stopped: the first time (after the very first) followed by a gap
// of 90 days or more, else the latest. Participant times win whenever there are any. Sorts the
// list it uses.
std::optional<core::Time> detectActivityDropOffDate(std::vector<core::Time>& participantTimes,
                                                    std::vector<core::Time>& allTimes);

// ---- Open with context --------------------------------------------------------------------------

// The chunks to show around the focal chunk: for a transcript window the windows within 60 s of
// it, else `window` chunks on either side of its position (position 0 when it is not listed).
std::vector<ChunkRecord> selectSurroundingChunks(const std::vector<ChunkRecord>& chunks,
                                                 int64_t window, const ChunkRecord& focal);

// Loaders. ErrNotFound when a single row is missing; a row that cannot be read ends a list loader
// with its error.
core::Result<DocWithSourceKind> loadDocumentByID(const ConnLease& lease, std::string_view id);
core::Result<ChunkRecord> loadChunkByID(const ConnLease& lease, std::string_view id);
core::Result<std::vector<DocumentRecord>> loadChildDocuments(const ConnLease& lease,
                                                             std::string_view parentID);
core::Result<std::vector<DocumentRecord>> loadThreadAttachments(const ConnLease& lease,
                                                                std::string_view threadKey);
core::Result<std::vector<ChunkRecord>> loadTopChunksForDoc(const ConnLease& lease,
                                                           std::string_view docID, int limit);

// ---- Timeline queries ---------------------------------------------------------------------------

// Where the time of one Timeline went, for the benchmark: set on the calling thread before the
// call and filled by it; nothing is measured while it is unset. Each step's name and its
// milliseconds, in the order the steps ran.
struct TimelineStepTimes {
  std::vector<std::pair<std::string, double>> steps;
  void add(std::string step, double ms);
};
TimelineStepTimes*& timelineStepTimesOfThisThread();
// Adds the time since the previous lap (or its start) under a step's name, when the thread's
// step times are set.
class TimelineLap {
 public:
  TimelineLap();
  void operator()(const char* step);

 private:
  TimelineStepTimes* times_;
  std::chrono::steady_clock::time_point mark_;
};

// What every timeline query is given: the caller, the date bounds and a row limit.
struct TimelineSearchArgs {
  std::string tenant;
  std::string subject;
  std::optional<core::Time> from;
  std::optional<core::Time> to;
  int limit = 0;
};

// When a connection reads again what it keeps for the timeline: on its first call, and after a
// commit only once two calls in a row see the same data version, so a running index does not pay
// for a fresh read after every commit it makes.
struct TimelineRereadRule {
  bool seen = false;
  unsigned int seenVersion = 0;
  // Notes the version this call sees; true when the call should read.
  bool readAt(unsigned int version) {
    const bool still = !seen || seenVersion == version;
    seen = true;
    seenVersion = version;
    return still;
  }
};

// The columns of every document that the timeline's reads take from search_documents (with its
// source's kind), held by one connection for one data version of the database, so that a call
// finds its documents in memory instead of one B-tree read or two each. It is built only from
// a snapshot whose columns are all of the types the statements expect (text, and an integer
// time); otherwise there is none and the statements run as written.
struct TimelineDocument {
  int64_t rowid = 0;
  bool deleted = false;
  std::string id, sourceID, tenantID, docKind, parentDocID, threadKey, externalURI, filePath,
      fileName, title, participantsJSON, entityTokens, visibilityScope, ownerSubjectID,
      allowedSubjectsJSON, sourceKind;
  int64_t occurredAt = 0;
  // participants_json and, for the "participants" visibility, allowed_subjects_json decoded.
  std::vector<std::string> participants, allowedSubjects;
  // What the candidate step derives from them: the title, the participants joined with blanks
  // and the entity tokens, lower-cased, and whether the lowered title holds a cue.
  std::string titleLower, participantsLower, entityTokensLower;
  bool titleCue = false;
};
// One chunk as the envelope's first read needs it: its document, id, time and access columns.
struct TimelineChunk {
  static constexpr uint32_t kNoDocument = UINT32_MAX;
  uint32_t doc = kNoDocument;                 // index of its document among the kept ones
  uint32_t idOffset = 0, idSize = 0;          // its id in the kept ids
  uint32_t tenant = 0, scope = 0, owner = 0;  // its tenant, visibility and owner, interned
  int64_t occurredAt = 0;
};
class TimelineDocuments {
 public:
  const TimelineDocument* byID(const std::string& id) const;
  const TimelineDocument* byRowid(int64_t rowid) const;
  size_t size() const { return docs_.size(); }
  // What the documents hold in memory, strings and tables included.
  size_t bytes() const { return bytes_; }
  // Whether the snapshot's documents cannot be kept at all (a column of another type, more than
  // the bounds), as against a read that failed and may succeed on the next call.
  bool refused() const { return refused_; }
  // Whether the document passes the channels' access rule over its own columns, as
  // accessRuleSQL(AccessColumns::document) bound by bindTimelineAccess says.
  static bool allowsDocument(const TimelineDocument& d, std::string_view tenant,
                             std::string_view subject);
  // instr(allowed_subjects_json, '"subject"') > 0.
  static bool namesSubject(const TimelineDocument& d, std::string_view subject);

  // Every chunk of the snapshot by rowid, when they are kept too (not for rowids far sparser
  // than the chunks, nor past the bounds).
  bool hasChunks() const { return !chunkByRowid_.empty(); }
  const TimelineChunk* chunkByRowid(int64_t rowid) const;
  std::string_view chunkID(const TimelineChunk& c) const {
    return std::string_view(chunkIDs_).substr(c.idOffset, c.idSize);
  }
  const TimelineDocument& document(uint32_t i) const { return docs_[i]; }
  // The envelope's access test over the chunk's own columns, split at its one document column:
  // whether it can pass at all, and in *allowed whether it passes without the document's
  // allowed subjects naming the caller.
  bool chunkMayPass(const TimelineChunk& c, std::string_view tenant, std::string_view subject,
                    bool* allowed) const;

  // The rowids of the document's chunks of an ordinal below 2, ascending, when the chunks are
  // kept with their ordinals (every one an integer or NULL); else none.
  std::optional<std::span<const int64_t>> firstChunkRowids(const TimelineDocument& d) const;

  // The entity table's rows, when they are kept too (not past their bound). A row whose three
  // columns are ASCII text is kept as the trigram match reads it; any other row is left to the
  // table, and listed.
  bool hasEntityRows() const { return entityRowsKept_; }
  // Appends to *rowids, in ascending order, the kept ASCII rows that hold every term (ASCII, of
  // any case) within one column: what the trigram table's "t1" AND "t2" … matches among them,
  // none when a term is shorter than three.
  void entityRowsWithEvery(const std::vector<std::string>& terms,
                           std::vector<int64_t>* rowids) const;
  // The rows the match is left to the table for, in ascending order.
  const std::vector<int64_t>& otherEntityRows() const { return entityOthers_; }

 private:
  friend core::Error loadTimelineDocuments(const ConnLease&, TimelineDocuments&);
  std::vector<TimelineDocument> docs_;
  std::unordered_map<std::string, uint32_t> byID_;
  std::unordered_map<int64_t, uint32_t> byRowid_;
  std::vector<TimelineChunk> chunks_;
  std::vector<uint32_t> chunkByRowid_;  // rowid to index + 1; 0 where there is no chunk
  std::string chunkIDs_;
  std::vector<std::string> interned_;
  std::vector<int64_t> firstChunks_;       // by document, from firstChunkStart_[document index]
  std::vector<uint32_t> firstChunkStart_;  // one more than the documents
  struct EntityRow {
    int64_t rowid = 0;
    uint32_t offset = 0, size = 0;  // its lowered columns in entityText_
  };
  bool entityRowsKept_ = false;
  std::vector<EntityRow> entityRows_;  // ascending rowids
  std::string entityText_;
  // The rows (indexes into entityRows_, ascending) with a trigram of each hashed bucket, from
  // trigramStart_[bucket] to trigramStart_[bucket + 1] in trigramRows_: a row missing from the
  // bucket of any of a term's trigrams cannot hold the term.
  std::vector<uint32_t> trigramStart_;
  std::vector<uint8_t> trigramRows_;  // each list as gaps between its rows, seven bits a byte
  std::vector<int64_t> entityOthers_;
  size_t bytes_ = 0;
  bool refused_ = false;
};
// Above either bound a connection keeps no documents: every pooled connection may keep its own
// copy, so the bounds are what four of them may add to the program at most.
inline constexpr size_t kTimelineDocumentsMax = 200'000;
inline constexpr size_t kTimelineDocumentsMaxBytes = size_t{24} << 20;
// The chunks are kept only below these, beside the documents.
inline constexpr size_t kTimelineChunksMax = 2'000'000;
inline constexpr size_t kTimelineChunksMaxBytes = size_t{16} << 20;
// The entity rows likewise.
inline constexpr size_t kTimelineEntityRowsMaxBytes = size_t{16} << 20;
// Reads every document of the running snapshot; an error (a column of another type, a failed
// read, more than the bounds) leaves out empty.
core::Error loadTimelineDocuments(const ConnLease& lease, TimelineDocuments& out);
// The connection's documents for the snapshot of the read transaction it is in (a statement must
// have run in it), or null: none are kept for it yet, or the database changed since the previous
// call. A connection reads them on its first call and, after a commit, only once two calls in a
// row have seen the same data version, so a running index does not pay after each commit.
std::shared_ptr<const TimelineDocuments> timelineDocumentsFor(const ConnLease& lease);
// Drops a closing connection's documents.
void forgetTimelineDocuments(sqlite3* db);
// For tests: whether connections keep documents at all (they do unless told otherwise).
void setTimelineDocumentsEnabled(bool on);

// Binds the six parameters of the search channels' access rule from `first` on; returns the next
// free parameter.
int bindTimelineAccess(SqlStmt& stmt, int first, std::string_view tenant, std::string_view subject);

// The 38 phrases of the phrase search, in order, and the FTS group made of them.
const std::vector<std::string>& milestonePhrases();
std::string milestonePhraseGroup();

// What the envelope's read leaves for the later steps: the rowid of every document with a chunk
// matching the full-text terms, and those chunks (id, rowid) that pass the removal, access and
// date tests, which are the rows the phrase search filters.
struct TimelineMatches {
  bool complete = false;  // the envelope's reads all ran
  // Empty when the documents were read from the connection's documents (docsKept): their rowids
  // are then the kept documents' own.
  std::unordered_map<std::string, int64_t> docRowids;
  bool docsKept = false;
  // Ids in the connection's documents or in chunkIDs.
  std::vector<std::pair<std::string_view, int64_t>> admittedChunks;
  std::deque<std::string> chunkIDs;
  // The connection's documents for the envelope's snapshot, when it keeps them.
  std::shared_ptr<const TimelineDocuments> documents;
};
// Whether column col of the row holds term as `col LIKE '%term%'` would say, for an ASCII term of
// letters and digits.
bool timelineLikeHolds(const SqlStmt& st, int col, std::string_view term);
// One envelope row read through the connection's documents: the document, and its smallest
// matching chunk id (in the kept chunks) and earliest matching chunk time.
struct TimelineEnvelopeRow {
  const TimelineDocument* doc = nullptr;
  std::string_view chunkID;
  int64_t occurredAt = 0;
};
// One row per document that holds all terms, by document id: the smallest matching chunk id and
// the earliest matching chunk time, with the document's lean columns; chunk texts stay empty.
// When the connection keeps the chunks and documents (and every term is ASCII) the rows are
// `kept`, else `rows`.
struct TimelineEnvelope {
  std::vector<CandidateRow> rows;
  std::vector<TimelineEnvelopeRow> kept;
};
core::Result<TimelineEnvelope> searchTimelineEnvelope(const ConnLease& lease,
                                                      const std::vector<std::string>& terms,
                                                      const TimelineSearchArgs& args,
                                                      TimelineMatches* matches = nullptr);
// Chunks that hold all terms and a milestone phrase.
core::Result<std::vector<CandidateRow>> searchTimelineMilestoneFTS(
    const ConnLease& lease, const std::vector<std::string>& terms, const TimelineSearchArgs& args);
// The same rows, found among the envelope's matches through the connection's set of chunks that
// hold a milestone phrase, kept while the database is unchanged; without a current set, the
// phrase search itself. Run inside the read transaction the envelope ran in.
core::Result<std::vector<CandidateRow>> searchTimelineMilestones(
    const ConnLease& lease, const std::vector<std::string>& terms, const TimelineSearchArgs& args,
    const TimelineMatches& matches);
// Drops a closing connection's phrase set and documents.
void forgetTimelinePhraseRows(sqlite3* db);
// Document ids whose entity row holds every token as a trigram term.
core::Result<std::vector<std::string>> searchTimelineEntityDocIDs(
    const ConnLease& lease, const std::vector<std::string>& tokens, const TimelineSearchArgs& args);
// The same ids less some of the documents of knownRowids (rowids of documents the caller has
// already), in the same order.
core::Result<std::vector<std::string>> searchTimelineEntityDocIDsBeyond(
    const ConnLease& lease, const std::vector<std::string>& tokens, const TimelineSearchArgs& args,
    const std::unordered_set<int64_t>& knownRowids, const TimelineDocuments* documents = nullptr);
// A candidate row read through the connection's documents: its document in memory and its
// chunk's columns in the batch result's one text buffer, so that a row costs no allocation of
// its own until it is kept.
struct TimelineKeptRow {
  enum field { id, locatorJSON, title, contextHeader, body, fields };
  const TimelineDocument* doc = nullptr;
  int64_t occurredAt = 0;  // the chunk's, in seconds
  uint32_t at[fields] = {};
  uint32_t size[fields] = {};
};
// The first two chunks of each document, in batches of 200 ids; a failed batch returns the rows
// of the batches before it with its error.
struct TimelineBatchResult {
  std::vector<CandidateRow> rows;         // read by the statement as written
  std::vector<TimelineKeptRow> keptRows;  // read through the connection's documents
  std::string keptTexts;
  // Every row, in the statement's order: an index into keptRows or rows.
  struct entry {
    bool kept = false;
    uint32_t index = 0;
  };
  std::vector<entry> order;
  core::Error err;

  std::string_view text(const TimelineKeptRow& r, TimelineKeptRow::field f) const {
    return std::string_view(keptTexts).substr(r.at[f], r.size[f]);
  }
};
// The document columns of a candidate row (and those the chunk copies from its document) from
// the connection's documents, as the candidate statement reads them.
void fillKeptCandidateDocument(CandidateRow& row, const TimelineDocument& td, int64_t chunkSeconds);
// The lean document columns the envelope reads, from the connection's documents.
void readKeptDocument(DocumentRecord& doc, const TimelineDocument& td);
// Those of an envelope row, with the identity its chunk copies from the document.
void fillKeptEnvelopeDocument(CandidateRow& row, const TimelineDocument& td);
// With the connection's documents (not null), each batch reads only the chunks and takes their
// documents from memory; the same rows in the same order.
TimelineBatchResult loadTimelineCandidatesByDocIDsBatched(
    const ConnLease& lease, const std::vector<std::string>& ids, const TimelineSearchArgs& args,
    const TimelineDocuments* documents = nullptr);

struct MilestoneReceiptMeta {
  std::string docTitle;
  std::string chunkTitle;
  std::string chunkBody;
  std::string parentDocID;
  std::string filePath;
  std::string fileName;
  std::string externalURI;
  std::string sourceKind;
  std::string locatorJSON;
};
// With the connection's documents (not null), only the chunks are read.
core::Result<std::map<std::string, MilestoneReceiptMeta>> loadMilestoneReceiptMeta(
    const ConnLease& lease, const std::vector<std::string>& chunkIDs,
    const TimelineDocuments* documents = nullptr);

}  // namespace tessaron::localsearch
