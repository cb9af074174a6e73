// The operation guard and client error reports.
//
// guard and guardResult run the body of an interface operation and turn a panic of the system
// (a C++ exception escaping the body) into a client error report, sent synchronously for at most
// the report time-out (10 s), and the error "<operation> failed unexpectedly. The problem was
// reported." instead of ending the process. They write no log line. Only exceptions thrown on
// the calling thread are caught; a task that the body starts has its own fate.
//
// ReportError is the same report path for the web interface's own reports: it redacts, trims
// and cuts the texts, and sends them to the ops service through the backend connection, whose
// interceptors (the fence among them) the call passes. Best effort: one attempt, no retry, no
// queue.
//
// All functions may run on many threads at once and hold no lock of their own; `backend` may be
// null (no backend connection) and must outlive the call.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/error.h"
#include "core/format.h"
#include "core/json.h"
#include "core/result.h"
#include "frontend/desktop/connection/backend_client.h"

namespace tessaron::reports {

// The JSON argument of ReportError; every field is a string.
struct ClientErrorReport {
  std::string Message;  // "message", required
  std::string Stack;    // "stack"
  std::string Version;  // "version"
  std::string Channel;  // "channel": only used to drop reports from "development"
  std::string Page;     // "page"
};
core::Error FromJson(const core::Json& j, ClientErrorReport* out);

extern const core::Error ErrErrorMessageRequired;       // "error message required"
extern const core::Error ErrErrorReportingUnavailable;  // "error reporting is unavailable"

struct ErrorReportSettings {
  std::string build_channel;  // the runtime information's channel
  std::string build_version;  // the runtime information's version
  std::chrono::nanoseconds timeout = std::chrono::seconds(10);
};
// The build's own channel and version, and the 10 s limit.
ErrorReportSettings DefaultErrorReportSettings();

core::Error ReportError(connection::BackendClient* backend, const ClientErrorReport& report,
                        const ErrorReportSettings& settings = DefaultErrorReportSettings());

// The body's own error, or on a panic the sentence, after the report has been sent (or failed).
core::Error guard(connection::BackendClient* backend, std::string_view operation,
                  const std::function<core::Error()>& body,
                  const ErrorReportSettings& settings = DefaultErrorReportSettings());

// The body's value or error, passed through; on a panic the sentence.
template <typename T>
core::Result<T> guardResult(connection::BackendClient* backend, std::string_view operation,
                            const std::function<core::Result<T>()>& body,
                            const ErrorReportSettings& settings = DefaultErrorReportSettings()) {
  std::optional<T> value;
  core::Error err = guard(
      backend, operation,
      [&]() -> core::Error {
        core::Result<T> got = body();
        if (!got.ok()) return got.error();
        value.emplace(std::move(got).value());
        return {};
      },
      settings);
  if (err) return err;
  return std::move(*value);
}

}  // namespace tessaron::reports
