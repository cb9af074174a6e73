// Output of both encodings, by reflection over the message's descriptor.

#include <google/protobuf/descriptor.h>
#include <google/protobuf/util/json_util.h>

#include <charconv>
#include <cmath>
#include <string>

#include "backend/apijson/apijson.h"
#include "backend/apijson/wire_values.h"
#include "core/crypto.h"
#include "core/format.h"
#include "core/utf8.h"

namespace tessaron::apijson {

const core::Error ErrInvalidInput = core::Error::New("apijson: invalid input");
// Becomes part of the cause under the settings' invalid_response error, together with the detail
// of what failed.
const core::Error ErrUnmappableOutput = core::Error::New("apijson: output cannot be mapped");

namespace internal {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;

// Matches by name, so a descriptor from another pool counts too.
bool IsTimestamp(const Descriptor* d) { return d->full_name() == "google.protobuf.Timestamp"; }

// Well-known types with a JSON form of their own other than Timestamp (Any, Duration, Struct,
// Value, ListValue, wrappers, FieldMask) are handed to protobuf's own mapping.
bool IsSpecialWellKnown(const Descriptor* d) {
  // Goes by the path of the defining .proto file, so it takes in whatever is declared under that
  // directory. Empty is left to the ordinary field walk, which gives {} for it.
  const std::string& file = d->file()->name();
  if (file.rfind("google/protobuf/", 0) != 0) return false;
  return !IsTimestamp(d) && d->full_name() != "google.protobuf.Empty";
}

namespace {

// Builds the JSON tree for one message. A failure does not stop the walk: the first one is kept,
// null or another placeholder takes the value's place, and the caller must look at error() before
// using the result. The settings are held by reference and must outlive the writer.
class Writer {
 public:
  explicit Writer(const Settings& s) : s_(s), record_(s.encoding == Encoding::kFieldNameRecord) {}

  // Calls itself for nested messages through Singular and Element. The record encoding has no
  // special forms, so a Timestamp there is a plain object of its fields.
  core::Json MessageValue(const Message& m) {
    const Descriptor* d = m.GetDescriptor();
    if (!record_ && IsTimestamp(d)) return TimestampValue(m);
    if (!record_ && IsSpecialWellKnown(d)) return Delegated(m);
    const Reflection* r = m.GetReflection();
    core::Json obj = core::Json::object();
    for (int i = 0; i < d->field_count(); ++i) {
      const FieldDescriptor* f = d->field(i);
      const std::string& key =
          record_ || s_.names == FieldNames::kProto ? f->name() : f->json_name();
      if (f->is_repeated()) {
        const int n = r->FieldSize(m, f);
        // Otherwise an empty field is written as [] or {}, under kNulls too, never as null.
        if (n == 0 && (record_ || s_.empties == EmptyFields::kOmitted)) continue;
        if (f->is_map()) {
          core::Json map = core::Json::object();
          for (int j = 0; j < n; ++j) {
            // Reflection shows a map as repeated entry messages, each with a key field and a value
            // field.
            const Message& entry = r->GetRepeatedMessage(m, f, j);
            const Reflection* er = entry.GetReflection();
            const FieldDescriptor* kf = entry.GetDescriptor()->map_key();
            const FieldDescriptor* vf = entry.GetDescriptor()->map_value();
            map[MapKey(entry, er, kf)] = Singular(entry, er, vf);
          }
          obj[key] = std::move(map);
        } else {
          core::Json arr = core::Json::array();
          for (int j = 0; j < n; ++j) arr.push_back(Element(m, r, f, j));
          obj[key] = std::move(arr);
        }
        continue;
      }
      // Covers message fields, explicit optionals and oneof members, whose unset state differs
      // from a default value.
      if (f->has_presence()) {
        if (r->HasField(m, f)) {
          // Only an unset message field gets a null; an unset optional scalar or oneof member is
          // left out. A message field marked optional in proto3 still qualifies, because its
          // synthetic oneof is not a real one.
          obj[key] = Singular(m, r, f);
        } else if (!record_ && s_.empties == EmptyFields::kNulls &&
                   f->type() == FieldDescriptor::TYPE_MESSAGE &&
                   f->real_containing_oneof() == nullptr) {
          obj[key] = nullptr;
        }
        continue;
      }
      // Without presence, HasField is false for a default value, so an int32 of 0 is dropped from
      // a record or under kOmitted and written as 0 otherwise.
      if (r->HasField(m, f) || (!record_ && s_.empties != EmptyFields::kOmitted)) {
        obj[key] = Singular(m, r, f);
      }
    }
    return obj;
  }

  const core::Error& error() const { return err_; }

 private:
  void Fail(const std::string& detail) {
    // Later failures are dropped, so the report names the first one met.
    if (!err_) err_ = core::Error::New(detail);
  }

  core::Json TimestampValue(const Message& m) {
    const Descriptor* d = m.GetDescriptor();
    const Reflection* r = m.GetReflection();
    auto text = FormatTimestamp(r->GetInt64(m, d->FindFieldByName("seconds")),
                                r->GetInt32(m, d->FindFieldByName("nanos")));
    if (!text.ok()) {
      Fail(text.error().text());
      return nullptr;
    }
    return *text;
  }

  core::Json Delegated(const Message& m) {
    google::protobuf::util::JsonPrintOptions o;
    // Only the naming choice is passed on. The setting for empty fields has no effect inside a
    // delegated message.
    o.preserve_proto_field_names = s_.names == FieldNames::kProto;
    std::string text;
    auto st = google::protobuf::util::MessageToJsonString(m, &text, o);
    if (!st.ok()) {
      Fail(std::string(st.message()));
      return nullptr;
    }
    // Parsed back so that the result joins the tree as a value; kept as text it would be written
    // as a quoted string.
    auto parsed = core::ParseJson(text);
    if (!parsed.ok()) {
      Fail(parsed.error().text());
      return nullptr;
    }
    return std::move(parsed).value();
  }

  std::string MapKey(const Message& entry, const Reflection* r, const FieldDescriptor* kf) {
    switch (kf->cpp_type()) {
      case FieldDescriptor::CPPTYPE_STRING: {
        std::string k = r->GetString(entry, kf);
        // Fails in both encodings, unlike a string value, which a record repairs. The bad key is
        // still returned, but the recorded error makes MarshalValue discard the tree.
        if (!core::ValidUTF8(k))
          Fail("map key of " + kf->containing_type()->full_name() + " is not UTF-8");
        return k;
      }
      case FieldDescriptor::CPPTYPE_BOOL:
        return r->GetBool(entry, kf) ? "true" : "false";
      case FieldDescriptor::CPPTYPE_INT32:
        return std::to_string(r->GetInt32(entry, kf));
      case FieldDescriptor::CPPTYPE_INT64:
        return std::to_string(r->GetInt64(entry, kf));
      case FieldDescriptor::CPPTYPE_UINT32:
        return std::to_string(r->GetUInt32(entry, kf));
      case FieldDescriptor::CPPTYPE_UINT64:
        return std::to_string(r->GetUInt64(entry, kf));
      default:
        Fail("unsupported map key");
        return "";
    }
  }

  core::Json Double(double v) {
    // JSON has no number for these. A record fails on them, while the other encoding writes them
    // as strings.
    if (std::isnan(v) || std::isinf(v)) {
      if (record_) {
        Fail("NaN or infinity in a record");
        return nullptr;
      }
      return std::isnan(v) ? "NaN" : (v > 0 ? "Infinity" : "-Infinity");
    }
    return v;
  }

  core::Json Float(float v) {
    if (std::isnan(v) || std::isinf(v)) return Double(v);
    // The float's own shortest digits, not those of the widened double.
    const std::string text = ShortestFloat(v);
    // For 0.1f the text is "0.1", which reads back as the double 0.1; a plain cast would print as
    // 0.10000000149011612. Non-finite values have already gone to Double, so the text is always a
    // finite number.
    double widened = 0;
    std::from_chars(text.data(), text.data() + text.size(), widened);
    return widened;
  }

  core::Json Enum(const FieldDescriptor* f, int number) {
    if (record_) return number;
    // NullValue stands for JSON null, so its number and name are not written.
    if (f->enum_type()->full_name() == "google.protobuf.NullValue") return nullptr;
    const auto* v = f->enum_type()->FindValueByNumber(number);
    if (v == nullptr) return number;  // an unnamed number is kept as a number
    return v->name();
  }

  core::Json String(const FieldDescriptor* f, std::string v) {
    // Must come before the UTF-8 check, since bytes may hold anything. Both encodings use Base64.
    if (f->type() == FieldDescriptor::TYPE_BYTES) return core::Base64Encode(v);
    if (!core::ValidUTF8(v)) {
      // The record encoding writes what Go's encoding/json writes: U+FFFD for each bad byte.
      if (record_) return core::ToValidUTF8(v);
      Fail("field " + f->full_name() + " is not valid UTF-8");
      return nullptr;
    }
    return v;
  }

  // Written as a string outside records because many JSON readers hold numbers as doubles, which
  // are exact only up to 2^53: 9007199254740993 would come back as 9007199254740992.
  core::Json Int64(int64_t v) {
    if (record_) return v;
    return std::to_string(v);
  }
  // Kept apart from Int64 so that values above the int64_t maximum, up to 18446744073709551615,
  // keep their sign.
  core::Json UInt64(uint64_t v) {
    if (record_) return v;
    return std::to_string(v);
  }

  // Reads a non-repeated field and also the value of a map entry, where m is the entry itself. An
  // unset field reads as its default.
  core::Json Singular(const Message& m, const Reflection* r, const FieldDescriptor* f) {
    switch (f->cpp_type()) {
      case FieldDescriptor::CPPTYPE_INT32:
        return r->GetInt32(m, f);
      case FieldDescriptor::CPPTYPE_UINT32:
        return r->GetUInt32(m, f);
      case FieldDescriptor::CPPTYPE_INT64:
        return Int64(r->GetInt64(m, f));
      case FieldDescriptor::CPPTYPE_UINT64:
        return UInt64(r->GetUInt64(m, f));
      case FieldDescriptor::CPPTYPE_DOUBLE:
        return Double(r->GetDouble(m, f));
      case FieldDescriptor::CPPTYPE_FLOAT:
        return Float(r->GetFloat(m, f));
      case FieldDescriptor::CPPTYPE_BOOL:
        return r->GetBool(m, f);
      case FieldDescriptor::CPPTYPE_ENUM:
        // Takes the number instead of a value descriptor, so that Enum can deal with numbers the
        // schema does not name.
        return Enum(f, r->GetEnumValue(m, f));
      case FieldDescriptor::CPPTYPE_STRING:
        return String(f, r->GetString(m, f));
      case FieldDescriptor::CPPTYPE_MESSAGE:
        return MessageValue(r->GetMessage(m, f));
    }
    return nullptr;
  }

  // The counterpart of Singular for one item of a repeated field, with i below FieldSize. Both
  // share the same converters, so a change to the handling of a type belongs in both switches.
  core::Json Element(const Message& m, const Reflection* r, const FieldDescriptor* f, int i) {
    switch (f->cpp_type()) {
      case FieldDescriptor::CPPTYPE_INT32:
        return r->GetRepeatedInt32(m, f, i);
      case FieldDescriptor::CPPTYPE_UINT32:
        return r->GetRepeatedUInt32(m, f, i);
      case FieldDescriptor::CPPTYPE_INT64:
        return Int64(r->GetRepeatedInt64(m, f, i));
      case FieldDescriptor::CPPTYPE_UINT64:
        return UInt64(r->GetRepeatedUInt64(m, f, i));
      case FieldDescriptor::CPPTYPE_DOUBLE:
        return Double(r->GetRepeatedDouble(m, f, i));
      case FieldDescriptor::CPPTYPE_FLOAT:
        return Float(r->GetRepeatedFloat(m, f, i));
      case FieldDescriptor::CPPTYPE_BOOL:
        return r->GetRepeatedBool(m, f, i);
      case FieldDescriptor::CPPTYPE_ENUM:
        return Enum(f, r->GetRepeatedEnumValue(m, f, i));
      case FieldDescriptor::CPPTYPE_STRING:
        return String(f, r->GetRepeatedString(m, f, i));
      case FieldDescriptor::CPPTYPE_MESSAGE:
        return MessageValue(r->GetRepeatedMessage(m, f, i));
    }
    return nullptr;
  }

  const Settings& s_;
  const bool record_;
  // Unset until the first Fail.
  core::Error err_;
};

}  // namespace
}  // namespace internal

core::Result<core::Json> MarshalValue(const google::protobuf::Message& message,
                                      const Settings& settings) {
  // A fresh writer for each call, so no error carries over from an earlier message.
  internal::Writer w(settings);
  core::Json value = w.MessageValue(message);
  // A failed walk still yields a tree with placeholders in it, so the value is returned only when
  // no error was recorded.
  if (w.error()) {
    return core::Error::WithCause(std::string(settings.invalid_response),
                                  core::Wrap(ErrUnmappableOutput, w.error().text()));
  }
  return value;
}

core::Result<std::string> Marshal(const google::protobuf::Message& message,
                                  const Settings& settings) {
  auto value = MarshalValue(message, settings);
  // Already wrapped by MarshalValue, so it is passed on as it is.
  if (!value.ok()) return value.error();
  auto text = core::WriteJson(*value);
  if (!text.ok()) {
    // A failure to write the text is wrapped the same way, so callers see one error shape from
    // both steps.
    return core::Error::WithCause(std::string(settings.invalid_response),
                                  core::Wrap(ErrUnmappableOutput, text.error().text()));
  }
  return text;
}

}  // namespace tessaron::apijson
