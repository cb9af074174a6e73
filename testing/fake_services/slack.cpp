/*
 * Imitates three Slack Web API methods over the loopback server. Each handler first goes through a
 * shared admission step for the token and any forced status, then checks its query, and last reads
 * the test's data under mu_. Failed token and query checks are noted on the server's rejection
 * list, while a forced status or an unknown channel is not.
 */
#include "testing/fake_services/slack.h"

#include <httplib.h>

#include <cstdlib>
#include <set>

namespace tessaron::testing {
namespace {

void slackJSON(httplib::Response& res, const core::Json& body) {
  res.set_content(core::WriteJsonOrNull(body), "application/json; charset=utf-8");
}

// The HTTP status is left at its default, so a client sees the failure only in the body's "ok":
// false.
void slackError(httplib::Response& res, std::string_view error) {
  slackJSON(res, {{"ok", false}, {"error", std::string(error)}});
}

// Exactly these query parameters with these values.
bool paramsAre(const httplib::Request& req, const std::map<std::string, std::string>& want) {
  // Comparing sizes catches additions: limit=200&cursor=x has two entries against one wanted. The
  // order of the parameters does not matter.
  if (req.params.size() != want.size()) return false;
  for (const auto& [k, v] : req.params) {
    auto it = want.find(k);
    if (it == want.end() || it->second != v) return false;
  }
  return true;
}

}  // namespace

FakeSlack::FakeSlack(std::string token) : token_(std::move(token)) {}

core::Error FakeSlack::Start() {
  // The common checks of every method; false when the answer has been given.
  auto admit = [this](const std::string& method, const httplib::Request& req,
                      httplib::Response& res) {
    // The token comes before the forced status, so a wrong token gets invalid_auth even for a
    // method set to fail.
    if (req.get_header_value("Authorization") != "Bearer " + token_) {
      server_.Reject(method + ": authorization " + req.get_header_value("Authorization"));
      slackError(res, "invalid_auth");
      return false;
    }
    // The status is copied out in a short locked scope, so mu_ is free again when the handler
    // locks it for its data.
    int status = 0;
    {
      core::MutexLock lock(mu_);
      auto it = status_.find(method);
      if (it != status_.end()) status = it->second;
    }
    if (status != 0) {
      res.status = status;
      res.set_content("upstream failure", "text/plain");
      return false;
    }
    return true;
  };

  // admit is captured by copy because it is a local of Start, and handlers run after Start has
  // returned.
  server_.Get("/api/users.list",
              [this, admit](const httplib::Request& req, httplib::Response& res) {
                if (!admit("users.list", req, res)) return;
                if (!paramsAre(req, {{"limit", "200"}})) {
                  server_.Reject("users.list: query " + req.target);
                  slackError(res, "invalid_arguments");
                  return;
                }
                core::MutexLock lock(mu_);
                slackJSON(res, {{"ok", true}, {"members", members_}});
              });

  server_.Get("/api/conversations.list",
              [this, admit](const httplib::Request& req, httplib::Response& res) {
                if (!admit("conversations.list", req, res)) return;
                if (!paramsAre(req, {{"types", "public_channel,private_channel"},
                                     {"exclude_archived", "true"},
                                     {"limit", "100"}})) {
                  server_.Reject("conversations.list: query " + req.target);
                  slackError(res, "invalid_arguments");
                  return;
                }
                core::MutexLock lock(mu_);
                slackJSON(res, {{"ok", true}, {"channels", channels_}});
              });

  server_.Get("/api/conversations.history", [this, admit](const httplib::Request& req,
                                                          httplib::Response& res) {
    if (!admit("conversations.history", req, res)) return;
    std::string channel = req.get_param_value("channel");
    std::string limitText = req.get_param_value("limit");
    char* end = nullptr;
    long limit = std::strtol(limitText.c_str(), &end, 10);
    // Two parameters with both values non-empty can only be channel and limit. The end pointer
    // rejects trailing text, as in "20x", but an empty limit also leaves it at the terminator and
    // so needs its own test. The range of 1 to 999 also turns away overflowed numbers and keeps
    // the cast to int below lossless.
    if (req.params.size() != 2 || channel.empty() || limitText.empty() || *end != '\0' ||
        limit < 1 || limit > 999) {
      server_.Reject("conversations.history: query " + req.target);
      slackError(res, "invalid_arguments");
      return;
    }
    core::MutexLock lock(mu_);
    // Noted before the lookup, so requests for unknown channels are listed too, but those refused
    // by admit or the query check are not.
    asked_.emplace_back(channel, static_cast<int>(limit));
    auto it = histories_.find(channel);
    if (it == histories_.end()) {
      slackError(res, "channel_not_found");
      return;
    }
    core::Json page = core::Json::array();
    for (const core::Json& m : it->second) {
      // With five messages and a limit of 3, three are sent and has_more is true (3 < 5); with a
      // limit of 5 all are sent and it is false.
      if (page.size() >= static_cast<size_t>(limit)) break;
      page.push_back(m);
    }
    slackJSON(res,
              {{"ok", true}, {"messages", page}, {"has_more", page.size() < it->second.size()}});
  });
  return server_.Start();
}

void FakeSlack::SetMembers(core::Json members) {
  core::MutexLock lock(mu_);
  members_ = std::move(members);
}

void FakeSlack::SetChannels(core::Json channels) {
  core::MutexLock lock(mu_);
  channels_ = std::move(channels);
}

void FakeSlack::SetHistory(const std::string& channel, core::Json messages) {
  core::MutexLock lock(mu_);
  // Replaces any earlier history. Even an empty list makes the channel known, so it answers with
  // no messages instead of channel_not_found.
  histories_[channel] = std::move(messages);
}

void FakeSlack::SetStatus(const std::string& method, int status) {
  core::MutexLock lock(mu_);
  // The key is the bare method name that the handlers pass to admit, such as "users.list", without
  // the "/api/" prefix. Zero removes the entry and brings back normal answers for that method
  // only.
  if (status == 0) {
    status_.erase(method);
  } else {
    status_[method] = status;
  }
}

std::vector<std::pair<std::string, int>> FakeSlack::historyRequests() const {
  // Returns a copy made under the lock, with channel and limit pairs in the order the handlers
  // noted them.
  core::MutexLock lock(mu_);
  return asked_;
}

}  // namespace tessaron::testing
