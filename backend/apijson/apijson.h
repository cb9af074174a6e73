// The JSON mapping of gateway messages: how the interface gateways turn the interface's JSON into
// request messages and response messages back into JSON text, in one place.
//
// Two encodings exist. The canonical proto3 JSON mapping, with three settings per gateway (field
// names written, which fields without a value are written, strict or discarding input), and the
// field-name record encoding that the organisation and client-company screens read (proto field
// names, zero values left out, 64-bit integers and enumerations as JSON numbers, times as
// {"seconds","nanos"}). A gateway picks one of the named Settings below and never re-implements
// the mapping.
//
// Input accepts, for each field, either its proto name or its JSON name; null leaves a field
// unset; a field given twice, text that is not one JSON value, a wrong type, a number out of
// range, bad Base64 and a bad time are refused. Output is compact, on one line.
//
// Errors. A refused input is an error whose text is the gateway's own words (Settings::
// invalid_request) and whose cause wraps ErrInvalidInput with the detail; an unmappable output
// (a time outside years 1 to 9999, a string that is not UTF-8, a NaN in the record encoding)
// likewise carries Settings::invalid_response and ErrUnmappableOutput. Nothing here throws.
//
// All functions are pure: safe from any thread for distinct output messages.
#pragma once

#include <google/protobuf/message.h>

#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"

namespace tessaron::apijson {

extern const core::Error ErrInvalidInput;      // "apijson: invalid input"
extern const core::Error ErrUnmappableOutput;  // "apijson: output cannot be mapped"

enum class Encoding {
  kProto3,           // the canonical proto3 JSON mapping
  kFieldNameRecord,  // plain record of proto field names; the other output settings do not apply
};

enum class FieldNames { kProto, kJson };

enum class EmptyFields {
  kOmitted,   // zero values and absent fields are left out
  kDefaults,  // zero values written; absent message and optional fields stay out
  kNulls,     // as kDefaults, and absent message fields are written as null
};

enum class UnknownFields {
  kRefuse,   // a key that names no field is an invalid request
  kDiscard,  // unknown keys and unknown enumeration names are skipped
};

struct Settings {
  std::string_view gateway;
  Encoding encoding = Encoding::kProto3;
  FieldNames names = FieldNames::kProto;
  EmptyFields empties = EmptyFields::kOmitted;
  UnknownFields unknown = UnknownFields::kRefuse;
  std::string_view invalid_request;   // the gateway's words for input it cannot map
  std::string_view invalid_response;  // the gateway's words for output it cannot map
};

// The settings of each gateway operation.
inline constexpr Settings kQuends{"Quends",
                                  Encoding::kProto3,
                                  FieldNames::kProto,
                                  EmptyFields::kDefaults,
                                  UnknownFields::kRefuse,
                                  "invalid quends request",
                                  "invalid quends response"};
inline constexpr Settings kDataCall{"DataCall",
                                    Encoding::kProto3,
                                    FieldNames::kJson,
                                    EmptyFields::kNulls,
                                    UnknownFields::kRefuse,
                                    "invalid data request",
                                    "invalid data response"};
inline constexpr Settings kMemoryCall{"MemoryCall",
                                      Encoding::kProto3,
                                      FieldNames::kProto,
                                      EmptyFields::kOmitted,
                                      UnknownFields::kRefuse,
                                      "invalid memory request",
                                      "invalid memory response"};
inline constexpr Settings kWorkChatCatalog{"WorkChatCatalog",           Encoding::kProto3,
                                           FieldNames::kProto,          EmptyFields::kOmitted,
                                           UnknownFields::kRefuse,      "invalid Work chat request",
                                           "invalid Work chat response"};
// Output only: these gateways take plain arguments.
inline constexpr Settings kAssistant{"Assistant",
                                     Encoding::kProto3,
                                     FieldNames::kProto,
                                     EmptyFields::kOmitted,
                                     UnknownFields::kRefuse,
                                     "invalid assistant request",
                                     "invalid assistant response"};
inline constexpr Settings kWorkflows{"Workflows",
                                     Encoding::kProto3,
                                     FieldNames::kProto,
                                     EmptyFields::kOmitted,
                                     UnknownFields::kRefuse,
                                     "invalid workflows request",
                                     "invalid workflows response"};
// GetUserConfig, PatchUserConfig, UndoUserConfig, ExplainNotification, ListNotifications,
// GetNotificationSettings and SetNotificationSettings share one setting.
inline constexpr Settings kNotificationSurface{"Notifications",
                                               Encoding::kProto3,
                                               FieldNames::kProto,
                                               EmptyFields::kOmitted,
                                               UnknownFields::kRefuse,
                                               "invalid notifications request",
                                               "invalid notifications response"};
inline constexpr Settings kTerminal{"Terminal",
                                    Encoding::kProto3,
                                    FieldNames::kProto,
                                    EmptyFields::kOmitted,
                                    UnknownFields::kRefuse,
                                    "invalid terminal request",
                                    "invalid terminal response"};
// Reads back what the notification surface wrote, keeping only what it knows.
inline constexpr Settings kSaveOnboardingHosting{
    "SaveOnboardingHosting",   Encoding::kProto3,       FieldNames::kProto,
    EmptyFields::kOmitted,     UnknownFields::kDiscard, "invalid workspace config",
    "invalid workspace config"};
inline constexpr Settings kOrganizations{"Organizations",
                                         Encoding::kFieldNameRecord,
                                         FieldNames::kProto,
                                         EmptyFields::kOmitted,
                                         UnknownFields::kRefuse,
                                         "invalid organizations request",
                                         "invalid organizations response"};
inline constexpr Settings kClients{"Clients",
                                   Encoding::kFieldNameRecord,
                                   FieldNames::kProto,
                                   EmptyFields::kOmitted,
                                   UnknownFields::kRefuse,
                                   "invalid clients request",
                                   "invalid clients response"};

// The message as JSON text under the gateway's settings.
core::Result<std::string> Marshal(const google::protobuf::Message& message,
                                  const Settings& settings);
// The same as a JSON value, for a gateway that embeds it in a larger reply.
core::Result<core::Json> MarshalValue(const google::protobuf::Message& message,
                                      const Settings& settings);

// Fills *out (cleared first) from JSON text under the gateway's settings. On error *out is left
// cleared, so nothing half-read can be sent.
core::Error Unmarshal(std::string_view json, google::protobuf::Message* out,
                      const Settings& settings);

// Nesting deeper than this is refused on input.
inline constexpr size_t kMaxInputDepth = 10000;

}  // namespace tessaron::apijson
