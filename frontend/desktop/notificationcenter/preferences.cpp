/*
 * Decodes the badge and notification preference documents from JSON, computes the badge numbers
 * from an attention snapshot, and decides whether a banner is held back while its source is in
 * front. Parsing goes through documentValue and then decodeObject, which looks up keys in a
 * constant member table and calls the typed decoder found there; the nested include object takes
 * the same path with its own table. A type error in a known member discards the whole document in
 * favour of the defaults, so no caller gets a half-applied config. The functions share no mutable
 * state.
 */
#include "frontend/desktop/notificationcenter/preferences.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <set>

#include "core/utf8.h"

namespace tessaron::notificationcenter {
namespace {

// Preference documents are a few flags and id lists; anything far larger is not one of ours and
// falls back to the defaults rather than being decoded.
constexpr size_t kMaxDocumentBytes = 1 << 20;

// One member of a record: its key and how a JSON value is decoded onto it. False is a type error.
template <typename Record>
struct Member {
  std::string_view key;
  // A plain function pointer, so the lambdas in the tables below cannot capture anything.
  bool (*decode)(const core::Json& value, Record* out);
};

bool decodeBool(const core::Json& value, bool* out) {
  // Strict on type: 1 or "true" is an error and leaves *out as it was.
  if (!value.is_boolean()) return false;
  *out = value.get<bool>();
  return true;
}

// A list replaces the default; a null element is an empty string, as the documents' writer
// reads it.
bool decodeStrings(const core::Json& value, std::vector<std::string>* out) {
  if (!value.is_array()) return false;
  // Built aside so that *out changes only when the whole list is good: ["a", null] gives "a" and
  // an empty string, while ["a", 1] fails and changes nothing.
  std::vector<std::string> list;
  list.reserve(value.size());
  for (const core::Json& v : value) {
    if (v.is_null()) {
      list.emplace_back();
    } else if (v.is_string()) {
      list.push_back(v.get<std::string>());
    } else {
      return false;
    }
  }
  *out = std::move(list);
  return true;
}

// Decodes an object onto *out: keys match a member exactly, or else ignoring letter case; keys
// of no member are skipped; null keeps the member's value. False on a type error.
template <typename Record, size_t N>
bool decodeObject(const core::Json& object, const Member<Record> (&members)[N], Record* out) {
  if (!object.is_object()) return false;
  // Two keys that differ only in case can both reach the same member; the one visited later then
  // overwrites a plain value.
  for (const auto& [key, value] : object.items()) {
    const Member<Record>* found = nullptr;
    // The exact match gets a full pass of its own, so a member that matches only by ignoring case
    // cannot win through its place in the table.
    for (const auto& m : members) {
      if (m.key == key) {
        found = &m;
        break;
      }
    }
    if (!found) {
      for (const auto& m : members) {
        if (core::EqualFold(m.key, key)) {
          found = &m;
          break;
        }
      }
    }
    if (!found || value.is_null()) continue;
    // Members decoded before the failure stay written in *out, so the caller must throw the record
    // away.
    if (!found->decode(value, out)) return false;
  }
  return true;
}

// A key without a row here is skipped silently, so a new switch needs both a field and a row.
const Member<BadgesIncludeConfig> kIncludeMembers[] = {
    {"work_inbox",
     [](const core::Json& v, BadgesIncludeConfig* c) { return decodeBool(v, &c->WorkInbox); }},
    {"work_failed",
     [](const core::Json& v, BadgesIncludeConfig* c) { return decodeBool(v, &c->WorkFailed); }},
    {"quends_dms",
     [](const core::Json& v, BadgesIncludeConfig* c) { return decodeBool(v, &c->QuendsDMs); }},
    {"quends_mentions",
     [](const core::Json& v, BadgesIncludeConfig* c) { return decodeBool(v, &c->QuendsMentions); }},
    {"quends_channels",
     [](const core::Json& v, BadgesIncludeConfig* c) { return decodeBool(v, &c->QuendsChannels); }},
    {"views_access",
     [](const core::Json& v, BadgesIncludeConfig* c) { return decodeBool(v, &c->ViewsAccess); }},
    {"memory_proposals", [](const core::Json& v,
                            BadgesIncludeConfig* c) { return decodeBool(v, &c->MemoryProposals); }},
};

// The include row decodes onto the existing Include, so {"include": {"work_failed": false}}
// changes that one switch and leaves the others at their defaults.
const Member<BadgesConfig> kBadgesMembers[] = {
    {"dock_enabled",
     [](const core::Json& v, BadgesConfig* c) { return decodeBool(v, &c->DockEnabled); }},
    {"include", [](const core::Json& v,
                   BadgesConfig* c) { return decodeObject(v, kIncludeMembers, &c->Include); }},
    {"vip_sender_ids",
     [](const core::Json& v, BadgesConfig* c) { return decodeStrings(v, &c->VIPSenderIDs); }},
    {"muted_source_ids",
     [](const core::Json& v, BadgesConfig* c) { return decodeStrings(v, &c->MutedSourceIDs); }},
};

const Member<NotificationsConfig> kNotificationsMembers[] = {
    {"suppress_when_focused",
     [](const core::Json& v, NotificationsConfig* c) {
       return decodeBool(v, &c->SuppressWhenFocused);
     }},
};

// The document's JSON value, or nullopt when the defaults apply as they are.
std::optional<core::Json> documentValue(std::string_view text) {
  // Trimmed first, so a padded null or blank text also means the defaults, and surrounding
  // whitespace does not count towards the size limit.
  text = core::TrimSpace(text);
  if (text.empty() || text == "null" || text.size() > kMaxDocumentBytes) return std::nullopt;
  // A key given twice counts once, the later value winning.
  auto parsed = core::ParseJson(text, {.refuse_duplicate_keys = false, .max_depth = 64});
  // Malformed or too deeply nested text ends here. A valid value that is no object, such as [],
  // passes and is refused by decodeObject, with the same result.
  if (!parsed.ok() || parsed->is_null()) return std::nullopt;
  return std::move(parsed).value();
}

// Counts come from the services; a sum that would overflow stays at the largest count.
void addCount(int64_t* total, int64_t n) {
  // The overflowing sum has already been stored, wrapped, when the builtin reports it, hence the
  // overwrite. Saturation works upwards only, so `n` must not be negative; the callers clamp or
  // check it.
  if (__builtin_add_overflow(*total, n, total)) *total = std::numeric_limits<int64_t>::max();
}

// Blank ids are dropped, so a null element of a list never matches anything. The transparent
// comparator lets a trimmed view be looked up without building a string.
std::set<std::string, std::less<>> trimmedSet(const std::vector<std::string>& ids) {
  std::set<std::string, std::less<>> out;
  for (const std::string& id : ids) {
    std::string_view t = core::TrimSpace(id);
    if (!t.empty()) out.emplace(t);
  }
  return out;
}

}  // namespace

BadgesConfig DefaultBadgesConfig() { return BadgesConfig{}; }

BadgesConfig ParseBadgesConfig(std::string_view text) {
  std::optional<core::Json> value = documentValue(text);
  if (!value) return DefaultBadgesConfig();
  BadgesConfig out = DefaultBadgesConfig();
  // `out` may be partly filled at this point, so fresh defaults are returned in its place.
  if (!decodeObject(*value, kBadgesMembers, &out)) return DefaultBadgesConfig();
  return out;
}

NotificationsConfig ParseNotificationsConfig(std::string_view text) {
  std::optional<core::Json> value = documentValue(text);
  if (!value) return NotificationsConfig{};
  NotificationsConfig out;
  if (!decodeObject(*value, kNotificationsMembers, &out)) return NotificationsConfig{};
  return out;
}

BadgeSummary EvalBadgeCount(const BadgeInput& input) {
  const BadgesConfig& cfg = input.Config;
  const AttentionSnapshot& att = input.Attention;
  const auto muted = trimmedSet(cfg.MutedSourceIDs);
  const auto vip = trimmedSet(cfg.VIPSenderIDs);
  auto isMuted = [&](const std::string& id) { return !id.empty() && muted.count(id) > 0; };

  BadgeSummary s;
  for (const AttentionConversation& c : att.Conversations) {
    if (c.Archived || c.Muted || isMuted(c.ID)) continue;
    // Negative counts are treated as zero, so they cannot lower the sum.
    const int64_t u = std::max<int64_t>(c.UnreadCount, 0);
    const int64_t m = std::max<int64_t>(c.UnreadMentions, 0);
    if (u == 0 && m == 0) continue;
    bool vipHit = false;
    if (!vip.empty() && u > 0) {
      for (const std::string& sender : c.UnreadSenderIDs) {
        if (vip.count(core::TrimSpace(sender)) > 0) {
          vipHit = true;
          break;
        }
      }
    }
    // At most one branch adds, so a conversation is never counted twice. For a channel with 5
    // unread and 2 mentions: 5 with channels included, 5 with channels off but a VIP among the
    // unread senders, and 2 when only mentions are included. A VIP hit counts all unread messages,
    // not just the VIP's.
    if (c.IsDM && cfg.Include.QuendsDMs) {
      addCount(&s.QuendsCount, u);
    } else if (!c.IsDM && cfg.Include.QuendsChannels) {
      addCount(&s.QuendsCount, u);
    } else if (vipHit) {
      addCount(&s.QuendsCount, u);
    } else if (cfg.Include.QuendsMentions && m > 0) {
      addCount(&s.QuendsCount, m);
    }
  }
  for (const AttentionSupportCase& sc : att.SupportCases) {
    if (isMuted(sc.ID)) continue;
    // Support cases have no include switch; muting is the one way to leave them out.
    if (sc.UnreadCount > 0) addCount(&s.QuendsCount, sc.UnreadCount);
  }
  for (const AttentionWorkTask& t : att.WorkTasks) {
    // Muting a workflow silences all its tasks; muting a task id silences that one.
    if (isMuted(t.WorkflowID) || isMuted(t.ID)) continue;
    // Failure is tested first, so a failed review counts as failed work, and with WorkFailed off
    // it is not counted as inbox work instead.
    if (t.Failed || t.NotificationReason == "failed" || t.Kind == "failed") {
      if (cfg.Include.WorkFailed) s.WorkCount += 1;
    } else if (t.Kind == "review" || t.Kind == "input") {
      if (cfg.Include.WorkInbox) s.WorkCount += 1;
    }
  }
  if (cfg.Include.ViewsAccess && att.AccessUnreadCount > 0) s.AccessCount = att.AccessUnreadCount;
  if (cfg.Include.MemoryProposals && att.MemoryPendingCount > 0) {
    s.MemoryCount = att.MemoryPendingCount;
  }
  // Switching the dock badge off affects only the total; the separate counts are still reported.
  if (cfg.DockEnabled) {
    for (int64_t part : {s.QuendsCount, s.WorkCount, s.AccessCount, s.MemoryCount}) {
      addCount(&s.Total, part);
    }
  }
  return s;
}

core::Json BadgeSummaryJSON(const BadgeSummary& summary) {
  core::Json j = core::Json::object();
  j["total"] = summary.Total;
  j["quends_count"] = summary.QuendsCount;
  j["work_count"] = summary.WorkCount;
  j["access_count"] = summary.AccessCount;
  j["memory_count"] = summary.MemoryCount;
  return j;
}

bool shouldSuppressForegroundBanner(bool suppressWhenFocused, bool focused,
                                    std::string_view activeService, std::string_view activeSourceID,
                                    const notifications::v1::Notification* notification) {
  if (!suppressWhenFocused || !focused || notification == nullptr) return false;
  // Without this check, a notification with a blank source could match an interface that has
  // nothing open.
  if (activeService.empty() || activeSourceID.empty()) return false;
  // The service name is compared ignoring case, the source id exactly; both are trimmed on the
  // notification's side only.
  if (!core::EqualFold(activeService, core::TrimSpace(notification->service()))) return false;
  return activeSourceID == core::TrimSpace(notification->source_id());
}

}  // namespace tessaron::notificationcenter
