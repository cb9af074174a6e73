// Text cleaners of the model synthesis that the engine's own stages need as well: values for
// the evidence dossier, display copy without spreadsheet cell references or browser-profile
// labels, and the test for digest-style proposals nobody asked for.
#include <string>
#include <string_view>

#include "core/utf8.h"
#include "frontend/desktop/localengine/records/internal.h"

namespace tessaron::localengine {

namespace {

struct Patterns {
  // A parenthesised cell or range, optionally behind a sheet name and "!", with the white space
  // before it. Column letters are capitals; the sheet name is quoted or plain.
  re2::RE2 cellRef{
      R"(\s*\((?:(?:'(?:[^']|'')*'|[A-Za-z0-9_ ]+)!)?\$?[A-Z]{1,3}\$?\d+(?::\$?[A-Z]{1,3}\$?\d+)?\))"};
  re2::RE2 browserProfile{R"((?i)\b(?:Chrome|Google Chrome|Edge|Microsoft Edge)\s*\([^)]+\))"};
  re2::RE2 digest{
      R"((?i)\b(?:morning digest|daily digest|weekly digest|friday\s+(?:brief|recap|digest)|)"
      R"(executive brief|scheduled brief|status digest)\b)"};
};

const Patterns& P() {
  static const Patterns patterns;
  return patterns;
}

}  // namespace

std::string scrubDossierValue(std::string_view text, int n) {
  std::string s = collapseSpace(text);
  if (s.empty() || matchesSecretToken(s)) return "";
  return clipText(s, n);
}

std::string scrubLLMDisplayCopy(std::string_view text) {
  std::string s(core::TrimSpace(text));
  re2::RE2::GlobalReplace(&s, P().cellRef, "");
  re2::RE2::GlobalReplace(&s, P().browserProfile, "");
  return collapseSpace(s);
}

bool isUnsolicitedBriefProposal(std::string_view kind, std::string_view title,
                                std::string_view summary) {
  std::string k = core::ToLower(core::TrimSpace(kind));
  if (k == "scheduled_brief" || k == "brief" || k == "digest") return true;
  std::string text(title);
  text.append(" ").append(summary);
  return re2::RE2::PartialMatch(text, P().digest);
}

}  // namespace tessaron::localengine
