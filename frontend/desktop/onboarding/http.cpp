/*
 * Builds a callable that performs one blocking HTTP request per call with libcurl and turns the
 * outcome into an answer or an error. Each call owns its curl handle, header list and Transfer,
 * and only the one-time curl initialisation is shared. During the transfer, curl calls back into
 * Transfer to collect the body up to a cap and to poll the context for cancellation.
 */
#include "frontend/desktop/onboarding/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "core/format.h"
#include "core/strings.h"

namespace tessaron::onboarding {
namespace {

struct Transfer {
  const core::Context* ctx;
  size_t max;
  std::string body;
  bool drained = false;
};

// Keeps body.size() at or below max, so the subtraction cannot wrap. With max 10, 8 bytes held and
// 5 arriving, 2 are appended and drained is set; the short return makes curl stop with
// CURLE_WRITE_ERROR, which the caller accepts as success. A body of exactly max bytes does not set
// drained.
size_t onBody(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  size_t room = t->max - t->body.size();
  if (len > room) {
    // Ending the transfer here is what closing the body after the limit does.
    t->body.append(data, room);
    t->drained = true;
    return 0;
  }
  t->body.append(data, len);
  return len;
}

// A nonzero return makes curl abort with CURLE_ABORTED_BY_CALLBACK.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(user)->ctx->Done() ? 1 : 0;
}

void globalCurlInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// CURLOPT_NOPROXY overrides the environment, so the user's own entries must be merged in here.
std::string noProxyList() {
  // Loopback never goes through a proxy.
  std::string list = core::GetEnv("NO_PROXY");
  if (list.empty()) list = core::GetEnv("no_proxy");
  if (!list.empty()) list += ",";
  return list + "localhost,127.0.0.1,::1";
}

}  // namespace

HTTPClient curlHTTPClient(std::chrono::milliseconds limit) {
  return [limit](const core::Context& ctx, const HTTPRequest& req) -> core::Result<HTTPAnswer> {
    globalCurlInit();
    if (ctx.Done()) return core::Errorf("%s %q: %w", req.method, req.url, ctx.Err());
    std::chrono::milliseconds timeout = limit;
    if (auto deadline = ctx.Deadline()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          *deadline - core::Context::Clock::now());
      // Curl reads a timeout of 0 as no limit, hence the floor of 1 ms: a limit of 30000 with 1200
      // left gives 1200, and a deadline just passed gives 1.
      timeout = std::max(std::chrono::milliseconds(1), std::min(timeout, left));
    }
    std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return core::Errorf("%s %q: cannot start a request", req.method, req.url);
    std::unique_ptr<curl_slist, void (*)(curl_slist*)> list(nullptr, curl_slist_free_all);
    for (const auto& [name, value] : req.headers) {
      std::string line = name + ": " + value;
      curl_slist* grown = curl_slist_append(list.get(), line.c_str());
      if (!grown) return core::Errorf("%s %q: cannot build the request", req.method, req.url);
      // Append returns the head of the same list, so ownership is released first; a plain reset
      // could free nodes still in use.
      list.release();
      list.reset(grown);
    }
    Transfer t{&ctx, req.maxAnswer, {}, false};
    char errbuf[CURL_ERROR_SIZE] = {0};
    std::string noproxy = noProxyList();
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, req.url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    curl_easy_setopt(c, CURLOPT_NOPROXY, noproxy.c_str());
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    // Curl skips the progress callback unless this is switched off.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());
    if (req.method == "GET") {
      curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    } else {
      curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, req.method.c_str());
      // Curl does not copy this buffer, so req.body must outlive the perform call; the explicit
      // size lets it contain zero bytes.
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, req.body.data());
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    }
    CURLcode rc = curl_easy_perform(c);
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && t.drained)) {
      if ((rc == CURLE_ABORTED_BY_CALLBACK || rc == CURLE_OPERATION_TIMEDOUT) && ctx.Err()) {
        return core::Errorf("%s %q: %w", req.method, req.url, ctx.Err());
      }
      std::string detail = errbuf[0] ? errbuf : curl_easy_strerror(rc);
      return core::Errorf("%s %q: %s", req.method, req.url, detail);
    }
    return HTTPAnswer{status, std::move(t.body), t.drained};
  };
}

}  // namespace tessaron::onboarding
