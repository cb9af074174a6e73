/*
 * An in-process OAuth provider and a scripted browser that together exercise a sign-in end to end.
 * Authorize stores a code with its redirect URI and challenge, the token endpoint trades that code
 * for tokens, and userinfo accepts the access tokens stored there. Handlers run on httplib's
 * threads while the test calls setters and getters, so the script settings and recorded results
 * share mu_, and cv_ signals holds, pending requests and shutdown. The browser visits each opened
 * URL on a separate thread and records the outcome under its own mutex. Stop has to wake waiting
 * handlers before it joins the server thread.
 */
#include "testing/fake_idp/fake_idp.h"

#include <curl/curl.h>
#include <httplib.h>

#include <cctype>
#include <utility>

#include "core/crypto.h"
#include "core/format.h"
#include "core/json.h"
#include "core/strings.h"

namespace tessaron::testing {

namespace {

// Returns -1 for anything but a hex digit, which lets Unescape test a character before using its
// value. For example, 'b' gives 98 - 97 + 10 = 11.
int Unhex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string Unescape(std::string_view in) {
  std::string out;
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '+') {
      // An escape is decoded only when two hex digits follow, so "%2F" becomes 2 * 16 + 15 = 47, a
      // slash, while a stray percent sign as in "100%" is copied unchanged.
      out.push_back(' ');
    } else if (in[i] == '%' && i + 2 < in.size() && Unhex(in[i + 1]) >= 0 &&
               Unhex(in[i + 2]) >= 0) {
      out.push_back(static_cast<char>(Unhex(in[i + 1]) * 16 + Unhex(in[i + 2])));
      i += 2;
    } else {
      out.push_back(in[i]);
    }
  }
  return out;
}

std::string Escape(std::string_view s) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The unsigned type matters: a negative char would be undefined behaviour in isalnum and would
  // index before kHex. Byte 0x26 ('&') comes out as "%26".
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// An absent parameter reads as an empty one, so the handlers' checks treat the two alike.
std::string Param(const httplib::Request& req, const char* key) {
  return req.has_param(key) ? req.get_param_value(key) : std::string();
}

// Returns nothing, which lets the void handlers answer and leave in one statement with "return
// JsonError(...)".
void JsonError(httplib::Response& res, int status, const char* error) {
  res.status = status;
  res.set_content(core::Format("{\"error\":%q}", error), "application/json");
}

}  // namespace

std::map<std::string, std::string> QueryParams(const std::string& url) {
  std::map<std::string, std::string> out;
  size_t q = url.find('?');
  if (q == std::string::npos) return out;
  // Without a fragment, find gives npos and the count is huge, which substr clamps to the end of
  // the string.
  std::string query = url.substr(q + 1, url.find('#', q) - q - 1);
  size_t pos = 0;
  // The bound is inclusive, but the loop still ends: the last pair sets amp to query.size(), so
  // pos becomes one more than that. An empty query takes one pass and adds nothing.
  while (pos <= query.size()) {
    size_t amp = query.find('&', pos);
    if (amp == std::string::npos) amp = query.size();
    std::string pair = query.substr(pos, amp - pos);
    if (!pair.empty()) {
      size_t eq = pair.find('=');
      // Splitting comes before decoding, so an escaped "&" or "=" stays inside its key or value. A
      // pair without "=" becomes a key with an empty value.
      std::string key = Unescape(pair.substr(0, eq));
      std::string value = eq == std::string::npos ? "" : Unescape(pair.substr(eq + 1));
      out.emplace(key, value);  // the first value wins
    }
    pos = amp + 1;
  }
  return out;
}

FakeIdp::FakeIdp(std::string clientID) : client_id_(std::move(clientID)) {}

// Defined here because the header only forward-declares httplib::Server, and unique_ptr needs the
// complete type to delete it.
FakeIdp::~FakeIdp() { Stop(); }

std::string FakeIdp::url() const { return core::Format("http://127.0.0.1:%d", port_); }

// Takes mu_ itself, and std::mutex is not recursive, so a handler holding the lock must release it
// before calling this.
void FakeIdp::Reject(std::string why) {
  std::lock_guard lock(mu_);
  rejections_.push_back(std::move(why));
}

// The caller must hold mu_, which guards serial_. The serial stands in front of the random part,
// so tokens with the same prefix differ even after the tail is cut.
std::string FakeIdp::NewToken(const char* prefix, size_t size) {
  std::string t =
      core::Format("%s%d-", prefix, ++serial_) + core::Base64UrlEncode(core::RandomBytes(32));
  if (t.size() < size) t += std::string(size - t.size(), 'x');
  // With size 40, "at1-" plus 43 base64url characters makes 47, cut to 40. A size below 8 leaves
  // the token at full length, as a cut that short could reach into the serial.
  if (t.size() > size && size >= 8) t.resize(size);
  return t;
}

// Makes the token acceptable to the refresh grant without any sign-in. It does not touch
// last_refresh_, so lastRefreshToken() won't report it.
std::string FakeIdp::MintRefreshToken() {
  std::lock_guard lock(mu_);
  std::string t = NewToken("rt", refresh_size_);
  refresh_tokens_.insert(t);
  return t;
}

// Routes are registered before the port is bound, so no request can arrive without a handler.
// After a successful Start, call Stop before starting again: assigning to a joinable std::thread
// terminates the process.
core::Error FakeIdp::Start() {
  {
    std::lock_guard lock(mu_);
    stopping_ = false;
  }
  server_ = std::make_unique<httplib::Server>();
  httplib::Server& s = *server_;

  s.Get("/oauth/authorize", [this](const httplib::Request& req, httplib::Response& res) {
    std::map<std::string, std::string> params;
    for (const auto& [k, v] : req.params) params.emplace(k, v);
    {
      std::lock_guard lock(mu_);
      // Recorded before the checks, so lastAuthorizeParams() also shows a request that is then
      // refused.
      authorize_params_ = params;
    }
    std::string redirect = Param(req, "redirect_uri");
    std::string challenge = Param(req, "code_challenge");
    std::string state = Param(req, "state");
    // The first failed check decides the message. No lock is held here, as Reject takes mu_.
    const char* bad = nullptr;
    if (Param(req, "client_id") != client_id_)
      bad = "unknown client_id";
    else if (Param(req, "response_type") != "code")
      bad = "response_type is not code";
    else if (!core::HasPrefix(redirect, "http://127.0.0.1:"))
      bad = "redirect_uri is not loopback";
    else if (Param(req, "code_challenge_method") != "S256")
      bad = "code_challenge_method is not S256";
    else if (challenge.size() != 43)
      bad = "code_challenge is not a SHA-256 in base64url";
    else if (state.empty())
      bad = "no state";
    // A SHA-256 digest has 32 bytes, or 256 bits, which takes 43 base64url characters without
    // padding; that is the length required of the challenge above.
    if (bad) {
      Reject(std::string("authorize: ") + bad);
      res.status = 400;
      res.set_content(bad, "text/plain");
      return;
    }
    // A redirect URI that already has a query is extended with "&", so its own parameters survive.
    std::string target = redirect + (redirect.find('?') == std::string::npos ? "?" : "&");
    std::lock_guard lock(mu_);
    if (!authorize_error_.empty()) {
      target += "error=" + Escape(authorize_error_);
      if (!authorize_error_description_.empty()) {
        target += "&error_description=" + Escape(authorize_error_description_);
      }
    } else {
      std::string code = NewToken("code", 32);
      // The redirect URI and challenge are kept with the code because the token request must be
      // checked against both.
      codes_[code] = Code{redirect, challenge};
      target += "code=" + Escape(code);
    }
    target += "&state=" + Escape(state);
    res.status = 302;
    res.set_header("Location", target);
  });

  s.Post("/oauth/token", [this](const httplib::Request& req, httplib::Response& res) {
    std::string grant = Param(req, "grant_type");
    TokenFault fault;
    std::chrono::milliseconds slow;
    {
      std::unique_lock lock(mu_);
      ++token_total_;
      ++token_requests_[grant];
      // The fault is fixed on arrival, before any hold, so changing the script later does not
      // affect a request already waiting.
      fault = fault_;
      // With a count of 2, the first request lowers it to 1 and the second to 0, which clears the
      // fault for the third. A negative count never gets here, so its fault stays.
      if (fault_count_ > 0 && --fault_count_ == 0) fault_ = TokenFault::kNone;
      slow = slow_delay_;
      ++pending_;
      // Wakes WaitForPendingTokenRequests, which shares cv_ with the held requests; each waiter
      // rechecks its own predicate.
      cv_.notify_all();
      cv_.wait(lock, [this] { return !hold_ || stopping_; });
      if (fault == TokenFault::kSlow) {
        cv_.wait_for(lock, slow, [this] { return stopping_; });
      }
      --pending_;
    }
    // Scripted failures answer before any validation, so they use up no code, rotate no refresh
    // token and add nothing to rejections(). A slow request falls through to normal handling.
    switch (fault) {
      case TokenFault::kBadRequest:
        return JsonError(res, 400, "invalid_grant");
      case TokenFault::kUnauthorized:
        return JsonError(res, 401, "invalid_client");
      case TokenFault::kServerError:
        res.status = 500;
        res.set_content("internal error", "text/plain");
        return;
      case TokenFault::kMalformedJson:
        res.status = 200;
        res.set_content("{\"access_token\": \"at-", "application/json");
        return;
      case TokenFault::kNoAccessToken:
        res.status = 200;
        res.set_content("{\"token_type\":\"Bearer\",\"expires_in\":3600}", "application/json");
        return;
      default:
        break;
    }
    // Compares only the start of the header, so a suffix such as "; charset=utf-8" is accepted.
    if (req.get_header_value("Content-Type").rfind("application/x-www-form-urlencoded", 0) != 0) {
      Reject("token: body is not form-encoded");
      return JsonError(res, 400, "invalid_request");
    }
    if (Param(req, "client_id") != client_id_) {
      Reject("token: unknown client_id");
      return JsonError(res, 401, "invalid_client");
    }
    // Held from the token lookup to the answer, so two requests presenting the same code or
    // rotating token cannot both succeed.
    std::unique_lock lock(mu_);
    if (grant == "authorization_code") {
      auto it = codes_.find(Param(req, "code"));
      if (it == codes_.end()) {
        // Reject locks mu_ again, so holding it here would deadlock.
        lock.unlock();
        Reject("token: unknown or used code");
        return JsonError(res, 400, "invalid_grant");
      }
      Code code = it->second;
      codes_.erase(it);  // single use, whatever follows
      std::string verifier = Param(req, "code_verifier");
      core::Sha256Digest d = core::Sha256(verifier);
      // Repeats the S256 derivation the client made: hash the verifier, then base64url-encode the
      // raw digest bytes rather than their hex form.
      std::string derived = core::Base64UrlEncode(
          std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
      const char* bad = nullptr;
      if (Param(req, "redirect_uri") != code.redirect_uri)
        bad = "redirect_uri differs";
      else if (verifier.size() < 43 || verifier.size() > 128)
        bad = "code_verifier length";
      else if (derived != code.challenge)
        bad = "code_verifier does not match the challenge";
      if (bad) {
        lock.unlock();
        Reject(std::string("token: ") + bad);
        return JsonError(res, 400, "invalid_grant");
      }
    } else if (grant == "refresh_token") {
      std::string presented = Param(req, "refresh_token");
      if (!refresh_tokens_.count(presented)) {
        lock.unlock();
        Reject("token: unknown or revoked refresh token");
        return JsonError(res, 400, "invalid_grant");
      }
      // With rotation on, the old token stops working here and its replacement is issued below
      // under the same lock.
      if (rotate_) refresh_tokens_.erase(presented);
    } else {
      lock.unlock();
      Reject("token: unsupported grant_type " + grant);
      return JsonError(res, 400, "unsupported_grant_type");
    }
    core::Json body = core::Json::object();
    std::string access = NewToken("at", 40);
    access_tokens_.insert(access);
    last_access_ = access;
    body["access_token"] = access;
    // The two grants follow different switches: SetIssueRefreshTokens governs the code exchange,
    // and SetRotateRefreshTokens governs refreshes.
    bool issue_refresh = grant == "authorization_code" ? issue_refresh_ : rotate_;
    if (issue_refresh) {
      std::string refresh = NewToken("rt", refresh_size_);
      refresh_tokens_.insert(refresh);
      last_refresh_ = refresh;
      body["refresh_token"] = refresh;
    } else if (grant == "refresh_token") {
      body["refresh_token"] = Param(req, "refresh_token");  // the same token again
    }
    // Only reported to the client. Access tokens stay in access_tokens_ whatever this value is, so
    // userinfo does not enforce expiry.
    body["expires_in"] = expires_in_;
    body["token_type"] = "Bearer";
    body["id_token"] = "ignored";
    res.status = 200;
    res.set_content(core::WriteJsonOrNull(body), "application/json");
  });

  s.Get("/oauth/userinfo", [this](const httplib::Request& req, httplib::Response& res) {
    std::string auth = req.get_header_value("Authorization");
    std::lock_guard lock(mu_);
    if (userinfo_status_ != 0) return JsonError(res, userinfo_status_, "scripted");
    // The 7 is the length of "Bearer ", and the prefix test runs first so that substr never starts
    // past the end.
    if (!core::HasPrefix(auth, "Bearer ") || !access_tokens_.count(auth.substr(7))) {
      // Pushes directly instead of calling Reject, because mu_ is already held.
      rejections_.push_back("userinfo: unknown access token");
      return JsonError(res, 401, "invalid_token");
    }
    res.status = 200;
    res.set_content(
        R"({"sub":"user_2a","name":"Ada Lovelace","email":"ada@example.com","email_verified":true})",
        "application/json");
  });

  port_ = s.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) return core::Error::New("fake idp: cannot bind a loopback port");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // The server starts listening on another thread, so this polls up to 2000 times, about 1 ms
  // apart, before callers try to connect.
  for (int i = 0; i < 2000 && !server_->is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return {};
}

// Can be called repeatedly, as the thread is no longer joinable after the first time. The lock is
// released before the join because woken handlers need mu_ to finish.
void FakeIdp::Stop() {
  {
    std::lock_guard lock(mu_);
    // Must come before the join: a held request waits without a time limit, and the server thread
    // cannot end while a handler is still waiting.
    stopping_ = true;
    cv_.notify_all();
  }
  if (server_) server_->stop();
  if (thread_.joinable()) thread_.join();
}

void FakeIdp::FailTokenRequests(TokenFault fault, int count) {
  std::lock_guard lock(mu_);
  fault_ = fault;
  fault_count_ = fault == TokenFault::kNone ? 0 : count;
}
// Each request copies the delay on arrival, so a new value applies to later requests only.
void FakeIdp::SetSlowDelay(std::chrono::milliseconds delay) {
  std::lock_guard lock(mu_);
  slow_delay_ = delay;
}
void FakeIdp::HoldTokenRequests(bool hold) {
  std::lock_guard lock(mu_);
  hold_ = hold;
  cv_.notify_all();
}
// Counts requests that are held or in their slow delay. Returns false if fewer than n are waiting
// when the timeout ends.
bool FakeIdp::WaitForPendingTokenRequests(int n, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return pending_ >= n; });
}
void FakeIdp::SetExpiresIn(int64_t seconds) {
  std::lock_guard lock(mu_);
  expires_in_ = seconds;
}
void FakeIdp::SetRotateRefreshTokens(bool rotate) {
  std::lock_guard lock(mu_);
  rotate_ = rotate;
}
void FakeIdp::SetRefreshTokenSize(size_t bytes) {
  std::lock_guard lock(mu_);
  refresh_size_ = bytes;
}
void FakeIdp::SetIssueRefreshTokens(bool issue) {
  std::lock_guard lock(mu_);
  issue_refresh_ = issue;
}
void FakeIdp::SetAuthorizeError(std::string error, std::string description) {
  std::lock_guard lock(mu_);
  authorize_error_ = std::move(error);
  authorize_error_description_ = std::move(description);
}
void FakeIdp::SetUserInfoStatus(int status) {
  std::lock_guard lock(mu_);
  userinfo_status_ = status;
}
int FakeIdp::tokenRequests() const {
  std::lock_guard lock(mu_);
  return token_total_;
}
int FakeIdp::tokenRequests(const std::string& grant) const {
  std::lock_guard lock(mu_);
  auto it = token_requests_.find(grant);
  return it == token_requests_.end() ? 0 : it->second;
}
std::vector<std::string> FakeIdp::rejections() const {
  std::lock_guard lock(mu_);
  return rejections_;
}
std::map<std::string, std::string> FakeIdp::lastAuthorizeParams() const {
  std::lock_guard lock(mu_);
  return authorize_params_;
}
std::string FakeIdp::lastAccessToken() const {
  std::lock_guard lock(mu_);
  return last_access_;
}
std::string FakeIdp::lastRefreshToken() const {
  std::lock_guard lock(mu_);
  return last_refresh_;
}

// ---- TestBrowser ----

TestBrowser::TestBrowser(bool follow) : follow_(follow) {}

// The threads are moved out under the lock and joined without it, since Run needs mu_ to store its
// visit.
TestBrowser::~TestBrowser() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mu_);
    threads.swap(threads_);
  }
  for (std::thread& t : threads) t.join();
}

void TestBrowser::SetRewrite(Rewrite rewrite) {
  std::lock_guard lock(mu_);
  rewrite_ = std::move(rewrite);
}

// The returned function keeps a pointer to this browser, so it must not be called after the
// browser is destroyed.
std::function<void(const std::string&)> TestBrowser::Opener() {
  return [this](const std::string& url) {
    std::lock_guard lock(mu_);
    opened_.push_back(url);
    cv_.notify_all();
    // The URL is copied into the thread because the caller's reference may be gone before Run
    // starts.
    if (follow_) threads_.emplace_back([this, url] { Run(url); });
  };
}

// libcurl rather than httplib's client, which decodes header values and so would spoil the
// Location of a redirect.
std::pair<int, std::string> TestBrowser::Get(const std::string& url, std::string* location) {
  static std::once_flag once;
  // Global initialisation is done once, before any handle exists, because browser threads can get
  // here together.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  CURL* curl = curl_easy_init();
  if (!curl) return {0, ""};
  std::string body, loc;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // Keeps libcurl from using signals for timeouts, which is unsuitable with several threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // Bypasses any proxy set in the environment, so loopback requests go straight to the server.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
  curl_easy_setopt(
      curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t n, void* user) {
        static_cast<std::string*>(user)->append(data, size * n);
        return size * n;
      });
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  char* redirect = nullptr;
  if (rc == CURLE_OK) {
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // Redirects are not followed by default, so libcurl reports where it would have gone. The
    // string belongs to the handle and has to be copied before cleanup.
    if (curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &redirect) == CURLE_OK && redirect) {
      loc = redirect;
    }
  }
  curl_easy_cleanup(curl);
  if (location) *location = loc;
  return {static_cast<int>(status), body};
}

// A visit is stored on every outcome, so WaitForVisits can count failures too. Without a 302 and a
// location, the callback fields keep their defaults.
void TestBrowser::Run(std::string url) {
  Visit v;
  v.opened = url;
  std::string location;
  v.provider_status = Get(url, &location).first;
  if (v.provider_status == 302 && !location.empty()) {
    Rewrite rewrite;
    {
      std::lock_guard lock(mu_);
      // Copied so that the test's function runs without mu_ held and may itself call the browser's
      // methods.
      rewrite = rewrite_;
    }
    v.callback_url = rewrite ? rewrite(location) : location;
    auto [status, body] = Get(v.callback_url);
    v.callback_status = status;
    v.callback_body = body;
  }
  std::lock_guard lock(mu_);
  visits_.push_back(std::move(v));
  cv_.notify_all();
}

// A timeout is not reported separately, so callers check the size of the result. Visits are in the
// order they finished, not the order they were opened.
std::vector<TestBrowser::Visit> TestBrowser::WaitForVisits(size_t n,
                                                           std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, timeout, [&] { return visits_.size() >= n; });
  return visits_;
}

std::vector<std::string> TestBrowser::opened() const {
  std::lock_guard lock(mu_);
  return opened_;
}

}  // namespace tessaron::testing
