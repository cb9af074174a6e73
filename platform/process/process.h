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

// Runs the command to its end. Errors: ErrNotFound, the system's error when it cannot start,
// ErrTimedOut at the time limit, the context's error when it ended first. A program that ran
// and failed is not an error: its status is in the output.
core::Result<Output> Run(const core::Context& ctx, const Command& cmd);

}  // namespace tessaron::process
