/*
 * Holds the rules by which the desktop client reads identity data: display initials, the sign-in
 * address, links, pilot organisations, identifier forms, error sentences and the search index's
 * access epoch. The functions keep no state between calls apart from the one-time start of GMime.
 * The text checks hand back the accepted value, or an empty string when anything about the input
 * is off, so callers need no separate error path. The pilot organisation follows from the build
 * channel and backend address, and authorizedWorkQuends weighs such a value against a WhoAmI
 * answer.
 */
#include "frontend/desktop/identity/identity.h"

#include <gmime/gmime.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <vector>

#include "backend/grpccall/grpccall.h"
#include "core/buildinfo.h"
#include "core/crypto.h"
#include "core/strings.h"
#include "core/utf8.h"
#include "frontend/desktop/connection/backend_client.h"

// The pilot organisations of the stage and local channels are fixed when the program is built;
// a shipped build has neither.
#ifndef TESSARON_STAGE_QUENDS_PILOT_ORG
#define TESSARON_STAGE_QUENDS_PILOT_ORG ""
#endif
#ifndef TESSARON_LOCAL_QUENDS_PILOT_ORG
#define TESSARON_LOCAL_QUENDS_PILOT_ORG ""
#endif

namespace tessaron::identity {

const char kSessionEndedDetail[] = "Your session ended. Sign in again to continue.";
const char kRestoreSessionDetail[] =
    "Unable to restore your session. Check your connection and try signing in again.";
const char kSignOutTerminalError[] =
    "Terminal access could not be disabled durably. Sign-out did not complete; local terminal "
    "authorization is blocked and process cleanup may be unconfirmed. Try again.";
const char kSwitchTerminalError[] =
    "Terminal access could not be disabled durably. Company switching did not complete; local "
    "terminal authorization is blocked and process cleanup may be unconfirmed. Try again.";

namespace {

constexpr std::string_view kProductName = "Tessaron";

std::string firstRune(std::string_view s) { return core::FirstRunes(s, 1); }

// Splits at Unicode white space. The views point into s, so they must not outlive it. A start of
// npos means the scan is between words, which is why runs of spaces yield no empty words.
std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0, start = std::string_view::npos;
  while (i < s.size()) {
    size_t len = 1;
    char32_t r = core::DecodeRune(s.substr(i), &len);
    // Keeps the scan moving should the decoder report a length of zero.
    if (len == 0) len = 1;
    if (core::IsSpaceRune(r)) {
      if (start != std::string_view::npos) out.push_back(s.substr(start, i - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = i;
    }
    i += len;
  }
  // The last word has no space after it to close it.
  if (start != std::string_view::npos) out.push_back(s.substr(start));
  return out;
}

// Comparing with the reprinted form leaves one spelling per UUID, so an accepted id can be
// compared as plain text.
bool canonicalNonNilUuid(std::string_view id) {
  auto parsed = core::Uuid::Parse(id);
  return parsed.ok() && !parsed->IsNil() && parsed->String() == id;
}

// GMime must be initialised before its parser is used; the flag makes this happen once even when
// several threads arrive together.
void initGMime() {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

}  // namespace

// Takes the first and last words and skips those between: "Ann Mary Lee" gives "AL", and "ann"
// gives "A". A name of only spaces counts as none and the email's first character is used; with no
// email either, the product name gives "TE".
std::string initialsFor(std::string_view name, std::string_view email) {
  std::vector<std::string_view> w = words(name);
  std::string out;
  if (w.size() >= 2) {
    out = firstRune(w.front()) + firstRune(w.back());
  } else if (w.size() == 1) {
    out = firstRune(w.front());
  } else if (!email.empty()) {
    out = firstRune(email);
  } else {
    out = core::FirstRunes(kProductName, 2);
  }
  return core::ToUpper(out);
}

// Accepts exactly one bare mailbox. A list, a group or an address with a display name gives "".
// The length limit counts bytes after trimming.
std::string signInEmailHint(std::string_view address) {
  std::string text(core::TrimSpace(address));
  // A NUL has to be refused here, since c_str() would show the parser only the part before it.
  if (text.empty() || text.size() > 254 || text.find('\0') != std::string::npos) return "";
  if (!core::ValidUTF8(text)) return "";
  initGMime();
  InternetAddressList* list = internet_address_list_parse(nullptr, text.c_str());
  if (list == nullptr) return "";
  std::string parsed;
  if (internet_address_list_length(list) == 1) {
    InternetAddress* ia = internet_address_list_get_address(list, 0);
    // A list entry may also be a group, for which the mailbox cast below would be wrong.
    if (INTERNET_ADDRESS_IS_MAILBOX(ia)) {
      const char* addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(ia));
      const char* display = internet_address_get_name(ia);
      if (addr != nullptr && (display == nullptr || *display == '\0')) parsed = addr;
    }
  }
  // The entry and its strings belong to the list and end with it; parsed already holds its own
  // copy.
  g_object_unref(list);
  // GMime is lenient where the address syntax is not: a bare word parses as a mailbox, so the
  // addr-spec needs its local part and domain.
  size_t at = parsed.rfind('@');
  // The comparison refuses input that GMime had to tidy, such as an address in angle brackets. The
  // last "@" is the one that counts, because a quoted local part may contain another.
  if (parsed != text || at == std::string::npos || at == 0 || at + 1 == parsed.size()) return "";
  return text;
}

// Gives the UUID of a link made of the tessaron scheme, exactly this host and one path segment, or
// "" for anything else. The scheme may be in any case, while the host must match byte for byte.
std::string linkID(std::string_view link, std::string_view host, bool refuseBareQuery) {
  for (char c : link) {
    // What a URL parser refuses outright: control characters and spaces.
    if (static_cast<unsigned char>(c) < 0x21 || c == 0x7f) return "";
  }
  size_t colon = link.find(':');
  if (colon == std::string_view::npos || colon == 0) return "";
  std::string scheme(link.substr(0, colon));
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme != "tessaron") return "";
  std::string_view rest = link.substr(colon + 1);
  // Even an empty fragment is refused.
  if (rest.find('#') != std::string_view::npos) return "";
  size_t q = rest.find('?');
  if (q != std::string_view::npos) {
    // A query with content is refused in either mode; a lone trailing "?" is dropped unless
    // refuseBareQuery is set.
    if (q + 1 != rest.size() || refuseBareQuery) return "";
    rest = rest.substr(0, q);
  }
  if (!core::HasPrefix(rest, "//")) return "";
  rest.remove_prefix(2);
  size_t slash = rest.find('/');
  // With no slash this is the whole remainder, and the check after the comparison then refuses the
  // link.
  std::string_view authority = rest.substr(0, slash);
  // User information and a port both show in the authority; either makes it other than the host.
  if (authority != host) return "";
  if (slash == std::string_view::npos) return "";
  std::string path;
  // Decoded only after the split, so an encoded slash cannot act as a separator. It stays in the
  // path, where the UUID check refuses it, as it does further segments or a trailing slash.
  if (!core::PercentDecode(rest.substr(slash + 1), &path)) return "";
  if (!canonicalNonNilUuid(path)) return "";
  return path;
}

std::string workChatLinkID(std::string_view link) { return linkID(link, "work-chat", true); }

// The answer is "all", one organisation, or "" for none. The local channel gets its pilot only
// with a backend on this machine, and an unknown channel gets none.
std::string workQuendsPilotOrganizationFor(std::string_view channel, std::string_view stagePilot,
                                           std::string_view localPilot,
                                           std::string_view backendAddress) {
  if (channel == "production") return "all";
  if (channel == "stage") return std::string(stagePilot);
  if (channel != "local") return "";
  // The address must split into a host and a port, as a dial address does.
  size_t colon = backendAddress.rfind(':');
  if (colon == std::string_view::npos) return "";
  std::string_view h = backendAddress.substr(0, colon);
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  // A host that still holds a colon is an IPv6 address, whose port can be told apart only when
  // brackets surround the host.
  if (h.find(':') != std::string_view::npos && backendAddress.front() != '[') return "";
  if (h != "127.0.0.1" && h != "localhost") return "";
  return std::string(localPilot);
}

std::string workQuendsPilotOrganization() {
  return workQuendsPilotOrganizationFor(core::build::Channel(), TESSARON_STAGE_QUENDS_PILOT_ORG,
                                        TESSARON_LOCAL_QUENDS_PILOT_ORG,
                                        connection::backendAddress());
}

// Looser than canonicalNonNilUuid: hex digits may be in either case, and four forms pass. They are
// 32 plain digits, 36 characters with hyphens, 38 with braces around those, and 45 with the
// 9-character "urn:uuid:" before them.
bool parsesAsNonNilUuid(std::string_view text) {
  std::string_view t = text;
  if (t.size() == 45) {
    std::string prefix(t.substr(0, 9));
    for (char& c : prefix) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (prefix != "urn:uuid:") return false;
    t.remove_prefix(9);
  } else if (t.size() == 38) {
    if (t.front() != '{' || t.back() != '}') return false;
    t = t.substr(1, 36);
  }
  std::string digits;
  if (t.size() == 36) {
    for (size_t i = 0; i < t.size(); ++i) {
      bool hyphenAt = i == 8 || i == 13 || i == 18 || i == 23;
      // Refuses both a missing hyphen and one in the wrong place, so exactly 32 characters are
      // collected.
      if (hyphenAt != (t[i] == '-')) return false;
      if (!hyphenAt) digits.push_back(t[i]);
    }
  } else if (t.size() == 32) {
    digits = std::string(t);
  } else {
    return false;
  }
  bool nonZero = false;
  for (char c : digits) {
    int v = core::HexDigitValue(c);
    // Keeps checking after a non-zero digit is found, since a bad character may still follow.
    if (v < 0) return false;
    if (v != 0) nonZero = true;
  }
  return nonZero;
}

// Subject and organisation must not be blank, and the tenant must be a UUID; unlike in the gate,
// the organisation does not stand in for a missing tenant. The pilot is compared with the
// untrimmed organisation, so stray spaces make it fail.
bool authorizedWorkQuends(std::string_view pilotOrganization, const auth::v1::WhoAmIResponse& who) {
  if (pilotOrganization.empty()) return false;
  if (core::TrimSpace(who.subject_id()).empty()) return false;
  if (core::TrimSpace(who.organization_id()).empty()) return false;
  if (pilotOrganization != "all" && pilotOrganization != who.organization_id()) return false;
  return parsesAsNonNilUuid(who.tenant_id());
}

// Requires version 4 and the canonical spelling, so an accepted id can be matched against a
// lease's id by plain comparison.
bool validDictationSessionID(std::string_view text) {
  auto parsed = core::Uuid::Parse(text);
  return parsed.ok() && parsed->Version() == 4 && parsed->String() == text;
}

namespace {

// The codes for which the server's own message is shown to the user. UNAUTHENTICATED is not among
// them because rpcSentence has a fixed sentence for it.
bool passesMessageThrough(grpc::StatusCode code) {
  switch (code) {
    case grpc::StatusCode::INVALID_ARGUMENT:
    case grpc::StatusCode::ALREADY_EXISTS:
    case grpc::StatusCode::PERMISSION_DENIED:
    case grpc::StatusCode::RESOURCE_EXHAUSTED:
    case grpc::StatusCode::FAILED_PRECONDITION:
    case grpc::StatusCode::ABORTED:
      return true;
    default:
      return false;
  }
}

// Builds a new error from text alone, so the gRPC code cannot be read from the result. An error
// without a status gets the unavailable sentence.
core::Error rpcSentence(const core::Error& err, const char* unauthenticated,
                        const char* unavailable) {
  auto status = grpccall::StatusOf(err);
  grpc::StatusCode code = status ? status->error_code() : grpc::StatusCode::UNKNOWN;
  if (status && passesMessageThrough(code)) return core::Error::New(status->error_message());
  if (status && code == grpc::StatusCode::UNAUTHENTICATED) return core::Error::New(unauthenticated);
  return core::Error::New(unavailable);
}

}  // namespace

core::Error clientRPCError(const core::Error& err) {
  return rpcSentence(err, "Sign in again to manage clients.",
                     "Client management is temporarily unavailable. Reload Clients and resume any "
                     "unfinished setup.");
}

core::Error organizationRPCError(const core::Error& err) {
  return rpcSentence(err, "Sign in again to manage your organization.",
                     "Organization management is temporarily unavailable. Try again.");
}

// Gives equal epochs for equal access facts. Roles are trimmed, lower-cased and sorted, so their
// order and case do not matter, but duplicates are kept and do count. Generation 4, tenant T,
// organisation O, role "Admin" and roles "b", " A" give the text "g4|T|O|admin|a,b".
std::string computeSearchACLEpoch(uint64_t generation, std::string_view tenant,
                                  std::string_view organization, std::string_view role,
                                  const std::vector<std::string>& roles) {
  std::vector<std::string> sorted;
  for (const std::string& r : roles) {
    std::string t = core::ToLower(core::TrimSpace(r));
    if (!t.empty()) sorted.push_back(std::move(t));
  }
  std::sort(sorted.begin(), sorted.end());
  std::string gen = std::to_string(generation);
  std::string text = "g" + gen + "|" + std::string(core::TrimSpace(tenant)) + "|" +
                     std::string(core::TrimSpace(organization)) + "|" +
                     core::ToLower(core::TrimSpace(role)) + "|" + core::Join(sorted, ",");
  core::Sha256Digest d = core::Sha256(text);
  // The generation stands in the clear as well as in the hash, so a new one changes the epoch
  // whatever the hash gives. The 16 hex digits are the first 8 bytes of the digest.
  return "v1:" + gen + ":" + core::HexEncode(d).substr(0, 16);
}

}  // namespace tessaron::identity
