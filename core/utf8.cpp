#include "core/utf8.h"

#include <utf8proc.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace tessaron::core {

char32_t DecodeRune(std::string_view s, size_t* len) {
  if (s.empty()) {
    *len = 0;
    return kRuneError;
  }
  auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) {
    *len = 1;
    return b0;
  }
  int need;
  char32_t r;
  char32_t min;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1, r = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2, r = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3, r = b0 & 0x07, min = 0x10000;
  } else {
    *len = 1;
    return kRuneError;
  }
  if (s.size() < static_cast<size_t>(need) + 1) {
    *len = 1;
    return kRuneError;
  }
  for (int i = 1; i <= need; ++i) {
    auto b = static_cast<unsigned char>(s[static_cast<size_t>(i)]);
    if ((b & 0xC0) != 0x80) {
      *len = 1;
      return kRuneError;
    }
    r = (r << 6) | (b & 0x3F);
  }
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) {
    *len = 1;
    return kRuneError;
  }
  *len = static_cast<size_t>(need) + 1;
  return r;
}

void AppendRune(std::string* out, char32_t r) {
  if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = kRuneError;
  if (r < 0x80) {
    out->push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (r >> 6)));
    out->push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (r >> 12)));
    out->push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (r >> 18)));
    out->push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

bool ValidUTF8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    // Runs of ASCII, most of any text, are passed over eight bytes at a time.
    while (s.size() - i >= 8) {
      uint64_t w;
      std::memcpy(&w, s.data() + i, 8);
      if ((w & 0x8080808080808080ULL) != 0) break;
      i += 8;
    }
    if (i == s.size()) break;
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    size_t len = MultiByteRuneLen(s.substr(i));
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string ToValidUTF8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    // ASCII, most of any text, is copied a run at a time.
    size_t run = i;
    while (run < s.size() && static_cast<unsigned char>(s[run]) < 0x80) ++run;
    if (run > i) {
      out.append(s.substr(i, run - i));
      i = run;
      continue;
    }
    size_t len;
    char32_t r = DecodeRune(s.substr(i), &len);
    if (r == kRuneError && len == 1) {
      AppendRune(&out, kRuneError);
    } else {
      out.append(s.substr(i, len));
    }
    i += len;
  }
  return out;
}

size_t RuneCount(std::string_view s) {
  size_t n = 0;
  size_t i = 0;
  while (i < s.size()) {
    size_t len;
    DecodeRune(s.substr(i), &len);
    i += len;
    ++n;
  }
  return n;
}

std::string FirstRunes(std::string_view s, size_t n) {
  std::string out;
  size_t i = 0;
  for (size_t k = 0; k < n && i < s.size(); ++k) {
    size_t len;
    char32_t r = DecodeRune(s.substr(i), &len);
    if (r == kRuneError && len == 1) {
      AppendRune(&out, kRuneError);
    } else {
      out.append(s.substr(i, len));
    }
    i += len;
  }
  return out;
}

size_t PrefixBytes(std::string_view s, size_t max_bytes) {
  if (max_bytes >= s.size()) return s.size();
  size_t i = 0;
  while (i < s.size()) {
    size_t len;
    DecodeRune(s.substr(i), &len);
    if (i + len > max_bytes) break;
    i += len;
  }
  return i;
}

bool IsSpaceRune(char32_t r) {
  switch (r) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

std::string_view TrimRightSpace(std::string_view s) {
  // Walks back one character at a time: the last character starts at the nearest lead byte
  // within four bytes, and when decoding from there does not cover the bytes up to the end, the
  // final byte is an invalid one (which forward decoding reads alone as well).
  size_t end = s.size();
  while (end > 0) {
    unsigned char last = static_cast<unsigned char>(s[end - 1]);
    if (last < 0x80) {
      if (last == ' ' || (last >= '\t' && last <= '\r')) {
        --end;
        continue;
      }
      break;
    }
    size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) {
      --start;
    }
    size_t len = 0;
    char32_t r = DecodeRune(s.substr(start, end - start), &len);
    if (len != end - start || (r == kRuneError && len == 1) || !IsSpaceRune(r)) break;
    end = start;
  }
  return s.substr(0, end);
}

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty()) {
    size_t len;
    char32_t r = DecodeRune(s, &len);
    if ((r == kRuneError && len == 1) || !IsSpaceRune(r)) break;
    s.remove_prefix(len);
  }
  return TrimRightSpace(s);
}

namespace {

template <typename F>
std::string MapRunes(std::string_view s, F f) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    size_t len;
    char32_t r = DecodeRune(s.substr(i), &len);
    if (r == kRuneError && len == 1) {
      out.push_back(s[i]);
    } else {
      AppendRune(&out, f(r));
    }
    i += len;
  }
  return out;
}

}  // namespace

std::string ToLower(std::string_view s) {
  // Most text is ASCII (file names, keys, most prose): those bytes need no decoding, and only
  // the other characters go through the case tables.
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c));
      ++i;
      continue;
    }
    size_t len;
    char32_t r = DecodeRune(s.substr(i), &len);
    if (r == kRuneError && len == 1) {
      out.push_back(s[i]);
    } else {
      AppendRune(&out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(r))));
    }
    i += len;
  }
  return out;
}

std::string ToUpper(std::string_view s) {
  return MapRunes(s, [](char32_t r) {
    return static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(r)));
  });
}

bool EqualFold(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    size_t la, lb;
    char32_t ra = DecodeRune(a.substr(i), &la);
    char32_t rb = DecodeRune(b.substr(j), &lb);
    i += la;
    j += lb;
    if (ra == rb) continue;
    auto fa = utf8proc_tolower(static_cast<utf8proc_int32_t>(ra));
    auto fb = utf8proc_tolower(static_cast<utf8proc_int32_t>(rb));
    if (fa == fb) continue;
    if (utf8proc_toupper(static_cast<utf8proc_int32_t>(ra)) ==
        utf8proc_toupper(static_cast<utf8proc_int32_t>(rb)))
      continue;
    return false;
  }
  return i == a.size() && j == b.size();
}

bool IsLetterRune(char32_t r) {
  if (r > 0x10FFFF) return false;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(r))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
      return true;
    default:
      return false;
  }
}

bool IsDigitRune(char32_t r) {
  if (r > 0x10FFFF) return false;
  return utf8proc_category(static_cast<utf8proc_int32_t>(r)) == UTF8PROC_CATEGORY_ND;
}

std::string OneLine(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    size_t len = 0;
    char32_t r = DecodeRune(s, &len);
    if (r < 0x20 || (r >= 0x7F && r <= 0x9F) || r == 0x2028 || r == 0x2029) {
      out += ' ';
    } else if (r == kRuneError && len == 1) {
      AppendRune(&out, kRuneError);
    } else {
      out.append(s.substr(0, len));
    }
    s.remove_prefix(len);
  }
  return out;
}

bool IsPrintRune(char32_t r) {
  if (r < 0x80) return r >= 0x20 && r < 0x7F;
  if (r > 0x10FFFF) return false;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(r))) {
    case UTF8PROC_CATEGORY_CN:  // unassigned, non-characters
    case UTF8PROC_CATEGORY_ZS:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
    case UTF8PROC_CATEGORY_CC:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_CS:
    case UTF8PROC_CATEGORY_CO:
      return false;
    default:
      return true;  // letters, marks, numbers, punctuation and symbols
  }
}

const char* UnicodeVersion() { return utf8proc_unicode_version(); }

}  // namespace tessaron::core
