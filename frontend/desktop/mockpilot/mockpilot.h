// The local mock pilot: a simulated backend inside the program, so that the web interface can be
// used end to end on a machine without a backend, an identity provider or a network. While the
// mode is on, App hands the requests of a fixed set of operations to the answers here instead of
// the backend, and answers in the same forms.
//
// The mode exists only in builds whose channel is empty, "local" or "development"; a shipped
// build ("production") never has it, so there no state is made and nothing here runs.
//
// Ownership: App owns the one LocalMockPilotState of the process (made on first use, kept until
// the process ends; nothing of it is written to disk). Every field is guarded by the state's own
// `mu`. Lock order: the state's `mu` before App's lock, never the other way: App takes its own
// lock only to make or read the state pointer and to read the window context, and never holds it
// while it takes `mu`.
//
// Thread-safety: the functions that take a state take its lock themselves, except those named
// …Locked, whose caller holds it. The others are pure, or read the environment.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/services/assistant/api/assistant.pb.h"
#include "backend/services/user/api/auth.pb.h"
#include "backend/services/work/api/work.pb.h"
#include "core/clock.h"
#include "core/error.h"
#include "core/json.h"
#include "core/mutex.h"
#include "core/result.h"

namespace tessaron::mockpilot {

// The mock identity.
inline constexpr std::string_view kDefaultSubjectID = "local-pilot-member";
inline constexpr std::string_view kOrganizationID = "org_local_pilot";
inline constexpr std::string_view kOrganizationName = "Tessaron";
inline constexpr std::string_view kRole = "member";
inline constexpr std::string_view kTenantID = "00000000-0000-4000-8000-000000000001";
// The demo user: the name shown while nobody has given an address, and the address that a
// sign-in without one uses.
inline constexpr std::string_view kDemoFirstName = "Alex";
inline constexpr std::string_view kDemoAddress = "alex.morgan@example.com";

// The sentence of a refused sign-in address.
inline constexpr std::string_view kInvalidAddress = "Enter a valid work email.";

// True when TESSARON_LOCAL_MOCK_PILOT is exactly "1" (not trimmed: " 1" and "true" leave the mode
// off) and the channel is empty, "local" or "development". The variable is read at every call,
// so a value the .env file set at start counts.
bool localMockPilotEnabled();  // the build's own channel
bool localMockPilotEnabledIn(std::string_view channel);

// The simulated backend's state.
class LocalMockPilotState {
 public:
  core::Mutex mu;
  std::string subjectID TESSARON_GUARDED_BY(mu);  // fixed at creation, kept across sign-out
  bool signedIn TESSARON_GUARDED_BY(mu) = false;
  std::string email TESSARON_GUARDED_BY(mu);
  std::string name TESSARON_GUARDED_BY(mu);
  std::string initials TESSARON_GUARDED_BY(mu);
  std::vector<core::Json> workflows TESSARON_GUARDED_BY(mu);       // workflow records, in order
  std::vector<core::Json> runs TESSARON_GUARDED_BY(mu);            // run records, in order
  std::vector<work::v1::HumanTask> tasks TESSARON_GUARDED_BY(mu);  // Inbox tasks
  // The work-chat catalogue and the assistant history, by conversation id.
  std::map<std::string, assistant::v1::ConversationMetadata> conversations TESSARON_GUARDED_BY(mu);
  std::map<std::string, std::vector<assistant::v1::Turn>> turns TESSARON_GUARDED_BY(mu);
  // Staged in-chat actions by action id, each as its record's JSON.
  std::map<std::string, core::Json> pendingActions TESSARON_GUARDED_BY(mu);
  // The discovery proposal the canned assistant last talked about, as its record's JSON.
  std::optional<core::Json> lastProposal TESSARON_GUARDED_BY(mu);
  std::string lastSyncedBriefID TESSARON_GUARDED_BY(mu);
  // The source of numbered ids ("local-chat-%d", "act-%d", …): each user increments it first and
  // uses the new value, so numbers are unique across kinds.
  int64_t nextSeq TESSARON_GUARDED_BY(mu) = 0;

  // subjectID, or the default subject id when it is empty.
  std::string activeSubjectIDLocked() const TESSARON_REQUIRES(mu);
  // Signed out with fresh chats, staged actions, counter and demonstration work; the subject id
  // stays.
  void resetLocked() TESSARON_REQUIRES(mu);
};

// Replaces the workflows, runs and tasks with the demonstration work: three workflows, newest
// first, each with its mend record and open questions, stamped with `now`; no runs or tasks.
void seedWorkLocked(LocalMockPilotState& state, core::Time now) TESSARON_REQUIRES(state.mu);

// A time as the mock work service stamps its records: UTC, whole seconds, "Z".
std::string utcRFC3339(core::Time t);

// A new state, signed out, with the demonstration work. With TESSARON_RESET_ONBOARDING exactly "1"
// at that moment its subject id is the default one, a hyphen and the creation time in Unix
// nanoseconds, so each such run starts as a new user whose local stores (keyed by subject) are
// empty.
std::unique_ptr<LocalMockPilotState> newLocalMockPilotState(
    core::Clock& clock = core::SystemClock());

// A time as the mock state's records stamp it: local time, whole seconds, with the zone's offset
// ("Z" in UTC), as a work service in the user's zone would write it.
std::string localRFC3339(core::Time t);

// The display name of an address: the part before the first "@" (the whole text when it begins
// with "@"), with ".", "_", "-" and "+" as blanks, each word capitalised by its first character
// (whole characters, any script); "Local Pilot" when no word is left.
std::string deriveLocalPilotName(std::string_view address);

// What the authentication state shows of the mock user, read under the state's lock.
struct Identity {
  bool signedIn = false;
  std::string email;
  std::string name;
  std::string initials;
  std::string subjectID;  // activeSubjectIDLocked, also while signed out
};
Identity identityOf(LocalMockPilotState& state);

// Signs the mock user in with the address (trimmed; empty means the demo address). Valid is at
// most 254 bytes, exactly one plain mailbox that is the whole text, and a "." in it. A refused
// address leaves the state as it was and gives kInvalidAddress. A later valid sign-in replaces
// address, name and initials without a sign-out.
core::Error signInWithEmail(LocalMockPilotState& state, std::string_view address);

// The identity a backend's WhoAmI would give for the signed-in mock user (tenant, organisation,
// role and subject), so that local subsystems that check who is signed in work without a
// backend. Nothing while the mock user is signed out.
std::optional<auth::v1::WhoAmIResponse> whoAmI(LocalMockPilotState& state);

// The organisation operation: "directory" answers the directory of the one mock member, "admin"
// a company-admin listing of it with the subject as the actor; any other action "{}". Encoded as
// the backend's answers are (snake-case keys, empty fields left out, declaration order).
core::Result<core::Json> organizations(LocalMockPilotState& state, std::string_view action);

// The views operation: "[]" for "history" and "file-versions", no invitations, the library
// document for "library", "home-library" and "trash-library", else "{}". JSON text.
std::string views(LocalMockPilotState& state, std::string_view action);

// The data and memory operations by operation name: their empty lists, else "{}". JSON text.
std::string dataCall(std::string_view operation);
std::string memoryCall(std::string_view operation);

// The notification state of any epoch: that epoch, count 0, no items, no access notices.
core::Json notificationState(std::string_view epoch);

}  // namespace tessaron::mockpilot
