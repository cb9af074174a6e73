/*
 * Replaces HTML character references in a text with the UTF-8 they stand for. DecodeHTMLEntities
 * makes one pass from left to right: numeric references are computed and then filtered or
 * replaced, while names are looked up by binary search in the shared table. Replacement text goes
 * straight to the output and is not scanned again, so "&amp;lt;" becomes "&lt;" and no further.
 */
#include "core/html_entities.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/utf8.h"

namespace tessaron::core {

namespace {

int hexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The last test catches the final two code points of every plane: 0x1FFFF masked with 0xFFFE is
// 0xFFFE.
bool isInvalidCodepoint(uint32_t cp) {
  return (cp >= 0x1 && cp <= 0x8) || cp == 0xB || (cp >= 0xE && cp <= 0x1F) ||
         (cp >= 0x7F && cp <= 0x9F) || (cp >= 0xFDD0 && cp <= 0xFDEF) || (cp & 0xFFFE) == 0xFFFE;
}

// What the numeric references 0x80–0x9F, 0 and 13 stand for in HTML.
const char* numericReplacement(uint32_t cp) {
  static const char* const k80[32] = {
      "\xe2\x82\xac", "\xc2\x81",     "\xe2\x80\x9a", "\xc6\x92",     "\xe2\x80\x9e",
      "\xe2\x80\xa6", "\xe2\x80\xa0", "\xe2\x80\xa1", "\xcb\x86",     "\xe2\x80\xb0",
      "\xc5\xa0",     "\xe2\x80\xb9", "\xc5\x92",     "\xc2\x8d",     "\xc5\xbd",
      "\xc2\x8f",     "\xc2\x90",     "\xe2\x80\x98", "\xe2\x80\x99", "\xe2\x80\x9c",
      "\xe2\x80\x9d", "\xe2\x80\xa2", "\xe2\x80\x93", "\xe2\x80\x94", "\xcb\x9c",
      "\xe2\x84\xa2", "\xc5\xa1",     "\xe2\x80\xba", "\xc5\x93",     "\xc2\x9d",
      "\xc5\xbe",     "\xc5\xb8"};
  // A null result means that the number has no special replacement and is judged by its range.
  if (cp == 0) return "\xef\xbf\xbd";
  if (cp == 13) return "\r";
  if (cp >= 0x80 && cp <= 0x9F) return k80[cp - 0x80];
  return nullptr;
}

const std::string_view* lookupEntity(std::string_view name) {
  const auto* begin = kHTMLEntities;
  const auto* end = kHTMLEntities + kHTMLEntityCount;
  // The binary search relies on the table being in byte order; an entry out of place could become
  // impossible to find.
  const auto* it = std::lower_bound(begin, end, name,
                                    [](const auto& e, std::string_view n) { return e.first < n; });
  if (it != end && it->first == name) return &it->second;
  return nullptr;
}

}  // namespace

std::string DecodeHTMLEntities(std::string_view s) {
  if (s.find('&') == std::string_view::npos) return std::string(s);
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] != '&') {
      out.push_back(s[i++]);
      continue;
    }
    size_t j = i + 1;
    if (j < s.size() && s[j] == '#') {
      bool hex = j + 1 < s.size() && (s[j + 1] == 'x' || s[j + 1] == 'X');
      size_t k = j + (hex ? 2 : 1);
      size_t digitsStart = k;
      uint64_t cp = 0;
      while (k < s.size() && (hex ? hexValue(static_cast<unsigned char>(s[k])) >= 0
                                  : (s[k] >= '0' && s[k] <= '9'))) {
        // Accumulation stops once the value is past the Unicode range, so a long run of digits
        // cannot overflow, yet all its digits are still consumed.
        if (cp <= 0x10FFFF)
          cp = cp * (hex ? 16 : 10) +
               static_cast<uint64_t>(hexValue(static_cast<unsigned char>(s[k])));
        ++k;
      }
      // Without digits, as in "&#;", only the ampersand is written and the rest is read as
      // ordinary text.
      if (k == digitsStart) {
        out.push_back(s[i++]);
        continue;
      }
      if (k < s.size() && s[k] == ';') ++k;
      if (const char* rep =
              numericReplacement(static_cast<uint32_t>(std::min<uint64_t>(cp, 0xFFFFFFFF)))) {
        out += rep;
      } else if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
        core::AppendRune(&out, core::kRuneError);
      } else if (!isInvalidCodepoint(static_cast<uint32_t>(cp))) {
        // A code point that fails this test adds nothing, so the whole reference disappears.
        core::AppendRune(&out, static_cast<char32_t>(cp));
      }
      i = k;
      continue;
    }
    // A name of up to 32 characters, with its ";" when there is one.
    size_t k = j;
    while (k < s.size() && k - j < 32 &&
           std::string_view("\t\n\f <&#;").find(s[k]) == std::string_view::npos)
      ++k;
    if (k == j) {
      out.push_back(s[i++]);
      continue;
    }
    if (k < s.size() && s[k] == ';') ++k;
    std::string_view name = s.substr(j, k - j);
    if (const std::string_view* v = lookupEntity(name)) {
      out.append(*v);
      i = k;
      continue;
    }
    // The longest known prefix of the name stands for itself; the rest stays as text.
    bool found = false;
    // With "&notit;" the prefixes "notit" and "noti" fail, "not" matches, and "it;" follows as
    // text. One-letter prefixes are not tried. The name has at least one character here, so size()
    // - 1 cannot wrap.
    for (size_t len = name.size() - 1; len > 1; --len) {
      if (const std::string_view* v = lookupEntity(name.substr(0, len))) {
        out.append(*v);
        out.append(name.substr(len));
        found = true;
        break;
      }
    }
    if (!found) {
      out.push_back('&');
      out.append(name);
    }
    i = k;
  }
  return out;
}

}  // namespace tessaron::core
