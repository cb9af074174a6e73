#include "backend/services/work/api/client.h"

namespace tessaron::workv1 {

core::Error Refusal(grpc::StatusCode code, std::string_view message) {
  return grpccall::StatusError(grpc::Status(code, std::string(message)));
}

}  // namespace tessaron::workv1
