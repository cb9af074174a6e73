// What the localsearch benchmarks share: a working folder removed at exit, timing and
// percentiles, and the generated corpus of 10,000 documents of 10 chunks the open and query
// benchmarks measure on.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "core/time.h"
#include "frontend/desktop/localsearch/localsearch.h"

namespace tessaron::localsearch::bench {

// $TESSARON_BENCH_DIR, else /var/tmp: a disk rather than a memory-backed /tmp, for the indexes.
std::filesystem::path BenchBase();
// A new folder base/<prefix><pid>, removed with what it holds when the program ends.
std::filesystem::path TempWorkDir(const std::string& prefix, const std::filesystem::path& base);

struct Percentiles {
  double p50 = 0, p95 = 0;
};
// The nearest-rank p50 and p95 of the times; zeros for none.
Percentiles Summarize(std::vector<double> ms);
double MsSince(std::chrono::steady_clock::time_point t0);

// The day of t as YYYY-MM-DD.
std::string Ymd(core::Time t);

// A reproducible corpus: a vocabulary of made-up words with Zipf-like frequencies (s = 1), and
// people's names from a small table.
class WordGenerator {
 public:
  static constexpr int kVocabulary = 20'000;
  WordGenerator();
  const std::string& word();
  std::string person();
  size_t pick(size_t n);
  const std::vector<std::string>& words() const { return words_; }

 private:
  std::mt19937 rng_;
  std::vector<std::string> words_;
  std::vector<double> cdf_;
};

inline constexpr int kCorpusDocs = 10'000;
inline constexpr int kCorpusChunksPerDoc = 10;
inline constexpr int kCorpusWordsPerChunk = 55;
// The newest document is before this time: 2026-06-15T12:00:00Z.
inline const core::Time kCorpusNow = core::FromUnixSeconds(1'781'524'800);

struct CorpusOptions {
  // Every fifteenth document an attachment of the mail before it, and one person, Dana
  // Whitfield, named in exactly 1,000 documents (a few of them farewells and welcomes).
  bool attachmentsAndDana = false;
  // Called with each document as it is written (for a copy of its text elsewhere).
  std::function<void(const UpsertItem&)> onDocument;
  // The number of documents.
  int documents = kCorpusDocs;
};

// Writes the corpus through the store's own writes into a new database at dbPath (tenant acme,
// subject ana, epoch e1) and gives the vocabulary its words were drawn from; aborts on a failed
// write, as a benchmark cannot go on without its corpus.
std::vector<std::string> WriteCorpus(const std::filesystem::path& dbPath,
                                     const CorpusOptions& options);

}  // namespace tessaron::localsearch::bench
