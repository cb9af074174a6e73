// The local search bridge of App and the gate in front of every use of it: the identity is
// verified with the backend through the identity gate, bound to an ACL epoch and only then is
// the index opened.
#include "frontend/desktop/localsearch/localsearch.h"

#include <utility>

#include "core/format.h"
#include "frontend/desktop/app/app.h"
#include "frontend/desktop/signin/auth_manager.h"

namespace tessaron::desktop {

void App::buildLocalBridges() {
  localsearch::LocalSearchBridgeOptions opts;
  opts.LocalFS = localData_->Service();
  // The preview identity, read under App's lock; the bridge asks for it without its own.
  opts.SignedInSubject = [this] {
    core::MutexLock lock(mu_);
    return identity::SplitPreviewIdentity(previewSubject_).subject;
  };
  localSearchBridge_ = std::make_shared<localsearch::LocalSearchBridge>(std::move(opts));
  localSearch_ = localSearchBridge_;
  localData_->SetSearch(localSearch_);
  buildWorkspaceSearchTools();
  buildIngestStatus();
}

core::Result<identity::Identity> App::ensureLocalSearchReady(const core::Context& ctx) {
  if (localfsSeams_.ensureLocalSearchReady) return localfsSeams_.ensureLocalSearchReady(ctx);
  const core::Error signedOut =
      core::Errorf("%w: %w", localsearch::ErrPermissionDenied, signin::ErrSignedOut);
  if (!signedIn()) return signedOut;
  if (!localSearchBridge_) {
    return core::Error::New("localsearch: local search bridge is unavailable");
  }
  if (ctx.Done()) return ctx.Err();
  auto id = gate_->VerifyForSearch(ctx, localsearch::ErrPermissionDenied, signedOut);
  if (!id.ok()) return id.error();
  auto opened = localSearchBridge_->EnsureOpen(ctx, id->tenant, id->subject, id->aclEpoch);
  if (!opened.ok()) return opened.error();
  return id;
}

}  // namespace tessaron::desktop
