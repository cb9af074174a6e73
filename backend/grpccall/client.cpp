/*
 * Resolves a service, and then one of its methods, in the descriptors compiled into the program;
 * whatever cannot be found comes back as nullptr, not as an error.
 */
#include "backend/grpccall/grpccall.h"
#include "core/strings.h"

namespace tessaron::grpccall::internal {

const google::protobuf::ServiceDescriptor* FindService(std::string_view full_name,
                                                       void (*linked)()) {
  (void)linked;
  return google::protobuf::DescriptorPool::generated_pool()->FindServiceByName(
      std::string(full_name));
}

const google::protobuf::MethodDescriptor* FindMethod(
    const google::protobuf::ServiceDescriptor* service, std::string_view name_or_path) {
  if (service == nullptr) return nullptr;
  std::string_view name = name_or_path;
  if (!name.empty() && name.front() == '/') {
    name.remove_prefix(1);
    const std::string& full = service->full_name();
    if (!core::HasPrefix(name, full)) return nullptr;
    name.remove_prefix(full.size());
    // A slash must follow the service name at once: "/tessaron.testing.v1.ProbeServiceX/Ping"
    // passes the prefix check but leaves "X/Ping", which ends here.
    if (name.empty() || name.front() != '/') return nullptr;
    name.remove_prefix(1);
  }
  if (name.empty()) return nullptr;
  return service->FindMethodByName(std::string(name));
}

}  // namespace tessaron::grpccall::internal
