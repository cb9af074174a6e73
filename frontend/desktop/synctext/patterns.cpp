#include <string>

#include "frontend/desktop/synctext/synctext.h"

namespace tessaron::synctext {
namespace {

const re2::RE2& compiled(std::string_view pattern, bool caseSensitive = false) {
  re2::RE2::Options opts;
  opts.set_case_sensitive(caseSensitive);
  opts.set_log_errors(false);
  return *new re2::RE2(re2::StringPiece(pattern.data(), pattern.size()), opts);
}

// The redaction patterns read bytes, not UTF-8: an invalid byte inside a credential must not end
// the match and leave the rest of the value behind. Their classes are ASCII either way.
const re2::RE2& bytePattern(std::string_view pattern, bool caseSensitive = false) {
  re2::RE2::Options opts;
  opts.set_case_sensitive(caseSensitive);
  opts.set_log_errors(false);
  opts.set_encoding(re2::RE2::Options::EncodingLatin1);
  return *new re2::RE2(re2::StringPiece(pattern.data(), pattern.size()), opts);
}

// A private-key block through its closing marker, or to the end of the text when that is
// missing: a cut-off block is still a key.
const re2::RE2& pemBlock() {
  static const re2::RE2& re =
      bytePattern(R"(-----BEGIN (?:[a-z0-9]+ )*PRIVATE KEY-----)"
                  R"((?s:.*?)(?:-----END (?:[a-z0-9]+ )*PRIVATE KEY-----|\z))");
  return re;
}

const re2::RE2& bearerValue() {
  static const re2::RE2& re = bytePattern(R"(\bbearer\s+[a-z0-9._~+/=\-]{8,})");
  return re;
}

// Case-sensitive: "eyJ" is how the base64url form of a JSON object header starts.
const re2::RE2& webToken() {
  static const re2::RE2& re =
      bytePattern(R"(eyJ[A-Za-z0-9_\-]{10,}\.[A-Za-z0-9_\-]{10,}(?:\.[A-Za-z0-9_\-]{6,})?)", true);
  return re;
}

// Vendor token forms. Each starts at a word start, so a word that merely holds a prefix
// ("task-management-dashboard" holds "sk-") is not taken for a key.
const re2::RE2& knownToken() {
  static const re2::RE2& re = bytePattern(R"(\b(?:)"
                                          R"((?:sk|pk)_(?:live|test)_[a-z0-9]{8,})"
                                          R"(|whsec_[a-z0-9]{8,})"
                                          R"(|sk-(?:ant-|proj-)?[a-z0-9_\-]{16,})"
                                          R"(|gh[pousr]_[a-z0-9]{8,})"
                                          R"(|github_pat_[a-z0-9_]{16,})"
                                          R"(|xox[baprs]-[a-z0-9\-]{8,})"
                                          R"(|AKIA[a-z0-9]{16}\b)"
                                          R"(|AIza[a-z0-9_\-]{30,}))");
  return re;
}

// A credential label, ":" or "=", and the rest of its line. A lone carriage return does not end
// the line (a value could go on after one); the one before a line feed does.
#define TESSARON_REST_OF_LINE R"(\s*[:=][^\r\n]*(?:\r+[^\r\n]+)*)"
const re2::RE2& credentialAssignment() {
  static const re2::RE2& re = bytePattern(
      R"(\b(?:password|passwd|set-cookie|cookie|authorization|session[_\-]?id|api[_\-]?key)"
      R"(|access[_\-]?token|refresh[_\-]?token|client[_\-]?secret))" TESSARON_REST_OF_LINE
      R"(|(?:csrf|xsrf)[_\-]?token)" TESSARON_REST_OF_LINE
      R"(|secret[_\-]?key)" TESSARON_REST_OF_LINE);
  return re;
}
#undef TESSARON_REST_OF_LINE

}  // namespace

const re2::RE2& observedSecretPattern() {
  static const re2::RE2& re = compiled(
      R"(\bbearer\s+[a-z0-9._\-]{8,})"
      R"(|\beyJ[a-z0-9_\-]{10,}\.[a-z0-9_\-]{10,})"
      R"(|\bsk_(?:live|test)_[a-z0-9]{8,})"
      R"(|\bgh[pousr]_[a-z0-9]{8,})"
      R"(|\bxox[baprs]-[a-z0-9\-]{8,})"
      R"(|\b(?:password|passwd|set-cookie|cookie|authorization|session[_\-]?id|api[_\-]?key)"
      R"(|access[_\-]?token|refresh[_\-]?token|client[_\-]?secret)\s*[:=])");
  return re;
}

const re2::RE2& syncStrictSecretPattern() {
  static const re2::RE2& re = compiled(R"(\bAKIA[a-z0-9]{16}\b)"
                                       R"(|-----BEGIN (?:[a-z0-9]+ )*PRIVATE KEY-----)"
                                       R"(|(?:csrf|xsrf)[_\-]?token\s*[:=])"
                                       R"(|secret[_\-]?key\s*[:=])");
  return re;
}

// Either pattern in one pass over the text: both are case-insensitive over UTF-8, so their
// alternation matches exactly where one of them does.
const re2::RE2& anySyncSecretPattern() {
  static const re2::RE2& re = compiled("(?:" + observedSecretPattern().pattern() +
                                       ")|(?:" + syncStrictSecretPattern().pattern() + ")");
  return re;
}

bool holdsSyncSecret(std::string_view text) {
  return re2::RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), anySyncSecretPattern());
}

std::string redactSyncSecrets(std::string_view text) {
  if (text.empty()) return "";
  std::string out(text);
  for (const re2::RE2* re :
       {&pemBlock(), &bearerValue(), &webToken(), &knownToken(), &credentialAssignment()}) {
    re2::RE2::GlobalReplace(&out, *re, "[REDACTED]");
  }
  if (holdsSyncSecret(out)) return "";
  return out;
}

}  // namespace tessaron::synctext
