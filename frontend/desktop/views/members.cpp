// The top-level members of a JSON object, found in one pass over its text without building any
// value: a workbook response's content is skimmed (its strings and brackets followed), never
// parsed or copied.
#include <array>
#include <cstring>

#include "core/format.h"
#include "core/json.h"
#include "frontend/desktop/views/views.h"

namespace tessaron::views {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The bytes that may stand in a number or one of the literals true, false and null.
constexpr std::array<bool, 256> kScalarByte = [] {
  std::array<bool, 256> t{};
  for (char c : std::string_view("0123456789+-.eEtrufalsn")) t[static_cast<uint8_t>(c)] = true;
  return t;
}();

// The bytes that end a run of plain string bytes: the quote, the backslash and the controls.
constexpr std::array<bool, 256> kStringStop = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[static_cast<size_t>(c)] = true;
  t['"'] = true;
  t['\\'] = true;
  return t;
}();

class Scanner {
 public:
  explicit Scanner(std::string_view text) : s_(text) {}

  void SkipSpace() {
    while (pos_ < s_.size() && IsSpace(s_[pos_])) ++pos_;
  }
  bool AtEnd() const { return pos_ >= s_.size(); }
  char Peek() const { return s_[pos_]; }
  size_t pos() const { return pos_; }
  bool Eat(char c) {
    if (pos_ < s_.size() && s_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  // A string from its opening quote to past its closing one.
  bool SkipString() {
    if (!Eat('"')) return false;
    const char* p = s_.data() + pos_;
    const char* end = s_.data() + s_.size();
    while (true) {
      while (p < end && !kStringStop[static_cast<uint8_t>(*p)]) ++p;
      if (p >= end) return false;
      if (*p == '"') {
        pos_ = static_cast<size_t>(p + 1 - s_.data());
        return true;
      }
      if (*p != '\\') return false;  // a raw control character
      if (end - p < 2) return false;
      char e = p[1];
      if (e == 'u') {
        if (end - p < 6) return false;
        for (int i = 2; i < 6; ++i) {
          if (!std::isxdigit(static_cast<unsigned char>(p[i]))) return false;
        }
        p += 6;
      } else if (std::strchr("\"\\/bfnrt", e) != nullptr && e != '\0') {
        p += 2;
      } else {
        return false;
      }
    }
  }

  bool SkipScalar() {
    size_t start = pos_;
    while (pos_ < s_.size() && kScalarByte[static_cast<uint8_t>(s_[pos_])]) ++pos_;
    return pos_ > start;
  }

  // One value of any kind. Nesting is followed with a bit per level (object or array), so depth
  // costs an eighth of a byte a level and no recursion.
  bool SkipValue() {
    std::vector<uint64_t> stack;  // bit set: an object
    size_t depth = 0;
    auto push = [&](bool object) {
      if (depth / 64 >= stack.size()) stack.push_back(0);
      uint64_t bit = uint64_t{1} << (depth % 64);
      stack[depth / 64] = object ? (stack[depth / 64] | bit) : (stack[depth / 64] & ~bit);
      ++depth;
    };
    auto top_is_object = [&] {
      size_t d = depth - 1;
      return ((stack[d / 64] >> (d % 64)) & 1) != 0;
    };
    // The states between tokens: a value is wanted, or what may follow one.
    enum class Want { kValue, kValueOrClose, kKeyOrClose, kKey, kAfterValue };
    Want want = Want::kValue;
    while (true) {
      if (want == Want::kAfterValue && depth == 0) return true;
      SkipSpace();
      if (AtEnd()) return false;
      char c = Peek();
      switch (want) {
        case Want::kValue:
        case Want::kValueOrClose:
          if (want == Want::kValueOrClose && c == ']') {
            ++pos_;
            --depth;
            want = Want::kAfterValue;
            break;
          }
          if (c == '{') {
            ++pos_;
            push(true);
            want = Want::kKeyOrClose;
          } else if (c == '[') {
            ++pos_;
            push(false);
            want = Want::kValueOrClose;
          } else if (c == '"') {
            if (!SkipString()) return false;
            want = Want::kAfterValue;
          } else {
            if (!SkipScalar()) return false;
            want = Want::kAfterValue;
          }
          break;
        case Want::kKeyOrClose:
        case Want::kKey:
          if (want == Want::kKeyOrClose && c == '}') {
            ++pos_;
            --depth;
            want = Want::kAfterValue;
            break;
          }
          if (!SkipString()) return false;
          SkipSpace();
          if (!Eat(':')) return false;
          want = Want::kValue;
          break;
        case Want::kAfterValue:
          if (c == ',') {
            ++pos_;
            want = top_is_object() ? Want::kKey : Want::kValue;
          } else if (c == (top_is_object() ? '}' : ']')) {
            ++pos_;
            --depth;
          } else {
            return false;
          }
          break;
      }
    }
  }

 private:
  std::string_view s_;
  size_t pos_ = 0;
};

core::Error Syntax(size_t at) {
  return core::Wrap(core::ErrJsonSyntax, core::Format("at offset %d", static_cast<uint64_t>(at)));
}

}  // namespace

core::Result<std::vector<RawMember>> ScanTopLevelMembers(std::string_view text) {
  Scanner sc(text);
  sc.SkipSpace();
  if (sc.AtEnd()) return Syntax(sc.pos());
  if (sc.Peek() != '{') {
    // Another kind of value is no object; anything else is no JSON at all.
    Scanner whole(text);
    whole.SkipSpace();
    if (whole.SkipValue()) {
      whole.SkipSpace();
      if (whole.AtEnd()) return core::Wrap(core::ErrJsonType, "the response is not an object");
    }
    return Syntax(sc.pos());
  }
  sc.Eat('{');
  std::vector<RawMember> members;
  sc.SkipSpace();
  if (!sc.Eat('}')) {
    while (true) {
      sc.SkipSpace();
      size_t key_start = sc.pos();
      if (!sc.SkipString()) return Syntax(key_start);
      std::string_view key_text = text.substr(key_start, sc.pos() - key_start);
      RawMember m;
      // Keys are short; the one parser decodes their escapes exactly.
      auto key = core::ParseJson(key_text);
      if (!key.ok() || !key->is_string()) return Syntax(key_start);
      m.key = key->get<std::string>();
      sc.SkipSpace();
      if (!sc.Eat(':')) return Syntax(sc.pos());
      sc.SkipSpace();
      size_t value_start = sc.pos();
      if (!sc.SkipValue()) return Syntax(value_start);
      m.value = text.substr(value_start, sc.pos() - value_start);
      members.push_back(std::move(m));
      sc.SkipSpace();
      if (sc.Eat(',')) continue;
      if (sc.Eat('}')) break;
      return Syntax(sc.pos());
    }
  }
  sc.SkipSpace();
  if (!sc.AtEnd()) return core::Wrap(core::ErrJsonTrailingData, "after the response object");
  return members;
}

core::Result<std::vector<std::string_view>> ScanArrayElements(std::string_view text) {
  Scanner sc(text);
  sc.SkipSpace();
  if (sc.AtEnd()) return Syntax(sc.pos());
  if (!sc.Eat('[')) return core::Wrap(core::ErrJsonType, "the value is not a list");
  std::vector<std::string_view> elements;
  sc.SkipSpace();
  if (!sc.Eat(']')) {
    while (true) {
      sc.SkipSpace();
      size_t start = sc.pos();
      if (!sc.SkipValue()) return Syntax(start);
      elements.push_back(text.substr(start, sc.pos() - start));
      sc.SkipSpace();
      if (sc.Eat(',')) continue;
      if (sc.Eat(']')) break;
      return Syntax(sc.pos());
    }
  }
  sc.SkipSpace();
  if (!sc.AtEnd()) return core::Wrap(core::ErrJsonTrailingData, "after the list");
  return elements;
}

std::string CompactJson(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  bool in_string = false;
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (in_string) {
      out.push_back(c);
      if (c == '\\' && i + 1 < raw.size()) {
        out.push_back(raw[++i]);
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (IsSpace(c)) continue;
    if (c == '"') in_string = true;
    out.push_back(c);
  }
  return out;
}

size_t ValidUtf8Prefix(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return i;
    }
    if (i + len > n) return i;
    if (p[i + 1] < lo || p[i + 1] > hi) return i;
    for (size_t k = 2; k < len; ++k) {
      if (p[i + k] < 0x80 || p[i + k] > 0xBF) return i;
    }
    i += len;
  }
  return n;
}

}  // namespace tessaron::views
