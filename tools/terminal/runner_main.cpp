// tessaron-terminal-runner: connects this machine as a terminal source by hand and runs the
// runner's loop.
//
//   tessaron-terminal-runner --backend ADDR --bearer-file F [--label L] [--allow-scheduled]
//                            [--allow-observation]
//
// The backend is reached in plain text only at a loopback address ("localhost:…" or
// "127.0.0.1:…"), over TLS otherwise. The bearer token is read from the file F (its first line,
// trimmed; at most 4 KiB), never from the command line. The device credentials go to the user's
// Secret Service and the ledger to the user's configuration folder, as the program's own.
// Prints the source as one JSON line once connected, then each command taken and each
// completion confirmed as a JSON line. SIGTERM or SIGINT invalidates as the program's shut-down
// does (a source that allows scheduled runs stays registered), prints the revocation record and
// ends.
//
// Exit status: 0 after an invalidation, 1 the connection failed, 2 bad usage.
#include <signal.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

#include "core/buildinfo.h"
#include "core/files.h"
#include "core/json.h"
#include "core/strings.h"
#include "frontend/desktop/connection/backend_client.h"
#include "frontend/desktop/terminalrunner/runner.h"
#include "platform/credstore/credstore.h"

namespace {

namespace core = tessaron::core;
namespace connection = tessaron::connection;
namespace tr = tessaron::terminalrunner;

int Usage() {
  std::fputs(
      "usage: tessaron-terminal-runner --backend ADDR --bearer-file F [--label L] "
      "[--allow-scheduled] [--allow-observation]\n",
      stderr);
  return 2;
}

std::mutex printMu;
void PrintLine(const core::Json& j) {
  std::lock_guard<std::mutex> lock(printMu);
  std::string line = core::WriteJsonOrNull(j);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// The bearer token from its file, for every call of the connection.
class FileToken final : public connection::TokenSource {
 public:
  explicit FileToken(std::string token) : token_(std::move(token)) {}
  core::Result<std::string> Token(const core::Context&) override { return token_; }
  bool SignedIn() override { return true; }

 private:
  std::string token_;
};

}  // namespace

int main(int argc, char** argv) {
  std::string backendAddr, bearerFile;
  tr::TerminalSourceRequest request;
  request.Action = "connect";
  request.ConfirmLocalExecution = true;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    auto value = [&](std::string* out) {
      if (i + 1 >= argc) return false;
      *out = argv[++i];
      return true;
    };
    if (a == "--backend") {
      if (!value(&backendAddr)) return Usage();
    } else if (a == "--bearer-file") {
      if (!value(&bearerFile)) return Usage();
    } else if (a == "--label") {
      if (!value(&request.Label)) return Usage();
    } else if (a == "--allow-scheduled") {
      request.AllowScheduled = true;
    } else if (a == "--allow-observation") {
      request.AllowObservation = true;
    } else {
      return Usage();
    }
  }
  if (!backendAddr.empty() && bearerFile.empty()) {
    std::fputs(
        "tessaron-terminal-runner: put the sign-in's bearer token in a file only you can "
        "read and name it with --bearer-file\n",
        stderr);
    return 2;
  }
  if (backendAddr.empty() || bearerFile.empty()) return Usage();
  auto text = core::ReadFileBounded(bearerFile, 4096);
  if (!text.ok()) {
    std::fprintf(stderr, "tessaron-terminal-runner: the bearer file cannot be read: %s\n",
                 text.error().text().c_str());
    return 1;
  }
  std::string token(core::Trim(text->substr(0, text->find('\n')), " \t\r"));
  if (token.empty()) {
    std::fputs("tessaron-terminal-runner: the bearer file is empty\n", stderr);
    return 1;
  }

  // The signals wait for the main thread alone; every thread started later inherits the mask.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  connection::BackendClientOptions options;
  options.address = backendAddr;
  auto client = connection::newBackendClient(
      std::make_shared<FileToken>(token), [] {}, [](int64_t) {}, options);
  if (!client.ok()) {
    std::fprintf(stderr, "tessaron-terminal-runner: %s\n", client.error().text().c_str());
    return 1;
  }
  std::shared_ptr<connection::BackendClient> backend(std::move(*client));

  tr::Host host;
  host.backend = backend;
  host.signedIn = [] { return true; };
  host.channel = std::string(core::build::Channel());
  host.store = tessaron::credstore::NewSecretServiceStore();
  host.observe = [](const core::Json& e) { PrintLine(e); };

  int status = 0;
  {
    tr::TerminalState state;
    auto [ctx, cancel] = core::Context::WithTimeout(core::Context::Background(), tr::kConnectLimit);
    auto runner = tr::connectTerminal(state, host, ctx, false, request);
    cancel();
    if (!runner.ok()) {
      PrintLine(core::Json{{"event", "failed"}, {"error", runner.error().text()}});
      status = 1;
    } else {
      PrintLine(core::Json{{"event", "connected"},
                           {"source_id", (*runner)->source.id()},
                           {"allow_scheduled", (*runner)->source.allow_scheduled()},
                           {"allow_observation", (*runner)->source.allow_observation()},
                           {"label", (*runner)->source.label()}});
      int sig = 0;
      sigwait(&stop, &sig);
      tr::TerminalRevocation r = tr::invalidateTerminal(state, host, false);
      core::Json out = tr::ToJson(r);
      out["event"] = "invalidated";
      PrintLine(out);
    }
  }
  backend->Close();
  return status;
}
