// %q of arbitrary text, and of the same bytes made valid UTF-8: the quoted form reads back to
// exactly the text, and shows no character a reader could not see. Each escape is the one the
// quoting rules give: \x for ASCII controls and invalid bytes, \u and \U for other characters
// that are not printable, in and above the Basic Multilingual Plane.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "core/format.h"
#include "core/utf8.h"

namespace core = tessaron::core;

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

std::optional<uint32_t> Hex(std::string_view s, size_t at, size_t n) {
  if (at + n > s.size()) return std::nullopt;
  uint32_t v = 0;
  for (size_t i = at; i < at + n; ++i) {
    char c = s[i];
    if (c >= '0' && c <= '9') {
      v = v * 16 + static_cast<uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      v = v * 16 + static_cast<uint32_t>(c - 'a' + 10);
    } else {
      return std::nullopt;  // the quoting writes lower-case hex only
    }
  }
  return v;
}

// Reads a quoted text back, refusing anything the quoting would not have written.
std::string Unquote(std::string_view q) {
  Check(q.size() >= 2 && q.front() == '"' && q.back() == '"');
  q = q.substr(1, q.size() - 2);
  std::string out;
  size_t i = 0;
  while (i < q.size()) {
    if (q[i] != '\\') {
      size_t len = 0;
      char32_t r = core::DecodeRune(q.substr(i), &len);
      Check(!(r == core::kRuneError && len <= 1));  // the quoted form is valid UTF-8
      Check(r != '"' && core::IsPrintRune(r));      // and shows only what can be seen
      out.append(q.substr(i, len));
      i += len;
      continue;
    }
    Check(i + 1 < q.size());
    char e = q[i + 1];
    i += 2;
    switch (e) {
      case 'a':
        out += '\a';
        continue;
      case 'b':
        out += '\b';
        continue;
      case 'f':
        out += '\f';
        continue;
      case 'n':
        out += '\n';
        continue;
      case 'r':
        out += '\r';
        continue;
      case 't':
        out += '\t';
        continue;
      case 'v':
        out += '\v';
        continue;
      case '\\':
        out += '\\';
        continue;
      case '"':
        out += '"';
        continue;
      case 'x': {
        auto v = Hex(q, i, 2);
        Check(v.has_value());
        i += 2;
        // Below 0x80 only the controls without a letter escape; above, an invalid byte.
        if (*v < 0x80) {
          Check(*v < 0x20 || *v == 0x7F);
          Check(*v != '\a' && *v != '\b' && *v != '\f' && *v != '\n' && *v != '\r' && *v != '\t' &&
                *v != '\v');
        }
        out += static_cast<char>(*v);
        continue;
      }
      case 'u':
      case 'U': {
        const size_t n = e == 'u' ? 4 : 8;
        auto v = Hex(q, i, n);
        Check(v.has_value());
        i += n;
        Check(e == 'u' ? *v >= 0x80 && *v < 0x10000 : *v >= 0x10000 && *v <= 0x10FFFF);
        Check(!(*v >= 0xD800 && *v <= 0xDFFF));
        Check(!core::IsPrintRune(*v));
        core::AppendRune(&out, *v);
        continue;
      }
      default:
        Check(false);
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  Check(Unquote(core::Quote(bytes)) == bytes);
  std::string valid = core::ToValidUTF8(bytes);
  Check(Unquote(core::Quote(valid)) == valid);
  return 0;
}
