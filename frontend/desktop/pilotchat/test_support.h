// The package's test fixtures: the loopback gateway reached through the program's own plain and
// streamed exchanges (the gateway client's engines, built per call as the desktop builds them),
// the log lines written meanwhile, and the bodies the gateway received.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "backend/platform/modelcall/engine.h"
#include "backend/platform/modelcall/stream.h"
#include "core/format.h"
#include "core/json.h"
#include "core/log.h"
#include "frontend/desktop/pilotchat/pilotchat.h"
#include "testing/fake_inference/fake_inference.h"

namespace tessaron::pilotchat::testing {

using namespace tessaron::testing;  // NOLINT: the shared fakes

inline modelcall::InferenceConfig gatewayConfig(int port, const core::Context& ctx) {
  modelcall::InferenceConfig c;
  c.URL = core::Format("http://127.0.0.1:%d", static_cast<int64_t>(port));
  c.Token = "tok";
  c.Model = "m";
  c.OrganizationID = modelcall::InferenceOrganization(ctx);
  return c;
}

// The plain exchange: refuses a call without an organisation, as the desktop's does.
inline modelcall::InferenceExchange plainExchange(int port) {
  return [port](const core::Context& ctx, std::string_view body) -> modelcall::ExchangeResult {
    if (modelcall::InferenceOrganization(ctx).empty()) {
      return {"", 0, core::Error::New("Choose a company before using inference.")};
    }
    auto engine = modelcall::newInferenceClient(gatewayConfig(port, ctx));
    if (!engine.ok()) return {"", 0, engine.error()};
    return (*engine)->httpExchange(ctx, body);
  };
}

inline modelcall::InferenceStreamExchange streamExchange(int port) {
  return [port](const core::Context& ctx, std::string_view body,
                const std::function<void(const modelcall::Delta&)>& onDelta)
             -> modelcall::ExchangeResult {
    if (modelcall::InferenceOrganization(ctx).empty()) {
      return {"", 0, core::Error::New("Choose a company before using inference.")};
    }
    auto exchange = modelcall::NewInferenceStreamTransport(gatewayConfig(port, ctx));
    if (!exchange.ok()) return {"", 0, exchange.error()};
    return (*exchange)(ctx, body, onDelta);
  };
}

// Log lines written while it lives.
class LogCapture {
 public:
  LogCapture() {
    old_ = core::SetLogSink([this](std::string_view line) {
      std::lock_guard<std::mutex> lock(mu_);
      lines_.emplace_back(line);
    });
  }
  ~LogCapture() { core::SetLogSink(old_); }
  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> lock(mu_);
    return lines_;
  }

 private:
  core::LogSink old_;
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

// The parsed bodies of the chat-completion posts the gateway received (the policy probes left
// out).
inline std::vector<core::Json> postedBodies(const FakeInference& gateway) {
  std::vector<core::Json> out;
  for (const GatewayRequest& r : gateway.requests()) {
    if (r.method != "POST") continue;
    auto j = core::ParseJson(r.body);
    out.push_back(j.ok() ? *j : core::Json());
  }
  return out;
}

// Deps of a signed-in App with a ready gateway on the loopback port.
inline PilotChatDeps signedInDeps(int port, bool streaming = true) {
  PilotChatDeps d;
  d.exchange = plainExchange(port);
  if (streaming) d.streamExchange = streamExchange(port);
  d.signedIn = [] { return true; };
  d.privateInferenceReady = [] { return true; };
  d.readIdentity = [] { return IdentityFields{1, {"org_1", "ada@example.com", "Ada"}}; };
  return d;
}

}  // namespace tessaron::pilotchat::testing
