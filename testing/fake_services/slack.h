// A loopback stand-in for the Slack Web API, under "/api" as the service has it:
//
//   GET /api/users.list?limit=200
//   GET /api/conversations.list?types=public_channel,private_channel&exclude_archived=true
//       &limit=100
//   GET /api/conversations.history?channel=<id>&limit=<n>   (n from 1 to 999)
//
// each with "Authorization: Bearer <token>". Answers are Slack's: status 200 with {"ok": true,
// ...}, or {"ok": false, "error": ...} for a wrong token ("invalid_auth"), a parameter the
// method does not take as asked ("invalid_arguments") or an unknown channel
// ("channel_not_found"). A history answer holds the channel's first `limit` messages.
//
// Tests give the members, the channels and each channel's messages as Slack's JSON objects, and
// may force an HTTP status for one method.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/mutex.h"
#include "testing/fake_services/loopback.h"

namespace tessaron::testing {

class FakeSlack {
 public:
  explicit FakeSlack(std::string token);
  // Stops the server first: its handlers use the members below.
  ~FakeSlack() { Stop(); }
  core::Error Start();
  void Stop() { server_.Stop(); }
  std::string url() const { return server_.url() + "/api"; }
  LoopbackServer& server() { return server_; }

  void SetMembers(core::Json members);                               // a JSON list
  void SetChannels(core::Json channels);                             // a JSON list
  void SetHistory(const std::string& channel, core::Json messages);  // a JSON list
  // The method ("users.list", ...) answers this HTTP status with an error body; 0 resets.
  void SetStatus(const std::string& method, int status);

  // The channel ids and limits the history requests asked for, in order.
  std::vector<std::pair<std::string, int>> historyRequests() const;

 private:
  const std::string token_;
  LoopbackServer server_;
  mutable core::Mutex mu_;
  core::Json members_ TESSARON_GUARDED_BY(mu_) = core::Json::array();
  core::Json channels_ TESSARON_GUARDED_BY(mu_) = core::Json::array();
  std::map<std::string, core::Json> histories_ TESSARON_GUARDED_BY(mu_);
  std::map<std::string, int> status_ TESSARON_GUARDED_BY(mu_);
  std::vector<std::pair<std::string, int>> asked_ TESSARON_GUARDED_BY(mu_);
};

}  // namespace tessaron::testing
