#include "frontend/desktop/onboarding/pull_fireflies.h"

#include <re2/re2.h>

#include <set>

#include "core/buildinfo.h"
#include "core/format.h"
#include "core/strings.h"
#include "core/time.h"
#include "core/utf8.h"
#include "frontend/desktop/onboarding/batch.h"
#include "frontend/desktop/onboarding/http.h"
#include "frontend/desktop/onboarding/rows.h"
#include "frontend/desktop/synctext/synctext.h"

namespace tessaron::onboarding {
namespace {

using localengine::MeetingSignal;
using synctext::firstNonEmptySync;
using synctext::scrubSyncText;

// The answers nest a few levels; anything far deeper is not one of them.
constexpr size_t kAnswerDepth = 64;
constexpr int kMaxParticipants = 8;
constexpr int kMaxActionItems = 8;
constexpr size_t kMinQuoteBytes = 28;

const re2::RE2& workSignalWords() {
  static const re2::RE2& re = *new re2::RE2(
      R"((?i)\b(?:ticket|pr|pull request|staging|branch|bug|fix|ship|deploy|build|deadline|by friday|by monday|action item|next step|follow[- ]up|send|email|spreadsheet|budget|invoice|client|customer|issue|broken|manually|every week|always|never|need to|we should|can you)\b)");
  return re;
}

std::string trimmed(std::string_view s) { return std::string(core::TrimSpace(s)); }

core::Result<std::string> firefliesExchange(const core::Context& ctx, const HTTPClient& client,
                                            const std::string& endpoint, const std::string& key,
                                            const core::Json& request) {
  HTTPRequest req;
  req.method = "POST";
  req.url = endpoint;
  req.headers = {{"Authorization", "Bearer " + key}, {"Content-Type", "application/json"}};
  req.body = core::WriteJsonOrNull(request);
  req.maxAnswer = kFirefliesAnswerLimit;
  auto got = client(ctx, req);
  if (!got.ok()) return got.error();
  if (got->status < 200 || got->status > 299) {
    return core::Errorf("fireflies api http %d", static_cast<int>(got->status));
  }
  return std::move(got->body);
}

core::Result<core::Json> parseAnswer(std::string_view body) {
  core::JsonReadOptions opts;
  opts.max_depth = kAnswerDepth;
  return core::ParseJson(body, opts);
}

// The member at key when it is an object; nullptr when it is missing or null.
core::Result<const core::Json*> objectMember(const core::Json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return static_cast<const core::Json*>(nullptr);
  if (!it->is_object()) return core::Errorf("fireflies answer: %q is not an object", key);
  return &*it;
}

core::Result<const core::Json*> listMember(const core::Json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return static_cast<const core::Json*>(nullptr);
  if (!it->is_array()) return core::Errorf("fireflies answer: %q is not a list", key);
  return &*it;
}

bool bareDate(std::string_view s, core::Time* out) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  int v[3] = {0, 0, 0};
  const size_t starts[3] = {0, 5, 8}, lens[3] = {4, 2, 2};
  for (int i = 0; i < 3; ++i) {
    for (size_t j = starts[i]; j < starts[i] + lens[i]; ++j) {
      if (s[j] < '0' || s[j] > '9') return false;
      v[i] = v[i] * 10 + (s[j] - '0');
    }
  }
  if (v[1] < 1 || v[1] > 12 || v[2] < 1) return false;
  static constexpr int kDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (v[0] % 4 == 0 && v[0] % 100 != 0) || v[0] % 400 == 0;
  int most = v[1] == 2 && !leap ? 28 : kDays[v[1] - 1];
  if (v[2] > most) return false;
  *out = core::FromUnixSeconds(
      core::DaysFromCivil(v[0], static_cast<unsigned>(v[1]), static_cast<unsigned>(v[2])) * 86400);
  return true;
}

}  // namespace

core::Time parseFirefliesDate(std::string_view text, core::Time now) {
  std::string_view s = core::TrimSpace(text);
  if (s.empty()) return now;
  // RFC 3339 takes the fraction too, so the millisecond form with its "Z" is read here as well.
  if (auto t = core::ParseRFC3339(s); t.ok()) return *t;
  core::Time day;
  if (bareDate(s, &day)) return day;
  return now;
}

core::Result<std::vector<FirefliesTranscript>> decodeFirefliesTranscripts(std::string_view body) {
  auto root = parseAnswer(body);
  if (!root.ok()) return root.error();
  std::vector<FirefliesTranscript> out;
  if (!root->is_object()) return core::Errorf("fireflies answer: not an object");
  auto data = objectMember(*root, "data");
  if (!data.ok()) return data.error();
  if (!*data) return out;
  auto list = listMember(**data, "transcripts");
  if (!list.ok()) return list.error();
  if (!*list) return out;
  for (const core::Json& item : **list) {
    if (item.is_null()) continue;
    if (!item.is_object()) return core::Errorf("fireflies answer: a transcript is not an object");
    FirefliesTranscript t;
    if (auto err = core::ReadString(item, "id", &t.id)) return err;
    if (auto err = core::ReadString(item, "title", &t.title)) return err;
    if (auto err = core::ReadString(item, "dateString", &t.dateString)) return err;
    if (auto err = core::ReadString(item, "organizer_email", &t.organizerEmail)) return err;
    if (auto err = core::ReadStringList(item, "participants", &t.participants)) return err;
    auto summary = objectMember(item, "summary");
    if (!summary.ok()) return summary.error();
    if (*summary) {
      const core::Json& s = **summary;
      if (auto err = core::ReadString(s, "overview", &t.overview)) return err;
      if (auto err = core::ReadString(s, "short_summary", &t.shortSummary)) return err;
      if (auto it = s.find("action_items"); it != s.end()) t.actionItems = *it;
    }
    out.push_back(std::move(t));
  }
  return out;
}

core::Result<std::vector<SpokenSentence>> decodeFirefliesSentences(std::string_view body) {
  auto root = parseAnswer(body);
  if (!root.ok()) return root.error();
  std::vector<SpokenSentence> out;
  if (!root->is_object()) return core::Errorf("fireflies answer: not an object");
  auto data = objectMember(*root, "data");
  if (!data.ok()) return data.error();
  if (!*data) return out;
  auto transcript = objectMember(**data, "transcript");
  if (!transcript.ok()) return transcript.error();
  if (!*transcript) return out;
  auto list = listMember(**transcript, "sentences");
  if (!list.ok()) return list.error();
  if (!*list) return out;
  for (const core::Json& item : **list) {
    if (item.is_null()) continue;
    if (!item.is_object()) return core::Errorf("fireflies answer: a sentence is not an object");
    SpokenSentence s;
    if (auto err = core::ReadString(item, "speaker_name", &s.speaker)) return err;
    if (auto err = core::ReadString(item, "text", &s.text)) return err;
    out.push_back(std::move(s));
  }
  return out;
}

std::vector<std::string> selectHighSignalSpokenSentences(
    const std::vector<SpokenSentence>& sentences, int n) {
  std::vector<std::string> primary, reserve;
  if (n <= 0) return primary;
  const size_t want = static_cast<size_t>(n);
  std::set<std::string> seen;
  for (const SpokenSentence& s : sentences) {
    if (primary.size() >= want) break;
    std::string text = scrubSyncText(s.text, 180);
    if (text.size() < kMinQuoteBytes) continue;
    if (!seen.insert(core::ToLower(text)).second) continue;
    std::string speaker = scrubSyncText(s.speaker, 36);
    std::string line = speaker.empty() ? text : speaker + ": " + text;
    if (re2::RE2::PartialMatch(text, workSignalWords())) {
      primary.push_back(std::move(line));
    } else if (reserve.size() < want) {
      reserve.push_back(std::move(line));
    }
  }
  for (std::string& line : reserve) {
    if (primary.size() >= want) break;
    primary.push_back(std::move(line));
  }
  return primary;
}

std::vector<std::string> parseFirefliesActionItems(const core::Json& value) {
  std::vector<std::string_view> texts;
  if (value.is_string()) {
    texts.push_back(value.get_ref<const std::string&>());
  } else if (value.is_array()) {
    for (const core::Json& e : value) {
      if (e.is_string()) texts.push_back(e.get_ref<const std::string&>());
    }
  }
  std::vector<std::string> items;
  std::set<std::string> taken;
  for (std::string_view text : texts) {
    // CR LF ends a line as LF does; the CR is trimmed with the line's other white space.
    for (std::string_view raw : core::Split(text, '\n')) {
      if (items.size() >= static_cast<size_t>(kMaxActionItems)) return items;
      std::string_view line = core::TrimSpace(raw);
      if (line.empty() || synctext::isFirefliesSpeakerHeader(line)) continue;
      line = synctext::stripSyncLineMarkers(line);
      if (line.empty() || synctext::isFirefliesSpeakerHeader(line)) continue;
      std::string item = scrubSyncText(line, 180);
      if (core::RuneCount(item) < 6) continue;
      if (!taken.insert(core::ToLower(item)).second) continue;
      items.push_back(std::move(item));
    }
  }
  return items;
}

std::vector<BuiltEntry> buildFirefliesEntries(const std::vector<FirefliesTranscript>& transcripts,
                                              std::string_view origin, std::string_view userEmail,
                                              core::Time now) {
  const std::string user = core::ToLower(core::TrimSpace(userEmail));
  const std::string originURL =
      core::TrimSpace(origin).empty() ? std::string(kFirefliesWebOrigin) : std::string(origin);
  std::vector<BuiltEntry> out;
  for (const FirefliesTranscript& t : transcripts) {
    std::string title = scrubSyncText(t.title, 120);
    std::string summary = scrubSyncText(firstNonEmptySync({t.overview, t.shortSummary}), 1400);
    if (title.empty() && summary.empty()) continue;
    if (isLoadingSkeletonMeeting(title, summary) || isGenericMeetingTitle(title)) continue;

    BuiltEntry entry;
    entry.id = trimmed(t.id);
    MeetingSignal& m = entry.meeting;
    m.Provider = "fireflies";
    m.Title = title.empty() ? "Fireflies meeting" : title;
    m.RecordedAt = parseFirefliesDate(t.dateString, now);

    std::set<std::string> names;
    auto addPerson = [&](std::string_view raw) {
      if (m.Participants.size() >= static_cast<size_t>(kMaxParticipants)) return;
      std::string p = scrubSyncText(raw, 64);
      if (p.empty()) return;
      std::string lower = core::ToLower(p);
      if (!names.insert(lower).second) return;
      if (!user.empty() && lower.find(user) != std::string::npos) entry.involvesUser = true;
      m.Participants.push_back(std::move(p));
    };
    addPerson(t.organizerEmail);
    for (const std::string& p : t.participants) addPerson(p);

    m.ActionItems = parseFirefliesActionItems(t.actionItems);
    if (summary.empty() && !m.ActionItems.empty()) summary = core::Join(m.ActionItems, "; ");
    m.Transcript = summary.empty() ? title : summary;
    m.OriginURL = originURL;
    out.push_back(std::move(entry));
  }
  return out;
}

core::Result<std::vector<MeetingSignal>> fetchFirefliesAPIMeetings(const core::Context& ctx,
                                                                   std::string_view origin) {
  return fetchFirefliesAPIMeetings(ctx, origin, "");
}

core::Result<std::vector<MeetingSignal>> fetchFirefliesAPIMeetings(const core::Context& ctx,
                                                                   std::string_view origin,
                                                                   std::string_view userEmail) {
  return fetchFirefliesAPIMeetings(ctx, origin, userEmail, core::build::TestFlag() == "1");
}

core::Result<std::vector<MeetingSignal>> fetchFirefliesAPIMeetings(const core::Context& ctx,
                                                                   std::string_view origin,
                                                                   std::string_view userEmail,
                                                                   bool testBuild) {
  std::vector<MeetingSignal> none;
  const Settings s = settings();
  std::string endpoint = trimmed(s.firefliesAPIURL);
  if (testBuild && endpoint.empty()) return none;
  if (endpoint.empty()) endpoint = std::string(kFirefliesAPIURL);
  std::string key = trimmed(s.firefliesAPIKey);
  if (key.empty()) key = trimmed(core::GetEnv("FIREFLIES_API_KEY"));
  if (key.empty()) return none;
  // The key travels only encrypted, or to this machine.
  if (!tokenSafeBase(endpoint)) {
    return core::Errorf("fireflies api: %q is neither https nor loopback", endpoint);
  }
  HTTPClient client =
      s.firefliesHTTPClient ? s.firefliesHTTPClient : curlHTTPClient(kFirefliesPullTimeout);

  auto [pullCtx, cancel] = core::Context::WithTimeout(ctx, kFirefliesPullTimeout);
  struct Cancel {
    core::CancelFunc& fn;
    ~Cancel() { fn(); }
  } cancelOnReturn{cancel};

  auto body = firefliesExchange(pullCtx, client, endpoint, key,
                                core::Json{{"query", kFirefliesTranscriptsQuery}});
  if (!body.ok()) return body.error();
  auto transcripts = decodeFirefliesTranscripts(*body);
  if (!transcripts.ok()) return transcripts.error();

  const core::Time now = core::SystemClock().Now();
  std::vector<BuiltEntry> entries = buildFirefliesEntries(*transcripts, origin, userEmail, now);

  std::vector<BuiltEntry*> chosen;
  for (int pass = 0; pass < 2; ++pass) {
    for (BuiltEntry& e : entries) {
      if (chosen.size() >= static_cast<size_t>(kFirefliesQuoteMeetings)) break;
      if (!e.id.empty() && e.involvesUser == (pass == 0)) chosen.push_back(&e);
    }
  }
  for (BuiltEntry* e : chosen) {
    if (pullCtx.Done()) break;
    auto answer = firefliesExchange(
        pullCtx, client, endpoint, key,
        core::Json{{"query", kFirefliesSentencesQuery}, {"variables", {{"id", e->id}}}});
    if (!answer.ok()) continue;
    auto sentences = decodeFirefliesSentences(*answer);
    if (!sentences.ok() || sentences->empty()) continue;
    std::vector<std::string> lines =
        selectHighSignalSpokenSentences(*sentences, kFirefliesQuoteLines);
    if (lines.empty()) continue;
    std::string quotes = "Spoken quotes: " + core::Join(lines, " | ");
    std::string& text = e->meeting.Transcript;
    text = scrubSyncText(text.empty() ? quotes : text + " || " + quotes, 1800);
  }

  std::vector<MeetingSignal> out;
  out.reserve(entries.size());
  for (BuiltEntry& e : entries) out.push_back(std::move(e.meeting));
  return out;
}

}  // namespace tessaron::onboarding
