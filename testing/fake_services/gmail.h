// A loopback Gmail REST API for tests, on 127.0.0.1 with a port of its own. It serves one
// mailbox per bearer token and speaks the documented requests and answers:
//
//   GET /gmail/v1/users/me/messages?maxResults=N&labelIds=L&q=Q&pageToken=T
//       {"messages":[{"id","threadId"}...],"resultSizeEstimate":n}, newest first; "messages"
//       left out when none match. labelIds (repeatable) keeps messages with every label; q knows
//       "in:sent", "in:inbox", "is:unread" and "label:NAME" terms.
//   GET /gmail/v1/users/me/messages/{id}?format=full|metadata|minimal[&metadataHeaders=H...]
//       the message; metadata keeps only the named headers (all without any) and no bodies.
//
// A missing or unknown bearer token gets Gmail's 401 error; an unknown path, parameter or
// format 400 (or 404 for an unknown message), and the reason is kept in rejections(). Every
// request is recorded, with the number in flight at once and the highest such number. Answers can
// be delayed. Thread-safe.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/json.h"
#include "core/mutex.h"
#include "core/result.h"

namespace httplib {
class Server;
}

namespace tessaron::testing {

// A message's "payload" in Gmail's full form, built from the RFC 822 text of a real message:
// each MIME node with its mimeType, filename, headers and body (the transfer-decoded content in
// base64url with padding, as Gmail sends it; attachments carry an attachmentId instead), and
// "parts" for multipart bodies and attached messages.
core::Result<core::Json> GmailPayloadFromRFC822(std::string_view message);

// A full-form message: id, threadId, labelIds, snippet and the payload.
core::Json GmailMessage(std::string_view id, std::vector<std::string> labels,
                        std::string_view snippet, core::Json payload);

class FakeGmail {
 public:
  struct Request {
    std::string path;
    std::multimap<std::string, std::string> params;
    std::string authorization;  // the header as sent
    int status = 0;             // what was answered
  };

  FakeGmail();
  ~FakeGmail();
  FakeGmail(const FakeGmail&) = delete;
  FakeGmail& operator=(const FakeGmail&) = delete;

  core::Error Start();
  void Stop();
  std::string url() const;  // "http://127.0.0.1:<port>"

  // The mailbox the token opens: full-form messages, newest first.
  void SetMailbox(const std::string& token, std::vector<core::Json> messages);
  // Every answer waits this long first.
  void SetDelay(std::chrono::milliseconds delay);
  // Requests for this message id are answered with the status (and a Gmail error body).
  void FailMessage(const std::string& id, int status);
  // List requests of this token are answered with the status.
  void FailList(const std::string& token, int status);

  std::vector<Request> requests() const;
  // Message requests (by format: "full", "metadata") and list requests.
  int messageRequests(std::string_view format) const;
  int listRequests() const;
  int maxInFlight() const;
  std::vector<std::string> rejections() const;

 private:
  struct Answer {
    int status = 200;
    std::string body;
  };
  Answer Handle(const std::string& path, const std::multimap<std::string, std::string>& params,
                const std::string& authorization);
  Answer Reject(int status, std::string why);

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;

  mutable core::Mutex mu_;
  // Shared, so a request reads a mailbox without copying it under the lock.
  std::map<std::string, std::shared_ptr<const std::vector<core::Json>>> mailboxes_
      TESSARON_GUARDED_BY(mu_);
  std::map<std::string, int> failedMessages_ TESSARON_GUARDED_BY(mu_);
  std::map<std::string, int> failedLists_ TESSARON_GUARDED_BY(mu_);
  std::chrono::milliseconds delay_ TESSARON_GUARDED_BY(mu_){0};
  std::vector<Request> requests_ TESSARON_GUARDED_BY(mu_);
  std::vector<std::string> rejections_ TESSARON_GUARDED_BY(mu_);
  int inFlight_ TESSARON_GUARDED_BY(mu_) = 0;
  int maxInFlight_ TESSARON_GUARDED_BY(mu_) = 0;
};

}  // namespace tessaron::testing
