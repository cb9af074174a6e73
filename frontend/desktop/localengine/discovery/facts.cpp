// A discovered task's raw samples cleaned before anything of them is shown or sent to a model,
// and the short title and cadence word the task is presented with.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/format.h"
#include "core/strings.h"
#include "core/utf8.h"
#include "frontend/desktop/localengine/discovery/internal.h"

namespace tessaron::localengine {

namespace {

// The shared shape of the sample cleaners: clean, test, keep the first of each duplicate key.
template <typename Clean, typename Reject, typename Key>
std::vector<std::string> CleanSamples(const std::vector<std::string>& items, Clean clean,
                                      Reject reject, Key key) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (const auto& item : items) {
    std::string c = clean(item);
    if (c.empty() || reject(item, c)) continue;
    if (!seen.insert(key(c)).second) continue;
    out.push_back(std::move(c));
  }
  return out;
}

std::string SlashedLower(std::string_view path) {
  std::string k(path);
  std::replace(k.begin(), k.end(), '\\', '/');
  return core::ToLower(k);
}

// The address rule of a sample template: a host-and-path template loses its query and fragment;
// a full address is cleaned like a signal address. Empty when nothing usable is left.
std::string TemplateAddress(std::string_view trimmed) {
  if (trimmed.find("://") == std::string_view::npos) {
    return std::string(core::TrimSpace(trimmed.substr(0, trimmed.find_first_of("?#"))));
  }
  std::string url = sanitizeSignalURL(trimmed);
  if (url.empty() || IsDeniedDiscoveryUrl(url)) return "";
  return url;
}

std::string CollapseBlanks(std::string_view text) { return collapseSpace(text); }

void ReplaceAll(std::string* s, std::string_view from, std::string_view to) {
  for (size_t at = s->find(from); at != std::string::npos; at = s->find(from, at + to.size())) {
    s->replace(at, from.size(), to);
  }
}

}  // namespace

double clampDiscoveredConfidence(double confidence) {
  // Written so that a NaN takes the floor rather than passing through.
  if (!(confidence >= 0.5)) return 0.5;
  return confidence > 0.99 ? 0.99 : confidence;
}

std::vector<std::string> sanitizeDiscoveredFiles(const std::vector<std::string>& files) {
  return CleanSamples(
      files, [](const std::string& f) { return std::string(core::TrimSpace(f)); },
      [](const std::string&, const std::string& p) {
        return localfs::IsDeniedPath(p) || isCloudStubName(p) || IsDeniedDiscoveryText(p) ||
               IsNonWorkPersonalOrAutomated(pathBaseName(p), "", "") || hasTourSecretToken(p);
      },
      SlashedLower);
}

std::vector<std::string> sanitizeDiscoveredURLs(const std::vector<std::string>& urls) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (const auto& item : urls) {
    std::string_view t = core::TrimSpace(item);
    if (t.empty() || IsDeniedDiscoveryUrl(t) || IsDeniedDiscoveryText(t) ||
        IsNonWorkPersonalOrAutomated(t, "", "") || hasTourSecretToken(t)) {
      continue;
    }
    std::string ruled = TemplateAddress(t);
    if (ruled.empty()) continue;
    if (!seen.insert(core::ToLower(ruled)).second) continue;
    out.push_back(clipText(ruled, 120));
  }
  return out;
}

std::vector<std::string> sanitizeDiscoveredSteps(const std::vector<std::string>& steps) {
  return CleanSamples(
      steps, [](const std::string& s) { return scrubDossierValue(s, 96); },
      [](const std::string&, const std::string& c) {
        return IsDeniedDiscoveryUrl(c) || IsDeniedDiscoveryText(c) ||
               IsNonWorkPersonalOrAutomated(c, "", "");
      },
      [](const std::string& c) { return core::ToLower(c); });
}

std::vector<std::string> sanitizeDiscoveredTexts(const std::vector<std::string>& texts) {
  return CleanSamples(
      texts, [](const std::string& s) { return scrubDossierValue(s, 120); },
      [](const std::string&, const std::string& c) {
        return IsDeniedDiscoveryText(c) || IsNonWorkPersonalOrAutomated(c, "", "");
      },
      [](const std::string& c) { return core::ToLower(c); });
}

std::string stripEmailReplyPrefixes(std::string_view subject) {
  std::string_view s = core::TrimSpace(subject);
  for (;;) {
    bool cut = false;
    for (std::string_view prefix : {"re:", "fwd:", "fw:"}) {
      if (s.size() >= prefix.size() && core::EqualFold(s.substr(0, prefix.size()), prefix)) {
        s = core::TrimSpace(s.substr(prefix.size()));
        cut = true;
        break;
      }
    }
    if (!cut) return std::string(s);
  }
}

std::string deriveDiscoveredTaskTitle(const std::vector<std::string>& texts,
                                      const std::vector<std::string>& files,
                                      const discovery::DiscoveredTask& task) {
  std::string hint = scrubLLMDisplayCopy(task.TitleHint);
  if (!hint.empty()) {
    size_t sep = hint.find_last_of("/\\");
    size_t dot = hint.rfind('.');
    std::string ext;
    if (dot != std::string::npos && (sep == std::string::npos || dot > sep)) {
      ext = core::ToLower(std::string_view(hint).substr(dot));
    }
    // A hint naming a document reads better as the document's title than as a file name.
    if (localfs::IsSpreadsheetExt(ext) || ext == ".pdf" || ext == ".docx") {
      std::string title = HumanizeWorkbookTitle(hint);
      if (!title.empty()) return title;
    } else if (std::string title = clipText(hint, 76); !title.empty()) {
      return title;
    }
  }
  if (!texts.empty()) {
    std::string title = clipText(stripEmailReplyPrefixes(texts.front()), 76);
    if (!title.empty()) return title;
  }
  if (!files.empty()) {
    std::string title = HumanizeWorkbookTitle(pathBaseName(files.front()));
    if (!title.empty()) return title;
  }
  std::string tmpl(core::TrimSpace(task.DeliverableTemplate));
  if (size_t colon = tmpl.find(':'); colon != std::string::npos && colon + 1 < tmpl.size()) {
    tmpl = tmpl.substr(colon + 1);
  }
  for (char& c : tmpl) {
    if (c == '_' || c == '-' || c == '/') c = ' ';
  }
  ReplaceAll(&tmpl, "{id}", "");
  ReplaceAll(&tmpl, "{date}", "");
  tmpl = CollapseBlanks(tmpl);
  if (!tmpl.empty()) return clipText(HumanizeWorkbookTitle(tmpl), 76);
  return "";
}

std::string parseRRuleCadence(std::string_view rrule) {
  std::string rule = core::ToUpper(core::TrimSpace(rrule));
  std::string_view r = rule;
  if (r.starts_with("RRULE:")) r.remove_prefix(6);
  if (core::TrimSpace(r).empty()) return "";

  std::string freq;
  int64_t interval = 1;
  std::vector<std::string_view> days;
  for (std::string_view part : core::Split(r, ';')) {
    part = core::TrimSpace(part);
    size_t eq = part.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view name = core::TrimSpace(part.substr(0, eq));
    std::string_view value = core::TrimSpace(part.substr(eq + 1));
    if (name == "FREQ") {
      freq = std::string(value);
    } else if (name == "INTERVAL") {
      int64_t n = 0;
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
      if (ec == std::errc() && end == value.data() + value.size() && n > 0) interval = n;
    } else if (name == "BYDAY") {
      for (std::string_view entry : core::Split(value, ',')) {
        entry = core::TrimSpace(entry);
        // "1MO", "-1FR", "+2TU": the position in the month says nothing about the weekday.
        while (entry.size() > 2 && (entry.front() == '+' || entry.front() == '-' ||
                                    (entry.front() >= '0' && entry.front() <= '9'))) {
          entry.remove_prefix(1);
        }
        static constexpr std::pair<std::string_view, std::string_view> kDays[] = {
            {"MO", "Mon"}, {"TU", "Tue"}, {"WE", "Wed"}, {"TH", "Thu"},
            {"FR", "Fri"}, {"SA", "Sat"}, {"SU", "Sun"}};
        for (const auto& [code, day] : kDays) {
          if (entry == code) days.push_back(day);
        }
      }
    }
  }

  if (freq == "DAILY") return interval == 1 ? "daily" : core::Format("every %d days", interval);
  if (freq == "WEEKLY") {
    if (interval == 1 && days.size() == 5) {
      std::vector<std::string_view> sorted = days;
      std::sort(sorted.begin(), sorted.end());
      std::vector<std::string_view> weekdays = {"Fri", "Mon", "Thu", "Tue", "Wed"};
      if (sorted == weekdays) return "weekdays";
    }
    std::string base = interval == 2  ? std::string("biweekly")
                       : interval > 2 ? core::Format("every %d weeks", interval)
                                      : std::string("weekly");
    if (days.size() == 1) return core::Format("%s (%s)", base, days.front());
    return base;
  }
  if (freq == "MONTHLY") {
    if (interval == 3) return "quarterly";
    if (interval == 2) return "bimonthly";
    if (interval == 1) return "monthly";
    return core::Format("every %d months", interval);
  }
  if (freq == "YEARLY") return "yearly";
  return "";
}

std::string deriveDiscoveryCadence(std::string_view rrule, std::chrono::nanoseconds medianCadence,
                                   std::string_view calendarSeries, std::string_view calendarLink) {
  if (std::string c = parseRRuleCadence(rrule); !c.empty()) return c;
  using std::chrono::hours;
  if (medianCadence > std::chrono::nanoseconds(0)) {
    if (medianCadence <= hours(36)) return "daily";
    if (medianCadence <= hours(24 * 10)) return "weekly";
    if (medianCadence <= hours(24 * 18)) return "biweekly";
    if (medianCadence <= hours(24 * 45)) return "monthly";
    if (medianCadence <= hours(24 * 120)) return "quarterly";
    return "recurring";
  }
  if (!core::TrimSpace(calendarSeries).empty() && calendarLink == "follow_up") {
    return "on_meeting_end";
  }
  return "recurring";
}

std::vector<DossierDiscoveredLoop> buildDossierDiscoveredLoops(
    const std::vector<discovery::DiscoveredTask>& tasks) {
  std::vector<const discovery::DiscoveredTask*> ordered;
  for (const auto& t : tasks) ordered.push_back(&t);
  std::stable_sort(ordered.begin(), ordered.end(), [](const auto* a, const auto* b) {
    if (a->OnboardScore != b->OnboardScore) return a->OnboardScore > b->OnboardScore;
    return a->ID < b->ID;
  });
  std::vector<DossierDiscoveredLoop> loops;
  for (const auto* task : ordered) {
    if (loops.size() >= 5) break;
    if (task->State == "RETIRED") continue;
    std::vector<std::string> files = sanitizeDiscoveredFiles(task->SampleFiles);
    std::vector<std::string> urls = sanitizeDiscoveredURLs(task->SampleURLTemplates);
    std::vector<std::string> steps = sanitizeDiscoveredSteps(task->CoreSteps);
    std::vector<std::string> texts = sanitizeDiscoveredTexts(task->SampleSubjects);
    std::string series = scrubDossierValue(task->CalendarSeriesID, 64);
    if (IsDeniedDiscoveryText(series)) series.clear();
    std::string title = scrubDossierValue(deriveDiscoveredTaskTitle(texts, files, *task), 80);
    if (title.empty() || IsNonWorkPersonalOrAutomated(title, task->DeliverableTemplate, "") ||
        IsDeniedDiscoveryText(title)) {
      continue;
    }
    DossierDiscoveredLoop loop;
    for (const auto& f : files) {
      if (loop.SampleFiles.size() >= 3) break;
      std::string base = scrubDossierValue(pathBaseName(f), 64);
      if (!base.empty()) loop.SampleFiles.push_back(std::move(base));
    }
    loop.Title = std::move(title);
    loop.Cadence =
        deriveDiscoveryCadence(task->RRule, task->MedianCadence, series, task->CalendarLink);
    loop.EpisodeCount = task->EpisodeCount;
    loop.DistinctDays = task->DistinctDays;
    loop.CalendarSeriesID = std::move(series);
    loop.CalendarLink = task->CalendarLink;
    if (steps.size() > 5) steps.resize(5);
    loop.CoreSteps = std::move(steps);
    if (urls.size() > 3) urls.resize(3);
    loop.SampleURLs = std::move(urls);
    loop.Confidence = clampDiscoveredConfidence(task->Confidence);
    loops.push_back(std::move(loop));
  }
  return loops;
}

core::Json ToJson(const DossierDiscoveredLoop& v) {
  core::Json j = core::Json::object();
  j["title"] = v.Title;
  if (!v.Cadence.empty()) j["cadence"] = v.Cadence;
  if (v.EpisodeCount != 0) j["episode_count"] = v.EpisodeCount;
  if (v.DistinctDays != 0) j["distinct_days"] = v.DistinctDays;
  if (!v.CalendarSeriesID.empty()) j["calendar_series_id"] = v.CalendarSeriesID;
  if (!v.CalendarLink.empty()) j["calendar_link"] = v.CalendarLink;
  if (!v.CoreSteps.empty()) j["core_steps"] = v.CoreSteps;
  if (!v.SampleFiles.empty()) j["sample_files"] = v.SampleFiles;
  if (!v.SampleURLs.empty()) j["sample_urls"] = v.SampleURLs;
  if (v.Confidence != 0) j["confidence"] = v.Confidence;
  return j;
}

}  // namespace tessaron::localengine
