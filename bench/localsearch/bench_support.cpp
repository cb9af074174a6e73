/*
 * Gives benchmarks scratch folders that are deleted at exit, latency summaries and a generated
 * document corpus. WriteCorpus drives one WordGenerator: the document number n decides kinds,
 * threads, dates and visibility, while the generator supplies words and names, and finished items
 * go to the store in batches. The generator has a fixed seed and a single random stream, so
 * adding, removing or moving a draw changes the text of what follows.
 */
#include "bench/localsearch/bench_support.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <mutex>
#include <system_error>
#include <utility>

#include "core/context.h"

namespace tessaron::localsearch::bench {

namespace fs = std::filesystem;

fs::path BenchBase() {
  const char* base = std::getenv("TESSARON_BENCH_DIR");
  return base != nullptr ? fs::path(base) : fs::path("/var/tmp");
}

namespace {

// Left to the end of the program: the exit handler reads it after static destructors may run.
std::vector<fs::path>& madeDirs() {
  static auto* dirs = new std::vector<fs::path>();
  return *dirs;
}

}  // namespace

fs::path TempWorkDir(const std::string& prefix, const fs::path& base) {
  // One exit handler serves the folders of all calls, so it is registered once however often this
  // runs.
  static std::once_flag registered;
  std::call_once(registered, [] {
    std::atexit([] {
      for (const fs::path& d : madeDirs()) {
        std::error_code ec;
        fs::remove_all(d, ec);
      }
    });
  });
  fs::path d = base / (prefix + std::to_string(getpid()));
  fs::create_directories(d);
  madeDirs().push_back(d);
  return d;
}

Percentiles Summarize(std::vector<double> ms) {
  if (ms.empty()) return {};
  std::sort(ms.begin(), ms.end());
  auto at = [&](double q) {
    // Ranks count from 1 and indexes from 0: for 10 times, p50 is index ceil(5) - 1 = 4 and p95 is
    // ceil(9.5) - 1 = 9.
    size_t i = static_cast<size_t>(std::ceil(q * static_cast<double>(ms.size()))) - 1;
    return ms[std::min(i, ms.size() - 1)];
  };
  return {at(0.50), at(0.95)};
}

double MsSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

std::string Ymd(core::Time t) { return core::FormatRFC3339(t).substr(0, 10); }

namespace {

const char* const kFirst[] = {"Marta", "Rui",   "Ana",    "Piotr", "Ingrid", "Tomasz",
                              "Lucia", "Oskar", "Amelie", "Jonas", "Sofia",  "Mateo"};
const char* const kLast[] = {"Lindqvist", "Santos",   "Duarte",   "Kowalczyk", "Bergstrom",
                             "Novak",     "Ferreira", "Hartmann", "Moreau",    "Castillo"};

}  // namespace

WordGenerator::WordGenerator() : rng_(20260615) {
  static const char* const syl[] = {"ka", "lo", "mi",  "ren", "tu", "sa", "vel", "dor", "in", "que",
                                    "pa", "zu", "mor", "te",  "li", "an", "bri", "sto", "el", "um"};
  for (int i = 0; i < kVocabulary; ++i) {
    std::string w;
    int n = 2 + (i % 3);
    // The digits of i in base 20 pick the syllables, shifted by 7 per position: i = 21 has the
    // digits 1 and 1, which give syl[1] and syl[8], "loin".
    for (int k = 0, x = i; k < n; ++k, x /= 20) w += syl[(x + k * 7) % 20];
    // Two syllables only tell 400 numbers apart. Word 1200 would repeat word 0, "kador", without
    // this ending, which makes it "kadorren".
    if (i >= 400) w += syl[(i / 400) % 20];
    words_.push_back(w);
  }
  double sum = 0;
  for (int i = 0; i < kVocabulary; ++i) {
    sum += 1.0 / (i + 1);
    cdf_.push_back(sum);
  }
  // Scales the running sums so that the last is 1, matching the range word() draws from. Word 0
  // then takes about 9.5% of the draws and word 1 half of that.
  for (double& c : cdf_) c /= sum;
}

const std::string& WordGenerator::word() {
  double u = std::uniform_real_distribution<double>(0, 1)(rng_);
  size_t i = std::lower_bound(cdf_.begin(), cdf_.end(), u) - cdf_.begin();
  return words_[std::min(i, words_.size() - 1)];
}

std::string WordGenerator::person() {
  return std::string(kFirst[pick(std::size(kFirst))]) + " " + kLast[pick(std::size(kLast))];
}

// n must be at least 1, as n - 1 wraps around at 0.
size_t WordGenerator::pick(size_t n) {
  return std::uniform_int_distribution<size_t>(0, n - 1)(rng_);
}

std::vector<std::string> WriteCorpus(const fs::path& dbPath, const CorpusOptions& options) {
  WordGenerator g;
  auto ctx = core::Context::Background();
  auto store = OpenStore(
      ctx, {.DBPath = dbPath.string(), .TenantID = "acme", .SubjectID = "ana", .ACLEpoch = "e1"});
  if (!store.ok()) std::abort();
  if (!(*store)->UpsertSource(ctx, {"folder", "folder", "/home/ana", "Home"}).ok()) std::abort();
  if (!(*store)->UpsertSource(ctx, {"mail", "email", "", "Mail"}).ok()) std::abort();
  const int64_t start = 1'546'300'800;  // 2019-01-01
  const int64_t span = core::UnixSeconds(kCorpusNow) - start;
  const bool extras = options.attachmentsAndDana;
  std::vector<UpsertItem> batch;
  for (int n = 0; n < options.documents; ++n) {
    UpsertItem item;
    DocumentRecord& d = item.Document;
    d.ID = "doc-" + std::to_string(n);
    // n - 1 is then a multiple of 15, and so of 3, which makes the document before it a mail:
    // doc-16 is attached to doc-15.
    const bool attachment = extras && n % 15 == 1;
    const bool mail = !attachment && n % 3 == 0;
    d.SourceID = mail || attachment ? "mail" : "folder";
    d.DocKind = attachment ? "attachment" : mail ? "email" : (n % 3 == 1 ? "document" : "pdf");
    if (attachment) d.ParentDocID = "doc-" + std::to_string(n - 1);
    d.ThreadKey = mail || attachment ? "thr-" + std::to_string(n / 12) : "";
    // Documents lie 7,919 seconds apart, and the remainder keeps them before kCorpusNow; it first
    // wraps at n = 29,704. The cast avoids int overflow for large counts.
    d.OccurredAt = core::FromUnixSeconds(start + (static_cast<int64_t>(n) * 7919) % span);
    const bool dana = extras && n % 10 == 7;
    std::string a = g.person(), b = dana ? "Dana Whitfield" : g.person();
    d.Participants = {a, b};
    const std::string inv = "INV-" + std::to_string(10000 + n);
    const std::string prj = "PRJ-" + std::to_string(100 + n % 400);
    d.Title = (mail ? "Re: " : "") + g.word() + " " + g.word() + " " + prj;
    if (dana && n % 200 == 7) d.Title = "Farewell " + d.Title;
    d.FileName = mail ? "" : d.Title + (attachment ? ".pdf" : ".txt");
    d.BlobSHA256 = attachment ? "sha-" + std::to_string(n) : "";
    d.EntityTokens = inv + " | " + prj + " | " + a + " | " + b + " | " + Ymd(d.OccurredAt);
    // Mostly shared with the company, some private to the caller and some to others.
    d.VisibilityScope = n % 10 < 7 ? "company_shared" : "private";
    // By the last digit of n, 0 to 6 are shared, 7 and 8 are private to ana, the store's subject,
    // and 9 is private to bob.
    d.OwnerSubjectID = n % 10 == 9 ? "bob" : "ana";
    for (int k = 0; k < kCorpusChunksPerDoc; ++k) {
      ChunkRecord ch;
      ch.ChunkKind = "text_section";
      ch.Title = d.Title;
      std::string body;
      for (int w = 0; w < kCorpusWordsPerChunk; ++w) {
        body += g.word();
        body += ' ';
        if (w == 20 && k % 3 == 0) body += (k % 2 ? a : b) + " ";
        if (w == 30 && k == 1) body += inv + " ";
        if (w == 40 && k == 2) body += Ymd(d.OccurredAt) + " ";
        if (dana && w == 45 && k == 4) {
          // A number can meet both conditions, as 1007 does; the farewell is tested first and
          // wins.
          body += n % 200 == 7   ? "her last day is " + Ymd(d.OccurredAt) + " "
                  : n % 90 == 17 ? "welcome to the team "
                                 : "";
        }
      }
      ch.Body = body;
      item.Chunks.push_back(std::move(ch));
    }
    // Has to come before the move below, after which the contents of item can't be relied on.
    if (options.onDocument) options.onDocument(item);
    batch.push_back(std::move(item));
    if (batch.size() == 200) {
      if (!(*store)->UpsertBatch(ctx, std::move(batch)).ok()) std::abort();
      batch.clear();
    }
  }
  if (!batch.empty() && !(*store)->UpsertBatch(ctx, std::move(batch)).ok()) std::abort();
  if (!(*store)->Close().ok()) std::abort();
  return g.words();
}

}  // namespace tessaron::localsearch::bench
