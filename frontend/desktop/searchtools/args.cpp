// The tolerant readers of a tool's argument map and the result maps of the search tools.
#include <charconv>
#include <cmath>
#include <string>

#include "core/format.h"
#include "core/time.h"
#include "core/utf8.h"
#include "frontend/desktop/searchtools/searchtools.h"

namespace tessaron::searchtools {

namespace {

const core::Json* lookup(const core::Json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(std::string(key));
  return it == args.end() ? nullptr : &*it;
}

std::string trimmed(std::string_view s) { return std::string(core::TrimSpace(s)); }

bool parseInt64(std::string_view s, int64_t* out) {
  if (s.empty()) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), *out);
  return ec == std::errc() && p == s.data() + s.size();
}

// Plain date YYYY-MM-DD.
std::optional<core::Time> parsePlainDate(std::string_view s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
  }
  auto t = core::ParseRFC3339(std::string(s) + "T00:00:00Z");
  if (!t.ok()) return std::nullopt;
  return *t;
}

}  // namespace

std::string stringArg(const core::Json& args, std::string_view key) {
  const core::Json* v = lookup(args, key);
  if (v == nullptr || !v->is_string()) return {};
  return trimmed(v->get_ref<const std::string&>());
}

std::vector<std::string> stringSliceArg(const core::Json& args, std::string_view key) {
  std::vector<std::string> out;
  const core::Json* v = lookup(args, key);
  if (v == nullptr || !v->is_array()) return out;
  for (const core::Json& e : *v) {
    if (!e.is_string()) continue;
    std::string t = trimmed(e.get_ref<const std::string&>());
    if (!t.empty()) out.push_back(std::move(t));
  }
  return out;
}

int64_t int64Arg(const core::Json& args, std::string_view key) {
  const core::Json* v = lookup(args, key);
  if (v == nullptr) return 0;
  if (v->is_number_unsigned()) {
    uint64_t u = v->get<uint64_t>();
    return u > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(u);
  }
  if (v->is_number_integer()) return v->get<int64_t>();
  if (v->is_number_float()) {
    double d = std::trunc(v->get<double>());
    if (!std::isfinite(d)) return 0;
    if (d >= 9.2233720368547758e18) return INT64_MAX;
    if (d <= -9.2233720368547758e18) return INT64_MIN;
    return static_cast<int64_t>(d);
  }
  if (v->is_string()) {
    int64_t n = 0;
    return parseInt64(core::TrimSpace(v->get_ref<const std::string&>()), &n) ? n : 0;
  }
  return 0;
}

std::optional<bool> optionalBoolArg(const core::Json& args, std::string_view key) {
  const core::Json* v = lookup(args, key);
  if (v == nullptr) return std::nullopt;
  if (v->is_boolean()) return v->get<bool>();
  if (!v->is_string()) return std::nullopt;
  const std::string t = trimmed(v->get_ref<const std::string&>());
  for (const char* s : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (t == s) return true;
  }
  for (const char* s : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (t == s) return false;
  }
  return std::nullopt;
}

core::Result<std::optional<core::Time>> parseSearchDateArg(const core::Json& args,
                                                           std::string_view key, bool endOfDay) {
  const core::Json* v = lookup(args, key);
  if (v == nullptr || v->is_null()) return std::optional<core::Time>{};
  if (!v->is_string()) {
    return core::Errorf("%w: invalid %s value", localsearch::ErrInvalidArgument, key);
  }
  const std::string t = trimmed(v->get_ref<const std::string&>());
  if (t.empty()) return std::optional<core::Time>{};
  if (auto rfc = core::ParseRFC3339(t); rfc.ok()) return std::optional<core::Time>(*rfc);
  if (auto day = parsePlainDate(t)) {
    if (endOfDay) *day += std::chrono::nanoseconds(86'400'000'000'000 - 1);
    return std::optional<core::Time>(*day);
  }
  return core::Errorf("%w: invalid %s format (expected RFC3339 or YYYY-MM-DD)",
                      localsearch::ErrInvalidArgument, key);
}

std::string formatUTC(core::Time t) {
  if (t == core::Time{}) return {};
  return core::FormatRFC3339(std::chrono::floor<std::chrono::seconds>(t));
}

core::Json formatSearchReceiptMap(const localsearch::Receipt& r) {
  core::Json m = core::Json::object();
  m["label"] = trimmed(r.Label);
  std::string kind = trimmed(r.SourceKind);
  if (kind.empty()) kind = trimmed(r.DocKind);
  if (kind.empty()) kind = "local";
  m["source_kind"] = kind;
  m["uri_or_path"] = trimmed(r.PathOrURI);
  m["locator"] = r.Locator.is_object() ? r.Locator : core::Json::object();
  m["quote"] = trimmed(r.Quote);
  m["occurred_at"] = formatUTC(r.OccurredAt);
  std::string vis = trimmed(r.Visibility);
  m["visibility"] = vis.empty() ? "private" : vis;
  if (!r.DocID.empty()) m["doc_id"] = r.DocID;
  if (!r.ParentDocID.empty()) m["parent_doc_id"] = r.ParentDocID;
  if (!r.ChunkID.empty()) m["chunk_id"] = r.ChunkID;
  if (!r.DocKind.empty()) m["doc_kind"] = r.DocKind;
  return m;
}

core::Json formatLocalHitMap(const localsearch::QueryHit& h) {
  core::Json m = core::Json::object();
  m["doc_id"] = h.DocID;
  m["chunk_id"] = h.ChunkID;
  m["doc_kind"] = h.DocKind;
  m["chunk_kind"] = h.ChunkKind;
  m["title"] = h.Title;
  m["context_header"] = h.ContextHeader;
  m["snippet"] = h.Snippet;
  m["occurred_at"] = formatUTC(h.OccurredAt);
  m["score"] = h.Score;
  std::string vis = trimmed(h.VisibilityScope);
  m["visibility"] = vis.empty() ? "private" : vis;
  m["origins"] = core::Json::array({"local"});
  core::Json signals = core::Json::array();
  for (const std::string& s : h.MatchedSignals) signals.push_back(s);
  m["matched_signals"] = std::move(signals);
  m["receipt"] = formatSearchReceiptMap(h.Receipt);
  if (!h.ParentDocID.empty()) m["parent_doc_id"] = h.ParentDocID;
  if (!h.ThreadKey.empty()) m["thread_key"] = h.ThreadKey;
  return m;
}

const std::vector<std::string>& defaultHistoricalKeywords() {
  static const std::vector<std::string> kKeywords = {
      "ago",      "years ago",    "five years", "eight years", "back in",   "originally",
      "first",    "historically", "archive",    "archived",    "old",       "legacy",
      "prior",    "previous",     "former",     "when did",    "what date", "what year",
      "last day", "left",         "departed",   "departure"};
  return kKeywords;
}

bool matchesPolicyHistoricalKeywords(std::string_view query,
                                     const std::vector<std::string>& keywords) {
  const std::string q = core::ToLower(core::TrimSpace(query));
  if (q.empty()) return false;
  for (const std::string& k : keywords) {
    const std::string kw = core::ToLower(core::TrimSpace(k));
    if (!kw.empty() && q.find(kw) != std::string::npos) return true;
  }
  return false;
}

}  // namespace tessaron::searchtools
