// tessaron-workbridge: a development command for the pilot's work bridge against a backend,
// each subcommand printing one JSON object.
//
//   tessaron-workbridge --backend ADDR --org ORG request-id KIND DESTINATION TITLE
//   tessaron-workbridge … sync BRIEF.json      (the brief's inbox approval items as review tasks)
//   tessaron-workbridge … poll                 (runs this computer's approved review tasks)
//   tessaron-workbridge … draft TITLE DESTINATION BODY
//   tessaron-workbridge … mend REFERENCE SLOT VALUE RULE NOTE
//
// The backend token comes from TESSARON_BACKEND_TOKEN, never from the command line, where every
// user of this computer could read it. It is pinned on every call's context, so no other
// credential is ever sent, and it is never printed.
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "backend/services/work/api/work.grpc.pb.h"
#include "core/files.h"
#include "core/json.h"
#include "core/strings.h"
#include "core/utf8.h"
#include "frontend/desktop/connection/backend_client.h"
#include "frontend/desktop/localengine/localengine.h"
#include "frontend/desktop/pilotchat/pilotchat.h"

using namespace tessaron;

namespace {

// Refuses every request for a token: only the pinned one travels.
class NoSession : public connection::TokenSource {
 public:
  core::Result<std::string> Token(const core::Context&) override {
    return core::Error::New("signed out");
  }
  bool SignedIn() override { return true; }
};

int usage() {
  std::fprintf(stderr,
               "usage: tessaron-workbridge --backend ADDR --org ORG "
               "(request-id KIND DEST TITLE | sync BRIEF.json | poll | draft TITLE DEST BODY | "
               "mend REF SLOT VALUE RULE NOTE)\n");
  return 2;
}

void print(const core::Json& j) { std::cout << core::WriteJsonOrNull(j) << "\n"; }

}  // namespace

int main(int argc, char** argv) {
  std::string backendAddr, token, org;
  std::vector<std::string> rest;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](std::string* out) {
      if (i + 1 >= argc) return false;
      *out = argv[++i];
      return true;
    };
    if (a == "--backend") {
      if (!value(&backendAddr)) return usage();
    } else if (a == "--token") {
      std::fprintf(stderr,
                   "tessaron-workbridge: a token is never taken on the command line, where every "
                   "user of this computer can read it; set TESSARON_BACKEND_TOKEN instead\n");
      return 2;
    } else if (a == "--org") {
      if (!value(&org)) return usage();
    } else {
      rest.push_back(a);
    }
  }
  if (rest.empty()) return usage();
  const std::string cmd = rest[0];
  auto args = [&](size_t n) { return rest.size() == n + 1; };

  if (cmd == "request-id") {
    if (!args(3)) return usage();
    print({{"request_id",
            pilotchat::deterministicOnboardingTaskRequestID(org, rest[1], rest[2], rest[3])}});
    return 0;
  }
  if (backendAddr.empty()) return usage();
  token = std::string(core::TrimSpace(core::GetEnv("TESSARON_BACKEND_TOKEN")));
  if (token.empty()) {
    std::fprintf(stderr,
                 "tessaron-workbridge: set TESSARON_BACKEND_TOKEN to the backend's bearer token\n");
    return 2;
  }

  connection::BackendClientOptions options;
  options.address = backendAddr;
  auto backend =
      connection::newBackendClient(std::make_shared<NoSession>(), nullptr, nullptr, options);
  if (!backend.ok()) {
    print({{"error", backend.error().text()}});
    return 1;
  }
  std::shared_ptr<connection::BackendClient> conn = std::move(*backend);
  const core::Context ctx =
      connection::WithPinnedBackendCredential(core::Context::Background(), token);

  std::mutex mu;
  core::Json events = core::Json::array();
  std::vector<std::string> logs;
  pilotchat::PilotChatDeps d;
  d.signedIn = [] { return true; };
  d.readIdentity = [org] {
    pilotchat::IdentityFields f;
    f.identity.organizationID = org;
    return f;
  };
  d.emitWorkChanged = [&] {
    std::lock_guard<std::mutex> lock(mu);
    events.push_back({{"name", "work:changed"}});
  };
  d.workBridge.workClient = [conn]() -> std::shared_ptr<pilotchat::WorkStub> {
    auto* c = conn->client<work::v1::WorkService>();
    return c ? std::shared_ptr<pilotchat::WorkStub>(conn, c) : nullptr;
  };
  d.workBridge.emitLocalFSEvent = [&](std::string_view name, const core::Json& payload) {
    std::lock_guard<std::mutex> lock(mu);
    events.push_back({{"name", std::string(name)}, {"payload", payload}});
  };
  d.workBridge.log = [&](const std::string& line) {
    std::lock_guard<std::mutex> lock(mu);
    logs.push_back(line);
  };
  pilotchat::PilotChat chat(std::move(d));
  auto withRecords = [&](core::Json out) {
    std::lock_guard<std::mutex> lock(mu);
    out["events"] = events;
    out["log"] = logs;
    return out;
  };

  if (cmd == "sync") {
    if (!args(1)) return usage();
    auto text = core::ReadFileBounded(rest[1], 16 << 20);
    if (!text.ok()) {
      print({{"error", text.error().text()}});
      return 1;
    }
    auto parsed = core::ParseJson(*text);
    localengine::DiscoveryBrief brief;
    if (!parsed.ok()) {
      print({{"error", parsed.error().text()}});
      return 1;
    }
    if (core::Error err = localengine::FromJson(*parsed, &brief)) {
      print({{"error", err.text()}});
      return 1;
    }
    chat.syncDiscoveryBriefIntoBackend(&ctx, nullptr, org, brief);
    print(withRecords({{"run_id", brief.RunID}}));
    return 0;
  }
  if (cmd == "poll") {
    if (!args(0)) return usage();
    bool ran = chat.pollApprovedLocalReviewTasks(ctx);
    print(withRecords({{"executed", ran}}));
    return 0;
  }
  if (cmd == "draft") {
    if (!args(3)) return usage();
    auto id = chat.queueBackendDraftTaskWithPayload(ctx, rest[1], rest[2], rest[3], "");
    if (!id.ok()) {
      print({{"error", id.error().text()}});
      return 1;
    }
    print(withRecords({{"task_id", *id}}));
    return 0;
  }
  if (cmd == "mend") {
    if (!args(5)) return usage();
    print(chat.mendBackendWorkflow(ctx, rest[1], rest[2], rest[3], rest[4], rest[5]));
    return 0;
  }
  return usage();
}
