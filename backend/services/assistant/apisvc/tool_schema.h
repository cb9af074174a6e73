// JSON Schemas of tool parameters, built from a property list. The caller's idempotency key
// ("request_id") is never a model-facing parameter: it is removed from every schema, so a model
// can neither see nor fill it.
//
// Stateless; safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace tessaron::assistantapisvc {

// The members of the properties object shared by tools that change one stored record; spliced
// into a property list.
inline constexpr std::string_view kRecordWriteProperties =
    R"("id":{"type":"string"},"expected_revision":{"type":"integer"},)"
    R"("request_id":{"type":"string"})";

// An object schema that allows no further properties: the properties of `properties` (a JSON
// object) without "request_id", re-encoded with every object's keys in order, and `required`
// without "request_id" as an array. Fails when `properties` is not one JSON object.
core::Result<std::string> toolSchema(std::string_view properties,
                                     const std::vector<std::string>& required);

// The parameters of a catalog search: "query" (at most 200 characters), "limit" (1 to 50) and
// "kind" ("sources", "datasets" or "connectors"); nothing required.
const std::string& catalogSearchToolSchema();

// The parameters of a workspace search: "query", "limit" and "surface" ("views", "work" or
// "all"); nothing required.
const std::string& surfaceSearchToolSchema();

}  // namespace tessaron::assistantapisvc
