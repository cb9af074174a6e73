// The tolerant readers of a tool's argument map and the result maps of the search tools.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/format.h"
#include "core/time.h"
#include "core/utf8.h"
#include "frontend/desktop/searchtools/searchtools.h"

namespace tessaron::searchtools {

namespace {

// Gives a pointer into args, or null when args is no object or lacks the key, so a caller must not
// hold it longer than args lives. A key set to JSON null still gives a non-null pointer, which is
// why the readers go on to check the type.
const core::Json* lookup(const core::Json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(std::string(key));
  return it == args.end() ? nullptr : &*it;
}

std::string trimmed(std::string_view s) { return std::string(core::TrimSpace(s)); }

// A base-10 integer with an optional sign, nothing around it.
bool parseInt64(std::string_view s, int64_t* out) {
  // from_chars accepts a minus but no plus, so one leading plus is dropped by hand. "+7" reads as
  // 7; in "+-7" the plus stays and the parse fails; "++7" fails on the second plus.
  if (s.size() > 1 && s[0] == '+' && s[1] != '-') s.remove_prefix(1);
  if (s.empty()) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), *out);
  // The end check refuses a partial read: "12abc" stops after 12 and fails, though *out may
  // already hold 12, so callers must use *out only on true. A number outside the int64 range fails
  // through ec.
  return ec == std::errc() && p == s.data() + s.size();
}

// A finite real with an optional sign, nothing around it.
bool parseDouble(std::string_view s, double* out) {
  if (s.size() > 1 && s[0] == '+' && s[1] != '-') s.remove_prefix(1);
  if (s.empty()) return false;
  double d = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
  // Text such as "inf" or "nan" is valid to from_chars, so finiteness is tested apart. The result
  // goes through a local, so *out keeps its old value on failure.
  if (ec != std::errc() || p != s.data() + s.size() || !std::isfinite(d)) return false;
  *out = d;
  return true;
}

// The subtype that marks a binary value as a number's text; the JSON reader never makes binary
// values, so no decoded input can pass for one.
constexpr std::uint64_t kNumberTextSubtype = 0x4e;

// Both limits are checked on the input of DecodePilotToolArgs: the size before parsing starts, the
// depth each time a container opens.
constexpr size_t kMaxPilotArgsBytes = 1 << 20;
constexpr size_t kMaxPilotArgsDepth = 64;

// Builds the value the parser reads, keeping each number's text.
class NumberTextBuilder {
 public:
  using number_integer_t = core::Json::number_integer_t;
  using number_unsigned_t = core::Json::number_unsigned_t;
  using number_float_t = core::Json::number_float_t;
  using string_t = core::Json::string_t;
  using binary_t = core::Json::binary_t;

  bool null() { return put(nullptr); }
  bool boolean(bool b) { return put(b); }
  // Integers arrive here already parsed and are written back as decimal digits, while number_float
  // below keeps the literal as it stood in the input. An integer too wide for 64 bits is handed by
  // the parser to number_float, so its digits survive too.
  bool number_integer(number_integer_t v) { return put(JsonNumberText(std::to_string(v))); }
  bool number_unsigned(number_unsigned_t v) { return put(JsonNumberText(std::to_string(v))); }
  bool number_float(number_float_t, const string_t& text) { return put(JsonNumberText(text)); }
  bool string(string_t& v) { return put(std::move(v)); }
  bool binary(binary_t&) { return false; }
  bool start_object(std::size_t) { return open(core::Json::object()); }
  // A single key_ is enough for nested objects: put uses it to place the value before a
  // container's own keys can overwrite it.
  bool key(string_t& k) {
    key_ = std::move(k);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(core::Json::array()); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

  core::Json root;

 private:
  // Stores a value at the current place and returns where it landed. The scalar callbacks return
  // this pointer as bool, so it must be non-null for parsing to go on; open keeps it as the new
  // container's address.
  core::Json* put(core::Json v) {
    if (stack_.empty()) {
      root = std::move(v);
      return &root;
    }
    // The pointers in stack_ stay valid because values are added only to the innermost open
    // container. Its ancestors do not change until it closes, so no push_back can move an element
    // that is still on the stack.
    core::Json& top = *stack_.back();
    if (top.is_array()) {
      top.push_back(std::move(v));
      return &top.back();
    }
    // A duplicate key in an object overwrites the earlier value: {"a":1,"a":2} leaves the text "2"
    // under a.
    core::Json& slot = top[key_];
    slot = std::move(v);
    return &slot;
  }
  bool open(core::Json v) {
    // Refusing here stops the parse. With 64 containers open the 65th is rejected, which also
    // bounds how deep the finished value nests.
    if (stack_.size() >= kMaxPilotArgsDepth) return false;
    stack_.push_back(put(std::move(v)));
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }

  std::vector<core::Json*> stack_;
  std::string key_;
};

// Plain date YYYY-MM-DD.
std::optional<core::Time> parsePlainDate(std::string_view s) {
  // The fixed length and digit checks keep out forms such as "2024-3-1" or a signed year. Month
  // and day ranges are left to ParseRFC3339, which gets the date as midnight UTC.
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
  }
  auto t = core::ParseRFC3339(std::string(s) + "T00:00:00Z");
  if (!t.ok()) return std::nullopt;
  return *t;
}

}  // namespace

// Wraps the text in a tagged binary value. numberTextOf is the reverse and accepts only this tag,
// so an ordinary string "5" and the number 5 stay distinguishable after decoding.
core::Json JsonNumberText(std::string_view text) {
  return core::Json::binary(std::vector<std::uint8_t>(text.begin(), text.end()),
                            kNumberTextSubtype);
}

// The view points into v's own buffer, so v must outlive it and stay unchanged. Binary values
// without the subtype, or with another one, count as no number.
std::optional<std::string_view> numberTextOf(const core::Json& v) {
  if (!v.is_binary()) return std::nullopt;
  const auto& b = v.get_binary();
  if (!b.has_subtype() || b.subtype() != kNumberTextSubtype) return std::nullopt;
  return std::string_view(reinterpret_cast<const char*>(b.data()), b.size());
}

core::Result<core::Json> DecodePilotToolArgs(std::string_view json) {
  const core::Error bad =
      core::Errorf("%w: tool arguments are not valid JSON", localsearch::ErrInvalidArgument);
  // Every failure, be it size, depth, syntax or an exception thrown while building, ends in the
  // same error, so a caller cannot tell them apart.
  if (json.size() > kMaxPilotArgsBytes) return bad;
  NumberTextBuilder builder;
  bool ok = false;
  try {
    ok = core::Json::sax_parse(json, &builder);
  } catch (...) {
    ok = false;
  }
  if (!ok) return bad;
  // The root need not be an object. A bare list or scalar decodes without error, and the argument
  // readers then treat each key as missing.
  return std::move(builder.root);
}

std::string stringArg(const core::Json& args, std::string_view key) {
  const core::Json* v = lookup(args, key);
  // A missing key, a wrong type and a blank string all come out as the empty string, which callers
  // treat as not given.
  if (v == nullptr || !v->is_string()) return {};
  return trimmed(v->get_ref<const std::string&>());
}

std::vector<std::string> stringSliceArg(const core::Json& args, std::string_view key) {
  std::vector<std::string> out;
  const core::Json* v = lookup(args, key);
  if (v == nullptr || !v->is_array()) return out;
  for (const core::Json& e : *v) {
    // Elements that are not strings, or are blank after trimming, are dropped without an error: ["
    // a ", 3, ""] becomes one item, "a". Order and duplicates are kept.
    if (!e.is_string()) continue;
    std::string t = trimmed(e.get_ref<const std::string&>());
    if (!t.empty()) out.push_back(std::move(t));
  }
  return out;
}

int64_t int64Arg(const core::Json& args, std::string_view key) {
  const core::Json* v = lookup(args, key);
  if (v == nullptr) return 0;
  // The unsigned test must come first, since is_number_integer is also true for unsigned values
  // and would let one above INT64_MAX through unclamped.
  if (v->is_number_unsigned()) {
    uint64_t u = v->get<uint64_t>();
    return u > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(u);
  }
  if (v->is_number_integer()) return v->get<int64_t>();
  if (v->is_number_float()) {
    double d = std::trunc(v->get<double>());
    if (!std::isfinite(d)) return 0;
    // The bound is 2^63, the first double past INT64_MAX. Casting a double outside the int64 range
    // is undefined, so both ends are clamped before the cast; within range the fraction is cut
    // toward zero, -2.7 giving -2.
    if (d >= 9.2233720368547758e18) return INT64_MAX;
    if (d <= -9.2233720368547758e18) return INT64_MIN;
    return static_cast<int64_t>(d);
  }
  if (v->is_string()) {
    int64_t n = 0;
    return parseInt64(core::TrimSpace(v->get_ref<const std::string&>()), &n) ? n : 0;
  }
  // Numbers decoded by DecodePilotToolArgs arrive here as text and must be plain integers: "25"
  // gives 25, while "2.5" or "1e3" gives 0.
  if (auto text = numberTextOf(*v)) {
    int64_t n = 0;
    return parseInt64(*text, &n) ? n : 0;
  }
  return 0;
}

// Gives 0 for a missing, unreadable or non-finite value, so 0 does not tell a caller whether the
// key was there. Decoded number text may have a fraction or exponent here, unlike in int64Arg.
double floatArg(const core::Json& args, std::string_view key) {
  const core::Json* v = lookup(args, key);
  if (v == nullptr) return 0;
  if (v->is_number()) {
    const double d = v->get<double>();
    return std::isfinite(d) ? d : 0;
  }
  double d = 0;
  if (v->is_string()) {
    return parseDouble(core::TrimSpace(v->get_ref<const std::string&>()), &d) ? d : 0;
  }
  if (auto text = numberTextOf(*v)) return parseDouble(*text, &d) ? d : 0;
  return 0;
}

// Keeps "not given" apart from false, so each caller picks its own default. Words outside the two
// lists, such as "yes", and numbers, even 1, count as not given.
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
  // Unlike the other readers, this one reports bad input: a number or an unreadable date is an
  // error, while a missing, null or blank value means no bound.
  if (!v->is_string()) {
    return core::Errorf("%w: invalid %s value", localsearch::ErrInvalidArgument, key);
  }
  const std::string t = trimmed(v->get_ref<const std::string&>());
  if (t.empty()) return std::optional<core::Time>{};
  if (auto rfc = core::ParseRFC3339(t); rfc.ok()) return std::optional<core::Time>(*rfc);
  if (auto day = parsePlainDate(t)) {
    // A plain day used as an upper bound has to cover the whole day, so 2024-03-01 becomes
    // 23:59:59.999999999 of that day. A full RFC3339 time is taken as given, whatever endOfDay
    // says.
    if (endOfDay) *day += std::chrono::nanoseconds(86'400'000'000'000 - 1);
    return std::optional<core::Time>(*day);
  }
  return core::Errorf("%w: invalid %s format (expected RFC3339 or YYYY-MM-DD)",
                      localsearch::ErrInvalidArgument, key);
}

std::string formatUTC(core::Time t) {
  // The default time stands for "unknown" and prints as an empty string. Fractions are floored,
  // not rounded, so a printed time is not later than the real one.
  if (t == core::Time{}) return {};
  return core::FormatRFC3339(std::chrono::floor<std::chrono::seconds>(t));
}

core::Json formatSearchReceiptMap(const localsearch::Receipt& r) {
  core::Json m = core::Json::object();
  m["label"] = trimmed(r.Label);
  // The source kind falls back in steps: the receipt's own, then its document kind, then "local".
  // The optional ids further down are left out when empty, whereas the fields set here are present
  // in each receipt.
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
  // A blank visibility is reported as the narrowest reading, "private", the same default the
  // receipt uses.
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

std::string docKindToSearchDojoScope(std::string_view word) {
  static const std::vector<std::pair<std::string_view, std::vector<std::string_view>>> kScopes = {
      {"spreadsheet", {"csv", "xlsx", "sheet", "spreadsheet"}},
      {"doc", {"doc", "docx", "note", "document"}},
      {"attachment", {"pdf", "attachment", "attachment_pdf", "attachment_xlsx"}},
      {"email", {"mail", "email", "gmail", "outlook"}},
      {"chat", {"chat", "slack", "teams", "quends"}},
      {"meeting", {"meeting", "transcript", "meeting_transcript", "fireflies"}},
      {"local", {"local", "local_fs"}},
      {"timeline", {"timeline"}},
  };
  // The word is trimmed and lowercased before an exact match, so " PDF " gives "attachment" and
  // "xlsx" gives "spreadsheet". An unknown word gives "all".
  const std::string w = core::ToLower(core::TrimSpace(word));
  for (const auto& [scope, words] : kScopes) {
    for (std::string_view each : words) {
      if (w == each) return std::string(scope);
    }
  }
  return "all";
}

std::string deriveSearchDojoScope(const std::vector<std::string>& sourceTypes,
                                  std::string_view sourceScope) {
  // Only a single source type names a scope. Two types give "all" even when both belong to one
  // scope, as csv and xlsx do, and sourceScope counts only when no type was given.
  if (sourceTypes.size() == 1) return docKindToSearchDojoScope(sourceTypes[0]);
  if (sourceTypes.empty() && !sourceScope.empty()) return docKindToSearchDojoScope(sourceScope);
  return "all";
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
    // A blank keyword must be skipped, because searching for an empty string succeeds at position
    // 0 and would mark every non-empty query as historical. Case is ignored on both sides.
    if (!kw.empty() && q.find(kw) != std::string::npos) return true;
  }
  return false;
}

}  // namespace tessaron::searchtools
