// The interface's one operation for the browser connector: list the company's browser sources
// with their live state, install the native host, stop a source, check the connection, and open
// and connect a work website.
//
// Runs on the interface call's task. The broker handle is read once by the caller, and the
// harvest runs under the window context rather than the operation's call context.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/context.h"
#include "core/json.h"
#include "core/result.h"
#include "frontend/desktop/browserconnector/broker.h"
#include "frontend/desktop/browserconnector/callcontext.h"
#include "frontend/desktop/browserconnector/distribution.h"
#include "frontend/desktop/browserconnector/worksites.h"

namespace tessaron::browserconnector {

struct BrowserSourcesRequest {
  std::string Action;  // "install", "stop", "list", "check" or "open_site"
  std::string SourceID;
  int64_t ExpectedRevision = 0;
  std::string RequestID;
  std::string Origin;
};
core::Error FromJson(const core::Json& value, BrowserSourcesRequest* out);

inline constexpr auto kOpenSiteTimeout = std::chrono::seconds(30);
inline constexpr auto kSourcesTimeout = std::chrono::seconds(15);

// What the operation needs of the application besides the connector's services.
struct SourcesHost {
  Services services;
  // The running broker as read under the application's lock; null when none runs.
  std::shared_ptr<Broker> broker;
  // The window's context; a background context when there is no window.
  std::optional<core::Context> window;
  HarvestHost harvest;
  // The build's distribution and the private browser folder; the build's own when absent.
  std::function<core::Result<Distribution>()> distribution;
  std::function<core::Result<std::filesystem::path>()> folder;
  // Answers the whole request while the local mock pilot is active.
  std::function<core::Result<std::string>(const BrowserSourcesRequest&)> mockPilot;
};

// Whether the private browser folder is known and the extension has reached it.
bool browserExtensionSeen(const std::function<core::Result<std::filesystem::path>()>& folder);

// The operation's JSON text: the list result (keys in alphabetical order) or, for "install",
// the install result.
core::Result<std::string> browserSources(const SourcesHost& host,
                                         const BrowserSourcesRequest& request);

}  // namespace tessaron::browserconnector
