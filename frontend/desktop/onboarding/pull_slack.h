// Recent messages of the workspace's Slack channels through the Web API, as chat signals: the
// user directory once for names, the channels the bot belongs to (else the first listed), those
// named in SLACK_CHANNEL_ID, one page of history each, at most 150 kept. Best-effort: failures
// give fewer messages or none, never an error.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/context.h"
#include "frontend/desktop/localengine/localengine.h"
#include "frontend/desktop/onboarding/http.h"

namespace tessaron::onboarding {

// The Web API's public base, ending before the method names.
inline constexpr std::string_view kDefaultSlackAPIBase = "https://slack.com/api";
// Slack's web app: the origin of every signal made here.
inline constexpr std::string_view kSlackWebOrigin = "https://app.slack.com";
inline constexpr std::chrono::milliseconds kSlackAPITimeout{15000};
inline constexpr size_t kSlackAnswerLimit = 2 << 20;
inline constexpr size_t kSlackKeptMessages = 150;

// A channel to read: its id and the label shown as the chat's channel ("#name", "#id").
struct SlackChan {
  std::string id;
  std::string name;
};

// The chats of the settings' or the environment's token. A test build without a base
// override, or no token: none, and nothing is asked.
std::vector<localengine::ChatSignal> fetchSlackAPIMessages(const core::Context& ctx);
// The same as a build whose test switch is on (testBuild) or off, whatever this one's.
std::vector<localengine::ChatSignal> fetchSlackAPIMessages(const core::Context& ctx,
                                                           bool testBuild);

// "users.list" answered: user id → display name (48 code points). Empty for a refused ("ok"
// false) or unreadable answer.
std::map<std::string, std::string> parseSlackUserDirectory(std::string_view body);
// "conversations.list" answered: the member channels, else the first 12; ok false for a refused
// or unreadable answer.
std::vector<SlackChan> parseSlackChannels(std::string_view body, bool* ok);

// One "conversations.history" answer's messages added to out as the pull keeps them (until out
// holds 150), keys in seen. False for a refused or unreadable answer.
bool appendSlackHistory(std::string_view body, const SlackChan& channel,
                        const std::map<std::string, std::string>& directory, core::Time fallback,
                        std::vector<localengine::ChatSignal>* out, std::set<std::string>* seen);

// Every "<@U…>" and "<@U…|label>" as "@label", else "@" and the directory's name; unchanged
// when neither is known.
std::string rewriteSlackMentions(std::string_view text,
                                 const std::map<std::string, std::string>& directory);

// The whole seconds of a "ts" ("1712345678.000200") as a time; fallback for a missing,
// non-positive or unreadable one, and for one too large for a time.
core::Time parseSlackTimestamp(std::string_view ts, core::Time fallback);

}  // namespace tessaron::onboarding
