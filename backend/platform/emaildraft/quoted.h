// Quoted-mail stripping: reduces a plain-text mail body to what its author newly wrote by cutting
// quoted reply and forward history, ">" lines, mobile "sent from" lines, legal disclaimers and a
// trailing signature separator. The result is trimmed, empty when nothing new remains, and valid
// UTF-8 (invalid input bytes become U+FFFD). Stateless and thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tessaron::emaildraft {

std::string StripQuotedEmailBody(std::string_view body);

// Whether one of the next `limit` non-blank lines from `start` on is a mail header line
// (From/Sent/Date/To/Cc/Subject followed by a value).
bool hasNearbyMailHeader(const std::vector<std::string>& lines, size_t start, int limit);

}  // namespace tessaron::emaildraft
