/*
 * Turns a batch of analytics events sent by the page into one call to the ops service and answers
 * with the counts as JSON. The batch is decoded and checked in full before anything else, then the
 * reasons not to send are tried, and only then is the request built with missing values filled in.
 * A malformed batch is an error to the caller. A batch that cannot be delivered is not: it gives
 * the fixed zero answer, so analytics do not disturb the page. The exception is a call the server
 * rejects as an invalid argument, whose message is passed back as an error.
 */
#include "frontend/desktop/reports/analytics.h"

#include <re2/re2.h>

#include <limits>
#include <optional>
#include <vector>

#include "backend/grpccall/grpccall.h"
#include "backend/services/ops/api/ops_client.h"
#include "core/buildinfo.h"
#include "core/crypto.h"
#include "core/format.h"
#include "core/json.h"
#include "core/strings.h"
#include "core/time.h"
#include "core/utf8.h"

namespace tessaron::reports {

namespace {

// One event record as the page sends it; every key is optional.
struct productAnalyticsEventWire {
  std::string EventID;
  std::string EventName;
  std::string Surface;
  std::string ClientVersion;
  // Kept as text and parsed only when the request is built, so an unreadable time does not refuse
  // the batch.
  std::string OccurredAt;
  // Zero stands for a missing number too; the two cannot be told apart after decoding.
  int64_t LatencyMs = 0;
  int64_t Count = 0;
  bool Ok = false;
  std::vector<std::pair<std::string, std::string>> EnumDims;
  std::vector<std::pair<std::string, bool>> BoolDims;
};

const RE2& ClientVersionPattern() {
  // Accepts "dev", "local", a three-part version such as "v1.20.3-rc.1+build5", or 7 to 40
  // lowercase hex digits. "1.2" fails for want of a third part. The static is compiled once, on
  // first use.
  static const RE2 pattern(
      R"(^(dev|local|v?[0-9]{1,5}\.[0-9]{1,5}\.[0-9]{1,5}(?:-[0-9A-Za-z][0-9A-Za-z.-]{0,20})?(?:\+[0-9A-Za-z.-]{1,16})?|[0-9a-f]{7,40})$)");
  return pattern;
}

core::Error Invalid(const core::Error& cause) {
  return core::Errorf("invalid product events JSON: %w", cause);
}

core::Error TypeError(std::string_view key, std::string_view want) {
  return core::Wrap(core::ErrJsonType,
                    core::Format("field %q must be %s", std::string(key), std::string(want)));
}

// A missing or null member leaves the target as it was. A number with a fraction part is refused
// even when whole, such as 3.0.
core::Error ReadInt64(const core::Json& object, std::string_view key, int64_t* out) {
  auto it = object.find(std::string(key));
  if (it == object.end() || it->is_null()) return core::Error();
  // The JSON library also reports unsigned numbers as integers, so they are excluded here and get
  // their range check below. Parsed text reaches this branch only with negative numbers.
  if (it->is_number_integer() && !it->is_number_unsigned()) {
    *out = it->get<int64_t>();
    return core::Error();
  }
  if (it->is_number_unsigned()) {
    uint64_t u = it->get<uint64_t>();
    // 9223372036854775807 passes; one more would turn negative in the cast and is reported as a
    // type error instead.
    if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      *out = static_cast<int64_t>(u);
      return core::Error();
    }
  }
  return TypeError(key, "a 64-bit integer");
}

// One value of the wrong type fails the whole member. Entries read before it stay in the output,
// so the caller must drop the event on error, as ReadEvent does.
template <typename V>
core::Error ReadDims(const core::Json& object, std::string_view key,
                     std::vector<std::pair<std::string, V>>* out) {
  auto it = object.find(std::string(key));
  if (it == object.end() || it->is_null()) return core::Error();
  if (!it->is_object()) return TypeError(key, "an object");
  for (auto d = it->begin(); d != it->end(); ++d) {
    if constexpr (std::is_same_v<V, bool>) {
      if (!d->is_boolean()) return TypeError(key, "an object of booleans");
      out->emplace_back(d.key(), d->get<bool>());
    } else {
      if (!d->is_string()) return TypeError(key, "an object of strings");
      out->emplace_back(d.key(), d->get<std::string>());
    }
  }
  return core::Error();
}

// A null entry is not an error: it becomes an event with every field at its default, and still
// counts towards the batch.
core::Result<productAnalyticsEventWire> ReadEvent(const core::Json& v) {
  productAnalyticsEventWire e;
  if (v.is_null()) return e;
  if (!v.is_object()) return core::Wrap(core::ErrJsonType, "an event must be an object");
  // An unknown key refuses the event, and with it the batch, so a field the page adds must be
  // listed here first.
  if (auto err = core::CheckKnownKeys(
          v, {"event_id", "event_name", "surface", "client_version", "occurred_at", "latency_ms",
              "count", "ok", "enum_dims", "bool_dims"})) {
    return err;
  }
  for (auto [key, field] : {std::pair<const char*, std::string*>{"event_id", &e.EventID},
                            {"event_name", &e.EventName},
                            {"surface", &e.Surface},
                            {"client_version", &e.ClientVersion},
                            {"occurred_at", &e.OccurredAt}}) {
    if (auto err = core::ReadString(v, key, field)) return err;
  }
  if (auto err = ReadInt64(v, "latency_ms", &e.LatencyMs)) return err;
  if (auto err = ReadInt64(v, "count", &e.Count)) return err;
  if (auto err = core::ReadBool(v, "ok", &e.Ok)) return err;
  if (auto err = ReadDims(v, "enum_dims", &e.EnumDims)) return err;
  if (auto err = ReadDims(v, "bool_dims", &e.BoolDims)) return err;
  return e;
}

// Takes either a bare array or an object whose single key "events" holds the array. A missing or
// null "events" is an empty batch.
core::Result<std::vector<productAnalyticsEventWire>> ReadBatch(const core::Json& value) {
  const core::Json* events = &value;
  if (value.is_object()) {  // productAnalyticsBatchEnvelope
    if (auto err = core::CheckKnownKeys(value, {"events"})) return err;
    auto it = value.find("events");
    if (it == value.end() || it->is_null()) return std::vector<productAnalyticsEventWire>{};
    events = &*it;
  }
  if (!events->is_array()) return TypeError("events", "an array");
  std::vector<productAnalyticsEventWire> out;
  for (const auto& v : *events) {
    // The first bad event ends the reading; good events before it are not sent on their own.
    auto e = ReadEvent(v);
    if (!e.ok()) return e.error();
    out.push_back(std::move(e).value());
  }
  return out;
}

// The first JSON value of the text, trailing text allowed (checked separately).
core::Result<core::Json> FirstValue(std::string_view text) {
  core::Json value;
  // This parser class sits in the library's detail namespace, outside its public interface, so a
  // library upgrade may require a change here.
  nlohmann::detail::json_sax_dom_parser<core::Json> sax(value, /*allow_exceptions=*/false);
  bool ok = core::Json::sax_parse(text.begin(), text.end(), &sax,
                                  nlohmann::detail::input_format_t::json, /*strict=*/false);
  if (!ok || sax.is_errored()) return core::ErrJsonSyntax;
  return value;
}

core::Result<std::vector<productAnalyticsEventWire>> Decode(std::string_view batch) {
  // The limit applies to the text as received, surrounding white space included, and is checked
  // before any parsing. A batch of exactly the limit passes.
  if (batch.size() > kProductEventsMaxBytes) {
    return core::Errorf("product events payload exceeds %d bytes", kProductEventsMaxBytes);
  }
  std::string_view text = core::TrimSpace(batch);
  if (text.empty()) return std::vector<productAnalyticsEventWire>{};
  // Turns away values that are valid JSON but no batch, such as null or 5, before parsing.
  if (text[0] != '[' && text[0] != '{') {
    return core::Error::New("product events must be a JSON array or envelope object");
  }
  auto whole = core::ParseJson(text);
  core::Json value;
  bool trailing = false;
  if (whole.ok()) {
    value = std::move(whole).value();
  } else if (core::Is(whole.error(), core::ErrJsonTrailingData)) {
    // The first value decides before its trailing text does.
    auto first = FirstValue(text);
    if (!first.ok()) return Invalid(whole.error());
    value = std::move(first).value();
    trailing = true;
  } else {
    return Invalid(whole.error());
  }
  // Shape errors are reported ahead of trailing text: an unknown key in an object followed by junk
  // is reported as the unknown key.
  auto events = ReadBatch(value);
  if (!events.ok()) return Invalid(events.error());
  if (trailing) return core::Error::New("unexpected trailing tokens in product events JSON");
  if (events->size() > kProductEventsMaxEvents) {
    return core::Errorf("product event batch exceeds maximum of %d events",
                        kProductEventsMaxEvents);
  }
  return events;
}

// The page's version is used if valid, then the build's. A page value of "1.2" with a build of
// "v1.4.0" gives "v1.4.0".
std::string NormalisedVersion(std::string_view page, std::string_view build) {
  std::string_view v = core::TrimSpace(page);
  if (!v.empty() && ValidClientVersion(v)) return std::string(v);
  v = core::TrimSpace(build);
  if (!v.empty() && ValidClientVersion(v)) return std::string(v);
  return "local";
}

void SetTime(google::protobuf::Timestamp* ts, core::Time t) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  int64_t seconds = ns / 1'000'000'000;
  int64_t nanos = ns % 1'000'000'000;
  // A protobuf timestamp needs nanoseconds from 0 to 999,999,999 even before 1970, while C++
  // division rounds towards zero. For minus 1.5 seconds it yields -1 and -500,000,000, which
  // become -2 and 500,000,000.
  if (nanos < 0) {
    nanos += 1'000'000'000;
    seconds -= 1;
  }
  ts->set_seconds(seconds);
  ts->set_nanos(static_cast<int32_t>(nanos));
}

}  // namespace

ProductEventsSettings DefaultProductEventsSettings() {
  ProductEventsSettings s;
  s.build_version = std::string(core::build::Version());
  s.build_channel = std::string(core::build::Channel());
  return s;
}

// The whole text must match and nothing is trimmed, so callers remove surrounding spaces first.
bool ValidClientVersion(std::string_view version) {
  return RE2::FullMatch(version, ClientVersionPattern());
}

core::Result<std::string> RecordProductEvents(connection::BackendClient* backend,
                                              std::string_view batch,
                                              const ProductEventsSettings& settings) {
  auto decoded = Decode(batch);
  if (!decoded.ok()) return decoded.error();
  const auto& events = *decoded;
  const std::string zero(kProductEventsZero);
  // Comes after decoding, as do the checks below, so a malformed batch is reported even when
  // nothing would be sent.
  if (events.empty()) return zero;
  if (core::MockPilotSwitch(settings.build_channel)) {
    return zero;
  }
  if (backend == nullptr || !backend->client<ops::v1::OpsService>()) return zero;
  core::Context base;
  if (backend->scope) {
    // The state is taken once, so the paused flag and the context belong together. The call then
    // runs under that context; without a scope it runs under a default one.
    connection::RpcScope::State fence = backend->scope->current();
    if (fence.paused || fence.ctx.Done()) return zero;
    base = fence.ctx;
  }

  ops::v1::RecordProductEventsRequest request;
  for (const auto& e : events) {
    auto* out = request.add_events();
    std::string id(core::TrimSpace(e.EventID));
    // An event without an id gets a new one on each call, so sending it twice produces two
    // different ids.
    out->set_event_id(id.empty() ? core::NewUuidV4().String() : id);
    out->set_event_name(std::string(core::TrimSpace(e.EventName)));
    out->set_surface(core::nonEmptyString(e.Surface, "desktop"));
    out->set_client_version(NormalisedVersion(e.ClientVersion, settings.build_version));
    std::optional<core::Time> at;
    if (std::string_view when = core::TrimSpace(e.OccurredAt); !when.empty()) {
      // A time that does not parse is treated like a missing one, and the settings' clock supplies
      // the current time.
      auto parsed = core::ParseRFC3339(when);
      if (parsed.ok()) at = *parsed;
    }
    SetTime(out->mutable_occurred_at(), at ? *at : settings.clock->Now());
    out->set_latency_ms(e.LatencyMs);
    out->set_count(e.Count);
    out->set_ok(e.Ok);
    for (const auto& [k, v] : e.EnumDims) (*out->mutable_enum_dims())[k] = v;
    for (const auto& [k, v] : e.BoolDims) (*out->mutable_bool_dims())[k] = v;
  }

  auto sent = connection::backendUnaryCall(backend->client<ops::v1::OpsService>(),
                                           &ops::v1::OpsServiceClient::RecordProductEvents, base,
                                           request, settings.timeout);
  if (!sent.ok()) {
    auto status = grpccall::StatusOf(sent.error());
    // This status is a verdict on the batch itself, which the caller can act on. Other failures,
    // such as a timeout, end in the zero answer.
    if (status && status->error_code() == grpc::StatusCode::INVALID_ARGUMENT) {
      return core::Error::New(status->error_message());
    }
    return zero;
  }
  core::Json out = core::Json::object();
  core::PutOmitEmpty(out, "accepted", sent->accepted());
  core::PutOmitEmpty(out, "deduplicated", sent->deduplicated());
  auto text = core::WriteJson(out);
  return text.ok() ? std::move(text).value() : zero;
}

}  // namespace tessaron::reports
