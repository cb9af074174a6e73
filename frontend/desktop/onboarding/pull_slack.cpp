#include "frontend/desktop/onboarding/pull_slack.h"

#include <re2/re2.h>

#include <cctype>
#include <limits>
#include <optional>

#include "core/buildinfo.h"
#include "core/format.h"
#include "core/json.h"
#include "core/query.h"
#include "core/result.h"
#include "core/strings.h"
#include "core/time.h"
#include "core/utf8.h"
#include "frontend/desktop/onboarding/batch.h"
#include "frontend/desktop/onboarding/rows.h"
#include "frontend/desktop/synctext/synctext.h"

namespace tessaron::onboarding {
namespace {

using localengine::ChatSignal;
using synctext::firstNonEmptySync;
using synctext::scrubSyncText;

constexpr size_t kAnswerDepth = 64;
constexpr size_t kFallbackChannels = 12;

const re2::RE2& slackMentionPattern() {
  static const re2::RE2& re = *new re2::RE2(R"(<@(U[A-Z0-9]+)(?:\|([^>]+))?>)");
  return re;
}

std::string trimmed(std::string_view s) { return std::string(core::TrimSpace(s)); }

// The answer as an object whose "ok" is true; nullopt for anything else.
std::optional<core::Json> okAnswer(std::string_view body) {
  core::JsonReadOptions opts;
  opts.max_depth = kAnswerDepth;
  auto root = core::ParseJson(body, opts);
  if (!root.ok() || !root->is_object()) return std::nullopt;
  bool ok = false;
  if (core::ReadBool(*root, "ok", &ok) || !ok) return std::nullopt;
  return std::move(*root);
}

// The list at key of an answer, every element an object; false when it is of another shape.
bool objectList(const core::Json& root, const char* key, std::vector<const core::Json*>* out) {
  auto it = root.find(key);
  if (it == root.end() || it->is_null()) return true;
  if (!it->is_array()) return false;
  for (const core::Json& e : *it) {
    if (e.is_null()) continue;
    if (!e.is_object()) return false;
    out->push_back(&e);
  }
  return true;
}

// Reads the string members named; false when one of them is not a string.
bool readStrings(const core::Json& o,
                 std::initializer_list<std::pair<const char*, std::string*>> f) {
  for (const auto& [key, out] : f) {
    if (core::ReadString(o, key, out)) return false;
  }
  return true;
}

core::Result<std::string> slackAPICall(const core::Context& ctx, const HTTPClient& client,
                                       const std::string& base, const std::string& token,
                                       std::string_view methodAndQuery) {
  HTTPRequest req;
  req.method = "GET";
  req.url = base + "/" + std::string(core::TrimLeft(methodAndQuery, "/"));
  req.headers = {{"Authorization", "Bearer " + token}};
  req.maxAnswer = kSlackAnswerLimit;
  auto got = client(ctx, req);
  if (!got.ok()) return got.error();
  if (got->status < 200 || got->status > 299) {
    return core::Errorf("slack api http %d", static_cast<int>(got->status));
  }
  return std::move(got->body);
}

}  // namespace

core::Time parseSlackTimestamp(std::string_view ts, core::Time fallback) {
  std::string_view s = core::TrimSpace(ts);
  s = s.substr(0, s.find('.'));
  if (core::HasPrefix(s, "+")) s.remove_prefix(1);
  if (s.empty()) return fallback;
  // The most whole seconds a time can hold; a larger count would overflow it.
  const uint64_t most = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(core::Time::duration::max()).count());
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return fallback;
    uint64_t digit = static_cast<uint64_t>(c - '0');
    if (v > (std::numeric_limits<uint64_t>::max() - digit) / 10) return fallback;
    v = v * 10 + digit;
  }
  if (v == 0 || v > most) return fallback;
  return core::FromUnixSeconds(static_cast<int64_t>(v));
}

std::string rewriteSlackMentions(std::string_view text,
                                 const std::map<std::string, std::string>& directory) {
  std::string out;
  re2::StringPiece in(text.data(), text.size());
  re2::StringPiece match[3];
  size_t pos = 0;
  while (pos <= text.size() &&
         slackMentionPattern().Match(in, pos, text.size(), re2::RE2::UNANCHORED, match, 3)) {
    size_t start = static_cast<size_t>(match[0].data() - text.data());
    out.append(text.substr(pos, start - pos));
    std::string label(match[2].data() ? std::string_view(match[2].data(), match[2].size())
                                      : std::string_view());
    if (!label.empty()) {
      out += "@" + label;
    } else {
      auto it = directory.find(std::string(match[1].data(), match[1].size()));
      if (it != directory.end() && !it->second.empty()) {
        out += "@" + it->second;
      } else {
        out.append(match[0].data(), match[0].size());
      }
    }
    pos = start + match[0].size();
  }
  if (pos < text.size()) out.append(text.substr(pos));
  return out;
}

std::map<std::string, std::string> parseSlackUserDirectory(std::string_view body) {
  auto root = okAnswer(body);
  if (!root) return {};
  std::vector<const core::Json*> members;
  if (!objectList(*root, "members", &members)) return {};
  std::map<std::string, std::string> read;
  for (const core::Json* m : members) {
    std::string id, realName, name, profileDisplay, profileReal;
    if (!readStrings(*m, {{"id", &id}, {"real_name", &realName}, {"name", &name}})) return {};
    if (auto it = m->find("profile"); it != m->end() && !it->is_null()) {
      if (!it->is_object()) return {};
      if (!readStrings(*it, {{"display_name", &profileDisplay}, {"real_name", &profileReal}})) {
        return {};
      }
    }
    if (id.empty()) continue;
    std::string display =
        scrubSyncText(firstNonEmptySync({profileReal, realName, profileDisplay, name}), 48);
    if (!display.empty()) read[id] = std::move(display);
  }
  return read;
}

std::vector<SlackChan> parseSlackChannels(std::string_view body, bool* ok) {
  *ok = false;
  std::vector<SlackChan> members, all;
  auto root = okAnswer(body);
  if (!root) return members;
  std::vector<const core::Json*> channels;
  if (!objectList(*root, "channels", &channels)) return members;
  for (const core::Json* c : channels) {
    std::string id, name;
    bool isMember = false;
    if (!readStrings(*c, {{"id", &id}, {"name", &name}}) ||
        core::ReadBool(*c, "is_member", &isMember)) {
      return {};
    }
    if (id.empty()) continue;
    SlackChan chan{id, "#" + core::nonEmptyString(name, id)};
    if (isMember) members.push_back(chan);
    if (all.size() < kFallbackChannels) all.push_back(std::move(chan));
  }
  *ok = true;
  return members.empty() ? all : members;
}

bool appendSlackHistory(std::string_view body, const SlackChan& channel,
                        const std::map<std::string, std::string>& directory, core::Time fallback,
                        std::vector<ChatSignal>* out, std::set<std::string>* seen) {
  auto root = okAnswer(body);
  if (!root) return false;
  std::vector<const core::Json*> messages;
  if (!objectList(*root, "messages", &messages)) return false;
  struct Message {
    std::string subtype, user, username, text, ts;
  };
  std::vector<Message> read;
  for (const core::Json* m : messages) {
    Message msg;
    std::string type;
    if (!readStrings(*m, {{"type", &type},
                          {"subtype", &msg.subtype},
                          {"user", &msg.user},
                          {"username", &msg.username},
                          {"text", &msg.text},
                          {"ts", &msg.ts}})) {
      return false;
    }
    read.push_back(std::move(msg));
  }
  for (const Message& m : read) {
    if (out->size() >= kSlackKeptMessages) break;
    if (m.subtype == "channel_join" || m.subtype == "channel_leave" ||
        m.subtype == "channel_purpose") {
      continue;
    }
    std::string text = scrubSyncText(rewriteSlackMentions(m.text, directory), 280);
    if (text.size() < 4) continue;
    auto known = directory.find(m.user);
    std::string sender = firstNonEmptySync(
        {known != directory.end() ? std::string_view(known->second) : std::string_view(),
         scrubSyncText(m.username, 48), m.user});
    if (localengine::IsNonWorkPersonalOrAutomated(sender, channel.name, text)) continue;
    ChatSignal chat;
    chat.Provider = "slack";
    chat.Channel = channel.name;
    chat.Sender = std::move(sender);
    chat.MentionsUser = detectChatMentionOrAsk(text);
    chat.Text = std::move(text);
    chat.SentAt = parseSlackTimestamp(m.ts, fallback);
    chat.OriginURL = std::string(kSlackWebOrigin);
    if (!seen->insert(siteSyncChatKey(chat)).second) continue;
    out->push_back(std::move(chat));
  }
  return true;
}

std::vector<ChatSignal> fetchSlackAPIMessages(const core::Context& ctx) {
  return fetchSlackAPIMessages(ctx, core::build::TestFlag() == "1");
}

std::vector<ChatSignal> fetchSlackAPIMessages(const core::Context& ctx, bool testBuild) {
  std::vector<ChatSignal> out;
  const Settings s = settings();
  std::string base(core::TrimRight(core::TrimSpace(s.slackAPIURL), "/"));
  if (testBuild && base.empty()) return out;
  std::string token = trimmed(s.slackBotToken);
  if (token.empty()) token = trimmed(core::GetEnv("SLACK_BOT_TOKEN"));
  if (token.empty()) return out;
  if (base.empty()) base = std::string(kDefaultSlackAPIBase);
  // The token travels only encrypted, or to this machine.
  if (!tokenSafeBase(base)) return out;
  HTTPClient client = s.slackHTTPClient ? s.slackHTTPClient : curlHTTPClient(kSlackAPITimeout);
  auto [pullCtx, cancel] = core::Context::WithTimeout(ctx, kSlackAPITimeout);
  struct Cancel {
    core::CancelFunc& fn;
    ~Cancel() { fn(); }
  } cancelOnReturn{cancel};

  std::map<std::string, std::string> directory;
  if (auto users = slackAPICall(pullCtx, client, base, token, "users.list?limit=200"); users.ok()) {
    directory = parseSlackUserDirectory(*users);
  }

  std::vector<SlackChan> channels;
  if (auto listed = slackAPICall(pullCtx, client, base, token,
                                 "conversations.list?types=public_channel,private_channel&exclude_"
                                 "archived=true&limit=100");
      listed.ok()) {
    bool ok = false;
    channels = parseSlackChannels(*listed, &ok);
  }
  std::set<std::string> ids;
  for (const SlackChan& c : channels) ids.insert(c.id);
  const std::string named = core::GetEnv("SLACK_CHANNEL_ID");
  for (std::string_view raw : core::Split(named, ',')) {
    std::string id = trimmed(raw);
    if (id.empty() || !ids.insert(id).second) continue;
    channels.push_back(SlackChan{id, "#" + id});
  }
  if (channels.empty()) return out;

  const int history = channels.size() == 1 ? 60 : 30;
  const core::Time fallback = core::SystemClock().Now();
  std::set<std::string> seen;
  for (const SlackChan& c : channels) {
    if (pullCtx.Done() || out.size() >= kSlackKeptMessages) break;
    auto body = slackAPICall(pullCtx, client, base, token,
                             core::Format("conversations.history?channel=%s&limit=%d",
                                          core::QueryEscape(c.id), history));
    if (!body.ok()) continue;
    appendSlackHistory(*body, c, directory, fallback, &out, &seen);
  }
  return out;
}

}  // namespace tessaron::onboarding
