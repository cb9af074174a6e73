// JSON: nlohmann's ordered_json as the value type (keys keep their insertion order, so a record
// writes its fields in declaration order), one writer that produces the system's encoding, and
// decoders that never throw.
//
// The writer matches the encoding the system's peers expect: compact, keys in insertion order,
// "<" ">" "&" as \u003c \u003e \u0026 unless turned off, U+2028 and U+2029 escaped, invalid
// UTF-8 written as \ufffd, floats in their shortest form (exponent below 1e-6 and from 1e21),
// NaN and infinities refused.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <istream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace tessaron::core {

using Json = nlohmann::ordered_json;

extern const Error ErrJsonSyntax;        // "json: syntax error"
extern const Error ErrJsonTrailingData;  // "json: trailing data after the first value"
extern const Error ErrJsonDuplicateKey;  // "json: duplicate key"
extern const Error ErrJsonUnknownField;  // "json: unknown field"
extern const Error ErrJsonType;          // "json: wrong type"
extern const Error ErrJsonTooDeep;       // "json: nesting too deep"

struct JsonWriteOptions {
  bool escape_html = true;
  // Two-space indent when > 0 (for files people read); compact otherwise.
  int indent = 0;
};

// Never throws. Fails only for NaN or an infinity anywhere in the value.
Result<std::string> WriteJson(const Json& value, JsonWriteOptions options = {});
// For values known to hold no NaN or infinity (a NaN is written as null).
std::string WriteJsonOrNull(const Json& value, JsonWriteOptions options = {});

// The shortest float text used in JSON numbers: the fewest digits that read back as the same
// double, plain from 1e-6 up to below 1e21 (2^63 is 9223372036854776000), with an exponent
// outside (1e-7, 1e+21).
std::string JsonFloat(double v);

// Appends text as a JSON string, quotes included, escaped exactly as the writer does: for
// encoders that stream a large record instead of building a Json value first.
void AppendJsonString(std::string* out, std::string_view text, bool escape_html = true);

// The bytes the writer gives a string's contents, without the quotes: 2 for a double quote, a
// backslash, LF, CR and tab; 6 for every other control character, for "<" ">" "&" (when
// escaped), for each invalid UTF-8 byte and for U+2028 and U+2029; the UTF-8 length otherwise.
size_t JsonStringLen(std::string_view text, bool escape_html = true);

// Whether text is exactly one JSON value with nothing but JSON white space around it: the check
// for JSON text that is handed on as it came (spliced into a reply, kept as a file). A leading
// byte-order mark and a NUL byte anywhere, which nlohmann's reader would skip or stop at, are
// refused.
bool IsJsonValue(std::string_view text);
// The same for a stream, read once to its end, so a large document is never held in memory.
bool IsJsonValue(std::istream& in);

struct JsonReadOptions {
  // Refuse an object that names a key twice (otherwise the last one wins).
  bool refuse_duplicate_keys = true;
  size_t max_depth = 512;
};

// Parses exactly one JSON value. Leading and trailing white space is allowed; anything else
// after the value is ErrJsonTrailingData, and a leading byte-order mark is ErrJsonSyntax.
// Never throws.
Result<Json> ParseJson(std::string_view text, JsonReadOptions options = {});

// Strict record reading: refuses keys not in `known` with ErrJsonUnknownField
// ("json: unknown field \"name\"").
Error CheckKnownKeys(const Json& object, std::initializer_list<std::string_view> known);

// Typed reads of an object member. A missing member or a null leaves *out unchanged and
// succeeds; a member of another type is ErrJsonType naming the key.
Error ReadString(const Json& object, std::string_view key, std::string* out);
Error ReadBool(const Json& object, std::string_view key, bool* out);
Error ReadInt(const Json& object, std::string_view key, int64_t* out);
Error ReadDouble(const Json& object, std::string_view key, double* out);
Error ReadStringList(const Json& object, std::string_view key, std::vector<std::string>* out);

// Whether a value counts as empty for an "omit when empty" field: null, false, 0, "", [] or {}.
bool IsEmptyJson(const Json& value);
// Sets object[key] = value unless value is empty.
void PutOmitEmpty(Json& object, std::string_view key, Json value);

}  // namespace tessaron::core
