// Two readings of one run's evidence: which spreadsheet each message thread is about (shared
// record identifiers, counterpart names, topic words, flagged rows) and whether it asks the
// user for something; and the user's job profile from weighted phrase counts, the tools seen
// and the evidence counts.
#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "core/format.h"
#include "core/strings.h"
#include "core/utf8.h"
#include "frontend/desktop/localengine/harness/internal.h"

namespace tessaron::localengine {

namespace {

// One job family of the profile: label becomes the role label when the family scores highest, and
// phrases earn it points. Both are views, so the text behind them must live as long as the table,
// as string literals do.
struct RoleFamily {
  std::string_view label;
  std::vector<std::string_view> phrases;
};

// In the order their ties are broken.
const std::array<RoleFamily, 4>& Families() {
  // A family's position here is its slot in JobFamilyScore, so the two must keep the same length.
  // Phrases must be lower case, because addFamilyPhrases lower-cases only the text it searches.
  static const std::array<RoleFamily, 4> families = {{
      {"Operations & Supply Chain",
       {"ops", "operation", "supply", "vendor", "supplier", "po", "purchase order", "shipment",
        "inventory", "warehouse", "dispatch", "fulfillment", "logistics", "kpi", "sla"}},
      {"Finance & FP&A",
       {"finance", "invoice", "cashflow", "cash flow", "budget", "ledger", "ap", "ar", "payroll",
        "expense", "reconcil", "p&l", "margin", "revenue", "variance", "close"}},
      {"Sales & Pipeline Operations",
       {"sales", "pipeline", "deal", "quota", "forecast", "arr", "mrr", "booking", "crm",
        "prospect", "opportunity", "renewal", "commission"}},
      {"Client & Account Operations",
       {"client", "account", "customer", "onboarding", "deliverable", "milestone", "engagement",
        "support", "ticket"}},
  }};
  return families;
}

// An e-mail or a chat in one common form, so that Correlate scores both alike. The caller sets
// either email or chat and leaves the other null; the match passes that pointer on.
struct Thread {
  std::string kind;
  const EmailSignal* email = nullptr;
  const ChatSignal* chat = nullptr;
  bool urgent = false;
  std::string label, title, body, actor, location;
};

// Scores every sheet against the thread and keeps the best: 50 for each shared identifier, 28 for
// one entity, 9 a topic up to 24, 22 or 18 for one flagged row, and 12 more when urgent. An
// identifier with its flagged row in an urgent thread gives 50 + 22 + 12 = 84. Without a matching
// sheet, only an urgent thread gives a result.
std::optional<ThreadMatch> Correlate(const std::vector<const SheetIntel*>& sheets,
                                     const Thread& t) {
  std::string haystack(core::TrimSpace(t.title + " " + t.body + " " + t.actor));
  // Codes are recognised in upper case only, so "po-1234" in a message is found as PO-1234.
  std::vector<std::string> ids = documentCodes(core::ToUpper(haystack));
  std::string lower = core::ToLower(haystack);
  auto hasID = [&ids](std::string_view id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
  };

  ThreadMatch best;
  bool found = false;
  for (const SheetIntel* sheet : sheets) {
    ThreadMatch m;
    double total = 0;
    for (const auto& id : sheet->IDs) {
      if (hasID(id)) {
        m.MatchedIDs.push_back(id);
        total += 50;
      }
    }
    // Only the first entity found counts: a message naming several gets 28 once, and the sheet's
    // order decides which is kept.
    for (const auto& e : sheet->Entities) {
      if (containsPhrase(lower, core::ToLower(e))) {
        m.MatchedEntity = e;
        total += 28;
        break;
      }
    }
    double topicPoints = 0;
    for (const auto& topic : sheet->Topics) {
      // The topic is compared as it stands, so it must already be lower case to match.
      if (containsPhrase(lower, topic)) {
        m.MatchedTopics.push_back(topic);
        topicPoints += 9;
      }
    }
    // The cap keeps many topic words below one named entity: four topics make 36, counted as 24,
    // against 28.
    total += std::min(topicPoints, 24.0);
    // The first row that fits either test ends the search, so an earlier row matched by entity is
    // taken before a later one matched by identifier.
    for (const auto& row : sheet->Exceptions) {
      if (!row.ID.empty() && hasID(core::ToUpper(row.ID))) {
        m.MatchedRow = &row;
        total += 22;
        break;
      }
      // Without the emptiness check, a row with no entity would equal an unmatched entity and earn
      // 18 points.
      if (!m.MatchedEntity.empty() && core::EqualFold(row.Entity, m.MatchedEntity)) {
        m.MatchedRow = &row;
        total += 18;
        break;
      }
    }
    // Tested before the urgency points are added, so urgency alone can't tie a thread to a sheet.
    if (total == 0) continue;
    if (t.urgent) total += 12;
    if (!found || total > best.Score) {
      m.MatchedSheet = sheet;
      m.Score = total;
      best = std::move(m);
      found = true;
    }
  }
  // No sheet shares anything with the thread: a quiet one is dropped, an urgent one keeps its
  // codes and a fixed 42. That ranks it above an urgent thread tied by one entity alone (28 + 12 =
  // 40) and below one tied by an identifier (at least 50).
  if (!found) {
    if (!t.urgent) return std::nullopt;
    best.MatchedIDs = uniqueSorted(ids);
    best.Score = 42;
  }
  best.Kind = t.kind;
  best.Email = t.email;
  best.Chat = t.chat;
  best.Urgent = t.urgent;
  best.ProviderLabel = t.label;
  best.DisplayTitle = t.title;
  best.DisplayLoc = t.location;
  best.DisplaySnippet = clipText(t.body, 140);
  return best;
}

std::string Located(const std::string& label, const std::string& where) {
  return where.empty() ? label : label + " · " + where;
}

// Adds the trimmed name unless the list has it in some letter case; the first spelling stays. The
// order of calls matters, since the summary names only the first three tools.
void AddTool(std::vector<std::string>* tools, std::string_view name) {
  std::string_view t = core::TrimSpace(name);
  if (t.empty()) return;
  std::string key = core::ToLower(t);
  for (const auto& have : *tools) {
    if (core::ToLower(have) == key) return;
  }
  tools->emplace_back(t);
}

}  // namespace

std::vector<ThreadMatch> correlateThreads(const std::vector<const SheetIntel*>& sheets,
                                          const BrowserSignals& signals) {
  std::vector<ThreadMatch> out;
  for (const auto& e : signals.Emails) {
    Thread t;
    t.kind = "email";
    t.email = &e;
    // Something the user sent asks nothing of the user.
    t.urgent = !e.IsSent &&
               (e.IsUnreplied || e.HasDeadline || hasActionRequest(e.Subject + " " + e.Snippet));
    t.label = formatProviderName(e.Provider, "email");
    t.title = e.Subject;
    t.body = e.Snippet;
    t.actor = e.Sender;
    t.location = Located(t.label, e.Sender);
    if (auto m = Correlate(sheets, t)) out.push_back(std::move(*m));
  }
  for (const auto& c : signals.Chats) {
    Thread t;
    t.kind = "chat";
    t.chat = &c;
    t.urgent = c.MentionsUser || hasActionRequest(c.Text);
    t.label = formatProviderName(c.Provider, "chat");
    // A chat without a channel is titled by its sender, and its location below is then the
    // provider label alone.
    t.title = c.Channel.empty() ? c.Sender : c.Channel;
    t.body = c.Text;
    t.actor = c.Sender;
    t.location = Located(t.label, c.Channel);
    if (auto m = Correlate(sheets, t)) out.push_back(std::move(*m));
  }
  // Equal scores go by title in byte order; matches equal in both keep their order, e-mails before
  // chats.
  std::stable_sort(out.begin(), out.end(), [](const ThreadMatch& a, const ThreadMatch& b) {
    if (a.Score != b.Score) return a.Score > b.Score;
    return a.DisplayTitle < b.DisplayTitle;
  });
  return out;
}

namespace {

// Adds weight to a family's slot for each of its phrases present as a whole phrase, once however
// often it occurs. With weight 3, "Invoice budget, invoice" adds 6 to the finance family.
void addFamilyPhrases(JobFamilyScore* score, std::string_view text, int64_t weight) {
  std::string lower = core::ToLower(text);
  for (size_t f = 0; f < Families().size(); ++f) {
    for (std::string_view p : Families()[f].phrases) {
      if (containsPhrase(lower, p)) (*score)[f] += weight;
    }
  }
}

}  // namespace

JobFamilyScore scoreScanForJobProfile(const localfs::ScanResult& scan) {
  JobFamilyScore score{};
  for (const auto& s : scan.Suggestions) addFamilyPhrases(&score, s.Title + " " + s.Subtitle, 3);
  for (const auto& f : scan.Spreadsheets) addFamilyPhrases(&score, f.Name + " " + f.DirCluster, 1);
  return score;
}

JobProfile inferJobProfile(const std::vector<const SheetIntel*>& sheets,
                           const CompanyHarness* company, const UserHarness* user,
                           core::Time instant, const localfs::ScanResult& scan,
                           const BrowserSignals& signals, const JobFamilyScore* scanScore) {
  // Sums of whole numbers: the scan's part, wherever it was made, may come first.
  JobFamilyScore score = scanScore != nullptr ? *scanScore : scoreScanForJobProfile(scan);
  auto add = [&score](std::string_view text, int64_t weight) {
    addFamilyPhrases(&score, text, weight);
  };
  // Sheet headers count 3 a phrase, figures, e-mails and chats 2, and meetings most with 4.
  for (const SheetIntel* s : sheets) {
    add(core::Join(s->HeaderPreview, " "), 3);
    if (s->Snapshot.KPIs) {
      for (const auto& k : *s->Snapshot.KPIs) add(k.Label, 2);
    }
  }
  for (const auto& m : signals.Meetings) {
    add(m.Title + " " + m.Transcript + " " + core::Join(m.ActionItems, " "), 4);
  }
  for (const auto& e : signals.Emails) add(e.Subject + " " + e.Snippet, 2);
  for (const auto& c : signals.Chats) add(c.Channel + " " + c.Text, 2);

  JobProfile p;
  p.RoleLabel = "Business Operations";
  // A family must score above 0 and above those before it, so no evidence leaves the default label
  // and a tie goes to the earlier family.
  int64_t best = 0;
  for (size_t f = 0; f < Families().size(); ++f) {
    if (score[f] > best) {
      best = score[f];
      p.RoleLabel = Families()[f].label;
    }
  }
  // The table has no engineering family, so for this archetype the harness's own label replaces
  // whatever the scores chose.
  if (user && user->RoleArchetype == "engineering_builder" && !user->RoleLabel.empty()) {
    p.RoleLabel = user->RoleLabel;
  }

  for (const auto& m : signals.Meetings)
    AddTool(&p.TopTools, formatProviderName(m.Provider, "meeting"));
  if (company && !company->LocalRepos.empty()) AddTool(&p.TopTools, "Git");
  // Collected over all files first, so Excel precedes CSV Trackers whatever the order of the
  // files.
  bool excel = false, csv = false;
  for (const auto& f : scan.Spreadsheets) {
    std::string ext = core::ToLower(f.Ext);
    excel = excel || ext == ".xlsx" || ext == ".xlsm" || ext == ".xls";
    csv = csv || ext == ".csv" || ext == ".tsv";
  }
  if (excel) AddTool(&p.TopTools, "Excel");
  if (csv) AddTool(&p.TopTools, "CSV Trackers");
  for (const auto& e : signals.Emails)
    AddTool(&p.TopTools, formatProviderName(e.Provider, "email"));
  for (const auto& c : signals.Chats) AddTool(&p.TopTools, formatProviderName(c.Provider, "chat"));
  for (const auto& t : signals.ConnectedTools) AddTool(&p.TopTools, formatProviderName(t, ""));

  p.RecurringFilesCount =
      static_cast<int64_t>(scan.Clusters.empty() ? scan.Suggestions.size() : scan.Clusters.size());
  p.ThreadsAnalyzed = static_cast<int64_t>(signals.Emails.size() + signals.Chats.size());
  p.MeetingsAnalyzed = static_cast<int64_t>(signals.Meetings.size());
  p.GeneratedAt = instant;
  // Made last, because the text is built from the label, counts and tools settled above.
  p.Summary = buildProfileSummary(p.RoleLabel, static_cast<int64_t>(scan.Spreadsheets.size()),
                                  p.RecurringFilesCount, p.MeetingsAnalyzed, p.ThreadsAnalyzed,
                                  company ? static_cast<int64_t>(company->LocalRepos.size()) : 0,
                                  p.TopTools);
  return p;
}

std::string buildProfileSummary(std::string_view roleLabel, int64_t spreadsheets, int64_t recurring,
                                int64_t meetings, int64_t threads, int64_t repos,
                                const std::vector<std::string>& tools) {
  std::vector<std::string> phrases;
  if (repos > 0) phrases.push_back(core::Format("%d local codebase repo(s)", repos));
  if (meetings > 0) phrases.push_back(core::Format("%d meeting transcripts & notes", meetings));
  if (spreadsheets > 0) {
    phrases.push_back(recurring <= 0 ? core::Format("%d active local spreadsheets", spreadsheets)
                                     : core::Format("%d recurring spreadsheet workflows (%d files)",
                                                    recurring, spreadsheets));
  }
  if (threads > 0) phrases.push_back(core::Format("%d active work threads", threads));
  std::string tail;
  if (!tools.empty()) {
    std::vector<std::string> first(tools.begin(),
                                   tools.begin() + std::min<size_t>(3, tools.size()));
    tail = " across " + core::Join(first, ", ");
  }
  if (!phrases.empty()) {
    return core::Format("Focused on %s — mapped %s%s.", roleLabel, core::Join(phrases, ", "), tail);
  }
  // Reached when repositories, meetings, spreadsheets and threads are all zero or less, even if
  // recurring is not; tools are still named.
  return core::Format(
      "Ready to learn your %s workspace%s for event-driven workflows and reply drafts.", roleLabel,
      tail);
}

}  // namespace tessaron::localengine
