// The records' JSON forms and the shared error values.
#include "backend/services/terminal/api/command.h"
#include "backend/services/terminal/api/exchange.h"
#include "core/crypto.h"
#include "core/format.h"
#include "core/time.h"
#include "frontend/desktop/terminalconnector/internal.h"

namespace tessaron::terminalconnector {

// The runner compares with the service rules' own values, so each text has one value.
const core::Error& ErrAccessDenied = terminalapi::ErrAccessDenied;
const core::Error ErrSessionUnavailable = core::Error::New("terminal session unavailable");
const core::Error& ErrInvalidRequest = terminalapi::ErrInvalidRequest;
const core::Error ErrNotRunning = core::Error::New("terminal session is not running");
const core::Error ErrInputBusy = core::Error::New("terminal input is busy");
const core::Error ErrObservationReset =
    core::Error::New("terminal observation requires local user reset");
const core::Error& ErrReplay = terminalapi::ErrReplay;
const core::Error ErrMetadataUnavailable =
    core::Error::New("terminal metadata is unavailable; do not repeat effects");
const core::Error ErrMetadataFull =
    core::Error::New("terminal metadata storage capacity exhausted");
const core::Error ErrProcessStart = core::Error::New("terminal process could not start");

bool Scope::Complete() const {
  return !SubjectID.empty() && !CompanyID.empty() && !DeviceID.empty() && !GrantID.empty();
}

bool IsActive(const Session& s) {
  return s.State == kStateStarting || s.State == kStateRunning ||
         (s.State == kStateClosed && !s.ExitedAt);
}

namespace {

core::Error Bad(std::string_view key, std::string_view want) {
  return core::Wrap(core::ErrJsonType,
                    core::Format("field %q must be %s", std::string(key), std::string(want)));
}

}  // namespace

core::Error readJsonInteger(const core::Json& object, std::string_view key, int64_t* out) {
  auto it = object.find(std::string(key));
  if (it == object.end() || it->is_null()) return {};
  // Only a number written as an integer: 1.0 and 1e3 are not.
  if (it->is_number_integer()) {
    if (it->is_number_unsigned() && it->get<uint64_t>() > uint64_t(INT64_MAX)) {
      return Bad(key, "an integer in range");
    }
    *out = it->get<int64_t>();
    return {};
  }
  return Bad(key, "an integer");
}

core::Error readJsonTime(const core::Json& object, std::string_view key,
                         std::optional<core::Time>* out) {
  auto it = object.find(std::string(key));
  if (it == object.end() || it->is_null()) return {};
  if (!it->is_string()) return Bad(key, "a time");
  core::Result<core::Time> t = core::ParseRFC3339(it->get<std::string>());
  if (!t.ok()) return core::Annotate(key, t.error());
  *out = *t;
  return {};
}

core::Json ToJson(const Scope& s) {
  return core::Json{{"SubjectID", s.SubjectID},
                    {"CompanyID", s.CompanyID},
                    {"DeviceID", s.DeviceID},
                    {"GrantID", s.GrantID}};
}

core::Error FromJson(const core::Json& j, Scope* out) {
  if (core::Error err = core::CheckKnownKeys(j, {"SubjectID", "CompanyID", "DeviceID", "GrantID"}))
    return err;
  Scope s;
  if (core::Error err = core::ReadString(j, "SubjectID", &s.SubjectID)) return err;
  if (core::Error err = core::ReadString(j, "CompanyID", &s.CompanyID)) return err;
  if (core::Error err = core::ReadString(j, "DeviceID", &s.DeviceID)) return err;
  if (core::Error err = core::ReadString(j, "GrantID", &s.GrantID)) return err;
  *out = std::move(s);
  return {};
}

core::Json ToJson(const Session& s) {
  core::Json j = core::Json::object();
  j["id"] = s.ID;
  j["operation_id"] = s.OperationID;
  j["owner"] = ToJson(s.Owner);
  j["pid"] = s.PID;
  j["state"] = s.State;
  if (s.ExitCode) j["exit_code"] = *s.ExitCode;
  j["created_at"] = core::FormatRFC3339Nano(s.CreatedAt);
  if (s.ExitedAt) j["exited_at"] = core::FormatRFC3339Nano(*s.ExitedAt);
  j["observation_blocked"] = s.ObservationBlocked;
  j["output_incomplete"] = s.OutputIncomplete;
  return j;
}

core::Error FromJson(const core::Json& j, Session* out) {
  if (core::Error err = core::CheckKnownKeys(
          j, {"id", "operation_id", "owner", "pid", "state", "exit_code", "created_at", "exited_at",
              "observation_blocked", "output_incomplete"})) {
    return err;
  }
  Session s;
  if (core::Error err = core::ReadString(j, "id", &s.ID)) return err;
  if (core::Error err = core::ReadString(j, "operation_id", &s.OperationID)) return err;
  if (auto it = j.find("owner"); it != j.end() && !it->is_null()) {
    if (core::Error err = FromJson(*it, &s.Owner)) return core::Annotate("owner", err);
  }
  if (core::Error err = readJsonInteger(j, "pid", &s.PID)) return err;
  if (core::Error err = core::ReadString(j, "state", &s.State)) return err;
  int64_t code = 0;
  if (auto it = j.find("exit_code"); it != j.end() && !it->is_null()) {
    if (core::Error err = readJsonInteger(j, "exit_code", &code)) return err;
    s.ExitCode = code;
  }
  std::optional<core::Time> created;
  if (core::Error err = readJsonTime(j, "created_at", &created)) return err;
  if (created) s.CreatedAt = *created;
  if (core::Error err = readJsonTime(j, "exited_at", &s.ExitedAt)) return err;
  if (core::Error err = core::ReadBool(j, "observation_blocked", &s.ObservationBlocked)) return err;
  if (core::Error err = core::ReadBool(j, "output_incomplete", &s.OutputIncomplete)) return err;
  *out = std::move(s);
  return {};
}

core::Json ToJson(const Receipt& r) {
  return core::Json{{"id", r.ID},
                    {"session_id", r.SessionID},
                    {"state", r.State},
                    {"bytes", r.Bytes},
                    {"accepted_at", core::FormatRFC3339Nano(r.AcceptedAt)}};
}

core::Error FromJson(const core::Json& j, Receipt* out) {
  if (core::Error err =
          core::CheckKnownKeys(j, {"id", "session_id", "state", "bytes", "accepted_at"}))
    return err;
  Receipt r;
  if (core::Error err = core::ReadString(j, "id", &r.ID)) return err;
  if (core::Error err = core::ReadString(j, "session_id", &r.SessionID)) return err;
  if (core::Error err = core::ReadString(j, "state", &r.State)) return err;
  if (core::Error err = readJsonInteger(j, "bytes", &r.Bytes)) return err;
  std::optional<core::Time> accepted;
  if (core::Error err = readJsonTime(j, "accepted_at", &accepted)) return err;
  if (accepted) r.AcceptedAt = *accepted;
  *out = std::move(r);
  return {};
}

core::Json ToJson(const LedgerOperation& o) {
  return core::Json{{"id", o.ID},
                    {"session_id", o.SessionID},
                    {"owner", ToJson(o.Owner)},
                    {"action", o.Action},
                    {"state", o.State},
                    {"bytes", o.Bytes},
                    {"accepted_at", core::FormatRFC3339Nano(o.AcceptedAt)}};
}

core::Error FromJson(const core::Json& j, LedgerOperation* out) {
  if (core::Error err = core::CheckKnownKeys(
          j, {"id", "session_id", "owner", "action", "state", "bytes", "accepted_at"})) {
    return err;
  }
  LedgerOperation o;
  if (core::Error err = core::ReadString(j, "id", &o.ID)) return err;
  if (core::Error err = core::ReadString(j, "session_id", &o.SessionID)) return err;
  if (auto it = j.find("owner"); it != j.end() && !it->is_null()) {
    if (core::Error err = FromJson(*it, &o.Owner)) return core::Annotate("owner", err);
  }
  if (core::Error err = core::ReadString(j, "action", &o.Action)) return err;
  if (core::Error err = core::ReadString(j, "state", &o.State)) return err;
  if (core::Error err = readJsonInteger(j, "bytes", &o.Bytes)) return err;
  std::optional<core::Time> accepted;
  if (core::Error err = readJsonTime(j, "accepted_at", &accepted)) return err;
  if (accepted) o.AcceptedAt = *accepted;
  *out = std::move(o);
  return {};
}

core::Json ToJson(const Frame& f) {
  core::Json j = core::Json::object();
  if (f.Columns != 0) j["columns"] = f.Columns;
  if (f.Rows != 0) j["rows"] = f.Rows;
  j["output_unavailable"] = f.OutputUnavailable;
  j["data"] = f.Data.empty() ? core::Json(nullptr) : core::Json(core::Base64Encode(f.Data));
  j["earliest_cursor"] = f.EarliestCursor;
  j["next_cursor"] = f.NextCursor;
  j["truncated"] = f.Truncated;
  j["more"] = f.More;
  j["session"] = ToJson(f.Session);
  j["untrusted"] = f.Untrusted;
  return j;
}

core::Json ToJson(const SessionPage& p) {
  core::Json sessions = core::Json::array();
  for (const Session& s : p.Sessions) sessions.push_back(ToJson(s));
  return core::Json{
      {"sessions", sessions}, {"next_page_token", p.NextPageToken}, {"truncated", p.Truncated}};
}

core::Json ToJson(const ScreenSnapshot& s) {
  core::Json lines = core::Json::array();
  for (const std::string& line : s.Lines) lines.push_back(line);
  core::Json j{
      {"session_id", s.SessionID}, {"columns", s.Columns}, {"rows", s.Rows}, {"lines", lines}};
  if (!s.Styles.empty()) {
    core::Json styles = core::Json::array();
    for (const ScreenStyle& style : s.Styles) styles.push_back(terminalemulator::ToJson(style));
    j["styles"] = styles;
  }
  j["cursor_column"] = s.CursorColumn;
  j["cursor_row"] = s.CursorRow;
  j["cursor_visible"] = s.CursorVisible;
  j["alternate_screen"] = s.AlternateScreen;
  j["application_cursor_keys"] = s.ApplicationCursorKeys;
  j["sequence"] = s.Sequence;
  j["raw_cursor"] = s.RawCursor;
  j["available"] = s.Available;
  j["pending"] = s.Pending;
  j["truncated"] = s.Truncated;
  j["output_incomplete"] = s.OutputIncomplete;
  j["protocol_incomplete"] = s.ProtocolIncomplete;
  if (!s.Reason.empty()) j["reason"] = s.Reason;
  j["emulator"] = s.Emulator;
  j["width_rules"] = s.WidthRules;
  j["untrusted"] = s.Untrusted;
  return j;
}

}  // namespace tessaron::terminalconnector
