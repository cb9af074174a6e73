// Go-style formatting of the system's own texts, so messages are written exactly as quoted:
//   %v  the value's plain text        %s  text        %d  decimal integer
//   %q  double-quoted with Go escapes  %w  an error's text (Errorf keeps it as a cause; with
//                                         several %w the error has each of them as a cause)
//   %%  a percent sign
// A verb without an argument is written as "%!v(MISSING)"; surplus arguments are ignored.
// Thread-safe; never throws.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/error.h"

namespace tessaron::core {

// Go's %q of a string (strconv.Quote): double quotes, \a \b \f \n \r \t \v \\ \" escapes, the
// other ASCII controls as \xNN, every other character that is not printable (IsPrintRune:
// spaces other than U+0020, format characters such as the invisible tag characters,
// unassigned code points) as \uNNNN in the Basic Multilingual Plane and \UNNNNNNNN above it,
// invalid UTF-8 bytes as \xNN. So a quoted text shows every character a reader could not see.
std::string Quote(std::string_view text);

namespace format_internal {

struct Arg {
  enum class Kind { kText, kSigned, kUnsigned, kDouble, kBool, kError };
  Kind kind = Kind::kText;
  std::string text;
  int64_t i = 0;
  uint64_t u = 0;
  double d = 0;
  Error err;
};

inline Arg MakeArg(std::string_view s) { return Arg{Arg::Kind::kText, std::string(s)}; }
inline Arg MakeArg(const std::string& s) { return MakeArg(std::string_view(s)); }
inline Arg MakeArg(const char* s) { return MakeArg(std::string_view(s ? s : "")); }
inline Arg MakeArg(bool b) {
  Arg a;
  a.kind = Arg::Kind::kBool;
  a.i = b ? 1 : 0;
  return a;
}
inline Arg MakeArg(const Error& e) {
  Arg a;
  a.kind = Arg::Kind::kError;
  a.err = e;
  return a;
}
template <typename T>
requires std::is_integral_v<T> &&(!std::is_same_v<T, bool>)Arg MakeArg(T v) {
  Arg a;
  if constexpr (std::is_signed_v<T>) {
    a.kind = Arg::Kind::kSigned;
    a.i = static_cast<int64_t>(v);
  } else {
    a.kind = Arg::Kind::kUnsigned;
    a.u = static_cast<uint64_t>(v);
  }
  return a;
}
template <typename T>
requires std::is_floating_point_v<T> Arg MakeArg(T v) {
  Arg a;
  a.kind = Arg::Kind::kDouble;
  a.d = static_cast<double>(v);
  return a;
}

std::string FormatArgs(std::string_view fmt, const std::vector<Arg>& args);
std::vector<Error> Wrapped(std::string_view fmt, const std::vector<Arg>& args);

}  // namespace format_internal

template <typename... Args>
std::string Format(std::string_view fmt, const Args&... args) {
  return format_internal::FormatArgs(fmt, {format_internal::MakeArg(args)...});
}

// Like Format, but returns an Error; every %w argument becomes one of its causes, in order, so
// Is() finds each ("%w: %w" over a sentinel and a system error is both).
template <typename... Args>
Error Errorf(std::string_view fmt, const Args&... args) {
  std::vector<format_internal::Arg> list{format_internal::MakeArg(args)...};
  return Error::WithCauses(format_internal::FormatArgs(fmt, list),
                           format_internal::Wrapped(fmt, list));
}

// Go's shortest float text for %v (strconv 'g' with the shortest precision: an exponent when
// the decimal exponent is below -4 or at least 6, at least two exponent digits).
std::string FormatFloat(double v);

}  // namespace tessaron::core
