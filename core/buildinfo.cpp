/*
 * Hands out the constants fixed at build time, answers from a channel's name which features are
 * open, and puts together the runtime information record. The rules compare the raw channel
 * constant with fixed lists, so an empty channel matches only where it is listed or tested for.
 * binaryRuntimeInfo gathers the constants, the start stamp and two rule results, leaving fields
 * such as the user and the endpoints empty, and ToJson turns a record into JSON.
 */
#include "core/buildinfo.h"

#include <chrono>

#include "core/build_constants.h"
#include "core/strings.h"
#include "core/time.h"
#include "core/utf8.h"

namespace tessaron::core {

namespace build {
std::string_view Version() { return TESSARON_BUILD_VERSION; }
std::string_view BuildNumber() { return TESSARON_BUILD_NUMBER; }
std::string_view Commit() { return TESSARON_BUILD_COMMIT; }
std::string_view Branch() { return TESSARON_BUILD_BRANCH; }
std::string_view BuiltAt() { return TESSARON_BUILD_BUILT_AT; }
std::string_view Dirty() { return TESSARON_BUILD_DIRTY; }
std::string_view Worktree() { return TESSARON_BUILD_WORKTREE; }
std::string_view ProductDomain() { return TESSARON_BUILD_PRODUCT_DOMAIN; }
// Only the exact text "1" counts; "true" or an empty flag gives false.
bool IsTestBuild() { return TestFlag() == "1"; }
}  // namespace build

namespace {

bool OneOf(std::string_view c, std::initializer_list<std::string_view> list) {
  for (auto v : list) {
    if (c == v) return true;
  }
  return false;
}

// Recorded during static initialisation, before the entry point runs.
const std::string kStartedAt = FormatRFC3339(std::chrono::system_clock::now());

}  // namespace

bool IsRecognisedChannel(std::string_view c) {
  return c.empty() || OneOf(c, {"development", "local", "stage", "beta", "production"});
}
bool MockPilotChannel(std::string_view c) { return OneOf(c, {"", "development", "local"}); }
bool MockPilotSwitch(std::string_view c) {
  return GetEnv("TESSARON_LOCAL_MOCK_PILOT") == "1" && MockPilotChannel(c);
}
bool GitDetailsChannel(std::string_view c) { return OneOf(c, {"", "development"}); }
// Empty is not listed, so a build with no channel gets false while one named "development" gets
// true.
bool ReplyReviewsReady(std::string_view c) {
  return OneOf(c, {"beta", "local", "stage", "development"});
}
bool WorkflowsReady(std::string_view c) {
  return OneOf(c, {"beta", "local", "stage", "production", "development"});
}
bool EmailSignInChannel(std::string_view c) { return OneOf(c, {"stage", "production"}); }
bool WorkRunnerChannel(std::string_view c) {
  return OneOf(c, {"beta", "local", "stage", "production", "development"});
}

std::string deploymentSetting(const char* name, std::string_view builtin) {
  // The copy is made before GetEnv's temporary result goes away, so v owns its text.
  std::string v(TrimSpace(GetEnv(name)));
  if (v.empty()) return std::string(builtin);
  return v;
}

// The keys are expected in this order of assignment, which the unit test pins.
Json ToJson(const RuntimeInfo& i) {
  Json j = Json::object();
  j["user_id"] = i.UserID;
  j["worktree"] = i.Worktree;
  j["commit"] = i.Commit;
  j["branch"] = i.Branch;
  j["version"] = i.Version;
  j["build_number"] = i.BuildNumber;
  j["built_at"] = i.BuiltAt;
  j["channel"] = i.Channel;
  j["dirty"] = i.Dirty;
  j["checkout_commit"] = i.CheckoutCommit;
  j["started_at"] = i.StartedAt;
  j["api_endpoint"] = i.APIEndpoint;
  j["api_connection"] = i.APIConnection;
  j["auth_endpoint"] = i.AuthEndpoint;
  j["tunnel_endpoint"] = i.TunnelEndpoint;
  j["updates"] = i.Updates;
  j["reply_reviews_ready"] = i.ReplyReviewsReady;
  j["workflows_ready"] = i.WorkflowsReady;
  return j;
}

const std::string& StartedAt() { return kStartedAt; }

RuntimeInfo binaryRuntimeInfo() {
  RuntimeInfo info;
  std::string_view channel = build::Channel();
  info.Worktree = std::string(build::Worktree());
  info.Commit = std::string(build::Commit());
  info.Branch = std::string(build::Branch());
  info.Version = std::string(build::Version());
  info.BuildNumber = std::string(build::BuildNumber());
  info.BuiltAt = std::string(build::BuiltAt());
  // Only the reported name gets the default; the rules below take the raw channel. So "" reports
  // "development" with both flags false, while "production" gives ReplyReviewsReady false and
  // WorkflowsReady true.
  info.Channel = channel.empty() ? "development" : std::string(channel);
  info.Dirty = std::string(build::Dirty());
  info.StartedAt = StartedAt();
  info.ReplyReviewsReady = ReplyReviewsReady(channel);
  info.WorkflowsReady = WorkflowsReady(channel);
  return info;
}

}  // namespace tessaron::core
