// The ledger's validity rules and the keys it derives from a session.
#include <cstdio>

#include "core/crypto.h"
#include "core/strings.h"
#include "core/time.h"
#include "core/utf8.h"
#include "frontend/desktop/terminalconnector/internal.h"

namespace tessaron::terminalconnector {

namespace {

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Checks only the 8-4-4-4-12 layout, in either letter case. Version and variant digits are not
// looked at, so an all-zero id passes here; ledgerIdentifier is the one that refuses it.
bool HyphenatedUUID(std::string_view s) {
  if (s.size() != 36) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen ? s[i] != '-' : !IsHex(s[i])) return false;
  }
  return true;
}

bool OwnerFieldValid(std::string_view field) {
  return !field.empty() && field.size() <= kMaxOwnerFieldBytes && core::ValidUTF8(field) &&
         field.find('\0') == std::string_view::npos;
}

bool YearInRange(core::Time t) {
  auto secs = std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
  // Rounds down for times before the epoch too: -1 second gives -((1 + 86399) / 86400) = -1, the
  // day before, where plain division would give day 0.
  int64_t days = secs >= 0 ? secs / 86400 : -((-secs + 86399) / 86400);
  int64_t y;
  unsigned m, d;
  core::CivilFromDays(days, &y, &m, &d);
  // Four-digit years keep the date and time part of a printed time at 19 characters, which
  // ledgerOrderTime counts on.
  return y >= 1 && y <= 9999;
}

bool IsState(std::string_view s) {
  for (std::string_view v : {kStateStarting, kStateRunning, kStateClosed, kStateExited,
                             kStateFailed, kStateUnknown, kStateLost}) {
    if (s == v) return true;
  }
  return false;
}

bool IsEffectAction(std::string_view a) {
  for (std::string_view v : {kActionCreate, kActionInput, kActionResize, kActionInterrupt,
                             kActionClose, kActionResumeObservation}) {
    if (a == v) return true;
  }
  return false;
}

}  // namespace

// The length picks the spelling: 36 plain, 38 in braces, 45 with the nine-character URN prefix, 32
// bare digits. Any other length is refused before a character is read.
bool ledgerUUID(std::string_view s) {
  switch (s.size()) {
    case 36:
      return HyphenatedUUID(s);
    case 38:
      return s.front() == '{' && s.back() == '}' && HyphenatedUUID(s.substr(1, 36));
    case 45:
      return core::EqualFold(s.substr(0, 9), "urn:uuid:") && HyphenatedUUID(s.substr(9));
    case 32:
      for (char c : s) {
        if (!IsHex(c)) return false;
      }
      return true;
    default:
      return false;
  }
}

// Narrower than ledgerUUID: the text must equal what its parsed id prints, so an id has one
// accepted spelling and callers may compare identifiers as plain strings.
bool ledgerIdentifier(std::string_view text) {
  core::Result<core::Uuid> id = core::Uuid::Parse(text);
  return id.ok() && !id->IsNil() && id->String() == text;
}

// A default-constructed time counts as missing, and a PID of zero is accepted.
bool ledgerSessionValid(const Session& s) {
  const Scope& o = s.Owner;
  return ledgerUUID(s.ID) && ledgerUUID(s.OperationID) && OwnerFieldValid(o.SubjectID) &&
         OwnerFieldValid(o.CompanyID) && OwnerFieldValid(o.DeviceID) &&
         OwnerFieldValid(o.GrantID) && s.CreatedAt != core::Time{} && YearInRange(s.CreatedAt) &&
         s.PID >= 0 && IsState(s.State);
}

bool ledgerOperationValid(const LedgerOperation& o) {
  return ledgerUUID(o.ID) && ledgerUUID(o.SessionID) && o.Owner.Complete() &&
         o.AcceptedAt != core::Time{} && o.Bytes >= 0 && o.Bytes <= kMaxEffectBytes &&
         (o.State == kOutcomeUnknown || o.State == kOutcomeDelivered) && IsEffectAction(o.Action);
}

// The hash covers the owner's JSON text, so a change to what ToJson writes changes the scope and
// invalidates page tokens already handed out. Hex digits hold no slash, which lets a slash end the
// scope in a token.
std::string ledgerScope(const Scope& owner) {
  return core::Sha256Hex(core::WriteJsonOrNull(ToJson(owner)));
}

// Keys made from this compare as text, so the fraction needs a fixed width: "00.5Z" would sort
// after "00.51Z" because 'Z' is greater than '1', while "00.500000000Z" sorts before
// "00.510000000Z".
std::string ledgerOrderTime(core::Time t) {
  // RFC 3339 with the fraction's trailing zeros dropped, widened back to nine digits.
  std::string text = core::FormatRFC3339Nano(t);
  text.pop_back();  // the "Z"
  // Offset 19 is just past the seconds; without a point there the fraction is empty and becomes
  // nine zeros.
  size_t point = text.find('.', 19);
  std::string fraction = point == std::string::npos ? "" : text.substr(point + 1);
  text.resize(point == std::string::npos ? text.size() : point);
  fraction.append(9 - fraction.size(), '0');
  return text + "." + fraction + "Z";
}

// The id after the time separates sessions created at the same nanosecond.
std::string ledgerOrder(const Session& s) { return ledgerOrderTime(s.CreatedAt) + "/" + s.ID; }

std::string ledgerPageToken(const Scope& owner, std::string_view orderKey) {
  return core::Base64UrlEncode(ledgerScope(owner) + "/" + std::string(orderKey));
}

core::Result<std::string> ledgerPageCursor(std::string_view token, const Scope& owner) {
  // URL-safe base64 without padding, checked here: the general decoder also takes padding and
  // the standard alphabet.
  if (token.size() % 4 == 1) return ErrInvalidRequest;
  for (char c : token) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_';
    if (!ok) return ErrInvalidRequest;
  }
  core::Result<std::string> text = core::Base64Decode(token);
  if (!text.ok()) return ErrInvalidRequest;
  std::string prefix = ledgerScope(owner) + "/";
  // A token made for another owner starts with another hash and is refused here.
  if (!core::HasPrefix(*text, prefix)) return ErrInvalidRequest;
  std::string rest = text->substr(prefix.size());
  size_t slash = rest.find('/');
  if (slash == std::string::npos) return ErrInvalidRequest;
  std::string_view when = std::string_view(rest).substr(0, slash);
  // Exactly the order key's form: "2025-03-04T05:06:07.080000000Z".
  static constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:dd.dddddddddZ";
  if (when.size() != kShape.size()) return ErrInvalidRequest;
  for (size_t i = 0; i < kShape.size(); ++i) {
    bool ok = kShape[i] == 'd' ? (when[i] >= '0' && when[i] <= '9') : when[i] == kShape[i];
    if (!ok) return ErrInvalidRequest;
  }
  // The shape alone would let month 13 through; parsing refuses it.
  if (!core::ParseRFC3339(when).ok()) return ErrInvalidRequest;
  if (!ledgerUUID(std::string_view(rest).substr(slash + 1))) return ErrInvalidRequest;
  return rest;
}

}  // namespace tessaron::terminalconnector
