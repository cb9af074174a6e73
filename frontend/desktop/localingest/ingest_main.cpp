// tessaron-ingest replay DIR --state DIR [--now TIME]
//
// Runs a connector ingest scheduler over pages kept in files, so its behaviour can be checked
// from outside. DIR is one source (a source.json of {"source_id", "provider", "cursor_kind"})
// or a folder of such sources. A source's live pages are the JSON files in its live/ folder and
// its history pages those in backfill/, each read in name order; a page holds the keys of a
// fetch ("documents", "tombstones", "next_cursor", "has_more", "reached_oldest", …). The live
// cursor is the name of the last live page delivered, so a second run with the same state
// folder continues after it.
//
// Each source gets forced live syncs until its live pages are used up, then forced backfill
// steps until its history is complete. Every call the index sink receives is printed as one
// JSON line ({"upsert": [...]} or {"tombstones": [...]}), a failed step as {"step_error": …},
// and at the end the freshness snapshot as {"freshness": {...}}. --now fixes the clock (RFC
// 3339) so the output can be compared byte for byte.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "core/files.h"
#include "core/json.h"
#include "core/time.h"
#include "frontend/desktop/localingest/localingest.h"

namespace {

namespace fs = std::filesystem;
using namespace tessaron;
using localingest::PageResult;

void printLine(const core::Json& j) {
  std::string line = core::WriteJsonOrNull(j);
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

std::vector<std::string> pageNames(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    if (e.is_regular_file() && e.path().extension() == ".json") {
      names.push_back(e.path().filename().string());
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Pages from files; the cursor is the name of the last page delivered.
class FileAdapter final : public localingest::SourceAdapter {
 public:
  FileAdapter(fs::path dir, std::string id, std::string provider, std::string kind)
      : dir_(std::move(dir)),
        id_(std::move(id)),
        provider_(std::move(provider)),
        kind_(std::move(kind)) {}
  std::string SourceID() const override { return id_; }
  std::string Provider() const override { return provider_; }
  std::string CursorKind() const override { return kind_; }

  core::Result<PageResult> FetchLive(const core::Context&, const localingest::LiveCursor& c,
                                     int) override {
    return next("live", c.Position, &liveDone_);
  }
  core::Result<PageResult> FetchBackfill(const core::Context&, const localingest::BackfillCursor& c,
                                         core::Time, int) override {
    return next("backfill", c.Position, &backfillDone_);
  }
  bool liveDone() const { return liveDone_; }
  bool backfillDone() const { return backfillDone_; }

 private:
  core::Result<PageResult> next(const char* side, const std::string& after, bool* done) {
    std::vector<std::string> names = pageNames(dir_ / side);
    auto it = std::upper_bound(names.begin(), names.end(), after);
    if (it == names.end()) {
      *done = true;
      return PageResult{};  // nothing after the cursor: an empty page, no more
    }
    auto text = core::ReadFile(dir_ / side / *it, 64 << 20);
    if (!text.ok()) return text.error();
    auto json = core::ParseJson(*text);
    if (!json.ok()) return core::Annotate(*it, json.error());
    PageResult page;
    if (core::Error err = localingest::FromJson(*json, &page)) return core::Annotate(*it, err);
    if (page.NextCursor.empty()) page.NextCursor = *it;
    if (!json->contains("has_more")) page.HasMore = it + 1 != names.end();
    *done = !page.HasMore;
    return page;
  }
  fs::path dir_;
  std::string id_, provider_, kind_;
  bool liveDone_ = false, backfillDone_ = false;
};

class PrintingSink final : public localingest::IndexSink {
 public:
  core::Result<localingest::UpsertStats> UpsertDocuments(
      const core::Context&, const std::vector<localingest::IngestDocument>& docs) override {
    core::Json list = core::Json::array();
    int64_t edits = 0;
    for (const auto& d : docs) {
      list.push_back(localingest::ToJson(d));
      if (d.IsEdit) ++edits;
    }
    print("upsert", std::move(list));
    return localingest::UpsertStats{static_cast<int64_t>(docs.size()), edits};
  }
  core::Error ApplyTombstones(const core::Context&,
                              const std::vector<localingest::Tombstone>& tombstones) override {
    core::Json list = core::Json::array();
    for (const auto& t : tombstones) list.push_back(localingest::ToJson(t));
    print("tombstones", std::move(list));
    return {};
  }

 private:
  void print(const char* key, core::Json value) {
    std::lock_guard<std::mutex> l(mu_);
    core::Json line = core::Json::object();
    line[key] = std::move(value);
    printLine(line);
  }
  std::mutex mu_;
};

core::Result<std::shared_ptr<FileAdapter>> loadSource(const fs::path& dir) {
  auto text = core::ReadFile(dir / "source.json", 1 << 20);
  if (!text.ok()) return text.error();
  auto json = core::ParseJson(*text);
  if (!json.ok()) return core::Annotate((dir / "source.json").string(), json.error());
  std::string id, provider, kind;
  if (json->is_object()) {
    (void)core::ReadString(*json, "source_id", &id);
    (void)core::ReadString(*json, "provider", &provider);
    (void)core::ReadString(*json, "cursor_kind", &kind);
  }
  return std::make_shared<FileAdapter>(dir, id, provider, kind);
}

int usage() {
  std::fputs("usage: tessaron-ingest replay DIR --state DIR [--now RFC3339-TIME]\n", stderr);
  return 2;
}

int replay(const fs::path& dir, const std::string& state, core::Clock* clock) {
  std::vector<fs::path> sourceDirs;
  std::error_code ec;
  if (fs::exists(dir / "source.json", ec)) {
    sourceDirs.push_back(dir);
  } else {
    for (const auto& e : fs::directory_iterator(dir, ec)) {
      if (e.is_directory() && fs::exists(e.path() / "source.json")) sourceDirs.push_back(e.path());
    }
    std::sort(sourceDirs.begin(), sourceDirs.end());
  }
  if (ec || sourceDirs.empty()) {
    std::fprintf(stderr, "tessaron-ingest: no source.json in %s\n", dir.c_str());
    return 1;
  }
  auto store = localingest::NewWatermarkStore(state, "local", "replay");
  if (!store.ok()) {
    std::fprintf(stderr, "tessaron-ingest: %s\n", store.error().text().c_str());
    return 1;
  }
  localingest::SchedulerConfig config;
  config.Store = *store;
  config.Sink = std::make_shared<PrintingSink>();
  config.Clock = clock;
  config.RandFloat64 = [] { return 0.5; };
  auto scheduler = localingest::NewScheduler(config);
  if (!scheduler.ok()) {
    std::fprintf(stderr, "tessaron-ingest: %s\n", scheduler.error().text().c_str());
    return 1;
  }
  auto& s = **scheduler;
  core::Context ctx;
  for (const fs::path& d : sourceDirs) {
    auto adapter = loadSource(d);
    if (!adapter.ok()) {
      std::fprintf(stderr, "tessaron-ingest: %s\n", adapter.error().text().c_str());
      return 1;
    }
    std::string id = (*adapter)->SourceID();
    if (core::Error err = s.RegisterSource(*adapter)) {
      printLine(core::Json{{"source_id", id}, {"register_error", err.text()}});
      continue;
    }
    // One page per step; the files bound the steps. A source stops at its first failure, so
    // the snapshot shows it.
    auto step = [&](const char* name, auto&& run, auto&& done) {
      for (size_t i = 0; i < 100000 && !done(); ++i) {
        if (core::Error err = run()) {
          printLine(core::Json{{"source_id", id}, {"step", name}, {"step_error", err.text()}});
          return false;
        }
      }
      return true;
    };
    if (!step(
            "live", [&] { return s.SyncLiveNow(ctx, id); },
            [&] { return (*adapter)->liveDone(); })) {
      continue;
    }
    (void)step(
        "backfill", [&] { return s.StepBackfillNow(ctx, id); },
        [&] {
          localingest::FreshnessSnapshot snap = s.FreshnessSnapshot();
          for (const auto& f : *snap.Sources) {
            if (f.SourceID == id) return f.BackfillComplete || (*adapter)->backfillDone();
          }
          return true;
        });
  }
  core::Json line = core::Json::object();
  line["freshness"] = localingest::ToJson(s.FreshnessSnapshot());
  printLine(line);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || std::strcmp(argv[1], "replay") != 0) return usage();
  std::string dir, state, now;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if ((a == "--state" || a == "--now") && i + 1 < argc) {
      (a == "--state" ? state : now) = argv[++i];
    } else if (a.rfind("--", 0) == 0 || !dir.empty()) {
      return usage();
    } else {
      dir = a;
    }
  }
  if (dir.empty() || state.empty()) return usage();
  core::Clock* clock = &core::SystemClock();
  std::unique_ptr<core::ManualClock> fixed;
  if (!now.empty()) {
    auto t = core::ParseRFC3339(now);
    if (!t.ok()) {
      std::fprintf(stderr, "tessaron-ingest: --now: %s\n", t.error().text().c_str());
      return 2;
    }
    fixed = std::make_unique<core::ManualClock>(*t);
    clock = fixed.get();
  }
  return replay(dir, state, clock);
}
