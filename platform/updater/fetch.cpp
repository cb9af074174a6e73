/*
 * Runs one libcurl GET and feeds the body either to a string or to a new file. fetchText and
 * downloadTo each fill a Sink on their own stack and hand it to transfer, which blocks until the
 * request has ended; meanwhile curl calls onBody with the data and onXfer to ask whether to go on.
 * The callbacks can only tell curl to stop, so onBody leaves its reason in the Sink, and transfer
 * looks there before it looks at curl's own code. What the Sink has taken in counts only when
 * transfer returns no error.
 */
#include "platform/updater/fetch.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>

#include "core/files.h"
#include "core/format.h"

namespace tessaron::updater {
namespace {

// curl_global_init has to come before the other curl calls; call_once makes concurrent first
// transfers wait until it has finished.
void globalCurlInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Sink {
  const core::Context* ctx = nullptr;
  uint64_t max = 0;
  // Stays at or below max, which keeps the subtraction in onBody from wrapping.
  uint64_t received = 0;
  std::string* body = nullptr;  // memory sink
  int fd = -1;                  // file sink
  bool too_long = false;
  int write_errno = 0;
  const Progress* progress = nullptr;
};

size_t onBody(char* data, size_t size, size_t n, void* user) {
  auto* s = static_cast<Sink*>(user);
  size_t len = size * n;
  // With max 10 and 8 received, a chunk of 3 exceeds the 2 left and none of it is stored.
  // Returning less than len makes curl end the transfer with a write error.
  if (len > s->max - s->received) {
    s->too_long = true;
    return 0;
  }
  if (s->body != nullptr) {
    s->body->append(data, len);
  } else {
    size_t done = 0;
    while (done < len) {
      ssize_t w = ::write(s->fd, data + done, len - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        // A write of 0 bytes sets no errno, so EIO stands in; transfer takes a 0 here as no
        // failure.
        s->write_errno = w < 0 ? errno : EIO;
        return 0;
      }
      done += static_cast<size_t>(w);
    }
  }
  s->received += len;
  if (s->progress != nullptr && *s->progress) (*s->progress)(s->received, s->max);
  return len;
}

int onXfer(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Sink*>(user)->ctx->Done() ? 1 : 0;
}

// One GET into the sink; the error names the address.
core::Error transfer(const core::Context& ctx, const std::string& url, Sink& sink,
                     const FetchOptions& options) {
  globalCurlInit();
  if (ctx.Done()) return core::Errorf("GET %q: %w", url, ctx.Err());
  auto timeout = std::chrono::duration_cast<std::chrono::milliseconds>(options.timeout);
  if (auto deadline = ctx.Deadline()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline -
                                                                      core::Context::Clock::now());
    // curl reads 0 as no limit, so a deadline just passed becomes 1 ms. With 30 s allowed and 12 s
    // left, the limit is 12000 ms.
    timeout = std::max(std::chrono::milliseconds(1), std::min(timeout, left));
  }
  std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return core::Errorf("GET %q: cannot start a request", url);
  char errbuf[CURL_ERROR_SIZE] = {0};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, 15000L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  // curl calls onXfer only with progress on, and cancelling the context during a transfer works
  // through it.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onXfer);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &sink);
  curl_easy_setopt(c, CURLOPT_USERAGENT, "Tessaron-Updater");
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 256L * 1024L);
  if (!options.ca_file.empty()) {
    curl_easy_setopt(c, CURLOPT_CAINFO, options.ca_file.c_str());
  }
  CURLcode rc = curl_easy_perform(c);
  if (sink.too_long) return core::Errorf("GET %q: the answer is longer than announced", url);
  if (sink.write_errno != 0) {
    return core::Errorf("GET %q: %w", url, core::ErrnoError(sink.write_errno));
  }
  if (rc == CURLE_ABORTED_BY_CALLBACK && ctx.Done()) {
    return core::Errorf("GET %q: %w", url, ctx.Err());
  }
  if (rc != CURLE_OK) {
    return core::Errorf("GET %q: %s", url, errbuf[0] != 0 ? errbuf : curl_easy_strerror(rc));
  }
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  // curl counts a 404 as a finished transfer, and its page has gone into the sink by now; the
  // callers discard it on this error.
  if (status != 200) return core::Errorf("GET %q: status %d", url, static_cast<int>(status));
  return {};
}

}  // namespace

core::Result<std::string> fetchText(const core::Context& ctx, const std::string& url,
                                    size_t max_bytes, const FetchOptions& options) {
  std::string body;
  Sink sink;
  sink.ctx = &ctx;
  sink.max = max_bytes;
  sink.body = &body;
  if (core::Error err = transfer(ctx, url, sink, options)) return err;
  return body;
}

core::Error downloadTo(const core::Context& ctx, const std::string& url, uint64_t length,
                       const std::filesystem::path& dest, const Progress& progress,
                       const FetchOptions& options) {
  // An existing file fails here and returns before the unlink below, so it is left as it was.
  int fd = ::open(dest.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return core::PathError("open", dest.string(), errno);
  Sink sink;
  sink.ctx = &ctx;
  sink.max = length;
  sink.fd = fd;
  sink.progress = &progress;
  core::Error err = transfer(ctx, url, sink, options);
  // onBody has already stopped a longer body, so only a shorter one is left to catch: 90 bytes of
  // 100 announced end here.
  if (!err && sink.received != length) {
    err = core::Errorf("GET %q: the answer is shorter than announced", url);
  }
  if (!err && ::fsync(fd) != 0) err = core::PathError("fsync", dest.string(), errno);
  if (::close(fd) != 0 && !err) err = core::PathError("close", dest.string(), errno);
  if (err) ::unlink(dest.c_str());
  return err;
}

}  // namespace tessaron::updater
