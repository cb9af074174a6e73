#include "frontend/desktop/pilottools/classifier.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <span>

#include "core/format.h"
#include "core/strings.h"
#include "core/utf8.h"
#include "frontend/desktop/localfs/localfs.h"

namespace tessaron::pilottools {

const core::Error ErrUnterminatedQuote = core::Error::New("unterminated quote");

namespace {

using Words = std::vector<std::string>;

// The fixed tables: compile-time arrays, so they exist before the first call and never change.

constexpr std::array<std::string_view, 7> kHardBlockedPrograms = {
    "sudo", "su", "mkfs", "dd", "shutdown", "reboot", "diskutil"};

// Searched in this order inside every lower-cased word; the first found names the refusal.
// gh keeps the same token "gh auth token" prints in hosts.yml, and a .netrc holds the
// passwords git, curl and others send, so both are as secret as the key files above them.
constexpr std::array<std::string_view, 21> kSensitivePathTokens = {
    ".ssh",        ".aws",         ".gnupg",      ".kube",   ".env",          "keychain",
    ".pem",        ".key",         ".p12",        ".pfx",    ".kdbx",         "id_rsa",
    "id_ed25519",  "id_ecdsa",     "credentials", "cookies", "local storage", "/etc/passwd",
    "/etc/shadow", "gh/hosts.yml", ".netrc"};

constexpr std::array<std::string_view, 8> kReadOnlyGitSubcommands = {
    "status", "log", "diff", "show", "rev-parse", "ls-files", "describe", "shortlog"};

constexpr std::array<std::string_view, 1> kGHAuth = {"status"};
constexpr std::array<std::string_view, 2> kGHRepo = {"view", "list"};
constexpr std::array<std::string_view, 3> kGHIssue = {"list", "view", "status"};
constexpr std::array<std::string_view, 5> kGHPR = {"list", "view", "status", "diff", "checks"};
constexpr std::array<std::string_view, 2> kGHListView = {"list", "view"};
constexpr std::array<std::string_view, 5> kGHSearch = {"issues", "prs", "repos", "code", "commits"};
struct GHGroup {
  std::string_view group;
  std::span<const std::string_view> entries;
};
// The group is gh's first word, the entry its second.
constexpr std::array<GHGroup, 8> kReadOnlyGHGroups = {{
    {"auth", kGHAuth},
    {"repo", kGHRepo},
    {"issue", kGHIssue},
    {"pr", kGHPR},
    {"run", kGHListView},
    {"release", kGHListView},
    {"workflow", kGHListView},
    {"search", kGHSearch},
}};

constexpr std::array<std::string_view, 16> kReadOnlyPrograms = {
    "python3", "python", "ls",   "head", "tail", "wc",   "grep", "rg",
    "find",    "cat",    "stat", "file", "jq",   "sort", "uniq", "awk"};

constexpr std::array<std::string_view, 9> kShellTokens = {"|",  ";", "&&", "||", "`",
                                                          "$(", ">", ">>", "<"};

constexpr std::array<std::string_view, 13> kCatastrophicTargets = {
    "c:",     "/bin",    "/etc",     "/usr",      "/var",        "/home",        "/sbin",
    "/users", "/system", "/library", "c:\\users", "c:\\windows", "/applications"};

template <size_t N>
bool inTable(const std::array<std::string_view, N>& table, std::string_view word) {
  return std::find(table.begin(), table.end(), word) != table.end();
}

bool oneOf(std::string_view word, std::initializer_list<std::string_view> list) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

CommandClassification blocked(std::string reason) {
  CommandClassification c;
  c.Outcome = CommandOutcome::Blocked;
  c.Reason = std::move(reason);
  return c;
}

CommandClassification decided(const Words& words, CommandOutcome outcome, std::string reason) {
  CommandClassification c;
  c.Program = words.front();
  c.Args.assign(words.begin() + 1, words.end());
  c.Outcome = outcome;
  c.Reason = std::move(reason);
  return c;
}

// A long option's name, as getopt_long reads "--name=value": without the dashes and the value.
std::string_view longOptionName(std::string_view arg) {
  std::string_view name = arg.substr(2);
  return name.substr(0, name.find('='));
}

// getopt_long takes any unambiguous prefix of a long option's name, so "--out=f" is
// "--output=f"; a prefix shared by two names is an error and runs nothing either way.
bool abbreviates(std::string_view arg, std::initializer_list<std::string_view> longNames) {
  if (!arg.starts_with("--")) return false;
  std::string_view name = longOptionName(arg);
  if (name.empty()) return false;
  for (std::string_view full : longNames) {
    if (full.starts_with(name)) return true;
  }
  return false;
}

bool isShortOptionCluster(std::string_view arg) {
  return arg.size() >= 2 && arg[0] == '-' && arg[1] != '-';
}

// Whether a short-option cluster ("-uo", "-to", "-Cz") sets one of the flags in `bad` before a
// letter in `takesValue`, whose value is the rest of the word.
bool clusterSets(std::string_view arg, std::string_view bad, std::string_view takesValue) {
  if (!isShortOptionCluster(arg)) return false;
  for (char c : arg.substr(1)) {
    if (bad.find(c) != std::string_view::npos) return true;
    if (takesValue.find(c) != std::string_view::npos) return false;
  }
  return false;
}

// The words before a lone "--", which getopt reads as options wherever they stand.
Words optionWords(const Words& args) {
  Words out;
  for (const std::string& a : args) {
    if (a == "--") break;
    out.push_back(a);
  }
  return out;
}

// awk's program text can start commands (system, pipes, getline) and write files (">"); its
// checks read the text, so a program the text does not hold (-f and gawk's -E, -i and mawk's
// -W exec read one from a file, -l loads a library) cannot pass, nor can gawk's -d, -o and -p,
// which write their reports to files.
bool awkArgsReadOnly(const Words& args) {
  std::string joined = core::ToLower(core::Join(args, " "));
  for (std::string_view bad : {"system(", "getline", ">"}) {
    if (contains(joined, bad)) return false;
  }
  // awk allows blanks and escaped line breaks between a function's name and its "(".
  std::string compact;
  for (char c : joined) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\v' && c != '\f' && c != '\\') {
      compact.push_back(c);
    }
  }
  if (contains(compact, "system(")) return false;
  // gawk's "@load" and "@include" bring in code from elsewhere, and "@name(" calls the
  // function a variable names, system included.
  for (size_t at = joined.find('@'); at != std::string::npos; at = joined.find('@', at + 1)) {
    char next = at + 1 < joined.size() ? joined[at + 1] : '\0';
    if ((next >= 'a' && next <= 'z') || next == '_') return false;
  }
  for (const std::string& a : args) {
    if (clusterSets(a, "fEildopW", "FveLD")) return false;
    if (abbreviates(
            a, {"file", "exec", "include", "load", "dump-variables", "profile", "pretty-print"})) {
      return false;
    }
  }
  return true;
}

bool findArgsReadOnly(const Words& args) {
  for (const std::string& a : args) {
    std::string lower = core::ToLower(a);
    if (oneOf(lower, {"-delete", "-exec", "-execdir", "-ok", "-okdir"})) return false;
    // -fprint, -fprint0, -fprintf and -fls each write their output to a file.
    if (lower.starts_with("-fprint") || lower.starts_with("-fls")) return false;
  }
  return true;
}

bool sortArgsReadOnly(const Words& args) {
  for (const std::string& a : args) {
    if (a == "-o" || a.starts_with("--output")) return false;
  }
  // "-ofile" and "-uo file" write too, and --compress-program starts a program of the line's
  // choosing; -k, -t, -T and -S take the rest of their word as a value ("-to" splits at "o").
  for (const std::string& a : optionWords(args)) {
    if (clusterSets(a, "o", "ktTS")) return false;
    if (abbreviates(a, {"output", "compress-program"})) return false;
  }
  return true;
}

// uniq writes its output to a second file operand ("uniq IN OUT").
bool uniqArgsReadOnly(const Words& args) {
  int operands = 0;
  bool options = true;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view a = args[i];
    if (options && a == "--") {
      options = false;
      continue;
    }
    if (!options || a == "-" || !a.starts_with("-")) {
      ++operands;
      continue;
    }
    if (a.starts_with("--")) {
      if (!contains(a, "=") && abbreviates(a, {"skip-fields", "skip-chars", "check-chars"})) ++i;
      continue;
    }
    // -f, -s and -w take a number: the rest of the word, or the next word.
    for (size_t j = 1; j < a.size(); ++j) {
      if (a[j] == 'f' || a[j] == 's' || a[j] == 'w') {
        if (j + 1 == a.size()) ++i;
        break;
      }
    }
  }
  return operands < 2;
}

// --pre runs a program on every file searched, and --hostname-bin one that names the host.
bool rgArgsReadOnly(const Words& args) {
  for (const std::string& a : args) {
    if (a == "--pre" || a.starts_with("--pre=") || a == "--hostname-bin" ||
        a.starts_with("--hostname-bin=")) {
      return false;
    }
  }
  return true;
}

// file -C (--compile) writes a compiled magic file beside the one it reads.
bool fileArgsReadOnly(const Words& args) {
  for (const std::string& a : optionWords(args)) {
    if (clusterSets(a, "C", "eFfmP")) return false;
    if (abbreviates(a, {"compile"})) return false;
  }
  return true;
}

// A read-only git command must not be told to write its output to a file either, nor to run
// the external diff or text conversion programs a repository's configuration names (the
// executor turns both off for a command that runs now; these words would turn them back on).
bool writesOutputFile(const Words& args) {
  return std::any_of(args.begin(), args.end(), [](const std::string& a) {
    return a == "--output" || a.starts_with("--output=") || a == "--ext-diff" || a == "--textconv";
  });
}

// gh reads "-Fk=v" as the field k=v and "-iXPOST" as the method POST, as its flag parser joins
// short flags and their values; -H, -p, -q and -t take the rest of the word as their value.
bool ghApiClusterWrites(std::string_view lower, const std::string* next) {
  if (!isShortOptionCluster(lower)) return false;
  for (size_t j = 1; j < lower.size(); ++j) {
    char c = lower[j];
    if (c == 'f') return true;
    if (c == 'x') {
      std::string_view value = lower.substr(j + 1);
      if (value.starts_with("=")) value.remove_prefix(1);
      if (value.empty() && j + 1 == lower.size()) {
        if (next == nullptr) return false;
        return core::ToUpper(*next) != "GET";
      }
      return core::ToUpper(value) != "GET";
    }
    if (c == 'h' || c == 'p' || c == 'q' || c == 't') return false;
  }
  return false;
}

bool ghApiReadOnly(const Words& args) {
  for (size_t i = 1; i < args.size(); ++i) {
    std::string a = core::ToLower(args[i]);
    const std::string* next = i + 1 < args.size() ? &args[i + 1] : nullptr;
    if ((a == "-x" || a == "--method") && next != nullptr && core::ToUpper(*next) != "GET") {
      return false;
    }
    if ((a.starts_with("-x=") || a.starts_with("--method=")) &&
        !core::HasSuffix(core::ToUpper(a), "=GET")) {
      return false;
    }
    if (a.starts_with("-x") && a.size() > 2 && !a.starts_with("-x=") &&
        core::ToUpper(a.substr(2)) != "GET") {
      return false;
    }
    if (oneOf(a, {"-f", "--field", "--raw-field", "--input"}) || a.starts_with("--field=") ||
        a.starts_with("--raw-field=") || a.starts_with("--input=")) {
      return false;
    }
    if (ghApiClusterWrites(a, next)) return false;
  }
  return true;
}

// "gh auth status --show-token" prints the same token "gh auth token" does.
bool ghShowsToken(const Words& args) {
  if (args.size() < 2 || !core::EqualFold(args[0], "auth")) return false;
  if (core::EqualFold(args[1], "token")) return true;
  if (!core::EqualFold(args[1], "status")) return false;
  for (size_t i = 2; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--show-token" || a.starts_with("--show-token=")) return true;
    if (clusterSets(a, "t", "h")) return true;
  }
  return false;
}

}  // namespace

core::Result<Words> splitCommandArgs(std::string_view line) {
  Words words;
  std::string current;
  bool inSingle = false;
  bool inDouble = false;
  bool escaped = false;
  bool present = false;
  for (size_t i = 0; i < line.size();) {
    size_t len = 0;
    char32_t r = core::DecodeRune(line.substr(i), &len);
    i += len;
    if (escaped) {
      core::AppendRune(&current, r);
      escaped = false;
      present = true;
      continue;
    }
    if (r == U'\\' && !inSingle) {
      escaped = true;
      present = true;
      continue;
    }
    if (r == U'\'' && !inDouble) {
      inSingle = !inSingle;
      present = true;
      continue;
    }
    if (r == U'"' && !inSingle) {
      inDouble = !inDouble;
      present = true;
      continue;
    }
    if ((r == U' ' || r == U'\t' || r == U'\n') && !inSingle && !inDouble) {
      if (present) {
        words.push_back(std::move(current));
        current.clear();
        present = false;
      }
      continue;
    }
    core::AppendRune(&current, r);
    present = true;
  }
  if (inSingle || inDouble || escaped) return ErrUnterminatedQuote;
  if (present) words.push_back(std::move(current));
  return words;
}

std::string findUnquotedShellMeta(std::string_view line) {
  bool inSingle = false;
  bool inDouble = false;
  bool escaped = false;
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    std::string_view rest = line.substr(i);
    if (escaped) {
      escaped = false;
      continue;
    }
    if (c == '\\' && !inSingle) {
      escaped = true;
      continue;
    }
    if (c == '\'' && !inDouble) {
      inSingle = !inSingle;
      continue;
    }
    if (c == '"' && !inSingle) {
      inDouble = !inDouble;
      continue;
    }
    if (inDouble) {
      if (c == '`') return "`";
      if (rest.starts_with("$(")) return "$(";
      continue;
    }
    if (inSingle) continue;
    for (std::string_view op : {"&&", "||", ">>", "$("}) {
      if (rest.starts_with(op)) return std::string(op);
    }
    if (c == ';' || c == '<' || c == '>' || c == '`' || c == '|') return std::string(1, c);
  }
  return "";
}

std::string commandProgramName(std::string_view firstWord) {
  std::string_view base = firstWord;
  if (size_t sep = firstWord.find_last_of("/\\"); sep != std::string_view::npos) {
    base = firstWord.substr(sep + 1);
  }
  if (base.size() >= 4 && base.ends_with(".exe")) base.remove_suffix(4);
  return core::ToLower(base);
}

GitSubcommand gitSubcommand(const Words& args) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-C" || a == "--git-dir" || a == "--work-tree") {
      ++i;
      continue;
    }
    if (a.starts_with("-")) continue;
    return GitSubcommand{core::ToLower(a), Words(args.begin() + i + 1, args.end())};
  }
  return GitSubcommand{};
}

bool isReadOnlyGitCommand(std::string_view subcommand, const Words& args) {
  if (inTable(kReadOnlyGitSubcommands, subcommand)) return !writesOutputFile(args);
  if (subcommand == "tag") {
    return std::all_of(args.begin(), args.end(), [](const std::string& a) {
      return a == "-l" || a == "--list" || a.starts_with("--sort");
    });
  }
  if (subcommand == "remote") {
    if (args.empty()) return true;
    std::string first = core::ToLower(args[0]);
    if (first == "get-url" || first == "show") return true;
    if (first != "-v" && first != "--verbose") return false;
    // "git remote -v add NAME URL" is still "add": only listing, show and get-url may follow.
    for (const std::string& a : args) {
      std::string lower = core::ToLower(a);
      if (lower == "-v" || lower == "--verbose") continue;
      return lower == "get-url" || lower == "show";
    }
    return true;
  }
  if (subcommand == "branch") {
    for (const std::string& a : args) {
      std::string lower = core::ToLower(a);
      if (!lower.starts_with("-") || oneOf(lower, {"-d", "-m", "-c", "-f"}) ||
          lower.starts_with("--delete") || lower.starts_with("--move")) {
        return false;
      }
      // Setting or clearing the current branch's upstream writes the repository's
      // configuration, and --edit-description starts an editor.
      if (clusterSets(a, "u", "") || abbreviates(lower, {"set-upstream-to", "set-upstream",
                                                         "unset-upstream", "edit-description"})) {
        return false;
      }
    }
    return true;
  }
  return false;
}

bool isReadOnlyGHCommand(const Words& args) {
  if (args.empty()) return false;
  std::string first = core::ToLower(args[0]);
  if (first == "--version" || first == "version" || first == "status") return true;
  if (first == "api") return ghApiReadOnly(args);
  if (args.size() < 2) return false;
  std::string second = core::ToLower(args[1]);
  for (const GHGroup& g : kReadOnlyGHGroups) {
    if (g.group == first) {
      return std::find(g.entries.begin(), g.entries.end(), second) != g.entries.end();
    }
  }
  return false;
}

std::optional<std::string> isHardBlockedGitPushArg(std::string_view arg) {
  std::string a = core::ToLower(core::TrimSpace(arg));
  if (a.empty()) return std::nullopt;
  if (a == "--force" || a == "-f" || a.starts_with("--force")) {
    return "force-pushing is strictly blocked";
  }
  if (a.starts_with("-") && !a.starts_with("--") && contains(a.substr(1), "f")) {
    return "force-pushing is strictly blocked";
  }
  if (a.starts_with("+")) return "force-pushing via '+' refspec is strictly blocked";
  if (a == "--all" || a == "--mirror") {
    return "pushing all branches/mirroring is strictly blocked; push a specific feature or "
           "staging branch";
  }
  if (a == "main" || a == "master" || a.ends_with(":main") || a.ends_with(":master") ||
      a.ends_with("/main") || a.ends_with("/master")) {
    return "pushing directly to main/master is strictly blocked; use a feature or staging branch";
  }
  return std::nullopt;
}

bool isCatastrophicRMTarget(std::string_view arg) {
  std::string_view a = core::TrimSpace(arg);
  if (a.empty() || a.starts_with("-")) return false;
  if (oneOf(a, {"/", "\\", "~", ".", "*", "~/", "/*", "./", "..", "~/*", "../"})) return true;
  if (a.starts_with("../") || a.starts_with("..\\")) return true;
  if (core::EqualFold(a, "$HOME") || core::EqualFold(a, "${HOME}")) return true;
  return inTable(kCatastrophicTargets, core::ToLower(core::TrimRight(a, "/\\")));
}

ReadOnlyCommand validateReadOnlyCommand(std::string_view line) {
  ReadOnlyCommand out;
  auto words = splitCommandArgs(core::TrimSpace(line));
  if (!words.ok() || words->empty()) return out;
  out.Program = words->front();
  out.Args.assign(words->begin() + 1, words->end());
  std::string name = commandProgramName(out.Program);
  if (!inTable(kReadOnlyPrograms, name)) return out;
  // Inline Python used to pass when it missed a pattern of known writes, but no pattern proves
  // code read-only (open(f, mode='w'), os.makedirs, Path.touch, os.execvp and a module named at
  // run time all slip past one), so Python always waits for the user's go-ahead.
  if (name == "python3" || name == "python") return out;
  for (const std::string& a : out.Args) {
    for (std::string_view token : kShellTokens) {
      if (contains(a, token)) return out;
    }
  }
  bool passes = true;
  if (name == "awk") passes = awkArgsReadOnly(out.Args);
  if (name == "find") passes = findArgsReadOnly(out.Args);
  if (name == "sort") passes = sortArgsReadOnly(out.Args);
  if (name == "uniq") passes = uniqArgsReadOnly(out.Args);
  if (name == "rg") passes = rgArgsReadOnly(out.Args);
  if (name == "file") passes = fileArgsReadOnly(out.Args);
  out.Passes = passes;
  return out;
}

std::string shellQuoteArg(std::string_view text) {
  if (text.empty()) return "\"\"";
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

CommandClassification classifyLocalCommand(std::string_view line) {
  std::string_view trimmed = core::TrimSpace(line);
  if (trimmed.empty()) return blocked("empty command");
  auto split = splitCommandArgs(trimmed);
  if (!split.ok() || split->empty()) return blocked("malformed command syntax");
  const Words& words = *split;
  std::string name = commandProgramName(words.front());
  if (inTable(kHardBlockedPrograms, name)) {
    return blocked(core::Format("command %q is hard-blocked for safety", name));
  }

  for (const std::string& word : words) {
    std::string lower = core::ToLower(word);
    for (std::string_view token : kSensitivePathTokens) {
      if (contains(lower, token)) {
        return blocked(core::Format("access to sensitive path (%s) is strictly forbidden", token));
      }
    }
    if (localfs::IsDeniedPath(word)) {
      return blocked("access to denied secret path is strictly forbidden");
    }
  }

  // No shell runs the line, but a chained line shows the model expected one; Python's inline
  // code is one word whatever operators it holds.
  if (name != "python3" && name != "python") {
    if (std::string op = findUnquotedShellMeta(trimmed); !op.empty()) {
      return blocked(core::Format(
          "shell operator %q is blocked; pass one direct command without shell chaining", op));
    }
  }

  const Words args(words.begin() + 1, words.end());
  if (name == "git") {
    for (const std::string& a : args) {
      if (a == "-c" || a == "--config-env" || a.starts_with("-c=") ||
          a.starts_with("--config-env=")) {
        return blocked("git -c config overrides are blocked for safety");
      }
    }
    GitSubcommand sub = gitSubcommand(args);
    if (sub.Name == "push") {
      for (const std::string& a : sub.Args) {
        if (auto reason = isHardBlockedGitPushArg(a)) return blocked(*reason);
      }
      return decided(words, CommandOutcome::NeedsApproval,
                     "git push modifies remote branches and needs your quick go-ahead in chat");
    }
    if (sub.Name == "config") {
      return blocked("git config is blocked to avoid reading or altering credentials");
    }
    if (isReadOnlyGitCommand(sub.Name, sub.Args)) return decided(words, CommandOutcome::RunNow, "");
    return decided(words, CommandOutcome::NeedsApproval,
                   core::Format("git %s modifies repository state and needs your quick go-ahead "
                                "in chat",
                                sub.Name.empty() ? std::string("command") : sub.Name));
  }
  if (name == "gh") {
    if (ghShowsToken(args))
      return blocked("gh auth token is strictly blocked to protect credentials");
    if (isReadOnlyGHCommand(args)) return decided(words, CommandOutcome::RunNow, "");
    std::string what = "command";
    if (args.size() >= 2) {
      what = args[0] + " " + args[1];
    } else if (args.size() == 1) {
      what = args[0];
    }
    return decided(
        words, CommandOutcome::NeedsApproval,
        core::Format("gh %s changes GitHub state and needs your quick go-ahead in chat", what));
  }
  if (name == "rm") {
    if (std::any_of(args.begin(), args.end(),
                    [](const std::string& a) { return isCatastrophicRMTarget(a); })) {
      return blocked("destructive root/home/parent deletion is strictly blocked");
    }
    return decided(words, CommandOutcome::NeedsApproval,
                   "deleting files requires your quick go-ahead in chat");
  }

  if (validateReadOnlyCommand(trimmed).Passes) return decided(words, CommandOutcome::RunNow, "");
  if (name == "pwd" || name == "which") return decided(words, CommandOutcome::RunNow, "");
  if ((name == "go" || name == "node" || name == "npm") && args.size() == 1 &&
      oneOf(args[0], {"version", "-v", "--version"})) {
    return decided(words, CommandOutcome::RunNow, "");
  }
  return decided(words, CommandOutcome::NeedsApproval,
                 core::Format("running %q needs your quick go-ahead in chat", name));
}

}  // namespace tessaron::pilottools
