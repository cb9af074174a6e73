// The client of the auth service (grpccall's client template over the generated stub) and the
// desktop's reading of its answers.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/grpccall/grpccall.h"
#include "backend/services/user/api/auth.grpc.pb.h"

namespace tessaron::auth::v1 {

using AuthServiceClient = grpccall::Client<AuthService>;
inline constexpr auto& NewAuthServiceClient = grpccall::NewClient<AuthService>;

// The role that opens the operator features. Only the exact lower-case word counts: a role that
// differs in case or by surrounding space must not widen anybody's rights.
inline constexpr std::string_view kOperatorRole = "operator";

// What the desktop takes from WhoAmIResponse; the other fields are the backend's.
struct Identity {
  std::string subject_id;
  std::string organization_id;
  std::string tenant_id;  // empty when the organisation has no company tenant
  std::string organization_role;
  std::string organization_name;
  std::vector<std::string> roles;

  bool operator_role() const { return HasOperatorRole(roles); }
  static bool HasOperatorRole(const std::vector<std::string>& roles);
};

Identity IdentityFromWhoAmI(const WhoAmIResponse& response);

// The words of the organisation administration operations and their actions:
// "invite", "revoke-invitation", "set-role", "remove-member". Any other word has no action.
std::optional<CompanyAdminAction> CompanyAdminActionFromWord(std::string_view word);
std::string_view CompanyAdminActionWord(CompanyAdminAction action);  // empty when unnamed

}  // namespace tessaron::auth::v1
