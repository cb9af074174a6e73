#include "frontend/desktop/pilottools/browser_tools.h"

#include <memory>
#include <optional>
#include <utility>

#include "core/format.h"
#include "core/strings.h"
#include "core/utf8.h"
#include "frontend/desktop/pilottools/browser_targets.h"
#include "frontend/desktop/synctext/synctext.h"

namespace tessaron::pilottools {
namespace {

using core::Json;

constexpr char kOriginRefused[] = "blocked: only HTTPS origins without credentials are allowed";
constexpr char kURLRefused[] = "blocked: url must be HTTPS on the requested origin";
constexpr char kObserveSensitive[] =
    "Banking, payment, password-manager, Lockbox, and authentication pages are strictly blocked "
    "for your security.";
constexpr char kInvalidObserveArgs[] = "invalid arguments";
constexpr char kInvalidInteractArgs[] = "invalid browser_interact arguments";
constexpr char kInvalidObservation[] = "invalid browser observation payload";
constexpr size_t kMaxRows = 30;
constexpr int kRowChars = 240;
constexpr int kTitleChars = 140;
constexpr size_t kMaxFields = 15;

Json stringArray(const std::vector<std::string>& items) {
  Json a = Json::array();
  for (const std::string& s : items) a.push_back(s);
  return a;
}

struct Observation {
  std::string state;
  std::string title;
  std::string url;
  std::vector<std::string> rowTexts;
  Json fields = Json::array();
};

// The members the tool reads, each of its type when present; a row is an object whose "text",
// when present, is a text.
std::optional<Observation> decodeObservation(std::string_view raw) {
  auto parsed = core::ParseJson(raw);
  if (!parsed.ok() || !parsed->is_object()) return std::nullopt;
  Observation o;
  if (core::ReadString(*parsed, "state", &o.state) ||
      core::ReadString(*parsed, "title", &o.title) || core::ReadString(*parsed, "url", &o.url)) {
    return std::nullopt;
  }
  if (auto rows = parsed->find("rows"); rows != parsed->end() && !rows->is_null()) {
    if (!rows->is_array()) return std::nullopt;
    for (const Json& row : *rows) {
      if (!row.is_object()) return std::nullopt;
      std::string text;
      if (core::ReadString(row, "text", &text)) return std::nullopt;
      o.rowTexts.push_back(std::move(text));
    }
  }
  if (auto fields = parsed->find("fields"); fields != parsed->end() && !fields->is_null()) {
    if (!fields->is_array()) return std::nullopt;
    o.fields = *fields;
  }
  return o;
}

}  // namespace

core::Result<BrowserTarget> resolveBrowserTarget(std::string_view rawOrigin,
                                                 std::string_view rawURL) {
  std::string origin(core::TrimSpace(rawOrigin));
  std::string url(core::TrimSpace(rawURL));
  if (origin.empty() && !url.empty()) {
    std::optional<ParsedURL> u = parseURL(url);
    if (u && !u->host.empty()) origin = u->scheme + "://" + u->authority();
  }
  std::optional<ParsedURL> o = parseURL(origin);
  if (!o || o->scheme != "https" || o->host.empty() || o->hasUserInfo) {
    return core::Error::New(kOriginRefused);
  }
  BrowserTarget t;
  t.origin = "https://" + o->authority();
  if (!url.empty()) {
    std::optional<ParsedURL> u = parseURL(url);
    if (!u || u->scheme != "https" || !core::EqualFold(u->authority(), o->authority()) ||
        u->hasUserInfo) {
      return core::Error::New(kURLRefused);
    }
    t.url = u->withoutFragment;
  } else if (o->hasQuery || (!o->path.empty() && o->path != "/")) {
    t.url = o->withoutFragment;
  } else {
    t.url = t.origin + "/";
  }
  return t;
}

core::Result<ObserveBrowserSiteArgs> decodeObserveBrowserSiteArgs(std::string_view raw) {
  auto parsed = core::ParseJson(raw);
  if (!parsed.ok() || !parsed->is_object()) return core::Error::New(kInvalidObserveArgs);
  ObserveBrowserSiteArgs out;
  if (core::ReadString(*parsed, "origin", &out.origin) ||
      core::ReadString(*parsed, "url", &out.url)) {
    return core::Error::New(kInvalidObserveArgs);
  }
  return out;
}

core::Result<BrowserInteractArgs> decodeBrowserInteractArgs(std::string_view raw) {
  auto parsed = core::ParseJson(raw);
  if (!parsed.ok() || !parsed->is_object()) return core::Error::New(kInvalidInteractArgs);
  BrowserInteractArgs out;
  if (core::ReadString(*parsed, "origin", &out.origin) ||
      core::ReadString(*parsed, "url", &out.url) ||
      core::ReadString(*parsed, "field", &out.field) ||
      core::ReadString(*parsed, "label", &out.label) ||
      core::ReadString(*parsed, "text", &out.text) ||
      core::ReadBool(*parsed, "submit", &out.submit) ||
      core::ReadString(*parsed, "purpose", &out.purpose)) {
    return core::Error::New(kInvalidInteractArgs);
  }
  return out;
}

Json toolObserveBrowserSite(const core::Context& ctx, const PilotToolsDeps& deps,
                            std::string_view args) {
  auto in = decodeObserveBrowserSiteArgs(args);
  if (!in.ok()) return Json{{"error", in.error().text()}};
  auto target = resolveBrowserTarget(in->origin, in->url);
  if (!target.ok()) return Json{{"error", target.error().text()}};
  if (isBlockedSensitiveBrowserURL(target->origin, target->url)) {
    return Json{{"status", "blocked"}, {"error", kObserveSensitive}};
  }
  std::shared_ptr<BrowserBroker> broker = deps.browser.broker ? deps.browser.broker() : nullptr;
  if (!broker) return Json{{"error", kBrowserNotConnected}};
  std::string owner = resolveActiveBrowserOwner(deps.browser, broker.get());
  if (core::TrimSpace(owner).empty()) return Json{{"error", kBrowserSessionUnavailable}};

  const BrowserLimits limits = effectiveBrowserLimits(deps.browser.limits);
  ActiveBrowserTab tab = ensureActiveBrowserTab(ctx, *broker, owner, target->origin, limits);
  if (tab.error) {
    return Json{{"error", browserErrorText(tab.error)},
                {"origin", target->origin},
                {"connected_sites", stringArray(tab.connectedSites)}};
  }
  // The grant's own origin: the broker forwards a command only when it matches exactly, and
  // the tab was found ignoring the host's letter case.
  Json command{{"op", "observe"},
               {"origin", tab.grantOrigin},
               {"url", target->url},
               {"extract", {{"mode", "snapshot"}, {"offset", 0}}}};
  auto [callCtx, cancel] = core::Context::WithTimeout(ctx, limits.observe);
  core::Result<std::string> reply =
      broker->call(callCtx, tab.registration.SourceID, tab.registration.OwnerScope,
                   core::WriteJsonOrNull(command));
  cancel();
  if (!reply.ok()) {
    return Json{{"error", browserErrorText(reply.error())},
                {"connected_sites", stringArray(tab.connectedSites)}};
  }
  std::optional<Observation> obs = decodeObservation(*reply);
  if (!obs) return Json{{"error", kInvalidObservation}};
  std::string url = core::nonEmptyString(core::TrimSpace(obs->url), target->url);
  if (obs->state == "needs_login") {
    return Json{{"state", "needs_login"},
                {"origin", target->origin},
                {"url", url},
                {"browser_name", tab.browserName},
                {"detail", "The site requires signing in in your browser."}};
  }
  Json rows = Json::array();
  for (const std::string& text : obs->rowTexts) {
    if (rows.size() >= kMaxRows) break;
    std::string clean = synctext::scrubSyncText(text, kRowChars);
    if (clean.empty() || synctext::isUIChromeText(clean)) continue;
    rows.push_back(std::move(clean));
  }
  Json out{{"state", obs->state},
           {"origin", target->origin},
           {"url", url},
           {"browser_name", tab.browserName},
           {"title", synctext::scrubSyncText(obs->title, kTitleChars)},
           {"rows", std::move(rows)},
           {"connected_sites", stringArray(tab.connectedSites)}};
  if (!obs->fields.empty()) {
    Json fields = Json::array();
    for (const Json& f : obs->fields) {
      if (fields.size() >= kMaxFields) break;
      fields.push_back(f);
    }
    out["fields"] = std::move(fields);
  }
  return out;
}

Json toolBrowserInteract(const core::Context& ctx, const PilotToolsDeps& deps,
                         std::string_view args) {
  auto in = decodeBrowserInteractArgs(args);
  if (!in.ok()) return Json{{"error", in.error().text()}};
  auto target = resolveBrowserTarget(in->origin, in->url);
  if (!target.ok()) return Json{{"status", "blocked"}, {"error", target.error().text()}};
  if (isBlockedSensitiveBrowserURL(target->origin, target->url)) {
    return Json{{"status", "blocked"}, {"error", kBrowserSensitive}};
  }
  std::string field(core::TrimSpace(in->field));
  std::string label(core::TrimSpace(in->label));
  if (field.empty() && label.empty()) {
    return Json{{"error", "provide field or label identifying the input element to type into"}};
  }
  if (core::TrimSpace(in->text).empty() && !in->submit) {
    return Json{{"error", "provide text to type into the field or set submit=true"}};
  }
  std::string purpose(core::TrimSpace(in->purpose));
  pilotchat::PendingChatAction action{
      .kind = "browser_type",
      .summary = core::Format("Type into %s on %s (submit=%v)", label.empty() ? field : label,
                              target->url, in->submit),
      .purpose = purpose.empty() ? std::string("Interact with connected work site") : purpose,
      .origin = target->origin,
      .url = target->url,
      .field = field,
      .label = label,
      .text = in->text,
      .submit = in->submit};
  std::string id = deps.stage(ctx, action);
  return Json{{"status", "needs_chat_approval"},
              {"approval_surface", "chat"},
              {"action_id", id},
              {"payload_hash", action.payloadHash},
              {"origin", target->origin},
              {"url", target->url},
              {"field", field},
              {"label", label},
              {"submit", in->submit},
              {"next_step", core::Format("Ask the user right here in chat to confirm this browser "
                                         "action (do NOT send to Inbox). Once they confirm, call "
                                         "approve_and_run_chat_action with action_id=%q.",
                                         id)}};
}

}  // namespace tessaron::pilottools
