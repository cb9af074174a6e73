/*
 * Replaces credentials, addresses, paths, phone numbers and organisation names in text with
 * bracketed markers, and applies this to turn episodes and stream events. RedactTextWithTerms is
 * the centre: it runs a fixed list of rules in order, each over the text the one before left, and
 * then the caller's own terms. Prompt patterns go through it too, and are then flattened to one
 * line and shortened. The record functions copy their input and overwrite chosen fields with
 * scrubbed text. The compiled rules are built once and shared by all calls.
 */
#include <re2/re2.h>

#include <cstdlib>
#include <functional>
#include <memory>

#include "core/strings.h"
#include "core/utf8.h"
#include "frontend/desktop/chatdojo/chatdojo.h"
#include "frontend/desktop/chatdojo/internal.h"

namespace tessaron::chatdojo {
namespace {

// Counted in code points, not bytes, and without the "..." that marks a cut, so a shortened
// pattern can reach 243.
constexpr size_t kPromptPatternRunes = 240;
// The closing bracket is missing on purpose: the web address pattern stops before "]", so this is
// how a reduced address ends when it is matched again. It must stay in step with the marker that
// redactURL appends.
constexpr std::string_view kReducedPath = "/[REDACTED";

using Groups = std::vector<re2::StringPiece>;
using Replacer =
    std::function<std::string(std::string_view whole, const Groups& groups, std::string_view rest)>;

// A pattern and the function that writes the replacement. The function gets the whole match, the
// capture groups (index 0 is the whole match again) and the text after the match, which the web
// address rule needs to look ahead.
struct Rule {
  std::unique_ptr<RE2> re;
  Replacer replace;
};

std::unique_ptr<RE2> compile(std::string_view pattern) {
  RE2::Options opts;
  opts.set_log_errors(false);
  auto re = std::make_unique<RE2>(re2::StringPiece(pattern.data(), pattern.size()), opts);
  // The patterns are fixed; one that does not compile is a fault of the program, not of input.
  if (!re->ok()) std::abort();
  return re;
}

Replacer fixed(std::string_view marker) {
  return [m = std::string(marker)](std::string_view, const Groups&, std::string_view) { return m; };
}

// Keeps the text of capture group 1 and puts the marker after it. The pattern must have at least
// one group, since g[1] is read without a check.
Replacer keepFirstGroup(std::string_view marker) {
  return [m = std::string(marker)](std::string_view, const Groups& g, std::string_view) {
    return std::string(g[1].data(), g[1].size()) + m;
  };
}

// The order of the rules is part of their meaning, because a later rule sees the markers and
// leftovers of the earlier ones. Put a new rule where the text it needs is still whole.
std::vector<Rule>* compileRules() {
  auto* r = new std::vector<Rule>();
  {
    auto add = [&](std::string_view pattern, Replacer fn) {
      r->push_back(Rule{compile(pattern), std::move(fn)});
    };
    add(R"((?i)\b(?:authorization\s*:\s*)?(?:bearer|basic)\s+[A-Za-z0-9._~+/=-]{8,})",
        fixed("[SECRET]"));
    // The minimum lengths keep ordinary short words out: "sk-learn" has five characters after the
    // dash, under the ten required, and stays.
    add(R"(\b(?:sk-(?:proj-|ant-|live-|test-)?[A-Za-z0-9_-]{10,})"
        R"(|(?:ghp|gho|ghu|ghs|ghr|github_pat)_[A-Za-z0-9_]{10,})"
        R"(|xox[baprs]-[A-Za-z0-9-]{8,})"
        R"(|AIza[A-Za-z0-9_-]{16,})"
        R"(|(?:AKIA|ASIA)[A-Z0-9]{16})\b)",
        fixed("[SECRET]"));
    add(R"(\beyJ[A-Za-z0-9_-]{8,}\.eyJ[A-Za-z0-9_-]{6,}(?:\.[A-Za-z0-9_-]{4,})?\b)",
        fixed("[SECRET]"));
    // Catches tokens the rule above misses because their second part does not begin with "eyJ".
    add(R"(\beyJ[A-Za-z0-9_-]{10,}\.[A-Za-z0-9_.-]{8,}\b)", fixed("[SECRET]"));
    // The field name and separator are group 1 and survive; quotes around the value go with it.
    // For example, password: "hunter22" becomes password: [SECRET].
    add(R"((?i)\b((?:api[_-]?key|secret(?:[_-]?key)?|access[_-]?token|refresh[_-]?token|auth[_-]?token|password|passwd|client[_-]?secret|stripe[_-]?secret[_-]?key)\s*[:=]\s*)["']?[A-Za-z0-9._/+~=-]{6,}["']?)",
        keepFirstGroup("[SECRET]"));
    // Must come before the email and path rules. Otherwise a user part before "@" or a "/home/..."
    // inside a web address would be replaced piecemeal, and redactURL would no longer get the
    // address whole.
    add(R"(https?://[^\s"'<>)\]]+)",
        [](std::string_view whole, const Groups&, std::string_view rest) {
          // An address a pass before already reduced stops at the marker's closing bracket;
          // it is left alone, so scrubbing a scrubbed text changes nothing.
          if (core::HasSuffix(whole, kReducedPath) && core::HasPrefix(rest, "]")) {
            return std::string(whole);
          }
          return redactURL(whole);
        });
    add(R"(\b[A-Za-z0-9._%+\-]+@[A-Za-z0-9.\-]+\.[A-Za-z]{2,}\b)", fixed("[EMAIL]"));
    // A user folder's name goes whole, blanks and all ("Jane Doe"), when a separator after it
    // shows that the path goes on; the rest of a path still ends at its first blank.
    add(R"(/(?:Users|home)/[^\s"'<>(),;/]+(?:(?:[ \t]+[^\s"'<>(),;/]+){1,3}/)?[^\s"'<>(),;]*)",
        [](std::string_view whole, const Groups&, std::string_view) {
          return redactUnixPath(whole);
        });
    // At least one name must follow the root, so a bare "/opt" or "~" is not matched.
    add(R"((?:~|/(?:root|Volumes|mnt|opt|private/var|var/folders))(?:/[^\s"'<>(),;]+)+)",
        [](std::string_view whole, const Groups&, std::string_view) {
          return redactUnixPath(whole);
        });
    add(R"([A-Za-z]:\\(?:Users|Documents and Settings)\\[^\s"'<>(),;\\]+)"
        R"((?:(?:[ \t]+[^\s"'<>(),;\\]+){1,3}\\)?[^\s"'<>(),;]*)",
        [](std::string_view whole, const Groups&, std::string_view) {
          return redactWinPath(whole);
        });
    add(R"([A-Za-z]:\\(?:ProgramData|Work|Data)(?:\\[^\s"'<>(),;]+)+)",
        [](std::string_view whole, const Groups&, std::string_view) {
          return redactWinPath(whole);
        });
    // The separators are required, so a plain run of ten digits is not taken for a phone number.
    // The \b stands only before bare digits, because there is no word boundary between a blank and
    // "(".
    add(R"((?:\+\d{1,3}[\s.-]?)?(?:\(\d{3}\)|\b\d{3})[\s.-]\d{3}[\s.-]\d{4}\b)", fixed("[PHONE]"));
    // Takes other groupings, but only with a leading plus: "+49 30 1234 5678" is a country code
    // and three groups.
    add(R"(\+\d{1,3}(?:[\s.-]\d{2,4}){2,4}\b)", fixed("[PHONE]"));
    // Keeps the field name like the credential rule above. Values under four characters do not
    // match, so "tenant_id: 42" stays.
    add(R"((?i)\b((?:org_id|tenant_id|organization_id|workspace_id|company_id|customer_id|account_id)\s*[:=]\s*)["']?[A-Za-z0-9_-]{4,}["']?)",
        keepFirstGroup("[ORG]"));
    add(R"(\b(?:org|tenant|cus|acct|workspace)_[A-Za-z0-9_-]{5,}\b)", fixed("[ORG]"));
    // Needs one to three capitalised words before the company suffix, so "Blue River Labs" becomes
    // [ORG] while "Labs" alone stays.
    add(R"(\b(?:[A-Z][A-Za-z0-9&'-]+\s+){1,3}(?:Inc\.?|Corp\.?|Corporation|LLC|L\.L\.C\.|Ltd\.?|Limited|GmbH|PLC|P\.L\.C\.|Co\.|Holdings|Enterprises|Industries|Group|Partners|Labs)\b)",
        [](std::string_view whole, const Groups&, std::string_view) {
          // The product's own name is not a company to hide.
          if (core::HasPrefix(core::ToLower(core::TrimSpace(whole)), "tessaron ")) {
            // The blank at the end of the compared prefix demands a whole first word, so a longer
            // name that merely starts the same way is still hidden.
            return std::string(whole);
          }
          return std::string("[ORG]");
        });
  }
  return r;
}

// Compiled once, on the first scrub; a pattern that does not compile stops the program there.
const std::vector<Rule>& rules() {
  // Initialisation of a function-local static is thread-safe in C++. The vector is never freed, so
  // it stays usable while the program shuts down.
  static const std::vector<Rule>* kRules = compileRules();
  return *kRules;
}

const RE2& spaceRun() {
  static const RE2* kSpace = compile(R"(\s+)").release();
  return *kSpace;
}

// Every non-overlapping match, leftmost first, replaced by fn's text.
std::string replaceAll(std::string_view text, const RE2& re, const Replacer& fn) {
  // Slot 0 holds the whole match and the rest hold the captures, so a replacer may index up to the
  // number of groups in its pattern.
  const int n = 1 + re.NumberOfCapturingGroups();
  Groups groups(n);
  const re2::StringPiece input(text.data(), text.size());
  std::string out;
  size_t pos = 0;
  bool any = false;
  while (pos <= text.size()) {
    // The search gets the whole input and an offset rather than a cut-off tail, so that \b at pos
    // can still see the character before it.
    if (!re.Match(input, pos, text.size(), RE2::UNANCHORED, groups.data(), n)) break;
    if (!any) {
      out.reserve(text.size());
      any = true;
    }
    // The group points into text itself, so the pointer difference is the byte offset of the
    // match.
    size_t start = static_cast<size_t>(groups[0].data() - text.data());
    size_t end = start + groups[0].size();
    out.append(text.substr(pos, start - pos));
    std::string_view whole = text.substr(start, end - start);
    out += fn(whole, groups, text.substr(end));
    if (end == start) {
      // An empty match: step over one whole character so the loop always advances.
      if (end >= text.size()) {
        // Moving pos past the end keeps the tail copy after the loop from running.
        pos = text.size() + 1;
        break;
      }
      size_t len = 1;
      core::DecodeRune(text.substr(end), &len);
      if (len == 0) len = 1;
      out.append(text.substr(end, len));
      end += len;
    }
    pos = end;
  }
  if (!any) return std::string(text);
  if (pos < text.size()) out.append(text.substr(pos));
  return out;
}

// True when every "%" is followed by two hex digits: "a%2F" passes, "%2" and "%zz" do not. An
// empty string passes.
bool validPercent(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') continue;
    if (i + 2 >= s.size()) return false;
    if (core::HexDigitValue(s[i + 1]) < 0 || core::HexDigitValue(s[i + 2]) < 0) return false;
    i += 2;
  }
  return true;
}

bool hasControl(std::string_view s) {
  // The bytes must be read as unsigned; with a signed char, UTF-8 bytes would be negative and
  // count as controls.
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

bool hostByteAllowed(unsigned char c) {
  // Bytes of non-ASCII host names are let through. A "%" is also allowed below, and parseURL
  // checks separately that it starts a valid escape.
  if (c >= 0x80) return true;
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("-._~!$&'()*+,;=:[]<>\"%").find(static_cast<char>(c)) !=
         std::string_view::npos;
}

// The parts of an absolute web address that the reduction needs; false when it does not read
// as one (RFC 3986 with the usual leniency: any byte in the path but a control, valid percent
// escapes everywhere they are decoded, a numeric port, a bracketed IPv6 host).
struct URLParts {
  std::string_view scheme, host, path;
  bool hasUser = false, hasQuery = false, hasFragment = false;
};

// Splits s from the outside in: scheme, fragment, query, path, user part, then host and port. The
// views in u point into s, so s must outlive them. Fields are filled along the way, so u means
// something only when the result is true. The host keeps its port: an authority of "u@srv:8443"
// gives "srv:8443" with hasUser set.
bool parseURL(std::string_view s, URLParts* u) {
  if (hasControl(s)) return false;
  size_t colon = s.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  u->scheme = s.substr(0, colon);
  for (size_t i = 0; i < colon; ++i) {
    char c = s[i];
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
              (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
    if (!ok) return false;
  }
  std::string_view rest = s.substr(colon + 1);
  // The fragment is cut off before the query is looked for, because a "?" after "#" belongs to the
  // fragment.
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) {
    u->hasFragment = true;
    if (!validPercent(rest.substr(hash + 1))) return false;
    rest = rest.substr(0, hash);
  }
  if (size_t q = rest.find('?'); q != std::string_view::npos) {
    // The query is only noted and its escapes are not checked, so a stray "%" there does not
    // reject the address.
    u->hasQuery = true;
    rest = rest.substr(0, q);
  }
  if (!core::HasPrefix(rest, "//")) return false;
  rest.remove_prefix(2);
  size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  u->path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  if (!validPercent(u->path)) return false;
  // The last "@" ends the user part, so an earlier "@" within it cannot leak into the host.
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
    u->hasUser = true;
    if (!validPercent(authority.substr(0, at))) return false;
    authority = authority.substr(at + 1);
  }
  std::string_view port;
  // Colons inside the brackets belong to the IPv6 address; only what follows "]" can be a port.
  // Without brackets a second colon rejects the address.
  if (core::HasPrefix(authority, "[")) {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return false;
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return false;
      port = after.substr(1);
    }
  } else if (size_t pc = authority.rfind(':'); pc != std::string_view::npos) {
    port = authority.substr(pc + 1);
    if (authority.substr(0, pc).find(':') != std::string_view::npos) return false;
  }
  // An empty port passes, so "srv:" is accepted.
  for (char c : port) {
    if (c < '0' || c > '9') return false;
  }
  for (unsigned char c : authority) {
    if (!hostByteAllowed(c)) return false;
  }
  if (!validPercent(authority)) return false;
  u->host = authority;
  return true;
}

// Returns at least one element, an empty one for empty input, so callers may read index 0. Empty
// pieces between separators are kept, and the views point into s.
std::vector<std::string_view> splitOn(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    size_t i = s.find(sep, start);
    out.push_back(
        s.substr(start, i == std::string_view::npos ? std::string_view::npos : i - start));
    if (i == std::string_view::npos) break;
    start = i + 1;
  }
  return out;
}

std::vector<std::string> scrubList(const std::vector<std::string>& list,
                                   const std::vector<std::string>& terms) {
  if (list.empty()) return {};
  std::vector<std::string> out;
  out.reserve(list.size());
  for (const std::string& s : list) out.push_back(RedactTextWithTerms(s, terms));
  // Duplicates are dropped after scrubbing because different entries can become the same marker:
  // two email addresses leave one "[EMAIL]".
  return dedupeNonEmpty(out);
}

}  // namespace

// Separates sentence punctuation that the greedy patterns swallow, so "/opt/app/log.txt." is
// handled as a path and its full stop is put back afterwards. The two views together make up the
// whole match.
std::pair<std::string_view, std::string_view> splitTrailingPunctuation(std::string_view match) {
  size_t end = match.size();
  while (end > 0 && std::string_view(".,!:;?").find(match[end - 1]) != std::string_view::npos) {
    --end;
  }
  return {match.substr(0, end), match.substr(end)};
}

std::string redactURL(std::string_view match) {
  auto [core_, suffix] = splitTrailingPunctuation(match);
  URLParts u;
  if (!parseURL(core_, &u) || u.scheme.empty() || u.host.empty()) return std::string(match);
  std::string out = std::string(u.scheme) + "://" + std::string(u.host);
  // The marker shows that something was removed, including a user part, which is left out of the
  // output. A path of just "/" is dropped without a marker.
  if ((!u.path.empty() && u.path != "/") || u.hasQuery || u.hasFragment || u.hasUser) {
    out += "/[REDACTED]";
  }
  out += suffix;
  return out;
}

// Normalises a path by its text alone, without touching the file system: "/home/a/../b//c" becomes
// "/home/b/c". A ".." that would climb above the root is dropped, a leading ".." in a relative
// path is kept, and an empty result becomes ".".
std::string cleanPath(std::string_view path) {
  const bool rooted = core::HasPrefix(path, "/");
  std::vector<std::string_view> kept;
  for (std::string_view el : splitOn(path, '/')) {
    if (el.empty() || el == ".") continue;
    if (el == "..") {
      // A kept ".." must not be cancelled by the next one, or "../.." would come out as ".".
      if (!kept.empty() && kept.back() != "..") {
        kept.pop_back();
      } else if (!rooted) {
        kept.push_back(el);
      }
      continue;
    }
    kept.push_back(el);
  }
  std::string out = rooted ? "/" : "";
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out += '/';
    out += kept[i];
  }
  if (out.empty()) out = ".";
  return out;
}

// Hides the folders and keeps the last name: "/Users/Jane Doe/notes.txt" becomes
// "[PATH]/notes.txt". The path is cleaned first, so "/home/x/../sam/" is seen as the bare user
// folder "/home/sam".
std::string redactUnixPath(std::string_view match) {
  auto [raw, suffix] = splitTrailingPunctuation(match);
  const std::string cleaned = cleanPath(raw);
  std::string_view base = core::TrimRight(cleaned, "/");
  std::string last;
  if (cleaned == ".") {
    last = ".";
  } else if (base.empty()) {
    last = "/";
  } else {
    size_t slash = base.rfind('/');
    last = std::string(slash == std::string_view::npos ? base : base.substr(slash + 1));
  }
  std::string_view relative = cleaned;
  if (core::HasPrefix(relative, "/")) relative.remove_prefix(1);
  std::vector<std::string_view> parts = splitOn(relative, '/');
  // With no more than two parts the last name is the user's own folder, so it is hidden too. parts
  // has at least one element, as splitOn guarantees.
  if (parts.size() <= 2 && (parts[0] == "Users" || parts[0] == "home")) {
    return "[PATH]" + std::string(suffix);
  }
  if (last.empty() || last == "." || last == "/" || last == "~") {
    return "[PATH]" + std::string(suffix);
  }
  return "[PATH]/" + last + std::string(suffix);
}

// The Windows counterpart, without resolving "..". Parts count the drive, so "C:\Users\sam" has
// three and becomes "[PATH]", while "C:\Work\plan.doc" becomes "[PATH]/plan.doc" with a forward
// slash.
std::string redactWinPath(std::string_view match) {
  auto [raw, suffix] = splitTrailingPunctuation(match);
  std::vector<std::string_view> parts = splitOn(raw, '\\');
  while (!parts.empty() && parts.back().empty()) parts.pop_back();
  if (parts.empty() || ((parts.size() == 2 || parts.size() == 3) &&
                        (core::EqualFold(parts[1], "Users") ||
                         core::EqualFold(parts[1], "Documents and Settings")))) {
    return "[PATH]" + std::string(suffix);
  }
  return "[PATH]/" + std::string(parts.back()) + std::string(suffix);
}

std::string RedactTextWithTerms(std::string_view text, const std::vector<std::string>& terms) {
  if (core::TrimSpace(text).empty()) return std::string(text);
  std::string out(text);
  // replaceAll builds a separate string, so out is overwritten only after the view into it is no
  // longer needed.
  for (const Rule& rule : rules()) out = replaceAll(out, *rule.re, rule.replace);
  for (const std::string& term : terms) {
    std::string_view t = core::TrimSpace(term);
    // The length is in bytes. Terms this short would hit too many ordinary words.
    if (t.size() <= 2) continue;
    RE2::Options opts;
    opts.set_log_errors(false);
    opts.set_case_sensitive(false);
    // QuoteMeta makes the term literal, so a "." in it matches only a dot, and \b keeps "nova"
    // from matching inside "innovation". The expression is compiled anew for each term on every
    // call.
    RE2 re("\\b" + RE2::QuoteMeta(re2::StringPiece(t.data(), t.size())) + "\\b", opts);
    if (!re.ok()) continue;
    out = replaceAll(out, re, fixed("[ORG]"));
  }
  return out;
}

std::string RedactText(std::string_view text) { return RedactTextWithTerms(text, {}); }

std::string RedactPromptPatternWithTerms(std::string_view prompt,
                                         const std::vector<std::string>& terms) {
  // Scrubbing comes before shortening, so that a secret lying across the length limit is still
  // matched whole.
  std::string s = RedactTextWithTerms(prompt, terms);
  RE2::GlobalReplace(&s, spaceRun(), " ");
  std::string out(core::TrimSpace(s));
  if (out.empty()) return out;
  if (core::RuneCount(out) > kPromptPatternRunes) {
    // Trimmed again because the cut may fall just after a blank.
    out = std::string(core::TrimSpace(core::FirstRunes(out, kPromptPatternRunes))) + "...";
  }
  return out;
}

std::string RedactPromptPattern(std::string_view prompt) {
  return RedactPromptPatternWithTerms(prompt, {});
}

// Works on a copy and leaves e untouched. Fields not assigned below are carried over as they are,
// so a new text field that needs scrubbing must be added here by hand.
TurnEpisode RedactTurnEpisode(const TurnEpisode& e, const std::vector<std::string>& terms) {
  TurnEpisode out = e;
  out.Page = RedactTextWithTerms(e.Page, terms);
  out.WorkItemOrigin = RedactTextWithTerms(e.WorkItemOrigin, terms);
  out.Provider = RedactTextWithTerms(e.Provider, terms);
  out.Model = RedactTextWithTerms(e.Model, terms);
  out.RedactedPromptPattern = RedactPromptPatternWithTerms(e.RedactedPromptPattern, terms);
  for (ToolCallRecord& t : out.Tools) {
    t.Name = RedactTextWithTerms(t.Name, terms);
    t.ErrorKind = RedactTextWithTerms(t.ErrorKind, terms);
    t.ArtifactKind = RedactTextWithTerms(t.ArtifactKind, terms);
    t.RefusalReason = RedactTextWithTerms(t.RefusalReason, terms);
  }
  out.Artifacts = scrubList(e.Artifacts, terms);
  out.FailureTags = scrubList(e.FailureTags, terms);
  return out;
}

StreamEvent RedactStreamEvent(const StreamEvent& e, const std::vector<std::string>& terms) {
  StreamEvent out = e;
  for (auto [from, to] : {std::pair{&e.SourceKind, &out.SourceKind},
                          {&e.WorkflowID, &out.WorkflowID},
                          {&e.RequestID, &out.RequestID},
                          {&e.TriggerKind, &out.TriggerKind},
                          {&e.ApprovalMode, &out.ApprovalMode},
                          {&e.Outcome, &out.Outcome}}) {
    *to = RedactTextWithTerms(*from, terms);
  }
  // The list can come back shorter than it went in, so its positions need not match those of the
  // original steps.
  out.StepVerbs = scrubList(e.StepVerbs, terms);
  return out;
}

}  // namespace tessaron::chatdojo
