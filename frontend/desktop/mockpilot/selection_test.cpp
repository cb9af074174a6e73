// Which meetings become tickets, how they rank and what they target.
#include <gtest/gtest.h>

#include "core/time.h"
#include "frontend/desktop/mockpilot/work.h"

namespace tessaron::mockpilot {
namespace {

using localengine::LocalRepoInfo;
using localengine::MeetingSignal;

// The time is in Unix seconds. Its default of 0 gives meetings the same recording time unless a
// test sets one.
MeetingSignal meeting(std::string title, std::string transcript = "",
                      std::vector<std::string> actions = {},
                      std::vector<std::string> participants = {}, int64_t at = 0) {
  MeetingSignal m;
  m.Title = std::move(title);
  m.Transcript = std::move(transcript);
  m.ActionItems = std::move(actions);
  m.Participants = std::move(participants);
  m.RecordedAt = core::FromUnixSeconds(at);
  return m;
}

LocalRepoInfo repo(std::string name, std::string staging = "") {
  LocalRepoInfo r;
  r.Name = std::move(name);
  // Reads the field and not the parameter, which has just been moved from.
  r.Path = "/src/" + r.Name;
  r.StagingBranch = std::move(staging);
  return r;
}

TEST(MeetingSelection, Tokens) {
  // The accented letters are not ASCII, so they split the word and leave a lone "t". Short tokens
  // such as "v2" stay in this list.
  EXPECT_EQ(extractAlphaNumTokens("Acme-Portal v2, ÉTÉ: x_y"),
            (std::vector<std::string>{"acme", "portal", "v2", "t", "x", "y"}));
  // "Go" and "to" are under three characters, and the two spellings of "API" collapse into one
  // entry.
  EXPECT_EQ(tokenSet("Go to the big API api"), (std::set<std::string>{"the", "big", "api"}));
  EXPECT_TRUE(tokenSet("a b cd").empty());
}

TEST(MeetingSelection, WhoIsInvolved) {
  // Each row pairs a user with one meeting. The meetings put the mention in a participant, an
  // action item or the transcript, since each of these is searched.
  struct Case {
    const char* email;
    const char* name;
    MeetingSignal m;
    bool involved;
  } cases[] = {
      {"", "", meeting("x", "", {}, {"someone"}), true},
      {"sam.lee@acme.io", "", meeting("x", "", {}, {"Sam.Lee@Acme.io"}), true},
      {"", "Dana Brooks", meeting("x", "DANA BROOKS said so"), true},
      {"", "Dana Brooks", meeting("x", "", {"Dana: ship it"}), true},
      // A two-letter first name: the address's first piece stands in, as a whole token.
      {"jo.smith@acme.io", "Jo Smith", meeting("x", "", {}, {"jo (host)"}), false},
      {"joe.smith@acme.io", "Jo Smith", meeting("x", "", {}, {"Joe (host)"}), true},
      {"joe.smith@acme.io", "Jo Smith", meeting("x", "joeline spoke"), false},
      {"ab@acme.io", "", meeting("x", "ab spoke"), false},
      {"ab@acme.io", "", meeting("x", "mail ab@acme.io"), true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(meetingInvolvesUser(c.email, c.name, c.m), c.involved)
        << c.email << "/" << c.name << "/" << c.m.Transcript;
  }
}

// "anything" holds no keyword, so the action item alone decides the first case. "improvements"
// passes through the "pr" inside it, and "Auth" through lowering.
TEST(MeetingSelection, ConcreteWork) {
  EXPECT_TRUE(meetingHasConcreteWorkScope(meeting("Chat", "", {"anything"})));
  EXPECT_TRUE(meetingHasConcreteWorkScope(meeting("Weekly", "we talked about improvements")));
  EXPECT_TRUE(meetingHasConcreteWorkScope(meeting("The Auth flow")));
  EXPECT_FALSE(meetingHasConcreteWorkScope(meeting("Coffee", "nice weather today")));
}

TEST(MeetingSelection, RepositoryMatch) {
  // The order matters: "acme-billing" comes before "billing-tools" and so wins their tie, and
  // "client-app-orbit" is the last-resort choice because it is first.
  const std::vector<LocalRepoInfo> repos = {repo("client-app-orbit"), repo("web-app"),
                                            repo("acme-billing"), repo("billing-tools")};
  // The domain decides just the rows that score 0: "acme.io" finds "acme-billing" by its label,
  // while the label of "xy.io" is under three characters and leaves the first repository.
  struct Case {
    MeetingSignal m;
    std::string domain;
    int score;
    std::string chosen;
  } cases[] = {
      {meeting("Orbit review"), "", 6, "client-app-orbit"},
      {meeting("Orbit review", "orbit again"), "", 8, "client-app-orbit"},
      // Two hits: their points and the bonus of 4.
      {meeting("Acme billing", ""), "", 16, "acme-billing"},
      // Only prefixes and stop words: the full name's tokens.
      {meeting("The web app is slow"), "", 16, "web-app"},
      {meeting("Billing"), "", 6, "acme-billing"},  // equal scores: the first listed
      {meeting("ab cd", "to go"), "acme.io", 0, "acme-billing"},
      {meeting("nothing here"), "xy.io", 0, "client-app-orbit"},
  };
  for (const Case& c : cases) {
    auto [score, chosen] = matchMeetingToBestRepo(repos, c.domain, c.m);
    EXPECT_EQ(score, c.score) << c.m.Title;
    EXPECT_EQ(chosen.Name, c.chosen) << c.m.Title;
  }
  // An empty list gives score 0 with a default record, so there is no name to compare.
  EXPECT_EQ(matchMeetingToBestRepo({}, "acme.io", meeting("Orbit")).first, 0);
}

// The padded inputs show that trimming comes before the comparison with main and master, and that
// a kept branch is returned trimmed.
TEST(MeetingSelection, StagingBranch) {
  for (auto [given, want] : {std::pair{"", "staging (to confirm)"},
                             {" MASTER ", "staging (to confirm)"},
                             {"Main", "staging (to confirm)"},
                             {" develop ", "develop"}}) {
    EXPECT_EQ(resolveSafeStagingBranch(repo("r", given)), want) << given;
  }
}

TEST(MeetingSelection, QualifyingAndRanking) {
  const std::vector<LocalRepoInfo> repos = {repo("orbit")};
  // Forty characters pass the 30-byte transcript limit without holding a keyword, so a meeting can
  // qualify on length alone.
  const std::string longText(40, 'z');
  std::vector<MeetingSignal> meetings = {
      meeting("Meeting", "   "),                      // dropped: nothing to go on
      meeting("Meeting", "   ", {"Send the notes"}),  // one action item: qualifies
      meeting("Orbit fix", "Let us fix the orbit login bug now please", {}, {}, 10),
      meeting("Orbit sync", "Let us fix the orbit login bug now please", {}, {}, 20),
      meeting("Others", longText + " deploy", {}, {"x@other.io"}),  // lists others only
      meeting("Coffee", longText),                                  // no work, not involving
  };
  // With no user given, nobody is filtered out for lack of involvement, so just the first meeting
  // is dropped.
  auto anyone = rankMeetingCandidates(meetings, repos, "", "", "");
  ASSERT_EQ(anyone.size(), 5u);
  for (const auto& c : anyone) EXPECT_TRUE(c.userInvolved);
  // Equal scores: the later recording first.
  EXPECT_EQ(anyone[0].origIdx, 3);
  // Both Orbit meetings score 160; the one recorded at 20 precedes the one recorded at 10.
  EXPECT_EQ(anyone[1].origIdx, 2);
  // "orbit" earns 6 in the title and 2 in the transcript, which makes the 8.
  EXPECT_EQ(anyone[0].priorityScore, 8 * 10 + 50 + 30);

  auto known = rankMeetingCandidates(meetings, repos, "", "dana@acme.io", "Dana Brooks");
  std::vector<int> order;
  for (const auto& c : known) order.push_back(c.origIdx);
  // Meeting 4 lists other people and meeting 5 has no work, so both go. Meetings 3 and 2 name no
  // participants but have work, and score 80 + 30 = 110, ahead of the 50 of meeting 1.
  EXPECT_EQ(order, (std::vector<int>{3, 2, 1}));
  // No repository match and no involvement: 30 for concrete work and 20 for the action item.
  EXPECT_EQ(known[2].priorityScore, 30 + 20);
}

}  // namespace
}  // namespace tessaron::mockpilot
