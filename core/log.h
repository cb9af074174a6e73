// Logging. Standard lines go to standard error as "2006/01/02 15:04:05 component: text" (local
// time, to the second). Structured warnings read "… WARN message key=value …". Never pass a
// secret (token, code, password, key) to either; callers redact first.
// Thread-safe: one line is written whole.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/format.h"

namespace tessaron::core {

void LogLine(std::string_view text);

template <typename... Args>
void Logf(std::string_view fmt, const Args&... args) {
  LogLine(Format(fmt, args...));
}

using LogAttrs = std::vector<std::pair<std::string, std::string>>;
void Warn(std::string_view message, const LogAttrs& attrs = {});
void Info(std::string_view message, const LogAttrs& attrs = {});
// Written only while TESSARON_LOG_LEVEL is "debug" (read at each call, so the .env file counts):
// detail that helps whoever looks into the program, too much for every run.
bool DebugEnabled();
void Debug(std::string_view message, const LogAttrs& attrs = {});

// Replaces where finished lines go (tests capture them); an empty function restores standard
// error. Returns the previous sink.
using LogSink = std::function<void(std::string_view line)>;
LogSink SetLogSink(LogSink sink);

}  // namespace tessaron::core
