// The origin of the direct road, the model and tunnel host settings, and the forward lookup.
#include "backend/platform/modelcall/url.h"
#include "core/build_constants.h"
#include "core/buildinfo.h"
#include "core/format.h"
#include "core/strings.h"
#include "core/utf8.h"
#include "frontend/desktop/inference/inference.h"

#ifndef TESSARON_INFERENCE_HOST_DEFAULT
#define TESSARON_INFERENCE_HOST_DEFAULT ""
#endif

namespace tessaron::inference {
namespace {

const core::Error ErrOriginShape = core::Error::New(
    "the inference origin must be an https origin such as https://inference.example.com, with "
    "no path, query, credentials or fragment");
const core::Error ErrOriginPort = core::Error::New("the inference origin has an invalid port");

}  // namespace

core::Result<std::string> parseInferenceOrigin(std::string_view raw) {
  std::string_view text = core::TrimSpace(raw);
  if (text.empty()) return std::string();
  auto u = modelcall::ParseURL(text);
  if (!u || u->scheme != "https" || u->hostname.empty() || u->has_user || u->has_query ||
      u->has_fragment || text.find('#') != std::string_view::npos ||
      (!u->path.empty() && u->path != "/") || !u->opaque.empty() ||
      u->host.find('%') != std::string::npos || u->host.ends_with(":")) {
    return ErrOriginShape;
  }
  if (u->has_port && modelcall::ParsePort(u->port) == 0) return ErrOriginPort;
  std::string candidate = "https://" + u->host;
  auto again = modelcall::ParseURL(candidate);
  if (!again || again->scheme != "https" || again->host != u->host ||
      again->hostname != u->hostname) {
    return ErrOriginShape;
  }
  return candidate;
}

core::Result<std::string> loadInferenceOrigin() {
  return parseInferenceOrigin(
      core::deploymentSetting("TESSARON_INFERENCE_ORIGIN", TESSARON_BUILD_INFERENCE_ORIGIN));
}

std::string inferenceModel() {
  return core::nonEmptyString(core::TrimSpace(core::GetEnv("TESSARON_INFERENCE_MODEL")),
                              kDefaultModel);
}

std::string inferenceHost() {
  return core::nonEmptyString(core::TrimSpace(core::GetEnv("TESSARON_INFERENCE_HOST")),
                              TESSARON_INFERENCE_HOST_DEFAULT);
}

core::Result<Forward> forwardOf(const tunnel::TunnelState& state) {
  if (state.Status != "connected") {
    return core::Errorf("the platform tunnel is not connected (status: %s)", state.Status);
  }
  int firstPort = 0;
  for (const auto& f : state.Forwards) {
    if (f.Protocol != "https") continue;
    if (firstPort == 0 && f.LocalPort != 0) firstPort = f.LocalPort;
    for (const auto& h : f.Hosts) {
      if (h.starts_with("inference.")) return Forward{f.LocalPort, h};
    }
  }
  if (firstPort != 0) return Forward{firstPort, inferenceHost()};
  return core::Error::New("the tunnel has no https forward");
}

}  // namespace tessaron::inference
