// tessaron-work: Work requests run through the gateway's frame against a backend, one line of
// output each, for checks by hand and scripts.
//
//   tessaron-work --backend ADDR --org ORG [--token-file FILE] 'JSON' @REQUEST.json …
//
// Each argument is one WorkflowsRequest: its JSON text, or "@FILE" for the text of that file (a
// request may be larger than one program argument may be). Each prints the answer's JSON text,
// or {"error": <the text the page would show>}. The exit status is 1 when any request failed.
//
// In a local build with the local mock pilot on (TESSARON_LOCAL_MOCK_PILOT=1), the requests are
// answered by the mock work service instead, over one simulated state for the whole run: no
// backend, company or token is needed then.
//
// The backend token comes from TESSARON_BACKEND_TOKEN or from the first line of --token-file,
// never from the command line, where every user of this computer could read it. It is pinned on
// every call's context, so no other credential is ever sent, and it is never printed. --org names
// the company the token was issued for; the backend scopes each call by the token itself.
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "backend/services/work/api/work.grpc.pb.h"
#include "core/buildinfo.h"
#include "core/files.h"
#include "core/json.h"
#include "core/strings.h"
#include "core/utf8.h"
#include "frontend/desktop/connection/backend_client.h"
#include "frontend/desktop/mockpilot/work.h"
#include "frontend/desktop/workflows/workflows.h"
#include "tools/common/backend_driver.h"

using namespace tessaron;

namespace {

// A request file holds the four payloads of 1 MiB each and the request's other fields.
constexpr size_t kMaxRequestFileBytes = 8u << 20;

int usage() {
  std::fprintf(stderr,
               "usage: tessaron-work --backend ADDR --org ORG [--token-file FILE] "
               "(JSON | @FILE)...\n");
  return 2;
}

void printError(const std::string& text) {
  core::Json j = {{"error", text}};
  std::cout << core::WriteJsonOrNull(j) << "\n";
}

// Each request through the gateway's frame, a line of output each; 1 when any failed.
int runRequests(const core::Context& ctx, const workflows::Deps& deps,
                const std::vector<std::string>& requests) {
  int rc = 0;
  for (const std::string& arg : requests) {
    std::string text = arg;
    if (!arg.empty() && arg[0] == '@') {
      auto file = core::ReadFileBounded(arg.substr(1), kMaxRequestFileBytes);
      if (!file.ok()) {
        printError("The request file could not be read.");
        rc = 1;
        continue;
      }
      text = std::move(*file);
    }
    auto request = workflows::DecodeWorkflowsRequest(text);
    if (!request.ok()) {
      printError(request.error().text());
      rc = 1;
      continue;
    }
    auto answer = workflows::workflows(ctx, deps, std::move(*request));
    if (!answer.ok()) {
      printError(answer.error().text());
      rc = 1;
      continue;
    }
    std::cout << *answer << "\n";
  }
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  std::string backendAddr, org, tokenFile;
  std::vector<std::string> requests;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](std::string* out) {
      if (i + 1 >= argc) return false;
      *out = argv[++i];
      return true;
    };
    if (a == "--backend") {
      if (!value(&backendAddr)) return usage();
    } else if (a == "--org") {
      if (!value(&org)) return usage();
    } else if (a == "--token-file") {
      if (!value(&tokenFile)) return usage();
    } else if (a == "--token") {
      std::fprintf(stderr, "tessaron-work: %s\n", tools::kNoTokenArgument);
      return 2;
    } else {
      requests.push_back(a);
    }
  }
  if (requests.empty()) return usage();
  if (mockpilot::localMockPilotEnabled()) {
    auto state = mockpilot::newLocalMockPilotState();
    workflows::Deps deps;
    deps.channel = std::string(core::build::Channel());
    deps.mock = [&state](const workflows::WorkflowsRequest& r) {
      return mockpilot::serveWork(*state, r, mockpilot::WorkDeps{});
    };
    return runRequests(core::Context::Background(), deps, requests);
  }
  if (backendAddr.empty() || org.empty()) return usage();

  auto token = tools::backendToken(tokenFile);
  if (!token.ok()) {
    std::fprintf(stderr, "tessaron-work: %s\n", token.error().text().c_str());
    return 2;
  }

  auto backend = tools::driverBackend(backendAddr);
  if (!backend.ok()) {
    printError(backend.error().text());
    return 1;
  }
  std::shared_ptr<connection::BackendClient> conn = std::move(*backend);
  const core::Context ctx =
      connection::WithPinnedBackendCredential(core::Context::Background(), *token);

  workflows::Deps deps;
  deps.channel = std::string(core::build::Channel());
  deps.work = conn->client<work::v1::WorkService>();
  deps.fence = conn->scope.get();
  deps.webhookOrigin = connection::webhookOrigin(conn->target());
  // No private inference gateway here: a continuation that asks for a model call is refused
  // ("Connect the AWS tunnel to continue this workflow.").
  int rc = runRequests(ctx, deps, requests);
  conn->Close();
  return rc;
}
