// App's side of the inference roads as NewApp builds it: the origin it loads (or the rejection
// it logs), readiness, and InferenceChat as the page calls it, which refuses in a build with an
// origin before any traffic.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "core/log.h"
#include "frontend/desktop/app/app.h"
#include "frontend/desktop/app/operations.h"
#include "testing/temp_home/temp_home.h"

namespace tessaron::desktop {
namespace {

// Checks what App makes of the inference origin in the environment and what the page gets back
// from the chat operation. Each test sets its variables in a temporary home before NewApp, because
// the origin is loaded there, then registers the operations and calls the chat through the
// bindings. The helper flattens a reply, an error or a missing operation into one string, so a
// single comparison covers all three.
std::string Call(const window::Bindings& b, const core::Json& args) {
  const window::Operation* op = b.Find("InferenceChat");
  if (op == nullptr) return "not bound";
  auto r = (*op)(core::Context::Background(), args);
  return r.ok() ? core::WriteJsonOrNull(*r) : r.error().text();
}

TEST(AssistantBridge, AnOriginMakesInferenceReadyAndTheTunnelChatRefuse) {
  tessaron::testing::TempHome home;
  home.Set("TESSARON_API_ADDR", "127.0.0.1:1");
  // The surrounding spaces, the capital scheme and the trailing slash must all be accepted:
  // readiness is expected to hold below.
  home.Set("TESSARON_INFERENCE_ORIGIN", " HTTPS://gw.example/ ");
  auto app = NewApp();
  EXPECT_TRUE(app->privateInferenceReady());
  EXPECT_FALSE(app->inferenceConfigError());
  window::Bindings b;
  registerOperations(*app, b);
  core::Json hello = core::Json::array({{{"messages", {{{"role", "user"}, {"content", "hi"}}}}}});
  EXPECT_EQ(Call(b, hello), "InferenceChat is tunnel-only");
  // A null list passes the handler as an empty one, so this refusal comes from the chat and wins
  // over the tunnel-only one.
  EXPECT_EQ(Call(b, core::Json::array({{{"messages", nullptr}}})), "a message is required");
  EXPECT_EQ(Call(b, core::Json::array()), "argument 1 must be an object");
}

TEST(AssistantBridge, ARejectedOriginIsLoggedAndEveryRouteFails) {
  tessaron::testing::TempHome home;
  home.Set("TESSARON_API_ADDR", "127.0.0.1:1");
  // Only the scheme is at fault here: plain http instead of https.
  home.Set("TESSARON_INFERENCE_ORIGIN", "http://gw.example");
  std::mutex mu;
  std::vector<std::string> lines;
  // The sink must be in place before NewApp, which logs the rejection while it builds the App. It
  // captures locals by reference, so the old sink goes back right after.
  core::LogSink old = core::SetLogSink([&](std::string_view line) {
    std::lock_guard<std::mutex> l(mu);
    lines.emplace_back(line);
  });
  auto app = NewApp();
  core::SetLogSink(old);
  EXPECT_FALSE(app->privateInferenceReady());
  const std::string shape =
      "the inference origin must be an https origin such as https://inference.example.com, with "
      "no path, query, credentials or fragment";
  EXPECT_EQ(app->inferenceConfigError().text(), "inference is unavailable: " + shape);
  bool logged = false;
  for (const auto& l : lines) logged = logged || l.find("inference: " + shape) != std::string::npos;
  EXPECT_TRUE(logged);
  window::Bindings b;
  registerOperations(*app, b);
  // The refusal is the same as with an accepted origin, so the page does not learn of the bad
  // origin from this call.
  EXPECT_EQ(Call(b, core::Json::array({{{"messages", {{{"role", "user"}, {"content", "hi"}}}}}})),
            "InferenceChat is tunnel-only");
}

}  // namespace
}  // namespace tessaron::desktop
