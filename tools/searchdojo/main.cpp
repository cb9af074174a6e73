// tessaron-searchdojo: the search dojo's policy checks and offline evaluation from the command
// line, for tuning a policy by hand and for scripts.
//
//   eval [--policy FILE] [--split dev|heldout|all]
//       Evaluates the policy (the default policy without --policy) on the built-in corpus and
//       prints the evaluation report as JSON. The split defaults to heldout; all runs every
//       query and observation.
//   policy FILE
//       Reads FILE as the program reads its policy file and prints the policy's summary line,
//       or the error that refuses it.
//
// Exit status: 0 done (an evaluation that does not pass still prints its report), 1 the policy
// was refused (its error on standard error), 2 bad usage.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/json.h"
#include "frontend/desktop/searchdojo/searchdojo.h"

namespace {

namespace searchdojo = tessaron::searchdojo;

constexpr char kUsage[] =
    "usage: tessaron-searchdojo eval [--policy FILE] [--split dev|heldout|all]\n"
    "       tessaron-searchdojo policy FILE\n";

int Usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

// The file goes through the same checks as the program's policy file (a regular file of at most
// 1 MiB, the red zone, validation).
searchdojo::LoadedPolicy LoadFile(const std::string& path) {
  ::setenv("TESSARON_SEARCH_DOJO_POLICY", path.c_str(), 1);
  return searchdojo::LoadPolicyFromEnv();
}

int Refused(const tessaron::core::Error& err) {
  std::fprintf(stderr, "tessaron-searchdojo: %s\n", err.text().c_str());
  return 1;
}

int Eval(int argc, char** argv) {
  std::string policyFile, split = "heldout";
  for (int i = 2; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--policy" && i + 1 < argc) {
      policyFile = argv[++i];
    } else if (a == "--split" && i + 1 < argc) {
      split = argv[++i];
    } else {
      return Usage();
    }
  }
  if (split != "dev" && split != "heldout" && split != "all") return Usage();
  searchdojo::SearchPolicy policy = searchdojo::DefaultPolicy();
  if (!policyFile.empty()) {
    searchdojo::LoadedPolicy loaded = LoadFile(policyFile);
    if (loaded.error) return Refused(loaded.error);
    policy = std::move(loaded.policy);
  }
  searchdojo::Evaluation e = searchdojo::EvaluatePolicy(policy, searchdojo::BuildGoldenCorpus(),
                                                        split == "all" ? "" : split);
  if (e.error) return Refused(e.error);
  std::string text =
      tessaron::core::WriteJsonOrNull(searchdojo::EvalReportToJSON(e.report), {.indent = 2});
  text.push_back('\n');
  std::fputs(text.c_str(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}

int Policy(int argc, char** argv) {
  if (argc != 3) return Usage();
  searchdojo::LoadedPolicy loaded = LoadFile(argv[2]);
  if (loaded.error) return Refused(loaded.error);
  std::printf("%s\n", loaded.policy.SummaryLine().c_str());
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  std::string_view cmd = argv[1];
  if (cmd == "eval") return Eval(argc, argv);
  if (cmd == "policy") return Policy(argc, argv);
  return Usage();
}
