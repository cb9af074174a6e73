// Arbitrary bodies posted to a run's collector: every answer is one of the handler's statuses,
// and the counters the state keeps never go below zero.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "frontend/desktop/networkcapture/internal.h"

namespace nc = tessaron::networkcapture;
namespace core = tessaron::core;
namespace fs = std::filesystem;

namespace {

// One Manager and Collector over a fresh temporary directory. The entry point keeps it in a
// static, so all inputs of a process share it and the manager's state carries over from one input
// to the next.
struct Fixture {
  Fixture() {
    char tmpl[] = "/tmp/nc-fuzz-XXXXXX";
    // mkdtemp writes the chosen name over the X's, so the template has to be a writable array.
    dir = ::mkdtemp(tmpl);
    fs::create_directories(dir / "queue");
    nc::Config cfg;
    cfg.Directory = dir.string();
    cfg.Key = "fuzz";
    cfg.Source.ID = "d";
    cfg.Source.Version = 1;
    cfg.Source.Policy = tessaron::capturepolicy::Policy{true, true, {}, {}};
    manager = std::make_unique<nc::Manager>(cfg, nullptr, nullptr, nullptr);
    collector = std::make_unique<nc::Collector>(
        *manager, std::string(64, 'a'), core::Context::Background(), std::make_shared<nc::Latch>(),
        std::make_shared<nc::Latch>(), std::make_shared<nc::Latch>());
  }
  ~Fixture() {
    // The error_code form keeps a failed cleanup from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  fs::path dir;
  // Declared before the collector, which is built on *manager, so it is destroyed after it.
  std::unique_ptr<nc::Manager> manager;
  std::unique_ptr<nc::Collector> collector;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Fixture f;
  std::string body(reinterpret_cast<const char*>(data), size);
  auto reply =
      f.collector->Handle("POST", "/record", "Bearer " + std::string(64, 'a'), &body, false);
  // The request carries the same 64-character token the collector was built with, so a refusal
  // such as 401 aborts too.
  switch (reply.status) {
    case 200:
    case 204:
    case 400:
    case 503:
      break;
    default:
      std::abort();
  }
  auto s = f.manager->State();
  if (s.Dropped < 0 || s.Recorded < 0 || s.CollectorRejected < 0 || s.PeakRSSBytes < 0) {
    std::abort();
  }
  // Keep the queue from filling up across runs.
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(f.dir / "queue", ec)) fs::remove(e.path(), ec);
  return 0;
}
