// Saves a 3 MiB transcript from a scripted backend to the path given, for the test that runs it
// under a file-size limit. Prints "saved true" (exit 0) or "saved false: <error>" (exit 3).
#include <csignal>
#include <cstdio>
#include <string>

#include "frontend/desktop/terminalrunner/runrecords.h"
#include "frontend/desktop/terminalrunner/test_support.h"
#include "frontend/desktop/terminalrunner/transcripts.h"

namespace tr = tessaron::terminalrunner;
namespace core = tessaron::core;

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  // Past the limit a write is to fail with EFBIG rather than end the program.
  std::signal(SIGXFSZ, SIG_IGN);
  const std::string run = "0b5e4b2a-6f0e-4c1e-9d38-0d3f1c2b7a10";
  const std::string source = "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee";
  const std::string session = "11111111-2222-4333-8444-555555555555";
  tr::testsupport::Backend backend;
  core::Json steps = core::Json::array();
  steps.push_back({{"id", "s1"},
                   {"operation", "terminal.create"},
                   {"input", {{"source_id", source}}},
                   {"input_capture_status", "captured"}});
  backend.work.Set(run, {core::Json{{"id", run}, {"steps", steps}}.dump()});
  tr::testsupport::tv1::Receipt receipt;
  receipt.set_session_id(session);
  backend.terminal.receipts[{source, tr::stepOperationID(*tr::parseAnyUUID(run), "s1")}] = receipt;
  std::string part(1u << 20, 'n');
  backend.terminal.Store(source, session, {{1, false, part}, {2, false, part}, {3, true, part}});

  tr::TranscriptDeps deps{.work = backend.workClient.get(),
                          .terminal = backend.terminalClient.get()};
  deps.windowContext = [] { return std::optional<core::Context>(core::Context()); };
  std::string path = argv[1];
  deps.saveDialog = [path](const core::Context&, const tessaron::window::DialogOptions&) {
    return core::Result<std::string>(path);
  };
  auto saved = tr::TerminalSaveTranscript(deps, {.runID = run, .sessionID = session});
  if (saved.ok() && *saved) {
    std::printf("saved true\n");
    return 0;
  }
  std::printf("saved false: %s\n", saved.ok() ? "cancelled" : saved.error().text().c_str());
  return 3;
}
