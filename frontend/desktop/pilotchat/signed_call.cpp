// The signed chat call: which routes may be used, the body of each attempt, failover, the
// streamed visible text, and the signed-in identity the calls need.
#include <algorithm>
#include <chrono>
#include <utility>

#include "backend/platform/modelcall/filter.h"
#include "backend/platform/modelcall/url.h"
#include "core/format.h"
#include "core/log.h"
#include "core/strings.h"
#include "core/utf8.h"
#include "frontend/desktop/pilotchat/pilotchat.h"

namespace tessaron::pilotchat {

const core::Error ErrModelRefused = core::Error::New("model refused the request");
const core::Error ErrNoOrganization =
    core::Error::New("signed inference requires an active organization");
const core::Error ErrNoTransport = core::Error::New("signed inference transport is unavailable");

namespace {

constexpr auto kIdentityTimeout = std::chrono::seconds(5);

std::string trimmed(std::string_view s) { return std::string(core::TrimSpace(s)); }

bool permittedModel(std::string_view m) { return m == kPrimaryModel || m == kFallbackModel; }

bool successStatus(int status) { return status >= 200 && status <= 299; }

// The body with its own keys in lexical order; what they hold keeps the order its writer gave
// it (a message's role comes before its content).
core::Json topLevelSorted(const core::Json& body) {
  std::vector<std::string> keys;
  keys.reserve(body.size());
  for (auto it = body.begin(); it != body.end(); ++it) keys.push_back(it.key());
  std::sort(keys.begin(), keys.end());
  core::Json out = core::Json::object();
  for (const std::string& k : keys) out[k] = body.at(k);
  return out;
}

// The answer's own "model", trimmed, or empty when the body does not say.
std::string answeredModel(std::string_view body) {
  core::JsonReadOptions lenient;
  lenient.refuse_duplicate_keys = false;
  auto parsed = core::ParseJson(body, lenient);
  if (!parsed.ok() || !parsed->is_object()) return {};
  auto it = parsed->find("model");
  if (it == parsed->end() || !it->is_string()) return {};
  return trimmed(it->get_ref<const std::string&>());
}

}  // namespace

std::string signedInferencePrimaryModel() {
  for (const char* name : {"TESSARON_INFERENCE_MODEL", "TESSARON_LLM_MODEL"}) {
    std::string v = trimmed(core::GetEnv(name));
    if (permittedModel(v)) return v;
  }
  return kPrimaryModel;
}

std::vector<SignedInferenceRoute> signedInferenceRoutes() {
  std::string primary = signedInferencePrimaryModel();
  if (primary == kFallbackModel) return {{kFallbackModel, kFallbackPolicy}};
  return {{primary, ""}, {kFallbackModel, kFallbackPolicy}};
}

bool isLoopbackOriginURL(std::string_view url) {
  auto parsed = modelcall::ParseURL(core::TrimSpace(url));
  if (!parsed || parsed->hostname.empty()) return false;
  std::string host = core::ToLower(parsed->hostname);
  if (host == "localhost") return true;
  return modelcall::IsLoopbackIPLiteral(host);
}

PilotChat::PilotChat(PilotChatDeps deps) : deps_(std::move(deps)) {}

chatdojo::Policy PilotChat::activePolicy() const {
  return deps_.policy ? deps_.policy() : chatdojo::DefaultPolicy();
}

bool PilotChat::signedInferenceAvailable() const {
  if (deps_.mockMode && deps_.mockMode()) return false;
  if (!deps_.exchange) return false;
  if (!deps_.signedIn || !deps_.signedIn()) return false;
  if (!deps_.privateInferenceReady || !deps_.privateInferenceReady()) return false;
  if (deps_.testBuild && !deps_.inferenceOrigin.empty() &&
      !isLoopbackOriginURL(deps_.inferenceOrigin)) {
    return false;
  }
  return true;
}

core::Result<SignedChatAnswer> PilotChat::callSignedInferenceChat(
    const core::Context& ctx, std::string_view organizationID, const core::Json& body, bool stream,
    const std::function<void(const std::string&)>& onText) const {
  std::string org = trimmed(organizationID);
  if (org.empty()) return ErrNoOrganization;
  if (!deps_.exchange) return ErrNoTransport;
  const bool streaming = stream && static_cast<bool>(deps_.streamExchange);
  const std::vector<SignedInferenceRoute> routes = signedInferenceRoutes();
  core::Error last;
  for (size_t i = 0; i < routes.size(); ++i) {
    const SignedInferenceRoute& route = routes[i];
    if (ctx.Done()) return ctx.Err();
    core::Json attempt = body.is_object() ? body : core::Json::object();
    attempt["model"] = route.model;
    if (!route.policy.empty()) {
      attempt["tessaron_data_policy"] = route.policy;
    } else {
      attempt.erase("tessaron_data_policy");
    }
    if (streaming) {
      attempt["stream"] = true;
      attempt["stream_options"] = core::Json{{"include_usage", true}};
    } else {
      attempt.erase("stream");
      attempt.erase("stream_options");
    }
    auto text = core::WriteJson(topLevelSorted(attempt));
    if (!text.ok()) return text.error();
    core::Context callCtx = modelcall::WithInferenceOrganization(ctx, org);
    modelcall::ExchangeResult r;
    if (streaming) {
      // Each attempt starts its visible text afresh: a failed route's partial answer is not
      // the next route's.
      modelcall::ToolMarkupFilter filter;
      std::string visible;
      r = deps_.streamExchange(callCtx, *text, [&](const modelcall::Delta& d) {
        if (d.Kind != "text" || d.Text.empty()) return;
        std::string shown = filter.Next(d.Text);
        if (shown.empty()) return;
        visible += shown;
        if (onText) onText(visible);
      });
    } else {
      r = deps_.exchange(callCtx, *text);
    }
    if (!r.error && successStatus(r.status) && !r.body.empty()) {
      std::string model = answeredModel(r.body);
      if (model.empty()) model = route.model;
      return SignedChatAnswer{std::move(r.body), std::move(model)};
    }
    if (r.error) {
      last = core::Errorf("inference route %s failed: %w", route.model, r.error);
    } else {
      last = core::Errorf("inference route %s returned http %d", route.model,
                          static_cast<int64_t>(r.status));
    }
    if (ctx.Done() || r.status == 401 || r.status == 403) return last;
    if (i + 1 < routes.size()) {
      core::Logf("production_dojo: inference route %s unavailable (status=%d), failing over to %s",
                 route.model, static_cast<int64_t>(r.status), routes[i + 1].model);
    }
  }
  return last;
}

SignedInIdentity PilotChat::resolveSignedInIdentity(const core::Context& ctx) const {
  IdentityFields fields = deps_.readIdentity ? deps_.readIdentity() : IdentityFields{};
  SignedInIdentity id{trimmed(fields.identity.organizationID), trimmed(fields.identity.email),
                      trimmed(fields.identity.name)};
  auto sessionUsable = [&] { return deps_.signedIn && deps_.signedIn(); };
  if (!sessionUsable() || (!id.organizationID.empty() && !id.email.empty() && !id.name.empty())) {
    return id;
  }
  auto [lookupCtx, cancel] = core::Context::WithTimeout(ctx, kIdentityTimeout);
  if (id.organizationID.empty() && deps_.whoAmIOrganization) {
    auto org = deps_.whoAmIOrganization(lookupCtx);
    if (org.ok()) {
      std::string o = trimmed(*org);
      if (!o.empty()) id.organizationID = std::move(o);
    }
  }
  if ((id.email.empty() || id.name.empty()) && deps_.userInfo) {
    auto info = deps_.userInfo(lookupCtx);
    if (info.ok() && info->is_object()) {
      auto fill = [&](const char* key, std::string* field) {
        auto it = info->find(key);
        if (!field->empty() || it == info->end() || !it->is_string()) return;
        *field = trimmed(it->get_ref<const std::string&>());
      };
      fill("email", &id.email);
      fill("name", &id.name);
    }
  }
  cancel();
  if (sessionUsable() && deps_.storeIdentity) {
    (void)deps_.storeIdentity(fields.generation, id);
  }
  return id;
}

}  // namespace tessaron::pilotchat
