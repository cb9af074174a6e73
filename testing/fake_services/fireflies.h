// A loopback stand-in for the meeting recorder's GraphQL API (Fireflies):
//
//   POST /graphql  "Authorization: Bearer <key>", "Content-Type: application/json", a JSON body
//                  {"query": ...} with the transcript-list query, or the sentences query with
//                  {"variables": {"id": ...}}. Answers {"data": {"transcripts": [...]}} and
//                  {"data": {"transcript": {"sentences": [...]}}}; a wrong key gets 401 and an
//                  unknown query 400, both with GraphQL's {"errors": [...]}.
//
// Tests give the transcripts (as the API's JSON objects) and the sentences per transcript id,
// and may force a status or delay the sentence answers. Requests, the highest number in flight
// and the checks that failed are kept by server().
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/mutex.h"
#include "testing/fake_services/loopback.h"

namespace tessaron::testing {

inline constexpr std::string_view kFirefliesListQuery =
    "query { transcripts(limit: 25) { id title dateString organizer_email participants summary "
    "{ overview action_items short_summary } } }";
inline constexpr std::string_view kFirefliesSentencesQuery =
    "query($id: String!) { transcript(id: $id) { sentences { speaker_name text } } }";

class FakeFireflies {
 public:
  explicit FakeFireflies(std::string apiKey);
  // Stops the server first: its handlers use the members below.
  ~FakeFireflies() { Stop(); }
  core::Error Start();
  void Stop() { server_.Stop(); }
  std::string url() const { return server_.url() + "/graphql"; }
  LoopbackServer& server() { return server_; }

  void SetTranscripts(core::Json transcripts);                     // a JSON list
  void SetSentences(const std::string& id, core::Json sentences);  // a JSON list
  // Every answer gets this status and a GraphQL error body; 0 answers normally.
  void SetStatus(int status);
  // The sentence answers wait this long (until Stop at the latest).
  void SetSentencesDelay(std::chrono::milliseconds delay);

  size_t listRequests() const;
  size_t sentenceRequests() const;
  // The transcript ids the sentence requests asked for, in order.
  std::vector<std::string> sentenceIDs() const;

 private:
  const std::string key_;
  LoopbackServer server_;
  mutable core::Mutex mu_;
  core::Json transcripts_ TESSARON_GUARDED_BY(mu_) = core::Json::array();
  std::map<std::string, core::Json> sentences_ TESSARON_GUARDED_BY(mu_);
  int status_ TESSARON_GUARDED_BY(mu_) = 0;
  std::chrono::milliseconds sentencesDelay_ TESSARON_GUARDED_BY(mu_){0};
  std::vector<std::string> ids_ TESSARON_GUARDED_BY(mu_);
  size_t lists_ TESSARON_GUARDED_BY(mu_) = 0;
};

}  // namespace tessaron::testing
