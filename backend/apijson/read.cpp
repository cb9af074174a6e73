// Input of the proto3 mapping: strict JSON first (one value, no duplicate keys), then a walk of
// the value against the message's descriptor that sets fields by reflection.

#include <google/protobuf/descriptor.h>
#include <google/protobuf/util/json_util.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <set>
#include <string>

#include "backend/apijson/apijson.h"
#include "backend/apijson/wire_values.h"
#include "core/format.h"

namespace tessaron::apijson {

namespace internal {
// ReadMessage asks both before it treats a message as an object of fields. The first selects the
// time reader, the second the types handed to protobuf's own JSON parser.
bool IsTimestamp(const google::protobuf::Descriptor* d);
bool IsSpecialWellKnown(const google::protobuf::Descriptor* d);
}  // namespace internal

namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;
using internal::IsSpecialWellKnown;
using internal::IsTimestamp;

// Names the JSON kind for "want ..., got ..." errors. The signed, unsigned and floating number
// types all fall to the default, so each is called "number".
const char* KindOf(const core::Json& v) {
  switch (v.type()) {
    case core::Json::value_t::null:
      return "null";
    case core::Json::value_t::boolean:
      return "bool";
    case core::Json::value_t::string:
      return "string";
    case core::Json::value_t::array:
      return "array";
    case core::Json::value_t::object:
      return "object";
    default:
      return "number";
  }
}

// Walks one JSON value against a message. ReadMessage matches keys to fields, ReadField splits
// maps and lists into single values, and SetScalarOrMessage stores one value or goes back into
// ReadMessage for a sub-message. The first error ends the walk and gains the field name at each
// level on its way up, as in: field "inner": field "count": want integer, got object. Fields are
// set as they are read, so after an error the message is half filled and Unmarshal has to clear
// it.
class Reader {
 public:
  // Only the treatment of unknown keys matters for input. Both spellings of a field name are
  // accepted whatever the settings say about names.
  explicit Reader(const Settings& s) : discard_(s.unknown == UnknownFields::kDiscard) {}

  core::Error ReadMessage(const core::Json& v, Message* m, size_t depth) {
    const Descriptor* d = m->GetDescriptor();
    // Unmarshal starts at 1 and each sub-message adds one; a list or map around it adds nothing.
    // The check comes first, so it stops the recursion before more of the value is read.
    if (depth > kMaxInputDepth) return core::Error::New("nesting too deep");
    // These two go before the object check because such types need not be JSON objects: a time is
    // a string.
    if (IsTimestamp(d)) return ReadTimestamp(v, m);
    if (IsSpecialWellKnown(d)) return ReadDelegated(v, m);
    if (!v.is_object()) return Wrong(d->full_name(), v);
    const Reflection* r = m->GetReflection();
    // Holds field numbers, not keys. The parser already refuses two equal keys, but "by_name" and
    // "byName" are different keys for one field, and only this set catches them.
    std::set<int> seen;
    std::set<int> oneofs;
    for (auto it = v.begin(); it != v.end(); ++it) {
      const std::string& key = it.key();
      // The proto name wins; the JSON name is tried only when no field has the key as its proto
      // name.
      const FieldDescriptor* f = d->FindFieldByName(key);
      if (f == nullptr) f = FindByJsonName(d, key);
      if (f == nullptr) {
        // The value under a discarded key is not looked at, so it may have any shape, though the
        // parser has already checked it as JSON.
        if (discard_) continue;
        return core::Error::New("unknown field " + core::Quote(key) + " in " + d->full_name());
      }
      // Done before the null check, so a field given once as null and once with a value under its
      // other name is still refused.
      if (!seen.insert(f->number()).second) {
        return core::Error::New("field " + core::Quote(f->name()) + " given twice");
      }
      const core::Json& fv = it.value();
      // Stands before the oneof check, so a null member doesn't claim its oneof:
      // {"choice_text":null,"choiceInner":{}} is accepted and selects the second member.
      if (fv.is_null() && !AcceptsNull(f)) continue;  // null leaves the field unset
      // real_containing_oneof passes over the artificial oneof that protobuf makes for a proto3
      // optional field. Without this check the later member would silently replace the earlier
      // one.
      if (const auto* o = f->real_containing_oneof()) {
        if (!oneofs.insert(o->index()).second) {
          return core::Error::New("oneof " + core::Quote(o->name()) + " given twice");
        }
      }
      core::Error err = ReadField(fv, m, r, f, depth);
      if (err) return core::Annotate(Quote(f->name()), err);
    }
    return core::Error();
  }

 private:
  // A linear search, reached only for keys that are not proto names. json_name() covers both the
  // derived lower-camel name and one set in the schema.
  static const FieldDescriptor* FindByJsonName(const Descriptor* d, const std::string& key) {
    for (int i = 0; i < d->field_count(); ++i) {
      if (d->field(i)->json_name() == key) return d->field(i);
    }
    return nullptr;
  }

  // Unlike core::Quote this puts "field " in front, which gives the path part of an error.
  static std::string Quote(const std::string& s) { return "field " + core::Quote(s); }

  // google.protobuf.Value can itself hold a null, so null is real content there and not a sign for
  // "unset".
  static bool IsValueMessage(const FieldDescriptor* f) {
    return f->type() == FieldDescriptor::TYPE_MESSAGE &&
           f->message_type()->full_name() == "google.protobuf.Value";
  }
  // Decides whether a null must reach the field. For a list or map the answer is no even if its
  // elements could hold null, so null in place of the whole list leaves it empty.
  static bool AcceptsNull(const FieldDescriptor* f) {
    if (f->is_repeated()) return false;
    return IsValueMessage(f) || (f->type() == FieldDescriptor::TYPE_ENUM &&
                                 f->enum_type()->full_name() == "google.protobuf.NullValue");
  }

  static core::Error Wrong(const std::string& want, const core::Json& got) {
    return core::Error::New("want " + want + ", got " + KindOf(got));
  }

  // Takes the value of one key. Every single value ends in SetScalarOrMessage, with add true only
  // for list elements.
  core::Error ReadField(const core::Json& v, Message* m, const Reflection* r,
                        const FieldDescriptor* f, size_t depth) {
    // Maps have to be tested first: protobuf stores a map as a repeated field of entry messages,
    // so is_repeated() is true for them as well.
    if (f->is_map()) {
      if (!v.is_object()) return Wrong("object", v);
      const FieldDescriptor* kf = f->message_type()->map_key();
      const FieldDescriptor* vf = f->message_type()->map_value();
      for (auto it = v.begin(); it != v.end(); ++it) {
        // Inside a map null is refused instead of skipped, since a key without a value has no
        // meaning, except where the value type can hold null.
        if (it.value().is_null() && !IsValueMessage(vf)) return core::Error::New("null map value");
        // New() hands over ownership, so the unique_ptr frees the entry on every path out of the
        // loop body; the message gets its own copy below.
        std::unique_ptr<Message> entry(
            r->GetMessageFactory()->GetPrototype(f->message_type())->New());
        // Build the entry aside so a refused value leaves no half entry behind.
        core::Error err = SetMapKey(it.key(), entry.get(), kf);
        if (!err)
          err =
              SetScalarOrMessage(it.value(), entry.get(), entry->GetReflection(), vf, depth, false);
        if (err) return core::Annotate("key " + core::Quote(it.key()), err);
        r->AddMessage(m, f)->CopyFrom(*entry);
      }
      return core::Error();
    }
    if (f->is_repeated()) {
      if (!v.is_array()) return Wrong("array", v);
      for (const auto& e : v) {
        // A null element can't be left out without shifting those after it, so [1,null] is an
        // error.
        if (e.is_null() && !IsValueMessage(f)) return core::Error::New("null in a list");
        core::Error err = SetScalarOrMessage(e, m, r, f, depth, true);
        if (err) return err;
      }
      return core::Error();
    }
    return SetScalarOrMessage(v, m, r, f, depth, false);
  }

  // JSON keys are always strings, so the text has to be turned into the key type of the map.
  core::Error SetMapKey(const std::string& key, Message* entry, const FieldDescriptor* kf) {
    const Reflection* r = entry->GetReflection();
    switch (kf->cpp_type()) {
      case FieldDescriptor::CPPTYPE_STRING:
        r->SetString(entry, kf, key);
        return core::Error();
      case FieldDescriptor::CPPTYPE_BOOL:
        // Handled apart because bool fields accept only a JSON true or false, while a key can only
        // be text.
        if (key != "true" && key != "false") return core::Error::New("bad bool map key");
        r->SetBool(entry, kf, key == "true");
        return core::Error();
      default:
        // Integer keys go through as a JSON string and so follow the rules for integers in text:
        // "-3" gives -3 and "x" is refused. The depth of 0 has no effect, as a key never leads
        // into a sub-message.
        return SetScalarOrMessage(core::Json(key), entry, r, kf, 0, false);
    }
  }

  // Reads an integer from a JSON number or a string holding one; fractions must be zero.
  template <typename T>
  core::Error ReadInt(const core::Json& v, T* out) {
    if (v.is_number_integer() || v.is_number_unsigned()) {
      // Unsigned values are tested first and compared as uint64_t, so nothing above INT64_MAX is
      // squeezed into a signed type. For an int32 field, 2147483648 is more than 2147483647 and is
      // refused.
      if (v.is_number_unsigned()) {
        uint64_t u = v.get<uint64_t>();
        if (u > static_cast<uint64_t>(std::numeric_limits<T>::max())) return OutOfRange();
        *out = static_cast<T>(u);
        return core::Error();
      }
      int64_t i = v.get<int64_t>();
      if constexpr (std::is_unsigned_v<T>) {
        // The sign has to be checked before the cast below: -1 as uint64_t would be
        // 18446744073709551615 and would pass for a 64-bit field.
        if (i < 0) return OutOfRange();
        if (static_cast<uint64_t>(i) > std::numeric_limits<T>::max()) return OutOfRange();
      } else {
        if (i < std::numeric_limits<T>::min() || i > std::numeric_limits<T>::max()) {
          return OutOfRange();
        }
      }
      *out = static_cast<T>(i);
      return core::Error();
    }
    // Numbers written with a point or exponent arrive as doubles, so 5e1 is read as 50 and 1.5 is
    // refused.
    if (v.is_number_float()) return FromDouble(v.get<double>(), out);
    if (!v.is_string()) return Wrong("integer", v);
    const std::string& s = v.get_ref<const std::string&>();
    // "N", "N.0" and "Ne0" alike, read exactly: through a double the ends of the 64-bit range
    // would round past it.
    std::string digits;
    switch (IntegerDigits(s, &digits)) {
      case Integer::kNotANumber:
        return core::Error::New("bad integer " + core::Quote(s));
      case Integer::kFraction:
        return core::Error::New("not an integer");
      case Integer::kTooLong:
        return OutOfRange();
      case Integer::kWhole:
        break;
    }
    T parsed{};
    // The range of the actual type is checked here. "9223372036854775808" passes IntegerDigits,
    // whose limit is 20 digits, and fails at this point for int64_t but not for uint64_t.
    auto res = std::from_chars(digits.data(), digits.data() + digits.size(), parsed);
    // from_chars refuses a minus sign for an unsigned field: that value too is out of range.
    if (res.ec != std::errc() || res.ptr != digits.data() + digits.size()) return OutOfRange();
    *out = parsed;
    return core::Error();
  }

  // Only kWhole comes with digits; for the other three the output text is left as it was.
  enum class Integer { kWhole, kNotANumber, kFraction, kTooLong };

  // The plain decimal digits (with a leading "-" when negative) of the whole number that a JSON
  // number text stands for: "-12" → "-12", "1.50e2" → "150", "0.0" → "0". Whole numbers longer
  // than any 64-bit value are kTooLong, so a huge exponent never builds a huge text.
  static Integer IntegerDigits(std::string_view s, std::string* out) {
    constexpr size_t kMaxDigits = 20;  // 18446744073709551615
    size_t i = 0;
    bool negative = i < s.size() && s[i] == '-';
    if (negative) ++i;
    // Tests the bounds as well as the character, so it can be asked at the end of the text. Empty
    // text and a lone "-" are refused by the first use below.
    auto digit = [&](size_t at) { return at < s.size() && s[at] >= '0' && s[at] <= '9'; };
    if (!digit(i)) return Integer::kNotANumber;
    std::string all;  // integer and fraction digits
    // The zero is not stored, and digits after it are not consumed: for "01" the reader stops at
    // the 1, and the check for left-over text refuses it.
    if (s[i] == '0') {
      ++i;  // a leading zero stands alone
    } else {
      while (digit(i)) all.push_back(s[i++]);
    }
    // Remembers where the point stood, as the digits on both sides go into one string.
    const size_t whole = all.size();
    if (i < s.size() && s[i] == '.') {
      ++i;
      if (!digit(i)) return Integer::kNotANumber;
      while (digit(i)) all.push_back(s[i++]);
    }
    int64_t exp = 0;
    bool exp_huge = false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
      ++i;
      bool exp_negative = false;
      if (i < s.size() && (s[i] == '+' || s[i] == '-')) exp_negative = s[i++] == '-';
      if (!digit(i)) return Integer::kNotANumber;
      while (digit(i)) {
        // Stops adding digits once the exponent has reached a million, so it stays below ten
        // million and can't overflow; exp_huge records that the real one is larger.
        if (exp < 1'000'000)
          exp = exp * 10 + (s[i] - '0');
        else
          exp_huge = true;
        ++i;
      }
      if (exp_negative) exp = -exp;
    }
    if (i != s.size()) return Integer::kNotANumber;
    // value = all × 10^scale; leading zeros carry nothing, and each trailing zero moves into
    // the scale, so that `all` ends in a non-zero digit and a negative scale means a fraction.
    int64_t scale = exp - static_cast<int64_t>(all.size() - whole);
    size_t lead = all.find_first_not_of('0');
    // Also true when nothing was stored, as for "0". It comes before the exponent tests, so "0e99"
    // is zero and not too long, and the sign is dropped, so "-0" is accepted for unsigned fields
    // too.
    if (lead == std::string::npos) {
      *out = "0";
      return Integer::kWhole;
    }
    all.erase(0, lead);
    // Ends before the string is empty, because a non-zero digit is known to be in it.
    while (all.back() == '0') {
      all.pop_back();
      ++scale;
    }
    // Only the sign of the capped exponent is used: far below zero means a fraction, far above
    // means too long.
    if (exp_huge) return exp < 0 ? Integer::kFraction : Integer::kTooLong;
    // For "15e-1" the scale is -1 and the last digit is not zero, so a real fraction remains. This
    // test must stay ahead of the append, which casts scale to an unsigned size.
    if (scale < 0) return Integer::kFraction;
    // Bounds the append to at most 19 zeros. "1e400" has one digit and scale 400, so it stops
    // here.
    if (static_cast<int64_t>(all.size()) + scale > static_cast<int64_t>(kMaxDigits)) {
      return Integer::kTooLong;
    }
    all.append(static_cast<size_t>(scale), '0');
    *out = negative ? "-" + all : all;
    return Integer::kWhole;
  }

  template <typename T>
  core::Error FromDouble(double d, T* out) {
    // Infinities and NaN are sorted out first, then everything with a fractional part.
    if (!std::isfinite(d) || d != std::trunc(d)) return core::Error::New("not an integer");
    // Compare in double: the bounds of 64-bit types are exact powers of two there.
    const double lo = static_cast<double>(std::numeric_limits<T>::min());
    // The upper bound is exclusive: 2^63 for int64_t, 2^32 for uint32_t. INT64_MAX as a double
    // rounds up to 2^63, so a "greater than max" test would let 2^63 through to a cast that is
    // undefined.
    const double hi = std::ldexp(1.0, std::numeric_limits<T>::digits);
    if (d < lo || d >= hi) return OutOfRange();
    *out = static_cast<T>(d);
    return core::Error();
  }

  static core::Error OutOfRange() { return core::Error::New("number out of range"); }

  core::Error ReadDouble(const core::Json& v, double* out) {
    if (v.is_number()) {
      *out = v.get<double>();
      return core::Error();
    }
    if (!v.is_string()) return Wrong("number", v);
    const std::string& s = v.get_ref<const std::string&>();
    // Only these three spellings of the special values are accepted. from_chars also understands
    // forms such as "inf" and "nan", which is why its result must be finite below.
    if (s == "NaN") {
      *out = std::numeric_limits<double>::quiet_NaN();
    } else if (s == "Infinity") {
      *out = std::numeric_limits<double>::infinity();
    } else if (s == "-Infinity") {
      *out = -std::numeric_limits<double>::infinity();
    } else {
      auto res = std::from_chars(s.data(), s.data() + s.size(), *out);
      if (s.empty() || res.ec != std::errc() || res.ptr != s.data() + s.size() ||
          !std::isfinite(*out)) {
        return core::Error::New("bad number " + core::Quote(s));
      }
    }
    return core::Error();
  }

  // Sets a singular field, or appends to a repeated one.
  core::Error SetScalarOrMessage(const core::Json& v, Message* m, const Reflection* r,
                                 const FieldDescriptor* f, size_t depth, bool add) {
    // The switch goes by the C++ type, so sint32 and sfixed32 share the INT32 case and need none
    // of their own. Reflection aborts on a call that doesn't fit the field, hence the choice
    // between Add and Set in each case.
    switch (f->cpp_type()) {
      case FieldDescriptor::CPPTYPE_INT32: {
        int32_t x;
        if (auto e = ReadInt(v, &x)) return e;
        add ? r->AddInt32(m, f, x) : r->SetInt32(m, f, x);
        return core::Error();
      }
      case FieldDescriptor::CPPTYPE_UINT32: {
        uint32_t x;
        if (auto e = ReadInt(v, &x)) return e;
        add ? r->AddUInt32(m, f, x) : r->SetUInt32(m, f, x);
        return core::Error();
      }
      case FieldDescriptor::CPPTYPE_INT64: {
        int64_t x;
        if (auto e = ReadInt(v, &x)) return e;
        add ? r->AddInt64(m, f, x) : r->SetInt64(m, f, x);
        return core::Error();
      }
      case FieldDescriptor::CPPTYPE_UINT64: {
        uint64_t x;
        if (auto e = ReadInt(v, &x)) return e;
        add ? r->AddUInt64(m, f, x) : r->SetUInt64(m, f, x);
        return core::Error();
      }
      case FieldDescriptor::CPPTYPE_DOUBLE: {
        double x;
        if (auto e = ReadDouble(v, &x)) return e;
        add ? r->AddDouble(m, f, x) : r->SetDouble(m, f, x);
        return core::Error();
      }
      case FieldDescriptor::CPPTYPE_FLOAT: {
        double x;
        if (auto e = ReadDouble(v, &x)) return e;
        // A finite double beyond the float range, such as 1e39, is refused before the cast.
        // Infinity and NaN pass, because a float can hold them.
        if (std::isfinite(x) && std::fabs(x) > std::numeric_limits<float>::max()) {
          return OutOfRange();
        }
        add ? r->AddFloat(m, f, static_cast<float>(x)) : r->SetFloat(m, f, static_cast<float>(x));
        return core::Error();
      }
      case FieldDescriptor::CPPTYPE_BOOL: {
        if (!v.is_boolean()) return Wrong("bool", v);
        add ? r->AddBool(m, f, v.get<bool>()) : r->SetBool(m, f, v.get<bool>());
        return core::Error();
      }
      case FieldDescriptor::CPPTYPE_STRING: {
        if (!v.is_string()) return Wrong("string", v);
        std::string s = v.get<std::string>();
        // Protobuf gives string and bytes fields the same C++ type; only the declared type shows
        // that the text is Base64.
        if (f->type() == FieldDescriptor::TYPE_BYTES) {
          auto decoded = internal::DecodeBase64(s);
          if (!decoded.ok()) return decoded.error();
          s = std::move(decoded).value();
        }
        add ? r->AddString(m, f, std::move(s)) : r->SetString(m, f, std::move(s));
        return core::Error();
      }
      case FieldDescriptor::CPPTYPE_ENUM: {
        int number = 0;
        if (f->enum_type()->full_name() == "google.protobuf.NullValue" && v.is_null()) {
          number = 0;
        } else if (v.is_string()) {
          const auto* ev = f->enum_type()->FindValueByName(v.get_ref<const std::string&>());
          if (ev == nullptr) {
            // Reports success without storing anything, so a single field keeps its zero value and
            // a list gets one element fewer.
            if (discard_) return core::Error();  // skipped like an unknown key
            return core::Error::New("unknown enumeration name " +
                                    core::Quote(v.get<std::string>()));
          }
          number = ev->number();
        } else if (v.is_number()) {
          int32_t x;
          if (auto e = ReadInt(v, &x)) return e;
          // Enumerations from files that are not proto3 are closed, so a number without a name is
          // refused there.
          if (f->enum_type()->file()->syntax() != google::protobuf::FileDescriptor::SYNTAX_PROTO3 &&
              f->enum_type()->FindValueByNumber(x) == nullptr) {
            return core::Error::New("unknown enumeration number");
          }
          number = x;  // open enumerations keep unnamed numbers
        } else {
          return Wrong("enumeration name or number", v);
        }
        add ? r->AddEnumValue(m, f, number) : r->SetEnumValue(m, f, number);
        return core::Error();
      }
      case FieldDescriptor::CPPTYPE_MESSAGE: {
        // The sub-message is created before its content is read, so an empty object still marks
        // the field as present and selects its oneof member.
        Message* sub = add ? r->AddMessage(m, f) : r->MutableMessage(m, f);
        return ReadMessage(v, sub, depth + 1);
      }
    }
    return core::Error::New("unsupported field");
  }

  // Sets both parts through the descriptor, because the caller holds only a general Message and
  // not the generated Timestamp class. The setters must match the field types, 64-bit seconds and
  // 32-bit nanos.
  core::Error ReadTimestamp(const core::Json& v, Message* m) {
    if (!v.is_string()) return Wrong("RFC 3339 time", v);
    auto t = internal::ParseTimestamp(v.get_ref<const std::string&>());
    if (!t.ok()) return t.error();
    const Descriptor* d = m->GetDescriptor();
    m->GetReflection()->SetInt64(m, d->FindFieldByName("seconds"), t->seconds);
    m->GetReflection()->SetInt32(m, d->FindFieldByName("nanos"), t->nanos);
    return core::Error();
  }

  // Writes the parsed value back to text because protobuf's parser takes text. That parser has its
  // own nesting limit, so a value within kMaxInputDepth can still be refused here, and its message
  // then becomes the detail of the error.
  core::Error ReadDelegated(const core::Json& v, Message* m) {
    auto text = core::WriteJson(v, {.escape_html = false});
    if (!text.ok()) return text.error();
    google::protobuf::util::JsonParseOptions o;
    o.ignore_unknown_fields = discard_;
    auto st = google::protobuf::util::JsonStringToMessage(*text, m, o);
    if (!st.ok()) return core::Error::New(std::string(st.message()));
    return core::Error();
  }

  const bool discard_;
};

}  // namespace

core::Error Unmarshal(std::string_view json, google::protobuf::Message* out,
                      const Settings& settings) {
  // The reader touches only fields that the input names, so old content would otherwise survive a
  // successful read.
  out->Clear();
  // Every refusal goes through here. The second Clear removes what the reader had set before it
  // failed; the caller sees the gateway's words, and the detail stays in the cause.
  auto fail = [&](const core::Error& detail) {
    out->Clear();
    return core::Error::WithCause(std::string(settings.invalid_request),
                                  core::Wrap(ErrInvalidInput, detail.text()));
  };
  // Equal keys must be refused while parsing, since the walk over the finished object can no
  // longer see them. The depth limit also has to hold here, as the text is nested before any
  // message is known.
  auto parsed = core::ParseJson(json, {.refuse_duplicate_keys = true, .max_depth = kMaxInputDepth});
  if (!parsed.ok()) return fail(parsed.error());
  Reader reader(settings);
  core::Error err = reader.ReadMessage(*parsed, out, 1);
  if (err) return fail(err);
  return core::Error();
}

}  // namespace tessaron::apijson
