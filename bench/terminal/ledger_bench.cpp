// Effects recorded by the ledger against the sqlite3 shell, in one run, on the same disk:
//   - ours: PrepareEffect ("unknown") then PutEffect ("delivered") of one input, each its own
//     transaction, for TESSARON_BENCH_PAIRS pairs (500 by default);
//   - the peer: the sqlite3 shell writing the same two records into a store of the same tables,
//     each statement its own transaction (WAL, synchronous=FULL), a SELECT after each pair so
//     the pair's time is measured when its answer is back.
// The two alternate in four rounds so a change of the disk's pace falls on both. Counters: pairs
// per second and the p99 of a pair for each, and ours_per_peer (target: at least 0.9). The
// stores live in $TMPDIR/tessaron-terminal-ledger-bench and are removed at the end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/crypto.h"
#include "core/time.h"
#include "frontend/desktop/terminalconnector/internal.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace tc = tessaron::terminalconnector;
namespace core = tessaron::core;
using Clock = std::chrono::steady_clock;

const core::Context kCtx;
constexpr int kRounds = 4;

int EnvInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::atoi(v) : fallback;
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Tally {
  std::vector<double> pairMs;
  double seconds = 0;
  double rate() const { return seconds > 0 ? static_cast<double>(pairMs.size()) / seconds : 0; }
  double p99() {
    if (pairMs.empty()) return 0;
    std::sort(pairMs.begin(), pairMs.end());
    return pairMs[std::min(pairMs.size() - 1, pairMs.size() * 99 / 100)];
  }
};

tc::Session NewSession(const tc::Scope& owner) {
  return tc::Session{.ID = core::NewUuidV4().String(),
                     .OperationID = core::NewUuidV4().String(),
                     .Owner = owner,
                     .State = std::string(tc::kStateStarting),
                     .CreatedAt = core::SystemClock().Now()};
}

tc::LedgerOperation NewInput(const tc::Session& s) {
  return tc::LedgerOperation{.ID = core::NewUuidV4().String(),
                             .SessionID = s.ID,
                             .Owner = s.Owner,
                             .Action = std::string(tc::kActionInput),
                             .State = std::string(tc::kOutcomeUnknown),
                             .AcceptedAt = core::SystemClock().Now()};
}

std::string Quoted(std::string_view text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

// The sqlite3 shell on a store, fed statements on its standard input.
class Shell {
 public:
  explicit Shell(const fs::path& db) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    std::string path = db.string();
    char* argv[] = {const_cast<char*>("sqlite3"), const_cast<char*>("-batch"), path.data(),
                    nullptr};
    if (::posix_spawnp(&pid_, "sqlite3", &fa, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    in_ = in[1];
    out_ = out[0];
  }
  ~Shell() {
    ::close(in_);
    ::close(out_);
    if (pid_ > 0) {
      int status;
      ::waitpid(pid_, &status, 0);
    }
  }
  bool ok() const { return pid_ > 0; }
  bool Send(const std::string& sql) {
    for (size_t done = 0; done < sql.size();) {
      ssize_t n = ::write(in_, sql.data() + done, sql.size() - done);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }
  // Reads up to the next line that is exactly `mark`.
  bool Await(const std::string& mark) {
    for (;;) {
      size_t nl;
      while ((nl = buffer_.find('\n')) != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        if (line == mark) return true;
      }
      char buf[4096];
      ssize_t n = ::read(out_, buf, sizeof buf);
      if (n <= 0) return false;
      buffer_.append(buf, static_cast<size_t>(n));
    }
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  std::string buffer_;
};

void BM_EffectPairs(benchmark::State& state) {
  const int pairs = EnvInt("TESSARON_BENCH_PAIRS", 500);
  const char* tmp = std::getenv("TMPDIR");
  fs::path root =
      fs::path(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") / "tessaron-terminal-ledger-bench";
  std::error_code ec;
  fs::remove_all(root, ec);
  fs::create_directories(root);
  const tc::Scope owner{"subject", "company", "device", "grant"};

  for (auto _ : state) {
    Tally ours, peer;
    for (int round = 0; round < kRounds && !state.error_occurred(); ++round) {
      const int n = pairs / kRounds;
      {
        auto ledger = tc::openLedger(root / ("ours-" + std::to_string(round)), {});
        if (!ledger.ok()) {
          state.SkipWithError(ledger.error().text().c_str());
          break;
        }
        tc::Session s = NewSession(owner);
        if (!(*ledger)->PrepareCreate(kCtx, s).ok()) state.SkipWithError("create");
        auto start = Clock::now();
        for (int i = 0; i < n && !state.error_occurred(); ++i) {
          auto t0 = Clock::now();
          tc::LedgerOperation op = NewInput(s);
          if (!(*ledger)->PrepareEffect(kCtx, op).ok()) state.SkipWithError("prepare");
          op.State = std::string(tc::kOutcomeDelivered);
          op.Bytes = 16;
          if ((*ledger)->PutEffect(kCtx, op)) state.SkipWithError("put");
          ours.pairMs.push_back(Ms(Clock::now() - t0));
        }
        ours.seconds += std::chrono::duration<double>(Clock::now() - start).count();
      }
      {
        // The same tables, made by the ledger itself, then written by the shell alone.
        fs::path dir = root / ("peer-" + std::to_string(round));
        tc::Session s = NewSession(owner);
        {
          auto ledger = tc::openLedger(dir, {});
          if (!ledger.ok() || !(*ledger)->PrepareCreate(kCtx, s).ok()) {
            state.SkipWithError("peer store");
            break;
          }
        }
        Shell shell(dir / tc::kStoreFile);
        if (!shell.ok() ||
            !shell.Send("PRAGMA journal_mode=WAL;\nPRAGMA synchronous=FULL;\nSELECT 'go';\n") ||
            !shell.Await("go")) {
          state.SkipWithError("sqlite3 did not start");
          break;
        }
        auto start = Clock::now();
        for (int i = 0; i < n && !state.error_occurred(); ++i) {
          tc::LedgerOperation op = NewInput(s);
          std::string unknown = core::WriteJsonOrNull(tc::ToJson(op));
          op.State = std::string(tc::kOutcomeDelivered);
          op.Bytes = 16;
          std::string delivered = core::WriteJsonOrNull(tc::ToJson(op));
          std::string sql = "INSERT INTO operations VALUES (" + Quoted(op.ID) + ", CAST(" +
                            Quoted(unknown) + " AS BLOB));\nINSERT OR REPLACE INTO operations " +
                            "VALUES (" + Quoted(op.ID) + ", CAST(" + Quoted(delivered) +
                            " AS BLOB));\nSELECT 'k';\n";
          auto t0 = Clock::now();
          if (!shell.Send(sql) || !shell.Await("k")) state.SkipWithError("sqlite3 went away");
          peer.pairMs.push_back(Ms(Clock::now() - t0));
        }
        peer.seconds += std::chrono::duration<double>(Clock::now() - start).count();
      }
    }
    state.SetIterationTime(ours.seconds + peer.seconds);
    state.counters["ours_pairs_per_s"] = ours.rate();
    state.counters["peer_pairs_per_s"] = peer.rate();
    state.counters["ours_per_peer"] = peer.rate() > 0 ? ours.rate() / peer.rate() : 0;
    state.counters["ours_p99_ms"] = ours.p99();
    state.counters["peer_p99_ms"] = peer.p99();
  }
  fs::remove_all(root, ec);
}

}  // namespace

BENCHMARK(BM_EffectPairs)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
