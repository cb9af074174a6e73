// The orders of App's lifecycle and identity changes, one table each: start-up, shut-down,
// sign-in, sign-out, the loss of the session and the organisation switch. A step's name is what
// the trace reports; its body is a function of the theme that owns it. A subsystem fills a named
// step by giving that function its body, or adds a step of its own from its package next to the
// named one its rules place it by (lifecycle::Steps).
#include "core/log.h"
#include "core/strings.h"
#include "frontend/desktop/app/app.h"
#include "frontend/desktop/connection/rpc_scope.h"
#include "frontend/desktop/identity/identity.h"
#include "frontend/desktop/signin/auth_manager.h"

namespace tessaron::desktop {

void App::buildLifecycle() {
  using Run = lifecycle::Run;
  // Bodies that several tables share.
  auto discardDictation = [this](Run&) { discardStageDictation(""); };
  auto resetOnboarding = [this](Run&) { resetOnboardingSync(); };
  // Local data only: each subsystem that keeps data of local files has its own steps right
  // after this one (addLocalDataSteps). Sign-out and the loss of the session go on when local
  // data could not be fully erased; the failures are reported once, at the end.
  auto wipeLocalFiles = [this](IdentityRun& r) {
    if (core::Error err = localData_->Teardown(true)) r.eraseFailures.push_back(err.text());
  };
  auto keepLocalFiles = [this](Run&) { (void)localData_->Teardown(false); };
  const lifecycle::Table<IdentityRun>::Step reportEraseFailures{
      .name = "report what was not erased",
      .body =
          [](IdentityRun& r) {
            core::Logf("localfs: local data could not be fully erased: %s",
                       core::Join(r.eraseFailures, "; "));
          },
      .when = [](IdentityRun& r) { return !r.eraseFailures.empty(); },
      .traced = false};
  auto stopCapture = [this](Run&) { stopNetworkCapture(); };
  auto stopRealtime = [this](Run&) { RealtimeStop(); };
  auto clearNotificationOpen = [this](Run&) { clearPendingNotificationOpen(); };
  auto stopTunnel = [this](Run&) {
    if (tunnel_) tunnel_->Stop();
  };
  auto beginHuddleChange = [this](IdentityRun& r) {
    r.finishHuddle = beginHuddleWindowAuthChange();
  };
  auto endHuddleChange = [](IdentityRun& r) { r.finishHuddle(); };
  auto huddleChangeBegun = [](IdentityRun& r) { return bool(r.finishHuddle); };
  auto pauseFence = [this](IdentityRun& r) {
    if (connection::RpcScope* scope = fence()) scope->pause();
    r.fencePaused = true;
  };
  auto resumeFence = [this](IdentityRun&) {
    if (connection::RpcScope* scope = fence()) scope->resume();
  };
  auto fencePaused = [](IdentityRun& r) { return r.fencePaused; };
  auto clearIdentityFields = [this](Run&) { clearIdentity(); };
  auto readState = [this](IdentityRun& r) { r.state = GetAuthState(r.ctx()); };
  // Sign-out and the switch go on only when the terminal's local authorisation is cleared.
  using IdentityStep = lifecycle::Table<IdentityRun>::Step;
  const IdentityStep endHuddle{.name = "end the huddle change",
                               .body = endHuddleChange,
                               .when = huddleChangeBegun,
                               .traced = false,
                               .always = true};
  const IdentityStep resume{"resume fence", resumeFence, fencePaused, true, /*always=*/true};
  auto disableTerminal = [this](const char* sentence) {
    return [this, sentence](IdentityRun& r) {
      if (!revokeTerminalDurably().LocalAuthorizationCleared) {
        r.Stop(core::Error::New(sentence));
      }
    };
  };

  // Start-up: the window exists.
  startup_.Add({"store window context", [this](Run& r) {
                  core::MutexLock lock(mu_);
                  windowCtx_ = r.window();
                }});
  startup_.Add({"initLocalFS", [this](Run&) { initLocalFS(); }});
  startup_.Add({"startBrowserConnector", [this](Run& r) { startBrowserConnector(r.window()); }});
  startup_.Add({"startWorkRunner", [this](Run& r) { startWorkRunner(r.window()); }});
  startup_.Add({"startTerminalRunner", [this](Run& r) { startTerminalRunner(r.window()); }});
  startup_.Add(
      {"startNativeNotifications", [this](Run& r) { startNativeNotifications(r.window()); }});
  startup_.Add({"startOSWakeObserver", [this](Run& r) { startOSWakeObserver(r.window()); }});
  startup_.Add({"start tunnel", [this](Run&) {
                  // A tunnel that is not wanted ignores the start, so it costs no look-up in
                  // the credential store on the way to the first screen.
                  if (tunnel_ && tunnel_->enabled() && signedIn()) tunnel_->Start();
                }});

  // Shut-down: every step runs whatever the earlier ones found; each stop tolerates having
  // nothing to stop.
  shutdown_.Add({"resetOnboardingSync", resetOnboarding});
  shutdown_.Add({"teardownLocalFS", keepLocalFiles});
  shutdown_.Add({"resetProductionDojoState", [this](Run&) { resetProductionDojoState(); }});
  shutdown_.Add({"discardStageDictation", discardDictation});
  shutdown_.Add({"stopHuddleWindow", [this](Run&) { stopHuddleWindow(); }});
  shutdown_.Add({"stopWorkRunner", [this](Run&) { stopWorkRunner(); }});
  shutdown_.Add({"stopBrowserConnector", [this](Run&) { stopBrowserConnector(); }});
  shutdown_.Add({"invalidateTerminal", [this](Run&) { (void)invalidateTerminal(false); }});
  shutdown_.Add({"stopNetworkCapture", stopCapture});
  shutdown_.Add({"stopUpdater", [this](Run&) { stopUpdater(); }});
  shutdown_.Add({"stopOSWakeObserver", [this](Run&) { stopOSWakeObserver(); }});
  shutdown_.Add({"RealtimeStop", stopRealtime});
  shutdown_.Add({"stopNativeNotifications", [this](Run&) { stopNativeNotifications(); }});
  shutdown_.Add({"closeViewsContent", [this](Run&) { closeViewsContent(); }});
  shutdown_.Add({"closeWorkbookExports", [this](Run&) { closeWorkbookExports(); }});
  shutdown_.Add({"stop tunnel", stopTunnel});
  shutdown_.Add({"close backend", [this](Run&) {
                   if (backend_) backend_->Close();
                 }});

  // Sign-in: the steps after "sign in" are the sign-in's success.
  signIn_.Add({"beginHuddleWindowAuthChange", beginHuddleChange});
  signIn_.Add({"discardStageDictation", discardDictation});
  signIn_.Add({"sign in", [this](IdentityRun& r) {
                 if (core::Error err = auth_->signIn(r.ctx(), r.loginHint)) {
                   r.Stop(err);
                   return;
                 }
                 core::MutexLock lock(mu_);
                 sessionHeld_ = true;
               }});
  signIn_.Add({.name = "bring the window forward",
               .body =
                   [this](IdentityRun&) {
                     window::WindowContext w;
                     std::function<void(const window::WindowContext&)> show;
                     {
                       core::MutexLock lock(mu_);
                       authLostNotified_ = false;
                       w = windowCtx_;
                       show = showWindow_;
                     }
                     if (w.valid() && show) show(w);
                   },
               .traced = false});
  signIn_.Add({"start tunnel", [this](IdentityRun&) {
                 if (tunnel_) tunnel_->Start();
               }});
  signIn_.Add({.name = "EnrollCompany",
               .body =
                   [this](IdentityRun& r) {
                     r.state = EnrollCompany(r.ctx());
                     r.answered = true;
                   },
               // A pending dashboard access decides the company itself.
               .when = [this](IdentityRun&) { return PendingDashboardAccess().empty(); }});
  signIn_.Add({.name = "read the state",
               .body = readState,
               .when = [](IdentityRun& r) { return !r.answered; },
               .traced = false});
  signIn_.Add(endHuddle);

  // Sign-out: the local data of the identity is wiped first; the fence is paused while the
  // identity is cleared and the session signed out.
  signOut_.Add({"invalidateTerminal", disableTerminal(identity::kSignOutTerminalError)});
  signOut_.Add({"beginHuddleWindowAuthChange", beginHuddleChange});
  signOut_.Add({"discardStageDictation", discardDictation});
  signOut_.Add({"stopNetworkCapture", stopCapture});
  signOut_.Add({"resetOnboardingSync", resetOnboarding});
  signOut_.Add({"teardownLocalFS", wipeLocalFiles});
  signOut_.Add({"RealtimeStop", stopRealtime});
  signOut_.Add({"clearPendingNotificationOpen", clearNotificationOpen});
  signOut_.Add({"pause fence", pauseFence});
  // The folder list and dashboards the page keeps for the identity go with it.
  signOut_.Add({.name = "clear identity",
                .body =
                    [this](IdentityRun& r) {
                      {
                        core::MutexLock lock(mu_);
                        erasePreviewLocked(r.eraseFailures);
                      }
                      clearIdentity();
                    },
                .traced = false});
  signOut_.Add({"resetProductionDojoState", [this](IdentityRun&) {
                  resetProductionDojoState();
                  wipeApprovedDraftsDir();
                }});
  signOut_.Add({"stop tunnel", stopTunnel});
  signOut_.Add({"sign out", [this](IdentityRun&) {
                  if (auth_) auth_->SignOut();
                }});
  // Finds no session, and so raises the generation once more.
  signOut_.Add({.name = "read the state", .body = readState, .traced = false});
  signOut_.Add(reportEraseFailures);
  signOut_.Add(resume);
  signOut_.Add(endHuddle);

  // The loss of the session: everything of the identity goes; the page hears of it once until
  // the next successful sign-in.
  sessionLost_.Add({"discardStageDictation", discardDictation});
  sessionLost_.Add({"stopHuddleWindow", [this](IdentityRun&) { stopHuddleWindow(); }});
  sessionLost_.Add({"resetOnboardingSync", resetOnboarding});
  sessionLost_.Add({"teardownLocalFS", wipeLocalFiles});
  sessionLost_.Add(
      {"invalidateTerminalNow", [this](IdentityRun&) { (void)invalidateTerminalNow(true); }});
  sessionLost_.Add({"cancel realtime", [this](IdentityRun&) { cancelRealtime(); }});
  sessionLost_.Add({"cancel capture", [this](IdentityRun&) {
                      std::shared_ptr<networkcapture::Manager> manager;
                      {
                        core::MutexLock lock(mu_);
                        manager = capture_;
                      }
                      if (manager) manager->Cancel();
                    }});
  sessionLost_.Add({"stop tunnel", stopTunnel});
  sessionLost_.Add({.name = "clear identity",
                    .body =
                        [this](IdentityRun& r) {
                          core::MutexLock lock(mu_);
                          erasePreviewLocked(r.eraseFailures);
                          if (!authLostNotified_) r.notify = windowCtx_;
                          authLostNotified_ = true;
                          sessionHeld_ = false;
                          previewSubject_.clear();
                          ++identityGen_;
                          signedInOrgID_.clear();
                          signedInEmail_.clear();
                          signedInName_.clear();
                        },
                    .traced = false});
  sessionLost_.Add({"resetProductionDojoState", [this](IdentityRun&) {
                      resetProductionDojoState();
                      wipeApprovedDraftsDir();
                    }});
  sessionLost_.Add(reportEraseFailures);
  sessionLost_.Add({.name = "emit auth:changed",
                    .body =
                        [this](IdentityRun& r) {
                          AuthState state = configuredAuthState();
                          state.Detail = state.Configured ? identity::kSessionEndedDetail
                                                          : kNotConfiguredDetail;
                          core::Logf("auth: session lost; notifying webview");
                          r.notify.Emit("auth:changed", state.ToJson());
                        },
                    .when = [](IdentityRun& r) { return r.notify.valid(); }});

  // The organisation switch: the surfaces stop whatever the organisations setting; with
  // organisations on, local state goes without wiping and a fresh sign-in runs behind the
  // paused fence. A failed sign-in leaves the previous session stored.
  organizationSwitch_.Add({"invalidateTerminal", disableTerminal(identity::kSwitchTerminalError)});
  organizationSwitch_.Add({"beginHuddleWindowAuthChange", beginHuddleChange});
  organizationSwitch_.Add({"discardStageDictation", discardDictation});
  organizationSwitch_.Add({"stopNetworkCapture", stopCapture});
  organizationSwitch_.Add({"RealtimeStop", stopRealtime});
  organizationSwitch_.Add({"clearPendingNotificationOpen", clearNotificationOpen});
  organizationSwitch_.Add(
      {.name = "organizations enabled",
       .body =
           [this](IdentityRun& r) {
             if (auth_ && auth_->config().organizations) return;
             r.state = GetAuthState(r.ctx());
             r.Stop(core::Error::New("Clerk Organizations is not enabled for this app"));
           },
       .traced = false});
  organizationSwitch_.Add({"resetOnboardingSync", resetOnboarding});
  organizationSwitch_.Add({"teardownLocalFS", keepLocalFiles});
  organizationSwitch_.Add({.name = "clear identity", .body = clearIdentityFields, .traced = false});
  organizationSwitch_.Add(
      {"resetProductionDojoState", [this](IdentityRun&) { resetProductionDojoState(); }});
  organizationSwitch_.Add({"pause fence", pauseFence});
  organizationSwitch_.Add({"sign in", [this](IdentityRun& r) {
                             // It waits for the browser for as long as the call lasts: until
                             // it times out, or the App ends.
                             r.signInErr = auth_->signIn(r.ctx(), "");
                             if (r.signInErr) return;
                             core::MutexLock lock(mu_);
                             sessionHeld_ = true;
                           }});
  organizationSwitch_.Add(resume);
  organizationSwitch_.Add({.name = "read the state",
                           .body = readState,
                           .when = [](IdentityRun& r) { return !r.stopped(); },
                           .traced = false});
  organizationSwitch_.Add(endHuddle);

  // The user's reset of local data: what a sign-out does to local data and the subsystems that
  // keep data of it, in the order of a sign-out, and nothing of the session.
  localReset_.Add({"teardownLocalFS", wipeLocalFiles});
  localReset_.Add({"wipeLocalPreview", [this](IdentityRun& r) {
                     core::MutexLock lock(mu_);
                     erasePreviewLocked(r.eraseFailures);
                   }});
  localReset_.Add({"resetOnboardingSync", resetOnboarding});
  localReset_.Add({"resetProductionDojoState", [this](IdentityRun&) {
                     resetProductionDojoState();
                     wipeApprovedDraftsDir();
                   }});
}

lifecycle::Transitions App::transitions() {
  return lifecycle::Transitions{startup_, shutdown_,    signIn_,
                                signOut_, sessionLost_, organizationSwitch_};
}

}  // namespace tessaron::desktop
