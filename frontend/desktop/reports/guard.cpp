/*
 * Turns an exception that escapes an operation's body into one report to the ops service and a
 * fixed error sentence for the caller. guard captures the exception, builds a ClientErrorReport
 * with PanicValue and StackText, and passes it to ReportError, which direct callers use as well.
 * ReportError decides in order: drop development reports, refuse an unusable message, require a
 * connection, then send. These functions share no mutable state; settings and backend come in with
 * each call.
 */
#include "frontend/desktop/reports/guard.h"

#include <cxxabi.h>
#include <execinfo.h>

#include <cstdlib>
#include <exception>
#include <memory>
#include <typeinfo>

#include "backend/grpccall/grpccall.h"
#include "backend/services/ops/api/ops_client.h"
#include "backend/services/ops/redact/redact.h"
#include "core/buildinfo.h"
#include "core/utf8.h"

namespace tessaron::reports {

const core::Error ErrErrorMessageRequired = core::Error::New("error message required");
const core::Error ErrErrorReportingUnavailable = core::Error::New("error reporting is unavailable");

namespace {

// Limits count runes, not bytes: 300 "é" fit the message limit although they take 600 bytes.
constexpr size_t kMessageRunes = 300;
constexpr size_t kStackRunes = 8000;
constexpr size_t kVersionRunes = 64;
constexpr size_t kChannelRunes = 32;
constexpr size_t kPageRunes = 200;

std::string Trimmed(std::string_view text) { return std::string(core::TrimSpace(text)); }

// __cxa_demangle allocates its result with malloc, hence std::free as the deleter. When it fails,
// the mangled name is returned, so the caller still gets some text.
std::string Demangle(const char* name) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                             std::free);
  return status == 0 && out ? std::string(out.get()) : std::string(name);
}

// The panic value in its plain text form: the exception's message, else its type.
std::string PanicValue(const std::exception_ptr& panic) {
  // Rethrowing gives access to the exception behind the pointer, which must not be null. The type
  // lookup works only inside a handler; `throw 42` yields "exception of type int".
  try {
    std::rethrow_exception(panic);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    const std::type_info* type = abi::__cxa_current_exception_type();
    return type ? "exception of type " + Demangle(type->name()) : "unknown exception";
  }
}

// The stack of the task that caught the panic, with the exception's type first. Unwinding has
// already left the throwing frames; what remains shows which operation ran it and from where.
std::string StackText(const std::exception_ptr& panic) {
  std::string out;
  try {
    std::rethrow_exception(panic);
  } catch (...) {
    const std::type_info* type = abi::__cxa_current_exception_type();
    out = "panic: " + (type ? Demangle(type->name()) : std::string("unknown")) + "\n";
  }
  void* frames[64];
  int n = backtrace(frames, 64);
  // backtrace_symbols returns a single malloc block, so one free releases the array and its
  // strings. If it returns null, the loop is skipped and the text keeps just its "panic:" line.
  std::unique_ptr<char*, void (*)(void*)> symbols(backtrace_symbols(frames, n), std::free);
  for (int i = 0; i < n && symbols; ++i) {
    out += symbols.get()[i];
    out += '\n';
  }
  return out;
}

}  // namespace

core::Error FromJson(const core::Json& j, ClientErrorReport* out) {
  if (!j.is_object()) return core::Wrap(core::ErrJsonType, "error report must be an object");
  // Fields are read into a local, so a failure part-way leaves *out untouched.
  ClientErrorReport r;
  for (auto [key, field] : {std::pair<const char*, std::string*>{"message", &r.Message},
                            {"stack", &r.Stack},
                            {"version", &r.Version},
                            {"channel", &r.Channel},
                            {"page", &r.Page}}) {
    if (auto err = core::ReadString(j, key, field)) return err;
  }
  *out = std::move(r);
  return {};
}

ErrorReportSettings DefaultErrorReportSettings() {
  core::RuntimeInfo info = core::binaryRuntimeInfo();
  return ErrorReportSettings{info.Channel, info.Version, std::chrono::seconds(10)};
}

core::Error ReportError(connection::BackendClient* backend, const ClientErrorReport& report,
                        const ErrorReportSettings& settings) {
  // An empty build channel counts as development. A dropped report is a success, even when its
  // message is blank, because this comes before validation.
  if (settings.build_channel.empty() || settings.build_channel == "development") {
    return core::Error();
  }
  if (core::TrimSpace(report.Channel) == "development") return core::Error();

  // Redaction sees the whole text before the cut; cutting first could split a secret at rune 300
  // and leave a piece that is no longer recognised.
  std::string message = Trimmed(redact::Text(report.Message));
  if (message.empty() || !core::ValidUTF8(message)) return ErrErrorMessageRequired;
  message = core::FirstRunes(message, kMessageRunes);
  // A stack that is not UTF-8 could not travel in the request; its bad bytes become U+FFFD.
  std::string stack = core::FirstRunes(Trimmed(redact::Text(report.Stack)), kStackRunes);

  // Checked after the message, so a blank message gives ErrErrorMessageRequired even without a
  // backend.
  if (backend == nullptr || !backend->client<ops::v1::OpsService>())
    return ErrErrorReportingUnavailable;

  core::Context base = backend->scope ? backend->scope->current().ctx : core::Context::Background();

  ops::v1::ReportClientErrorRequest request;
  request.set_message(message);
  request.set_stack(stack);
  request.set_version(core::FirstRunes(Trimmed(report.Version), kVersionRunes));
  request.set_channel(core::FirstRunes(settings.build_channel, kChannelRunes));
  request.set_page(core::FirstRunes(Trimmed(report.Page), kPageRunes));
  request.set_os(std::string(connection::ClientPlatform()));

  auto sent = connection::backendUnaryCall(backend->client<ops::v1::OpsService>(),
                                           &ops::v1::OpsServiceClient::ReportClientError, base,
                                           request, settings.timeout);
  return sent.ok() ? core::Error() : sent.error();
}

core::Error guard(connection::BackendClient* backend, std::string_view operation,
                  const std::function<core::Error()>& body, const ErrorReportSettings& settings) {
  std::exception_ptr panic;
  // Handlers are tried in order, so the forced-unwind one must stand before catch (...): glibc
  // ends the process when a thread's cancellation is swallowed.
  try {
    return body();
  } catch (abi::__forced_unwind&) {
    throw;  // a thread being cancelled is not a panic of the operation
  } catch (...) {
    panic = std::current_exception();
  }
  ClientErrorReport report;
  report.Message = core::Format("panic in %s: %v", operation, PanicValue(panic));
  report.Stack = StackText(panic);
  report.Version = settings.build_version;
  report.Channel = settings.build_channel;
  report.Page = std::string(operation);
  // Best effort: the sentence is the same whether or not the report arrived.
  (void)ReportError(backend, report, settings);
  return core::Errorf("%s failed unexpectedly. The problem was reported.", operation);
}

}  // namespace tessaron::reports
