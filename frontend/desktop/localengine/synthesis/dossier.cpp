// The evidence a discovery run hands to the synthesis model, and the model's answer read back.
// The dossier exists only as the JSON of one request: every value in it is scrubbed (a value
// holding anything secret-looking is dropped whole, never masked) and every list capped, so the
// request stays at some tens of kilobytes however large the workspace is.
#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/time.h"
#include "core/utf8.h"
#include "frontend/desktop/localengine/synthesis/internal.h"

namespace tessaron::localengine {

using core::Json;

namespace {

constexpr size_t kMaxSignals = 24;
constexpr size_t kMaxMeetings = 20;
constexpr size_t kMaxClusters = 8;
constexpr size_t kMaxWorkbooks = 5;
constexpr size_t kMaxMessages = 60;
constexpr size_t kEmailShare = 36;
constexpr size_t kChatShare = 24;

std::string Blank(std::string_view s) { return std::string(core::TrimSpace(s)); }

// "YYYY-MM-DD" and "YYYY-MM-DD HH:MM UTC"; empty for the unset time.
std::string DayUTC(core::Time t) {
  if (t == core::Time{}) return "";
  return core::FormatRFC3339(t).substr(0, 10);
}

std::string MinuteUTC(core::Time t) {
  if (t == core::Time{}) return "";
  std::string s = core::FormatRFC3339(t);
  return s.substr(0, 10) + " " + s.substr(11, 5) + " UTC";
}

// The first max entries that survive scrubbing to n.
std::vector<std::string> ScrubbedList(const std::vector<std::string>& in, size_t max, int n) {
  std::vector<std::string> out;
  for (const auto& v : in) {
    if (out.size() >= max) break;
    std::string s = scrubDossierValue(v, n);
    if (!s.empty()) out.push_back(std::move(s));
  }
  return out;
}

void PutText(Json& j, const char* k, const std::string& v) {
  if (!v.empty()) j[k] = v;
}

void PutTexts(Json& j, const char* k, const std::vector<std::string>& v) {
  if (v.empty()) return;
  Json a = Json::array();
  for (const auto& s : v) a.push_back(s);
  j[k] = std::move(a);
}

std::string NormalPathKey(std::string_view path) {
  std::string s(path);
  std::replace(s.begin(), s.end(), '\\', '/');
  return core::ToLower(s);
}

Json SignalJson(const ExtractedSignal& s, const std::string& quote) {
  Json j = Json::object();
  j["signal_id"] = s.ID;
  j["signal_kind"] = s.SignalKind;
  j["source_kind"] = s.SourceKind;
  j["provider"] = s.Provider;
  j["title"] = scrubDossierValue(s.Title, 96);
  PutText(j, "actor", scrubDossierValue(s.Actor, 64));
  j["verbatim_quote"] = quote;
  PutText(j, "linked_repo", s.LinkedRepo);
  PutText(j, "linked_file", s.LinkedFile);
  return j;
}

Json MeetingJson(const MeetingSignal& m, std::string title, std::string transcript) {
  std::string provider = formatProviderName(m.Provider, "meeting");
  if (title.empty()) title = provider + " recording";
  Json j = Json::object();
  j["provider"] = provider;
  j["title"] = title;
  PutTexts(j, "participants", ScrubbedList(m.Participants, 8, 48));
  PutText(j, "recorded_at", MinuteUTC(m.RecordedAt));
  PutTexts(j, "action_items", ScrubbedList(m.ActionItems, 8, 160));
  j["transcript"] = transcript;
  return j;
}

Json ClusterJson(const localfs::RecurringCluster& c) {
  std::string name = Blank(c.DisplayName).empty() ? c.LatestFile.Name : c.DisplayName;
  Json j = Json::object();
  j["name"] = HumanizeWorkbookTitle(name);
  j["cadence"] = Blank(c.Cadence).empty() ? std::string("recurring") : c.Cadence;
  j["file_count"] = c.FileCount;
  j["latest_file"] = c.LatestFile.Name;
  j["folder"] = Blank(c.LatestFile.DirCluster).empty() ? pathFolderName(c.LatestFile.Path)
                                                       : c.LatestFile.DirCluster;
  return j;
}

Json WorkbookJson(const SheetIntel& s, const localfs::RecurringCluster* cluster) {
  const auto& snap = s.Snapshot;
  Json j = Json::object();
  j["human_title"] = HumanizeWorkbookTitle(s.FileName);
  j["file_name"] = s.FileName;
  j["file_path"] = s.FilePath;
  j["folder"] = pathFolderName(s.FilePath);
  std::string cadence = s.Candidate != nullptr ? s.Candidate->Cadence : "";
  if (Blank(cadence).empty() && cluster != nullptr) cadence = cluster->Cadence;
  PutText(j, "cadence", cadence);
  int64_t editions =
      s.Candidate != nullptr ? static_cast<int64_t>(s.Candidate->SourceFiles.size()) : 0;
  if (cluster != nullptr) editions = std::max(editions, cluster->FileCount);
  if (editions != 0) j["edition_count"] = editions;
  if (snap.SheetNames) {
    std::vector<std::string> sheets(
        snap.SheetNames->begin(),
        snap.SheetNames->begin() +
            static_cast<std::ptrdiff_t>(std::min<size_t>(6, snap.SheetNames->size())));
    PutTexts(j, "sheets", sheets);
  }
  PutText(j, "primary_sheet", snap.SheetName);
  j["row_count"] = snap.RowCount;
  j["col_count"] = snap.ColCount;
  PutTexts(j, "headers", ScrubbedList(s.HeaderPreview, 12, 48));
  if (snap.Table.Rows) {
    Json rows = Json::array();
    for (const auto& row : *snap.Table.Rows) {
      if (rows.size() >= 6) break;
      Json cells = Json::array();
      bool any = false;
      for (size_t i = 0; i < row.size() && i < 10; ++i) {
        std::string cell = scrubDossierValue(row[i], 56);
        any = any || !cell.empty();
        cells.push_back(std::move(cell));
      }
      if (any) rows.push_back(std::move(cells));
    }
    if (!rows.empty()) j["sample_rows"] = std::move(rows);
  }
  auto metrics = kpisToMetrics(SelectMeaningfulKPIs(snap), 4);
  if (!metrics.empty()) {
    Json kpis = Json::array();
    for (const auto& m : metrics) kpis.push_back(Json{{"label", m.Label}, {"value", m.Value}});
    j["kpis"] = std::move(kpis);
  }
  std::vector<std::string> summaries;
  for (const auto& e : s.Exceptions) summaries.push_back(e.Summary);
  PutTexts(j, "flagged_exceptions", ScrubbedList(summaries, 4, 90));
  return j;
}

// An e-mail as the dossier holds it, or nothing when no text of it survives scrubbing.
std::optional<Json> EmailJson(const EmailSignal& e) {
  std::string subject = scrubDossierValue(e.Subject, 120);
  std::string snippet = scrubDossierValue(e.Snippet, 220);
  std::string body =
      e.IsSent && !Blank(e.SentBody).empty() ? scrubDossierValue(e.SentBody, 600) : "";
  if (subject.empty() && snippet.empty() && body.empty()) return std::nullopt;
  Json j = Json::object();
  j["kind"] = "email";
  j["provider"] = formatProviderName(e.Provider, "email");
  PutText(j, "sender", scrubDossierValue(cleanHumanSender(e.Sender), 64));
  std::vector<std::string> recipients;
  for (const auto& r : e.Recipients) {
    if (recipients.size() >= 4) break;
    std::string s = scrubDossierValue(cleanHumanSender(r), 64);
    if (!s.empty()) recipients.push_back(std::move(s));
  }
  PutTexts(j, "recipients", recipients);
  j["subject_or_channel"] = subject;
  j["snippet"] = snippet;
  PutText(j, "sent_body", body);
  PutText(j, "date", DayUTC(e.ReceivedAt));
  PutText(j, "time", MinuteUTC(e.ReceivedAt));
  PutText(j, "origin_url", scrubDossierValue(e.OriginURL, 96));
  if (e.HasDeadline) j["has_deadline"] = true;
  // A message the user sent is never one waiting for the user's reply.
  if (e.IsUnreplied && !e.IsSent) j["is_unreplied"] = true;
  if (e.IsSent) j["is_sent"] = true;
  return j;
}

std::optional<Json> ChatJson(const ChatSignal& c) {
  std::string text = scrubDossierValue(c.Text, 260);
  if (text.empty()) return std::nullopt;
  Json j = Json::object();
  j["kind"] = "chat";
  j["provider"] = formatProviderName(c.Provider, "chat");
  PutText(j, "sender", scrubDossierValue(cleanHumanSender(c.Sender), 64));
  j["subject_or_channel"] = scrubDossierValue(c.Channel, 80);
  j["snippet"] = text;
  PutText(j, "date", DayUTC(c.SentAt));
  PutText(j, "time", MinuteUTC(c.SentAt));
  PutText(j, "origin_url", scrubDossierValue(c.OriginURL, 96));
  if (c.MentionsUser) j["is_unreplied"] = true;
  return j;
}

// Chats first, then e-mails. With both kinds present each has its share of the places; what
// one kind leaves unused goes to further chats, then further e-mails.
Json WorkMessages(const BrowserSignals& signals) {
  std::vector<Json> emails;
  for (const auto& e : signals.Emails) {
    if (emails.size() >= kMaxMessages) break;
    if (IsNonWorkPersonalOrAutomated(e.Sender, e.Subject, e.Snippet)) continue;
    if (auto j = EmailJson(e)) emails.push_back(std::move(*j));
  }
  std::vector<Json> chats;
  for (const auto& c : signals.Chats) {
    if (chats.size() >= kMaxMessages) break;
    if (IsNonWorkPersonalOrAutomated(c.Sender, c.Channel, c.Text)) continue;
    if (auto j = ChatJson(c)) chats.push_back(std::move(*j));
  }
  bool both = !signals.Emails.empty() && !signals.Chats.empty();
  size_t chatTake = std::min(chats.size(), both ? kChatShare : kMaxMessages);
  size_t emailTake = std::min(emails.size(), both ? kEmailShare : kMaxMessages);
  size_t left = kMaxMessages - std::min(kMaxMessages, chatTake + emailTake);
  size_t more = std::min(chats.size() - chatTake, left);
  chatTake += more;
  left -= more;
  emailTake += std::min(emails.size() - emailTake, left);
  Json out = Json::array();
  for (size_t i = 0; i < chatTake; ++i) out.push_back(std::move(chats[i]));
  for (size_t i = 0; i < emailTake; ++i) out.push_back(std::move(emails[i]));
  return out;
}

}  // namespace

std::vector<MeetingSignal> prioritizeMeetingsForUser(const std::vector<MeetingSignal>& meetings,
                                                     const UserHarness* user) {
  if (meetings.size() < 2) return meetings;
  std::string email, name, first;
  if (user != nullptr) {
    email = core::ToLower(core::TrimSpace(user->UserEmail));
    name = core::ToLower(core::TrimSpace(user->UserName));
    std::string_view word = name;
    word = word.substr(0, std::min(word.find(' '), word.size()));
    size_t at = email.find('@');
    if (core::RuneCount(word) >= 3) {
      first = std::string(word);
    } else if (at != std::string::npos && at >= 3) {
      std::string_view local = std::string_view(email).substr(0, at);
      local = local.substr(0, std::min(local.find('.'), local.size()));
      if (core::RuneCount(local) >= 3) first = std::string(local);
    }
  }
  bool identity = !email.empty() || !name.empty() || !first.empty();
  struct Scored {
    const MeetingSignal* meeting;
    bool involved;
    int64_t richness;
  };
  std::vector<Scored> scored;
  for (const auto& m : meetings) {
    int64_t chars = static_cast<int64_t>(core::RuneCount(m.Transcript));
    int64_t richness =
        100 * static_cast<int64_t>(m.ActionItems.size()) + std::min<int64_t>(chars, 800);
    bool involved = false;
    if (identity) {
      std::string hay;
      for (size_t i = 0; i < m.Participants.size(); ++i) {
        if (i > 0) hay += " ";
        hay += m.Participants[i];
      }
      hay += " ";
      for (size_t i = 0; i < m.ActionItems.size(); ++i) {
        if (i > 0) hay += " ";
        hay += m.ActionItems[i];
      }
      hay += " ";
      hay += m.Transcript;
      hay = core::ToLower(hay);
      involved = (!email.empty() && hay.find(email) != std::string::npos) ||
                 (!name.empty() && hay.find(name) != std::string::npos) ||
                 (!first.empty() && containsPhrase(hay, first));
    }
    scored.push_back({&m, involved, richness});
  }
  std::stable_sort(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) {
    if (a.involved != b.involved) return a.involved;
    if (a.meeting->RecordedAt != b.meeting->RecordedAt) {
      return a.meeting->RecordedAt > b.meeting->RecordedAt;
    }
    return a.richness > b.richness;
  });
  std::vector<MeetingSignal> out;
  out.reserve(scored.size());
  for (const auto& s : scored) out.push_back(*s.meeting);
  return out;
}

Json buildEvidenceDossier(const std::vector<const SheetIntel*>& sheets,
                          const CompanyHarness* company, const UserHarness* user,
                          const std::vector<ExtractedSignal>& behavioural,
                          const localfs::ScanResult& scan, const BrowserSignals& signals,
                          const std::vector<discovery::DiscoveredTask>& tasks,
                          const JobProfile& profile) {
  Json d = Json::object();
  PutText(d, "user_pain_goal", sanitizeUserPainGoal(signals.UserPainGoal));
  if (company != nullptr) d["company_harness"] = ToJson(*company);
  if (user != nullptr) d["user_harness"] = ToJson(*user);

  Json list = Json::array();
  for (const auto& s : behavioural) {
    if (list.size() >= kMaxSignals) break;
    if (s.ID.empty()) continue;
    std::string quote = scrubDossierValue(s.VerbatimQuote, 240);
    if (!quote.empty()) list.push_back(SignalJson(s, quote));
  }
  if (!list.empty()) d["signals"] = std::move(list);

  list = Json::array();
  for (const auto& m : prioritizeMeetingsForUser(signals.Meetings, user)) {
    if (list.size() >= kMaxMeetings) break;
    std::string title = scrubDossierValue(m.Title, 100);
    std::string transcript = scrubDossierValue(m.Transcript, 1800);
    if (title.empty() && transcript.empty()) continue;
    list.push_back(MeetingJson(m, std::move(title), std::move(transcript)));
  }
  if (!list.empty()) d["meetings"] = std::move(list);

  d["total_spreadsheets"] = static_cast<int64_t>(scan.Spreadsheets.size());
  PutTexts(d, "connected_tools", profile.TopTools);

  std::unordered_map<std::string, const localfs::RecurringCluster*> byLatest;
  for (const auto& c : scan.Clusters) byLatest.emplace(NormalPathKey(c.LatestFile.Path), &c);
  list = Json::array();
  for (size_t i = 0; i < scan.Clusters.size() && i < kMaxClusters; ++i) {
    list.push_back(ClusterJson(scan.Clusters[i]));
  }
  if (!list.empty()) d["recurring_clusters"] = std::move(list);

  list = Json::array();
  for (size_t i = 0; i < sheets.size() && list.size() < kMaxWorkbooks; ++i) {
    if (sheets[i] == nullptr) continue;
    auto it = byLatest.find(NormalPathKey(sheets[i]->FilePath));
    list.push_back(WorkbookJson(*sheets[i], it == byLatest.end() ? nullptr : it->second));
  }
  if (!list.empty()) d["workbooks"] = std::move(list);

  list = WorkMessages(signals);
  if (!list.empty()) d["work_messages"] = std::move(list);

  list = Json::array();
  for (const auto& loop : buildDossierDiscoveredLoops(tasks)) list.push_back(ToJson(loop));
  if (!list.empty()) d["discovered_loops"] = std::move(list);
  return d;
}

// ---- The answer ----

namespace {

// Keys are matched without regard to letter case: every key is lower-cased before the record
// readers, which know only the lower-case spelling, see the object. Of keys differing only in
// case the last one wins.
Json LowerKeys(const Json& j) {
  if (j.is_object()) {
    Json out = Json::object();
    for (auto it = j.begin(); it != j.end(); ++it)
      out[core::ToLower(it.key())] = LowerKeys(it.value());
    return out;
  }
  if (j.is_array()) {
    Json out = Json::array();
    for (const auto& e : j) out.push_back(LowerKeys(e));
    return out;
  }
  return j;
}

core::Error TypeError(std::string_view key, std::string_view want) {
  return core::Error::New(std::string("field \"") + std::string(key) + "\": want " +
                          std::string(want));
}

template <typename T>
core::Error ReadRecords(const Json& obj, const char* key, std::vector<T>* out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  if (!it->is_array()) return TypeError(key, "a list");
  for (const auto& e : *it) {
    T rec;
    if (!e.is_null()) {
      if (auto err = FromJson(e, &rec); !err.ok()) {
        return core::Error::WithCause(std::string("field \"") + key + "\": " + err.text(), err);
      }
    }
    out->push_back(std::move(rec));
  }
  return {};
}

core::Error ReadProposal(const Json& j, LLMSynthProposal* p) {
  if (j.is_null()) return {};
  if (!j.is_object()) return TypeError("proposals", "an object");
  const std::pair<const char*, std::string*> texts[] = {
      {"kind", &p->Kind},
      {"output_artifact", &p->OutputArtifact},
      {"title", &p->Title},
      {"summary", &p->Summary},
      {"why_spotted", &p->WhySpotted},
      {"cadence", &p->Cadence},
      {"action_prompt", &p->ActionPrompt},
      {"draft_preview", &p->DraftPreview},
      {"primary_file", &p->PrimaryFile},
      {"source_label", &p->SourceLabel},
  };
  for (const auto& [k, out] : texts) {
    if (auto err = core::ReadString(j, k, out); !err.ok()) return err;
  }
  if (auto err = core::ReadStringList(j, "cited_signal_ids", &p->CitedSignalIDs); !err.ok()) {
    return err;
  }
  if (auto err = ReadRecords(j, "open_slots", &p->OpenSlots); !err.ok()) return err;
  if (auto err = ReadRecords(j, "metrics", &p->Metrics); !err.ok()) return err;
  return ReadRecords(j, "receipts", &p->Receipts);
}

core::Error ReadResponse(const Json& j, LLMSynthResponse* r) {
  if (!j.is_object()) return TypeError("answer", "an object");
  if (auto it = j.find("profile"); it != j.end() && !it->is_null()) {
    if (!it->is_object()) return TypeError("profile", "an object");
    if (auto err = core::ReadString(*it, "role_label", &r->Profile.RoleLabel); !err.ok())
      return err;
    if (auto err = core::ReadString(*it, "summary", &r->Profile.Summary); !err.ok()) return err;
  }
  if (auto it = j.find("proposals"); it != j.end() && !it->is_null()) {
    if (!it->is_array()) return TypeError("proposals", "a list");
    for (const auto& e : *it) {
      LLMSynthProposal p;
      if (auto err = ReadProposal(e, &p); !err.ok()) return err;
      r->Proposals.push_back(std::move(p));
    }
  }
  if (auto err = ReadRecords(j, "inbox_approval_items", &r->InboxApprovalItems); !err.ok()) {
    return err;
  }
  if (auto it = j.find("tour_personalization"); it != j.end() && !it->is_null()) {
    TourPersonalization tour;
    if (auto err = FromJson(*it, &tour); !err.ok()) {
      return core::Error::WithCause(std::string("field \"tour_personalization\": ") + err.text(),
                                    err);
    }
    r->Tour = std::move(tour);
  }
  return {};
}

}  // namespace

core::Result<LLMSynthResponse> parseLLMSynthJSON(std::string_view answer) {
  std::string_view s = core::TrimSpace(answer);
  // Models wrap JSON in a fenced block, often with a language tag on the fence line.
  if (s.substr(0, 3) == "```") {
    size_t nl = s.find('\n');
    if (nl != std::string_view::npos) s.remove_prefix(nl + 1);
    size_t close = s.rfind("```");
    if (close != std::string_view::npos) s = s.substr(0, close);
    s = core::TrimSpace(s);
  }
  // Prose around the object is dropped.
  size_t open = s.find('{');
  size_t last = s.rfind('}');
  if (open != std::string_view::npos && last != std::string_view::npos && last > open) {
    s = s.substr(open, last - open + 1);
  }
  core::JsonReadOptions opts;
  opts.refuse_duplicate_keys = false;
  opts.max_depth = 64;
  auto parsed = core::ParseJson(s, opts);
  if (!parsed.ok()) return parsed.error();
  LLMSynthResponse r;
  if (auto err = ReadResponse(LowerKeys(*parsed), &r); !err.ok()) return err;
  return r;
}

}  // namespace tessaron::localengine
