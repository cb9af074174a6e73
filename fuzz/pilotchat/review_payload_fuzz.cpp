// A completed task's review payload through the approved-task execution: never throws, a ticket
// never reaches the executor unless its payload says it runs here, and an execution always
// leaves a receipt that never says it sent anything.
#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/json.h"
#include "frontend/desktop/pilotchat/pilotchat.h"

using namespace tessaron;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  static const std::filesystem::path root = [] {
    char tmpl[] = "/tmp/review-payload-fuzz-XXXXXX";
    return std::filesystem::path(::mkdtemp(tmpl) ? tmpl : "/tmp");
  }();
  std::string bytes(reinterpret_cast<const char*>(data), size);
  bool ranTicket = false;
  core::Json receipt;
  pilotchat::PilotChatDeps d;
  d.workBridge.cacheRootOverride = [] { return std::optional<std::filesystem::path>(root); };
  d.workBridge.executeMeetingTicket = [&](const core::Context&, const std::string&,
                                          const std::string&, const core::Json& payload) {
    ranTicket = true;
    auto exec = payload.find("local_exec");
    if (exec == payload.end() || !exec->is_boolean() || !exec->get<bool>()) std::abort();
    pilotchat::MeetingTicketResult r;
    r.outcome = "completed";
    r.status = "executed_issue_and_worktree";
    return r;
  };
  d.workBridge.emitLocalFSEvent = [&](std::string_view, const core::Json& payload) {
    receipt = payload;
  };
  pilotchat::PilotChat chat(std::move(d));
  work::v1::HumanTask task;
  task.set_id("fuzz-task");
  task.set_title("t");
  task.set_review_payload_json(bytes);
  bool executed = chat.executeProductionApprovedTask(core::Context::Background(), task);
  if (executed && (!receipt.is_object() || receipt.value("auto_sent", true))) std::abort();
  if (ranTicket && !executed) std::abort();
  std::error_code ec;
  std::filesystem::remove_all(root / "Tessaron", ec);
  return 0;
}
