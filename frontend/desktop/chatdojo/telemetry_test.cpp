/*
 * Runs rows of onboarding arguments through two paths: validation, which refuses a bad value with
 * an exact message, and sanitising, which puts a fallback in its place. Results are compared as
 * JSON text, so key order, defaults and the absence of session_hash are pinned as well as the
 * values. A row that validates is sanitised again from its own fields to show that the two paths
 * agree. A second test covers the shape of the session hash alone.
 */
#include <gtest/gtest.h>

#include "frontend/desktop/chatdojo/chatdojo.h"

namespace tessaron::chatdojo {
namespace {

const std::string kHash(64, 'a');
const std::string kUpperHash(64, 'A');

// A row names only the arguments it changes; the defaults form a call that validates. Designated
// initialisers must follow declaration order, so moving a field here breaks the rows that set
// several.
struct Args {
  // An empty step is refused, so step needs a valid default. The last four may stay empty and come
  // out as unknown, none, practice_example and admin.
  std::string step = "intro", input = "question", hosting, cloud, personal, role;
  bool alerts = false;
  // Milliseconds, held within 0 to 3,600,000 without an error: -5 gives 0 and 5,000,000 gives
  // 3,600,000.
  int64_t duration = 0;
  // Empty means no hash: validation passes and the JSON has no session_hash key.
  std::string hash;
};

struct Case {
  const char* name;
  Args args;
  std::string validateError;  // empty: passes
  std::string validatedJSON;  // when it passes
  // Empty skips the sanitising check, as in the cloud, personalisation and role rows.
  std::string sanitizedJSON;
};

TEST(OnboardingTelemetryTest, ValidateAndSanitizeTable) {
  // One row also fixes the order of the checks: its hosting, cloud and hash are all bad, yet only
  // hosting is reported. Its raw string expects a backslash and an n, so the message must escape
  // the newline held in the input.
  const std::vector<Case> cases = {
      {"defaults filled",
       {},
       "",
       R"({"step":"intro","input_mode":"question","hosting_choice":"unknown","cloud_interest":"none","personalization_mode":"practice_example","role_mode":"admin","alerts_opted_in":false,"duration_ms":0})",
       R"({"step":"intro","input_mode":"question","hosting_choice":"unknown","cloud_interest":"none","personalization_mode":"practice_example","role_mode":"admin","alerts_opted_in":false,"duration_ms":0})"},
      {"empty step",
       {.step = ""},
       R"(invalid onboarding telemetry step "")",
       "",
       R"({"step":"intro","input_mode":"question","hosting_choice":"unknown","cloud_interest":"none","personalization_mode":"practice_example","role_mode":"admin","alerts_opted_in":false,"duration_ms":0})"},
      {"capital input mode",
       {.input = "Question"},
       R"(invalid onboarding telemetry input_mode "Question")",
       "",
       R"({"step":"intro","input_mode":"enter_prefill","hosting_choice":"unknown","cloud_interest":"none","personalization_mode":"practice_example","role_mode":"admin","alerts_opted_in":false,"duration_ms":0})"},
      {"upper-case hash",
       {.hash = kUpperHash},
       "invalid onboarding telemetry session_hash: must be 64 lowercase hex characters",
       "",
       R"({"step":"intro","input_mode":"question","hosting_choice":"unknown","cloud_interest":"none","personalization_mode":"practice_example","role_mode":"admin","alerts_opted_in":false,"duration_ms":0})"},
      {"negative duration and a hash",
       {.step = "complete",
        .input = "action",
        .hosting = "local_only",
        .cloud = "gcp",
        .personal = "real_personalized",
        .role = "employee",
        .alerts = true,
        .duration = -5,
        .hash = kHash},
       "",
       R"({"step":"complete","input_mode":"action","hosting_choice":"local_only","cloud_interest":"gcp","personalization_mode":"real_personalized","role_mode":"employee","alerts_opted_in":true,"duration_ms":0,"session_hash":")" +
           kHash + "\"}",
       R"({"step":"complete","input_mode":"action","hosting_choice":"local_only","cloud_interest":"gcp","personalization_mode":"real_personalized","role_mode":"employee","alerts_opted_in":true,"duration_ms":0,"session_hash":")" +
           kHash + "\"}"},
      {"long duration",
       {.duration = 5'000'000},
       "",
       R"({"step":"intro","input_mode":"question","hosting_choice":"unknown","cloud_interest":"none","personalization_mode":"practice_example","role_mode":"admin","alerts_opted_in":false,"duration_ms":3600000})",
       R"({"step":"intro","input_mode":"question","hosting_choice":"unknown","cloud_interest":"none","personalization_mode":"practice_example","role_mode":"admin","alerts_opted_in":false,"duration_ms":3600000})"},
      {"hosting outside the set stops first",
       {.hosting = "aws\n", .cloud = "mars", .hash = kUpperHash},
       R"(invalid onboarding telemetry hosting_choice "aws\n")",
       "",
       R"({"step":"intro","input_mode":"question","hosting_choice":"unknown","cloud_interest":"none","personalization_mode":"practice_example","role_mode":"admin","alerts_opted_in":false,"duration_ms":0})"},
      {"cloud", {.cloud = "aws"}, R"(invalid onboarding telemetry cloud_interest "aws")", "", ""},
      {"personalisation",
       {.personal = "x"},
       R"(invalid onboarding telemetry personalization_mode "x")",
       "",
       ""},
      {"role", {.role = "Admin"}, R"(invalid onboarding telemetry role_mode "Admin")", "", ""},
  };
  for (const Case& c : cases) {
    const Args& a = c.args;
    // Six string arguments stand side by side, so swapping two would still compile; their order
    // must match the parameters.
    auto v = ValidateOnboardingTelemetry(a.step, a.input, a.hosting, a.cloud, a.personal, a.role,
                                         a.alerts, a.duration, a.hash);
    if (c.validateError.empty()) {
      // ASSERT leaves the test on failure, because the lines below read *v, which then holds no
      // value. Later rows do not run in that case.
      ASSERT_TRUE(v.ok()) << c.name << ": " << v.error().text();
      EXPECT_EQ(core::WriteJsonOrNull(ToJson(*v)), c.validatedJSON) << c.name;
      // Sanitising what passed validation changes nothing.
      const OnboardingTelemetry& t = *v;
      EXPECT_EQ(SanitizeOnboardingTelemetry(t.Step, t.InputMode, t.HostingChoice, t.CloudInterest,
                                            t.PersonalizationMode, t.RoleMode, t.AlertsOptedIn,
                                            t.DurationMs, t.SessionHash),
                t)
          << c.name;
    } else {
      // Must hold before error() is read on the next line.
      ASSERT_FALSE(v.ok()) << c.name;
      EXPECT_EQ(v.error().text(), c.validateError) << c.name;
    }
    if (!c.sanitizedJSON.empty()) {
      // Takes the raw arguments, not the validated record, so refused rows show their fallbacks:
      // step "" becomes intro, input "Question" becomes enter_prefill, and the upper-case hash is
      // dropped.
      OnboardingTelemetry s = SanitizeOnboardingTelemetry(
          a.step, a.input, a.hosting, a.cloud, a.personal, a.role, a.alerts, a.duration, a.hash);
      EXPECT_EQ(core::WriteJsonOrNull(ToJson(s)), c.sanitizedJSON) << c.name;
    }
  }
}

TEST(OnboardingTelemetryTest, SessionHashShape) {
  // 32 + 32 gives the required 64 characters, using both ends of the lower-case hex range.
  EXPECT_TRUE(isValidOnboardingSessionHash(std::string(32, '0') + std::string(32, 'f')));
  EXPECT_FALSE(isValidOnboardingSessionHash(std::string(63, 'a')));
  EXPECT_FALSE(isValidOnboardingSessionHash(std::string(65, 'a')));
  // The length is right at 63 + 1, so only the g can cause the refusal.
  EXPECT_FALSE(isValidOnboardingSessionHash(std::string(63, 'a') + "g"));
  // The shape check refuses an empty string, although validation accepts an empty hash as absent.
  EXPECT_FALSE(isValidOnboardingSessionHash(""));
}

}  // namespace
}  // namespace tessaron::chatdojo
