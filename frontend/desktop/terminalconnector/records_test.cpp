/*
 * Checks the terminal connector's record types: the JSON forms they are written in and read back
 * from, the texts and identities of its errors, and the rules for complete scopes and active
 * sessions. The JSON tests build on one fully populated session from Full(), change a single thing
 * in it, and look at what ToJson writes or what FromJson makes of it. Forms are compared as whole
 * strings where possible, so a renamed, reordered or extra member fails the test. No test shares
 * state with another.
 */
#include <gtest/gtest.h>

#include "backend/services/terminal/api/command.h"
#include "backend/services/terminal/api/exchange.h"
#include "core/time.h"
#include "frontend/desktop/terminalconnector/terminalconnector.h"

namespace tessaron::terminalconnector {
namespace {

core::Time At(const char* text) { return *core::ParseRFC3339(text); }

// Sets both optional fields and gives the grant the characters <, & and >, so one record exercises
// optional members and string escaping together.
Session Full() {
  return Session{.ID = "0b9c6a4e-34d1-4c1e-9a43-5a8e2d5f7c10",
                 .OperationID = "7d3f0b4a-1c2e-4f5a-8b6c-9d0e1f2a3b4c",
                 .Owner = {"subject", "company", "device", "grant<&>"},
                 .PID = 4321,
                 .State = "exited",
                 .ExitCode = -1,
                 .CreatedAt = At("2025-03-04T05:06:07.08Z"),
                 .ExitedAt = At("2025-03-04T05:06:09Z"),
                 .ObservationBlocked = true,
                 .OutputIncomplete = false};
}

TEST(RecordsTest, SessionJsonKeepsTheStoredFormAndReadsBack) {
  EXPECT_EQ(core::WriteJsonOrNull(ToJson(Full())),
            R"({"id":"0b9c6a4e-34d1-4c1e-9a43-5a8e2d5f7c10",)"
            R"("operation_id":"7d3f0b4a-1c2e-4f5a-8b6c-9d0e1f2a3b4c",)"
            R"("owner":{"SubjectID":"subject","CompanyID":"company","DeviceID":"device",)"
            R"("GrantID":"grant\u003c\u0026\u003e"},"pid":4321,"state":"exited","exit_code":-1,)"
            R"("created_at":"2025-03-04T05:06:07.08Z","exited_at":"2025-03-04T05:06:09Z",)"
            R"("observation_blocked":true,"output_incomplete":false})");
  Session back;
  ASSERT_FALSE(FromJson(ToJson(Full()), &back));
  // Comparing the written forms covers each member that ToJson writes without needing an equality
  // operator on Session.
  EXPECT_EQ(core::WriteJsonOrNull(ToJson(back)), core::WriteJsonOrNull(ToJson(Full())));

  Session open = Full();
  // An unset optional is left out of the object, not written as null. The variable back still
  // holds an exit code and exit time from the read above, so this second read also proves that
  // FromJson clears what the object lacks.
  open.ExitCode.reset();
  open.ExitedAt.reset();
  core::Json j = ToJson(open);
  EXPECT_FALSE(j.contains("exit_code") || j.contains("exited_at"));
  ASSERT_FALSE(FromJson(j, &back));
  EXPECT_FALSE(back.ExitCode || back.ExitedAt);
}

TEST(RecordsTest, ReadingRefusesWhatTheFormDoesNotHoldAndKeepsTheRecord) {
  const std::vector<std::pair<std::string, core::Json>> cases = {
      {"an unknown member",
       [] {
         core::Json j = ToJson(Full());
         j["extra"] = 1;
         return j;
       }()},
      {"an unknown owner member",
       [] {
         core::Json j = ToJson(Full());
         // Differs from SubjectID only in letter case, so member names have to match exactly.
         j["owner"]["subjectid"] = "x";
         return j;
       }()},
      {"a fraction for an integer",
       [] {
         core::Json j = ToJson(Full());
         // The value is whole, but the JSON type is a floating-point number, and that alone must
         // be refused.
         j["pid"] = 1.0;
         return j;
       }()},
      {"a time that is no time",
       [] {
         core::Json j = ToJson(Full());
         j["created_at"] = "yesterday";
         return j;
       }()},
      {"not an object", core::Json::array()},
  };
  for (const auto& [name, j] : cases) {
    Session s = Full();
    // Most inputs carry pid 4321, so the 7 would be overwritten if FromJson stored members before
    // it had accepted the whole object.
    s.PID = 7;
    EXPECT_TRUE(FromJson(j, &s)) << name;
    EXPECT_EQ(s.PID, 7) << name;
  }
}

TEST(RecordsTest, FrameAndPageForms) {
  Frame f;
  f.Session = Full();
  core::Json j = ToJson(f);
  EXPECT_TRUE(j["data"].is_null());
  EXPECT_FALSE(j.contains("columns") || j.contains("rows"));
  EXPECT_TRUE(j["untrusted"].get<bool>());
  // These are the four bytes 68 69 0D 0A, which Base64 turns into aGkNCg==. Before this assignment
  // Data was unset and appeared as null, whereas columns and rows were missing altogether.
  f.Data = "hi\r\n";
  f.Columns = 80;
  f.Rows = 24;
  j = ToJson(f);
  EXPECT_EQ(j["data"], "aGkNCg==");
  EXPECT_EQ(j["columns"], 80);
  EXPECT_EQ(j.begin().key(), "columns");

  // An empty page still writes all three members, with the list as [] and the token as an empty
  // string.
  EXPECT_EQ(core::WriteJsonOrNull(ToJson(SessionPage{})),
            R"({"sessions":[],"next_page_token":"","truncated":false})");
}

TEST(RecordsTest, EachTextHasOneValue) {
  // These three errors must be the very values of the terminal API, not merely errors with equal
  // text, because callers may test for either name.
  EXPECT_TRUE(ErrAccessDenied.SameAs(terminalapi::ErrAccessDenied));
  EXPECT_TRUE(ErrInvalidRequest.SameAs(terminalapi::ErrInvalidRequest));
  EXPECT_TRUE(ErrReplay.SameAs(terminalapi::ErrReplay));
  EXPECT_EQ(ErrSessionUnavailable.text(), "terminal session unavailable");
  EXPECT_EQ(ErrNotRunning.text(), "terminal session is not running");
  EXPECT_EQ(ErrInputBusy.text(), "terminal input is busy");
  EXPECT_EQ(ErrObservationReset.text(), "terminal observation requires local user reset");
  EXPECT_EQ(ErrMetadataUnavailable.text(),
            "terminal metadata is unavailable; do not repeat effects");
  EXPECT_EQ(ErrMetadataFull.text(), "terminal metadata storage capacity exhausted");
  EXPECT_EQ(ErrProcessStart.text(), "terminal process could not start");
  // Wrapping adds context but keeps the identity, so a wrapped connector error is still recognised
  // through the API's name.
  EXPECT_TRUE(core::Is(core::Wrap(ErrReplay, "x"), terminalapi::ErrReplay));
}

TEST(RecordsTest, ScopesAndActiveSessions) {
  // The two scopes differ in the last part alone, which is enough to make them unequal.
  Scope a{"s", "c", "d", "g1"}, b{"s", "c", "d", "g2"};
  EXPECT_FALSE(a == b);
  EXPECT_TRUE(a.Complete());
  EXPECT_FALSE((Scope{"s", "c", "", "g"}.Complete()));
  Session s = Full();
  // A closed session stays active until it has an exit time, while a lost one is inactive even
  // without one. The state alone therefore does not decide the answer.
  for (auto [state, exited, active] :
       std::vector<std::tuple<std::string, bool, bool>>{{"starting", false, true},
                                                        {"running", false, true},
                                                        {"closed", false, true},
                                                        {"closed", true, false},
                                                        {"exited", true, false},
                                                        {"lost", false, false}}) {
    s.State = state;
    // A default Time is enough here, since what matters is whether an exit time is present.
    s.ExitedAt = exited ? std::optional<core::Time>(core::Time{}) : std::nullopt;
    EXPECT_EQ(IsActive(s), active) << state << exited;
  }
}

}  // namespace
}  // namespace tessaron::terminalconnector
