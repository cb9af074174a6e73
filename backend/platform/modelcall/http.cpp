#include "backend/platform/modelcall/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>

#include "core/format.h"
#include "core/mutex.h"
#include "core/utf8.h"

namespace tessaron::modelcall {

const core::Error ErrEOF = core::Error::New("EOF");
const core::Error ErrUnexpectedEOF = core::Error::New("unexpected EOF");

namespace {

// A body is pulled through a small window: once this much waits unread, the transfer pauses
// until the reader has taken it.
constexpr size_t kHighWater = 256 * 1024;
// libcurl's receive buffer: its 16 KiB default makes a stream served at once cost a receive and
// a poll per 16 KiB; this is the size curl's own tool reads with.
constexpr size_t kReceiveBuffer = 100 * 1024;

void globalInit() {
  static const bool ok = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
  (void)ok;
}

std::string lowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

// The connection caches of one Client: libcurl keeps connections in a multi handle, and each
// transfer borrows an idle one (or a new one), so requests of one call reuse their connection
// while concurrent requests never share a handle. All of them close with the last holder.
struct Client::Share {
  core::Mutex mu;
  std::vector<CURLM*> idle TESSARON_GUARDED_BY(mu);
  ~Share() {
    core::MutexLock lock(mu);
    for (CURLM* m : idle) curl_multi_cleanup(m);
  }
  CURLM* Take() {
    {
      core::MutexLock lock(mu);
      if (!idle.empty()) {
        CURLM* m = idle.back();
        idle.pop_back();
        return m;
      }
    }
    return curl_multi_init();
  }
  void Give(CURLM* m) {
    core::MutexLock lock(mu);
    idle.push_back(m);
  }
};

struct Response::Transfer {
  std::shared_ptr<Client::Share> share;
  core::Context ctx;
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  curl_slist* connect_to = nullptr;
  std::string request_body;
  char errbuf[CURL_ERROR_SIZE] = {0};

  // Filled by libcurl's callbacks on the reading thread (inside curl_multi_perform).
  std::string pending;
  size_t pending_off = 0;
  bool paused = false;
  // The buffer of a Read waiting for bytes: they go straight there, and only what does not fit
  // waits in pending.
  char* direct = nullptr;
  size_t direct_cap = 0;
  size_t direct_len = 0;
  int block_status = 0;
  bool headers_done = false;
  std::vector<std::pair<std::string, std::string>> header_list;

  bool done = false;
  CURLcode result = CURLE_OK;
  std::optional<core::Context::Clock::time_point> header_deadline;
  std::unique_ptr<core::ScopedOnDone> wake;

  ~Transfer() {
    wake.reset();
    if (easy != nullptr) {
      if (multi != nullptr) curl_multi_remove_handle(multi, easy);
      curl_easy_cleanup(easy);
    }
    if (multi != nullptr) share->Give(multi);
    curl_slist_free_all(headers);
    curl_slist_free_all(connect_to);
  }

  static size_t OnBody(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t len = size * n;
    t->headers_done = true;
    if (t->direct != nullptr && !t->readable()) {
      // Taken whole (a pause would hand the same bytes again): the rest is at most one receive
      // buffer.
      size_t take = std::min(len, t->direct_cap - t->direct_len);
      std::memcpy(t->direct + t->direct_len, data, take);
      t->direct_len += take;
      t->pending.assign(data + take, len - take);
      t->pending_off = 0;
      return len;
    }
    if (t->pending.size() - t->pending_off >= kHighWater) {
      t->paused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    if (t->pending_off > 0 && t->pending_off == t->pending.size()) {
      t->pending.clear();
      t->pending_off = 0;
    }
    // A long body takes the whole window at once rather than doubling its way there, each step
    // a fresh copy on fresh pages.
    size_t need = t->pending.size() + len;
    if (need > t->pending.capacity() && need > kReceiveBuffer) {
      t->pending.reserve(std::max(need, kHighWater + kReceiveBuffer));
    }
    t->pending.append(data, len);
    return len;
  }

  static size_t OnHeader(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t len = size * n;
    if (t->headers_done) return len;  // trailers
    std::string_view line(data, len);
    if (line.starts_with("HTTP/")) {
      t->header_list.clear();
      size_t sp = line.find(' ');
      t->block_status = 0;
      if (sp != std::string_view::npos && sp + 4 <= line.size()) {
        for (size_t i = sp + 1; i < sp + 4; ++i) {
          char c = line[i];
          if (c < '0' || c > '9') {
            t->block_status = 0;
            break;
          }
          t->block_status = t->block_status * 10 + (c - '0');
        }
      }
      return len;
    }
    if (line == "\r\n" || line == "\n") {
      // Interim answers (100 Continue) are followed by the real one.
      if (t->block_status >= 200) t->headers_done = true;
      return len;
    }
    size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      std::string name = lowerASCII(line.substr(0, colon));
      std::string_view value = core::TrimSpace(line.substr(colon + 1));
      t->header_list.emplace_back(std::move(name), std::string(value));
    }
    return len;
  }

  core::Error transportError() const {
    std::string text = curl_easy_strerror(result);
    if (errbuf[0] != '\0') text += std::string(": ") + errbuf;
    return core::Error::New(std::move(text));
  }

  bool readable() const { return pending_off < pending.size(); }

  // Drives the transfer until want() holds or it ends. An ended context stops it.
  template <typename Want>
  core::Error Pump(Want want) {
    while (!want() && !done) {
      if (ctx.Done()) return ctx.Err();
      auto now = core::Context::Clock::now();
      if (header_deadline && !headers_done && now >= *header_deadline) {
        return core::Error::New("timeout awaiting response headers");
      }
      int running = 0;
      CURLMcode mc = curl_multi_perform(multi, &running);
      if (mc != CURLM_OK) {
        done = true;
        result = CURLE_FAILED_INIT;
        break;
      }
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) {
          done = true;
          result = msg->data.result;
        }
      }
      if (want() || done) break;
      long wait = -1;
      curl_multi_timeout(multi, &wait);
      if (wait < 0 || wait > 1000) wait = 1000;
      if (header_deadline && !headers_done) {
        auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(
                             *header_deadline - core::Context::Clock::now())
                             .count();
        wait = std::clamp<long>(remaining, 0, wait);
      }
      curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait), nullptr);
    }
    return core::Error();
  }
};

Client::Client(ClientOptions options)
    : options_(std::move(options)), share_(std::make_shared<Share>()) {
  globalInit();
}

Client::Client(ClientOptions options, std::shared_ptr<Share> share)
    : options_(std::move(options)), share_(std::move(share)) {}

Client::~Client() = default;

std::unique_ptr<Client> Client::WithTimeouts(std::chrono::milliseconds overall,
                                             std::chrono::milliseconds headers) const {
  ClientOptions o = options_;
  o.overall = overall;
  o.headers = headers;
  return std::unique_ptr<Client>(new Client(std::move(o), share_));
}

core::Result<std::unique_ptr<Response>> Client::Send(const core::Context& ctx,
                                                     std::string_view method,
                                                     const std::string& url,
                                                     const std::vector<std::string>& headers,
                                                     std::string_view body) const {
  if (ctx.Done()) return ctx.Err();
  auto t = std::make_unique<Response::Transfer>();
  t->share = share_;
  t->ctx = ctx;
  t->multi = share_->Take();
  t->easy = curl_easy_init();
  if (t->multi == nullptr || t->easy == nullptr) {
    return core::Error::New("the HTTP transfer could not be set up");
  }
  CURL* e = t->easy;
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->errbuf);
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(e, CURLOPT_BUFFERSIZE, static_cast<long>(kReceiveBuffer));
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Response::Transfer::OnBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Response::Transfer::OnHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
  if (options_.overall.count() > 0) {
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.overall.count()));
  }
  if (options_.connect.count() > 0) {
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect.count()));
  }
  if (options_.tls12) curl_easy_setopt(e, CURLOPT_SSLVERSION, CURL_SSLVERSION_TLSv1_2);
  if (options_.no_proxy) curl_easy_setopt(e, CURLOPT_PROXY, "");
  if (!options_.dial.empty()) {
    // Any host and port of the URL is dialled at the forced address; the TLS name and the
    // certificate check stay the URL's.
    t->connect_to = curl_slist_append(nullptr, ("::" + options_.dial).c_str());
    curl_easy_setopt(e, CURLOPT_CONNECT_TO, t->connect_to);
  }
  if (!options_.root_cas.empty()) {
    curl_blob blob{const_cast<char*>(options_.root_cas.data()), options_.root_cas.size(),
                   CURL_BLOB_COPY};
    curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &blob);
    // Trusted alone: neither the bundle file nor the certificate folder of the system.
    curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
  }
  for (const auto& h : headers) t->headers = curl_slist_append(t->headers, h.c_str());
  // The request goes out whole at once; no wait for an interim answer.
  t->headers = curl_slist_append(t->headers, "Expect:");
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headers);
  if (method == "GET") {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else {
    t->request_body = std::string(body);
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, t->request_body.data());
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(t->request_body.size()));
    if (method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, std::string(method).c_str());
  }
  if (options_.headers.count() > 0) {
    t->header_deadline = core::Context::Clock::now() + options_.headers;
  }
  if (curl_multi_add_handle(t->multi, e) != CURLM_OK) {
    return core::Error::New("the HTTP transfer could not be started");
  }
  CURLM* multi = t->multi;
  t->wake = std::make_unique<core::ScopedOnDone>(ctx, [multi] { curl_multi_wakeup(multi); });

  Response::Transfer* raw = t.get();
  if (core::Error err = raw->Pump([raw] { return raw->headers_done; })) return err;
  if (!raw->headers_done) {
    if (raw->result != CURLE_OK || raw->block_status == 0) {
      if (raw->result == CURLE_OK) return core::Error::New("the server closed the connection");
      return raw->transportError();
    }
    raw->headers_done = true;
  }
  return std::make_unique<Response>(std::move(t));
}

Response::Response(std::unique_ptr<Transfer> t) : t_(std::move(t)) {
  long code = 0;
  curl_easy_getinfo(t_->easy, CURLINFO_RESPONSE_CODE, &code);
  status_ = static_cast<int>(code);
}

Response::~Response() = default;

std::string Response::Header(std::string_view name) const {
  std::string want = lowerASCII(name);
  for (const auto& [k, v] : t_->header_list) {
    if (k == want) return v;
  }
  return {};
}

size_t Response::Buffered() const { return t_->pending.size() - t_->pending_off; }

ReadResult Response::Read(char* buf, size_t n) {
  Transfer* t = t_.get();
  if (n == 0) return {};
  if (!t->readable()) {
    if (t->paused) {
      t->paused = false;
      curl_easy_pause(t->easy, CURLPAUSE_CONT);
    }
    t->direct = buf;
    t->direct_cap = n;
    t->direct_len = 0;
    core::Error err = t->Pump([t] { return t->direct_len > 0 || t->readable(); });
    size_t got = t->direct_len;
    t->direct = nullptr;
    t->direct_len = 0;
    // An error after bytes came is met again by the next read.
    if (got > 0) return {got, core::Error()};
    if (err) return {0, err};
  }
  if (t->readable()) {
    size_t take = std::min(n, t->pending.size() - t->pending_off);
    std::memcpy(buf, t->pending.data() + t->pending_off, take);
    t->pending_off += take;
    return {take, core::Error()};
  }
  if (t->result != CURLE_OK) return {0, t->transportError()};
  return {0, ErrEOF};
}

}  // namespace tessaron::modelcall
