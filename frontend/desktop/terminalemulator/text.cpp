// The text path in front of the interpreter (UTF-8 with a held-back tail, the control guard) and
// the JSON forms of the screen image.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "core/json.h"
#include "frontend/desktop/terminalemulator/internal.h"

namespace tessaron::terminalemulator {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Appends c as one UTF-16 unit, or as a surrogate pair from U+10000 up. Subtracting 0x10000 leaves
// at most 20 bits, ten for each half: U+1F600 leaves 0xF600, which gives 0xD800 + 0x3D and 0xDC00
// + 0x200, the pair D83D DE00. A surrogate must not be passed in; DecodeOne refuses their
// encodings.
void PutUTF16(std::u16string* out, char32_t c) {
  if (c < 0x10000) {
    out->push_back(static_cast<char16_t>(c));
  } else {
    c -= 0x10000;
    out->push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
    out->push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
  }
}

// The bytes a sequence led by b takes, and the range its second byte must lie in; 0 for a byte
// that leads none.
int SequenceLength(unsigned char b, unsigned char* lo, unsigned char* hi) {
  *lo = 0x80;
  *hi = 0xBF;
  // C0 and C1 are left out because they could only spell code points below 0x80 in two bytes, an
  // overlong form.
  if (b >= 0xC2 && b <= 0xDF) return 2;
  if (b >= 0xE0 && b <= 0xEF) {
    // E0 followed by 80 to 9F would be overlong too: it spells a code point below U+0800, which
    // fits two bytes.
    if (b == 0xE0) *lo = 0xA0;
    if (b == 0xED) *hi = 0x9F;  // no surrogates
    return 3;
  }
  if (b >= 0xF0 && b <= 0xF4) {
    // F0 followed by 80 to 8F would lie below U+10000, and F4 followed by 90 or more would lie
    // past U+10FFFF.
    if (b == 0xF0) *lo = 0x90;
    if (b == 0xF4) *hi = 0x8F;
    return 4;
  }
  // These are the continuation bytes 80 to BF, then C0, C1 and F5 to FF.
  return 0;
}

// kIncomplete means that the bytes so far are valid and only the end of the input stopped the
// decoding; decodeFeed may wait for more after it, but never after kInvalid.
enum class Decoded { kRune, kInvalid, kIncomplete };

// One code point at the front of s (not empty).
Decoded DecodeOne(std::string_view s, char32_t* c, size_t* used) {
  // Where char is signed, an uncast byte such as E2 would be negative and pass the ASCII test
  // below.
  auto b = static_cast<unsigned char>(s[0]);
  *used = 1;
  if (b < 0x80) {
    *c = b;
    return Decoded::kRune;
  }
  unsigned char lo = 0, hi = 0;
  int n = SequenceLength(b, &lo, &hi);
  // On failure *used stays 1, so the caller skips just this byte and decodes the next one afresh:
  // E2 28 gives one invalid byte and then a plain parenthesis.
  if (n == 0) return Decoded::kInvalid;
  // Keeps the lead byte's payload: five bits for n = 2 (mask 1F), four for n = 3 (0F), three for n
  // = 4 (07).
  char32_t value = b & (0xFF >> (n + 1));
  for (int i = 1; i < n; ++i) {
    // The end is tested only when it is reached, so E0 80 at the end of the input is already
    // invalid, while E0 A0 is incomplete.
    if (static_cast<size_t>(i) >= s.size()) return Decoded::kIncomplete;
    auto next = static_cast<unsigned char>(s[i]);
    if (next < lo || next > hi) return Decoded::kInvalid;
    // Only the second byte has a narrowed range.
    lo = 0x80;
    hi = 0xBF;
    value = (value << 6) | (next & 0x3F);
  }
  *c = value;
  *used = static_cast<size_t>(n);
  return Decoded::kRune;
}

}  // namespace

// Works on decoded code points, so from decodeFeed a C1 code arrives as two bytes (C2 9C for ST);
// a lone byte 9C has become U+FFFD by then and ends nothing.
bool ControlGuard::accept(char32_t b) {
  // Tested ahead of the count, so a cancelling code is accepted even as code point 4,097 of a
  // sequence.
  if (b == 0x18 || b == 0x1A) {  // CAN and SUB cancel any sequence
    state = 0;
    count = 0;
    return true;
  }
  // In ground state the short circuit leaves the count alone. The opening code is not counted
  // either, because the state is still 0 when it comes.
  if (state != 0 && ++count > kMaxSequence) return false;
  // Ends a sequence in whatever state it is. The count is left as it stands; case 0 clears it at
  // the next code point.
  if (b == 0x9C) {  // ST
    state = 0;
    return true;
  }
  switch (state) {
    case 0:
      count = 0;
      if (b == 0x1B) {
        state = 1;
      } else if (b == 0x90 || b == 0x98 || b == 0x9E || b == 0x9F) {
        state = 3;
        osc = false;
      } else if (b == 0x9B) {
        state = 2;
      } else if (b == 0x9D) {
        state = 3;
        osc = true;
      }
      break;
    case 1:
      if (b == 'P' || b == 'X' || b == '^' || b == '_') {
        state = 3;
        osc = false;
      } else if (b == '[') {
        state = 2;
      } else if (b == ']') {
        state = 3;
        osc = true;
      } else if (b >= 0x30 && b <= 0x7E) {
        // A final byte completes a short escape such as ESC 7. Other codes, such as 20 to 2F or a
        // second ESC, stay in state 1 with the count running.
        state = 0;
      }
      break;
    case 2:
      if (b >= 0x40 && b <= 0x7E) {
        state = 0;
      } else if (b == 0x1B) {
        // The parse starts over but the count does not, so a chain of unfinished CSIs shares one
        // limit.
        state = 1;
      }
      break;
    case 3:
      if (b == 0x1B) {
        // The string is not over yet: only a backslash after this ESC makes it the two-character
        // ST.
        state = 4;
      } else if (b == 0x07 && osc) {
        state = 0;
      }
      break;
    default:  // 4: ESC inside a string
      if (b == '\\' || (b == 0x07 && osc)) {
        state = 0;
      } else if (b != 0x1B) {
        // The ESC was part of the string after all. A further ESC stays in state 4 instead, so ESC
        // ESC backslash still ends the string.
        state = 3;
      }
      break;
  }
  return true;
}

bool decodeFeed(std::string* tail, std::string_view data, bool finishing, ControlGuard* guard,
                std::u16string* out) {
  // Owns the bytes that s views when there is a tail, so it has to outlive the loop.
  std::string joined;
  std::string_view s = data;
  if (!tail->empty()) {
    joined = std::move(*tail);
    joined.append(data);
    s = joined;
  }
  // A moved-from string has unspecified content, so it is emptied explicitly before the loop may
  // fill it again.
  tail->clear();
  out->clear();
  // Enough for any input: no character takes more UTF-16 units than UTF-8 bytes.
  out->reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    char32_t c = 0;
    size_t used = 0;
    Decoded d = DecodeOne(s.substr(i), &c, &used);
    // At most three bytes are held back, since a fourth would complete the character. When
    // finishing, E2 82 falls through instead: E2 is replaced, then 82 is met as an invalid byte of
    // its own.
    if (d == Decoded::kIncomplete && !finishing) {
      tail->assign(s.substr(i));
      break;
    }
    if (d != Decoded::kRune) c = kReplacement;
    // The guard gets the replacement characters as well, so invalid bytes add to a sequence's
    // length.
    if (guard != nullptr && !guard->accept(c)) return false;
    PutUTF16(out, c);
    i += used;
  }
  return true;
}

void appendUTF16(std::string* out, std::u16string_view text) {
  out->reserve(out->size() + text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // ASCII, most of any screen, is copied a run at a time.
    size_t ascii = i;
    while (ascii < text.size() && text[ascii] < 0x80) ++ascii;
    if (ascii > i) {
      size_t at = out->size();
      out->resize(at + (ascii - i));
      for (char* p = out->data() + at; i < ascii; ++i) *p++ = static_cast<char>(text[i]);
      // Without this, text ending in ASCII would be read one unit past its end below.
      if (i == text.size()) break;
    }
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = kReplacement;
    }
    // The run above took all ASCII, so c is at least 0x80 and no one-byte case is needed. U+20AC
    // goes to the next branch and gives E2 82 AC.
    if (c < 0x800) {
      out->push_back(static_cast<char>(0xC0 | (c >> 6)));
      out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out->push_back(static_cast<char>(0xE0 | (c >> 12)));
      out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out->push_back(static_cast<char>(0xF0 | (c >> 18)));
      out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
}

// Has to pair surrogates by the same rule as appendUTF16, or the length would differ from what
// that writes.
size_t utf8LengthOf(std::u16string_view text) {
  size_t n = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    if (c < 0x80) {
      n += 1;
    } else if (c < 0x800) {
      n += 2;
    } else if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
               text[i + 1] <= 0xDFFF) {
      n += 4;
      ++i;
    } else {
      n += 3;  // the rest of the plane, and a lone surrogate as U+FFFD
    }
  }
  return n;
}

// ---- JSON ----------------------------------------------------------------------------------

core::Json ToJson(const Style& style) {
  core::Json j{{"row", style.Row}, {"column", style.Column}, {"width", style.Width}};
  if (style.Bold) j["bold"] = true;
  if (style.Inverse) j["inverse"] = true;
  if (style.Underline) j["underline"] = true;
  if (style.Dim) j["dim"] = true;
  if (style.Foreground != 0) j["foreground"] = style.Foreground;
  if (style.Background != 0) j["background"] = style.Background;
  return j;
}

core::Json ToJson(const Frame& frame) {
  // Made an array up front, so a frame without style runs gives [] and not null.
  core::Json styles = core::Json::array();
  for (const Style& s : frame.Styles) styles.push_back(ToJson(s));
  return core::Json{{"columns", frame.Columns},
                    {"rows", frame.Rows},
                    {"cursor_column", frame.CursorColumn},
                    {"cursor_row", frame.CursorRow},
                    {"cursor_visible", frame.CursorVisible},
                    {"alternate", frame.Alternate},
                    {"application_cursor", frame.ApplicationCursor},
                    {"application_keypad", frame.ApplicationKeypad},
                    {"bracketed_paste", frame.BracketedPaste},
                    {"lines", frame.Lines},
                    {"styles", std::move(styles)},
                    {"truncated", frame.Truncated}};
}

namespace {

// The length of v in decimal, with the sign: 2 for a negative number stands for the minus and the
// first digit. Negating in unsigned arithmetic keeps the lowest int64_t from overflowing.
size_t DecimalSize(int64_t v) {
  size_t n = v < 0 ? 2 : 1;
  for (uint64_t u = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v); u >= 10;
       u /= 10) {
    ++n;
  }
  return n;
}

// A member as the writer gives it, "key":value, without the comma before it.
size_t MemberSize(std::string_view key, size_t value) { return key.size() + 3 + value; }
size_t BoolSize(bool v) { return v ? 4 : 5; }

}  // namespace

// Repeats by hand the keys and the omission rules of both ToJson functions, so a member added or
// renamed there must be changed here too. Brackets count 2, and n elements have n - 1 commas
// between them, with none for an empty list.
size_t frameJsonSize(const Frame& frame) {
  size_t lines = 2 + (frame.Lines.empty() ? 0 : frame.Lines.size() - 1);
  for (const std::string& line : frame.Lines) lines += core::JsonStringLen(line) + 2;
  size_t styles = 2 + (frame.Styles.empty() ? 0 : frame.Styles.size() - 1);
  for (const Style& s : frame.Styles) {
    // Two braces and the two commas between the three members always written; a default Style
    // comes to 30 bytes. Each optional member below adds its own leading comma.
    size_t n = 2 + 2 + MemberSize("row", DecimalSize(s.Row)) +
               MemberSize("column", DecimalSize(s.Column)) +
               MemberSize("width", DecimalSize(s.Width));
    for (auto [key, set] : {std::pair{"bold", s.Bold}, std::pair{"inverse", s.Inverse},
                            std::pair{"underline", s.Underline}, std::pair{"dim", s.Dim}}) {
      if (set) n += 1 + MemberSize(key, 4);
    }
    if (s.Foreground != 0) n += 1 + MemberSize("foreground", DecimalSize(s.Foreground));
    if (s.Background != 0) n += 1 + MemberSize("background", DecimalSize(s.Background));
    styles += n;
  }
  // Two braces and eleven commas for twelve members.
  return 2 + 11 + MemberSize("columns", DecimalSize(frame.Columns)) +
         MemberSize("rows", DecimalSize(frame.Rows)) +
         MemberSize("cursor_column", DecimalSize(frame.CursorColumn)) +
         MemberSize("cursor_row", DecimalSize(frame.CursorRow)) +
         MemberSize("cursor_visible", BoolSize(frame.CursorVisible)) +
         MemberSize("alternate", BoolSize(frame.Alternate)) +
         MemberSize("application_cursor", BoolSize(frame.ApplicationCursor)) +
         MemberSize("application_keypad", BoolSize(frame.ApplicationKeypad)) +
         MemberSize("bracketed_paste", BoolSize(frame.BracketedPaste)) +
         MemberSize("lines", lines) + MemberSize("styles", styles) +
         MemberSize("truncated", BoolSize(frame.Truncated));
}

namespace {

// An integer member of a JSON object that fits an int.
core::Error ReadIntMember(const core::Json& j, std::string_view key, int* out) {
  // Starting from the field's value keeps its default when the member is absent.
  int64_t v = *out;
  if (core::Error err = core::ReadInt(j, key, &v)) return err;
  if (v < INT32_MIN || v > INT32_MAX) return core::Wrap(core::ErrJsonType, key);
  *out = static_cast<int>(v);
  return {};
}

core::Error ReadColour(const core::Json& j, std::string_view key, uint32_t* out) {
  // Read as 64 bits because a colour may exceed the int range, up to 4294967295.
  int64_t v = 0;
  if (core::Error err = core::ReadInt(j, key, &v)) return err;
  if (v < 0 || v > UINT32_MAX) return core::Wrap(core::ErrJsonType, key);
  *out = static_cast<uint32_t>(v);
  return {};
}

// Fills a local Style first, so a failure halfway leaves *out untouched.
core::Error FromJson(const core::Json& j, Style* out) {
  if (!j.is_object()) return core::ErrJsonType;
  if (core::Error err = core::CheckKnownKeys(j, {"row", "column", "width", "bold", "inverse",
                                                 "underline", "dim", "foreground", "background"})) {
    return err;
  }
  Style s;
  for (auto [key, field] :
       {std::pair{"row", &s.Row}, std::pair{"column", &s.Column}, std::pair{"width", &s.Width}}) {
    if (core::Error err = ReadIntMember(j, key, field)) return err;
  }
  for (auto [key, field] : {std::pair{"bold", &s.Bold}, std::pair{"inverse", &s.Inverse},
                            std::pair{"underline", &s.Underline}, std::pair{"dim", &s.Dim}}) {
    if (core::Error err = core::ReadBool(j, key, field)) return err;
  }
  if (core::Error err = ReadColour(j, "foreground", &s.Foreground)) return err;
  if (core::Error err = ReadColour(j, "background", &s.Background)) return err;
  *out = s;
  return {};
}

}  // namespace

core::Error FromJson(const core::Json& j, Frame* out) {
  if (!j.is_object()) return core::ErrJsonType;
  if (core::Error err = core::CheckKnownKeys(
          j, {"columns", "rows", "cursor_column", "cursor_row", "cursor_visible", "alternate",
              "application_cursor", "application_keypad", "bracketed_paste", "lines", "styles",
              "truncated"})) {
    return err;
  }
  Frame f;
  for (auto [key, field] :
       {std::pair{"columns", &f.Columns}, std::pair{"rows", &f.Rows},
        std::pair{"cursor_column", &f.CursorColumn}, std::pair{"cursor_row", &f.CursorRow}}) {
    if (core::Error err = ReadIntMember(j, key, field)) return err;
  }
  for (auto [key, field] :
       {std::pair{"cursor_visible", &f.CursorVisible}, std::pair{"alternate", &f.Alternate},
        std::pair{"application_cursor", &f.ApplicationCursor},
        std::pair{"application_keypad", &f.ApplicationKeypad},
        std::pair{"bracketed_paste", &f.BracketedPaste}, std::pair{"truncated", &f.Truncated}}) {
    if (core::Error err = core::ReadBool(j, key, field)) return err;
  }
  if (core::Error err = core::ReadStringList(j, "lines", &f.Lines)) return err;
  // A missing or null "styles" counts as no runs; anything else must be an array.
  if (auto it = j.find("styles"); it != j.end() && !it->is_null()) {
    if (!it->is_array()) return core::Wrap(core::ErrJsonType, "styles");
    for (const core::Json& s : *it) {
      Style style;
      // The pointer type selects the Style overload above. One bad run refuses the whole frame.
      if (core::Error err = FromJson(s, &style)) return err;
      f.Styles.push_back(style);
    }
  }
  *out = std::move(f);
  return {};
}

}  // namespace tessaron::terminalemulator
