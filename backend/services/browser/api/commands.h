// The browser command loop's documents: the command document of NextCommand (command_json),
// what the desktop does with it before the extension sees it, and the completion that answers it.
//
// Pure functions, thread-safe. The rest of the command vocabulary belongs to the browser
// connector; this unit decides only whether a command may run at all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "backend/services/browser/api/browser.pb.h"
#include "core/json.h"
#include "core/result.h"

namespace tessaron::browserapi {

namespace v1 = ::tessaron::browser::v1;

// The most bytes of a command's JSON, with the desktop's additions, that is run.
inline constexpr size_t kMaxCommandBytes = 131072;
// The grant observation version a "snapshot" extraction needs.
inline constexpr uint32_t kSnapshotObservationVersion = 2;

extern const core::Error ErrCommandDocument;  // "browser: invalid command document"
extern const core::Error ErrCommandRefused;   // "browser: command refused"
extern const core::Error ErrCommandHandOut;   // "browser: invalid command hand-out"

// A command document: one JSON object with "op" and "origin" text and an optional "extract"
// object whose "mode" is text.
struct CommandDocument {
  std::string op;
  std::string origin;
  std::string extract_mode;  // empty without "extract"
  core::Json object;         // the whole document
};
core::Result<CommandDocument> ParseCommandDocument(std::string_view command_json);

// What the desktop knows of the source a command came for.
struct CommandTarget {
  std::string origin;
  std::string grant_id;
  uint32_t observation_version = 0;
  core::Json answer_by;  // the connector's deadline for the extension's answer
};

struct PreparedCommand {
  enum class Kind {
    kRun,   // json: the command for the extension, with "grant_id" and "answer_by" added
    kDeny,  // json: the result document to complete the command with; the extension is not asked
  };
  Kind kind = Kind::kRun;
  std::string json;
};

// Decides a command: it must be for the source's own origin and be "observe" or "type"; a
// "snapshot" extraction on a grant below observation version 2 is denied with the
// "action_denied" result; and the command with the additions must fit kMaxCommandBytes.
// A refusal (ErrCommandRefused, ErrCommandDocument) gets no result and no completion.
core::Result<PreparedCommand> PrepareCommand(std::string_view command_json,
                                             const CommandTarget& target);

// {"state":"action_denied"}
std::string ActionDeniedResult();

// The command of a NextCommand answer: nullopt when nothing is pending; a hand-out with an id
// but without a fence or a command is ErrCommandHandOut.
core::Result<std::optional<std::string>> PendingCommandId(const v1::NextCommandResponse& response);

// The completion of a fetched command: the fetch's source, device, instance and grant, the
// command id and its fence unchanged, and the result.
v1::CompleteCommandRequest NewCompleteCommandRequest(const v1::NextCommandRequest& fetch,
                                                     const v1::NextCommandResponse& command,
                                                     std::string result_json);

}  // namespace tessaron::browserapi
