// Arbitrary bytes as the meeting-ticket tool's raw arguments and as an Inbox ticket's review
// payload. Neither reader throws. Every line the tool proposes splits back into exactly the
// seven words of "gh issue create --title T --body B" with the entry's title; only lines the
// classifier would let an approval run are staged, and "count" and "ok" say how many were. A
// payload that reads back writes the same record again.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/json.h"
#include "frontend/desktop/pilotchat/pilotchat.h"
#include "frontend/desktop/pilottools/classifier.h"
#include "frontend/desktop/pilottools/tickets.h"

namespace core = tessaron::core;
namespace pt = tessaron::pilottools;
namespace pc = tessaron::pilotchat;
namespace le = tessaron::localengine;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view raw(reinterpret_cast<const char*>(data), size);
  (void)pt::decodeProposeMeetingTicketsArgs(raw);

  size_t staged = 0;
  pt::MeetingTicketDeps deps;
  // A fixed repository keeps discovery off the disk.
  deps.folders.latestBriefRepos = [] {
    return std::vector<le::LocalRepoInfo>{{.Name = "app", .Path = "/src/app"}};
  };
  deps.signalsSnapshot = [raw] {
    le::BrowserSignals s;
    s.Meetings.push_back(
        le::MeetingSignal{.Title = std::string(raw.substr(0, raw.size() / 2)),
                          .Transcript = std::string(raw),
                          .ActionItems = {std::string(raw.substr(raw.size() / 3))}});
    return s;
  };
  deps.stage = [&staged](const core::Context&, pc::PendingChatAction& a) {
    a.payloadHash = pc::computePendingChatActionHash(a);
    return "act-" + std::to_string(++staged);
  };
  core::Json got = pt::toolProposeMeetingTickets(core::Context::Background(), deps, raw);
  if (got.value("ok", false) != (staged > 0)) std::abort();
  if (staged > 0 && got.value("count", -1) != static_cast<int64_t>(staged)) std::abort();
  auto entries = got.find("queued_tickets");
  if (entries != got.end()) {
    size_t ready = 0;
    for (const core::Json& e : *entries) {
      std::string line = e.value("proposed_command", "");
      auto words = pt::splitCommandArgs(line);
      if (!words.ok() || words->size() != 7) std::abort();
      const std::vector<std::string> head = {"gh", "issue", "create", "--title"};
      if (!std::equal(head.begin(), head.end(), words->begin())) std::abort();
      if ((*words)[4] != e.value("title", "") || (*words)[5] != "--body") std::abort();
      bool refused = pt::classifyLocalCommand(line).Outcome == pt::CommandOutcome::Blocked;
      if (refused != (e.value("status", "") == "blocked")) std::abort();
      if (!refused) ++ready;
    }
    if (ready != staged) std::abort();
  }

  auto payload = pt::parseMeetingTicketReviewPayload(raw);
  if (payload.ok()) {
    auto again = pt::meetingTicketReviewPayloadFromJson(pt::ToJson(*payload));
    if (!again.ok() || pt::ToJson(*again) != pt::ToJson(*payload)) std::abort();
  }
  return 0;
}
