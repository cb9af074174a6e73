/*
 * Packs the minimum build into a google.rpc.Status and attaches it to a gRPC error.
 */
#include "testing/fake_backend/update_required.h"

#include <google/rpc/error_details.pb.h>
#include <google/rpc/status.pb.h>

#include <string>

#include "backend/platform/clientversion/clientversion.h"
#include "core/buildinfo.h"

namespace tessaron::testing {

grpc::Status UpdateRequiredStatus(int64_t minimumBuild, std::string_view message) {
  google::rpc::ErrorInfo info;
  info.set_reason(std::string(clientversion::kUpdateRequiredReason));
  info.set_domain(std::string(core::build::ProductDomain()));
  (*info.mutable_metadata())[std::string(clientversion::kMinimumBuildKey)] =
      std::to_string(minimumBuild);
  google::rpc::Status s;
  s.set_code(static_cast<int>(grpc::StatusCode::FAILED_PRECONDITION));
  s.set_message(std::string(message));
  // PackFrom records the message type with the bytes, so a reader can pick out the ErrorInfo.
  s.add_details()->PackFrom(info);
  // The third argument travels as binary error details; code and message are the same inside and
  // out.
  return grpc::Status(grpc::StatusCode::FAILED_PRECONDITION, s.message(), s.SerializeAsString());
}

}  // namespace tessaron::testing
