// A large document through the views streams on loopback: a put from a staged file over
// TransferDocument and an original's download over DownloadFile, against `sha256sum` of the same
// file (the digest both sides compute anyway). Each reports bytes per second and the process's
// peak resident memory during the run beside the file's size, so a second in-memory copy of the
// document would show at once (client and server run in this one process).
//
//   views_bench                       a 32 MB file, quick enough for every run
//   views_bench --size_mb=512         the 512 MB document (or TESSARON_VIEWS_BENCH_MB=512)
//
// Other flags are Google Benchmark's own.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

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
#include "core/format.h"
#include "testing/fake_backend/fake_backend.h"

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

BENCHMARK(BM_Sha256sum)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_PutStagedDocument)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_DownloadOriginal)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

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
