// A loopback stand-in for Microsoft Graph's sent-mail listing:
//
//   GET /v1.0/me/mailFolders/SentItems/messages?$top=40&$orderby=sentDateTime%20desc
//       &$select=id,subject,sentDateTime,from,toRecipients,body,bodyPreview
//   with "Authorization: Bearer <token>", "Prefer: outlook.body-content-type="text"" and
//   "Accept: application/json". Answers {"value": [messages]} (the first $top of them, in the
//   order given); a wrong token gets 401 with Graph's {"error": {"code": ...}}, a request that
//   fails another check 400.
//
// Tests give the messages as Graph's JSON objects and may force a status or a raw body.
#pragma once

#include <string>
#include <string_view>

#include "core/json.h"
#include "core/mutex.h"
#include "testing/fake_services/loopback.h"

namespace tessaron::testing {

inline constexpr std::string_view kGraphSentItemsTarget =
    "/v1.0/me/mailFolders/SentItems/messages?$top=40&$orderby=sentDateTime%20desc"
    "&$select=id,subject,sentDateTime,from,toRecipients,body,bodyPreview";

class FakeGraph {
 public:
  explicit FakeGraph(std::string token);
  // Stops the server first: its handlers use the members below.
  ~FakeGraph() { Stop(); }
  core::Error Start();
  void Stop() { server_.Stop(); }
  std::string url() const { return server_.url(); }  // the base, without the version path
  LoopbackServer& server() { return server_; }

  void SetMessages(core::Json messages);  // a JSON list
  void SetStatus(int status);             // 0 answers normally
  void SetRawBody(std::string body);      // answered as it is with 200 when not empty

 private:
  const std::string token_;
  LoopbackServer server_;
  mutable core::Mutex mu_;
  core::Json messages_ TESSARON_GUARDED_BY(mu_) = core::Json::array();
  int status_ TESSARON_GUARDED_BY(mu_) = 0;
  std::string raw_ TESSARON_GUARDED_BY(mu_);
};

}  // namespace tessaron::testing
