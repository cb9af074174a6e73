// Internals of the query engine shared by its files and tests: how a question becomes search
// tokens and match expressions, the access and filter tests every read path applies, the fuzzy
// scores, and how result rows become candidate rows, snippets and receipts. Not for other
// packages.
//
// Everything here is pure and keeps no state, except buildTargetedPrefixANDExpr, which probes
// the open database, and the row scanners, which read a stepped statement. The word tables are
// built once and read-only afterwards, so every function may run on any number of threads.
//
// Match expressions are made only of double-quoted terms of letters and digits (trigram terms
// also keep "-" and "_"), optionally followed by "*", joined with " OR " or " AND ". They are
// well-formed FTS5 whatever the question held, and are only ever bound to "MATCH ?".
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/clock.h"
#include "core/context.h"
#include "core/error.h"
#include "core/json.h"
#include "core/result.h"
#include "frontend/desktop/localsearch/localsearch.h"
#include "frontend/desktop/localsearch/store_internal.h"

namespace tessaron::localsearch {

// ---- Tokens, filters and historical intent ----------------------------------------------------

// The simple lower-case mapping of one code point (others unchanged).
char32_t lowerRune(char32_t r);

// Words that never become search tokens (76, lower case).
const std::set<std::string, std::less<>>& queryStopWords();
// "two" 2 … "ten" 10; there is no "one".
const std::unordered_map<std::string, int>& numberWords();
// Phrases that mark a question about the past, tried in order as plain substrings.
const std::vector<std::string>& historicalCues();

// The words of a text in order, duplicates included; at most maxCount when it is positive. A
// word starts at a letter or decimal digit (ASCII or any script) and continues over letters,
// decimal digits, "-" and "_"; everything else, invalid bytes included, separates words.
std::vector<std::string> scanAlphaNumTokens(std::string_view text, int maxCount);
// The same words as views into text, written into *out (its storage reused).
void scanAlphaNumTokenViews(std::string_view text, int maxCount,
                            std::vector<std::string_view>* out);
// The distinct search tokens of query and person, lower case, in order of first appearance:
// each word trimmed of "-" and "_", then the pieces of a compound word. Tokens are at least two
// bytes long and never stop words.
std::vector<std::string> extractSearchTokens(std::string_view query, std::string_view person);
// Four bytes, of which the first two are "19" or "20" ('2023', but also '20ab').
bool isYearLikeToken(std::string_view token);
// Holds a decimal digit, is at least four bytes long and is not year-like.
bool isIdentifierToken(std::string_view token);
// "pdf", "file", "document" → "file"; "meeting", "transcript" → "transcript"; "chat",
// "chat_window" → "chat"; anything else trimmed and lower-cased.
std::string canonicalLocalSearchKind(std::string_view kind);
// Whether a row of this source kind and document passes the requested source types (an empty
// list passes everything; a list of blanks passes nothing).
bool matchesSourceTypeFilter(std::string_view sourceKind, const std::vector<std::string>& types,
                             const DocumentRecord& doc);
// Both bounds inclusive; with a bound, a row without an instant fails.
bool matchesDateFilter(core::Time t, const std::optional<core::Time>& from,
                       const std::optional<core::Time>& to);
// The exact access decision every read path applies to a document before it is used.
bool allowsCaller(std::string_view tenant, std::string_view subject, const DocumentRecord& doc);
// The same rule over a document's access columns, for a document that is not removed.
bool allowsCaller(std::string_view tenant, std::string_view subject, std::string_view docTenant,
                  std::string_view scope, std::string_view owner,
                  const std::vector<std::string>& allowedSubjects);

struct HistoricalIntent {
  bool historical = false;
  std::vector<int> years;  // ascending, each once
};
// Whether the question looks into the past, and the years it names, by the calendar of now in
// UTC. An explicit HistoricalMode of the request decides the flag; the years are always found.
HistoricalIntent detectHistoricalIntent(core::Time now, const QueryRequest& request);

// ---- Match expressions ------------------------------------------------------------------------

// Three-letter fragments too common to narrow a typo search.
const std::set<std::string, std::less<>>& commonEnglishTrigrams();

// The letters and decimal digits of a token (any script), lower-cased; everything else dropped.
std::string sanitizeFTSTerm(std::string_view token);
// The same keeping "-" and "_", then trimmed of leading and trailing "-" and "_".
std::string sanitizeTrigramTerm(std::string_view token);
// The distinct FTS terms (two bytes or more) of the tokens without "-" or "_"; when there are
// none, of all tokens.
std::vector<std::string> ftsLeafTokens(const std::vector<std::string>& tokens);
// At most maxCount distinct FTS terms: those longer than two bytes when there are any, else the
// two-byte ones; identifiers first, then longer before shorter, else in input order.
std::vector<std::string> selectDistinctiveTokens(const std::vector<std::string>& tokens,
                                                 int maxCount);

struct MatchExpr {
  std::string expr;         // empty: nothing to match
  bool identifier = false;  // the expression searches identifier tokens
  bool operator==(const MatchExpr&) const = default;
};

// Over chunks_fts.
MatchExpr buildSelectiveChunksFTSExpr(const std::vector<std::string>& tokens);
// Up to three distinctive terms joined with AND, those of four bytes or more that have no exact
// match in chunks_fts of db as prefixes; empty when no term needed a prefix or one is an
// identifier. A probe that fails (the context's end included) leaves its term exact.
std::string buildTargetedPrefixANDExpr(const core::Context& ctx, sqlite3* db,
                                       const std::vector<std::string>& tokens);
std::string buildChunksFTSExactORExpr(const std::vector<std::string>& tokens);
std::string buildChunksFTSMatchExpr(const std::vector<std::string>& tokens);

// Over entities_fts.
MatchExpr buildSelectiveTrigramExpr(const std::vector<std::string>& tokens,
                                    std::string_view person);
std::string buildPersonTrigramExpr(std::string_view person);
std::string buildWholeTokenTrigramExpr(const std::vector<std::string>& tokens);
std::string buildSelectiveTypoTrigramExpr(const std::vector<std::string>& tokens, int maxTerms);

// Backslash, "%" and "_" preceded by a backslash, for LIKE … ESCAPE '\'.
std::string escapeSQLLike(std::string_view text);

// ---- Fuzzy matching ---------------------------------------------------------------------------

// The distinct words of three bytes or more, at most maxCount (unlimited when below 1), looking
// at no more than 2 × maxCount words.
std::vector<std::string> extractUniqueWords(std::string_view text, int maxCount);
// The same words as views into text, written into *out (its storage reused): what a caller that
// keeps the text alive while it compares uses, without a copy of each word.
void extractUniqueWordViews(std::string_view text, int maxCount,
                            std::vector<std::string_view>* out);
// The edit distance of a and b (in bytes when both are ASCII, else in code points), or k + 1
// as soon as it is known to exceed k.
int levenshteinBounded(std::string_view a, std::string_view b, int k);
// Whether some word is within 1 edit (terms of 4 to 6 bytes) or 2 edits (longer) of the term.
bool hasFuzzyWordMatch(std::string_view term, const std::vector<std::string>& words);
// The same over views of the words (extractUniqueWordViews).
bool hasFuzzyWordViewMatch(std::string_view term, const std::vector<std::string_view>& words);

// The distinct codes b0·65536 + b1·256 + b2 of the word's three-byte windows, ascending, written
// into *out (its storage is reused when large enough). Empty for fewer than three bytes.
void sortedASCIITrigrams(std::string_view word, std::vector<uint32_t>* out);

// The distinct three-character windows of a word, each packed as three 21-bit code points,
// ascending.
using RuneTrigramSet = std::vector<uint64_t>;
RuneTrigramSet runeTrigrams(std::string_view word);

// The trigram cache of one text's unique words.
struct TextTrigrams {
  // One shared array; word i's list is codes[offset[i], offset[i] + count[i]).
  std::vector<uint32_t> codes;
  std::vector<uint32_t> offset;
  std::vector<uint32_t> count;
  // Parallel to the words, only when some word is not ASCII; empty for ASCII words.
  std::vector<RuneTrigramSet> runes;
};
TextTrigrams buildTextTrigrams(const std::vector<std::string>& words);

// The best Dice coefficient of the term's trigrams against any word's, from 0 to 1.
double bestTrigramDiceCached(std::string_view term, const std::vector<std::string>& words,
                             const TextTrigrams& cache);
// How well the tokens fit a document's lower-cased metadata text, from 0 to 1: 1 per term found
// as a substring, 0.85 within edit bounds of a word, else a trigram Dice of 0.45 or more.
double computeFuzzyMetaSimilarity(const std::vector<std::string>& tokens, std::string_view text);
// The terms computeFuzzyMetaSimilarity compares (each token's FTS term, those shorter than
// three bytes left out), for a caller that scores many texts against one question.
std::vector<std::string> fuzzyMetaTerms(const std::vector<std::string>& tokens);
// computeFuzzyMetaSimilarity of the tokens whose fuzzyMetaTerms these are.
double fuzzyMetaSimilarityOfTerms(const std::vector<std::string>& terms, std::string_view text);
// The number of terms that occur in text (an empty term always occurs).
int countMatchedInText(const std::vector<std::string>& terms, std::string_view text);
bool containsAnySubstring(std::string_view text, const std::vector<std::string>& phrases);

// ---- Result rows, snippets and receipts -------------------------------------------------------

// One chunk with its document: what every retrieval channel returns.
struct CandidateRow {
  ChunkRecord chunk;
  DocumentRecord doc;
  std::string sourceKind;
  double bm25Rank = 0;
  double trigramSim = 0;
  std::string locatorJSON;  // as stored; decoded into chunk.Locator only for hits
};

// A window of about `window` bytes of the text, its white space collapsed, around the first
// place any term occurs, with "..." where it was cut. Always valid UTF-8 (invalid input bytes
// become U+FFFD) and never longer than window + 6 bytes.
std::string buildSnippet(std::string_view text, const std::vector<std::string>& terms, int window);
// The citation of a document, or of one of its chunks.
Receipt buildReceipt(const DocumentRecord& doc, const ChunkRecord* chunk,
                     std::string_view sourceKind, std::string_view quote);
std::string formatReceiptLabel(std::string_view name, const core::Json& locator,
                               const DocumentRecord& doc);
// "p.4", "Summary!A1:F20", "@12:05-13:40", "L10-L20", a section, or empty.
std::string formatLocatorSuffix(const core::Json& locator);
// An integer of a locator key: numbers (floats truncated, out-of-range values at the nearest
// 64-bit limit) and decimal texts; 0 for anything else.
int64_t locatorInt(const core::Json& locator, std::string_view key);
// Decodes locatorJSON into the chunk's locator when it has none yet.
void ensureChunkLocator(CandidateRow& row);
// A JSON list of strings; empty for anything else.
std::vector<std::string> parseJSONStringSlice(std::string_view text);

// The candidate columns of the chunk queries, joined as "search_chunks c JOIN search_documents d
// ON d.id = c.doc_id LEFT JOIN search_sources src ON src.id = d.source_id".
extern const char* const kCandidateColumns;
// The lean document columns of the entity queries (same joins for d and src).
extern const char* const kEntityDocColumns;
// The full document columns with the source kind (same joins).
extern const char* const kDocWithSourceKindColumns;

// Scanners of a stepped row. A column count or type that does not match, or a NULL where none
// is allowed, is an error with an empty record; JSON that does not decode never is.
core::Result<CandidateRow> scanCandidateRowNoBM25(const SqlStmt& row);
core::Result<CandidateRow> scanCandidateRowWithBM25(const SqlStmt& row);
void hydrateCandidateFields(CandidateRow& row, int64_t chunkSeconds, const std::string& locator,
                            int64_t docSeconds, const std::string& participants,
                            const std::string& allowedSubjects);
// The chunk's copies of its document's identity and threading, and the chunk's own time.
void copyDocumentOntoChunk(CandidateRow& row, int64_t chunkSeconds);
struct DocWithSourceKind {
  DocumentRecord doc;
  std::string sourceKind;
};
core::Result<DocWithSourceKind> scanEntityDocLean(const SqlStmt& row);
// Steps the statement once: errNoRows when it returns no row.
core::Result<DocWithSourceKind> scanDocWithSourceKind(SqlStmt& stmt);
extern const core::Error errNoRows;  // "localsearch: no rows in result set"

}  // namespace tessaron::localsearch
