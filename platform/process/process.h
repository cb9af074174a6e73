// Running a short-lived helper program and collecting what it prints, without letting it hold
// the caller: the program (a path, or a name looked up in the absolute folders of PATH) is
// started through posix_spawn (never a fork of the multi-threaded program) in a process group
// of its own, with standard input from /dev/null, standard error discarded, no descriptor of
// ours but its output pipe, default signal handling and exactly the environment the caller
// gives. Its standard output is read up to a byte limit; past it the pipe is closed, so a
// program that keeps writing ends on a broken pipe. At the time limit, or when the caller's
// context ends, the whole group is killed, so the children it started go with it; a group left
// behind by a program that exited is killed too. The child is always reaped before Run returns.
//
//   process::Command cmd{.program = "git", .args = {"-C", dir, "log"}, .env = env,
//                        .timeout = std::chrono::seconds(2), .maxOutput = 64 << 10};
//   auto out = process::Run(ctx, cmd);
//   if (out.ok() && out->exitCode == 0) ... out->stdoutText ...
//
// Thread-safety: every function may be called from any thread at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/result.h"

namespace tessaron::process {

extern const core::Error ErrNotFound;  // "process: program not found"
extern const core::Error ErrTimedOut;  // "process: time limit reached"

struct Command {
  std::string program;                   // a path holding a slash, or a name looked up in PATH
  std::vector<std::string> args;         // after the program's own name
  std::vector<std::string> env;          // "NAME=value" entries: the child's whole environment
  std::chrono::milliseconds timeout{0};  // 0: only the context bounds the run
  size_t maxOutput = 1 << 20;            // bytes of standard output kept
};

struct Output {
  int exitCode = -1;  // the exit status, or -1 when a signal ended the program
  int signal = 0;     // the signal that ended it, or 0
  std::string stdoutText;
  bool truncated = false;  // the output reached maxOutput and the pipe was closed
};

// The program's path: name itself when it holds a slash, else the first executable regular
// file named so in the absolute folders of pathList (relative entries such as "." are never
// searched, so the current folder cannot supply the program). ErrNotFound otherwise.
core::Result<std::string> LookPath(std::string_view name, std::string_view pathList);

// A copy of this process's environment.
std::vector<std::string> Environ();

// The environment of a program started on the user's behalf (a terminal session, a command the
// pilot runs): this program's own environment, then `extra`.
//
// Left out of the inherited entries, since whatever the child prints (an `env`, a transcript, a
// command's result handed to the backend or a model) would carry them off:
//  - the program's credentials: TESSARON_INFERENCE_TOKEN, GITHUB_TOKEN, GH_TOKEN,
//    SLACK_BOT_TOKEN, SLACK_FEEDBACK_WEBHOOK, every name ending in "_API_KEY" and every name
//    holding "_ACCESS_TOKEN";
//  - every name recorded with RecordProgramVariable: what the ".env" loader set is the
//    program's configuration, not the user's environment.
// The entries of `extra` are the caller's choice and are kept whatever their names (a caller
// that runs git may hand it its token). Names are compared exactly (letter case counts); a later
// entry replaces an earlier one of the same name, in the earlier one's place; an entry without
// "=" or with an empty name (so one that begins with "=") is dropped.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& extra);

// Records that the program set `name` in its own environment from its configuration, so that
// ChildEnvironment never passes it on. Thread-safe.
void RecordProgramVariable(std::string_view name);

// Runs the command to its end. Errors: ErrNotFound, the system's error when it cannot start,
// ErrTimedOut at the time limit, the context's error when it ended first. A program that ran
// and failed is not an error: its status is in the output.
core::Result<Output> Run(const core::Context& ctx, const Command& cmd);

}  // namespace tessaron::process
