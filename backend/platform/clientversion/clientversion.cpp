#include "backend/platform/clientversion/clientversion.h"

#include <google/rpc/error_details.pb.h>
#include <google/rpc/status.pb.h>

#include <limits>
#include <string>

#include "backend/grpccall/grpccall.h"
#include "core/buildinfo.h"

namespace tessaron::clientversion {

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
  auto status = grpccall::StatusOf(err);
  if (!status) return {};
  return Required(*status);
}

}  // namespace tessaron::clientversion
