/*
 * Serves a single route that stands in for a sent-mail listing. A request passes four checks in
 * turn (token, full target, Prefer, Accept), and the first that fails notes its reason on the
 * server's rejection list and ends the answer. Only then is the state set by the test read under
 * mu_: a forced status wins over a raw body, which wins over the message list.
 */
#include "testing/fake_services/graph.h"

#include <httplib.h>

#include "core/strings.h"

namespace tessaron::testing {
namespace {

// The code doubles as the message, so both fields under "error" hold the same text.
void graphError(httplib::Response& res, int status, std::string_view code) {
  res.status = status;
  core::Json body = {{"error", {{"code", std::string(code)}, {"message", std::string(code)}}}};
  res.set_content(core::WriteJsonOrNull(body), "application/json");
}

}  // namespace

FakeGraph::FakeGraph(std::string token) : token_(std::move(token)) {}

core::Error FakeGraph::Start() {
  server_.Get("/v1.0/me/mailFolders/SentItems/messages",
              [this](const httplib::Request& req, httplib::Response& res) {
                if (req.get_header_value("Authorization") != "Bearer " + token_) {
                  server_.Reject("authorization " + req.get_header_value("Authorization"));
                  graphError(res, 401, "InvalidAuthenticationToken");
                  return;
                }
                // The route matches the path alone, so the raw target is compared too. This fixes
                // the order and the escaping of the query: the same parameters reordered, or a "+"
                // in place of "%20", get 400.
                if (req.target != kGraphSentItemsTarget) {
                  server_.Reject("target " + req.target);
                  graphError(res, 400, "BadRequest");
                  return;
                }
                if (req.get_header_value("Prefer") != "outlook.body-content-type=\"text\"") {
                  server_.Reject("prefer " + req.get_header_value("Prefer"));
                  graphError(res, 400, "BadRequest");
                  return;
                }
                if (req.get_header_value("Accept") != "application/json") {
                  server_.Reject("accept " + req.get_header_value("Accept"));
                  graphError(res, 406, "NotAcceptable");
                  return;
                }
                core::MutexLock lock(mu_);
                if (status_ != 0) {
                  graphError(res, status_, "ServiceUnavailable");
                  return;
                }
                if (!raw_.empty()) {
                  res.set_content(raw_, "application/json");
                  return;
                }
                core::Json page = core::Json::array();
                for (const core::Json& m : messages_) {
                  // The cap equals the $top=40 that the target check has just required, so the two
                  // must change together. With 41 messages the first 40 are sent, in the order
                  // given.
                  if (page.size() >= 40) break;
                  page.push_back(m);
                }
                res.set_content(core::WriteJsonOrNull({{"value", page}}), "application/json");
              });
  return server_.Start();
}

void FakeGraph::SetMessages(core::Json messages) {
  core::MutexLock lock(mu_);
  messages_ = std::move(messages);
}

void FakeGraph::SetStatus(int status) {
  core::MutexLock lock(mu_);
  status_ = status;
}

void FakeGraph::SetRawBody(std::string body) {
  core::MutexLock lock(mu_);
  raw_ = std::move(body);
}

}  // namespace tessaron::testing
