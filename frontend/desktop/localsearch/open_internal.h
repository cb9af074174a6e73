// Internals of opening a hit with its context and of entity timelines, shared by their files and
// tests: the milestone cue tables and classifiers, the choice of neighbouring chunks, and the
// loaders and queries both operations read the index with. Not for other packages.
//
// The classifiers are pure and keep no state; their tables and the date pattern are built once
// and read-only afterwards, so they may run on any number of threads. The loaders and queries
// read through a lent connection and bind every value as a parameter.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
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
// context header and body joined by line feeds.
TimelineClass classifyTimelineMilestoneLower(std::string_view titleLower,
                                             std::string_view textLower,
                                             std::string_view entityLower,
                                             const DocumentRecord& doc, const ChunkRecord& chunk);
// The same classification with every cue looked for on its own: the reference the one-pass scan
// is tested against.
TimelineClass classifyTimelineMilestoneLowerEachCue(std::string_view titleLower,
                                                    std::string_view textLower,
                                                    std::string_view entityLower,
                                                    const DocumentRecord& doc,
                                                    const ChunkRecord& chunk);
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

// What every timeline query is given: the caller, the date bounds and a row limit.
struct TimelineSearchArgs {
  std::string tenant;
  std::string subject;
  std::optional<core::Time> from;
  std::optional<core::Time> to;
  int limit = 0;
};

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
  std::unordered_map<std::string, int64_t> docRowids;
  std::vector<std::pair<std::string, int64_t>> admittedChunks;
};
// Whether column col of the row holds term as `col LIKE '%term%'` would say, for an ASCII term of
// letters and digits.
bool timelineLikeHolds(const SqlStmt& st, int col, std::string_view term);
// One row per document that holds all terms: the smallest matching chunk id and the earliest
// matching chunk time, with the document's lean columns; chunk texts stay empty.
core::Result<std::vector<CandidateRow>> searchTimelineEnvelope(
    const ConnLease& lease, const std::vector<std::string>& terms, const TimelineSearchArgs& args,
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
// Drops a closing connection's phrase set.
void forgetTimelinePhraseRows(sqlite3* db);
// Document ids whose entity row holds every token as a trigram term.
core::Result<std::vector<std::string>> searchTimelineEntityDocIDs(
    const ConnLease& lease, const std::vector<std::string>& tokens, const TimelineSearchArgs& args);
// The same ids less some of the documents of knownRowids (rowids of documents the caller has
// already), in the same order.
core::Result<std::vector<std::string>> searchTimelineEntityDocIDsBeyond(
    const ConnLease& lease, const std::vector<std::string>& tokens, const TimelineSearchArgs& args,
    const std::unordered_set<int64_t>& knownRowids);
// The first two chunks of each document, in batches of 200 ids; a failed batch returns the rows
// of the batches before it with its error.
struct TimelineBatchResult {
  std::vector<CandidateRow> rows;
  core::Error err;
};
TimelineBatchResult loadTimelineCandidatesByDocIDsBatched(const ConnLease& lease,
                                                          const std::vector<std::string>& ids,
                                                          const TimelineSearchArgs& args);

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
core::Result<std::map<std::string, MilestoneReceiptMeta>> loadMilestoneReceiptMeta(
    const ConnLease& lease, const std::vector<std::string>& chunkIDs);

}  // namespace tessaron::localsearch
