// The streamed exchange has to keep up with a plain HTTP client reading the same stream:
//   - StreamedExchangeVsCurl: tessaron-infer --stream against the loopback gateway serving a
//     4 MiB event stream of one-token chunks, beside `curl -sN` reading the same stream from the
//     same server, the two taken in alternating order, medians of each. Both print what they
//     read to /dev/null. Served two ways:
//       /chunked: one HTTP chunk per event, as a model serves tokens. Each small write makes
//         curl itself slow, so this form hides the reader's own cost; the goal is 1.5x curl.
//       /one_write: the whole stream in one write, as a buffering proxy hands it on; the cost
//         left is the client's own, and the goal is 1.2x curl.
//   - Assemble: assembleChatStream alone over the same stream in memory, in MB/s.
// Run by hand: scripts/bench modelcall_bench.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "backend/platform/modelcall/stream.h"
#include "core/format.h"
#include "core/json.h"
#include "testing/fake_inference/fake_inference.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace tessaron;
using Clock = std::chrono::steady_clock;

// Chunks as a served model sends them, one token each, up to just under the raw limit.
const std::vector<std::string>& chunks() {
  static const std::vector<std::string> all = [] {
    std::vector<std::string> out;
    const std::string done = "data: [DONE]\n\n";
    size_t total = done.size();
    const char* words[] = {"The",  " quick", " brown", " fox", " jumps", " over",
                           " the", " lazy",  " dog",   ".",    " A",     " résumé",
                           " —",   " naïve", " <tag>", "\\n"};
    for (size_t i = 0;; ++i) {
      core::Json chunk = {{"id", "chatcmpl-bench"},
                          {"object", "chat.completion.chunk"},
                          {"created", 1700000000},
                          {"model", "qwen3.8-27b"},
                          {"choices", core::Json::array({{{"index", 0},
                                                          {"delta", {{"content", words[i % 16]}}},
                                                          {"finish_reason", nullptr}}})}};
      std::string line = "data: " + core::WriteJsonOrNull(chunk) + "\n\n";
      if (total + line.size() > modelcall::kStreamRawLimit - 64) break;
      total += line.size();
      out.push_back(std::move(line));
    }
    out.push_back(done);
    return out;
  }();
  return all;
}

std::string joined() {
  std::string s;
  for (const auto& c : chunks()) s += c;
  return s;
}

double runMs(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> envStore;
  for (char** e = environ; *e; ++e) envStore.emplace_back(*e);
  for (const auto& e : env) envStore.push_back(e);
  std::vector<char*> envp;
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) {
    posix_spawn_file_actions_destroy(&fa);
    return -1;
  }
  int status = 0;
  waitpid(pid, &status, 0);
  double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  posix_spawn_file_actions_destroy(&fa);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ms : -1;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void StreamedExchangeVsCurl(benchmark::State& state, bool one_write) {
  testing::FakeInference server;
  if (server.Start()) {
    state.SkipWithError("the loopback gateway did not start");
    return;
  }
  if (one_write) {
    testing::GatewayAnswer whole;
    whole.content_type = "text/event-stream";
    whole.body = joined();
    server.SetDefault(std::move(whole));
  } else {
    server.SetDefault(testing::GatewayAnswer::Events(chunks()));
  }
  fs::path body = fs::temp_directory_path() /
                  core::Format("modelcall-bench-%d.json", static_cast<int64_t>(getpid()));
  std::ofstream(body)
      << R"({"model":"qwen3.8-27b","stream":true,"messages":[{"role":"user","content":"hi"}]})";
  std::string origin = core::Format("http://127.0.0.1:%d", server.port());
  std::vector<std::string> infer = {TESSARON_INFER_TOOL, "--stream", "--org",
                                    "org_bench",         origin,     body.string()};
  std::vector<std::string> curl = {"curl",
                                   "-sN",
                                   "-X",
                                   "POST",
                                   "-H",
                                   "Content-Type: application/json",
                                   "-H",
                                   "Authorization: Bearer bench",
                                   "--data-binary",
                                   "@" + body.string(),
                                   origin + "/v1/chat/completions"};
  std::vector<std::string> env = {"TESSARON_INFERENCE_TOKEN=bench"};
  std::vector<double> ours, theirs;
  for (auto _ : state) {
    // Warm both once, then alternate.
    runMs(infer, env);
    runMs(curl);
    for (int i = 0; i < 11; ++i) {
      double a = (i % 2 == 0) ? runMs(infer, env) : runMs(curl);
      double b = (i % 2 == 0) ? runMs(curl) : runMs(infer, env);
      double o = (i % 2 == 0) ? a : b, t = (i % 2 == 0) ? b : a;
      if (o < 0 || t < 0) {
        state.SkipWithError("a client failed");
        fs::remove(body);
        return;
      }
      ours.push_back(o);
      theirs.push_back(t);
    }
  }
  fs::remove(body);
  double o = median(ours), t = median(theirs);
  state.counters["stream_MiB"] = static_cast<double>(joined().size()) / (1 << 20);
  state.counters["chunks"] = static_cast<double>(chunks().size());
  state.counters["infer_ms"] = o;
  state.counters["curl_ms"] = t;
  state.counters["ratio"] = o / t;
}
BENCHMARK_CAPTURE(StreamedExchangeVsCurl, chunked, false)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(StreamedExchangeVsCurl, one_write, true)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

class Memory : public modelcall::Reader {
 public:
  explicit Memory(const std::string& s) : s_(s) {}
  modelcall::ReadResult Read(char* buf, size_t n) override {
    if (off_ >= s_.size()) return {0, modelcall::ErrEOF};
    size_t take = std::min({n, s_.size() - off_, size_t{16384}});
    std::memcpy(buf, s_.data() + off_, take);
    off_ += take;
    return {take, core::Error()};
  }

 private:
  const std::string& s_;
  size_t off_ = 0;
};

void Assemble(benchmark::State& state) {
  const std::string stream = joined();
  size_t deltas = 0;
  for (auto _ : state) {
    Memory in(stream);
    auto a = modelcall::assembleChatStream(in, [&](const modelcall::Delta&) { ++deltas; });
    if (a.err) state.SkipWithError(a.err.text().c_str());
    benchmark::DoNotOptimize(a.body);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
  state.counters["deltas_per_run"] =
      static_cast<double>(deltas) / static_cast<double>(state.iterations());
}
BENCHMARK(Assemble)->Unit(benchmark::kMillisecond);

}  // namespace
