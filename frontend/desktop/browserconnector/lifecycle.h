// Starting the browser connector with the window and stopping it at shut-down. The start makes
// the loopback broker with the application's callbacks and a runner loop that takes one runner
// step every 500 ms; the stop ends both with bounded waits. There is no restart within one
// process.
#pragma once

#include <chrono>
#include <functional>

#include "core/context.h"
#include "core/result.h"
#include "frontend/desktop/browserconnector/broker.h"
#include "frontend/desktop/browserconnector/callcontext.h"
#include "frontend/desktop/browserconnector/distribution.h"

namespace tessaron::browserconnector {

inline constexpr auto kRunnerInterval = std::chrono::milliseconds(500);
inline constexpr auto kStopBound = std::chrono::seconds(3);

// What the start takes besides the window context.
struct StartOptions {
  // Reads the application's services afresh for each operation (its backend connection and
  // sign-in may be replaced while the connector runs).
  std::function<Services()> services;
  // Emits "browser:changed" to the interface.
  std::function<void()> notify;
  // Test seams: the distribution and the private folder; the build's when absent.
  std::function<core::Result<Distribution>()> distribution;
  std::function<core::Result<std::filesystem::path>()> folder;
  BrokerOptions broker;
};

// Starts the connector held by connector; silent (the connector stays off) when the
// distribution, the folder or the broker fails.
void startBrowserConnector(Connector& connector, const core::Context& window, StartOptions options);
// Ends the runner loop and its command tasks, closes the broker within 3 s and waits for the
// loop at most 3 s. Harmless twice and without a start.
void stopBrowserConnector(Connector& connector);

}  // namespace tessaron::browserconnector
