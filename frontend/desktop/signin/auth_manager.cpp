/*
 * Runs the OAuth session: sign-in through the browser, token refresh, sign-out and the user
 * information request. signIn starts a one-shot loopback server, opens the authorisation page and
 * sleeps until a handler thread puts the callback in a CallbackQueue and wakes it; the code is
 * then traded for tokens through exchange and HttpDo. Token serves the access token from memory
 * and otherwise goes through refresh, which uses the stored refresh token. refreshMu_ is held
 * across network and store calls to put session changes in sequence, and mu_ only briefly around
 * the fields in memory; when both are needed, refreshMu_ comes first.
 */
#include "frontend/desktop/signin/auth_manager.h"

#include <curl/curl.h>
#include <httplib.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "core/crypto.h"
#include "core/format.h"
#include "core/log.h"
#include "core/query.h"
#include "core/strings.h"
#include "core/task.h"

namespace tessaron::signin {

const core::Error ErrSignedOut = core::Error::New("signed out");
const core::Error ErrTokenEndpointRejected =
    core::Error::New("token endpoint rejected the request");

namespace {

using Form = std::map<std::string, std::vector<std::string>>;

constexpr size_t kMaxBody = 1 << 20;
constexpr std::chrono::seconds kTokenMargin{60};
// Used when the token response gives no positive expires_in.
constexpr std::chrono::seconds kDefaultLifetime{300};
constexpr std::chrono::seconds kBrowserWait{600};
constexpr std::chrono::seconds kCallbackReadTimeout{5};
constexpr std::chrono::milliseconds kServerStopBound{2000};

const char kFailedPage[] =
    "<html><body><p>Sign-in failed. You can close this tab and try again from "
    "Tessaron.</p></body></html>";
const char kDonePage[] =
    "<html><body><p>Completing sign-in\u2026 Tessaron will open automatically when sign-in "
    "finishes. You can close this tab.</p></body></html>";

// ---- form encoding (keys in byte order, spaces as "+") ----

std::string EncodeForm(const Form& form) {
  // A key with several values is repeated, and one with no values adds nothing: {"a b": ["x"],
  // "c": ["1", "2"]} becomes "a+b=x&c=1&c=2".
  std::string out;
  for (const auto& [key, values] : form) {  // std::map orders keys bytewise
    for (const std::string& v : values) {
      if (!out.empty()) out.push_back('&');
      out += core::QueryEscape(key);
      out.push_back('=');
      out += core::QueryEscape(v);
    }
  }
  return out;
}

bool ConstantTimeEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  // All bytes are visited even after a difference, so the time taken does not tell how much of a
  // guess matched. Only a wrong length returns early, and the length of the state is no secret.
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// ---- the HTTP client (libcurl) ----

struct HttpResponse {
  long status = 0;
  std::string body;  // at most kMaxBody bytes
};

struct Transfer {
  const core::Context* ctx;
  std::string body;
  bool truncated = false;
};

// libcurl calls this for each piece of the body and takes a return value other than len as a write
// error. The stored body never exceeds kMaxBody, so the subtraction for room cannot wrap. A body
// of exactly 1 MiB fits and is not marked truncated.
size_t OnBody(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  size_t room = kMaxBody - t->body.size();
  if (len > room) {
    // Only the first MiB counts; ending the transfer here is what closing the body early does.
    t->body.append(data, room);
    t->truncated = true;
    return 0;
  }
  t->body.append(data, len);
  return len;
}

// A non-zero return makes libcurl abort with CURLE_ABORTED_BY_CALLBACK, which is how a cancelled
// context stops a running transfer.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(user)->ctx->Done() ? 1 : 0;
}

void GlobalCurlInit() {
  static std::once_flag once;
  // Concurrent first requests wait here until the global set-up is finished, so none creates a
  // handle before it.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string NoProxyList() {
  // Loopback never goes through a proxy, as in the other HTTP stacks of the system.
  std::string list = core::GetEnv("NO_PROXY");
  if (list.empty()) list = core::GetEnv("no_proxy");
  if (!list.empty()) list += ",";
  return list + "localhost,127.0.0.1,::1";
}

// Performs one blocking request. Any HTTP status is a successful result, and callers must check
// it; errors are for requests that could not be completed. The presence of body selects POST,
// while method only labels the error text.
core::Result<HttpResponse> HttpDo(const core::Context& ctx, std::chrono::milliseconds timeout,
                                  const char* method, const std::string& url,
                                  const std::vector<std::string>& headers,
                                  const std::string* body) {
  GlobalCurlInit();
  if (ctx.Done()) return core::Errorf("%s %q: %w", method, url, ctx.Err());
  if (auto deadline = ctx.Deadline()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline -
                                                                      core::Context::Clock::now());
    // The shorter of the two limits wins: 15000 ms with 4000 ms left gives 4000. The floor of 1 ms
    // matters because libcurl reads a timeout of 0 as no limit, which a deadline that has just
    // passed could otherwise produce.
    timeout = std::max(std::chrono::milliseconds(1), std::min(timeout, left));
  }
  CURL* curl = curl_easy_init();
  if (!curl) return core::Errorf("%s %q: cannot start a request", method, url);
  Transfer t{&ctx};
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_slist* list = nullptr;
  for (const std::string& h : headers) list = curl_slist_append(list, h.c_str());
  std::string noproxy = NoProxyList();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // Keeps libcurl from using signals for timeouts, since requests may run on any thread of the
  // process.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(curl, CURLOPT_NOPROXY, noproxy.c_str());
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  // libcurl calls the progress function only while NOPROGRESS is off; without this line
  // cancellation would go unnoticed during a transfer.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
  if (body) {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    // libcurl keeps this pointer without copying the data, so body must stay alive and unchanged
    // until the transfer has finished.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body->data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
  }
  CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  // The status has to be read before the cleanup, which frees the handle. The header list is freed
  // after the handle that refers to it.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  curl_slist_free_all(list);

  // A write error caused by OnBody's limit is not a failure: the caller gets the real status and
  // the first MiB.
  if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && t.truncated)) {
    if (rc == CURLE_ABORTED_BY_CALLBACK && ctx.Err()) {
      return core::Errorf("%s %q: %w", method, url, ctx.Err());
    }
    // The timeout may come from the context's deadline or from the request's own limit. Only when
    // the context has ended is its error wrapped, so that callers can recognise it.
    if (rc == CURLE_OPERATION_TIMEDOUT && ctx.Err()) {
      return core::Errorf("%s %q: %w", method, url, ctx.Err());
    }
    std::string detail = errbuf[0] ? errbuf : curl_easy_strerror(rc);
    return core::Errorf("%s %q: %s", method, url, detail);
  }
  return HttpResponse{status, std::move(t.body)};
}

// ---- the loopback callback ----

struct callback {
  std::string code;
  core::Error err;
};

// Shared between the waiting sign-in and the server's handler threads; the queue holds one.
struct CallbackQueue {
  core::Mutex mu;
  std::optional<callback> item TESSARON_GUARDED_BY(mu);
  core::CancelFunc wake;

  // The item is stored before wake ends the wait, so the woken sign-in finds it. wake is called
  // after the lock is released, so the waiter does not run into a held mutex.
  void Offer(callback cb) {
    {
      core::MutexLock lock(mu);
      if (item) return;  // the first answer counts; later ones are dropped
      item = std::move(cb);
    }
    wake();
  }
  std::optional<callback> Take() {
    core::MutexLock lock(mu);
    // Moving from an optional leaves it engaged, so an answer offered after Take is still dropped.
    return std::move(item);
  }
};

// Binds 127.0.0.1:port without SO_REUSEPORT, so a port that another program (or another of our
// instances) listens on is reported busy instead of being shared with it.
core::Error BindLoopback(httplib::Server& server, const std::string& port_text) {
  // Five digits at most keep std::stoi far from overflow; the range check then refuses "0" and
  // "65536". Signs and blanks fail the digit test.
  int port = 0;
  bool digits =
      !port_text.empty() && port_text.size() <= 5 &&
      std::all_of(port_text.begin(), port_text.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (digits) port = std::stoi(port_text);
  if (!digits || port < 1 || port > 65535) {
    return core::Errorf("listen tcp 127.0.0.1:%s: invalid port", port_text);
  }
  // Replaces the library's default socket options. SO_REUSEADDR lets a new sign-in bind again
  // while old connections of the last one are still in TIME_WAIT.
  server.set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
  });
  // Cleared so that an older error is not blamed on the bind. If the bind fails without setting
  // errno, the port is reported as in use.
  errno = 0;
  if (server.bind_to_port("127.0.0.1", port)) return {};
  int e = errno != 0 ? errno : EADDRINUSE;
  std::string reason = std::strerror(e);
  if (!reason.empty())
    reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  return core::Errorf("listen tcp 127.0.0.1:%s: bind: %s", port_text, reason);
}

std::string FirstParam(const httplib::Request& req, const char* key) {
  // A missing parameter and an empty one look the same to the caller, and a repeated one yields
  // its first value.
  return req.has_param(key) ? req.get_param_value(key) : std::string();
}

}  // namespace

// ---- PKCE and random tokens ----

std::string randomToken(size_t n) { return core::Base64UrlEncode(core::RandomBytes(n)); }

PkcePair newPkcePair() {
  PkcePair p;
  p.verifier = randomToken(48);
  // S256 hashes the verifier as sent, its 64 ASCII characters, not the 48 random bytes behind it.
  // Hashing the bytes would make the provider refuse the exchange.
  core::Sha256Digest d = core::Sha256(p.verifier);
  p.challenge =
      core::Base64UrlEncode(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
  return p;
}

// ---- AuthManager ----

AuthManager::AuthManager(AuthConfig cfg, URLOpener openURL, AuthManagerOptions options)
    : cfg_(std::move(cfg)),
      account_(cfg_.credentialAccount()),
      store_(options.store ? std::move(options.store) : credstore::NewSecretServiceStore()),
      openURL_(std::move(openURL)),
      clock_(options.clock ? *options.clock : core::SystemClock()),
      httpTimeout_(options.httpTimeout) {}

AuthManager::~AuthManager() = default;

std::string AuthManager::freshToken(std::chrono::seconds margin) {
  core::Time now = clock_.Now();
  core::MutexLock lock(mu_);
  // The comparison is strict: with a margin of 60 s, a token that has exactly 60 s left is not
  // returned.
  if (!accessToken_.empty() && now + margin < expiresAt_) return accessToken_;
  return {};
}

bool AuthManager::SignedIn() {
  if (!freshToken(std::chrono::seconds(0)).empty()) return true;
  // Any failure of the store counts as not signed in, not only a missing entry.
  return store_->Get(kCredentialService, account_).ok();
}

core::Result<std::string> AuthManager::Token(const core::Context& ctx) {
  std::string token = freshToken(kTokenMargin);
  if (!token.empty()) return token;
  return refresh(ctx);
}

core::Result<std::string> AuthManager::refresh(const core::Context& ctx) {
  if (!cfg_.enabled()) return ErrSignedOut;
  // Held until the request and the store update are done, so callers who arrive meanwhile wait and
  // then use the new token. With rotating refresh tokens, two parallel requests could spend the
  // same one twice.
  core::MutexLock refreshLock(refreshMu_);
  // Another caller may have refreshed while this one waited for the lock.
  std::string token = freshToken(kTokenMargin);
  if (!token.empty()) return token;

  auto stored = store_->Get(kCredentialService, account_);
  if (!stored.ok()) return ErrSignedOut;
  Form form{{"grant_type", {"refresh_token"}},
            {"refresh_token", {*stored}},
            {"client_id", {cfg_.clientID}}};
  auto resp = exchange(ctx, form);
  if (!resp.ok()) {
    // Only a 400 or 401 ends the session and deletes the stored token. A network failure or a
    // status such as 503 keeps it, so a later call can try again.
    if (core::Is(resp.error(), ErrTokenEndpointRejected)) {
      (void)store_->Delete(kCredentialService, account_);
      return ErrSignedOut;
    }
    return core::Errorf("refresh sign-in: %w", resp.error());
  }
  // An answer without a refresh token, or with the same one, leaves the store untouched. A new one
  // is written before the access token is published, so a failed write returns an error and leaves
  // the token in memory as it was.
  if (!resp->refresh_token.empty() && resp->refresh_token != *stored) {
    if (core::Error err = store_->Set(kCredentialService, account_, resp->refresh_token)) {
      return core::Errorf("store rotated refresh token: %w", err);
    }
  }
  store(resp->access_token, resp->expires_in);
  return resp->access_token;
}

void AuthManager::store(const std::string& accessToken, int64_t expiresIn) {
  core::Time now = clock_.Now();
  // With expires_in 3600 the token expires an hour from now, and Token stops serving it after 3540
  // s; with 0 the default of 300 s applies.
  auto lifetime = expiresIn > 0 ? std::chrono::seconds(expiresIn) : kDefaultLifetime;
  core::MutexLock lock(mu_);
  accessToken_ = accessToken;
  expiresAt_ = now + lifetime;
}

// Posts the form and checks the answer but changes no state of the session. Both callers hold
// refreshMu_ and save the tokens themselves.
core::Result<AuthManager::TokenResponse> AuthManager::exchange(const core::Context& ctx,
                                                               const Form& form) {
  std::string body = EncodeForm(form);
  auto resp = HttpDo(ctx, httpTimeout_, "Post", cfg_.frontendAPIURL + "/oauth/token",
                     {"Content-Type: application/x-www-form-urlencoded"}, &body);
  if (!resp.ok()) return resp.error();
  if (resp->status == 400 || resp->status == 401) {
    // Wrapped rather than replaced, so that refresh can recognise the rejection with core::Is.
    return core::Errorf("%w: status %d", ErrTokenEndpointRejected, resp->status);
  }
  if (resp->status != 200) return core::Errorf("token endpoint returned status %d", resp->status);

  core::JsonReadOptions lenient;
  lenient.refuse_duplicate_keys = false;  // the last value wins, as decoders of this JSON do
  auto json = core::ParseJson(resp->body, lenient);
  if (!json.ok()) return json.error();
  if (!json->is_object()) return core::Wrap(core::ErrJsonType, "token response is not an object");
  TokenResponse out;
  // All four reads run before the loop starts; the loop then returns the first error in the order
  // of the list.
  for (core::Error err : {core::ReadString(*json, "access_token", &out.access_token),
                          core::ReadString(*json, "refresh_token", &out.refresh_token),
                          core::ReadInt(*json, "expires_in", &out.expires_in),
                          core::ReadString(*json, "token_type", &out.token_type)}) {
    if (err) return err;
  }
  // freshToken treats an empty token as none, so storing one would look like success without a
  // session.
  if (out.access_token.empty()) return core::Error::New("token endpoint returned no access token");
  return out;
}

core::Error AuthManager::SignIn(const core::Context& ctx) { return signIn(ctx, ""); }

core::Error AuthManager::signIn(const core::Context& ctx, std::string_view loginHint) {
  if (!cfg_.enabled()) {
    return core::Error::New(
        "sign-in is not configured: set CLERK_FRONTEND_API_URL and CLERK_OAUTH_CLIENT_ID");
  }
  {
    // Test and set happen under one lock, so of two simultaneous calls only one goes on.
    core::MutexLock lock(mu_);
    if (signingIn_) return core::Error::New("a sign-in is already in progress in your browser");
    signingIn_ = true;
  }
  // Clears the flag on every return below. Being declared first among the guards, it is destroyed
  // last, after the server has been told to stop, so the next sign-in is not admitted while this
  // one still listens.
  struct ClearSigningIn {
    AuthManager* m;
    ~ClearSigningIn() {
      core::MutexLock lock(m->mu_);
      m->signingIn_ = false;
    }
  } clearSigningIn{this};

  PkcePair pkce = newPkcePair();
  std::string state = randomToken(24);

  // The wait ends in three ways: the caller's context ends, a callback calls wake, or the time
  // runs out.
  auto [waitCtx, wake] = core::Context::WithCancel(ctx);
  auto queue = std::make_shared<CallbackQueue>();
  queue->wake = wake;
  struct Wake {
    core::CancelFunc f;
    ~Wake() { f(); }
  } releaseWait{wake};

  auto server = std::make_shared<httplib::Server>();
  server->set_read_timeout(kCallbackReadTimeout);
  // One request per connection, together with the short read timeout, keeps an idle browser
  // connection from occupying a handler for long.
  server->set_keep_alive_max_count(1);
  const std::string path = cfg_.callbackPath();
  // The handler answers every request itself, so no routes are registered. It captures copies and
  // a shared queue, never locals by reference, because it runs on the server's threads.
  server->set_pre_routing_handler([queue, state, path](const httplib::Request& req,
                                                       httplib::Response& res) {
    // Other requests, such as a browser asking for an icon, get a 404 and do not use up the single
    // place in the queue.
    if (req.path != path) {
      res.status = 404;
      res.set_content("404 page not found\n", "text/plain; charset=utf-8");
      return httplib::Server::HandlerResponse::Handled;
    }
    std::string code = FirstParam(req, "code");
    core::Error outcome;
    // The state comes first, so the error and code are considered only for an answer to this
    // sign-in attempt.
    if (!ConstantTimeEqual(FirstParam(req, "state"), state)) {
      outcome = core::Error::New("state mismatch on OAuth callback");
    } else if (std::string e = FirstParam(req, "error"); !e.empty()) {
      outcome = core::Errorf("authorization refused: %s", e);
    } else if (code.empty()) {
      outcome = core::Error::New("no authorization code on OAuth callback");
    }
    res.status = 200;
    if (outcome) {
      core::Logf("auth: callback rejected: %v (%s)", outcome, FirstParam(req, "error_description"));
      res.set_content(kFailedPage, "text/html; charset=utf-8");
    } else {
      res.set_content(kDonePage, "text/html; charset=utf-8");
    }
    // A callback carries either a code or an error, never both; signIn relies on this when it
    // checks err first.
    queue->Offer(callback{outcome ? std::string() : code, outcome});
    return httplib::Server::HandlerResponse::Handled;
  });
  // Bound before the browser opens, so a busy port fails at once. The port is always redirectPort;
  // an override changes the URI sent and the path accepted, not where the server listens.
  if (core::Error err = BindLoopback(*server, cfg_.redirectPort)) {
    return core::Errorf("loopback port %s is busy: %w", cfg_.redirectPort, err);
  }
  core::Task serving;
  serving.Start(ctx, "auth-callback",
                [server](const core::Context&) { server->listen_after_bind(); });
  // stop() is a no-op until the server runs, so wait for that before any exit can stop it.
  for (int i = 0; i < 2000 && !server->is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  struct StopServer {
    std::shared_ptr<httplib::Server> server;
    core::Task* task;
    ~StopServer() {
      // listen_after_bind returns only once the server is stopped, so this must come before
      // waiting for its task.
      server->stop();
      task->Stop(kServerStopBound);
    }
  } stopServer{server, &serving};

  Form query{{"client_id", {cfg_.clientID}},
             {"code_challenge", {pkce.challenge}},
             {"code_challenge_method", {"S256"}},
             {"redirect_uri", {cfg_.redirectURI()}},
             {"response_type", {"code"}},
             {"scope",
              {cfg_.organizations ? "openid profile email offline_access user:org:read"
                                  : "openid profile email offline_access"}},
             {"state", {state}}};
  if (!loginHint.empty()) query["login_hint"] = {std::string(loginHint)};
  // Asked for together with the extra organisation scope, so the provider shows its consent page.
  if (cfg_.organizations) query["prompt"] = {"consent"};
  if (openURL_) openURL_(cfg_.frontendAPIURL + "/oauth/authorize?" + EncodeForm(query));

  core::Error slept = clock_.Sleep(waitCtx, kBrowserWait);
  // The queue is checked whatever ended the sleep, so a callback that arrives just as the time
  // runs out still counts.
  std::optional<callback> cb = queue->Take();
  if (!cb) {
    // The caller's own cancellation is reported before a timeout. A sleep without an error means
    // the full 600 s passed.
    if (core::Error err = ctx.Err()) return err;
    if (!slept) return core::Error::New("sign-in timed out \u2014 try again");
    return core::Errorf("sign-in wait ended: %w", slept);
  }
  if (cb->err) return cb->err;

  // Taken only after the browser wait; holding it earlier would block refreshes and SignOut for up
  // to ten minutes.
  core::MutexLock refreshLock(refreshMu_);
  // OAuth requires the same redirect_uri as in the authorisation request, and the verifier must be
  // the one behind the challenge sent there.
  Form form{{"grant_type", {"authorization_code"}},
            {"code", {cb->code}},
            {"redirect_uri", {cfg_.redirectURI()}},
            {"client_id", {cfg_.clientID}},
            {"code_verifier", {pkce.verifier}}};
  auto resp = exchange(ctx, form);
  if (!resp.ok()) return core::Errorf("token exchange: %w", resp.error());
  if (!resp->refresh_token.empty()) {
    // Written before the access token is published, so a failed write does not leave a session
    // that would vanish at the next start.
    if (core::Error err = store_->Set(kCredentialService, account_, resp->refresh_token)) {
      return core::Errorf("store refresh token in keychain: %w", err);
    }
  }
  store(resp->access_token, resp->expires_in);
  return {};
}

void AuthManager::SignOut() {
  // Waits for a refresh or code exchange under way; otherwise its result could be stored after the
  // deletion and bring the session back.
  core::MutexLock refreshLock(refreshMu_);
  {
    core::MutexLock lock(mu_);
    accessToken_.clear();
    expiresAt_ = core::Time{};
  }
  // Runs after mu_ is released, as the store may be slow. Without a client id refresh and signIn
  // refuse to run, so this manager has stored nothing.
  if (!cfg_.clientID.empty()) (void)store_->Delete(kCredentialService, account_);
}

core::Result<core::Json> AuthManager::UserInfo(const core::Context& ctx) {
  auto token = Token(ctx);
  if (!token.ok()) return token.error();
  auto resp = HttpDo(ctx, httpTimeout_, "Get", cfg_.frontendAPIURL + "/oauth/userinfo",
                     {"Authorization: Bearer " + *token}, nullptr);
  if (!resp.ok()) return resp.error();
  // Even a 401 is only reported here; the tokens stay, and ending the session is left to refresh.
  if (resp->status != 200) return core::Errorf("userinfo returned status %d", resp->status);
  core::JsonReadOptions lenient;
  lenient.refuse_duplicate_keys = false;
  auto json = core::ParseJson(resp->body, lenient);
  if (!json.ok()) return json.error();
  if (!json->is_object()) return core::Wrap(core::ErrJsonType, "userinfo is not an object");
  return std::move(*json);
}

}  // namespace tessaron::signin
