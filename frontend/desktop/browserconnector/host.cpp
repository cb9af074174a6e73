/*
 * Turns frames read from one descriptor into broker requests, and the broker's replies into frames
 * on another. A reader task hands decoded frames one at a time through a slot in Host to the loop
 * in RunNative, which checks their order, posts them and writes the replies. Control polls run in
 * tasks of their own and report how they ended through a second slot. The first frame fixes the
 * kind of connection and so which frames may follow. Cancelling the host's context unblocks the
 * reader, the loop and running transfers, so it comes before the tasks are stopped.
 */
#include "frontend/desktop/browserconnector/host.h"

#include <curl/curl.h>
#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <vector>

#include "core/crypto.h"
#include "core/files.h"
#include "core/format.h"
#include "core/mutex.h"
#include "core/task.h"
#include "frontend/desktop/browserconnector/frames.h"

namespace tessaron::browserconnector {

namespace {

// One byte more than a reply may have: a reply of kMaxFrame + 1 bytes is still stored and then
// refused by the size check in exchange, while a longer one stops the transfer in onBody.
constexpr size_t kReplyReadLimit = kMaxFrame + 1;

bool terminalReply(const std::string& type) {
  return type == "revoked" || type == "stopped" || type == "company_changed";
}

// Reads the browser's side with poll, so that cancelling the host wakes a read that would
// otherwise wait for the browser forever.
class FdReader {
 public:
  FdReader(int fd, int wake) : fd_(fd), wake_(wake) {}
  // Returns fewer than n bytes when the input ends first, which is no error here; the caller tells
  // a clean end from a cut frame by the count.
  core::Result<size_t> readFull(char* buf, size_t n) {
    size_t got = 0;
    while (got < n) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return core::ErrnoError(errno);
      }
      // Looked at before the input, so cancelling wins even when frame bytes are waiting. Nothing
      // reads the wake descriptor empty, so later calls return here at once too.
      if (fds[1].revents != 0) return core::ErrCanceled;
      ssize_t r = ::read(fd_, buf + got, n - got);
      if (r < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return core::ErrnoError(errno);
      }
      if (r == 0) break;
      got += static_cast<size_t>(r);
    }
    return got;
  }

 private:
  int fd_;
  int wake_;
};

struct CurlBody {
  const core::Context* ctx;
  std::string data;
  bool over = false;
};

size_t onBody(char* ptr, size_t size, size_t n, void* user) {
  auto* b = static_cast<CurlBody*>(user);
  size_t len = size * n;
  // Cannot wrap below zero, since data is not grown past the limit. With kMaxFrame bytes held,
  // room is 1.
  size_t room = kReplyReadLimit - b->data.size();
  if (len > room) {
    b->over = true;
    // A count other than len makes libcurl end the transfer with a write error.
    return 0;
  }
  b->data.append(ptr, len);
  return len;
}

// A nonzero return aborts the transfer. libcurl also calls this while no data moves, about once a
// second, so a cancelled exchange ends without waiting for its timeout.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<CurlBody*>(user)->ctx->Done() ? 1 : 0;
}

class Host {
 public:
  Host(const Configuration& conf, int out, int wakeFd, HostOptions options)
      : conf_(conf),
        out_(out),
        wakeFd_(wakeFd),
        options_(options),
        connection_(core::NewUuidV4().String()) {}
  // The host owns the wake descriptor but not out_. The close is tied to the last shared owner, so
  // a task still polling does not lose the descriptor.
  ~Host() { ::close(wakeFd_); }
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  int wakeFd() const { return wakeFd_; }

  // The request body: the frame with this host's connection id. A frame as read is passed on
  // with the id added to its text, which spares encoding a large result again; one that names a
  // connection of its own, or would grow past what the broker reads, is encoded afresh.
  std::string requestBody(const Envelope& frame) const {
    // For {"type":"poll"} close is 14: the first 14 characters are kept, then the key and a new
    // brace follow, giving {"type":"poll","connection":"..."}. White space after the last brace is
    // dropped.
    const std::string& text = frame.text;
    std::string key = ",\"connection\":\"" + connection_ + "\"";
    size_t open = text.find('{');
    size_t close = text.rfind('}');
    size_t first = text.find_first_not_of(" \t\r\n", open == std::string::npos ? 0 : open + 1);
    // The key starts with a comma, so an empty object, where first equals close, must be encoded
    // afresh: adding to it would give "{,".
    if (!frame.Connection.empty() || open == std::string::npos || close == std::string::npos ||
        first == close || text.size() + key.size() > kMaxFrame + 1) {
      Envelope fresh = frame;
      fresh.Connection = connection_;
      return fresh.Encode();
    }
    std::string body;
    body.reserve(close + key.size() + 1);
    body.append(text, 0, close);
    body += key;
    body.push_back('}');
    return body;
  }

  // One POST to the broker; ErrUnavailable for anything but an accepted reply.
  core::Result<Envelope> exchange(const core::Context& ctx, const Envelope& frame) {
    // libcurl does not copy the POST data, so body has to live until the transfer is over.
    std::string body = requestBody(frame);
    std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return ErrUnavailable;
    CurlBody reply{&ctx, {}};
    std::string url = conf_.URL + "/native";
    std::string auth = "Authorization: Bearer " + conf_.Token;
    curl_slist* headers = curl_slist_append(nullptr, auth.c_str());
    headers = curl_slist_append(headers, "Content-Type: application/json");
    // Takes out the Expect header, so a large POST does not pause for a "100 Continue".
    headers = curl_slist_append(headers, "Expect:");
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http");
    // Exchanges also run in poll tasks, where libcurl must not use signals for its timeouts.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // Ignores proxy settings from the environment, which could otherwise carry the token and the
    // frame away from the loopback broker.
    curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, long(options_.exchangeTimeout.count()));
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &reply);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &reply);
    CURLcode rc = curl_easy_perform(c);
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    // Timeouts, cancelled transfers, redirects and refusals all end up here as the same error, so
    // callers cannot tell a cancel from a broker that is gone.
    if (rc != CURLE_OK || reply.over || reply.data.size() > kMaxFrame || status != 200) {
      return ErrUnavailable;
    }
    auto e = decodeEnvelope(reply.data, false);
    if (!e.ok() || e->Type.find_first_of("\r\n") != std::string::npos) return ErrUnavailable;
    return *e;
  }

  core::Error write(const Envelope& e) {
    auto buf = encodeFrame(e);
    if (!buf.ok()) return buf.error();
    // Poll tasks and the loop write to the same output. The lock covers the whole frame, because
    // one frame may take several writes and another must not land between them.
    core::MutexLock lock(writeMu_);
    size_t done = 0;
    while (done < buf->size()) {
      ssize_t w = ::write(out_, buf->data() + done, buf->size() - done);
      if (w < 0) {
        if (errno == EINTR) continue;
        return core::ErrnoError(errno);
      }
      done += static_cast<size_t>(w);
    }
    return {};
  }

  // The reader task's hand-over: it waits until the loop has taken each read.
  bool offerRead(const core::Context& ctx, core::Result<Envelope> r) {
    core::MutexLock lock(mu_);
    while (pending_ && !ctx.Done()) cv_.Wait(mu_);
    if (ctx.Done()) return false;
    // The second wait, below, keeps the reader from going on before the loop has this frame, so at
    // most one frame is read ahead of the one being handled.
    pending_ = std::move(r);
    cv_.NotifyAll();
    while (pending_ && !ctx.Done()) cv_.Wait(mu_);
    return !ctx.Done();
  }

  // A control-poll task's outcome; dropped when one is already waiting.
  void offerError(core::Error err) {
    core::MutexLock lock(mu_);
    // The first outcome stays. An error value that holds no error also fills the slot, which is
    // how a terminal reply ends the host without failure.
    if (errSlot_) return;
    errSlot_ = std::move(err);
    cv_.NotifyAll();
  }

  // The next read, or the error slot's value (as the second member).
  std::pair<std::optional<core::Result<Envelope>>, std::optional<core::Error>> next(
      const core::Context& ctx) {
    core::MutexLock lock(mu_);
    while (!pending_ && !errSlot_ && !ctx.Done()) cv_.Wait(mu_);
    // Comes before the pending read, so a finished control connection ends even with another frame
    // waiting. One member of the returned pair is set, not both.
    if (errSlot_) return {std::nullopt, *errSlot_};
    if (!pending_) return {std::nullopt, ctx.Err()};
    auto r = std::move(pending_);
    // A moved-from optional still counts as filled; without the reset, offerRead would go on
    // waiting for the slot to empty.
    pending_.reset();
    cv_.NotifyAll();
    return {std::move(r), std::nullopt};
  }

  // Wakes the reader's poll and the loop's wait once the host's context has ended.
  void wake() {
    uint64_t one = 1;
    (void)!::write(wakeFd_, &one, sizeof one);
    // Taking the lock closes the gap between a waiter's check of the context and its sleep; a
    // notification in that gap would be lost.
    core::MutexLock lock(mu_);
    cv_.NotifyAll();
  }

 private:
  const Configuration conf_;
  const int out_;
  const int wakeFd_;
  const HostOptions options_;
  const std::string connection_;
  core::Mutex writeMu_;
  core::Mutex mu_;
  core::CondVar cv_;
  std::optional<core::Result<Envelope>> pending_ TESSARON_GUARDED_BY(mu_);
  std::optional<core::Error> errSlot_ TESSARON_GUARDED_BY(mu_);
};

enum class Kind { kNone, kSite, kControl, kStopOnly };

// The first frame picks the kind; after that a second hello or control is refused, as are frames
// of the other kind. A stop_browser connection takes no further frame.
bool accepted(Kind kind, bool started, const std::string& type) {
  switch (kind) {
    case Kind::kNone:
      return type == "hello" || type == "control" || type == "stop_browser";
    case Kind::kSite:
      return started && (type == "poll" || type == "result" || type == "stop");
    case Kind::kControl:
      return started && (type == "control_poll" || type == "control_result");
    case Kind::kStopOnly:
      return false;
  }
  return false;
}

}  // namespace

core::Error RunNative(const core::Context& ctx, const std::filesystem::path& folder,
                      const std::string& origin, int in, int out, const Distribution& dist,
                      HostOptions options) {
  // This check and the configuration come before the reader starts, so a refused host leaves its
  // input untouched.
  if (!dist.allows(origin)) return core::Errorf("extension origin denied");
  auto conf = readConfiguration(folder);
  if (!conf.ok()) return ErrUnavailable;

  int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) return core::ErrnoError(errno);
  auto derived = core::Context::WithCancel(ctx);
  const core::Context hostCtx = derived.first;
  const core::CancelFunc cancel = derived.second;
  // Shared with its tasks, so that one outliving its bounded stop still finds the host alive.
  auto host = std::make_shared<Host>(*conf, out, wake, options);
  core::ScopedOnDone onDone(hostCtx, [host] { host->wake(); });

  std::vector<std::unique_ptr<core::Task>> tasks;
  auto finish = [&](core::Error err) {
    // Cancelling first wakes tasks blocked in poll, in offerRead or in a transfer; Stop would
    // otherwise wait on them until its bound.
    cancel();
    for (auto& t : tasks) t->Stop();
    tasks.clear();
    return err;
  };

  auto reader = std::make_unique<core::Task>();
  reader->Start(hostCtx, "browser-host-reader", [host, in](const core::Context& c) {
    FdReader fd(in, host->wakeFd());
    for (;;) {
      auto r = readFrame([&fd](char* buf, size_t n) { return fd.readFull(buf, n); });
      // Taken before r is moved into the slot. A failed read is still handed over, so the loop
      // learns why the input ended.
      bool failed = !r.ok();
      if (!host->offerRead(c, std::move(r)) || failed) return;
    }
  });
  tasks.push_back(std::move(reader));

  Kind kind = Kind::kNone;
  bool started = false;
  for (;;) {
    auto [read, slot] = host->next(hostCtx);
    if (slot) return finish(*slot);
    if (!read->ok()) {
      // The browser closing its port between frames is the normal end, not a failure.
      if (core::Is(read->error(), ErrEndOfInput)) return finish({});
      return finish(read->error());
    }
    Envelope frame = std::move(**read);
    if (!accepted(kind, started, frame.Type)) {
      return finish(core::Errorf("native message sequence denied"));
    }
    if (kind == Kind::kNone) {
      kind = frame.Type == "hello"     ? Kind::kSite
             : frame.Type == "control" ? Kind::kControl
                                       : Kind::kStopOnly;
    }
    if (kind == Kind::kControl && started && frame.Type == "control_poll") {
      // Finished polls go, so a long control connection keeps only those in flight.
      std::erase_if(tasks, [](const std::unique_ptr<core::Task>& t) { return !t->Running(); });
      auto task = std::make_unique<core::Task>();
      // Runs beside the loop, so control_result frames still get through while a poll waits at the
      // broker. The frame is copied, since the loop's own is gone by the next pass.
      task->Start(hostCtx, "browser-host-control-poll", [host, frame](const core::Context& c) {
        auto reply = host->exchange(c, frame);
        if (!reply.ok()) return host->offerError(reply.error());
        if (auto err = host->write(*reply)) return host->offerError(err);
        if (terminalReply(reply->Type)) host->offerError({});
      });
      tasks.push_back(std::move(task));
      continue;
    }
    auto reply = host->exchange(hostCtx, frame);
    if (!reply.ok()) return finish(reply.error());
    if (kind == Kind::kStopOnly) return finish(host->write(*reply));
    // The first reply has to open the connection. A company_changed is let through here so that it
    // can be passed on and end the host below.
    if (!started && reply->Type != "connected" && reply->Type != "company_changed") {
      return finish(ErrUnavailable);
    }
    // An idle reply to a result looks the same as one to a poll, so the extension would take it
    // for the answer to a poll it still has running.
    if (kind == Kind::kControl && frame.Type == "control_result" && reply->Type == "idle") {
      continue;
    }
    if (auto err = host->write(*reply)) return finish(err);
    if (terminalReply(reply->Type)) return finish({});
    started = true;
  }
}

}  // namespace tessaron::browserconnector
