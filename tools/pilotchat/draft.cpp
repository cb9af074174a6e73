#include "tools/pilotchat/draft.h"

#include <map>
#include <memory>
#include <ostream>

#include "core/context.h"
#include "core/files.h"
#include "core/json.h"
#include "core/strings.h"
#include "core/utf8.h"
#include "frontend/desktop/localengine/localengine.h"
#include "frontend/desktop/pilottools/draft_caller.h"
#include "frontend/desktop/pilottools/draft_payload.h"
#include "tools/pilotchat/driver.h"

namespace tessaron::pilotchat::driver {
namespace {

constexpr char kUsage[] =
    "usage: tessaron-pilot draft ARGS.json [--signals FILE] [--gateway URL --org ORG]\n";

// The signals a browser sync hands the engine in one go stay well under this.
constexpr size_t kMaxSignalsBytes = size_t{64} << 20;

core::Json draftJson(const emaildraft::ComposedDraft& d) {
  return core::Json{{"to", d.To},
                    {"cc", d.Cc},
                    {"subject", d.Subject},
                    {"body", d.Body},
                    {"unresolved_decisions", d.UnresolvedDecisions},
                    {"risk_flags", d.RiskFlags},
                    {"meta_note", d.MetaNote},
                    {"audience_class", d.AudienceClass},
                    {"stakes_class", d.StakesClass},
                    {"has_fingerprint", d.HasFingerprint},
                    {"same_recipient_hit", d.SameRecipientHit},
                    {"send_blocked", d.SendBlocked},
                    {"send_block_reason", d.SendBlockReason}};
}

core::Json validationJson(const emaildraft::ValidationReport& v) {
  core::Json issues = core::Json::array();
  for (const emaildraft::ValidationIssue& i : v.Issues) {
    issues.push_back({{"code", i.Code}, {"severity", i.Severity}, {"message", i.Message}});
  }
  return core::Json{{"send_blocked", v.SendBlocked}, {"issues", std::move(issues)}};
}

}  // namespace

bool IsDraft(const std::vector<std::string>& args) { return !args.empty() && args[0] == "draft"; }

int RunDraft(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  std::string argsFile, signalsFile, gateway, org;
  bool haveArgs = false;
  const std::map<std::string, std::string*> valued = {
      {"--signals", &signalsFile}, {"--gateway", &gateway}, {"--org", &org}};
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (auto it = valued.find(a); it != valued.end() && i + 1 < args.size()) {
      *it->second = args[++i];
    } else if (!haveArgs && !core::HasPrefix(a, "--")) {
      argsFile = a;
      haveArgs = true;
    } else {
      err << kUsage;
      return 2;
    }
  }
  if (!haveArgs || gateway.empty() != org.empty()) {
    err << kUsage;
    return 2;
  }
  auto raw = core::ReadFileBounded(argsFile, pilottools::kMaxDraftArgsBytes);
  if (!raw.ok()) {
    err << "tessaron-pilot: read arguments: " << raw.error().text() << "\n";
    return 1;
  }
  auto in = pilottools::decodeDesktopQueueDraftArgs(*raw);
  if (!in.ok()) {
    err << "tessaron-pilot: " << in.error().text() << "\n";
    return 1;
  }
  localengine::BrowserSignals signals;
  if (!signalsFile.empty()) {
    auto text = core::ReadFileBounded(signalsFile, kMaxSignalsBytes);
    if (!text.ok()) {
      err << "tessaron-pilot: read signals: " << text.error().text() << "\n";
      return 1;
    }
    auto json = core::ParseJson(*text);
    if (!json.ok()) {
      err << "tessaron-pilot: signals: " << json.error().text() << "\n";
      return 1;
    }
    if (core::Error e = localengine::FromJson(*json, &signals)) {
      err << "tessaron-pilot: signals: " << e.text() << "\n";
      return 1;
    }
  }

  pilottools::DraftPayloadDeps deps;
  deps.signals = [&signals] { return signals; };
  std::unique_ptr<PilotChat> chat;
  if (!gateway.empty()) {
    // Never a flag: a bearer on the command line is visible to every local user.
    std::string token(core::TrimSpace(core::GetEnv("TESSARON_INFERENCE_TOKEN")));
    if (token.empty()) {
      err << "tessaron-pilot: set TESSARON_INFERENCE_TOKEN to the gateway's bearer\n";
      return 2;
    }
    chat = std::make_unique<PilotChat>(
        loopDeps(gatewayExchanges(originOf(gateway), token), false, org));
    deps.signedInIdentity = [org](const core::Context&) {
      return SignedInIdentity{.organizationID = org};
    };
    deps.signedIn = [] { return true; };
    deps.hasInferenceExchange = [&chat] { return chat->hasInferenceExchange(); };
    deps.newDraftCaller = [&chat](std::string orgID) -> std::unique_ptr<emaildraft::LLMCaller> {
      return std::make_unique<pilottools::DesktopSignedDraftCaller>(chat.get(), std::move(orgID));
    };
  }
  auto built = pilottools::buildDesktopEmailDraftPayload(core::Context::Background(), &deps, *in);
  if (!built.ok()) {
    err << "tessaron-pilot: " << built.error().text() << "\n";
    return 1;
  }
  auto payload = core::ParseJson(built->payload);
  core::Json result{
      {"title", built->title},
      {"destination", built->destination},
      {"content", built->content},
      {"composed", built->composed},
      {"draft", draftJson(built->draft)},
      {"validation", built->validation ? validationJson(*built->validation) : core::Json(nullptr)},
      {"payload", payload.ok() ? *payload : core::Json(built->payload)}};
  out << core::WriteJsonOrNull(result, {.escape_html = true, .indent = 2}) << "\n";
  return 0;
}

}  // namespace tessaron::pilotchat::driver
