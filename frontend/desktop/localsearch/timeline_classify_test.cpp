/*
 * Checks the timeline's classifier, date extraction, drop-off detection, participant and title
 * matching, and lowering against small tables whose expected values were worked out by hand. Two
 * further tests are differential: generated texts go through the fast path and through a plain
 * reference, and the results must agree. Both generators have fixed seeds, so a failure repeats on
 * the next run, and the text or case name is traced for the message. The classifier gets its text
 * already lowered, so the classification bodies here are written in lower case.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/time.h"
#include "core/utf8.h"
#include "frontend/desktop/localsearch/open_internal.h"

namespace tessaron::localsearch {
namespace {

using namespace std::chrono_literals;

// Midnight UTC of the given day, the same value extractEntityAssociatedDate builds from a matched
// date, so results compare exactly.
core::Time day(int y, unsigned m, unsigned d) {
  return core::Time(std::chrono::sys_days(std::chrono::year(y) / m / d));
}

TEST(TimelineClassify, KindsScoresAndDates) {
  struct Case {
    std::string name;
    std::string title;
    std::string body;
    std::string docKind;
    std::string kind;
    // A departure scores 2 + 0.6 per distinct cue, plus 1.2 for a title word, and a retrospective
    // cue then multiplies by 0.25. "last day with us" also holds "last day", so it counts as two
    // cues: 2 + 1.2 = 3.2, with "farewell" in the title 4.4, and 3.2 * 0.25 = 0.8 when
    // retrospective.
    double score;
    bool retrospective;
    // Set only for departures, and only when a line naming the entity or a trigger word carries a
    // valid date.
    std::optional<core::Time> date;
  };
  const std::optional<core::Time> none;
  const std::vector<Case> cases = {
      {"two departure phrases", "notes", "her last day with us is 2024-03-15, ana says", "email",
       "departure", 3.2, false, day(2024, 3, 15)},
      {"departure title", "farewell ana", "her last day with us is 2024-03-15, ana says", "email",
       "departure", 4.4, false, day(2024, 3, 15)},
      {"retrospective departure", "notes",
       "remember when? her last day with us is 2024-03-15, ana says", "email", "departure", 0.8,
       true, day(2024, 3, 15)},
      {"onboarding", "hello", "welcome to the team, ana", "email", "onboarding", 1.5, false, none},
      {"onboarding stays retrospective", "hello", "welcome to the team ana, years ago", "email",
       "onboarding", 1.5, true, none},
      {"spreadsheet without cue", "people", "ana, sales", "spreadsheet", "roster", 1.2, false,
       none},
      {"roster phrase", "people", "the org chart lists ana", "document", "roster", 1.2, false,
       none},
      {"status colon", "hr", "ana status: departed", "document", "departure", 2.6, false, none},
      {"status equals and colon count apart", "hr", "ana status=departed; status: departed",
       "document", "departure", 3.2, false, none},
      {"status without separator", "hr", "ana status departed", "document", "mention", 0.6, false,
       none},
      {"retrospective mention", "chat", "ana, my old teammate", "chat", "mention", 0.2, true, none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The body serves both as the lowered text scanned for cues and as the text the date is read
    // from.
    TimelineClass got = classifyTimelineMilestoneLower(c.title, c.body, "ana", c.docKind, c.body);
    EXPECT_EQ(got.kind, c.kind);
    // Scores are sums and products of fractions such as 0.6 that binary doubles can't hold
    // exactly, hence the tolerance.
    EXPECT_NEAR(got.score, c.score, 1e-9);
    EXPECT_EQ(got.retrospective, c.retrospective);
    EXPECT_EQ(got.date, c.date);
  }
}

TEST(TimelineClassify, AssociatedDateLines) {
  struct Case {
    std::string body;
    std::optional<core::Time> want;
  };
  // In the last row neither date matches: the pattern wants a year starting with 20, and a word
  // boundary before it, which the x glued to 2024 denies.
  const std::vector<Case> cases = {
      // An impossible day, then a date glued to a time: both lines are passed over.
      {"departure on 2024-02-30\r\nend date 2024-05-01T09:00\nlast day: 2024-06-07",
       day(2024, 6, 7)},
      // Only the first date of a line is tried.
      {"final day 2024-13-01 or 2024-01-05", std::nullopt},
      // A dated line without the entity or a trigger word is skipped.
      {"standup 2024-01-01\nAna leaves 2024-02-02", day(2024, 2, 2)},
      {"\xEF\xBB\xBFnothing here\rANA 2031-12-31", day(2031, 12, 31)},
      {"ana 1999-01-01 and x2024-01-01", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(extractEntityAssociatedDate(c.body, "ana"), c.want);
  }
}

TEST(TimelineClassify, DropOffGapsAndParticipantTimes) {
  using Times = std::vector<core::Time>;
  const core::Time t0 = day(2024, 1, 1);
  const core::Time t1 = day(2024, 1, 10);
  struct Case {
    std::string name;
    Times participants;
    Times all;
    std::optional<core::Time> want;
  };
  // The scan begins at the second sorted time, so with only two times no gap is examined and the
  // latest is returned. The gap test is inclusive: 90 days exactly stops at t1, an hour less runs
  // on to the last time. In the participant row, the full list would have given January 20.
  const std::vector<Case> cases = {
      {"gap after february",
       {},
       {day(2024, 6, 1), day(2024, 1, 1), day(2024, 2, 1)},
       day(2024, 2, 1)},
      {"gap after the first time never counts",
       {},
       {day(2024, 1, 1), day(2024, 6, 1)},
       day(2024, 6, 1)},
      {"exactly 90 days", {}, {t0, t1, t1 + 90 * 24h}, t1},
      {"89 days 23 hours", {}, {t0, t1, t1 + 90 * 24h - 1h}, t1 + 90 * 24h - 1h},
      {"participant times win", {t0, t1}, {t0, t1, day(2024, 1, 20), day(2024, 6, 1)}, t1},
      {"no time", {}, {}, std::nullopt},
  };
  // Copied per case because the function takes both lists by mutable reference and sorts the one
  // it uses in place.
  for (Case c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(detectActivityDropOffDate(c.participants, c.all), c.want);
  }
}

TEST(TimelineClassify, ParticipantsAndTitles) {
  EXPECT_FALSE(participantMatchesLower("", "", {}));
  EXPECT_FALSE(participantMatchesLower("", "ana", {"ana"}));
  // The whole name is found first, so the token that is absent doesn't matter.
  EXPECT_TRUE(participantMatchesLower("ana lopez <ana@x.io>", "ana lopez", {"nope"}));
  // The whole name isn't there in this order, so the match rests on every token being present
  // somewhere.
  EXPECT_TRUE(participantMatchesLower("lopez, ana <a@x.io>", "ana lopez", {"ana", "lopez"}));
  EXPECT_FALSE(participantMatchesLower("ana <a@x.io>", "ana lopez", {"ana", "lopez"}));
  // Without tokens the answer must be no; all_of over an empty list would say yes.
  EXPECT_FALSE(participantMatchesLower("ana <a@x.io>", "ana lopez", {}));

  EXPECT_FALSE(titleHasTimelineCue(""));
  EXPECT_TRUE(titleHasTimelineCue("q3 team roster"));
  EXPECT_TRUE(titleHasTimelineCue("re: goodbye party"));
  EXPECT_FALSE(titleHasTimelineCue("budget q3"));
  // Pins the size of the phrase list: adding or removing a phrase means changing this number.
  EXPECT_EQ(milestonePhrases().size(), 38u);
}

// The one-pass cue scan must classify exactly as looking for each cue on its own does, overlapping
// cues ("last day", "last day with us") and bytes outside ASCII included.
TEST(TimelineClassify, OnePassScanAgreesWithEachCueAlone) {
  std::vector<std::string> cueWords;
  // The tables are function-local statics, so their addresses stay valid.
  for (const auto* table : {&timelineRetrospectiveCues(), &timelineDepartureCues(),
                            &timelineOnboardingCues(), &timelineRosterCues()}) {
    cueWords.insert(cueWords.end(), table->begin(), table->end());
  }
  // "last" and "day" can land side by side and form a cue by chance, while the date and the
  // newline vary what date extraction sees.
  const std::vector<std::string> filler = {"ana",        "the",    "q3 budget", "\xc3\xa9t\xc3\xa9",
                                           "\xff\xfe",   "status", "last",      "day",
                                           "2024-03-15", "\n",     ""};
  std::mt19937 rng(7);
  std::vector<std::string> texts = {"", "last day with us", "status: departedstatus=inactive",
                                    "handover handing over",
                                    "x\xe2\x80\x94"
                                    "farewell\xe2\x80\x94"};
  for (int n = 0; n < 400; ++n) {
    std::string t;
    const int parts = static_cast<int>(rng() % 8);
    for (int i = 0; i < parts; ++i) {
      const bool cue = rng() % 3 == 0;
      t += cue ? cueWords[rng() % cueWords.size()] : filler[rng() % filler.size()];
      // Half the joins get no space, so cues also run directly into their neighbours.
      if (rng() % 2 == 0) t += ' ';
    }
    texts.push_back(t);
  }
  for (const std::string& text : texts) {
    // A text without cues is a mention as an email but a roster as a spreadsheet, so both
    // fallbacks are compared.
    for (const char* kind : {"email", "spreadsheet"}) {
      SCOPED_TRACE(text);
      const TimelineClass fast = classifyTimelineMilestoneLower("notes", text, "ana", kind, text);
      // Both calls share the scoring code and differ only in how cues are found, so a mismatch
      // points at the scan.
      const TimelineClass each =
          classifyTimelineMilestoneLowerEachCue("notes", text, "ana", kind, text);
      EXPECT_EQ(fast.kind, each.kind);
      EXPECT_DOUBLE_EQ(fast.score, each.score);
      EXPECT_EQ(fast.retrospective, each.retrospective);
      EXPECT_EQ(fast.date, each.date);
    }
  }
}

// Appended text must be lowered exactly as core::ToLower lowers it: the letters' neighbours
// ('@', '[', '`', '{'), every byte value, texts shorter and longer than a word, and texts that
// leave ASCII anywhere (the whole text then goes the Unicode way).
TEST(TimelineClassify, AppendedLoweringAgreesWithToLower) {
  std::vector<std::string> texts = {"",
                                    "@AZ[`az{",
                                    "ABCDEFGHIJKLMNOPQRSTUVWXYZ",
                                    "Last Day WITH us",
                                    "ABCDEFG\xc3\x89",
                                    "\xc3\x89TAPE ONE TWO THREE",
                                    "ABCDEFGHIJKLMNOP\xe2\x80\x94Q",
                                    "\xff\xfe"
                                    "AB"};
  std::mt19937 rng(11);
  for (int n = 0; n < 300; ++n) {
    // Lengths of 0 to 39 give up to four whole eight-byte words and a tail of up to seven bytes.
    std::string t(rng() % 40, ' ');
    const bool ascii = rng() % 2 == 0;
    // Half the texts stay below 0x80 and keep to the in-place path; the others draw from all byte
    // values and mostly fall back to core::ToLower.
    for (char& c : t) c = static_cast<char>(ascii ? rng() % 0x80 : rng() % 0x100);
    texts.push_back(t);
  }
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    // The capital K must survive: only appended bytes may be lowered, and the fallback must cut
    // back to the old end, not to the start.
    std::string out = "Kept\n";
    appendTimelineLower(out, text);
    EXPECT_EQ(out, "Kept\n" + core::ToLower(text));
  }
}

}  // namespace
}  // namespace tessaron::localsearch
