// Meeting transcripts and notes on the user's disk: which files count, the bounded walk of the
// granted folders that finds the newest few, the reader of WebVTT, SubRip, text and Markdown
// notes, and the link from a meeting to the spreadsheet it talks about.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <set>
#include <string>
#include <string_view>

#include "core/filepath.h"
#include "core/files.h"
#include "core/strings.h"
#include "core/utf8.h"
#include "frontend/desktop/localengine/analysis/internal.h"

namespace tessaron::localengine {

namespace {

constexpr std::array<std::string_view, 12> kMeetingFileWords = {
    "meeting", "transcript", "recording", "zoom",       "granola",    "fireflies",
    "fathom",  "otter",      "standup",   "call_notes", "call notes", "recap"};
static_assert(NoEmptyEntry(kMeetingFileWords));

constexpr std::array<std::string_view, 8> kActionPrefixes = {
    "action item:", "action:", "next step:", "- [ ]", "* [ ]", "todo:", "follow up:", "follow-up:"};
static_assert(NoEmptyEntry(kActionPrefixes));

constexpr int kMaxWalkEntries = 5000;
constexpr int kMaxPushDepth = 5;  // a folder at this depth still has its subfolders entered
constexpr int64_t kMaxTranscriptBytes = 512 << 10;
constexpr size_t kMaxTranscripts = 5;
constexpr size_t kMaxLines = 40;
constexpr int kMaxTranscriptText = 1200;
constexpr size_t kMaxParticipants = 8;
constexpr size_t kMaxActionItems = 6;

struct Patterns {
  re2::RE2 cueTiming{
      R"(^\s*\d{1,2}:\d{2}(?::\d{2})?(?:[.,]\d{1,3})?\s*-->\s*\d{1,2}:\d{2}(?::\d{2})?(?:[.,]\d{1,3})?.*$)"};
  re2::RE2 voiceTag{R"(<v\s+([^>]+)>)"};
  re2::RE2 markupTag{R"(<[^>]+>)"};
  re2::RE2 speakerLine{R"(^([A-Z][a-zA-Z.'-]+(?:\s+[A-Z][a-zA-Z.'-]+){0,2})\s*:\s+(.+)$)"};
};

const Patterns& P() {
  static const Patterns patterns;
  return patterns;
}

bool AllAsciiDigits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// An ordered list that holds each text once, compared in lower case.
class UniqueList {
 public:
  bool Add(std::string text) {
    if (!seen_.insert(core::ToLower(text)).second) return false;
    items_.push_back(std::move(text));
    return true;
  }
  const std::vector<std::string>& items() const { return items_; }

 private:
  std::set<std::string> seen_;
  std::vector<std::string> items_;
};

void AddParticipant(UniqueList* people, std::string_view raw) {
  std::string name = cleanHumanSender(raw);
  if (name.size() < 2 || name.size() > 48 || matchesSecretToken(name)) return;
  people->Add(std::move(name));
}

std::string ActionItemText(std::string_view line) {
  std::string_view s = line;
  if (s.starts_with("- [ ]")) s.remove_prefix(5);
  if (s.starts_with("* [ ]")) s.remove_prefix(5);
  s = core::TrimSpace(s);
  size_t colon = s.find(':');
  if (colon != std::string_view::npos && colon >= 1 && colon <= 15) {
    s = core::TrimSpace(s.substr(colon + 1));
  }
  return scrubMeetingText(s, 160);
}

// Every voice tag replaced by the first tag's speaker and ": ".
std::string ReplaceVoiceTags(std::string_view line, std::string_view speaker) {
  std::string out;
  re2::StringPiece text(line.data(), line.size());
  re2::StringPiece m;
  size_t pos = 0;
  while (pos < line.size() &&
         P().voiceTag.Match(text, pos, line.size(), re2::RE2::UNANCHORED, &m, 1)) {
    size_t at = static_cast<size_t>(m.data() - line.data());
    out.append(line.substr(pos, at - pos));
    out.append(speaker);
    out.append(": ");
    pos = at + m.size();
  }
  out.append(line.substr(pos));
  return out;
}

struct Candidate {
  std::string path;
  core::Time modTime;
};

core::Time ModTimeOf(const struct stat& st) {
  return core::Time(std::chrono::duration_cast<core::Time::duration>(
      std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

struct Listed {
  std::string name;
  unsigned char type;
};

// The newest candidates that parse, at most five, newest first.
std::vector<MeetingSignal> ReadNewestTranscripts(const core::Context& ctx,
                                                 std::vector<Candidate> candidates) {
  if (candidates.empty()) return {};
  std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    if (a.modTime != b.modTime) return a.modTime > b.modTime;
    return a.path < b.path;
  });

  std::vector<MeetingSignal> meetings;
  for (const auto& c : candidates) {
    if (meetings.size() >= kMaxTranscripts || ctx.Done()) break;
    // The file may have changed since it was listed: the read takes it only as a regular file
    // within the size limit, never through a link or from a pipe.
    auto data = core::ReadFileBounded(c.path, kMaxTranscriptBytes);
    if (!data.ok() || data->empty()) continue;
    if (auto m = parseLocalTranscriptBytes(*data, c.path, c.modTime))
      meetings.push_back(std::move(*m));
  }
  return meetings;
}

// Where a catalogued file lies below the granted root closest to it: its folder's depth (0 for
// a file in the root itself) and whether every folder between passes the walk's tests (not
// hidden, not denied, not a cloud stub). Nothing when no root holds it.
struct RootPlace {
  int depth = 0;
  bool folderPasses = true;
};

std::optional<RootPlace> PlaceBelowRoots(const std::vector<std::string>& roots,
                                         std::string_view path) {
  std::optional<RootPlace> best;
  for (const auto& root : roots) {
    if (core::TrimSpace(root).empty()) continue;
    std::string_view r = root;
    while (r.size() > 1 && r.back() == '/') r.remove_suffix(1);
    if (!path.starts_with(r) || path.size() <= r.size() + 1 ||
        (r != "/" && path[r.size()] != '/')) {
      continue;
    }
    std::string_view rel = path.substr(r == "/" ? 1 : r.size() + 1);
    RootPlace place;
    place.depth = static_cast<int>(std::count(rel.begin(), rel.end(), '/'));
    std::string folder(r);
    for (size_t at = 0, slash; (slash = rel.find('/', at)) != std::string_view::npos;
         at = slash + 1) {
      std::string_view name = rel.substr(at, slash - at);
      if (folder.empty() || folder.back() != '/') folder.push_back('/');
      folder.append(name);
      if (name.starts_with('.') || localfs::IsDeniedPath(folder) || isCloudStubName(folder)) {
        place.folderPasses = false;
        break;
      }
    }
    if (!place.folderPasses) continue;
    if (!best || place.depth < best->depth) best = place;
  }
  return best;
}

}  // namespace

bool isLocalMeetingFilename(std::string_view name, std::string_view parent) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || name.find_first_of("/\\", dot) != std::string_view::npos) {
    return false;
  }
  std::string ext = core::ToLower(name.substr(dot));
  if (ext == ".vtt" || ext == ".srt") return true;
  if (ext != ".txt" && ext != ".md") return false;
  std::string hay = core::ToLower(std::string(name) + " " + std::string(parent));
  for (std::string_view w : kMeetingFileWords) {
    if (hay.find(w) != std::string::npos) return true;
  }
  return false;
}

std::string inferLocalTranscriptProvider(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> rules = {{
      {"zoom", "Zoom Recording"},
      {"granola", "Granola Notes"},
      {"fireflies", "Fireflies"},
      {"fathom", "Fathom"},
      {"otter", "Otter"},
      {"gong", "Gong"},
  }};
  std::string lower = core::ToLower(path);
  for (const auto& [word, provider] : rules) {
    if (lower.find(word) != std::string::npos) return std::string(provider);
  }
  return "Local Transcript";
}

std::optional<MeetingSignal> parseLocalTranscriptBytes(std::string_view data, std::string_view path,
                                                       core::Time modTime) {
  // Files come from anywhere; an invalid byte reads as U+FFFD so every text kept is UTF-8.
  std::string text = core::ToValidUTF8(data);
  std::string_view rest = text;
  if (rest.starts_with("\xEF\xBB\xBF")) rest.remove_prefix(3);

  UniqueList participants, actions;
  std::vector<std::string> lines;
  std::string title;
  bool haveTitle = false;
  while (lines.size() < kMaxLines) {
    size_t nl = rest.find('\n');
    std::string_view raw = rest.substr(0, nl);
    // CR LF ends a line as LF does; a lone CR stays part of the line.
    if (raw.ends_with('\r') && nl != std::string_view::npos) raw.remove_suffix(1);
    bool last = nl == std::string_view::npos;
    if (!last) rest.remove_prefix(nl + 1);

    std::string_view t = core::TrimSpace(raw);
    bool skip = t.empty() || core::ToLower(t) == "webvtt" || t.starts_with("NOTE ") ||
                t.starts_with("Kind:") || t.starts_with("Language:") || AllAsciiDigits(t) ||
                re2::RE2::PartialMatch(t, P().cueTiming);
    if (!skip) {
      std::string line(t);
      std::string speaker;
      bool voiced = re2::RE2::PartialMatch(line, P().voiceTag, &speaker);
      if (voiced) line = ReplaceVoiceTags(line, speaker);
      re2::RE2::GlobalReplace(&line, P().markupTag, "");
      line = std::string(core::TrimSpace(line));
      if (!line.empty() && !matchesSecretToken(line)) {
        // The speaker of a line that is dropped (empty, or holding a secret) is not named
        // either: nothing of that line enters the meeting.
        if (voiced) AddParticipant(&participants, speaker);
        std::string lower = core::ToLower(line);
        if (line.starts_with("# ") && !haveTitle) {
          title = std::string(core::TrimSpace(std::string_view(line).substr(2)));
          haveTitle = true;
        } else if (lower.starts_with("attendees:") || lower.starts_with("participants:")) {
          std::string_view names = std::string_view(line).substr(line.find(':') + 1);
          for (std::string_view piece : core::Split(names, ','))
            AddParticipant(&participants, piece);
        } else {
          bool actionItem = false;
          for (std::string_view prefix : kActionPrefixes) {
            if (!lower.starts_with(prefix)) continue;
            actionItem = true;
            std::string item = ActionItemText(line);
            if (item.size() >= 8) actions.Add(std::move(item));
            break;
          }
          // "Todo: update the tracker" has a speaker line's shape, but "Todo" is nobody.
          std::string name;
          if (!actionItem && re2::RE2::FullMatch(line, P().speakerLine, &name))
            AddParticipant(&participants, name);
          lines.push_back(std::move(line));
        }
      }
    }
    if (last) break;
  }

  std::string transcript = clipText(core::Join(lines, " "), kMaxTranscriptText);
  if (transcript.empty()) return std::nullopt;
  if (title.empty()) title = HumanizeWorkbookTitle(core::filepath::Base(path));

  MeetingSignal m;
  m.Provider = inferLocalTranscriptProvider(path);
  m.Title = clipText(title, 80);
  const auto& people = participants.items();
  m.Participants.assign(people.begin(), people.begin() + static_cast<ptrdiff_t>(std::min(
                                                             people.size(), kMaxParticipants)));
  m.Transcript = std::move(transcript);
  m.RecordedAt = modTime;
  m.OriginURL = std::string(path);
  const auto& items = actions.items();
  m.ActionItems.assign(items.begin(), items.begin() + static_cast<ptrdiff_t>(
                                                          std::min(items.size(), kMaxActionItems)));
  return m;
}

std::vector<MeetingSignal> peekLocalMeetingTranscripts(const core::Context& ctx,
                                                       const localfs::ScanResult& scan) {
  if (scan.Roots.empty() || ctx.Done()) return {};
  struct WalkItem {
    std::string dir;
    int depth;
  };
  std::vector<WalkItem> stack;
  for (const auto& root : scan.Roots) {
    if (!core::TrimSpace(root).empty()) stack.push_back({root, 0});
  }

  std::vector<Candidate> candidates;
  int examined = 0;
  bool ended = false;
  std::vector<Listed> entries;
  while (!stack.empty() && !ended && examined < kMaxWalkEntries && !ctx.Done()) {
    WalkItem item = std::move(stack.back());
    stack.pop_back();
    // A folder below a root was listed as a folder, not a link; should it be swapped for a
    // link since, the open refuses it.
    int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (item.depth > 0 ? O_NOFOLLOW : 0);
    int dfd = ::open(item.dir.c_str(), flags);
    if (dfd < 0) continue;
    DIR* dir = ::fdopendir(dfd);
    if (dir == nullptr) {
      ::close(dfd);
      continue;
    }
    entries.clear();
    while (dirent* e = ::readdir(dir)) {
      std::string_view n = e->d_name;
      if (n == "." || n == "..") continue;
      entries.push_back({std::string(n), e->d_type});
    }
    std::sort(entries.begin(), entries.end(),
              [](const Listed& a, const Listed& b) { return a.name < b.name; });
    std::string parent = core::filepath::Base(item.dir);
    std::string prefix = item.dir;
    if (prefix.empty() || prefix.back() != '/') prefix.push_back('/');

    for (const auto& entry : entries) {
      if (++examined > kMaxWalkEntries || ctx.Done()) {
        ended = true;
        break;
      }
      if (entry.name.starts_with('.')) continue;
      std::string path = prefix + entry.name;
      if (localfs::IsDeniedPath(path) || isCloudStubName(path)) continue;
      unsigned char type = entry.type;
      struct stat st;
      bool statted = false;
      if (type == DT_UNKNOWN) {
        if (::fstatat(dfd, entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        statted = true;
        type = S_ISLNK(st.st_mode) ? DT_LNK : S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
      }
      if (type == DT_LNK) continue;
      if (type == DT_DIR) {
        if (item.depth <= kMaxPushDepth) stack.push_back({std::move(path), item.depth + 1});
        continue;
      }
      if (!isLocalMeetingFilename(entry.name, parent)) continue;
      if (!statted && ::fstatat(dfd, entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (!S_ISREG(st.st_mode) || st.st_size <= 0 || st.st_size > kMaxTranscriptBytes) continue;
      localfs::FileInfo info;
      info.Name = entry.name;
      info.Size = st.st_size;
      info.ModTime = ModTimeOf(st);
      info.Mode = st.st_mode;
      if (localfs::IsCloudPlaceholder(path, info)) continue;
      auto contained = localfs::ValidateContainedPath(scan.Roots, path);
      if (!contained.ok()) continue;
      candidates.push_back({std::move(*contained), info.ModTime});
    }
    ::closedir(dir);
  }
  return ReadNewestTranscripts(ctx, std::move(candidates));
}

std::vector<MeetingSignal> peekLocalMeetingTranscripts(const core::Context& ctx,
                                                       const localfs::ScanResult& scan,
                                                       const localfs::CatalogueView& catalogue) {
  if (scan.Roots.empty() || ctx.Done()) return {};
  // The scan listed every folder below a root it listed that the walk above would enter, so
  // its catalogue holds the same files; the tests of the walk are applied to each file and to
  // the folders above it. A root the scan never listed (one inside a hidden folder of another,
  // or a scan from before it was granted) is walked as before.
  for (const auto& root : scan.Roots) {
    if (core::TrimSpace(root).empty()) continue;
    const auto& folders = catalogue.Folders();
    if (std::none_of(folders.begin(), folders.end(),
                     [&](const localfs::DirEntry& d) { return d.Path == root; })) {
      return peekLocalMeetingTranscripts(ctx, scan);
    }
  }
  std::vector<Candidate> candidates;
  for (size_t i = 0; i < catalogue.FileCount(); ++i) {
    if (i % 4096 == 0 && ctx.Done()) return {};
    const localfs::FileEntry& f = catalogue.File(i);
    if (f.CloudOnly || f.Size <= 0 || f.Size > kMaxTranscriptBytes) continue;
    std::string_view path = f.Path;
    size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) continue;
    std::string_view name = path.substr(slash + 1);
    std::string_view dir = path.substr(0, slash);
    std::string parent = core::filepath::Base(dir.empty() ? std::string("/") : std::string(dir));
    if (name.starts_with('.') || !isLocalMeetingFilename(name, parent)) continue;
    if (localfs::IsDeniedPath(path) || isCloudStubName(path)) continue;
    auto place = PlaceBelowRoots(scan.Roots, path);
    if (!place || place->depth > kMaxPushDepth + 1) continue;
    localfs::FileInfo info;
    info.Name = std::string(name);
    info.Size = f.Size;
    info.ModTime = f.ModTime;
    if (localfs::IsCloudPlaceholder(path, info)) continue;
    auto contained = localfs::ValidateContainedPath(scan.Roots, path);
    if (!contained.ok()) continue;
    candidates.push_back({std::move(*contained), f.ModTime});
  }
  return ReadNewestTranscripts(ctx, std::move(candidates));
}

const SheetIntel* matchMeetingToSheet(const SheetList& sheets, const MeetingSignal& meeting) {
  std::vector<const SheetIntel*> refs;
  for (const auto& sheet : sheets) refs.push_back(sheet.get());
  return matchMeetingToSheet(refs, meeting);
}

const SheetIntel* matchMeetingToSheet(const std::vector<const SheetIntel*>& sheets,
                                      const MeetingSignal& meeting) {
  std::string hay =
      meeting.Title + " " + meeting.Transcript + " " + core::Join(meeting.ActionItems, " ");
  std::string lower = core::ToLower(hay);
  std::string upper = core::ToUpper(hay);
  const SheetIntel* best = nullptr;
  int bestScore = 0;
  for (const auto& sheet : sheets) {
    int score = 0;
    for (const auto& id : sheet->IDs) {
      if (upper.find(id) != std::string::npos) score += 50;
    }
    for (const auto& e : sheet->Entities) {
      if (containsPhrase(lower, core::ToLower(e))) score += 25;
    }
    for (const auto& t : sheet->Topics) {
      if (t.size() > 3 && containsPhrase(lower, t)) score += 10;
    }
    if (score > bestScore) {
      bestScore = score;
      best = sheet;
    }
  }
  return bestScore >= 20 ? best : nullptr;
}

}  // namespace tessaron::localengine
