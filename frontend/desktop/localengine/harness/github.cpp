// The open issues and pull requests of the user's GitHub repositories that are also on the
// disk: the HTTP client over libcurl, the readers of the two list answers, and the enrichment.
#include <curl/curl.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "core/buildinfo.h"
#include "core/format.h"
#include "core/json.h"
#include "core/strings.h"
#include "core/utf8.h"
#include "frontend/desktop/localengine/harness/internal.h"

namespace tessaron::localengine {

namespace {

constexpr std::string_view kPublicGitHubAPI = "https://api.github.com";
constexpr auto kGitHubDeadline = std::chrono::seconds(5);
constexpr size_t kMaxIssueRequests = 4;
constexpr size_t kMaxRepoListBody = 524288;
constexpr size_t kMaxIssueListBody = 262144;

struct CurlFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

struct Collected {
  std::string data;
  size_t limit = 0;
  bool limitReached = false;
};

size_t Collect(char* ptr, size_t size, size_t count, void* userdata) {
  auto* body = static_cast<Collected*>(userdata);
  size_t len = size * count;
  size_t room = body->limit - std::min(body->limit, body->data.size());
  if (len <= room) {
    body->data.append(ptr, len);
    return len;
  }
  // The rest is never read: ending the transfer here keeps the answer within its budget.
  body->data.append(ptr, room);
  body->limitReached = true;
  return 0;
}

int AbortWhenDone(void* userdata, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const core::Context*>(userdata)->Done() ? 1 : 0;
}

class CurlClient final : public HTTPClient {
 public:
  explicit CurlClient(std::chrono::milliseconds timeout) : timeout_(timeout) {}

  core::Result<HTTPResponse> Get(const core::Context& ctx, const std::string& url,
                                 const std::vector<std::pair<std::string, std::string>>& headers,
                                 size_t maxBody) override {
    return Perform(ctx, url, headers, nullptr, maxBody);
  }

  core::Result<HTTPResponse> Post(const core::Context& ctx, const std::string& url,
                                  const std::vector<std::pair<std::string, std::string>>& headers,
                                  const std::string& body, size_t maxBody) override {
    return Perform(ctx, url, headers, &body, maxBody);
  }

 private:
  // A null body is a GET.
  core::Result<HTTPResponse> Perform(
      const core::Context& ctx, const std::string& url,
      const std::vector<std::pair<std::string, std::string>>& headers, const std::string* post,
      size_t maxBody) {
    if (ctx.Done()) return ctx.Err();
    std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
    if (!curl) return core::Error::New("http: cannot start a request");
    CURL* c = curl.get();
    if (curl_easy_setopt(c, CURLOPT_URL, url.c_str()) != CURLE_OK ||
        curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https") != CURLE_OK) {
      return core::Error::New("http: the address is not an http or https address");
    }
    std::unique_ptr<curl_slist, CurlFree> list;
    for (const auto& [name, value] : headers) {
      std::string line = name + ": " + value;
      curl_slist* next = curl_slist_append(list.get(), line.c_str());
      if (next == nullptr) return core::Error::New("http: out of memory");
      if (!list) list.reset(next);
    }
    if (post != nullptr) {
      // A large body would otherwise wait for a "100 Continue" that not every server sends.
      curl_slist* next = curl_slist_append(list.get(), "Expect:");
      if (next == nullptr) return core::Error::New("http: out of memory");
      if (!list) list.reset(next);
    }
    Collected body{.limit = maxBody};
    auto timeout = timeout_;
    if (auto deadline = ctx.Deadline()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          *deadline - core::Context::Clock::now());
      timeout = std::min(timeout, std::max(left, std::chrono::milliseconds(1)));
    }
    if (post != nullptr) {
      curl_easy_setopt(c, CURLOPT_POST, 1L);
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, post->data());
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(post->size()));
    } else {
      curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    }
    if (list) curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());
    curl_easy_setopt(c, CURLOPT_USERAGENT, "Tessaron");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, AbortWhenDone);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &ctx);
    CURLcode rc = curl_easy_perform(c);
    if (rc == CURLE_WRITE_ERROR && body.limitReached) rc = CURLE_OK;
    if (rc == CURLE_ABORTED_BY_CALLBACK && ctx.Done()) return ctx.Err();
    if (rc != CURLE_OK) return core::Errorf("http: %s", curl_easy_strerror(rc));
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    HTTPResponse out;
    out.Status = static_cast<int>(status);
    out.Body = std::move(body.data);
    out.Truncated = body.limitReached;
    return out;
  }

  std::chrono::milliseconds timeout_;
};

// A token is sent as a header value: a line break or other control byte in it would add
// headers of its own.
bool IsHeaderSafeToken(std::string_view token) {
  return std::all_of(token.begin(), token.end(),
                     [](unsigned char c) { return c > 0x20 && c < 0x7f; });
}

bool IsNameChar(unsigned char c, bool owner) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         (!owner && (c == '_' || c == '.'));
}

std::vector<std::pair<std::string, std::string>> Headers(std::string_view token) {
  return {{"Authorization", "Bearer " + std::string(token)},
          {"Accept", "application/vnd.github+json"}};
}

bool IsSuccess(int status) { return status >= 200 && status <= 299; }

}  // namespace

core::Result<HTTPResponse> HTTPClient::Post(const core::Context&, const std::string&,
                                            const std::vector<std::pair<std::string, std::string>>&,
                                            const std::string&, size_t) {
  return core::Error::New("http: this client does not post");
}

std::shared_ptr<HTTPClient> NewHTTPClient(std::chrono::milliseconds timeout) {
  return std::make_shared<CurlClient>(timeout);
}

bool isSafeGitHubFullName(std::string_view fullName) {
  size_t slash = fullName.find('/');
  if (slash == std::string_view::npos || slash == 0 || slash + 1 >= fullName.size()) return false;
  std::string_view owner = fullName.substr(0, slash), repo = fullName.substr(slash + 1);
  if (owner.size() > 39 || repo.size() > 100 || repo == "." || repo == "..") return false;
  return std::all_of(owner.begin(), owner.end(),
                     [](unsigned char c) { return IsNameChar(c, true); }) &&
         std::all_of(repo.begin(), repo.end(),
                     [](unsigned char c) { return IsNameChar(c, false); });
}

std::optional<std::vector<GitHubRepoRef>> parseGitHubRepoList(std::string_view body) {
  auto json = core::ParseJson(body, {.max_depth = 64});
  if (!json.ok() || !json->is_array()) return std::nullopt;
  std::vector<GitHubRepoRef> out;
  for (const auto& item : *json) {
    if (!item.is_object()) return std::nullopt;
    auto name = item.find("name");
    auto full = item.find("full_name");
    if (name == item.end() || full == item.end() || !name->is_string() || !full->is_string()) {
      return std::nullopt;
    }
    out.push_back({name->get<std::string>(), full->get<std::string>()});
  }
  return out;
}

std::optional<std::vector<std::string>> parseGitHubIssueLines(std::string_view body) {
  auto json = core::ParseJson(body, {.max_depth = 64});
  if (!json.ok() || !json->is_array()) return std::nullopt;
  std::vector<std::string> lines;
  for (const auto& item : *json) {
    if (!item.is_object()) return std::nullopt;
    auto number = item.find("number");
    auto title = item.find("title");
    if (number == item.end() || title == item.end() || !number->is_number_integer() ||
        !title->is_string()) {
      return std::nullopt;
    }
    auto pr = item.find("pull_request");
    bool isPR = pr != item.end() && !pr->is_null();
    // A number past the signed range is not GitHub's; it reads as its wrapped value would not.
    if (number->is_number_unsigned() && number->get<uint64_t>() > INT64_MAX) return std::nullopt;
    std::string line = core::Format("%s #%d: %s", isPR ? "PR" : "Issue", number->get<int64_t>(),
                                    title->get<std::string>());
    std::string clean = scrubDossierValue(line, 110);
    if (!clean.empty()) lines.push_back(std::move(clean));
  }
  return lines;
}

void EnrichReposWithGitHubIssues(const core::Context& ctx, std::vector<LocalRepoInfo>* repos,
                                 std::string_view baseURL, std::string_view token,
                                 std::shared_ptr<HTTPClient> client) {
  if (repos == nullptr || repos->empty()) return;
  std::string base(core::TrimSpace(baseURL));
  while (!base.empty() && base.back() == '/') base.pop_back();
  if (core::build::IsTestBuild() && base.empty()) return;
  std::string tok(core::TrimSpace(token));
  if (tok.empty()) tok = std::string(core::TrimSpace(core::GetEnv("GITHUB_TOKEN")));
  if (tok.empty() || !IsHeaderSafeToken(tok)) return;

  auto [deadlineCtx, cancel] = core::Context::WithTimeout(ctx, kGitHubDeadline);
  struct CancelAtEnd {
    core::CancelFunc fn;
    ~CancelAtEnd() { fn(); }
  } cancelAtEnd{cancel};
  if (!client) client = NewHTTPClient(kGitHubDeadline);

  std::map<std::string, size_t> byName;
  for (size_t i = 0; i < repos->size(); ++i) {
    byName[core::ToLower(core::TrimSpace((*repos)[i].Name))] = i;
  }
  if (base.empty()) base = kPublicGitHubAPI;
  auto list = client->Get(deadlineCtx, base + "/user/repos?sort=pushed&per_page=20", Headers(tok),
                          kMaxRepoListBody);
  if (!list.ok() || !IsSuccess(list->Status)) return;
  auto listed = parseGitHubRepoList(list->Body);
  if (!listed) return;

  size_t requests = 0;
  for (const auto& remote : *listed) {
    if (requests >= kMaxIssueRequests || deadlineCtx.Done()) break;
    auto match = byName.find(core::ToLower(core::TrimSpace(remote.name)));
    if (match == byName.end() || core::TrimSpace(remote.fullName).empty()) continue;
    ++requests;
    // The name comes from the answer: one that is not a plain owner/name would steer the
    // address elsewhere on the server, so it is refused as a request that could not be built.
    if (!isSafeGitHubFullName(remote.fullName)) continue;
    auto issues =
        client->Get(deadlineCtx,
                    core::Format("%s/repos/%s/issues?state=open&per_page=8", base, remote.fullName),
                    Headers(tok), kMaxIssueListBody);
    if (!issues.ok() || !IsSuccess(issues->Status)) continue;
    auto lines = parseGitHubIssueLines(issues->Body);
    if (!lines) continue;
    auto& open = (*repos)[match->second].OpenIssues;
    open.insert(open.end(), lines->begin(), lines->end());
  }
}

}  // namespace tessaron::localengine
