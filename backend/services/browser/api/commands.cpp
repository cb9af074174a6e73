/*
 * Turns a fetched browser command into either a command to run or a ready-made denial, and builds
 * the request that completes it. PendingCommandId tells whether an answer holds a command;
 * PrepareCommand then parses its JSON, checks it against the source and adds the desktop's
 * members. NewCompleteCommandRequest joins the fetch, the answer and a result. No state is kept
 * between calls.
 */
#include "backend/services/browser/api/commands.h"

#include <utility>

#include "core/format.h"

namespace tessaron::browserapi {

const core::Error ErrCommandDocument = core::Error::New("browser: invalid command document");
const core::Error ErrCommandRefused = core::Error::New("browser: command refused");
const core::Error ErrCommandHandOut = core::Error::New("browser: invalid command hand-out");

core::Result<CommandDocument> ParseCommandDocument(std::string_view command_json) {
  auto parsed = core::ParseJson(command_json);
  if (!parsed.ok()) {
    // The parser's message goes into the text, while ErrCommandDocument is passed as the cause, so
    // callers can match on one error.
    return core::Error::WithCause(ErrCommandDocument.text() + ": " + parsed.error().text(),
                                  ErrCommandDocument);
  }
  if (!parsed->is_object()) return core::Wrap(ErrCommandDocument, "not a JSON object");
  CommandDocument doc;
  // An absent key, a null and a non-text value give the same error. Empty text passes here and is
  // left to PrepareCommand.
  auto text_member = [&](const char* key, std::string* out) -> core::Error {
    auto it = parsed->find(key);
    if (it == parsed->end() || !it->is_string()) {
      return core::Wrap(ErrCommandDocument, core::Format("%q is not text", key));
    }
    *out = it->get<std::string>();
    return core::Error();
  };
  if (auto err = text_member("op", &doc.op)) return err;
  if (auto err = text_member("origin", &doc.origin)) return err;
  auto extract = parsed->find("extract");
  // An absent or null "extract" leaves extract_mode empty, and so does an absent or null "mode".
  if (extract != parsed->end() && !extract->is_null()) {
    if (!extract->is_object())
      return core::Wrap(ErrCommandDocument, "\"extract\" is not an object");
    auto mode = extract->find("mode");
    if (mode != extract->end() && !mode->is_null()) {
      if (!mode->is_string()) return core::Wrap(ErrCommandDocument, "\"mode\" is not text");
      doc.extract_mode = mode->get<std::string>();
    }
  }
  // Must come last: the iterators above point into the parsed document.
  doc.object = std::move(parsed).value();
  return doc;
}

std::string ActionDeniedResult() { return R"({"state":"action_denied"})"; }

core::Result<PreparedCommand> PrepareCommand(std::string_view command_json,
                                             const CommandTarget& target) {
  auto doc = ParseCommandDocument(command_json);
  if (!doc.ok()) return doc.error();
  // The check for an empty target stops a command with empty origin text from matching a source
  // whose origin is not set.
  if (target.origin.empty() || doc->origin != target.origin) {
    return core::Wrap(ErrCommandRefused,
                      core::Format("origin %q is not the source's", doc->origin));
  }
  if (doc->op != "observe" && doc->op != "type") {
    return core::Wrap(ErrCommandRefused, core::Format("operation %q", doc->op));
  }
  // A denial is a successful result, not an error, because the command still gets completed. It
  // comes after the origin and operation checks, so a refused command never earns one. Version 1
  // is denied; version 2 goes on.
  if (doc->extract_mode == "snapshot" && target.observation_version < kSnapshotObservationVersion) {
    return PreparedCommand{PreparedCommand::Kind::kDeny, ActionDeniedResult()};
  }
  core::Json out = std::move(doc->object);
  // Assignment replaces a "grant_id" or "answer_by" already in the document, so the desktop's
  // values win.
  out["grant_id"] = target.grant_id;
  out["answer_by"] = target.answer_by;
  auto written = core::WriteJson(out);
  if (!written.ok()) return core::Wrap(ErrCommandDocument, written.error().text());
  // Measured on the text as written, after the additions: 131072 bytes pass, 131073 are refused.
  if (written->size() > kMaxCommandBytes) {
    return core::Wrap(
        ErrCommandRefused,
        core::Format("command of %d bytes with the desktop's additions", written->size()));
  }
  return PreparedCommand{PreparedCommand::Kind::kRun, std::move(written).value()};
}

core::Result<std::optional<std::string>> PendingCommandId(const v1::NextCommandResponse& response) {
  // An empty id is the normal idle answer, so the fence and the command are not looked at.
  if (response.command_id().empty()) return std::optional<std::string>();
  if (response.fence().empty()) return core::Wrap(ErrCommandHandOut, "no fence");
  if (response.command_json().empty()) return core::Wrap(ErrCommandHandOut, "no command");
  return std::optional<std::string>(response.command_id());
}

// Nothing is checked here. Pass the same fetch that produced the answer, after PendingCommandId
// has returned an id, so that the id and fence are known to be present.
v1::CompleteCommandRequest NewCompleteCommandRequest(const v1::NextCommandRequest& fetch,
                                                     const v1::NextCommandResponse& command,
                                                     std::string result_json) {
  v1::CompleteCommandRequest req;
  req.set_source_id(fetch.source_id());
  req.set_command_id(command.command_id());
  req.set_fence(command.fence());
  req.set_device_id(fetch.device_id());
  req.set_browser_instance_id(fetch.browser_instance_id());
  req.set_grant_id(fetch.grant_id());
  req.set_result_json(std::move(result_json));
  return req;
}

}  // namespace tessaron::browserapi
