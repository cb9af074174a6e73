/*
 * Answers the extension's requests and carries the desktop's commands to it over shared session
 * tables. A request enters through serve, which checks it, finds its session by connection and
 * passes it to a handler. Call registers a slot under a new ID and leaves an envelope in the
 * session; a waiting sitePoll returns that envelope as its reply, and a later result request fills
 * the slot on which Call waits. The broker's mu_ guards the tables and pending slots, while a
 * session's own lock m guards its command and its ready, busy and done flags. Where both are held,
 * mu_ is taken first.
 */
#include "frontend/desktop/browserconnector/broker.h"

#include <algorithm>

#include "core/crypto.h"
#include "core/files.h"
#include "core/format.h"
#include "frontend/desktop/browserconnector/broker_internal.h"
#include "frontend/desktop/browserconnector/broker_server.h"
#include "frontend/desktop/browserconnector/privatefolder.h"

namespace tessaron::browserconnector {

namespace {

// Longer than the default poll wait of 10 seconds, so an extension that keeps polling stays live
// between two polls.
constexpr std::chrono::seconds kLiveFor{25};
constexpr size_t kMaxObservation = 131072;
constexpr size_t kMaxStopScope = 512;
constexpr size_t kMaxStopIDs = 256;
constexpr std::chrono::seconds kAnswerMargin{5};

// Equal lengths first, then every byte, so the time taken does not tell where a guess differs.
bool sameSecret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return diff == 0;
}

bool validBrowserName(std::string_view name, bool allowEmpty) {
  return (allowEmpty && name.empty()) || name == "Chrome" || name == "Edge";
}

bool validHostName(std::string_view host) {
  if (host.empty()) return false;
  if (host.front() == '[') {
    // Needs at least one character between the brackets: "[]" has size 2 and fails, "[::1]"
    // passes.
    if (host.back() != ']' || host.size() < 3) return false;
    return host.substr(1, host.size() - 2).find_first_not_of("0123456789abcdefABCDEF:.") ==
           std::string_view::npos;
  }
  for (char c : host) {
    // ASCII only, so an internationalised name passes only in its "xn--" form.
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// A JSON object again with its keys in byte order, as the extension and its tests expect.
core::Json sortedObject(const core::Json& obj) {
  // Orders the top-level keys only; nested values are copied as they stand.
  std::vector<std::string> keys;
  for (auto it = obj.begin(); it != obj.end(); ++it) keys.push_back(it.key());
  std::sort(keys.begin(), keys.end());
  core::Json out = core::Json::object();
  for (const std::string& k : keys) out[k] = obj.at(k);
  return out;
}

}  // namespace

// Upper-case digits are refused because IDs are compared as plain strings and serve as map keys.
// The version and variant digits are not checked.
bool validUUID(std::string_view id) {
  if (id.size() != 36) return false;
  for (size_t i = 0; i < id.size(); ++i) {
    char c = id[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return id != "00000000-0000-0000-0000-000000000000";
}

bool validOrigin(std::string_view origin) {
  if (origin.size() > 2048) return false;
  std::string_view rest;
  bool https = origin.starts_with("https://");
  if (https) {
    rest = origin.substr(8);
  } else if (origin.starts_with("http://")) {
    rest = origin.substr(7);
  } else {
    return false;
  }
  if (rest.find_first_of("/?#@\\ ") != std::string_view::npos) return false;
  std::string_view host = rest;
  std::string_view port;
  bool hasPort = false;
  // A bracketed host contains colons itself, so the port is looked for only after the bracket. For
  // "[::1]:8443", close is 4, host is "[::1]" and port is "8443".
  if (!rest.empty() && rest.front() == '[') {
    size_t close = rest.find(']');
    if (close == std::string_view::npos) return false;
    host = rest.substr(0, close + 1);
    std::string_view after = rest.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return false;
      hasPort = true;
      port = after.substr(1);
    }
  } else if (size_t colon = rest.find(':'); colon != std::string_view::npos) {
    // Splits at the first colon; with "a.com:80:90" the port becomes "80:90" and fails the digit
    // check below.
    host = rest.substr(0, colon);
    hasPort = true;
    port = rest.substr(colon + 1);
  }
  if (hasPort && port.find_first_not_of("0123456789") != std::string_view::npos) return false;
  if (!validHostName(host)) return false;
  return https || host == "127.0.0.1";
}

Broker::Reply refuse(int status, std::string_view text) {
  return {status, std::string(text) + "\n", "text/plain; charset=utf-8"};
}

Broker::Reply answer(const Envelope& e) { return {200, e.Encode() + "\n", "application/json"}; }

Broker::Reply answerType(std::string type) {
  Envelope e;
  e.Type = std::move(type);
  return answer(e);
}

// Null and unencodable values count as the largest size, so a caller's single "greater than the
// limit" test refuses them too.
size_t encodedSize(const core::Json& value) {
  if (value.is_null()) return SIZE_MAX;
  auto text = core::WriteJson(value);
  return text.ok() ? text->size() : SIZE_MAX;
}

Broker::Broker(Config conf, BrokerOptions options) : conf_(std::move(conf)), options_(options) {}

Broker::~Broker() {
  (void)Close(core::Context::Background());
  // Requests still in flight use the sessions and the lock: the server goes before they do.
  server_.reset();
}

core::Time Broker::now() {
  return options_.clock ? options_.clock->Now() : core::SystemClock().Now();
}

// The bound is exclusive: a session seen exactly 25 seconds ago is no longer live.
bool Broker::live(core::Time seen) { return now() - seen < kLiveFor; }

core::Result<std::shared_ptr<Broker>> Broker::New(const core::Context& ctx, Config conf,
                                                  BrokerOptions options) {
  if (conf.Directory.empty() || !conf.Register) {
    return core::Errorf("browser transport requires a private directory and identity registration");
  }
  const std::filesystem::path folder = conf.Directory;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return core::PathError("mkdir", folder.string(), ec.value());
  // create_directories also succeeds when the path is a link to an existing directory, so links
  // are turned away separately.
  if (std::filesystem::is_symlink(folder, ec) || !std::filesystem::is_directory(folder, ec)) {
    return core::Errorf("browser transport directory must be private");
  }
  if (auto err = restrictCapability(folder, true)) return err;

  // The constructor is private, which rules out make_shared. From here on an early return drops b,
  // and its destructor runs Close.
  std::shared_ptr<Broker> b(new Broker(std::move(conf), options));
  auto listener = Server::Listen();
  if (!listener.ok()) return listener.error();
  // 32 random bytes become 64 hex characters. A new broker makes a new token, so a host must read
  // the transport file again after a restart.
  b->token_ = core::HexEncode(core::RandomBytes(32));
  b->url_ = "http://127.0.0.1:" + std::to_string(listener->port);
  auto [base, cancel] = core::Context::WithCancel(ctx);
  b->base_ = base;
  b->cancel_ = cancel;

  core::Json transport = core::Json::object();
  transport["url"] = b->url_;
  transport["token"] = b->token_;
  // server_ is not set yet, so Close would not reach the listener; the failure paths here close it
  // themselves.
  if (auto err = writeTransport(folder, core::WriteJsonOrNull(transport))) {
    Server::CloseListener(*listener);
    cancel();
    return err;
  }
  // The server gets a plain pointer to the broker and must not outlive it; the destructor resets
  // server_ first for that reason.
  auto server = Server::Start(*listener, b.get(), b->options_);
  if (!server.ok()) {
    Server::CloseListener(*listener);
    // The file is already published at this point and would lead hosts to a port nobody serves.
    std::filesystem::remove(folder / "transport.json", ec);
    cancel();
    return server.error();
  }
  b->server_ = std::move(*server);
  return b;
}

core::Error writeTransport(const std::filesystem::path& folder, std::string_view text) {
  // mkstemps replaces the X's and writes the real name back into tmpl; the 4 passed to it is the
  // length of ".new".
  std::string tmpl = (folder / "transport-XXXXXX.new").string();
  int fd = ::mkstemps(tmpl.data(), 4);
  if (fd < 0) return core::PathError("create", tmpl, errno);
  // Callers build the error before fail runs, so errno is read before close and unlink can change
  // it.
  auto fail = [&](core::Error err) {
    ::close(fd);
    ::unlink(tmpl.c_str());
    return err;
  };
  size_t done = 0;
  while (done < text.size()) {
    // A write may take only part of the text, so the loop continues from the count done so far; an
    // interrupted write is simply retried.
    ssize_t w = ::write(fd, text.data() + done, text.size() - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      return fail(core::PathError("write", tmpl, errno));
    }
    done += static_cast<size_t>(w);
  }
  // Protection and fsync both come before the rename, so the final name never refers to an
  // unprotected or unflushed file.
  if (auto err = protectCapability(tmpl)) return fail(err);
  if (::fsync(fd) != 0) return fail(core::PathError("fsync", tmpl, errno));
  if (::close(fd) != 0) {
    ::unlink(tmpl.c_str());
    return core::PathError("close", tmpl, errno);
  }
  std::string final = (folder / "transport.json").string();
  if (::rename(tmpl.c_str(), final.c_str()) != 0) {
    // Saved first, because unlink may overwrite errno.
    int e = errno;
    ::unlink(tmpl.c_str());
    return core::PathError("rename", final, e);
  }
  return {};
}

core::Error Broker::Close(const core::Context& ctx) {
  {
    core::MutexLock lock(closeMu_);
    // A later call returns success at once and does not wait for a stop still running in another
    // thread.
    if (stopped_) return {};
    stopped_ = true;
  }
  {
    core::MutexLock lock(mu_);
    // Set under the same lock as the tables are emptied, so a hello that arrives later sees it and
    // cannot add a session that nobody would end.
    closed_ = true;
    for (auto& [id, s] : sessions_) closeSession(s, false);
    sessions_.clear();
    for (auto& [id, c] : controls_) closeControl(c);
    controls_.clear();
  }
  // Comes after the sessions are ended and before the server stops: waiting polls are already
  // woken, and the remaining requests see their context end.
  if (cancel_) cancel_();
  core::Error err;
  if (server_) err = server_->Stop(ctx);
  std::filesystem::path file = conf_.Directory / "transport.json";
  // Another broker may have replaced the file since. It is removed only if its token is this
  // broker's, so the newer broker stays reachable.
  auto text = core::ReadFileBounded(file, 4096);
  if (text.ok()) {
    auto v = core::ParseJson(*text);
    std::string token;
    if (v.ok() && v->is_object() && !core::ReadString(*v, "token", &token) &&
        sameSecret(token, token_)) {
      std::error_code ec;
      std::filesystem::remove(file, ec);
    }
  }
  return err;
}

bool Broker::admits(std::string_view method, std::string_view origin,
                    std::string_view authorization) const {
  // Browsers attach an Origin header to a web page's POST requests, so a page is turned away here
  // whatever token it sends.
  if (method != "POST" || !origin.empty()) return false;
  return sameSecret(authorization, "Bearer " + token_);
}

Broker::Reply Broker::serve(const core::Context& ctx, const Request& request) {
  if (!admits(request.method, request.origin, request.authorization)) {
    return refuse(403, "denied");
  }
  if (request.body.size() > kMaxRequest) return refuse(400, "invalid native message");
  auto decoded = decodeEnvelope(request.body, true);
  if (!decoded.ok() || !validUUID(decoded->Connection)) {
    return refuse(400, "invalid native message");
  }
  const Envelope& e = *decoded;
  // Recorded for these three opening messages, not for polls or results, and even when the message
  // itself is then refused.
  if (e.Type == "hello" || e.Type == "control" || e.Type == "stop_browser") {
    noteExtension(conf_.Directory);
  }
  if (e.Type == "hello") return hello(ctx, e);
  if (e.Type == "stop_browser") return stopBrowser(ctx, e);
  if (e.Type == "control") return control(ctx, e);
  if (e.Type == "control_poll" || e.Type == "control_result") {
    std::shared_ptr<ControlSession> s;
    bool stale = false;
    {
      core::MutexLock lock(mu_);
      // controls_ is keyed by instance while a request names only its connection, hence the scan.
      for (auto& [id, c] : controls_) {
        if (c->connection == e.Connection) {
          s = c;
          break;
        }
      }
      if (s) {
        s->seen = now();
        stale = s->stale;
      }
    }
    if (!s) return refuse(403, "browser control unavailable");
    // The lock was released in between, so the table is read again. The pointer comparison keeps a
    // newer session of the same instance from being erased in place of this one.
    if (stale) {
      core::MutexLock lock(mu_);
      auto it = controls_.find(s->control.Instance);
      if (it != controls_.end() && it->second == s) {
        controls_.erase(it);
        closeControl(s);
      }
      return answerType("company_changed");
    }
    if (e.Type == "control_poll") return controlPoll(ctx, request, s);
    return controlResult(e, s);
  }

  std::shared_ptr<Session> s;
  bool raised = false;
  {
    core::MutexLock lock(mu_);
    for (auto& [id, candidate] : sessions_) {
      if (candidate->connection == e.Connection) {
        s = candidate;
        break;
      }
    }
    if (!s) return refuse(403, "browser session unavailable");
    // A poll may carry the grant again to raise the session to version 2. All its identifying
    // fields must match what hello stored, so a poll cannot move a session to another site, source
    // or owner.
    if (e.Type == "poll" && e.grant && e.grant->ObservationVersion != 0) {
      const Grant& g = *e.grant;
      if (g.ObservationVersion != 2 || g.ID != s->grant.ID || g.Instance != s->grant.Instance ||
          g.Origin != s->grant.Origin || g.OwnerScope != s->registration.OwnerScope ||
          g.SourceID != s->registration.SourceID) {
        return refuse(400, "invalid browser capability");
      }
      // True only on the first raise, so Changed is not called again when later polls repeat the
      // grant.
      raised = s->grant.ObservationVersion != 2;
      s->grant.ObservationVersion = 2;
    }
    s->seen = now();
  }
  if (e.Type == "poll") {
    {
      core::MutexLock lock(s->m);
      // Call waits for this flag before it reads the grant, so a version raised by the first poll
      // is already in place for the first command.
      s->ready = true;
      s->cv.NotifyAll();
    }
    if (raised && conf_.Changed) conf_.Changed();
    return sitePoll(ctx, request, s);
  }
  if (e.Type == "result") return siteResult(e);
  if (e.Type == "stop") return stop(ctx, e, s);
  return refuse(400, "native operation denied");
}

Broker::Reply Broker::hello(const core::Context& ctx, const Envelope& e) {
  if (!e.grant) return refuse(400, "invalid browser grant");
  const Grant& g = *e.grant;
  if (!validUUID(g.ID) || !validUUID(g.Instance) || !validOrigin(g.Origin) ||
      g.ObservationVersion > 2 || !validBrowserName(g.BrowserName, true)) {
    return refuse(400, "invalid browser grant");
  }
  // Runs without a lock held, since the callback may take long; closed_ is therefore checked only
  // afterwards, when the session is stored.
  auto reg = conf_.Register(ctx, g);
  // Two cases count as a changed company: Register says so, or the grant names an owner scope
  // other than the registered one. If either scope is empty the comparison is skipped.
  if ((!reg.ok() && core::Is(reg.error(), ErrCompanyChanged)) ||
      (reg.ok() && !g.OwnerScope.empty() && !reg->OwnerScope.empty() &&
       g.OwnerScope != reg->OwnerScope)) {
    return answerType("company_changed");
  }
  if (!reg.ok() || !validUUID(reg->SourceID) || reg->OwnerScope.empty()) {
    return refuse(403, "desktop identity unavailable");
  }
  auto s = std::make_shared<Session>();
  s->grant = g;
  s->registration = *reg;
  s->connection = e.Connection;
  s->seen = now();
  {
    core::MutexLock lock(mu_);
    if (closed_) return refuse(503, "closed");
    auto it = sessions_.find(g.ID);
    // A repeated hello for the same grant replaces the old session. It ends as not revoked, so its
    // waiting poll gets 503 rather than "revoked".
    if (it != sessions_.end()) closeSession(it->second, false);
    sessions_[g.ID] = s;
  }
  if (conf_.Changed) conf_.Changed();
  Envelope reply;
  reply.Type = "connected";
  reply.Body = core::Json::object();
  reply.Body["source_id"] = reg->SourceID;
  reply.Body["owner_scope"] = reg->OwnerScope;
  // States what the desktop supports; the session keeps the grant's own version until a poll
  // raises it.
  reply.Body["observation_version"] = 2;
  return answer(reply);
}

Broker::Reply Broker::sitePoll(const core::Context& ctx, const Request& request,
                               const std::shared_ptr<Session>& s) {
  // Uses the steady clock, so neither a change of system time nor the clock in options_ alters the
  // length of the wait.
  const auto until = std::chrono::steady_clock::now() + options_.pollWait;
  const std::string grantID = s->grant.ID;  // never changes after the hello
  core::MutexLock lock(s->m);
  for (;;) {
    // An ended session answers first: a closing broker ends sessions before their requests.
    if (s->done) return s->revoked ? answerType("revoked") : refuse(503, "desktop unavailable");
    if (ctx.Done()) return {};
    if (s->command) {
      // A host that hung up leaves the command for the next poll.
      if (request.clientGone && request.clientGone()) return {};
      Envelope command = std::move(*s->command);
      s->command.reset();
      // Wakes a Call that waits for the command place to become free.
      s->cv.NotifyAll();
      // m must be released before mu_ is taken: closeSession locks them in the order mu_, then m,
      // and the reverse order here could deadlock.
      lock.Unlock();
      bool deliver = false;
      {
        core::MutexLock broker(mu_);
        auto it = sessions_.find(grantID);
        // If the caller gave up meanwhile, its ID has left pending; the command is dropped and the
        // poll goes on waiting.
        deliver = it != sessions_.end() && it->second == s && s->pending.count(command.ID) != 0;
      }
      if (deliver) return answer(command);
      lock.Lock();
      continue;
    }
    auto left = until - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return answerType("idle");
    if (request.clientGone && request.clientGone()) return {};
    // Waits in short ticks, because a client hanging up does not notify cv and would otherwise go
    // unnoticed until the poll's end.
    s->cv.WaitFor(s->m, std::min<std::chrono::steady_clock::duration>(left, kWaitTick));
  }
}

Broker::Reply Broker::siteResult(const Envelope& e) {
  // A missing body fails here too, as encodedSize reports the largest size for null.
  if (!validUUID(e.ID) || encodedSize(e.Body) > kMaxObservation) {
    return refuse(400, "invalid observation");
  }
  std::shared_ptr<Slot> slot;
  {
    core::MutexLock lock(mu_);
    for (auto& [id, s] : sessions_) {
      if (s->connection != e.Connection) continue;
      auto it = s->pending.find(e.ID);
      if (it != s->pending.end()) slot = it->second;
      break;
    }
  }
  // The shared pointer keeps the slot alive even if Call returns now. A result whose ID is no
  // longer pending is ignored and still answered "idle".
  if (slot) slot->fill(core::WriteJsonOrNull(e.Body));
  return answerType("idle");
}

Broker::Reply Broker::stop(const core::Context& ctx, const Envelope& e,
                           const std::shared_ptr<Session>& s) {
  Registration reg;
  {
    core::MutexLock lock(mu_);
    auto it = sessions_.find(s->grant.ID);
    // Of two stops racing for one session only the first finds it in the table, so the callback
    // runs once.
    if (it == sessions_.end() || it->second != s) return refuse(403, "stale browser session");
    sessions_.erase(it);
    closeSession(s, true);
    reg = s->registration;
  }
  bool closed = false;
  if (e.Body.is_object()) {
    auto it = e.Body.find("closed");
    // Only a JSON true counts; the string "true" or a missing field leads to Revoke.
    closed = it != e.Body.end() && it->is_boolean() && it->get<bool>();
  }
  auto& callback = closed && conf_.CloseSource ? conf_.CloseSource : conf_.Revoke;
  core::Error err = callback ? callback(ctx, reg) : core::Error();
  // The session has ended in either case: "revoked" means the callback succeeded or none is set,
  // "stopped" that it returned an error.
  return answerType(err ? "stopped" : "revoked");
}

Broker::Reply Broker::stopBrowser(const core::Context& ctx, const Envelope& e) {
  std::string scope;
  std::vector<std::string> ids;
  // Works from the body alone and needs no open session. One malformed ID refuses the whole list,
  // so nothing is revoked in part.
  if (!e.Body.is_object() || core::ReadString(e.Body, "owner_scope", &scope) ||
      core::ReadStringList(e.Body, "source_ids", &ids) || scope.empty() ||
      scope.size() > kMaxStopScope || ids.empty() || ids.size() > kMaxStopIDs ||
      !std::all_of(ids.begin(), ids.end(), [](const std::string& id) { return validUUID(id); })) {
    return refuse(400, "invalid browser stop");
  }
  // Without the callback nothing was revoked, so the reply must not claim it.
  if (!conf_.RevokeStopped) return answerType("stopped");
  core::Error err = conf_.RevokeStopped(ctx, scope, ids);
  return answerType(err ? "stopped" : "revoked");
}

// Wakes all who wait on the session but leaves it in the table, which the caller must clean up.
// The first reason given stands: a second call cannot turn an ended session into a revoked one.
// The empty text put in the pending slots is what Call reads as unavailable.
void Broker::closeSession(const std::shared_ptr<Session>& s, bool revoked) {
  {
    core::MutexLock lock(s->m);
    if (!s->done) {
      s->revoked = revoked;
      s->done = true;
    }
    s->cv.NotifyAll();
  }
  for (auto& [id, slot] : s->pending) slot->fill("");
}

std::vector<ActiveSession> Broker::Active(const std::string& ownerScope) {
  core::MutexLock lock(mu_);
  std::vector<ActiveSession> out;
  for (auto& [id, s] : sessions_) {
    // Sessions that fell silent stay in the table and are merely left out here; a new poll makes
    // them live again.
    if (s->registration.OwnerScope == ownerScope && live(s->seen)) {
      out.push_back({s->grant, s->registration});
    }
  }
  return out;
}

bool Broker::HasActive() {
  core::MutexLock lock(mu_);
  for (auto& [id, s] : sessions_) {
    if (live(s->seen)) return true;
  }
  return false;
}

void Broker::RevokeLocal(const std::string& sourceID, const std::string& ownerScope) {
  core::MutexLock lock(mu_);
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    const Registration& r = it->second->registration;
    if (r.SourceID == sourceID && r.OwnerScope == ownerScope) {
      closeSession(it->second, true);
      it = sessions_.erase(it);
    } else {
      ++it;
    }
  }
}

// Runs one command from check to result, blocking the calling thread until a result arrives, the
// session ends or ctx is done. A session takes one command at a time, and callers queue on its
// busy flag.
core::Result<std::string> Broker::Call(const core::Context& ctx, const std::string& sourceID,
                                       const std::string& ownerScope, std::string_view command) {
  std::shared_ptr<Session> s;
  {
    core::MutexLock lock(mu_);
    for (auto& [id, candidate] : sessions_) {
      if (candidate->registration.SourceID == sourceID &&
          candidate->registration.OwnerScope == ownerScope && live(candidate->seen)) {
        s = candidate;
        break;
      }
    }
  }
  if (!s) return ErrUnavailable;
  {
    core::MutexLock lock(s->m);
    while (!s->ready) {
      if (s->done) return ErrUnavailable;
      if (ctx.Done()) return ctx.Err();
      s->cv.WaitFor(s->m, kWaitTick);
    }
  }
  // Copied under mu_ because a poll may raise the version at the same time; the checks below use
  // this one copy.
  Grant grant;
  {
    core::MutexLock lock(mu_);
    grant = s->grant;
  }
  {
    core::MutexLock lock(s->m);
    while (s->busy) {
      if (s->done) return ErrUnavailable;
      if (ctx.Done()) return ctx.Err();
      s->cv.WaitFor(s->m, kWaitTick);
    }
    s->busy = true;
  }
  // Frees the session on every return path below, including refused commands, and wakes the next
  // caller.
  struct Release {
    Session* s;
    ~Release() {
      core::MutexLock lock(s->m);
      s->busy = false;
      s->cv.NotifyAll();
    }
  } release{s.get()};

  const core::Error denied = core::Errorf("browser command denied");
  auto parsed = core::ParseJson(command);
  if (!parsed.ok() || !parsed->is_object()) return denied;
  core::Json obj = std::move(*parsed);
  auto op = obj.find("op");
  if (op == obj.end() || !op->is_string() ||
      (op->get<std::string>() != "observe" && op->get<std::string>() != "type")) {
    return denied;
  }
  const bool typing = op->get<std::string>() == "type";
  auto origin = obj.find("origin");
  // The command must name the very origin the session was opened for, so it cannot run on another
  // site.
  if (origin == obj.end() || !origin->is_string() || origin->get<std::string>() != grant.Origin) {
    return denied;
  }
  if (auto extract = obj.find("extract"); extract != obj.end()) {
    if (!extract->is_object()) return denied;
    // Without a mode it is the declarative read by a site's selectors, which the extension
    // takes only in that form; a mode, when given, names another kind of observation.
    auto mode = extract->find("mode");
    if (mode != extract->end() && !mode->is_string()) return denied;
    if (mode != extract->end() && mode->get<std::string>() == "snapshot" &&
        grant.ObservationVersion < 2) {
      // Returned as an ordinary result, not an error, and without sending anything to the
      // extension.
      return std::string(R"({"state":"action_denied"})");
    }
  }
  // Overwrites any grant_id the caller put in the command.
  obj["grant_id"] = grant.ID;
  if (typing) {
    auto deadline = ctx.Deadline();
    if (!deadline) return denied;
    // The deadline is on the steady clock, which means nothing to the extension, so the remaining
    // time is added to wall time. With 30 seconds left at 12:00:00, wall is 12:00:30 and answer_by
    // 12:00:25, in milliseconds since the epoch.
    auto wall = now() + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                            *deadline - std::chrono::steady_clock::now());
    auto by = wall - kAnswerMargin;
    obj["answer_by"] =
        std::chrono::duration_cast<std::chrono::milliseconds>(by.time_since_epoch()).count();
  }
  auto text = core::WriteJson(sortedObject(obj));
  if (!text.ok()) return denied;
  // Measured on the final text, after grant_id and answer_by were added.
  if (text->size() > kMaxObservation) return core::Errorf("browser command too large");
  auto body = core::ParseJson(*text);
  if (!body.ok()) return denied;

  const std::string id = core::NewUuidV4().String();
  auto slot = std::make_shared<Slot>();
  {
    core::MutexLock lock(mu_);
    auto it = sessions_.find(grant.ID);
    // The session may have ended or been replaced during the waits above. Checking and adding the
    // slot under one lock ensures that a later closeSession finds the slot and fills it.
    if (closed_ || it == sessions_.end() || it->second != s) return ErrUnavailable;
    s->pending[id] = slot;
  }
  // Destroyed before release, so the ID has left pending by the time the next caller may start. It
  // takes mu_, so no return below may happen with m held in an outer scope.
  struct Forget {
    Broker* b;
    Session* s;
    const std::string& id;
    ~Forget() {
      core::MutexLock lock(b->mu_);
      s->pending.erase(id);
    }
  } forget{this, s.get(), id};

  Envelope envelope;
  envelope.Type = "command";
  envelope.ID = id;
  envelope.Body = std::move(*body);
  {
    core::MutexLock lock(s->m);
    // An earlier caller that gave up may have left its command here; the next poll takes it out
    // and drops it, which frees the place.
    while (s->command) {
      if (s->done) return ErrUnavailable;
      if (ctx.Done()) return ctx.Err();
      s->cv.WaitFor(s->m, kWaitTick);
    }
    // Needed besides the check in the loop, which does not run when the place is already free.
    if (s->done) return ErrUnavailable;
    s->command = std::move(envelope);
    s->cv.NotifyAll();
  }
  auto result = slot->wait(ctx);
  if (!result.ok()) return result.error();
  if (result->empty()) return ErrUnavailable;
  return *result;
}

}  // namespace tessaron::browserconnector
