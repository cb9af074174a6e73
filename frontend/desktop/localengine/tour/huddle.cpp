// The tour's huddle sample: one or two real internal teammates, a topic they recently worked on
// with the user (quoted from a meeting or a chat), and the follow-up a huddle would produce.
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/format.h"
#include "core/strings.h"
#include "core/utf8.h"
#include "frontend/desktop/localengine/tour/internal.h"

namespace tessaron::localengine {

namespace {

struct Teammate {
  std::string name;   // lower-cased
  std::string first;  // lower-cased; empty when too short to rely on
};

// The text is lowered to suit the stored names. A full name may appear anywhere in it, while a
// first name goes through the phrase check, being more likely to turn up inside another word.
bool mentionsTeammate(std::string_view text, const std::vector<Teammate>& mates) {
  const std::string low = core::ToLower(text);
  for (const auto& m : mates) {
    if (low.find(m.name) != std::string::npos) return true;
    if (!m.first.empty() && containsPhrase(low, m.first)) return true;
  }
  return false;
}

struct MeetingTopic {
  std::string topic;
  std::string second;
};

// The topic one meeting yields: its first action item (and the next different one), else its
// transcript, else the title it was synced under.
MeetingTopic topicOf(const MeetingSignal& m) {
  MeetingTopic out;
  for (const auto& a : m.ActionItems) {
    std::string item = cleanTourText(a, 120);
    if (item.empty()) continue;
    if (out.topic.empty()) {
      out.topic = std::move(item);
    } else if (!core::EqualFold(item, out.topic)) {
      out.second = std::move(item);
      break;
    }
  }
  if (!out.topic.empty()) return out;
  out.topic = cleanTourText(m.Transcript, 120);
  if (!out.topic.empty()) return out;
  if (std::string title = cleanTourText(m.Title, 80); !title.empty()) {
    out.topic = core::Format("Synced on %s", title);
  }
  return out;
}

}  // namespace

// Picks teammates first, then a topic, then the follow-up. It returns none without a company,
// without a usable teammate or without a topic; a missing follow-up has a fixed fallback instead.
std::optional<TourHuddleSample> buildTourHuddleSample(const CompanyHarness* company,
                                                      const UserHarness* user,
                                                      const BrowserSignals& signals,
                                                      const std::vector<InboxApprovalItem>& inbox) {
  if (company == nullptr || company->TeamRoles.empty()) return std::nullopt;
  const std::string userEmail = user != nullptr ? user->UserEmail : "";
  const std::string userName = user != nullptr ? user->UserName : "";

  TourHuddleSample out;
  std::vector<Teammate> mates;
  std::set<std::string> taken;
  std::vector<std::string> evidence;
  for (const TeamRoleHint& role : company->TeamRoles) {
    if (out.Teammates.size() >= 2) break;
    if (!role.IsInternal || isSelfPerson(role.Person, userEmail, userName)) continue;
    std::string name = cleanTeammateDisplayName(role.Person);
    if (name.empty()) continue;
    std::string low = core::ToLower(name);
    // Compared by lower-cased display name, so a person listed under two roles takes one place.
    if (!taken.insert(low).second) continue;
    std::string first = core::ToLower(firstName(name));
    // Names are measured in bytes: "Al" is dropped and "Ann" kept. "team" is dropped because it
    // would match ordinary sentences.
    if (first.size() < 3 || first == "team") first.clear();
    mates.push_back({low, first});
    out.Teammates.push_back(std::move(name));
    // Gathered from the chosen teammates alone; the first line serves as the topic when neither a
    // meeting nor a chat gives one.
    for (const auto& e : role.Evidence) {
      if (std::string line = cleanTourText(e, 80); !line.empty()) evidence.push_back(line);
    }
  }
  if (out.Teammates.empty()) return std::nullopt;

  MeetingTopic topic;
  // The first pass takes meetings that mention a chosen teammate, the second takes any. A meeting
  // that yields no topic does not end the search, and a topic found in the first pass skips the
  // second.
  for (int pass = 0; pass < 2 && topic.topic.empty(); ++pass) {
    for (const MeetingSignal& m : signals.Meetings) {
      if (pass == 0 &&
          !mentionsTeammate(core::Join(m.Participants, " ") + " " + m.Transcript, mates)) {
        continue;
      }
      topic = topicOf(m);
      if (!topic.topic.empty()) break;
    }
  }
  for (int pass = 0; pass < 2 && topic.topic.empty(); ++pass) {
    for (const ChatSignal& c : signals.Chats) {
      // Holds in both passes: the second relaxes who wrote the chat, not what it may contain.
      if (IsNonWorkPersonalOrAutomated(c.Sender, c.Channel, c.Text) || hasTourSecretToken(c.Text)) {
        continue;
      }
      if (pass == 0 && !mentionsTeammate(c.Sender, mates)) continue;
      topic.topic = cleanTourText(c.Text, 120);
      if (!topic.topic.empty()) break;
    }
  }
  if (topic.topic.empty() && !evidence.empty()) topic.topic = evidence.front();
  if (topic.topic.empty()) return std::nullopt;

  // Filled only when the topic came from a meeting with two different action items.
  std::string followup = topic.second;
  if (followup.empty()) {
    for (const InboxApprovalItem& item : inbox) {
      std::string title = cleanTourText(item.Title, 72);
      if (title.empty() || IsNonWorkPersonalOrAutomated(item.Recipient, title, item.ScopeOrDraft)) {
        continue;
      }
      followup = core::Format("%s — ready for review", title);
      break;
    }
  }
  if (followup.empty()) followup = "Follow-up note drafted for review";
  out.TopicQuote = std::move(topic.topic);
  // Cleaned again with 96, because an action item arrives here cleaned with 120.
  out.FollowupAction = cleanTourText(followup, 96);
  return out;
}

}  // namespace tessaron::localengine
