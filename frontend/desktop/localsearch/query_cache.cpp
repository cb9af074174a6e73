// The query records with their JSON forms, and the store's response cache.
#include <algorithm>
#include <cmath>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "core/crypto.h"
#include "core/format.h"
#include "core/time.h"
#include "core/utf8.h"
#include "frontend/desktop/localsearch/store_internal.h"

namespace tessaron::localsearch {

namespace {

using core::Json;

std::string lowerTrim(std::string_view s) { return core::ToLower(core::TrimSpace(s)); }

// Leaves the key out when the text is empty, so in the JSON an empty value and a missing one look
// the same.
void putText(Json& j, const char* key, const std::string& v) {
  if (!v.empty()) j[key] = v;
}

void putList(Json& j, const char* key, const std::vector<std::string>& v) {
  if (v.empty()) return;
  Json a = Json::array();
  for (const auto& s : v) a.push_back(s);
  j[key] = std::move(a);
}

core::Error keyError(std::string_view key) {
  return core::Wrap(core::ErrJsonType, core::Format("localsearch: key %q", key));
}

// A missing key and a null both succeed and leave *out untouched, so the field stays absent. Any
// other non-string value is an error that names the key, as is a text that does not parse as RFC
// 3339.
core::Error readOptionalTime(const Json& j, const char* key, std::optional<core::Time>* out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return {};
  if (!it->is_string()) return keyError(key);
  auto t = core::ParseRFC3339(it->get_ref<const std::string&>());
  if (!t.ok()) return core::Annotate(core::Format("localsearch: key %q", key), t.error());
  *out = *t;
  return {};
}

// Takes only a JSON true or false: the text "yes" or the number 1 is an error, while a missing key
// or a null leaves the field absent, which is distinct from false.
core::Error readOptionalBool(const Json& j, const char* key, std::optional<bool>* out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return {};
  if (!it->is_boolean()) return keyError(key);
  *out = it->get<bool>();
  return {};
}

// Every text member of a hit, for the walks that must miss none: the wipe and the size the
// cache's byte budget counts.
template <typename Hit, typename Visit>
void forEachHitText(Hit& h, Visit visit) {
  // MatchedSignals and Receipt.Locator are not plain text members, so zeroResponse and approxBytes
  // each handle them on their own. A new text member of a hit or receipt has to join this list, or
  // it is neither overwritten nor counted.
  for (auto* t : {&h.ChunkID,
                  &h.DocID,
                  &h.ParentDocID,
                  &h.ThreadKey,
                  &h.DocKind,
                  &h.ChunkKind,
                  &h.Title,
                  &h.ContextHeader,
                  &h.Snippet,
                  &h.VisibilityScope,
                  &h.OwnerSubjectID,
                  &h.Receipt.Label,
                  &h.Receipt.SourceKind,
                  &h.Receipt.DocKind,
                  &h.Receipt.PathOrURI,
                  &h.Receipt.Quote,
                  &h.Receipt.Visibility,
                  &h.Receipt.DocID,
                  &h.Receipt.ParentDocID,
                  &h.Receipt.ChunkID}) {
    visit(*t);
  }
}

// Overwrites a text's bytes before it is released, so a wiped answer does not linger in freed
// memory.
void zero(std::string& s) {
  // The fill has to come first: after clear() the range would be empty and nothing would be
  // overwritten.
  std::fill(s.begin(), s.end(), '\0');
  s.clear();
}

// Descends through arrays and objects to overwrite the string values in them, and only then
// assigns null, which releases the tree.
void zeroJson(Json& j) {
  if (j.is_string()) {
    zero(j.get_ref<std::string&>());
  } else if (j.is_structured()) {
    for (auto& v : j) zeroJson(v);
  }
  j = nullptr;
}

void zeroResponse(QueryResponse& r) {
  zero(r.Query);
  if (r.Hits) {
    for (QueryHit& h : *r.Hits) {
      forEachHitText(h, [](std::string& t) { zero(t); });
      for (std::string& s : h.MatchedSignals) zero(s);
      zeroJson(h.Receipt.Locator);
    }
  }
  // Resetting to a default value also clears the numbers, the years and the hit list, which
  // becomes absent rather than empty.
  r = QueryResponse{};
}

}  // namespace

// ---- JSON forms ---------------------------------------------------------------------------

Json ToJson(const QueryRequest& r) {
  // The query and the caller's subject are written even when empty; the other fields appear only
  // when set. A limit or offset of 0 is left out, which FromJson reads back as 0.
  Json j = Json::object();
  j["query"] = r.Query;
  if (r.DateFrom) j["date_from"] = timeJson(*r.DateFrom);
  if (r.DateTo) j["date_to"] = timeJson(*r.DateTo);
  putText(j, "person", r.Person);
  putList(j, "source_types", r.SourceTypes);
  if (r.IncludeAttachments) j["include_attachments"] = *r.IncludeAttachments;
  if (r.HistoricalMode) j["historical_mode"] = *r.HistoricalMode;
  if (r.Limit != 0) j["limit"] = r.Limit;
  if (r.Offset != 0) j["offset"] = r.Offset;
  j["caller_subject_id"] = r.CallerSubjectID;
  putText(j, "caller_tenant_id", r.CallerTenantID);
  putText(j, "acl_epoch", r.ACLEpoch);
  return j;
}

// Fills a local record and moves it to *out only at the end, so a failure at any key leaves the
// caller's record as it was. An unknown key is refused before any value is read, so a misspelled
// filter cannot pass unnoticed.
core::Error FromJson(const Json& j, QueryRequest* out) {
  if (!j.is_object()) return keyError("request");
  if (core::Error err =
          core::CheckKnownKeys(j, {"query", "date_from", "date_to", "person", "source_types",
                                   "include_attachments", "historical_mode", "limit", "offset",
                                   "caller_subject_id", "caller_tenant_id", "acl_epoch"})) {
    return err;
  }
  QueryRequest r;
  if (core::Error err = core::ReadString(j, "query", &r.Query)) return err;
  if (core::Error err = readOptionalTime(j, "date_from", &r.DateFrom)) return err;
  if (core::Error err = readOptionalTime(j, "date_to", &r.DateTo)) return err;
  if (core::Error err = core::ReadString(j, "person", &r.Person)) return err;
  if (core::Error err = core::ReadStringList(j, "source_types", &r.SourceTypes)) return err;
  if (core::Error err = readOptionalBool(j, "include_attachments", &r.IncludeAttachments)) {
    return err;
  }
  if (core::Error err = readOptionalBool(j, "historical_mode", &r.HistoricalMode)) return err;
  int64_t limit = 0;
  if (core::Error err = core::ReadInt(j, "limit", &limit)) return err;
  // Any integer is a valid limit (it is clamped later); one beyond int is clamped here.
  r.Limit = static_cast<int>(std::clamp<int64_t>(limit, INT32_MIN, INT32_MAX));
  int64_t offset = 0;
  if (core::Error err = core::ReadInt(j, "offset", &offset)) return err;
  // An offset of 3000000000 becomes 2147483647 here instead of wrapping to a negative number;
  // Query later clamps it to between 0 and kMaxQueryOffset.
  r.Offset = static_cast<int>(std::clamp<int64_t>(offset, INT32_MIN, INT32_MAX));
  if (core::Error err = core::ReadString(j, "caller_subject_id", &r.CallerSubjectID)) return err;
  if (core::Error err = core::ReadString(j, "caller_tenant_id", &r.CallerTenantID)) return err;
  if (core::Error err = core::ReadString(j, "acl_epoch", &r.ACLEpoch)) return err;
  *out = std::move(r);
  return {};
}

Json ToJson(const Receipt& r) {
  Json j = Json::object();
  j["label"] = r.Label;
  putText(j, "source_kind", r.SourceKind);
  putText(j, "doc_kind", r.DocKind);
  putText(j, "path_or_uri", r.PathOrURI);
  // A locator that is null, empty or not an object is left out, so a reader that finds the key can
  // rely on an object with at least one member.
  if (r.Locator.is_object() && !r.Locator.empty()) j["locator"] = r.Locator;
  putText(j, "quote", r.Quote);
  j["occurred_at"] = timeJson(r.OccurredAt);
  j["visibility"] = r.Visibility;
  j["doc_id"] = r.DocID;
  putText(j, "parent_doc_id", r.ParentDocID);
  putText(j, "chunk_id", r.ChunkID);
  return j;
}

Json ToJson(const QueryHit& h) {
  Json j = Json::object();
  j["chunk_id"] = h.ChunkID;
  j["doc_id"] = h.DocID;
  putText(j, "parent_doc_id", h.ParentDocID);
  putText(j, "thread_key", h.ThreadKey);
  j["doc_kind"] = h.DocKind;
  j["chunk_kind"] = h.ChunkKind;
  j["title"] = h.Title;
  putText(j, "context_header", h.ContextHeader);
  j["snippet"] = h.Snippet;
  j["occurred_at"] = timeJson(h.OccurredAt);
  j["score"] = h.Score;
  j["visibility_scope"] = h.VisibilityScope;
  j["owner_subject_id"] = h.OwnerSubjectID;
  j["receipt"] = ToJson(h.Receipt);
  putList(j, "matched_signals", h.MatchedSignals);
  return j;
}

Json ToJson(const QueryResponse& r) {
  Json j = Json::object();
  j["query"] = r.Query;
  j["historical_mode"] = r.HistoricalMode;
  if (!r.DetectedYears.empty()) {
    Json years = Json::array();
    for (int y : r.DetectedYears) years.push_back(y);
    j["detected_years"] = std::move(years);
  }
  // Keeps two cases apart: a present list with no hits becomes [], an absent list becomes null.
  if (r.Hits) {
    Json hits = Json::array();
    for (const QueryHit& h : *r.Hits) hits.push_back(ToJson(h));
    j["hits"] = std::move(hits);
  } else {
    j["hits"] = nullptr;
  }
  j["total_candidates"] = r.TotalCandidates;
  if (r.More) j["more"] = true;
  j["cache_hit"] = r.CacheHit;
  j["elapsed_ms"] = r.ElapsedMs;
  return j;
}

// ---- Keys ---------------------------------------------------------------------------------

size_t CacheKeyHash::operator()(const CacheKey& k) const {
  std::hash<std::string> h;
  size_t v = h(k.QueryHash);
  for (const std::string* s : {&k.TenantID, &k.SubjectID, &k.ACLEpoch}) {
    // Mixes each field into the running value with shifts, so the order counts: swapping tenant
    // and subject generally gives a different hash.
    v ^= h(*s) + 0x9e3779b97f4a7c15ULL + (v << 6) + (v >> 2);
  }
  return v;
}

// Builds one text from the request's own fields in a fixed order, so requests that differ only in
// letter case, outer blanks or the order of source types share an entry. Repeated types are kept:
// "pdf,pdf" and "pdf" are different texts. The caller's fields are not in it; makeQueryCacheKey
// puts them in the key separately.
std::string queryCacheText(const QueryRequest& r) {
  auto seconds = [](const std::optional<core::Time>& t) {
    return t ? std::to_string(unixSeconds(*t)) : std::string();
  };
  std::vector<std::string> types;
  for (const auto& t : r.SourceTypes) types.push_back(lowerTrim(t));
  std::sort(types.begin(), types.end());
  std::string joined;
  for (size_t i = 0; i < types.size(); ++i) {
    if (i > 0) joined.push_back(',');
    joined += types[i];
  }
  // An absent flag gets its own letter, so it is keyed apart from both true and false.
  auto flag = [](const std::optional<bool>& b, const char* absent) {
    return b ? std::string(*b ? "1" : "0") : std::string(absent);
  };
  // The offset is added only when positive: with a limit of 10 the first page ends in "|10" and
  // the page at offset 20 in "|10|@20". Query clamps limit and offset before building the key, so
  // a limit of 0 and one of 10 share an entry there.
  return lowerTrim(r.Query) + "|" + lowerTrim(r.Person) + "|" + seconds(r.DateFrom) + "|" +
         seconds(r.DateTo) + "|" + joined + "|" + flag(r.IncludeAttachments, "d") + "|" +
         flag(r.HistoricalMode, "a") + "|" + std::to_string(r.Limit) +
         (r.Offset > 0 ? "|@" + std::to_string(r.Offset) : std::string());
}

// Tenant, subject and epoch come as arguments because Query fills in defaults for a blank tenant
// or epoch; the request's own fields may still be blank. They stay in the key unhashed, so one
// caller's answer does not match another's question.
CacheKey makeQueryCacheKey(std::string_view tenant, std::string_view subject,
                           std::string_view aclEpoch, const QueryRequest& request) {
  core::Sha256Digest d = core::Sha256(queryCacheText(request));
  CacheKey k;
  k.TenantID = std::string(core::TrimSpace(tenant));
  k.SubjectID = std::string(core::TrimSpace(subject));
  k.ACLEpoch = std::string(core::TrimSpace(aclEpoch));
  // Keeps the first 16 bytes of the digest, which gives 32 hex digits.
  k.QueryHash = core::HexEncode(std::string_view(reinterpret_cast<const char*>(d.data()), 16));
  return k;
}

QueryResponse cloneQueryResponse(const QueryResponse& response) {
  // Every member is a value (strings, vectors, JSON values own their contents), so a copy
  // shares nothing with its source.
  return response;
}

// An estimate for the cache's budget: record sizes plus text lengths, without spare string
// capacity or allocator overhead. The same contents give the same number.
int64_t approxBytes(const QueryResponse& response) {
  int64_t n = static_cast<int64_t>(sizeof(QueryResponse) + response.Query.size() +
                                   response.DetectedYears.size() * sizeof(int));
  if (!response.Hits) return n;
  for (const QueryHit& h : *response.Hits) {
    n += static_cast<int64_t>(sizeof(QueryHit));
    forEachHitText(h, [&n](const std::string& t) { n += static_cast<int64_t>(t.size()); });
    for (const std::string& s : h.MatchedSignals) {
      n += static_cast<int64_t>(sizeof(std::string) + s.size());
    }
    // The locator is counted by the length of its JSON text, which stands in for the size of the
    // tree in memory.
    if (!h.Receipt.Locator.is_null()) {
      n += static_cast<int64_t>(core::WriteJsonOrNull(h.Receipt.Locator).size());
    }
  }
  return n;
}

// ---- Cache --------------------------------------------------------------------------------

std::optional<QueryResponse> QueryLRUCache::Get(const CacheKey& key) {
  core::MutexLock lock(mu_);
  auto it = items_.find(key);
  if (it == items_.end()) return std::nullopt;
  // splice moves the list node to the front without copying it, so the iterators held in items_
  // stay valid.
  order_.splice(order_.begin(), order_, it->second);
  return cloneQueryResponse(it->second->value);
}

void QueryLRUCache::Put(const CacheKey& key, const QueryResponse& response, uint64_t generation) {
  if (capacity_ <= 0) return;
  // Measuring and copying happen before the lock is taken, so other threads do not wait for them.
  const int64_t bytes = approxBytes(response);
  // Too large to keep: the older answer to the same question goes too, as it is stale now.
  QueryResponse copy = bytes <= maxBytes_ ? cloneQueryResponse(response) : QueryResponse{};
  copy.CacheHit = false;
  core::MutexLock lock(mu_);
  // Checked under the lock that Wipe also takes: if a wipe ran after the caller read its
  // generation, the numbers differ and the answer is dropped.
  if (generation != generation_) return;
  if (auto it = items_.find(key); it != items_.end()) drop(it->second);
  if (bytes > maxBytes_) return;
  order_.push_front(LruEntry{key, std::move(copy), bytes});
  items_[key] = order_.begin();
  bytes_ += bytes;
  // Evicts from the least recently used end. The new entry fits the budget by itself and the
  // capacity is at least 1, so the loop stops before reaching it at the front.
  while (static_cast<int>(order_.size()) > capacity_ || bytes_ > maxBytes_) {
    drop(std::prev(order_.end()));
  }
}

// Callers must hold mu_. The list node goes last because its key, size and value are read before
// that, and the iterator is invalid afterwards.
void QueryLRUCache::drop(std::list<LruEntry>::iterator it) {
  items_.erase(it->key);
  bytes_ -= it->bytes;
  zeroResponse(it->value);
  order_.erase(it);
}

// Raising the generation in the same locked step as the clearing means a Put with an older number
// is refused whenever it arrives.
void QueryLRUCache::Wipe() {
  core::MutexLock lock(mu_);
  ++generation_;
  for (LruEntry& e : order_) zeroResponse(e.value);
  order_.clear();
  items_ = {};
  // The fresh map gets room for a full cache again; max keeps a negative capacity from turning
  // into a huge unsigned size.
  items_.reserve(static_cast<size_t>(std::max(capacity_, 0)));
  bytes_ = 0;
}

int QueryLRUCache::Len() const {
  core::MutexLock lock(mu_);
  return static_cast<int>(order_.size());
}

int64_t QueryLRUCache::Bytes() const {
  core::MutexLock lock(mu_);
  return bytes_;
}

// Read this before reading any row and hand it to Put; a number taken afterwards could let an
// answer built from older rows into the cache.
uint64_t QueryLRUCache::Generation() const {
  core::MutexLock lock(mu_);
  return generation_;
}

}  // namespace tessaron::localsearch
