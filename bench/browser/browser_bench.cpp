// The host has to keep up with a plain HTTP client posting the same requests:
//   - ResultFramesVsCurl: 1,000 "result" frames of 128 KiB written to the host (RunNative on
//     pipes, the code the program runs as host) and relayed to a broker on loopback, beside
//     `curl` posting the same 1,000 request bodies to the same broker in one process, taken in
//     alternating order, medians of each. Goal: the host's throughput at least 0.7x curl's.
//   - CallToResult: Call through the host to a scripted extension that answers each command at
//     once, p50 and p99 over 500 calls. Goal: p50 under 2 ms.
// Run by hand: scripts/bench browser_bench.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/crypto.h"
#include "core/files.h"
#include "core/json.h"
#include "frontend/desktop/browserconnector/broker.h"
#include "frontend/desktop/browserconnector/host.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace bc = tessaron::browserconnector;
namespace core = tessaron::core;
using Clock = std::chrono::steady_clock;

constexpr int kFrames = 1000;
constexpr size_t kResultBytes = 128 * 1024;
const std::string kSource = "7e0c9b1a-2d3f-4e5a-8b6c-1d2e3f4a5b6c";
const std::string kOrigin = "https://work.example";

std::string frame(std::string_view text) {
  std::string out;
  uint32_t n = static_cast<uint32_t>(text.size());
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xff));
  return out + std::string(text);
}

std::string grant(const std::string& id) {
  return R"("grant":{"id":")" + id + R"(","instance":"5d1c2f3e-4b5a-4c6d-8e7f-9a0b1c2d3e4f",)" +
         R"("origin":")" + kOrigin + R"(","tabID":1,"owner_scope":""})";
}

// A result whose body is a JSON string of exactly kResultBytes.
std::string resultBody() { return "\"" + std::string(kResultBytes - 2, 'x') + "\""; }

struct Desktop {
  fs::path folder;
  std::shared_ptr<bc::Broker> broker;
  std::string token;
  Desktop() {
    char tmpl[] = "/tmp/tsbb-XXXXXX";
    folder = ::mkdtemp(tmpl);
    bc::Config conf;
    conf.Directory = folder;
    conf.Register = [](const core::Context&, const bc::Grant&) -> core::Result<bc::Registration> {
      return bc::Registration{kSource, "owner"};
    };
    broker = *bc::Broker::New(core::Context::Background(), conf);
    token = bc::parseConfiguration(*core::ReadFile(folder / "transport.json"))->Token;
  }
  ~Desktop() {
    (void)broker->Close(core::Context::Background());
    fs::remove_all(folder);
  }
};

// The host on pipes: writes input on one thread, drains the replies on another, returns the
// number of reply frames and the wall time from the first frame after the hello.
struct HostRun {
  int replies = 0;
  double ms = 0;
};

class HostOnPipes {
 public:
  explicit HostOnPipes(Desktop& d) {
    (void)::pipe2(in_, O_CLOEXEC);
    (void)::pipe2(out_, O_CLOEXEC);
    auto dist = bc::DevelopmentDistribution();
    host_ = std::thread([this, &d, dist] {
      err_ = bc::RunNative(core::Context::Background(), d.folder, dist.origins()[0], in_[0],
                           out_[1], dist);
      ::close(out_[1]);
    });
  }
  ~HostOnPipes() {
    closeInput();
    host_.join();
    ::close(in_[0]);
    ::close(out_[0]);
  }
  void write(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t w = ::write(in_[1], bytes.data() + done, bytes.size() - done);
      if (w <= 0) return;
      done += size_t(w);
    }
  }
  void closeInput() {
    if (in_[1] >= 0) ::close(in_[1]);
    in_[1] = -1;
  }
  // The next reply frame's text; empty at the end.
  std::string read() {
    char len[4];
    if (!readAll(len, 4)) return "";
    auto b = [&](int i) { return uint32_t(static_cast<unsigned char>(len[i])); };
    std::string text(b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24, '\0');
    if (!readAll(text.data(), text.size())) return "";
    return text;
  }

 private:
  bool readAll(char* buf, size_t n) {
    size_t got = 0;
    while (got < n) {
      ssize_t r = ::read(out_[0], buf + got, n - got);
      if (r <= 0) return false;
      got += size_t(r);
    }
    return true;
  }
  int in_[2]{-1, -1};
  int out_[2]{-1, -1};
  std::thread host_;
  core::Error err_;
};

double hostResults(Desktop& d) {
  HostOnPipes h(d);
  h.write(frame("{\"type\":\"hello\"," + grant(core::NewUuidV4().String()) + "}"));
  if (h.read().empty()) return -1;
  std::string body = resultBody();
  std::thread writer([&] {
    for (int i = 0; i < kFrames; ++i) {
      h.write(frame(R"({"type":"result","id":")" + core::NewUuidV4().String() + R"(","body":)" +
                    body + "}"));
    }
  });
  auto start = Clock::now();
  int replies = 0;
  while (replies < kFrames && !h.read().empty()) ++replies;
  double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  writer.join();
  return replies == kFrames ? ms : -1;
}

double runMs(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  auto start = Clock::now();
  if (::posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  posix_spawn_file_actions_destroy(&fa);
  double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ms : -1;
}

// One curl process posting the same kFrames result bodies for a session of its own.
double curlResults(Desktop& d) {
  std::string connection = core::NewUuidV4().String();
  fs::path dir = d.folder / "curl";
  fs::create_directories(dir);
  std::string hello = "{\"type\":\"hello\",\"connection\":\"" + connection + "\"," +
                      grant(core::NewUuidV4().String()) + "}";
  std::ofstream(dir / "hello.json") << hello;
  std::string auth = "Authorization: Bearer " + d.token;
  std::string url = d.broker->url() + "/native";
  if (runMs({"curl", "-sf", "-H", auth, "-H", "Content-Type: application/json", "--data-binary",
             "@" + (dir / "hello.json").string(), url}) < 0) {
    return -1;
  }
  std::ofstream cfg(dir / "curl.cfg");
  std::string body = resultBody();
  for (int i = 0; i < kFrames; ++i) {
    fs::path file = dir / ("r" + std::to_string(i) + ".json");
    std::ofstream(file) << R"({"type":"result","connection":")" << connection << R"(","id":")"
                        << core::NewUuidV4().String() << R"(","body":)" << body << "}";
    if (i > 0) cfg << "next\n";
    cfg << "data-binary = \"@" << file.string() << "\"\nurl = \"" << url << "\"\n";
    cfg << "silent\nfail\nheader = \"" << auth
        << "\"\nheader = \"Content-Type: application/json\"\nheader = \"Expect:\"\n";
  }
  cfg.close();
  double ms = runMs({"curl", "-K", (dir / "curl.cfg").string()});
  fs::remove_all(dir);
  return ms;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void ResultFramesVsCurl(benchmark::State& state) {
  Desktop d;
  std::vector<double> host, curl;
  for (auto _ : state) {
    for (int round = 0; round < 5; ++round) {
      if (round % 2 == 0) {
        host.push_back(hostResults(d));
        curl.push_back(curlResults(d));
      } else {
        curl.push_back(curlResults(d));
        host.push_back(hostResults(d));
      }
    }
  }
  double h = median(host), c = median(curl);
  double mib = double(kFrames) * double(kResultBytes) / (1 << 20);
  state.counters["host_ms"] = h;
  state.counters["curl_ms"] = c;
  state.counters["host_MiB_per_s"] = mib / (h / 1000);
  state.counters["curl_MiB_per_s"] = mib / (c / 1000);
  state.counters["throughput_ratio"] = c / h;  // host's throughput over curl's
}
BENCHMARK(ResultFramesVsCurl)->Iterations(1)->Unit(benchmark::kMillisecond);

void CallToResult(benchmark::State& state) {
  Desktop d;
  HostOnPipes h(d);
  h.write(frame("{\"type\":\"hello\"," + grant(core::NewUuidV4().String()) + "}"));
  h.read();
  // The scripted extension: polls, and answers every command at once.
  std::thread ext([&] {
    h.write(frame(R"({"type":"poll"})"));
    for (;;) {
      std::string reply = h.read();
      if (reply.empty()) return;
      auto e = core::ParseJson(reply);
      if (!e.ok() || (*e)["type"] == "revoked" || (*e)["type"] == "stopped") return;
      if ((*e)["type"] == "command") {
        h.write(frame(R"({"type":"result","id":")" + (*e)["id"].get<std::string>() +
                      R"(","body":{"state":"ready"}})"));
        if (h.read().empty()) return;  // its idle
      }
      h.write(frame(R"({"type":"poll"})"));
    }
  });
  std::vector<double> ms;
  const std::string command = R"({"op":"observe","origin":")" + kOrigin + R"("})";
  for (auto _ : state) {
    for (int i = 0; i < 500; ++i) {
      auto start = Clock::now();
      auto r = d.broker->Call(core::Context::Background(), kSource, "owner", command);
      ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      if (!r.ok()) state.SkipWithError(r.error().text().c_str());
    }
  }
  d.broker->RevokeLocal(kSource, "owner");  // the waiting poll answers "revoked"
  ext.join();
  std::sort(ms.begin(), ms.end());
  state.counters["p50_ms"] = ms[ms.size() / 2];
  state.counters["p99_ms"] = ms[ms.size() * 99 / 100];
}
BENCHMARK(CallToResult)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
