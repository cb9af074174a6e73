/*
 * Builds patch and undo requests for per-domain configuration documents and reads the documents
 * that come back. A caller finds a domain's document in a response and hands it to one of the two
 * specialised builders, which edit its JSON and finish through BuildPatchRequest, so trimming and
 * the actor are settled in one place. The document's revision travels with the edit as the
 * expected revision, or 0 when there is no document.
 */
#include "backend/services/notifications/user_config.h"

#include "core/format.h"
#include "core/utf8.h"

namespace tessaron::notifications {

// The header's extern declarations give these constants external linkage; without them each const
// would be private to this translation unit.
const core::Error ErrInvalidUserConfig = core::Error::New("invalid user config");
const core::Error ErrConfigDomainRequired = core::Error::New("config domain is required");
const core::Error ErrBackendUnavailable = core::Error::New("notifications backend unavailable");

// The pointer refers into `response`, so it must not outlive that message. With duplicate domains
// the first one wins.
const v1::UserConfigDocument* FindConfig(const v1::GetUserConfigResponse& response,
                                         std::string_view domain) {
  for (const auto& doc : response.configs()) {
    if (doc.domain() == domain) return &doc;
  }
  return nullptr;
}

core::Result<v1::PatchUserConfigRequest> BuildPatchRequest(std::string_view domain,
                                                           std::string_view doc_json,
                                                           std::string_view timezone,
                                                           std::string_view summary,
                                                           int64_t expected_revision) {
  // Only a view into the caller's text; the request gets its own copy below.
  std::string_view d = core::TrimSpace(domain);
  if (d.empty()) return ErrConfigDomainRequired;
  v1::PatchUserConfigRequest req;
  req.set_domain(std::string(d));
  req.set_expected_revision(expected_revision);
  req.set_timezone(std::string(core::TrimSpace(timezone)));
  req.set_doc_json(std::string(doc_json));
  req.set_summary(std::string(core::TrimSpace(summary)));
  req.set_actor(std::string(kUserActor));
  return req;
}

core::Result<v1::UndoUserConfigRequest> BuildUndoRequest(std::string_view domain,
                                                         int64_t target_revision) {
  std::string_view d = core::TrimSpace(domain);
  if (d.empty()) return ErrConfigDomainRequired;
  v1::UndoUserConfigRequest req;
  req.set_domain(std::string(d));
  req.set_target_revision(target_revision);
  return req;
}

bool AppliesToLivePreferences(std::string_view domain) {
  return domain == kDomainBadges || domain == kDomainNotifications;
}

// The reason for a failure is dropped here. A caller that must report it parses the text itself,
// as BuildCommsDefaultPatch does.
std::optional<core::Json> DecodeDocumentObject(std::string_view doc_json) {
  std::string_view text = core::TrimSpace(doc_json);
  if (text.empty()) return std::nullopt;
  auto parsed = core::ParseJson(text);
  if (!parsed.ok() || !parsed->is_object()) return std::nullopt;
  return std::move(parsed).value();
}

core::Result<v1::PatchUserConfigRequest> BuildCommsDefaultPatch(
    const v1::UserConfigDocument* found, CommsDefault which, std::string_view value,
    std::string_view fallback_timezone) {
  int64_t revision = 0;
  std::string timezone;
  // A missing document and a blank one both start from this empty object and take the same path as
  // a stored one.
  std::string text = "{}";
  if (found != nullptr) {
    revision = found->revision();
    timezone = std::string(core::TrimSpace(found->timezone()));
    std::string_view doc = core::TrimSpace(found->doc_json());
    if (!doc.empty()) text = std::string(doc);
  }
  if (timezone.empty()) timezone = std::string(core::TrimSpace(fallback_timezone));
  if (timezone.empty()) timezone = "UTC";

  // Unlike the hosting patch, a text that does not decode stops the edit here instead of being
  // replaced by an empty object.
  auto parsed = core::ParseJson(text);
  if (!parsed.ok()) return core::Wrap(ErrInvalidUserConfig, parsed.error().text());
  if (!parsed->is_object())
    return core::Wrap(ErrInvalidUserConfig, "comms document is not an object");
  // Copying only the known keys drops strays, which ParseCommsConfig would refuse as unknown
  // fields. Absent keys stay absent and are not written as null.
  core::Json kept = core::Json::object();
  for (std::string_view key : kCommsKeys) {
    auto it = parsed->find(std::string(key));
    if (it != parsed->end()) kept[std::string(key)] = *it;
  }
  const std::string key = which == CommsDefault::kGreeting ? "default_greeting" : "default_signoff";
  // The value is tested untrimmed: "" removes the key, while a single blank is stored as given.
  if (value.empty()) {
    kept.erase(key);
  } else {
    kept[key] = std::string(value);
  }
  auto doc_text = core::WriteJson(kept);
  if (!doc_text.ok()) return core::Wrap(ErrInvalidUserConfig, doc_text.error().text());
  return BuildPatchRequest(kDomainComms, *doc_text, timezone,
                           which == CommsDefault::kGreeting ? "Updated default email greeting"
                                                            : "Updated default email sign-off",
                           revision);
}

core::Result<v1::PatchUserConfigRequest> BuildOnboardingHostingPatch(
    const v1::UserConfigDocument* found, const core::Json& onboarding_hosting,
    std::string_view hosting_choice, std::string_view cloud_interest) {
  core::Json doc = core::Json::object();
  int64_t revision = 0;
  std::string timezone;
  if (found != nullptr) {
    revision = found->revision();
    timezone = std::string(core::TrimSpace(found->timezone()));
    // When the text does not decode, `doc` stays an empty object, but the revision and time zone
    // of `found` are still sent.
    if (auto decoded = DecodeDocumentObject(found->doc_json())) doc = std::move(*decoded);
  }
  // Replaces the whole value without merging, so subkeys of an earlier choice disappear.
  doc["onboarding_hosting"] = onboarding_hosting;
  auto text = core::WriteJson(doc);
  if (!text.ok()) return core::Wrap(ErrInvalidUserConfig, text.error().text());
  std::string summary = core::Format("Set onboarding hosting preference to %s", hosting_choice);
  if (!cloud_interest.empty()) summary += core::Format(" (cloud interest: %s)", cloud_interest);
  return BuildPatchRequest(kDomainWorkspace, *text, timezone, summary, revision);
}

}  // namespace tessaron::notifications
