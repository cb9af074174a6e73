// The activity events that work-pattern discovery mines for recurring work, made from one run's
// folder scan and harvested signals. Identifiers depend on content only, so the same inputs give
// the same events on every run.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/strings.h"
#include "core/time.h"
#include "core/utf8.h"
#include "frontend/desktop/localengine/discovery/internal.h"

namespace tessaron::localengine {

namespace {

// Hands out the identifiers of one call: a base used before gets "_2", "_3" and so on, whatever
// the kind that used it first.
class EventIDs {
 public:
  std::string Next(std::string_view kind, const std::vector<std::string>& parts) {
    return NextOf(stableDiscoveryEventID(kind, core::Join(parts, "|")));
  }
  std::string NextOf(std::string base) {
    int64_t& used = counts_[base];
    std::string id = used == 0 ? base : base + "_" + std::to_string(used + 1);
    ++used;
    return id;
  }

 private:
  std::unordered_map<std::string, int64_t> counts_;
};

// An address kept in an event: cleaned, and dropped whole when it leads into a private area.
std::string EventURL(std::string_view origin) {
  std::string url = sanitizeSignalURL(origin);
  if (!url.empty() && IsDeniedDiscoveryUrl(url)) return "";
  return url;
}

std::string MeetingSnippet(const MeetingSignal& m) {
  std::vector<std::string> parts;
  if (!m.ActionItems.empty()) parts.push_back("Action items: " + core::Join(m.ActionItems, "; "));
  if (!m.Transcript.empty()) parts.push_back(m.Transcript);
  return clipText(core::Join(parts, " — "), 600);
}

// What a scanned file contributes to its event, worked out apart from the others.
struct FileCandidate {
  bool eligible = false;
  std::string path, name, key, baseID;
  core::Time modTime{};
};

FileCandidate ExamineFile(const localfs::FileEntry& f) {
  FileCandidate c;
  std::string path(core::TrimSpace(f.Path));
  if (path.empty() || f.CloudOnly || localfs::IsDeniedPath(path) || isCloudStubName(path)) {
    return c;
  }
  std::string name = nonEmpty(f.Name, pathBaseName(path));
  if (IsDeniedDiscoveryText(name) || IsNonWorkPersonalOrAutomated(name, "", "")) return c;
  std::string key = path;
  std::replace(key.begin(), key.end(), '\\', '/');
  key = core::ToLower(key);
  c.baseID = stableDiscoveryEventID("file_save", key + "|" + formatSeedTime(f.ModTime));
  c.eligible = true;
  c.path = std::move(path);
  c.name = std::move(name);
  c.key = std::move(key);
  c.modTime = f.ModTime;
  return c;
}

}  // namespace

std::string stableDiscoveryEventID(std::string_view kind, std::string_view text) {
  const uint64_t h = fnv1aKindAndText(kind, core::ToLower(core::TrimSpace(text)));
  char hex[16];
  std::snprintf(hex, sizeof hex, "%012" PRIx64, static_cast<uint64_t>(h & 0xFFFFFFFFFFFFull));
  return "evt_" + std::string(kind) + "_" + hex;
}

std::string formatSeedTime(core::Time t) {
  if (t == core::Time{}) return "";
  return core::FormatRFC3339Nano(t);
}

std::vector<discovery::RawEvent> BuildDiscoveryEvents(const localfs::ScanResult& rawScan,
                                                      const BrowserSignals& rawSignals) {
  return buildDiscoveryEventsOfSanitizedScan(sanitizeScanForEngine(rawScan), rawSignals, true);
}

namespace {

void AppendEventsBeforeFiles(const BrowserSignals& signals, EventIDs* ids,
                             std::vector<discovery::RawEvent>* events) {
  for (const auto& e : signals.Emails) {
    discovery::RawEvent ev;
    ev.Kind = e.IsSent ? "email_out" : "email_in";
    ev.Snippet = e.Snippet;
    // A sent message often arrives with a bare snippet; its own body says more.
    if (e.IsSent && e.SentBody.size() > e.Snippet.size()) ev.Snippet = clipText(e.SentBody, 600);
    ev.URL = EventURL(e.OriginURL);
    ev.ID = ids->Next(ev.Kind,
                      {e.Provider, e.Sender, e.Subject, ev.Snippet, formatSeedTime(e.ReceivedAt)});
    ev.Timestamp = e.ReceivedAt;
    ev.Provider = e.Provider;
    ev.Sender = e.Sender;
    ev.Recipients = e.Recipients;
    ev.Subject = e.Subject;
    events->push_back(std::move(ev));
  }

  for (const auto& c : signals.Chats) {
    discovery::RawEvent ev;
    ev.Kind = "chat_in";
    ev.URL = EventURL(c.OriginURL);
    ev.ID = ids->Next(ev.Kind, {c.Provider, c.Channel, c.Sender, c.Text, formatSeedTime(c.SentAt)});
    ev.Timestamp = c.SentAt;
    ev.Provider = c.Provider;
    ev.Channel = c.Channel;
    ev.Sender = c.Sender;
    ev.Snippet = c.Text;
    events->push_back(std::move(ev));
  }

  for (const auto& m : signals.Meetings) {
    discovery::RawEvent ev;
    ev.Kind = "meeting";
    ev.Snippet = MeetingSnippet(m);
    std::string origin(core::TrimSpace(m.OriginURL));
    if (!origin.empty()) {
      std::string url = sanitizeSignalURL(origin);
      if (!url.empty()) {
        if (!IsDeniedDiscoveryUrl(url)) ev.URL = url;
      } else if (!localfs::IsDeniedPath(origin) && !isCloudStubName(origin)) {
        // Not a web address: a transcript found on disk.
        ev.Path = origin;
      }
    }
    ev.ID = ids->Next(ev.Kind, {m.Provider, m.Title, formatSeedTime(m.RecordedAt)});
    ev.Timestamp = m.RecordedAt;
    ev.Provider = m.Provider;
    ev.Title = m.Title;
    ev.Subject = m.Title;
    ev.Attendees = m.Participants;
    events->push_back(std::move(ev));
  }
}

void AppendFileEvents(const localfs::ScanResult& scan, EventIDs* ids,
                      std::vector<discovery::RawEvent>* events) {
  size_t clusterFiles = 0;
  for (const auto& c : scan.Clusters) clusterFiles += 1 + c.Files.size();
  // Each file is examined on its own, on several threads for a large scan; the first sighting
  // of a path then takes its identifier in scan order.
  std::vector<const localfs::FileEntry*> files;
  files.reserve(scan.Spreadsheets.size() + clusterFiles);
  for (const auto& f : scan.Spreadsheets) files.push_back(&f);
  for (const auto& cluster : scan.Clusters) {
    files.push_back(&cluster.LatestFile);
    for (const auto& f : cluster.Files) files.push_back(&f);
  }
  events->reserve(events->size() + files.size());
  std::vector<FileCandidate> candidates(files.size());
  forEachInRanges(files.size(), 1024, [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) candidates[i] = ExamineFile(*files[i]);
  });
  std::unordered_set<std::string_view> seenFiles;
  seenFiles.reserve(candidates.size());
  for (FileCandidate& c : candidates) {
    if (!c.eligible || !seenFiles.insert(c.key).second) continue;
    discovery::RawEvent ev;
    ev.Kind = "file_save";
    ev.ID = ids->NextOf(std::move(c.baseID));
    ev.Timestamp = c.modTime;
    ev.Filename = std::move(c.name);
    ev.Path = std::move(c.path);
    events->push_back(std::move(ev));
  }
}

void AppendEventsAfterFiles(const BrowserSignals& signals, EventIDs* ids,
                            std::vector<discovery::RawEvent>* events) {
  for (const auto& c : signals.CalendarEvents) {
    discovery::RawEvent ev;
    ev.Kind = "calendar";
    ev.ID = ids->Next(ev.Kind, {c.Provider, c.SeriesID, c.Title, formatSeedTime(c.StartAt)});
    ev.Timestamp = c.StartAt;
    ev.EndTime = c.EndAt;
    ev.Provider = c.Provider;
    ev.SeriesID = c.SeriesID;
    ev.RRule = c.RRule;
    ev.Title = c.Title;
    ev.Subject = c.Title;
    ev.Organizer = c.Organizer;
    ev.Attendees = c.Attendees;
    events->push_back(std::move(ev));
  }

  for (const auto& v : signals.BrowserVisits) {
    discovery::RawEvent ev;
    ev.Kind = "chrome_visit";
    ev.ID = ids->Next(ev.Kind, {v.URL, v.Title, formatSeedTime(v.VisitedAt)});
    ev.Timestamp = v.VisitedAt;
    ev.URL = v.URL;
    ev.Title = v.Title;
    events->push_back(std::move(ev));
  }

  for (const auto& d : signals.BrowserDownloads) {
    discovery::RawEvent ev;
    ev.Kind = "chrome_download";
    ev.ID = ids->Next(ev.Kind, {d.Filename, d.SourceURL, formatSeedTime(d.DownloadedAt)});
    ev.Timestamp = d.DownloadedAt;
    ev.Filename = d.Filename;
    ev.SourceURL = d.SourceURL;
    events->push_back(std::move(ev));
  }
}

size_t SignalEventCount(const BrowserSignals& signals) {
  return signals.Emails.size() + signals.Chats.size() + signals.Meetings.size() +
         signals.CalendarEvents.size() + signals.BrowserVisits.size() +
         signals.BrowserDownloads.size();
}

}  // namespace

std::vector<discovery::RawEvent> buildFileEventsOfSanitizedScan(const localfs::ScanResult& scan) {
  std::vector<discovery::RawEvent> events;
  EventIDs ids;
  AppendFileEvents(scan, &ids, &events);
  return events;
}

std::vector<discovery::RawEvent> buildSignalEvents(const BrowserSignals& rawSignals) {
  const BrowserSignals signals = sanitizeSignals(rawSignals);
  std::vector<discovery::RawEvent> events;
  events.reserve(SignalEventCount(signals));
  EventIDs ids;
  AppendEventsBeforeFiles(signals, &ids, &events);
  AppendEventsAfterFiles(signals, &ids, &events);
  return events;
}

std::vector<discovery::RawEvent> buildDiscoveryEventsOfSanitizedScan(
    const localfs::ScanResult& scan, const BrowserSignals& rawSignals, bool inTimeOrder) {
  const BrowserSignals signals = sanitizeSignals(rawSignals);

  size_t clusterFiles = 0;
  for (const auto& c : scan.Clusters) clusterFiles += 1 + c.Files.size();
  std::vector<discovery::RawEvent> events;
  events.reserve(SignalEventCount(signals) + scan.Spreadsheets.size() + clusterFiles);
  // One identifier counter for the whole call, though no kind's identifiers meet another's.
  EventIDs ids;
  AppendEventsBeforeFiles(signals, &ids, &events);
  AppendFileEvents(scan, &ids, &events);
  AppendEventsAfterFiles(signals, &ids, &events);

  if (!inTimeOrder) return events;
  // Ordered through their positions: moving whole events about the sort cost more than
  // deciding their order.
  std::vector<uint32_t> order(events.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<uint32_t>(i);
  std::stable_sort(order.begin(), order.end(), [&](uint32_t x, uint32_t y) {
    const discovery::RawEvent& a = events[x];
    const discovery::RawEvent& b = events[y];
    if (a.Timestamp != b.Timestamp) return a.Timestamp < b.Timestamp;
    if (a.Kind != b.Kind) return a.Kind < b.Kind;
    return a.ID < b.ID;
  });
  std::vector<discovery::RawEvent> sorted;
  sorted.reserve(events.size());
  for (uint32_t i : order) sorted.push_back(std::move(events[i]));
  return sorted;
}

}  // namespace tessaron::localengine
