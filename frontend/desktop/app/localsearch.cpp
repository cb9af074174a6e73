// The local search bridge of App and the gate in front of every use of it: the identity is
// verified with the backend through the identity gate, bound to an ACL epoch and only then is
// the index opened. The tool radar's bridge follows it, and the search dojo's bridge is made
// here too, last among the bridges.
#include "frontend/desktop/localsearch/localsearch.h"

#include <utility>

#include "core/format.h"
#include "frontend/desktop/app/app.h"
#include "frontend/desktop/searchdojo/searchdojo.h"
#include "frontend/desktop/searchtools/searchtools.h"
#include "frontend/desktop/signin/auth_manager.h"
#include "frontend/desktop/toolradar/bridge.h"

namespace tessaron::desktop {

namespace {

// The search dojo's bridge as local data's teardown and the search tools see it.
class SearchDojoSeam final : public searchtools::SearchDojoBridge {
 public:
  explicit SearchDojoSeam(std::shared_ptr<searchdojo::SearchDojoBridge> dojo)
      : dojo_(std::move(dojo)) {}
  void Reset() override { dojo_->Reset(); }
  searchdojo::SearchPolicy GetPolicy() override { return dojo_->GetPolicy(); }
  void RecordSearchEpisode(const searchdojo::SearchEpisode& e) override {
    (void)dojo_->RecordSearchEpisode(e);
  }

 private:
  std::shared_ptr<searchdojo::SearchDojoBridge> dojo_;
};

}  // namespace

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
  // The radar's events take the local-file events' road, which drops them until the window is
  // known.
  auto radar = std::make_shared<toolradar::ToolRadarBridge>(
      [this](std::string_view name, const core::Json& payload) {
        localData_->Emit(name, payload);
      });
  toolRadar_ = radar;
  localData_->SetToolRadar(radar);
  buildWorkspaceSearchTools();
  buildIngestStatus();
  // The policy file and the trace folder are read once, here; a bad policy file gives the default
  // policy and an unusable trace folder no traces, both without a word.
  searchDojo_ = std::make_shared<SearchDojoSeam>(
      std::make_shared<searchdojo::SearchDojoBridge>(searchdojo::NewRecorderFromEnv()));
}

searchdojo::SearchPolicy App::activeSearchPolicy() const {
  if (!searchDojo_) return searchdojo::DefaultPolicy();
  return searchDojo_->GetPolicy();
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
