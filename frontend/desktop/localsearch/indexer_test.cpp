// The folder indexer over real trees: runs, the unchanged test, tombstones, folder choices,
// limits, links, batches, cancellation, mail files, single-file re-index and watch events.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/format.h"
#include "core/strings.h"
#include "frontend/desktop/localsearch/indexer_test_util.h"
#include "frontend/desktop/localsearch/localsearch.h"
#include "frontend/desktop/localsearch/store_internal.h"
#include "testing/temp_home/temp_home.h"

namespace tessaron::localsearch {
namespace {

using namespace testing;
namespace fs = std::filesystem;
const core::Context kBg;

// What a case may set before its runs.
struct Knobs {
  bool noRoots = false;
  GuardrailPolicy policy;
  std::set<std::string> paused;    // canonical paths; a folder covers what lies below it
  std::set<std::string> excluded;  // likewise
  std::function<void(const std::string&)> onPausedCall;  // sees every path the walk asks about
  // Only tested for holding a function, not called: the loop at the end installs its own
  // cancelling hook, so an empty lambda is enough.
  std::function<void()> cancelSecond;                    // set when the second run is cancelled
};

// The slash keeps a sibling with the same beginning out: "/w/paused" covers "/w/paused/p.txt" but
// not "/w/pausedfile.txt".
bool covers(const std::set<std::string>& set, std::string_view path) {
  for (const std::string& p : set) {
    if (path == p || core::HasPrefix(path, p + "/")) return true;
  }
  return false;
}

struct Runs {
  IndexReport first, second;
  core::Error firstErr, secondErr;
};

// One row of the table. Both runs are over when check is called, so it sees the database as the
// second run left it, even where it looks at the first report. A null change gives the second run
// the same tree.
struct Case {
  const char* name;
  std::function<void(IndexWorld&, Knobs&)> arrange;  // the tree and knobs of the first run
  std::function<void(IndexWorld&, Knobs&)> change;   // what happens before the second run
  std::function<void(IndexWorld&, const Runs&)> check;
};

// weakly_canonical resolves the part of the path that exists and keeps the rest, so this also
// works for a file that was removed; documents are looked up by such canonical paths.
std::string canon(const fs::path& p) { return fs::weakly_canonical(p).string(); }

// The other counters stay at their defaults, so comparing the whole report through countsOf also
// catches an unexpected count elsewhere. counts(0, 1, 1) means one unchanged file and one
// tombstoned document.
IndexReport counts(int64_t indexed, int64_t unchanged = 0, int64_t tombstoned = 0) {
  IndexReport r;
  r.SourceID = "local_fs:default";
  r.Indexed = indexed;
  r.SkippedUnchanged = unchanged;
  r.Tombstoned = tombstoned;
  return r;
}

// The report's counters and errors, without the elapsed time.
core::Json countsOf(const IndexReport& r) {
  core::Json j = ToJson(r);
  j.erase("elapsed_ms");
  return j;
}

const std::string kText = "Quarterly plan for INV-2044.\n";

// Each case gets a world and an indexer of its own. The steps are arrange, first run, change,
// second run, check. The paused and excluded sets are read through references while a run goes on,
// so change can alter them without a new indexer; the policy and the roots are copied when the
// indexer is made, so they belong in arrange.
TEST(IndexRoots, TreesAcrossTwoRuns) {
  const std::vector<Case> cases = {
      {"no roots: an empty report and nothing written",
       [](IndexWorld& w, Knobs& k) {
         k.noRoots = true;
         w.write("a.txt", kText);
       },
       nullptr,
       [](IndexWorld& w, const Runs& r) {
         EXPECT_TRUE(core::Is(r.firstErr, localfs::ErrNoRoots)) << r.firstErr.text();
         EXPECT_EQ(r.firstErr.text(), "localfs: no root directories provided");
         EXPECT_EQ(ToJson(r.first), ToJson(IndexReport{}));
         RawDB db(w.dbPath);
         EXPECT_EQ(db.count("SELECT COUNT(*) FROM search_sources"), 0);
         EXPECT_EQ(w.active(), 0);
       }},
      {"second run over an unchanged tree skips every file",
       [](IndexWorld& w, Knobs&) {
         w.write("a.txt", kText);
         w.write("b.md", "# Notes\n\nShip on Friday.\n");
         w.write("c.csv", "name,amount\nAnn,3\n");
         w.write("sub/d.vtt", "WEBVTT\n\n00:00.000 --> 00:02.000\nHello there\n");
       },
       nullptr,
       [](IndexWorld& w, const Runs& r) {
         EXPECT_EQ(countsOf(r.first), countsOf(counts(4)));
         EXPECT_EQ(countsOf(r.second), countsOf(counts(0, 4)));
         EXPECT_EQ(w.active(), 4);
         core::Json j = ToJson(r.second);
         EXPECT_FALSE(j.contains("errors"));
         EXPECT_TRUE(j["elapsed_ms"].is_number_integer());
         RawDB db(w.dbPath);
         EXPECT_EQ(db.one("SELECT id, source_kind, root_path, display_name FROM search_sources"),
                   "local_fs:default|local_fs|" + canon(w.work) + "|Local Work Folders");
         EXPECT_GT(db.count("SELECT last_synced_at FROM search_sources"), 0);
       }},
      {"same size within the same second is unchanged; a size change alone re-indexes",
       [](IndexWorld& w, Knobs&) {
         w.write("same.txt", "alpha words\n");
         w.write("grown.txt", "alpha words\n");
         setMtime(w.at("same.txt"), 1'700'000'000, 100);
         setMtime(w.at("grown.txt"), 1'700'000'000, 100);
       },
       [](IndexWorld& w, Knobs&) {
         // Both texts are 12 bytes long and the time stays within second 1,700,000,000, so size
         // and whole seconds cannot tell the two apart.
         w.write("same.txt", "gamma words\n");
         setMtime(w.at("same.txt"), 1'700'000'000, 900'000'000);
         // Now 18 bytes instead of 12 at the very same time: the size alone must bring the file
         // back in.
         w.write("grown.txt", "alpha words, more\n");
         setMtime(w.at("grown.txt"), 1'700'000'000, 100);
       },
       [](IndexWorld& w, const Runs& r) {
         EXPECT_EQ(countsOf(r.second), countsOf(counts(1, 1)));
         RawDB db(w.dbPath);
         EXPECT_EQ(db.count("SELECT COUNT(*) FROM search_chunks WHERE body LIKE '%gamma%'"), 0);
         EXPECT_EQ(db.count("SELECT COUNT(*) FROM search_chunks WHERE body LIKE '%more%'"), 1);
       }},
      {"a deleted file is tombstoned",
       [](IndexWorld& w, Knobs&) {
         w.write("keep.txt", kText);
         w.write("gone.txt", kText);
       },
       [](IndexWorld& w, Knobs&) { fs::remove(w.at("gone.txt")); },
       [](IndexWorld& w, const Runs& r) {
         EXPECT_EQ(countsOf(r.second), countsOf(counts(0, 1, 1)));
         EXPECT_EQ(w.activeAt(canon(w.at("gone.txt"))), 0);
         EXPECT_EQ(w.activeAt(canon(w.at("keep.txt"))), 1);
       }},
      {"a paused folder keeps its documents; an excluded one loses them",
       [](IndexWorld& w, Knobs&) {
         w.write("paused/p.txt", kText);
         w.write("paused/deep/q.txt", kText);
         w.write("excluded/x.txt", kText);
         w.write("pausedfile.txt", kText);
       },
       [](IndexWorld& w, Knobs& k) {
         k.paused = {canon(w.at("paused")), canon(w.at("pausedfile.txt"))};
         k.excluded = {canon(w.at("excluded"))};
         w.write("paused/new.txt", kText);  // not indexed while paused
       },
       [](IndexWorld& w, const Runs& r) {
         // The paused files add to no counter, not even to the unchanged ones; the single
         // tombstone is excluded/x.txt.
         EXPECT_EQ(countsOf(r.second), countsOf(counts(0, 0, 1)));
         EXPECT_EQ(w.activeAt(canon(w.at("paused/p.txt"))), 1);
         EXPECT_EQ(w.activeAt(canon(w.at("paused/deep/q.txt"))), 1);
         EXPECT_EQ(w.activeAt(canon(w.at("pausedfile.txt"))), 1);
         EXPECT_EQ(w.activeAt(canon(w.at("paused/new.txt"))), 0);
         EXPECT_EQ(w.activeAt(canon(w.at("excluded/x.txt"))), 0);
       }},
      {"a file at the limit is indexed; one byte over is unsupported and its document goes",
       [](IndexWorld& w, Knobs& k) {
         k.policy.MaxFileSizeBytes = 100;
         // 99 letters and the newline make 100 bytes, exactly the limit; the change writes 101.
         w.write("at.txt", std::string(99, 'a') + "\n");
         w.write("over.txt", std::string(99, 'b') + "\n");
       },
       [](IndexWorld& w, Knobs&) { w.write("over.txt", std::string(100, 'b') + "\n"); },
       [](IndexWorld& w, const Runs& r) {
         EXPECT_EQ(countsOf(r.first), countsOf(counts(2)));
         // at.txt is unchanged; over.txt counts twice, as unsupported and, since its document
         // goes, as tombstoned.
         IndexReport want = counts(0, 1, 1);
         want.SkippedUnsupported = 1;
         EXPECT_EQ(countsOf(r.second), countsOf(want));
         EXPECT_EQ(w.activeAt(canon(w.at("over.txt"))), 0);
       }},
      {"a failing file is listed in errors and keeps its earlier document",
       [](IndexWorld& w, Knobs&) {
         // The first file opens as a PDF without text, so it gets a document; the second is no zip
         // package, so its extraction fails and it gets none.
         w.write("report.pdf", "%PDF-1.4\n%%EOF\n");
         w.write("budget.xlsx", "not a zip package");
       },
       [](IndexWorld& w, Knobs& k) {
         // The longer content makes the file differ from its document; otherwise the second run
         // would skip it unread and the replacement below would go unnoticed.
         w.write("report.pdf", "%PDF-1.4\n% changed\n%%EOF\n");
         // The file is replaced after the walk admitted it and before it is read.
         std::string report = canon(w.at("report.pdf"));
         // Called for each path the walk asks about. The new file is made beside the old one and
         // renamed over it, so it has another inode; writing in place would keep the inode and
         // pass the identity check.
         k.onPausedCall = [&w, report](const std::string& path) {
           if (path != report) return;
           w.write("report.pdf.new", "%PDF-1.4\n% replaced\n%%EOF\n");
           fs::rename(w.at("report.pdf.new"), w.at("report.pdf"));
         };
       },
       [](IndexWorld& w, const Runs& r) {
         ASSERT_EQ(r.first.Errors.size(), 1u);
         EXPECT_TRUE(core::HasPrefix(r.first.Errors[0], "budget.xlsx: ")) << r.first.Errors[0];
         EXPECT_EQ(r.first.NeedsOCR, 1);  // a PDF without a text layer
         ASSERT_EQ(r.second.Errors.size(), 2u);
         EXPECT_TRUE(core::HasPrefix(r.second.Errors[0], "budget.xlsx: "));
         EXPECT_EQ(r.second.Errors[1],
                   "report.pdf: localsearch: path matched non-overridable security denylist: "
                   "\"report.pdf\" is no longer the file that was checked");
         // The file is still in the folder, so a failed read is no reason to drop its document.
         EXPECT_EQ(r.second.Tombstoned, 0);
         EXPECT_EQ(w.activeAt(canon(w.at("report.pdf"))), 1);
       }},
      {"hidden entries and editor lock files are skipped without a count",
       [](IndexWorld& w, Knobs&) {
         // visible.txt is the control: the other five entries must leave every counter alone, so
         // the report equals that of a single file.
         w.write("visible.txt", kText);
         w.write(".hidden.txt", kText);
         w.write(".folder/inside.txt", kText);
         w.write("~$draft.docx", "lock");
         w.write("autosave.tmp", "lock");
         w.write(".~lock.plan.xlsx#", "lock");
       },
       nullptr,
       [](IndexWorld& w, const Runs& r) {
         EXPECT_EQ(countsOf(r.first), countsOf(counts(1)));
         EXPECT_EQ(w.active(), 1);
       }},
      {"a folder at depth 12 is entered, its subfolder at 13 is not",
       [](IndexWorld& w, Knobs&) {
         // rel grows by one folder each turn, so there is one file per depth: l1/f1.txt at depth
         // 1, l1/l2/f2.txt at depth 2, down to 13.
         std::string rel;
         for (int d = 1; d <= 13; ++d) {
           rel += "l" + std::to_string(d) + "/";
           w.write(rel + "f" + std::to_string(d) + ".txt", kText);
         }
       },
       nullptr,
       [](IndexWorld& w, const Runs& r) {
         EXPECT_EQ(r.first.Indexed, 12);
         EXPECT_EQ(w.active(), 12);
       }},
      {"links: to an inside file under its target, to a folder ignored, to outside denied",
       [](IndexWorld& w, Knobs&) {
         w.write("a/target.txt", kText);
         writeFile(w.home.path("outside/notes.txt"), kText);
         fs::create_directories(w.at("b"));
         fs::create_symlink(w.at("a/target.txt"), w.at("b/link.txt"));
         fs::create_directory_symlink(w.at("a"), w.at("b/folderlink"));
         fs::create_symlink(w.home.path("outside/notes.txt"), w.at("b/out.txt"));
       },
       nullptr,
       [](IndexWorld& w, const Runs& r) {
         IndexReport want = counts(2);  // the target, once through the link and once itself
         want.SkippedDenied = 1;
         EXPECT_EQ(countsOf(r.first), countsOf(want));
         EXPECT_EQ(w.activeAt(canon(w.at("a/target.txt"))), 1);
         // Two files were counted but one document exists, as both paths lead to the same
         // canonical path.
         EXPECT_EQ(w.active(), 1);
         want = counts(0, 2);
         want.SkippedDenied = 1;
         EXPECT_EQ(countsOf(r.second), countsOf(want));
       }},
      {"25 new files are grouped: readers see none of them during the walk, all at the end",
       [](IndexWorld& w, Knobs& k) {
         for (int i = 0; i < 25; ++i) w.write(core::Format("f%02d.txt", i), kText);
         // Each file is asked about before it is prepared: the count the index holds then
         // tells which batches were committed. The first batch of 24 is written into the open
         // group, which the end of the run commits with the last one.
         auto seen = std::make_shared<std::vector<int64_t>>();
         k.onPausedCall = [&w, seen](const std::string& path) {
           if (!core::HasSuffix(path, ".txt")) return;
           if (seen->size() < 25) seen->push_back(w.active());
           if (seen->size() == 25) {
             // Checked at the last file, f24.txt, when 24 files, a full batch, have gone before
             // it; the index must still look empty to a reader.
             EXPECT_EQ(*seen, std::vector<int64_t>(25, 0));
             // The extra element brings the size to 26, so the comparison is not repeated on later
             // calls.
             seen->push_back(-1);
           }
         };
       },
       [](IndexWorld&, Knobs& k) { k.onPausedCall = nullptr; },
       [](IndexWorld& w, const Runs& r) {
         EXPECT_EQ(r.first.Indexed, 25);
         EXPECT_EQ(w.active(), 25);
       }},
      {"a cancelled run ends with the context's error and tombstones nothing",
       [](IndexWorld& w, Knobs&) {
         w.write("a.txt", kText);
         w.write("b/c.txt", kText);
         w.write("d.txt", kText);
       },
       [](IndexWorld& w, Knobs& k) {
         // Left to finish, the run would tombstone d.txt and index e.txt; a cancelled walk has not
         // seen the whole tree, so a missing file proves nothing yet.
         fs::remove(w.at("d.txt"));
         w.write("e.txt", kText);
         k.cancelSecond = [] {};
       },
       [](IndexWorld& w, const Runs& r) {
         EXPECT_TRUE(core::Is(r.secondErr, core::ErrCanceled)) << r.secondErr.text();
         EXPECT_EQ(r.second.Tombstoned, 0);
         EXPECT_EQ(w.activeAt(canon(w.at("d.txt"))), 1);
       }},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IndexWorld w;
    Knobs k;
    c.arrange(w, k);
    auto made =
        NewIndexer({.Store = w.store,
                    .Roots = k.noRoots ? std::vector<std::string>{}
                                       : std::vector<std::string>{w.work.string()},
                    .Policy = k.policy,
                    .IsPaused =
                        [&k](std::string_view p) {
                          // The hook runs before the answer is given, so it can act on a file
                          // between its admission and its reading.
                          if (k.onPausedCall) k.onPausedCall(std::string(p));
                          return covers(k.paused, p);
                        },
                    .IsExcluded = [&k](std::string_view p) { return covers(k.excluded, p); }});
    ASSERT_TRUE(made.ok()) << made.error().text();
    Runs r;
    r.firstErr = (*made)->IndexRoots(kBg, {}, &r.first);
    if (c.change) c.change(w, k);
    auto [ctx, cancel] = core::Context::WithCancel(kBg);
    // The hook takes its copy with cancel = cancel, as a lambda may not capture a structured
    // binding by its plain name before C++20.
    if (k.cancelSecond) {
      // Cancelled from inside the walk, after it began.
      k.onPausedCall = [cancel = cancel](const std::string&) { cancel(); };
    }
    r.secondErr = (*made)->IndexRoots(ctx, {}, &r.second);
    cancel();
    // The cases without roots or with a cancelled run expect errors and test them in check;
    // elsewhere both runs must succeed.
    if (!k.noRoots && !k.cancelSecond) {
      EXPECT_FALSE(r.firstErr) << r.firstErr.text();
      EXPECT_FALSE(r.secondErr) << r.secondErr.text();
    }
    c.check(w, r);
  }
}

TEST(Indexer, ConfigurationErrorsAndRoots) {
  IndexWorld w;
  auto none = NewIndexer({});
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().text(), "localsearch: invalid argument: store is required");

  // The folder is created first, so the refusal comes from its name and not from its absence.
  fs::create_directories(w.at(".ssh"));
  auto denied = NewIndexer({.Store = w.store, .Roots = {w.at(".ssh").string()}});
  ASSERT_FALSE(denied.ok());
  EXPECT_TRUE(core::Is(denied.error(), ErrPathDenied)) << denied.error().text();

  // Three spellings of one folder collapse to a single canonical root, and a source ID made of
  // blanks counts as not given, which yields the default.
  auto ix = NewIndexer({.Store = w.store,
                        .Roots = {w.work.string(), w.work.string() + "/.", w.work.string()},
                        .SourceID = "  ",
                        .TenantID = " "});
  ASSERT_TRUE(ix.ok()) << ix.error().text();
  EXPECT_EQ((*ix)->SourceID(), "local_fs:default");
  EXPECT_EQ((*ix)->AuthorizedRoots(), std::vector<std::string>{canon(w.work)});
  // A failing list keeps the roots in place; an empty one clears them.
  EXPECT_TRUE(core::Is((*ix)->SetRoots({w.at("missing").string()}), localfs::ErrInvalidRoot));
  EXPECT_EQ((*ix)->AuthorizedRoots().size(), 1u);
  // No error here, although a run without roots fails: clearing the list is allowed, and it is the
  // run that reports the lack.
  EXPECT_FALSE((*ix)->SetRoots({}));
  EXPECT_TRUE((*ix)->AuthorizedRoots().empty());
}

// Follows one mailbox as it is first indexed, skipped, read again on demand and shortened. Each
// message has its own document, so the steps check documents per message, while the unchanged
// counter goes by file.
TEST(Indexer, MailFilesAreOneDocumentPerMessageAndLoseRemovedMessages) {
  IndexWorld w;
  const std::string first =
      "From ann@example.com Tue Mar  5 10:00:00 2024\n"
      "From: Ann <ann@example.com>\nTo: bob@example.com\nSubject: Plan\n"
      "Message-ID: <plan@example.com>\nDate: Tue, 5 Mar 2024 10:00:00 +0000\n\n"
      "Ship INV-2044 on Friday.\n";
  // With neither a Message-ID nor a Date header, this message checks that a re-index still finds
  // the same document for it.
  const std::string second =
      "From carl@example.com Wed Mar  6 10:00:00 2024\n"
      "From: carl@example.com\nTo: bob@example.com\nSubject: No id here\n\n"
      "A message without an id.\n";
  // The attachment becomes a document of its own, which is what lets the test see it leave
  // together with its mail.
  const std::string third =
      "From dee@example.com Thu Mar  7 10:00:00 2024\n"
      "From: dee@example.com\nTo: bob@example.com\nSubject: Figures\n"
      "Message-ID: <figures@example.com>\nMIME-Version: 1.0\n"
      "Content-Type: multipart/mixed; boundary=\"b1\"\n\n"
      "--b1\nContent-Type: text/plain\n\nSee the sheet.\n"
      "--b1\nContent-Type: text/csv\nContent-Disposition: attachment; filename=\"q3.csv\"\n\n"
      "region,amount\nNorth,12\n--b1--\n";
  w.write("mail/box.mbox", first + second + third);
  const std::string box = canon(w.at("mail/box.mbox"));
  auto ix = NewIndexer({.Store = w.store, .Roots = {w.work.string()}});
  ASSERT_TRUE(ix.ok());

  IndexReport r;
  ASSERT_FALSE((*ix)->IndexRoots(kBg, {}, &r));
  EXPECT_EQ(countsOf(r), countsOf(counts(3)));
  RawDB db(w.dbPath);
  auto mails = [&] {
    return db.count(
        "SELECT COUNT(*) FROM search_documents WHERE doc_kind = 'email' AND "
        "deleted_at IS NULL");
  };
  EXPECT_EQ(mails(), 3);
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM search_documents WHERE doc_kind = 'attachment' AND "
                     "deleted_at IS NULL"),
            1);

  // Unchanged, the file is not parsed again; re-indexed on demand it still gives three mails.
  ASSERT_FALSE((*ix)->IndexRoots(kBg, {}, &r));
  // One unchanged file, not three unchanged messages.
  EXPECT_EQ(countsOf(r), countsOf(counts(0, 1)));
  // IndexFile reads the file although nothing in it changed; three mails afterwards mean that each
  // message was written over its earlier document.
  ASSERT_FALSE((*ix)->IndexFile(kBg, box));
  EXPECT_EQ(mails(), 3);

  // The message with the attachment leaves the file: it and its attachment are tombstoned.
  w.write("mail/box.mbox", first + second);
  ASSERT_FALSE((*ix)->IndexRoots(kBg, {}, &r));
  EXPECT_EQ(r.Indexed, 2);
  EXPECT_EQ(mails(), 2);
  EXPECT_EQ(db.one("SELECT COUNT(*) FROM search_documents WHERE deleted_at IS NOT NULL AND "
                   "(title = 'Figures' OR file_name = 'q3.csv')"),
            "2");
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM search_chunks WHERE body LIKE '%North%'"), 0);

  // A held-back message is counted and not written.
  w.write("mail/hr.eml", "From: payroll@example.com\nTo: bob@example.com\nSubject: Pay\n\nx\n");
  ASSERT_FALSE((*ix)->IndexRoots(kBg, {}, &r));
  // buildEmailItems refuses the payroll message with ErrSensitiveExcluded, which
  // indexLocalEmailFile counts before it goes on to the next message.
  EXPECT_EQ(r.SkippedSensitive, 1);
  EXPECT_EQ(mails(), 2);
}

// Progress goes with every change when the interval is zero; with the default interval a short
// run still ends with a report of every file done.
TEST(Indexer, ReportsProgressEndingWithEveryFileDoneAndTheMailFileBeingRead) {
  // Zero reports every change and makes the sequence exact; at 250 ms a short run may hold changes
  // back, so there the naming of the mail file is not checked.
  for (auto interval : {std::chrono::milliseconds(0), std::chrono::milliseconds(250)}) {
    SCOPED_TRACE(interval.count());
    IndexWorld fresh;
    fresh.write("a.txt", "alpha notes\n");
    fresh.write("b.mbox",
                "From ann@example.com Tue Mar  5 10:00:00 2024\n"
                "From: ann@example.com\nTo: bob@example.com\nSubject: Plan\n\nShip on Friday.\n");
    fresh.write("c.md", "# Gamma\n");
    // Not an indexable format, so it must not be counted as found: the totals below stay at 3.
    fresh.write("skip.bin", "not indexed");
    const std::string freshBox = canon(fresh.at("b.mbox"));
    auto ix = NewIndexer(
        {.Store = fresh.store, .Roots = {fresh.work.string()}, .ProgressInterval = interval});
    ASSERT_TRUE(ix.ok());
    for (int run = 0; run < 2; ++run) {
      std::vector<IndexProgress> seen;
      IndexReport r;
      ASSERT_FALSE(
          (*ix)->IndexRoots(kBg, {}, &r, [&](const IndexProgress& p) { seen.push_back(p); }));
      ASSERT_FALSE(seen.empty());
      EXPECT_EQ(seen.back().FilesDone, 3);
      EXPECT_EQ(seen.back().FilesFound, 3);
      EXPECT_EQ(seen.back().MailFile, "");
      EXPECT_TRUE(seen.back().Finished);
      bool mailWhileRead = false;
      for (size_t i = 0; i < seen.size(); ++i) {
        // A file is counted as found before it is counted as done, so the done count may not run
        // ahead in any report.
        EXPECT_LE(seen[i].FilesDone, seen[i].FilesFound);
        if (i > 0) {
          EXPECT_GE(seen[i].FilesDone, seen[i - 1].FilesDone);
        }
        // The mail file is named before it counts as done, so while its name shows at most two
        // files can be done.
        if (seen[i].MailFile == freshBox && seen[i].FilesDone < 3) mailWhileRead = true;
      }
      // Only a mail file that is read is named: the second run finds it unchanged.
      if (interval.count() == 0) {
        EXPECT_EQ(mailWhileRead, run == 0) << "run " << run;
      }
    }
  }
}

TEST(Indexer, IndexFileAndWatchEvents) {
  IndexWorld w;
  w.write("plan.csv", "name,amount\nAnn,3\n");
  w.write("paused/p.txt", kText);
  w.write("excluded/x.txt", kText);
  w.write("notes.bin", "x");
  const std::string plan = canon(w.at("plan.csv"));
  auto ix = NewIndexer(
      {.Store = w.store,
       .Roots = {w.work.string()},
       .IsPaused = [&](std::string_view p) { return core::HasPrefix(p, canon(w.at("paused"))); },
       .IsExcluded =
           [&](std::string_view p) { return core::HasPrefix(p, canon(w.at("excluded"))); }});
  ASSERT_TRUE(ix.ok());
  Indexer& x = **ix;

  // A paused file is no error: the call succeeds and writes nothing.
  EXPECT_FALSE(x.IndexFile(kBg, canon(w.at("paused/p.txt"))));
  EXPECT_EQ(w.active(), 0);
  core::Error excluded = x.IndexFile(kBg, canon(w.at("excluded/x.txt")));
  EXPECT_TRUE(core::Is(excluded, ErrPathDenied));
  // The message names the last element of the path, not the folders above it.
  EXPECT_EQ(excluded.text(),
            "localsearch: path matched non-overridable security denylist: \"x.txt\"");
  EXPECT_TRUE(core::Is(x.IndexFile(kBg, canon(w.at("notes.bin"))), ErrUnsupportedFileFormat));
  writeFile(w.home.path("elsewhere.txt"), kText);
  EXPECT_TRUE(
      core::Is(x.IndexFile(kBg, w.home.path("elsewhere.txt").string()), ErrPathOutsideRoots));

  localwatch::UpdateEvent event;
  event.EventType = "updated";
  // The blanks around the path must be trimmed before the file is looked up.
  event.FilePath = "  " + plan + " ";
  // Other names, other payloads and a null event do nothing.
  EXPECT_FALSE(x.HandleWatchEvent(kBg, "localfs:watch-error", event));
  EXPECT_FALSE(x.HandleWatchEvent(kBg, "localfs:dashboard-updated", core::Json::array({plan})));
  // The cast gives the null its type, a pointer to an event.
  EXPECT_FALSE(x.HandleWatchEvent(kBg, "localfs:dashboard-updated",
                                  static_cast<const localwatch::UpdateEvent*>(nullptr)));
  EXPECT_EQ(w.active(), 0);
  EXPECT_FALSE(x.HandleWatchEvent(kBg, "localfs:dashboard-updated", event));
  EXPECT_EQ(w.activeAt(plan), 1);

  // The event's JSON, as the application's emitter passes it, re-indexes the new content.
  w.write("plan.csv", "name,amount\nZed,4\n");
  // The new content is as long as the old and may fall into the same second, so an event has to
  // re-index without the size and time test of a folder run.
  EXPECT_FALSE(x.HandleWatchEvent(kBg, "localfs:dashboard-updated", localwatch::ToJson(event)));
  RawDB db(w.dbPath);
  EXPECT_GT(db.count("SELECT COUNT(*) FROM search_chunks WHERE body LIKE '%Zed%'"), 0);
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM search_chunks WHERE body LIKE '%Ann%'"), 0);
  EXPECT_EQ(w.activeAt(plan), 1);
}

// A batch that cannot be written ends the run with its error: the batches before it stay
// written, nothing after it is written.
TEST(Indexer, AFailedBatchEndsTheRunAndKeepsTheBatchesBeforeIt) {
  IndexWorld w;
  // f100.txt to f159.txt make batches of 24, 24 and 12: f100 to f123, f124 to f147, and f148 to
  // f159.
  for (int i = 0; i < 60; ++i) w.write("f" + std::to_string(100 + i) + ".txt", "A walrus.\n");
  // The trigger refuses f130.txt, inside the second batch, so that whole batch must be undone, the
  // six files before it included.
  RawDB(w.dbPath).exec(
      "CREATE TRIGGER refuse_one BEFORE INSERT ON search_documents WHEN new.file_name = "
      "'f130.txt' BEGIN SELECT RAISE(ABORT, 'refused'); END");
  auto ix = NewIndexer({.Store = w.store, .Roots = {w.work.string()}});
  ASSERT_TRUE(ix.ok());
  IndexReport r;
  core::Error err = (*ix)->IndexRoots(kBg, {}, &r);
  ASSERT_TRUE(err);
  EXPECT_NE(err.text().find("localsearch: upsert document"), std::string::npos) << err.text();
  EXPECT_NE(err.text().find("refused"), std::string::npos) << err.text();
  EXPECT_EQ(w.active(), 24);
  // Not just any 24 documents: they are the first batch, f100.txt to f123.txt.
  EXPECT_EQ(RawDB(w.dbPath).count("SELECT COUNT(*) FROM search_documents WHERE file_name < "
                                  "'f124.txt'"),
            24);
  // A failed first index must also leave the database on the write-ahead log.
  EXPECT_EQ(RawDB(w.dbPath).one("PRAGMA journal_mode"), "wal");
}

// A first index into an empty database is written with a rollback journal: searches keep
// answering while it runs, and the file is back on the write-ahead log when the run ends. A later
// run, or a first run beside a reader of the log, writes with the log.
TEST(Indexer, FirstIndexIntoAnEmptyDatabaseWritesWithARollbackJournal) {
  IndexWorld w;
  for (int i = 0; i < 120; ++i) {
    w.write(core::Format("d%d/n%d.md", i % 4, i),
            core::Format("# Note %d\n\nThe walrus ledger entry %d.\n", i, i));
  }
  // 1 << 10 is 1024 bytes of text. With a larger limit this small tree might go in with one
  // commit, and the searches would meet no partly written index.
  w.store->state().groupTextBytes = 1 << 10;  // a commit every few batches
  auto journalOf = [&] { return RawDB(w.dbPath).one("PRAGMA journal_mode"); };
  // Both full-text indexes' segment merging, off while a first index is written.
  auto mergingOf = [&] {
    RawDB db(w.dbPath);
    return db.one("SELECT v FROM chunks_fts_config WHERE k = 'automerge'") + "/" +
           db.one("SELECT v FROM entities_fts_config WHERE k = 'automerge'");
  };
  std::vector<std::string> modes, merging;
  bool failedQuery = false;
  // Passed as IsPaused, so it is called from inside the walk and samples the database while the
  // run goes on; returning false pauses nothing. It samples at names ending in 0.md: n0, n10 and
  // so on to n110, twelve in all.
  auto probe = [&](std::string_view path) {
    if (!core::HasSuffix(path, "0.md")) return false;
    modes.push_back(journalOf());
    merging.push_back(mergingOf());
    QueryRequest q;
    q.Query = "walrus ledger";
    q.CallerSubjectID = "s";
    q.Limit = 100;
    failedQuery = failedQuery || !w.store->Query(kBg, q).ok();
    return false;
  };
  auto ix = NewIndexer({.Store = w.store, .Roots = {w.work.string()}, .IsPaused = probe});
  ASSERT_TRUE(ix.ok());
  IndexReport r;
  ASSERT_FALSE((*ix)->IndexRoots(kBg, {}, &r));
  EXPECT_EQ(r.Indexed, 120);
  EXPECT_FALSE(failedQuery);
  ASSERT_EQ(modes.size(), 12u);
  // "delete" is SQLite's name for the rollback journal that is deleted after each transaction.
  for (const std::string& m : modes) EXPECT_EQ(m, "delete");
  // 0 turns off FTS5's automatic merging; 4, expected after the run, is its default.
  for (const std::string& m : merging) EXPECT_EQ(m, "0/0");
  EXPECT_EQ(journalOf(), "wal");
  EXPECT_EQ(mergingOf(), "4/4");
  EXPECT_EQ(w.active(), 120);

  // The database now holds documents: new files are written through the log, with merging.
  modes.clear();
  merging.clear();
  // m0.md, m10.md and m20.md are names the probe samples, so modes cannot stay empty.
  for (int i = 0; i < 30; ++i) {
    w.write(core::Format("e/m%d.md", i), core::Format("More walrus %d.\n", i));
  }
  ASSERT_FALSE((*ix)->IndexRoots(kBg, {}, &r));
  EXPECT_EQ(r.Indexed, 30);
  ASSERT_FALSE(modes.empty());
  for (const std::string& m : modes) EXPECT_EQ(m, "wal");
  for (const std::string& m : merging) EXPECT_EQ(m, "4/4");
  EXPECT_EQ(journalOf(), "wal");

  // An empty database whose log another connection is reading stays on the log.
  IndexWorld other;
  for (int i = 0; i < 40; ++i) other.write(core::Format("n%d.md", i), "A walrus.\n");
  RawDB reader(other.dbPath);
  reader.exec("BEGIN");
  // In SQLite a plain BEGIN takes no lock; this first read is what opens the snapshot that keeps
  // the log in use.
  EXPECT_EQ(reader.count("SELECT COUNT(*) FROM search_documents"), 0);
  auto ix2 = NewIndexer({.Store = other.store, .Roots = {other.work.string()}});
  ASSERT_TRUE(ix2.ok());
  ASSERT_FALSE((*ix2)->IndexRoots(kBg, {}, &r));
  EXPECT_EQ(r.Indexed, 40);
  reader.exec("COMMIT");
  EXPECT_EQ(RawDB(other.dbPath).one("PRAGMA journal_mode"), "wal");
  EXPECT_EQ(other.active(), 40);
}

// A first index the program did not finish (it stopped during one) leaves segment merging off;
// the next opening of the database turns it on again, and finds the documents written so far.
TEST(Indexer, MergingLeftOffByAnUnfinishedFirstIndexIsOnAgainAtTheNextOpening) {
  IndexWorld w;
  for (int i = 0; i < 12; ++i) w.write(core::Format("n%d.md", i), "The walrus ledger.\n");
  auto ix = NewIndexer({.Store = w.store, .Roots = {w.work.string()}});
  ASSERT_TRUE(ix.ok());
  IndexReport r;
  ASSERT_FALSE((*ix)->IndexRoots(kBg, {}, &r));
  ASSERT_FALSE(w.store->Close());
  // The indexer goes before the store it was made with, and both go before the database is changed
  // by hand, so the next opening really starts anew.
  ix->reset();
  w.store.reset();
  // FTS5 takes settings as inserts into a column named like the table; 0 puts both indexes in the
  // state an interrupted first index leaves.
  RawDB(w.dbPath).exec(
      "INSERT INTO chunks_fts(chunks_fts, rank) VALUES('automerge', 0);"
      "INSERT INTO entities_fts(entities_fts, rank) VALUES('automerge', 0);");
  auto store = mustOpen({.DBPath = w.dbPath, .TenantID = "t", .SubjectID = "s"});
  ASSERT_NE(store, nullptr);
  RawDB db(w.dbPath);
  EXPECT_EQ(db.one("SELECT v FROM chunks_fts_config WHERE k = 'automerge'"), "4");
  EXPECT_EQ(db.one("SELECT v FROM entities_fts_config WHERE k = 'automerge'"), "4");
  EXPECT_EQ(w.active(), 12);
}

}  // namespace
}  // namespace tessaron::localsearch

namespace tessaron::localsearch {
namespace {

using namespace testing;

// The entity row of a document is found through the document's rowid; a database written before
// that is brought in line once when it is opened.
TEST(EntityRows, FollowTheirDocumentAndOlderDatabasesAreAligned) {
  TempHome home;
  const std::string path = home.path("e.sqlite").string();
  {
    auto store = mustOpen({.DBPath = path});
    ASSERT_NE(store, nullptr);
    ASSERT_FALSE(store->UpsertBatch(kBg, {makeItem("a"), makeItem("b")}));
    // Writing a again must replace its entity row; a second row would make the count below 3.
    ASSERT_FALSE(store->UpsertBatch(kBg, {makeItem("a")}));  // rewritten: still one row
    ASSERT_FALSE(store->Close());
  }
  RawDB raw(path);
  // Counts entity rows whose rowid and doc_id both point to the same document. Compared with the
  // plain row count, it shows whether stray rows exist.
  const std::string aligned =
      "SELECT COUNT(*) FROM entities_fts e JOIN search_documents d ON d.rowid = e.rowid AND "
      "d.id = e.doc_id";
  EXPECT_EQ(raw.count("SELECT COUNT(*) FROM entities_fts"), 2);
  EXPECT_EQ(raw.count(aligned), 2);

  // As an older version left it: rows at rowids of their own, and one of a vanished document.
  raw.exec("DELETE FROM entities_fts WHERE doc_id = 'a'");
  // 900 is not the rowid of document a, so a lookup by rowid would miss this row.
  raw.exec(
      "INSERT INTO entities_fts (rowid, doc_id, entity_tokens, title, participants) "
      "VALUES (900, 'a', 'INV-a', 'Title a', '')");
  // No document is called gone, so aligning has to delete this row, not move it.
  raw.exec(
      "INSERT INTO entities_fts (rowid, doc_id, entity_tokens, title, participants) "
      "VALUES (901, 'gone', 'INV-gone', 'Gone', '')");
  // Version 0 marks the database as not yet aligned; opening it sets 1, which is checked at the
  // end.
  raw.exec("PRAGMA user_version = 0");
  {
    auto store = mustOpen({.DBPath = path});
    ASSERT_NE(store, nullptr);
    // Rewriting a and tombstoning b must both find their rows by the aligned rowid: a second row
    // for a or a leftover for b would show in the list below.
    ASSERT_FALSE(store->UpsertBatch(kBg, {makeItem("a")}));
    ASSERT_FALSE(store->TombstoneDocument(kBg, "b"));
    ASSERT_FALSE(store->Close());
  }
  EXPECT_EQ(raw.rows("SELECT doc_id FROM entities_fts"), std::vector<std::string>{"a"});
  EXPECT_EQ(raw.count(aligned), 1);
  EXPECT_EQ(raw.count("PRAGMA user_version"), 1);
}

}  // namespace
}  // namespace tessaron::localsearch
