#include "backend/services/ops/redact/redact.h"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "core/log.h"
#include "core/utf8.h"

namespace tessaron::redact {

namespace {

constexpr int kMaxGroups = 3;
using Groups = std::array<std::string_view, kMaxGroups>;  // [0] whole match, then groups 1, 2

struct Rule {
  std::unique_ptr<RE2> pattern;
  std::function<std::string(const Groups&)> replacement;
};

std::string Fixed(const char* text, const Groups&) { return text; }

std::vector<Rule> Compile() {
  struct Source {
    const char* pattern;
    std::function<std::string(const Groups&)> replacement;
  };
  // The vendor prefixes: a payment service's secret, publishable and restricted keys and its
  // webhook signing secrets; a team-chat service's bot and user tokens; a code host's personal
  // access and OAuth tokens; and generic access keys.
  const Source sources[] = {
      {R"((?i)\b(authorization|cookie|set-cookie|x-api-key|x-tessaron-token)\s*:\s*[^\n]+)",
       [](const Groups& g) { return std::string(g[1]) + ": [redacted]"; }},
      {R"((?i)\bbearer\s+[A-Za-z0-9._~+/=-]+)",
       [](const Groups& g) { return Fixed("Bearer [redacted]", g); }},
      {R"(eyJ[A-Za-z0-9_-]{8,}\.[A-Za-z0-9_-]{8,}\.[A-Za-z0-9_-]{8,})",
       [](const Groups& g) { return Fixed("[jwt]", g); }},
      {R"(\b(?:sk|pk|rk|whsec|xoxb|xoxp|ghp|gho|ak)_[A-Za-z0-9_]{8,}\b)",
       [](const Groups& g) { return Fixed("[key]", g); }},
      {R"re((?i)"(token|access_token|id_token|refresh_token|api_key|apikey|secret|password|authorization|client_secret|private_key)"\s*:\s*"[^"]*")re",
       [](const Groups& g) { return "\"" + std::string(g[1]) + "\": \"[redacted]\""; }},
      {R"re((?i)([?&;,#\s]|^)(token|access_token|id_token|refresh_token|api_key|apikey|secret|password|authorization|signature|sig|key|code|session|sid)=[^\s&;)"']+)re",
       [](const Groups& g) { return std::string(g[1]) + std::string(g[2]) + "=[redacted]"; }},
      {R"([A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,})",
       [](const Groups& g) { return Fixed("[email]", g); }},
      {R"(\b[A-Za-z0-9+/_=-]{40,}\b)", [](const Groups& g) { return Fixed("[blob]", g); }},
      // The closing rule: a long quoted run on one line, in any of the three quote characters.
      {R"re("[^"\n]{21,}"|'[^'\n]{21,}'|`[^`\n]{21,}`)re",
       [](const Groups& g) { return Fixed("\"[redacted]\"", g); }},
  };
  std::vector<Rule> rules;
  for (const auto& s : sources) {
    RE2::Options options;
    options.set_log_errors(false);
    auto re = std::make_unique<RE2>(s.pattern, options);
    if (!re->ok()) {
      core::Logf("redact: pattern %q does not compile: %s", s.pattern, re->error());
      std::abort();
    }
    rules.push_back(Rule{std::move(re), s.replacement});
  }
  return rules;
}

const std::vector<Rule>& Rules() {
  static const std::vector<Rule> rules = Compile();
  return rules;
}

// The text being redacted. Bytes that are not valid UTF-8 are held as U+FFFD, which every rule
// treats as the decoder of the patterns' own semantics does (a character that is neither ASCII
// nor a word character), and `invalid` remembers where each stands and what it was, so the
// bytes that no rule consumes come back unchanged.
struct Working {
  std::string text;
  struct Mark {
    size_t at;  // offset of the three-byte U+FFFD in text
    char byte;  // the original byte
  };
  std::vector<Mark> invalid;  // in offset order

  static Working From(std::string_view in) {
    Working w;
    w.text.reserve(in.size());
    size_t i = 0;
    while (i < in.size()) {
      size_t len = 0;
      char32_t r = core::DecodeRune(in.substr(i), &len);
      if (r == core::kRuneError && len == 1) {
        w.invalid.push_back(Mark{w.text.size(), in[i]});
        core::AppendRune(&w.text, core::kRuneError);
      } else {
        w.text.append(in.substr(i, len));
      }
      i += len;
    }
    return w;
  }

  std::string Restore() && {
    if (invalid.empty()) return std::move(text);
    std::string out;
    out.reserve(text.size());
    size_t from = 0;
    for (const auto& m : invalid) {
      out.append(text, from, m.at - from);
      out.push_back(m.byte);
      from = m.at + 3;
    }
    out.append(text, from, std::string::npos);
    return out;
  }
};

// Replaces every match of the rule, scanning from the start, matches not overlapping. Marks of
// invalid bytes inside a match go with it; the others move with the text around them.
void Apply(const Rule& rule, Working& w) {
  const RE2& re = *rule.pattern;
  const int groups = std::min(re.NumberOfCapturingGroups() + 1, kMaxGroups);
  const std::string_view text = w.text;
  std::string out;
  std::vector<Working::Mark> marks;
  size_t next_mark = 0;
  size_t pos = 0;
  size_t copied = 0;  // text[0, copied) has been handled
  std::array<re2::StringPiece, kMaxGroups> pieces;
  Groups g;
  auto copy_to = [&](size_t end) {
    while (next_mark < w.invalid.size() && w.invalid[next_mark].at < end) {
      const auto& m = w.invalid[next_mark++];
      if (m.at >= copied) marks.push_back({out.size() + (m.at - copied), m.byte});
    }
    out.append(text.substr(copied, end - copied));
    copied = end;
  };
  bool any = false;
  while (pos <= text.size() && re.Match(re2::StringPiece(text.data(), text.size()), pos,
                                        text.size(), RE2::UNANCHORED, pieces.data(), groups)) {
    any = true;
    for (int i = 0; i < kMaxGroups; ++i) {
      g[i] = i < groups && pieces[i].data() ? std::string_view(pieces[i].data(), pieces[i].size())
                                            : std::string_view();
    }
    size_t start = static_cast<size_t>(g[0].data() - text.data());
    size_t end = start + g[0].size();
    copy_to(start);
    // Marks inside the match are consumed with it.
    while (next_mark < w.invalid.size() && w.invalid[next_mark].at < end) ++next_mark;
    out += rule.replacement(g);
    copied = end;
    if (end == start) {
      // No rule matches the empty text, but never loop on one that would.
      if (end >= text.size()) break;
      size_t len = 0;
      core::DecodeRune(text.substr(end), &len);
      copy_to(end + std::max<size_t>(len, 1));
      pos = copied;
    } else {
      pos = end;
    }
  }
  if (!any) return;
  copy_to(text.size());
  w.text = std::move(out);
  w.invalid = std::move(marks);
}

}  // namespace

void Init() { (void)Rules(); }

std::string Text(std::string_view text) {
  if (text.empty()) return std::string();
  Working w = Working::From(text);
  for (const auto& rule : Rules()) Apply(rule, w);
  return std::move(w).Restore();
}

}  // namespace tessaron::redact
