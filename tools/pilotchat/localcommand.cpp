/*
 * Parses the arguments of four subcommands and hands the work to the classifier, the direct
 * executor and the text cleaners, printing what they return. IsLocalCommand must have accepted the
 * arguments before RunLocalCommand dispatches on the first one. The run path goes through the
 * classifier first and reaches the executor only for a run-now outcome, while scrub and clean read
 * their text from standard input under a size cap. Status 2 means unusable arguments; 1 means a
 * refused or failed command, or too much input.
 */
#include "tools/pilotchat/localcommand.h"

#include <charconv>
#include <istream>
#include <ostream>

#include "core/context.h"
#include "core/json.h"
#include "core/strings.h"
#include "frontend/desktop/localfs/localfs.h"
#include "frontend/desktop/pilottools/classifier.h"
#include "frontend/desktop/pilottools/executor.h"
#include "frontend/desktop/synctext/synctext.h"

namespace tessaron::pilotchat::driver {
namespace {

constexpr char kUsage[] =
    "usage: tessaron-pilot classify LINE\n"
    "       tessaron-pilot run [--root DIR] [--cwd C] LINE\n"
    "       tessaron-pilot scrub [--redact] [--rows] N   (lines on standard input)\n"
    "       tessaron-pilot clean     (command output on standard input)\n";

// Far more than any command's kept output or a page of synced texts; past it the input is
// refused rather than held.
constexpr size_t kMaxInputBytes = 16 << 20;

// Appends standard input to text, returning false once it would pass the cap. The size is tested
// before each append, so text never holds more than 16 MiB; exactly 16 MiB is accepted.
bool readInput(std::istream& in, std::string* text, std::ostream& err) {
  char buf[64 << 10];
  // A short last read sets the stream's fail state though it delivered bytes; the gcount test
  // keeps that tail, and the next read yields zero and ends the loop.
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    if (text->size() + static_cast<size_t>(in.gcount()) > kMaxInputBytes) {
      err << "tessaron-pilot: standard input is larger than 16 MiB\n";
      return false;
    }
    text->append(buf, static_cast<size_t>(in.gcount()));
  }
  return true;
}

core::Json classificationJson(const pilottools::CommandClassification& c) {
  core::Json words = core::Json::array();
  // An empty program is left out, so a line blocked before it was split into words gives [] and
  // not [""].
  if (!c.Program.empty()) words.push_back(c.Program);
  for (const std::string& a : c.Args) words.push_back(a);
  core::Json out = core::Json::object();
  out["words"] = std::move(words);
  out["outcome"] = static_cast<int>(c.Outcome);
  out["reason"] = c.Reason;
  return out;
}

int classify(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  // args[0] is the subcommand's own name, so two means one LINE; a command with spaces must arrive
  // quoted as a single argument.
  if (args.size() != 2) {
    err << kUsage;
    return 2;
  }
  out << core::WriteJsonOrNull(classificationJson(pilottools::classifyLocalCommand(args[1])))
      << "\n";
  return 0;
}

int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  std::string root, cwd, line;
  bool haveLine = false;
  for (size_t i = 1; i < args.size(); ++i) {
    // A flag in last place has no value to take, so it falls through to the usage error. A
    // repeated flag keeps its last value.
    if ((args[i] == "--root" || args[i] == "--cwd") && i + 1 < args.size()) {
      (args[i] == "--root" ? root : cwd) = args[i + 1];
      ++i;
    } else if (!haveLine && !core::HasPrefix(args[i], "--")) {
      line = args[i];
      haveLine = true;
    } else {
      err << kUsage;
      return 2;
    }
  }
  if (!haveLine) {
    err << kUsage;
    return 2;
  }
  pilottools::CommandClassification c = pilottools::classifyLocalCommand(line);
  // This test must stay ahead of everything below, since the executor call has no check of the
  // outcome of its own.
  if (c.Outcome != pilottools::CommandOutcome::RunNow) {
    out << core::WriteJsonOrNull(classificationJson(c)) << "\n";
    return 1;
  }
  std::vector<std::string> granted;
  if (!root.empty()) {
    auto canonical = localfs::CanonicalRoot(root);
    if (!canonical.ok()) {
      err << "tessaron-pilot: " << canonical.error().text() << "\n";
      return 2;
    }
    granted.push_back(*canonical);
  }
  pilottools::CommandFolders folders;
  // The granted list is captured by copy, so the callback does not depend on this local. With an
  // empty home and no repositories, --cwd cannot be resolved through either.
  folders.grantedFolders = [granted] { return granted; };
  folders.homeFolder = [] { return std::string(); };
  folders.latestBriefRepos = [] { return std::vector<localengine::LocalRepoInfo>{}; };
  auto folder = pilottools::resolveSafeCommandCwd(folders, cwd);
  if (!folder.ok()) {
    core::Json blocked = core::Json::object();
    blocked["ok"] = false;
    blocked["status"] = "blocked";
    blocked["error"] = folder.error().text();
    out << core::WriteJsonOrNull(blocked) << "\n";
    return 1;
  }
  // The program and arguments come from the classification, not from the raw line, so what runs is
  // exactly what was judged.
  core::Json result = pilottools::executeDirectCommand(core::Context::Background(), c.Program,
                                                       c.Args, pilottools::kRunNowTimeout, *folder);
  out << core::WriteJsonOrNull(result) << "\n";
  // A result without an "ok" field counts as a failure.
  return result.value("ok", false) ? 0 : 1;
}

int scrub(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
          std::ostream& err) {
  bool redact = false, rows = false, haveLimit = false;
  int limit = 0;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--redact") {
      redact = true;
    } else if (a == "--rows") {
      // The first argument that parses as a number is the limit: "20" gives 20, while "x" or an
      // unknown flag fails the parse and ends in the usage error, as does a second number.
      rows = true;
    } else if (!haveLimit &&
               std::from_chars(a.data(), a.data() + a.size(), limit).ec == std::errc{}) {
      haveLimit = true;
    } else {
      err << kUsage;
      return 2;
    }
  }
  if (!haveLimit) {
    err << kUsage;
    return 2;
  }
  std::string text;
  if (!readInput(in, &text, err)) return 1;
  // Removes the newline that ends the last line, so "a\nb\n" is handled as two lines without an
  // empty third. Input of nothing, or of one newline, then prints nothing.
  if (!text.empty() && text.back() == '\n') text.pop_back();
  if (text.empty()) return 0;
  for (std::string_view line : core::Split(text, '\n')) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // A mail body's credentials are blanked out before the scrub judges what is left, as the
    // service pulls clean a body; a row's interface labels are no content, as observed rows
    // drop them.
    std::string cleaned = synctext::scrubSyncText(
        redact ? synctext::redactSyncSecrets(line) : std::string(line), limit);
    // The label test runs on the scrubbed text. A dropped line still prints as an empty one, so
    // output line n belongs to input line n.
    if (rows && synctext::isUIChromeText(cleaned)) cleaned.clear();
    out << cleaned << "\n";
  }
  return 0;
}

int clean(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
          std::ostream& err) {
  if (args.size() != 1) {
    err << kUsage;
    return 2;
  }
  std::string text;
  // The text is cleaned as a whole, not line by line as scrub does it.
  if (!readInput(in, &text, err)) return 1;
  out << pilottools::cleanCommandOutput(text) << "\n";
  return 0;
}

}  // namespace

bool IsLocalCommand(const std::vector<std::string>& args) {
  return !args.empty() &&
         (args[0] == "classify" || args[0] == "run" || args[0] == "scrub" || args[0] == "clean");
}

// Requires arguments that IsLocalCommand accepts: args[0] is read without a check, and any name
// but the first three falls to clean. A new subcommand therefore needs a branch here as well as a
// name there.
int RunLocalCommand(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                    std::ostream& err) {
  if (args[0] == "classify") return classify(args, out, err);
  if (args[0] == "run") return run(args, out, err);
  if (args[0] == "scrub") return scrub(args, in, out, err);
  return clean(args, in, out, err);
}

}  // namespace tessaron::pilotchat::driver
