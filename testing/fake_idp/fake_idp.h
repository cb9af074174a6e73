// A loopback OAuth 2.0 identity provider for tests, on 127.0.0.1 with a port of its own.
//
//   GET  /oauth/authorize  checks client_id, response_type "code", a loopback http redirect_uri,
//                          an S256 code_challenge and a state, then redirects (302) to the
//                          redirect URI with a single-use code and the state unchanged.
//   POST /oauth/token      form-encoded; "authorization_code" (code, redirect_uri equal to the
//                          authorise one, client_id, code_verifier matching the challenge) and
//                          "refresh_token" (an issued, unrevoked token; rotated when asked).
//   GET  /oauth/userinfo   with "Authorization: Bearer <issued access token>".
// A request that fails a check gets the standard error answer (400 invalid_grant / invalid_request,
// 401 invalid_client / invalid_token) and the reason is kept in rejections().
//
// Scripting: the next token requests can fail (400, 401, 500, malformed JSON, no access token)
// or be slow; token requests can be held until released to line callers up. Every token request
// is counted. Thread-safe; Stop (or the destructor) releases held and slow requests.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/result.h"

namespace httplib {
class Server;
}

namespace tessaron::testing {

enum class TokenFault {
  kNone,
  kBadRequest,     // 400 {"error":"invalid_grant"}
  kUnauthorized,   // 401 {"error":"invalid_client"}
  kServerError,    // 500
  kMalformedJson,  // 200 with a body that is not JSON
  kNoAccessToken,  // 200 without "access_token"
  kSlow,           // answers normally after the slow delay
};

class FakeIdp {
 public:
  explicit FakeIdp(std::string clientID);
  ~FakeIdp();
  FakeIdp(const FakeIdp&) = delete;
  FakeIdp& operator=(const FakeIdp&) = delete;

  core::Error Start();
  void Stop();
  std::string url() const;  // "http://127.0.0.1:<port>"

  // The next `count` token requests get `fault` (count < 0: every request until cleared with
  // kNone).
  void FailTokenRequests(TokenFault fault, int count = 1);
  void SetSlowDelay(std::chrono::milliseconds delay);
  // While held, token requests wait (counted as pending) until released or Stop.
  void HoldTokenRequests(bool hold);
  bool WaitForPendingTokenRequests(int n, std::chrono::milliseconds timeout);

  void SetExpiresIn(int64_t seconds);        // default 3600
  void SetRotateRefreshTokens(bool rotate);  // default false
  void SetRefreshTokenSize(size_t bytes);    // default 40
  void SetIssueRefreshTokens(bool issue);    // default true
  // Authorize redirects back with error=<error> (and no code) instead of a code.
  void SetAuthorizeError(std::string error, std::string description = "");
  // The user-info endpoint answers this status (with a JSON error) whatever the token; 0 resets.
  void SetUserInfoStatus(int status);

  // A refresh token as if issued by an earlier sign-in.
  std::string MintRefreshToken();

  int tokenRequests() const;
  int tokenRequests(const std::string& grant) const;
  std::vector<std::string> rejections() const;
  std::map<std::string, std::string> lastAuthorizeParams() const;
  std::string lastAccessToken() const;
  std::string lastRefreshToken() const;

 private:
  struct Code {
    std::string redirect_uri;
    std::string challenge;
  };
  void Reject(std::string why);
  std::string NewToken(const char* prefix, size_t size);

  const std::string client_id_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  TokenFault fault_ = TokenFault::kNone;
  int fault_count_ = 0;
  std::chrono::milliseconds slow_delay_{2000};
  bool hold_ = false;
  int pending_ = 0;
  int64_t expires_in_ = 3600;
  bool rotate_ = false;
  size_t refresh_size_ = 40;
  bool issue_refresh_ = true;
  std::string authorize_error_, authorize_error_description_;
  int userinfo_status_ = 0;
  std::map<std::string, Code> codes_;
  std::set<std::string> refresh_tokens_, access_tokens_;
  std::map<std::string, int> token_requests_;
  int token_total_ = 0;
  uint64_t serial_ = 0;
  std::vector<std::string> rejections_;
  std::map<std::string, std::string> authorize_params_;
  std::string last_access_, last_refresh_;
};

// The user's browser in tests. Its Opener is the URL opener handed to the code under test: each
// URL it gets is asked of the provider on a thread of its own, the provider's redirect is
// followed (after an optional rewrite of the callback address) and the callback's answer kept.
class TestBrowser {
 public:
  struct Visit {
    std::string opened;        // the URL the opener got
    int provider_status = 0;   // the provider's answer to it
    std::string callback_url;  // where the browser went next (after the rewrite)
    int callback_status = 0;   // 0 when the callback could not be reached
    std::string callback_body;
  };
  using Rewrite = std::function<std::string(const std::string& callback_url)>;

  // follow false: only record the URL (the sign-in then waits).
  explicit TestBrowser(bool follow = true);
  ~TestBrowser();
  TestBrowser(const TestBrowser&) = delete;
  TestBrowser& operator=(const TestBrowser&) = delete;

  void SetRewrite(Rewrite rewrite);
  std::function<void(const std::string&)> Opener();
  // Blocks until `n` visits have finished (or the timeout), then returns all visits so far.
  std::vector<Visit> WaitForVisits(size_t n, std::chrono::milliseconds timeout);
  std::vector<std::string> opened() const;

  // A plain GET of an http URL: status (0 when unreachable) and body; no redirects followed.
  static std::pair<int, std::string> Get(const std::string& url, std::string* location = nullptr);

 private:
  void Run(std::string url);
  const bool follow_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  Rewrite rewrite_;
  std::vector<std::string> opened_;
  std::vector<Visit> visits_;
  std::vector<std::thread> threads_;
};

// Query parameters of a URL, first value of each key, decoded ("+" is a space).
std::map<std::string, std::string> QueryParams(const std::string& url);

}  // namespace tessaron::testing
