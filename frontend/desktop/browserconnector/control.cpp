// The allow-all control channel of the broker: a browser profile that allows the extension on
// every website keeps a control session open, through which the desktop asks it to open and
// connect a website by itself.
#include "core/crypto.h"
#include "core/format.h"
#include "frontend/desktop/browserconnector/broker.h"
#include "frontend/desktop/browserconnector/broker_internal.h"

namespace tessaron::browserconnector {

namespace {

// In bytes of encoded JSON; it limits both the opening body of a session and the results sent
// back.
constexpr size_t kMaxControlBody = 4096;

}  // namespace

core::Result<Control> decodeControl(const core::Json& body) {
  const core::Error invalid = core::Errorf("invalid browser control");
  if (!body.is_object() || encodedSize(body) > kMaxControlBody) return invalid;
  // CheckKnownKeys returns an error for an extra key, so the body may hold these two names and no
  // others.
  if (core::CheckKnownKeys(body, {"instance", "browser_name"})) return invalid;
  Control c;
  if (core::ReadString(body, "instance", &c.Instance) ||
      core::ReadString(body, "browser_name", &c.BrowserName)) {
    return invalid;
  }
  // The names are compared exactly, so "chrome" or "Firefox" is refused.
  if (!validUUID(c.Instance) || (c.BrowserName != "Chrome" && c.BrowserName != "Edge")) {
    return invalid;
  }
  return c;
}

// Opens a session for one browser instance. The owner scope is fixed here and later decides which
// OpenSite and Controls calls can see the session.
Broker::Reply Broker::control(const core::Context& ctx, const Envelope& e) {
  auto decoded = decodeControl(e.Body);
  if (!decoded.ok()) return refuse(400, "invalid browser control");
  if (!conf_.Owner) return refuse(403, "browser control unavailable");
  auto owner = conf_.Owner(ctx);
  // An empty scope counts as no identity, just like a failed lookup.
  if (!owner.ok() || owner->empty()) return refuse(403, "desktop identity unavailable");
  auto s = std::make_shared<ControlSession>();
  s->control = *decoded;
  s->ownerScope = *owner;
  s->connection = e.Connection;
  s->seen = now();
  {
    core::MutexLock lock(mu_);
    // Checked under the same lock as the insertion, so no session is added once closed_ is set.
    if (closed_) return refuse(503, "closed");
    auto it = controls_.find(s->control.Instance);
    // An instance has at most one session. Ending the old one first releases its waiting poll and
    // any OpenSite calls that still expect its answer.
    if (it != controls_.end()) closeControl(it->second);
    controls_[s->control.Instance] = s;
  }
  // Called after mu_ is released, so the callback may use methods that take the lock, such as
  // HasControl.
  if (conf_.Changed) conf_.Changed();
  Envelope reply;
  reply.Type = "connected";
  reply.Body = core::Json::object();
  reply.Body["owner_scope"] = *owner;
  return answer(reply);
}

// Long poll: holds the request until a command is queued, the session ends or pollWait has passed,
// in which case the answer is "idle" and the extension can poll again.
Broker::Reply Broker::controlPoll(const core::Context& ctx, const Request& request,
                                  const std::shared_ptr<ControlSession>& s) {
  const auto until = std::chrono::steady_clock::now() + options_.pollWait;
  core::MutexLock lock(s->m);
  for (;;) {
    // An ended session answers first: a closing broker ends sessions before their requests.
    if (s->done) return refuse(503, "desktop unavailable");
    if (ctx.Done()) return {};
    if (s->command) {
      // Checked before the command is taken, so a command is not used up on a client that has
      // left; it stays queued for the next poll.
      if (request.clientGone && request.clientGone()) return {};
      Envelope command = std::move(*s->command);
      s->command.reset();
      // The place for a command is free again, which wakes an OpenSite call waiting to queue its
      // own.
      s->cv.NotifyAll();
      return answer(command);
    }
    auto left = until - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return answerType("idle");
    if (request.clientGone && request.clientGone()) return {};
    // Waits in short ticks because neither a cancelled context nor a departed client notifies cv;
    // both are noticed on the next round.
    s->cv.WaitFor(s->m, std::min<std::chrono::steady_clock::duration>(left, kWaitTick));
  }
}

Broker::Reply Broker::controlResult(const Envelope& e, const std::shared_ptr<ControlSession>& s) {
  if (!validUUID(e.ID) || encodedSize(e.Body) > kMaxControlBody) {
    return refuse(400, "invalid control result");
  }
  std::shared_ptr<Slot> slot;
  {
    core::MutexLock lock(mu_);
    auto it = s->pending.find(e.ID);
    // An id that is no longer pending, for instance because OpenSite gave up, is ignored and still
    // answered with "idle".
    if (it != s->pending.end()) slot = it->second;
  }
  if (slot) slot->fill(core::WriteJsonOrNull(e.Body));
  return answerType("idle");
}

// Ends a session for both sides: polls see done, and callers waiting on a slot are released.
// pending is guarded by mu_, which control() holds when it calls this; s->m is taken inside it, so
// code holding s->m must not go on to take mu_.
void Broker::closeControl(const std::shared_ptr<ControlSession>& s) {
  {
    core::MutexLock lock(s->m);
    s->done = true;
    s->cv.NotifyAll();
  }
  // An empty answer does not parse as JSON, so the waiting OpenSite returns ErrUnavailable.
  for (auto& [id, slot] : s->pending) slot->fill("");
}

std::vector<Control> Broker::Controls(const std::string& ownerScope) {
  core::MutexLock lock(mu_);
  std::vector<Control> out;
  for (auto& [id, s] : controls_) {
    if (s->ownerScope != ownerScope) {
      // Listing also marks sessions of other owners. A marked session is not removed here and
      // still counts in HasControl.
      s->stale = true;
    } else if (live(s->seen)) {
      out.push_back(s->control);
    }
  }
  return out;
}

bool Broker::HasControl() {
  core::MutexLock lock(mu_);
  for (auto& [id, s] : controls_) {
    if (live(s->seen)) return true;
  }
  return false;
}

// Queues an open_site command on a matching session and blocks until controlResult fills the slot,
// the session ends or ctx is done. An empty instance accepts any browser of the owner.
core::Error Broker::OpenSite(const core::Context& ctx, const std::string& ownerScope,
                             const std::string& instance, const std::string& origin) {
  if (!validOrigin(origin)) return ErrSiteDenied;
  const std::string id = core::NewUuidV4().String();
  Envelope envelope;
  envelope.Type = "command";
  envelope.ID = id;
  envelope.Body = core::Json::object();
  envelope.Body["op"] = "open_site";
  envelope.Body["origin"] = origin;
  auto slot = std::make_shared<Slot>();

  std::shared_ptr<ControlSession> s;
  {
    core::MutexLock lock(mu_);
    if (closed_) return ErrUnavailable;
    for (auto& [key, c] : controls_) {
      if (c->ownerScope != ownerScope || !live(c->seen)) continue;
      if (!instance.empty() && c->control.Instance != instance) continue;
      // Of several matches the one seen last wins: with sessions seen at 1 s and 2 s, the second
      // is asked.
      if (!s || c->seen > s->seen) s = c;
    }
    if (!s) return ErrUnavailable;
    // Registered under the lock that found the session, so a later closeControl is sure to find
    // this slot and release the wait below.
    s->pending[id] = slot;
  }
  // Removes the pending entry on every return from here on. It takes mu_ itself, so it is declared
  // after the block above has released that lock.
  struct Forget {
    Broker* b;
    ControlSession* s;
    const std::string& id;
    ~Forget() {
      core::MutexLock lock(b->mu_);
      s->pending.erase(id);
    }
  } forget{this, s.get(), id};

  {
    core::MutexLock lock(s->m);
    // A session holds one command at a time; further callers wait here until a poll has taken the
    // current one.
    while (s->command) {
      if (s->done) return ErrUnavailable;
      if (ctx.Done()) return ctx.Err();
      s->cv.WaitFor(s->m, kWaitTick);
    }
    // The session may have ended while no command was queued, in which case the loop above never
    // looked at done.
    if (s->done) return ErrUnavailable;
    s->command = std::move(envelope);
    s->cv.NotifyAll();
  }
  auto result = slot->wait(ctx);
  // Passes on the reason the wait ended, such as the context's deadline.
  if (!result.ok()) return result.error();
  auto parsed = core::ParseJson(*result);
  std::string state;
  if (!parsed.ok() || !parsed->is_object() || core::ReadString(*parsed, "state", &state)) {
    return ErrUnavailable;
  }
  if (state == "connected") return {};
  if (state == "site_denied" || state == "action_denied" || state == "permission_denied") {
    return ErrSiteDenied;
  }
  if (state == "company_changed") return ErrCompanyChanged;
  // Any other state, including one added later by the extension, counts as unavailable.
  return ErrUnavailable;
}

}  // namespace tessaron::browserconnector
