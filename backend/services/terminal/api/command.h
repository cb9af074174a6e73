// The limits within which the terminal runner accepts a Command, the defaults it gives the
// optional ones, and the typed-text rule. A command outside the limits fails as an invalid
// request and nothing runs. Pure functions, thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "backend/services/terminal/api/terminal.pb.h"
#include "core/error.h"

namespace tessaron::terminalapi {

namespace v1 = ::tessaron::terminal::v1;

extern const core::Error ErrInvalidRequest;  // "invalid terminal request"

inline constexpr size_t kMaxCreateBytes = 131072;  // executable and arguments together
inline constexpr uint32_t kMinCells = 2;           // columns and rows each
inline constexpr uint32_t kMaxCells = 1000;
inline constexpr uint32_t kMaxArea = 20000;  // columns × rows
inline constexpr uint32_t kMinReadBytes = 4;
inline constexpr uint32_t kMaxReadBytes = 16384;
inline constexpr uint32_t kMaxWaitMs = 1000;
inline constexpr size_t kMaxTextBytes = 65536;
inline constexpr size_t kMaxPageTokenChars = 1024;
inline constexpr uint32_t kMaxPageSize = 128;
inline constexpr uint32_t kDefaultPageSize = 64;
inline constexpr size_t kMaxArtifactBytes = 1048576;
inline constexpr size_t kMaxResultBytes = 131072;  // an encoded command result

// The key names of ACTION_KEY (and of ACTION_SEND with `key`).
bool KnownKeyName(std::string_view key);

// Whether the action observes the terminal, and so needs the source's allow_observation.
bool ActionObserves(v1::Action action);

// ErrInvalidRequest with a detail when the command is outside the runner's limits for its
// action; what the file system must say (an existing folder, a regular file) is checked when the
// command runs.
core::Error ValidateCommand(const v1::Command& command);

// The values the runner uses for a valid command.
uint32_t EffectiveReadBytes(const v1::Command& command);  // 0 or above the cap: 16,384
uint32_t EffectiveWaitMs(const v1::Command& command);     // at most 1,000
uint32_t EffectivePageSize(const v1::Command& command);   // 0: 64

// The text as typed: every CR LF pair and every lone LF becomes CR.
std::string TypedText(std::string_view text);

}  // namespace tessaron::terminalapi
