#include "backend/services/user/api/auth_client.h"

#include <algorithm>

namespace tessaron::auth::v1 {

bool Identity::HasOperatorRole(const std::vector<std::string>& roles) {
  return std::find(roles.begin(), roles.end(), kOperatorRole) != roles.end();
}

Identity IdentityFromWhoAmI(const WhoAmIResponse& response) {
  Identity id;
  id.subject_id = response.subject_id();
  id.organization_id = response.organization_id();
  id.tenant_id = response.tenant_id();
  id.organization_role = response.organization_role();
  id.organization_name = response.organization_name();
  id.roles.assign(response.roles().begin(), response.roles().end());
  return id;
}

namespace {
struct ActionWord {
  CompanyAdminAction action;
  std::string_view word;
};
constexpr ActionWord kActionWords[] = {
    {COMPANY_ADMIN_ACTION_INVITE, "invite"},
    {COMPANY_ADMIN_ACTION_REVOKE_INVITATION, "revoke-invitation"},
    {COMPANY_ADMIN_ACTION_SET_ROLE, "set-role"},
    {COMPANY_ADMIN_ACTION_REMOVE_MEMBER, "remove-member"},
};
}  // namespace

std::optional<CompanyAdminAction> CompanyAdminActionFromWord(std::string_view word) {
  for (const auto& aw : kActionWords) {
    if (aw.word == word) return aw.action;
  }
  return std::nullopt;
}

std::string_view CompanyAdminActionWord(CompanyAdminAction action) {
  for (const auto& aw : kActionWords) {
    if (aw.action == action) return aw.word;
  }
  return {};
}

}  // namespace tessaron::auth::v1
