// The commands of tessaron-engine, a development driver of the local engine's text core:
//
//   tessaron-engine sanitize FILE        a BrowserSignals document in, the sanitised signals out
//   tessaron-engine url ADDRESS...       per address: the sanitised form and the deny verdict
//   tessaron-engine sheets ROOT...       the workbooks a run would read, with their evidence
//   tessaron-engine transcripts ROOT...  the meeting transcripts a run would read, as JSON
//   tessaron-engine repos [--home DIR] [--github-base URL] ROOT...
//                                        the repositories found, with their GitHub issues when
//                                        GITHUB_TOKEN is set and a base address is given
//   tessaron-engine harness [--signals FILE] [--user-email A] [--user-name N] [ROOT...]
//                                        the company and user harness, behavioural signals,
//                                        thread matches and job profile of the signals and of
//                                        the workbooks and repositories under the roots
//   tessaron-engine proposals [--signals FILE] [--user-email A] [--user-name N] ROOT...
//                                        the rule-based workflow proposals of the signals and of
//                                        the workbooks, transcripts and repositories under the
//                                        roots, each with its workflow specification
//   tessaron-engine discover [--home DIR] [--signals FILE] [--pain TEXT] [--gateway URL |
//                            --provider P --base-url URL | --model-answer FILE]
//                            [--print-dossier] [ROOT...]
//                                        a whole discovery run by the engine's runner over the
//                                        default work folders of the home and the roots (both
//                                        without --home when roots are given, only the roots):
//                                        each progress report as a JSON line, then the brief;
//                                        the model synthesis goes through the signed gateway at
//                                        URL (--gateway; http only on loopback), straight to a
//                                        provider (--provider and --base-url together, the key
//                                        in the provider's variable, OPENAI_API_KEY and the
//                                        like), or is answered by the text of FILE as if a
//                                        model had written it; --print-dossier prints the
//                                        evidence dossier the model step sends, as one line
//                                        {"dossier": …}, before the road answers
//   tessaron-engine events [--signals FILE] ROOT...
//                                        the activity events a run hands to work-pattern
//                                        discovery, as one JSON array in time order
//   tessaron-engine tasks [--signals FILE] [--user-email A] ROOT...
//                                        the recurring tasks the onboarding run finds in those
//                                        events (default policy) and the proposals made of them
//   tessaron-engine cadence RRULE...     per rule, the cadence it states (empty when none)
//
// Each command writes its results to out and its complaints to err and returns the exit code:
// 0 when all went well, 1 when the input was refused, 2 for a usage error.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace tessaron::tools::localengine {

// Reads one BrowserSignals JSON document (at most the engine's record limit) and writes the
// sanitised signals as one line of JSON.
int Sanitize(std::istream& in, std::string_view name, std::ostream& out, std::ostream& err);

// One line per address: the sanitised address (empty when nothing usable is left), a tab, and
// "denied" or "allowed".
int Urls(const std::vector<std::string>& addresses, std::ostream& out);

// One JSON line per workbook chosen from a scan of the roots: its path, identifiers, entities
// and exception rows.
int Sheets(const std::vector<std::string>& roots, std::ostream& out, std::ostream& err);

// The meetings found under the roots, as one JSON array.
int Transcripts(const std::vector<std::string>& roots, std::ostream& out, std::ostream& err);

// The repositories found, as one JSON array of their records.
int Repos(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// One JSON object with "company", "user", "signals", "threads" and "profile". The signals are
// sanitised as a run would; repositories are looked for under the roots only.
int Harness(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
            std::ostream& err);

// One JSON array of the proposals, after the analysis stages in a run's order: sanitising, the
// workbooks, local meeting transcripts (added to the signals' meetings, each once), repositories
// under the roots, harness, behavioural signals and thread correlation.
int Proposals(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
              std::ostream& err);

// A discovery run through the runner over a local file service that grants the roots. Exit 0
// once the run is "ready"; 1 for a refused root or signals file, or a run that did not finish.
int Discover(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
             std::ostream& err);

// The events of the signals and the scanned roots, as one JSON array of RawEvent records.
int Events(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
           std::ostream& err);

// One JSON object: "tasks", the discovered tasks best first, and "proposals", the
// recurring-task proposals made from them (with no other proposal to repeat).
int Tasks(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
          std::ostream& err);

// One line per rule: its cadence, or an empty line when the rule states none.
int Cadence(const std::vector<std::string>& rules, std::ostream& out);

// The whole command line, without the program name.
int Main(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
         std::ostream& err);

}  // namespace tessaron::tools::localengine
