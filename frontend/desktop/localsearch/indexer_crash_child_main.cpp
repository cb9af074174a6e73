// A child for the indexer's crash test: runs one folder run and kills itself with SIGKILL when
// the walk asks about its chosen file, at once or from a second thread a little later, so the
// kill lands in the walk, in an extraction or inside a batch write.
//
//   localsearch_indexer_crash_child DBPATH ROOT FILE_NUMBER DELAY_MICROSECONDS
//
// Exits 0 when the run completed before the kill (the test then fails), 1 on an error.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "core/context.h"
#include "frontend/desktop/localsearch/localsearch.h"
#include "frontend/desktop/localsearch/store_internal.h"

namespace ls = tessaron::localsearch;

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  const long killAt = std::strtol(argv[3], nullptr, 10);
  const long delayUs = std::strtol(argv[4], nullptr, 10);
  auto store = ls::OpenStore(tessaron::core::Context::Background(),
                             {.DBPath = argv[1], .TenantID = "t", .SubjectID = "s"});
  if (!store.ok()) return 1;
  std::shared_ptr<ls::Store> shared(std::move(*store));
  // A group of a few batches: the kills then land between and inside many group commits.
  shared->state().groupTextBytes = 8 << 10;
  std::atomic<long> files{0};
  std::unique_ptr<std::thread> killer;
  auto ix =
      ls::NewIndexer({.Store = shared, .Roots = {argv[2]}, .IsPaused = [&](std::string_view path) {
                        if (path.size() < 3 || path.substr(path.size() - 3) != ".md") return false;
                        if (++files != killAt) return false;
                        if (delayUs <= 0) ::kill(::getpid(), SIGKILL);
                        killer = std::make_unique<std::thread>([delayUs] {
                          std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
                          ::kill(::getpid(), SIGKILL);
                        });
                        return false;
                      }});
  if (!ix.ok()) return 1;
  ls::IndexReport report;
  tessaron::core::Error err = (*ix)->IndexRoots(tessaron::core::Context::Background(), {}, &report);
  if (killer) killer->join();  // the kill arrives while it waits
  return err ? 1 : 0;
}
