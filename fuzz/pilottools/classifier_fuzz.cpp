// Arbitrary bytes as a command line for the pilot's local-command tool. A quoted text splits back
// to itself; a command runs at once only when it is a read-only program without shell tokens,
// read-only git or gh, pwd, which, or a version query, and never for Python, a hard-blocked
// program, a secret path or a shell operator; a refusal carries no words and always a reason.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/utf8.h"
#include "frontend/desktop/localfs/localfs.h"
#include "frontend/desktop/pilottools/classifier.h"

namespace core = tessaron::core;
namespace pt = tessaron::pilottools;

namespace {

bool oneOf(std::string_view word, std::initializer_list<std::string_view> list) {
  for (std::string_view w : list) {
    if (w == word) return true;
  }
  return false;
}

bool mayRunNow(const pt::CommandClassification& c) {
  std::string name = pt::commandProgramName(c.Program);
  const std::vector<std::string>& args = c.Args;
  if (name == "git") {
    for (const std::string& a : args) {
      if (a == "-c" || a.starts_with("-c=") || a.starts_with("--config-env")) return false;
    }
    pt::GitSubcommand sub = pt::gitSubcommand(args);
    return sub.Name != "push" && sub.Name != "config" &&
           pt::isReadOnlyGitCommand(sub.Name, sub.Args);
  }
  if (name == "gh") return pt::isReadOnlyGHCommand(args);
  if (name == "pwd" || name == "which") return true;
  if (oneOf(name, {"go", "node", "npm"})) {
    return args.size() == 1 && oneOf(args[0], {"version", "-v", "--version"});
  }
  if (!oneOf(name, {"ls", "head", "tail", "wc", "grep", "rg", "find", "cat", "stat", "file", "jq",
                    "sort", "uniq", "awk"})) {
    return false;
  }
  for (const std::string& a : args) {
    for (std::string_view token : {"|", ";", "&&", "`", "$(", ">", "<"}) {
      if (a.find(token) != std::string::npos) return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  if (core::ValidUTF8(in)) {
    auto words = pt::splitCommandArgs(pt::shellQuoteArg(in));
    if (!words.ok() || words->size() != 1 || (*words)[0] != in) std::abort();
  }

  pt::CommandClassification c = pt::classifyLocalCommand(in);
  switch (c.Outcome) {
    case pt::CommandOutcome::Blocked:
      if (!c.Program.empty() || !c.Args.empty() || c.Reason.empty()) std::abort();
      break;
    case pt::CommandOutcome::NeedsApproval:
      if (c.Reason.empty()) std::abort();
      break;
    case pt::CommandOutcome::RunNow: {
      if (!c.Reason.empty() || !mayRunNow(c)) std::abort();
      if (!pt::findUnquotedShellMeta(core::TrimSpace(in)).empty()) std::abort();
      std::vector<std::string> words = c.Args;
      words.push_back(c.Program);
      for (const std::string& w : words) {
        std::string lower = core::ToLower(w);
        for (std::string_view token : {".ssh", ".env", "credentials", "gh/hosts.yml", ".netrc"}) {
          if (lower.find(token) != std::string::npos) std::abort();
        }
        if (tessaron::localfs::IsDeniedPath(w)) std::abort();
      }
      break;
    }
    default:
      std::abort();
  }
  return 0;
}
