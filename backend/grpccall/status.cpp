#include <google/rpc/status.pb.h>

#include <array>
#include <string>

#include "backend/grpccall/grpccall.h"
#include "core/crypto.h"
#include "core/format.h"
#include "core/strings.h"

namespace tessaron::grpccall {

namespace {

constexpr std::array<const char*, 17> kCodeNames = {
    "OK",       "Canceled",       "Unknown",          "InvalidArgument",   "DeadlineExceeded",
    "NotFound", "AlreadyExists",  "PermissionDenied", "ResourceExhausted", "FailedPrecondition",
    "Aborted",  "OutOfRange",     "Unimplemented",    "Internal",          "Unavailable",
    "DataLoss", "Unauthenticated"};

size_t CodeIndex(grpc::StatusCode code) {
  auto i = static_cast<size_t>(code);
  return i < kCodeNames.size() ? i : static_cast<size_t>(grpc::StatusCode::UNKNOWN);
}

const std::array<core::Error, 17>& CodeSentinels() {
  static const std::array<core::Error, 17> sentinels = [] {
    std::array<core::Error, 17> s;
    for (size_t i = 0; i < s.size(); ++i) {
      s[i] = core::Error::New(core::Format("rpc error: code = %s", kCodeNames[i]));
    }
    return s;
  }();
  return sentinels;
}

// The link of the chain that carries the whole status: its text is this prefix and the
// encoded google.rpc.Status, its cause the code's sentinel.
constexpr std::string_view kCarrierPrefix = "grpc status: ";

}  // namespace

const char* CodeName(grpc::StatusCode code) { return kCodeNames[CodeIndex(code)]; }

const core::Error& CodeError(grpc::StatusCode code) { return CodeSentinels()[CodeIndex(code)]; }

std::string StatusText(const grpc::Status& status) {
  return core::Format("rpc error: code = %s desc = %s", CodeName(status.error_code()),
                      status.error_message());
}

core::Error StatusError(const grpc::Status& status) {
  if (status.ok()) return core::Error();
  google::rpc::Status encoded;
  if (!status.error_details().empty()) (void)encoded.ParseFromString(status.error_details());
  encoded.set_code(static_cast<int32_t>(status.error_code()));
  encoded.set_message(status.error_message());
  const core::Error& sentinel = CodeError(status.error_code());
  core::Error carrier = core::Error::WithCause(
      std::string(kCarrierPrefix) + core::Base64Encode(encoded.SerializeAsString()), sentinel);
  return core::Error::WithCause(StatusText(status), carrier);
}

std::optional<grpc::Status> StatusOf(const core::Error& err) {
  for (const core::Error* e = &err; *e; e = &e->cause()) {
    if (!core::HasPrefix(e->text(), kCarrierPrefix)) continue;
    const core::Error& cause = e->cause();
    bool is_sentinel = false;
    for (const auto& s : CodeSentinels()) is_sentinel = is_sentinel || cause.SameAs(s);
    if (!is_sentinel) continue;
    auto bytes = core::Base64Decode(std::string_view(e->text()).substr(kCarrierPrefix.size()));
    google::rpc::Status encoded;
    if (!bytes.ok() || !encoded.ParseFromString(*bytes)) continue;
    std::string details;
    if (encoded.details_size() > 0) details = encoded.SerializeAsString();
    return grpc::Status(static_cast<grpc::StatusCode>(encoded.code()), encoded.message(), details);
  }
  return std::nullopt;
}

grpc::StatusCode StatusCodeOf(const core::Error& err) {
  const auto& sentinels = CodeSentinels();
  for (size_t i = 1; i < sentinels.size(); ++i) {
    if (core::Is(err, sentinels[i])) return static_cast<grpc::StatusCode>(i);
  }
  return grpc::StatusCode::OK;
}

grpc::Status ContextStatus(const core::Error& err) {
  if (err.ok()) return grpc::Status::OK;
  grpc::StatusCode code = core::Is(err, core::ErrDeadlineExceeded)
                              ? grpc::StatusCode::DEADLINE_EXCEEDED
                              : grpc::StatusCode::CANCELLED;
  return grpc::Status(code, err.text());
}

}  // namespace tessaron::grpccall
