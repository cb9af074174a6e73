// The updater's download and signature check of a 200 MB archive over loopback HTTPS against
// `curl -so FILE` and `openssl pkeyutl -verify -rawin` of the same file, in one run (goal: wall
// time at most 1.2 times theirs). The updater's anonymous memory growth during its run is
// reported too (goal: 32 MiB or less): the archive streams to disk and is verified from a
// mapping, so it is never held in memory; the mapped file's pages are page cache, reported apart.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "core/crypto.h"
#include "core/files.h"
#include "platform/updater/fetch.h"
#include "platform/updater/test_feed.h"
#include "platform/updater/verify.h"
#include "testing/bench_dir.h"

namespace tessaron {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr size_t kSize = 200u << 20;

// A field of /proc/self/status in kB.
long statusKB(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  size_t n = std::strlen(field);
  while (std::getline(in, line)) {
    if (line.compare(0, n, field) == 0) return std::atol(line.c_str() + n + 1);
  }
  return 0;
}

// The highest value a field reaches while it runs.
class PeakSampler {
 public:
  explicit PeakSampler(const char* field) : field_(field), peak_(statusKB(field)) {
    thread_ = std::thread([this] {
      while (!stop_) {
        peak_ = std::max(peak_.load(), statusKB(field_));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
  }
  long Stop() {
    stop_ = true;
    thread_.join();
    return std::max(peak_.load(), statusKB(field_));
  }

 private:
  const char* field_;
  std::atomic<long> peak_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

int sh(const std::string& command) { return std::system(command.c_str()); }

void BM_Download200MB_vs_CurlOpenssl(benchmark::State& state) {
  const fs::path& dir = ::tessaron::testing::BenchWorkDir("updates-bench");
  updater::testing::FeedServer server(dir);
  auto key = updater::testing::SigningKey::Generate();
  std::string body = core::RandomBytes(kSize);
  std::string signature = key.Sign(body);
  server.Serve("/a.tar.gz", std::move(body));
  // The peer's inputs: the public key as PEM (the raw key behind the fixed Ed25519 prefix) and
  // the raw signature.
  std::string der = std::string("\x30\x2a\x30\x05\x06\x03\x2b\x65\x70\x03\x21\x00", 12) +
                    *core::Base64Decode(key.public_b64);
  std::ofstream(dir / "pub.pem") << "-----BEGIN PUBLIC KEY-----\n"
                                 << core::Base64Encode(der) << "\n-----END PUBLIC KEY-----\n";
  std::ofstream(dir / "sig.bin", std::ios::binary) << *core::Base64Decode(signature);
  updater::FetchOptions options{server.ca_file(), std::chrono::seconds(300)};
  double ours = 0, theirs = 0;
  long anon = 0, file = 0;
  for (auto _ : state) {
    fs::path mine = dir / "ours.tar.gz";
    fs::remove(mine);
    long anon0 = statusKB("RssAnon:"), file0 = statusKB("RssFile:");
    PeakSampler anonPeak("RssAnon:"), filePeak("RssFile:");
    auto t0 = Clock::now();
    core::Error err =
        updater::downloadTo(core::Context(), server.Url("/a.tar.gz"), kSize, mine, {}, options);
    if (!err) err = updater::verifyFile(mine, key.public_b64, signature);
    ours = std::chrono::duration<double>(Clock::now() - t0).count();
    anon = anonPeak.Stop() - anon0;
    file = filePeak.Stop() - file0;
    if (err) {
      state.SkipWithError(err.text().c_str());
      return;
    }
    fs::path peer = dir / "theirs.tar.gz";
    fs::remove(peer);
    auto t1 = Clock::now();
    int rc = sh("curl -so '" + peer.string() + "' --cacert '" + server.ca_file() + "' '" +
                server.Url("/a.tar.gz") + "' && openssl pkeyutl -verify -rawin -pubin -inkey '" +
                (dir / "pub.pem").string() + "' -sigfile '" + (dir / "sig.bin").string() +
                "' -in '" + peer.string() + "' >/dev/null");
    theirs = std::chrono::duration<double>(Clock::now() - t1).count();
    if (rc != 0) {
      state.SkipWithError("curl or openssl failed");
      return;
    }
  }
  state.counters["ours_s"] = ours;
  state.counters["theirs_s"] = theirs;
  state.counters["ratio"] = ours / theirs;
  state.counters["anon_growth_MiB"] = static_cast<double>(anon) / 1024.0;
  state.counters["mapped_file_MiB"] = static_cast<double>(file) / 1024.0;
}
BENCHMARK(BM_Download200MB_vs_CurlOpenssl)->Unit(benchmark::kSecond)->Iterations(3);

}  // namespace
}  // namespace tessaron
