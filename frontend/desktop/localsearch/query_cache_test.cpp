/*
 * Checks the response cache and the JSON forms of the query records without a database. Small
 * builders make requests, keys and responses; the tests then compare keys, fill caches past their
 * entry and byte limits, and read entries back to see which survived. Each cache test owns its
 * cache and passes Put a generation taken from it, as a real query does. Order matters inside the
 * cache tests, since a successful Get also makes its entry the most recently used. The JSON checks
 * compare whole texts, so they pin the order of keys as well as their values.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json.h"
#include "core/time.h"
#include "frontend/desktop/localsearch/store_internal.h"

namespace tessaron::localsearch {
namespace {

QueryRequest req(const std::string& q) {
  QueryRequest r;
  r.Query = q;
  r.Limit = 10;
  r.CallerSubjectID = "ann";
  return r;
}

// The tenant is fixed, so keys from here differ only by request, subject or epoch.
CacheKey key(const QueryRequest& r, const std::string& subject = "ann",
             const std::string& epoch = "1") {
  return makeQueryCacheKey("acme", subject, epoch, r);
}

// Gives each hit a locator with a nested array, so a copy that shared inner values would show up
// in the tests.
QueryResponse response(const std::string& q, int hits) {
  QueryResponse resp;
  resp.Query = q;
  resp.DetectedYears = {2023};
  resp.Hits = std::vector<QueryHit>();
  for (int i = 0; i < hits; ++i) {
    QueryHit h;
    h.ChunkID = "c" + std::to_string(i);
    h.MatchedSignals = {"fts"};
    h.Receipt.Locator = core::Json::object();
    h.Receipt.Locator["page"] = i + 1;
    h.Receipt.Locator["nested"] = core::Json::array({"x"});
    resp.Hits->push_back(h);
  }
  return resp;
}

TEST(QueryCacheKey, Cases) {
  QueryRequest full = req("  Budget Q3 ");
  full.Person = " Ann ";
  full.DateFrom = core::FromUnixSeconds(-1);
  full.DateTo = core::FromUnixSeconds(5);
  full.SourceTypes = {" PDF", "email ", "email"};
  full.IncludeAttachments = true;
  // The types trim and lower to pdf, email, email and sort to "email,email,pdf". Attachments set
  // to true give 1, and the unset historical mode gives "a".
  EXPECT_EQ(queryCacheText(full), "budget q3|ann|-1|5|email,email,pdf|1|a|10");
  EXPECT_EQ(key(full).QueryHash.size(), 32u);
  // The four empty fields between the five bars are person, both dates and source types; "d" and
  // "a" mark the two absent flags.
  EXPECT_EQ(queryCacheText(req("x")), "x|||||d|a|10");

  struct Case {
    const char* name;
    QueryRequest a, b;
    bool same;
  };
  // Takes the request by value, so each case changes its own copy.
  auto with = [](QueryRequest r, auto change) {
    change(r);
    return r;
  };
  const Case cases[] = {
      {"letter case and blanks", req("Budget"), req("  budget "), true},
      {"limits", req("x"), with(req("x"), [](QueryRequest& r) { r.Limit = 100; }), false},
      {"pages", req("x"), with(req("x"), [](QueryRequest& r) { r.Offset = 20; }), false},
      {"include_attachments absent and true", req("x"),
       with(req("x"), [](QueryRequest& r) { r.IncludeAttachments = true; }), false},
      {"historical_mode absent and false", req("x"),
       with(req("x"), [](QueryRequest& r) { r.HistoricalMode = false; }), false},
      {"source types differing in case, blanks and order",
       with(req("x"),
            [](QueryRequest& r) {
              r.SourceTypes = {"PDF", " email"};
            }),
       with(req("x"),
            [](QueryRequest& r) {
              r.SourceTypes = {"email", "pdf "};
            }),
       true},
      {"a repeated source type",
       with(req("x"),
            [](QueryRequest& r) {
              r.SourceTypes = {"pdf", "pdf"};
            }),
       with(req("x"), [](QueryRequest& r) { r.SourceTypes = {"pdf"}; }), false},
      {"the caller's fields are not hashed", req("x"),
       with(req("x"), [](QueryRequest& r) { r.CallerSubjectID = "bob"; }), true},
  };
  for (const Case& c : cases) {
    // The case name is printed on failure, since the loop gives every case the same source line.
    EXPECT_EQ(key(c.a) == key(c.b), c.same) << c.name;
  }
  // The caller and the epoch are part of the key itself.
  EXPECT_FALSE(key(req("x"), "ann") == key(req("x"), "bob"));
  EXPECT_FALSE(key(req("x"), "ann", "1") == key(req("x"), "ann", "2"));
  // Blanks around subject and epoch are trimmed before they enter the key.
  EXPECT_TRUE(key(req("x"), " ann ", " 1 ") == key(req("x")));
}

TEST(QueryCache, EvictionReplacementAndCopies) {
  QueryLRUCache cache(256);
  uint64_t gen = cache.Generation();
  // Fills the cache exactly to its limit with q0 to q255, leaving q0 as the oldest entry.
  for (int i = 0; i < 256; ++i) cache.Put(key(req("q" + std::to_string(i))), response("q", 1), gen);
  EXPECT_EQ(cache.Len(), 256);
  ASSERT_TRUE(cache.Get(key(req("q0"))).has_value());  // read: most recent now
  // The 257th question forces one eviction; as q0 was just read, q1 is now the oldest.
  cache.Put(key(req("q256")), response("q256", 1), gen);
  EXPECT_EQ(cache.Len(), 256);
  EXPECT_TRUE(cache.Get(key(req("q0"))).has_value());
  EXPECT_FALSE(cache.Get(key(req("q1"))).has_value());  // the least recently used went

  // Putting an existing key drops the old entry first, so the count stays at 256 and nothing else
  // is evicted.
  cache.Put(key(req("q0")), response("replaced", 2), gen);
  EXPECT_EQ(cache.Len(), 256);
  auto got = cache.Get(key(req("q0")));
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->Query, "replaced");
  EXPECT_FALSE(got->CacheHit);

  // Changes the returned copy at every depth: a signal, a locator value, a nested array and the
  // hit list itself. The second Get must still show the stored contents.
  got->Hits->at(0).MatchedSignals.push_back("changed");
  got->Hits->at(0).Receipt.Locator["page"] = 99;
  got->Hits->at(0).Receipt.Locator["nested"].push_back("y");
  got->Hits->pop_back();
  auto again = cache.Get(key(req("q0")));
  ASSERT_TRUE(again.has_value());
  ASSERT_EQ(again->Hits->size(), 2u);
  EXPECT_EQ(again->Hits->at(0).MatchedSignals, (std::vector<std::string>{"fts"}));
  EXPECT_EQ(core::WriteJsonOrNull(again->Hits->at(0).Receipt.Locator),
            "{\"page\":1,\"nested\":[\"x\"]}");

  // A present, empty hit list stays present.
  QueryResponse empty;
  empty.Hits = std::vector<QueryHit>();
  // Set to true on purpose: the JSON below shows false because Put clears the flag on the copy it
  // stores.
  empty.CacheHit = true;
  cache.Put(key(req("empty")), empty, gen);
  auto e = cache.Get(key(req("empty")));
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(core::WriteJsonOrNull(ToJson(*e)),
            "{\"query\":\"\",\"historical_mode\":false,\"hits\":[],\"total_candidates\":0,"
            "\"cache_hit\":false,\"elapsed_ms\":0}");
  // An absent list (a failed query's) is null.
  EXPECT_NE(core::WriteJsonOrNull(ToJson(QueryResponse{})).find("\"hits\":null"),
            std::string::npos);

  QueryLRUCache off(0);
  // With a capacity of 0, Put returns at once and keeps nothing.
  off.Put(key(req("x")), empty, off.Generation());
  EXPECT_EQ(off.Len(), 0);
}

TEST(QueryCache, ByteBudget) {
  // Responses with a passage of 1000 bytes in each hit: the budget holds about three of ten.
  auto passages = [](const std::string& q, int hits) {
    QueryResponse r = response(q, hits);
    for (QueryHit& h : *r.Hits) h.Receipt.Quote.assign(1000, 'p');
    return r;
  };
  // The size does not depend on the cache key, so every ten-hit answer built from "q" counts
  // exactly this much.
  const int64_t one = approxBytes(passages("q", 10));
  ASSERT_GT(one, 10 * 1000);
  // A budget of three and a half answers: the fourth Put reaches 4 * one and evicts one entry, and
  // so does the fifth, which leaves q2, q3 and q4.
  QueryLRUCache cache(256, 3 * one + one / 2);
  const uint64_t gen = cache.Generation();
  for (int i = 0; i < 5; ++i) cache.Put(key(req("q" + std::to_string(i))), passages("q", 10), gen);
  EXPECT_EQ(cache.Len(), 3);
  EXPECT_EQ(cache.Bytes(), 3 * one);
  EXPECT_FALSE(cache.Get(key(req("q1"))).has_value());  // the least recently used went first
  EXPECT_TRUE(cache.Get(key(req("q2"))).has_value());
  EXPECT_TRUE(cache.Get(key(req("q4"))).has_value());

  // A replaced answer counts once, by its new size.
  cache.Put(key(req("q4")), passages("q", 1), gen);
  EXPECT_EQ(cache.Len(), 3);
  // The two untouched answers, q2 and q3, still count in full; q4 now counts with a single hit.
  EXPECT_EQ(cache.Bytes(), 2 * one + approxBytes(passages("q", 1)));

  // An answer larger than the whole budget is not kept, and the older one to it goes.
  cache.Put(key(req("q4")), passages("q", 40), gen);
  EXPECT_FALSE(cache.Get(key(req("q4"))).has_value());
  EXPECT_EQ(cache.Len(), 2);
  // Dropping the old q4 also takes its bytes off the total, although nothing was stored in its
  // place.
  EXPECT_EQ(cache.Bytes(), 2 * one);
  EXPECT_TRUE(cache.Get(key(req("q2"))).has_value());

  cache.Wipe();
  EXPECT_EQ(cache.Bytes(), 0);
}

TEST(QueryCache, APutReadBeforeAWipeIsDropped) {
  QueryLRUCache cache(8);
  uint64_t before = cache.Generation();  // a query starts reading the index
  cache.Wipe();                          // a write commits and wipes
  // The wipe raised the generation, so the number in before no longer matches and the answer is
  // refused.
  cache.Put(key(req("x")), response("stale", 1), before);
  EXPECT_EQ(cache.Len(), 0);
  // The same key is accepted once the generation is read after the wipe.
  cache.Put(key(req("x")), response("fresh", 1), cache.Generation());
  EXPECT_EQ(cache.Len(), 1);
  cache.Wipe();
  EXPECT_EQ(cache.Len(), 0);
  EXPECT_FALSE(cache.Get(key(req("x"))).has_value());
}

TEST(QueryRecords, JsonForms) {
  QueryRequest r = req("Budget");
  r.DateFrom = core::FromUnixSeconds(1'700'000'000);
  r.SourceTypes = {"pdf"};
  // An explicit false must appear in the JSON, whereas the unset include_attachments must not.
  r.HistoricalMode = false;
  r.ACLEpoch = "3";
  r.Offset = 40;
  std::string text = core::WriteJsonOrNull(ToJson(r));
  EXPECT_EQ(text,
            "{\"query\":\"Budget\",\"date_from\":\"2023-11-14T22:13:20Z\",\"source_types\":"
            "[\"pdf\"],\"historical_mode\":false,\"limit\":10,\"offset\":40,"
            "\"caller_subject_id\":\"ann\",\"acl_epoch\":\"3\"}");
  QueryRequest back;
  // An error converts to true, so ASSERT_FALSE here means that parsing succeeded.
  ASSERT_FALSE(FromJson(*core::ParseJson(text), &back));
  EXPECT_EQ(core::WriteJsonOrNull(ToJson(back)), text);
  EXPECT_FALSE(back.IncludeAttachments.has_value());
  // Three refusals: an unknown key, a text where a boolean belongs, and a date that is not RFC
  // 3339.
  EXPECT_TRUE(FromJson(*core::ParseJson("{\"query\":\"x\",\"extra\":1}"), &back));
  EXPECT_TRUE(FromJson(*core::ParseJson("{\"include_attachments\":\"yes\"}"), &back));
  EXPECT_TRUE(FromJson(*core::ParseJson("{\"date_to\":\"tomorrow\"}"), &back));

  QueryHit h;
  h.ChunkID = "c";
  h.DocID = "d";
  h.DocKind = "pdf";
  h.ChunkKind = "pdf_page";
  h.Title = "T";
  h.Snippet = "s";
  h.Score = 0.1234;
  h.VisibilityScope = "private";
  h.OwnerSubjectID = "ann";
  h.Receipt.Label = "T, page 2";
  h.Receipt.Locator = core::Json::object({{"page", 2}});
  h.Receipt.DocID = "d";
  h.Receipt.Visibility = "private";
  h.MatchedSignals = {"fts", "title"};
  // The unset parent, thread, context header and quote are left out, while the unset times are
  // still written, as the first day of year 1.
  EXPECT_EQ(core::WriteJsonOrNull(ToJson(h)),
            "{\"chunk_id\":\"c\",\"doc_id\":\"d\",\"doc_kind\":\"pdf\",\"chunk_kind\":"
            "\"pdf_page\",\"title\":\"T\",\"snippet\":\"s\",\"occurred_at\":"
            "\"0001-01-01T00:00:00Z\",\"score\":0.1234,\"visibility_scope\":\"private\","
            "\"owner_subject_id\":\"ann\",\"receipt\":{\"label\":\"T, page 2\",\"locator\":"
            "{\"page\":2},\"occurred_at\":\"0001-01-01T00:00:00Z\",\"visibility\":\"private\","
            "\"doc_id\":\"d\"},\"matched_signals\":[\"fts\",\"title\"]}");
}

}  // namespace
}  // namespace tessaron::localsearch
