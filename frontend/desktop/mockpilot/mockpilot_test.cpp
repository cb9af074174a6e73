// The mock pilot's switch, its identity rules and its answers.
#include "frontend/desktop/mockpilot/mockpilot.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <set>
#include <string>

#include "core/clock.h"
#include "testing/temp_home/temp_home.h"

namespace tessaron::mockpilot {
namespace {

// Checks the mock pilot's switch, the life of its state, its sign-in rules and the canned answers
// it gives in place of a backend. Most tests make a state, change it through signInWithEmail or
// directly under its lock, and read it back through identityOf, whoAmI, organizations or views,
// which are called without the lock. The environment variables are set or cleared before a state
// is made, because the subject id is fixed at that moment. Tables of cases cover the rules that
// depend on exact text.
TEST(MockPilotSwitch, OnlyExactlyOneInTheChannelsThatAllowIt) {
  struct Case {
    const char* value;  // nullptr: unset
    const char* channel;
    bool on;
  } cases[] = {
      {"1", "local", true},       {"1", "development", true}, {"1", "", true},
      {"1", "production", false}, {"1", "beta", false},       {"1", "stage", false},
      {"true", "local", false},   {" 1", "local", false},     {"1 ", "local", false},
      {"0", "local", false},      {"", "local", false},       {nullptr, "local", false},
      {"1", "Local", false},
  };
  testing::TempHome home;
  for (const Case& c : cases) {
    // The table tells an empty value from an unset one. A null pointer can't be passed as text, so
    // that case is set to empty first and then removed.
    home.Set("TESSARON_LOCAL_MOCK_PILOT", c.value ? c.value : "");
    if (!c.value) ::unsetenv("TESSARON_LOCAL_MOCK_PILOT");
    // The channel is an argument here, so one build can test all of them, and the variable is read
    // at each call, so one process can go through the values.
    EXPECT_EQ(localMockPilotEnabledIn(c.channel), c.on)
        << "value " << (c.value ? c.value : "(unset)") << " channel " << c.channel;
  }
}

TEST(MockPilotState, SubjectIDAndReset) {
  testing::TempHome home;
  ::unsetenv("TESSARON_RESET_ONBOARDING");
  auto state = newLocalMockPilotState();
  // An empty error text means success; the tests of sign-in rely on this throughout.
  ASSERT_EQ(signInWithEmail(*state, "sample.user@example.com").text(), "");
  {
    core::MutexLock lock(state->mu);
    EXPECT_EQ(state->activeSubjectIDLocked(), "local-pilot-member");
    // From here to the reset, fields are given values that differ from a new state's, so that the
    // checks after it can't pass by chance.
    state->nextSeq = 7;
    state->pendingActions["act-7"] = core::Json::object();
    state->lastSyncedBriefID = "run-1";
    state->lastProposal = core::Json::object();
    state->conversations["local-chat-1"] = {};
    state->turns["local-chat-1"].emplace_back();
    state->resetLocked();
    EXPECT_FALSE(state->signedIn);
    EXPECT_EQ(state->email, "");
    EXPECT_EQ(state->name, "");
    EXPECT_EQ(state->initials, "");
    // Users of the counter increment it first, so after a reset the next numbered id is 1 again.
    EXPECT_EQ(state->nextSeq, 0);
    EXPECT_TRUE(state->pendingActions.empty());
    EXPECT_TRUE(state->conversations.empty());
    EXPECT_TRUE(state->turns.empty());
    EXPECT_FALSE(state->lastProposal.has_value());
    EXPECT_EQ(state->lastSyncedBriefID, "");
    // The subject id is the one identity field that outlives the reset; address, name and initials
    // are emptied.
    EXPECT_EQ(state->subjectID, "local-pilot-member");
    // An empty subject id can't come from the reset, so the test clears it by hand to reach the
    // fallback to the default id.
    state->subjectID.clear();
    EXPECT_EQ(state->activeSubjectIDLocked(), "local-pilot-member");
  }
}

TEST(MockPilotState, ResetOnboardingGivesEachStartANewSubject) {
  testing::TempHome home;
  core::ManualClock clock;
  // The variable must be exactly "1": neither a leading blank nor "true" changes the subject id.
  for (const char* value : {" 1", "true"}) {
    home.Set("TESSARON_RESET_ONBOARDING", value);
    auto state = newLocalMockPilotState(clock);
    EXPECT_EQ(identityOf(*state).subjectID, "local-pilot-member") << value;
  }
  home.Set("TESSARON_RESET_ONBOARDING", "1");
  // The clock isn't moved in this test, so the time read here is the one the next state is created
  // with, and the suffix can be compared exactly.
  auto at = std::chrono::duration_cast<std::chrono::nanoseconds>(clock.Now().time_since_epoch());
  EXPECT_EQ(identityOf(*newLocalMockPilotState(clock)).subjectID,
            "local-pilot-member-" + std::to_string(at.count()));
  std::set<std::string> seen;
  // These states use the system clock, and their ids differ by the nanoseconds at creation. Each
  // state is gone at the end of its statement; the id is a copy.
  for (int i = 0; i < 3; ++i) {
    std::string id = identityOf(*newLocalMockPilotState()).subjectID;
    // Finding the prefix at position 0 means that the id starts with it.
    EXPECT_EQ(id.rfind("local-pilot-member-", 0), 0u) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 3u);
}

TEST(MockPilotIdentity, DerivedNames) {
  struct Case {
    const char* address;
    const char* name;
  } cases[] = {
      {"sample.user@example.com", "Sample User"},
      {"alex.morgan@example.com", "Alex Morgan"},
      {"JOHN_o'neil-SMITH+tag@x.io", "John O'neil Smith Tag"},
      {"@example.com", "@example Com"},
      {"@", "@"},
      {"._-+@example.com", "Local Pilot"},
      {"", "Local Pilot"},
      {"  a..b  @x.y", "A B"},
      {"émile.zola@example.fr", "Émile Zola"},
      {"ölçü.ışık@example.com", "Ölçü Işık"},
      {"名前.テスト@example.jp", "名前 テスト"},
      {"no-at-sign", "No At Sign"},
  };
  // "JOHN_o'neil-SMITH+tag" splits at "_", "-" and "+" but not at the apostrophe, and the rest of
  // each word is lowered: "John O'neil Smith Tag". The two dots of "a..b" leave no empty word.
  // "@example.com" has nothing before its "@", so the whole text is used and gives "@example Com".
  for (const Case& c : cases) EXPECT_EQ(deriveLocalPilotName(c.address), c.name) << c.address;
}

TEST(MockPilotIdentity, SignInAcceptsOneWorkAddressAndKeepsTheStateOtherwise) {
  testing::TempHome home;
  ::unsetenv("TESSARON_RESET_ONBOARDING");
  auto state = newLocalMockPilotState();

  // Without an address: the demo user, with the name derived from the demo address.
  ASSERT_EQ(signInWithEmail(*state, "   ").text(), "");
  // identityOf returns a copy taken under the lock, so `demo` keeps the demo user's values after
  // the next sign-in replaces them.
  Identity demo = identityOf(*state);
  EXPECT_TRUE(demo.signedIn);
  EXPECT_EQ(demo.email, kDemoAddress);
  EXPECT_EQ(demo.name, deriveLocalPilotName(kDemoAddress));
  EXPECT_EQ(demo.initials, "AM");

  // Signs in over the demo user without a sign-out; the blank in front and the line break at the
  // end are trimmed before the address is checked and stored.
  ASSERT_EQ(signInWithEmail(*state, " sample.user@example.com\n").text(), "");
  Identity sample = identityOf(*state);
  EXPECT_EQ(sample.email, "sample.user@example.com");
  EXPECT_EQ(sample.name, "Sample User");
  EXPECT_EQ(sample.initials, "SU");
  EXPECT_EQ(sample.subjectID, "local-pilot-member");

  // "@example.com" is 12 bytes, so 254 - 12 + 1 gives 243 letters and an address of 255 bytes, one
  // over the limit.
  std::string local(254 - std::string("@example.com").size() + 1, 'a');
  const std::string refused[] = {
      "sample@localhost",                            // no dot
      "Sample User <sample.user@example.com>",       // display name and angle brackets
      "<sample.user@example.com>",                   // angle brackets alone
      local + "@example.com",                        // 255 bytes
      "sample.user@example.com, other@example.com",  // two addresses
      "sample.user",                                 // no domain
      "@example.com",
  };
  // Makes sure that the entry meant to be too long really is 255 bytes, and so is refused for its
  // length.
  ASSERT_EQ(refused[3].size(), 255u);
  for (const std::string& address : refused) {
    core::Error err = signInWithEmail(*state, address);
    EXPECT_EQ(err.text(), "Enter a valid work email.") << address;
    Identity after = identityOf(*state);
    // A refusal must not sign the user out or store half of a new identity: the earlier sign-in
    // stays whole.
    EXPECT_TRUE(after.signedIn) << address;
    EXPECT_EQ(after.email, "sample.user@example.com") << address;
    EXPECT_EQ(after.name, "Sample User") << address;
  }
  // 254 bytes are still one address.
  std::string longest = std::string(254 - std::string("@example.com").size(), 'b') + "@example.com";
  // 242 letters and the 12 bytes of the domain make 254, the longest address accepted.
  EXPECT_EQ(signInWithEmail(*state, longest).text(), "");

  // A refused address while signed out stays signed out.
  {
    // The block gives the lock back before signInWithEmail, which takes it itself.
    core::MutexLock lock(state->mu);
    state->resetLocked();
  }
  EXPECT_EQ(signInWithEmail(*state, "nobody").text(), "Enter a valid work email.");
  EXPECT_FALSE(identityOf(*state).signedIn);
}

TEST(MockPilotIdentity, WhoAmIIsTheMockIdentityWhileSignedIn) {
  testing::TempHome home;
  ::unsetenv("TESSARON_RESET_ONBOARDING");
  auto state = newLocalMockPilotState();
  // A signed-out state still has a subject id, but whoAmI gives nothing until the sign-in.
  EXPECT_FALSE(whoAmI(*state).has_value());
  ASSERT_EQ(signInWithEmail(*state, "sample.user@example.com").text(), "");
  auto who = whoAmI(*state);
  ASSERT_TRUE(who.has_value());
  EXPECT_EQ(who->subject_id(), "local-pilot-member");
  EXPECT_EQ(who->tenant_id(), "00000000-0000-4000-8000-000000000001");
  EXPECT_EQ(who->organization_id(), "org_local_pilot");
  EXPECT_EQ(who->organization_name(), "Tessaron");
  EXPECT_EQ(who->organization_role(), "member");
  // The one role in the list is the same text as organization_role.
  ASSERT_EQ(who->roles_size(), 1);
  EXPECT_EQ(who->roles(0), "member");
}

TEST(MockPilotAnswers, DirectoryAndLibraryWhileSignedOutAndIn) {
  testing::TempHome home;
  ::unsetenv("TESSARON_RESET_ONBOARDING");
  auto state = newLocalMockPilotState();

  auto dir = organizations(*state, "directory");
  ASSERT_TRUE(dir.ok()) << dir.error().text();
  // Compares the text, so the order of the keys is checked too. While signed out the member is
  // "Alex", the demo first name, not the "Alex Morgan" that a demo sign-in derives from the
  // address.
  EXPECT_EQ(core::WriteJsonOrNull(*dir),
            R"({"members":[{"subject_id":"local-pilot-member","name":"Alex",)"
            R"("email":"alex.morgan@example.com","organization_role":"member"}],)"
            R"("can_manage":true,"organization_id":"org_local_pilot",)"
            R"("organization_name":"Tessaron"})");
  // Here the keys are in alphabetical order, unlike the directory's, and the member stands both as
  // a profile and as a bare subject id.
  EXPECT_EQ(views(*state, "library"),
            R"({"documents":[],"folders":[],"member_profiles":[{"email":"alex.morgan@example.com",)"
            R"("name":"Alex","subject_id":"local-pilot-member"}],"members":["local-pilot-member"],)"
            R"("placements":{},"subject_id":"local-pilot-member"})");

  ASSERT_EQ(signInWithEmail(*state, "sample.user@example.com").text(), "");
  auto admin = organizations(*state, "admin");
  ASSERT_TRUE(admin.ok()) << admin.error().text();
  EXPECT_EQ((*admin)["actor_subject_id"], "local-pilot-member");
  // An empty list is left out of this answer, whereas the invitations view writes it as an empty
  // array.
  EXPECT_FALSE(admin->contains("invitations"));
  EXPECT_EQ((*admin)["directory"]["members"][0]["name"], "Sample User");
  EXPECT_EQ((*admin)["directory"]["members"][0]["email"], "sample.user@example.com");
  for (const char* action : {"home-library", "trash-library"}) {
    EXPECT_NE(views(*state, action).find(R"("name":"Sample User")"), std::string::npos) << action;
  }
  // Unknown actions are no error: they give an empty object. "Directory" shows that the match is
  // case-sensitive.
  for (const char* action : {"put-team", "", "Directory"}) {
    auto other = organizations(*state, action);
    ASSERT_TRUE(other.ok());
    EXPECT_EQ(core::WriteJsonOrNull(*other), "{}") << action;
  }
}

TEST(MockPilotAnswers, ViewsDataAndMemoryByName) {
  testing::TempHome home;
  auto state = newLocalMockPilotState();
  struct Case {
    // Both functions have this signature, so one table can ask each of them. "builds" and
    // "list-notes" appear under both, to show that a name known to one gives "{}" from the other.
    std::string (*answer)(std::string_view);
    const char* name;
    const char* text;
  } cases[] = {
      {dataCall, "builds", R"({"builds":[]})"},
      {dataCall, "setups", R"({"setups":[]})"},
      {dataCall, "catalog", R"({"connectors":[]})"},
      {dataCall, "datasets", R"({"datasets":[]})"},
      {dataCall, "connections", R"({"connections":[]})"},
      {dataCall, "list-notes", "{}"},
      {memoryCall, "list-notes", R"({"data_notes":[]})"},
      {memoryCall, "list-briefs", R"({"briefs":[]})"},
      {memoryCall, "list-proposals", R"({"memory_proposals":[]})"},
      {memoryCall, "list-revisions", R"({"revisions":[]})"},
      {memoryCall, "builds", "{}"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.answer(c.name), c.text) << c.name;
  EXPECT_EQ(views(*state, "history"), "[]");
  EXPECT_EQ(views(*state, "file-versions"), "[]");
  EXPECT_EQ(views(*state, "invitations"), R"({"invitations":[]})");
  EXPECT_EQ(views(*state, "share"), "{}");
}

TEST(MockPilotAnswers, NotificationStateEchoesAnyEpoch) {
  // The epoch is not checked for form. The quoted one shows that its characters come back
  // unchanged as a JSON value.
  for (const char* epoch :
       {"", "not-a-uuid", "5d1f0c7e-5a3b-4c8e-9a41-2f0d6b7c8e90", "\"quoted\""}) {
    core::Json s = notificationState(epoch);
    EXPECT_EQ(s["epoch"], epoch);
    EXPECT_EQ(s["count"], 0);
    EXPECT_TRUE(s["items"].is_array() && s["items"].empty());
    // The key is left out altogether, not written as an empty list.
    EXPECT_FALSE(s.contains("access"));
  }
}

}  // namespace
}  // namespace tessaron::mockpilot
