// The search policy: its defaults, validation, the policy text's decoder and the policy file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "core/filepath.h"
#include "core/files.h"
#include "core/format.h"
#include "core/json.h"
#include "core/strings.h"
#include "core/utf8.h"
#include "frontend/desktop/searchdojo/internal.h"
#include "frontend/desktop/searchdojo/searchdojo.h"

namespace tessaron::searchdojo {

// The checks below wrap this value through %w, so their messages start with its text and then name
// the field at fault.
const core::Error ErrPolicyValidation = core::Error::New("searchdojo: policy validation failed");
const core::Error ErrRedZone = core::Error::New("searchdojo: security red-zone violation");

namespace {

// The limit is inclusive: a file of exactly this many bytes is still read. LoadPolicyFromEnv
// applies it twice, to the reported size and to the bytes that really arrive.
constexpr size_t kMaxPolicyFileBytes = 1'048'576;

// The format must consume exactly one double. The buffer holds even the largest finite value under
// %.4f, which needs 309 digits before the point plus a sign, the point and four decimals.
std::string printf2(const char* fmt, double a) {
  char buf[512];
  std::snprintf(buf, sizeof buf, fmt, a);
  return buf;
}

// Both bounds are inclusive. An rrf_k of 250 against 1 to 200 gives the detail "rrf_k=250.0000 out
// of bounds [1.00, 200.00]".
core::Error checkFiniteRange(std::string_view name, double v, double lo, double hi) {
  // This has to come before the comparison: NaN compares false with both bounds and would
  // otherwise pass as in range.
  if (!std::isfinite(v)) return core::Errorf("%w: %s must be finite", ErrPolicyValidation, name);
  if (v < lo || v > hi) {
    std::string detail = std::string(name) + "=" + printf2("%.4f", v) + " out of bounds [" +
                         printf2("%.2f", lo) + ", " + printf2("%.2f", hi) + "]";
    // The detail goes in as an argument, not as the format, because the name can hold a source key
    // from policy text and a percent sign in it must stay plain text.
    return core::Errorf("%w: %s", ErrPolicyValidation, detail);
  }
  return {};
}

// Both bounds are inclusive, so a lo of 0 admits 0. Integers need no finiteness test.
core::Error checkIntRange(std::string_view name, int64_t v, int64_t lo, int64_t hi) {
  if (v < lo || v > hi) {
    return core::Errorf("%w: %s must be between %d and %d", ErrPolicyValidation, name, lo, hi);
  }
  return {};
}

}  // namespace

// These values must stay within the ranges of Validate(). ParsePolicyJSON returns them unchecked
// for blank text, and a text that sets a single field is validated together with all the defaults
// it left alone, so one bad default would make unrelated policies fail.
SearchPolicy DefaultPolicy() {
  SearchPolicy p;
  p.policy_id = "search-v3-refined-synonyms-radar";
  p.version = "3.0.0";
  p.parent_policy_id = "search-v2-historical-attachment";
  p.enable_historical_intent = true;
  p.historical_keywords = {"ago",        "years ago", "five years",   "eight years", "back in",
                           "originally", "first",     "historically", "archive",     "archived",
                           "old",        "legacy",    "prior",        "previous",    "former",
                           "when did",   "what date", "what year",    "last day",    "left",
                           "departed",   "departure"};
  p.enable_query_expansion = true;
  // Each list belongs to its own key, and the reverse direction needs its own entry: "leave" and
  // "left" name each other through two entries, while "resigned" appears only as a value. Policy
  // text is merged into this map key by key, so naming "order" replaces that list and keeps the
  // other sixteen.
  p.domain_synonyms = {
      {"leave",
       {"left", "departed", "departure", "offboarding", "farewell", "last day", "resigned",
        "exit"}},
      {"left", {"leave", "departed", "departure", "offboarding", "farewell", "last day"}},
      {"order", {"po", "purchase order", "invoice", "shipment", "requisition"}},
      {"po", {"order", "purchase order", "invoice"}},
      {"titanium", {"ti-6al-4v", "ti64", "alloy", "grade 5"}},
      {"bracket", {"brackets", "mounting", "hardware", "fixture", "assembly"}},
      {"brackets", {"bracket", "mounting", "hardware", "fixture"}},
      {"commission", {"payout", "bonus", "spiff", "quota", "earnings", "split"}},
      {"payout", {"commission", "bonus", "compensation", "disbursement"}},
      {"renewal", {"contract", "msa", "subscription", "pricing", "terms"}},
      {"pricing", {"quote", "rate", "proposal", "cost", "fee", "discount"}},
      {"quote", {"pricing", "proposal", "estimate", "bid", "revision"}},
      {"audit", {"soc2", "compliance", "security", "penetration", "findings"}},
      {"warranty", {"rma", "replacement", "defect", "return", "claim"}},
      {"delay", {"slip", "postponed", "rescheduled", "blocked", "late"}},
      {"spreadsheet", {"workbook", "sheet", "xlsx", "ledger", "tracker"}},
      {"meeting", {"call", "sync", "transcript", "review", "standup"}},
  };
  p.fuzzy_trigram_min_len = 3;
  p.rrf_k = 35;
  p.bm25_title_weight = 2.4;
  p.bm25_context_weight = 2.0;
  p.bm25_body_weight = 1.2;
  p.trigram_weight = 0.95;
  p.vector_weight = 0.85;
  p.recency_half_life_days = 240;
  p.historical_recency_scale = 0;
  p.parent_attachment_boost = 1.1;
  p.thread_group_boost = 0.45;
  // A source that is not listed gets 1.0 from SourcePrior. Validate() wants each value here
  // between 0.1 and 3.
  p.source_priors = {{"email", 1.05},           {"attachment_pdf", 1.18},
                     {"attachment_xlsx", 1.18}, {"chat_slack", 0.95},
                     {"chat_quends", 1.0},      {"meeting_transcript", 1.12},
                     {"spreadsheet", 1.15},     {"doc", 1.05}};
  p.chunk_max_tokens = 384;
  p.chunk_overlap_tokens = 64;
  p.include_parent_context_header = true;
  p.radar_min_app_opens = 3;
  p.radar_min_mentions = 2;
  p.radar_min_confidence = 0.72;
  return p;
}

// Returns the first failure only, so a policy with several faults reveals them one at a time.
// Identity comes first, then the flag and safety checks, then the numeric ranges; a policy that
// breaks both a safety rule and a range therefore reports the safety rule.
core::Error SearchPolicy::Validate() const {
  if (core::TrimSpace(policy_id).empty()) {
    return core::Errorf("%w: policy_id is required", ErrPolicyValidation);
  }
  if (core::TrimSpace(version).empty()) {
    return core::Errorf("%w: version is required", ErrPolicyValidation);
  }
  // Only the key is judged. A flag set to false is checked just like one set to true.
  for (const auto& [key, _] : flags) {
    if (auto err = checkFlagKey(key)) return err;
  }
  if (auto err = checkPolicySafetyInvariants(*this)) return err;
  if (auto err = checkIntRange("fuzzy_trigram_min_len", fuzzy_trigram_min_len, 2, 8)) return err;
  if (auto err = checkFiniteRange("rrf_k", rrf_k, 1, 200)) return err;
  if (auto err = checkFiniteRange("bm25_title_weight", bm25_title_weight, 0, 10)) return err;
  if (auto err = checkFiniteRange("bm25_context_weight", bm25_context_weight, 0, 10)) return err;
  if (auto err = checkFiniteRange("bm25_body_weight", bm25_body_weight, 0, 10)) return err;
  // Each weight is already known to be finite and not negative, so the sum is 0 only when all
  // three are 0. One or two zero weights are allowed.
  if (bm25_title_weight + bm25_context_weight + bm25_body_weight <= 0) {
    return core::Errorf("%w: at least one BM25 weight must be positive", ErrPolicyValidation);
  }
  if (auto err = checkFiniteRange("trigram_weight", trigram_weight, 0, 10)) return err;
  if (auto err = checkFiniteRange("vector_weight", vector_weight, 0, 10)) return err;
  if (auto err = checkFiniteRange("recency_half_life_days", recency_half_life_days, 1, 3650)) {
    return err;
  }
  if (auto err = checkFiniteRange("historical_recency_scale", historical_recency_scale, 0, 1)) {
    return err;
  }
  if (auto err = checkFiniteRange("parent_attachment_boost", parent_attachment_boost, 0, 3)) {
    return err;
  }
  if (auto err = checkFiniteRange("thread_group_boost", thread_group_boost, 0, 3)) return err;
  for (const auto& [key, value] : source_priors) {
    // Any key that is not blank is accepted, including a source name the defaults do not list. The
    // key is then built into the field name, so the range error tells which entry is wrong.
    if (core::TrimSpace(key).empty()) {
      return core::Errorf("%w: source_priors contains empty source key", ErrPolicyValidation);
    }
    if (auto err = checkFiniteRange("source_priors[" + key + "]", value, 0.1, 3)) return err;
  }
  if (auto err = checkIntRange("chunk_max_tokens", chunk_max_tokens, 64, 4096)) return err;
  // The upper bound depends on the chunk size, which was checked just above. With 384 tokens an
  // overlap of 383 passes and 384 fails, since a chunk that overlaps completely would bring no new
  // tokens.
  if (chunk_overlap_tokens < 0 || chunk_overlap_tokens >= chunk_max_tokens) {
    return core::Errorf("%w: chunk_overlap_tokens must be in [0, chunk_max_tokens)",
                        ErrPolicyValidation);
  }
  if (auto err = checkIntRange("radar_min_app_opens", radar_min_app_opens, 0, 50)) return err;
  if (auto err = checkIntRange("radar_min_mentions", radar_min_mentions, 0, 50)) return err;
  return checkFiniteRange("radar_min_confidence", radar_min_confidence, 0, 1);
}

// Works on a policy that was never validated too: a missing source and a stored prior of 0 or less
// both give 1.0.
double SearchPolicy::SourcePrior(std::string_view source) const {
  auto it = source_priors.find(std::string(source));
  if (it != source_priors.end() && it->second > 0) return it->second;
  return 1.0;
}

std::string SearchPolicy::SummaryLine() const {
  auto b = [](bool v) { return v ? "true" : "false"; };
  char buf[256];
  // The arguments must keep the order and types of the format, because snprintf reads them
  // unchecked by type: PRId64 for the int64_t fields, %zu for the map size. Output beyond the
  // buffer is cut off, not written past its end.
  std::snprintf(buf, sizeof buf,
                " [hist=%s(scale=%.2f,hl=%.0fd) parentHdr=%s(boost=%.2f) syn=%s(%zu) "
                "trigram=%.2f(min=%" PRId64 ") rrfK=%.0f radar=(opens>=%" PRId64
                ",mentions>=%" PRId64 ",conf>=%.2f)]",
                b(enable_historical_intent), historical_recency_scale, recency_half_life_days,
                b(include_parent_context_header), parent_attachment_boost,
                b(enable_query_expansion), domain_synonyms.size(), trigram_weight,
                fuzzy_trigram_min_len, rrf_k, radar_min_app_opens, radar_min_mentions,
                radar_min_confidence);
  // The ID and version are joined outside the fixed buffer, so their length cannot crowd out the
  // settings.
  return policy_id + "@" + version + buf;
}

// The keys written here must match the names in fields(), because ParsePolicyJSON refuses a text
// with a key it does not know. A new policy field needs a line in both places.
core::Json PolicyToJSON(const SearchPolicy& p) {
  core::Json j = core::Json::object();
  j["policy_id"] = p.policy_id;
  j["version"] = p.version;
  // An empty parent ID, keyword list or map is left out altogether, whereas numbers and switches
  // are written even when they are 0 or false.
  if (!p.parent_policy_id.empty()) j["parent_policy_id"] = p.parent_policy_id;
  j["enable_historical_intent"] = p.enable_historical_intent;
  if (!p.historical_keywords.empty()) j["historical_keywords"] = p.historical_keywords;
  j["enable_query_expansion"] = p.enable_query_expansion;
  if (!p.domain_synonyms.empty()) {
    core::Json syn = core::Json::object();
    for (const auto& [k, v] : p.domain_synonyms) syn[k] = v;
    j["domain_synonyms"] = std::move(syn);
  }
  j["fuzzy_trigram_min_len"] = p.fuzzy_trigram_min_len;
  j["rrf_k"] = p.rrf_k;
  j["bm25_title_weight"] = p.bm25_title_weight;
  j["bm25_context_weight"] = p.bm25_context_weight;
  j["bm25_body_weight"] = p.bm25_body_weight;
  j["trigram_weight"] = p.trigram_weight;
  j["vector_weight"] = p.vector_weight;
  j["recency_half_life_days"] = p.recency_half_life_days;
  j["historical_recency_scale"] = p.historical_recency_scale;
  j["parent_attachment_boost"] = p.parent_attachment_boost;
  j["thread_group_boost"] = p.thread_group_boost;
  if (!p.source_priors.empty()) {
    core::Json pri = core::Json::object();
    for (const auto& [k, v] : p.source_priors) pri[k] = v;
    j["source_priors"] = std::move(pri);
  }
  j["chunk_max_tokens"] = p.chunk_max_tokens;
  j["chunk_overlap_tokens"] = p.chunk_overlap_tokens;
  j["include_parent_context_header"] = p.include_parent_context_header;
  j["radar_min_app_opens"] = p.radar_min_app_opens;
  j["radar_min_mentions"] = p.radar_min_mentions;
  j["radar_min_confidence"] = p.radar_min_confidence;
  if (!p.flags.empty()) {
    core::Json f = core::Json::object();
    for (const auto& [k, v] : p.flags) f[k] = v;
    j["flags"] = std::move(f);
  }
  return j;
}

// ---- The decoder of policy text ---------------------------------------------------------------
//
// Core's strict reader matches keys exactly and replaces whole values; policy text instead names
// fields in any case and merges its maps into the defaults, so the fields are decoded here.

namespace {

// Each kind stands for one C++ member type, and decodeField casts to that type without a check. A
// new kind needs a reader and a case there.
enum class Kind { kText, kBool, kInt, kReal, kTextList, kSynonyms, kPriors, kFlags };

// One row of the decoder's table. The name is both the JSON key and the member's name, since the
// macro below makes it from the member itself.
struct Field {
  const char* name;
  Kind kind;
  // Gives the member's address with its type erased; the kind is the only record of what it points
  // to. The lambdas capture nothing, which is what lets them convert to a plain function pointer.
  void* (*at)(SearchPolicy&);
};

#define TESSARON_POLICY_FIELD(member, kind)                            \
  Field {                                                              \
#member, kind, [](SearchPolicy & p) -> void* { return &p.member; } \
  }

// Built on the first call and shared afterwards. The kind in each row must fit the member's real
// type: kInt means int64_t, kReal double, kPriors a map to double. The compiler cannot catch a
// mismatch, because the address travels as void*, and the decoder would then write through a
// pointer of the wrong type.
const std::vector<Field>& fields() {
  static const std::vector<Field> kFields = {
      TESSARON_POLICY_FIELD(policy_id, Kind::kText),
      TESSARON_POLICY_FIELD(version, Kind::kText),
      TESSARON_POLICY_FIELD(parent_policy_id, Kind::kText),
      TESSARON_POLICY_FIELD(enable_historical_intent, Kind::kBool),
      TESSARON_POLICY_FIELD(historical_keywords, Kind::kTextList),
      TESSARON_POLICY_FIELD(enable_query_expansion, Kind::kBool),
      TESSARON_POLICY_FIELD(domain_synonyms, Kind::kSynonyms),
      TESSARON_POLICY_FIELD(fuzzy_trigram_min_len, Kind::kInt),
      TESSARON_POLICY_FIELD(rrf_k, Kind::kReal),
      TESSARON_POLICY_FIELD(bm25_title_weight, Kind::kReal),
      TESSARON_POLICY_FIELD(bm25_context_weight, Kind::kReal),
      TESSARON_POLICY_FIELD(bm25_body_weight, Kind::kReal),
      TESSARON_POLICY_FIELD(trigram_weight, Kind::kReal),
      TESSARON_POLICY_FIELD(vector_weight, Kind::kReal),
      TESSARON_POLICY_FIELD(recency_half_life_days, Kind::kReal),
      TESSARON_POLICY_FIELD(historical_recency_scale, Kind::kReal),
      TESSARON_POLICY_FIELD(parent_attachment_boost, Kind::kReal),
      TESSARON_POLICY_FIELD(thread_group_boost, Kind::kReal),
      TESSARON_POLICY_FIELD(source_priors, Kind::kPriors),
      TESSARON_POLICY_FIELD(chunk_max_tokens, Kind::kInt),
      TESSARON_POLICY_FIELD(chunk_overlap_tokens, Kind::kInt),
      TESSARON_POLICY_FIELD(include_parent_context_header, Kind::kBool),
      TESSARON_POLICY_FIELD(radar_min_app_opens, Kind::kInt),
      TESSARON_POLICY_FIELD(radar_min_mentions, Kind::kInt),
      TESSARON_POLICY_FIELD(radar_min_confidence, Kind::kReal),
      TESSARON_POLICY_FIELD(flags, Kind::kFlags),
  };
  return kFields;
}

#undef TESSARON_POLICY_FIELD

// An exact name is looked for in the whole table before case is ignored, so "RRF_K" still finds
// rrf_k. Returns null for an unknown key; otherwise the pointer leads into the static table and
// stays valid.
const Field* findField(const std::string& key) {
  for (const Field& f : fields()) {
    if (key == f.name) return &f;
  }
  for (const Field& f : fields()) {
    if (core::EqualFold(key, f.name)) return &f;
  }
  return nullptr;
}

core::Error wrongType(std::string_view where, std::string_view want) {
  return core::Errorf("json: %s wants %s", where, want);
}

// The scalar readers share one contract: null succeeds and leaves the target alone, so the default
// survives, and a wrong type fails before anything is written.
core::Error readText(const core::Json& v, std::string_view where, std::string* out) {
  if (v.is_null()) return {};  // a null text stays as it was
  if (!v.is_string()) return wrongType(where, "a string");
  *out = v.get<std::string>();
  return {};
}

// The unsigned case is handled first so that a value above the signed maximum is refused before
// the cast: 9223372036854775807 is accepted and 9223372036854775808 is not.
core::Error readInt(const core::Json& v, std::string_view where, int64_t* out) {
  if (v.is_null()) return {};
  // Integers only as written without fraction or exponent, which the reader keeps as integers.
  if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return core::Errorf("json: %s is out of range for a 64-bit integer", where);
    }
    *out = static_cast<int64_t>(u);
    return {};
  }
  // Negative integers take this path. They are decoded here without complaint, and Validate()
  // later refuses them by range.
  if (!v.is_number_integer()) return wrongType(where, "an integer");
  *out = v.get<int64_t>();
  return {};
}

core::Error readReal(const core::Json& v, std::string_view where, double* out) {
  if (v.is_null()) return {};
  // Integers count as numbers here, so an rrf_k written as 40 is read as 40.0.
  if (!v.is_number()) return wrongType(where, "a number");
  *out = v.get<double>();
  return {};
}

core::Error readBool(const core::Json& v, std::string_view where, bool* out) {
  if (v.is_null()) return {};
  if (!v.is_boolean()) return wrongType(where, "a boolean");
  *out = v.get<bool>();
  return {};
}

// A list replaces the old one whole: historical_keywords with one word drops all the default
// keywords. Null empties the list, unlike the scalar readers, where null keeps the value.
core::Error readTextList(const core::Json& v, std::string_view where,
                         std::vector<std::string>* out) {
  if (v.is_null()) {
    out->clear();
    return {};
  }
  if (!v.is_array()) return wrongType(where, "a list of strings");
  // Collected on the side, so a bad element part-way through leaves the target list as it was.
  std::vector<std::string> list;
  list.reserve(v.size());
  for (const auto& e : v) {
    // Starts empty for each element, and readText leaves it so on null; a null inside the list
    // thus becomes an empty string.
    std::string s;
    if (auto err = readText(e, where, &s)) return err;
    list.push_back(std::move(s));
  }
  *out = std::move(list);
  return {};
}

// Adds to the map instead of replacing it: keys in the text overwrite or join the existing
// entries, and the others stay. An empty object changes nothing, while null clears the whole map.
// If a later entry fails, the earlier ones are already merged, so the caller must discard the
// target.
template <typename Map, typename ReadOne>
core::Error mergeMap(const core::Json& v, std::string_view where, Map* out, ReadOne readOne) {
  if (v.is_null()) {
    out->clear();
    return {};
  }
  if (!v.is_object()) return wrongType(where, "an object");
  for (const auto& [key, value] : v.items()) {
    // A fresh value rather than the existing entry, so null does not keep the old one. A null flag
    // becomes false and a null synonym list becomes empty; a null prior becomes 0, which
    // Validate() then refuses as below 0.1.
    typename Map::mapped_type one{};
    if (auto err = readOne(value, std::string(where) + "[" + key + "]", &one)) return err;
    (*out)[key] = std::move(one);
  }
  return {};
}

core::Error decodeField(const Field& f, const core::Json& v, SearchPolicy* p) {
  void* at = f.at(*p);
  const std::string where = std::string("field ") + core::Quote(f.name);
  // There is no default label, so a compiler that warns about unhandled enumerators will point
  // here when a kind is added.
  switch (f.kind) {
    case Kind::kText:
      return readText(v, where, static_cast<std::string*>(at));
    case Kind::kBool:
      return readBool(v, where, static_cast<bool*>(at));
    case Kind::kInt:
      return readInt(v, where, static_cast<int64_t*>(at));
    case Kind::kReal:
      return readReal(v, where, static_cast<double*>(at));
    case Kind::kTextList:
      return readTextList(v, where, static_cast<std::vector<std::string>*>(at));
    case Kind::kSynonyms:
      return mergeMap(v, where, static_cast<std::map<std::string, std::vector<std::string>>*>(at),
                      [](const core::Json& e, const std::string& w, std::vector<std::string>* o) {
                        return readTextList(e, w, o);
                      });
    case Kind::kPriors:
      return mergeMap(
          v, where, static_cast<std::map<std::string, double>*>(at),
          [](const core::Json& e, const std::string& w, double* o) { return readReal(e, w, o); });
    case Kind::kFlags:
      return mergeMap(
          v, where, static_cast<std::map<std::string, bool>*>(at),
          [](const core::Json& e, const std::string& w, bool* o) { return readBool(e, w, o); });
  }
  return {};
}

// Writes the fields straight into p in the order the object yields them, so after an error p may
// be partly changed. If two spellings of a scalar field differ only in case, the one visited later
// wins.
core::Error decodePolicy(std::string_view text, SearchPolicy* p) {
  auto doc = core::ParseJson(text);
  if (!doc.ok()) return doc.error();
  if (!doc->is_object()) return core::Error::New("json: policy text must be one JSON object");
  for (const auto& [key, value] : doc->items()) {
    const Field* f = findField(key);
    // An unknown key is an error, so a misspelt setting is reported instead of silently leaving
    // the default in force.
    if (!f) return core::Errorf("json: unknown field %q", key);
    if (auto err = decodeField(*f, value, p)) return err;
  }
  return {};
}

}  // namespace

// The text is a set of changes to DefaultPolicy(), not a complete policy: fields it does not name
// keep their defaults, and blank text gives the defaults as they are.
core::Result<SearchPolicy> ParsePolicyJSON(std::string_view text) {
  text = core::TrimSpace(text);
  if (text.empty()) return DefaultPolicy();
  // Runs on the raw text, before the decoder can stop at an unknown field or wrong type, so a
  // red-zone key is reported as such. Text that is not valid JSON passes this step and fails in
  // decodePolicy.
  if (auto err = checkRawPolicyJSONForRedZone(text)) return err;
  SearchPolicy p = DefaultPolicy();
  if (auto err = decodePolicy(text, &p)) {
    return core::Errorf("%w: parse policy json: %v", ErrPolicyValidation, err);
  }
  // Checks the merged result, so a text can fail against a default it never mentions:
  // {"chunk_max_tokens": 64} is refused because the default overlap of 64 is not below it.
  if (auto err = p.Validate()) return err;
  return p.Clone();
}

// Returns a policy and an error side by side. An unset or blank variable is no error and gives the
// defaults; a file that cannot be opened, examined or read, or is too large, gives the defaults
// together with the error.
LoadedPolicy LoadPolicyFromEnv() {
  std::string raw(core::TrimSpace(core::GetEnv("TESSARON_SEARCH_DOJO_POLICY")));
  if (raw.empty()) return {DefaultPolicy(), {}};
  const std::string path = core::filepath::Clean(raw);
  // Non-blocking, so a FIFO named as the policy cannot hold start-up; it is refused below.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    return {DefaultPolicy(),
            core::Errorf("searchdojo: read policy file: %w", core::PathError("open", path, errno))};
  }
  // Closes the descriptor on every return below, so a new early exit needs no close of its own.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  // Asks about the open descriptor, not the path, so the type and size belong to the very file
  // that is read even if the path is replaced meanwhile.
  if (::fstat(fd, &st) != 0) {
    return {DefaultPolicy(),
            core::Errorf("searchdojo: stat policy file: %w", core::PathError("stat", path, errno))};
  }
  // Opening read-only also succeeds for directories and devices, so the type has to be checked
  // here.
  if (!S_ISREG(st.st_mode)) {
    return {DefaultPolicy(),
            core::Errorf("%w: policy path must be a regular file", ErrPolicyValidation)};
  }
  // Refuses an oversized file before the buffer is allocated. The cast matches the unsigned limit.
  if (static_cast<uint64_t>(st.st_size) > kMaxPolicyFileBytes) {
    return {DefaultPolicy(),
            core::Errorf("%w: policy file size %d exceeds %d byte limit", ErrPolicyValidation,
                         static_cast<int64_t>(st.st_size), kMaxPolicyFileBytes)};
  }
  std::string data;
  // One byte more than the limit, so a file that grew after fstat shows itself by filling the
  // extra byte instead of being cut to an acceptable length.
  data.resize(kMaxPolicyFileBytes + 1);
  size_t got = 0;
  // A read may return fewer bytes than asked for, so the loop goes on until end of file or a full
  // buffer.
  while (got < data.size()) {
    ssize_t n = ::read(fd, data.data() + got, data.size() - got);
    if (n < 0) {
      // A signal interrupted the call before any data came; got is unchanged, so the same read is
      // tried again.
      if (errno == EINTR) continue;
      return {DefaultPolicy(), core::Errorf("searchdojo: read policy file: %w",
                                            core::PathError("read", path, errno))};
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  if (got > kMaxPolicyFileBytes) {
    return {DefaultPolicy(), core::Errorf("%w: policy file exceeds %d byte limit",
                                          ErrPolicyValidation, kMaxPolicyFileBytes)};
  }
  // Drops the zero bytes left from the first resize, which would otherwise reach the JSON parser
  // as trailing text.
  data.resize(got);
  auto parsed = ParsePolicyJSON(data);
  // Here the policy beside the error is a value-initialised SearchPolicy, not DefaultPolicy() as
  // in the failures above, so a caller must look at the error before using the policy.
  if (!parsed.ok()) return {SearchPolicy{}, parsed.error()};
  return {std::move(*parsed), {}};
}

}  // namespace tessaron::searchdojo
