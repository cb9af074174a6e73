// Entity tokens for the index's entity channel, and the guardrail tables of the package.
#include <re2/re2.h>

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/utf8.h"
#include "frontend/desktop/extract/internal.h"

namespace tessaron::extract {

namespace {

constexpr size_t kEntityInputBytes = 24'000;
// Each kept token is charged its bytes plus one. The separator written by joined() is three bytes
// long, so the joined text can be longer than the sum counted here.
constexpr size_t kEntityTokenBudget = 1'600;

// Three forms: a short letter prefix joined to a digit ("PO-1234"), digit groups such as
// "2024-03", and known upper-case prefixes with an optional blank or # before three or more digits
// ("TKT #4521"). Like the other patterns it is compiled on first use, and C++ makes that
// initialization thread-safe.
const RE2& identifierPattern() {
  static const RE2 re(
      R"(\b[A-Za-z]{1,6}[-_#]\d[\w\-]*\b|\b\d{4,}-\d{2,}\b|\b(?:PO|INV|SO|WO|REQ|RFQ|SKU|CASE|TKT)\s*#?\s*\d{3,}\b)");
  return re;
}
const RE2& emailPattern() {
  static const RE2 re(R"([A-Za-z0-9._%+\-]+@[A-Za-z0-9.\-]+\.[A-Za-z]{2,})");
  return re;
}
// Year first, 1900 to 2099. Month and day are checked each by itself, so 2024-02-31 still matches.
const RE2& datePattern() {
  static const RE2 re(R"(\b(?:19|20)\d{2}[-/](?:0?[1-9]|1[0-2])[-/](?:0?[1-9]|[12]\d|3[01])\b)");
  return re;
}
const RE2& moneyPattern() {
  static const RE2 re(R"(\$\d{1,3}(?:,\d{3})*(?:\.\d{2})?)");
  return re;
}
// Two to four capitalized words, the first with only lower-case letters after its capital. The
// blanks between them may include a line break.
const RE2& namePattern() {
  static const RE2 re(R"(\b[A-Z][a-z]{1,24}(?:\s+[A-Z][a-zA-Z0-9&.\-]{1,24}){1,3}\b)");
  return re;
}

// Keeps tokens in the order offered, without repeats that differ only in case; the first spelling
// wins.
class tokenCollector {
 public:
  void offer(std::string_view candidate) {
    std::string_view t = core::TrimSpace(candidate);
    // Measured in bytes: "$5" is dropped and "$50" is kept.
    if (t.size() < 3) return;
    std::string lower = core::ToLower(t);
    if (seen_.count(lower) > 0) return;
    // Skips this token but does not close the collector, so a shorter one offered later may still
    // fit. With 1,571 bytes used, a 52-byte address would make 1,624 and is refused, while a
    // 10-byte date makes 1,582 and is kept.
    if (t.size() + size_ + 1 > kEntityTokenBudget) return;
    tokens_.emplace_back(t);
    seen_.insert(std::move(lower));
    size_ += t.size() + 1;
  }
  std::string joined() const {
    std::string out;
    for (size_t i = 0; i < tokens_.size(); ++i) {
      if (i > 0) out += " | ";
      out += tokens_[i];
    }
    return out;
  }

 private:
  std::vector<std::string> tokens_;
  std::unordered_set<std::string> seen_;
  size_t size_ = 0;
};

bool isDecimalDigit(char32_t r) {
  // Below 256 only 0 to 9 count, which keeps superscript digits such as ² out.
  if (r < 256) return r >= '0' && r <= '9';
  return core::IsDigitRune(r);
}

}  // namespace

std::vector<std::string> extractDigitRuns(std::string_view text) {
  std::vector<std::string> runs;
  std::string current;
  size_t i = 0;
  while (i < text.size()) {
    size_t len = 0;
    char32_t r = core::DecodeRune(text.substr(i), &len);
    if (isDecimalDigit(r)) {
      current.append(text.substr(i, len));
    } else if (!current.empty()) {
      runs.push_back(std::move(current));
      // A moved-from string has an unspecified value, so it is cleared before the next run is
      // built in it.
      current.clear();
    }
    i += len;
  }
  // A run that reaches the end of the text has no following character to close it.
  if (!current.empty()) runs.push_back(std::move(current));
  return runs;
}

bool isCommonSentenceStarterPhrase(std::string_view phrase) {
  static const std::unordered_set<std::string> kPhrases = {
      "hi team",      "dear all",     "on behalf",    "thank you",    "hello team",    "please let",
      "kind regards", "best regards", "subject line", "good morning", "good afternoon"};
  // Compares the whole phrase: "Thank You" is a starter, "Thank You Notes" is not.
  return kPhrases.count(core::ToLower(phrase)) > 0;
}

// Runs the patterns from the most specific to the loosest. The order matters because all of them
// draw on one budget: identifiers and their digit runs come first, and names get what is left.
// Each pattern also has its own cap on matches, so one kind cannot flood the result.
std::string ExtractEntityTokens(std::string_view text) {
  if (core::TrimSpace(text).empty()) return "";
  // The cut may split a character; the patterns only match ASCII, so a broken tail is harmless.
  if (text.size() > kEntityInputBytes) text = text.substr(0, kEntityInputBytes);

  tokenCollector tokens;
  for (const auto& m : findAllSubmatch(identifierPattern(), text, 40)) {
    tokens.offer(m[0]);
    for (const std::string& run : extractDigitRuns(m[0])) {
      // Counted in characters: a run of four non-ASCII digits is still four digits.
      if (core::RuneCount(run) >= 4) tokens.offer(run);
    }
  }
  for (const auto& m : findAllSubmatch(emailPattern(), text, 30)) tokens.offer(m[0]);
  for (const auto& m : findAllSubmatch(datePattern(), text, 20)) tokens.offer(m[0]);
  for (const auto& m : findAllSubmatch(moneyPattern(), text, 20)) tokens.offer(m[0]);
  for (const auto& m : findAllSubmatch(namePattern(), text, 50)) {
    if (!isCommonSentenceStarterPhrase(m[0])) tokens.offer(m[0]);
  }
  return tokens.joined();
}

// The transparent std::less<> allows lookups by string_view without building a string. New entries
// must be lower case and without blanks; the table's test checks both, and the number of entries.
const std::set<std::string, std::less<>>& neverIndexedDirNames() {
  static const std::set<std::string, std::less<>> kNames = {
      "lockbox", "personal_lockbox", "personal-lockbox", "passwords", "password_vault",
      "password-vault", "banking", "bank_statements", "bank-statements", "tax_returns",
      "tax-returns", "credit_cards", "credit-cards", "wallets", "crypto_wallets",
      // The password managers whose vault exports and backups people keep in folders of the
      // product's name.
      "1password", "lastpass", "bitwarden", "keepass", "dashlane", "nordpass"};
  return kNames;
}

// Matched as parts of a name, so "lockbox" also covers "my-lockbox-2.txt". Separators are literal,
// so a phrase needs an entry for each spelling: "seed_phrase", "seed-phrase" and "seed phrase".
// The views point at string literals, which live as long as the program.
const std::vector<std::string_view>& neverIndexedNameFragments() {
  static const std::vector<std::string_view> kFragments = {
      // The same password managers, and the browser wallet whose exported vaults and seed
      // backups carry its name.
      "1password",        "lastpass",       "bitwarden",      "keepass",         "dashlane",
      "nordpass",         "metamask",       "lockbox",        "passphrase",      "seed_phrase",
      "seed-phrase",      "seed phrase",    "wallet.dat",     "master.key",      "private_key",
      "private-key",      "secret_key",     "secret-key",     "secrets.json",    "secrets.yaml",
      "secrets.yml",      "bank_statement", "bank-statement", "bank statement",  "checking_account",
      "checking-account", "routing_number", "routing-number", "credit_card",     "credit-card",
      "card_numbers",     "tax_return",     "tax-return",     "social_security", "social-security"};
  return kFragments;
}

// These are whole local parts, not fragments, so short ones such as "hr" can be listed.
const std::set<std::string, std::less<>>& sensitiveLocalParts() {
  static const std::set<std::string, std::less<>> kParts = {
      "hr",           "payroll", "benefits", "legal",  "peopleops", "humanresources",
      "compensation", "hipaa",   "medical",  "counsel"};
  return kParts;
}

}  // namespace tessaron::extract
