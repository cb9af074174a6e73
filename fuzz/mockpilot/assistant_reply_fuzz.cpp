// A chat message (the input's first line) and a discovery brief (the rest, as the brief's JSON,
// else a brief of one proposal whose texts are the rest) into the proposal match and the canned
// reply. A matched proposal is one of the brief's; the reply always says something; a draft has
// a subject only with an enabling message.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/utf8.h"
#include "frontend/desktop/mockpilot/assistant.h"

namespace core = tessaron::core;
namespace le = tessaron::localengine;
namespace mp = tessaron::mockpilot;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view raw(reinterpret_cast<const char*>(data), size);
  const size_t cut = raw.find('\n');
  const std::string message(raw.substr(0, cut));
  const std::string rest(cut == std::string_view::npos ? std::string_view() : raw.substr(cut + 1));
  le::DiscoveryBrief brief;
  brief.RunID = "run-fuzz";
  auto parsed = core::ParseJson(rest);
  if (!parsed.ok() || le::FromJson(*parsed, &brief)) {
    brief = le::DiscoveryBrief();
    le::WorkProposal p;
    p.ID = "p";
    p.Kind = rest.size() % 2 ? "live_dashboard" : "reply_watch";
    p.Title = p.ActionPrompt = p.PrimaryFile = p.DraftPreview = rest;
    p.Receipts = {{"file", rest, rest, rest}};
    brief.Proposals = {p};
  }
  const std::string lowered = core::ToLower(core::TrimSpace(message));
  if (auto p = mp::matchDiscoveryProposal(lowered, brief)) {
    bool found = false;
    for (const le::WorkProposal& q : brief.Proposals) found = found || q.ID == p->ID;
    if (!found) std::abort();
  }
  static auto state = mp::newLocalMockPilotState();
  mp::ReplySources sources;
  sources.latestBrief = [&] { return std::optional(brief); };
  mp::AssistantReply reply = mp::buildMockPilotAssistantReply(*state, message, rest, sources);
  if (reply.text.empty()) std::abort();
  if (!reply.subject.empty() && !mp::isWorkflowEnableConfirm(lowered)) std::abort();
  return 0;
}
