// A large document through the views streams on loopback: a put from a staged file over
// TransferDocument and an original's download over DownloadFile, against `sha256sum` of the same
// file (the digest both sides compute anyway). Each reports bytes per second and the process's
// peak resident memory during the run beside the file's size, so a second in-memory copy of the
// document would show at once (client and server run in this one process).
//
// And the gateway's paging of a large workbook response: packViewsContent of the response (its
// content moved into page files) and the read of every page, as the interface reads them (a
// delivery check on loopback before each), against `jq -c .content` of the same response file
// with its output discarded, in the same run. Both report wall time and peak resident memory:
// the gateway's over the response it already holds in memory, jq's as its own process's.
//
//   views_bench                       a 32 MB file, quick enough for every run
//   views_bench --size_mb=512         the 512 MB document (or TESSARON_VIEWS_BENCH_MB=512)
//
// Other flags are Google Benchmark's own.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "backend/services/dashboards/api/v2/download.h"
#include "backend/services/dashboards/api/v2/transfer.h"
#include "core/crypto.h"
#include "core/files.h"
#include "core/format.h"
#include "core/json.h"
#include "frontend/desktop/views/views.h"
#include "testing/fake_backend/fake_backend.h"

extern char** environ;

namespace {

using namespace tessaron;
using namespace tessaron::dashboards::v2;
namespace fs = std::filesystem;

int64_t g_size_mb = 32;

// The kernel's high-water mark of this process, reset before each measured run.
void ResetPeakRss() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}
double PeakRssMb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

// Reads what it is sent and hashes it; serves the original from the same file.
class StreamingViews final : public ViewsService::Service {
 public:
  fs::path original;
  std::string original_sha;
  int64_t original_size = 0;

  grpc::Status TransferDocument(
      grpc::ServerContext*,
      grpc::ServerReaderWriter<TransferDocumentResponse, TransferDocumentRequest>* s) override {
    core::Sha256Stream hash;
    TransferDocumentRequest frame;
    int64_t n = 0;
    while (s->Read(&frame)) {
      hash.Update(frame.content_chunk());
      n += static_cast<int64_t>(frame.content_chunk().size());
    }
    TransferDocumentResponse reply;
    reply.set_document_chunk(core::Format(R"({"size":%d,"sha256":%q})", n, hash.FinishHex()));
    s->Write(reply);
    return grpc::Status::OK;
  }

  grpc::Status DownloadFile(grpc::ServerContext*, const DownloadFileRequest*,
                            grpc::ServerWriter<DownloadFileResponse>* w) override {
    DownloadFileResponse frame;
    frame.set_metadata_json(core::Format(R"({"filename":"big.csv","size":%d,"sha256":%q})",
                                         original_size, original_sha));
    w->Write(frame);
    frame.clear_metadata_json();
    std::ifstream in(original, std::ios::binary);
    std::vector<char> buf(1'048'576);
    while (in.read(buf.data(), static_cast<std::streamsize>(buf.size())) || in.gcount() > 0) {
      frame.set_chunk(buf.data(), static_cast<size_t>(in.gcount()));
      if (!w->Write(frame)) break;
    }
    return grpc::Status::OK;
  }
};

// Every document is readable: the delivery check before each page.
class ReadableViews final : public ViewsService::Service {
 public:
  grpc::Status GetDocument(grpc::ServerContext*, const GetDocumentRequest*,
                           GetDocumentResponse* r) override {
    r->set_document_json("{}");
    return grpc::Status::OK;
  }
};

struct Fixture {
  fs::path dir;
  fs::path file;
  int64_t size = 0;
  StreamingViews views;
  testing::FakeBackend backend;
  std::unique_ptr<ViewsServiceClient> client;

  Fixture() {
    char tmpl[] = "/tmp/views-bench-XXXXXX";
    if (!::mkdtemp(tmpl)) std::abort();
    dir = tmpl;
    file = dir / "document.json";
    size = g_size_mb * 1'000'000;
    std::mt19937_64 rng(11);
    std::string block(1'000'000, '\0');
    std::ofstream out(file, std::ios::binary);
    core::Sha256Stream hash;
    for (int64_t done = 0; done < size; done += static_cast<int64_t>(block.size())) {
      for (size_t i = 0; i + 8 <= block.size(); i += 8) {
        uint64_t v = rng();
        std::memcpy(&block[i], &v, 8);
      }
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
      hash.Update(block);
    }
    out.close();
    views.original = file;
    views.original_size = size;
    views.original_sha = hash.FinishHex();
    backend.AddService(&views);
    if (backend.Start()) std::abort();
    client = NewViewsServiceClient(backend.Dial());
  }
  ~Fixture() {
    backend.Stop();
    fs::remove_all(dir);
  }
};

Fixture& Shared() {
  static Fixture f;
  return f;
}

void Report(benchmark::State& state, int64_t bytes, double peak_mb) {
  state.SetBytesProcessed(bytes * static_cast<int64_t>(state.iterations()));
  state.counters["file_mb"] = static_cast<double>(bytes) / 1e6;
  state.counters["peak_rss_mb"] = peak_mb;
}

void BM_Sha256sum(benchmark::State& state) {
  Fixture& f = Shared();
  std::string cmd = "sha256sum '" + f.file.string() + "'";
  for (auto _ : state) {
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return state.SkipWithError("sha256sum did not start");
    char line[256] = {};
    if (!std::fgets(line, sizeof line, p)) return state.SkipWithError("sha256sum gave nothing");
    ::pclose(p);
    if (std::string(line, 64) != f.views.original_sha) return state.SkipWithError("digest");
  }
  Report(state, f.size, 0);
}

void BM_PutStagedDocument(benchmark::State& state) {
  Fixture& f = Shared();
  ResetPeakRss();
  for (auto _ : state) {
    TransferDocumentRequest command;
    command.mutable_put()->set_id("big");
    command.mutable_put()->set_request_id("0190a5e0-1c2d-7abc-8def-0123456789ab");
    auto out = TransferDocument(core::Context::Background(), *f.client, command,
                                ContentSource{std::nullopt, f.file});
    if (!out.ok()) return state.SkipWithError(out.error().text().c_str());
    if (out->document_json.find(f.views.original_sha) == std::string::npos) {
      return state.SkipWithError("the backend saw other bytes");
    }
  }
  Report(state, f.size, PeakRssMb());
}

void BM_DownloadOriginal(benchmark::State& state) {
  Fixture& f = Shared();
  ResetPeakRss();
  fs::path dest = f.dir / "downloaded.csv";
  for (auto _ : state) {
    DownloadFileRequest q;
    q.set_id("big");
    auto meta = DownloadOriginal(core::Context::Background(), *f.client, q, dest);
    if (!meta.ok()) return state.SkipWithError(meta.error().text().c_str());
  }
  Report(state, f.size, PeakRssMb());
}

// ---- Paging a large workbook response ----

// A workbook response of exactly `bytes` bytes: a few members around a content of sheets whose
// rows mix numbers, dates, text with escapes and the odd multi-byte character, as a spreadsheet's
// do.
std::string WorkbookResponse(int64_t bytes) {
  std::string head = R"({"id":"wb-bench","kind":"workbook","title":"Ledger","version":12,)"
                     R"("saved":true,"content":{"sheets":[{"name":"Ledger","rows":[)";
  std::string tail = R"(]}]},"comments":[]})";
  std::string out;
  out.reserve(static_cast<size_t>(bytes));
  out += head;
  std::mt19937_64 rng(7);
  int64_t row = 0;
  const int64_t room = bytes - static_cast<int64_t>(tail.size());
  while (true) {
    char buf[160];
    int n = std::snprintf(buf, sizeof buf,
                          "%s[%lld,\"2026-%02d-%02d\",\"Invoice \\\"%d\\\" for Caf\\u00e9 "
                          "\xE2\x82\xAC r\xC3\xB6sti\",%d.%02d,true,null]",
                          row == 0 ? "" : ",", static_cast<long long>(row),
                          static_cast<int>(1 + rng() % 12), static_cast<int>(1 + rng() % 28),
                          static_cast<int>(rng() % 100000), static_cast<int>(rng() % 1000000),
                          static_cast<int>(rng() % 100));
    std::string_view r(buf, static_cast<size_t>(n));
    if (static_cast<int64_t>(out.size() + r.size()) + 1 > room) break;
    out += r;
    ++row;
  }
  // Pad the last text to the exact size with spaces inside the content's array.
  out.append(static_cast<size_t>(room - static_cast<int64_t>(out.size())), ' ');
  out += tail;
  return out;
}

struct PackFixture {
  fs::path dir;
  fs::path file;
  int64_t size = 0;
  ReadableViews views;
  testing::FakeBackend backend;
  std::unique_ptr<ViewsServiceClient> client;

  PackFixture() {
    char tmpl[] = "/tmp/views-pack-bench-XXXXXX";
    if (!::mkdtemp(tmpl)) std::abort();
    dir = tmpl;
    file = dir / "response.json";
    size = g_size_mb * 1'000'000;
    {
      std::string response = WorkbookResponse(size);
      if (!core::IsJsonValue(response)) std::abort();
      std::ofstream(file, std::ios::binary) << response;
    }
    backend.AddService(&views);
    if (backend.Start()) std::abort();
    grpc::ChannelArguments args;
    ApplyViewsChannelArguments(&args);
    client = NewViewsServiceClient(
        grpc::CreateCustomChannel(backend.address(), grpc::InsecureChannelCredentials(), args));
  }
  ~PackFixture() {
    backend.Stop();
    fs::remove_all(dir);
  }
};

PackFixture& SharedPack() {
  static PackFixture f;
  return f;
}

void BM_JqContent(benchmark::State& state) {
  PackFixture& f = SharedPack();
  double peak_mb = 0;
  for (auto _ : state) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::string path = f.file.string();
    char* args[] = {const_cast<char*>("jq"), const_cast<char*>("-c"), const_cast<char*>(".content"),
                    path.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, "jq", &actions, nullptr, args, environ) != 0) {
      posix_spawn_file_actions_destroy(&actions);
      return state.SkipWithError("jq did not start (install jq)");
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    struct rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return state.SkipWithError("jq failed");
    peak_mb = static_cast<double>(usage.ru_maxrss) / 1024.0;
  }
  Report(state, f.size, peak_mb);
}

void BM_PackAndReadPages(benchmark::State& state) {
  PackFixture& f = SharedPack();
  int owner = 0;
  views::Deps deps;
  deps.owner = &owner;
  deps.backend = f.client.get();
  deps.views = f.client.get();
  double peak_mb = 0;
  double base_mb = 0;
  int64_t read_bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto response = core::ReadFile(f.file);
    if (!response.ok()) return state.SkipWithError(response.error().text().c_str());
    ResetPeakRss();
    base_mb = PeakRssMb();
    state.ResumeTiming();
    auto packed = views::packViewsContent(deps, std::move(*response));
    if (!packed.ok()) return state.SkipWithError(packed.error().text().c_str());
    auto descriptor = core::ParseJson(*packed);
    if (!descriptor.ok()) return state.SkipWithError("the packed response is not JSON");
    const std::string handle = (*descriptor)["_content_pages"]["handle"].get<std::string>();
    read_bytes = 0;
    int64_t offset = 0;
    while (true) {
      views::ViewsRequest read;
      read.Action = "read-content";
      read.ContentHandle = handle;
      read.ContentField = "content";
      read.ContentOffset = offset;
      auto page = views::viewsContentPage(deps, read);
      if (!page.ok()) return state.SkipWithError(page.error().text().c_str());
      auto p = core::ParseJson(*page);
      if (!p.ok()) return state.SkipWithError("a page is not JSON");
      read_bytes += static_cast<int64_t>((*p)["chunk"].get_ref<const std::string&>().size());
      offset = (*p)["next_offset"].get<int64_t>();
      if ((*p)["done"].get<bool>()) break;
    }
    views::ViewsRequest close;
    close.Action = "close-content";
    close.ContentHandle = handle;
    (void)views::viewsContentPage(deps, close);
    peak_mb = PeakRssMb();
  }
  Report(state, f.size, peak_mb);
  state.counters["content_mb"] = static_cast<double>(read_bytes) / 1e6;
  state.counters["peak_over_response_mb"] = peak_mb - base_mb;
}

BENCHMARK(BM_Sha256sum)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_PutStagedDocument)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_DownloadOriginal)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_JqContent)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_PackAndReadPages)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (const char* env = ::getenv("TESSARON_VIEWS_BENCH_MB")) g_size_mb = std::atoll(env);
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a.rfind("--size_mb=", 0) == 0) {
      g_size_mb = std::atoll(argv[i] + 10);
      continue;
    }
    rest.push_back(argv[i]);
  }
  if (g_size_mb < 1 || g_size_mb > 512) {
    std::fprintf(stderr, "views_bench: --size_mb takes 1 to 512 (originals are at most 512 MB)\n");
    return 2;
  }
  int n = static_cast<int>(rest.size());
  benchmark::Initialize(&n, rest.data());
  if (benchmark::ReportUnrecognizedArguments(n, rest.data())) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
