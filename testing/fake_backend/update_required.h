// The answer a backend gives a build below its minimum: FAILED_PRECONDITION carrying the product
// domain's ErrorInfo with the minimum build, as the program's connection reads it.
#pragma once

#include <grpcpp/support/status.h>

#include <cstdint>
#include <string_view>

namespace tessaron::testing {

grpc::Status UpdateRequiredStatus(int64_t minimumBuild,
                                  std::string_view message = "this build is no longer supported");

}  // namespace tessaron::testing
