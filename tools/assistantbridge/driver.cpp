/*
 * Runs one assistant turn from a command line. Run checks its arguments and environment, opens a
 * channel to the backend and fills a RouterDeps whose callbacks make the model calls, print the
 * events and add the bearer. Assistant then carries the turn through those callbacks and hands
 * back the reply, which is printed last. The deps hold the stub by plain pointer and the output
 * stream and its mutex by reference, so all three must outlive that call.
 */
#include "tools/assistantbridge/driver.h"

#include <grpcpp/grpcpp.h>

#include <cstdlib>
#include <memory>
#include <ostream>

#include "backend/platform/modelcall/engine.h"
#include "backend/platform/modelcall/stream.h"
#include "core/clock.h"
#include "core/format.h"
#include "core/json.h"
#include "core/mutex.h"
#include "core/strings.h"
#include "core/time.h"
#include "frontend/desktop/assistantbridge/router.h"
#include "frontend/desktop/connection/backend_client.h"

namespace tessaron::assistantbridge::driver {

namespace {

constexpr char kUsage[] = "usage: tessaron-assistant-turn ADDR GATEWAY MESSAGE\n";

// An unset variable reads as "", so Run refuses unset and empty alike with one check.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// The origin of a gateway address given with or without the chat-completions path.
std::string originOf(std::string url) {
  for (std::string_view suffix : {"/v1/chat/completions", "/"}) {
    if (core::HasSuffix(url, suffix)) url.resize(url.size() - suffix.size());
  }
  return url;
}

// The relay has checked the body's route; the client is told the model it names.
std::string modelOf(std::string_view body) {
  auto doc = core::ParseJson(body);
  // A body that is no JSON object, or whose model is missing or not a string, gives an empty model
  // name instead of an error.
  if (!doc.ok() || !doc->is_object()) return "";
  auto m = doc->find("model");
  return m != doc->end() && m->is_string() ? m->get<std::string>() : "";
}

// Built anew for each exchange, because the model comes from that call's body and the organization
// from its context; only origin and token stay the same for the run.
modelcall::InferenceConfig configFor(const std::string& origin, const std::string& token,
                                     const core::Context& ctx, std::string_view body) {
  modelcall::InferenceConfig c;
  c.URL = origin;
  c.Token = token;
  c.Model = modelOf(body);
  c.OrganizationID = modelcall::InferenceOrganization(ctx);
  return c;
}

std::string now() { return core::FormatRFC3339Nano(core::SystemClock().Now()); }

}  // namespace

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.size() != 3) {
    err << kUsage;
    return 2;
  }
  const std::string& addr = args[0];
  const std::string origin = originOf(args[1]);
  const std::string token = env("TESSARON_INFERENCE_TOKEN");
  const std::string org = env("TESSARON_ORGANIZATION_ID");
  if (token.empty() || org.empty()) {
    err << "tessaron-assistant-turn: set TESSARON_INFERENCE_TOKEN and TESSARON_ORGANIZATION_ID\n";
    return 2;
  }

  auto creds = connection::plainTextAddress(addr)
                   ? grpc::InsecureChannelCredentials()
                   : grpc::SslCredentials(grpc::SslCredentialsOptions());
  auto channel = grpc::CreateChannel(addr, creds);
  auto stub = pb::AssistantService::NewStub(channel);

  core::Mutex outMu;
  RouterDeps d;
  d.channel = "production";
  d.assistant = stub.get();
  d.organizationID = org;
  d.exchange = [origin, token](const core::Context& ctx, std::string_view body) {
    auto engine = modelcall::newInferenceClient(configFor(origin, token, ctx, body));
    // A client that cannot be configured becomes the exchange's own result, so the router receives
    // the error and Run does not end here.
    if (!engine.ok()) {
      return modelcall::ExchangeResult{"", 0,
                                       core::Errorf("configure inference: %w", engine.error())};
    }
    return (*engine)->httpExchange(ctx, body);
  };
  d.streamExchange = [origin, token](const core::Context& ctx, std::string_view body,
                                     const std::function<void(const modelcall::Delta&)>& onDelta) {
    auto exchange = modelcall::NewInferenceStreamTransport(configFor(origin, token, ctx, body));
    if (!exchange.ok()) {
      return modelcall::ExchangeResult{"", 0,
                                       core::Errorf("configure inference: %w", exchange.error())};
    }
    return (*exchange)(ctx, body, onDelta);
  };
  d.emit = [&](const core::Json& payload) {
    // Held for the whole line, so events emitted from different threads cannot mix within one.
    core::MutexLock lock(outMu);
    out << core::WriteJsonOrNull(core::Json{{"time", now()}, {"event", payload}}) << "\n";
  };

  // The bearer rides on the turn's call, as the backend connection's credentials would add it.
  d.configureCall = [token](grpc::ClientContext* call) {
    call->AddMetadata("authorization", "Bearer " + token);
  };

  AssistantRequest req;
  req.action = "message";
  req.conversationID = "driver";
  // The millisecond clock tells one run's request from the next, while the conversation id is the
  // same in every run.
  req.requestID = core::Format("driver-%d", core::UnixMillis(core::SystemClock().Now()));
  req.message = args[2];
  req.page = "work/pilot";
  auto reply = Assistant(d, req);
  if (!reply.ok()) {
    err << reply.error().text() << "\n";
    return 1;
  }
  // A reply that parses is nested as JSON; other text is printed as a JSON string. The lock is
  // taken only now because emit takes the same mutex during the turn.
  auto parsed = core::ParseJson(*reply);
  core::MutexLock lock(outMu);
  out << core::WriteJsonOrNull(
             core::Json{{"time", now()}, {"reply", parsed.ok() ? *parsed : core::Json(*reply)}})
      << "\n";
  return 0;
}

}  // namespace tessaron::assistantbridge::driver
