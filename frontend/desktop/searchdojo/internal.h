// The search dojo's pieces below its public header, for the package's own files, its tests, the
// fuzz targets and the benchmark: the red-zone lists and checks, the normalisations of the
// recorder, the rounding and percentiles, and the reference ranker.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/json.h"
#include "frontend/desktop/searchdojo/searchdojo.h"

namespace tessaron::searchdojo {

// ---- Red zone ---------------------------------------------------------------------------------

const std::vector<std::string>& forbiddenPolicyKeys();
const std::vector<std::string>& forbiddenSecurityTokens();
const std::vector<std::string>& protectedRepoPrefixes();
const std::vector<std::string>& protectedRepoFiles();

// The check of one key of a policy's flags (whatever the flag's value).
core::Error checkFlagKey(std::string_view key);
core::Error checkPolicySafetyInvariants(const SearchPolicy& p);
// The scan of raw policy text before it is decoded; text that does not parse passes.
core::Error checkRawPolicyJSONForRedZone(std::string_view text);
// The first forbidden key at any depth below value; path is the shown path of value itself.
core::Error walkJSONForForbiddenKeys(const core::Json& value, const std::string& path);
// The slash-separated clean form of a repository path without a leading "./" or "/"; empty for
// a blank path and for ".".
std::string normalizeRepoPath(std::string_view path);

// ---- Recorder and report ----------------------------------------------------------------------

std::string sanitizeSourceScope(std::string_view s);
std::string sanitizeToolCategory(std::string_view s);
std::string sanitizeSignalKind(std::string_view s);
std::string sanitizeRadarAction(std::string_view s);

// Rounding to 4 or 2 decimals, halves away from zero.
double round4(double x);
double round2(double x);
// Nearest-rank percentiles; 0 for no values.
int64_t percentileInt64(std::vector<int64_t> values, double p);
double percentileFloat64(std::vector<double> values, double p);

SearchScorecard computeSearchScorecard(const SearchPolicy& policy,
                                       const std::vector<SearchEpisode>& episodes,
                                       const std::vector<RadarFeedbackEvent>& radar,
                                       core::Time now);

// ---- Reference ranker -------------------------------------------------------------------------

inline constexpr int kVecDims = 128;
using Vec = std::array<double, kVecDims>;

std::vector<std::string> tokenize(std::string_view text);
std::vector<std::string> filterStopWords(const std::vector<std::string>& tokens);
bool isStopWord(std::string_view token);
// Index windows [begin, end) of the chunks of n tokens.
std::vector<std::pair<size_t, size_t>> chunkWindows(size_t n, int64_t max, int64_t overlap);
std::vector<std::vector<std::string>> chunkTokens(const std::vector<std::string>& tokens,
                                                  int64_t max, int64_t overlap);
// A trigram of three code points packed into 63 bits, so equal trigrams are equal numbers.
using Trigram = uint64_t;
void addTokenTrigrams(std::vector<Trigram>* set, const std::vector<std::string>& tokens,
                      int64_t minLen);
// Sorts and removes repeats, so the vector is a set.
void finishTrigramSet(std::vector<Trigram>* set);
std::string trigramText(Trigram t);
void hashIntoVec(Vec* v, std::string_view feature, double w);
void addWeightedTokenToVec(Vec* v, std::string_view token, double w);
void addTokensToVec(Vec* v, const std::vector<std::string>& tokens, double w);
void normalizeVec(Vec* v);
double cosineSim(const Vec& a, const Vec& b);
double scoreTrigrams(const std::vector<Trigram>& query, const std::vector<Trigram>& doc);

struct HistoricalIntent {
  bool historical = false;
  int64_t targetYear = 0;
};
HistoricalIntent detectHistoricalIntent(std::string_view query, core::Time refNow,
                                        const SearchPolicy& policy);

struct scoredEntry {
  std::string_view docID;
  double score = 0;
  size_t index = 0;  // the document's place in the index
};
// Higher score first when two differ by more than 1e-9, else ascending document ID. A merge sort,
// so a comparison that is not transitive at the margin can never run out of the range.
void sortScored(std::vector<scoredEntry>* entries);

int64_t yearOf(core::Time t);

// Term counts as (term number, count), sorted by term number.
using TermCounts = std::vector<std::pair<uint32_t, uint32_t>>;

struct indexedChunk {
  TermCounts bodyTF;
  uint32_t bodyLen = 0;
  Vec vec{};
};

struct indexedDoc {
  const EvalDocument* doc = nullptr;
  TermCounts titleTF;
  uint32_t titleLen = 0;
  TermCounts contextTF;
  uint32_t contextLen = 0;
  std::vector<indexedChunk> chunks;
  std::vector<Trigram> allTrigrams;
  Vec docVec{};
};

// Built once from a corpus and a validated policy, read-only afterwards (so searches may run at
// once). It points into the corpus's documents, which must outlive it.
class searchIndex {
 public:
  searchIndex(const GoldenCorpus& corpus, const SearchPolicy& policy);
  std::vector<SearchHit> search(std::string_view query, int limit, const std::string& userID,
                                const std::string& tenantID, const std::vector<std::string>& roles,
                                const std::vector<std::string>& teams) const;
  // The input document of an ID, indexed or not.
  const EvalDocument* rawDoc(const std::string& id) const;
  size_t indexedCount() const { return docs_.size(); }

  // The BM25 of one document for the weighted query terms (term number, weight).
  double scoreBM25(const indexedDoc& d, const std::vector<std::pair<uint32_t, double>>& q) const;

 private:
  std::optional<uint32_t> termID(const std::string& term) const;

  core::Time refNow_;
  SearchPolicy policy_;
  std::unordered_map<std::string, const EvalDocument*> rawDocs_;
  std::unordered_map<std::string, uint32_t> terms_;
  std::vector<double> idf_;
  std::vector<indexedDoc> docs_;
  double avgTitleLen_ = 1, avgCtxLen_ = 1, avgBodyLen_ = 1;
};

// nDCG at 5 of the hits against the expected documents (each expected document counts 1).
double ndcgAt5(const std::vector<std::string>& hitIDs, const std::vector<std::string>& expected);

// The hard gates on one query's hits: a listed must-not hit counts for its canary category, and
// every hit's document (looked up among all documents) counts once more when it is denied and
// once more when the principal may not read it, so one hit can count twice.
struct leakCount {
  int64_t acl = 0, secret = 0;
};
leakCount countHitLeaks(const EvalQuery& q, const std::vector<std::string>& hitIDs,
                        const std::function<const EvalDocument*(const std::string&)>& lookup);

// The failure signature of a retrieval query that missed or ranked its answer low.
std::string classifyQueryFailure(const EvalQuery& q, const QueryEvalOutcome& o,
                                 const SearchPolicy& policy);

struct RadarScores {
  int64_t denylistLeaks = 0, falsePositives = 0, falseNegatives = 0;
  double precision = 0, recall = 0, f1 = 0;
};
RadarScores evaluateToolRadar(const std::vector<RadarObservation>& observations,
                              const EvalSplit& split, const SearchPolicy& policy);

core::Time utcDate(int year, int month, int day, int hour, int minute);

}  // namespace tessaron::searchdojo
