// The pure pieces of the identity surfaces: avatar initials, the sign-in e-mail check, the
// deep-link form, the Quends work-pilot gate, dictation session ids and the sentences of the
// organisation and client-company operations. App's identity operations (signin.cpp,
// deep_links.cpp, huddle.cpp, organizations.cpp, clients.cpp in frontend/desktop) are made
// of them.
//
// Everything here is a pure function of its arguments (or of the build's constants), safe from
// any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "backend/services/user/api/auth.pb.h"
#include "core/error.h"

namespace tessaron::identity {

// Avatar initials: first letters of the first and last words of the name, else of the e-mail,
// else the product name's first two letters; upper-cased, whole characters.
std::string initialsFor(std::string_view name, std::string_view email);

// The address as a sign-in hint: trimmed, at most 254 bytes, exactly one plain mailbox that is
// the whole text. Empty when it is not one.
std::string signInEmailHint(std::string_view address);

// The id of a link "tessaron://<host>/<id>": any case of the scheme, the host exactly, no user
// information, query or fragment, and an id that is the canonical lower-case text of a non-nil
// UUID. A bare "?" refuses the link only with refuseBareQuery. Empty when the link is not one.
std::string linkID(std::string_view link, std::string_view host, bool refuseBareQuery);
// The conversation id of a work-chat link, or empty.
std::string workChatLinkID(std::string_view link);

// The pilot organisation of a build: "all" in production, the stage or local pilot (the local
// one only against a loopback backend address) in those channels, else empty.
std::string workQuendsPilotOrganization();
std::string workQuendsPilotOrganizationFor(std::string_view channel, std::string_view stagePilot,
                                           std::string_view localPilot,
                                           std::string_view backendAddress);
// Whether the answer's company takes part in the pilot.
bool authorizedWorkQuends(std::string_view pilotOrganization, const auth::v1::WhoAmIResponse& who);
// Any usual UUID text form (canonical in either case, braces, "urn:uuid:", 32 digits) of a
// non-nil UUID.
bool parsesAsNonNilUuid(std::string_view text);

// A dictation session id: the canonical lower-case text of a version 4 UUID.
bool validDictationSessionID(std::string_view text);

// The sentence for a failed tenancy call of the client-company screen.
core::Error clientRPCError(const core::Error& err);
// The sentence for a failed auth call of the organisation screen.
core::Error organizationRPCError(const core::Error& err);

// The ACL epoch a local search index is bound to: "v1:", the generation, ":" and 16 lower-case
// hex digits of the SHA-256 of "g<generation>|tenant|organisation|role|roles" (texts trimmed,
// role and roles lower-cased, blank roles dropped, the rest sorted by byte and joined with ",").
std::string computeSearchACLEpoch(uint64_t generation, std::string_view tenant,
                                  std::string_view organization, std::string_view role,
                                  const std::vector<std::string>& roles);

// The sentences of the identity operations, as the page shows them.
extern const char kSessionEndedDetail[];
extern const char kRestoreSessionDetail[];
extern const char kSignOutTerminalError[];
extern const char kSwitchTerminalError[];

}  // namespace tessaron::identity
