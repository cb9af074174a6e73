// Small pure functions on mail text and addresses shared by the composer, the validator, the
// voice fingerprint and the recipient context: word, emoji and exclamation measures, line,
// paragraph and sentence splitting, reply/forward/automatic-mail recognition and the
// normalisation of the many written forms of an e-mail address.
//
// Everything here is deterministic, stateless and thread-safe. Text is UTF-8; an invalid byte
// reads as U+FFFD and texts returned are valid UTF-8 whenever the input is.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tessaron::emaildraft {

// Pieces between runs of Unicode white space that hold at least one letter or decimal digit.
int countWords(std::string_view text);
// Whether the text holds a Unicode letter or decimal digit.
bool hasAlphaNum(std::string_view text);
bool isEmojiRune(char32_t r);
bool containsEmoji(std::string_view text);
// Whether a "!" remains once links ("https?://\S+") are removed.
bool containsExclamation(std::string_view text);

// The first line (split at "\n") that is not blank, trimmed; empty when none.
std::string firstNonEmptyLine(std::string_view text);
std::vector<std::string> nonEmptyLines(std::string_view text);
// Runs of non-blank trimmed lines joined by single spaces.
std::vector<std::string> splitParagraphs(std::string_view text);
// Sentences within paragraphs: ".", "!" or "?" followed by white space or the paragraph's end.
std::vector<std::string> splitSentences(std::string_view text);

bool hasReplySubject(std::string_view subject);
bool hasForwardSubject(std::string_view subject);
bool isAutoReply(std::string_view subject, std::string_view body);

// A normalised address: lower case, plausible, or both fields empty when none was found.
struct NormalizedAddress {
  std::string Address;
  std::string Name;
  bool ok() const { return !Address.empty(); }
};

// One address from any written form: RFC 5322 (through GMime), then the first "<a@b>" span,
// then the text stripped of brackets, commas and quotes. Idempotent on the address: normalising
// a normalised address gives it back unchanged.
NormalizedAddress parseNormalizedAddress(std::string_view text);
bool isPlausibleEmail(std::string_view text);
// Lower-cased text after the last "@"; empty when there is none or nothing follows.
std::string emailDomain(std::string_view address);
// Pieces between "," and ";", empty pieces dropped; the whole text when none remains.
std::vector<std::string> splitRecipientList(std::string_view text);

}  // namespace tessaron::emaildraft
