// The first stage of every analysis: what the engine must never look at or carry on leaves its
// inputs here. Denied and cloud-only files leave the scan; personal, automated, privacy-denied
// and secret-bearing items leave the signals. Every function returns a cleaned copy.
#include <algorithm>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_set>

#include "core/parallel.h"
#include "core/utf8.h"
#include "frontend/desktop/localengine/records/internal.h"

namespace tessaron::localengine {

namespace {

// Copies the trimmed text, so the result does not depend on the lifetime of the text it came from.
std::string Trimmed(std::string_view s) { return std::string(core::TrimSpace(s)); }

// Trimmed, every backslash a slash, lower case: two spellings of one file give one key.
std::string PathKey(std::string_view path) {
  // With a cloud-only spreadsheet at C:\Users\A\Book.xlsx, a cluster file given as
  // "c:/users/a/book.xlsx " with a trailing blank meets it under the key c:/users/a/book.xlsx.
  // Paths that differ in case alone also count as one file.
  std::string key(core::TrimSpace(path));
  std::replace(key.begin(), key.end(), '\\', '/');
  return core::ToLower(key);
}

// Remembers the spreadsheets flagged cloud-only, so that the same file is recognised in a cluster
// or a suggestion, where it may be spelled differently or carry no flag.
class CloudPaths {
 public:
  void Add(std::string_view path) { keys_.insert(PathKey(path)); }
  bool Contains(std::string_view path) const {
    // A stub name counts as cloud-only by itself, even when no such path was added.
    return isCloudStubName(path) || keys_.count(PathKey(path)) > 0;
  }

 private:
  std::unordered_set<std::string> keys_;
};

// Valid UTF-8 (an invalid byte becomes U+FFFD) with every control character a blank.
std::string WithoutControls(std::string_view text) {
  std::string s = core::ToValidUTF8(text);
  for (char& c : s) {
    // Where char is signed, a byte of a multi-byte character would compare as negative and be
    // blanked; the cast prevents that. Such bytes are 128 or more, so the loop leaves those
    // characters whole.
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 32 || u == 127) c = ' ';
  }
  return s;
}

bool IsWebAddress(std::string_view url) {
  std::string lower = core::ToLower(core::TrimSpace(url));
  if (lower.starts_with("blob:")) lower = std::string(core::TrimSpace(lower.substr(5)));
  return lower.starts_with("http://") || lower.starts_with("https://");
}

// A web origin leaves in its clean form, or blank when it points into a private area; any
// other origin (a local transcript's path) is kept as it is.
std::string CleanOrigin(const std::string& origin) {
  if (!IsWebAddress(origin)) return origin;
  std::string clean = sanitizeSignalURL(origin);
  // The private-area test runs on the cleaned address, and a web address that cannot be cleaned is
  // blanked rather than kept raw.
  if (clean.empty() || IsDeniedDiscoveryUrl(clean)) return "";
  return clean;
}

bool AnySecret(std::initializer_list<std::string_view> texts) {
  for (std::string_view t : texts) {
    if (hasTourSecretToken(t)) return true;
  }
  return false;
}

}  // namespace

// Uses at most eight workers, or fewer on a machine with fewer processors. fn may run on several
// threads at once, so it should write to nothing but the elements of its own range.
void forEachInRanges(size_t n, size_t minChunk, const std::function<void(size_t, size_t)>& fn) {
  core::ParallelRanges(n, minChunk, std::min<size_t>(8, core::ProcessorCount()),
                       [&fn](size_t, size_t begin, size_t end) { fn(begin, end); });
}

localfs::ScanResult sanitizeScanForEngine(const localfs::ScanResult& scan) {
  // Works on a full copy handed to the overload below, which leaves the caller's scan as it was.
  return sanitizeScanForEngine(localfs::ScanResult(scan));
}

// Three passes whose order matters: the spreadsheets are judged first and fill the set of
// cloud-only paths, which the clusters and then the suggestions are checked against. Kept records
// are moved out, so the caller's scan is used up afterwards.
localfs::ScanResult sanitizeScanForEngine(localfs::ScanResult&& scan) {
  localfs::ScanResult out;
  out.ScanID = std::move(scan.ScanID);
  out.Roots = std::move(scan.Roots);
  // The counters describe the scan as it ran; records dropped below are not added to them.
  out.TotalFiles = scan.TotalFiles;
  out.CloudPlaceholdersSkipped = scan.CloudPlaceholdersSkipped;
  out.DeniedSkipped = scan.DeniedSkipped;
  out.ElapsedMs = scan.ElapsedMs;
  out.CompletedAt = scan.CompletedAt;

  // Whether a spreadsheet is denied depends on its path alone: a large scan's are judged on
  // several threads.
  std::vector<char> denied(scan.Spreadsheets.size());
  // One char per file, not vector<bool>: packed bits of neighbouring files would share a byte, and
  // two threads could overwrite each other's results.
  forEachInRanges(denied.size(), 1024, [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) {
      const std::string& path = scan.Spreadsheets[i].Path;
      denied[i] = localfs::IsDeniedPath(path) || isCloudStubName(path);
    }
  });
  CloudPaths cloud;
  out.Spreadsheets.reserve(scan.Spreadsheets.size());
  for (size_t i = 0; i < scan.Spreadsheets.size(); ++i) {
    auto& e = scan.Spreadsheets[i];
    // Tested before the denied mark, so that a cloud-only file is remembered even when its path is
    // denied too.
    if (e.CloudOnly) {
      cloud.Add(e.Path);
      continue;
    }
    if (denied[i]) continue;
    out.Spreadsheets.push_back(std::move(e));
  }

  for (auto& c : scan.Clusters) {
    const auto& latest = c.LatestFile;
    // The latest file decides for the whole cluster: when it must go, the older files go with it,
    // even those that would pass.
    if (latest.CloudOnly || localfs::IsDeniedPath(latest.Path) || cloud.Contains(latest.Path)) {
      continue;
    }
    // The file list is taken out before the rest of the cluster moves, then filled again with what
    // passes. After the next line the reference to the latest file points at a moved-from entry
    // and must not be read.
    std::vector<localfs::FileEntry> files = std::move(c.Files);
    localfs::RecurringCluster kept = std::move(c);
    kept.Files.clear();
    for (auto& f : files) {
      if (f.CloudOnly || localfs::IsDeniedPath(f.Path) || cloud.Contains(f.Path)) continue;
      kept.Files.push_back(std::move(f));
    }
    // A cluster can lose every file although its latest file passed, since the two are judged
    // separately.
    if (kept.Files.empty()) continue;
    // Counted anew: a cluster of three files that loses two reports 1.
    kept.FileCount = static_cast<int64_t>(kept.Files.size());
    out.Clusters.push_back(std::move(kept));
  }

  for (auto& s : scan.Suggestions) {
    // A suggestion stands on its primary file, so one without a primary file is dropped as well.
    if (s.PrimaryFile.empty() || localfs::IsDeniedPath(s.PrimaryFile) ||
        cloud.Contains(s.PrimaryFile)) {
      continue;
    }
    std::vector<std::string> sources = std::move(s.SourceFiles);
    localfs::DashboardCandidate kept = std::move(s);
    kept.SourceFiles.clear();
    for (auto& f : sources) {
      if (f.empty() || localfs::IsDeniedPath(f) || cloud.Contains(f)) continue;
      kept.SourceFiles.push_back(std::move(f));
    }
    // Kept even when no source file is left, unlike a cluster without files.
    out.Suggestions.push_back(std::move(kept));
  }
  return out;
}

std::optional<MeetingSignal> sanitizeMeeting(const MeetingSignal& m) {
  MeetingSignal k;
  k.Provider = Trimmed(m.Provider);
  k.Title = Trimmed(m.Title);
  k.Transcript = scrubMeetingText(m.Transcript, 1600);
  // Tested after scrubbing, so an untitled meeting whose transcript held nothing but secrets
  // counts as empty.
  if (k.Title.empty() && k.Transcript.empty()) return std::nullopt;
  // The title reaches receipts and the tour as it stands, so a secret in it drops the
  // meeting, as for calendar events.
  if (hasTourSecretToken(k.Title)) return std::nullopt;
  for (const auto& p : m.Participants) {
    std::string name = cleanHumanSender(p);
    // A bad name costs the meeting that one participant, not the whole record.
    if (name.empty() || matchesSecretToken(name)) continue;
    // The limit includes the ellipsis: a name of 100 letters becomes 63 letters and the mark.
    k.Participants.push_back(clipText(name, 64));
  }
  for (const auto& a : m.ActionItems) {
    std::string item = scrubMeetingText(a, 180);
    if (!item.empty()) k.ActionItems.push_back(std::move(item));
  }
  k.RecordedAt = m.RecordedAt;
  k.OriginURL = CleanOrigin(m.OriginURL);
  return k;
}

std::optional<EmailSignal> sanitizeEmail(const EmailSignal& e) {
  // Starts from a copy, so the recipients, the time and the flags pass through unchanged; the text
  // fields are replaced one by one below.
  EmailSignal k = e;
  k.Provider = Trimmed(e.Provider);
  k.Subject = Trimmed(e.Subject);
  k.Snippet = Trimmed(e.Snippet);
  k.Sender = cleanHumanSender(e.Sender);
  // A body is kept for sent mail alone. Its secret-bearing lines are removed here, which is why
  // the secret test further down does not cover it.
  k.SentBody = e.IsSent ? scrubSentBody(e.SentBody, 4096) : "";
  if (k.Subject.empty() && k.Snippet.empty() && k.SentBody.empty()) return std::nullopt;
  if (IsNonWorkPersonalOrAutomated(k.Sender, k.Subject, k.Snippet)) return std::nullopt;
  // The snippet becomes a receipt's detail: a secret in any shown text drops the message.
  if (AnySecret({k.Sender, k.Subject, k.Snippet})) return std::nullopt;
  k.OriginURL = CleanOrigin(e.OriginURL);
  return k;
}

std::optional<ChatSignal> sanitizeChat(const ChatSignal& c) {
  ChatSignal k = c;
  k.Provider = Trimmed(c.Provider);
  k.Channel = Trimmed(c.Channel);
  k.Text = Trimmed(c.Text);
  k.Sender = cleanHumanSender(c.Sender);
  // A message without text is dropped even when its channel and sender are known.
  if (k.Text.empty() || IsNonWorkPersonalOrAutomated(k.Sender, k.Channel, k.Text)) {
    return std::nullopt;
  }
  if (AnySecret({k.Sender, k.Channel, k.Text})) return std::nullopt;
  k.OriginURL = CleanOrigin(c.OriginURL);
  return k;
}

std::optional<CalendarSignal> sanitizeCalendarEvent(const CalendarSignal& ev) {
  CalendarSignal k;
  k.Provider = Trimmed(ev.Provider);
  k.SeriesID = Trimmed(ev.SeriesID);
  k.RRule = Trimmed(ev.RRule);
  k.Title = Trimmed(ev.Title);
  k.Organizer = cleanHumanSender(ev.Organizer);
  // The title is the one text an event needs; an event without it, or with a private or
  // secret-bearing one, is dropped.
  if (k.Title.empty() || IsNonWorkPersonalOrAutomated(k.Organizer, k.Title, "") ||
      IsDeniedDiscoveryText(k.Title) || hasTourSecretToken(k.Title)) {
    return std::nullopt;
  }
  for (const auto& a : ev.Attendees) {
    std::string name = cleanHumanSender(a);
    if (name.empty() || matchesSecretToken(name) || hasTourSecretToken(name)) continue;
    k.Attendees.push_back(clipText(name, 96));
  }
  k.StartAt = ev.StartAt;
  k.EndAt = ev.EndAt;
  return k;
}

std::optional<BrowserVisitSignal> sanitizeBrowserVisit(const BrowserVisitSignal& v) {
  BrowserVisitSignal k;
  // The address is cleaned first and the later checks see the cleaned form. Here an address that
  // does not clean, such as an ftp one, drops the visit.
  k.URL = sanitizeSignalURL(v.URL);
  if (k.URL.empty()) return std::nullopt;
  k.Title = Trimmed(v.Title);
  if (IsDeniedDiscoveryUrl(k.URL) || IsNonWorkPersonalOrAutomated(k.URL, k.Title, "") ||
      IsDeniedDiscoveryText(k.Title) || hasTourSecretToken(k.Title)) {
    return std::nullopt;
  }
  k.VisitedAt = v.VisitedAt;
  return k;
}

std::optional<BrowserDownloadSignal> sanitizeBrowserDownload(const BrowserDownloadSignal& d) {
  BrowserDownloadSignal k;
  k.Filename = Trimmed(d.Filename);
  if (k.Filename.empty()) return std::nullopt;
  // The bare file name goes through the path rules as well as the text rules.
  if (localfs::IsDeniedPath(k.Filename) || isCloudStubName(k.Filename) ||
      IsDeniedDiscoveryText(k.Filename) || hasTourSecretToken(k.Filename)) {
    return std::nullopt;
  }
  std::string source = Trimmed(d.SourceURL);
  if (!source.empty()) {
    // Judged on the address as given, before cleaning. A source that passes but is no web address,
    // such as "not a url", leaves the download with a blank source.
    if (IsDeniedDiscoveryUrl(source) || IsNonWorkPersonalOrAutomated(source, k.Filename, "")) {
      return std::nullopt;
    }
    k.SourceURL = sanitizeSignalURL(source);
  } else if (IsNonWorkPersonalOrAutomated(k.Filename, "", "")) {
    return std::nullopt;
  }
  k.DownloadedAt = d.DownloadedAt;
  return k;
}

std::vector<std::string> sanitizeConnectedTools(const std::vector<std::string>& tools) {
  std::vector<std::string> out;
  for (const auto& t : tools) {
    std::string name = Trimmed(t);
    // Order and repeated names are kept; only blank names go.
    if (!name.empty()) out.push_back(std::move(name));
  }
  return out;
}

BrowserSignals sanitizeSignals(const BrowserSignals& in) {
  BrowserSignals out;
  out.UserPainGoal = sanitizeUserPainGoal(in.UserPainGoal);
  // Appends a record that survived and skips an empty optional, so the kept records stay in their
  // input order.
  auto keep = [](auto& list, auto kept) {
    if (kept) list.push_back(std::move(*kept));
  };
  for (const auto& m : in.Meetings) keep(out.Meetings, sanitizeMeeting(m));
  for (const auto& e : in.Emails) keep(out.Emails, sanitizeEmail(e));
  for (const auto& c : in.Chats) keep(out.Chats, sanitizeChat(c));
  for (const auto& ev : in.CalendarEvents) keep(out.CalendarEvents, sanitizeCalendarEvent(ev));
  for (const auto& v : in.BrowserVisits) keep(out.BrowserVisits, sanitizeBrowserVisit(v));
  for (const auto& d : in.BrowserDownloads) keep(out.BrowserDownloads, sanitizeBrowserDownload(d));
  out.ConnectedTools = sanitizeConnectedTools(in.ConnectedTools);
  return out;
}

std::string sanitizeUserPainGoal(std::string_view goal) {
  std::string s = collapseSpace(WithoutControls(goal));
  if (s.empty() || hasTourSecretToken(s)) return "";
  // Removing a path can leave a double blank or bring texts together that were apart, so the
  // result is collapsed and tested for secrets again. A goal that still shows a path is given up
  // whole.
  s = collapseSpace(stripRawOSPaths(s));
  if (s.empty() || hasTourSecretToken(s) || hasRawOSPath(s)) return "";
  // Counted in characters, not bytes: 300 accented letters become 239 and an ellipsis.
  return clipTextRunes(s, 240);
}

std::string scrubSentBody(std::string_view body, int maxBytes) {
  std::string text;
  text.reserve(body.size());
  for (size_t i = 0; i < body.size(); ++i) {
    // Drops just the carriage return of a line ending; a lone one stays and becomes a blank below.
    if (body[i] == '\r' && i + 1 < body.size() && body[i + 1] == '\n') continue;
    text.push_back(body[i]);
  }
  std::string_view t = core::TrimSpace(text);
  if (t.empty()) return "";
  std::string kept;
  size_t start = 0;
  for (;;) {
    size_t nl = t.find('\n', start);
    std::string_view line = t.substr(start, nl == std::string_view::npos ? t.npos : nl - start);
    std::string clean = collapseSpace(WithoutControls(line));
    // Judged line by line, so a secret costs its own line and the rest of the body stays. Blank
    // lines vanish as well.
    if (!clean.empty() && !hasTourSecretToken(clean)) {
      if (!kept.empty()) kept.push_back('\n');
      kept += clean;
    }
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  // A limit of zero or less means no limit.
  if (maxBytes <= 0 || kept.size() <= static_cast<size_t>(maxBytes)) return kept;
  std::string_view cut(kept.data(), core::PrefixBytes(kept, static_cast<size_t>(maxBytes)));
  // The cut may end on a blank or a line break, which is trimmed away.
  return std::string(core::TrimSpace(cut));
}

}  // namespace tessaron::localengine
