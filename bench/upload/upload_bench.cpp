// Chunked upload of a 100 MiB file to a loopback backend that stores the chunks on disk,
// against the raw SHA-256 speed of the same file (the digest every upload computes first).
// Both report bytes per second, so the transfer's cost over hashing reads off directly.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "backend/services/integrations/api/chunked_upload.h"
#include "backend/services/integrations/api/fake_upload_service.h"
#include "testing/fake_backend/fake_backend.h"

namespace {

using namespace tessaron;
using namespace tessaron::integrations::v1;
namespace fs = std::filesystem;

// A whole number of the 1 MiB blocks the fixture writes, so the file has exactly this length and
// the byte rates worked out from it hold. The write loop would round any other size up to the next
// full block.
constexpr int64_t kFileBytes = 100 * 1'048'576;

// The source and the backend's store share one temporary directory, so removing that tree clears
// both.
struct Fixture {
  fs::path dir;
  fs::path source;
  Fixture() {
    char tmpl[] = "/tmp/upload-bench-XXXXXX";
    if (!::mkdtemp(tmpl)) std::abort();
    dir = tmpl;
    fs::create_directory(dir / "store");
    source = dir / "source.csv";
    // The fixed seed gives the same file contents on every run.
    std::mt19937_64 rng(7);
    std::string block(1 << 20, '\0');
    std::ofstream out(source, std::ios::binary);
    for (int64_t done = 0; done < kFileBytes; done += static_cast<int64_t>(block.size())) {
      // The block's 1,048,576 bytes divide evenly by 8, so 131,072 draws fill it with no tail left
      // over.
      for (size_t i = 0; i + 8 <= block.size(); i += 8) {
        uint64_t v = rng();
        std::memcpy(&block[i], &v, 8);
      }
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
  }
  ~Fixture() { fs::remove_all(dir); }
};

// Built on the first call, which both benchmarks make before their loops, so writing the file is
// never timed and happens once per process.
Fixture& Shared() {
  static Fixture f;
  return f;
}

void BM_Sha256File100MiB(benchmark::State& state) {
  auto file = UploadFile::Open(Shared().source.string());
  if (!file.ok()) return state.SkipWithError(file.error().text().c_str());
  for (auto _ : state) {
    auto digest = file->Sha256Hex();
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(state.iterations() * kFileBytes);
}
BENCHMARK(BM_Sha256File100MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_UploadFile100MiBLoopback(benchmark::State& state) {
  Fixture& f = Shared();
  FakeUploadService service((f.dir / "store").string());
  testing::FakeBackend backend;
  backend.AddService(&service);
  if (backend.Start()) return state.SkipWithError("backend did not start");
  auto client = NewIntegrationsServiceClient(backend.Dial());
  auto file = UploadFile::Open(f.source.string());
  if (!file.ok()) return state.SkipWithError(file.error().text().c_str());
  auto request = NewFileUploadRequest("bench-setup", 1, "bench-0", *file);
  if (!request.ok()) return state.SkipWithError(request.error().text().c_str());
  int run = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // The first pass sends "bench-1", so the "bench-0" given above is only a placeholder. The id
    // also finds the stored copy to delete below.
    request->set_request_id("bench-" + std::to_string(++run));
    state.ResumeTiming();
    auto result = SendFileChunks(core::Context::Background(), *client, *file, *request);
    if (!result.ok() || result->state() != "queued") {
      state.SkipWithError(result.ok() ? "upload not queued" : result.error().text().c_str());
      break;
    }
    state.PauseTiming();
    // Deleting each copy stops the store growing by 100 MiB per iteration; the pause keeps that
    // work out of the result.
    fs::remove(service.StoredPath(request->request_id()));
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * kFileBytes);
}
// Wall time counts waiting on the backend and the disk, which this thread's CPU time would miss.
BENCHMARK(BM_UploadFile100MiBLoopback)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
