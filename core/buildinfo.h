// Build constants, channel rules, deployment settings and the build part of the runtime
// information. Constants are fixed when the program is built (cmake/BuildInfo.cmake).
#pragma once

#include <string>
#include <string_view>

#include "core/json.h"

namespace tessaron::core {

namespace build {
std::string_view Version();      // "0.1.830"
std::string_view BuildNumber();  // "830"
// The raw channel constant; may be empty. Defined alone in build_channel.cpp, so that a test
// program can be linked as a build of another channel (testing/localchannel).
std::string_view Channel();
std::string_view Commit();
std::string_view Branch();
std::string_view BuiltAt();
std::string_view Dirty();  // "true" / "false"
std::string_view Worktree();
// "1" marks a test build. Defined alone in build_test_flag.cpp, so that a test program can be
// linked as a test build of the configured channel (testing/testbuild).
std::string_view TestFlag();
std::string_view ProductDomain();
bool IsTestBuild();
}  // namespace build

// The recognised channels; an empty channel counts as development.
bool IsRecognisedChannel(std::string_view channel);
// Channel rules. Each takes the raw channel constant (empty allowed).
bool MockPilotChannel(std::string_view channel);    // "", development, local
bool GitDetailsChannel(std::string_view channel);   // "", development
bool ReplyReviewsReady(std::string_view channel);   // beta, local, stage, development
bool WorkflowsReady(std::string_view channel);      // beta, local, stage, production, development
bool EmailSignInChannel(std::string_view channel);  // stage, production
bool WorkRunnerChannel(std::string_view channel);   // beta, local, stage, production, development

// The local mock pilot's switch: TESSARON_LOCAL_MOCK_PILOT exactly "1" (not trimmed, read at
// every call, so a value the .env file set at start counts) in a channel that allows it.
bool MockPilotSwitch(std::string_view channel);

// The environment variable trimmed of white space; when that is empty, the built-in value.
std::string deploymentSetting(const char* name, std::string_view builtin);

// The runtime information record; every key is always written.
struct RuntimeInfo {
  std::string UserID;
  std::string Worktree;
  std::string Commit;
  std::string Branch;
  std::string Version;
  std::string BuildNumber;
  std::string BuiltAt;
  std::string Channel;
  std::string Dirty;
  std::string CheckoutCommit;
  std::string StartedAt;
  std::string APIEndpoint;
  std::string APIConnection;
  std::string AuthEndpoint;
  std::string TunnelEndpoint;
  std::string Updates;
  bool ReplyReviewsReady = false;
  bool WorkflowsReady = false;
};
Json ToJson(const RuntimeInfo& info);

// Only the build part filled, from the constants and the process start stamp.
RuntimeInfo binaryRuntimeInfo();
// The process start stamp: UTC, whole seconds, recorded before main runs.
const std::string& StartedAt();

}  // namespace tessaron::core
