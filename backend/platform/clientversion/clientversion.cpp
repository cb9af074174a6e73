#include "backend/platform/clientversion/clientversion.h"

#include <google/rpc/error_details.pb.h>
#include <google/rpc/status.pb.h>

#include <array>
#include <limits>
#include <string>

#include "core/buildinfo.h"
#include "core/crypto.h"
#include "core/format.h"
#include "core/strings.h"

namespace tessaron::clientversion {

namespace {

constexpr std::array<const char*, 17> kCodeNames = {
    "OK",       "Canceled",       "Unknown",          "InvalidArgument",   "DeadlineExceeded",
    "NotFound", "AlreadyExists",  "PermissionDenied", "ResourceExhausted", "FailedPrecondition",
    "Aborted",  "OutOfRange",     "Unimplemented",    "Internal",          "Unavailable",
    "DataLoss", "Unauthenticated"};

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

size_t CodeIndex(grpc::StatusCode code) {
  auto i = static_cast<size_t>(code);
  return i < kCodeNames.size() ? i : static_cast<size_t>(grpc::StatusCode::UNKNOWN);
}

// The link of the chain that carries the whole status: its text is this prefix and the
// encoded google.rpc.Status, its cause the code's sentinel.
constexpr std::string_view kCarrierPrefix = "grpc status: ";

}  // namespace

const core::Error& CodeError(grpc::StatusCode code) { return CodeSentinels()[CodeIndex(code)]; }

core::Error StatusError(const grpc::Status& status) {
  if (status.ok()) return core::Error();
  google::rpc::Status encoded;
  if (!status.error_details().empty()) (void)encoded.ParseFromString(status.error_details());
  encoded.set_code(static_cast<int32_t>(status.error_code()));
  encoded.set_message(status.error_message());
  const core::Error& sentinel = CodeError(status.error_code());
  core::Error carrier = core::Error::WithCause(
      std::string(kCarrierPrefix) + core::Base64Encode(encoded.SerializeAsString()), sentinel);
  return core::Error::WithCause(sentinel.text() + " desc = " + status.error_message(), carrier);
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

std::optional<int64_t> ParseDecimal(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // Accumulate as a negative number so the most negative value fits.
  int64_t value = 0;
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    int digit = c - '0';
    if (value < (kMin + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (!negative) {
    if (value == kMin) return std::nullopt;
    value = -value;
  }
  return value;
}

UpdateSignal Required(const grpc::Status& status) {
  if (status.ok() || status.error_code() != grpc::StatusCode::FAILED_PRECONDITION) return {};
  google::rpc::Status encoded;
  if (status.error_details().empty() || !encoded.ParseFromString(status.error_details())) return {};
  const std::string_view domain = core::build::ProductDomain();
  for (const auto& any : encoded.details()) {
    google::rpc::ErrorInfo info;
    if (!any.Is<google::rpc::ErrorInfo>() || !any.UnpackTo(&info)) continue;
    if (info.reason() != kUpdateRequiredReason || info.domain() != domain) continue;
    // The first matching detail decides, whatever follows it.
    auto it = info.metadata().find(std::string(kMinimumBuildKey));
    auto build = ParseDecimal(it == info.metadata().end() ? std::string_view() : it->second);
    if (!build || *build <= 0) return {};
    return UpdateSignal{*build, true};
  }
  return {};
}

UpdateSignal Required(const core::Error& err) {
  if (!err) return {};
  auto status = StatusOf(err);
  if (!status) return {};
  return Required(*status);
}

}  // namespace tessaron::clientversion
