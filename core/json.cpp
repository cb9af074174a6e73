/*
 * Writes, parses and reads JSON on top of nlohmann's value type. WriteJson recurses through
 * WriteValue, with strings going through EscapeString and floats through JsonFloat. ParseJson
 * first refuses a byte-order mark and NUL bytes, then lets the library's parser send events to a
 * Builder, which assembles the tree on a stack of open containers. The Read functions take single
 * fields out of a parsed object, and all of them get their field through Member, so a missing
 * field and a null one are treated alike.
 */
#include "core/json.h"

#include <charconv>
#include <cmath>
#include <iterator>
#include <set>
#include <vector>

#include "core/format.h"
#include "core/utf8.h"

namespace tessaron::core {

// Failures in parsing and field reading carry one of these as a cause, mostly wrapped with an
// offset, key or parser text. Compare by cause and not by message.
const Error ErrJsonSyntax = Error::New("json: syntax error");
const Error ErrJsonTrailingData = Error::New("json: trailing data after the first value");
const Error ErrJsonDuplicateKey = Error::New("json: duplicate key");
const Error ErrJsonUnknownField = Error::New("json: unknown field");
const Error ErrJsonType = Error::New("json: wrong type");
const Error ErrJsonTooDeep = Error::New("json: nesting too deep");

namespace {

const char kHex[] = "0123456789abcdef";

// The bytes written as they are: printable ASCII but the quote and the backslash, and with
// HTML escaping also without "<", ">" and "&".
struct PlainBytes {
  // Indexed by the unsigned byte. Bytes from 0x80 up stay false so that they leave the fast loop
  // and have their UTF-8 checked; 0x7F is true, since JSON allows it unescaped.
  bool plain[256] = {};
  constexpr explicit PlainBytes(bool html) {
    for (int c = 0x20; c < 0x80; ++c) plain[c] = true;
    plain[static_cast<unsigned char>('"')] = false;
    plain[static_cast<unsigned char>('\\')] = false;
    if (html) {
      plain[static_cast<unsigned char>('<')] = false;
      plain[static_cast<unsigned char>('>')] = false;
      plain[static_cast<unsigned char>('&')] = false;
    }
  }
};
constexpr PlainBytes kPlainHtml(true);
constexpr PlainBytes kPlainText(false);

// The one escaping of a string's contents, without the quotes. `emit` receives the pieces in
// order; the writer appends them and JsonStringLen counts them, so the measure can never drift
// from what is written.
template <typename Emit>
void EscapeString(std::string_view s, bool html, Emit&& emit) {
  size_t i = 0;
  size_t plain = 0;  // start of the run of bytes copied as they are
  // Emits the pending run up to `upto`, if there is one. The caller must then move `plain` past
  // the bytes it replaces, or they would be emitted a second time.
  auto flush = [&](size_t upto) {
    if (upto > plain) emit(s.substr(plain, upto - plain));
  };
  const bool* as_is = html ? kPlainHtml.plain : kPlainText.plain;
  while (i < s.size()) {
    // Runs of bytes written as they are, most of any text, in a tight loop.
    while (i < s.size() && as_is[static_cast<unsigned char>(s[i])]) ++i;
    if (i == s.size()) break;
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      const char* esc = nullptr;
      // Six characters and a terminator, which the string_view built from `esc` needs to find its
      // length.
      char hex[7];
      switch (c) {
        case '"':
          esc = "\\\"";
          break;
        case '\\':
          esc = "\\\\";
          break;
        case '\n':
          esc = "\\n";
          break;
        case '\r':
          esc = "\\r";
          break;
        case '\t':
          esc = "\\t";
          break;
        default:
          // Every other control character, backspace and form feed included, and the HTML
          // characters take the six-byte form with lower-case hex.
          if (c < 0x20 || (html && (c == '<' || c == '>' || c == '&'))) {
            hex[0] = '\\';
            hex[1] = 'u';
            hex[2] = '0';
            hex[3] = '0';
            hex[4] = kHex[c >> 4];
            hex[5] = kHex[c & 0xF];
            hex[6] = 0;
            esc = hex;
          }
          break;
      }
      if (esc != nullptr) {
        flush(i);
        // `hex` lives only for this pass of the loop, so `emit` must use the piece before it
        // returns.
        emit(std::string_view(esc));
        plain = i + 1;
      }
      ++i;
      continue;
    }
    size_t len = MultiByteRuneLen(s.substr(i));
    if (len == 0) {
      // Each malformed byte gets its own replacement, and scanning resumes at the very next byte,
      // so a valid character after a broken one is kept.
      flush(i);
      emit(std::string_view("\\ufffd"));
      plain = i + 1;
      len = 1;
    } else if (len == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(s[i + 2]) | 1) == 0xA9) {
      // U+2028 and U+2029, which end a line in JavaScript.
      flush(i);
      // The two separators differ only in their last byte, A8 or A9; the test above sets the
      // lowest bit to match both at once.
      emit(std::string_view(s[i + 2] == '\xA8' ? "\\u2028" : "\\u2029"));
      plain = i + len;
    }
    // A valid sequence is only stepped over here; it stays in the pending run and is copied with
    // it.
    i += len;
  }
  flush(s.size());
}

void WriteString(std::string* out, std::string_view s, bool html) {
  out->push_back('"');
  EscapeString(s, html, [out](std::string_view piece) { out->append(piece); });
  out->push_back('"');
}

// Returns false as soon as a NaN or infinity turns up at any depth. `out` then holds a
// half-written text that the caller must throw away. The recursion goes as deep as the value is
// nested.
bool WriteValue(std::string* out, const Json& v, const JsonWriteOptions& o, int depth) {
  // Does nothing without an indent, which is what makes the compact form a single line.
  auto newline = [&](int d) {
    if (o.indent <= 0) return;
    out->push_back('\n');
    out->append(static_cast<size_t>(d * o.indent), ' ');
  };
  switch (v.type()) {
    case Json::value_t::null:
      *out += "null";
      return true;
    case Json::value_t::boolean:
      *out += v.get<bool>() ? "true" : "false";
      return true;
    case Json::value_t::number_integer:
      *out += std::to_string(v.get<int64_t>());
      return true;
    case Json::value_t::number_unsigned:
      *out += std::to_string(v.get<uint64_t>());
      return true;
    case Json::value_t::number_float: {
      double d = v.get<double>();
      if (!std::isfinite(d)) return false;
      *out += JsonFloat(d);
      return true;
    }
    case Json::value_t::string:
      WriteString(out, v.get_ref<const std::string&>(), o.escape_html);
      return true;
    case Json::value_t::binary:
      *out += "null";
      return true;
    case Json::value_t::discarded:
      *out += "null";
      return true;
    case Json::value_t::array: {
      out->push_back('[');
      bool first = true;
      for (const auto& e : v) {
        if (!first) out->push_back(',');
        first = false;
        newline(depth + 1);
        if (!WriteValue(out, e, o, depth + 1)) return false;
      }
      // The closing bracket gets its own line only if there were elements, so an empty array stays
      // "[]" even when indenting.
      if (!v.empty()) newline(depth);
      out->push_back(']');
      return true;
    }
    case Json::value_t::object: {
      out->push_back('{');
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out->push_back(',');
        first = false;
        newline(depth + 1);
        WriteString(out, it.key(), o.escape_html);
        out->push_back(':');
        if (o.indent > 0) out->push_back(' ');
        if (!WriteValue(out, it.value(), o, depth + 1)) return false;
      }
      if (!v.empty()) newline(depth);
      out->push_back('}');
      return true;
    }
  }
  return true;
}

// Builds an ordered_json through nlohmann's SAX interface so duplicate keys and depth can be
// checked while parsing; nothing here throws.
class Builder {
 public:
  Builder(const JsonReadOptions& o) : opts_(o) {}
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  // Every scalar event ends in Put. Returning false from any event makes the parser stop.
  bool null() { return Put(Json()); }
  bool boolean(bool v) { return Put(Json(v)); }
  bool number_integer(number_integer_t v) { return Put(Json(v)); }
  bool number_unsigned(number_unsigned_t v) { return Put(Json(v)); }
  bool number_float(number_float_t v, const string_t&) { return Put(Json(v)); }
  bool string(string_t& v) { return Put(Json(std::move(v))); }
  bool binary(binary_t&) { return Put(Json()); }
  bool start_object(std::size_t) {
    // Checked before the push, so with a max_depth of 2 two containers may be open and the third
    // is refused.
    if (!Deeper()) return false;
    stack_.push_back(Frame{Json::object(), {}, {}, true});
    return true;
  }
  bool key(string_t& k) {
    Frame& f = stack_.back();
    if (opts_.refuse_duplicate_keys) {
      // The set is filled only when duplicates are refused. Quoting the key in the error keeps
      // invisible characters in it readable.
      if (!f.keys.insert(k).second) {
        error_ = Wrap(ErrJsonDuplicateKey, Quote(k));
        return false;
      }
    }
    // The value arrives in a later event, possibly after a whole nested container, so the key
    // waits in its own frame.
    f.pending_key = std::move(k);
    return true;
  }
  bool end_object() { return Close(); }
  bool start_array(std::size_t) {
    if (!Deeper()) return false;
    stack_.push_back(Frame{Json::array(), {}, {}, false});
    return true;
  }
  bool end_array() { return Close(); }
  bool parse_error(std::size_t pos, const std::string&, const nlohmann::detail::exception& ex) {
    if (!error_) {
      std::string what = ex.what();
      // The library's message wording is the only sign used to tell trailing data from other
      // syntax errors. If an upgrade changes that phrase, such input is reported as ErrJsonSyntax
      // instead.
      if (what.find("; expected end of input") != std::string::npos) {
        error_ = Wrap(ErrJsonTrailingData, Format("at offset %d", static_cast<uint64_t>(pos)));
      } else {
        // nlohmann's texts begin "[json.exception.parse_error.101] parse error at ...".
        auto cut = what.find("] ");
        error_ = Wrap(ErrJsonSyntax, cut == std::string::npos ? what : what.substr(cut + 2));
      }
    }
    return false;
  }

  // Moves the tree out, so it is meant to be called once, after a successful parse.
  Json TakeRoot() { return std::move(root_); }
  const Error& error() const { return error_; }

 private:
  // One container that is still open. `pending_key` and `keys` matter only for objects.
  struct Frame {
    Json value;
    std::string pending_key;
    std::set<std::string> keys;
    bool is_object;
  };
  bool Deeper() {
    if (stack_.size() >= opts_.max_depth) {
      error_ = ErrJsonTooDeep;
      return false;
    }
    return true;
  }
  // Adds a finished value to the innermost open container, or makes it the root when none is open.
  bool Put(Json v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return true;
    }
    Frame& f = stack_.back();
    if (f.is_object) {
      // Where duplicate keys are allowed, the later value overwrites the earlier one:
      // {"a":1,"a":2} ends with a as 2.
      f.value[f.pending_key] = std::move(v);
    } else {
      f.value.push_back(std::move(v));
    }
    return true;
  }
  bool Close() {
    // The frame has to be popped before Put, which would otherwise add the container to itself
    // instead of its parent. For [[1]] the inner array is put into the outer one; closing the
    // outer leaves the stack empty, and it becomes the root.
    Json v = std::move(stack_.back().value);
    stack_.pop_back();
    return Put(std::move(v));
  }
  // Only a reference, so the options must outlive the builder.
  const JsonReadOptions& opts_;
  std::vector<Frame> stack_;
  Json root_;
  Error error_;
};

// The result points into `object` and is good only while that object lives unchanged. Null means
// that the field is absent, is null, or that `object` is no object at all.
const Json* Member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(std::string(key));
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

Error TypeError(std::string_view key, std::string_view want) {
  return Wrap(ErrJsonType, Format("field %q must be %s", std::string(key), std::string(want)));
}

}  // namespace

void AppendJsonString(std::string* out, std::string_view text, bool escape_html) {
  WriteString(out, text, escape_html);
}

// The two surrounding quotes are not counted: a letter and a newline measure 3, while
// AppendJsonString writes 5 bytes for them.
size_t JsonStringLen(std::string_view text, bool escape_html) {
  size_t n = 0;
  EscapeString(text, escape_html, [&n](std::string_view piece) { n += piece.size(); });
  return n;
}

// Expects a finite value, which WriteValue checks first. The limits for exponent form differ from
// those of FormatFloat: 1e6 is 1000000 here but 1e+06 in a message.
std::string JsonFloat(double v) {
  if (v == 0) return std::signbit(v) ? "-0" : "0";
  double a = std::fabs(v);
  char buf[64];
  // The shortest digits that read back as the same double, as d.ddd…e±XX.
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string s(buf, res.ptr);
  auto e = s.find('e');
  // 1e-6 is still written as 0.000001, while 1e21 keeps its exponent as 1e+21.
  if (a < 1e-6 || a >= 1e21) {
    // Go writes "1e-07" as "1e-7": drop a leading zero of a two-digit negative exponent.
    if (s.size() - e == 4 && s[e + 1] == '-' && s[e + 2] == '0') s.erase(e + 2, 1);
    return s;
  }
  // Plain digits: the same shortest digits, padded with zeros. (The fixed form of to_chars
  // would spell out a large double's exact binary value, 2^63 as 9223372036854775808, where
  // the shortest form reads 9223372036854776000.)
  int exp = std::stoi(s.substr(e + 1));
  std::string digits;
  // Starts after the minus sign, which is added back separately below.
  for (size_t i = v < 0 ? 1 : 0; i < e; ++i) {
    if (s[i] != '.') digits.push_back(s[i]);
  }
  std::string out = v < 0 ? "-" : "";
  int point = exp + 1;  // digits before the decimal point
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-point), '0');
    out += digits;
  } else if (static_cast<size_t>(point) >= digits.size()) {
    // 2^63 has 16 shortest digits and a point of 19, so three zeros are appended.
    out += digits;
    out.append(static_cast<size_t>(point) - digits.size(), '0');
  } else {
    out += digits.substr(0, static_cast<size_t>(point));
    out += '.';
    out += digits.substr(static_cast<size_t>(point));
  }
  return out;
}

Result<std::string> WriteJson(const Json& value, JsonWriteOptions options) {
  std::string out;
  if (!WriteValue(&out, value, options, 0)) {
    return Error::New("json: unsupported value: NaN or infinity");
  }
  return out;
}

// One NaN or infinity anywhere turns the whole document into "null", not just the value concerned.
std::string WriteJsonOrNull(const Json& value, JsonWriteOptions options) {
  auto r = WriteJson(value, options);
  return r.ok() ? std::move(r).value() : std::string("null");
}

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Reads a stream for nlohmann with every NUL byte turned into another control character, which
// JSON refuses wherever it stands; the reader itself would take a NUL for the end of the input.
class NoNulIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = char;

  // A default-constructed iterator marks the end of the input.
  NoNulIterator() = default;
  explicit NoNulIterator(std::istream& in) : it_(in) {}
  char operator*() const {
    char c = *it_;
    return c == '\0' ? '\x01' : c;
  }
  NoNulIterator& operator++() {
    ++it_;
    return *this;
  }
  NoNulIterator operator++(int) {
    NoNulIterator old = *this;
    ++it_;
    return old;
  }
  // Stream buffer iterators are equal when both or neither are at the end, so this is useful only
  // for comparing with the end iterator.
  bool operator==(const NoNulIterator& o) const { return it_ == o.it_; }
  bool operator!=(const NoNulIterator& o) const { return it_ != o.it_; }

 private:
  std::istreambuf_iterator<char> it_;
};

}  // namespace

bool IsJsonValue(std::string_view text) {
  // The reader would stop at the NUL and could accept the part before it as a complete value.
  if (text.find('\0') != std::string_view::npos) return false;
  // No JSON text begins with 0xEF, so this refuses exactly the mark nlohmann would skip.
  if (!text.empty() && text[0] == kByteOrderMark[0]) return false;
  return Json::accept(text.begin(), text.end(), /*ignore_comments=*/false);
}

bool IsJsonValue(std::istream& in) {
  // peek leaves the byte in place, so the parser still sees the value from its start. The parse
  // itself consumes the stream; a caller that wants to read it again must rewind.
  auto first = in.peek();
  if (first == std::istream::traits_type::eof()) return false;
  if (static_cast<char>(first) == kByteOrderMark[0]) return false;
  return Json::accept(NoNulIterator(in), NoNulIterator(), /*ignore_comments=*/false);
}

Result<Json> ParseJson(std::string_view text, JsonReadOptions options) {
  if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
    return Wrap(ErrJsonSyntax, "byte-order mark at offset 0");
  }
  // nlohmann reads a NUL byte as the end of the input, which would hide whatever follows it.
  // A NUL is never valid JSON, so anything from it on is refused.
  if (size_t nul = text.find('\0'); nul != std::string_view::npos) {
    // The part before the NUL is parsed first so that an earlier error is the one reported. It
    // contains no NUL, so this recurses only once. For {"a":1} followed by a NUL the error names
    // offset 7; if the NUL cuts a string short, the result is a syntax error.
    auto head = ParseJson(text.substr(0, nul), options);
    if (!head.ok()) return head.error();
    return Wrap(ErrJsonTrailingData, Format("at offset %d", static_cast<uint64_t>(nul)));
  }
  Builder b(options);
  bool ok = Json::sax_parse(text.begin(), text.end(), &b, nlohmann::detail::input_format_t::json,
                            /*strict=*/true, /*ignore_comments=*/false);
  if (!ok || b.error()) {
    // The builder's error says what went wrong; the bare syntax error is a fallback for a parser
    // that stopped without reporting one.
    if (b.error()) return b.error();
    return Error(ErrJsonSyntax);
  }
  return b.TakeRoot();
}

// Reports the first key, in the object's own order, that is not in `known`. With an empty list any
// key is refused, and only an empty object passes.
Error CheckKnownKeys(const Json& object, std::initializer_list<std::string_view> known) {
  if (!object.is_object()) return Wrap(ErrJsonType, "expected an object");
  for (auto it = object.begin(); it != object.end(); ++it) {
    bool found = false;
    for (auto k : known) {
      if (it.key() == k) {
        found = true;
        break;
      }
    }
    if (!found)
      return Error::WithCause("json: unknown field " + Quote(it.key()), ErrJsonUnknownField);
  }
  return Error();
}

// A missing or null field succeeds and leaves `*out` alone, so callers can set a default
// beforehand. A wrong type leaves it alone too. The other Read functions keep the same rule.
Error ReadString(const Json& object, std::string_view key, std::string* out) {
  const Json* m = Member(object, key);
  if (!m) return Error();
  if (!m->is_string()) return TypeError(key, "a string");
  *out = m->get<std::string>();
  return Error();
}

Error ReadBool(const Json& object, std::string_view key, bool* out) {
  const Json* m = Member(object, key);
  if (!m) return Error();
  if (!m->is_boolean()) return TypeError(key, "a boolean");
  *out = m->get<bool>();
  return Error();
}

Error ReadInt(const Json& object, std::string_view key, int64_t* out) {
  const Json* m = Member(object, key);
  if (!m) return Error();
  if (m->is_number_integer()) {
    // is_number_integer is also true for unsigned values, and one above INT64_MAX would turn
    // negative in the conversion. 9223372036854775808 is therefore refused.
    if (m->is_number_unsigned() && m->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX))
      return TypeError(key, "an integer in range");
    *out = m->get<int64_t>();
    return Error();
  }
  if (m->is_number_float()) {
    double d = m->get<double>();
    // Accepts whole numbers written as floats, such as 3.0 or 1e3, and refuses 1.5. The bounds lie
    // just inside the int64_t range, so the cast is always defined; NaN fails the equality and
    // infinities fail the bounds.
    if (std::floor(d) == d && d >= -9.2e18 && d <= 9.2e18) {
      *out = static_cast<int64_t>(d);
      return Error();
    }
  }
  return TypeError(key, "an integer");
}

Error ReadDouble(const Json& object, std::string_view key, double* out) {
  const Json* m = Member(object, key);
  if (!m) return Error();
  // Integers are accepted as well; beyond 2^53 they may be rounded when converted to a double.
  if (!m->is_number()) return TypeError(key, "a number");
  *out = m->get<double>();
  return Error();
}

Error ReadStringList(const Json& object, std::string_view key, std::vector<std::string>* out) {
  const Json* m = Member(object, key);
  if (!m) return Error();
  if (!m->is_array()) return TypeError(key, "a list of strings");
  // Collected separately so that a bad element, as in ["a", 1], leaves `*out` untouched. An empty
  // array does replace it with an empty list, unlike a missing field.
  std::vector<std::string> list;
  for (const auto& e : *m) {
    if (!e.is_string()) return TypeError(key, "a list of strings");
    list.push_back(e.get<std::string>());
  }
  *out = std::move(list);
  return Error();
}

// Containers count as empty only when they have no elements, so [null] and {"a":""} are not empty.
// Negative zero compares equal to 0 and is.
bool IsEmptyJson(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return true;
    case Json::value_t::boolean:
      return !v.get<bool>();
    case Json::value_t::number_integer:
      return v.get<int64_t>() == 0;
    case Json::value_t::number_unsigned:
      return v.get<uint64_t>() == 0;
    case Json::value_t::number_float:
      return v.get<double>() == 0;
    case Json::value_t::string:
      return v.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object:
      return v.empty();
    default:
      return false;
  }
}

// An empty value is skipped, not erased: if the key is already present, its old value stays.
// `object` must be an object or null, which the indexing turns into an object.
void PutOmitEmpty(Json& object, std::string_view key, Json value) {
  if (IsEmptyJson(value)) return;
  object[std::string(key)] = std::move(value);
}

}  // namespace tessaron::core
