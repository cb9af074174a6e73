// The local search bridge of App and the gate in front of every use of it: the identity is
// verified with the backend, bound to an ACL epoch and only then is the index opened.
#include <functional>
#include <utility>

#include "backend/grpccall/grpccall.h"
#include "backend/services/user/api/auth_client.h"
#include "core/format.h"
#include "core/strings.h"
#include "core/utf8.h"
#include "frontend/desktop/app.h"
#include "frontend/desktop/connection/whoami.h"
#include "frontend/desktop/identity/identity.h"
#include "frontend/desktop/localsearch/localsearch.h"
#include "frontend/desktop/signin/auth_manager.h"

namespace tessaron::desktop {

namespace {

// Ties the local search index to the signed-in identity and reports index writes to the page.
// buildLocalBridges makes the bridge and wraps it in a view that local files use; it has to run
// before ensureLocalSearchReady, which otherwise reports the bridge as unavailable.
// ensureLocalSearchReady settles subject, tenant and roles, checks that the session did not change
// meanwhile, and opens the index. The identity it returns is what callers hand to the view's
// IndexRoots and IndexFile.
constexpr auto kIdentityVerifyTimeout = std::chrono::seconds(5);

std::string trimmed(std::string_view s) { return std::string(core::TrimSpace(s)); }

// Local files' view of the bridge: the same object, spoken to with the identity local files
// hold. Every finished index write is told to the page ("localsearch:indexed"), with the report
// of a folder run, so the screens can ask again what they show and say which files could not
// be read.
class localSearchView final : public localfs_bridge::LocalSearchBridge {
 public:
  using Emit = std::function<void(const core::Json&)>;
  // Both arguments are used without a check later, so neither the bridge nor the callback may be
  // empty.
  localSearchView(std::shared_ptr<localsearch::LocalSearchBridge> bridge, Emit emit)
      : bridge_(std::move(bridge)), emit_(std::move(emit)) {}

  core::Error IndexRoots(const core::Context& ctx, const localfs_bridge::LocalSearchIdentity& id,
                         const std::vector<std::string>& roots) override {
    localsearch::IndexReport report;
    core::Error err = bridge_->IndexRoots(ctx, id.tenant, id.subject, id.aclEpoch, roots, &report);
    // A cancelled run sends no event, though its error still goes back to the caller. A run that
    // failed without being cancelled is reported, with the error text beside the report.
    if (!ctx.Done()) {
      core::Json payload = core::Json::object();
      payload["roots"] = roots;
      payload["report"] = localsearch::ToJson(report);
      if (err) payload["error"] = err.text();
      emit_(payload);
    }
    return err;
  }
  core::Error IndexFile(const core::Context& ctx, const localfs_bridge::LocalSearchIdentity& id,
                        const std::string& path) override {
    core::Error err = bridge_->IndexFile(ctx, id.tenant, id.subject, id.aclEpoch, path);
    // Unlike a folder run, a single file that fails sends no event; only the caller learns of it.
    if (!err) {
      core::Json payload = core::Json::object();
      payload["path"] = path;
      emit_(payload);
    }
    return err;
  }
  // The tombstone calls pass straight through and send no event.
  core::Result<int64_t> TombstonePaths(const core::Context& ctx,
                                       const std::vector<std::string>& paths) override {
    return bridge_->TombstonePaths(ctx, paths);
  }
  core::Result<int64_t> TombstoneAllLocalFiles(const core::Context& ctx) override {
    return bridge_->TombstoneAllLocalFiles(ctx);
  }
  core::Error TombstoneFile(const core::Context& ctx, const std::string& path) override {
    return bridge_->TombstoneFile(ctx, path);
  }
  bool IsOpen() override { return bridge_->IsOpen(); }
  core::Error HandleWatchEvent(const core::Context& ctx, std::string_view name,
                               const core::Json& payload) override {
    return bridge_->HandleWatchEvent(ctx, name, payload);
  }
  core::Error Close() override { return bridge_->Close(); }
  core::Error WipeOnSignOut() override { return bridge_->WipeOnSignOut(); }

 private:
  std::shared_ptr<localsearch::LocalSearchBridge> bridge_;
  Emit emit_;
};

core::Error signedOutError() {
  return core::Errorf("%w: %w", localsearch::ErrPermissionDenied, signin::ErrSignedOut);
}

}  // namespace

void App::buildLocalBridges() {
  localsearch::LocalSearchBridgeOptions opts;
  opts.LocalFS = ensureLocalFSService();
  // The preview identity, read under App's lock; the bridge asks for it without its own.
  opts.SignedInSubject = [this] {
    core::MutexLock lock(mu_);
    return localfs_bridge::splitPreviewIdentity(previewSubject_).subject;
  };
  localSearchBridge_ = std::make_shared<localsearch::LocalSearchBridge>(std::move(opts));
  // The view and localSearchBridge_ share one object. The bridge is kept separately because
  // EnsureOpen is called on it directly and is not part of the view. The callbacks hold this, so
  // App must outlive their use.
  localSearch_ = std::make_shared<localSearchView>(
      localSearchBridge_, [this](const core::Json& p) { emitEvent("localsearch:indexed", p); });
  buildWorkspaceSearchTools();
  buildIngestStatus();
}

// Settles the identity in three steps: snapshot the session under mu_, ask who the user is without
// the lock, then store the answer only if identityGen_ has not moved. An error at any step returns
// before the index is opened.
core::Result<localfs_bridge::LocalSearchIdentity> App::ensureLocalSearchReady(
    const core::Context& ctx) {
  if (localfsSeams_.ensureLocalSearchReady) return localfsSeams_.ensureLocalSearchReady(ctx);
  if (!signedIn()) return signedOutError();
  if (!localSearchBridge_) {
    return core::Error::New("localsearch: local search bridge is unavailable");
  }
  if (ctx.Done()) return ctx.Err();

  uint64_t gen = 0;
  std::string lastOrg;
  localfs_bridge::PreviewIdentity preview;
  {
    core::MutexLock lock(mu_);
    // This number stands for the session the question is asked for; it is compared again once the
    // answer is in.
    gen = identityGen_;
    lastOrg = trimmed(signedInOrgID_);
    preview = localfs_bridge::splitPreviewIdentity(previewSubject_);
  }

  std::string subject, org, tenant, role;
  std::vector<std::string> roles;
  {
    // The time limit covers the identity lookup only; opening the index later uses the caller's
    // own context. Each way out of this block calls cancel.
    auto [vctx, cancel] = core::Context::WithTimeout(ctx, kIdentityVerifyTimeout);
    bool verifiable =
        localMockPilotEnabled() || (backend_ && backend_->client<auth::v1::AuthService>());
    if (verifiable) {
      auto who = whoAmI(vctx);
      if (!who.ok()) {
        grpc::StatusCode code = grpccall::StatusCodeOf(who.error());
        // Only a real gRPC status that denies the caller ends the attempt here. Other failures,
        // such as a time-out, go on to the remembered identity.
        bool refused =
            grpccall::StatusOf(who.error()) && (code == grpc::StatusCode::UNAUTHENTICATED ||
                                                code == grpc::StatusCode::PERMISSION_DENIED);
        if (refused) {
          cancel();
          return core::Errorf("%w: verified identity required", localsearch::ErrPermissionDenied);
        }
        // The fallback needs both a subject and an organisation. Role and roles stay empty on this
        // path, and the epoch is computed from them as such.
        std::string fallbackOrg = core::nonEmptyString(lastOrg, preview.organization);
        if (preview.subject.empty() || fallbackOrg.empty()) {
          cancel();
          return core::Errorf("%w: unable to verify identity", localsearch::ErrPermissionDenied);
        }
        subject = preview.subject;
        org = tenant = fallbackOrg;
      } else {
        subject = trimmed(who->subject_id());
        org = trimmed(who->organization_id());
        tenant = trimmed(who->tenant_id());
        // A reply with organisation "acme" and no tenant gives tenant "acme".
        if (tenant.empty()) tenant = org;
        role = trimmed(who->organization_role());
        for (const std::string& r : who->roles()) roles.push_back(trimmed(r));
      }
    } else {
      org = tenant = core::nonEmptyString(lastOrg, preview.organization);
      subject = preview.subject;
      // Asked only when the preview holds no subject. A failed call or a missing "sub" leaves the
      // subject empty, which the check further down refuses.
      if (subject.empty() && auth_ && !auth_->config().frontendAPIURL.empty()) {
        auto info = auth_->UserInfo(vctx);
        if (info.ok() && info->is_object()) {
          auto it = info->find("sub");
          if (it != info->end() && it->is_string()) subject = trimmed(it->get<std::string>());
        }
      }
    }
    cancel();
  }

  // Checked a second time because the user may have signed out while the lookup was waiting.
  if (!signedIn()) return signedOutError();
  bool sameGeneration = false;
  {
    // Comparing and storing under one lock keeps a session change from slipping in between and
    // being overwritten with the older identity.
    core::MutexLock lock(mu_);
    sameGeneration = identityGen_ == gen;
    if (sameGeneration) {
      if (!org.empty()) signedInOrgID_ = org;
      // The zero byte separates the parts for splitPreviewIdentity: "u1" and "acme" are stored as
      // seven bytes. Without an organisation the subject stands alone.
      if (!subject.empty()) previewSubject_ = org.empty() ? subject : subject + '\0' + org;
    }
  }
  if (!sameGeneration) {
    return core::Errorf("%w: active session changed during identity verification",
                        localsearch::ErrPermissionDenied);
  }
  // Values taken from the preview have not been trimmed yet, so one made of blanks only counts as
  // empty below.
  tenant = trimmed(tenant);
  subject = trimmed(subject);
  if (tenant.empty() || subject.empty()) {
    return core::Errorf("%w: verified tenant and subject identity required",
                        localsearch::ErrPermissionDenied);
  }
  // gen still equals the current generation as compared above, so the epoch belongs to the session
  // that was looked up.
  std::string epoch = identity::computeSearchACLEpoch(gen, tenant, org, role, roles);
  auto opened = localSearchBridge_->EnsureOpen(ctx, tenant, subject, epoch);
  if (!opened.ok()) return opened.error();
  return localfs_bridge::LocalSearchIdentity{tenant, subject, epoch};
}

}  // namespace tessaron::desktop
