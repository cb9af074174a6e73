// The pilot's direct command execution: a program started with its arguments and no command
// shell, in a working folder kept inside what the user granted or the repositories the local
// engine found, with bounded, cleaned output and its exit code reported as one result object.
//
//   CommandFolders folders{.grantedFolders = ..., .homeFolder = ..., .latestBriefRepos = ...};
//   auto cwd = resolveSafeCommandCwd(folders, requested);       // or a local path error
//   if (cwd.ok()) result = executeDirectCommand(ctx, "git", {"status"}, kRunNowTimeout, *cwd);
//
// Every function may be called from any thread at once; the folder sources are called without
// any lock of ours held.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/json.h"
#include "core/result.h"
#include "frontend/desktop/localengine/localengine.h"

namespace tessaron::pilottools {

// What is kept of each output stream; the rest is read and dropped while the program runs on.
inline constexpr size_t kStdoutLimit = 32768;
inline constexpr size_t kStderrLimit = 8192;
// A read-only command run at once, and a command the user approved in the chat.
inline constexpr std::chrono::milliseconds kRunNowTimeout = std::chrono::seconds(10);
inline constexpr std::chrono::milliseconds kApprovedTimeout = std::chrono::seconds(30);
inline constexpr std::string_view kRedactedLine = "[redacted sensitive line]";

// How a command came to run. A run-now command is read-only by the classifier's judgement, so a
// git among them gets the guarded environment: nothing the repository's configuration names
// (transport, fsmonitor hook, pager, signature program) may start without the user's say.
enum class CommandApproval { kRunNow, kApproved };

// GITHUB_TOKEN and GH_TOKEN as environment entries, for git and gh only: every other child goes
// without them (process::ChildEnvironment).
std::vector<std::string> githubTokenEnvironment();

// Runs program with args in cwd (empty: this program's own folder) under a child of ctx that
// ends after timeout (kRunNowTimeout when zero or less), and answers the result object:
// {"ok", "status": "ok", "exit_code", "cwd", "stdout", "stderr", "truncated"}, or
// {"ok": false, "status": "error", "error"} when the program could not be started. "ok" is true
// only for exit code 0; a program ended by a signal (so one killed at the time-out or when ctx
// ends) has 128 + the signal's number. The child's environment is ours without the program's
// credentials (process::ChildEnvironment); GITHUB_TOKEN and GH_TOKEN go to git and gh alone.
core::Json executeDirectCommand(const core::Context& ctx, std::string_view program,
                                const std::vector<std::string>& args,
                                std::chrono::milliseconds timeout, std::string_view cwd,
                                CommandApproval approval = CommandApproval::kRunNow);

// Output as the model may see it: CRLF as LF, every line holding a credential replaced by
// kRedactedLine, surrounding white space trimmed. Bytes are kept as they are (a cut output may
// end inside a character).
std::string cleanCommandOutput(std::string_view raw);

// Where the working-folder rules read the application's state. Each source may be empty (no
// folders, no override, no brief).
struct CommandFolders {
  // The folders the user granted, in their stored order.
  std::function<std::vector<std::string>()> grantedFolders;
  // The home-folder override for local files and repository discovery; empty: the user's own.
  std::function<std::string()> homeFolder;
  // The repositories of the local engine's latest discovery brief; empty when there is none.
  std::function<std::vector<localengine::LocalRepoInfo>()> latestBriefRepos;
};

// The latest brief's repositories when it lists any, else a fresh discovery over the granted
// folders and the home folder.
std::vector<localengine::LocalRepoInfo> discoveredLocalReposForCwd(const CommandFolders& folders);

// The folder a command may run in for the requested text: a discovered repository's name (any
// letter case, optionally with "/rest" below it) stands for its path; the folder must then lie
// inside a granted folder or a discovered repository (or, with neither, inside a readable usual
// work folder of the home; with none of those, be an acceptable root itself). Empty text means
// the first allowed folder, else the home folder. Errors: the local path errors
// (localfs::ErrDeniedPath first, unwrapped, for any denied place), or a home that cannot be
// told.
core::Result<std::string> resolveSafeCommandCwd(const CommandFolders& folders,
                                                std::string_view requested);

}  // namespace tessaron::pilottools
