// Voice fingerprint: the sender's structural writing habits (greetings and sign-offs by
// audience, dropped greetings deep in threads, sentence, mail and paragraph length, exclamation
// marks, emoji, contractions), measured from mail the sender wrote, and its rendering into the
// Sender Voice block of the composer's prompt. Habits only, never content. Stateless and
// thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/platform/emaildraft/types.h"

namespace tessaron::emaildraft {

// Measures a fingerprint; no usable sample gives the zero fingerprint. Never fails.
VoiceFingerprint ExtractVoiceFingerprint(const std::vector<SentMessageSample>& samples);

// The Sender Voice block: lines joined with "\n", no trailing line break.
std::string RenderFingerprintPromptBlock(const std::optional<ContactStyleRule>& rule,
                                         std::string_view defaultGreeting,
                                         std::string_view defaultSignoff,
                                         const VoiceFingerprint& fp);

struct GreetingResult {
  std::string label;   // "Hi {first}," ... or "none"
  bool strip = false;  // the greeting fills its line
};
GreetingResult detectGreeting(std::string_view text);

struct SignoffResult {
  std::string signoff;  // or "none"
  int lines = 0;        // trailing non-blank lines it takes: 0, 1 or 2
};
SignoffResult detectSignoff(std::string_view text);

std::string stripGreetingAndSignoff(std::string_view text, bool strip, int lineCount);
std::string modalString(const std::vector<std::string>& values);
int64_t medianInt(std::vector<int64_t> values);
// Double quotes around the text, each line feed written as "\n".
std::string quoteInline(std::string_view text);
// The longest prefix of at most maxBytes bytes that ends on a character boundary.
std::string truncateUTF8(std::string_view text, size_t maxBytes);

// The contraction pattern shared with the recipient context.
bool hasContraction(std::string_view text);

}  // namespace tessaron::emaildraft
