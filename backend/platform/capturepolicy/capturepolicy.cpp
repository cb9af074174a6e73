#include "backend/platform/capturepolicy/capturepolicy.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <set>

#include "core/query.h"
#include "core/strings.h"
#include "core/time.h"
#include "core/utf8.h"

namespace tessaron::capturepolicy {

const core::Error ErrInvalidData = core::Error::New("invalid network capture data");

namespace {

constexpr size_t kMaxPolicyBytes = 16384;
constexpr size_t kMaxPolicyEntries = 200;
constexpr size_t kMaxPatternBytes = 253;
constexpr size_t kMaxURLBytes = 8192;
constexpr size_t kMaxHeaders = 200;
constexpr size_t kMaxHeaderName = 256;
constexpr size_t kMaxHeaderValue = 8192;
constexpr size_t kMaxBodyBytes = 65536;
constexpr size_t kMaxIDBytes = 128;
constexpr size_t kMaxMethodBytes = 32;
constexpr int kMaxRedactDepth = 32;
constexpr std::string_view kZeroTime = "0001-01-01T00:00:00Z";

// The binary subtype that marks a number kept as written; nothing else here makes binary values.
constexpr std::uint64_t kKeptNumber = 0x4e;
constexpr size_t kMaxJsonDepth = 512;

core::Json keptNumber(std::string_view text) {
  return core::Json::binary(std::vector<std::uint8_t>(text.begin(), text.end()), kKeptNumber);
}

// Builds the value through nlohmann's SAX interface, keeping the text of non-integer numbers.
class KeepingBuilder {
 public:
  using number_integer_t = core::Json::number_integer_t;
  using number_unsigned_t = core::Json::number_unsigned_t;
  using number_float_t = core::Json::number_float_t;
  using string_t = core::Json::string_t;
  using binary_t = core::Json::binary_t;

  bool null() { return put(core::Json()); }
  bool boolean(bool v) { return put(core::Json(v)); }
  bool number_integer(number_integer_t v) { return put(core::Json(v)); }
  bool number_unsigned(number_unsigned_t v) { return put(core::Json(v)); }
  bool number_float(number_float_t, const string_t& text) { return put(keptNumber(text)); }
  bool string(string_t& v) { return put(core::Json(std::move(v))); }
  bool binary(binary_t&) { return false; }
  bool start_object(std::size_t) { return open(core::Json::object(), true); }
  bool key(string_t& k) {
    Frame& f = stack_.back();
    if (!f.keys.insert(k).second) return false;
    f.key = std::move(k);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(core::Json::array(), false); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }
  core::Json take() { return std::move(root_); }

 private:
  struct Frame {
    core::Json value;
    bool object;
    std::string key;
    std::set<std::string> keys;
  };
  bool open(core::Json v, bool object) {
    if (stack_.size() >= kMaxJsonDepth) return false;
    stack_.push_back(Frame{std::move(v), object, {}, {}});
    return true;
  }
  bool put(core::Json v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return true;
    }
    Frame& f = stack_.back();
    if (f.object) {
      f.value[f.key] = std::move(v);
    } else {
      f.value.push_back(std::move(v));
    }
    return true;
  }
  bool close() {
    core::Json v = std::move(stack_.back().value);
    stack_.pop_back();
    return put(std::move(v));
  }
  std::vector<Frame> stack_;
  core::Json root_;
};

bool writeKeeping(std::string* out, const core::Json& v) {
  switch (v.type()) {
    case core::Json::value_t::binary: {
      const auto& bin = v.get_binary();
      if (!bin.has_subtype() || bin.subtype() != kKeptNumber) return false;
      out->append(bin.begin(), bin.end());
      return true;
    }
    case core::Json::value_t::array: {
      out->push_back('[');
      bool first = true;
      for (const auto& e : v) {
        if (!first) out->push_back(',');
        first = false;
        if (!writeKeeping(out, e)) return false;
      }
      out->push_back(']');
      return true;
    }
    case core::Json::value_t::object: {
      out->push_back('{');
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out->push_back(',');
        first = false;
        core::AppendJsonString(out, it.key());
        out->push_back(':');
        if (!writeKeeping(out, it.value())) return false;
      }
      out->push_back('}');
      return true;
    }
    default: {
      auto text = core::WriteJson(v);
      if (!text.ok()) return false;
      *out += text.value();
      return true;
    }
  }
}

bool validLabel(std::string_view label) {
  if (label.empty() || label.size() > 63) return false;
  if (label.front() == '-' || label.back() == '-') return false;
  return std::all_of(label.begin(), label.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
}

bool isIPv4(std::string_view text) {
  in_addr addr{};
  return inet_pton(AF_INET, std::string(text).c_str(), &addr) == 1;
}

// The entry in its stored form, or nothing when it is no valid pattern.
std::optional<std::string> normalisePattern(std::string_view raw) {
  std::string_view trimmed = core::TrimSpace(raw);
  if (!trimmed.empty() && trimmed.back() == '.') trimmed.remove_suffix(1);
  std::string entry = core::ToLower(trimmed);
  std::string_view checked = entry;
  if (entry.size() >= 2 && core::HasPrefix(entry, "*.")) checked.remove_prefix(2);
  if (checked.empty() || checked.size() > kMaxPatternBytes) return std::nullopt;
  if (checked.find_first_of("/:@?#*\\ \t\r\n") != std::string_view::npos) {
    return std::nullopt;
  }
  if (isIPv4(checked)) return entry;
  for (std::string_view label : core::Split(checked, '.')) {
    if (!validLabel(label)) return std::nullopt;
  }
  return entry;
}

bool matches(std::string_view pattern, std::string_view host) {
  if (pattern.size() >= 2 && core::HasPrefix(pattern, "*.")) {
    return core::HasSuffix(host, pattern.substr(1));
  }
  return pattern == host;
}

core::Json listJson(const std::vector<std::string>& list) {
  if (list.empty()) return nullptr;
  return core::Json(list);
}

// A query component as a browser's form decoder reads it: "+" is a blank, %XX a byte.
bool queryUnescape(std::string_view in, std::string* out) {
  out->clear();
  for (size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c == '+') {
      out->push_back(' ');
    } else if (c == '%') {
      if (i + 2 >= in.size()) return false;
      int hi = core::HexDigitValue(in[i + 1]);
      int lo = core::HexDigitValue(in[i + 2]);
      if (hi < 0 || lo < 0) return false;
      out->push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else {
      out->push_back(c);
    }
  }
  return true;
}

// Parses a query or form text (malformed pairs are skipped), sets every parameter with a
// sensitive name to the single value "[redacted]", and writes it again sorted by name.
std::string redactQuery(std::string_view query) {
  std::map<std::string, std::vector<std::string>> values;
  for (std::string_view pair : core::Split(query, '&')) {
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    std::string_view key = pair;
    std::string_view value;
    if (size_t eq = pair.find('='); eq != std::string_view::npos) {
      key = pair.substr(0, eq);
      value = pair.substr(eq + 1);
    }
    std::string k, v;
    if (!queryUnescape(key, &k) || !queryUnescape(value, &v)) continue;
    values[k].push_back(std::move(v));
  }
  std::string out;
  for (auto& [key, list] : values) {
    if (sensitive(key)) list = {"[redacted]"};
    for (const std::string& v : list) {
      if (!out.empty()) out.push_back('&');
      out += core::QueryEscape(key);
      out.push_back('=');
      out += core::QueryEscape(v);
    }
  }
  return out;
}

using CurlURL = std::unique_ptr<CURLU, void (*)(CURLU*)>;

std::optional<std::string> urlPart(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, 0) != CURLUE_OK || text == nullptr) {
    curl_free(text);
    return std::nullopt;
  }
  std::string out(text);
  curl_free(text);
  return out;
}

// Steps 1 to 3 and 9 of normalisation: the address parsed, its host taken, and the address
// written again without user information and fragment and with a redacted, sorted query.
core::Error rewriteURL(Exchange& e) {
  CurlURL url(curl_url(), curl_url_cleanup);
  if (!url) return ErrInvalidData;
  if (curl_url_set(url.get(), CURLUPART_URL, e.URL.c_str(),
                   CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS) != CURLUE_OK) {
    return ErrInvalidData;
  }
  auto scheme = urlPart(url.get(), CURLUPART_SCHEME);
  if (!scheme) return ErrInvalidData;
  std::string lowered = core::ToLower(*scheme);
  if (lowered != "http" && lowered != "https" && lowered != "ws" && lowered != "wss") {
    return ErrInvalidData;
  }
  auto host = urlPart(url.get(), CURLUPART_HOST);
  if (!host || host->empty()) return ErrInvalidData;
  if (e.URL.size() > kMaxURLBytes || !core::ValidUTF8(e.URL)) return ErrInvalidData;

  std::string_view name = *host;
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']') {
    name = name.substr(1, name.size() - 2);
  }
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  if (name.empty()) return ErrInvalidData;
  e.Host = core::ToLower(name);

  for (CURLUPart part :
       {CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_OPTIONS, CURLUPART_FRAGMENT}) {
    if (curl_url_set(url.get(), part, nullptr, 0) != CURLUE_OK) return ErrInvalidData;
  }
  // The query is appended as written here: the parser would change the case of its escapes.
  std::string query;
  if (auto received = urlPart(url.get(), CURLUPART_QUERY)) query = redactQuery(*received);
  if (curl_url_set(url.get(), CURLUPART_QUERY, nullptr, 0) != CURLUE_OK) return ErrInvalidData;
  auto text = urlPart(url.get(), CURLUPART_URL);
  if (!text) return ErrInvalidData;
  if (!query.empty()) *text += "?" + query;
  e.URL = std::move(*text);
  return core::Error();
}

// Validates the names and sizes of one header map and deletes its sensitive headers.
core::Error cleanHeaders(HeaderMap& headers) {
  if (headers.size() > kMaxHeaders) return ErrInvalidData;
  for (const auto& [name, value] : headers) {
    if (name.size() > kMaxHeaderName || value.size() > kMaxHeaderValue) return ErrInvalidData;
  }
  std::erase_if(headers, [](const auto& entry) { return sensitive(entry.first); });
  return core::Error();
}

bool formEncoded(const HeaderMap& headers) {
  for (const auto& [name, value] : headers) {
    if (!core::EqualFold(name, "content-type")) continue;
    std::string_view media = value;
    if (size_t semi = media.find(';'); semi != std::string_view::npos)
      media = media.substr(0, semi);
    if (core::EqualFold(core::TrimSpace(media), "application/x-www-form-urlencoded")) return true;
  }
  return false;
}

core::Error cleanBody(std::optional<core::Json>& body, const HeaderMap& headers) {
  if (!body) return core::Error();
  auto before = WriteJsonKeepingNumbers(*body);
  if (!before.ok() || before.value().size() > kMaxBodyBytes) return ErrInvalidData;
  // A form-encoded text body carries its fields as a query does, passwords included.
  if (body->is_string() && formEncoded(headers)) {
    *body = redactQuery(body->get_ref<const std::string&>());
  }
  *body = redact(std::move(*body), 0);
  auto after = WriteJsonKeepingNumbers(*body);
  if (!after.ok() || after.value().size() > kMaxBodyBytes) return ErrInvalidData;
  return core::Error();
}

core::Error readHeaders(const core::Json& object, std::string_view key, HeaderMap* out) {
  auto it = object.find(std::string(key));
  if (it == object.end() || it->is_null()) return core::Error();
  if (!it->is_object()) return ErrInvalidData;
  for (auto h = it->begin(); h != it->end(); ++h) {
    if (!h.value().is_string()) return ErrInvalidData;
    (*out)[h.key()] = h.value().get<std::string>();
  }
  return core::Error();
}

std::optional<core::Json> readBody(const core::Json& object, std::string_view key) {
  auto it = object.find(std::string(key));
  if (it == object.end() || it->is_null()) return std::nullopt;
  return *it;
}

core::Json headersJson(const HeaderMap& headers) {
  core::Json out = core::Json::object();
  for (const auto& [name, value] : headers) out[name] = value;
  return out;
}

}  // namespace

bool Policy::Allows(std::string_view host) const {
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  std::string lowered = core::ToLower(host);
  if (!Enabled) return false;
  for (const std::string& p : Exclude) {
    if (matches(p, lowered)) return false;
  }
  if (AllHosts) return true;
  return std::any_of(Include.begin(), Include.end(),
                     [&](const std::string& p) { return matches(p, lowered); });
}

core::Result<Policy> ParsePolicy(std::string_view bytes) {
  if (bytes.size() > kMaxPolicyBytes) return ErrInvalidData;
  auto parsed = core::ParseJson(bytes);
  if (!parsed.ok()) return ErrInvalidData;
  const core::Json& v = parsed.value();
  Policy p;
  if (v.is_null()) return p;
  if (!v.is_object()) return ErrInvalidData;
  if (core::CheckKnownKeys(v, {"enabled", "all_hosts", "include", "exclude"})) {
    return ErrInvalidData;
  }
  if (core::ReadBool(v, "enabled", &p.Enabled) || core::ReadBool(v, "all_hosts", &p.AllHosts) ||
      core::ReadStringList(v, "include", &p.Include) ||
      core::ReadStringList(v, "exclude", &p.Exclude)) {
    return ErrInvalidData;
  }
  if (p.Include.size() + p.Exclude.size() > kMaxPolicyEntries) return ErrInvalidData;
  for (auto* list : {&p.Include, &p.Exclude}) {
    for (std::string& entry : *list) {
      auto normal = normalisePattern(entry);
      if (!normal) return ErrInvalidData;
      entry = std::move(*normal);
    }
  }
  return p;
}

core::Json PolicyJson(const Policy& policy) {
  core::Json out = core::Json::object();
  out["enabled"] = policy.Enabled;
  out["all_hosts"] = policy.AllHosts;
  out["include"] = listJson(policy.Include);
  out["exclude"] = listJson(policy.Exclude);
  return out;
}

core::Result<core::Json> ParseJsonKeepingNumbers(std::string_view text) {
  if (text.find('\0') != std::string_view::npos || core::HasPrefix(text, "\xEF\xBB\xBF")) {
    return ErrInvalidData;
  }
  KeepingBuilder builder;
  if (!core::Json::sax_parse(text.begin(), text.end(), &builder,
                             nlohmann::detail::input_format_t::json, /*strict=*/true,
                             /*ignore_comments=*/false)) {
    return ErrInvalidData;
  }
  return builder.take();
}

core::Result<std::string> WriteJsonKeepingNumbers(const core::Json& value) {
  std::string out;
  if (!writeKeeping(&out, value)) return ErrInvalidData;
  return out;
}

bool IsKeptNumber(const core::Json& value) {
  return value.is_binary() && value.get_binary().has_subtype() &&
         value.get_binary().subtype() == kKeptNumber;
}

bool sensitive(std::string_view name) {
  std::string squeezed;
  for (char c : name) {
    if (c != '-' && c != '_' && c != '.') squeezed.push_back(c);
  }
  squeezed = core::ToLower(squeezed);
  for (std::string_view word : {"password", "passwd", "secret", "token", "authorization", "cookie",
                                "apikey", "credential"}) {
    if (squeezed.find(word) != std::string::npos) return true;
  }
  return false;
}

core::Json redact(core::Json value, int depth) {
  if (depth > kMaxRedactDepth) return "[depth limit]";
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (sensitive(it.key())) {
        it.value() = "[redacted]";
      } else {
        it.value() = redact(std::move(it.value()), depth + 1);
      }
    }
    return value;
  }
  if (value.is_array()) {
    for (auto& element : value) element = redact(std::move(element), depth + 1);
    return value;
  }
  if (value.is_string()) {
    std::string_view trimmed = core::TrimSpace(value.get_ref<const std::string&>());
    if (trimmed.empty() || (trimmed.front() != '{' && trimmed.front() != '[')) return value;
    auto inner = ParseJsonKeepingNumbers(trimmed);
    if (!inner.ok()) return value;
    auto encoded = WriteJsonKeepingNumbers(redact(std::move(inner).value(), depth + 1));
    if (!encoded.ok()) return value;
    return std::move(encoded).value();
  }
  return value;
}

core::Error Exchange::Normalize(const Policy& policy, core::Time now) {
  if (auto err = rewriteURL(*this)) return err;
  if (!policy.Allows(Host)) return ErrInvalidData;
  if (ID.empty() || ID.size() > kMaxIDBytes ||
      ID.find_first_of(std::string_view("\0\r\n", 3)) != std::string::npos) {
    return ErrInvalidData;
  }
  if (Revision < 0 || PolicyVersion < 1) return ErrInvalidData;
  if (!StartedAt || *StartedAt > now + std::chrono::minutes(5)) return ErrInvalidData;
  if (Status < 0 || Status > 599 || DurationMS < 0 || Method.size() > kMaxMethodBytes ||
      Protocol.size() > kMaxMethodBytes) {
    return ErrInvalidData;
  }
  if (auto err = cleanHeaders(RequestHeaders)) return err;
  if (auto err = cleanHeaders(ResponseHeaders)) return err;
  if (auto err = cleanBody(RequestBody, RequestHeaders)) return err;
  if (auto err = cleanBody(ResponseBody, ResponseHeaders)) return err;
  if (!Failure.empty()) Failure = "transport_error";
  return core::Error();
}

core::Result<Exchange> ExchangeFromJson(const core::Json& v) {
  if (!v.is_object()) return ErrInvalidData;
  if (core::CheckKnownKeys(
          v, {"id", "revision", "policy_version", "started_at", "method", "url", "host", "protocol",
              "status", "duration_ms", "request_headers", "response_headers", "request_body",
              "response_body", "request_truncated", "response_truncated", "complete", "failure"})) {
    return ErrInvalidData;
  }
  Exchange e;
  std::string started;
  if (core::ReadString(v, "id", &e.ID) || core::ReadInt(v, "revision", &e.Revision) ||
      core::ReadInt(v, "policy_version", &e.PolicyVersion) ||
      core::ReadString(v, "started_at", &started) || core::ReadString(v, "method", &e.Method) ||
      core::ReadString(v, "url", &e.URL) || core::ReadString(v, "host", &e.Host) ||
      core::ReadString(v, "protocol", &e.Protocol) || core::ReadInt(v, "status", &e.Status) ||
      core::ReadInt(v, "duration_ms", &e.DurationMS) ||
      core::ReadBool(v, "request_truncated", &e.RequestTruncated) ||
      core::ReadBool(v, "response_truncated", &e.ResponseTruncated) ||
      core::ReadBool(v, "complete", &e.Complete) || core::ReadString(v, "failure", &e.Failure) ||
      readHeaders(v, "request_headers", &e.RequestHeaders) ||
      readHeaders(v, "response_headers", &e.ResponseHeaders)) {
    return ErrInvalidData;
  }
  if (!started.empty() && started != kZeroTime) {
    auto t = core::ParseRFC3339(started);
    if (!t.ok()) return ErrInvalidData;
    e.StartedAt = t.value();
  } else if (v.contains("started_at") && !v["started_at"].is_null() && started.empty()) {
    return ErrInvalidData;  // an empty text is no time
  }
  e.RequestBody = readBody(v, "request_body");
  e.ResponseBody = readBody(v, "response_body");
  return e;
}

core::Json ExchangeJson(const Exchange& e) {
  core::Json out = core::Json::object();
  out["id"] = e.ID;
  out["revision"] = e.Revision;
  out["policy_version"] = e.PolicyVersion;
  out["started_at"] = e.StartedAt ? core::FormatRFC3339Nano(*e.StartedAt) : std::string(kZeroTime);
  out["method"] = e.Method;
  out["url"] = e.URL;
  out["host"] = e.Host;
  out["protocol"] = e.Protocol;
  out["status"] = e.Status;
  out["duration_ms"] = e.DurationMS;
  out["request_headers"] = headersJson(e.RequestHeaders);
  out["response_headers"] = headersJson(e.ResponseHeaders);
  if (e.RequestBody) out["request_body"] = *e.RequestBody;
  if (e.ResponseBody) out["response_body"] = *e.ResponseBody;
  out["request_truncated"] = e.RequestTruncated;
  out["response_truncated"] = e.ResponseTruncated;
  out["complete"] = e.Complete;
  if (!e.Failure.empty()) out["failure"] = e.Failure;
  return out;
}

}  // namespace tessaron::capturepolicy
