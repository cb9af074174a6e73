// The workspace search tools against what they stand on, each pair in one run:
//   - the history tool (WhoAmI answered on loopback, the arguments read, the policy taken, the
//     hit maps built) against the store's Query alone, on the query benchmark's corpus of
//     100,000 chunks and the same questions, the cache wiped before every call;
//   - indexing 10,000 e-mails, 1,000 meetings and 5,000 chat messages through the signal
//     indexing against python3's sqlite3 inserting the same rows into an empty copy of the
//     tables, 24 to a transaction.
// The ratios are reported as counters ("p95_ratio", "time_ratio").
#include <benchmark/benchmark.h>
#include <grpcpp/grpcpp.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "backend/services/user/api/auth.grpc.pb.h"
#include "bench/localsearch/bench_support.h"
#include "core/format.h"
#include "core/time.h"
#include "frontend/desktop/localsearch/localsearch.h"
#include "frontend/desktop/searchtools/searchtools.h"
#include "testing/fake_backend/fake_backend.h"
#include "testing/fake_identity/fake_identity.h"

namespace {

namespace fs = std::filesystem;
namespace ls = tessaron::localsearch;
namespace st = tessaron::searchtools;
namespace le = tessaron::localengine;
namespace core = tessaron::core;
namespace bench = tessaron::localsearch::bench;
using Json = core::Json;

// Both benchmarks keep their files under this one directory. The static makes it on the first call
// and later calls get the same path, so the names used below it must not collide: "query" belongs
// to one benchmark, "signals-N", "copy-N" and "peer.py" to the other.
const fs::path& workDir() {
  static const fs::path dir = bench::TempWorkDir("searchtools-bench-", bench::BenchBase());
  return dir;
}

// WhoAmI on loopback, as the identity gate asks it before every search.
struct Loopback {
  // The server is handed a pointer to this member, so it is declared first and destroyed last.
  tessaron::testing::FakeIdentity identity{tessaron::testing::Person("ana", "acme", "org_1")};
  tessaron::testing::FakeBackend server;
  std::unique_ptr<tessaron::auth::v1::AuthService::Stub> stub;
  Loopback() {
    // The service is registered before Start so that the running server can answer for it. Start
    // returns an error that tests true on failure, and without a server there is nothing to
    // measure.
    server.AddService(&identity);
    if (server.Start()) std::abort();
    stub = tessaron::auth::v1::AuthService::NewStub(server.Dial());
  }
  core::Result<st::Identity> whoAmI() {
    // A ClientContext serves a single call, so every request makes its own. The five-second
    // deadline turns a hung server into a failed question.
    grpc::ClientContext c;
    c.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(5));
    tessaron::auth::v1::WhoAmIRequest req;
    tessaron::auth::v1::WhoAmIResponse resp;
    grpc::Status s = stub->WhoAmI(&c, req, &resp);
    if (!s.ok()) return core::Error::New("localsearch: permission denied: " + s.error_message());
    // Only the tenant is taken from the reply. Subject and epoch are constants that have to stay
    // in step with the ones BM_HistoryTool_vs_Query opens the store with.
    return st::Identity{resp.tenant_id(), "ana", "e1"};
  }
};

struct QueryCorpus {
  fs::path dbPath;
  std::vector<Json> questions;
};

// Writes the corpus and its 28 questions on the first call and keeps them for the life of the
// process. Each question is a JSON object of tool arguments: the tool takes it as it stands and
// bareRequest turns it into a store request, so both sides are asked the same thing. The word list
// v is indexed up to 19000 and must be longer than that.
const QueryCorpus& queryCorpus() {
  static const QueryCorpus c = [] {
    QueryCorpus out;
    out.dbPath = workDir() / "query" / "index.sqlite";
    fs::create_directories(out.dbPath.parent_path());
    const std::vector<std::string> v = bench::WriteCorpus(out.dbPath, {});
    auto add = [&](Json q) { out.questions.push_back(std::move(q)); };
    // The query benchmark's mix: frequent, middling and rare words, pairs, names, people, dates.
    for (int i : {0, 3, 12, 40, 150, 600, 2500, 9000, 15000, 19000}) add({{"query", v[i]}});
    // Joins words from two strides through the list: i = 0 gives v[1] and v[50], i = 7 gives v[50]
    // and v[841].
    for (int i = 0; i < 8; ++i) add({{"query", v[i * 7 + 1] + " " + v[i * 113 + 50]}});
    for (int n : {17, 4242}) add({{"query", "invoice INV-" + std::to_string(10000 + n)}});
    add({{"query", "Kowalczyk contract"}});
    // The surname of the next question with two letters swapped, so this one asks for a misspelt
    // word.
    add({{"query", "Lindqvsit"}});
    add({{"query", v[2]}, {"person", "Marta Lindqvist"}});
    add({{"person", "Piotr Kowalczyk"}});
    add({{"query", v[1]}, {"date_from", "2021-01-01"}, {"date_to", "2021-12-31"}});
    add({{"query", v[4] + " 2022"}});
    add({{"query", "what happened in 2019"}});
    add({{"query", "zzqx"}});
    return out;
  }();
  return c;
}

// Turns a question's arguments into the store's own request. The parsed dates are dereferenced
// without a check, so the dates written in queryCorpus have to be well formed; a question without
// dates goes through the same two calls.
ls::QueryRequest bareRequest(const Json& q) {
  ls::QueryRequest r;
  r.Query = st::stringArg(q, "query");
  r.Person = st::stringArg(q, "person");
  r.DateFrom = *st::parseSearchDateArg(q, "date_from", false);
  r.DateTo = *st::parseSearchDateArg(q, "date_to", true);
  // No question carries a limit, so the bare side has to set one itself.
  r.Limit = 10;
  r.CallerTenantID = "acme";
  r.CallerSubjectID = "ana";
  r.ACLEpoch = "e1";
  return r;
}

// Asks each question twice per iteration on the same open store, first directly and then through
// the tool, so the gap between the two times is what the tool adds.
void BM_HistoryTool_vs_Query(benchmark::State& state) {
  const QueryCorpus& c = queryCorpus();
  auto ctx = core::Context::Background();
  auto opened = ls::OpenStore(
      ctx, {.DBPath = c.dbPath.string(), .TenantID = "acme", .SubjectID = "ana", .ACLEpoch = "e1"});
  if (!opened.ok()) {
    state.SkipWithError(opened.error().text().c_str());
    return;
  }
  std::shared_ptr<ls::Store> store = std::move(*opened);
  Loopback loop;
  // The hooks capture loop and store by reference, so both are declared before tools and outlive
  // it. Because ensureReady goes through loop, a real gRPC round trip falls inside the tool's
  // time.
  st::SearchTools tools(
      {.ensureReady = [&](const core::Context&) { return loop.whoAmI(); },
       .query =
           [&](const core::Context& cx, const st::Identity& id, ls::QueryRequest r) {
             // The caller's fields are filled in here from the identity that whoAmI returned, with
             // the tenant fixed. They come to the same values as in bareRequest, so the two sides
             // query as the same caller.
             r.CallerTenantID = "acme";
             r.CallerSubjectID = id.subject;
             r.ACLEpoch = id.aclEpoch;
             return store->Query(cx, r);
           }});
  std::vector<double> bare, tool;
  for (auto _ : state) {
    for (const Json& q : c.questions) {
      store->WipeRAM();
      // The clock starts after the wipe, so wiping costs neither side anything. bareRequest runs
      // inside the timed span, which makes reading the arguments part of the bare time too.
      auto t0 = std::chrono::steady_clock::now();
      auto a = store->Query(ctx, bareRequest(q));
      bare.push_back(bench::MsSince(t0));
      // Without this second wipe the tool could be served from what the bare query had just loaded
      // into memory.
      store->WipeRAM();
      t0 = std::chrono::steady_clock::now();
      auto b = tools.SearchWorkspaceHistory(ctx, q);
      tool.push_back(bench::MsSince(t0));
      // One failed question ends the benchmark before its counters are set, since a call that
      // gives up early would distort the times.
      if (!a.ok() || !b.ok()) {
        state.SkipWithError("a question failed");
        return;
      }
      benchmark::DoNotOptimize(b);
    }
  }
  // Three iterations of 28 questions give 84 samples a side. The percentiles are taken over all of
  // them together, so the two p95 values behind p95_ratio need not come from the same question.
  const bench::Percentiles pb = bench::Summarize(bare), pt = bench::Summarize(tool);
  state.counters["query_p50_ms"] = pb.p50;
  state.counters["query_p95_ms"] = pb.p95;
  state.counters["tool_p50_ms"] = pt.p50;
  state.counters["tool_p95_ms"] = pt.p95;
  state.counters["p95_ratio"] = pb.p95 > 0 ? pt.p95 / pb.p95 : 0;
  state.counters["questions"] = static_cast<double>(c.questions.size());
}
BENCHMARK(BM_HistoryTool_vs_Query)->Unit(benchmark::kMillisecond)->Iterations(3);

// Makes the signals in memory, evenly spaced from one start: mails 37 minutes apart cover about
// 257 days, meetings 9 hours apart about 375, and chats 53 minutes apart about 184.
le::BrowserSignals signalBundle() {
  bench::WordGenerator g;
  auto text = [&](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += (i ? " " : "") + g.word();
    return s;
  };
  const core::Time base = *core::ParseRFC3339("2024-01-01T08:00:00Z");
  le::BrowserSignals b;
  for (int i = 0; i < 10'000; ++i) {
    le::EmailSignal e;
    e.Provider = "outlook";
    e.Subject = text(6);
    // The name is drawn anew for each mail while the number in the address repeats every 300, so
    // mails 0 and 300 both get p0.
    e.Sender = g.person() + " <p" + std::to_string(i % 300) + "@example.com>";
    e.Recipients = {"ana@example.com"};
    e.Snippet = text(40);
    e.ReceivedAt = base + std::chrono::minutes(37 * i);
    b.Emails.push_back(std::move(e));
  }
  for (int i = 0; i < 1'000; ++i) {
    le::MeetingSignal m;
    m.Provider = "zoom";
    m.Title = text(4);
    m.Participants = {g.person(), g.person()};
    m.Transcript = text(500);
    m.RecordedAt = base + std::chrono::hours(9 * i);
    b.Meetings.push_back(std::move(m));
  }
  for (int i = 0; i < 5'000; ++i) {
    le::ChatSignal c;
    c.Provider = "slack";
    c.Channel = "team-" + std::to_string(i % 12);
    c.Sender = g.person();
    c.Text = text(15);
    c.SentAt = base + std::chrono::minutes(53 * i);
    b.Chats.push_back(std::move(c));
  }
  return b;
}

// The python peer: the indexed database's rows into an empty copy of its tables, 24 rows to a
// transaction; prints the seconds the inserts took.
constexpr const char* kPythonPeer = R"PY(
import sqlite3, sys, time
src, dst = sys.argv[1], sys.argv[2]
s = sqlite3.connect(src)
objs = s.execute("select type, name, sql from sqlite_master where sql is not null"
                 " and name not like 'sqlite_%'").fetchall()
virtual = [n for t, n, q in objs if t == 'table' and q.upper().startswith('CREATE VIRTUAL')]
shadow = lambda n: any(n.startswith(v + '_') for v in virtual)
d = sqlite3.connect(dst, isolation_level=None)
d.execute('pragma journal_mode=wal')
d.execute('pragma synchronous=normal')
for t, n, q in sorted(objs, key=lambda o: {'table': 0, 'index': 1}.get(o[0], 2)):
    if not shadow(n):
        d.execute(q)
# An external-content index is filled by its table's triggers; the others are written as rows.
tables = [n for t, n, q in objs if t == 'table' and not shadow(n)
          and not (n in virtual and "content='" in q)]
rows = {n: s.execute('select * from "%s"' % n).fetchall() for n in tables}
start = time.perf_counter()
for n in tables:
    r = rows[n]
    if not r:
        continue
    sql = 'insert into "%s" values (%s)' % (n, ','.join('?' * len(r[0])))
    for i in range(0, len(r), 24):
        d.execute('begin')
        d.executemany(sql, r[i:i + 24])
        d.execute('commit')
print(time.perf_counter() - start)
)PY";

void BM_IndexSignals_vs_PythonSqlite(benchmark::State& state) {
  const le::BrowserSignals bundle = signalBundle();
  const fs::path script = workDir() / "peer.py";
  // The temporary stream is closed at the end of this statement, so the script is complete on disk
  // before python3 is started.
  std::ofstream(script) << kPythonPeer;
  int round = 0;
  double ours = 0, peer = 0;
  int64_t indexed = 0;
  for (auto _ : state) {
    // Each round gets a new database name, so the signals go into a fresh store and not on top of
    // the last round's rows.
    const fs::path db = workDir() / ("signals-" + std::to_string(++round) + ".sqlite");
    ls::LocalSearchBridgeOptions o;
    o.DBPathOverride = db.string();
    auto bridge = std::make_shared<ls::LocalSearchBridge>(std::move(o));
    st::SignalIndexDeps deps;
    // The identity is a constant here, so no WhoAmI call is part of the indexing time.
    deps.ensureReady = [](const core::Context&) -> core::Result<st::Identity> {
      return st::Identity{"acme", "ana", "e1"};
    };
    // The store is opened through this hook and not before the clock starts, so opening it counts
    // towards our time.
    deps.openStore = [&](const core::Context& cx,
                         const st::Identity& id) -> core::Result<std::shared_ptr<ls::Store>> {
      auto pair = bridge->EnsureOpen(cx, id.tenant, id.subject, id.aclEpoch);
      if (!pair.ok()) return pair.error();
      return pair->store;
    };
    deps.indexEmail = [&](const core::Context& cx, const st::Identity& id, ls::EmailInput e) {
      return bridge->IndexEmail(cx, id.tenant, id.subject, id.aclEpoch, std::move(e));
    };
    auto t0 = std::chrono::steady_clock::now();
    // Assigned and not added up: the "indexed" counter is the count of the last round alone.
    indexed =
        st::indexSignalsIntoLocalSearchAndRadar(core::Context::Background(), deps, "", "", bundle);
    ours += bench::MsSince(t0) / 1000;
    (void)bridge->Close();

    // The peer reads its rows out of this round's database, so the bridge is closed first. The
    // copy needs a new name each round because the script creates the tables in it.
    const fs::path copy = workDir() / ("copy-" + std::to_string(round) + ".sqlite");
    const std::string cmd = "python3 " + script.string() + " " + db.string() + " " + copy.string();
    FILE* p = popen(cmd.c_str(), "r");
    char buf[128] = {0};
    // The script prints one line, the seconds it timed around its own inserts, so starting python3
    // and reading the source rows are not in the figure. pclose runs even when nothing was read,
    // to collect the child and its exit status.
    const bool read = p != nullptr && fgets(buf, sizeof buf, p) != nullptr;
    const int rc = p != nullptr ? pclose(p) : -1;
    if (!read || rc != 0) {
      state.SkipWithError("python3's sqlite3 peer failed");
      return;
    }
    peer += std::atof(buf);
  }
  state.counters["indexed"] = static_cast<double>(indexed);
  // Both sums cover the same rounds, so time_ratio is also the ratio of the two averages; below 1
  // means our indexing took less time than the bare inserts.
  state.counters["ours_s"] = ours / static_cast<double>(round);
  state.counters["python_sqlite3_s"] = peer / static_cast<double>(round);
  state.counters["time_ratio"] = peer > 0 ? ours / peer : 0;
}
BENCHMARK(BM_IndexSignals_vs_PythonSqlite)->Unit(benchmark::kSecond)->Iterations(2);

}  // namespace
