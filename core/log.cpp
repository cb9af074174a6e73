/*
 * Builds a finished line, time stamp first and newline last, and hands it to Emit, the one way
 * out. LogLine takes free text; the levelled calls go through Structured, which appends the
 * attributes. One mutex guards both the installed sink and the writes to standard error.
 */
#include "core/log.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

namespace tessaron::core {

namespace {

std::mutex& LogMutex() {
  static std::mutex mu;
  return mu;
}

LogSink& Sink() {
  static LogSink sink;
  return sink;
}

std::string Stamp() {
  std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S ", &tm);
  return buf;
}

// The sink is copied under the lock but called after its release, so a sink that logs or calls
// SetLogSink does not deadlock. Sinks may therefore run on several threads at once.
void Emit(std::string line) {
  LogSink sink;
  {
    std::lock_guard<std::mutex> lock(LogMutex());
    sink = Sink();
    if (!sink) {
      std::fwrite(line.data(), 1, line.size(), stderr);
      std::fflush(stderr);
      return;
    }
  }
  sink(line);
}

bool NeedsQuote(std::string_view v) {
  if (v.empty()) return true;
  // Unsigned, so UTF-8 bytes from 0x80 up don't turn negative and pass for control characters: "é"
  // stays bare, "a b" is quoted.
  for (unsigned char c : v) {
    if (c <= ' ' || c == '=' || c == '"' || c == 0x7F) return true;
  }
  return false;
}

void Structured(std::string_view level, std::string_view message, const LogAttrs& attrs) {
  std::string line = Stamp();
  line += level;
  line += ' ';
  line += message;
  for (const auto& [k, v] : attrs) {
    line += ' ';
    line += k;
    line += '=';
    line += NeedsQuote(v) ? Quote(v) : v;
  }
  line += '\n';
  Emit(std::move(line));
}

}  // namespace

void LogLine(std::string_view text) {
  std::string line = Stamp();
  line += text;
  if (line.empty() || line.back() != '\n') line += '\n';
  Emit(std::move(line));
}

void Warn(std::string_view message, const LogAttrs& attrs) { Structured("WARN", message, attrs); }
void Info(std::string_view message, const LogAttrs& attrs) { Structured("INFO", message, attrs); }

bool DebugEnabled() {
  const char* level = std::getenv("TESSARON_LOG_LEVEL");
  return level != nullptr && std::string_view(level) == "debug";
}

void Debug(std::string_view message, const LogAttrs& attrs) {
  if (DebugEnabled()) Structured("DEBUG", message, attrs);
}

// A line whose Emit has already copied the old sink can still reach it after this returns.
LogSink SetLogSink(LogSink sink) {
  std::lock_guard<std::mutex> lock(LogMutex());
  LogSink old = std::move(Sink());
  Sink() = std::move(sink);
  return old;
}

}  // namespace tessaron::core
