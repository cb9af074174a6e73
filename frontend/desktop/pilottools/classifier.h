// The local-command classifier: before the pilot's local-command tool runs anything, it decides
// from the command line alone whether the command runs at once (read-only), waits for the
// user's go-ahead in the chat (it changes something), or is refused for good. It also splits the
// line into the program and its words, which the executor hands to the program directly; no
// command shell ever sees the line.
//
// The rules are fixed tables and fixed tests, with nothing configurable. Every function here is
// pure (apart from the deny-list test of local paths, which never touches the disk) and may be
// called from any thread at once.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/result.h"

namespace tessaron::pilottools {

// What the classifier decided. The numbers are part of the tool's answers.
enum class CommandOutcome : int {
  RunNow = 0,         // read-only: runs at once inside the tool call
  NeedsApproval = 1,  // changes something: staged until the user confirms in the chat
  Blocked = 2,        // refused outright; no approval can run it
};

struct CommandClassification {
  // The first word of the line exactly as written, and the words after it. Both empty when
  // the command is blocked.
  std::string Program;
  std::vector<std::string> Args;
  CommandOutcome Outcome = CommandOutcome::Blocked;
  // Empty for a command that runs now; otherwise the sentence the pilot shows the user.
  std::string Reason;
};

// The decision for one command line, by ten rules in a fixed order.
CommandClassification classifyLocalCommand(std::string_view line);

// "unterminated quote": a quoting left open, or a backslash with nothing after it.
extern const core::Error ErrUnterminatedQuote;

// The line's words, with the quoting rules of a POSIX shell's word splitting and nothing else
// of a shell: single quotes keep everything literal, a backslash escapes the next character
// outside them (inside double quotes too), and a pair of quotes with nothing between them is an
// empty word. An invalid UTF-8 byte becomes U+FFFD, so every word is valid UTF-8.
core::Result<std::vector<std::string>> splitCommandArgs(std::string_view line);

// The first shell operator of the line outside quotes ("&&", "||", ">>", "$(", ";", "<", ">",
// the backquote, "|"; inside double quotes the backquote and "$(" count too), or empty.
std::string findUnquotedShellMeta(std::string_view line);

// The name every rule knows a program by: the last element of its first word at "/" or "\",
// without a trailing ".exe" written in lower case (when the element has at least four
// characters), lower-cased. "C:/Tools/gh.exe" is "gh"; "GIT.EXE" stays "git.exe".
std::string commandProgramName(std::string_view firstWord);

struct GitSubcommand {
  std::string Name;  // lower-cased; empty when the line names none
  std::vector<std::string> Args;
};

// The git subcommand among the words after the program: "-C", "--git-dir" and "--work-tree"
// skip their value, any other option skips itself.
GitSubcommand gitSubcommand(const std::vector<std::string>& args);

// Whether git's subcommand (lower-cased) with these arguments only reads.
bool isReadOnlyGitCommand(std::string_view subcommand, const std::vector<std::string>& args);

// Whether the gh command line (the words after the program) only reads.
bool isReadOnlyGHCommand(const std::vector<std::string>& args);

// The reason one argument of git push is refused (forcing, pushing everything, pushing to
// main or master), or nothing when it may be pushed with the user's approval.
std::optional<std::string> isHardBlockedGitPushArg(std::string_view arg);

// Whether one argument of rm names the file-system root, the home folder, a parent folder or a
// system folder, which no approval may delete.
bool isCatastrophicRMTarget(std::string_view arg);

struct ReadOnlyCommand {
  bool Passes = false;
  std::string Program;  // the first word as written
  std::vector<std::string> Args;
};

// Whether the line is one of the read-only programs used in a way that neither writes a file
// nor starts another program.
ReadOnlyCommand validateReadOnlyCommand(std::string_view line);

// The text as one word for splitCommandArgs: double-quoted, with backslashes and double quotes
// escaped; an empty text is two double quotes. A text holding a backquote or "$(" quotes fine
// but makes the classifier refuse the line, since inside double quotes those are operators.
std::string shellQuoteArg(std::string_view text);

}  // namespace tessaron::pilottools
