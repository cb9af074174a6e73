#include "tools/pilotchat/driver.h"

#include <map>
#include <ostream>
#include <utility>

#include "backend/platform/modelcall/engine.h"
#include "backend/platform/modelcall/stream.h"
#include "core/files.h"
#include "core/format.h"
#include "core/strings.h"
#include "core/utf8.h"
#include "tools/pilotchat/draft.h"
#include "tools/pilotchat/localcommand.h"
#include "tools/pilotchat/ticketexec.h"

namespace tessaron::pilotchat::driver {

namespace {

constexpr char kUsage[] =
    "usage: tessaron-pilot loop --gateway URL --org ORG [--policy FILE] [--no-stream] MESSAGE\n"
    "       tessaron-pilot loop --provider openai|openrouter|anthropic|gemini --base-url URL\n"
    "                           [--model M] [--policy FILE] MESSAGE\n"
    "       tessaron-pilot prompt [--page P] [--visible-text FILE] [--root DIR]\n"
    "       tessaron-pilot gate [--page P] [--root DIR] MESSAGE\n"
    "       tessaron-pilot classify LINE\n"
    "       tessaron-pilot run [--root DIR] [--cwd C] LINE\n"
    "       tessaron-pilot scrub [--redact] [--rows] N | clean   (text on standard input)\n"
    "       tessaron-pilot ticket-exec PAYLOAD.json --task ID --title T [--root DIR]\n"
    "       tessaron-pilot draft ARGS.json [--signals FILE] [--gateway URL --org ORG]\n"
    "       tessaron-pilot tools SCRIPT.jsonl\n";

// The longest screen text read from a file: far past the block's cap, so the cap is what cuts.
constexpr int64_t kMaxVisibleTextBytes = 1 << 20;

modelcall::InferenceConfig configFor(const std::string& origin, const std::string& token,
                                     const core::Context& ctx) {
  modelcall::InferenceConfig c;
  c.URL = origin;
  c.Token = token;
  c.Model = kPrimaryModel;
  c.OrganizationID = modelcall::InferenceOrganization(ctx);
  return c;
}

}  // namespace

std::string originOf(std::string url) {
  for (std::string_view suffix : {"/v1/chat/completions", "/"}) {
    if (core::HasSuffix(url, suffix)) url.resize(url.size() - suffix.size());
  }
  return url;
}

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

PilotChatDeps workspaceDeps(std::shared_ptr<localfs::Service> files) {
  PilotChatDeps d;
  // As for a signed-in user with private inference ready: the gate's model rule then holds.
  d.exchange = [](const core::Context&, std::string_view) -> modelcall::ExchangeResult {
    return {"", 0, core::Error::New("no gateway in this driver")};
  };
  d.signedIn = [] { return true; };
  d.privateInferenceReady = [] { return true; };
  if (files) {
    d.authorizedRoots = [files] { return files->AuthorizedRoots(); };
    d.catalogueNames = [files](int limit) -> core::Result<std::vector<std::string>> {
      std::vector<std::string> names;
      for (const localfs::FileEntry& e : files->SearchCatalogue("", limit)) names.push_back(e.Name);
      return names;
    };
  }
  return d;
}

namespace {

int promptOrGate(bool gate, const std::vector<std::string>& args, std::ostream& out,
                 std::ostream& err) {
  std::string page, visibleFile, root, message;
  bool haveMessage = false;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if ((a == "--page" || a == "--root" || (!gate && a == "--visible-text")) &&
        i + 1 < args.size()) {
      (a == "--page" ? page : a == "--root" ? root : visibleFile) = args[++i];
    } else if (gate && !haveMessage && !core::HasPrefix(a, "--")) {
      message = a;
      haveMessage = true;
    } else {
      err << kUsage;
      return 2;
    }
  }
  if (gate && !haveMessage) {
    err << kUsage;
    return 2;
  }
  std::string visible;
  if (!visibleFile.empty()) {
    auto data = core::ReadFileBounded(visibleFile, kMaxVisibleTextBytes);
    if (!data.ok()) {
      err << "tessaron-pilot: read visible text: " << data.error().text() << "\n";
      return 1;
    }
    visible = std::move(*data);
  }
  auto files = std::make_shared<localfs::Service>();
  if (!root.empty()) {
    localfs::ScanResult result;
    if (core::Error e = files->ScanRoots(core::Context::Background(), {root}, {}, &result)) {
      err << "tessaron-pilot: scan " << root << ": " << e.text() << "\n";
      return 1;
    }
  }
  PilotChat chat(workspaceDeps(files));
  AssistantRequest req;
  req.action = "message";
  req.page = page;
  req.message = message;
  req.visibleText = visible;
  if (gate) {
    out << (chat.shouldRunProductionLocalDojoChat(req) ? "true" : "false") << "\n";
  } else {
    out << chat.buildPilotSystemPrompt(chatdojo::DefaultPolicy(), req) << "\n";
  }
  return 0;
}

}  // namespace

int Run(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
        std::ostream& err) {
  if (IsLocalCommand(args)) return RunLocalCommand(args, in, out, err);
  return Run(args, out, err);
}

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (IsTicketExec(args)) return RunTicketExec(args, out, err);
  if (IsDraft(args)) return RunDraft(args, out, err);
  if (!args.empty() && (args[0] == "prompt" || args[0] == "gate")) {
    return promptOrGate(args[0] == "gate", args, out, err);
  }
  if (args.empty() || args[0] != "loop") {
    err << kUsage;
    return 2;
  }
  std::string gateway, org, policyFile, message, provider, baseURL, apiKey, model;
  bool streaming = true, haveMessage = false;
  const std::map<std::string, std::string*> valued = {
      {"--gateway", &gateway},   {"--org", &org},          {"--policy", &policyFile},
      {"--provider", &provider}, {"--base-url", &baseURL}, {"--model", &model}};
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (auto it = valued.find(a); it != valued.end() && i + 1 < args.size()) {
      *it->second = args[++i];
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
  const bool direct = !provider.empty();
  const bool knownProvider = provider == "openai" || provider == "openrouter" ||
                             provider == "anthropic" || provider == "gemini";
  if (!haveMessage ||
      (direct
           ? (!knownProvider || baseURL.empty() || !gateway.empty() || !org.empty() || !streaming)
           : (gateway.empty() || org.empty() || !baseURL.empty() || !model.empty()))) {
    err << kUsage;
    return 2;
  }
  std::string token;
  if (direct) {
    // Never a flag: a key on the command line is visible to every local user in the process
    // list; the environment keeps it to this process.
    apiKey = std::string(core::TrimSpace(core::GetEnv("TESSARON_PILOT_API_KEY")));
    if (apiKey.empty()) {
      err << "tessaron-pilot: set TESSARON_PILOT_API_KEY to the " << provider << " API key\n";
      return 2;
    }
  } else {
    token = std::string(core::TrimSpace(core::GetEnv("TESSARON_INFERENCE_TOKEN")));
    if (token.empty()) {
      err << "tessaron-pilot: set TESSARON_INFERENCE_TOKEN to the gateway's bearer\n";
      return 2;
    }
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

  PilotChatRunTrace trace;
  ToolLoopInput input{policy, message, &trace};
  ProgressWriter progress(err);
  auto onProgress = [&](const std::string& text) { progress(text); };
  core::Result<std::string> answer = std::string();
  if (direct) {
    PilotChat chat(PilotChatDeps{});
    PilotChatProviderConfig config = buildPilotChatProviderConfig(provider, apiKey, model, baseURL);
    trace.model = config.model;
    answer = chat.runDirectToolLoop(core::Context::Background(), policy.RenderSystemPrompt(""), {},
                                    config, onProgress, input);
  } else {
    PilotChat chat(loopDeps(gatewayExchanges(originOf(gateway), token), streaming, org));
    answer = chat.runTessaronInferenceToolLoop(
        core::Context::Background(), policy.RenderSystemPrompt(""), {}, onProgress, input);
  }
  progress.finish();
  core::Json result = core::Json::object();
  result["answer"] = answer.ok() ? *answer : std::string();
  if (!answer.ok()) result["error"] = answer.error().text();
  result["trace"] = ToJson(trace);
  out << core::WriteJsonOrNull(result, {.escape_html = true, .indent = 2}) << "\n";
  return answer.ok() ? 0 : 1;
}

}  // namespace tessaron::pilotchat::driver
