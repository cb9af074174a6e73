// Any bytes as the Slack Web API's three answers, split at "\x1e": the user list, the channel
// list and one channel's history, read with the directory's names and the mentions rewritten.
// Nothing may crash; the kept messages stay within the pull's limits.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/time.h"
#include "core/utf8.h"
#include "frontend/desktop/onboarding/pull_slack.h"

using namespace tessaron;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    size_t cut = in.find('\x1e', start);
    parts.push_back(in.substr(start, cut == std::string_view::npos ? in.npos : cut - start));
    if (cut == std::string_view::npos || parts.size() == 3) break;
    start = cut + 1;
  }
  parts.resize(3);
  auto directory = onboarding::parseSlackUserDirectory(parts[0]);
  for (const auto& [id, name] : directory) {
    if (id.empty() || name.empty() || !core::ValidUTF8(name) || core::RuneCount(name) > 48) {
      std::abort();
    }
  }
  bool ok = false;
  auto channels = onboarding::parseSlackChannels(parts[1], &ok);
  if (!ok && !channels.empty()) std::abort();
  onboarding::SlackChan chan = channels.empty() ? onboarding::SlackChan{"C1", "#C1"} : channels[0];
  std::vector<localengine::ChatSignal> out;
  std::set<std::string> seen;
  onboarding::appendSlackHistory(parts[2], chan, directory, core::FromUnixSeconds(1'800'000'000),
                                 &out, &seen);
  if (out.size() > 150) std::abort();
  for (const auto& c : out) {
    if (c.Text.size() < 4 || !core::ValidUTF8(c.Text) || core::RuneCount(c.Text) > 280) {
      std::abort();
    }
    if (c.Channel != chan.name || c.Provider != "slack") std::abort();
  }
  // The mention rewriting alone over the raw history text.
  (void)onboarding::rewriteSlackMentions(parts[2], directory);
  return 0;
}
