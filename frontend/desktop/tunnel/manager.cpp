// The tunnel manager: lifecycle, state, the issuer exchange and the supervisor loop.
#include <curl/curl.h>
#include <libssh/libssh.h>
#include <unistd.h>

#include <map>
#include <set>

#include "core/format.h"
#include "core/log.h"
#include "core/mutex.h"
#include "core/task.h"
#include "core/time.h"
#include "frontend/desktop/tunnel/internal.h"
#include "frontend/desktop/tunnel/listeners.h"
#include "frontend/desktop/tunnel/tunnel.h"

namespace tessaron::tunnel {

namespace {

constexpr size_t kMaxIssuerAnswer = 1 << 20;

struct httpAnswer {
  long status = 0;
  std::string body;
};

struct curlState {
  const core::Context* ctx;
  std::string body;
};

// libcurl ends the transfer with a write error if the returned count differs from the one offered,
// hence the full len even when less is stored. With 10 bytes of room and 16 offered, 10 are kept
// and 16 reported. body never exceeds the limit, so room cannot wrap below zero.
size_t onBody(char* data, size_t size, size_t n, void* user) {
  auto* st = static_cast<curlState*>(user);
  size_t len = size * n;
  size_t room = kMaxIssuerAnswer - st->body.size();
  st->body.append(data, std::min(len, room));
  return len;  // the rest is read and dropped: only the first 1 MiB counts
}

// A non-zero return makes libcurl abort, which is how a cancelled context ends a request before
// its timeout. It runs only because postJson turns CURLOPT_NOPROGRESS off.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<curlState*>(user)->ctx->Done() ? 1 : 0;
}

// The address for an error text: credentials in it never reach a log line.
std::string withoutUserInfo(const std::string& url) {
  size_t scheme = url.find("://");
  size_t start = scheme == std::string::npos ? 0 : scheme + 3;
  size_t end = url.find_first_of("/?#", start);
  size_t at = url.rfind('@', end == std::string::npos ? url.size() : end);
  if (at == std::string::npos || at < start) return url;
  return url.substr(0, start) + url.substr(at + 1);
}

core::Result<httpAnswer> postJson(const core::Context& ctx, const std::string& url,
                                  const std::string& body, std::chrono::seconds timeout) {
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return core::Error::New("cannot create an HTTP request");
  curlState st{&ctx, {}};
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  // libcurl keeps this pointer without copying the data, so body must stay alive until
  // curl_easy_perform returns.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, long(timeout.count()) * 1000L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &st);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &st);
  // The token goes to the issuer only: never along a redirect.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  if (rc != CURLE_OK) {
    if (ctx.Done()) return ctx.Err();
    return core::Error::New(
        core::Format("Post %q: %s", withoutUserInfo(url), curl_easy_strerror(rc)));
  }
  return httpAnswer{status, std::move(st.body)};
}

// Tells Stop that teardown has finished. Each Start that begins a run makes a new one, so an old
// run cannot end the wait for a newer one. Impl and the task share it, which keeps it alive for
// the notify after the unlock.
struct doneSignal {
  core::Mutex mu;
  core::CondVar cv;
  bool closed TESSARON_GUARDED_BY(mu) = false;
  void Close() {
    {
      core::MutexLock lock(mu);
      closed = true;
    }
    cv.NotifyAll();
  }
  bool WaitFor(std::chrono::milliseconds d) {
    const auto until = std::chrono::steady_clock::now() + d;
    core::MutexLock lock(mu);
    while (!closed && cv.WaitUntil(mu, until)) {
    }
    return closed;
  }
};

}  // namespace

// Held by shared pointer because the supervisor's task keeps it too and may outlast the manager
// when a stop exceeds its bound. The fields above mu are set in the constructor and not changed
// later, so they are read without the lock.
struct TunnelManager::Impl : std::enable_shared_from_this<TunnelManager::Impl> {
  std::string issuerURL;
  bool enabled = false;
  TokenFunc token;
  StateFunc notify;
  TunnelOptions opts;
  core::Clock* clock = nullptr;
  std::filesystem::path pinPath;  // empty: no folder of this user to pin in

  mutable core::Mutex mu;
  bool running TESSARON_GUARDED_BY(mu) = false;
  core::CancelFunc cancel TESSARON_GUARDED_BY(mu);
  std::shared_ptr<doneSignal> done TESSARON_GUARDED_BY(mu);
  std::shared_ptr<core::Task> task TESSARON_GUARDED_BY(mu);
  std::shared_ptr<SshConnection> client TESSARON_GUARDED_BY(mu);
  // Changed only on the supervisor's task (ensureListeners, then teardown after the loop).
  std::map<std::string, std::unique_ptr<TunnelListener>> listeners TESSARON_GUARDED_BY(mu);
  TunnelState state TESSARON_GUARDED_BY(mu);

  // Serialises the host-key checks against the pin file.
  core::Mutex pinMu;

  // change runs under mu and must not call anything that takes it. notify gets a copy after the
  // unlock, so the callback can call State() without a deadlock.
  void setState(const std::function<void(TunnelState&)>& change) TESSARON_EXCLUDES(mu) {
    TunnelState copy;
    {
      core::MutexLock lock(mu);
      change(state);
      copy = state;
    }
    if (notify) notify(copy);
  }

  bool sleepCtx(const core::Context& ctx, std::chrono::nanoseconds d) {
    return clock->Sleep(ctx, d).ok();
  }

  std::shared_ptr<SshConnection> currentClient() TESSARON_EXCLUDES(mu) {
    core::MutexLock lock(mu);
    return client;
  }
  void setClient(std::shared_ptr<SshConnection> c) TESSARON_EXCLUDES(mu) {
    core::MutexLock lock(mu);
    client = std::move(c);
  }

  core::Result<TunnelCreds> mint(const core::Context& ctx);
  void run(const core::Context& ctx);
  std::vector<TunnelForwardState> ensureListeners(const std::vector<TunnelForward>& forwards)
      TESSARON_EXCLUDES(mu);
  void proxy(int fd, const std::string& remote) TESSARON_EXCLUDES(mu);
  void teardown() TESSARON_EXCLUDES(mu);
};

// Gets the session token, makes a new key pair, sends only the public half to the issuer and joins
// the returned certificate to the private half. An error wrapping ErrSessionNotAccepted makes run
// give up; after others it tries again with back-off unless it was cancelled.
core::Result<TunnelCreds> TunnelManager::Impl::mint(const core::Context& ctx) {
  auto tok = token ? token(ctx) : core::Result<std::string>(core::Error::New("no token source"));
  if (!tok.ok()) {
    if (opts.signedOut && core::Is(tok.error(), opts.signedOut)) {
      return core::Errorf("%w: %v", ErrSessionNotAccepted, tok.error());
    }
    return core::Errorf("session token: %w", tok.error());
  }
  // Must stay ahead of postJson, so that a refused address does not receive the token.
  if (auto err = checkIssuerURL(issuerURL)) return err;
  auto key = generateKeyPair();
  if (!key.ok()) return core::Errorf("generate keypair: %w", key.error());
  auto pub = publicKeyLine(*key);
  if (!pub.ok()) return core::Errorf("encode public key: %w", pub.error());

  auto answer = postJson(ctx, issuerURL, issueRequestBody(*tok, *pub), opts.httpTimeout);
  if (!answer.ok()) return core::Errorf("issuer: %w", answer.error());
  if (answer->status == 401) return core::Errorf("%w: issuer returned 401", ErrSessionNotAccepted);
  if (answer->status != 200) return core::Errorf("issuer returned status %d", answer->status);

  auto resp = parseIssueResponse(answer->body);
  if (!resp.ok()) return resp.error();
  auto cert = parseCertificateLine(resp->certificate);
  if (!cert.ok()) {
    // Compared by text, so the wording must stay equal to that in parseCertificateLine; otherwise
    // this error gains the "parse certificate" prefix.
    if (cert.error().text() == "issuer returned a key, not a certificate") return cert.error();
    return core::Errorf("parse certificate: %w", cert.error());
  }
  // The signer: a private key of our own with the issued certificate attached. libssh refuses
  // a certificate that is not for this key.
  if (ssh_key_is_private(key->get()) != 1) {
    return core::Errorf("build signer: %w", core::Error::New("the generated key is not private"));
  }
  if (ssh_pki_copy_cert_to_privkey(cert->cert.get(), key->get()) != SSH_OK) {
    return core::Errorf("attach certificate: %w",
                        core::Error::New("the certificate is not for the generated key"));
  }
  // parseIssueResponse lets an absent bastion through as empty and zero, so this check keeps an
  // incomplete address from reaching dialSSH.
  if (resp->bastion.host.empty() || resp->bastion.port == 0 || resp->bastion.user.empty()) {
    return core::Error::New("issuer response is missing the bastion address");
  }
  TunnelCreds creds;
  creds.signer = *key;
  // The issuer's date wins even if the certificate says otherwise; valid-before is used only when
  // the answer has no expires_at.
  creds.expiresAt = resp->expires_at ? *resp->expires_at : core::FromUnixSeconds(cert->validBefore);
  creds.bastion = resp->bastion;
  creds.forwards = resp->forwards;
  return creds;
}

// One pass mints if needed, dials, publishes listeners and state, then sleeps until renewal, a
// drop or a stop. Credentials survive failed dials and dropped connections and are discarded on a
// refusal or a renewal. The loop returns on cancellation, on a rejected session and on a changed
// host key; the last two set a final status, which teardown keeps.
void TunnelManager::Impl::run(const core::Context& ctx) {
  using namespace std::chrono;
  const nanoseconds maxBackoff = opts.backoffMax;
  nanoseconds backoff = seconds(1);
  // With a limit of one minute the waits run 1s, 2s, 4s, 8s, 16s, 32s, 1m0s and stay there. Growth
  // follows the sleep, so the logged wait is the one taken.
  auto grow = [&] { backoff = std::min(backoff * 2, maxBackoff); };
  std::optional<TunnelCreds> creds;
  // Refusals and renewals in a row without a lasting connection between them: the first goes
  // again at once, later ones wait the back-off, so a refusing bastion or a certificate that is
  // always due for renewal cannot drive a tight loop against the issuer and the bastion.
  int refusals = 0;
  int renewals = 0;

  for (;;) {
    if (ctx.Done()) return;
    // Also replaces credentials close to expiry before a redial: with a margin of five minutes and
    // four left, a reconnect mints first.
    if (!creds || creds->expiresAt - clock->Now() <= opts.renewMargin) {
      setState([](TunnelState& s) {
        s.Status = "connecting";
        s.Detail.clear();
      });
      auto minted = mint(ctx);
      if (!minted.ok()) {
        if (core::Is(minted.error(), ErrSessionNotAccepted)) {
          setState([](TunnelState& s) {
            s.Status = "signin_required";
            s.Detail = "Your session was not accepted for platform access. Sign in again.";
          });
          return;
        }
        if (ctx.Done()) return;
        core::Logf("tunnel: mint failed (retrying in %s): %v", durationText(backoff),
                   minted.error());
        setState([](TunnelState& s) {
          s.Status = "reconnecting";
          s.Detail = "Platform issuer unreachable; retrying.";
        });
        if (!sleepCtx(ctx, backoff)) return;
        grow();
        continue;
      }
      creds = std::move(*minted);
    }

    // Shared with the connection's task, which reports through it when the connection ends.
    struct endReport {
      core::Mutex mu;
      core::Error reason TESSARON_GUARDED_BY(mu);
    };
    auto ended = std::make_shared<endReport>();
    // connCtx ends with ctx or when the connection ends, so the single sleep below can wait for a
    // stop, a drop and the renewal time at once.
    auto [connCtx, connCancel] = core::Context::WithCancel(ctx);
    // The reason is stored before the cancel, so it is already there when the cancel wakes the
    // sleep below.
    auto onEnd = [ended, cancelConn = connCancel](core::Error reason) {
      {
        core::MutexLock lock(ended->mu);
        ended->reason = reason;
      }
      cancelConn();
    };
    auto self = shared_from_this();
    auto dialed = dialSSH(
        ctx, *creds, opts.dialTimeout,
        [self](std::string_view address, std::string_view key) {
          return verifyHostKey(self->pinMu, self->pinPath, address, key);
        },
        onEnd);
    if (!dialed.ok()) {
      connCancel();
      const core::Error& err = dialed.error();
      // A new attempt would meet the same pinned key, so this ends the loop instead of waiting and
      // dialling again.
      if (core::Is(err, ErrHostKeyMismatch)) {
        core::Logf("tunnel: %v — refusing to connect; report to the platform team", err);
        std::string address = bastionAddress(creds->bastion.host, int(creds->bastion.port));
        setState([&](TunnelState& s) {
          s.Status = "error";
          s.Detail =
              core::Format("bastion host key for %s does not match the pinned key", address) +
              ". Connection refused; report this to the platform team.";
        });
        return;
      }
      if (isSSHAuthError(err)) {
        core::Logf("tunnel: bastion refused certificate, re-minting: %v", err);
        creds.reset();
        // From a back-off of 1s, the first refusal waits 0, the second 1s and the third 2s. Only a
        // successful dial resets the count.
        if (refusals++ > 0) {
          if (!sleepCtx(ctx, backoff)) return;
          grow();
        }
        continue;
      }
      if (ctx.Done()) return;
      core::Logf("tunnel: dial failed (retrying in %s): %v", durationText(backoff), err);
      setState([](TunnelState& s) {
        s.Status = "reconnecting";
        s.Detail = "Bastion unreachable; retrying.";
      });
      if (!sleepCtx(ctx, backoff)) return;
      grow();
      continue;
    }
    std::shared_ptr<SshConnection> conn = *dialed;
    refusals = 0;

    // Remotes are updated before the new connection becomes current, and the state goes out last,
    // so the ports it shows are already bound. A socket accepted before setClient finds no
    // connection and is closed by proxy.
    auto forwards = ensureListeners(creds->forwards);
    setClient(conn);
    std::string expires = core::FormatRFC3339(creds->expiresAt);
    setState([&](TunnelState& s) {
      s.Status = "connected";
      s.Detail.clear();
      s.ExpiresAt = expires;
      s.Forwards = forwards;
    });

    nanoseconds untilRenewal =
        duration_cast<nanoseconds>(creds->expiresAt - opts.renewMargin - clock->Now());
    bool dueAtOnce = untilRenewal <= nanoseconds(0);
    if (dueAtOnce) {
      untilRenewal = nanoseconds(0);
      // From a back-off of 1s, the first immediate renewal does not wait, the second waits 1s and
      // the third 2s, as growth starts at the end of the second.
      if (renewals > 0) untilRenewal = backoff;  // the connection stays usable while it waits
    }
    // Success means that the time ran out. Otherwise connCtx was cancelled, and the ctx test below
    // tells a stop from a dropped connection.
    bool timerFired = clock->Sleep(connCtx, untilRenewal).ok();
    connCancel();
    if (timerFired) {
      core::LogLine("tunnel: certificate expiring, re-minting");
      setClient(nullptr);
      conn->Close();  // returns once the connection's task has reported
      creds.reset();
      if (dueAtOnce) {
        if (renewals++ > 0) grow();
        continue;  // the back-off carries over to the next renewal
      }
      renewals = 0;
    } else if (ctx.Done()) {
      setClient(nullptr);
      conn->Close();
      return;
    } else {
      setClient(nullptr);
      conn->Close();
      core::Error reason;
      {
        core::MutexLock lock(ended->mu);
        reason = ended->reason;
      }
      core::Logf("tunnel: connection dropped: %v", reason);
      setState([](TunnelState& s) {
        s.Status = "reconnecting";
        s.Detail = "Connection dropped; reconnecting.";
      });
      // creds is kept, so the next pass redials with the same certificate unless it is due for
      // renewal. The pause keeps a bastion that accepts and then drops at once from being dialled
      // in a tight loop.
      if (!sleepCtx(ctx, seconds(1))) return;
    }
    // Reached after a normal renewal or a drop. While renewals is above zero the back-off is kept,
    // so a drop between two immediate renewals does not set it back to 1s.
    if (renewals == 0) backoff = seconds(1);
  }
}

// Brings the listeners in line with the plan: known names keep their listener and port and get the
// new remote, new names are bound, and names no longer wanted are closed. Local programs can so
// keep their port across reconnects. A forward that cannot be bound is logged and left out of the
// result without stopping the others.
std::vector<TunnelForwardState> TunnelManager::Impl::ensureListeners(
    const std::vector<TunnelForward>& forwards) {
  std::vector<TunnelForwardState> out;
  // Weak because Impl owns the listeners and they own this callback; a shared pointer would form a
  // cycle.
  std::weak_ptr<Impl> weak = shared_from_this();
  auto carry = [weak](int fd, const std::string& remote) {
    if (auto self = weak.lock()) {
      self->proxy(fd, remote);
    } else {
      close(fd);
    }
  };
  // The listeners change only on this task, so the ones seen here stay while they are used
  // below; binding and starting new ones, and setting remotes, run without the lock.
  std::map<std::string, TunnelListener*> kept;
  {
    core::MutexLock lock(mu);
    for (const auto& [name, l] : listeners) kept[name] = l.get();
  }
  std::map<std::string, std::unique_ptr<TunnelListener>> fresh;
  std::set<std::string> wanted;
  for (const auto& f : forwards) {
    wanted.insert(f.name);
    TunnelForwardState st{f.name, 0, f.protocol, f.hosts};
    TunnelListener* have = nullptr;
    if (auto it = kept.find(f.name); it != kept.end()) {
      have = it->second;
    } else if (auto made = fresh.find(f.name); made != fresh.end()) {
      have = made->second.get();
    }
    if (have != nullptr) {
      have->setRemote(f.remote);
      // Also a name given twice in one plan: one listener, the later remote wins.
      st.LocalPort = have->port();
      out.push_back(std::move(st));
      continue;
    }
    auto l = TunnelListener::Listen(int(f.local_port), f.remote, carry);
    // Only an occupied port falls back to one chosen by the system, and LocalPort then reports the
    // real number. Other failures are not retried.
    if (!l.ok() && isAddrInUse(l.error())) l = TunnelListener::Listen(0, f.remote, carry);
    if (!l.ok()) {
      core::Logf("tunnel: cannot bind 127.0.0.1:%d for %s: %v", f.local_port, f.name, l.error());
      continue;
    }
    st.LocalPort = (*l)->port();
    fresh[f.name] = std::move(*l);
    out.push_back(std::move(st));
  }
  std::vector<std::unique_ptr<TunnelListener>> unwanted;
  {
    core::MutexLock lock(mu);
    for (auto it = listeners.begin(); it != listeners.end();) {
      if (wanted.count(it->first) == 0) {
        unwanted.push_back(std::move(it->second));
        it = listeners.erase(it);
      } else {
        ++it;
      }
    }
    for (auto& [name, l] : fresh) listeners[name] = std::move(l);
  }
  // Closed without mu: Close waits for the accept task, which may be in proxy waiting for that
  // same lock.
  for (auto& l : unwanted) l->Close();
  return out;
}

// Runs on a listener's accept task and is responsible for fd: it either closes it or passes it to
// Carry, which takes ownership.
void TunnelManager::Impl::proxy(int fd, const std::string& remote) {
  auto c = currentClient();
  if (!c) {
    close(fd);  // reconnecting or torn down
    return;
  }
  c->Carry(fd, remote);
}

// Follows run on the same task. Shared objects are taken out under mu but closed after the unlock,
// for the same reason as in ensureListeners. Clearing running lets Start begin again, and clearing
// cancel makes a later Stop return at once.
void TunnelManager::Impl::teardown() {
  std::shared_ptr<SshConnection> c;
  std::map<std::string, std::unique_ptr<TunnelListener>> ls;
  {
    core::MutexLock lock(mu);
    c = std::move(client);
    client.reset();
    ls.swap(listeners);
    running = false;
    cancel = nullptr;
  }
  if (c) c->Close();
  for (auto& [name, l] : ls) l->Close();
  setState([](TunnelState& s) {
    if (s.Status != "signin_required" && s.Status != "error") {
      s.Status = "off";
      s.Detail.clear();
    }
    s.ExpiresAt.clear();
    s.Forwards.clear();
  });
}

// Only fills in the settings; nothing runs until Start. With no pin path given and no default
// found, pinPath stays empty and host keys are refused.
TunnelManager::TunnelManager(std::string issuerURL, bool enabled, TokenFunc token, StateFunc notify,
                             TunnelOptions options)
    : impl_(std::make_shared<Impl>()) {
  impl_->issuerURL = std::move(issuerURL);
  impl_->enabled = enabled;
  impl_->token = std::move(token);
  impl_->notify = std::move(notify);
  impl_->opts = std::move(options);
  impl_->clock = impl_->opts.clock ? impl_->opts.clock : &core::SystemClock();
  if (impl_->opts.pinPath) {
    impl_->pinPath = *impl_->opts.pinPath;
  } else if (auto p = defaultHostKeyPinPath(); p.ok()) {
    impl_->pinPath = *p;
  }
  impl_->state.Enabled = enabled;
  impl_->state.Status = "off";
}

TunnelManager::~TunnelManager() {
  Stop();
  std::shared_ptr<core::Task> task;
  {
    core::MutexLock lock(impl_->mu);
    task = std::move(impl_->task);
  }
  if (task) task->Stop(impl_->opts.stopBound);
}

void TunnelManager::Start() {
  if (!impl_->enabled) return;
  std::shared_ptr<core::Task> previous;
  auto task = std::make_shared<core::Task>();
  auto done = std::make_shared<doneSignal>();
  core::Context ctx;
  {
    core::MutexLock lock(impl_->mu);
    if (impl_->running) return;
    impl_->running = true;
    auto [c, cancel] = core::Context::WithCancel(core::Context::Background());
    ctx = c;
    impl_->cancel = cancel;
    impl_->done = done;
    previous = std::move(impl_->task);
    impl_->task = task;
  }
  if (previous) previous->Stop(impl_->opts.stopBound);  // already torn down; joins its thread
  auto impl = impl_;
  // The capture keeps Impl alive even if the manager goes first. done closes last, so a successful
  // WaitFor means that teardown is over and the final state is published.
  task->Start(ctx, "tunnel", [impl, done](const core::Context& c) {
    impl->run(c);
    impl->teardown();
    done->Close();
  });
}

// Copies both under mu but waits without it, because teardown needs the lock to finish. When
// stopBound runs out this only logs, and the supervisor goes on ending by itself.
void TunnelManager::Stop() {
  core::CancelFunc cancel;
  std::shared_ptr<doneSignal> done;
  {
    core::MutexLock lock(impl_->mu);
    cancel = impl_->cancel;
    done = impl_->done;
  }
  if (!cancel) return;
  cancel();
  if (done && !done->WaitFor(impl_->opts.stopBound)) {
    core::LogLine("tunnel: supervisor did not stop in time");
  }
}

TunnelState TunnelManager::State() const {
  core::MutexLock lock(impl_->mu);
  return impl_->state;
}

const std::string& TunnelManager::issuerURL() const { return impl_->issuerURL; }
bool TunnelManager::enabled() const { return impl_->enabled; }

std::unique_ptr<TunnelManager> newTunnelManager(std::string issuerURL, bool enabled,
                                                TokenFunc token, StateFunc notify,
                                                TunnelOptions options) {
  return std::make_unique<TunnelManager>(std::move(issuerURL), enabled, std::move(token),
                                         std::move(notify), std::move(options));
}

}  // namespace tessaron::tunnel
