// The work service's workflow texts (the listing's "workflows_json", one record's
// "workflow_json") through the mend, over a loopback work service: never throws, every answer is
// one object, either {"error": …} alone or a saved mend with its count within range.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "core/json.h"
#include "frontend/desktop/pilotchat/pilotchat.h"
#include "testing/fake_backend/fake_backend.h"
#include "testing/fake_backend/fake_work.h"

using namespace tessaron;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  static testing::FakeWorkService* work = new testing::FakeWorkService();
  static std::shared_ptr<pilotchat::WorkStub> client = [] {
    auto* backend = new testing::FakeBackend();
    backend->AddService(work);
    if (backend->Start()) std::abort();
    return std::shared_ptr<pilotchat::WorkStub>(work::v1::WorkService::NewStub(backend->Dial()));
  }();
  std::string text(reinterpret_cast<const char*>(data), size);
  // The first line is one record, the rest the listing.
  size_t nl = text.find('\n');
  std::string one = text.substr(0, nl);
  std::string list = nl == std::string::npos ? text : text.substr(nl + 1);
  work->SetRawWorkflowJson(list, one);
  pilotchat::PilotChatDeps d;
  d.workBridge.workClient = [] { return client; };
  pilotchat::PilotChat chat(std::move(d));
  for (const char* ref : {"", "11111111-2222-4333-8444-555555555555", "inv"}) {
    core::Json r =
        chat.mendBackendWorkflow(core::Context::Background(), ref, "slot_a", "", "rule", "");
    if (!r.is_object()) std::abort();
    if (r.contains("error") && r.size() != 1) std::abort();
    if (!r.contains("error") && (!r.contains("ok") || !r["mend_count"].is_number())) std::abort();
  }
  return 0;
}
