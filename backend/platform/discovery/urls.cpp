// URL templates: the shape of a visited or written address without its varying parts.
#include <algorithm>
#include <set>

#include "backend/platform/discovery/internal.h"
#include "backend/platform/discovery/text.h"
#include "core/strings.h"
#include "core/utf8.h"

namespace tessaron::discovery {

namespace {

std::string NormalizeHost(std::string_view host) {
  std::string h = internal::TrimLower(host);
  if (core::HasPrefix(h, "www.")) h.erase(0, 4);
  if (core::HasSuffix(h, ":80")) h.resize(h.size() - 3);
  if (core::HasSuffix(h, ":443")) h.resize(h.size() - 4);
  return h;
}

bool ContainsASCIILetter(std::string_view s) {
  for (char c : s)
    if (internal::IsASCIILetter(c)) return true;
  return false;
}

}  // namespace

// Yields nullopt for blank text as well as for text ParseURL refuses, so callers have one failure
// to handle.
std::optional<ParsedURL> parseURLSafe(std::string_view text) {
  std::string t = internal::Trim(text);
  if (t.empty()) return std::nullopt;
  // A bare address such as "example.com/a" would parse as a relative path with no host, so it is
  // given a scheme. The dot must stand before the first slash: "docs/v1.2" has the head "docs" and
  // stays a path.
  if (t.find("://") == std::string::npos && t[0] != '/') {
    std::string_view head = std::string_view(t).substr(0, t.find('/'));
    if (head.find('.') != std::string_view::npos) t = "https://" + t;
  }
  return ParseURL(t);
}

// Empty both for text that does not parse and for a reference without a host, such as "/abs/path".
std::string urlHost(std::string_view url) {
  auto u = parseURLSafe(url);
  if (!u) return {};
  return NormalizeHost(u->Host);
}

// Returns the template and the work ids found on the way, path ids before query ids. Text that
// does not parse gives "url:empty" and no facts.
std::pair<std::string, std::vector<Fact>> NormalizeURLTemplate(std::string_view url) {
  auto u = parseURLSafe(url);
  if (!u) return {"url:empty", {}};
  std::vector<Fact> facts;
  std::set<std::string> seen;
  // One set serves path and query, so an id present in both is reported once, at its first place.
  auto record = [&](std::string id) {
    if (seen.insert(id).second) facts.push_back(Fact{"id", std::move(id)});
  };

  std::vector<std::string> segments;
  // The path is already decoded, so "/a%2Fb" gives the two segments "a" and "b". Empty segments
  // are skipped, which makes "/a//b/" and "/a/b" share a template.
  for (std::string_view raw : core::Split(u->Path, '/')) {
    std::string seg = internal::Trim(raw);
    if (seg.empty()) continue;
    // The first matching shape wins, so the order of these tests decides the placeholder.
    if (internal::Matches(internal::uuidExactPattern(), seg)) {
      segments.push_back("{uuid}");
    } else if (internal::Matches(internal::dashedWorkIDPattern(), seg)) {
      if (auto id = canonicalWorkID(seg)) {
        record(std::move(*id));
        segments.push_back("{id}");
      } else {
        // Has the shape of a work id but a refused prefix, such as "UTF": the segment stays as
        // literal text and the later tests are not tried.
        segments.push_back(internal::Lower(seg));
      }
    } else if (internal::Matches(internal::hexIDPattern(), seg) &&
               internal::ContainsASCIIDigit(seg)) {
      segments.push_back("{id}");
    } else if (internal::Matches(internal::compactWorkIDPattern(), seg)) {
      if (auto id = canonicalWorkID(seg)) {
        record(std::move(*id));
        segments.push_back("{id}");
      } else {
        segments.push_back(internal::Lower(seg));
      }
    } else if (internal::Matches(internal::numericPattern(), seg)) {
      segments.push_back("{num}");
    } else if (core::RuneCount(seg) >= 16 && internal::ContainsASCIIDigit(seg) &&
               ContainsASCIILetter(seg)) {
      // Last resort for tokens no pattern knows. The length is counted in characters, not bytes,
      // and both a letter and a digit are needed, so a long plain word stays literal.
      segments.push_back("{id}");
    } else {
      segments.push_back(internal::Lower(seg));
    }
  }

  // The query contributes ids to the facts but does not appear in the template.
  if (!u->RawQuery.empty()) {
    // The map orders names by byte value; a sensitive name is skipped before its values are read.
    for (const auto& [name, values] : u->Query()) {
      if (isSecretKey(name)) continue;
      for (const std::string& v : values)
        for (Fact& f : extractIDsFromText(v)) record(std::move(f.Value));
    }
  }

  std::string host = NormalizeHost(u->Host);
  std::string tmpl;
  if (segments.empty()) {
    tmpl = host.empty() ? "url:empty" : host;
  } else {
    // Without a host the template starts with a slash: "intranet/page" gives "/intranet/page".
    tmpl = host + "/" + core::Join(segments, "/");
  }
  return {std::move(tmpl), std::move(facts)};
}

// Expects a template as built above. At least two parts are needed, so a lone host named "save"
// does not count, while "example.com/orders/new/" does.
bool urlEndsWithWriteVerb(std::string_view tmpl) {
  while (!tmpl.empty() && tmpl.back() == '/') tmpl.remove_suffix(1);
  auto parts = core::Split(tmpl, '/');
  if (parts.size() < 2) return false;
  std::string last = internal::Lower(parts.back());
  return std::find(writeVerbs.begin(), writeVerbs.end(), last) != writeVerbs.end();
}

}  // namespace tessaron::discovery
