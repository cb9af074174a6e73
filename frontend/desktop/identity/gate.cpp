/*
 * Establishes which tenant and subject local data belongs to by asking the backend, and keeps the
 * last identity that passed. Both lookup forms take a snapshot of App's fields with its
 * generation, make their calls with no gate lock held, and give up the answer when the generation
 * has moved since. The search form turns a refusal into an error, while the policy form treats it
 * like any other failure and fills the gaps from the snapshot. The gate's own lock covers just the
 * remembered identity, which a success overwrites and a failure leaves as it was.
 */
#include "frontend/desktop/identity/gate.h"

#include <chrono>
#include <utility>
#include <vector>

#include "backend/grpccall/grpccall.h"
#include "core/format.h"
#include "core/strings.h"
#include "core/utf8.h"
#include "frontend/desktop/identity/identity.h"

namespace tessaron::identity {

namespace {

// Bounds one context, not one gated call: LookUp gives WhoAmI and the provider a context each, so
// it may wait up to 10 s.
constexpr auto kVerifyTimeout = std::chrono::seconds(5);

std::string trimmed(std::string_view s) { return std::string(core::TrimSpace(s)); }

// The provider's "sub" claim, trimmed; "" when there is none or no provider.
std::string userInfoSubject(const GateOptions& o, const core::Context& ctx) {
  if (!o.userInfo) return "";
  auto info = o.userInfo(ctx);
  if (!info.ok() || !info->is_object()) return "";
  auto it = info->find("sub");
  if (it == info->end() || !it->is_string()) return "";
  return trimmed(it->get<std::string>());
}

}  // namespace

// The result holds a raw NUL, so it must travel with its length. A NUL inside the tenant would
// move the split that SplitPolicyKey makes.
std::string PolicyKey(std::string_view tenant, std::string_view subject) {
  std::string key(tenant);
  key.push_back('\0');
  key += subject;
  return key;
}

std::string Identity::PolicyKey() const { return identity::PolicyKey(tenant, subject); }

Identity SplitPolicyKey(std::string_view key) {
  Identity id;
  size_t nul = key.find('\0');
  if (nul == std::string_view::npos) {
    id.tenant = std::string(key);
  } else {
    id.tenant = std::string(key.substr(0, nul));
    // A later NUL stays in the subject, as only the first one separates.
    id.subject = std::string(key.substr(nul + 1));
  }
  return id;
}

Identity SplitPreviewIdentity(std::string_view preview) {
  std::string_view t = core::TrimSpace(preview);
  Identity id;
  size_t nul = t.find('\0');
  // Without a NUL the count is npos, so the whole text becomes the subject and the organisation
  // stays empty.
  id.subject = trimmed(t.substr(0, nul));
  if (nul != std::string_view::npos) id.organization = trimmed(t.substr(nul + 1));
  return id;
}

Gate::Gate(GateOptions options) : opts_(std::move(options)) {}

core::Result<Identity> Gate::VerifyForSearch(const core::Context& ctx, const core::Error& denied,
                                             const core::Error& signedOut) {
  // Taken before the call, because recordVerified later compares this generation with the one then
  // in force.
  const IdentityFields fields = opts_.readFields();
  const Identity& preview = fields.preview;
  std::string subject, org, tenant, role;
  std::vector<std::string> roles;
  {
    auto [vctx, cancel] = core::Context::WithTimeout(ctx, kVerifyTimeout);
    if (opts_.canVerify && opts_.canVerify()) {
      auto who = opts_.whoAmI(vctx);
      if (!who.ok()) {
        // An error that carries no gRPC status is no refusal, so it takes the fallback below just
        // as a timeout does.
        grpc::StatusCode code = grpccall::StatusCodeOf(who.error());
        bool refused =
            grpccall::StatusOf(who.error()) && (code == grpc::StatusCode::UNAUTHENTICATED ||
                                                code == grpc::StatusCode::PERMISSION_DENIED);
        // Both error returns below would skip the cancel at the end of the block.
        cancel();
        if (refused) return core::Errorf("%w: verified identity required", denied);
        // Unreachable: the identity the program already holds stands in, when it holds one.
        std::string fallbackOrg = core::nonEmptyString(fields.organizationID, preview.organization);
        if (preview.subject.empty() || fallbackOrg.empty()) {
          return core::Errorf("%w: unable to verify identity", denied);
        }
        subject = preview.subject;
        // Role and roles stay empty on this path, so the ACL epoch is derived from the generation
        // and the organisation alone.
        org = tenant = fallbackOrg;
      } else {
        subject = trimmed(who->subject_id());
        org = trimmed(who->organization_id());
        tenant = trimmed(who->tenant_id());
        if (tenant.empty()) tenant = org;
        role = trimmed(who->organization_role());
        for (const std::string& r : who->roles()) roles.push_back(trimmed(r));
      }
    } else {
      org = tenant = core::nonEmptyString(fields.organizationID, preview.organization);
      subject = preview.subject;
      if (subject.empty()) subject = userInfoSubject(opts_, vctx);
    }
    cancel();
  }

  // Asked after the call, so a session that ended during it answers signedOut and nothing is
  // recorded.
  if (!opts_.signedIn()) return signedOut;
  if (!opts_.recordVerified(fields.generation, org, subject)) {
    return core::Errorf("%w: active session changed during identity verification", denied);
  }
  // The held fields may reach this point untrimmed; a value of nothing but spaces must count as
  // missing.
  tenant = trimmed(tenant);
  subject = trimmed(subject);
  if (tenant.empty() || subject.empty()) {
    return core::Errorf("%w: verified tenant and subject identity required", denied);
  }
  Identity id{tenant, subject, computeSearchACLEpoch(fields.generation, tenant, org, role, roles),
              org};
  remember(id);
  return id;
}

std::optional<Identity> Gate::LookUp(const core::Context& ctx, bool* moved) {
  if (moved) *moved = false;
  if (!opts_.signedIn()) return std::nullopt;
  const IdentityFields fields = opts_.readFields();
  std::string tenant, subject;
  {
    // Without a backend the call fails at once and the fallbacks below apply.
    auto [wctx, cancel] = core::Context::WithTimeout(ctx, kVerifyTimeout);
    // The error is not examined: even a refusal leads to the fallbacks here.
    auto who = opts_.whoAmI(wctx);
    cancel();
    if (who.ok()) {
      subject = trimmed(who->subject_id());
      tenant = trimmed(who->tenant_id());
      if (tenant.empty()) tenant = trimmed(who->organization_id());
    }
  }
  if (tenant.empty()) {
    tenant = !fields.organizationID.empty() ? fields.organizationID : fields.preview.organization;
  }
  if (subject.empty()) subject = fields.preview.subject;
  if (subject.empty()) {
    auto [uctx, cancel] = core::Context::WithTimeout(ctx, kVerifyTimeout);
    subject = userInfoSubject(opts_, uctx);
    cancel();
  }
  // Checked after both calls, so a change during either one drops the answer. A session that ended
  // without a new generation is reported as moved too.
  if (opts_.readFields().generation != fields.generation || !opts_.signedIn()) {
    if (moved) *moved = true;
    return std::nullopt;
  }
  // An empty tenant is let through; the subject alone is required.
  if (subject.empty()) return std::nullopt;
  // Replaces whatever VerifyForSearch left in last_, including its epoch and organisation.
  Identity id{tenant, subject, "", ""};
  remember(id);
  return id;
}

std::optional<Identity> Gate::LastVerified() const {
  core::MutexLock lock(mu_);
  return last_;
}

void Gate::Forget() {
  core::MutexLock lock(mu_);
  last_.reset();
}

void Gate::remember(const Identity& id) {
  core::MutexLock lock(mu_);
  last_ = id;
}

}  // namespace tessaron::identity
