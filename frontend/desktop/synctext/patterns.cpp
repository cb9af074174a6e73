#include "frontend/desktop/synctext/synctext.h"

namespace tessaron::synctext {
namespace {

const re2::RE2& compiled(std::string_view pattern) {
  re2::RE2::Options opts;
  opts.set_case_sensitive(false);
  opts.set_log_errors(false);
  return *new re2::RE2(re2::StringPiece(pattern.data(), pattern.size()), opts);
}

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

bool holdsSyncSecret(std::string_view text) {
  re2::StringPiece in(text.data(), text.size());
  return re2::RE2::PartialMatch(in, observedSecretPattern()) ||
         re2::RE2::PartialMatch(in, syncStrictSecretPattern());
}

}  // namespace tessaron::synctext
