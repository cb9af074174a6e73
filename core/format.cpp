/*
 * Renders typed arguments as Go-style text. FormatArgs walks the format string once, gives each
 * verb the next argument and renders it through Plain, which hands doubles to FormatFloat; %q then
 * runs that plain text through Quote. Wrapped walks the same format again and collects the error
 * arguments of %w, so both loops must consume arguments by the same rules or causes would be taken
 * from the wrong verbs. Everything is built in local strings, with no state kept between calls.
 */
#include "core/format.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "core/utf8.h"

namespace tessaron::core {

namespace {

// Shortest round-trip digits and decimal exponent of a finite, non-zero |v|:
// v = 0.d1d2d3... * 10^point.
void ShortestDigits(double v, std::string* digits, int* point) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific);
  std::string s(buf, res.ptr);
  auto e = s.find('e');
  std::string mant = s.substr(0, e);
  // stoi accepts the sign and leading zero, so "+05" reads as 5. For 123456.0 the text is
  // "1.23456e+05", which gives the digits "123456" and a point of 6.
  int exp = std::stoi(s.substr(e + 1));
  digits->clear();
  for (char c : mant) {
    if (c != '.') digits->push_back(c);
  }
  while (digits->size() > 1 && digits->back() == '0') digits->pop_back();
  *point = exp + 1;
}

// Writes exactly `width` digits, highest first, zero-padded: 7 with width 2 becomes "07". Bits
// above the width are dropped.
void AppendHex(std::string* out, unsigned v, int width) {
  static const char kHex[] = "0123456789abcdef";
  for (int i = width - 1; i >= 0; --i) out->push_back(kHex[(v >> (4 * i)) & 0xF]);
}

}  // namespace

std::string Quote(std::string_view text) {
  std::string out = "\"";
  size_t i = 0;
  while (i < text.size()) {
    size_t len = 0;
    char32_t r = DecodeRune(text.substr(i), &len);
    // A genuine U+FFFD in the text takes three bytes, so the length tells it from a decoding
    // failure. Only one byte is consumed on failure, and decoding restarts at the next.
    if (r == kRuneError && len <= 1) {
      out += "\\x";
      AppendHex(&out, static_cast<unsigned char>(text[i]), 2);
      i += 1;
      continue;
    }
    i += len;
    // Each `continue` here goes on with the outer loop, past the printability test below.
    switch (r) {
      case '\a':
        out += "\\a";
        continue;
      case '\b':
        out += "\\b";
        continue;
      case '\f':
        out += "\\f";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\v':
        out += "\\v";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '"':
        out += "\\\"";
        continue;
      default:
        break;
    }
    if (IsPrintRune(r)) {
      AppendRune(&out, r);
    } else if (r < 0x20 || r == 0x7F) {
      out += "\\x";
      AppendHex(&out, r, 2);
    } else if (r < 0x10000) {
      out += "\\u";
      AppendHex(&out, r, 4);
    } else {
      out += "\\U";
      AppendHex(&out, r, 8);
    }
  }
  out += '"';
  return out;
}

std::string FormatFloat(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  // Zero has no leading digit for ShortestDigits to work with, and only signbit can tell -0 from
  // 0.
  if (v == 0) return std::signbit(v) ? "-0" : "0";
  std::string digits;
  int point = 0;
  ShortestDigits(v, &digits, &point);
  std::string out = v < 0 ? "-" : "";
  int exp = point - 1;
  // 1e6 has exponent 6 and becomes "1e+06", while 123456 has exponent 5 and stays plain.
  if (exp < -4 || exp >= 6) {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += exp < 0 ? "e-" : "e+";
    int a = exp < 0 ? -exp : exp;
    if (a < 10) out += '0';
    out += std::to_string(a);
    return out;
  }
  // 0.0001 has the digit "1" and point -3, so three zeros follow "0.".
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-point), '0');
    out += digits;
  } else if (static_cast<size_t>(point) >= digits.size()) {
    out += digits;
    out.append(static_cast<size_t>(point) - digits.size(), '0');
  } else {
    out += digits.substr(0, static_cast<size_t>(point));
    out += '.';
    out += digits.substr(static_cast<size_t>(point));
  }
  return out;
}

namespace format_internal {

namespace {

// `kind` decides which field holds the value; a bool is kept in `i`.
std::string Plain(const Arg& a) {
  switch (a.kind) {
    case Arg::Kind::kText:
      return a.text;
    case Arg::Kind::kSigned:
      return std::to_string(a.i);
    case Arg::Kind::kUnsigned:
      return std::to_string(a.u);
    case Arg::Kind::kDouble:
      return FormatFloat(a.d);
    case Arg::Kind::kBool:
      return a.i ? "true" : "false";
    case Arg::Kind::kError:
      return a.err ? a.err.text() : "<nil>";
  }
  return {};
}

}  // namespace

std::string FormatArgs(std::string_view fmt, const std::vector<Arg>& args) {
  std::string out;
  out.reserve(fmt.size() + 16);
  size_t next = 0;
  for (size_t i = 0; i < fmt.size(); ++i) {
    char c = fmt[i];
    // A percent sign at the very end has no verb and is copied as text.
    if (c != '%' || i + 1 == fmt.size()) {
      out.push_back(c);
      continue;
    }
    char verb = fmt[++i];
    if (verb == '%') {
      out.push_back('%');
      continue;
    }
    if (next >= args.size()) {
      out += "%!";
      out.push_back(verb);
      out += "(MISSING)";
      continue;
    }
    const Arg& a = args[next++];
    switch (verb) {
      case 'q':
        // Quoting works on the plain text of any kind, so the number 5 comes out as "5" in quotes.
        out += Quote(Plain(a));
        break;
      case 'd':
        if (a.kind == Arg::Kind::kDouble) {
          out += "%!d(float64=" + FormatFloat(a.d) + ")";
        } else {
          out += Plain(a);
        }
        break;
      default:
        out += Plain(a);
        break;
    }
  }
  return out;
}

std::vector<Error> Wrapped(std::string_view fmt, const std::vector<Arg>& args) {
  std::vector<Error> out;
  size_t next = 0;
  // Writing the bound as i + 1 avoids the wrap-around that size() - 1 would have on an empty
  // format.
  for (size_t i = 0; i + 1 < fmt.size(); ++i) {
    if (fmt[i] != '%') continue;
    char verb = fmt[++i];
    if (verb == '%') continue;
    if (next >= args.size()) break;
    const Arg& a = args[next++];
    // A null error still uses up its argument but adds no cause.
    if (verb == 'w' && a.kind == Arg::Kind::kError && a.err) out.push_back(a.err);
  }
  return out;
}

}  // namespace format_internal
}  // namespace tessaron::core
