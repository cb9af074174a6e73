/*
 * Answers the two known GraphQL queries from data the test has set. A request passes the key,
 * content type and body checks in that order, and is then matched by its exact query text. The
 * answer is built under the mutex that the setters and counters share, and is delayed and sent
 * after the lock is released. Failed checks are reported to the loopback server as well as to the
 * client.
 */
#include "testing/fake_services/fireflies.h"

#include <httplib.h>

namespace tessaron::testing {
namespace {

// Sends GraphQL's error shape with a real HTTP error status; the unknown-transcript answer below
// instead keeps status 200.
void graphQLError(httplib::Response& res, int status, std::string_view message) {
  res.status = status;
  core::Json body = {{"errors", core::Json::array({{{"message", std::string(message)}}})}};
  res.set_content(core::WriteJsonOrNull(body), "application/json");
}

}  // namespace

FakeFireflies::FakeFireflies(std::string apiKey) : key_(std::move(apiKey)) {}

core::Error FakeFireflies::Start() {
  server_.Post("/graphql", [this](const httplib::Request& req, httplib::Response& res) {
    const std::string auth = req.get_header_value("Authorization");
    if (auth != "Bearer " + key_) {
      server_.Reject("authorization " + auth);
      graphQLError(res, 401, "Invalid API key");
      return;
    }
    if (req.get_header_value("Content-Type") != "application/json") {
      server_.Reject("content type " + req.get_header_value("Content-Type"));
      graphQLError(res, 400, "content type");
      return;
    }
    auto body = core::ParseJson(req.body);
    if (!body.ok() || !body->is_object() || !(*body)["query"].is_string()) {
      server_.Reject("body " + req.body);
      graphQLError(res, 400, "Must provide query string.");
      return;
    }
    const std::string query = (*body)["query"].get<std::string>();
    int status = 0;
    std::chrono::milliseconds delay{0};
    core::Json answer;
    // The text has to match to the last space, so a change to a client's query must be made in the
    // header's constant too.
    if (query == kFirefliesListQuery) {
      // The lock ends with this branch. Holding it through the pause below would block the setters
      // and the other requests.
      core::MutexLock lock(mu_);
      ++lists_;
      status = status_;
      answer = {{"data", {{"transcripts", transcripts_}}}};
    } else if (query == kFirefliesSentencesQuery) {
      const core::Json* vars = body->contains("variables") ? &(*body)["variables"] : nullptr;
      if (!vars || !vars->is_object() || !vars->contains("id") || !(*vars)["id"].is_string()) {
        server_.Reject("sentences without an id");
        graphQLError(res, 400, "Variable \"$id\" of required type \"String!\" was not provided.");
        return;
      }
      std::string id = (*vars)["id"].get<std::string>();
      core::MutexLock lock(mu_);
      // Noted before the lookup and the forced status, so sentenceRequests() counts unknown ids
      // and forced failures too.
      ids_.push_back(id);
      status = status_;
      delay = sentencesDelay_;
      auto it = sentences_.find(id);
      if (it == sentences_.end()) {
        // An unknown id gives a null transcript next to an errors list, so a client has to look
        // into the body to notice the failure.
        answer = {{"data", {{"transcript", nullptr}}},
                  {"errors", core::Json::array({{{"message", "Transcript not found"}}})}};
      } else {
        answer = {{"data", {{"transcript", {{"sentences", it->second}}}}}};
      }
    } else {
      server_.Reject("query " + query);
      graphQLError(res, 400, "Cannot query field");
      return;
    }
    // Set for sentence requests alone. The pause comes before the forced status, so a forced
    // failure is delayed as well.
    if (delay.count() > 0) server_.Pause(delay);
    if (status != 0) {
      graphQLError(res, status, "forced");
      return;
    }
    res.set_content(core::WriteJsonOrNull(answer), "application/json");
  });
  // The route is registered before the server starts, so the first request already finds it.
  return server_.Start();
}

void FakeFireflies::SetTranscripts(core::Json transcripts) {
  core::MutexLock lock(mu_);
  transcripts_ = std::move(transcripts);
}

void FakeFireflies::SetSentences(const std::string& id, core::Json sentences) {
  core::MutexLock lock(mu_);
  sentences_[id] = std::move(sentences);
}

void FakeFireflies::SetStatus(int status) {
  core::MutexLock lock(mu_);
  status_ = status;
}

void FakeFireflies::SetSentencesDelay(std::chrono::milliseconds delay) {
  core::MutexLock lock(mu_);
  sentencesDelay_ = delay;
}

size_t FakeFireflies::listRequests() const {
  core::MutexLock lock(mu_);
  return lists_;
}

size_t FakeFireflies::sentenceRequests() const {
  core::MutexLock lock(mu_);
  return ids_.size();
}

std::vector<std::string> FakeFireflies::sentenceIDs() const {
  core::MutexLock lock(mu_);
  return ids_;
}

}  // namespace tessaron::testing
