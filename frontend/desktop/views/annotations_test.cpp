// Live query annotations on the way out, their removal on the way in, and the catalog: its
// cache over a manual clock and identity generations, and its fetch from a local backend.
#include "frontend/desktop/views/annotations.h"

#include <gtest/gtest.h>

#include <atomic>

#include "backend/grpccall/grpccall.h"
#include "core/json.h"
#include "frontend/desktop/views/live_catalog.h"
#include "testing/fake_backend/fake_backend.h"

namespace tessaron::views {
namespace {

// Checks annotation, stripping, the cache and the catalog fetch without a real backend. The text
// tests pass JSON literals and compare parsed results through Parse, or raw bytes where nothing
// may change. The cache tests drive LiveSourceCache with a ScriptedFetch, a clock moved by hand
// and a generation number the test raises itself. The fetch tests run fetchLiveSourceCatalog
// against two small gRPC services on a local FakeBackend, whose status codes a test sets before
// the call.
core::Json Parse(const std::string& text) {
  auto j = core::ParseJson(text);
  EXPECT_TRUE(j.ok()) << text;
  return j.ok() ? *j : core::Json();
}

// The two ids do not overlap: "conn-1" is known just as a connection and "ds-1" just as a dataset,
// so each lookup can be seen working without the other.
LiveSourceCatalogPtr SalesCatalog() {
  auto c = std::make_shared<LiveSourceCatalog>();
  c->connections["conn-1"] = {"conn-1", "Sales DB", "Postgres", "2026-12-01T10:00:00Z"};
  c->datasets["ds-1"] = {"ds-1", "Orders", "2026-11-30T09:00:00Z"};
  return c;
}

TEST(AnnotationsTest, AResponseWithoutLiveDataComesBackByteForByte) {
  int asked = 0;
  auto source = [&]() -> LiveSourceCatalogPtr {
    ++asked;
    return nullptr;
  };
  // In turn: no live_data key, with odd spacing that a re-encoding would lose; the key as a text
  // value, which passes the first search but names no member; an array at the top; and an object
  // cut off in the middle.
  for (std::string r : {std::string(R"({ "content" : {"queries": [ {"sql": "x"} ]} })"),
                        std::string(R"({"content": {"note": "live_data"}})"),
                        std::string(R"([{"live_data": 1}])"), std::string(R"({"live_data": )")}) {
    EXPECT_EQ(annotateLiveSources(r, source), r);
    EXPECT_EQ(stripLiveSourceAnnotations(r), r);
  }
  EXPECT_EQ(asked, 0);
}

TEST(AnnotationsTest, SQLQueriesNameTheirConnectionAndKind) {
  // One query for each path: a connection's id, a dataset's id with a title of its own, a saved
  // file, an element that is no object, and in the saved content an empty statement without an id.
  std::string response = R"({"id": "d1", "content": {"z": 1, "live_data": {"queries": [
      {"sql": "SELECT COUNT(*) FROM orders", "dataset_id": "conn-1"},
      {"sql": "SELECT * FROM t", "dataset_id": "ds-1", "title": "Mine"},
      {"file_id": "f1", "file_query": "{\"select\":[\"a\"]}", "sheet_id": "S"},
      7]}}, "saved_content": {"live_data": {"queries": [{"sql": ""}]}}})";
  int asked = 0;
  auto out = Parse(annotateLiveSources(response, [&] {
    ++asked;
    return SalesCatalog();
  }));
  EXPECT_EQ(asked, 1);
  const auto& q = out["content"]["live_data"]["queries"];
  ASSERT_EQ(q.size(), 4u);
  EXPECT_EQ(q[0]["title"], "Count of rows");
  EXPECT_EQ(q[0]["definition"], "Count of rows from orders.");
  // No dataset has this id, so the default name gives way to the connection's, which also ends the
  // location.
  EXPECT_EQ(q[0]["source"], Parse(R"({"name":"Sales DB","connection":"Sales DB","kind":"Postgres",
      "synced_at":"2026-12-01T10:00:00Z","location":"Data › Your data sources › Sales DB",
      "dataset_id":"conn-1"})"));
  // A title of the document's own is kept; the rest is still added.
  EXPECT_EQ(q[1]["title"], "Mine");
  EXPECT_EQ(q[1]["definition"], "Rows from t.");
  EXPECT_EQ(q[1]["source"]["name"], "Orders");
  // The id matches no connection, so the kind and location keep their defaults and the time is the
  // dataset's update.
  EXPECT_EQ(q[1]["source"]["kind"], "Connected data source");
  EXPECT_EQ(q[1]["source"]["synced_at"], "2026-11-30T09:00:00Z");
  EXPECT_EQ(q[1]["source"]["location"], "Data › Your data sources");
  EXPECT_EQ(q[2]["title"], "A");
  // The whole object is compared, which also shows that synced_at and dataset_id are left out
  // while the empty name and connection are written.
  EXPECT_EQ(q[2]["source"], Parse(R"({"name":"","connection":"","kind":"Saved file",
      "location":"Data › Home"})"));
  EXPECT_EQ(q[3], 7);
  EXPECT_EQ(out["content"]["z"], 1);
  EXPECT_EQ(out["id"], "d1");
  // An empty statement has no title or definition, but its source.
  const auto& saved = out["saved_content"]["live_data"]["queries"][0];
  EXPECT_FALSE(saved.contains("title"));
  EXPECT_EQ(saved["source"]["name"], "Connected data source");
  EXPECT_FALSE(saved["source"].contains("dataset_id"));
}

TEST(AnnotationsTest, WithoutACatalogTheSourceIsAskedForAgainAndDefaultsStay) {
  std::string response = R"({"content": {"live_data": {"queries": [
      {"sql": "SELECT 1", "dataset_id": "conn-1"}, {"sql": "SELECT 2", "dataset_id": "conn-1"}]}}})";
  int asked = 0;
  // The first ask gives null and the second the catalog; the query described in between is not
  // gone back to, so the two names differ.
  auto out = Parse(annotateLiveSources(
      response, [&]() -> LiveSourceCatalogPtr { return ++asked == 1 ? nullptr : SalesCatalog(); }));
  EXPECT_EQ(asked, 2);
  const auto& q = out["content"]["live_data"]["queries"];
  EXPECT_EQ(q[0]["source"]["name"], "Connected data source");
  EXPECT_EQ(q[1]["source"]["name"], "Sales DB");
  // Too large a response is never read.
  std::string big = R"({"content": {"live_data": {"queries": [{"sql": "SELECT 1"}]}}, "pad": ")" +
                    std::string(kMaxAnnotatedResponseBytes, 'x') + "\"}";
  // The padding alone is as long as the limit, so the whole text exceeds it. It holds a query that
  // would otherwise gain members, and the text a different size.
  EXPECT_EQ(annotateLiveSources(big, [] { return nullptr; }).size(), big.size());
}

TEST(AnnotationsTest, TheThreeKeysAreStrippedOnTheWayIn) {
  std::string content = R"({"live_data": {"queries": [
      {"sql": "SELECT 1", "title": "t", "source": {"name": "x"}, "definition": "d", "keep": true},
      {"sql": "SELECT 2"}]}, "a": [1, 2]})";
  auto out = Parse(stripLiveSourceAnnotations(content));
  // The second query had none of the three keys and is written again all the same, because the
  // first one changed. Comparing parsed JSON leaves spacing and key order out of it.
  EXPECT_EQ(out, Parse(R"({"a":[1,2],"live_data":{"queries":[{"keep":true,"sql":"SELECT 1"},
      {"sql":"SELECT 2"}]}})"));
  std::string plain = R"({"live_data": {"queries": [{"sql": "SELECT 2"}]}})";
  // Nothing to erase means no re-encoding, so here even the spaces must match.
  EXPECT_EQ(stripLiveSourceAnnotations(plain), plain);
  // What annotation writes, stripping takes away again.
  auto round = stripLiveSourceAnnotations(
      Parse(annotateLiveSources(R"({"content":)" + plain + "}", [] { return nullptr; }))["content"]
          .dump());
  EXPECT_EQ(Parse(round), Parse(plain));
}

// ---- The cache ----

struct ScriptedFetch {
  std::atomic<int> calls{0};
  std::function<void()> during;  // runs inside the fetch
  bool fail = false;
  // The function holds `this`, so the struct must outlive it, and it reads `during` and `fail` at
  // each call, which lets a test change them between Gets.
  LiveSourceCache::Fetch fn() {
    return [this](const core::Context&) -> core::Result<LiveSourceCatalog> {
      ++calls;
      if (during) during();
      if (fail) return core::Error::New("unavailable");
      return *SalesCatalog();
    };
  }
};

TEST(LiveSourceCacheTest, OneFetchPerMinuteAndIdentity) {
  core::ManualClock clock;
  LiveSourceCache cache;
  ScriptedFetch f;
  uint64_t gen = 1;
  auto identity = [&] { return gen; };
  auto ctx = core::Context::Background();
  EXPECT_TRUE(cache.Get(ctx, identity, f.fn(), clock));
  clock.Advance(std::chrono::seconds(59));
  EXPECT_TRUE(cache.Get(ctx, identity, f.fn(), clock));
  EXPECT_EQ(f.calls, 1);
  // Exactly 60 s old is already too old: the age must be below the lifetime, so 59 s was served
  // from the cache and this fetches.
  clock.Advance(std::chrono::seconds(1));
  EXPECT_TRUE(cache.Get(ctx, identity, f.fn(), clock));
  EXPECT_EQ(f.calls, 2);
  // Failing fetches keep the older catalog.
  clock.Advance(std::chrono::seconds(120));
  f.fail = true;
  EXPECT_TRUE(cache.Get(ctx, identity, f.fn(), clock));
  EXPECT_TRUE(cache.Get(ctx, identity, f.fn(), clock));
  // Both Gets tried, 2 + 2 = 4, because a failure does not renew the time of the last fetch.
  EXPECT_EQ(f.calls, 4);
  // Another identity drops it at once: a failing fetch then gives none.
  gen = 2;
  EXPECT_FALSE(cache.Get(ctx, identity, f.fn(), clock));
  f.fail = false;
  EXPECT_TRUE(cache.Get(ctx, identity, f.fn(), clock));
  EXPECT_EQ(f.calls, 6);
  // Without a backend (no fetch) the cached catalog, possibly none, stands.
  gen = 3;
  EXPECT_FALSE(cache.Get(ctx, identity, nullptr, clock));
}

TEST(LiveSourceCacheTest, AFetchAcrossASignOutIsThrownAway) {
  core::ManualClock clock;
  LiveSourceCache cache;
  ScriptedFetch f;
  uint64_t gen = 1;
  // The identity changes while the fetch runs: Get reads 1 before and 2 after, so it returns null
  // and stores nothing.
  f.during = [&] { gen = 2; };
  auto identity = [&] { return gen; };
  EXPECT_FALSE(cache.Get(core::Context::Background(), identity, f.fn(), clock));
  f.during = nullptr;
  EXPECT_TRUE(cache.Get(core::Context::Background(), identity, f.fn(), clock));
  EXPECT_EQ(f.calls, 2);
  // An installed fetch takes the place of the given one.
  ScriptedFetch installed;
  cache.SetFetch(installed.fn());
  // SetFetch does not clear the cache. Without the step past 60 s the cached catalog would be
  // returned and neither fetch called.
  clock.Advance(std::chrono::seconds(61));
  EXPECT_TRUE(cache.Get(core::Context::Background(), identity, f.fn(), clock));
  EXPECT_EQ(installed.calls, 1);
  EXPECT_EQ(f.calls, 2);
}

// ---- The fetch, from a backend on 127.0.0.1 ----

class Datasets final : public datasets::v1::DatasetsService::Service {
 public:
  grpc::StatusCode code = grpc::StatusCode::OK;
  grpc::Status ListDatasets(grpc::ServerContext*, const datasets::v1::ListDatasetsRequest*,
                            datasets::v1::ListDatasetsResponse* out) override {
    if (code != grpc::StatusCode::OK) return grpc::Status(code, "no");
    auto* d = out->add_datasets();
    d->set_id("ds-1");
    d->set_name("Orders");
    // The 5 ns set below are there to be dropped: the time must come out in whole seconds.
    d->mutable_updated_at()->set_seconds(1'700'000'000);
    d->mutable_updated_at()->set_nanos(5);
    return grpc::Status::OK;
  }
};

class Integrations final : public integrations::v1::IntegrationsService::Service {
 public:
  grpc::StatusCode connectionsCode = grpc::StatusCode::OK;
  grpc::StatusCode catalogCode = grpc::StatusCode::OK;
  grpc::Status ListConnections(grpc::ServerContext*,
                               const integrations::v1::ListConnectionsRequest*,
                               integrations::v1::ListConnectionsResponse* out) override {
    if (connectionsCode != grpc::StatusCode::OK) return grpc::Status(connectionsCode, "no");
    // Three ways to a kind: "pg" has a connector in GetCatalog, "conn-2" has none but is a
    // webhook, and "conn-3" has neither and takes the default. None of them carries a sync time.
    auto* c = out->add_connections();
    c->set_id("conn-1");
    c->set_name("Sales DB");
    c->set_artifact_id("pg");
    auto* hook = out->add_connections();
    hook->set_id("conn-2");
    hook->set_name("Hook");
    hook->set_inbound_webhook(true);
    auto* other = out->add_connections();
    other->set_id("conn-3");
    return grpc::Status::OK;
  }
  grpc::Status GetCatalog(grpc::ServerContext*, const integrations::v1::GetCatalogRequest*,
                          integrations::v1::GetCatalogResponse* out) override {
    if (catalogCode != grpc::StatusCode::OK) return grpc::Status(catalogCode, "no");
    auto* c = out->add_connectors();
    c->set_artifact_id("pg");
    c->set_name("Postgres");
    return grpc::Status::OK;
  }
};

class CatalogFetchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    backend_.AddService(&datasets_);
    backend_.AddService(&integrations_);
    ASSERT_FALSE(backend_.Start());
    auto ch = backend_.Dial();
    datasetsClient_ = datasets::v1::NewDatasetsServiceClient(ch);
    integrationsClient_ = integrations::v1::NewIntegrationsServiceClient(ch);
  }
  // The clients stay owned by the fixture. A null `can` skips the role check altogether.
  LiveCatalogBackend Backend(std::function<core::Result<bool>(const core::Context&)> can) {
    return {datasetsClient_.get(), integrationsClient_.get(), std::move(can)};
  }
  // Members are destroyed in reverse order: the clients go first, then the backend, and last the
  // services it was given pointers to. Declared below the backend, the services would be gone
  // before it.
  Datasets datasets_;
  Integrations integrations_;
  testing::FakeBackend backend_;
  std::unique_ptr<datasets::v1::DatasetsServiceClient> datasetsClient_;
  std::unique_ptr<integrations::v1::IntegrationsServiceClient> integrationsClient_;
};

TEST_F(CatalogFetchTest, NamesKindsAndTimes) {
  auto c = fetchLiveSourceCatalog(core::Context::Background(), Backend(nullptr));
  ASSERT_TRUE(c.ok()) << c.error().text();
  EXPECT_EQ(c->datasets["ds-1"].UpdatedAt, "2023-11-14T22:13:20Z");
  EXPECT_EQ(c->connections["conn-1"].Kind, "Postgres");
  EXPECT_EQ(c->connections["conn-2"].Kind, "Incoming webhook");
  EXPECT_EQ(c->connections["conn-3"].Kind, "Connected data source");
  EXPECT_EQ(c->connections["conn-3"].SyncedAt, "");

  // A failing connector catalog only loses the connector names.
  integrations_.catalogCode = grpc::StatusCode::INTERNAL;
  c = fetchLiveSourceCatalog(core::Context::Background(), Backend(nullptr));
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c->connections["conn-1"].Kind, "Connected data source");
}

TEST_F(CatalogFetchTest, RolesAndDenials) {
  // Without the role no data call is made at all.
  auto notOperator = [](const core::Context&) {
    return canFetchLiveSourceCatalog([] {
      // The capital letter matters: the role is matched exactly as "operator", so this one grants
      // nothing.
      return core::Result<std::vector<std::string>>(std::vector<std::string>{"Operator"});
    });
  };
  auto c = fetchLiveSourceCatalog(core::Context::Background(), Backend(notOperator));
  ASSERT_TRUE(c.ok());
  EXPECT_TRUE(c->datasets.empty() && c->connections.empty());
  EXPECT_TRUE(backend_.calls().empty());

  auto status = [](grpc::StatusCode code) {
    return [code]() -> core::Result<std::vector<std::string>> {
      return grpccall::StatusError(grpc::Status(code, "x"));
    };
  };
  EXPECT_FALSE(*canFetchLiveSourceCatalog(status(grpc::StatusCode::PERMISSION_DENIED)));
  EXPECT_TRUE(*canFetchLiveSourceCatalog(status(grpc::StatusCode::UNIMPLEMENTED)));
  // UNAVAILABLE says nothing about the roles, so the answer is neither yes nor no but an error.
  EXPECT_FALSE(canFetchLiveSourceCatalog(status(grpc::StatusCode::UNAVAILABLE)).ok());
  EXPECT_TRUE(*canFetchLiveSourceCatalog(nullptr));

  // A denied connection list withholds the datasets as well; another failure is an error.
  integrations_.connectionsCode = grpc::StatusCode::PERMISSION_DENIED;
  c = fetchLiveSourceCatalog(core::Context::Background(), Backend(nullptr));
  ASSERT_TRUE(c.ok());
  EXPECT_TRUE(c->datasets.empty());
  datasets_.code = grpc::StatusCode::UNAVAILABLE;
  // The connection list is still set to deny, but the datasets are asked for first, so their
  // failure ends the fetch as an error.
  EXPECT_FALSE(fetchLiveSourceCatalog(core::Context::Background(), Backend(nullptr)).ok());
  // Null clients are refused before any call is made.
  EXPECT_FALSE(fetchLiveSourceCatalog(core::Context::Background(), {}).ok());
}

}  // namespace
}  // namespace tessaron::views
