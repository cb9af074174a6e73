// Work ids, deliverable templates, addresses and text tokens: the pure functions that tell the
// parts of a piece of work that stay the same from one occurrence to the next (the shape of a
// URL, a file name, a branch, a recurrence rule, a set of words) from the parts that vary (the
// ticket number, the date, the customer).
//
// Every function is deterministic, keeps no state, never fails and is safe from any thread.
// Text is UTF-8; where a function changes letter case, an invalid byte comes out as U+FFFD.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "backend/platform/discovery/events.h"
#include "backend/platform/discovery/url.h"

namespace tessaron::discovery {

// Letter prefixes that look like a ticket project key but are none.
extern const std::array<std::string_view, 10> nonWorkIDPrefixes;
// The last segment of a URL template that marks a write ("…/submit").
extern const std::array<std::string_view, 9> writeVerbs;
// Words too common to say anything about the work.
extern const std::array<std::string_view, 71> stopWords;
// Public consumer mail domains: their addresses belong to private persons, so the domain is no
// organisation.
extern const std::array<std::string_view, 12> freeMailDomains;
// Substrings of machine senders' addresses, in the order they are tested.
extern const std::array<std::string_view, 19> automatedSenderMarkers;
// Substrings of sensitive parameter and field names.
extern const std::array<std::string_view, 29> secretKeyMarkers;

bool isFreeMailDomain(std::string_view domain);

// Work ids.
// The canonical id (trimmed, upper case, "_" as "-") when the text leads with 2 to 6 ASCII
// letters that are not a known non-id prefix; nullopt otherwise. Only the leading letters decide.
std::optional<std::string> canonicalWorkID(std::string_view text);
// The "id" facts of every work id in the text, each value once, in order of first appearance.
// UUIDs are blanked first so their digit groups never read as ids.
std::vector<Fact> extractIDsFromText(std::string_view text);
// Whether a parameter or field name is sensitive, so its value must never be read.
bool isSecretKey(std::string_view key);

// URLs.
// The text parsed as a URL, with "https://" put in front of a bare host such as example.com/x;
// nullopt for blank or malformed text.
std::optional<ParsedURL> parseURLSafe(std::string_view text);
// The URL reduced to a template (lower-case host without www or a default port, then the path
// segments with ids, UUIDs and numbers as placeholders) and the id facts of its path and of the
// values of its non-sensitive query parameters. "url:empty" with no facts when nothing parses.
std::pair<std::string, std::vector<Fact>> NormalizeURLTemplate(std::string_view url);
// The normalised host of the URL, or empty when it does not parse.
std::string urlHost(std::string_view url);
// Whether the template's last segment is a write verb.
bool urlEndsWithWriteVerb(std::string_view tmpl);

// E-mail addresses.
// The bare lower-case address ("Ann <Ann@X.com>" gives ann@x.com).
std::string parseEmailAddr(std::string_view addr);
// The text after the last "@" of the parsed address; empty when there is none.
std::string emailDomain(std::string_view addr);
bool isAutomatedSender(std::string_view addr);
// Whether someone outside the user's domain takes part; always false without a user domain.
bool isExternalAudience(const std::vector<std::string>& addrs, std::string_view userDomain);
// A "person" fact per address other than the user's, each followed by an "org" fact for a
// domain other than the user's. Repeats are kept.
std::vector<Fact> extractParticipantFacts(const std::vector<std::string>& addrs,
                                          std::string_view userParsed, std::string_view userDomain);

// File names and paths.
std::string baseFilename(std::string_view path);
// The distinct lower-case extensions, sorted; "bin" for a name without one.
std::vector<std::string> attachmentExts(const std::vector<std::string>& names);
// The names without extensions, with "_" and "-" as blanks, joined by blanks.
std::string attachmentsAsText(const std::vector<std::string>& names);

// Templates. With the wildcard switch, digit runs become "{id}" and a word before an id "{w}".
std::string normalizeFilenameTemplate(std::string_view name, bool wildcard);
std::string normalizePathTemplate(std::string_view path);
std::string normalizeBranchTemplate(std::string_view branch);
// "BIWEEKLY", "QUARTERLY", "MONTHLY", "WEEKLY", "DAILY", "YEARLY", the upper-cased rule, or empty.
std::string normalizeRRule(std::string_view rrule);

// Text tokens: runs of three or more ASCII letters of the lower-cased text, without reply
// prefixes, UUIDs, work ids and stop words, lightly stemmed, in order with repeats.
std::vector<std::string> tokenizeText(std::string_view text);
std::string lightStem(std::string_view token);

}  // namespace tessaron::discovery
