// Synced-text hygiene: what every text taken from a work site, a service API or a command's
// output passes through before it is stored, indexed, uploaded or shown to the pilot.
//
// The patterns and the interface-label table are built once, on first use, and never change;
// every function here is pure and may be called from any thread at once. Rune limits count code
// points and never split a character.
#pragma once

#include <re2/re2.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace tessaron::synctext {

// Credentials a text must never carry past us: bearer values, JSON Web Tokens, Stripe, GitHub
// and Slack tokens, and a credential label followed by ":" or "=". Case-insensitive.
const re2::RE2& observedSecretPattern();

// The stricter second test: AWS access key ids, the opening of a PEM private-key block, CSRF
// and XSRF token assignments and secret-key assignments. Case-insensitive.
const re2::RE2& syncStrictSecretPattern();

// Either pattern in one: it matches exactly where one of the two does.
const re2::RE2& anySyncSecretPattern();

// True when either pattern finds a credential anywhere in text.
bool holdsSyncSecret(std::string_view text);

// The text on one line: trimmed, control characters (below 32, and 127) blanked, every run of
// white space one blank, invalid bytes as U+FFFD. Empty when nothing is left or it holds what
// observedSecretPattern finds; longer than n code points with n > 1, its first n - 1 trimmed and
// "…" after them. With n of 0 or 1 nothing is clipped.
std::string sanitizeObservedText(std::string_view text, int n);

// One clean line of at most n code points (n > 1; 0 or 1 does not clip), or empty when the text
// carries a credential anywhere: the whole text is refused, not only the credential. Markdown
// goes first, then the one-line cleaning of sanitizeObservedText.
std::string scrubSyncText(std::string_view text, int n);

// One markdown-free line: blank lines and speaker headers dropped, heading, list and emphasis
// markers removed, the kept lines joined with " " after one ending in ".", "!", "?", ";" or "|"
// and with "; " otherwise. A single kept line comes back as it is; none gives empty.
std::string stripSyncMarkdown(std::string_view text);

// One line without its leading heading marker and then without its list markers ("- 1. "
// loses both), trimmed after each: the markers stripSyncMarkdown removes from a line.
std::string_view stripSyncLineMarkers(std::string_view line);

// True when the line only names a speaker in the meeting recorder's transcript markdown:
// "**Ana:**", "__Ana__:" or "Ana Lopez **".
bool isFirefliesSpeakerHeader(std::string_view line);

// True for an interface label of a web mail or chat application ("Inbox", "Reply all"), a text
// shorter than 4 bytes, and a pager such as "1–50 of 2,341"; in any case, blanks around it.
bool isUIChromeText(std::string_view text);

// The text with private-key blocks, bearer values, JSON Web Tokens, known token forms and
// credential assignments (to the end of their line) each replaced by "[REDACTED]"; empty when a
// credential survives that. Neither clipped nor trimmed.
std::string redactSyncSecrets(std::string_view text);

// A file-name token: trimmed; each run of characters other than ASCII letters, digits, "_" and
// "-" one "_"; "_" trimmed from both ends; "site" when nothing is left; at most 48 bytes.
std::string sanitizeFileToken(std::string_view text);

// The first value that is not blank, trimmed; empty when there is none.
std::string firstNonEmptySync(std::initializer_list<std::string_view> values);
std::string firstNonEmptySync(const std::vector<std::string>& values);

}  // namespace tessaron::synctext
