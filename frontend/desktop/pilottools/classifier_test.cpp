/*
 * Runs command lines through the classifier and compares the outcome and the exact reason text,
 * then exercises the helpers for splitting, quoting, operator search, program names, git
 * subcommands and rm targets. The long tables go through expectCases, and small builder functions
 * hold the repeated wording, so a changed sentence is edited once. The helper tests call their
 * function directly and pin the edge cases that the tables rely on. No test leaves state behind
 * for another, so their order does not matter.
 */
#include "frontend/desktop/pilottools/classifier.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessaron::pilottools {
namespace {

using ::testing::ElementsAre;

// Short names keep a table row on one line. expectCases also uses kBlock to decide which result
// fields have to be empty.
constexpr CommandOutcome kRun = CommandOutcome::RunNow;
constexpr CommandOutcome kAsk = CommandOutcome::NeedsApproval;
constexpr CommandOutcome kBlock = CommandOutcome::Blocked;

// The reason is compared in full, not searched for. A line that runs at once has the empty reason,
// so a stray explanation on a kRun row fails too.
struct Case {
  std::string line;
  CommandOutcome outcome;
  std::string reason;
};

// The name is the one the classifier derives, not the word typed: "GIT.EXE status" is expected to
// report "git.exe".
std::string running(const std::string& name) {
  return "running \"" + name + "\" needs your quick go-ahead in chat";
}
// The subcommand comes after git's own options have been skipped, so "git -C repo shortlog
// --output=f" reports "shortlog". With no subcommand left, as in "git --no-pager", the text says
// "command".
std::string gitChanges(const std::string& sub) {
  return "git " + sub + " modifies repository state and needs your quick go-ahead in chat";
}
// Holds up to two words after gh, taken as they stand even when the second is a flag: "gh api -X
// POST repos/o/r/issues" gives "api -X". One word gives "repo", and a bare "gh" gives "command".
std::string ghChanges(const std::string& what) {
  return "gh " + what + " changes GitHub state and needs your quick go-ahead in chat";
}
// The token is the fragment that matched, in lower case, not the path typed. "~/.ssh/id_rsa"
// contains two known fragments and is reported as ".ssh", while "ID_RSA.bak" is reported as
// "id_rsa".
std::string sensitive(const std::string& token) {
  return "access to sensitive path (" + token + ") is strictly forbidden";
}
// A push has its own sentence because it changes the remote side, so gitChanges does not fit it.
const std::string kPush = "git push modifies remote branches and needs your quick go-ahead in chat";
const std::string kDelete = "deleting files requires your quick go-ahead in chat";
const std::string kForce = "force-pushing is strictly blocked";
const std::string kDestructive = "destructive root/home/parent deletion is strictly blocked";
const std::string kDenied = "access to denied secret path is strictly forbidden";
const std::string kGHToken = "gh auth token is strictly blocked to protect credentials";

// Uses EXPECT rather than ASSERT, so one wrong row does not hide those after it, and the trace
// puts the command line into each failure message.
void expectCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    CommandClassification got = classifyLocalCommand(c.line);
    EXPECT_EQ(got.Outcome, c.outcome);
    EXPECT_EQ(got.Reason, c.reason);
    // A blocked result must carry neither program nor arguments, which leaves a caller nothing to
    // start by mistake. Both other outcomes need a program, because the line is run now or after
    // approval.
    if (got.Outcome == kBlock) {
      EXPECT_TRUE(got.Program.empty());
      EXPECT_TRUE(got.Args.empty());
    } else {
      EXPECT_FALSE(got.Program.empty());
    }
  }
}

// The rules as the pilot meets them: one line each, its outcome and the reason shown.
TEST(ClassifyLocalCommand, DecidesEachRuleWithItsReason) {
  // Many rows are pairs that differ in one detail. "go version" runs but "go -v x" asks, because
  // of the extra word. "git tag -l" lists while "git tag release-1" creates. "rm -rf /usr/local/x"
  // asks, yet "/USR//" is refused, since case and trailing slashes are ignored when the system
  // folder itself is named. Where a line fits both an asking and a refusing rule, as "git push -uf
  // origin x" does, the refusal has to win.
  expectCases({
      // Read-only: runs at once.
      {"git status", kRun, ""},
      {"git -C other log --oneline", kRun, ""},
      {"git tag", kRun, ""},
      {"git tag -l --sort=-creatordate", kRun, ""},
      {"git branch -a", kRun, ""},
      {"git branch -vv", kRun, ""},
      {"git remote -v", kRun, ""},
      {"git remote get-url origin", kRun, ""},
      {"Git.exe status", kRun, ""},
      {"gh pr list", kRun, ""},
      {"gh auth status", kRun, ""},
      {"gh api repos/o/r/issues", kRun, ""},
      {"gh api -X GET repos/o/r", kRun, ""},
      {"gh api --method=get repos/o/r", kRun, ""},
      {"C:/Tools/gh.exe PR View 3", kRun, ""},
      {"gh --version", kRun, ""},
      {"ls -la", kRun, ""},
      {"cat notes.txt", kRun, ""},
      {"  wc -l  notes.txt ", kRun, ""},
      {"grep -rn TODO src", kRun, ""},
      {"go version", kRun, ""},
      {"node -v", kRun, ""},
      {"npm --version", kRun, ""},
      {"pwd", kRun, ""},
      {"which git node", kRun, ""},
      // Changes something: waits for the user's go-ahead.
      {"git checkout -b feat/x", kAsk, gitChanges("checkout")},
      {"git commit -m msg", kAsk, gitChanges("commit")},
      {"git branch new-branch", kAsk, gitChanges("branch")},
      {"git branch -D old", kAsk, gitChanges("branch")},
      {"git tag release-1", kAsk, gitChanges("tag")},
      {"git remote add origin url", kAsk, gitChanges("remote")},
      {"git --no-pager", kAsk, gitChanges("command")},
      {"git push origin feat/x", kAsk, kPush},
      {"git push", kAsk, kPush},
      {"gh issue create --title t --body b", kAsk, ghChanges("issue create")},
      {"gh api -X POST repos/o/r/issues", kAsk, ghChanges("api -X")},
      {"gh api repos/o/r/issues -f title=x", kAsk, ghChanges("api repos/o/r/issues")},
      {"gh api repos/o/r --input body.json", kAsk, ghChanges("api repos/o/r")},
      {"gh repo", kAsk, ghChanges("repo")},
      {"gh", kAsk, ghChanges("command")},
      {"rm old.log", kAsk, kDelete},
      {"rm -rf /usr/local/x", kAsk, kDelete},
      {"npm install", kAsk, running("npm")},
      {"npm version patch", kAsk, running("npm")},
      {"go -v x", kAsk, running("go")},
      {"python3 script.py", kAsk, running("python3")},
      {"python3 -c 'import subprocess'", kAsk, running("python3")},
      {"find . -delete", kAsk, running("find")},
      {"find . -name x -exec rm {} +", kAsk, running("find")},
      {"sort -o out in.txt", kAsk, running("sort")},
      {"awk 'BEGIN { system(\"id\") }'", kAsk, running("awk")},
      // The pipe is quoted, so no operator is found, but the word a|b holds a shell token.
      {"grep -E 'a|b' file", kAsk, running("grep")},
      // An upper-case .EXE stays part of the name, which no rule knows.
      {"GIT.EXE status", kAsk, running("git.exe")},
      {"make build", kAsk, running("make")},
      // Refused for good.
      {"", kBlock, "empty command"},
      {"   \t ", kBlock, "empty command"},
      {"echo 'unterminated", kBlock, "malformed command syntax"},
      {"ls trailing\\", kBlock, "malformed command syntax"},
      {"sudo ls", kBlock, "command \"sudo\" is hard-blocked for safety"},
      {"/sbin/mkfs.exe /dev/sda", kBlock, "command \"mkfs\" is hard-blocked for safety"},
      {"git push --force", kBlock, kForce},
      {"git push --force-with-lease origin feat", kBlock, kForce},
      {"git push -uf origin x", kBlock, kForce},
      {"git push origin +feat", kBlock, "force-pushing via '+' refspec is strictly blocked"},
      {"git push origin HEAD:main", kBlock,
       "pushing directly to main/master is strictly blocked; use a feature or staging branch"},
      {"git push origin Master", kBlock,
       "pushing directly to main/master is strictly blocked; use a feature or staging branch"},
      {"git push --all", kBlock,
       "pushing all branches/mirroring is strictly blocked; push a specific feature or staging "
       "branch"},
      {"git -c core.editor=x commit", kBlock, "git -c config overrides are blocked for safety"},
      {"git log -c", kBlock, "git -c config overrides are blocked for safety"},
      {"git --config-env=core.pager=P log", kBlock,
       "git -c config overrides are blocked for safety"},
      {"git config user.email", kBlock,
       "git config is blocked to avoid reading or altering credentials"},
      {"gh auth token", kBlock, kGHToken},
      {"gh AUTH Token --hostname x", kBlock, kGHToken},
      {"rm -rf ~", kBlock, kDestructive},
      {"rm -rf /", kBlock, kDestructive},
      {"rm -r ..", kBlock, kDestructive},
      {"rm -rf ../sibling", kBlock, kDestructive},
      {"rm -rf $HOME", kBlock, kDestructive},
      {"rm -rf /USR//", kBlock, kDestructive},
      {"rm -rf 'C:\\Windows\\'", kBlock, kDestructive},
      {"cat ~/.ssh/id_rsa", kBlock, sensitive(".ssh")},
      {"cat ./deploy/ID_RSA.bak", kBlock, sensitive("id_rsa")},
      {"cat .git/config", kBlock, kDenied},
      {"ls node_modules", kBlock, kDenied},
      {"ls | wc -l", kBlock,
       "shell operator \"|\" is blocked; pass one direct command without shell chaining"},
      {"echo a && echo b", kBlock,
       "shell operator \"&&\" is blocked; pass one direct command without shell chaining"},
      {"cat a >> b", kBlock,
       "shell operator \">>\" is blocked; pass one direct command without shell chaining"},
      {"echo \"$(id)\"", kBlock,
       "shell operator \"$(\" is blocked; pass one direct command without shell chaining"},
      {"echo \"`id`\"", kBlock,
       "shell operator \"`\" is blocked; pass one direct command without shell chaining"},
  });
}

// Forms that write a file or start a program although their program is a read-only one: each
// fails the read-only test, beside a near miss that still runs at once.
TEST(ClassifyLocalCommand, ReadOnlyProgramsThatWriteOrStartProgramsNeedApproval) {
  // The near misses show that options are parsed, not searched for. In "sort -to -k2" the o is the
  // value of -t, so it runs; in "sort -uo x" the flag -u takes no value, so o is the output option
  // and it asks. "uniq -cw 3 --skip-fields 1 in.txt" has one operand, because 3 and 1 belong to
  // options. "--pre-glob" and "--output-indicator-new" only begin like a risky option and must
  // still run, whereas a shortened "--comp" or "--unset" must ask.
  expectCases({
      // No pattern proves inline Python read-only.
      {"python3 -c 'print(1+1)'", kAsk, running("python3")},
      {"python -c 'print(1)'", kAsk, running("python")},
      {"python3 -c \"open('f', mode='w').write('x')\"", kAsk, running("python3")},
      {"python3 -c \"import os\nos.makedirs('x')\"", kAsk, running("python3")},
      {"python3 -c \"import pathlib\npathlib.Path('x').touch()\"", kAsk, running("python3")},
      {"python3 -c \"import os\nos.execvp('ls', ['ls'])\"", kAsk, running("python3")},
      {"python3 -c \"import importlib\nimportlib.import_module('subpro'+'cess')\"", kAsk,
       running("python3")},
      // Python's code is one word, so its operators are not scanned; nothing else starts.
      {"python3 -c 'x' ; ls", kAsk, running("python3")},
      // uniq writes a second operand.
      {"uniq in.txt out.txt", kAsk, running("uniq")},
      {"uniq -c -- in.txt out.txt", kAsk, running("uniq")},
      {"uniq - out.txt", kAsk, running("uniq")},
      {"uniq -c in.txt", kRun, ""},
      {"uniq -f 2 -s 1 in.txt", kRun, ""},
      {"uniq -cw 3 --skip-fields 1 in.txt", kRun, ""},
      // sort's output file and compression program, in every spelling getopt accepts.
      {"sort --compress-program=gzip in.txt", kAsk, running("sort")},
      {"sort --compress-program gzip in.txt", kAsk, running("sort")},
      {"sort --comp=gzip in.txt", kAsk, running("sort")},
      {"sort --out=x in.txt", kAsk, running("sort")},
      {"sort -ox in.txt", kAsk, running("sort")},
      {"sort -uo x in.txt", kAsk, running("sort")},
      {"sort -to -k2 in.txt", kRun, ""},
      {"sort -rn -- -o", kAsk, running("sort")},
      // find's file-writing actions.
      {"find . -fprint0 out", kAsk, running("find")},
      {"find . -fprint out", kAsk, running("find")},
      {"find . -fprintf out %p", kAsk, running("find")},
      {"find . -FLS out", kAsk, running("find")},
      {"find . -name '*.txt' -print0", kRun, ""},
      // git's output file.
      {"git log --output=f", kAsk, gitChanges("log")},
      {"git diff --output f", kAsk, gitChanges("diff")},
      {"git show --output=f HEAD", kAsk, gitChanges("show")},
      {"git -C repo shortlog --output=f", kAsk, gitChanges("shortlog")},
      // The repository's external diff and text conversion programs, turned back on.
      {"git diff --ext-diff", kAsk, gitChanges("diff")},
      {"git log -p --textconv", kAsk, gitChanges("log")},
      {"git diff --no-ext-diff --stat", kRun, ""},
      {"git diff --output-indicator-new=+", kRun, ""},
      // Setting the current branch's upstream, or its description, writes configuration.
      {"git branch --set-upstream-to=origin/x", kAsk, gitChanges("branch")},
      {"git branch -uorigin/x", kAsk, gitChanges("branch")},
      {"git branch --unset-upstream", kAsk, gitChanges("branch")},
      {"git branch --unset", kAsk, gitChanges("branch")},
      {"git branch --edit-description", kAsk, gitChanges("branch")},
      {"git remote -v add evil /tmp/x", kAsk, gitChanges("remote")},
      {"git remote --verbose show", kRun, ""},
      // rg's preprocessor and host-name program.
      {"rg --pre cat x", kAsk, running("rg")},
      {"rg --pre=cat x", kAsk, running("rg")},
      {"rg --hostname-bin=x y", kAsk, running("rg")},
      {"rg --pre-glob '*.gz' x", kRun, ""},
      // file's compiled magic file.
      {"file -C -m magic", kAsk, running("file")},
      {"file --compile", kAsk, running("file")},
      {"file -zC x", kAsk, running("file")},
      {"file -b -F C x", kRun, ""},
      // awk: system() however spaced, and a program the line does not show.
      {"awk 'BEGIN { system (\"id\") }'", kAsk, running("awk")},
      {"awk 'BEGIN { system\t(\"id\") }'", kAsk, running("awk")},
      {"awk 'BEGIN { system \\\n(\"id\") }'", kAsk, running("awk")},
      {"awk -f prog.awk in.txt", kAsk, running("awk")},
      {"awk --file=prog.awk in.txt", kAsk, running("awk")},
      {"awk -vx=1 -f prog.awk", kAsk, running("awk")},
      {"awk -E prog.awk", kAsk, running("awk")},
      {"awk -W exec prog.awk", kAsk, running("awk")},
      {"awk -l ext '{ print }'", kAsk, running("awk")},
      {"awk '@include \"x.awk\"'", kAsk, running("awk")},
      {"awk 'BEGIN { f = \"system\"\n @f(\"id\") }'", kAsk, running("awk")},
      {"awk -F: -v x=1 '{ print $1, x, \"a@1\" }' notes.txt", kRun, ""},
      // gh fields and methods joined to their short flag.
      {"gh api repos/o/r/issues -Ftitle=x", kAsk, ghChanges("api repos/o/r/issues")},
      {"gh api -iXPOST repos/o/r/issues", kAsk, ghChanges("api -iXPOST")},
      {"gh api -H 'Accept: x' -q .name repos/o/r", kRun, ""},
  });
}

// Matching ignores case, and the file matters rather than its folder: hosts.yml is refused while
// config.yml beside it may be read. For the status command, "-at" counts as a joined -a and -t and
// is refused, but in "-h github.com" the t's belong to the host name and the line runs.
TEST(ClassifyLocalCommand, CredentialFilesAndTokenDisplaysAreBlocked) {
  expectCases({
      {"cat ~/.config/gh/hosts.yml", kBlock, sensitive("gh/hosts.yml")},
      {"cat /home/me/.config/GH/Hosts.yml", kBlock, sensitive("gh/hosts.yml")},
      {"cat ~/.netrc", kBlock, sensitive(".netrc")},
      {"cat ~/.git-credentials", kBlock, sensitive("credentials")},
      {"gh auth status --show-token", kBlock, kGHToken},
      {"gh auth status -t", kBlock, kGHToken},
      {"gh auth status -at", kBlock, kGHToken},
      {"gh auth status -h github.com", kRun, ""},
      {"cat ~/.config/gh/config.yml", kRun, ""},
  });
}

// The words are handed on as separate arguments, so what the user quoted must arrive as one word
// with the quotes gone, its inner spaces kept and the program left out of Args.
TEST(ClassifyLocalCommand, KeepsTheWordsAsSplit) {
  CommandClassification c = classifyLocalCommand("  git -C 'my repo' log \"--format=%h %s\"  ");
  EXPECT_EQ(c.Outcome, kRun);
  EXPECT_EQ(c.Program, "git");
  EXPECT_THAT(c.Args, ElementsAre("-C", "my repo", "log", "--format=%h %s"));

  // The semicolon comes back as an ordinary word. It separates nothing, so "ls" is only a further
  // argument of python3.
  c = classifyLocalCommand("python3 -c 'x' ; ls");
  EXPECT_EQ(c.Program, "python3");
  EXPECT_THAT(c.Args, ElementsAre("-c", "x", ";", "ls"));

  // Another tool writes its staged lines with shellQuoteArg; the words come back whole.
  std::string body = "Line one \"quoted\"\nC:\\path\\to it's";
  // The body mixes double quotes, a line feed, backslashes and an apostrophe, so a mistake in
  // escaping any of them changes the word compared below.
  c = classifyLocalCommand("gh issue create --title " + shellQuoteArg("Fix it") + " --body " +
                           shellQuoteArg(body));
  EXPECT_EQ(c.Outcome, kAsk);
  EXPECT_THAT(c.Args, ElementsAre("issue", "create", "--title", "Fix it", "--body", body));
  // A quoted "$(" still counts as an operator.
  c = classifyLocalCommand("gh issue create --title " + shellQuoteArg("run $(id)"));
  // Quoting therefore does not make every text acceptable: a title containing "$(" gets the whole
  // line refused, and a tool that stages such lines must be ready for that outcome.
  EXPECT_EQ(c.Outcome, kBlock);
}

// Quoting and splitting have to be exact inverses. If one side's escape rules change, the other
// must change with it, or staged arguments reach the program altered.
TEST(ShellQuoteArg, RoundTripsThroughTheSplitter) {
  // Empty text needs a visible pair of quotes. Without them the word would vanish on splitting and
  // the arguments after it would move up by one.
  EXPECT_EQ(shellQuoteArg(""), "\"\"");
  // The four characters a, backslash, quote, b become eight: the backslash is doubled, the quote
  // gets a backslash of its own, and a pair of quotes goes around the whole.
  EXPECT_EQ(shellQuoteArg("a\\\"b"), "\"a\\\\\\\"b\"");
  for (std::string text : {"", "plain", "two words", "back\\slash", "trailing\\", "quo\"te", "\\\"",
                           "it's", "line\nbreak\r\n", "\ttab", "ünïcödé ✓", "a''b"}) {
    SCOPED_TRACE(text);
    auto words = splitCommandArgs(shellQuoteArg(text));
    // ASSERT is needed here because the next line reads the value, which a failed result does not
    // have. It also ends the test, so later texts are not tried after a failure.
    ASSERT_TRUE(words.ok());
    EXPECT_THAT(*words, ElementsAre(text));
  }
}

// A word ends at unquoted white space, a line feed included, and not at a closing quote.
TEST(SplitCommandArgs, SplitsAndRefusesOpenQuotes) {
  struct SplitCase {
    std::string line;
    std::vector<std::string> words;
  };
  // Quotes join their neighbours, so a\"\"b is the single word ab, while a pair standing alone is
  // an empty word. A backslash is literal inside single quotes, gives a plain quote before a
  // double quote inside double quotes, and keeps a space in the word outside quotes. The byte 0xFF
  // is not valid UTF-8 and comes back as the replacement character.
  for (const SplitCase& c : std::vector<SplitCase>{
           {"", {}},
           {"a  b\t c\nd", {"a", "b", "c", "d"}},
           {"''", {""}},
           {"a \"\" b", {"a", "", "b"}},
           {"a\"\"b", {"ab"}},
           {"'a\\b' \"a\\\"b\" a\\ b", {"a\\b", "a\"b", "a b"}},
           {"\"it's\" 'say \"hi\"'", {"it's", "say \"hi\""}},
           {"\"line\nbreak\"", {"line\nbreak"}},
           {"x\xff", {"x\xEF\xBF\xBD"}},
       }) {
    SCOPED_TRACE(c.line);
    auto words = splitCommandArgs(c.line);
    ASSERT_TRUE(words.ok());
    EXPECT_EQ(*words, c.words);
  }
  // An escaped quote does not close: in the last line the final quote follows a backslash, so the
  // first stays open. A line that ends in a lone backslash has nothing to escape and is reported
  // with the same error.
  for (std::string line : {"'open", "\"open", "ends\\", "'a' \"b", "\"a\\\""}) {
    SCOPED_TRACE(line);
    auto words = splitCommandArgs(line);
    ASSERT_FALSE(words.ok());
    // The error is checked by identity as well as by text, so callers can test for it without
    // comparing strings. The classifier reports such lines as "malformed command syntax".
    EXPECT_TRUE(core::Is(words.error(), ErrUnterminatedQuote));
    EXPECT_EQ(words.error().text(), "unterminated quote");
  }
}

// Follows shell quoting: single quotes hide every operator, while double quotes hide the pipe,
// semicolon and redirection but leave "$(" and the backtick active unless escaped. Two-character
// operators must be tried before their first character, or "a||b" would report "|".
TEST(FindUnquotedShellMeta, FindsOperatorsOutsideQuotes) {
  // An empty op means that no operator is found in the line.
  struct MetaCase {
    std::string line;
    std::string op;
  };
  for (const MetaCase& c : std::vector<MetaCase>{
           {"a | b", "|"},
           {"a||b", "||"},
           {"a&&b", "&&"},
           {"a & b", ""},
           {"a;b", ";"},
           {"a < b", "<"},
           {"a>b", ">"},
           {"a>>b", ">>"},
           {"a $(b)", "$("},
           {"a `b`", "`"},
           {"'a|b;c>d$(e)`f`'", ""},
           {"\"a|b;c>d\"", ""},
           {"\"a$(b)\"", "$("},
           {"\"a`b`\"", "`"},
           {"\"a\\`b\"", ""},
           {"a \\| b \\; c", ""},
           {"'it''s' | x", "|"},
           {"grep 'a|b' file", ""},
       }) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(findUnquotedShellMeta(c.line), c.op);
  }
}

// Both slash kinds separate folders. One lower-case ".exe" is removed before the rest is lowered,
// which is why "Git.exe" gives "git" but "GIT.EXE" gives "git.exe". Only one suffix goes, so
// "a.exe.exe" keeps its first, and a word ending in a slash has an empty name.
TEST(CommandProgramName, TakesTheLastElementWithoutLowerCaseExe) {
  for (auto [word, name] : std::vector<std::pair<std::string, std::string>>{
           {"git", "git"},
           {"Git.exe", "git"},
           {"C:/Tools/gh.exe", "gh"},
           {"C:\\Tools\\Rg.exe", "rg"},
           {"/usr/bin/LS", "ls"},
           {"GIT.EXE", "git.exe"},
           {".exe", ""},
           {"a.exe.exe", "a.exe"},
           {"tools/", ""},
       }) {
    EXPECT_EQ(commandProgramName(word), name) << word;
  }
}

TEST(GitSubcommand, SkipsOptionsAndTheirFolders) {
  // The options -C, --git-dir and --work-tree each take the next word with them, while -p stands
  // alone. That leaves LOG as the first free word, lowered to "log", and the words after it are
  // its arguments.
  GitSubcommand sub =
      gitSubcommand({"-C", "dir", "--git-dir", "g", "--work-tree", "w", "-p", "LOG", "-n", "3"});
  EXPECT_EQ(sub.Name, "log");
  EXPECT_THAT(sub.Args, ElementsAre("-n", "3"));
  // Here -C takes "status" as its folder, so no subcommand remains. Reading "status" as the
  // subcommand would let a line pass as read-only by mistake.
  sub = gitSubcommand({"--no-pager", "-C", "status"});
  EXPECT_EQ(sub.Name, "");
  EXPECT_TRUE(sub.Args.empty());
}

// Surrounding blanks, letter case and trailing slashes do not matter, so " /etc/ " and "C:\Users\"
// both match. Every path that climbs through the parent counts, however deep, as "../x" shows.
TEST(IsCatastrophicRMTarget, KnowsRootsHomesParentsAndSystemFolders) {
  for (std::string arg : {"/",       "\\",     "~",     ".",           "*",
                          "~/",      "/*",     "./",    "..",          "~/*",
                          "../",     "../x",   "..\\x", "$home",       "${HOME}",
                          " /etc/ ", "/Users", "c:",    "C:\\Users\\", "/Applications/"}) {
    EXPECT_TRUE(isCatastrophicRMTarget(arg)) << arg;
  }
  // Something below a listed folder is an ordinary target, which leaves it to the user's approval.
  // Options and empty text are not targets at all, and three dots are a plain file name.
  for (std::string arg : {"", "-rf", "--no-preserve-root", "/usr/local/x", "c:\\users\\me\\tmp",
                          "old.log", "./build", "...", "$HOME/x"}) {
    EXPECT_FALSE(isCatastrophicRMTarget(arg)) << arg;
  }
}

}  // namespace
}  // namespace tessaron::pilottools
