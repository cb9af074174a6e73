// The desktop's rules on user configuration documents: one JSON object per domain, kept by the
// notifications service with a revision, and always written whole with the revision that was
// read and the actor "user".
//
// These functions build the requests that the interface operations and the desktop's own
// writers send, and read the documents that come back. They hold no state and make no calls:
// safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "backend/services/notifications/api/notifications.pb.h"
#include "core/json.h"
#include "core/result.h"

namespace tessaron::notifications {

// The package's sentinel: every error about a configuration document's content wraps it, and its
// text is "invalid user config", ": " and the detail.
extern const core::Error ErrInvalidUserConfig;     // "invalid user config"
extern const core::Error ErrConfigDomainRequired;  // "config domain is required"
extern const core::Error ErrBackendUnavailable;    // "notifications backend unavailable"

inline constexpr std::string_view kDomainBadges = "badges";
inline constexpr std::string_view kDomainNotifications = "notifications";
inline constexpr std::string_view kDomainComms = "comms";
inline constexpr std::string_view kDomainWorkspace = "workspace";

// The actor of every change made on the desktop.
inline constexpr std::string_view kUserActor = "user";

// The document whose domain equals `domain` exactly, or null.
const v1::UserConfigDocument* FindConfig(const v1::GetUserConfigResponse& response,
                                         std::string_view domain);

// A patch of the whole document. The domain, time zone and summary are trimmed, the document
// text is sent as given. A blank domain is ErrConfigDomainRequired and nothing is built.
core::Result<v1::PatchUserConfigRequest> BuildPatchRequest(std::string_view domain,
                                                           std::string_view doc_json,
                                                           std::string_view timezone,
                                                           std::string_view summary,
                                                           int64_t expected_revision);

// Setting a domain back; target 0 sets back the latest change. A blank domain is
// ErrConfigDomainRequired.
core::Result<v1::UndoUserConfigRequest> BuildUndoRequest(std::string_view domain,
                                                         int64_t target_revision);

// Whether a patch or undo response of this domain is applied to the live preferences at once.
bool AppliesToLivePreferences(std::string_view domain);

// The decoded object of a document text; nullopt for a blank text, the JSON null, a text that
// does not decode, or a value that is not an object (the reader then uses its defaults).
std::optional<core::Json> DecodeDocumentObject(std::string_view doc_json);

// The five top-level keys of the comms document.
inline constexpr std::string_view kCommsKeys[] = {"voice_fingerprint", "contact_rules",
                                                  "default_signoff", "default_greeting",
                                                  "always_flag_mixed_cc"};

enum class CommsDefault { kGreeting, kSignoff };

// The patch that sets the default greeting or sign-off of the comms document `found` (null when
// the user has none): its revision, its trimmed time zone (else `fallback_timezone`, else
// "UTC"), and its object reduced to the five comms keys with the one key changed (an empty value
// removes it). A document that is not a JSON object is ErrInvalidUserConfig, so a broken
// document is never overwritten by a guess.
core::Result<v1::PatchUserConfigRequest> BuildCommsDefaultPatch(const v1::UserConfigDocument* found,
                                                                CommsDefault which,
                                                                std::string_view value,
                                                                std::string_view fallback_timezone);

// Taking such an edit back where undo is not available: the previous text patched back.
inline constexpr std::string_view kRestoreCommsSummary = "Restored previous email default";

// The patch of the "workspace" document that records the onboarding hosting choice: the object
// of `found` (an empty one when there is none, or its text is blank or does not decode) with
// "onboarding_hosting" set and every other key kept, with its revision (0 without a document)
// and trimmed time zone. `cloud_interest` joins the summary when not empty.
core::Result<v1::PatchUserConfigRequest> BuildOnboardingHostingPatch(
    const v1::UserConfigDocument* found, const core::Json& onboarding_hosting,
    std::string_view hosting_choice, std::string_view cloud_interest);

}  // namespace tessaron::notifications
