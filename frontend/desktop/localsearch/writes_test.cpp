/*
 * Drives the write side of the local search store against SQLite files in a temporary home and
 * checks the outcome by reading the tables directly with SQL. Table-driven cases each get a fresh
 * fixture, write batches or tombstones through the store, then compare rows, counts and full-text
 * matches. Separate tests cover argument errors, source rows, cache invalidation and the path
 * helpers. The last two tests follow grouped batches, whose rows stay invisible to a second reader
 * until the group is committed. Document ids and chunk counts are chosen so that each expected
 * number can be worked out by hand.
 */
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/crypto.h"
#include "core/json.h"
#include "core/strings.h"
#include "core/time.h"
#include "frontend/desktop/localsearch/store_internal.h"
#include "frontend/desktop/localsearch/store_test_util.h"
#include "testing/temp_home/temp_home.h"

namespace tessaron::localsearch {
namespace {

namespace fs = std::filesystem;
using testing::makeItem;
using testing::mustOpen;
using testing::RawDB;
using testing::TempHome;

// Passed wherever cancellation plays no part; the cancelled context of the group test is derived
// from it.
const core::Context kBg = core::Context::Background();

// A store on its own file with a clock the case moves, and direct reads beside it.
struct Fixture {
  // Declared first so that it is destroyed last: members go in reverse order, so the raw reader
  // and the store are gone before the temporary home that holds their file.
  TempHome home;
  // Unix seconds returned by the store's NowFn. A case advances it between writes to tell
  // created_at from updated_at; nothing else moves it.
  int64_t clock = 1'700'000'000;
  std::unique_ptr<Store> store;
  std::unique_ptr<RawDB> raw;
  Fixture() {
    // The clock lambda captures this, so a Fixture must stay where it was built: a copy or move
    // would leave the store reading the old object's clock. Running cases check store for null
    // first, because the constructor does not.
    store = mustOpen({.DBPath = home.path("w.sqlite").string(),
                      .TenantID = "acme",
                      .SubjectID = "ann",
                      .NowFn = [this] { return core::FromUnixSeconds(clock); }});
    raw = std::make_unique<RawDB>(home.path("w.sqlite").string());
  }
  // A fatal assertion here returns from write alone. The calling case goes on after a failed
  // batch, so its later expectations may fail as a consequence of the first error.
  void write(std::vector<UpsertItem> items) {
    core::Error err = store->UpsertBatch(kBg, std::move(items));
    ASSERT_FALSE(err) << err.text();
  }
  std::string p(const std::string& rel) { return home.path(rel).string(); }
  // A document of the source stored at a path.
  UpsertItem file(const std::string& id, const std::string& path) {
    // The id and path are set separately, so a case can store a document under a path where no
    // file exists on disk.
    UpsertItem item = makeItem(id);
    item.Document.FilePath = path;
    return item;
  }
  // Ids of documents without a tombstone, sorted and joined with commas, such as "lower,shop". An
  // empty string means that no document is active.
  std::string active() {
    auto rows = raw->rows("SELECT id FROM search_documents WHERE deleted_at IS NULL ORDER BY id");
    std::string out;
    for (const auto& r : rows) out += (out.empty() ? "" : ",") + r;
    return out;
  }
};

// The name appears in failure traces, and run receives a fixture that no other case has touched,
// so cases may reuse ids such as "d".
struct WriteCase {
  const char* name;
  std::function<void(Fixture&)> run;
};

const WriteCase kWriteCases[] = {
    {"a rewrite keeps the first created_at, replaces chunks and keeps one entity row",
     [](Fixture& f) {
       f.write({makeItem("d", 3)});
       f.clock += 100;
       // Three chunks shrink to one under the same document id. Leftovers of the longer version
       // would show up in the chunk query below.
       UpsertItem again = makeItem("d", 1, "new text");
       again.Document.Title = "Renamed";
       f.write({again});
       // The first write happens at 1700000000 and the second 100 seconds later, so only
       // updated_at may become 1700000100.
       EXPECT_EQ(f.raw->one("SELECT created_at || ' ' || updated_at || ' ' || title FROM "
                            "search_documents"),
                 "1700000000 1700000100 Renamed");
       EXPECT_EQ(f.raw->rows("SELECT body FROM search_chunks"),
                 (std::vector<std::string>{"new text"}));
       EXPECT_EQ(f.raw->one("SELECT COUNT(*) || ' ' || MAX(title) FROM entities_fts"), "1 Renamed");
       // Checks the full-text index apart from the chunk table: the new word must be found once,
       // and a word absent from the new text must find nothing. Stale index entries would
       // otherwise go unnoticed.
       EXPECT_EQ(f.raw->count("SELECT COUNT(*) FROM chunks_fts WHERE chunks_fts MATCH 'text'"), 1);
       EXPECT_EQ(f.raw->count("SELECT COUNT(*) FROM chunks_fts WHERE chunks_fts MATCH 'part'"), 0);
     }},
    {"one batch: a document written twice keeps its second chunks, and many chunks all land",
     [](Fixture& f) {
       UpsertItem first = makeItem("d", 2, "first words");
       UpsertItem second = makeItem("d", 1, "second words");
       UpsertItem many = makeItem("m", 600);  // more rows than one statement holds
       // The two versions of "d" are split by another document, so the later one has to win even
       // though they are not neighbours in the batch.
       f.write({first, many, second});
       EXPECT_EQ(f.raw->rows("SELECT body FROM search_chunks WHERE doc_id = 'd'"),
                 (std::vector<std::string>{"second words"}));
       EXPECT_EQ(f.raw->count("SELECT COUNT(*) FROM chunks_fts WHERE chunks_fts MATCH 'first'"), 0);
       EXPECT_EQ(f.raw->count("SELECT COUNT(*) FROM chunks_fts WHERE chunks_fts MATCH 'second'"),
                 1);
       EXPECT_EQ(f.raw->count("SELECT COUNT(*) FROM chunks_fts WHERE chunks_fts MATCH 'body'"),
                 600);
       // Chunks are numbered from 0, so a match for 599 proves that the last of the 600 arrived,
       // not just the right total.
       EXPECT_EQ(f.raw->count("SELECT COUNT(*) FROM chunks_fts WHERE chunks_fts MATCH '599'"), 1);
       // Ordering by rowid shows insertion order; the first three ordinals must come out as 0,1,2.
       EXPECT_EQ(f.raw->one("SELECT group_concat(ordinal) FROM (SELECT ordinal FROM search_chunks "
                            "WHERE doc_id = 'm' ORDER BY rowid LIMIT 3)"),
                 "0,1,2");
       // The full-text table agrees with its content, segment by segment.
       f.raw->exec("INSERT INTO chunks_fts(chunks_fts) VALUES ('integrity-check')");
     }},
    {"a tombstone item stores no chunks even when given some, and clears the earlier ones",
     [](Fixture& f) {
       f.write({makeItem("d", 2)});
       UpsertItem gone = makeItem("d", 2);
       // Earlier than the fixture's clock on purpose: finding 1600000000 in the row shows that
       // deleted_at comes from the item and not from the current time.
       gone.Document.DeletedAt = core::FromUnixSeconds(1'600'000'000);
       f.write({gone});
       EXPECT_EQ(f.raw->one("SELECT deleted_at FROM search_documents"), "1600000000");
       EXPECT_EQ(f.raw->count("SELECT COUNT(*) FROM search_chunks"), 0);
       EXPECT_EQ(f.raw->count("SELECT COUNT(*) FROM entities_fts"), 0);
       EXPECT_EQ(f.raw->count("SELECT COUNT(*) FROM chunks_fts WHERE chunks_fts MATCH 'body'"), 0);
       f.write({makeItem("d")});  // written again without DeletedAt: active again
       EXPECT_EQ(f.active(), "d");
     }},
    {"blobs merge in both orders",
     [](Fixture& f) {
       // Each blob hangs on a document named after its hash, so writing b1 twice also rewrites
       // doc-b1 instead of adding a second document.
       auto blob = [](const char* sha, const char* media, int64_t size, const char* status,
                      int64_t chars, bool ocr) {
         UpsertItem item = makeItem(std::string("doc-") + sha);
         item.Blob = BlobRecord{.SHA256 = sha,
                                .MediaType = media,
                                .ByteSize = size,
                                .ExtractStatus = status,
                                .ExtractedChars = chars,
                                .OCRAttempted = ocr};
         return item;
       };
       // b1 gets the rich record first and the poor one 50 seconds later; b2 gets them the other
       // way round. Either way the non-empty media type, the larger size and character count,
       // status ok and the OCR flag survive, and created_at stays that of the first write.
       f.write({blob("b1", "application/pdf", 10, "ok", 500, true)});
       f.clock += 50;
       f.write({blob("b1", "", 0, "needs_ocr", 20, false)});
       f.write({blob("b2", "", 0, "needs_ocr", 20, false)});
       f.write({blob("b2", "text/plain", 7, "ok", 30, true)});
       // A blob with no status at all is stored as ok, as the b3 row below shows.
       f.write({blob("b3", "", 0, "", 0, false)});
       EXPECT_EQ(f.raw->rows("SELECT sha256, media_type, byte_size, extract_status, "
                             "extracted_chars, ocr_attempted, created_at FROM search_blobs "
                             "ORDER BY sha256"),
                 (std::vector<std::string>{"b1|application/pdf|10|ok|500|1|1700000000",
                                           "b2|text/plain|7|ok|30|1|1700000050",
                                           "b3||0|ok|0|0|1700000050"}));
       EXPECT_EQ(f.raw->one("SELECT blob_sha256 FROM search_documents WHERE id = 'doc-b1'"), "b1");
     }},
    {"ordinals 0,0,0 become positions; 5,0,7 keep the explicit ones",
     [](Fixture& f) {
       UpsertItem zeros = makeItem("z", 3);
       UpsertItem mixed = makeItem("m", 3);
       // The middle chunk keeps ordinal 0, which counts as unset and becomes its position, 1.
       // Hence 5,0,7 is stored as 5,1,7.
       mixed.Chunks[0].Ordinal = 5;
       mixed.Chunks[2].Ordinal = 7;
       f.write({zeros, mixed});
       // Results are grouped by document id, so "m" with 5,1,7 comes before "z" with 0,1,2.
       EXPECT_EQ(f.raw->rows("SELECT group_concat(ordinal) FROM (SELECT doc_id, ordinal FROM "
                             "search_chunks ORDER BY rowid) GROUP BY doc_id ORDER BY doc_id"),
                 (std::vector<std::string>{"5,1,7", "0,1,2"}));
     }},
    {"a chunk id of another document fails the whole batch",
     [](Fixture& f) {
       UpsertItem first = makeItem("x");
       first.Chunks[0].ID = "dup";
       f.write({first});
       UpsertItem fresh = makeItem("fresh");
       UpsertItem clash = makeItem("y");
       clash.Chunks[0].ID = "dup";
       // The valid document goes first, so it would already be written when the clash is met. Its
       // absence afterwards shows that the batch is rolled back as a whole, with its chunks and
       // entity rows.
       core::Error err = f.store->UpsertBatch(kBg, {fresh, clash});
       ASSERT_TRUE(err);
       EXPECT_EQ(err.text(),
                 "localsearch: insert chunk dup: UNIQUE constraint failed: search_chunks.id");
       EXPECT_EQ(f.active(), "x");
       EXPECT_EQ(f.raw->count("SELECT COUNT(*) FROM search_chunks"), 1);
       EXPECT_EQ(f.raw->count("SELECT COUNT(*) FROM entities_fts"), 1);
     }},
    {"defaults of documents and chunks",
     [](Fixture& f) {
       UpsertItem item;
       // A blank id counts as missing and gets a generated one.
       item.Document.ID = "  ";
       item.Document.ThreadKey = "thr";
       item.Document.OccurredAt = core::FromUnixSeconds(1234);
       // Names are trimmed, blanks and repeats dropped, and the result stored is ["ann","bob"].
       // The bare document, which lists nobody, still gets its owner, ann.
       item.Document.AllowedSubjects = {" bob ", "ann", "", "bob"};
       item.Document.VisibilityScope = "Company_Shared";
       ChunkRecord c;
       c.ContextHeader = "ctx";
       c.Body = "text";
       item.Chunks = {c};
       UpsertItem bare;
       bare.Document.ID = "bare";
       bare.Document.FilePath = "/home/ann/Lockbox/x.txt";
       // Stored as private, as the second row below shows, whereas Company_Shared on the first
       // item is merely lower-cased.
       bare.Document.VisibilityScope = "participants";
       f.write({item, bare});
       // The sort key is 0 for the generated id and 1 for 'bare', which fixes the row order
       // without knowing the generated id.
       auto doc = f.raw->rows(
           "SELECT id, doc_kind, tenant_id, owner_subject_id, allowed_subjects_json, "
           "participants_json, provenance_json, visibility_scope FROM search_documents ORDER BY "
           "id = 'bare'");
       ASSERT_EQ(doc.size(), 2u);
       // The id cannot be known in advance, so it is cut from the first column, checked as a
       // version 7 UUID and reused in the expectations that follow.
       std::string id = doc[0].substr(0, doc[0].find('|'));
       auto parsed = core::Uuid::Parse(id);
       ASSERT_TRUE(parsed.ok()) << id;
       EXPECT_EQ(parsed->Version(), 7);
       EXPECT_EQ(doc[0].substr(id.size()),
                 "|document|acme|ann|[\"ann\",\"bob\"]|[]|{}|company_shared");
       EXPECT_EQ(doc[1], "bare|document|acme|ann|[\"ann\"]|[]|{}|private");
       // The chunk sets no thread key, time or scope and takes them from its document; the double
       // space is its empty title. The hash input is an empty part, ctx and text separated by NUL
       // bytes. Its length of 9 is passed explicitly, since a plain C string would end at the
       // first NUL.
       EXPECT_EQ(
           f.raw->one("SELECT doc_id || ' ' || thread_key || ' ' || occurred_at || ' ' || "
                      "chunk_kind || ' ' || title || ' ' || visibility_scope || ' ' || "
                      "sha256 FROM search_chunks"),
           id + " thr 1234 body  company_shared " + core::Sha256Hex(std::string("\0ctx\0text", 9)));
       // Neither title, tokens nor participants: no entity row.
       EXPECT_EQ(f.raw->count("SELECT COUNT(*) FROM entities_fts"), 0);
     }},
    {"a mail tombstone reaches its attachments and counts once",
     [](Fixture& f) {
       UpsertItem mail = f.file("mail", f.p("m.eml"));
       UpsertItem att = makeItem("att");
       att.Document.ParentDocID = "mail";
       UpsertItem other = f.file("other", f.p("o.txt"));
       f.write({mail, att, other});
       // The list names the paths that still exist. The mail's path is not in it, so the mail goes
       // and the attachment follows through its parent id, yet the count is 1 and not 2.
       auto n = f.store->TombstoneMissing(kBg, "src", {f.p("o.txt")});
       ASSERT_TRUE(n.ok()) << n.error().text();
       EXPECT_EQ(*n, 1);
       EXPECT_EQ(f.active(), "other");
       EXPECT_EQ(f.raw->count("SELECT COUNT(*) FROM search_chunks"), 1);
       EXPECT_EQ(f.raw->one("SELECT updated_at FROM search_documents WHERE id = 'att'"),
                 "1700000000");
       // Repeating the call finds nothing active left to remove, so documents already tombstoned
       // are not counted again.
       EXPECT_EQ(*f.store->TombstoneMissing(kBg, "src", {f.p("o.txt")}), 0);
       EXPECT_FALSE(f.store->TombstoneDocument(kBg, "other"));
       EXPECT_EQ(f.active(), "");
     }},
    {"a folder reached through a link",
     [](Fixture& f) {
       fs::create_directories(f.p("real/sub"));
       std::ofstream(f.p("real/sub/a.txt")) << "a";
       fs::create_directory_symlink(f.p("real"), f.p("link"));
       // Documents are stored under the real paths while the calls below use the link, so they
       // match only if the link is resolved. Only a.txt exists on disk.
       f.write({f.file("a", f.p("real/sub/a.txt")), f.file("gone", f.p("real/sub/gone.txt")),
                f.file("b", f.p("real/b.txt"))});
       EXPECT_FALSE(f.store->TombstoneFile(kBg, "src", f.p("link/sub/a.txt")));
       // A file deleted since: the existing part of its path is resolved.
       EXPECT_FALSE(f.store->TombstoneFile(kBg, "src", f.p("link/sub/gone.txt")));
       EXPECT_EQ(f.active(), "b");
       f.write({f.file("a", f.p("real/sub/a.txt"))});
       // Counts 1 although two stored paths lie under the folder: "gone" was tombstoned earlier,
       // while "a" was made active again by the write above. "b" sits one level higher and stays.
       EXPECT_EQ(*f.store->TombstonePathPrefixes(kBg, "src", {f.p("link/sub")}), 1);
       EXPECT_EQ(f.active(), "b");
     }},
    {"Work and work are two folders",
     [](Fixture& f) {
       f.write({f.file("upper", f.p("Work/a.txt")), f.file("lower", f.p("work/b.txt")),
                f.file("self", f.p("Work")), f.file("shop", f.p("Workshop/c.txt"))});
       // The blank entry is skipped and the trailing slash names the same folder, so nothing is
       // counted twice. The 2 are the file inside Work and the document stored at the folder's own
       // path; Workshop merely shares the leading letters.
       auto n = f.store->TombstonePathPrefixes(kBg, "src", {f.p("Work"), "  ", f.p("Work/")});
       ASSERT_TRUE(n.ok());
       EXPECT_EQ(*n, 2);
       EXPECT_EQ(f.active(), "lower,shop");
       // A path that matches no document is not an error, so only the list of active ids can show
       // that nothing happened.
       EXPECT_FALSE(f.store->TombstoneFile(kBg, "src", f.p("WORK/b.txt")));
       EXPECT_EQ(f.active(), "lower,shop");
       EXPECT_FALSE(f.store->TombstoneFile(kBg, "src", f.p("work/b.txt")));
       EXPECT_EQ(f.active(), "shop");
       // The kept path differs from the stored Workshop/c.txt in case alone, so the document
       // counts as missing.
       EXPECT_EQ(*f.store->TombstoneMissing(kBg, "src", {f.p("workshop/c.txt")}), 1);
       EXPECT_EQ(f.active(), "");
     }},
};

TEST(StoreWrites, Cases) {
  for (const WriteCase& c : kWriteCases) {
    // Names the case in each failure message. A fatal assertion inside a case leaves only that
    // case's lambda, so the loop carries on with the next one.
    SCOPED_TRACE(c.name);
    Fixture f;
    ASSERT_NE(f.store, nullptr);
    c.run(f);
  }
}

TEST(StoreWrites, ArgumentsSourcesAndTheCache) {
  Fixture f;
  ASSERT_NE(f.store, nullptr);
  struct Bad {
    core::Error err;
    const char* text;
  };
  // The calls run while the array is being built, so all five have returned before the first
  // check. Blank strings are refused just like empty ones.
  const Bad bad[] = {
      {f.store->UpsertSource(kBg, {.ID = " ", .SourceKind = "local_fs"}),
       "localsearch: invalid argument: source id and source_kind are required"},
      {f.store->TombstoneDocument(kBg, " "), "localsearch: invalid argument: docID is required"},
      {f.store->TombstoneFile(kBg, "", "/x"),
       "localsearch: invalid argument: sourceID is required"},
      {f.store->TombstoneFile(kBg, "src", " "),
       "localsearch: invalid argument: filePath is required"},
      {f.store->TombstonePathPrefixes(kBg, " ", {"/x"}).error(),
       "localsearch: invalid argument: sourceID is required"},
  };
  for (const Bad& b : bad) {
    EXPECT_TRUE(core::Is(b.err, ErrInvalidArgument)) << b.text;
    EXPECT_EQ(b.err.text(), b.text);
  }
  // Unlike a blank source id, a list holding nothing but blank prefixes is accepted and removes
  // nothing. It must not be taken as a prefix that matches everything.
  auto none = f.store->TombstonePathPrefixes(kBg, "src", {" ", ""});
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(*none, 0);

  ASSERT_FALSE(f.store->UpsertSource(
      kBg,
      {.ID = "src", .SourceKind = "local_fs", .RootPath = " /r ", .LastSyncedAt = core::Time{}}));
  f.clock += 9;
  // The second write replaces the source row instead of merging into it: the earlier /r is gone
  // because no root path is given this time. The last column is the clock after its 9 second step.
  ASSERT_FALSE(f.store->UpsertSource(
      kBg, {.ID = "src", .SourceKind = "mail", .LastSyncedAt = core::FromUnixSeconds(77)}));
  EXPECT_EQ(f.raw->rows("SELECT * FROM search_sources"),
            (std::vector<std::string>{"src|mail||||77|1700000009"}));

  // A committed batch or tombstone empties the cache; a source does not.
  auto fill = [&] {
    // The generation is read anew at each fill, so the entry is put in under the cache's current
    // one.
    f.store->state().cache.Put({"t", "s", "e", "h"}, QueryResponse{},
                               f.store->state().cache.Generation());
  };
  fill();
  ASSERT_FALSE(f.store->UpsertSource(kBg, {.ID = "s2", .SourceKind = "k"}));
  EXPECT_EQ(f.store->Stats(kBg)->CacheEntries, 1);
  f.write({f.file("d", f.p("d.txt"))});
  EXPECT_EQ(f.store->Stats(kBg)->CacheEntries, 0);
  // The batch has just emptied the cache. Without a new entry the check after the tombstone would
  // pass whatever the tombstone did.
  fill();
  EXPECT_FALSE(f.store->TombstoneFile(kBg, "src", f.p("d.txt")));
  EXPECT_EQ(f.store->Stats(kBg)->CacheEntries, 0);

  auto files = f.store->loadIndexedFilesForSource(kBg, "src");
  ASSERT_TRUE(files.ok());
  // The single file of this source was tombstoned above, so the listing leaves tombstoned
  // documents out.
  EXPECT_TRUE(files->empty());
  UpsertItem top = f.file("top", f.p("t.txt"));
  top.Document.MtimeUnix = 11;
  top.Document.FileSize = 22;
  UpsertItem child = f.file("child", f.p("t.txt#1"));
  // A document with a parent is not listed as a file of its own, so one entry remains although two
  // documents with paths are written.
  child.Document.ParentDocID = "top";
  f.write({top, child});
  files = f.store->loadIndexedFilesForSource(kBg, "src");
  ASSERT_TRUE(files.ok());
  ASSERT_EQ(files->size(), 1u);
  const IndexedFileState& st = files->at(f.p("t.txt"));
  EXPECT_EQ(st.DocID, "top");
  EXPECT_EQ(st.MtimeUnix, 11);
  EXPECT_EQ(st.FileSize, 22);
}

TEST(StoreWrites, PathForms) {
  TempHome home;
  std::string base = home.root().string();
  fs::create_directories(home.path("real"));
  fs::create_directory_symlink(home.path("real"), home.path("link"));
  // The first entry is trimmed and cleaned to link/y, then followed by its resolved form real/y.
  // The second entry yields the same pair and adds nothing, the empty one is dropped, and "."
  // becomes the working directory.
  EXPECT_EQ(
      buildPrefixCandidates({" " + base + "/link/x/../y ", base + "/link/y", "", "."}),
      (std::vector<std::string>{base + "/link/y", base + "/real/y", fs::current_path().string()}));
  // Resolves the part of the path that exists and appends the rest unchanged, which is what lets a
  // deleted file still be found through a link.
  EXPECT_EQ(evalExistingSymlinkPrefix(base + "/link/no/such/file"), base + "/real/no/such/file");
  EXPECT_EQ(evalExistingSymlinkPrefix("/no-such-root-folder/x"), "/no-such-root-folder/x");
  EXPECT_TRUE(isSameOrDescendant("/a/b", "/a/b"));
  EXPECT_TRUE(isSameOrDescendant("/a/b", "/a/b/c"));
  // The comparison respects whole path components: /a/bc begins with the text /a/b but is not
  // inside that folder.
  EXPECT_FALSE(isSameOrDescendant("/a/b", "/a/bc"));
  EXPECT_FALSE(isSameOrDescendant("/a/b", "/a"));
  EXPECT_FALSE(isSameOrDescendant("/a/b", "/A/b/c"));
  EXPECT_FALSE(isSameOrDescendant("/a/b", "a/b"));
  // A blank owner adds no entry, and the remaining names are trimmed and deduplicated.
  EXPECT_EQ(normalizeAllowedSubjects(" ", {" x ", "x", "", "y"}),
            (std::vector<std::string>{"x", "y"}));
  // The fallback text is used for a null value only: an empty object is still written as {}. Angle
  // brackets come out as unicode escapes.
  EXPECT_EQ(marshalJSONString(core::Json(), "[]"), "[]");
  EXPECT_EQ(marshalJSONString(core::Json::object(), "x"), "{}");
  EXPECT_EQ(marshalJSONString(core::Json::array({"<a>"}), "[]"), "[\"\\u003ca\\u003e\"]");
}

// ---- Grouped batches --------------------------------------------------------------------------

std::vector<UpsertItem> itemsNamed(const std::string& prefix, int n) {
  std::vector<UpsertItem> items;
  // Two chunks per document, so the expected chunk totals in the group test are twice the document
  // counts.
  for (int i = 0; i < n; ++i) items.push_back(makeItem(prefix + std::to_string(i), 2));
  return items;
}

TEST(WriteGroup, BatchesAreSeenOnceTheGroupIsCommittedAndAFailedOneGoesAlone) {
  TempHome home;
  const std::string db = home.path("g.sqlite").string();
  auto store = mustOpen({.DBPath = db});
  ASSERT_NE(store, nullptr);
  // Reads beside the store rather than through it, so it sees committed rows only.
  RawDB raw(db);
  auto docs = [&] { return raw.count("SELECT COUNT(*) FROM search_documents"); };

  ASSERT_FALSE(store->upsertBatchGrouped(kBg, itemsNamed("a", 3)));
  ASSERT_FALSE(store->upsertBatchGrouped(kBg, itemsNamed("b", 3)));
  EXPECT_EQ(docs(), 0) << "a reader sees the group before its commit";
  ASSERT_FALSE(store->commitWriteGroup());
  EXPECT_EQ(docs(), 6);
  EXPECT_EQ(raw.count("SELECT COUNT(*) FROM search_chunks"), 12);

  // A batch that fails (a chunk id of another document) is rolled back alone; the batch before
  // it in the group is committed, and the next grouped batch opens a new group.
  ASSERT_FALSE(store->upsertBatchGrouped(kBg, itemsNamed("c", 2)));
  std::vector<UpsertItem> bad = itemsNamed("d", 2);
  // The second document carries the clash, so d0 is already written when the batch fails and has
  // to be undone.
  bad[1].Chunks[0].ID = "dup";
  std::vector<UpsertItem> owner = itemsNamed("e", 1);
  owner[0].Chunks[0].ID = "dup";
  ASSERT_FALSE(store->UpsertBatch(kBg, owner));  // also commits the open group first
  // Six from the first group, two from "c" and one from "e".
  EXPECT_EQ(docs(), 9);
  ASSERT_FALSE(store->upsertBatchGrouped(kBg, itemsNamed("f", 1)));
  // Here "f" is still pending. The total of 10 below shows that the failure committed it without
  // taking in any of the failed batch.
  core::Error err = store->upsertBatchGrouped(kBg, bad);
  ASSERT_TRUE(err);
  EXPECT_TRUE(core::HasPrefix(err.text(), "localsearch: insert chunk dup: ")) << err.text();
  EXPECT_EQ(docs(), 10) << "the batch before the failed one is kept";
  EXPECT_EQ(raw.count("SELECT COUNT(*) FROM search_documents WHERE id LIKE 'd%'"), 0);
  // Nothing is pending at this point, and committing is still not an error.
  ASSERT_FALSE(store->commitWriteGroup());

  // A cancelled batch ends with the context's error and leaves nothing of itself.
  auto [ctx, cancel] = core::Context::WithCancel(kBg);
  cancel();
  err = store->upsertBatchGrouped(ctx, itemsNamed("g", 2));
  EXPECT_TRUE(core::Is(err, core::ErrCanceled)) << err.text();

  // Close keeps the open group; erasing drops it.
  ASSERT_FALSE(store->upsertBatchGrouped(kBg, itemsNamed("h", 2)));
  ASSERT_FALSE(store->Close());
  // The 10 from before plus the two of "h"; the cancelled "g" batch added none. At two chunks each
  // that makes 24.
  EXPECT_EQ(docs(), 12);
  EXPECT_EQ(raw.count("SELECT COUNT(*) FROM search_chunks"), 24);

  auto again = mustOpen({.DBPath = db});
  ASSERT_NE(again, nullptr);
  // Leaves a group open on purpose, so that the wipe has to cope with pending writes and still
  // remove the database file.
  ASSERT_FALSE(again->upsertBatchGrouped(kBg, itemsNamed("i", 2)));
  EXPECT_FALSE(again->WipeOnSignOut());
  EXPECT_FALSE(std::filesystem::exists(db));
}

TEST(WriteGroup, TheGroupIsCommittedAtItsTextBound) {
  TempHome home;
  const std::string db = home.path("b.sqlite").string();
  auto store = mustOpen({.DBPath = db});
  ASSERT_NE(store, nullptr);
  // Lowered so that two small batches are enough to cross the bound.
  store->state().groupTextBytes = 100;
  RawDB raw(db);
  std::vector<UpsertItem> small = itemsNamed("s", 1);  // about 30 bytes of text
  ASSERT_FALSE(store->upsertBatchGrouped(kBg, small));
  EXPECT_EQ(raw.count("SELECT COUNT(*) FROM search_documents"), 0);
  std::vector<UpsertItem> big = {makeItem("big", 1, std::string(200, 'x'))};
  // About 30 pending bytes plus 200 more exceed 100, so this call commits the group itself. Both
  // documents become visible without a call to commitWriteGroup.
  ASSERT_FALSE(store->upsertBatchGrouped(kBg, big));
  EXPECT_EQ(raw.count("SELECT COUNT(*) FROM search_documents"), 2);
}

}  // namespace
}  // namespace tessaron::localsearch
