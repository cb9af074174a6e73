// Who the local data belongs to, and the one gate that says so.
//
// `Identity` is the one record of the signed-in person that local data is kept for: the policy
// files, the search index, the preview cache and the erasure at sign-out all name it. `Gate`
// verifies it with the backend (the simulated backend in local mode) and binds the answer to the
// identity generation, so an answer that arrives after a sign-out or switch is never used.
//
//   identity::Gate gate(options);          // App builds one and keeps it for its life
//   auto id = gate.VerifyForSearch(ctx);   // before the index is opened
//   auto scope = gate.LookUp(ctx);         // before a folder policy is loaded or saved
//
// Every call verifies anew (one WhoAmI of at most 5 s per gated call); nothing is cached across
// calls but the last identity that passed, which names what a sign-out erases.
//
// Thread-safety: every member may be called from any thread. The option functions are called
// without the gate's lock; `readFields` and `recordVerified` take App's own lock.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "backend/services/user/api/auth.pb.h"
#include "core/context.h"
#include "core/json.h"
#include "core/mutex.h"
#include "core/result.h"

namespace tessaron::identity {

struct Identity {
  std::string tenant;
  std::string subject;
  // The epoch of the search index's access rules; set only by VerifyForSearch.
  std::string aclEpoch;
  // The organisation (of the preview identity, or the verified one); may be empty.
  std::string organization;

  // "tenant NUL subject": the folder policy's scope key.
  std::string PolicyKey() const;
};

std::string PolicyKey(std::string_view tenant, std::string_view subject);
// Tenant and subject of a policy scope key, split at its first NUL; a key without one is all
// tenant.
Identity SplitPolicyKey(std::string_view key);
// Subject and organisation of a preview identity ("subject NUL organisation"), trimmed and split
// at its first NUL, each part trimmed.
Identity SplitPreviewIdentity(std::string_view preview);

// App's identity fields, read together under App's lock.
struct IdentityFields {
  uint64_t generation = 0;
  std::string organizationID;  // trimmed
  Identity preview;            // subject and organisation of the preview identity
};

struct GateOptions {
  // Whether a session is usable (in local mode: the simulated one).
  std::function<bool()> signedIn;
  std::function<IdentityFields()> readFields;
  // Under App's lock: when the generation is still `generation`, stores the verified organisation
  // (when not empty) and preview identity (when the subject is not empty) and answers true.
  std::function<bool(uint64_t generation, const std::string& organization,
                     const std::string& subject)>
      recordVerified;
  // Whether WhoAmI can be asked at all (a backend with its authentication service, or local
  // mode). Without it the search form trusts the identity the program already holds.
  std::function<bool()> canVerify;
  std::function<core::Result<auth::v1::WhoAmIResponse>(const core::Context&)> whoAmI;
  // The identity provider's user information; empty when no provider is configured.
  std::function<core::Result<core::Json>(const core::Context&)> userInfo;
};

class Gate {
 public:
  explicit Gate(GateOptions options);
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;

  // The search form. A refusal (UNAUTHENTICATED, PERMISSION_DENIED) fails; an unreachable
  // backend falls back to the subject and organisation the program already holds, and fails
  // without them; an answer after the generation moved fails. On success the verified
  // organisation and preview identity are recorded and the ACL epoch derived. Every error wraps
  // `denied` (local search's permission sentinel, which the caller names).
  // A session that ended meanwhile answers `signedOut`.
  core::Result<Identity> VerifyForSearch(const core::Context& ctx, const core::Error& denied,
                                         const core::Error& signedOut);

  // The policy form: failures are ignored and the program's own fields fill the gaps (the
  // tenant from the organisation, the subject from the preview identity or the provider's
  // "sub"). No identity without a usable session, without a subject, or when the generation
  // moved during the lookup (then *moved, when given, is set).
  std::optional<Identity> LookUp(const core::Context& ctx, bool* moved = nullptr);

  // The last identity either form gave, until Forget: what a sign-out erases when the program
  // no longer holds it anywhere else.
  std::optional<Identity> LastVerified() const;
  void Forget();

 private:
  void remember(const Identity& id);

  const GateOptions opts_;
  mutable core::Mutex mu_;
  std::optional<Identity> last_ TESSARON_GUARDED_BY(mu_);
};

}  // namespace tessaron::identity
