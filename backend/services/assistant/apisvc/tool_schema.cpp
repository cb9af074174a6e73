#include "backend/services/assistant/apisvc/tool_schema.h"

#include <algorithm>
#include <cstdlib>

#include "core/format.h"
#include "core/json.h"

namespace tessaron::assistantapisvc {

namespace {

constexpr std::string_view kRequestIDKey = "request_id";

// Objects with their keys in byte order, at every depth, so a schema's text does not depend on
// how its source was written.
core::Json SortedKeys(const core::Json& value) {
  if (value.is_array()) {
    core::Json out = core::Json::array();
    for (const core::Json& item : value) out.push_back(SortedKeys(item));
    return out;
  }
  if (!value.is_object()) return value;
  std::vector<std::string> keys;
  for (auto it = value.begin(); it != value.end(); ++it) keys.push_back(it.key());
  std::sort(keys.begin(), keys.end());
  core::Json out = core::Json::object();
  for (const std::string& key : keys) out[key] = SortedKeys(value.at(key));
  return out;
}

constexpr std::string_view kQueryAndLimit =
    R"("query":{"type":"string","maxLength":200},)"
    R"("limit":{"type":"integer","minimum":1,"maximum":50})";

// The built-in schemas are constants of this program; failing to build one is a programming
// error found by the tests, never a state a user can reach.
std::string MustToolSchema(std::string_view properties) {
  auto schema = toolSchema(properties, {});
  if (!schema.ok()) std::abort();
  return std::move(schema).value();
}

}  // namespace

core::Result<std::string> toolSchema(std::string_view properties,
                                     const std::vector<std::string>& required) {
  auto parsed = core::ParseJson(properties);
  if (!parsed.ok()) return core::Errorf("tool schema: properties: %w", parsed.error());
  if (!parsed->is_object()) return core::Errorf("tool schema: properties must be a JSON object");
  parsed->erase(std::string(kRequestIDKey));

  core::Json names = core::Json::array();
  for (const std::string& name : required) {
    if (name != kRequestIDKey) names.push_back(name);
  }
  core::Json schema = core::Json::object();
  schema["additionalProperties"] = false;
  schema["properties"] = SortedKeys(*parsed);
  schema["required"] = std::move(names);
  schema["type"] = "object";
  return core::WriteJson(schema);
}

const std::string& catalogSearchToolSchema() {
  static const std::string schema =
      MustToolSchema("{" + std::string(kQueryAndLimit) +
                     R"(,"kind":{"type":"string","enum":["sources","datasets","connectors"]}})");
  return schema;
}

const std::string& surfaceSearchToolSchema() {
  static const std::string schema =
      MustToolSchema("{" + std::string(kQueryAndLimit) +
                     R"(,"surface":{"type":"string","enum":["views","work","all"]}})");
  return schema;
}

}  // namespace tessaron::assistantapisvc
