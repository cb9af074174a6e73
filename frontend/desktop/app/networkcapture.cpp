// Network capture as the interface sees it: recording is not offered on this platform, so
// "status" answers a neutral state and "stop" is the verified stop, which makes sure that no
// interception engine or helper is left running (after a crash too). The stop steps of shut-down,
// sign-out and the organisation switch, and session loss's cancel, reach the capture manager,
// of which this program makes none.

#include <sys/stat.h>

#include "core/buildinfo.h"
#include "core/files.h"
#include "frontend/desktop/app/app.h"
#include "frontend/desktop/app/operations.h"
#include "frontend/desktop/networkcapture/native.h"

namespace tessaron::desktop {

namespace {

const core::Error ErrCaptureUnsupported =
    core::Error::New("Network recording is currently available on macOS only.");
const core::Error ErrStopUnverified =
    core::Error::New("Interception shutdown is not verified. Capture remains blocked.");
constexpr std::string_view kStopUnverifiedSentence =
    "Network extension shutdown could not be verified.";

}  // namespace

void App::stopNetworkCapture() {
  std::shared_ptr<networkcapture::Manager> manager;
  std::shared_ptr<CaptureStartOperation> start;
  {
    core::MutexLock lock(mu_);
    manager = capture_;
    start = captureStart_;
  }
  if (start && start->cancel) start->cancel();
  if (manager) {
    manager->Cancel();
    manager->Stop();
  }
}

std::string App::captureEnginePath() {
  std::string_view channel = core::build::Channel();
  if (channel.empty() || channel == "local") {
    // Taken as it is, untrimmed: only an absolute path counts.
    if (const char* value = std::getenv("TESSARON_CAPTURE_ENGINE"); value && value[0] == '/') {
      return value;
    }
  }
  return networkcapture::DefaultEnginePath();
}

networkcapture::NetworkCaptureState App::captureState() {
  std::shared_ptr<networkcapture::Manager> manager;
  {
    core::MutexLock lock(mu_);
    manager = capture_;
  }
  networkcapture::NetworkCaptureState out;
  if (!manager) {
    out.State.Policy.AllHosts = true;
    return out;
  }
  out.State = manager->State();
  auto [ctx, cancel] =
      core::Context::WithTimeout(core::Context::Background(), std::chrono::seconds(5));
  struct stat st {};
  out.EngineAvailable = ::stat(captureEnginePath().c_str(), &st) == 0;
  out.CertificateTrusted = networkcapture::CertificateTrusted(ctx, out.State.CertificatePath);
  cancel();
  return out;
}

std::shared_ptr<networkcapture::Manager> App::newCaptureManager() { return nullptr; }

std::pair<networkcapture::NetworkCaptureState, core::Error> App::NetworkCapture(
    const networkcapture::NetworkCaptureRequest& request) {
  if (request.Action == "status") return {networkcapture::NetworkCaptureState{}, core::Error()};
  if (request.Action != "stop")
    return {networkcapture::NetworkCaptureState{}, ErrCaptureUnsupported};
  stopNetworkCapture();
  networkcapture::NetworkCaptureState s = captureState();
  if (s.State.DatasetID.empty()) {
    // The verifier bounds itself (5 s); its own text names a step the user cannot act on.
    core::Error err = captureVerifyStopped_ ? captureVerifyStopped_(core::Context::Background())
                                            : networkcapture::VerifyStoppedWithEngine(
                                                  core::Context::Background(), captureEnginePath());
    if (err) {
      s.State.Setup = "stop_unverified";
      s.State.LastError = std::string(kStopUnverifiedSentence);
    } else {
      s.State.StopConfirmed = true;
    }
  }
  if (s.State.Setup == "stop_unverified") return {s, ErrStopUnverified};
  return {s, core::Error()};
}

void registerNetworkCaptureOperations(App& app, window::Bindings& b) {
  App* a = &app;
  b.Add("NetworkCapture",
        [a](const core::Context&, const core::Json& args) -> core::Result<core::Json> {
          auto request = requestArg(args, 0);
          if (!request.ok()) return request.error();
          networkcapture::NetworkCaptureRequest r;
          r.Action = stringField(request.value(), "action");
          auto [state, err] = a->NetworkCapture(r);
          if (err) return err;
          return networkcapture::NetworkCaptureStateJson(state);
        });
}

}  // namespace tessaron::desktop
