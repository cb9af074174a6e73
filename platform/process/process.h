// Running a short-lived helper program and collecting what it prints, without letting it hold
// the caller: the program (a path, or a name looked up in the absolute folders of PATH) is
// started through posix_spawn (never a fork of the multi-threaded program) in a process group
// of its own, in the working folder the caller names, with standard input from /dev/null,
// standard error discarded unless the caller captures it, no descriptor of ours but its output
// pipes, default signal handling and exactly the environment the caller gives. Its output is
// kept up to a byte limit per stream; past it the rest is read and dropped, so a chatty program
// runs on to its own end and exit code (a caller that would rather stop it there closes the pipe
// instead, and the program then ends on a broken pipe). At the time limit, or when the caller's
// context ends, the whole group is killed, so the children it started go with it; a group left
// behind by a program that exited is killed too. The child is always reaped before Run returns.
//
//   process::Command cmd{.program = "git", .args = {"-C", dir, "log"}, .env = env,
//                        .timeout = std::chrono::seconds(2), .maxOutput = 64 << 10};
//   auto out = process::Run(ctx, cmd);
//   if (out.ok() && out->exitCode == 0) ... out->stdoutText ...
//
// RunKeepingOutput answers a run cut short with what the program printed until it was killed.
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
  // The folder the program runs in (empty: ours). A relative program path is taken from it.
  // One that cannot be entered is a start failure.
  std::string dir;
  bool captureStderr = false;  // false: standard error goes to /dev/null
  // Standard error into standard output's pipe, so that both arrive in one text in the order
  // they were written and share maxOutput (captureStderr is then ignored).
  bool stderrToStdout = false;
  size_t maxStderr = 64 << 10;  // bytes of standard error kept when captured
  // Close the output pipe at maxOutput instead of reading on: for a caller that has no use for
  // a cut output and would rather not wait for the program to finish writing.
  bool stopAtLimit = false;
};

struct Output {
  int exitCode = -1;  // the exit status, or -1 when a signal ended the program
  int signal = 0;     // the signal that ended it, or 0
  std::string stdoutText;
  std::string stderrText;        // empty unless captureStderr
  bool truncated = false;        // standard output passed maxOutput; the rest was dropped
  bool stderrTruncated = false;  // standard error passed maxStderr; the rest was dropped
  // Set by RunKeepingOutput only: why the run was cut short and the group killed (ErrTimedOut,
  // the context's error, a failed wait). The output is what arrived until then.
  core::Error stopped;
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

// The environment for a git that must start no program a repository's configuration names
// (whatever command it is asked to run): `base` without its GIT_* entries (which could point git
// at another repository or hand it programs), then prompts off, no system configuration, no
// transport at all (so neither a fetch, a partial clone's lazy fetch nor a transport command
// can start), no pager, and, set through the environment over every configuration file, no
// file-system monitor hook, no pager and no signature check on log.
std::vector<std::string> GitGuardedEnvironment(const std::vector<std::string>& base);

// Runs the command to its end. Errors: ErrNotFound, the system's error when it cannot start
// (the working folder's when it cannot be entered), ErrTimedOut at the time limit, the
// context's error when it ended first. A program that ran and failed is not an error: its
// status is in the output.
core::Result<Output> Run(const core::Context& ctx, const Command& cmd);

// Run, except that a run cut short is an Output as well: `stopped` holds what Run would have
// returned, the status is the killed program's (or its own, when it had ended and only what it
// left behind was still writing), the text what it printed until then. Errors only when the
// program never started.
core::Result<Output> RunKeepingOutput(const core::Context& ctx, const Command& cmd);

}  // namespace tessaron::process
