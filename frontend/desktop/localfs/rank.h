// Spreadsheet ranking: the scanned spreadsheets grouped into recurring series (weekly, monthly…
// editions of one report, read from names, folders, sizes and times alone; no file is opened)
// and the workbooks most worth a live dashboard. Pure and deterministic for a given input and
// clock: the tables and patterns are built once and only read. Package-internal.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "frontend/desktop/localfs/localfs.h"

namespace tessaron::localfs {

// What a file name yields.
struct ParsedFilename {
  std::string patternKey;   // tokens without periods and versions, joined by "_"
  std::string displayName;  // the tokens in human form
  std::string cadenceHint;  // "", "daily", "weekly", "monthly" or "quarterly"
  core::Time periodTime{};  // the latest date read from the name, midnight UTC
  bool hasPeriodTime = false;
  int64_t periodRank = 0;  // orders editions of one series; 0 when none was read
  std::vector<std::string> matchedKeywords;
};

struct FileWithMeta {
  FileEntry file;
  ParsedFilename meta;
};

struct RankResult {
  std::vector<RecurringCluster> clusters;
  std::vector<DashboardCandidate> suggestions;  // at most 8
};

RankResult rankSpreadsheets(const std::vector<FileEntry>& files, core::Time now);

ParsedFilename parseSpreadsheetName(std::string_view name, std::string_view dirCluster);

// The folder key of a group: lower case, "/" between pieces, year folders (2024, FY24) dropped.
std::string normalizeDirForGrouping(std::string_view dirCluster);
// True when a is the later edition: more than 2 s later, or within 2 s the higher period rank,
// then the later time, then (same instant) by name and path. Not transitive across a chain of
// times less than 2 s apart, so it is only used through sortLatestFirst.
bool compareLatestFirst(const FileWithMeta& a, const FileWithMeta& b);
// Puts the group in path order, then merge-sorts it with compareLatestFirst: the result is the
// same for every input order, and where the comparison is consistent it is the latest-first
// order itself.
void sortLatestFirst(std::vector<FileWithMeta>& group);
// A merge sort that never relies on the comparison being a strict weak order: every run it
// produces is defined for any comparison, and it is stable.
void mergeSortWith(std::vector<FileWithMeta>& v,
                   const std::function<bool(const FileWithMeta&, const FileWithMeta&)>& less);

std::string inferCadence(const std::vector<FileWithMeta>& group);
std::optional<double> medianPeriodSpacingDays(std::vector<core::Time> times);
std::string cadenceFromSpacingDays(double days);
// "daily", "weekly", "monthly" or "quarterly".
bool isCadenceWord(std::string_view w);

struct GroupScore {
  double score = 0;
  std::vector<std::string> reasons;  // series, recency, folder, keywords; at most four
  std::string folderLabel;
};
GroupScore scoreGroup(const std::vector<FileWithMeta>& group, const std::string& cadence,
                      core::Time now);

std::string classifyCandidateKind(const std::vector<FileWithMeta>& group);
std::string buildSubtitle(int64_t n, const std::string& cadence, const std::string& folderLabel,
                          core::Time now, const FileEntry& latest);
double computeConfidence(double score);
int64_t estimateRowsFromLstat(int64_t size, std::string_view ext);

struct DirAnalysis {
  bool archived = false;
  std::string label;
};
DirAnalysis analyzeDirCluster(std::string_view dirCluster);

std::vector<std::string> tokenizeName(std::string_view text);
std::string splitCamelCase(std::string_view text);
std::string humanizeTokens(const std::vector<std::string>& tokens);
std::string formatRecencyReason(core::Time now, core::Time t);
std::string formatByteSize(int64_t n);
int64_t parseYearTwoOrFour(std::string_view a, std::string_view b);
std::optional<core::Time> safeDate(int64_t year, int64_t month, int64_t day);
core::Time isoWeekDate(int64_t year, int64_t week);
std::string stableID(std::string_view prefix, std::string_view text);

// The parser and the folder key on one of the pattern sets: a thread of the ranking uses its
// own (0 to 7), as every pattern guards its automaton's cache with a lock.
ParsedFilename parseSpreadsheetNameWith(size_t patternSet, std::string_view name,
                                        std::string_view dirCluster);
std::string normalizeDirForGroupingWith(size_t patternSet, std::string_view dirCluster);
// The weight of a business keyword; 0 for any other word.
int64_t keywordWeight(std::string_view keyword);
// The name without its extension (from the last dot, not looking past a slash or backslash).
std::string stripExtension(std::string_view name);
// The last folder name of a folder cluster.
std::string lastFolderName(std::string_view dirCluster);

// Halves away from zero, to hundredths.
double roundTwo(double v);

}  // namespace tessaron::localfs
