// The mode switch, the state with its creation and reset, and the mock identity.
#include <time.h>

#include <chrono>
#include <cstdio>

#include "core/buildinfo.h"
#include "core/strings.h"
#include "core/time.h"
#include "core/utf8.h"
#include "frontend/desktop/identity/identity.h"
#include "frontend/desktop/mockpilot/mockpilot.h"

namespace tessaron::mockpilot {

bool localMockPilotEnabled() { return localMockPilotEnabledIn(core::build::Channel()); }

bool localMockPilotEnabledIn(std::string_view channel) { return core::MockPilotSwitch(channel); }

// The caller must hold the state's lock. An unset subject reads as the default one, so callers do
// not get an empty id.
std::string LocalMockPilotState::activeSubjectIDLocked() const {
  return subjectID.empty() ? std::string(kDefaultSubjectID) : subjectID;
}

// The caller must hold the state's lock. Clears the session and the chat, then seeds the work
// again. The subject id is left as it is, so a suffixed one outlives the reset.
void LocalMockPilotState::resetLocked() {
  signedIn = false;
  email.clear();
  name.clear();
  initials.clear();
  conversations = {};
  turns = {};
  pendingActions = {};
  lastProposal.reset();
  lastSyncedBriefID.clear();
  nextSeq = 0;
  seedWorkLocked(*this, core::SystemClock().Now());
}

std::unique_ptr<LocalMockPilotState> newLocalMockPilotState(core::Clock& clock) {
  auto state = std::make_unique<LocalMockPilotState>();
  std::string subject(kDefaultSubjectID);
  // Exactly "1", like the mode's own switch: the value is not trimmed.
  if (core::GetEnv("TESSARON_RESET_ONBOARDING") == "1") {
    // Nanoseconds since the clock's epoch, appended to the default subject, give a start at
    // another moment another subject.
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(clock.Now().time_since_epoch());
    subject += "-" + std::to_string(ns.count());
  }
  // Nothing else can reach the new state yet; the lock is taken because the guarded fields and the
  // seeding expect it to be held.
  core::MutexLock lock(state->mu);
  state->subjectID = std::move(subject);
  seedWorkLocked(*state, clock.Now());
  return state;
}

// Formats the time in the machine's zone, and falls back to core::FormatRFC3339 when the
// conversion or the formatting fails.
std::string localRFC3339(core::Time t) {
  time_t secs = static_cast<time_t>(core::UnixSeconds(t));
  struct tm local {};
  if (localtime_r(&secs, &local) == nullptr) return core::FormatRFC3339(t);
  char stamp[32];
  if (strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local) == 0) {
    return core::FormatRFC3339(t);
  }
  long offset = local.tm_gmtoff;
  if (offset == 0) return std::string(stamp) + "Z";
  // The sign is taken off first, since dividing a negative offset would give negative hours and
  // minutes. An offset of -12600 seconds becomes 12600, then 3 and 30, and prints as "-03:30".
  const long whole = offset < 0 ? -offset : offset;
  const int hours = static_cast<int>(whole / 3600 % 100),
            minutes = static_cast<int>(whole % 3600 / 60);
  char zone[16];
  snprintf(zone, sizeof zone, "%c%02d:%02d", offset < 0 ? '-' : '+', hours, minutes);
  return std::string(stamp) + zone;
}

std::string deriveLocalPilotName(std::string_view address) {
  size_t at = address.find('@');
  std::string_view local =
      (at != std::string_view::npos && at != 0) ? address.substr(0, at) : address;
  // Words are runs of characters other than white space and the four separators.
  std::vector<std::string> words;
  std::string word;
  for (size_t i = 0; i < local.size();) {
    size_t len = 0;
    char32_t r = core::DecodeRune(local.substr(i), &len);
    // A length of 0 would keep the loop on the same byte for good.
    if (len == 0) len = 1;
    bool separator = r == U'.' || r == U'_' || r == U'-' || r == U'+' || core::IsSpaceRune(r);
    if (separator) {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else {
      // The original bytes are copied, not the decoded character, so bytes that do not decode are
      // carried over unchanged.
      word.append(local.substr(i, len));
    }
    i += len;
  }
  if (!word.empty()) words.push_back(std::move(word));
  // Reached when the part before the "@" holds nothing but separators.
  if (words.empty()) return "Local Pilot";
  std::string out;
  for (const std::string& w : words) {
    // The decoded length marks where the first character ends, so that a multi-byte letter is
    // raised whole and not cut.
    size_t len = 0;
    (void)core::DecodeRune(w, &len);
    if (len == 0) len = 1;
    if (!out.empty()) out.push_back(' ');
    out += core::ToUpper(std::string_view(w).substr(0, len));
    out += core::ToLower(std::string_view(w).substr(len));
  }
  return out;
}

// Copies the fields under one lock, so the caller gets a consistent set and can read it after the
// lock is released.
Identity identityOf(LocalMockPilotState& state) {
  core::MutexLock lock(state.mu);
  return Identity{state.signedIn, state.email, state.name, state.initials,
                  state.activeSubjectIDLocked()};
}

core::Error signInWithEmail(LocalMockPilotState& state, std::string_view address) {
  std::string text(core::TrimSpace(address));
  if (text.empty()) text = kDemoAddress;
  // The same single-mailbox check as the e-mail sign-in, which also holds the 254-byte limit.
  if (identity::signInEmailHint(text) != text || text.find('.') == std::string::npos) {
    // Returned before the lock is taken, so a refused address leaves an existing session as it
    // was.
    return core::Error::New(std::string(kInvalidAddress));
  }
  std::string name = deriveLocalPilotName(text);
  std::string initials = identity::initialsFor(name, text);
  // Name and initials are worked out beforehand. The four fields then change under one lock, so
  // identityOf cannot see a new address with an old name.
  core::MutexLock lock(state.mu);
  state.signedIn = true;
  state.email = std::move(text);
  state.name = std::move(name);
  state.initials = std::move(initials);
  return {};
}

std::optional<auth::v1::WhoAmIResponse> whoAmI(LocalMockPilotState& state) {
  Identity who = identityOf(state);
  // Signed out gives no response at all, not one with empty fields.
  if (!who.signedIn) return std::nullopt;
  auth::v1::WhoAmIResponse r;
  r.set_subject_id(who.subjectID);
  r.add_roles(std::string(kRole));
  r.set_organization_id(std::string(kOrganizationID));
  r.set_tenant_id(std::string(kTenantID));
  r.set_organization_role(std::string(kRole));
  r.set_organization_name(std::string(kOrganizationName));
  return r;
}

}  // namespace tessaron::mockpilot
