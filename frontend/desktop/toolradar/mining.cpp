// How often one batch of signals, a folder scan and the local repositories point at each tool.
#include <set>
#include <string>

#include "core/parallel.h"
#include "core/strings.h"
#include "core/utf8.h"
#include "frontend/desktop/toolradar/internal.h"
#include "frontend/desktop/toolradar/toolradar.h"

namespace tessaron::toolradar {

// Takes the domain from the text inside the last "<...>", so an "@" in the display name is not
// mistaken for the address. A domain without a dot, such as "intranet", gives "".
std::string extractEmailDomainLower(std::string_view address) {
  std::string_view s = core::TrimSpace(address);
  if (s.empty()) return "";
  size_t lt = s.rfind('<');
  if (lt != std::string_view::npos) {
    size_t gt = s.find('>', lt + 1);
    // Without a closing ">" the whole text is kept; the search for the last "@" then still finds
    // the domain.
    if (gt != std::string_view::npos) s = s.substr(lt + 1, gt - lt - 1);
  }
  size_t at = s.rfind('@');
  if (at == std::string_view::npos || at + 1 >= s.size()) return "";
  std::string_view domain = core::TrimSpace(s.substr(at + 1));
  domain = core::TrimRight(domain, ">\"',;.");
  std::string out = core::ToLower(domain);
  if (out.find('.') == std::string::npos) return "";
  return out;
}

namespace {

// Below this much transcript text a batch is scanned on the caller's thread alone.
constexpr size_t kParallelMeetingBytes = 4 << 20;
constexpr size_t kMeetingsPerPart = 16;

// Gathers the counts by tool ID. Entries are created in evidence() alone, so the denylist check
// there covers every source.
class Miner {
 public:
  std::map<std::string, MentionEvidence> out;

  // Null means that the tool is denied, and each caller must check for it. The pointer stays valid
  // while other tools are added, since a std::map does not move its entries.
  MentionEvidence* evidence(const ToolDefinition& def) {
    auto it = out.find(def.ToolID);
    if (it != out.end()) return &it->second;
    if (IsHardDenied(def.ToolID).denied) return nullptr;
    MentionEvidence& e = out[def.ToolID];
    e.Tool = def;
    return &e;
  }

  // The counter is passed as a pointer to member, which lets meetings, emails and chats share this
  // method and scan().
  void provider(std::string_view name, int64_t MentionEvidence::*counter) {
    if (auto def = MatchAppName(name)) {
      if (MentionEvidence* e = evidence(*def)) (e->*counter)++;
    }
  }

  // mentionedTools gives each tool once, so a text adds at most 1 to a tool however often it names
  // it.
  void scan(std::string_view text, int64_t MentionEvidence::*counter) {
    if (core::TrimSpace(text).empty()) return;
    for (const ToolDefinition* def : mentionedTools(text)) {
      if (MentionEvidence* e = evidence(*def)) (e->*counter)++;
    }
  }
};

// The extension from the last dot, when no slash or backslash follows that dot.
std::string extensionOf(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return "";
  if (name.find_first_of("/\\", dot) != std::string_view::npos) return "";
  return core::ToLower(name.substr(dot));
}

}  // namespace

// Works through meetings, emails, chats, files and repositories in turn, all counted into one
// Miner. Only the search of the meeting texts may run on several threads; the Miner itself is
// touched by the calling thread alone.
std::map<std::string, MentionEvidence> MineCrossSourceSignals(
    const localengine::BrowserSignals& signals, const localfs::ScanResult& scan,
    const std::vector<localengine::LocalRepoInfo>& repos) {
  Miner m;
  // Transcripts are most of a batch's text: their scans run side by side when there is enough of
  // it, and are folded in in meeting order, so the evidence is the same as one pass would give.
  const std::vector<localengine::MeetingSignal>& meetings = signals.Meetings;
  // Sized in advance with one slot for each meeting, so that the threads write to different
  // elements and need no lock.
  std::vector<std::vector<const ToolDefinition*>> meetingHits(meetings.size());
  size_t meetingBytes = 0;
  for (const auto& meeting : meetings) meetingBytes += meeting.Transcript.size();
  const size_t parts = meetingBytes >= kParallelMeetingBytes ? core::ProcessorCount() : 1;
  core::ParallelRanges(meetings.size(), kMeetingsPerPart, parts,
                       [&](size_t, size_t begin, size_t end) {
                         // The buffer is local to the range: it is reused from meeting to meeting
                         // but never shared between threads.
                         std::string text;
                         for (size_t i = begin; i < end; i++) {
                           const auto& meeting = meetings[i];
                           text.clear();
                           text.append(meeting.Title).append("\n");
                           text.append(meeting.Transcript).append("\n");
                           text.append(core::Join(meeting.ActionItems, "\n"));
                           if (!core::TrimSpace(text).empty())
                             meetingHits[i] = mentionedTools(text);
                         }
                       });
  for (size_t i = 0; i < meetings.size(); i++) {
    // The provider and the text count separately, so a Zoom meeting whose transcript says "zoom"
    // adds 2 to that tool.
    m.provider(meetings[i].Provider, &MentionEvidence::MeetingMentions);
    for (const ToolDefinition* def : meetingHits[i]) {
      if (MentionEvidence* e = m.evidence(*def)) e->MeetingMentions++;
    }
  }
  std::string text;
  for (const auto& email : signals.Emails) {
    std::string senderDomain = extractEmailDomainLower(email.Sender);
    // A denied sender drops the email before its recipients, provider or text are looked at. A
    // sender without a usable domain does not; the rest of that email still counts.
    if (!senderDomain.empty() && IsHardDeniedDomain(senderDomain).denied) continue;
    std::vector<std::string> domains;
    if (!senderDomain.empty()) domains.push_back(senderDomain);
    for (const auto& r : email.Recipients) domains.push_back(extractEmailDomainLower(r));
    for (const auto& d : domains) {
      // A denied recipient, unlike a denied sender, loses only its own address.
      if (d.empty() || IsHardDeniedDomain(d).denied) continue;
      auto def = MatchDomain(d);
      if (!def) continue;
      MentionEvidence* e = m.evidence(*def);
      if (e == nullptr) continue;
      // Each matching address counts, sender or recipient: three addresses at one domain add 3,
      // while the domain is listed once.
      e->SenderDomainHits++;
      bool seen = false;
      for (const auto& s : e->MatchedSenderDoms) seen = seen || s == d;
      if (!seen) e->MatchedSenderDoms.push_back(d);
    }
    m.provider(email.Provider, &MentionEvidence::EmailMentions);
    text.clear();
    text.append(email.Subject).append("\n").append(email.Snippet);
    m.scan(text, &MentionEvidence::EmailMentions);
  }
  for (const auto& chat : signals.Chats) {
    m.provider(chat.Provider, &MentionEvidence::ChatMentions);
    text.clear();
    text.append(chat.Channel).append(" ").append(chat.Text);
    m.scan(text, &MentionEvidence::ChatMentions);
  }

  const CompiledCatalog& c = compiledToolCatalog();
  std::set<std::string> visited;
  auto file = [&](const localfs::FileEntry& f) {
    // The key makes one file of the different spellings of a path, so a file listed as a
    // spreadsheet and again in a cluster counts once. A file without a path is known by its name.
    std::string key = core::ToLower(core::TrimSpace(f.Path));
    for (char& ch : key) {
      if (ch == '\\') ch = '/';
    }
    if (key.empty()) key = core::ToLower(core::TrimSpace(f.Name));
    if (key.empty() || !visited.insert(key).second) return;
    std::string ext = extensionOf(f.Name);
    if (ext.empty()) ext = extensionOf(f.Path);
    if (!ext.empty()) {
      auto it = c.byFileExt.find(ext);
      if (it != c.byFileExt.end()) {
        // The extension and the name scan below count separately, so one file can add 2 to the
        // same tool.
        if (MentionEvidence* e = m.evidence(*it->second)) e->FilePatternHits++;
      }
    }
    m.scan(f.Name, &MentionEvidence::FilePatternHits);
  };
  for (const auto& f : scan.Spreadsheets) file(f);
  for (const auto& cluster : scan.Clusters) {
    for (const auto& f : cluster.Files) file(f);
  }
  if (!repos.empty()) {
    if (auto def = LookupTool("github")) {
      if (MentionEvidence* e = m.evidence(*def)) {
        // Each local repository is one hit for this tool; nothing about the repository itself is
        // read.
        e->FilePatternHits += static_cast<int64_t>(repos.size());
      }
    }
  }
  // A member is not moved implicitly on return, so without std::move the whole map would be
  // copied.
  return std::move(m.out);
}

}  // namespace tessaron::toolradar
