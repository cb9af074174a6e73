// Arbitrary requests against one fixture index: the first byte chooses an opening or a timeline,
// the rest is the request's JSON. Requests that read are answered or refused with the package's
// sentinels, and answers keep their bounds: at most 500 neighbours around a focal chunk of the
// opened document, at most the limit of milestones, one per counted document, best first.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>

#include "core/context.h"
#include "core/json.h"
#include "core/time.h"
#include "frontend/desktop/localsearch/localsearch.h"

namespace {

namespace ls = tessaron::localsearch;
namespace core = tessaron::core;

// Builds one fixture document whose chunk IDs are the document ID and the body's position, so
// "call-2" is the chunk "Whitfield".
ls::UpsertItem doc(const std::string& id, const std::string& kind, int64_t when,
                   const std::string& title, const std::vector<std::string>& bodies) {
  ls::UpsertItem it;
  it.Document.ID = id;
  it.Document.DocKind = kind;
  it.Document.Title = title;
  it.Document.FileName = id;
  it.Document.OccurredAt = core::FromUnixSeconds(when);
  it.Document.Participants = {"Dana Whitfield <dana@example.com>"};
  for (size_t i = 0; i < bodies.size(); ++i) {
    ls::ChunkRecord c;
    c.ID = id + "-" + std::to_string(i);
    c.Body = bodies[i];
    if (kind == "transcript") {
      c.ChunkKind = "transcript_window";
      // Each transcript chunk covers one minute: chunk 3 runs from second 180 to 240.
      c.Locator = core::Json{{"start_sec", i * 60}, {"end_sec", i * 60 + 60}};
    }
    // Row 2 is Dana's line in people.csv, just below the header line.
    if (kind == "spreadsheet") c.Locator = core::Json{{"sheet", "people"}, {"start_row", 2}};
    it.Chunks.push_back(c);
  }
  return it;
}

// One store for the whole run in a folder of its own; erased when the process ends.
struct fuzzStore {
  // The process ID keeps fuzzers running side by side out of each other's folders.
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("localsearch-open-fuzz-" + std::to_string(::getpid()));
  std::unique_ptr<ls::Store> store;
  fuzzStore() {
    // The folder must exist before the CSV is written into it; an ofstream creates files but no
    // directories.
    std::filesystem::create_directories(dir);
    const std::string sheet = (dir / "people.csv").string();
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the store is opened.
    std::ofstream(sheet) << "name,team\nDana Whitfield,sales\n";
    auto opened = ls::OpenStore(
        core::Context::Background(),
        {.DBPath = (dir / "fuzz.sqlite").string(), .TenantID = "t", .SubjectID = "s"});
    if (!opened.ok()) std::abort();
    store = std::move(*opened);
    std::vector<ls::UpsertItem> items = {
        doc("mail", "email", 1'704'880'800, "Plan", {"Dana Whitfield sent the plan."}),
        doc("farewell", "email", 1'710'928'800, "Farewell Dana",
            {"Dana Whitfield: her last day is 2024-03-15.", "Goodbye lunch."}),
        doc("call", "transcript", 1'711'000'000, "Call",
            {"Dana", "said", "Whitfield", "handover", "end"}),
        doc("sheet", "spreadsheet", 1'712'000'000, "Team roster", {"Dana Whitfield, sales"}),
        doc("att", "attachment", 1'704'880'800, "a.pdf", {"attachment about Dana"}),
    };
    // These two lines address the list by position: 3 is "sheet" and 4 is "att". Reordering the
    // items above would give the path and the parent to the wrong documents.
    items[3].Document.FilePath = sheet;
    items[4].Document.ParentDocID = "mail";
    if (store->UpsertBatch(core::Context::Background(), items)) std::abort();
  }
  ~fuzzStore() {
    (void)store->WipeOnSignOut();
    // With an error_code, remove_all reports filesystem errors through it instead of throwing,
    // which would end the process from inside a destructor.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

// The store is built on the first call and then shared by all later inputs, so the fixture is
// indexed once per process.
ls::Store& store() {
  static fuzzStore s;
  return *s.store;
}

// The errors a request may end with; any other error from OpenContext or Timeline aborts the run.
bool isRefusal(const core::Error& err) {
  return core::Is(err, ls::ErrPermissionDenied) || core::Is(err, ls::ErrInvalidArgument) ||
         core::Is(err, ls::ErrNotFound);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first byte is the selector, so without it size - 1 would wrap around.
  if (size < 1) return 0;
  auto json = core::ParseJson(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
  if (!json.ok()) return 0;
  const auto ctx = core::Context::Background();
  // An even first byte opens a document, an odd one asks for a timeline.
  if (data[0] % 2 == 0) {
    ls::OpenRequest r;
    if (ls::FromJson(*json, &r)) return 0;
    // The request is written out and read back into the same r, so the opening below runs on the
    // decoded copy.
    if (ls::FromJson(ls::ToJson(r), &r)) std::abort();
    auto got = store().OpenContext(ctx, r);
    if (!got.ok()) {
      if (!isRefusal(got.error())) std::abort();
      return 0;
    }
    if (got->Document.ID.empty() || got->Receipt.DocID != got->Document.ID) std::abort();
    if (got->SurroundingChunks.size() > 500) std::abort();
    for (const ls::ChunkRecord& c : got->SurroundingChunks) {
      if (c.DocID != got->Document.ID) std::abort();
    }
    // Neighbours need a focal chunk to surround; an answer without a focal chunk must have none.
    if (!got->SurroundingChunks.empty() && !got->FocalChunk) std::abort();
    (void)ls::ToJson(*got);
  } else {
    ls::TimelineRequest r;
    if (ls::FromJson(*json, &r)) return 0;
    auto got = store().Timeline(ctx, r);
    if (!got.ok()) {
      if (!isRefusal(got.error())) std::abort();
      return 0;
    }
    // A limit below 1 stands for 20, so a request with 0 or -5 may return up to 20 milestones.
    const int64_t limit = r.Limit < 1 ? 20 : r.Limit;
    if (static_cast<int64_t>(got->Milestones.size()) > limit) std::abort();
    if (static_cast<int64_t>(got->Milestones.size()) > got->TotalMentions) std::abort();
    std::set<std::string> docs;
    for (size_t i = 0; i < got->Milestones.size(); ++i) {
      // insert reports false for an ID already in the set, which means a document has two
      // milestones.
      if (!docs.insert(got->Milestones[i].DocID).second) std::abort();
      // Equal neighbouring scores pass; only a rise from one milestone to the next aborts.
      if (i > 0 && got->Milestones[i].Score > got->Milestones[i - 1].Score) std::abort();
    }
    // The monthly counts may add up to less than the total, but never to more.
    int64_t months = 0;
    for (const auto& [k, n] : got->MonthlyCounts) months += n;
    if (months > got->TotalMentions) std::abort();
    (void)ls::ToJson(*got);
  }
  return 0;
}
