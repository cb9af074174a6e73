#include "tools/pilotchat/driver.h"

#include <ostream>
#include <utility>

#include "backend/platform/modelcall/engine.h"
#include "backend/platform/modelcall/stream.h"
#include "core/files.h"
#include "core/format.h"
#include "core/strings.h"
#include "core/utf8.h"

namespace tessaron::pilotchat::driver {

namespace {

constexpr char kUsage[] =
    "usage: tessaron-pilot loop --gateway URL --org ORG [--policy FILE] [--no-stream] MESSAGE\n";

modelcall::InferenceConfig configFor(const std::string& origin, const std::string& token,
                                     const core::Context& ctx) {
  modelcall::InferenceConfig c;
  c.URL = origin;
  c.Token = token;
  c.Model = kPrimaryModel;
  c.OrganizationID = modelcall::InferenceOrganization(ctx);
  return c;
}

// The origin of a gateway address given with or without the chat-completions path.
std::string originOf(std::string url) {
  for (std::string_view suffix : {"/v1/chat/completions", "/"}) {
    if (core::HasSuffix(url, suffix)) url.resize(url.size() - suffix.size());
  }
  return url;
}

}  // namespace

Exchanges gatewayExchanges(std::string origin, std::string token) {
  Exchanges x;
  x.plain = [origin, token](const core::Context& ctx,
                            std::string_view body) -> modelcall::ExchangeResult {
    auto engine = modelcall::newInferenceClient(configFor(origin, token, ctx));
    if (!engine.ok()) return {"", 0, core::Errorf("configure inference: %w", engine.error())};
    return (*engine)->httpExchange(ctx, body);
  };
  x.stream = [origin, token](const core::Context& ctx, std::string_view body,
                             const std::function<void(const modelcall::Delta&)>& onDelta)
      -> modelcall::ExchangeResult {
    auto exchange = modelcall::NewInferenceStreamTransport(configFor(origin, token, ctx));
    if (!exchange.ok()) {
      return {"", 0, core::Errorf("configure inference: %w", exchange.error())};
    }
    return (*exchange)(ctx, body, onDelta);
  };
  return x;
}

PilotChatDeps loopDeps(const Exchanges& x, bool streaming, const std::string& org) {
  PilotChatDeps d;
  d.exchange = x.plain;
  if (streaming) d.streamExchange = x.stream;
  d.signedIn = [] { return true; };
  d.privateInferenceReady = [] { return true; };
  d.readIdentity = [org] { return IdentityFields{0, {org, "", ""}}; };
  return d;
}

void ProgressWriter::operator()(const std::string& text) {
  if (open_ && text.size() >= last_.size() && text.compare(0, last_.size(), last_) == 0) {
    err_.write(text.data() + last_.size(),
               static_cast<std::streamsize>(text.size() - last_.size()));
  } else {
    if (open_) err_ << '\n';
    err_ << text;
    open_ = true;
  }
  err_.flush();
  last_ = text;
}

void ProgressWriter::finish() {
  if (open_) err_ << '\n';
  open_ = false;
  last_.clear();
}

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.empty() || args[0] != "loop") {
    err << kUsage;
    return 2;
  }
  std::string gateway, org, policyFile, message;
  bool streaming = true, haveMessage = false;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if ((a == "--gateway" || a == "--org" || a == "--policy") && i + 1 < args.size()) {
      (a == "--gateway" ? gateway : a == "--org" ? org : policyFile) = args[++i];
    } else if (a == "--no-stream") {
      streaming = false;
    } else if (!haveMessage && !core::HasPrefix(a, "--")) {
      message = a;
      haveMessage = true;
    } else {
      err << kUsage;
      return 2;
    }
  }
  if (gateway.empty() || org.empty() || !haveMessage) {
    err << kUsage;
    return 2;
  }
  std::string token(core::TrimSpace(core::GetEnv("TESSARON_INFERENCE_TOKEN")));
  if (token.empty()) {
    err << "tessaron-pilot: set TESSARON_INFERENCE_TOKEN to the gateway's bearer\n";
    return 2;
  }
  chatdojo::Policy policy = chatdojo::DefaultPolicy();
  if (!policyFile.empty()) {
    auto data = core::ReadFileBounded(policyFile, chatdojo::kMaxPolicyFileBytes);
    if (!data.ok()) {
      err << "tessaron-pilot: read policy file: " << data.error().text() << "\n";
      return 1;
    }
    auto parsed = chatdojo::ParsePolicyJSON(*data);
    if (!parsed.ok()) {
      err << "tessaron-pilot: " << parsed.error().text() << "\n";
      return 1;
    }
    policy = std::move(*parsed);
  }

  PilotChat chat(loopDeps(gatewayExchanges(originOf(gateway), token), streaming, org));
  PilotChatRunTrace trace;
  ToolLoopInput input{policy, message, &trace};
  ProgressWriter progress(err);
  auto answer = chat.runTessaronInferenceToolLoop(
      core::Context::Background(), policy.RenderSystemPrompt(""), {},
      [&](const std::string& text) { progress(text); }, input);
  progress.finish();
  core::Json result = core::Json::object();
  result["answer"] = answer.ok() ? *answer : std::string();
  if (!answer.ok()) result["error"] = answer.error().text();
  result["trace"] = ToJson(trace);
  out << core::WriteJsonOrNull(result, {.escape_html = true, .indent = 2}) << "\n";
  return answer.ok() ? 0 : 1;
}

}  // namespace tessaron::pilotchat::driver
