// Arbitrary bytes as a QueryRequest in JSON, answered by a real store holding the fixture
// corpus: the call never crashes, a refusal is an error value, and no hit is a document the
// effective caller may not see.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "core/context.h"
#include "core/json.h"
#include "core/utf8.h"
#include "frontend/desktop/localsearch/localsearch.h"
#include "frontend/desktop/localsearch/query_fixtures.h"

namespace {

namespace ls = tessaron::localsearch;
namespace core = tessaron::core;

// One store for the whole run in a folder of its own; erased when the process ends.
struct fuzzStore {
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("localsearch-query-fuzz-" + std::to_string(::getpid()));
  std::unique_ptr<ls::Store> store;
  fuzzStore() {
    auto ctx = core::Context::Background();
    auto opened = ls::OpenStore(ctx, {.DBPath = (dir / "fuzz.sqlite").string(),
                                      .TenantID = ls::testing::kFixtureTenant,
                                      .SubjectID = ls::testing::kFixtureSubject,
                                      .ACLEpoch = "e1",
                                      .NowFn = [] { return ls::testing::fixtureNow(); }});
    if (!opened.ok()) std::abort();
    store = std::move(*opened);
    for (const ls::SourceRecord& s : ls::testing::fixtureSources()) {
      if (!store->UpsertSource(ctx, s).ok()) std::abort();
    }
    if (!store->UpsertBatch(ctx, ls::testing::fixtureCorpus()).ok()) std::abort();
  }
  ~fuzzStore() {
    (void)store->WipeOnSignOut();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

ls::Store& store() {
  static fuzzStore s;
  return *s.store;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto json = core::ParseJson(std::string(reinterpret_cast<const char*>(data), size));
  if (!json.ok()) return 0;
  ls::QueryRequest request;
  if (!ls::FromJson(*json, &request).ok()) return 0;
  // Every question reaches the database, not the answer of an earlier input.
  store().WipeRAM();
  auto resp = store().Query(core::Context::Background(), request);
  if (!resp.ok()) return 0;
  if (!resp->Hits) std::abort();
  std::string tenant(core::TrimSpace(request.CallerTenantID));
  if (tenant.empty()) tenant = ls::testing::kFixtureTenant;
  const std::string subject(core::TrimSpace(request.CallerSubjectID));
  int limit = request.Limit < 1 ? 10 : std::min(request.Limit, 100);
  if (static_cast<int>(resp->Hits->size()) > limit) std::abort();
  for (const ls::QueryHit& h : *resp->Hits) {
    if (!ls::testing::fixtureVisibleTo(h.DocID, tenant, subject)) std::abort();
  }
  (void)core::WriteJsonOrNull(ls::ToJson(*resp));
  return 0;
}
