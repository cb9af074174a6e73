// Recognition of the backend's update-required signal.
//
// The backend refuses a desktop build older than it supports with FAILED_PRECONDITION and a
// google.rpc.ErrorInfo detail: reason "DESKTOP_UPDATE_REQUIRED", the product's own domain
// (core::build::ProductDomain()) and metadata "minimum_build" in decimal. Required finds that
// shape on a call's status, or on an error made from one with grpccall::StatusError however it
// was wrapped since, and yields the minimum build.
//
// Stateless; every function may run on any number of threads at once.
#pragma once

#include <grpcpp/support/status.h>

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/error.h"

namespace tessaron::clientversion {

inline constexpr std::string_view kUpdateRequiredReason = "DESKTOP_UPDATE_REQUIRED";
inline constexpr std::string_view kMinimumBuildKey = "minimum_build";

// The answer of Required: when `required` is false, `minimum_build` is 0.
struct UpdateSignal {
  int64_t minimum_build = 0;
  bool required = false;
  bool operator==(const UpdateSignal&) const = default;
};

// An OK status, or any status that is not the signal, gives {0, false}.
UpdateSignal Required(const grpc::Status& status);
// The same for an error value: the status made into an error by grpccall::StatusError, found
// through any wrapping; an error without a gRPC status (whatever its text) is not the signal.
UpdateSignal Required(const core::Error& err);

// A base-10 integer: an optional sign, then digits only, within the signed 64-bit range.
std::optional<int64_t> ParseDecimal(std::string_view text);

}  // namespace tessaron::clientversion
