// The documents the timeline reads, kept in memory per connection while the database holds
// still: a call for a name in a thousand documents otherwise reads each of them through the id
// index and the table, and each document of the entity table again for its first chunks.
#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/mutex.h"
#include "core/strings.h"
#include "core/utf8.h"
#include "frontend/desktop/localsearch/open_internal.h"
#include "frontend/desktop/localsearch/query_channels.h"

namespace tessaron::localsearch {

namespace {

std::atomic<bool> documentsEnabled{true};

// The bucket of the trigram index that three bytes fall in.
constexpr int kTrigramBucketBits = 16;
uint32_t trigramBucket(const char* p) {
  const uint32_t key = static_cast<unsigned char>(p[0]) |
                       static_cast<uint32_t>(static_cast<unsigned char>(p[1])) << 8 |
                       static_cast<uint32_t>(static_cast<unsigned char>(p[2])) << 16;
  return (key * 2654435761u) >> (32 - kTrigramBucketBits);
}

size_t varintBytes(uint32_t v) {
  size_t n = 1;
  for (; v >= 0x80; v >>= 7) ++n;
  return n;
}

// Calls f(row) for each row of a bucket's list, in ascending order: each a gap from the row
// before it (the first from -1), seven bits a byte, low bits first.
template <typename F>
void eachListedRow(std::span<const uint8_t> list, F f) {
  uint32_t row = 0;
  size_t i = 0;
  while (i < list.size()) {
    uint32_t gap = 0;
    for (int shift = 0; i < list.size(); shift += 7) {
      const uint8_t byte = list[i++];
      gap |= static_cast<uint32_t>(byte & 0x7f) << shift;
      if ((byte & 0x80) == 0) break;
    }
    row += gap;
    f(row - 1);
  }
}

// Calls f(bucket) once for each bucket of a trigram of text without a NUL (no term holds one).
template <typename F>
void eachTrigramBucket(std::string_view text, F f) {
  for (size_t i = 0; i + 3 <= text.size(); ++i) {
    if (text[i] == '\0' || text[i + 1] == '\0' || text[i + 2] == '\0') continue;
    f(trigramBucket(text.data() + i));
  }
}

size_t heapBytes(const std::string& s) {
  // Short strings live inside the object.
  return s.capacity() > 15 ? s.capacity() + 1 : 0;
}

size_t heapBytes(const std::vector<std::string>& v) {
  size_t n = v.capacity() * sizeof(std::string);
  for (const std::string& s : v) n += heapBytes(s);
  return n;
}

size_t documentBytes(const TimelineDocument& d) {
  size_t n = sizeof(TimelineDocument);
  for (const std::string* s :
       {&d.id, &d.sourceID, &d.tenantID, &d.docKind, &d.parentDocID, &d.threadKey, &d.externalURI,
        &d.filePath, &d.fileName, &d.title, &d.participantsJSON, &d.entityTokens,
        &d.visibilityScope, &d.ownerSubjectID, &d.allowedSubjectsJSON, &d.sourceKind, &d.titleLower,
        &d.participantsLower, &d.entityTokensLower}) {
    n += heapBytes(*s);
  }
  n += heapBytes(d.participants) + heapBytes(d.allowedSubjects);
  // The two lookup tables: a node with its key and a bucket each.
  n += 2 * (sizeof(void*) * 2 + sizeof(uint32_t)) + sizeof(std::string) + sizeof(int64_t) +
       heapBytes(d.id);
  return n;
}

// The connection's documents and the versions its calls saw. A connection is used by one lease
// at a time; the registry's mutex only guards the map.
struct documentsState {
  bool settled = false;  // docs answer for `version` (null when they could not be kept)
  unsigned int version = 0;
  std::shared_ptr<const TimelineDocuments> docs;
  TimelineRereadRule reread;
};

struct documentsRegistry {
  core::Mutex mu;
  std::unordered_map<sqlite3*, std::shared_ptr<documentsState>> byConn TESSARON_GUARDED_BY(mu);
};

documentsRegistry& registry() {
  static documentsRegistry* r = new documentsRegistry();  // outlives every connection
  return *r;
}

std::shared_ptr<documentsState> stateOf(sqlite3* db) {
  documentsRegistry& r = registry();
  core::MutexLock lock(r.mu);
  std::shared_ptr<documentsState>& s = r.byConn[db];
  if (s == nullptr) s = std::make_shared<documentsState>();
  return s;
}

}  // namespace

const TimelineDocument* TimelineDocuments::byID(const std::string& id) const {
  auto it = byID_.find(id);
  return it == byID_.end() ? nullptr : &docs_[it->second];
}

const TimelineDocument* TimelineDocuments::byRowid(int64_t rowid) const {
  auto it = byRowid_.find(rowid);
  return it == byRowid_.end() ? nullptr : &docs_[it->second];
}

const TimelineChunk* TimelineDocuments::chunkByRowid(int64_t rowid) const {
  if (rowid < 0 || static_cast<uint64_t>(rowid) >= chunkByRowid_.size()) return nullptr;
  const uint32_t i = chunkByRowid_[static_cast<size_t>(rowid)];
  return i == 0 ? nullptr : &chunks_[i - 1];
}

void TimelineDocuments::entityRowsWithEvery(const std::vector<std::string>& terms,
                                            std::vector<int64_t>* rowids) const {
  // As the table: a term of fewer than three characters matches no row.
  if (terms.empty() ||
      std::any_of(terms.begin(), terms.end(), [](const std::string& t) { return t.size() < 3; })) {
    return;
  }
  std::vector<std::string> lowered;
  lowered.reserve(terms.size());
  std::vector<uint32_t> buckets;
  for (const std::string& t : terms) {
    lowered.push_back(core::ToLower(t));
    eachTrigramBucket(lowered.back(), [&](uint32_t b) { buckets.push_back(b); });
  }
  std::sort(buckets.begin(), buckets.end());
  buckets.erase(std::unique(buckets.begin(), buckets.end()), buckets.end());
  auto list = [&](uint32_t b) {
    return std::span<const uint8_t>(trigramRows_.data() + trigramStart_[b],
                                    trigramStart_[b + 1] - trigramStart_[b]);
  };
  // A row holding every term holds every one of their trigrams, so it is in every bucket's list:
  // the lists are intersected shortest first, and the few rows left are searched.
  std::sort(buckets.begin(), buckets.end(),
            [&](uint32_t a, uint32_t b) { return list(a).size() < list(b).size(); });
  std::vector<uint32_t> rows;
  if (buckets.empty()) {
    // Only a term with a NUL in every three bytes has no trigram to look up: every row is read.
    rows.resize(entityRows_.size());
    for (uint32_t r = 0; r < rows.size(); ++r) rows[r] = r;
  } else {
    eachListedRow(list(buckets.front()), [&](uint32_t r) { rows.push_back(r); });
  }
  for (size_t k = 1; k < buckets.size() && !rows.empty(); ++k) {
    size_t at = 0, kept = 0;
    eachListedRow(list(buckets[k]), [&](uint32_t r) {
      while (at < rows.size() && rows[at] < r) ++at;
      if (at < rows.size() && rows[at] == r) rows[kept++] = rows[at++];
    });
    rows.resize(kept);
  }
  // Each term is looked for in the rows left: its search is prepared once, and the longest
  // term, the likeliest to be missing, is looked for first.
  std::sort(lowered.begin(), lowered.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  using searcher = std::boyer_moore_horspool_searcher<std::string::const_iterator>;
  std::vector<searcher> searchers;
  searchers.reserve(lowered.size());
  for (const std::string& t : lowered) searchers.emplace_back(t.begin(), t.end());
  const std::string_view all(entityText_);
  for (uint32_t r : rows) {
    const EntityRow& row = entityRows_[r];
    const std::string_view text = all.substr(row.offset, row.size);
    if (std::all_of(searchers.begin(), searchers.end(), [&](const searcher& find) {
          return std::search(text.begin(), text.end(), find) != text.end();
        })) {
      rowids->push_back(row.rowid);
    }
  }
}

std::optional<std::span<const int64_t>> TimelineDocuments::firstChunkRowids(
    const TimelineDocument& d) const {
  const auto i = static_cast<size_t>(&d - docs_.data());
  if (i + 1 >= firstChunkStart_.size()) return std::nullopt;
  return std::span<const int64_t>(firstChunks_.data() + firstChunkStart_[i],
                                  firstChunkStart_[i + 1] - firstChunkStart_[i]);
}

bool TimelineDocuments::chunkMayPass(const TimelineChunk& c, std::string_view tenant,
                                     std::string_view subject, bool* allowed) const {
  const std::string& chunkTenant = interned_[c.tenant];
  const std::string& scope = interned_[c.scope];
  const std::string& owner = interned_[c.owner];
  *allowed = false;
  if (!(tenant.empty() || chunkTenant.empty() || chunkTenant == tenant)) return false;
  if (scope == "private") {
    *allowed = owner == subject;
  } else if (scope == "company_shared") {
    *allowed = chunkTenant == tenant;
  } else if (scope == "participants") {
    *allowed = owner == subject;
    return true;
  }
  return *allowed;
}

namespace {

// Reads every chunk's document, id, time and access columns into out; false (and nothing kept)
// when a value is of another type, the rowids are far sparser than the chunks or the bounds are
// passed. Each document's chunks of an ordinal below 2 (the candidate reads' first chunks) are
// listed by rowid, document by document, in *first from (*firstStart)[doc], unless an ordinal
// is neither an integer nor NULL, which leaves both empty.
bool loadChunks(const ConnLease& lease, const std::unordered_map<std::string, uint32_t>& byID,
                std::vector<TimelineChunk>& chunks, std::vector<uint32_t>& byRowid,
                std::string& ids, std::vector<std::string>& interned, std::vector<int64_t>* first,
                std::vector<uint32_t>* firstStart, size_t* bytes) {
  auto cached = prepareCached(lease,
                              "SELECT rowid, id, doc_id, occurred_at, tenant_id, visibility_scope, "
                              "owner_subject_id, ordinal FROM search_chunks");
  if (!cached.ok()) return false;
  SqlStmt& st = **cached;
  // The chunks of one document come one after another and mostly share its access columns:
  // each column is looked up only when it differs from the chunk before.
  std::unordered_map<std::string, uint32_t> internedIndex;
  auto text = [&](int c) {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st.get(), c));
    return std::string_view(p, static_cast<size_t>(sqlite3_column_bytes(st.get(), c)));
  };
  struct lastValue {
    bool set = false;
    std::string text;
    uint32_t index = 0;
  };
  lastValue lastColumn[3], lastDoc;
  auto intern = [&](lastValue& last, std::string_view v) {
    if (last.set && last.text == v) return last.index;
    std::string s(v);
    auto [it, fresh] = internedIndex.try_emplace(s, static_cast<uint32_t>(interned.size()));
    if (fresh) interned.push_back(s);
    last = {true, std::move(s), it->second};
    return last.index;
  };
  std::vector<int64_t> rowids;
  int64_t maxRowid = -1;
  // Room for about ten chunks a document, as most have, so the list rarely moves.
  chunks.reserve(std::min(kTimelineChunksMax, 10 * byID.size()));
  rowids.reserve(chunks.capacity());
  std::vector<std::pair<uint32_t, int64_t>> firsts;  // document, rowid
  bool ordinals = true;
  bool ok = true;
  for (;;) {
    const int rc = st.step();
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) {
      ok = false;
      break;
    }
    static constexpr int kTypes[] = {SQLITE_INTEGER, SQLITE_TEXT, SQLITE_TEXT, SQLITE_INTEGER,
                                     SQLITE_TEXT,    SQLITE_TEXT, SQLITE_TEXT};
    for (int c = 0; ok && c < 7; ++c) ok = sqlite3_column_type(st.get(), c) == kTypes[c];
    const int64_t rowid = st.int64(0);
    if (!ok || rowid < 0 || chunks.size() >= kTimelineChunksMax ||
        ids.size() + chunks.size() * (sizeof(TimelineChunk) + 2 * sizeof(uint32_t)) >
            kTimelineChunksMaxBytes) {
      ok = false;
      break;
    }
    TimelineChunk& c = chunks.emplace_back();
    const std::string_view id = text(1);
    c.idOffset = static_cast<uint32_t>(ids.size());
    c.idSize = static_cast<uint32_t>(id.size());
    ids += id;
    const std::string_view docID = text(2);
    if (!lastDoc.set || lastDoc.text != docID) {
      auto doc = byID.find(std::string(docID));
      lastDoc = {true, std::string(docID),
                 doc != byID.end() ? doc->second : TimelineChunk::kNoDocument};
    }
    c.doc = lastDoc.index;
    c.occurredAt = st.int64(3);
    c.tenant = intern(lastColumn[0], text(4));
    c.scope = intern(lastColumn[1], text(5));
    c.owner = intern(lastColumn[2], text(6));
    rowids.push_back(rowid);
    maxRowid = std::max(maxRowid, rowid);
    const int ordinalType = sqlite3_column_type(st.get(), 7);
    if (ordinalType != SQLITE_INTEGER && ordinalType != SQLITE_NULL) ordinals = false;
    if (ordinals && ordinalType == SQLITE_INTEGER && st.int64(7) < 2 &&
        c.doc != TimelineChunk::kNoDocument) {
      firsts.emplace_back(c.doc, rowid);
    }
  }
  st.reset();
  // A table by rowid only while it is not much wider than the chunks.
  constexpr int64_t kSparseSlack = 65536;
  if (ok && maxRowid > 4 * static_cast<int64_t>(chunks.size()) + kSparseSlack) ok = false;
  if (ok && ids.size() > UINT32_MAX) ok = false;
  if (!ok) {
    chunks.clear();
    ids.clear();
    interned.clear();
    return false;
  }
  first->clear();
  firstStart->clear();
  if (ordinals) {
    // Grouped by document, in the scan's (rowid) order within each.
    firstStart->assign(byID.size() + 1, 0);
    for (const auto& [doc, rowid] : firsts) {
      if (doc < byID.size()) ++(*firstStart)[doc + 1];
    }
    for (size_t d = 0; d < byID.size(); ++d) (*firstStart)[d + 1] += (*firstStart)[d];
    first->resize(firstStart->back());
    std::vector<uint32_t> next(firstStart->begin(), firstStart->end() - 1);
    for (const auto& [doc, rowid] : firsts) {
      if (doc < byID.size()) (*first)[next[doc]++] = rowid;
    }
  }
  const size_t firstBytes =
      first->capacity() * sizeof(int64_t) + firstStart->capacity() * sizeof(uint32_t);
  byRowid.assign(static_cast<size_t>(maxRowid + 1), 0);
  for (size_t i = 0; i < chunks.size(); ++i) {
    byRowid[static_cast<size_t>(rowids[i])] = static_cast<uint32_t>(i + 1);
  }
  chunks.shrink_to_fit();
  ids.shrink_to_fit();
  *bytes += chunks.capacity() * sizeof(TimelineChunk) + byRowid.capacity() * sizeof(uint32_t) +
            ids.capacity() + heapBytes(interned) + firstBytes;
  return true;
}

// Reads the entity table's rows: those whose three columns are ASCII text (a NUL among them
// included) lowered as the trigram tokenizer folds them, A to Z and no other byte, their
// columns joined by a NUL, which no term holds, so no match runs across two; the others by
// rowid only. The kept rows' trigrams are indexed: for each bucket (from start[bucket] on in
// postings) the rows, ascending, with a trigram in it, as gaps (see eachListedRow). False (and
// nothing kept) on a failed read or past the bound.
template <typename Row>
bool loadEntityRows(const ConnLease& lease, std::vector<Row>& rows, std::string& text,
                    std::vector<int64_t>& others, std::vector<uint32_t>& start,
                    std::vector<uint8_t>& postings, size_t* bytes) {
  auto cached = prepareCached(
      lease, "SELECT rowid, entity_tokens, title, participants FROM entities_fts ORDER BY rowid");
  if (!cached.ok()) return false;
  SqlStmt& st = **cached;
  bool ok = true;
  for (;;) {
    const int rc = st.step();
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW ||
        text.size() + rows.size() * sizeof(Row) + others.size() * 8 > kTimelineEntityRowsMaxBytes) {
      ok = false;
      break;
    }
    const int64_t rowid = st.int64(0);
    bool plain = true;
    for (int c = 1; plain && c < 4; ++c) {
      const int type = sqlite3_column_type(st.get(), c);
      if (type == SQLITE_NULL) continue;
      if (type != SQLITE_TEXT) {
        plain = false;
        break;
      }
      const auto* p = sqlite3_column_text(st.get(), c);
      const int n = sqlite3_column_bytes(st.get(), c);
      for (int i = 0; i < n; ++i) {
        if (p[i] >= 0x80) {
          plain = false;
          break;
        }
      }
    }
    if (!plain) {
      others.push_back(rowid);
      continue;
    }
    Row& row = rows.emplace_back();
    row.rowid = rowid;
    row.offset = static_cast<uint32_t>(text.size());
    for (int c = 1; c < 4; ++c) {
      if (c > 1) text += '\0';
      if (sqlite3_column_type(st.get(), c) == SQLITE_NULL) continue;
      const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st.get(), c));
      const size_t n = static_cast<size_t>(sqlite3_column_bytes(st.get(), c));
      for (size_t i = 0; i < n; ++i) {
        const char ch = p[i];
        text += ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch;
      }
    }
    row.size = static_cast<uint32_t>(text.size() - row.offset);
    if (text.size() > UINT32_MAX) {
      ok = false;
      break;
    }
  }
  st.reset();
  if (ok) {
    // Measured, then written; a row's repeated bucket is listed once, each row as its distance
    // from the one before it in the list (the first from -1), seven bits a byte.
    constexpr size_t kBuckets = size_t{1} << kTrigramBucketBits;
    start.assign(kBuckets + 1, 0);
    std::vector<uint32_t> last(kBuckets, 0);  // the row (plus one) that last listed the bucket
    auto each = [&](auto f) {
      for (uint32_t r = 0; r < rows.size(); ++r) {
        eachTrigramBucket(std::string_view(text).substr(rows[r].offset, rows[r].size),
                          [&](uint32_t b) {
                            if (last[b] == r + 1) return;
                            f(b, r + 1 - last[b]);
                            last[b] = r + 1;
                          });
      }
      std::fill(last.begin(), last.end(), 0);
    };
    each([&](uint32_t b, uint32_t gap) { start[b + 1] += varintBytes(gap); });
    for (size_t b = 0; b < kBuckets; ++b) start[b + 1] += start[b];
    if (text.size() + rows.size() * sizeof(Row) + others.size() * 8 +
            start.size() * sizeof(uint32_t) + start.back() >
        kTimelineEntityRowsMaxBytes) {
      ok = false;
    } else {
      postings.resize(start.back());
      std::vector<uint32_t> at(start.begin(), start.end() - 1);
      each([&](uint32_t b, uint32_t gap) {
        for (; gap >= 0x80; gap >>= 7) postings[at[b]++] = static_cast<uint8_t>(gap | 0x80);
        postings[at[b]++] = static_cast<uint8_t>(gap);
      });
    }
  }
  if (!ok) {
    rows.clear();
    text.clear();
    others.clear();
    start.clear();
    postings.clear();
    return false;
  }
  rows.shrink_to_fit();
  text.shrink_to_fit();
  others.shrink_to_fit();
  *bytes += rows.capacity() * sizeof(Row) + text.capacity() + others.capacity() * sizeof(int64_t) +
            start.capacity() * sizeof(uint32_t) + postings.capacity();
  return true;
}

}  // namespace

bool TimelineDocuments::namesSubject(const TimelineDocument& d, std::string_view subject) {
  std::string quoted;
  quoted.reserve(subject.size() + 2);
  quoted += '"';
  quoted += subject;
  quoted += '"';
  return d.allowedSubjectsJSON.find(quoted) != std::string::npos;
}

bool TimelineDocuments::allowsDocument(const TimelineDocument& d, std::string_view tenant,
                                       std::string_view subject) {
  if (!(tenant.empty() || d.tenantID.empty() || d.tenantID == tenant)) return false;
  const std::string& scope = d.visibilityScope;
  if (scope == "private") return d.ownerSubjectID == subject;
  if (scope == "company_shared") return d.tenantID == tenant;
  if (scope == "participants") return d.ownerSubjectID == subject || namesSubject(d, subject);
  return false;
}

core::Error loadTimelineDocuments(const ConnLease& lease, TimelineDocuments& out) {
  out = TimelineDocuments();
  auto cached = prepareCached(
      lease,
      "SELECT d.rowid, d.deleted_at IS NOT NULL, d.occurred_at, d.id, d.source_id, d.tenant_id, "
      "d.doc_kind, d.parent_doc_id, d.thread_key, d.external_uri, d.file_path, d.file_name, "
      "d.title, d.participants_json, d.entity_tokens, d.visibility_scope, d.owner_subject_id, "
      "d.allowed_subjects_json, COALESCE(src.source_kind, '') FROM search_documents d LEFT JOIN "
      "search_sources src ON src.id = d.source_id");
  if (!cached.ok()) return cached.error();
  SqlStmt& st = **cached;
  constexpr int kFirstText = 3, kColumns = 19;
  core::Error err;
  bool refused = false;
  for (;;) {
    const int rc = st.step();
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) {
      err = st.error(rc);
      break;
    }
    // Only values the statements would read alike: text where they read text, an integer time.
    bool typed = sqlite3_column_type(st.get(), 2) == SQLITE_INTEGER;
    for (int c = kFirstText; typed && c < kColumns; ++c) {
      typed = sqlite3_column_type(st.get(), c) == SQLITE_TEXT;
    }
    if (!typed) {
      err = core::Error::New("localsearch: timeline documents: a column of another type");
      refused = true;
      break;
    }
    if (out.docs_.size() >= kTimelineDocumentsMax || out.bytes_ > kTimelineDocumentsMaxBytes) {
      err = core::Error::New("localsearch: timeline documents: too many to keep");
      refused = true;
      break;
    }
    TimelineDocument& d = out.docs_.emplace_back();
    d.rowid = st.int64(0);
    d.deleted = st.int64(1) != 0;
    d.occurredAt = st.int64(2);
    int c = kFirstText;
    for (std::string* s :
         {&d.id, &d.sourceID, &d.tenantID, &d.docKind, &d.parentDocID, &d.threadKey, &d.externalURI,
          &d.filePath, &d.fileName, &d.title, &d.participantsJSON, &d.entityTokens,
          &d.visibilityScope, &d.ownerSubjectID, &d.allowedSubjectsJSON, &d.sourceKind}) {
      *s = st.text(c++);
    }
    d.participants = parseJSONStringSlice(d.participantsJSON);
    if (d.visibilityScope == "participants") {
      d.allowedSubjects = parseJSONStringSlice(d.allowedSubjectsJSON);
    }
    d.titleLower = core::ToLower(d.title);
    d.participantsLower = core::ToLower(core::Join(d.participants, " "));
    d.entityTokensLower = core::ToLower(d.entityTokens);
    d.titleCue = titleHasTimelineCue(d.titleLower);
    out.bytes_ += documentBytes(d);
  }
  st.reset();
  if (err) {
    out = TimelineDocuments();
    out.refused_ = refused;
    return err;
  }
  out.docs_.shrink_to_fit();
  out.byID_.reserve(out.docs_.size());
  out.byRowid_.reserve(out.docs_.size());
  for (uint32_t i = 0; i < out.docs_.size(); ++i) {
    out.byID_.emplace(out.docs_[i].id, i);
    out.byRowid_.emplace(out.docs_[i].rowid, i);
  }
  // Without the chunks or the entity rows the documents still serve.
  (void)loadChunks(lease, out.byID_, out.chunks_, out.chunkByRowid_, out.chunkIDs_, out.interned_,
                   &out.firstChunks_, &out.firstChunkStart_, &out.bytes_);
  out.entityRowsKept_ = loadEntityRows(lease, out.entityRows_, out.entityText_, out.entityOthers_,
                                       out.trigramStart_, out.trigramRows_, &out.bytes_);
  return {};
}

std::shared_ptr<const TimelineDocuments> timelineDocumentsFor(const ConnLease& lease) {
  if (!documentsEnabled.load(std::memory_order_relaxed)) return nullptr;
  unsigned int version = 0;
  if (!connectionDataVersion(lease.db(), &version)) return nullptr;
  std::shared_ptr<documentsState> s = stateOf(lease.db());
  if (s->settled && s->version == version) return s->docs;
  if (!s->reread.readAt(version)) return nullptr;
  // The old documents go first: a connection never holds two sets.
  s->docs.reset();
  auto fresh = std::make_shared<TimelineDocuments>();
  const core::Error err = loadTimelineDocuments(lease, *fresh);
  // A failed read is tried again by the next call; a refusal holds until the next commit.
  if (err && !fresh->refused()) return nullptr;
  s->settled = true;
  s->version = version;
  if (!err) s->docs = std::move(fresh);
  return s->docs;
}

void forgetTimelineDocuments(sqlite3* db) {
  documentsRegistry& r = registry();
  core::MutexLock lock(r.mu);
  r.byConn.erase(db);
}

void setTimelineDocumentsEnabled(bool on) { documentsEnabled.store(on, std::memory_order_relaxed); }

}  // namespace tessaron::localsearch
