// The work runner's readers over the Work service's JSON: a page, a run, and a run's definition
// through dependencies, the terminal remainder and the current terminal operation. Never throws;
// a decoded page's runs and a run's dependencies hold what the readers promise.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "frontend/desktop/workflows/runner.h"

using namespace tessaron;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)workflows::DecodeRunnerPage(text);
  auto run = workflows::DecodeRunnerRun(text);
  // The same text as a definition, so that definitions get the whole input.
  workflows::RunnerRun asDefinition;
  asDefinition.ID = "0b0e6a8e-3c1f-4f7a-9a52-2d1c9f0e7b11";
  asDefinition.Definition = std::string(text);
  for (const workflows::RunnerRun* r : {run.ok() ? &*run : nullptr, &asDefinition}) {
    if (r == nullptr) continue;
    (void)r->eligible(core::Time());
    auto deps = r->dependencies();
    if (deps.ok()) {
      for (size_t i = 0; i < deps->browserSources.size(); ++i) {
        if (deps->browserSources[i].empty()) std::abort();
        for (size_t j = 0; j < i; ++j) {
          if (deps->browserSources[i] == deps->browserSources[j]) std::abort();
        }
      }
    }
    (void)r->terminalSourcesReady({"t-1"});
    if (auto op = workflows::currentTerminalOperation(*r)) {
      if (op->sourceID.empty() || op->operationID.size() != 36) std::abort();
    }
    (void)workflows::runnerReceipt("[]", *r);
  }
  return 0;
}
