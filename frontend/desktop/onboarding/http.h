// The one HTTP client the package's requests go through: the sync batch's upload and the
// service API pulls. Tests and the driver put their own client in its place.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/context.h"
#include "core/result.h"

namespace tessaron::onboarding {

// At most this much of the backend's answer to an upload is read; its content is never looked at.
inline constexpr size_t kUploadAnswerDrain = 4096;

struct HTTPRequest {
  std::string method;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // The answer's body is read up to this many bytes; the rest is not received.
  size_t maxAnswer = kUploadAnswerDrain;
};

struct HTTPAnswer {
  long status = 0;
  std::string body;        // at most the request's maxAnswer bytes
  bool truncated = false;  // the body went on past maxAnswer
};

// Sends one request under ctx; an error is a transport failure.
using HTTPClient =
    std::function<core::Result<HTTPAnswer>(const core::Context& ctx, const HTTPRequest& request)>;

// The libcurl client used without an override: http and https only, never through a proxy for
// loopback, ended by ctx, its overall time-out limit (or ctx's deadline when sooner).
HTTPClient curlHTTPClient(std::chrono::milliseconds limit);

}  // namespace tessaron::onboarding
