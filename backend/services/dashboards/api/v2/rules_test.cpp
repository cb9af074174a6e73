// The desktop's rules around dashboard access, the access inbox, the interface's replies and the
// idempotency keys.
#include "backend/services/dashboards/api/v2/rules.h"

#include <gtest/gtest.h>

#include <chrono>

#include "backend/grpccall/grpccall.h"
#include "backend/services/dashboards/api/v2/scripted_views_test.h"
#include "core/json.h"

namespace tessaron::dashboards::v2 {
namespace {

using grpccall::StatusError;

// Two clock readings around the call bracket the embedded time, so the check holds however long
// the call takes.
TEST(RequestIdTest, VersionSevenWithMillisecondsFirst) {
  auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
  std::string id = NewRequestId();
  auto after = std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
  ASSERT_TRUE(IsCanonicalUuid(id)) << id;
  // The 48-bit time spans two groups: eight digits from offset 0 and four from offset 9, after the
  // first hyphen. They are joined before being read as base 16.
  int64_t ms = std::stoll(id.substr(0, 8) + id.substr(9, 4), nullptr, 16);
  EXPECT_GE(ms, before);
  EXPECT_LE(ms, after);
  // Offset 14 is the first digit of the third group, where a UUID keeps its version.
  EXPECT_EQ(id[14], '7');
  // Offset 19 opens the fourth group. Its two top bits are the fixed variant 10, which leaves only
  // 8, 9, a or b for that digit.
  EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
  EXPECT_NE(NewRequestId(), id);
}

// Each refused text breaks the form in one way: upper case, braces, all zeros, no hyphens, a digit
// short, a letter past f, or nothing at all.
TEST(RequestIdTest, CanonicalUuidGate) {
  struct Case {
    const char* text;
    bool ok;
  };
  const Case cases[] = {
      {"0190a5e0-1c2d-7abc-8def-0123456789ab", true},
      {"0190A5E0-1C2D-7ABC-8DEF-0123456789AB", false},
      {"{0190a5e0-1c2d-7abc-8def-0123456789ab}", false},
      {"00000000-0000-0000-0000-000000000000", false},
      {"0190a5e01c2d7abc8def0123456789ab", false},
      {"0190a5e0-1c2d-7abc-8def-0123456789a", false},
      {"0190a5e0-1c2d-7abc-8def-0123456789ag", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsCanonicalUuid(c.text), c.ok) << c.text;
}

class AccessTest : public test::ViewsFixture {
 protected:
  // Scripts the accept call until the next Answer. The lambda copies the three strings, because it
  // runs on a server thread after Answer has returned.
  void Answer(std::string doc, std::string org, std::string message = "") {
    views_.accept = [=](const AcceptDashboardInvitationRequest&,
                        AcceptDashboardInvitationResponse* r) {
      r->set_document_id(doc);
      r->set_organization_id(org);
      r->set_message(message);
      return grpc::Status::OK;
    };
  }
  core::Result<DashboardAccess> Open(std::string_view id = kId) {
    // The signed-in organisation is always org-a here, so a reply naming another one sets off the
    // switch. The switch records what it was asked for and reports after_switch_ as the
    // organisation signed in afterwards.
    return OpenDashboardAccess(core::Context::Background(), *client_, id, "org-a",
                               [this](const core::Context&, const std::string& org) {
                                 switched_to_.push_back(org);
                                 return core::Result<std::string>(after_switch_);
                               });
  }
  static constexpr char kId[] = "0190a5e0-1c2d-7abc-8def-0123456789ab";
  std::vector<std::string> switched_to_;
  // Matches the organisation of the dash-2 reply by default, so a switch succeeds unless a test
  // changes this.
  std::string after_switch_ = "org-b";
};

// The steps share one fixture and depend on their order: switched_to_ has to be still empty after
// the org-a reply, and the last step reuses the org-b reply of the step before.
TEST_F(AccessTest, OpensInTheRightOrganization) {
  Answer("", "", "Nothing to open any more");
  auto nothing = Open();
  ASSERT_TRUE(nothing.ok());
  EXPECT_TRUE(nothing->document_id.empty());
  EXPECT_EQ(nothing->message, "Nothing to open any more");

  Answer("dash-1", "org-a");
  auto same = Open();
  ASSERT_TRUE(same.ok());
  EXPECT_EQ(same->document_id, "dash-1");
  EXPECT_TRUE(switched_to_.empty());

  Answer("dash-2", "org-b");
  auto other = Open();
  ASSERT_TRUE(other.ok()) << other.error().text();
  EXPECT_TRUE(other->switched);
  EXPECT_EQ(switched_to_, std::vector<std::string>{"org-b"});

  after_switch_ = "org-a";  // the user signed in to the old organisation again
  // The backend still answers org-b while the switch now reports org-a, so the session is in the
  // wrong organisation and the open fails.
  EXPECT_FALSE(Open().ok());
}

// The reply is refused before any organisation is compared, which the empty switched_to_ confirms.
TEST_F(AccessTest, ADocumentWithoutOrganizationIsAnInvalidReply) {
  Answer("dash-1", "");
  auto out = Open();
  ASSERT_FALSE(out.ok());
  EXPECT_NE(out.error().text().find("invalid views response"), std::string::npos);
  EXPECT_TRUE(switched_to_.empty());
}

TEST_F(AccessTest, NonCanonicalIdsAreNeverSent) {
  // The script would let a call succeed, so a failure below can only come from the check on the
  // id.
  Answer("dash-1", "org-a");
  EXPECT_FALSE(Open("0190A5E0-1C2D-7ABC-8DEF-0123456789AB").ok());
  EXPECT_FALSE(Open("00000000-0000-0000-0000-000000000000").ok());
  // The fake backend saw no method at all, which shows that the refusal came before the call.
  EXPECT_TRUE(backend_.methods().empty());
}

TEST(AccessLinkTest, ForgottenOnSuccessAndOnUnusableInvitations) {
  // A default-constructed Error stands for success.
  EXPECT_TRUE(ForgetsPendingAccessLink(core::Error()));
  EXPECT_TRUE(ForgetsPendingAccessLink(StatusError({grpc::StatusCode::NOT_FOUND, "gone"})));
  EXPECT_TRUE(
      ForgetsPendingAccessLink(StatusError({grpc::StatusCode::FAILED_PRECONDITION, "used"})));
  EXPECT_FALSE(ForgetsPendingAccessLink(StatusError({grpc::StatusCode::UNAVAILABLE, "down"})));
}

class InboxTest : public test::ViewsFixture {};

// The same status can mean "no inbox" in one mode and a failure in the other: PERMISSION_DENIED
// reads as empty on a refresh but is an error for a snapshot. UNAVAILABLE stays an error even on a
// refresh, so an outage is not shown as an empty inbox.
TEST_F(InboxTest, AbsentInboxByModeAndCount) {
  struct Case {
    grpc::StatusCode code;
    InboxRead mode;
    bool empty_ok;
  };
  const Case cases[] = {
      {grpc::StatusCode::UNIMPLEMENTED, InboxRead::kSnapshot, true},
      {grpc::StatusCode::UNIMPLEMENTED, InboxRead::kRefresh, true},
      {grpc::StatusCode::PERMISSION_DENIED, InboxRead::kRefresh, true},
      {grpc::StatusCode::FAILED_PRECONDITION, InboxRead::kRefresh, true},
      {grpc::StatusCode::PERMISSION_DENIED, InboxRead::kSnapshot, false},
      {grpc::StatusCode::UNAVAILABLE, InboxRead::kRefresh, false},
  };
  for (const Case& c : cases) {
    // Capturing the loop's case by reference is enough, since the read returns before the loop
    // moves on and the script is replaced in the next round.
    views_.inbox = [&](GetAccessInboxResponse*) { return grpc::Status(c.code, "no"); };
    auto out = ReadAccessInbox(core::Context::Background(), *client_, c.mode);
    EXPECT_EQ(out.ok(), c.empty_ok) << static_cast<int>(c.code);
    if (out.ok()) {
      EXPECT_EQ(out->notices_size(), 0);
      // An absent inbox adds 0, so the ordinary count of 2 is left as it was.
      EXPECT_EQ(NotificationCount(2, *out), 2);
    }
  }
  views_.inbox = [](GetAccessInboxResponse* r) {
    r->set_unread_count(3);
    return grpc::Status::OK;
  };
  auto out = ReadAccessInbox(core::Context::Background(), *client_, InboxRead::kSnapshot);
  ASSERT_TRUE(out.ok());
  // 2 ordinary and 3 from the inbox make 5.
  EXPECT_EQ(NotificationCount(2, *out), 5);
}

// The pointers to earlier notices stay valid while more are added, because a repeated message
// field keeps its elements in place.
TEST(InboxJsonTest, FieldNamesEmptyFieldsOutAndButtons) {
  GetAccessInboxResponse inbox;
  AccessNotice* a = inbox.add_notices();
  a->set_id("n1");
  a->set_document_id("d1");
  a->set_organization_id("o1");
  a->set_title("You were invited");
  a->set_invitation(true);
  AccessNotice* b = inbox.add_notices();
  b->set_id("n2");
  b->set_role("viewer");
  AccessNotice* c = inbox.add_notices();
  c->set_id("n3");
  // The three notices also cover the three button labels: the first is an invitation, the second
  // carries a role, and the third has nothing but its id.
  EXPECT_EQ(AccessNoticesJson(inbox).dump(),
            R"([{"id":"n1","document_id":"d1","organization_id":"o1","title":"You were invited",)"
            R"("invitation":true},{"id":"n2","role":"viewer"},{"id":"n3"}])");
  EXPECT_EQ(AccessNoticeButton(*a), "Open dashboard invitation");
  EXPECT_EQ(AccessNoticeButton(*b), "Open dashboard");
  EXPECT_EQ(AccessNoticeButton(*c), "View access change");

  ListDashboardInvitationsResponse list;
  DashboardInvitation* i = list.add_invitations();
  i->set_id("i1");
  i->set_email("ana@example.com");
  i->set_role("editor");
  EXPECT_EQ(InvitationsJson(list).dump(),
            R"({"invitations":[{"id":"i1","email":"ana@example.com","role":"editor"}]})");
}

TEST(NotificationKeysTest, AccessPrefixIsStripped) {
  EXPECT_EQ(AccessNotificationKey("n1"), "access:n1");
  // A key holding only the prefix has no id behind it and lands in neither list.
  auto [ordinary, access] = SplitNotificationKeys({"42", "access:n1", "access:", "access:n2"});
  EXPECT_EQ(ordinary, std::vector<std::string>{"42"});
  EXPECT_EQ(access, (std::vector<std::string>{"n1", "n2"}));
}

TEST(RepliesTest, EmptyAndVersionReplies) {
  EXPECT_EQ(EmptyReply(), "{}");
  EXPECT_EQ(VersionReply(7), R"({"version":7})");
  // An Error converts to true when it holds a failure, so EXPECT_FALSE means the reply was
  // accepted.
  EXPECT_FALSE(CheckJsonReply("library_json", R"({"documents":[]})"));
  EXPECT_EQ(CheckJsonReply("library_json", "").text(),
            "invalid views response: library_json is empty");
  EXPECT_EQ(CheckJsonReply("home_json", "{").text(),
            "invalid views response: home_json is not valid JSON");
  // Two JSON values in a row are refused, although each is valid alone.
  EXPECT_TRUE(CheckJsonReply("history_json", "{} {}"));
  // What nlohmann's reader alone would pass: a NUL and junk after the value, a byte-order mark
  // before it.
  EXPECT_EQ(CheckJsonReply("home_json", std::string("{}\0junk", 7)).text(),
            "invalid views response: home_json is not valid JSON");
  EXPECT_EQ(CheckJsonReply("home_json", "\xEF\xBB\xBF{}").text(),
            "invalid views response: home_json is not valid JSON");
}

TEST(TitlesTest, DerivedAndRenamedTitlesAreCutByCharacter) {
  EXPECT_EQ(FileDerivedTitle("Q3 sales", "views"), "Q3 sales view");
  EXPECT_EQ(FileDerivedTitle("Q3 sales", "work"), "Q3 sales work");
  std::string long_title;
  // 118 two-byte characters leave room for two more under the limit of 120, so a cut that counted
  // bytes would give another result.
  for (int i = 0; i < 118; ++i) long_title += "é";
  std::string derived = FileDerivedTitle(long_title, "views");
  EXPECT_EQ(derived, long_title + " v");  // 120 characters, 239 bytes
  // Trimming comes before the cut: 118 and 4 characters make 122, of which 120 stay, so two of the
  // four added ones survive. Counting the blanks first would lose more.
  auto renamed = RenameTitle("  " + long_title + "éééé  ");
  ASSERT_TRUE(renamed.ok());
  EXPECT_EQ(*renamed, long_title + "éé");
  // Only blanks and a tab were typed, so trimming leaves an empty title.
  EXPECT_FALSE(RenameTitle(" \t ").ok());
}

// The key depends on both the document and the version, and a repeated request gives the same key
// until Succeeded drops it.
TEST(DeleteKeysTest, OneKeyPerDocumentVersionUntilSuccess) {
  DeleteKeys keys;
  std::string first = keys.Key("d1", 4);
  EXPECT_EQ(keys.Key("d1", 4), first);
  EXPECT_NE(keys.Key("d2", 4), first);
  std::string next = keys.Key("d1", 5);
  EXPECT_NE(next, first);
  keys.Succeeded("d1", 5);
  // After the success the entry is gone, so the same document and version get a fresh key.
  EXPECT_NE(keys.Key("d1", 5), next);
}

}  // namespace
}  // namespace tessaron::dashboards::v2
