/*
 * Timelines of named people are checked here, mostly by writing documents with UpsertBatch,
 * calling Store::Timeline and comparing milestones, scores, counts and dates. TimelineTest builds
 * a small hand-written index anew for each test, while TimelineRecordedTest generates one large
 * index for its whole suite, which its tests only read. Other tests call the lower-level parts
 * directly and hold them against SQLite's own answers on the same values. Several tests ask the
 * same question repeatedly, or with the kept documents switched off, because what a connection
 * keeps between calls must not alter an answer. The switch for kept documents outlives a single
 * call, so a test that turns it off turns it on again.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/files.h"
#include "core/json.h"
#include "core/strings.h"
#include "core/time.h"
#include "frontend/desktop/localsearch/open_internal.h"
#include "frontend/desktop/localsearch/store_internal.h"
#include "frontend/desktop/localsearch/store_test_util.h"
#include "testing/temp_home/temp_home.h"

namespace tessaron::localsearch {
namespace {

using testing::mustOpen;
using testing::TempHome;

const core::Context kBg = core::Context::Background();

// Returns a value, so it can't use ASSERT, which needs a void function. A malformed string fails
// the test through EXPECT and the run goes on with a default Time.
core::Time at(const std::string& rfc3339) {
  auto t = core::ParseRFC3339(rfc3339);
  EXPECT_TRUE(t.ok()) << rfc3339;
  return t.ok() ? *t : core::Time{};
}

// Builds one document with one chunk per body, in order. Chunk IDs are the document ID plus the
// index, so the second body of "roster-doc" becomes "roster-doc-1", and tests rely on that form.
// Owner, deletion time and context header have no parameter here; callers set them on the result
// before the upsert.
UpsertItem item(const std::string& id, const std::string& kind, const std::string& when,
                const std::string& title, std::vector<std::string> bodies,
                std::vector<std::string> participants = {}) {
  UpsertItem it;
  it.Document.ID = id;
  it.Document.DocKind = kind;
  it.Document.Title = title;
  it.Document.FileName = id;
  // An empty date leaves OccurredAt unset, which is how the tests make an undated document.
  if (!when.empty()) it.Document.OccurredAt = at(when);
  it.Document.Participants = std::move(participants);
  for (size_t i = 0; i < bodies.size(); ++i) {
    ChunkRecord c;
    c.ID = id + "-" + std::to_string(i);
    c.Body = bodies[i];
    it.Chunks.push_back(c);
  }
  return it;
}

// The part of a TimelineMilestone that tests compare as a whole. The defaulted equality compares
// the score exactly, with no tolerance, so a returned score has to equal the literal in the test.
struct Milestone {
  std::string doc;
  std::string kind;
  double score;
  std::string when;
  bool operator==(const Milestone&) const = default;
};

// GoogleTest picks this up to print a readable milestone when a comparison fails. It has to stay
// in the same namespace as Milestone to be found.
std::ostream& operator<<(std::ostream& os, const Milestone& m) {
  return os << "{" << m.doc << " " << m.kind << " " << m.score << " " << m.when << "}";
}

// Keeps the order of the response, so comparing the result with a list also checks the ranking.
std::vector<Milestone> milestones(const TimelineResponse& r) {
  std::vector<Milestone> out;
  for (const TimelineMilestone& m : r.Milestones) {
    out.push_back({m.DocID, m.Kind, m.Score, core::FormatRFC3339(m.OccurredAt)});
  }
  return out;
}

// Turns a missing date into "none", so an absent value fails a comparison with a readable message
// and an empty optional is never dereferenced.
std::string opt(const std::optional<core::Time>& t) {
  return t ? core::FormatRFC3339(*t) : std::string("none");
}

// People and names across mails, a farewell, a roster and documents the caller may not see.
class TimelineTest : public ::testing::Test {
 protected:
  // Runs before each test, so a test may overwrite documents without touching the others. A fatal
  // failure in here makes GoogleTest skip the test body.
  void SetUp() override {
    store_ = mustOpen({.TenantID = "t1", .SubjectID = "ann", .ACLEpoch = "e1"});
    ASSERT_NE(store_, nullptr);
    const std::vector<std::string> dana = {"Dana Whitfield <dana@example.com>", "ann@example.com"};
    std::vector<UpsertItem> items = {
        item("m-jan", "email", "2024-01-10T09:00:00Z", "Plan", {"Dana Whitfield sent the plan."},
             dana),
        item("m-feb", "email", "2024-02-12T09:00:00Z", "Plan v2",
             {"Notes from Dana Whitfield on v2."}, dana),
        item("m-jul", "email", "2024-07-20T09:00:00Z", "Plan v3",
             {"Dana Whitfield asked about v3."}, dana),

        item("f-ravi", "email", "2024-03-20T09:00:00Z", "Farewell Ravi",
             {"Team,\nRavi Menon: his last day is 2024-03-15.\nLunch on Friday."}),
        item("r-later", "email", "2024-09-01T09:00:00Z", "Q3",
             {"Ravi Menon is still cc'd on the Q3 thread."}),

        item("f-lena", "email", "2024-03-20T09:00:00Z", "Farewell",
             {"Years ago Lena Park said her last day is 2024-03-15."}),
        item("l-1", "email", "2024-01-05T09:00:00Z", "Sync", {"Lena Park joined the sync."},
             {"Lena Park <lena@example.com>"}),
        item("l-2", "email", "2024-06-05T09:00:00Z", "Sync", {"Lena Park joined the sync."},
             {"Lena Park <lena@example.com>"}),

        item("roster-doc", "document", "2024-04-01T09:00:00Z", "Team roster",
             {"Accounts", "Omar Haddad, account lead"}),
        item("sheet", "spreadsheet", "2024-04-02T09:00:00Z", "Sales people",
             {"Omar Haddad, sales"}),

        item("k-1", "document", "2024-05-01T00:00:00Z", "K", {"Kai Brandt review"}),
        item("k-2", "document", "2024-05-31T23:59:59Z", "K", {"Kai Brandt review"}),
        item("k-3", "document", "2024-06-01T00:00:00Z", "K", {"Kai Brandt review"}),
        item("k-undated", "document", "", "K", {"Kai Brandt review"}),
        item("k-hidden", "document", "2024-05-10T00:00:00Z", "K", {"Kai Brandt review"}),
        item("k-gone", "document", "2024-05-11T00:00:00Z", "K", {"Kai Brandt review"}),
    };
    // item() can't express ownership or removal, so both are set before the batch is written. Both
    // documents are dated inside May 2024, which means only access and removal can keep them out
    // of the May counts.
    for (UpsertItem& it : items) {
      if (it.Document.ID == "k-hidden") it.Document.OwnerSubjectID = "zed";
      if (it.Document.ID == "k-gone") it.Document.DeletedAt = at("2024-05-12T00:00:00Z");
    }
    core::Error err = store_->UpsertBatch(kBg, items);
    ASSERT_TRUE(err.ok()) << err.text();
  }

  // Fills in "ann" when no caller is given and turns a failed call into a test failure plus an
  // empty response, so the checks after it still run. Tests that expect a refusal have to call
  // store_->Timeline directly.
  TimelineResponse timeline(TimelineRequest r) {
    if (r.CallerSubjectID.empty()) r.CallerSubjectID = "ann";
    auto got = store_->Timeline(kBg, r);
    EXPECT_TRUE(got.ok()) << got.error().text();
    return got.ok() ? *got : TimelineResponse{};
  }

  // Declared ahead of store_ because members are destroyed in reverse order: the store goes first,
  // while its home directory still exists.
  TempHome home_;
  std::unique_ptr<Store> store_;
};

TEST_F(TimelineTest, MonthsFirstLastAndDropOff) {
  // The spaces around the name are trimmed, and the response carries the trimmed form.
  TimelineResponse r = timeline({.Entity = "  Dana Whitfield "});
  EXPECT_EQ(r.Entity, "Dana Whitfield");
  EXPECT_EQ(r.TotalMentions, 3);
  EXPECT_EQ(r.MonthlyCounts,
            (std::map<std::string, int64_t>{{"2024-01", 1}, {"2024-02", 1}, {"2024-07", 1}}));
  EXPECT_EQ(opt(r.FirstSeen), "2024-01-10T09:00:00Z");
  EXPECT_EQ(opt(r.LastSeen), "2024-07-20T09:00:00Z");
  // The drop-off is the mail ahead of the long silence, 159 days from 12 February to 20 July, not
  // the last mail that names her.
  EXPECT_EQ(opt(r.ActivityDropOff), "2024-02-12T09:00:00Z");
  // Ranked by score, not by date, which is why July stands before February. A plain mention scores
  // 0.6; being first seen adds 0.5 and gives 1.1, being last seen adds 0.4 and gives 1.0.
  EXPECT_EQ(milestones(r), (std::vector<Milestone>{
                               {"m-jan", "first_seen", 1.1, "2024-01-10T09:00:00Z"},
                               {"m-jul", "last_seen", 1.0, "2024-07-20T09:00:00Z"},
                               {"m-feb", "mention", 0.6, "2024-02-12T09:00:00Z"},
                           }));
  ASSERT_FALSE(r.Milestones.empty());
  const TimelineMilestone& first = r.Milestones.front();
  EXPECT_EQ(first.ChunkID, "m-jan-0");
  EXPECT_EQ(first.Title, "Plan");
  EXPECT_EQ(first.Summary, "Dana Whitfield sent the plan.");
  EXPECT_EQ(first.Receipt.ChunkID, "m-jan-0");
  EXPECT_EQ(first.Receipt.Quote, first.Summary);

  // The limit cuts the milestone list after ranking, so the best one stays. The total still counts
  // all three mentions.
  TimelineResponse one = timeline({.Entity = "Dana Whitfield", .Limit = 1});
  EXPECT_EQ(milestones(one),
            (std::vector<Milestone>{{"m-jan", "first_seen", 1.1, "2024-01-10T09:00:00Z"}}));
  EXPECT_EQ(one.TotalMentions, 3);
}

TEST_F(TimelineTest, DeparturesRostersAndRetrospectives) {
  // The farewell dates the drop-off even though a later mail still names him.
  TimelineResponse ravi = timeline({.Entity = "Ravi Menon"});
  EXPECT_EQ(ravi.TotalMentions, 2);
  // The date comes from the sentence in the mail, 2024-03-15 at midnight UTC, and not from the
  // mail's own date of 2024-03-20.
  EXPECT_EQ(opt(ravi.ActivityDropOff), "2024-03-15T00:00:00Z");
  ASSERT_FALSE(ravi.Milestones.empty());
  // Two departure phrases and a farewell title: 2 + 1.2 + 1.2, with the departure bonus of 2.
  EXPECT_EQ(milestones(ravi).front(),
            (Milestone{"f-ravi", "departure", 6.4, "2024-03-15T00:00:00Z"}));

  // Told as a memory, the same farewell is no departure of the person and no activity.
  TimelineResponse lena = timeline({.Entity = "Lena Park"});
  // With the farewell set aside, the drop-off falls on the latest mail that names her. Compare
  // Ravi above, where the date in the farewell wins over a later mail.
  EXPECT_EQ(opt(lena.ActivityDropOff), "2024-06-05T09:00:00Z");
  // The loop skips other documents, so without this flag the checks inside would pass even if the
  // farewell were missing from the answer.
  bool sawFarewell = false;
  for (const Milestone& m : milestones(lena)) {
    if (m.doc != "f-lena") continue;
    sawFarewell = true;
    EXPECT_EQ(m.kind, "departure");
    // The phrases and title add up to 4.4, the same as for Ravi, but the "years ago" cue leaves a
    // quarter of it, 1.1, and the departure bonus of 2 isn't added.
    EXPECT_EQ(m.score, 1.1);  // (2 + 2 × 0.6 + 1.2) × 0.25
    EXPECT_EQ(m.when, "2024-03-15T00:00:00Z");
  }
  EXPECT_TRUE(sawFarewell);

  // A roster by title is classified from its first chunks; a spreadsheet is a roster anyway.
  TimelineResponse omar = timeline({.Entity = "Omar Haddad"});
  std::map<std::string, std::string> kinds;
  for (const TimelineMilestone& m : omar.Milestones) kinds[m.DocID] = m.Kind;
  EXPECT_EQ(kinds,
            (std::map<std::string, std::string>{{"roster-doc", "roster"}, {"sheet", "roster"}}));
  for (const TimelineMilestone& m : omar.Milestones) {
    if (m.DocID == "roster-doc") {
      // The milestone points to the chunk that names him. The first chunk holds only the heading
      // "Accounts".
      EXPECT_EQ(m.ChunkID, "roster-doc-1");
      // 1.2 + 0.5 = 1.7. The first-seen bonus raises the score while the kind stays "roster"
      // instead of turning into "first_seen".
      EXPECT_EQ(m.Score, 1.7);  // roster 1.2 with the first-seen bonus
    }
  }
}

TEST_F(TimelineTest, BoundsAccessAndUndated) {
  TimelineResponse all = timeline({.Entity = "Kai Brandt"});
  // The four are k-1, k-2, k-3 and k-undated.
  EXPECT_EQ(all.TotalMentions, 4);  // the hidden and the removed document never count
  // The months add up to 3 while the total is 4: an undated document counts as a mention but
  // belongs to no month.
  EXPECT_EQ(all.MonthlyCounts, (std::map<std::string, int64_t>{{"2024-05", 2}, {"2024-06", 1}}));
  EXPECT_EQ(opt(all.FirstSeen), "2024-05-01T00:00:00Z");

  // Both bounds are inclusive. k-1 and k-2 lie exactly on them, and k-3 is one second past the
  // end. The undated document drops out as soon as a range is given.
  TimelineResponse may = timeline({.Entity = "Kai Brandt",
                                   .DateFrom = at("2024-05-01T00:00:00Z"),
                                   .DateTo = at("2024-05-31T23:59:59Z")});
  EXPECT_EQ(may.TotalMentions, 2);
  EXPECT_EQ(opt(may.FirstSeen), "2024-05-01T00:00:00Z");
  EXPECT_EQ(opt(may.LastSeen), "2024-05-31T23:59:59Z");
  for (const TimelineMilestone& m : may.Milestones) {
    EXPECT_NE(m.DocID, "k-hidden");
    EXPECT_NE(m.DocID, "k-undated");
  }
}

// Repeated calls keep the chunks that hold a milestone phrase per connection; a commit between
// calls must be seen, or a new farewell would stay a plain mention.
TEST_F(TimelineTest, MilestonePhrasesFollowCommits) {
  // Asks for the whole timeline on every call and picks out one document. "none" means the
  // document is not among the milestones, which no expected kind equals.
  auto kindOf = [&](const std::string& doc) {
    for (const TimelineMilestone& m : timeline({.Entity = "Ravi Menon"}).Milestones) {
      if (m.DocID == doc) return m.Kind;
    }
    return std::string("none");
  };
  // Repeated so that the later calls can answer from what the earlier ones kept; the commits that
  // follow then have something to make stale.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(kindOf("f-ravi"), "departure");
  core::Error err = store_->UpsertBatch(kBg, {item("q4", "email", "2024-10-02T09:00:00Z", "Q4 note",
                                                   {"Ravi Menon: his final day is 2024-10-01."})});
  ASSERT_TRUE(err.ok()) << err.text();
  EXPECT_EQ(kindOf("q4"), "departure");
  EXPECT_EQ(timeline({.Entity = "Ravi Menon"}).TotalMentions, 3);
  // The same document and chunk IDs replace the earlier text, so the departure phrase is gone.
  // Dated 2024-10-02, after r-later's 2024-09-01, the document is now the newest mention and
  // becomes "last_seen".
  err = store_->UpsertBatch(kBg, {item("q4", "email", "2024-10-02T09:00:00Z", "Q4 note",
                                       {"Ravi Menon is on the Q4 thread."})});
  ASSERT_TRUE(err.ok()) << err.text();
  EXPECT_EQ(kindOf("q4"), "last_seen");
}

// The documents a connection keeps for repeated calls must follow commits too: a document that
// becomes hidden, or names the person only afterwards, is seen so by the very next call and by
// the calls after it, whichever read answers them.
TEST_F(TimelineTest, KeptDocumentsFollowCommits) {
  // Sorted because this test is about which documents appear, and a commit may change their
  // ranking.
  auto docs = [&](const std::string& entity) {
    std::vector<std::string> out;
    for (const TimelineMilestone& m : timeline({.Entity = entity}).Milestones) {
      out.push_back(m.DocID);
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  const std::vector<std::string> jan = {"m-feb", "m-jan", "m-jul"};
  for (int i = 0; i < 3; ++i) EXPECT_EQ(docs("Dana Whitfield"), jan);

  // Equal to the m-feb of SetUp except for the owner set below, so a change in the answer can only
  // come from visibility.
  UpsertItem hidden = item("m-feb", "email", "2024-02-12T09:00:00Z", "Plan v2",
                           {"Notes from Dana Whitfield on v2."},
                           {"Dana Whitfield <dana@example.com>", "ann@example.com"});
  hidden.Document.OwnerSubjectID = "zed";
  // Only in the document's participants: the entity table finds it, and its first chunks say
  // nothing of her.
  UpsertItem named = item("l-2", "email", "2024-06-05T09:00:00Z", "Sync",
                          {"Lena Park joined the sync."}, {"Dana Whitfield <dana@example.com>"});
  ASSERT_TRUE(store_->UpsertBatch(kBg, {hidden, named}).ok());
  const std::vector<std::string> after = {"l-2", "m-jan", "m-jul"};
  // The first call has to notice the commit; the next two may read documents kept after it. All
  // three must agree.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(docs("Dana Whitfield"), after) << "call " << i;
}

// A chunk whose ordinal is not an integer leaves the kept chunks without their first-chunk lists
// (the candidates are then read by document), and one among a batch's first chunks (the sheet's,
// read for its kind) sends that batch back to the statement: the answers stay those of the
// statements alone.
TEST_F(TimelineTest, OddOrdinalsAnswerAsTheStatements) {
  const std::vector<std::string> entities = {"Ravi Menon", "Omar Haddad", "Lena Park",
                                             "Dana Whitfield", "Kai Brandt"};
  // Joins the answers for all the names into one string, so a single comparison covers every
  // field. elapsed_ms is removed because it differs from run to run.
  auto answers = [&] {
    std::string out;
    for (const std::string& e : entities) {
      core::Json j = ToJson(timeline({.Entity = e}));
      j.erase("elapsed_ms");
      out += core::WriteJsonOrNull(j) + "\n";
    }
    return out;
  };
  // Runs the update as plain SQL on a leased connection, since UpsertBatch offers no way to write
  // such ordinals, and then compares the answers with and without kept documents. The updates add
  // up: the second call runs on an index that still has the first odd ordinal. An ASSERT in here
  // leaves only the lambda, not the test.
  auto alike = [&](const char* update) {
    {
      // The inner block gives the lease back before the store is asked for timelines again.
      auto lease = store_->state().lease(kBg);
      ASSERT_TRUE(lease.ok());
      ASSERT_FALSE(execSQL(lease->db(), update));
    }
    (void)answers();  // the call after a commit reads the kept documents again
    const std::string kept = answers();
    setTimelineDocumentsEnabled(false);
    const std::string read = answers();
    // Restored before the comparisons, so a mismatch doesn't leave the kept documents switched off
    // for what runs afterwards.
    setTimelineDocumentsEnabled(true);
    EXPECT_EQ(kept, read) << update;
    // Guards against two equal but empty answers: the sheet has to appear for the comparison to
    // say anything about its ordinal.
    EXPECT_NE(read.find("\"sheet\""), std::string::npos) << update;
  };
  alike("UPDATE search_chunks SET ordinal = 7.5 WHERE id = 'k-1-0'");
  alike("UPDATE search_chunks SET ordinal = 0.5 WHERE id = 'sheet-0'");
}

// "Whitfeild" swaps two letters of "Whitfield", so the name as typed stands in no document, and
// yet all three of Dana's mails have to be found.
TEST_F(TimelineTest, MisspelledNameThroughTheTrigramFallback) {
  TimelineResponse r = timeline({.Entity = "Dana Whitfeild"});
  EXPECT_EQ(r.TotalMentions, 3);
  EXPECT_EQ(opt(r.FirstSeen), "2024-01-10T09:00:00Z");
  // A name far from every indexed one finds nothing, fallback or not.
  EXPECT_EQ(timeline({.Entity = "Zebulon Quartz"}).TotalMentions, 0);
}

TEST_F(TimelineTest, EmptyAndRefused) {
  // A name made up only of filler words is a valid question with an empty answer, unlike the blank
  // name further down, which is an error.
  TimelineResponse none = timeline({.Entity = "a of the"});
  EXPECT_EQ(none.TotalMentions, 0);
  EXPECT_TRUE(none.Milestones.empty());
  const core::Json j = ToJson(none);
  // An empty milestone list is still written as an array, while counts and dates that have no
  // value are left out of the JSON altogether.
  EXPECT_EQ(j["milestones"], core::Json::array());
  EXPECT_FALSE(j.contains("monthly_counts"));
  EXPECT_FALSE(j.contains("first_seen"));

  TimelineResponse unknown = timeline({.Entity = "Nobody Known"});
  EXPECT_EQ(unknown.TotalMentions, 0);

  // Both the entity and the caller are blank here, so the message also fixes the order of the
  // checks: the caller is verified first.
  auto blank = store_->Timeline(kBg, {.Entity = "", .CallerSubjectID = " "});
  ASSERT_FALSE(blank.ok());
  EXPECT_EQ(blank.error().text(), "localsearch: permission denied: caller_subject_id is required");
  auto noEntity = store_->Timeline(kBg, {.Entity = "  ", .CallerSubjectID = "ann"});
  ASSERT_FALSE(noEntity.ok());
  EXPECT_EQ(noEntity.error().text(), "localsearch: invalid argument: entity is required");
  // Has to come after the other calls, since every request to a closed store is refused with
  // ErrStoreClosed.
  ASSERT_TRUE(store_->Close().ok());
  auto closed = store_->Timeline(kBg, {.Entity = "Dana", .CallerSubjectID = "ann"});
  ASSERT_FALSE(closed.ok());
  EXPECT_EQ(closed.error().text(), ErrStoreClosed.text());
}

// Cues are found in the chunk's lower-cased header and body, whether the text is ASCII or not,
// and whichever of the two holds the cue.
TEST(TimelineText, CuesInUpperCaseHeadersAndBodies) {
  TempHome home;
  auto store = mustOpen({.TenantID = "t1", .SubjectID = "ann", .ACLEpoch = "e1"});
  ASSERT_NE(store, nullptr);
  // One mail per row: its header, its body and the kind expected for it.
  struct row {
    const char* id;
    const char* header;
    const char* body;
    const char* kind;
  };
  // The UTF-8 bytes are written as hex escapes, and such an escape runs on for as long as hex
  // digits follow. The characters after them here aren't hex digits; a letter from A to F in that
  // place would be swallowed and would need a split literal.
  const std::vector<row> rows = {
      {"hdr-ascii", "LAST DAY NOTICE", "Lisa Voss leaves on 2024-05-31.", "departure"},
      {"body-ascii", "HR", "LISA VOSS: WELCOME TO THE TEAM", "onboarding"},
      {"body-utf8", "HR", "\xc3\x89QUIPE \xe2\x80\x94 LISA VOSS: WELCOME TO THE TEAM",
       "onboarding"},
      {"hdr-utf8", "R\xc3\x89SUM\xc3\x89: FIRST DAY", "Lisa Voss, caf\xc3\xa9 team", "onboarding"},
      {"plain-utf8", "\xc3\x89T\xc3\x89", "LISA VOSS \xe2\x80\x94 NOTES", "mention"},
  };
  std::vector<UpsertItem> items;
  for (const row& r : rows) {
    UpsertItem it = item(r.id, "email", "2024-05-20T09:00:00Z", "Note", {r.body});
    // item() made a single chunk for the row, so index 0 exists and is the one that carries the
    // header.
    it.Chunks[0].ContextHeader = r.header;
    items.push_back(std::move(it));
  }
  ASSERT_TRUE(store->UpsertBatch(kBg, items).ok());
  auto got = store->Timeline(kBg, {.Entity = "Lisa Voss", .CallerSubjectID = "ann"});
  ASSERT_TRUE(got.ok()) << got.error().text();
  EXPECT_EQ(got->TotalMentions, static_cast<int64_t>(rows.size()));
  // Taken from the body of hdr-ascii, whose cue stands in the header: the date and the cue needn't
  // be in the same field. All the mails themselves are dated 20 May.
  EXPECT_EQ(opt(got->ActivityDropOff), "2024-05-31T00:00:00Z");
  std::map<std::string, std::string> kinds;
  for (const TimelineMilestone& m : got->Milestones) kinds[m.DocID] = m.Kind;
  for (const row& r : rows) {
    SCOPED_TRACE(r.id);
    // The departure is offered as the departure; the others keep their kind unless the first or
    // last seen mention takes its place.
    if (std::string(r.kind) == "mention") {
      // All rows share one date, so the test doesn't settle which of them is first or last seen. A
      // document missing from the answer reads as an empty string here and fails.
      EXPECT_TRUE(kinds[r.id] == "mention" || kinds[r.id] == "first_seen" ||
                  kinds[r.id] == "last_seen");
    } else {
      EXPECT_EQ(kinds[r.id], r.kind);
    }
  }
  ASSERT_TRUE(store->Close().ok());
}

// The envelope tests ASCII terms against document columns itself; it must answer as the
// database's LIKE does on the same values, letter case, other scripts, NULs and blobs included.
TEST(TimelineLike, AnswersAsTheDatabase) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  {
    // Column 0 hands the text back for timelineLikeHolds to read, and column 1 is the database's
    // verdict on the same value. The enclosing block ends the statement's life before
    // sqlite3_close, which refuses to close a connection that still has unfinalized statements.
    auto st = SqlStmt::prepare(db, "SELECT ?1, ?1 LIKE ?2 ESCAPE '\\'");
    ASSERT_TRUE(st.ok()) << st.error().text();
    // SQLite's LIKE ignores case for ASCII letters only, so "ÄDANA" holds "dana" while "Dána" does
    // not. "ddana" catches a scan that, after a false start on the first "d", resumes too far
    // along.
    const std::vector<std::string> texts = {
        "Dana Whitfield", "DANA WHITFIELD", "dAnA",          "xdanax", "dan a",
        "Dána",           "ÄDANA",          "whitfieldDana", "",       "d",
        "danad",          "ddana",          "K\u212a",       "a b c"};
    const std::vector<std::string> terms = {"dana", "whitfield", "ana", "a", "k", "b", "xx"};
    for (const std::string& text : texts) {
      for (const std::string& term : terms) {
        st->bind(1, text);
        // Escaping keeps any % or _ in a term literal, and the percent signs around it ask for the
        // term anywhere in the text.
        st->bind(2, "%" + escapeSQLLike(term) + "%");
        ASSERT_EQ(st->step(), SQLITE_ROW);
        EXPECT_EQ(timelineLikeHolds(*st, 0, term), st->int64(1) != 0) << text << " / " << term;
        // SQLite rejects new bindings on a statement that has been stepped and not reset.
        st->reset();
      }
    }
  }
  // Past a NUL the database sees no text; a blob is never like text.
  {
    // The first value has a NUL between "a" and "dana", so the word is there in bytes but lies
    // past the end of what LIKE compares. The second and third hold the same bytes, once as text
    // and once as a blob, and only the text matches.
    auto raw = SqlStmt::prepare(
        db, "SELECT CAST(x'610064616e61' AS TEXT), CAST(x'64616e61' AS TEXT), x'64616e61'");
    ASSERT_TRUE(raw.ok());
    ASSERT_EQ(raw->step(), SQLITE_ROW);
    EXPECT_FALSE(timelineLikeHolds(*raw, 0, "dana"));
    EXPECT_TRUE(timelineLikeHolds(*raw, 1, "dana"));
    EXPECT_FALSE(timelineLikeHolds(*raw, 2, "dana"));
  }
  sqlite3_close(db);
}

// The connection's entity rows answer the trigram table's AND of quoted terms exactly for the
// rows they keep (letter case, terms across two columns or two rows, NULs, '-' and '_', short
// columns), and leave every other row (another script, a number, a blob) to the table.
TEST(TimelineEntityRows, MatchAsTheTrigramTable) {
  TempHome home;
  auto store = mustOpen({.TenantID = "t1", .SubjectID = "ann", .ACLEpoch = "e1"});
  ASSERT_NE(store, nullptr);
  // The three places where a name can stand in the entity table: tokens, title and participants.
  struct Doc {
    const char* tokens;
    const char* title;
    std::vector<std::string> people;
  };
  const std::vector<Doc> docs = {
      {"Rui Santos", "", {}},
      {"RUI SANTOS | INV-1", "Budget", {}},
      {"Marta Santos | Rui Duarte", "", {}},
      {"", "Notes for Ru", {"i Santos"}},  // "rui" only across two columns
      {"", "", {"Ruis Antos"}},
      {"rui_santos-2024", "", {}},
      {"ru", "i", {"sa"}},
      {"", "Zoë and Rui Santos", {}},
      {"José", "", {"Rui Santos"}},
      {"", "", {}},
      {"Santos", "", {}},
      {"Rui", "", {}},
  };
  std::vector<UpsertItem> items;
  for (size_t i = 0; i < docs.size(); ++i) {
    // The body names nobody, so a row can match only through its entity columns.
    UpsertItem it = item("e-" + std::to_string(i), "document", "2024-01-02T00:00:00Z",
                         docs[i].title, {"nothing here"}, docs[i].people);
    it.Document.EntityTokens = docs[i].tokens;
    items.push_back(std::move(it));
  }
  ASSERT_TRUE(store->UpsertBatch(kBg, items).ok());
  auto lease = store->state().lease(kBg);
  ASSERT_TRUE(lease.ok());
  // Rows the writer never makes, as another program could leave them.
  ASSERT_FALSE(
      execSQL(lease->db(),
              "INSERT INTO entities_fts (rowid, doc_id, entity_tokens, title, participants) "
              "VALUES (9001, 'x1', 'rui' || char(0) || 'santos', 'Rui', 'Santos'), "
              "(9002, 'x2', 12345, 'Rui Santos', ''), (9003, 'x3', x'72756920', 'b', 'c'), "
              "(9004, 'x4', NULL, 'Rui Santos', NULL), (9005, 'x5', 'rui', 'santo', 's')"));
  // One transaction spans the load and all the queries below, so the kept rows and the table are
  // compared on the same state of the database.
  ASSERT_FALSE(execSQL(lease->db(), "BEGIN"));
  TimelineDocuments kept;
  ASSERT_FALSE(loadTimelineDocuments(*lease, kept));
  ASSERT_TRUE(kept.hasEntityRows());
  // Besides plain names these cover terms shorter than a trigram, a term with a space inside, the
  // same term twice, and text such as "antosantosantos" that repeats a piece which the rows hold
  // only once.
  const std::vector<std::vector<std::string>> questions = {{"rui", "santos"}, {"RUI"},
                                                           {"santos"},        {"rui_santos"},
                                                           {"santos-2024"},   {"ruis", "antos"},
                                                           {"ui sa"},         {"ia"},
                                                           {"uis"},           {"inv"},
                                                           {"rui", "budget"}, {"12345"},
                                                           {"xyz"},           {"ru"},
                                                           {"sa", "rui"},     {"rui", "rui"},
                                                           {"santos santos"}, {"antosantosantos"}};
  for (const auto& terms : questions) {
    std::string expr;
    // Builds "rui" AND "santos", with each term in double quotes, from the first question. The
    // quotes make "santos-2024" one phrase instead of query syntax. Terms aren't escaped, so none
    // of them may contain a double quote.
    for (const std::string& t : terms) expr += (expr.empty() ? "\"" : " AND \"") + t + "\"";
    auto st = SqlStmt::prepare(lease->db(),
                               "SELECT rowid FROM entities_fts WHERE entities_fts MATCH ? ORDER BY "
                               "rowid");
    ASSERT_TRUE(st.ok());
    st->bind(1, expr);
    std::vector<int64_t> table, others;
    // Matches in rows that the kept data leaves to the table are set aside in others; only the
    // rest has to equal what entityRowsWithEvery returns. Both lists are compared in order, so
    // that method has to deliver ascending row IDs.
    while (st->step() == SQLITE_ROW) {
      const int64_t r = st->int64(0);
      const auto& o = kept.otherEntityRows();
      (std::find(o.begin(), o.end(), r) == o.end() ? table : others).push_back(r);
    }
    std::vector<int64_t> rows;
    kept.entityRowsWithEvery(terms, &rows);
    EXPECT_EQ(rows, table) << expr;
  }
  // Another script, a number and a blob are the table's to answer.
  std::vector<int64_t> o = kept.otherEntityRows();
  for (int64_t r : {int64_t{9002}, int64_t{9003}}) {
    EXPECT_NE(std::find(o.begin(), o.end(), r), o.end()) << r;
  }
  // An exact count, so that a row the kept data could answer isn't quietly left to the table. The
  // rows with a NUL, with NULL columns and with short columns are therefore not among these.
  EXPECT_EQ(o.size(), 4u);  // the two documents with "ë" and "é" besides
  ASSERT_FALSE(execSQL(lease->db(), "COMMIT"));
}

// A request must survive the trip to JSON and back, and the unset DateTo must not appear in the
// text at all. A date that doesn't parse and a limit given as a string are errors, not values to
// be ignored.
TEST(TimelineRecords, RequestJson) {
  TimelineRequest r{.Entity = "Dana",
                    .DateFrom = at("2024-01-01T00:00:00Z"),
                    .CallerSubjectID = "ann",
                    .Limit = 5};
  const core::Json j = ToJson(r);
  EXPECT_EQ(
      core::WriteJsonOrNull(j),
      R"({"entity":"Dana","date_from":"2024-01-01T00:00:00Z","caller_subject_id":"ann","limit":5})");
  TimelineRequest back;
  ASSERT_TRUE(FromJson(j, &back).ok());
  EXPECT_EQ(ToJson(back), j);
  EXPECT_FALSE(FromJson(core::Json{{"date_to", "yesterday"}}, &back).ok());
  EXPECT_FALSE(FromJson(core::Json{{"limit", "5"}}, &back).ok());
}

// A generated index of 2,000 documents: one name in most of them (past the envelope's and the
// entity table's limits), others rare, in participants, entity tokens, titles or bodies only, in
// other letter cases, with milestone phrases, every visibility, removed and undated documents.
// The timelines of a table of requests must stay exactly the recorded ones, whatever the reads
// that reach them.
class TimelineRecordedTest : public ::testing::Test {
 protected:
  // Runs once for the suite, because generating and writing 2,000 documents for every test would
  // be slow. The tests share this store and must not write to it, or their results would depend on
  // the order in which they run.
  static void SetUpTestSuite() {
    home_ = new TempHome();
    store_ = mustOpen({.TenantID = "t1", .SubjectID = "ann", .ACLEpoch = "e1"}).release();
    ASSERT_NE(store_, nullptr);
    // A fixed seed gives the same sequence of numbers on every run. Each pick takes the next
    // number, so adding, dropping or moving one changes the documents generated after it, and with
    // them the recorded answers.
    std::mt19937 rng(20240607);
    // Yields 0 to n - 1, so n must not be zero. Plain remainder is used because the standard
    // leaves the results of its distribution classes to each library.
    auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
    const std::vector<std::string> firsts = {"Marta", "Rui", "Lena", "Omar", "Kai", "Zoë", "Ana"};
    const std::vector<std::string> lasts = {"Lindqvist", "Santos", "Park", "Haddad",
                                            "Brandt",    "Ågren",  "Novak"};
    const std::vector<std::string> words = {"budget", "review", "plan",   "invoice", "draft",
                                            "notes",  "sync",   "launch", "vendor",  "audit"};
    const std::vector<std::string> phrases = {
        "her last day is 2024-03-15", "welcome to the team",   "years ago",
        "status: departed",           "end date 2024-05-01",   "the new hire starts",
        "see the org chart",          "farewell lunch Friday", "handing over the keys"};
    // "email" stands twice, so it is drawn for about a third of the documents.
    const std::vector<std::string> kinds = {"email", "email",       "document",
                                            "pdf",   "spreadsheet", "attachment"};
    auto person = [&] { return firsts[pick(firsts.size())] + " " + lasts[pick(lasts.size())]; };
    auto sentence = [&] {
      std::string out;
      // The length, 4 to 11 words, is drawn once in the loop's initializer. Drawing it in the
      // condition would take a new number on every round.
      for (int w = 0, n = 4 + static_cast<int>(pick(8)); w < n; ++w) {
        out += (w ? " " : "") + words[pick(words.size())];
      }
      return out;
    };
    std::vector<UpsertItem> items;
    for (int i = 0; i < 2000; ++i) {
      UpsertItem it;
      DocumentRecord& d = it.Document;
      d.ID = "g-" + std::to_string(i);
      d.FileName = d.ID;
      d.DocKind = kinds[pick(kinds.size())];
      // About one document in twenty stays undated. The others spread over 900 days from the start
      // of 2023, so the date bounds of the requests below fall inside the data.
      if (pick(20) != 0) {
        d.OccurredAt =
            core::FromUnixSeconds(1'672'531'200 + static_cast<int64_t>(pick(900)) * 86400 +
                                  static_cast<int64_t>(pick(86400)));
      }
      // Of ten equal chances, two give a private document with no owner set, one a private
      // document of zed, one a document for participants that admits ann half the time, and six a
      // shared one. ann and zed therefore see different sets.
      switch (pick(10)) {
        case 0:
        case 1:
          d.VisibilityScope = "private";
          break;
        case 2:
          d.VisibilityScope = "private";
          d.OwnerSubjectID = "zed";
          break;
        case 3:
          d.VisibilityScope = "participants";
          d.OwnerSubjectID = "zed";
          if (pick(2) == 0) d.AllowedSubjects = {"ann"};
          break;
        default:
          d.VisibilityScope = "company_shared";
      }
      if (pick(30) == 0) d.DeletedAt = core::FromUnixSeconds(1'750'000'000);
      const bool dana = pick(6) != 0;
      // In participants, entity tokens, the title or bodies only.
      const size_t roll = pick(20);
      // Of twenty rolls, 8 put the name in the participants, 7 in the entity tokens, 2 in the
      // title and 3 in the bodies alone.
      const size_t where = roll < 8 ? 0 : roll < 15 ? 1 : roll < 17 ? 2 : 3;
      for (size_t p = 0, n = pick(3); p < n; ++p) d.Participants.push_back(person());
      if (dana && where == 0) d.Participants.push_back("Dana Whitfield <dana@example.com>");
      // Joined after the participants are complete, so a name placed there reaches the tokens too.
      // The upper-case form for the second place is appended afterwards and never enters the
      // participants.
      d.EntityTokens = core::Join(d.Participants, " | ");
      if (dana && where == 1) d.EntityTokens += " | DANA WHITFIELD";
      d.Title = sentence();
      if (pick(6) == 0) d.Title = (pick(2) ? "Farewell " : "Team roster ") + d.Title;
      if (dana && where == 2) d.Title += " Dana Whitfield";
      for (size_t c = 0, n = 1 + pick(4); c < n; ++c) {
        ChunkRecord ch;
        ch.ID = d.ID + "-" + std::to_string(c);
        if (pick(4) == 0) ch.ContextHeader = "Thread: " + sentence();
        ch.Body = sentence() + ".\n";
        // When the bodies are the only place, the last chunk always names her and the earlier ones
        // do so half the time, so every such document can still be found. In the other cases each
        // chunk names her.
        if (dana && (where != 3 || c == n - 1 || pick(2) == 0)) {
          ch.Body += pick(3) ? "Dana Whitfield " : "dana whitfield's ";
        }
        if (pick(3) == 0) ch.Body += person() + " ";
        if (pick(5) == 0) ch.Body += phrases[pick(phrases.size())] + ".\n";
        ch.Body += sentence() + ".";
        it.Chunks.push_back(std::move(ch));
      }
      items.push_back(std::move(it));
    }
    // Ten batches of 200. The std::min keeps the end inside the vector if the number of documents
    // stops being a multiple of 200.
    for (size_t start = 0; start < items.size(); start += 200) {
      std::vector<UpsertItem> batch(
          items.begin() + static_cast<std::ptrdiff_t>(start),
          items.begin() + static_cast<std::ptrdiff_t>(std::min(start + 200, items.size())));
      core::Error err = store_->UpsertBatch(kBg, batch);
      ASSERT_TRUE(err.ok()) << err.text();
    }
  }
  static void TearDownTestSuite() {
    // The store goes before the home directory that holds its files. These are raw static
    // pointers, so nothing else would free them in that order.
    delete store_;
    delete home_;
  }

  static TempHome* home_;
  static Store* store_;
};

TempHome* TimelineRecordedTest::home_ = nullptr;
Store* TimelineRecordedTest::store_ = nullptr;

TEST_F(TimelineRecordedTest, AnswersStayTheRecordedOnes) {
  const std::vector<TimelineRequest> requests = {
      {.Entity = "Dana Whitfield", .CallerSubjectID = "ann"},
      {.Entity = "Dana Whitfield", .CallerSubjectID = "ann", .Limit = 3},
      {.Entity = "Dana Whitfield",
       .DateFrom = at("2023-06-01T00:00:00Z"),
       .DateTo = at("2024-01-31T23:59:59Z"),
       .CallerSubjectID = "ann"},
      {.Entity = "Dana Whitfield", .CallerSubjectID = "zed", .Limit = 5},
      {.Entity = "whitfield", .CallerSubjectID = "ann", .Limit = 5},
      {.Entity = "Marta Lindqvist", .CallerSubjectID = "ann"},
      {.Entity = "Rui Santos", .CallerSubjectID = "ann", .Limit = 50},
      {.Entity = "Zoë Ågren", .CallerSubjectID = "ann"},
      {.Entity = "Lena", .CallerSubjectID = "ann", .Limit = 10},
      {.Entity = "Kai Brandt", .DateFrom = at("2024-01-01T00:00:00Z"), .CallerSubjectID = "ann"},
      {.Entity = "Omar Haddad", .CallerSubjectID = "ann", .CallerTenantID = "t2"},
      {.Entity = "Dana Whitfeild", .CallerSubjectID = "ann", .Limit = 4},
      {.Entity = "Ana Novak", .CallerSubjectID = "zed"},
  };
  // Each request is written on the line before its answer, so a difference in the recorded file
  // shows which question changed.
  std::string got;
  for (const TimelineRequest& r : requests) {
    auto res = store_->Timeline(kBg, r);
    ASSERT_TRUE(res.ok()) << res.error().text();
    core::Json j = ToJson(*res);
    j.erase("elapsed_ms");
    got += core::WriteJsonOrNull(ToJson(r)) + "\n" + core::WriteJsonOrNull(j) + "\n";
  }
  const std::string path = std::string(LOCALSEARCH_TESTDATA) + "/timeline_recorded.jsonl";
  // With the variable set to 1 the file is rewritten first and then read back and compared, so
  // such a run passes whatever the answers are. The new file has to be read through before it is
  // kept.
  if (core::GetEnv("TESSARON_UPDATE_GOLDEN") == "1") {
    ASSERT_FALSE(core::WriteFileAtomic(path, got, 0644));
  }
  auto want = core::ReadFile(path);
  ASSERT_TRUE(want.ok()) << want.error().text();
  EXPECT_EQ(got, *want);
}

// The documents a connection keeps change how the rows are read, never what they are: every
// request answers alike with them and without them.
TEST_F(TimelineRecordedTest, AnswersAlikeWithoutKeptDocuments) {
  const std::vector<TimelineRequest> requests = {
      {.Entity = "Dana Whitfield", .CallerSubjectID = "ann"},
      {.Entity = "Dana Whitfield", .CallerSubjectID = "zed", .Limit = 50},
      {.Entity = "Dana Whitfield",
       .DateFrom = at("2023-06-01T00:00:00Z"),
       .DateTo = at("2024-01-31T23:59:59Z"),
       .CallerSubjectID = "ann",
       .Limit = 50},
      {.Entity = "whitfield", .CallerSubjectID = "ann", .Limit = 100},
      {.Entity = "Rui Santos", .CallerSubjectID = "ann", .Limit = 100},
      {.Entity = "Zoë Ågren", .CallerSubjectID = "ann", .Limit = 100},
      {.Entity = "Kai Brandt", .DateFrom = at("2024-01-01T00:00:00Z"), .CallerSubjectID = "zed"},
      {.Entity = "Omar Haddad", .CallerSubjectID = "ann", .CallerTenantID = "t2"},
      {.Entity = "Ana Novak", .CallerSubjectID = "zed", .Limit = 100},
  };
  // Uses EXPECT and skips a failed request because the lambda returns a string, which rules out
  // ASSERT. The failure is still reported.
  auto answers = [&] {
    std::string out;
    for (const TimelineRequest& r : requests) {
      auto res = store_->Timeline(kBg, r);
      EXPECT_TRUE(res.ok()) << res.error().text();
      if (!res.ok()) continue;
      core::Json j = ToJson(*res);
      j.erase("elapsed_ms");
      out += core::WriteJsonOrNull(j) + "\n";
    }
    return out;
  };
  const std::string kept = answers();
  // Twice: the first round may have built them, the second surely reads them.
  EXPECT_EQ(answers(), kept);
  // With the switch off, the same requests are answered by the statements alone, and their text
  // has to equal the earlier rounds. It is turned on again before the comparison.
  setTimelineDocumentsEnabled(false);
  const std::string read = answers();
  setTimelineDocumentsEnabled(true);
  EXPECT_EQ(read, kept);
}

}  // namespace
}  // namespace tessaron::localsearch
